#include "labelplacer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace kelvora {

namespace {

// The placed labels by the cells of a coarse grid over the area, so that a
// test looks only at the labels nearby. Rectangles beyond the area count in
// its edge cells, which keeps every pair that meets in a shared cell.
class Occupancy
{
public:
    explicit Occupancy(const QRect& area)
        : area_(area), columns_(std::max(1, (area.width() + cell - 1) / cell)),
          rows_(std::max(1, (area.height() + cell - 1) / cell)),
          cells_(std::size_t(columns_) * std::size_t(rows_))
    {}

    bool isFree(const QRect& rect) const
    {
        const Cells cells = cellsOf(rect);
        for (int row = cells.top; row <= cells.bottom; ++row)
            for (int column = cells.left; column <= cells.right; ++column)
                for (std::uint32_t i : cells_[at(column, row)])
                    if (placed_[i].intersects(rect))
                        return false;
        return true;
    }

    void add(const QRect& rect)
    {
        const auto index = std::uint32_t(placed_.size());
        placed_.push_back(rect);
        const Cells cells = cellsOf(rect);
        for (int row = cells.top; row <= cells.bottom; ++row)
            for (int column = cells.left; column <= cells.right; ++column)
                cells_[at(column, row)].push_back(index);
    }

private:
    static constexpr int cell = 32;

    struct Cells
    {
        int left, top, right, bottom;
    };

    Cells cellsOf(const QRect& rect) const
    {
        const auto column = [this](std::int64_t x) {
            return int(std::clamp<std::int64_t>((x - area_.left()) / cell, 0, columns_ - 1));
        };
        const auto row = [this](std::int64_t y) {
            return int(std::clamp<std::int64_t>((y - area_.top()) / cell, 0, rows_ - 1));
        };
        return {column(rect.left()), row(rect.top()), column(rect.right()), row(rect.bottom())};
    }
    std::size_t at(int column, int row) const
    {
        return std::size_t(row) * std::size_t(columns_) + std::size_t(column);
    }

    QRect area_;
    int columns_;
    int rows_;
    std::vector<std::vector<std::uint32_t>> cells_;
    std::vector<QRect> placed_;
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
    Occupancy occupancy(area);
    for (std::size_t i = 0; i < markers.size(); ++i) {
        // Each narrowest label lies within the wider one at the same place,
        // so where none of them is free no label of this marker can be.
        const std::array<QRect, 4> narrowest = placesBeside(markers[i], minimumWidth, height);
        if (std::none_of(narrowest.begin(), narrowest.end(),
                         [&](const QRect& rect) { return occupancy.isFree(rect); }))
            continue;
        const int asked = widthOf(i);
        if (asked <= 0)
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
