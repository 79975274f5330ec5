#include "labelplacer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace kelvora {

namespace {

// Which pixels of the area the placed labels cover, one bit a pixel: a test
// reads a few words a row, however many labels there are. What lies beyond
// the area is not kept, as it is not seen.
class Occupancy
{
public:
    // `bits` is the memory to use, kept by the caller from call to call: a
    // window's bitmap is too large to come fresh, and zeroed, every frame.
    Occupancy(const QRect& area, std::vector<std::uint64_t>& bits)
        : area_(area), words_((area.width() + 63) / 64), bits_(bits)
    {
        bits_.assign(std::size_t(words_) * std::size_t(area.height()), 0);
    }

    bool isFree(const QRect& rect) const
    {
        bool free = true;
        forEachWord(rect, [&](std::size_t word, std::uint64_t mask) {
            free = (bits_[word] & mask) == 0;
            return free;
        });
        return free;
    }

    void add(const QRect& rect)
    {
        forEachWord(rect, [&](std::size_t word, std::uint64_t mask) {
            bits_[word] |= mask;
            return true;
        });
    }

private:
    // Calls visit(word, mask) for the bits of `rect` in each row while it
    // returns true.
    template <typename Visit> void forEachWord(const QRect& rect, Visit&& visit) const
    {
        const QRect part = rect & area_;
        if (part.isEmpty())
            return;
        const int left = part.left() - area_.left(), right = part.right() - area_.left();
        const int first = left >> 6, last = right >> 6;
        const std::uint64_t head = ~std::uint64_t(0) << (left & 63);
        const std::uint64_t tail = ~std::uint64_t(0) >> (63 - (right & 63));
        for (int y = part.top() - area_.top(); y <= part.bottom() - area_.top(); ++y) {
            const std::size_t row = std::size_t(y) * std::size_t(words_);
            for (int word = first; word <= last; ++word) {
                std::uint64_t mask = ~std::uint64_t(0);
                if (word == first)
                    mask &= head;
                if (word == last)
                    mask &= tail;
                if (!visit(row + std::size_t(word), mask))
                    return;
            }
        }
    }

    QRect area_;
    int words_;
    std::vector<std::uint64_t>& bits_;
};

// The four places of a label of `width` beside `marker`, in order of choice.
std::array<QRect, 4> placesBeside(const LabelMarker& marker, int width, int height)
{
    const int cx = marker.centre.x(), cy = marker.centre.y(), reach = marker.radius + labelGap;
    return {QRect(cx + reach + 1, cy - height / 2, width, height),
            QRect(cx - reach - width, cy - height / 2, width, height),
            QRect(cx - width / 2, cy - reach - height, width, height),
            QRect(cx - width / 2, cy + reach + 1, width, height)};
}

} // namespace

std::vector<PlacedLabel> placeLabels(std::span<const LabelMarker> markers, int height,
                                     int minimumWidth, const QRect& area,
                                     const std::function<int(std::size_t)>& widthOf)
{
    std::vector<PlacedLabel> placed;
    if (height <= 0 || minimumWidth <= 0 || area.isEmpty())
        return placed;
    thread_local std::vector<std::uint64_t> bits;
    Occupancy occupancy(area, bits);
    for (std::size_t i = 0; i < markers.size(); ++i) {
        // Each narrowest label lies within the wider one at the same place,
        // so where none of them is free no label of this marker can be.
        const std::array<QRect, 4> narrowest = placesBeside(markers[i], minimumWidth, height);
        if (std::none_of(narrowest.begin(), narrowest.end(),
                         [&](const QRect& rect) { return occupancy.isFree(rect); }))
            continue;
        const int asked = widthOf(i);
        if (asked < 0)
            break;
        if (asked == 0)
            continue;
        const int width = std::max(minimumWidth, asked);
        std::optional<QRect> best;
        std::int64_t bestShown = 0;
        for (const QRect& rect : placesBeside(markers[i], width, height)) {
            if (!occupancy.isFree(rect))
                continue;
            const QRect shown = rect & area;
            const std::int64_t shownArea = std::int64_t(shown.width()) * shown.height();
            if (shown == rect) {
                best = rect;
                break;
            }
            if (!best || shownArea > bestShown) {
                best = rect;
                bestShown = shownArea;
            }
        }
        if (!best)
            continue;
        occupancy.add(*best);
        placed.push_back({i, *best});
    }
    return placed;
}

} // namespace kelvora
