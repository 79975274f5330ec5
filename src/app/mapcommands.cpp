#include "mapcommands.h"

#include "basecommands.h"
#include "failure.h"
#include "guard.h"
#include "mapgeometry.h"
#include "mappicture.h"
#include "mapviewport.h"
#include "pictureload.h"
#include "pointbase.h"

#include <QFileInfo>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

namespace kelvora {

namespace {

const QString closedBaseText = QStringLiteral("База Закрыта");
const QString searchFailedText = QStringLiteral("Поиск не удаля!");

QString messageOf(const std::exception& failure)
{
    if (const auto* own = dynamic_cast<const Failure*>(&failure))
        return own->message();
    return QString::fromLocal8Bit(failure.what());
}

} // namespace

MapCommands::MapCommands(BaseCommands& baseCommands, MapViewport& viewport)
    : baseCommands_(baseCommands), view_(viewport)
{
    openPicture_.filter = openPictureFilter();
}

MapCommands::~MapCommands() = default;

PointTable& MapCommands::table()
{
    return baseCommands_.base().table();
}

const PointTable& MapCommands::table() const
{
    return baseCommands_.base().table();
}

std::optional<SearchCircle> MapCommands::searchCircle() const
{
    const PointTable& points = table();
    // Any other filter, or none, ends the press's search.
    if (pressFilter_.isEmpty() || !points.filtered() || points.filter() != pressFilter_)
        return std::nullopt;
    return pressCircle_;
}

void MapCommands::ToolButton1Click()
{
    const QString path = prompts().openFileName(openPicture_);
    if (path.isEmpty())
        return;
    openPicture_.fileName = path;
    openPictureFile(path);
}

void MapCommands::openPictureFile(const QString& path)
{
    // Unsaved points are saved or dropped only on the user's word; a failed
    // save goes to the error box and ends the command.
    if (!baseCommands_.settleUnsavedChanges())
        return;
    // A failure ends the command with its message; what the earlier steps
    // did stays done.
    try {
        PointBase& base = baseCommands_.base();
        base.table().close();
        base.markClean();
        base.setFileName(QString());
        pendingBase_.clear();
        sameNamedBase_.reset();
        openPicture(path);
    } catch (const std::exception& failure) {
        prompts().message(pictureFailedText(path, messageOf(failure)));
    }
}

void MapCommands::openFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        prompts().message(fileMissingText(path));
        return;
    }
    const GivenFile kind = givenFileKind(path);
    if (kind == GivenFile::Unknown) {
        prompts().message(unknownFileText(path));
        return;
    }
    // Checked before the open base is given up for it.
    if (!info.isFile() || !info.isReadable()) {
        prompts().message(fileUnreadableText(path));
        return;
    }
    const QString full = info.absoluteFilePath();
    if (kind == GivenFile::Picture) {
        openPicture_.fileName = full;
        openPictureFile(full);
    } else {
        baseCommands_.openBaseFile(full);
    }
}

void MapCommands::openFiles(const QStringList& paths)
{
    for (const QString& path : paths)
        openFile(path);
}

void MapCommands::openPicture(const QString& path)
{
    // A picture that fails before its pixels leaves the one shown, even
    // one still decoding.
    auto load = std::make_unique<PictureLoad>(path);
    if (!pictureDecoding())
        before_ = ShownBefore{
            view_.shownPicture(), view_.viewSize(), view_.zoomDown(),
            QPoint(view_.scrollPosition(Qt::Horizontal), view_.scrollPosition(Qt::Vertical))};
    load_ = std::move(load); // stops the decode before it
    loadPath_ = path;
    PictureLoad* loading = load_.get();
    QObject::connect(loading, &PictureLoad::areaDecoded, loading,
                     [this](const QRect& area) { guarded([&] { pictureAreaDecoded(area); }); });
    QObject::connect(loading, &PictureLoad::finished, loading,
                     [this] { guarded([&] { pictureFinished(); }); });
    QObject::connect(loading, &PictureLoad::failed, loading,
                     [this](const QString& message) { guarded([&] { pictureFailed(message); }); });
    view_.setPicture(load_->picture());
    view_.putFullSizeDown();
    ToolButton3Click();
    const MapSettings settings = view_.settings();
    if (settings.openBaseWithPicture)
        pendingBase_ = sameNamedBasePath(path, settings.basePathIsPicture, settings.baseDirectory,
                                         settings.exeDir);
    if (!pictureDecoding())
        pictureFinished();
}

