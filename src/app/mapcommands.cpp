#include "mapcommands.h"

#include "basecommands.h"
#include "mapgeometry.h"
#include "mappicture.h"
#include "mapviewport.h"
#include "pointbase.h"

#include <QVariant>
#include <exception>

namespace kelvora {

namespace {

const QString closedBaseText = QStringLiteral("База Закрыта");
const QString searchFailedText = QStringLiteral("Поиск не удаля!");

} // namespace

MapCommands::MapCommands(BaseCommands& baseCommands, MapViewport& viewport)
    : baseCommands_(baseCommands), view_(viewport)
{
    openPicture_.filter = openPictureFilter();
}

PointTable& MapCommands::table()
{
    return baseCommands_.base().table();
}

void MapCommands::ToolButton1Click()
{
    const QString path = prompts().openFileName(openPicture_);
    if (path.isEmpty())
        return;
    openPicture_.fileName = path;
    // Unsaved points are saved or dropped only on the user's word; a failed
    // save goes to the error box and ends the command.
    if (!baseCommands_.settleUnsavedChanges())
        return;
    // Each step's failure ends the command without a message; what the
    // earlier steps did stays done.
    try {
        PointBase& base = baseCommands_.base();
        base.table().close();
        base.markClean();
        base.setFileName(QString());
        view_.setPicture(MapPicture::load(path));
        view_.putFullSizeDown();
        ToolButton3Click();
        const MapSettings settings = view_.settings();
        if (!settings.openBaseWithPicture)
            return;
        baseCommands_.openSameNamedBase(sameNamedBasePath(path, settings.basePathIsPicture,
                                                          settings.baseDirectory, settings.exeDir));
    } catch (const std::exception&) {
    }
}

void MapCommands::ToolButton3Click()
{
    view_.hideMarker();
    view_.setViewSize(view_.pictureSize());
}

void MapCommands::ToolButton2Click()
{
    view_.hideMarker();
    view_.setViewSize(zoomHalf(view_.pictureSize()));
}

void MapCommands::ToolButton4Click()
{
    view_.hideMarker();
    view_.setViewSize(zoomThreeQuarters(view_.pictureSize()));
}

void MapCommands::ToolButton5Click()
{
    view_.hideMarker();
    if (const std::optional<QSize> fitted =
            fitSize(view_.pictureSize(), view_.clientSize(), view_.outerSize()))
        view_.setViewSize(*fitted);
}

void MapCommands::MAPSEARCHREFRESHClick()
{
    table().setFilter(QString());
    table().setFiltered(false);
}

void MapCommands::MAPSPDClick(int increment)
{
    view_.setScrollIncrement(increment);
}

void MapCommands::scrollStepLeft()
{
    view_.setScrollPosition(Qt::Horizontal,
                            view_.scrollPosition(Qt::Horizontal) - view_.scrollIncrement());
}

void MapCommands::scrollStepRight()
{
    view_.setScrollPosition(Qt::Horizontal,
                            view_.scrollPosition(Qt::Horizontal) + view_.scrollIncrement());
}

void MapCommands::scrollStepUp()
{
    view_.setScrollPosition(Qt::Vertical,
                            view_.scrollPosition(Qt::Vertical) - view_.scrollIncrement());
}

void MapCommands::scrollStepDown()
{
    view_.setScrollPosition(Qt::Vertical,
                            view_.scrollPosition(Qt::Vertical) + view_.scrollIncrement());
}

void MapCommands::GoToPoint(int x, int y)
{
    try {
        view_.hideMarker();
        const QSize native = view_.pictureSize();
        const QSize shown = view_.viewSize();
        const int vx = imageToView(x, native.width(), shown.width());
        const int vy = imageToView(y, native.height(), shown.height());
        const QSize client = view_.clientSize();
        view_.setScrollPosition(Qt::Horizontal, centredPosition(vx, client.width()));
        view_.setScrollPosition(Qt::Vertical, centredPosition(vy, client.height()));
        const int posH = view_.scrollPosition(Qt::Horizontal);
        const int posV = view_.scrollPosition(Qt::Vertical);
        const int left = markerOffset({vx, client.width(), posH, shown.width()});
        const int top = markerOffset({vy, client.height(), posV, shown.height()});
        // The marker lives in the content, which the positions have moved.
        if (view_.settings().refresh)
            view_.repaintArea();
        blinkCount_ = 0;
        view_.showMarker(QPoint(left + posH, top + posV));
    } catch (const std::exception&) {
        prompts().message(searchFailedText);
    }
}

void MapCommands::TARGETFrameChanged()
{
    ++blinkCount_;
    if (blinkCount_ == 9)
        view_.resetMarker();
}

void MapCommands::IMGMAPMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y)
{
    const QSize native = view_.pictureSize();
    const QSize shown = view_.viewSize();
    if (!mapDblClicked_)
        view_.setPressText(sizeLabel(viewToImage(x, native.width(), shown.width()),
                                     viewToImage(y, native.height(), shown.height())));
    if (button == Qt::LeftButton) {
        dragStartX_ = x;
        dragStartY_ = y;
        return;
    }
    if (button != Qt::RightButton)
        return;
    PointTable& points = table();
    const int ix = viewToImage(x, native.width(), shown.width());
    const int iy = viewToImage(y, native.height(), shown.height());
    points.setFilter(proximityFilterText(ix, iy, view_.searchRadius()));
    points.setFiltered(true);
    if (!view_.addMode())
        return;

    // Adding needs an open table, as the popup's add command does.
    if (!points.isOpen()) {
        prompts().message(closedBaseText);
        return;
    }
    Prompts::Question question;
    question.text = addPointQuestion(ix, iy);
    std::optional<Slot> added;
    if (prompts().ask(question) == Prompts::Button::Yes) {
        points.append();
        points.fieldByName(u"X").setAsInteger(ix);
        points.fieldByName(u"Y").setAsInteger(iy);
        points.fieldByName(u"OBR").setAsBoolean(false);
        added = editNewPoint();
    }
    // Without a new point the cursor's record is found again in the whole
    // list. A null field is looked for as null, so that a point left
    // without a name is found too.
    const auto value = [&points](QStringView name, bool integer) -> QVariant {
        const Field field = points.fieldByName(name);
        if (field.isNull())
            return {};
        return integer ? QVariant(field.asInteger()) : QVariant(field.asString());
    };
    const QVariantList key =
        added ? QVariantList()
              : QVariantList{value(u"X", true), value(u"Y", true), value(u"NAME_EN", false),
                             value(u"NAME_RUS", false)};
    points.setFilter(QString());
    points.setFiltered(false);
    if (added)
        goToRecord(*added);
    else
        points.locate(QStringLiteral("X;Y;NAME_EN;NAME_RUS"), key);
}

