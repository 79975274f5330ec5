#include "pointindex.h"

#include <bit>
#include <cmath>

namespace kelvora {

namespace {

// About this many points to a bucket: a click's neighbourhood looks at a
// handful of buckets, a screenful at few points it does not draw.
constexpr std::size_t pointsPerBucket = 8;
// The grid never takes more memory than the points themselves.
constexpr std::size_t maxBuckets = std::size_t(1) << 22;

// The grid spans the bulk of the points, not their extremes, so that a few
// far-off points cannot crowd the rest into one bucket: the edges are taken
// at the 0.5th and 99.5th percentile of a sample.
struct Extent
{
    std::int64_t left, top, right, bottom;
};

Extent bulkExtent(std::span<const IndexedPoint> points)
{
    constexpr std::size_t sampleSize = 4096;
    const std::size_t step = std::max<std::size_t>(1, points.size() / sampleSize);
    std::vector<std::int32_t> xs, ys;
    xs.reserve(points.size() / step + 1);
    ys.reserve(points.size() / step + 1);
    for (std::size_t i = 0; i < points.size(); i += step) {
        xs.push_back(points[i].x);
        ys.push_back(points[i].y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    const std::size_t cut = xs.size() / 200;
    return {xs[cut], ys[cut], xs[xs.size() - 1 - cut], ys[ys.size() - 1 - cut]};
}

} // namespace

void PointIndex::clear()
{
    assign({});
}

void PointIndex::chooseGrid(std::span<const IndexedPoint> points)
{
    left_ = top_ = 0;
    shift_ = 0;
    columns_ = rows_ = 1;
    if (points.empty())
        return;
    const Extent extent = bulkExtent(points);
    const std::int64_t width = extent.right - extent.left + 1;
    const std::int64_t height = extent.bottom - extent.top + 1;
    const std::size_t wanted =
        std::clamp<std::size_t>(points.size() / pointsPerBucket, 1, maxBuckets);
    // The smallest power-of-two side that gives no more buckets than wanted.
    const double ideal = std::sqrt(double(width) * double(height) / double(wanted));
    int shift = 0;
    while (shift < 32 && double(std::int64_t(1) << shift) < ideal)
        ++shift;
    for (;; ++shift) {
        const std::int64_t side = std::int64_t(1) << shift;
        const std::int64_t columns = (width + side - 1) / side;
        const std::int64_t rows = (height + side - 1) / side;
        if (std::size_t(columns * rows) <= std::max(wanted, std::size_t(1)) * 2 || shift >= 32) {
            shift_ = shift;
            columns_ = std::int32_t(columns);
            rows_ = std::int32_t(rows);
            break;
        }
    }
    left_ = extent.left;
    top_ = extent.top;
}

PointIndex::Span PointIndex::columnsOf(std::int64_t left, std::int64_t right) const
{
    const auto column = [this](std::int64_t x) {
        return std::int32_t(std::clamp<std::int64_t>((x - left_) >> shift_, 0, columns_ - 1));
    };
    return {column(left), column(right)};
}

PointIndex::Span PointIndex::rowsOf(std::int64_t top, std::int64_t bottom) const
{
    const auto row = [this](std::int64_t y) {
        return std::int32_t(std::clamp<std::int64_t>((y - top_) >> shift_, 0, rows_ - 1));
    };
    return {row(top), row(bottom)};
}

std::uint32_t PointIndex::bucketOf(std::int32_t x, std::int32_t y) const
{
    return std::uint32_t(rowsOf(y, y).first) * std::uint32_t(columns_) +
           std::uint32_t(columnsOf(x, x).first);
}

bool PointIndex::outside(std::int32_t x, std::int32_t y) const
{
    const std::int64_t side = std::int64_t(1) << shift_;
    return x < left_ || y < top_ || x >= left_ + side * columns_ || y >= top_ + side * rows_;
}

void PointIndex::assign(std::span<const IndexedPoint> points)
{
    ++generation_;
    chooseGrid(points);
    buckets_.assign(std::size_t(columns_) * std::size_t(rows_), Bucket{});

    // Count, leave each bucket a quarter more room than it needs so that
    // edits rarely move it, then scatter.
    std::vector<std::uint32_t> bucketOfPoint(points.size());
    Slot highest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        bucketOfPoint[i] = bucketOf(points[i].x, points[i].y);
        ++buckets_[bucketOfPoint[i]].count;
        highest = std::max(highest, points[i].slot);
    }
    std::uint32_t begin = 0;
    for (Bucket& bucket : buckets_) {
        bucket.begin = begin;
        bucket.capacity = bucket.count + bucket.count / 4 + 1;
        begin += bucket.capacity;
        bucket.count = 0;
    }
    entries_.clear();
    entries_.resize(begin);

    where_.clear();
    where_.resize(points.empty() ? 0 : std::size_t(highest) + 1);
    std::fill(where_.begin(), where_.end(), absent);
    IndexedPoint* entries = entries_.data();
    for (std::size_t i = 0; i < points.size(); ++i) {
        Bucket& bucket = buckets_[bucketOfPoint[i]];
        const std::uint32_t at = bucket.begin + bucket.count++;
        entries[at] = points[i];
        where_[points[i].slot] = at;
    }
    live_ = points.size();
    laidOut_ = live_;
    strays_ = 0;
}

void PointIndex::relayout()
{
    std::vector<IndexedPoint> points;
    points.reserve(live_);
    for (const Bucket& bucket : buckets_)
        points.insert(points.end(), entries_.begin() + bucket.begin,
                      entries_.begin() + bucket.begin + bucket.count);
    assign(points);
}

void PointIndex::growBucket(Bucket& bucket)
{
    // The bucket moves to the end of the array with twice the room; the
    // place it leaves is reclaimed by the next layout.
    const std::uint32_t capacity = std::max<std::uint32_t>(4, bucket.capacity * 2);
    const std::size_t begin = entries_.size();
    entries_.resize(begin + capacity);
    IndexedPoint* entries = entries_.data();
    for (std::uint32_t i = 0; i < bucket.count; ++i) {
        entries[begin + i] = entries[bucket.begin + i];
        where_[entries[begin + i].slot] = std::uint32_t(begin + i);
    }
    bucket.begin = std::uint32_t(begin);
    bucket.capacity = capacity;
}

void PointIndex::insert(const IndexedPoint& point)
{
    if (point.slot >= where_.size()) {
        const std::size_t from = where_.size();
        where_.resize(std::max<std::size_t>(std::size_t(point.slot) + 1, from * 2));
        std::fill(where_.begin() + from, where_.end(), absent);
    }
    Bucket& bucket = buckets_[bucketOf(point.x, point.y)];
    if (bucket.count == bucket.capacity)
        growBucket(bucket);
    const std::uint32_t at = bucket.begin + bucket.count++;
    entries_[at] = point;
    where_[point.slot] = at;
    ++live_;
    if (outside(point.x, point.y))
        ++strays_;
}

void PointIndex::takeOut(Slot slot, std::uint32_t at)
{
    const IndexedPoint& leaving = entries_[at];
    Bucket& bucket = buckets_[bucketOf(leaving.x, leaving.y)];
    const std::uint32_t last = bucket.begin + bucket.count - 1;
    if (at != last) {
        entries_[at] = entries_[last];
        where_[entries_[at].slot] = at;
    }
    --bucket.count;
    where_[slot] = absent;
    --live_;
}

void PointIndex::place(const IndexedPoint& point)
{
    ++generation_;
    if (contains(point.slot)) {
        const std::uint32_t at = where_[point.slot];
        IndexedPoint& old = entries_[at];
        if (bucketOf(old.x, old.y) == bucketOf(point.x, point.y)) {
            old = point;
            return;
        }
        takeOut(point.slot, at);
    }
    insert(point);
    // Lay the buckets out again when they no longer fit the points; each
    // layout is paid for by as many changes as there were points before it.
    if (live_ > 2 * laidOut_ + 64 || strays_ > live_ / 4 + 64 || unused() > 2 * live_ + 1024)
        relayout();
}

bool PointIndex::remove(Slot slot)
{
    if (!contains(slot))
        return false;
    ++generation_;
    takeOut(slot, where_[slot]);
    if (unused() > 2 * live_ + 1024)
        relayout();
    return true;
}

std::size_t PointIndex::estimateIn(const QRect& rect) const
{
    const std::int64_t left = rect.left(), right = rect.right();
    const std::int64_t top = rect.top(), bottom = rect.bottom();
    if (live_ == 0 || left > right || top > bottom)
        return 0;
    const Span columns = columnsOf(left, right);
    const Span rows = rowsOf(top, bottom);
    std::size_t count = 0;
    for (std::int32_t row = rows.first; row <= rows.last; ++row) {
        const Bucket* bucket = buckets_.data() + std::size_t(row) * std::size_t(columns_);
        for (std::int32_t column = columns.first; column <= columns.last; ++column)
            count += bucket[column].count;
    }
    return count;
}

std::size_t PointIndex::memoryBytes() const
{
    return entries_.capacity() * sizeof(IndexedPoint) + where_.capacity() * sizeof(std::uint32_t) +
           buckets_.capacity() * sizeof(Bucket);
}

} // namespace kelvora
