// The point layer over the map: the spatial index against a packed R-tree on
// the queries a frame makes, keeping the index current through the table,
// and painting full-HD frames of the 16000 x 16000 map with its points.
#include "benchdata.h"
#include "mapgeometry.h"
#include "mappicture.h"
#include "packedpointtree.h"
#include "pointindex.h"
#include "pointlayer.h"
#include "pointtable.h"
#include "visiblepoints.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using benchtree::PackedPointTree;
using kelvora::IndexedPoint;
using kelvora::PointIndex;
using kelvora::Slot;

constexpr int mapSide = 16000;

// The shared generator's points (spread evenly over the map), or, for
// `clustered`, the same number gathered round 300 towns with a fifth spread
// evenly, as the places of a real map gather.
const std::vector<IndexedPoint>& indexedPoints(bool clustered, int count)
{
    static std::map<std::pair<bool, int>, std::vector<IndexedPoint>> made;
    auto& points = made[{clustered, count}];
    if (!points.empty())
        return points;
    points.reserve(std::size_t(count));
    if (!clustered) {
        const auto& source = benchdata::points(count);
        for (std::size_t i = 0; i < source.size(); ++i)
            points.push_back({source[i].x, source[i].y, Slot(i)});
        return points;
    }
    std::mt19937 random(20261210);
    std::uniform_int_distribution<int> anywhere(0, mapSide - 1);
    std::vector<std::pair<double, double>> towns(300);
    for (auto& town : towns)
        town = {anywhere(random), anywhere(random)};
    std::normal_distribution<double> spread(0, 150);
    for (int i = 0; i < count; ++i) {
        if (i % 5 == 0) {
            points.push_back({anywhere(random), anywhere(random), Slot(i)});
            continue;
        }
        const auto& town = towns[std::size_t(random() % towns.size())];
        const auto clamp = [](double v) {
            return std::int32_t(std::clamp(v, 0.0, mapSide - 1.0));
        };
        points.push_back(
            {clamp(town.first + spread(random)), clamp(town.second + spread(random)), Slot(i)});
    }
    return points;
}

int pointCount(const benchmark::State& state)
{
    return int(state.range(1));
}
bool isClustered(const benchmark::State& state)
{
    return state.range(0) != 0;
}

template <typename Index> void BM_IndexAssign(benchmark::State& state)
{
    const auto& points = indexedPoints(isClustered(state), pointCount(state));
    Index index;
    for (auto _ : state) {
        index.assign(points);
        benchmark::DoNotOptimize(index);
    }
}

// A point moved to a random place (a post of a changed X, Y).
template <typename Index> void BM_IndexMove(benchmark::State& state)
{
    const auto& points = indexedPoints(isClustered(state), pointCount(state));
    Index index;
    index.assign(points);
    std::mt19937 random(7);
    std::vector<IndexedPoint> moves(1 << 16);
    for (IndexedPoint& move : moves)
        move = {std::int32_t(random() % mapSide), std::int32_t(random() % mapSide),
                Slot(random() % points.size())};
    std::size_t i = 0;
    for (auto _ : state)
        index.place(moves[i++ & (moves.size() - 1)]);
}

// A point removed and another added (a delete, then an append).
template <typename Index> void BM_IndexRemoveAdd(benchmark::State& state)
{
    const auto& points = indexedPoints(isClustered(state), pointCount(state));
    Index index;
    index.assign(points);
    std::mt19937 random(11);
    std::vector<Slot> chosen(1 << 16);
    for (Slot& slot : chosen)
        slot = Slot(random() % points.size());
    std::size_t i = 0;
    for (auto _ : state) {
        const Slot slot = chosen[i++ & (chosen.size() - 1)];
        index.remove(slot);
        index.place(points[slot]);
    }
}

