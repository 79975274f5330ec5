#include "rasterpicture.h"

#include "failure.h"
#include "workers.h"

#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

namespace kelvora {

namespace {

void checkSize(qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        throw Failure(QStringLiteral("Empty picture"));
    if (width * height > RasterPicture::maxPixels)
        throw Failure(QStringLiteral("Picture too large"));
}

// One pixel's four channels in four 16-bit lanes, so that the sums of up to
// 256 pixels add without masking.
inline std::uint64_t spread(std::uint32_t p)
{
    return (p & 0xffu) | (std::uint64_t(p & 0xff00u) << 8) | (std::uint64_t(p & 0xff0000u) << 16) |
           (std::uint64_t(p & 0xff000000u) << 24);
}

// Averages factor x factor blocks of `src` (factor at most 16) into `out`, rows
// [rowBegin, rowEnd) of it; a block at the right or bottom edge averages the
// pixels it has. Correct for RGB32 (alpha stays 0xff) and for premultiplied
// ARGB.
void boxReduceRowsAnyFactor(const PixelRows& src, int factor, const PixelRows& out, int rowBegin,
                            int rowEnd)
{
    const int w = out.width;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(w));
    for (int oy = rowBegin; oy < rowEnd; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = oy * factor;
        const int y1 = std::min(src.height, y0 + factor);
        for (int y = y0; y < y1; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(src.row(y));
            const int whole = src.width / factor;
            for (int ox = 0; ox < whole; ++ox) {
                const std::uint32_t* p = row + std::size_t(ox) * factor;
                std::uint64_t s = 0;
                for (int i = 0; i < factor; ++i)
                    s += spread(p[i]);
                sums[std::size_t(ox)] += s;
            }
            if (whole < w) {
                std::uint64_t s = 0;
                for (int x = whole * factor; x < src.width; ++x)
                    s += spread(row[x]);
                sums[std::size_t(whole)] += s;
            }
        }
        auto* outRow = reinterpret_cast<std::uint32_t*>(out.row(oy));
        for (int ox = 0; ox < w; ++ox) {
            const int x0 = ox * factor;
            const std::uint64_t n =
                std::uint64_t(std::min(src.width, x0 + factor) - x0) * std::uint64_t(y1 - y0);
            const std::uint64_t s = sums[std::size_t(ox)];
            const std::uint64_t half = n / 2;
            const auto lane = [&](int i) {
                return std::uint32_t((((s >> (16 * i)) & 0xffff) + half) / n);
            };
            outRow[ox] = lane(0) | (lane(1) << 8) | (lane(2) << 16) | (lane(3) << 24);
        }
    }
}

// Halves rows [rowBegin, rowEnd) of `out` from `src` as the general
// reduction does, with its rounding, but a whole 2 x 2 block at a time in
// two 32-bit words (red and blue, alpha and green, each sum in a 16-bit
// lane): the copy at half is made during the decode and its tiles while a
// map is shown at 50 %.
void halveRows(const PixelRows& src, const PixelRows& out, int rowBegin, int rowEnd)
{
    const int whole = src.width / 2;
    for (int oy = rowBegin; oy < rowEnd; ++oy) {
        if (2 * oy + 1 >= src.height) {
            // The bottom row of an odd height averages pairs of one row.
            boxReduceRowsAnyFactor(src, 2, out, oy, oy + 1);
            continue;
        }
        const auto* top = reinterpret_cast<const std::uint32_t*>(src.row(2 * oy));
        const auto* bottom = reinterpret_cast<const std::uint32_t*>(src.row(2 * oy + 1));
        auto* to = reinterpret_cast<std::uint32_t*>(out.row(oy));
        for (int ox = 0; ox < whole; ++ox) {
            const std::uint32_t a = top[2 * ox], b = top[2 * ox + 1];
            const std::uint32_t c = bottom[2 * ox], d = bottom[2 * ox + 1];
            const std::uint32_t redBlue = (a & 0x00ff00ffu) + (b & 0x00ff00ffu) +
                                          (c & 0x00ff00ffu) + (d & 0x00ff00ffu) + 0x00020002u;
            const std::uint32_t alphaGreen = ((a >> 8) & 0x00ff00ffu) + ((b >> 8) & 0x00ff00ffu) +
                                             ((c >> 8) & 0x00ff00ffu) + ((d >> 8) & 0x00ff00ffu) +
                                             0x00020002u;
            to[ox] = ((redBlue >> 2) & 0x00ff00ffu) | (((alphaGreen >> 2) & 0x00ff00ffu) << 8);
        }
        if (whole < out.width) {
            // The right column of an odd width: a pair of one column each.
            std::uint64_t sum = spread(top[src.width - 1]) + spread(bottom[src.width - 1]);
            const auto lane = [&](int i) {
                return std::uint32_t((((sum >> (16 * i)) & 0xffff) + 1) / 2);
            };
            to[whole] = lane(0) | (lane(1) << 8) | (lane(2) << 16) | (lane(3) << 24);
        }
    }
}

void boxReduceRows(const PixelRows& src, int factor, const PixelRows& out, int rowBegin, int rowEnd)
{
    if (factor == 2)
        halveRows(src, out, rowBegin, rowEnd);
    else
        boxReduceRowsAnyFactor(src, factor, out, rowBegin, rowEnd);
}

// The same over the whole of `out`, on a few threads: the first look at a
// large map at a small zoom waits for this. A band whose thread cannot be
// started is done here instead; a band's failure is thrown here once every
// band has ended.
void boxReduce(const PixelRows& src, int factor, const PixelRows& out)
{
    const int rows = out.height;
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    const int parts = rows < 64 ? 1 : int(cores);
    const int step = (rows + parts - 1) / parts;
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
    std::vector<int> here{0};
    {
        std::vector<std::jthread> workers;
        workers.reserve(std::size_t(parts));
        for (int i = 1; i < parts; ++i) {
            const int begin = i * step;
            const int end = std::min(rows, begin + step);
            if (begin >= end)
                continue;
            try {
                workers.emplace_back(
                    [&src, factor, &out, begin, end, &failure = failures[std::size_t(i)]] {
                        try {
                            boxReduceRows(src, factor, out, begin, end);
                        } catch (...) {
                            failure = std::current_exception();
                        }
                    });
            } catch (const std::system_error&) {
                here.push_back(i);
            }
        }
        for (const int i : here)
            boxReduceRows(src, factor, out, i * step, std::min(rows, i * step + step));
    } // the workers join here, also when a band done here failed
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// Read-only rows of an image; constBits() leaves a shared image shared.
PixelRows rowsOf(const QImage& image)
{
    return {const_cast<uchar*>(image.constBits()), image.width(), image.height(),
            image.bytesPerLine()};
}

int levelOf(int factor)
{
    int k = 1;
    while ((1 << k) < factor)
        ++k;
    return k;
}

} // namespace

void RasterPicture::allowLargeQtImages()
{
    const int limitMb = int(maxPixels * 4 / (1024 * 1024));
    if (QImageReader::allocationLimit() < limitMb)
        QImageReader::setAllocationLimit(limitMb);
}

RasterPicture::RasterPicture(int width, int height, QImage::Format format)
{
    checkSize(width, height);
    const qsizetype stride = qsizetype(width) * 4;
    try {
        block_.resize(std::size_t(stride) * std::size_t(height));
    } catch (const std::bad_alloc&) {
        throw Failure(QStringLiteral("Out of memory for the picture"));
    }
    image_ = QImage(static_cast<uchar*>(block_.data()), width, height, stride, format);
    if (image_.isNull())
        throw Failure(QStringLiteral("Out of memory for the picture"));
    readyRows_ = height;
}

RasterPicture::RasterPicture(QImage image)
{
    if (image.isNull())
        throw Failure(QStringLiteral("Empty picture"));
    checkSize(image.width(), image.height());
    const QImage::Format wanted =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != wanted)
        image.convertTo(wanted);
    if (image.isNull())
        throw Failure(QStringLiteral("Out of memory for the picture"));
    image_ = std::move(image);
    readyRows_ = image_.height();
}

