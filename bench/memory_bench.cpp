// Resident memory: a base of points loaded (and then sorted and located by
// name), the same points in an SQLite in-memory database, and a map picture
// open, each measured as the VmRSS growth of a fresh child process over its
// own empty start, so nothing the benchmark itself made (the generated
// points, other tables) is counted.
#include "basefile.h"
#include "benchdata.h"
#include "mappicture.h"
#include "pictureload.h"
#include "pointtable.h"
#include "sqlitepoints.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

QTemporaryDir& workDir()
{
    static QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/memory-bench-XXXXXX"));
    return dir;
}

QByteArray selfPath()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? QByteArray(path, int(length)) : QByteArray();
}

struct Measured
{
    double emptyMB = 0;
    double grownMB = 0;
    double ms = 0;
    bool ok = false;
};

// Runs this program again in `mode` on `file`; it prints three numbers.
Measured measureInChild(const char* mode, const QString& file)
{
    const QByteArray command = "QT_QPA_PLATFORM=offscreen '" + selfPath() + "' " + mode + " '" +
                               QFile::encodeName(file) + "'";
    Measured result;
    if (FILE* child = popen(command.constData(), "r")) {
        result.ok =
            std::fscanf(child, "%lf %lf %lf", &result.emptyMB, &result.grownMB, &result.ms) == 3;
        result.ok = pclose(child) == 0 && result.ok;
    }
    return result;
}

void report(benchmark::State& state, const Measured& m)
{
    if (!m.ok) {
        state.SkipWithError("the measuring child failed");
        return;
    }
    state.counters["load_ms"] = m.ms;
    state.counters["empty_program_MB"] = m.emptyMB;
    state.counters["resident_growth_MB"] = m.grownMB;
}

QString pointsFile(int count)
{
    const QString file = workDir().filePath(QStringLiteral("points%1.Lorvet").arg(count));
    if (!QFileInfo::exists(file)) {
        kelvora::PointTable table(QStringLiteral("PointTable"));
        benchdata::fillTable(table, count);
        kelvora::saveToFile(table, file, kelvora::BaseFileFormat());
    }
    return file;
}

void residentWithPoints(benchmark::State& state, const char* mode, const QString& file)
{
    const int count = int(state.range(0));
    Measured m;
    for (auto _ : state) {
        m = measureInChild(mode, file);
        report(state, m);
    }
    if (m.ok)
        state.counters["bytes_per_point"] = m.grownMB * 1024 * 1024 / count;
}

void BM_ResidentWithPoints(benchmark::State& state)
{
    residentWithPoints(state, "--measure-points", pointsFile(int(state.range(0))));
}
// The time is that of the whole child, start-up included; load_ms is the load.
BENCHMARK(BM_ResidentWithPoints)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentWithPoints)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same base after two title clicks on NAME_EN and a locate by name: the
// sort order, the names' kept sort keys and the locate index on top.
void BM_ResidentWithPointsSortedLocated(benchmark::State& state)
{
    residentWithPoints(state, "--measure-points-sorted", pointsFile(int(state.range(0))));
}
BENCHMARK(BM_ResidentWithPointsSortedLocated)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentWithPointsSortedLocated)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The peer: the same points copied from a database file into an SQLite
// in-memory database; load_ms is the copy.
void BM_ResidentSqlitePoints(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString file = workDir().filePath(QStringLiteral("points%1.sqlite").arg(count));
    if (!QFileInfo::exists(file)) {
        sqlite3* db = nullptr;
        if (sqlite3_open(QFile::encodeName(file).constData(), &db) != SQLITE_OK)
            std::abort();
        benchdata::createSqlitePoints(db, count);
        sqlite3_close(db);
    }
    residentWithPoints(state, "--measure-sqlite", file);
}
BENCHMARK(BM_ResidentSqlitePoints)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentSqlitePoints)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResidentWithMap(benchmark::State& state)
{
    const QString file = benchdata::jpegMap(int(state.range(0)));
    for (auto _ : state)
        report(state, measureInChild("--measure-map", file));
}
BENCHMARK(BM_ResidentWithMap)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentWithMap)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The highest resident memory while a map is opened, over the empty program:
// resident_growth_MB is the peak here, with the picture's own pixels at 4
// bytes each beside it.
void peakWithMap(benchmark::State& state, bool progressive)
{
    const int side = int(state.range(0));
    const QString file = benchdata::jpegMap(side, progressive);
    for (auto _ : state)
        report(state, measureInChild("--measure-map-peak", file));
    state.counters["pixels_MB"] = double(side) * side * 4 / (1024.0 * 1024.0);
}

void BM_PeakWithMapBaseline(benchmark::State& state)
{
    peakWithMap(state, false);
}
void BM_PeakWithMapProgressive(benchmark::State& state)
{
    peakWithMap(state, true);
}
BENCHMARK(BM_PeakWithMapBaseline)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWithMapBaseline)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWithMapProgressive)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakWithMapProgressive)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond);

double megabytes(std::int64_t bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// The child: loads one thing and prints the empty and grown resident size
// in MiB and the load time in ms.
int measure(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    const QString file = QFile::decodeName(argv[2]);
    const bool peak = std::strcmp(argv[1], "--measure-map-peak") == 0;
    if (peak)
        benchdata::resetPeakResident();
    const std::int64_t empty = benchdata::residentBytes();
    QElapsedTimer timer;
    timer.start();
    kelvora::PointTable table(QStringLiteral("PointTable"));
    kelvora::MapPicture picture;
    sqlite3* source = nullptr;
    sqlite3* memory = nullptr;
    if (std::strcmp(argv[1], "--measure-points") == 0) {
        kelvora::loadFromFile(table, file, kelvora::BaseFileFormat());
    } else if (std::strcmp(argv[1], "--measure-points-sorted") == 0) {
        kelvora::loadFromFile(table, file, kelvora::BaseFileFormat());
        table.setSortFields(QStringLiteral("NAME_EN"));
        table.sort();
        table.sort(kelvora::SortOption::Descending);
        table.last();
        table.locate(QStringLiteral("NAME_EN"), table.fieldByName(u"NAME_EN").asString());
    } else if (std::strcmp(argv[1], "--measure-sqlite") == 0) {
        if (sqlite3_open(QFile::encodeName(file).constData(), &source) != SQLITE_OK ||
            sqlite3_open(":memory:", &memory) != SQLITE_OK)
            return 1;
        benchdata::copySqliteDatabase(source, memory);
        sqlite3_close(source);
    } else if (peak) {
        // As the window opens it: the decode on its worker, the bands
        // delivered to this thread.
        kelvora::PictureLoad load(file);
        while (load.isDecoding())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        picture = load.picture();
    } else {
        picture = kelvora::MapPicture::load(file);
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const std::int64_t grown = peak ? benchdata::peakResidentBytes() : benchdata::residentBytes();
    std::printf("%f %f %f\n", megabytes(empty), megabytes(grown - empty), ms);
    sqlite3_close(memory);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strncmp(argv[1], "--measure-", 10) == 0)
        return measure(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