std::optional<Slot> MapCommands::editNewPoint()
{
    PointTable& points = table();
    const std::size_t stored = points.rowOrder().size();
    view_.editRecord();
    // A posted new record ends the row order.
    if (points.state() == PointTable::State::Browse && points.rowOrder().size() == stored + 1)
        return points.rowOrder().back();
    return std::nullopt;
}

void MapCommands::goToRecord(Slot slot)
{
    const int row = table().rowOfSlot(slot);
    if (row >= 0)
        table().setCurrentRow(row);
}

void MapCommands::IMGMAPMouseUp(Qt::MouseButton button, int x, int y)
{
    if (button == Qt::LeftButton && !mapDblClicked_) {
        const int dx = x - dragStartX_;
        const int dy = y - dragStartY_;
        view_.setScrollPosition(Qt::Horizontal, view_.scrollPosition(Qt::Horizontal) - dx);
        view_.setScrollPosition(Qt::Vertical, view_.scrollPosition(Qt::Vertical) - dy);
    }
    mapDblClicked_ = false;
}

void MapCommands::IMGMAPDblClick()
{
    if (view_.fullSizeDown())
        return;
    mapDblClicked_ = true;
    const QSize native = view_.pictureSize();
    const QSize shown = view_.viewSize();
    // The first press of the pair, at the zoom before it changes.
    const int x = scaleRounded(native.width(), dragStartX_, shown.width());
    const int y = scaleRounded(native.height(), dragStartY_, shown.height());
    ToolButton3Click();
    view_.putFullSizeDown();
    if (view_.settings().refresh)
        view_.repaintPicture();
    GoToPoint(x, y);
}

} // namespace kelvora