// Every point of a rectangle of w x h image pixels at a random place: the
// points of one frame at 100 % (1920 x 1080) and 50 % (3840 x 2160).
template <typename Index> void rectQuery(benchmark::State& state, int width, int height)
{
    const auto& points = indexedPoints(isClustered(state), pointCount(state));
    Index index;
    index.assign(points);
    std::mt19937 random(3);
    std::int64_t found = 0, queries = 0;
    for (auto _ : state) {
        const QRect rect(int(random() % unsigned(mapSide - width)),
                         int(random() % unsigned(mapSide - height)), width, height);
        std::int64_t xs = 0;
        index.forEachIn(rect, [&](const IndexedPoint& p) {
            xs += p.x;
            ++found;
        });
        benchmark::DoNotOptimize(xs);
        ++queries;
    }
    state.counters["points"] = double(found) / double(std::max<std::int64_t>(1, queries));
}
template <typename Index> void BM_IndexRect100(benchmark::State& state)
{
    rectQuery<Index>(state, 1920, 1080);
}
template <typename Index> void BM_IndexRect50(benchmark::State& state)
{
    rectQuery<Index>(state, 3840, 2160);
}

// The whole map counted into the 1076 x 1076 cells of a fitted full-HD
// frame: the level of detail's pass.
template <typename Index> void BM_IndexCellCounts(benchmark::State& state)
{
    const auto& points = indexedPoints(isClustered(state), pointCount(state));
    Index index;
    index.assign(points);
    constexpr int side = 1076;
    std::vector<std::uint8_t> cells(std::size_t(side) * side);
    const float scale = float(side) / mapSide;
    for (auto _ : state) {
        std::fill(cells.begin(), cells.end(), 0);
        index.forEachIn(QRect(0, 0, mapSide, mapSide), [&](const IndexedPoint& p) {
            const int cx = int(float(p.x) * scale), cy = int(float(p.y) * scale);
            std::uint8_t& cell = cells[std::size_t(cy) * side + std::size_t(cx)];
            cell += cell < 255;
        });
        benchmark::DoNotOptimize(cells.data());
    }
}

// The point nearest to a click within 6 screen pixels at 100 %.
template <typename Index> void BM_IndexNearest(benchmark::State& state)
{
    const auto& points = indexedPoints(isClustered(state), pointCount(state));
    Index index;
    index.assign(points);
    std::mt19937 random(5);
    for (auto _ : state) {
        // Clicks near points, as a user aims at markers.
        const IndexedPoint& aim = points[random() % points.size()];
        const int x = aim.x + int(random() % 9) - 4, y = aim.y + int(random() % 9) - 4;
        std::int64_t best = INT64_MAX;
        Slot hit = 0;
        index.forEachIn(QRect(x - 6, y - 6, 13, 13), [&](const IndexedPoint& p) {
            const std::int64_t d =
                std::int64_t(p.x - x) * (p.x - x) + std::int64_t(p.y - y) * (p.y - y);
            if (d < best) {
                best = d;
                hit = p.slot;
            }
        });
        benchmark::DoNotOptimize(hit);
    }
}

void indexArgs(benchmark::internal::Benchmark* b)
{
    for (int clustered : {0, 1})
        for (int count : {1000, 1000000})
            b->Args({clustered, count});
}

#define INDEX_BENCHMARKS(name, unit)                                                               \
    BENCHMARK(name<PointIndex>)->Apply(indexArgs)->Unit(unit);                                     \
    BENCHMARK(name<PackedPointTree>)->Apply(indexArgs)->Unit(unit)

INDEX_BENCHMARKS(BM_IndexAssign, benchmark::kMillisecond);
INDEX_BENCHMARKS(BM_IndexMove, benchmark::kNanosecond);
INDEX_BENCHMARKS(BM_IndexRemoveAdd, benchmark::kNanosecond);
INDEX_BENCHMARKS(BM_IndexRect100, benchmark::kMicrosecond);
INDEX_BENCHMARKS(BM_IndexRect50, benchmark::kMicrosecond);
INDEX_BENCHMARKS(BM_IndexCellCounts, benchmark::kMillisecond);
INDEX_BENCHMARKS(BM_IndexNearest, benchmark::kNanosecond);

