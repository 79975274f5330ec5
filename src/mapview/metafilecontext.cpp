/*
 * Replays metafile drawing commands onto a QPainter while keeping the device context's state
 * itself: pens, brushes, fonts and palettes in a fixed table of object slots, the window and
 * viewport mapping with a world transform, a clip region in target pixels, the current position
 * and an open path. Each drawing call first composes world, page and device-to-target transforms
 * into the painter's transform. It then estimates its work with DrawingCost and charges that to a
 * budget before drawing, so an overly costly metafile throws Failure instead. Each save pairs a
 * copy of the state with a painter save, and the destructor unwinds both. While a path is open,
 * shapes collect into it until fillPath, strokePath or strokeAndFillPath draws it.
 */
#include "metafilecontext.h"

#include "drawingcost.h"
#include "failure.h"
#include "windows1251.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace kelvora {

namespace {

// Transform entries and arc radii beyond this magnitude are refused, so that products of
// coordinates stay finite.
constexpr double maxCoordinate = 1e9;
// The fixed work of one drawing call, in DrawingCost steps: the painter's
// state, the path, the call itself.
constexpr double stepsPerCall = 100;
// Text shapes and lays out its characters one by one.
constexpr double stepsPerCharacter = 200;
// Glyphs up to this many pixels come drawn from a cache; larger ones are
// filled as outlines.
constexpr double cachedGlyphPixels = 64;
// Clipping areas are kept in whole target pixels within this bound.
constexpr int clipLimit = 1 << 26;

// The palette a device starts with: the twenty fixed system colours.
const QRgb defaultPalette[] = {
    qRgb(0x00, 0x00, 0x00), qRgb(0x80, 0x00, 0x00), qRgb(0x00, 0x80, 0x00), qRgb(0x80, 0x80, 0x00),
    qRgb(0x00, 0x00, 0x80), qRgb(0x80, 0x00, 0x80), qRgb(0x00, 0x80, 0x80), qRgb(0xc0, 0xc0, 0xc0),
    qRgb(0xc0, 0xdc, 0xc0), qRgb(0xa6, 0xca, 0xf0), qRgb(0xff, 0xfb, 0xf0), qRgb(0xa0, 0xa0, 0xa4),
    qRgb(0x80, 0x80, 0x80), qRgb(0xff, 0x00, 0x00), qRgb(0x00, 0xff, 0x00), qRgb(0xff, 0xff, 0x00),
    qRgb(0x00, 0x00, 0xff), qRgb(0xff, 0x00, 0xff), qRgb(0x00, 0xff, 0xff), qRgb(0xff, 0xff, 0xff),
};

// True only when all six affine entries are finite and within maxCoordinate and the 2x2 part's
// determinant is far enough from zero to invert; a collapsed or overflowing mapping gives false,
// and callers then draw nothing.
bool finiteTransform(const QTransform& t)
{
    const double values[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double v : values) {
        if (!std::isfinite(v) || std::abs(v) > maxCoordinate)
            return false;
    }
    const double det = t.m11() * t.m22() - t.m12() * t.m21();
    return std::abs(det) > 1e-18;
}

// How much a transform stretches a length at most: its largest singular value.
double largestScale(const QTransform& t)
{
    // Worked check: a uniform scale of 3 with any rotation gives sum 18 and det 9, so the inner
    // root is sqrt(324 - 324) = 0 and the result is sqrt(18 / 2) = 3. The max with 0 keeps
    // rounding from taking the inner root of a slightly negative number.
    const double sum =
        t.m11() * t.m11() + t.m12() * t.m12() + t.m21() * t.m21() + t.m22() * t.m22();
    const double det = t.m11() * t.m22() - t.m12() * t.m21();
    return std::sqrt((sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2);
}

// Rejects rectangles with any NaN or infinite component before they reach mapping or region code.
bool sane(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) &&
           std::isfinite(r.height());
}

// Clamping before rounding keeps lround within int range: 3.5e9 becomes 67108864 (clipLimit)
// instead of an undefined conversion.
int pixelEdge(double v)
{
    return int(std::lround(std::clamp(v, -double(clipLimit), double(clipLimit))));
}

// The pixels a target rectangle covers: its left and top edges in, its
// right and bottom edges out.
QRect pixelRect(const QRectF& r)
{
    // Normalising first makes a rectangle given with negative width or height cover the same
    // pixels. Edges round to nearest: a span from 0.4 to 2.6 has edges 0 and 3, so QRect covers
    // columns 0 to 2.
    const QRectF n = r.normalized();
    return QRect(QPoint(pixelEdge(n.left()), pixelEdge(n.top())),
                 QPoint(pixelEdge(n.right()) - 1, pixelEdge(n.bottom()) - 1));
}

// Only four raster operation codes get a matching composition mode; any other code draws the
// bitmap normally over the destination.
QPainter::CompositionMode modeFor(std::uint32_t rop)
{
    switch (rop) {
    case 0x00EE0086: // source or destination
        return QPainter::RasterOp_SourceOrDestination;
    case 0x008800C6: // source and destination
        return QPainter::RasterOp_SourceAndDestination;
    case 0x00660046: // source xor destination
        return QPainter::RasterOp_SourceXorDestination;
    case 0x00330008: // not source
        return QPainter::RasterOp_NotSource;
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

} // namespace

// objects_ is sized once to objectSlots empty entries and never grows. The painter is saved here
// so that the render hints, and any transform or clip set during replay, are undone by the
// destructor's last restore.
MetafileContext::MetafileContext(QPainter& painter, const QTransform& deviceToTarget,
                                 double deviceUnitsPerMmX, double deviceUnitsPerMmY,
                                 std::size_t objectSlots, double budget)
    : painter_(painter), deviceToTarget_(deviceToTarget), unitsPerMmX_(deviceUnitsPerMmX),
      unitsPerMmY_(deviceUnitsPerMmY), objects_(objectSlots), budget_(budget)
{
    state_.font = makeFont(0, 0, 400, false, false, false, 1, QString());
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// First undoes every save() that no restore() matched, then the constructor's own save, so the
// painter leaves as it came, even when drawing stopped on a thrown Failure.
MetafileContext::~MetafileContext()
{
    for (; painterSaves_ > 0; --painterSaves_)
        painter_.restore();
    painter_.restore();
}

// The low byte is red, the next green, the third blue; the top byte is ignored. For example
// 0x00FF8000 gives red 0x00, green 0x80, blue 0xFF.
QColor MetafileContext::colorRef(std::uint32_t value)
{
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
}

// The low four bits pick the dash style (5 is no pen, unknown values solid); bits 8 to 11 pick the
// cap and bits 12 to 15 the join, each defaulting to round. A negative width becomes 0, which Qt
// draws as a cosmetic one-pixel pen.
QPen MetafileContext::makePen(std::uint32_t style, double width, QColor color)
{
    QPen pen(color, std::max(0.0, width));
    switch (style & 0x0f) {
    case 1:
        pen.setStyle(Qt::DashLine);
        break;
    case 2:
        pen.setStyle(Qt::DotLine);
        break;
    case 3:
        pen.setStyle(Qt::DashDotLine);
        break;
    case 4:
        pen.setStyle(Qt::DashDotDotLine);
        break;
    case 5:
        pen.setStyle(Qt::NoPen);
        break;
    default:
        pen.setStyle(Qt::SolidLine);
        break;
    }
    switch (style & 0x0f00) {
    case 0x100:
        pen.setCapStyle(Qt::SquareCap);
        break;
    case 0x200:
        pen.setCapStyle(Qt::FlatCap);
        break;
    default:
        pen.setCapStyle(Qt::RoundCap);
        break;
    }
    switch (style & 0xf000) {
    case 0x1000:
        pen.setJoinStyle(Qt::BevelJoin);
        break;
    case 0x2000:
        pen.setJoinStyle(Qt::MiterJoin);
        break;
    default:
        pen.setJoinStyle(Qt::RoundJoin);
        break;
    }
    return pen;
}

// Style 1 gives no brush and style 2 a hatch chosen by `hatch` from the table below, solid when
// hatch is 6 or more; every other style is a solid brush of `color`.
QBrush MetafileContext::makeBrush(std::uint32_t style, QColor color, std::uint32_t hatch)
{
    switch (style) {
    case 1: // null
        return QBrush(Qt::NoBrush);
    case 2: { // hatched
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                 Qt::FDiagPattern, Qt::BDiagPattern,
                                                 Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(color, hatch < 6 ? hatches[hatch] : Qt::SolidPattern);
    }
    default:
        return QBrush(color);
    }
}

// A weight of 0 is read as 400, and any weight is clamped into Qt's 100 to 900. The height and
// escapement stay on the Object rather than in the QFont because their size in pixels depends on
// the transform current when textOut runs.
MetafileContext::Object MetafileContext::makeFont(double height, double escapement, int weight,
                                                  bool italic, bool underline, bool strikeOut,
                                                  int charset, const QString& face)
{
    Object object;
    object.type = Object::Font;
    if (!face.isEmpty())
        object.font.setFamily(face);
    object.font.setWeight(QFont::Weight(std::clamp(weight == 0 ? 400 : weight, 100, 900)));
    object.font.setItalic(italic);
    object.font.setUnderline(underline);
    object.font.setStrikeOut(strikeOut);
    object.fontHeight = height;
    object.escapement = escapement;
    object.charset = charset;
    return object;
}

// Reads a version, a count, then four bytes per entry (red, green, blue, flags). A count larger
// than the remaining bytes allow yields an empty Object of type None rather than a short palette.
MetafileContext::Object MetafileContext::readPalette(ByteReader in)
{
    in.u16(); // version
    const std::size_t count = in.u16();
    if (!in.ok() || count > in.remaining() / 4)
        return Object();
    Object object;
    object.type = Object::Palette;
    object.colors.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i) {
        const int red = in.u8(), green = in.u8(), blue = in.u8();
        in.u8(); // flags
        object.colors.append(qRgb(red, green, blue));
    }
    return object;
}

// Fills the lowest free slot. When every slot is taken the object is dropped, and later indexes
// refer to whatever their slots already hold.
void MetafileContext::addObject(const Object& object)
{
    for (Object& slot : objects_) {
        if (slot.type == Object::None) {
            slot = object;
            return;
        }
    }
}

// Indexes outside the table are ignored, so an object set there never exists.
void MetafileContext::setObject(std::uint32_t index, const Object& object)
{
    if (index < objects_.size())
        objects_[index] = object;
}

// Copies a pen, brush or font into the current state, so deleting or replacing its slot later does
// not change what draws. A palette, empty slot or out-of-range index changes nothing.
void MetafileContext::selectObject(std::uint32_t index)
{
    if (index >= objects_.size())
        return;
    const Object& object = objects_[index];
    switch (object.type) {
    case Object::Pen:
        state_.pen = object.pen;
        break;
    case Object::Brush:
        state_.brush = object.brush;
        break;
    case Object::Font:
        state_.font = object;
        break;
    default:
        break;
    }
}

// Ids 0 to 4 give brushes from white through greys to black and 5 no brush. Ids 6 to 8 give a
// white pen, a black pen and no pen, the visible ones cosmetic at width 0. Ids 10 to 17 all give
// the default font, 18 and 19 repeat the white brush and black pen, and any other id is ignored.
void MetafileContext::selectStock(std::uint32_t id)
{
    switch (id) {
    case 0:
        state_.brush = QBrush(Qt::white);
        break;
    case 1:
        state_.brush = QBrush(QColor(0xc0, 0xc0, 0xc0));
        break;
    case 2:
        state_.brush = QBrush(QColor(0x80, 0x80, 0x80));
        break;
    case 3:
        state_.brush = QBrush(QColor(0x40, 0x40, 0x40));
        break;
    case 4:
        state_.brush = QBrush(Qt::black);
        break;
    case 5:
        state_.brush = QBrush(Qt::NoBrush);
        break;
    case 6:
        state_.pen = QPen(QColor(Qt::white), 0);
        break;
    case 7:
        state_.pen = QPen(QColor(Qt::black), 0);
        break;
    case 8:
        state_.pen = QPen(Qt::NoPen);
        break;
    case 18:
        state_.brush = QBrush(Qt::white);
        break;
    case 19:
        state_.pen = QPen(QColor(Qt::black), 0);
        break;
    default:
        if (id >= 10 && id <= 17)
            state_.font = makeFont(0, 0, 400, false, false, false, 1, QString());
        break;
    }
}

// Only a slot holding a palette is taken; the colours are copied, so deleting the slot keeps the
// selection.
void MetafileContext::selectPalette(std::uint32_t index)
{
    if (index < objects_.size() && objects_[index].type == Object::Palette)
        state_.palette = objects_[index].colors;
}

// An empty palette makes paletteColor fall back to defaultPalette.
void MetafileContext::selectDefaultPalette()
{
    state_.palette.clear();
}

// An index past the palette's end gives mid grey instead of failing: with the default palette,
// index 25 gives qRgb(0x80, 0x80, 0x80), as it has only twenty entries.
QRgb MetafileContext::paletteColor(std::uint32_t index) const
{
    if (state_.palette.isEmpty())
        return index < std::size(defaultPalette) ? defaultPalette[index] : qRgb(0x80, 0x80, 0x80);
    return index < std::size_t(state_.palette.size()) ? state_.palette[qsizetype(index)]
                                                      : qRgb(0x80, 0x80, 0x80);
}

// The slot becomes None, so addObject can reuse it.
void MetafileContext::deleteObject(std::uint32_t index)
{
    if (index < objects_.size())
        objects_[index] = Object();
}

// Values outside Text to Anisotropic are ignored, which keeps the mm table lookup in pageTransform
// within range.
void MetafileContext::setMapMode(int mode)
{
    if (mode >= Text && mode <= Anisotropic)
        state_.mapMode = mode;
}

void MetafileContext::setWindowOrg(double x, double y)
{
    state_.windowOrg = QPointF(x, y);
}

// Zero extents are ignored because pageTransform divides the viewport extent by the window extent.
void MetafileContext::setWindowExt(double x, double y)
{
    if (x != 0 && y != 0)
        state_.windowExt = QPointF(x, y);
}

void MetafileContext::setViewportOrg(double x, double y)
{
    state_.viewportOrg = QPointF(x, y);
}

void MetafileContext::setViewportExt(double x, double y)
{
    if (x != 0 && y != 0)
        state_.viewportExt = QPointF(x, y);
}

void MetafileContext::offsetWindowOrg(double dx, double dy)
{
    state_.windowOrg += QPointF(dx, dy);
}

void MetafileContext::offsetViewportOrg(double dx, double dy)
{
    state_.viewportOrg += QPointF(dx, dy);
}

// Zero denominators are skipped, and a product that comes out zero is then refused by
// setWindowExt. For example, an extent of 1000 scaled by 1/2 becomes 500.
void MetafileContext::scaleWindowExt(double xNum, double xDen, double yNum, double yDen)
{
    if (xDen != 0 && yDen != 0)
        setWindowExt(state_.windowExt.x() * xNum / xDen, state_.windowExt.y() * yNum / yDen);
}

void MetafileContext::scaleViewportExt(double xNum, double xDen, double yNum, double yDen)
{
    if (xDen != 0 && yDen != 0)
        setViewportExt(state_.viewportExt.x() * xNum / xDen, state_.viewportExt.y() * yNum / yDen);
}

void MetafileContext::setWorldTransform(const QTransform& world)
{
    state_.world = world;
}

// Mode 1 resets to identity, 4 replaces, and 2 and 3 combine: with Qt's row-vector order, xform *
// world maps a point through xform first, and world * xform through it last. Other modes are
// ignored.
void MetafileContext::modifyWorldTransform(const QTransform& xform, std::uint32_t mode)
{
    switch (mode) {
    case 1:
        state_.world = QTransform();
        break;
    case 2:
        state_.world = xform * state_.world;
        break;
    case 3:
        state_.world = state_.world * xform;
        break;
    case 4:
        state_.world = xform;
        break;
    default:
        break;
    }
}

// Maps logical units to device units by scaling, then shifting by viewportOrg - windowOrg * scale
// so that windowOrg lands on viewportOrg. For example, window extent (1000, 1000) and viewport
// extent (500, -250) give sx 0.5 and sy -0.25. Isotropic keeps each axis's sign but uses the
// smaller magnitude, giving 0.25 and -0.25.
QTransform MetafileContext::pageTransform() const
{
    double sx = 1, sy = 1;
    // Millimetres per logical unit for the fixed modes, indexed by map mode and multiplied by
    // device units per millimetre; y is negated so that logical y grows upward. For example 0.1 mm
    // at 4 units per mm gives sx 0.4 and sy -0.4.
    const double mm[] = {0, 0, 0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
    switch (state_.mapMode) {
    case Text:
        break;
    case Isotropic:
    case Anisotropic:
        sx = state_.viewportExt.x() / state_.windowExt.x();
        sy = state_.viewportExt.y() / state_.windowExt.y();
        if (state_.mapMode == Isotropic) {
            const double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
        break;
    default:
        sx = mm[state_.mapMode] * unitsPerMmX_;
        sy = -mm[state_.mapMode] * unitsPerMmY_;
        break;
    }
    return QTransform(sx, 0, 0, sy, state_.viewportOrg.x() - state_.windowOrg.x() * sx,
                      state_.viewportOrg.y() - state_.windowOrg.y() * sy);
}

// With Qt's row-vector order, a point passes through the world transform, then the page mapping,
// then deviceToTarget_. False tells the caller to skip drawing.
bool MetafileContext::logicalToTarget(QTransform& full) const
{
    full = state_.world * pageTransform() * deviceToTarget_;
    return finiteTransform(full);
}

bool MetafileContext::applyTransform()
{
    QTransform full;
    if (!logicalToTarget(full))
        return false;
    painter_.setTransform(full);
    return true;
}

// At most 1024 levels are kept; further saves are dropped, which bounds memory, and restore then
// counts only the kept levels.
void MetafileContext::save()
{
    if (saved_.size() >= 1024)
        return;
    saved_.push_back(state_);
    painter_.save();
    ++painterSaves_;
}

// Example with three saves: restore(-1) keeps 2, takes the state from saved_[2] and pops one
// level. restore(1) keeps 0, takes the first save's state and pops all three. Zero or an
// out-of-range level is ignored. Each pop is matched by a painter restore, which also brings back
// the painter's clip from that save.
void MetafileContext::restore(int which)
{
    // Negative counts back from the last save; positive names a save level.
    std::size_t keep = 0;
    if (which < 0) {
        const std::size_t back = std::size_t(-static_cast<long long>(which));
        if (back > saved_.size())
            return;
        keep = saved_.size() - back;
    } else if (which > 0 && std::size_t(which) <= saved_.size()) {
        keep = std::size_t(which) - 1;
    } else {
        return;
    }
    if (keep >= saved_.size())
        return;
    state_ = saved_[keep];
    while (saved_.size() > keep) {
        saved_.pop_back();
        painter_.restore();
        --painterSaves_;
    }
}

bool MetafileContext::logicalRegion(const QRectF& rect, QRegion& area) const
{
    QTransform full;
    if (!sane(rect) || !logicalToTarget(full))
        return false;
    if (!full.isRotating()) {
        // Without rotation or shear the mapped rectangle stays axis-aligned, so its bounding
        // rectangle is exact.
        area = QRegion(pixelRect(full.mapRect(rect)));
        return true;
    }
    // A region is built scan line by scan line, so a turned rectangle is
    // first cut to the drawing surface, with room around it for a later
    // offset: one as tall as the coordinates allow would take minutes.
    QRectF surface(0, 0, 1, 1);
    if (const QPaintDevice* device = painter_.device())
        surface = QRectF(0, 0, std::max(1, device->width()), std::max(1, device->height()));
    // Grows the surface by its own size on each side, giving three times its width and height to
    // absorb later offsets.
    surface.adjust(-surface.width(), -surface.height(), surface.width(), surface.height());
    const QPolygonF corners = full.map(QPolygonF(rect)).intersected(QPolygonF(surface));
    QPolygon pixels;
    for (const QPointF& p : corners)
        pixels.append(QPoint(pixelEdge(p.x()), pixelEdge(p.y())));
    area = QRegion(pixels);
    return true;
}

void MetafileContext::combineClip(const QRegion& area, int mode)
{
    // Combining costs the rectangles of both; the engine then turns the
    // result into spans row by row.
    spend(stepsPerCall + double(state_.clip.rectCount()) + double(area.rectCount()) +
          double(std::min(area.boundingRect().height(), 4 * clipLimit)));
    // Without a clipping area the whole surface is drawable.
    const QRegion current = state_.clipped
                                ? state_.clip
                                : QRegion(-clipLimit, -clipLimit, 2 * clipLimit, 2 * clipLimit);
    switch (mode) {
    case ClipAnd:
        state_.clip = current & area;
        break;
    case ClipOr:
        state_.clip = current | area;
        break;
    case ClipXor:
        state_.clip = current ^ area;
        break;
    case ClipDiff:
        state_.clip = current - area;
        break;
    case ClipCopy:
        state_.clip = area;
        break;
    default:
        // Unknown modes leave the clip unchanged, though the work was already charged above.
        return;
    }
    state_.clipped = true;
    // The region is in target pixels, but setClipRegion maps through the painter's current
    // transform, so the transform is cleared first; the next drawing call sets its own again
    // through applyTransform.
    painter_.setTransform(QTransform());
    painter_.setClipRegion(state_.clip);
}

void MetafileContext::intersectClip(const QRectF& rect)
{
    QRegion area;
    if (logicalRegion(rect, area))
        combineClip(area, ClipAnd);
}

void MetafileContext::excludeClip(const QRectF& rect)
{
    QRegion area;
    if (logicalRegion(rect, area))
        combineClip(area, ClipDiff);
}

// The offset is in logical units, so it is mapped as a difference of two mapped points, which
// drops translation: a world scale of 2 turns (3, 0) into 6 pixels. A move that would put any edge
// beyond 4 * clipLimit is ignored.
void MetafileContext::offsetClip(double dx, double dy)
{
    QTransform full;
    if (!state_.clipped || !logicalToTarget(full))
        return;
    const QPointF by = full.map(QPointF(dx, dy)) - full.map(QPointF(0, 0));
    const QRect bounds = state_.clip.boundingRect();
    const double limit = 4.0 * clipLimit;
    if (!(std::abs(bounds.left() + by.x()) < limit && std::abs(bounds.right() + by.x()) < limit &&
          std::abs(bounds.top() + by.y()) < limit && std::abs(bounds.bottom() + by.y()) < limit))
        return;
    combineClip(state_.clip.translated(int(std::lround(by.x())), int(std::lround(by.y()))),
                ClipCopy);
}

// These rectangles are in device units and pass only through deviceToTarget_, not through the
// world or page mapping. Non-finite rectangles are skipped, and an empty list combines as an empty
// region.
void MetafileContext::selectClipRegion(const std::vector<QRectF>& deviceRects, int mode)
{
    spend(stepsPerCall + double(deviceRects.size()) * std::log2(double(deviceRects.size()) + 2));
    std::vector<QRegion> parts;
    parts.reserve(deviceRects.size());
    for (const QRectF& r : deviceRects) {
        if (sane(r))
            parts.emplace_back(pixelRect(deviceToTarget_.mapRect(r)));
    }
    // Uniting in pairs keeps a region of many rectangles quick to build.
    while (parts.size() > 1) {
        // Example: five parts become 0|1, 2|3 and 4, then (0|1)|(2|3) and 4, then one region, so
        // each rectangle joins about log2(n) unions.
        const std::size_t pairs = parts.size() / 2;
        for (std::size_t i = 0; i < pairs; ++i)
            parts[i] = parts[2 * i] | parts[2 * i + 1];
        if (parts.size() % 2)
            parts[pairs] = parts.back();
        parts.resize(parts.size() - pairs);
    }
    combineClip(parts.empty() ? QRegion() : parts.front(), mode);
}

void MetafileContext::resetClip()
{
    state_.clipped = false;
    state_.clip = QRegion();
    painter_.setClipping(false);
}

// The total counts over this context's whole life. The negated test throws on NaN as well as on
// overrun.
void MetafileContext::spend(double steps)
{
    spent_ += steps;
    if (!(spent_ <= budget_))
        throw Failure(QStringLiteral("Metafile too costly to draw"));
}

// One step per eight pixels plus the fixed call cost: 800 pixels cost 100 + 100 = 200 steps.
void MetafileContext::spendOnBitmap(double pixels)
{
    spend(stepsPerCall + pixels / 8);
}

double MetafileContext::clipSteps() const
{
    // Each span drawn is cut against the clip's own spans in its row.
    return state_.clipped ? double(state_.clip.rectCount()) : 0;
}

// The device's size cut to the clip's bounds. Without a device the surface is an empty QRect, so
// the result is empty as well.
QRect MetafileContext::drawable() const
{
    QRect surface;
    if (const QPaintDevice* device = painter_.device())
        surface = QRect(0, 0, device->width(), device->height());
    return state_.clipped ? surface & state_.clip.boundingRect() : surface;
}

// Example: a 300 x 400 device has a diagonal of 500, so widest is 1000; a pen of width 100 under a
// scale of 20 would be 2000 pixels wide and is narrowed to 50.
QPen MetafileContext::drawnPen(const QTransform& full) const
{
    QPen pen = state_.pen;
    // A pen twice the surface's diagonal covers all of it from any point of
    // it; a wider one changes nothing more.
    const QRect surface = painter_.device()
                              ? QRect(0, 0, painter_.device()->width(), painter_.device()->height())
                              : QRect(0, 0, 1, 1);
    const double widest = 2 * std::hypot(surface.width(), surface.height());
    const double scale = largestScale(full);
    if (!pen.isCosmetic() && pen.widthF() * scale > widest)
        pen.setWidthF(widest / scale);
    return pen;
}

// While a path is open, shapes are kept in logical coordinates, so a path is drawn with the
// transform current when it is filled or stroked. Otherwise the cost is measured on the shape
// mapped to target pixels and charged in full before anything is drawn, so a thrown Failure leaves
// no part of this shape on the painter.
void MetafileContext::drawShape(const QPainterPath& path, bool fill, bool stroke)
{
    if (inPath_) {
        path_.addPath(path);
        return;
    }
    if (!applyTransform())
        return;
    const QTransform full = painter_.transform();
    const bool filling = fill && state_.brush.style() != Qt::NoBrush;
    const bool stroking = stroke && state_.pen.style() != Qt::NoPen;
    if (!filling && !stroking)
        return;
    const QPen pen = drawnPen(full);
    // What the engine will be given, in target pixels.
    const QPainterPath target = full.map(path);
    double steps = stepsPerCall + clipSteps();
    if (filling) {
        DrawingCost cost(drawable());
        cost.fill(target);
        steps += cost.steps();
    }
    if (stroking) {
        DrawingCost cost(drawable());
        const double width = pen.widthF() * largestScale(full);
        // Lines at most one target pixel wide are costed as hairlines; wider ones as strokes, with
        // the dash pattern's total length for any non-solid style.
        if (pen.isCosmetic() || width <= 1) {
            cost.hairlines(target);
        } else {
            double dashes = 0;
            for (const qreal dash : pen.dashPattern())
                dashes += dash;
            cost.stroke(target, width, pen.style() == Qt::SolidLine ? 0 : dashes);
        }
        steps += cost.steps();
    }
    spend(steps);

    if (filling) {
        QPainterPath filled = path;
        // The state's winding flag chooses between winding and odd-even fill.
        filled.setFillRule(state_.winding ? Qt::WindingFill : Qt::OddEvenFill);
        painter_.fillPath(filled, state_.brush);
    }
    // The logical path is passed and the painter's transform maps it, matching what was costed.
    if (stroking)
        painter_.strokePath(path, pen);
}

// Inside a path this also starts a new subpath there.
void MetafileContext::moveTo(QPointF p)
{
    state_.position = p;
    if (inPath_)
        path_.moveTo(p);
}

QPainterPath& MetafileContext::beginFromCurrent(QPainterPath& local)
{
    // Inside a path the open path is extended; otherwise the caller's local figure is used. A move
    // is added only when the figure is empty or ends elsewhere, so consecutive lineTo calls within
    // a path continue one subpath and get proper joins.
    QPainterPath& figure = inPath_ ? path_ : local;
    if (figure.elementCount() == 0 || figure.currentPosition() != state_.position)
        figure.moveTo(state_.position);
    return figure;
}

void MetafileContext::endFromCurrent(const QPainterPath& figure, QPointF last)
{
    // The current position moves in both cases; outside a path the figure is only stroked, never
    // filled.
    state_.position = last;
    if (!inPath_)
        drawShape(figure, false, true);
}

void MetafileContext::lineTo(QPointF p)
{
    QPainterPath local;
    QPainterPath& figure = beginFromCurrent(local);
    figure.lineTo(p);
    endFromCurrent(figure, p);
}

void MetafileContext::polyline(const QPolygonF& points)
{
    // Fewer than two points draw nothing; unlike polylineTo, the current position is never
    // changed.
    if (points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(points);
    drawShape(path, false, true);
}

void MetafileContext::polylineTo(const QPolygonF& points)
{
    if (points.isEmpty())
        return;
    QPainterPath local;
    QPainterPath& figure = beginFromCurrent(local);
    for (const QPointF& p : points)
        figure.lineTo(p);
    endFromCurrent(figure, points.back());
}

void MetafileContext::polygon(const QPolygonF& points)
{
    if (points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    drawShape(path, true, true);
}

// Each polygon becomes its own closed subpath, so with odd-even fill overlapping parts become
// holes.
void MetafileContext::polyPolygon(const std::vector<QPolygonF>& polygons)
{
    QPainterPath path;
    for (const QPolygonF& points : polygons) {
        if (points.size() < 2)
            continue;
        path.addPolygon(points);
        path.closeSubpath();
    }
    drawShape(path, true, true);
}

void MetafileContext::polyBezier(const QPolygonF& points, bool fromCurrent)
{
    // From the current position, points come in threes (two controls, then an end); one or two
    // leftover points are ignored, and the position ends at the last curve's end.
    if (fromCurrent) {
        if (points.size() < 3)
            return;
        QPainterPath local;
        QPainterPath& figure = beginFromCurrent(local);
        for (qsizetype i = 0; i + 2 < points.size(); i += 3)
            figure.cubicTo(points[i], points[i + 1], points[i + 2]);
        endFromCurrent(figure, figure.currentPosition());
        return;
    }
    if (points.isEmpty())
        return;
    // Here the first point is the start, so seven points give two curves: points 1 to 3 and 4 to
    // 6.
    QPainterPath path(points[0]);
    for (qsizetype i = 1; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    drawShape(path, false, true);
}

void MetafileContext::polyDraw(const QPolygonF& points, const std::vector<std::uint8_t>& types)
{
    // The Close bit may be set on a line or Bézier point; Move is a whole value and cannot carry
    // it.
    enum : std::uint8_t { Close = 1, Line = 2, Bezier = 4, Move = 6 };
    const std::size_t count = types.size();
    if (count == 0 || std::size_t(points.size()) != count)
        return;
    // Checked whole first: a Bézier takes three points, and a move cannot
    // close a figure.
    for (std::size_t i = 0; i < count;) {
        // Any malformed type rejects the whole call before anything is added to the figure or the
        // open path.
        const int kind = types[i] & ~Close;
        if (types[i] == Move || kind == Line)
            i += 1;
        else if (kind == Bezier && i + 2 < count && (types[i + 1] & ~Close) == Bezier &&
                 (types[i + 2] & ~Close) == Bezier)
            i += 3;
        else
            return;
    }
    QPainterPath local;
    QPainterPath& figure = beginFromCurrent(local);
    for (std::size_t i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(i);
        if (types[i] == Move) {
            figure.moveTo(points[at]);
            continue;
        }
        if ((types[i] & ~Close) == Line) {
            figure.lineTo(points[at]);
        } else {
            figure.cubicTo(points[at], points[at + 1], points[at + 2]);
            i += 2;
        }
        // After a Bézier, i points at its third point, so the close flag is read from the curve's
        // last point.
        if (types[i] & Close) {
            // The next figure starts where this one's last point is.
            figure.closeSubpath();
            figure.moveTo(points[qsizetype(i)]);
        }
    }
    endFromCurrent(figure, points.back());
}

void MetafileContext::rectangle(const QRectF& rect)
{
    if (!sane(rect))
        return;
    QPainterPath path;
    path.addRect(rect.normalized());
    drawShape(path, true, true);
}

// width and height are the full size of the corner ellipse, halved here to radii; their sign is
// ignored.
void MetafileContext::roundRect(const QRectF& rect, double width, double height)
{
    if (!sane(rect))
        return;
    QPainterPath path;
    path.addRoundedRect(rect.normalized(), std::abs(width) / 2, std::abs(height) / 2);
    drawShape(path, true, true);
}

void MetafileContext::ellipse(const QRectF& rect)
{
    if (!sane(rect))
        return;
    QPainterPath path;
    path.addEllipse(rect.normalized());
    drawShape(path, true, true);
}

// Angles are taken from the ellipse's centre toward the start and end points, which need not lie
// on the ellipse. Example: centre (0, 0), start (10, 0) and end (0, -10) give 0 and 90 degrees, so
// the sweep is 90 counter-clockwise or -270 clockwise. Equal angles give a full turn of 360 or
// -360.
bool MetafileContext::arcAngles(const QRectF& rect, QPointF start, QPointF end, double& from,
                                double& sweep) const
{
    if (!sane(rect))
        return false;
    const QPointF c = rect.normalized().center();
    // Angles as Qt counts them: counter-clockwise with y pointing down. An
    // arc whose ends are at one angle is the whole ellipse.
    const double toDeg = 180.0 / std::numbers::pi;
    from = std::atan2(-(start.y() - c.y()), start.x() - c.x()) * toDeg;
    const double to = std::atan2(-(end.y() - c.y()), end.x() - c.x()) * toDeg;
    sweep = to - from;
    if (!std::isfinite(sweep))
        return false;
    if (state_.clockwise) {
        while (sweep >= 0)
            sweep -= 360;
    } else {
        while (sweep <= 0)
            sweep += 360;
    }
    return std::abs(sweep) <= 360;
}

// Unlike arc, this draws from the current position and leaves it at the arc's end.
void MetafileContext::arcTo(const QRectF& rect, QPointF start, QPointF end)
{
    double a0 = 0, sweep = 0;
    if (!arcAngles(rect, start, end, a0, sweep))
        return;
    QPainterPath local;
    QPainterPath& figure = beginFromCurrent(local);
    figure.arcTo(rect.normalized(), a0, sweep); // with a line to the arc's start
    endFromCurrent(figure, figure.currentPosition());
}

void MetafileContext::angleArc(QPointF center, double radius, double startDegrees,
                               double sweepDegrees)
{
    // The negated radius test also rejects a NaN radius.
    if (!std::isfinite(center.x()) || !std::isfinite(center.y()) || !(radius >= 0) ||
        radius > maxCoordinate || !std::isfinite(startDegrees) || !std::isfinite(sweepDegrees))
        return;
    const QRectF rect(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath local;
    QPainterPath& figure = beginFromCurrent(local);
    // The start is reduced modulo 360 and the sweep clamped to one full turn in either direction.
    figure.arcTo(rect, std::fmod(startDegrees, 360.0), std::clamp(sweepDegrees, -360.0, 360.0));
    endFromCurrent(figure, figure.currentPosition());
}

void MetafileContext::arc(const QRectF& rect, QPointF start, QPointF end, ArcKind kind)
{
    double a0 = 0, sweep = 0;
    if (!arcAngles(rect, start, end, a0, sweep))
        return;
    const QRectF r = rect.normalized();
    const QPointF c = r.center();
    QPainterPath path;
    // A pie runs from the centre along the arc and back; a chord closes the arc's end to its
    // start; a plain arc is only stroked.
    if (kind == ArcKind::Pie) {
        path.moveTo(c);
        path.arcTo(r, a0, sweep);
        path.closeSubpath();
    } else {
        path.arcMoveTo(r, a0);
        path.arcTo(r, a0, sweep);
        if (kind == ArcKind::Chord)
            path.closeSubpath();
    }
    drawShape(path, kind != ArcKind::Arc, true);
}

// Ignored inside a path. It fills a square of one logical unit, so under a large scale it covers
// many target pixels.
void MetafileContext::setPixel(QPointF p, QColor color)
{
    if (inPath_ || !applyTransform())
        return;
    spend(stepsPerCall);
    painter_.fillRect(QRectF(p, QSizeF(1, 1)), color);
}

QString MetafileContext::decodeText(const QByteArray& bytes) const
{
    // Western and symbol fonts are Latin-1; any other charset is taken as the
    // Cyrillic code page the program's maps are made with.
    const int charset = state_.font.charset;
    // Charsets 0, 2 and 255 are decoded as Latin-1; any other value goes through fromWindows1251.
    if (charset == 0 || charset == 2 || charset == 255)
        return QString::fromLatin1(bytes);
    return fromWindows1251(bytes);
}

void MetafileContext::textOut(QPointF reference, const QString& text, std::uint32_t options,
                              const QRectF* rect)
{
    if (inPath_ || !applyTransform())
        return;
    const QTransform full = painter_.transform();
    // Option value 2 fills the given rectangle with the background colour before the text, whether
    // or not there is any text.
    if (rect && sane(*rect) && (options & 2)) {
        DrawingCost cost(drawable());
        cost.add(stepsPerCall);
        cost.pixels(full.mapRect(rect->normalized()), 1.0 / 16);
        spend(cost.steps());
        painter_.fillRect(rect->normalized(), state_.bkColor);
    }
    if (text.isEmpty())
        return;
    // Bit 1 of the alignment draws at the current position instead of `reference`, and moves that
    // position past the text afterwards.
    const bool updateCp = state_.textAlign & 1;
    const QPointF at = full.map(updateCp ? state_.position : reference);
    const double yScale = std::hypot(full.m21(), full.m22());
    const Object& font = state_.font;
    // Height 0 gives 12 device units scaled by deviceToTarget_'s vertical stretch. A positive
    // height is a cell height and is reduced: 20 units at a y scale of 2 give 40 * 0.85 = 34
    // pixels; a negative height is used as it is.
    double pixels = font.fontHeight == 0
                        ? 12 * std::hypot(deviceToTarget_.m21(), deviceToTarget_.m22())
                        : std::abs(font.fontHeight) * yScale;
    if (font.fontHeight > 0)
        pixels *= 0.85; // a cell height includes the internal leading
    // Text below half a pixel, above 20000 pixels or not finite is skipped, after any background
    // rectangle has been filled.
    if (!std::isfinite(pixels) || pixels < 0.5 || pixels > 20000)
        return;
    QFont qfont = font.font;
    qfont.setPixelSize(std::max(1, int(std::lround(pixels))));
    // Laying the characters out, and for large ones making their outlines,
    // is paid for before it is done.
    spend(stepsPerCall + stepsPerCharacter * double(text.size()) *
                             std::max(1.0, qfont.pixelSize() / cachedGlyphPixels));

    const QFontMetricsF metrics(qfont, painter_.device());
    const double width = metrics.horizontalAdvance(text);
    double x = 0, y = 0;
    // Alignment 6 centres the text on the reference point, 2 ends it there, and anything else
    // starts it there.
    switch (state_.textAlign & 6) {
    case 6:
        x = -width / 2;
        break;
    case 2:
        x = -width;
        break;
    default:
        break;
    }
    // 24 puts the baseline on the reference point, 8 the bottom of the descent, and anything else
    // the top of the ascent, since drawText places its point on the baseline.
    switch (state_.textAlign & 24) {
    case 24:
        break;
    case 8:
        y = -metrics.descent();
        break;
    default:
        y = metrics.ascent();
        break;
    }
    QTransform placed = QTransform::fromTranslate(at.x(), at.y());
    // Escapement is in tenths of a degree counter-clockwise; it is negated because a Qt rotation
    // turns clockwise when y points down.
    placed.rotate(-font.escapement / 10.0);
    const QRectF box(x, y - metrics.ascent(), width, metrics.height());
    DrawingCost cost(drawable());
    cost.add(clipSteps());
    if (state_.bkOpaque)
        cost.pixels(placed.mapRect(box), 1.0 / 16);
    if (qfont.pixelSize() <= cachedGlyphPixels) {
        cost.pixels(placed.mapRect(box), 1.0 / 8);
    } else {
        QPainterPath outline;
        outline.addText(QPointF(x, y), qfont, text);
        cost.fill(placed.map(outline));
    }
    spend(cost.steps());

    // The save confines the clip, the transform, the font and the pen to this text; the next
    // drawing call sets its own transform again.
    painter_.save();
    if (rect && sane(*rect) && (options & 4))
        painter_.setClipRect(rect->normalized(), Qt::IntersectClip);
    painter_.setTransform(placed);
    painter_.setFont(qfont);
    if (state_.bkOpaque)
        painter_.fillRect(box, state_.bkColor);
    painter_.setPen(state_.textColor);
    painter_.drawText(QPointF(x, y), text);
    painter_.restore();
    // The advance is in target pixels along the text's direction, so it is mapped back through the
    // inverse transform to keep the current position in logical units.
    if (updateCp) {
        const double angle = -font.escapement / 10.0 * std::numbers::pi / 180;
        const QPointF advance(width * std::cos(angle), width * std::sin(angle));
        bool invertible = false;
        const QTransform back = full.inverted(&invertible);
        if (invertible)
            state_.position = back.map(at + advance);
    }
}

void MetafileContext::bitBlt(const QRectF& dest, const QImage& image, const QRectF& source,
                             std::uint32_t rop)
{
    if (inPath_ || !sane(dest) || !sane(source) || !applyTransform())
        return;
    {
        DrawingCost cost(drawable());
        cost.add(stepsPerCall + clipSteps());
        // A bitmap is scaled and blended pixel by pixel; a plain fill is cheap.
        cost.pixels(painter_.transform().mapRect(dest.normalized()),
                    image.isNull() ? 1.0 / 16 : 0.5);
        spend(cost.steps());
    }
    // Without an image, the three codes handled give black, white or no change; any other code
    // fills with the current brush, and with nothing when that brush is empty.
    if (image.isNull()) {
        switch (rop) {
        case 0x00000042:
            painter_.fillRect(dest.normalized(), Qt::black);
            break;
        case 0x00FF0062:
            painter_.fillRect(dest.normalized(), Qt::white);
            break;
        case 0x00AA0029:
            break; // leaves the destination
        default:
            if (state_.brush.style() != Qt::NoBrush)
                painter_.fillRect(dest.normalized(), state_.brush);
            break;
        }
        return;
    }
    painter_.save();
    painter_.setCompositionMode(modeFor(rop));
    painter_.translate(dest.x(), dest.y());
    // A negative destination width or height mirrors the image: the origin moves to the
    // rectangle's stored corner, the axis flips, and the image is drawn into a positive size.
    painter_.scale(dest.width() < 0 ? -1 : 1, dest.height() < 0 ? -1 : 1);
    painter_.drawImage(QRectF(0, 0, std::abs(dest.width()), std::abs(dest.height())), image,
                       source);
    painter_.restore();
}

void MetafileContext::beginPath()
{
    // Starting a path discards any unfinished one, but leaves a path already finished.
    inPath_ = true;
    path_ = QPainterPath();
}

void MetafileContext::endPath()
{
    if (!inPath_)
        return;
    inPath_ = false;
    // The finished path waits for a fill, a stroke or abortPath; later shapes draw normally again.
    finishedPath_ = path_;
    path_ = QPainterPath();
}

void MetafileContext::closeFigure()
{
    if (inPath_)
        path_.closeSubpath();
}

void MetafileContext::abortPath()
{
    inPath_ = false;
    path_ = QPainterPath();
    finishedPath_ = QPainterPath();
}

void MetafileContext::fillPath()
{
    // A path still open is closed first. Clearing it afterwards means a second fill draws nothing.
    if (inPath_)
        endPath();
    drawShape(finishedPath_, true, false);
    finishedPath_ = QPainterPath();
}

void MetafileContext::strokePath()
{
    if (inPath_)
        endPath();
    drawShape(finishedPath_, false, true);
    finishedPath_ = QPainterPath();
}

void MetafileContext::strokeAndFillPath()
{
    if (inPath_)
        endPath();
    drawShape(finishedPath_, true, true);
    finishedPath_ = QPainterPath();
}

} // namespace kelvora
