#include "labelplacer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace kelvora {
namespace {

constexpr int height = 14;

// Whether `rect` stands at one of the four places beside `marker`.
bool besideMarker(const QRect& rect, const LabelMarker& marker)
{
    const int cx = marker.centre.x(), cy = marker.centre.y();
    const int reach = marker.radius + labelGap;
    const int w = rect.width();
    const QRect places[] = {QRect(cx + reach + 1, cy - height / 2, w, height),
                            QRect(cx - reach - w, cy - height / 2, w, height),
                            QRect(cx - w / 2, cy - reach - height, w, height),
                            QRect(cx - w / 2, cy + reach + 1, w, height)};
    return std::find(std::begin(places), std::end(places), rect) != std::end(places);
}

// Crowded screens of random markers and names, the first marker standing
// for the current record: no two labels meet on the screen, each stands beside its own
// marker at its own width, and the first marker always gets its label, whole
// on the screen when there is room for it there.
class PlaceLabels : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(PlaceLabels, NeverOverlapAndAlwaysLabelTheFirst)
{
    std::mt19937 random(GetParam());
    const QRect area(int(random() % 100), int(random() % 100), 300 + int(random() % 1600),
                     200 + int(random() % 900));
    for (int screen = 0; screen < 30; ++screen) {
        std::vector<LabelMarker> markers(1 + random() % 3000);
        std::vector<int> widths(markers.size());
        for (std::size_t i = 0; i < markers.size(); ++i) {
            // Some markers on the very edges and corners, some piled on one spot.
            const int kind = int(random() % 10);
            const int x = kind == 0   ? area.left() + int(random() % 3)
                          : kind == 1 ? area.right() - int(random() % 3)
                          : kind == 2 ? area.center().x()
                                      : area.left() + int(random() % unsigned(area.width()));
            const int y = kind == 3   ? area.top()
                          : kind == 4 ? area.bottom()
                          : kind == 2 ? area.center().y()
                                      : area.top() + int(random() % unsigned(area.height()));
            markers[i] = {QPoint(x, y), 1 + int(random() % 6)};
            // Now and then a record without a name.
            widths[i] = i > 0 && random() % 20 == 0 ? 0 : 10 + int(random() % 200);
        }
        std::vector<bool> asked(markers.size());
        const auto placed = placeLabels(markers, height, 10, area, [&](std::size_t i) {
            asked[i] = true;
            return widths[i];
        });

        ASSERT_FALSE(placed.empty());
        EXPECT_EQ(placed.front().marker, 0u);
        // With nothing placed before it, the first label shows as much of
        // itself as any of its places would.
        const auto shown = [&](const QRect& rect) {
            const QRect part = rect & area;
            return part.isEmpty() ? 0 : part.width() * part.height();
        };
        const int cx = markers[0].centre.x(), cy = markers[0].centre.y();
        const int reach = markers[0].radius + labelGap, w = widths[0];
        const int most = std::max({shown(QRect(cx + reach + 1, cy - height / 2, w, height)),
                                   shown(QRect(cx - reach - w, cy - height / 2, w, height)),
                                   shown(QRect(cx - w / 2, cy - reach - height, w, height)),
                                   shown(QRect(cx - w / 2, cy + reach + 1, w, height))});
        EXPECT_EQ(shown(placed.front().rect), most);
        std::vector<QRect> seen;
        for (const PlacedLabel& label : placed)
            seen.push_back(label.rect & area);
        for (std::size_t a = 0; a < placed.size(); ++a) {
            const PlacedLabel& label = placed[a];
            EXPECT_TRUE(asked[label.marker]);
            EXPECT_GT(widths[label.marker], 0);
            EXPECT_EQ(label.rect.width(), widths[label.marker]);
            EXPECT_EQ(label.rect.height(), height);
            EXPECT_TRUE(besideMarker(label.rect, markers[label.marker]));
            if (a > 0) {
                EXPECT_LT(placed[a - 1].marker, label.marker) << "out of the order given";
            }
            for (std::size_t b = a + 1; b < placed.size(); ++b)
                ASSERT_FALSE(seen[a].intersects(seen[b])) << "labels of markers " << label.marker
                                                          << " and " << placed[b].marker << " meet";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlaceLabels, ::testing::Values(1u, 7u, 42u, 1000u, 31337u));

TEST(PlaceLabels, MarkersOnOneSpotTakeRightAndLeftThenGoWithout)
{
    // Above and below would meet the first two: the label is taller than
    // the marker's reach.
    const QRect area(0, 0, 400, 300);
    const std::vector<LabelMarker> markers(3, LabelMarker{QPoint(200, 150), 3});
    const auto placed = placeLabels(markers, height, 10, area, [](std::size_t) { return 40; });
    ASSERT_EQ(placed.size(), 2u);
    // The marker reaches 3 pixels and the labels keep 2 more away.
    EXPECT_EQ(placed[0].rect, QRect(206, 143, 40, 14));
    EXPECT_EQ(placed[1].rect, QRect(155, 143, 40, 14));
}

TEST(PlaceLabels, AMarkerHemmedInOnBothSidesTakesThePlaceAbove)
{
    const QRect area(0, 0, 400, 300);
    const std::vector<LabelMarker> markers = {
        {QPoint(224, 154), 3}, {QPoint(144, 154), 3}, {QPoint(200, 150), 3}};
    const int widths[] = {40, 26, 40};
    const auto placed =
        placeLabels(markers, height, 10, area, [&](std::size_t i) { return widths[i]; });
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].rect, QRect(230, 147, 40, 14));
    EXPECT_EQ(placed[1].rect, QRect(150, 147, 26, 14));
    EXPECT_EQ(placed[2].rect, QRect(180, 131, 40, 14));
}

TEST(PlaceLabels, StoppedHalfWayKeepsWhatTheFullRunPlacesUpToThere)
{
    // Placing is greedy in the order given, so a run stopped at a marker
    // has placed exactly what a full run places before it.
    std::mt19937 random(12);
    const QRect area(0, 0, 800, 600);
    std::vector<LabelMarker> markers(2000);
    for (LabelMarker& marker : markers)
        marker = {QPoint(int(random() % 800), int(random() % 600)), 3};
    const auto width = [](std::size_t i) {
        return 20 + int(i % 7) * 15;
    };
    const auto full = placeLabels(markers, height, 10, area, width);
    const auto stopped = placeLabels(markers, height, 10, area,
                                     [&](std::size_t i) { return i >= 700 ? -1 : width(i); });
    ASSERT_LT(stopped.size(), full.size());
    for (std::size_t i = 0; i < stopped.size(); ++i) {
        EXPECT_EQ(stopped[i].marker, full[i].marker);
        EXPECT_EQ(stopped[i].rect, full[i].rect);
    }
    EXPECT_GE(full[stopped.size()].marker, 700u);
}

TEST(PlaceLabels, NearTheRightEdgeTheLabelGoesLeftToStayWhole)
{
    const QRect area(0, 0, 400, 300);
    const LabelMarker marker{QPoint(390, 150), 3};
    const auto placed = placeLabels({&marker, 1}, height, 10, area, [](std::size_t) { return 60; });
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].rect, QRect(325, 143, 60, 14));
}

TEST(PlaceLabels, ALabelWiderThanTheScreenGoesWhereItShowsMost)
{
    // Right of the marker 75 of its 300 pixels would show; centred above it,
    // the whole width of the screen.
    const QRect area(0, 0, 100, 60);
    const LabelMarker marker{QPoint(20, 30), 2};
    const auto placed =
        placeLabels({&marker, 1}, height, 10, area, [](std::size_t) { return 300; });
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].rect, QRect(-130, 12, 300, 14));
}

} // namespace
} // namespace kelvora
