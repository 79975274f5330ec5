#pragma once

#include "hugearray.h"
#include "recordstore.h"

#include <QPoint>
#include <QRect>
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvora {

// The proximity search's circle, in image pixels.
struct SearchCircle
{
    QPoint centre;
    int radius = 0;
};

// One indexed record: its slot and where it stands, in image pixels.
struct IndexedPoint
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    Slot slot = 0;
};

// Finds the points inside a rectangle without looking at the others: a
// uniform grid of square buckets over the points, each bucket a run of one
// shared array. A change costs O(1); the buckets are laid out anew when the
// points have doubled or many land outside the grid, so that a base built
// point by point stays as quick as a loaded one.
class PointIndex
{
public:
    void clear();
    // Replaces every point; slots must be distinct.
    void assign(std::span<const IndexedPoint> points);

    // Adds `point`, or moves it when its slot is already indexed.
    void place(const IndexedPoint& point);
    // Returns false when `slot` was not indexed.
    bool remove(Slot slot);

    std::size_t size() const { return live_; }
    // Counts the changes: every assign, place and remove, so that what was
    // worked out from the points (a record's name, re-read with any change
    // to its record) can be kept while the count stays.
    std::uint64_t generation() const { return generation_; }
    bool contains(Slot slot) const { return slot < where_.size() && where_[slot] != absent; }
    // The indexed point of `slot`, which must be indexed.
    const IndexedPoint& point(Slot slot) const { return entries_[where_[slot]]; }

    // Calls visit(const IndexedPoint&) for every point with left <= x <= right
    // and top <= y <= bottom, in no particular order.
    template <typename Visit> void forEachIn(const QRect& rect, Visit&& visit) const;
    // At least the number of points forEachIn would visit, from the buckets'
    // counts alone; about that number when the rectangle spans many buckets.
    std::size_t estimateIn(const QRect& rect) const;

    // Bytes held, for measuring.
    std::size_t memoryBytes() const;

private:
    static constexpr std::uint32_t absent = 0xFFFFFFFFu;

    struct Bucket
    {
        std::uint32_t begin = 0;
        std::uint32_t count = 0;
        std::uint32_t capacity = 0;
    };
    struct Span
    {
        std::int32_t first;
        std::int32_t last;
    };

    Span columnsOf(std::int64_t left, std::int64_t right) const;
    Span rowsOf(std::int64_t top, std::int64_t bottom) const;
    std::uint32_t bucketOf(std::int32_t x, std::int32_t y) const;
    bool outside(std::int32_t x, std::int32_t y) const;
    void chooseGrid(std::span<const IndexedPoint> points);
    void insert(const IndexedPoint& point);
    void takeOut(Slot slot, std::uint32_t at);
    void growBucket(Bucket& bucket);
    void relayout();
    // Room in entries_ that holds no point: spare room of buckets and the
    // places left behind by buckets that moved.
    std::size_t unused() const { return entries_.size() - live_; }

    // The grid: bucket (c, r) holds x in [left_ + c * side, ...) and y alike;
    // points beyond the edges go to the edge buckets.
    std::int64_t left_ = 0;
    std::int64_t top_ = 0;
    int shift_ = 0; // side = 1 << shift_
    std::int32_t columns_ = 1;
    std::int32_t rows_ = 1;
    std::vector<Bucket> buckets_{1};

    HugeArray<IndexedPoint> entries_;
    HugeArray<std::uint32_t> where_; // by slot: index into entries_, or absent
    std::size_t live_ = 0;
    std::size_t laidOut_ = 0; // points at the last layout
    std::size_t strays_ = 0;  // points placed outside the grid since then
    std::uint64_t generation_ = 0;
};

template <typename Visit> void PointIndex::forEachIn(const QRect& rect, Visit&& visit) const
{
    const std::int64_t left = rect.left(), right = rect.right();
    const std::int64_t top = rect.top(), bottom = rect.bottom();
    if (live_ == 0 || left > right || top > bottom)
        return;
    const Span columns = columnsOf(left, right);
    const Span rows = rowsOf(top, bottom);
    const IndexedPoint* entries = entries_.data();
    for (std::int32_t row = rows.first; row <= rows.last; ++row) {
        const Bucket* bucket = buckets_.data() + std::size_t(row) * std::size_t(columns_);
        for (std::int32_t column = columns.first; column <= columns.last; ++column) {
            const Bucket& b = bucket[column];
            for (const IndexedPoint *p = entries + b.begin, *end = p + b.count; p != end; ++p)
                if (p->x >= left && p->x <= right && p->y >= top && p->y <= bottom)
                    visit(*p);
        }
    }
}

} // namespace kelvora
