// The other way to index the map's points, kept here as the comparison for
// PointIndex: a packed R-tree (sort-tile-recursive leaves of 16 points,
// 16 children a node). It is static, so changes go to a small unsorted list
// beside it and removed points leave a mark; the tree is packed again when
// the list reaches a sixteenth of the points.
#pragma once

#include "pointindex.h"

#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace benchtree {

using kelvora::IndexedPoint;
using kelvora::Slot;

// A packed R-tree over IndexedPoint with an unsorted pending list beside it. assign or repack
// builds entries_ and levels_; place and remove change only pending_, where_ and the dead marks;
// forEachIn walks the tree and then scans pending_.
class PackedPointTree
{
public:
    void assign(std::span<const IndexedPoint> points)
    {
        pending_.clear();
        dead_ = 0;
        Slot highest = 0;
        for (const IndexedPoint& p : points)
            highest = std::max(highest, p.slot);
        // Slots index where_ directly, so it needs room for the highest slot; an empty input
        // leaves it empty.
        where_.assign(points.empty() ? 0 : std::size_t(highest) + 1, absent);
        pack(points);
    }

    void place(const IndexedPoint& point)
    {
        // Dropping the old copy first keeps one entry per slot, whether it sat in the tree or in
        // pending_.
        remove(point.slot);
        if (point.slot >= where_.size())
            where_.resize(std::max<std::size_t>(point.slot + 1, where_.size() * 2), absent);
        where_[point.slot] = pendingBit | std::uint32_t(pending_.size());
        pending_.push_back(point);
        ++live_;
        // The limit is 256 up to 4096 live points, and then a sixteenth: 62,500 pending points at
        // 1,000,000 live.
        if (pending_.size() > std::max<std::size_t>(256, live_ / 16))
            repack();
    }

    bool remove(Slot slot)
    {
        if (slot >= where_.size() || where_[slot] == absent)
            return false;
        const std::uint32_t at = where_[slot];
        if (at & pendingBit) {
            const std::uint32_t i = at & ~pendingBit;
            // Swap-with-last removal: the last pending point moves into the hole, and its where_
            // entry is pointed at the new index.
            pending_[i] = pending_.back();
            where_[pending_[i].slot] = pendingBit | i;
            pending_.pop_back();
        } else {
            // Tree entries cannot be moved out, so the slot is marked; take skips marked entries
            // until the next repack.
            entries_[at].slot = deadSlot;
            ++dead_;
        }
        // This must come after the swap: when the removed point was last in pending_, the line
        // above wrote its own slot back.
        where_[slot] = absent;
        --live_;
        // The extra 1024 stops a small tree from repacking on each early delete.
        if (dead_ > live_ + 1024)
            repack();
        return true;
    }

    std::size_t size() const { return live_; }

    template <typename Visit> void forEachIn(const QRect& rect, Visit&& visit) const
    {
        // QRect's right() and bottom() are inclusive (left + width - 1), so every comparison below
        // is inclusive.
        const std::int64_t left = rect.left(), right = rect.right();
        const std::int64_t top = rect.top(), bottom = rect.bottom();
        const auto meets = [&](const Box& b) {
            return b.left <= right && b.right >= left && b.top <= bottom && b.bottom >= top;
        };
        const auto take = [&](const IndexedPoint& p) {
            if (p.slot != deadSlot && p.x >= left && p.x <= right && p.y >= top && p.y <= bottom)
                visit(p);
        };
        if (!levels_.empty()) {
            struct Item
            {
                std::uint32_t level, index;
            };
            // Depth-first walk. Each popped node pushes at most 16 children, and the top level
            // holds at most 16 boxes.
            Item stack[256];
            int depth = 0;
            const std::uint32_t topLevel = std::uint32_t(levels_.size() - 1);
            for (std::uint32_t i = 0; i < levels_[topLevel].size(); ++i)
                if (meets(levels_[topLevel][i]))
                    stack[depth++] = {topLevel, i};
            while (depth > 0) {
                const Item item = stack[--depth];
                if (item.level == 0) {
                    // Leaf k is the run of entries_ from 16k to 16k + 15; the last leaf may be
                    // shorter.
                    const std::size_t begin = std::size_t(item.index) * leafSize;
                    const std::size_t end = std::min(entries_.size(), begin + leafSize);
                    for (std::size_t i = begin; i < end; ++i)
                        take(entries_[i]);
                    continue;
                }
                const std::vector<Box>& below = levels_[item.level - 1];
                const std::size_t begin = std::size_t(item.index) * fanOut;
                const std::size_t end = std::min(below.size(), begin + fanOut);
                for (std::size_t i = begin; i < end; ++i)
                    if (meets(below[i]))
                        stack[depth++] = {item.level - 1, std::uint32_t(i)};
            }
        }
        // Pending points have no boxes, so each query tests every one of them against the
        // rectangle.
        for (const IndexedPoint& p : pending_)
            take(p);
    }

private:
    static constexpr std::size_t leafSize = 16;
    static constexpr std::size_t fanOut = 16;
    static constexpr std::uint32_t absent = 0xFFFFFFFFu;
    static constexpr std::uint32_t pendingBit = 0x80000000u;
    static constexpr Slot deadSlot = 0xFFFFFFFFu;

