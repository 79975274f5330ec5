// Map pictures: decoding large JPEGs against djpeg on the same file, and
// drawing one full-HD rectangle of a loaded map at 100 %, 75 %, 50 % and fit;
// opening a map through the load the window uses, until its first screen
// shows and until it is whole, and the first fitted view after that. The
// pictures come from the shared generator: a gradient with noise, quality
// 90, baseline or progressive.
#include "benchdata.h"
#include "mappicture.h"
#include "pictureload.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

QString makeJpeg(int side)
{
    return benchdata::jpegMap(side);
}

const kelvora::MapPicture& loaded(int side)
{
    static std::map<int, kelvora::MapPicture> pictures;
    auto it = pictures.find(side);
    if (it == pictures.end())
        it = pictures.emplace(side, kelvora::MapPicture::load(makeJpeg(side))).first;
    return it->second;
}

QByteArray djpegCommand(const QString& path)
{
    return "djpeg -outfile /dev/null '" + QFile::encodeName(path) + "'";
}

void BM_DecodeJpeg(benchmark::State& state)
{
    const QString path = makeJpeg(int(state.range(0)));
    for (auto _ : state) {
        kelvora::MapPicture picture = kelvora::MapPicture::load(path);
        benchmark::DoNotOptimize(picture);
    }
}

void BM_Djpeg(benchmark::State& state)
{
    const QString path = makeJpeg(int(state.range(0)));
    const QByteArray command = djpegCommand(path);
    for (auto _ : state) {
        if (std::system(command.constData()) != 0) {
            state.SkipWithError("djpeg failed");
            break;
        }
    }
}

// Draws a full-HD view of the picture at `zoom` (0 = fit to 1080 rows),
// panned to the middle.
void drawView(benchmark::State& state, double zoom)
{
    const int side = int(state.range(0));
    const kelvora::MapPicture& picture = loaded(side);
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    const double scale = zoom > 0 ? zoom : 1080.0 / side;
    const QRectF view(0, 0, std::min(1920.0, side * scale), std::min(1080.0, side * scale));
    const QRectF source((side - view.width() / scale) / 2, (side - view.height() / scale) / 2,
                        view.width() / scale, view.height() / scale);
    {
        // The first draw at a zoom may build its reduced copy; panning is what
        // is measured.
        QPainter painter(&target);
        picture.draw(painter, view, source);
    }
    int step = 0;
    for (auto _ : state) {
        QPainter painter(&target);
        const QRectF panned = source.translated((step++ % 8) * 16 / scale, 0);
        picture.draw(painter, view, panned);
    }
}

