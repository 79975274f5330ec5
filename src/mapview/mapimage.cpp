#include "mapimage.h"

#include "guard.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <exception>

namespace kelvora {

MapImage::MapImage(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    // The picture covers the whole control; nothing behind it needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MapImage::setPicture(const MapPicture& picture)
{
    picture_ = picture;
    drawFailed_ = false;
    update();
}

void MapImage::setOverlay(Overlay overlay)
{
    overlay_ = std::move(overlay);
    overlayFailed_ = false;
    update();
}

QRect MapImage::visibleRect() const
{
    return visibleRegion().boundingRect();
}

bool MapImage::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip || !tooltipAt)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    QString text;
    guarded([&] { text = tooltipAt(help->pos()); });
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Moving off the spot takes the tooltip away, so that the next marker
    // brings its own.
    constexpr int reach = 3;
    QToolTip::showText(
        help->globalPos(), text, this,
        QRect(help->pos() - QPoint(reach, reach), QSize(2 * reach + 1, 2 * reach + 1)));
    return true;
}

void MapImage::paintOverlay(QPainter& painter, const QRect& area)
{
    if (!overlay_ || overlayFailed_)
        return;
    try {
        painter.save();
        overlay_(painter, visibleRect(), area);
        painter.restore();
    } catch (...) {
        overlayFailed_ = true;
        QTimer::singleShot(0, this, [failure = std::current_exception()] {
            guarded([&] { std::rethrow_exception(failure); });
        });
    }
}

void MapImage::updatePictureArea(const QRect& area)
{
    const QSize native = picture_.size();
    if (native.isEmpty() || area.isEmpty()) {
        update();
        return;
    }
    const qreal sx = static_cast<qreal>(width()) / native.width();
    const qreal sy = static_cast<qreal>(height()) / native.height();
    // Two pixels more on each side: the scaling filter reaches past a band's
    // edge, and a reduced copy's last rows follow a band by less than a view
    // pixel.
    const QRectF view(area.x() * sx, area.y() * sy, area.width() * sx, area.height() * sy);
    update(view.toAlignedRect().adjusted(-2, -2, 2, 2));
}

void MapImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    const QSize native = picture_.size();
    if (!drawFailed_ && !picture_.isNull() && !native.isEmpty() && width() > 0 && height() > 0) {
        try {
            // Only the exposed part is drawn, from the matching part of the
            // picture.
            const qreal sx = static_cast<qreal>(native.width()) / width();
            const qreal sy = static_cast<qreal>(native.height()) / height();
            const QRectF source(area.x() * sx, area.y() * sy, area.width() * sx,
                                area.height() * sy);
            // What shows through a transparent picture, or where a picture is
            // not decoded yet, is the control's own background, not whatever
            // the screen held there before.
            if (picture_.hasAlphaChannel() || !picture_.isComplete())
                painter.fillRect(area, palette().window());
            picture_.draw(painter, QRectF(area), source);
            paintOverlay(painter, area);
            return;
        } catch (...) {
            // The error box comes once the paint is over, as no modal box may
            // run inside it; the picture is not tried again, or every repaint
            // would bring another box.
            drawFailed_ = true;
            QTimer::singleShot(0, this, [failure = std::current_exception()] {
                guarded([&] { std::rethrow_exception(failure); });
            });
        }
    }
    painter.fillRect(area, palette().window());
    paintOverlay(painter, area);
}

void MapImage::mousePressEvent(QMouseEvent* event)
{
    emit pressed(event->button(), event->modifiers(), event->position().toPoint());
}

void MapImage::mouseReleaseEvent(QMouseEvent* event)
{
    emit released(event->button(), event->position().toPoint());
}

void MapImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of the pair arrives as this event alone. Only the
    // left button's pair is a double click; another button's second press
    // is just a press.
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    emit pressed(event->button(), event->modifiers(), event->position().toPoint());
}

} // namespace kelvora