    struct Box
    {
        std::int32_t left, top, right, bottom;
    };

    // Least significant digit first radix sort of (key, index) pairs.
    static void radixSort(std::vector<std::uint64_t>& items, std::vector<std::uint64_t>& spare,
                          int keyBits)
    {
        spare.resize(items.size());
        // Passes take 11 bits at a time from bit 32 up. A keyBits of 33 gives three passes,
        // covering a 32-bit key; 22 gives two.
        for (int shift = 32; shift < 32 + keyBits; shift += 11) {
            std::size_t counts[2048] = {};
            for (std::uint64_t item : items)
                ++counts[(item >> shift) & 2047];
            std::size_t sum = 0;
            for (std::size_t& c : counts)
                sum += std::exchange(c, sum);
            for (std::uint64_t item : items)
                spare[counts[(item >> shift) & 2047]++] = item;
            // After the swap, items holds this pass's result for the next pass and for the caller.
            items.swap(spare);
        }
    }

    void repack()
    {
        std::vector<IndexedPoint> points;
        points.reserve(live_);
        for (const IndexedPoint& p : entries_)
            if (p.slot != deadSlot)
                points.push_back(p);
        points.insert(points.end(), pending_.begin(), pending_.end());
        pending_.clear();
        dead_ = 0;
        pack(points);
    }

    // Sort-tile-recursive: sorted by x into vertical slices, each slice by y
    // into leaves; the nodes above cover runs of 16.
    void pack(std::span<const IndexedPoint> points)
    {
        const std::size_t n = points.size();
        live_ = n;
        levels_.clear();
        entries_.resize(n);
        if (n == 0)
            return;
        std::vector<std::uint64_t> items(n), spare;
        for (std::size_t i = 0; i < n; ++i)
            items[i] = std::uint64_t(std::uint32_t(points[i].x) ^ 0x80000000u) << 32 | i;
        radixSort(items, spare, 33);
        const std::size_t leaves = (n + leafSize - 1) / leafSize;
        // For n = 1000: 63 leaves, 7 slices, 143 points a slice. Leaves are cut every 16 entries,
        // so a leaf may span two slices.
        const std::size_t slices = std::max<std::size_t>(1, std::size_t(std::sqrt(double(leaves))));
        const std::size_t perSlice = (n + slices - 1) / slices;
        std::vector<std::uint32_t> sliceOf(n);
        for (std::size_t rank = 0; rank < n; ++rank)
            sliceOf[std::uint32_t(items[rank])] = std::uint32_t(rank / perSlice);
        // By slice, then by y within it: y first, then the stable slice pass.
        for (std::size_t i = 0; i < n; ++i)
            items[i] = std::uint64_t(std::uint32_t(points[i].y) ^ 0x80000000u) << 32 | i;
        radixSort(items, spare, 33);
        for (std::uint64_t& item : items)
            item = std::uint64_t(sliceOf[std::uint32_t(item)]) << 32 | std::uint32_t(item);
        // Stable on the slice number, so the y order from the sort above holds within each slice.
        radixSort(items, spare, 22);
        for (std::size_t at = 0; at < n; ++at) {
            entries_[at] = points[std::uint32_t(items[at])];
            // where_ must already cover every slot; assign sizes it, and place grows it before
            // repack can run.
            where_[entries_[at].slot] = std::uint32_t(at);
        }
        std::vector<Box> level(leaves);
        for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
            // An inverted box, so the first point sets every side.
            Box box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            for (std::size_t i = leaf * leafSize; i < std::min(n, (leaf + 1) * leafSize); ++i) {
                box.left = std::min(box.left, entries_[i].x);
                box.top = std::min(box.top, entries_[i].y);
                box.right = std::max(box.right, entries_[i].x);
                box.bottom = std::max(box.bottom, entries_[i].y);
            }
            level[leaf] = box;
        }
        levels_.push_back(std::move(level));
        // Levels stop at 16 boxes or fewer. For 1,000,000 points: 62,500 leaves, then 3907, 245
        // and 16 boxes.
        while (levels_.back().size() > fanOut) {
            const std::vector<Box>& below = levels_.back();
            std::vector<Box> above((below.size() + fanOut - 1) / fanOut);
            for (std::size_t node = 0; node < above.size(); ++node) {
                Box box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
                for (std::size_t i = node * fanOut; i < std::min(below.size(), (node + 1) * fanOut);
                     ++i) {
                    box.left = std::min(box.left, below[i].left);
                    box.top = std::min(box.top, below[i].top);
                    box.right = std::max(box.right, below[i].right);
                    box.bottom = std::max(box.bottom, below[i].bottom);
                }
                above[node] = box;
            }
            levels_.push_back(std::move(above));
        }
    }

    // Points in packed order; dead ones keep their place with slot set to deadSlot.
    std::vector<IndexedPoint> entries_;
    std::vector<std::vector<Box>> levels_;
    std::vector<IndexedPoint> pending_;
    // Per slot: the position in entries_, pendingBit plus the index in pending_, or absent.
    std::vector<std::uint32_t> where_;
    std::size_t live_ = 0;
    // Marked entries still in entries_; repack and assign reset it to zero.
    std::size_t dead_ = 0;
};

} // namespace benchtree