// The table side ---------------------------------------------------------

kelvora::PointTable& filledTable(int count)
{
    static std::map<int, std::unique_ptr<kelvora::PointTable>> tables;
    auto& table = tables[count];
    if (!table) {
        table = std::make_unique<kelvora::PointTable>(QStringLiteral("PointTable"));
        benchdata::fillTable(*table, count);
    }
    return *table;
}

// The index laid out from the visible records after a load: the
// generator's points read through the table's rows.
void BM_IndexAfterLoad(benchmark::State& state)
{
    kelvora::PointTable& table = filledTable(int(state.range(0)));
    kelvora::VisiblePointIndex follower(table);
    for (auto _ : state)
        follower.rebuild();
    state.counters["bytes_per_point"] =
        double(follower.index().memoryBytes()) / double(std::max(1, table.visibleCount()));
}
BENCHMARK(BM_IndexAfterLoad)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The other way to keep to the visible records: index every stored record
// and ask the table per point drawn whether its row is listed. This is the
// price of that question for the points of a frame at 100 %.
void BM_VisibilityAskedPerPoint(benchmark::State& state)
{
    kelvora::PointTable& table = filledTable(int(state.range(0)));
    const auto& points = indexedPoints(false, int(state.range(0)));
    PointIndex index;
    index.assign(points);
    std::vector<Slot> inView;
    index.forEachIn(QRect(7000, 7000, 1920, 1080),
                    [&](const IndexedPoint& p) { inView.push_back(p.slot); });
    for (auto _ : state) {
        int visible = 0;
        for (Slot slot : inView)
            visible += table.rowOfSlot(slot) >= 0;
        benchmark::DoNotOptimize(visible);
    }
    state.counters["points"] = double(inView.size());
}
BENCHMARK(BM_VisibilityAskedPerPoint)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A post of a moved point and a delete (with the append that keeps the table
// at its size), through the table, with and without the index following it.
void tableEdits(benchmark::State& state, bool withIndex, bool deleting)
{
    kelvora::PointTable& table = filledTable(int(state.range(0)));
    std::unique_ptr<kelvora::VisiblePointIndex> follower;
    if (withIndex)
        follower = std::make_unique<kelvora::VisiblePointIndex>(table);
    std::mt19937 random(13);
    for (auto _ : state) {
        table.setCurrentRow(int(random() % unsigned(table.visibleCount())));
        if (deleting) {
            table.deleteRecord();
            table.append();
        } else {
            table.edit();
        }
        table.fieldByName(u"X").setAsInteger(std::int32_t(random() % mapSide));
        table.fieldByName(u"Y").setAsInteger(std::int32_t(random() % mapSide));
        table.post();
    }
}
void BM_TablePost(benchmark::State& state)
{
    tableEdits(state, false, false);
}
void BM_TablePostWithIndex(benchmark::State& state)
{
    tableEdits(state, true, false);
}
void BM_TableDeleteAppend(benchmark::State& state)
{
    tableEdits(state, false, true);
}
void BM_TableDeleteAppendWithIndex(benchmark::State& state)
{
    tableEdits(state, true, true);
}
BENCHMARK(BM_TablePost)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_TablePostWithIndex)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_TableDeleteAppend)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_TableDeleteAppendWithIndex)->Arg(1000)->Arg(1000000);

// Painting ----------------------------------------------------------------

// One full-HD frame of the map: the window's view rectangle at a zoom, the
// picture drawn into it when there is one, then the layer.
struct Frame
{
    int side = mapSide; // the map's native side
    QSize displayed;    // its displayed size
    QRect window;       // the view pixels in the window
    const kelvora::MapPicture* picture = nullptr;
};

