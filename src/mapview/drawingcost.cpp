#include "drawingcost.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

namespace {

// The engine's outline coordinates stop here.
constexpr double coordinateLimit = 1 << 23;
// The converter works in bands of about this many rows, at most 39 of
// them, and its pool holds about this many cells before a band is halved.
constexpr double bandRows = 42;
constexpr double maxBands = 39;
constexpr double poolCells = 320;
// Making one dash of a wide pen's line.
constexpr double stepsPerDash = 100;
// Drawing one segment of a hairline.
constexpr double stepsPerHairline = 50;

double limited(double v)
{
    return std::clamp(v, -coordinateLimit, coordinateLimit);
}

QPointF limited(QPointF p)
{
    return QPointF(limited(p.x()), limited(p.y()));
}

// The part of the segment from `a` to `b` inside `box`, as the interval of
// its parameter; false when none is (Liang-Barsky).
bool clipSegment(QPointF a, QPointF b, const QRectF& box, double& t0, double& t1)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    t0 = 0;
    t1 = 1;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {a.x() - box.left(), box.right() - a.x(), a.y() - box.top(),
                        box.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

double visibleLength(QPointF a, QPointF b, const QRectF& box)
{
    double t0 = 0, t1 = 0;
    if (!clipSegment(a, b, box, t0, t1))
        return 0;
    return (t1 - t0) * std::hypot(b.x() - a.x(), b.y() - a.y());
}

// Calls `line` for each straight edge of `path` and `curve` for each curve
// (with its four points); `close` closes each figure with an edge.
template <typename Line, typename Curve>
void walk(const QPainterPath& path, bool close, Line line, Curve curve)
{
    QPointF start, at;
    bool open = false;
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (close && open && at != start)
                line(at, start);
            start = at = p;
            open = true;
            break;
        case QPainterPath::LineToElement:
            line(at, p);
            at = p;
            break;
        case QPainterPath::CurveToElement:
            if (i + 2 < count) {
                const QPainterPath::Element c = path.elementAt(i + 1);
                const QPainterPath::Element d = path.elementAt(i + 2);
                curve(at, p, QPointF(c.x, c.y), QPointF(d.x, d.y));
                at = QPointF(d.x, d.y);
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    if (close && open && at != start)
        line(at, start);
}

QRectF boxOf(std::initializer_list<QPointF> points)
{
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const QPointF& p : points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

double lengthOf(QPointF a, QPointF b)
{
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}

} // namespace

DrawingCost::DrawingCost(const QRect& clip) : clip_(clip) {}

void DrawingCost::covers(double top, double bottom, double left, double right)
{
    top = std::max<double>(top, clip_.top());
    bottom = std::min<double>(bottom, clip_.bottom());
    left = std::clamp(left, double(clip_.left()), double(clip_.right()));
    right = std::clamp(right, double(clip_.left()), double(clip_.right()));
    if (bottom_ < top_) {
        top_ = top;
        bottom_ = bottom;
        left_ = left;
        right_ = right;
    } else {
        top_ = std::min(top_, top);
        bottom_ = std::max(bottom_, bottom);
        left_ = std::min(left_, left);
        right_ = std::max(right_, right);
    }
}

void DrawingCost::edge(QPointF from, QPointF to)
{
    from = limited(from);
    to = limited(to);
    const double rowFrom = std::floor(std::min(from.y(), to.y()));
    const double rowTo = std::floor(std::max(from.y(), to.y()));
    edges_ += 1;
    // An edge above or below everything drawable is passed over at once.
    if (clip_.isEmpty() || rowTo < clip_.top() || rowFrom > clip_.bottom())
        return;
    const double rows = rowTo - rowFrom;
    const double columns = std::abs(std::floor(to.x()) - std::floor(from.x()));
    // Every row and column of the edge is walked on each pass over a band
    // of rows it reaches into; a vertical one only within the band. Cells
    // are made only where it crosses the clip, those beside it falling into
    // one cell at the clip's edge that all such edges share.
    const double inside =
        std::min<double>(rowTo, clip_.bottom()) - std::max<double>(rowFrom, clip_.top()) + 1;
    if (from.x() == to.x()) {
        walked_ += inside;
    } else {
        walked_ += rows + columns + 1;
        walkedTimesRows_ += (rows + columns + 1) * inside;
    }
    double t0 = 0, t1 = 0;
    if (clipSegment(from, to, QRectF(clip_).adjusted(-1, -1, 1, 1), t0, t1)) {
        const QPointF a = from + (to - from) * t0, b = from + (to - from) * t1;
        cells_ += std::abs(std::floor(b.y()) - std::floor(a.y())) +
                  std::abs(std::floor(b.x()) - std::floor(a.x())) + 1;
    }
    covers(rowFrom, rowTo, std::min(from.x(), to.x()), std::max(from.x(), to.x()));
}

void DrawingCost::curve(const QRectF& box)
{
    edges_ += 1;
    const QRectF inside = QRectF(limited(box.topLeft()), limited(box.bottomRight())) &
                          QRectF(clip_).adjusted(-1, -1, 1, 1);
    if (clip_.isEmpty() || inside.isEmpty())
        return;
    // Split into lines within the band at hand only.
    const double cells = std::ceil(inside.height()) + std::ceil(inside.width()) + 1;
    walked_ += cells;
    cells_ += cells;
    covers(std::floor(inside.top()), std::floor(inside.bottom()), inside.left(), inside.right());
}

void DrawingCost::fill(const QPainterPath& path)
{
    walk(
        path, true, [this](QPointF a, QPointF b) { edge(a, b); },
        [this](QPointF a, QPointF b, QPointF c, QPointF d) {
            curve(boxOf({a, b, c, d}));
        });
}

void DrawingCost::offsetEdges(QPointF from, QPointF to, double radius)
{
    const double length = lengthOf(from, to);
    if (!(length > 0) || !std::isfinite(length))
        return;
    const QPointF normal((from.y() - to.y()) / length * radius,
                         (to.x() - from.x()) / length * radius);
    edge(from + normal, to + normal);
    edge(from - normal, to - normal);
}

void DrawingCost::dashes(QPointF from, QPointF to, double width, double pattern)
{
    // Every dash of the line is made, seen or not; those seen are filled
    // with their round ends.
    const double period = pattern * width;
    from = limited(from);
    to = limited(to);
    fixed_ += stepsPerDash * lengthOf(from, to) / period;
    const QRectF box = QRectF(clip_).adjusted(-width, -width, width, width);
    const double seen = visibleLength(from, to, box) / period;
    cells_ += seen * 2 * (width + 1);
    walked_ += seen * 2 * (width + 1);
}

void DrawingCost::stroke(const QPainterPath& path, double width, double pattern)
{
    const double radius = width / 2;
    const QPointF corner(radius, radius);
    // A round join or end: a circle, which makes no cells where it holds
    // the whole clip or misses it.
    const QRectF box = QRectF(clip_).adjusted(0, 0, 1, 1);
    const auto join = [&](QPointF at) {
        const double nearX = std::clamp(at.x(), box.left(), box.right()) - at.x();
        const double nearY = std::clamp(at.y(), box.top(), box.bottom()) - at.y();
        const double farX = std::max(std::abs(at.x() - box.left()), std::abs(at.x() - box.right()));
        const double farY = std::max(std::abs(at.y() - box.top()), std::abs(at.y() - box.bottom()));
        if (radius < std::hypot(nearX, nearY) || radius > std::hypot(farX, farY))
            edges_ += 1;
        else
            curve(QRectF(at - corner, at + corner));
    };
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type != QPainterPath::CurveToElement && e.type != QPainterPath::CurveToDataElement)
            join(QPointF(e.x, e.y));
    }
    walk(
        path, false,
        [&](QPointF a, QPointF b) {
            offsetEdges(a, b, radius);
            if (pattern > 0)
                dashes(a, b, width, pattern);
        },
        [&](QPointF a, QPointF b, QPointF c, QPointF d) {
            join(d);
            const QRectF box = boxOf({a, b, c, d}).adjusted(-radius, -radius, radius, radius);
            curve(box);
            curve(box);
            if (pattern > 0)
                dashes(a, d, width,
                       pattern * lengthOf(a, d) /
                           std::max(1e-9, lengthOf(a, b) + lengthOf(b, c) + lengthOf(c, d)));
        });
}

void DrawingCost::hairlines(const QPainterPath& path)
{
    const QRectF box = QRectF(clip_).adjusted(-1, -1, 1, 1);
    walk(
        path, false,
        [&](QPointF a, QPointF b) {
            fixed_ += stepsPerHairline + visibleLength(limited(a), limited(b), box);
        },
        [&](QPointF a, QPointF b, QPointF c, QPointF d) {
            // Cut into lines first.
            fixed_ += 2 * stepsPerHairline + visibleLength(limited(a), limited(b), box) +
                      visibleLength(limited(b), limited(c), box) +
                      visibleLength(limited(c), limited(d), box);
        });
}

void DrawingCost::pixels(const QRectF& rect, double perPixel)
{
    const QRectF inside = rect.normalized() & QRectF(clip_);
    if (!inside.isEmpty())
        spanPixels_ += inside.width() * inside.height() * perPixel;
}

double DrawingCost::steps() const
{
    double total = edges_ + fixed_ + spanPixels_;
    if (bottom_ < top_)
        return total;
    const double rows = bottom_ - top_ + 1;
    // Each row may also hold the two shared cells beside the clip.
    const double cells = cells_ + 2 * rows;
    const double perRow = cells / rows;
    // The pool grows until the busiest row fits in it. A band whose cells
    // overflow it is halved until they fit, down to bands of `leafRows`;
    // every attempt walks again each edge reaching into it and passes over
    // the others, at a fraction of a step each.
    const double pool = std::max(poolCells, perRow);
    const double bands = std::clamp(std::floor(rows / bandRows), 1.0, maxBands);
    const double passes = bands + 2 * cells / pool;
    const double leafRows = std::max(1.0, pool / perRow);
    const double levels = 1 + std::log2(std::max(1.0, rows / bands / leafRows));
    // Each cell is found in its row's list by a quick walk along it; the
    // spans swept out are painted at a small fraction of a step a pixel.
    const double area = rows * (right_ - left_ + 1);
    return total + passes * edges_ / 4 + levels * walked_ + 2 * walkedTimesRows_ / leafRows +
           cells * (1 + std::min(perRow, pool) / 16) + area / 16;
}

} // namespace kelvora
