#pragma once

#include "recordstore.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>
#include <optional>

namespace kelvora {

class MapPicture;

// The settings window's choices the map reads at the moment it needs them.
struct MapSettings
{
    bool refresh = false;             // MAPREFRESH: repaint at once after a move
    bool openBaseWithPicture = false; // BASEOPENWITHIMG
    bool basePathIsPicture = true;    // BASEPATHISPICT, else DirectoryEdit1
    QString baseDirectory;            // DirectoryEdit1's text
    QString exeDir;                   // where a blank base directory points
};

// The zoom buttons ToolButton3, ToolButton2, ToolButton4 and ToolButton5.
enum class Zoom { Full, Half, ThreeQuarters, Fit };

// What the map commands need of the window that shows the map: the picture
// control IMGMAP, the map area ScrollBox1, the marker TARGET and the few
// controls whose state the map reads or writes. The settings live in those
// controls; nothing here keeps a copy.
class MapViewport
{
public:
    virtual ~MapViewport() = default;

    // The picture's native size (0 x 0 while there is none) and the size it
    // is shown at.
    virtual QSize pictureSize() const = 0;
    virtual QSize viewSize() const = 0;
    // Shows `picture`, and its size beside the map; the shown size stays
    // until a zoom sets it.
    virtual void setPicture(const MapPicture& picture) = 0;
    // The scroll range follows at once: positions are clamped to it, and
    // the client size read next is the one the new scroll bars leave.
    virtual void setViewSize(QSize size) = 0;

    // The map area's visible part and its outer size, border included.
    virtual QSize clientSize() const = 0;
    virtual QSize outerSize() const = 0;
    virtual int scrollPosition(Qt::Orientation axis) const = 0;
    // Clamped to 0 .. the axis's maximum.
    virtual void setScrollPosition(Qt::Orientation axis, int position) = 0;
    // The step of both axes, for the keys and the scroll bars' arrows.
    virtual int scrollIncrement() const = 0;
    virtual void setScrollIncrement(int increment) = 0;
    // Draw at once rather than with the next event: the whole area, or the
    // picture only.
    virtual void repaintArea() = 0;
    virtual void repaintPicture() = 0;

    // The marker: stops its animation and hides it; places its top-left at
    // `at` in the picture's view pixels, shows it above the picture and
    // starts it; stops it on its first frame and hides it.
    virtual void hideMarker() = 0;
    virtual void showMarker(QPoint at) = 0;
    virtual void resetMarker() = 0;

    // The coordinates label Label4.
    virtual void setPressText(const QString& text) = 0;
    // The search radius (TrackBar1) and whether add mode is on (MAPSEARCHEDIT).
    virtual int searchRadius() const = 0;
    virtual bool addMode() const = 0;
    // Whether the 100 % zoom button is down; puts it down.
    virtual bool fullSizeDown() const = 0;
    virtual void putFullSizeDown() = 0;
    virtual MapSettings settings() const = 0;
    // Shows the edit window modally on the record in edit or insert state.
    virtual void editRecord() = 0;
    // The record whose marker the point layer draws under `at`, in the
    // picture's view pixels; none while the layer is hidden.
    virtual std::optional<Slot> pointAt(QPoint at) const = 0;

    // While a picture is decoded: the picture shown, which zoom button is
    // down, and the repaint of the part of the view that shows `area` of
    // the picture (picture pixels).
    virtual MapPicture shownPicture() const = 0;
    virtual Zoom zoomDown() const = 0;
    virtual void putZoomDown(Zoom zoom) = 0;
    virtual void updatePictureArea(const QRect& area) = 0;
};

} // namespace kelvora