std::vector<ReductionStep> RasterPicture::reductionPlan(QSize size)
{
    // The copies draw() would build on demand: each from the one at half its
    // reduction when that is kept, else from the picture, never by more than
    // 16; down to a single pixel.
    std::vector<ReductionStep> plan;
    for (int k = 1; k < 31; ++k) {
        const qint64 factor = qint64(1) << k;
        const qint64 w = (size.width() + factor - 1) / factor;
        const qint64 h = (size.height() + factor - 1) / factor;
        if (w * h * 4 <= maxReducedBytes) {
            const bool fromHalf = !plan.empty() && plan.back().level == k - 1;
            const int source = fromHalf ? k - 1 : 0;
            const int step = 1 << (k - source);
            if (step > 16)
                break;
            plan.push_back({k, int(w), int(h), source, step});
        }
        if (w == 1 && h == 1)
            break;
    }
    return plan;
}

const QImage* RasterPicture::reduced(int factor) const
{
    const int k = levelOf(factor) - 1;
    const qint64 w = (image_.width() + factor - 1) / factor;
    const qint64 h = (image_.height() + factor - 1) / factor;
    if (!plan_.empty()) {
        if (std::size_t(k) < reduced_.size() && reduced_[std::size_t(k)])
            return &reduced_[std::size_t(k)]->image();
        return nullptr;
    }
    if (w * h * 4 > maxReducedBytes)
        return nullptr;
    if (reduced_.size() <= std::size_t(k))
        reduced_.resize(k + 1);
    if (!reduced_[k]) {
        // Build from the copy at half this reduction when there is one, so
        // that a pyramid of copies reads the full picture once.
        const QImage* from = &image_;
        int fromFactor = 1;
        if (factor > 2) {
            if (const QImage* half = reduced(factor / 2)) {
                from = half;
                fromFactor = factor / 2;
            }
        }
        if (factor / fromFactor > 16)
            return nullptr;
        try {
            auto copy = std::make_unique<RasterPicture>(int(w), int(h), image_.format());
            boxReduce(rowsOf(*from), factor / fromFactor, copy->pixelRows());
            reduced_[k] = std::move(copy);
        } catch (const Failure&) {
            return nullptr;
        }
    }
    return &reduced_[k]->image();
}