// The window at `zoom` (0: fitted to the 1080 rows less the border), panned
// to the middle and then `step` times 16 pixels right.
Frame frameAt(int side, double zoom, int step)
{
    Frame frame;
    frame.side = side;
    if (zoom > 0) {
        const int shown = int(std::lrint(side * zoom));
        frame.displayed = QSize(shown, shown);
    } else {
        frame.displayed = *kelvora::fitSize({side, side}, {1916, 1076}, {1920, 1080});
    }
    const QSize window = QSize(1920, 1080).boundedTo(frame.displayed);
    // A fitted map does not scroll.
    const int pan = frame.displayed.width() > window.width() ? (step % 8) * 16 : 0;
    const QPoint middle((frame.displayed.width() - window.width()) / 2 + pan,
                        (frame.displayed.height() - window.height()) / 2);
    frame.window = QRect(middle, window) & QRect(QPoint(0, 0), frame.displayed);
    return frame;
}

void paintFrame(QImage& target, kelvora::PointLayer& layer, const kelvora::PointTable& table,
                const kelvora::PointIndex& index, const Frame& frame,
                const std::optional<kelvora::SearchCircle>& circle = {})
{
    QPainter painter(&target);
    painter.translate(-frame.window.topLeft());
    if (frame.picture) {
        const double zoom = double(frame.displayed.width()) / frame.side;
        const QRectF source(frame.window.left() / zoom, frame.window.top() / zoom,
                            frame.window.width() / zoom, frame.window.height() / zoom);
        frame.picture->draw(painter, QRectF(frame.window), source);
    }
    layer.paint(painter, table, index,
                {QSize(frame.side, frame.side), frame.displayed, frame.window, frame.window},
                circle);
}

struct Painted
{
    kelvora::PointTable& table;
    kelvora::VisiblePointIndex follower;
    explicit Painted(int count) : table(filledTable(count)), follower(table) { table.first(); }
};

// Panning 16 pixels a frame at a zoom: most markers and names were drawn in
// the frame before.
void layerFrames(benchmark::State& state, double zoom, const kelvora::MapPicture* picture)
{
    Painted painted(int(state.range(0)));
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    kelvora::PointLayer layer;
    int step = 0;
    Frame frame = frameAt(mapSide, zoom, step);
    frame.picture = picture;
    paintFrame(target, layer, painted.table, painted.follower.index(), frame);
    for (auto _ : state) {
        frame = frameAt(mapSide, zoom, ++step);
        frame.picture = picture;
        paintFrame(target, layer, painted.table, painted.follower.index(), frame);
    }
    state.counters["points_in_view"] = double(layer.lastFrame().inView);
    state.counters["labels"] = layer.lastFrame().labels;
    state.counters["density"] = layer.lastFrame().density ? 1 : 0;
}