bool MapCommands::pictureDecoding() const
{
    return load_ && load_->isDecoding();
}

void MapCommands::cancelPictureLoad()
{
    if (load_)
        load_->cancel();
    pendingBase_.clear();
}

void MapCommands::pictureAreaDecoded(const QRect& area)
{
    view_.updatePictureArea(area);
    // The last report of a decode comes after its end: the end opens the
    // base, or a failure drops it.
    if (pendingBase_.isEmpty() || !pictureDecoding())
        return;
    // Rows arrive from the top, and a coarse picture reaches the bottom.
    // The base waits until they cover the visible part, since its load
    // holds this thread.
    const QSize native = view_.pictureSize();
    const QSize shown = view_.viewSize();
    if (shown.height() > 0) {
        const int viewBottom = std::min(shown.height(), view_.scrollPosition(Qt::Vertical) +
                                                            view_.clientSize().height());
        const double needed = std::ceil(double(viewBottom) * native.height() / shown.height());
        if (area.bottom() + 1 < needed)
            return;
    }
    view_.repaintPicture();
    openPendingBase();
}

void MapCommands::pictureFinished()
{
    before_.reset();
    sameNamedBase_.reset();
    openPendingBase();
}

void MapCommands::pictureFailed(const QString& message)
{
    pendingBase_.clear();
    if (before_) {
        const ShownBefore before = *std::exchange(before_, std::nullopt);
        view_.hideMarker();
        view_.setPicture(before.picture);
        view_.putZoomDown(before.zoom);
        view_.setViewSize(before.viewSize);
        view_.setScrollPosition(Qt::Horizontal, before.scroll.x());
        view_.setScrollPosition(Qt::Vertical, before.scroll.y());
    }
    // As when the picture cannot be decoded at all, the base ends closed;
    // unless the user has changed it meanwhile or opened another.
    PointBase& base = baseCommands_.base();
    if (sameNamedBase_ && base.table().isOpen() && base.fileName() == *sameNamedBase_ &&
        !base.isModified()) {
        baseCommands_.journal().discard();
        base.table().close();
        base.markClean();
        base.setFileName(QString());
    }
    sameNamedBase_.reset();
    throw Failure(pictureFailedText(loadPath_, message));
}

void MapCommands::openPendingBase()
{
    const QString path = std::exchange(pendingBase_, QString());
    if (path.isEmpty())
        return;
    // A base the user opened meanwhile stays.
    PointBase& base = baseCommands_.base();
    if (base.table().isOpen() || !base.fileName().isEmpty())
        return;
    try {
        baseCommands_.openSameNamedBase(path);
    } catch (const std::exception&) {
        // Silent, as every step of opening a picture.
    }
    if (pictureDecoding())
        sameNamedBase_ = base.fileName();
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
    const int radius = view_.searchRadius();
    pressCircle_ = {QPoint(ix, iy), radius};
    pressFilter_ = proximityFilterText(ix, iy, radius);
    points.setFilter(pressFilter_);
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
        // The press point is in the picture's pixels, which a pan does not move.
        if (std::abs(dx) <= clickSlop && std::abs(dy) <= clickSlop) {
            if (const std::optional<Slot> slot = view_.pointAt({dragStartX_, dragStartY_}))
                goToRecord(*slot);
        }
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