ReductionBuilder RasterPicture::prepareForDecoding()
{
    ReductionBuilder builder;
    builder.full_ = pixelRows();
    plan_ = reductionPlan(image_.size());
    reduced_.clear();
    for (const ReductionStep& step : plan_) {
        if (reduced_.size() < std::size_t(step.level))
            reduced_.resize(std::size_t(step.level));
        auto copy = std::make_unique<RasterPicture>(step.width, step.height, image_.format());
        builder.levels_.push_back({step, copy->pixelRows(), 0});
        reduced_[std::size_t(step.level - 1)] = std::move(copy);
    }
    readyRows_ = 0;
    for (auto& copy : reduced_)
        if (copy)
            copy->readyRows_ = 0;
    return builder;
}

PixelRows RasterPicture::pixelRows()
{
    if (block_.data())
        return {static_cast<uchar*>(block_.data()), image_.width(), image_.height(),
                image_.bytesPerLine()};
    return {image_.bits(), image_.width(), image_.height(), image_.bytesPerLine()};
}

void ReductionBuilder::advance(int rows)
{
    // A copy made from another is made from the one just before it.
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        Level& level = levels_[i];
        const bool fromCopy = level.step.source != 0;
        const PixelRows& src = fromCopy ? levels_[i - 1].rows : full_;
        const int sourceRows = fromCopy ? levels_[i - 1].done : rows;
        const int ready =
            reducedRowsReady(sourceRows, src.height, level.step.step, level.step.height);
        if (ready > level.done) {
            boxReduceRows(src, level.step.step, level.rows, level.done, ready);
            level.done = ready;
        }
    }
}

void RasterPicture::setReadyRows(int rows)
{
    halfTiles_.clear();
    readyRows_ = std::clamp(rows, 0, image_.height());
    for (const ReductionStep& step : plan_) {
        const int sourceRows = step.source == 0 ? readyRows_ : readyRowsAt(step.source);
        const int sourceHeight = step.source == 0
                                     ? image_.height()
                                     : reduced_[std::size_t(step.source - 1)]->image_.height();
        reduced_[std::size_t(step.level - 1)]->readyRows_ =
            reducedRowsReady(sourceRows, sourceHeight, step.step, step.height);
    }
    if (isComplete())
        coarse_ = QImage();
}

