#pragma once

#include "pointindex.h"
#include "mappicture.h"
#include "mapviewport.h"
#include "prompts.h"
#include "recordstore.h"

#include <QPoint>
#include <Qt>
#include <memory>
#include <optional>

namespace kelvora {

class BaseCommands;
class PictureLoad;
class PointTable;

// The map's commands without its widgets: opening a picture with the base
// of the same name, the zooms, panning, going to a point under the marker,
// and the presses that search and add points. They act on the open base
// through the base commands and on the map through a MapViewport; boxes and
// dialogs go through prompts().
class MapCommands
{
public:
    MapCommands(BaseCommands& baseCommands, MapViewport& viewport);
    ~MapCommands();
    MapCommands(const MapCommands&) = delete;
    MapCommands& operator=(const MapCommands&) = delete;

    // The open-picture dialog's request; the file chosen last is offered again.
    const Prompts::FileRequest& openPictureDialog() const { return openPicture_; }

    // The map view's state: the last left press in view pixels, whether a
    // double click has just switched to 100 %, and the marker's frame
    // changes since the last go-to.
    int dragStartX() const { return dragStartX_; }
    int dragStartY() const { return dragStartY_; }
    bool mapDblClicked() const { return mapDblClicked_; }
    int blinkCount() const { return blinkCount_; }
    // The circle of the last right press while the filter it set is in
    // force: the radius in image pixels around the pressed spot.
    std::optional<SearchCircle> searchCircle() const;

    // Open a picture: after the dialog, settles unsaved changes, closes the
    // base, shows the picture at 100 % and opens the base of the same name
    // when the settings ask for it. A failure ends it without a message;
    // what was done stays done. A JPEG is shown from its header on and
    // fills in as its decode goes on; its base is opened once the visible
    // part is drawn. Should the decode fail part way, its message is shown
    // and the picture before it comes back, with the base of the same name
    // closed unless it was changed meanwhile.
    void ToolButton1Click();
    // Whether the picture opened last is still being decoded.
    bool pictureDecoding() const;
    // Stops that decode (the program is closing); what is decoded stays.
    void cancelPictureLoad();
    // The zooms 100 %, 50 %, 75 % and fit; each hides the marker first.
    void ToolButton3Click();
    void ToolButton2Click();
    void ToolButton4Click();
    void ToolButton5Click();
    // Clears the filter of the open base.
    void MAPSEARCHREFRESHClick();
    // A speed button: the scroll increment of both axes.
    void MAPSPDClick(int increment);

    // One panning step by the scroll increment.
    void scrollStepLeft();
    void scrollStepRight();
    void scrollStepUp();
    void scrollStepDown();

    // Centres the map on image point (x, y) as far as the scroll range
    // allows and starts the marker over it; any failure (no picture) shows
    // "Поиск не удаля!".
    void GoToPoint(int x, int y);
    void TARGETFrameChanged();

    // Presses, releases and double clicks on the map, in view pixels. A
    // left release within clickSlop of its press, other than the one ending
    // a double click, also makes the record of the marker pressed current.
    static constexpr int clickSlop = 2;
    void IMGMAPMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void IMGMAPMouseUp(Qt::MouseButton button, int x, int y);
    // Runs before the second press of the pair is handled.
    void IMGMAPDblClick();

    // Shows the edit window on the record just appended; the new record's
    // slot when the window posted it.
    std::optional<Slot> editNewPoint();
    // Makes the record of `slot` current when it is visible: under a sort
    // order a post leaves the last record of that order current.
    void goToRecord(Slot slot);

private:
    // What the map showed before the loads still decoding.
    struct ShownBefore
    {
        MapPicture picture;
        QSize viewSize;
        Zoom zoom = Zoom::Full;
        QPoint scroll;
    };

    PointTable& table();
    const PointTable& table() const;
    void openPicture(const QString& path);
    void pictureAreaDecoded(const QRect& area);
    void pictureFinished();
    void pictureFailed(const QString& message);
    void openPendingBase();

    BaseCommands& baseCommands_;
    MapViewport& view_;
    Prompts::FileRequest openPicture_;
    int dragStartX_ = 0;
    int dragStartY_ = 0;
    bool mapDblClicked_ = false;
    int blinkCount_ = 0;
    SearchCircle pressCircle_;
    QString pressFilter_;

    std::unique_ptr<PictureLoad> load_;
    std::optional<ShownBefore> before_;
    // The base of the same name, until it is opened; and, once opened for
    // the picture still decoding, the name it left.
    QString pendingBase_;
    std::optional<QString> sameNamedBase_;
};

} // namespace kelvora
