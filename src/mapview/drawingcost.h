#pragma once

#include <QPainterPath>
#include <QRect>

namespace kelvora {

// What a drawing call will cost the raster engine, estimated from its shape
// in target pixels before it is drawn, in steps of its scan converter (each
// some nanoseconds here). The estimate follows how that converter works: it
// walks every row and column a straight edge spans, and its small cell pool
// makes it walk the whole outline again each time the cells of a band of
// rows overflow it, so an outline with many cells in its rows costs about
// the square of their number, not its area. Curves are walked only within
// the band at hand.
class DrawingCost
{
public:
    // `clip`: the target pixels that can change.
    explicit DrawingCost(const QRect& clip);

    // Filling `path`; each figure is closed.
    void fill(const QPainterPath& path);
    // The outline of a pen `width` pixels wide along `path`, with round
    // joins and ends; `dashes`, a dash pattern's length in pen widths, or 0
    // for a solid pen.
    void stroke(const QPainterPath& path, double width, double dashes);
    // A pen of at most one pixel, drawn along `path` without an outline.
    void hairlines(const QPainterPath& path);
    // Pixels painted within `rect` (blits, text), each `perPixel` steps.
    void pixels(const QRectF& rect, double perPixel);
    // Fixed work of one call.
    void add(double steps) { fixed_ += steps; }

    // Everything added so far, in steps.
    double steps() const;

private:
    void edge(QPointF from, QPointF to);
    // A curve, or a round end or join, within the box of these points.
    void curve(const QRectF& box);
    void offsetEdges(QPointF from, QPointF to, double radius);
    void dashes(QPointF from, QPointF to, double width, double pattern);
    void covers(double top, double bottom, double left, double right);

    QRect clip_;
    double edges_ = 0;
    double walked_ = 0;          // rows and cells walked by one pass over the outline
    double walkedTimesRows_ = 0; // the same for straight edges, times the rows they reach
    double cells_ = 0;           // cells within the clip, the pool's load
    double spanPixels_ = 0;
    double top_ = 0, bottom_ = -1; // rows the outline covers within the clip
    double left_ = 0, right_ = -1;
    double fixed_ = 0;
};

} // namespace kelvora