void RasterPicture::setCoarse(QImage coarse)
{
    if (!isComplete())
        coarse_ = std::move(coarse);
}

void RasterPicture::discard()
{
    halfTiles_.clear();
    reduced_.clear();
    plan_.clear();
    coarse_ = QImage();
    image_ = QImage();
    block_.release();
    readyRows_ = 0;
}

const QImage* RasterPicture::keptReduced(int factor) const
{
    const std::size_t k = std::size_t(levelOf(factor) - 1);
    return k < reduced_.size() && reduced_[k] ? &reduced_[k]->image() : nullptr;
}

QImage RasterPicture::makeHalfTile(int column, int row) const
{
    const int x0 = column * 2 * halfTileSide;
    const int y0 = row * 2 * halfTileSide;
    const int width = std::min(2 * halfTileSide, image_.width() - x0);
    const int height = std::min(2 * halfTileSide, image_.height() - y0);
    QImage tile((width + 1) / 2, (height + 1) / 2, image_.format());
    if (tile.isNull())
        throw std::bad_alloc();
    const PixelRows from{const_cast<uchar*>(image_.constBits()) + y0 * image_.bytesPerLine() +
                             qsizetype(x0) * 4,
                         width, height, image_.bytesPerLine()};
    const PixelRows to{tile.bits(), tile.width(), tile.height(), tile.bytesPerLine()};
    boxReduceRows(from, 2, to, 0, tile.height());
    return tile;
}

const QImage& RasterPicture::keepHalfTile(std::uint64_t key, QImage tile) const
{
    if (halfTiles_.size() >= halfTileLimit) {
        const auto oldest = std::min_element(
            halfTiles_.begin(), halfTiles_.end(),
            [](const auto& a, const auto& b) { return a.second.shown < b.second.shown; });
        halfTiles_.erase(oldest);
    }
    HalfTile& kept = halfTiles_[key];
    kept.image = std::move(tile);
    kept.shown = halfTileClock_;
    return kept.image;
}

const QImage& RasterPicture::halfTile(int column, int row) const
{
    const std::uint64_t key = halfTileKey(column, row);
    ++halfTileClock_;
    if (const auto found = halfTiles_.find(key); found != halfTiles_.end()) {
        found->second.shown = halfTileClock_;
        return found->second.image;
    }
    return keepHalfTile(key, makeHalfTile(column, row));
}

void RasterPicture::drawHalfTiles(QPainter& painter, const QPointF& target,
                                  const QRect& source) const
{
    // The source at half size, its right and bottom rounded up as the copy
    // at half rounds them.
    const QRect half(source.x() / 2, source.y() / 2, (source.width() + 1) / 2,
                     (source.height() + 1) / 2);
    const int side = halfTileSide;
    // The tiles a jump to a new place lacks are made on all cores at once.
    std::vector<QPoint> missing;
    for (int row = half.top() / side; row <= half.bottom() / side; ++row)
        for (int column = half.left() / side; column <= half.right() / side; ++column)
            if (!halfTiles_.contains(halfTileKey(column, row)))
                missing.emplace_back(column, row);
    if (missing.size() > 1 && missing.size() <= halfTileLimit) {
        std::vector<QImage> made(missing.size());
        const std::size_t parts = std::min(workerCount(), missing.size());
        runParts(parts, [&](std::size_t part) {
            for (std::size_t i = part; i < missing.size(); i += parts)
                made[i] = makeHalfTile(missing[i].x(), missing[i].y());
        });
        ++halfTileClock_;
        for (std::size_t i = 0; i < missing.size(); ++i)
            keepHalfTile(halfTileKey(missing[i].x(), missing[i].y()), std::move(made[i]));
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = half.top() / side; row <= half.bottom() / side; ++row) {
        for (int column = half.left() / side; column <= half.right() / side; ++column) {
            const QImage& tile = halfTile(column, row);
            const QRect placed(column * side, row * side, tile.width(), tile.height());
            const QRect shown = placed & half;
            if (shown.isEmpty())
                continue;
            painter.drawImage(target + QPointF(shown.topLeft() - half.topLeft()), tile,
                              shown.translated(-placed.topLeft()));
        }
    }
    painter.restore();
}

