#pragma once

#include "hugearray.h"

#include <QImage>
#include <QRectF>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class QPainter;

namespace kelvora {

// Rows of 32-bit pixels as a decoder writes them: raw memory only, because a
// QImage's copy-on-write bookkeeping belongs to the thread that draws.
struct PixelRows
{
    uchar* bits = nullptr;
    int width = 0;
    int height = 0;
    qsizetype stride = 0;

    uchar* row(int y) const { return bits + stride * y; }
};

// One reduced copy of a picture: 1/factor of it, averaged from `source`
// (0 the picture itself, k the copy at 1/2^k) by `step` in each direction.
struct ReductionStep
{
    int level = 0; // the copy is at 1/2^level
    int width = 0;
    int height = 0;
    int source = 0;
    int step = 0;
};

// How many rows of a copy are final when `sourceRows` of its source's
// `sourceHeight` rows are: a row needs all the source rows it averages.
inline int reducedRowsReady(int sourceRows, int sourceHeight, int step, int height)
{
    return sourceRows >= sourceHeight ? height : sourceRows / step;
}

// Brings a picture's reduced copies along with its rows while they are
// decoded, on the decoding thread, each band while it is still in cache.
class ReductionBuilder
{
public:
    ReductionBuilder() = default;

    // Rows [0, rows) of the picture are final: every copy is brought as far
    // as they allow. Rows must only grow.
    void advance(int rows);

private:
    friend class RasterPicture;
    struct Level
    {
        ReductionStep step;
        PixelRows rows;
        int done = 0;
    };
    PixelRows full_;
    std::vector<Level> levels_;
};

// A decoded 32-bit picture with the reduced copies that drawing at small
// zooms takes its pixels from. Large pictures live in one block of huge
// pages; the full-size QImage wraps that block without owning it.
//
// A picture may be drawn while another thread decodes it: it then shows the
// rows it was told are ready, over a coarse picture of the whole while it
// has one, and leaves the rest to the background already there.
class RasterPicture
{
public:
    // The most pixels a picture may have: 2 GiB of 32-bit pixels.
    static constexpr qint64 maxPixels = qint64(1) << 29;
    // No reduced copy larger than this is kept, so that a map at the size
    // limit costs little more than its own buffer.
    static constexpr qint64 maxReducedBytes = qint64(128) << 20;

    // A width x height picture of undefined content in `format` (RGB32 or
    // ARGB32_Premultiplied). Throws Failure when the size is empty, over
    // maxPixels or the memory is refused.
    RasterPicture(int width, int height, QImage::Format format);
    // Takes an already decoded image, converted to one of the two formats.
    // Throws Failure when it is null or over maxPixels.
    explicit RasterPicture(QImage image);

    // Lifts Qt's reader allocation limit to what maxPixels needs.
    static void allowLargeQtImages();

    RasterPicture(RasterPicture&&) noexcept = default;
    RasterPicture& operator=(RasterPicture&&) noexcept = default;

    QSize size() const { return image_.size(); }
    // The full-size picture; writable so that a decoder can fill it.
    QImage& image() { return image_; }
    const QImage& image() const { return image_; }

    // Draws the `source` part of the picture (in picture pixels) scaled onto
    // `target`. Only the target's pixels are computed; below half size the
    // pixels come from a reduced copy, built once on first need unless the
    // picture was prepared for decoding. At exactly half they come from the
    // copy at half when one is kept, else from tiles of it made as they are
    // first shown.
    void draw(QPainter& painter, const QRectF& target, const QRectF& source) const;

    // The reduced copy at 1/factor (factor a power of two), built now if it
    // is missing; null when it would be larger than maxReducedBytes. A
    // picture prepared for decoding builds none here: it has all of them.
    const QImage* reduced(int factor) const;

    // The reduced copies a picture of `size` keeps, largest first.
    static std::vector<ReductionStep> reductionPlan(QSize size);

    // Makes the picture ready to be written by a decoder on another thread:
    // every reduced copy is allocated now (their pages are taken as they are
    // written), and no row counts as ready. The returned builder holds the
    // rows to write; it stays valid while this picture lives. Call before
    // that thread starts; throws Failure when the memory is refused.
    ReductionBuilder prepareForDecoding();
    // The decoder's view of the full-size rows.
    PixelRows pixelRows();

    // The following are for the drawing thread only.
    // Rows [0, rows) and the copies' rows made from them are final.
    void setReadyRows(int rows);
    int readyRows() const { return readyRows_; }
    bool isComplete() const { return readyRows_ >= image_.height(); }
    // A coarse picture of the whole, drawn stretched under the rows not yet
    // ready; dropped once every row is.
    void setCoarse(QImage coarse);
    const QImage& coarse() const { return coarse_; }
    // Gives the pixels back after a failed decode: the picture is empty.
    void discard();

    // Tiles of the picture at half size, halfTileSide pixels a side: at most
    // halfTileLimit are kept (24 MiB), the least recently shown dropped
    // first, so that a frame scrolled at 50 % reduces only what it uncovers.
    static constexpr int halfTileSide = 256;
    static constexpr std::size_t halfTileLimit = 96;
    std::size_t halfTilesKept() const { return halfTiles_.size(); }

private:
    struct HalfTile
    {
        QImage image;
        std::uint64_t shown = 0;
    };

    // The rows of the copy at 1/2^level, or of the picture for 0, that may
    // be drawn now.
    int readyRowsAt(int level) const;
    // The copy at 1/factor when one is kept; never builds one.
    const QImage* keptReduced(int factor) const;
    static std::uint64_t halfTileKey(int column, int row)
    {
        return (std::uint64_t(std::uint32_t(row)) << 32) | std::uint32_t(column);
    }
    // Reads the picture only: may run on several threads at once.
    QImage makeHalfTile(int column, int row) const;
    const QImage& keepHalfTile(std::uint64_t key, QImage tile) const;
    const QImage& halfTile(int column, int row) const;
    // Draws the picture's `source` (even picture pixels) at half size, one
    // to one at `target`'s top left, from the tiles.
    void drawHalfTiles(QPainter& painter, const QPointF& target, const QRect& source) const;

    HugeBlock block_;
    QImage image_;
    // reduced_[k] holds the copy at 1/2^(k+1), null until built.
    mutable std::vector<std::unique_ptr<RasterPicture>> reduced_;
    // For a picture prepared for decoding, how each copy is made.
    std::vector<ReductionStep> plan_;
    int readyRows_ = 0;
    QImage coarse_;
    mutable std::unordered_map<std::uint64_t, HalfTile> halfTiles_; // by halfTileKey
    mutable std::uint64_t halfTileClock_ = 0;
};

} // namespace kelvora
