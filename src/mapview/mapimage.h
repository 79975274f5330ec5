#pragma once

#include "mappicture.h"

#include <QWidget>
#include <functional>

namespace kelvora {

// The map's picture control: draws its picture stretched to its own size,
// its transparent parts over the control's background, and reports presses, releases and double
// clicks in its own pixels. The mouse stays captured from press to release, so the release is
// reported even outside. A double click of the left button is reported before the second press it
// replaces, which is then reported as a press as well. A picture whose drawing fails is reported in
// the error box once and left undrawn until another is set. While a picture is being decoded, its
// undecoded part shows the control's background.
class MapImage : public QWidget
{
    Q_OBJECT

public:
    explicit MapImage(QWidget* parent = nullptr);

    const MapPicture& picture() const { return picture_; }
    void setPicture(const MapPicture& picture);
    // The picture's native size; 0 x 0 when there is none.
    QSize pictureSize() const { return picture_.size(); }
    // Repaints what shows `area` of the picture (picture pixels), as a decode
    // finishes a band of it.
    void updatePictureArea(const QRect& area);

    // Drawn over the picture, in the control's pixels: given the part of the
    // control in the window and the part being painted. Setting one (or
    // none) repaints, and tries again an overlay whose drawing failed: that
    // failure is reported once, like the picture's.
    using Overlay = std::function<void(QPainter&, const QRect& visible, const QRect& exposed)>;
    void setOverlay(Overlay overlay);
    // The part of the control not clipped by the window around it.
    QRect visibleRect() const;
    // The tooltip at a point of the control, as rich text; none when empty.
    std::function<QString(QPoint)> tooltipAt;

signals:
    void pressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at);
    void released(Qt::MouseButton button, QPoint at);
    void doubleClicked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void paintOverlay(QPainter& painter, const QRect& area);

    MapPicture picture_;
    bool drawFailed_ = false;
    Overlay overlay_;
    bool overlayFailed_ = false;
};

} // namespace kelvora
