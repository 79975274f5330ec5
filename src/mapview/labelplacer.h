#pragma once

#include <QPoint>
#include <QRect>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace kelvora {

// A marker in screen pixels: its centre pixel and how far it reaches from it.
struct LabelMarker
{
    QPoint centre;
    int radius = 0;
};

struct PlacedLabel
{
    std::size_t marker = 0; // index into the markers given
    QRect rect;
};

// Pixels between a marker's edge and its label.
constexpr int labelGap = 2;

// Places one label of `height` pixels beside each marker, taking the markers
// in the order given (the first has the first choice) and never letting two
// labels meet on `area` (the window; what lies beyond it is not seen): a
// label goes right of its marker, else left, above or below,
// preferring a place wholly inside `area`, else the one showing most of it;
// a marker with no free place gets no label. `widthOf(i)` gives the width of
// marker i's label, at least `minimumWidth`, or 0 when it has none, or a
// negative number to stop there (the rest waits for another frame); it is
// asked only for markers that still have room for a label that narrow.
std::vector<PlacedLabel> placeLabels(std::span<const LabelMarker> markers, int height,
                                     int minimumWidth, const QRect& area,
                                     const std::function<int(std::size_t)>& widthOf);

} // namespace kelvora