int RasterPicture::readyRowsAt(int level) const
{
    if (level == 0)
        return readyRows_;
    return reduced_[std::size_t(level - 1)]->readyRows_;
}

void RasterPicture::draw(QPainter& painter, const QRectF& target, const QRectF& source) const
{
    const QRectF src = source.intersected(QRectF(QPointF(0, 0), QSizeF(image_.size())));
    if (src.isEmpty() || target.isEmpty() || image_.isNull())
        return;
    // The part of the target that shows the clipped source.
    const double sx = target.width() / source.width();
    const double sy = target.height() / source.height();
    const QRectF dst(target.x() + (src.x() - source.x()) * sx,
                     target.y() + (src.y() - source.y()) * sy, src.width() * sx, src.height() * sy);
    const double scale = std::min(sx, sy);

    // Exactly half, from whole even pixels: one to one from the copy at
    // half, or from its tiles when none is kept (a large map's would take
    // more than the copies may).
    const bool exactHalf = std::abs(sx - 0.5) < 1e-9 && std::abs(sy - 0.5) < 1e-9;
    const QRect evenSource = src.toAlignedRect();
    if (exactHalf && isComplete() && QRectF(evenSource) == src && evenSource.x() % 2 == 0 &&
        evenSource.y() % 2 == 0 && !keptReduced(2)) {
        drawHalfTiles(painter, dst.topLeft(), evenSource);
        return;
    }

    const QImage* from = &image_;
    int factor = 1;
    if (scale <= 0.5) {
        // The largest reduction that is still at least the target's size;
        // what remains is a smooth scale by less than two. At exactly half
        // the copy at half is shown as it is: the average of each 2 x 2
        // block, what a smooth scale of the whole picture gives, without
        // reading four times the pixels a frame.
        int wanted = 1;
        while (wanted * 2 * scale <= 1.0 && wanted < (1 << 20))
            wanted *= 2;
        for (int f = wanted; f >= 2; f /= 2) {
            if (const QImage* copy = reduced(f)) {
                from = copy;
                factor = f;
                break;
            }
        }
    }
    const QRectF fromRect(src.x() / factor, src.y() / factor, src.width() / factor,
                          src.height() / factor);
    const bool exact = std::abs(sx * factor - 1.0) < 1e-9 && std::abs(sy * factor - 1.0) < 1e-9;
    const int fromRows = factor == 1 ? readyRows_ : readyRowsAt(levelOf(factor));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    if (fromRows >= from->height()) {
        painter.drawImage(dst, *from, fromRect);
        painter.restore();
        return;
    }

    // Still being decoded: the ready rows from their pixels, the rest from
    // the coarse picture while there is one. Qt is given only the ready
    // rows, so that its filter never reads a row still being written.
    const double readyY = std::min(double(image_.height()), double(fromRows) * factor);
    const auto targetOf = [&](const QRectF& part) {
        return QRectF(dst.x() + (part.x() - src.x()) * sx, dst.y() + (part.y() - src.y()) * sy,
                      part.width() * sx, part.height() * sy);
    };
    const QRectF rest =
        src.intersected(QRectF(0, readyY, image_.width(), std::max(0.0, image_.height() - readyY)));
    if (!rest.isEmpty() && !coarse_.isNull()) {
        const double cx = double(coarse_.width()) / image_.width();
        const double cy = double(coarse_.height()) / image_.height();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(
            targetOf(rest), coarse_,
            QRectF(rest.x() * cx, rest.y() * cy, rest.width() * cx, rest.height() * cy));
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    }
    const QRectF done = src.intersected(QRectF(0, 0, image_.width(), readyY));
    if (!done.isEmpty() && fromRows > 0) {
        const QImage rows(from->constBits(), from->width(), fromRows, from->bytesPerLine(),
                          from->format());
        painter.drawImage(targetOf(done), rows,
                          QRectF(done.x() / factor, done.y() / factor, done.width() / factor,
                                 done.height() / factor));
    }
    painter.restore();
}

} // namespace kelvora