void BM_LayerFrame100(benchmark::State& state)
{
    layerFrames(state, 1.0, nullptr);
}
void BM_LayerFrame50(benchmark::State& state)
{
    layerFrames(state, 0.5, nullptr);
}
void BM_LayerFrameFit(benchmark::State& state)
{
    layerFrames(state, 0, nullptr);
}
BENCHMARK(BM_LayerFrame100)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerFrame50)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerFrameFit)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Frames at windows never shown before, as after a go-to or a jump of the
// scroll bar: one layer, each frame the full-HD window beside the last, so
// that none of its names has been measured or drawn. Such a frame measures
// and draws only its share of the names; `frames_to_complete` is how many
// frames, the first included, show them all.
void jumpFrames(benchmark::State& state, double zoom, const kelvora::MapPicture* picture = nullptr)
{
    Painted painted(int(state.range(0)));
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    kelvora::PointLayer layer;
    const int shown = int(std::lrint(mapSide * zoom));
    const int columns = shown / 1920, rows = shown / 1080;
    int next = 0, incomplete = 0;
    const auto jump = [&] {
        Frame frame;
        frame.side = mapSide;
        frame.picture = picture;
        frame.displayed = QSize(shown, shown);
        const int i = next++ % (columns * rows);
        frame.window = QRect(QPoint(i % columns * 1920, i / columns * 1080), QSize(1920, 1080));
        return frame;
    };
    for (auto _ : state) {
        paintFrame(target, layer, painted.table, painted.follower.index(), jump());
        incomplete += layer.lastFrame().complete ? 0 : 1;
    }
    state.counters["incomplete"] = double(incomplete) / double(state.iterations());
    const Frame last = jump();
    int frames = 1;
    paintFrame(target, layer, painted.table, painted.follower.index(), last);
    while (!layer.lastFrame().complete && frames < 100) {
        paintFrame(target, layer, painted.table, painted.follower.index(), last);
        ++frames;
    }
    state.counters["frames_to_complete"] = frames;
    state.counters["labels"] = layer.lastFrame().labels;
}
void BM_LayerJumpFrame100(benchmark::State& state)
{
    jumpFrames(state, 1.0);
}
void BM_LayerJumpFrame50(benchmark::State& state)
{
    jumpFrames(state, 0.5);
}
// A fixed count of frames, each at a window of its own; the smoke run on
// 1000 points runs as the others do.
BENCHMARK(BM_LayerJumpFrame100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerJumpFrame100)->Arg(1000000)->Iterations(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerJumpFrame50)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerJumpFrame50)->Arg(1000000)->Iterations(24)->Unit(benchmark::kMillisecond);

// The same frames with the 16000 x 16000 JPEG map drawn under the layer.
// The smoke run keeps to the layer alone: the map takes seconds to decode.
const kelvora::MapPicture* bigMap(benchmark::State& state)
{
    if (state.range(0) < 1000000)
        return nullptr;
    static const kelvora::MapPicture picture =
        kelvora::MapPicture::load(benchdata::jpegMap(mapSide));
    return &picture;
}
void BM_MapAndLayerFrame100(benchmark::State& state)
{
    layerFrames(state, 1.0, bigMap(state));
}
void BM_MapAndLayerFrame50(benchmark::State& state)
{
    layerFrames(state, 0.5, bigMap(state));
}
void BM_MapAndLayerFrameFit(benchmark::State& state)
{
    layerFrames(state, 0, bigMap(state));
}
BENCHMARK(BM_MapAndLayerFrame100)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAndLayerFrame50)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAndLayerFrameFit)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Over the picture at 50 %, frames at windows never shown before: the
// picture's tiles at half are made for each, as after a go-to or a jump of
// the scroll bar.
void BM_MapAndLayerJumpFrame50(benchmark::State& state)
{
    jumpFrames(state, 0.5, bigMap(state));
}
BENCHMARK(BM_MapAndLayerJumpFrame50)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAndLayerJumpFrame50)->Arg(1000000)->Iterations(16)->Unit(benchmark::kMillisecond);

// A right press at 50 %: the proximity filter of the largest radius round a
// new spot, the index laid out again from the rows it leaves, and the frame
// painted with the circle.
void BM_RightPressRedrawsWithCircle(benchmark::State& state)
{
    Painted painted(int(state.range(0)));
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    kelvora::PointLayer layer;
    const Frame frame = frameAt(mapSide, 0.5, 0);
    painted.table.setFiltered(true);
    std::mt19937 random(17);
    for (auto _ : state) {
        // A spot inside the window, in image pixels.
        const QPoint spot((frame.window.left() + int(random() % 1920)) * 2,
                          (frame.window.top() + int(random() % 1080)) * 2);
        painted.table.setFilter(kelvora::proximityFilterText(spot.x(), spot.y(), 100));
        paintFrame(target, layer, painted.table, painted.follower.index(), frame,
                   kelvora::SearchCircle{spot, 100});
    }
    state.counters["points_in_view"] = double(layer.lastFrame().inView);
    painted.table.setFiltered(false);
}
BENCHMARK(BM_RightPressRedrawsWithCircle)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