void BM_Draw100(benchmark::State& state)
{
    drawView(state, 1.0);
}
void BM_Draw75(benchmark::State& state)
{
    drawView(state, 0.75);
}
void BM_Draw50(benchmark::State& state)
{
    drawView(state, 0.5);
}
void BM_DrawFit(benchmark::State& state)
{
    drawView(state, 0);
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The first full-HD view at 100 % from the top left, drawn into `target`.
void drawFirstScreen(const kelvora::MapPicture& picture, QImage& target)
{
    QPainter painter(&target);
    const QRectF view(0, 0, std::min(1920, picture.size().width()),
                      std::min(1080, picture.size().height()));
    picture.draw(painter, view, view);
}

// The whole picture fitted into 1080 rows, drawn into `target`.
void drawFit(const kelvora::MapPicture& picture, QImage& target)
{
    QPainter painter(&target);
    const QSizeF size(picture.size());
    const double scale = 1080.0 / size.height();
    picture.draw(painter, QRectF(0, 0, size.width() * scale, 1080), QRectF(QPointF(0, 0), size));
}

// Runs the event loop, where the decode's bands arrive, until `done` holds.
template <typename Done> void runUntil(const Done& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The rows the open has shown so far, from its reports.
struct ShownRows
{
    explicit ShownRows(kelvora::PictureLoad& load)
    {
        QObject::connect(&load, &kelvora::PictureLoad::areaDecoded, [this, &load](QRect area) {
            if (load.picture().isComplete() || area.bottom() + 1 < load.picture().size().height())
                rows = std::max(rows, area.bottom() + 1);
            else
                coarse = true; // a first scan under all that is left
        });
    }
    int rows = 0;
    bool coarse = false;
};

// From the open command until the first full-HD screen at 100 % from the top
// left is drawn: the Time column. For a progressive file that screen is its
// first scan; first_rows_ms is when the screen's final rows were drawn.
// Manual time: ending the load afterwards is not counted.
void openToFirstScreen(benchmark::State& state, bool progressive)
{
    const QString path = benchdata::jpegMap(int(state.range(0)), progressive);
    QImage target(1920, 1080, QImage::Format_RGB32);
    double firstRows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        kelvora::PictureLoad load(path);
        const int wanted = std::min(1080, load.picture().size().height());
        ShownRows shown(load);
        runUntil([&] { return shown.rows >= wanted || shown.coarse || !load.isDecoding(); });
        drawFirstScreen(load.picture(), target);
        state.SetIterationTime(msSince(timer) / 1e3);
        runUntil([&] { return shown.rows >= wanted || !load.isDecoding(); });
        drawFirstScreen(load.picture(), target);
        firstRows += msSince(timer);
    }
    state.counters["first_rows_ms"] =
        benchmark::Counter(firstRows, benchmark::Counter::kAvgIterations);
}

void BM_OpenToFirstScreenBaseline(benchmark::State& state)
{
    openToFirstScreen(state, false);
}
void BM_OpenToFirstScreenProgressive(benchmark::State& state)
{
    openToFirstScreen(state, true);
}

// The whole decode, reduced copies included, as the window opens a picture:
// ours and djpeg's on the same file taking turns, so that both see the same
// load; the Time column is ours, djpeg_ms its, ratio ours over djpeg's in
// total, and the fastest of each beside.
void decodeBesideDjpeg(benchmark::State& state, bool progressive)
{
    const QString path = benchdata::jpegMap(int(state.range(0)), progressive);
    const QByteArray command = djpegCommand(path);
    double ours = 0, theirs = 0, oursBest = 1e300, theirsBest = 1e300;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        {
            kelvora::PictureLoad load(path);
            runUntil([&] { return !load.isDecoding(); });
            if (!load.picture().isComplete()) {
                state.SkipWithError("the decode failed");
                break;
            }
            const double ms = msSince(timer);
            state.SetIterationTime(ms / 1e3);
            ours += ms;
            oursBest = std::min(oursBest, ms);
        }
        timer.start();
        if (std::system(command.constData()) != 0) {
            state.SkipWithError("djpeg failed");
            break;
        }
        const double ms = msSince(timer);
        theirs += ms;
        theirsBest = std::min(theirsBest, ms);
    }
    state.counters["djpeg_ms"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["ours_best_ms"] = oursBest;
    state.counters["djpeg_best_ms"] = theirsBest;
}

void BM_DecodeBesideDjpegBaseline(benchmark::State& state)
{
    decodeBesideDjpeg(state, false);
}
void BM_DecodeBesideDjpegProgressive(benchmark::State& state)
{
    decodeBesideDjpeg(state, true);
}

// The first fitted view after the open has ended, against the one after it;
// the Time column is the first.
void BM_FirstFitAfterOpen(benchmark::State& state)
{
    const QString path = benchdata::jpegMap(int(state.range(0)));
    QImage target(1920, 1080, QImage::Format_RGB32);
    double later = 0;
    for (auto _ : state) {
        kelvora::PictureLoad load(path);
        runUntil([&] { return !load.isDecoding(); });
        QElapsedTimer timer;
        timer.start();
        drawFit(load.picture(), target);
        state.SetIterationTime(msSince(timer) / 1e3);
        timer.start();
        drawFit(load.picture(), target);
        later += msSince(timer);
    }
    state.counters["later_fit_ms"] = benchmark::Counter(later, benchmark::Counter::kAvgIterations);
}

// The Time column is wall time, the figure to compare: djpeg spends its time
// in a child process, which the CPU column does not see.
BENCHMARK(BM_DecodeJpeg)->Arg(1000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Djpeg)->Arg(1000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw100)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw75)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw50)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawFit)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenToFirstScreenBaseline)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OpenToFirstScreenBaseline)
    ->Arg(16000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_OpenToFirstScreenProgressive)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_OpenToFirstScreenProgressive)
    ->Arg(16000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_DecodeBesideDjpegBaseline)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DecodeBesideDjpegBaseline)
    ->Arg(16000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_DecodeBesideDjpegProgressive)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_DecodeBesideDjpegProgressive)
    ->Arg(16000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_FirstFitAfterOpen)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FirstFitAfterOpen)
    ->Arg(16000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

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
