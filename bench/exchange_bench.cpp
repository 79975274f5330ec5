// The open formats: the export of a base to CSV beside the sqlite3 shell's
// `.mode csv` export of the same rows, in the same run; the reading of a
// CSV file into a table; and kelvora-base's import of a CSV file into a
// base of as many points, merge included.
//
// Our export writes True/False for OBR where SQLite, which keeps it as an
// integer, writes 1/0; the sqlite3 shell's run includes its start (a few
// milliseconds) and reads its database from a file in the page cache.
#include "basefile.h"
#include "baseimport.h"
#include "benchdata.h"
#include "pointexchange.h"
#include "pointtable.h"
#include "sqlitepoints.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>

namespace kelvora {
namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

PointTable& tableOf(int count)
{
    static std::map<int, std::unique_ptr<PointTable>> tables;
    auto& table = tables[count];
    if (!table) {
        table = std::make_unique<PointTable>(QStringLiteral("PointTable"));
        benchdata::fillTable(*table, count);
    }
    return *table;
}

void BM_ExportCsv(benchmark::State& state)
{
    PointTable& table = tableOf(int(state.range(0)));
    const QString path = scratch().filePath(QStringLiteral("export.csv"));
    for (auto _ : state) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            state.SkipWithError("cannot write the export");
            return;
        }
        benchmark::DoNotOptimize(exportRecords(table, out, ExportOptions{}));
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_ExportCsv)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// As kelvora-base export -o writes: a whole new file, synced, renamed over.
void BM_ExportCsvToFile(benchmark::State& state)
{
    PointTable& table = tableOf(int(state.range(0)));
    const QString path = scratch().filePath(QStringLiteral("export-file.csv"));
    for (auto _ : state)
        benchmark::DoNotOptimize(exportToFile(table, path, ExportOptions{}));
}
BENCHMARK(BM_ExportCsvToFile)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

QString sqliteDatabaseOf(int count)
{
    static std::map<int, QString> files;
    auto found = files.find(count);
    if (found != files.end())
        return found->second;
    const QString path = scratch().filePath(QStringLiteral("points%1.sqlite").arg(count));
    sqlite3* memory = nullptr;
    sqlite3* file = nullptr;
    if (sqlite3_open(":memory:", &memory) != SQLITE_OK ||
        sqlite3_open(QFile::encodeName(path).constData(), &file) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open failed");
    benchdata::createSqlitePoints(memory, count);
    benchdata::copySqliteDatabase(memory, file);
    sqlite3_close(memory);
    sqlite3_close(file);
    return files.emplace(count, path).first->second;
}

// User and system time of the ended child processes, in milliseconds.
double childCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_SqliteShellCsvExport(benchmark::State& state)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        state.SkipWithError("the sqlite3 shell is not installed");
        return;
    }
    const QString database = sqliteDatabaseOf(int(state.range(0)));
    const QString path = scratch().filePath(QStringLiteral("sqlite.csv"));
    const double childCpuBefore = childCpuMs();
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(path);
        process.start(shell,
                      {QStringLiteral("-batch"), QStringLiteral("-csv"), QStringLiteral("-header"),
                       database, QStringLiteral("SELECT * FROM points")});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
    // The shell's own CPU time: the benchmark's CPU column counts ours only.
    state.counters["shell_cpu_ms"] =
        benchmark::Counter((childCpuMs() - childCpuBefore) / double(state.iterations()));
}
BENCHMARK(BM_SqliteShellCsvExport)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A CSV file of `count` points, written once by our export.
QString csvOf(int count)
{
    static std::map<int, QString> files;
    auto found = files.find(count);
    if (found != files.end())
        return found->second;
    const QString path = scratch().filePath(QStringLiteral("points%1.csv").arg(count));
    exportToFile(tableOf(count), path, ExportOptions{});
    return files.emplace(count, path).first->second;
}

void BM_ReadCsv(benchmark::State& state)
{
    const QString path = csvOf(int(state.range(0)));
    for (auto _ : state) {
        PointTable table(QStringLiteral("IMPBase"));
        benchmark::DoNotOptimize(
            readRecordsFromFile(path, ExchangeFormat::Csv, table, ReadOptions{}).records);
    }
}
BENCHMARK(BM_ReadCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

class NoQuestions : public BaseImport::Questions
{
public:
    BaseImport::ReplaceAnswer askReplace(const QString&) override
    {
        throw std::logic_error("no question expected");
    }
    bool askAdd(const QString&) override { throw std::logic_error("no question expected"); }
};

struct ImportFiles
{
    QString base;
    QString csv;
};

// A base of `count` points and a CSV file of as many: a half of them the
// base's points, a quarter under a name of the base at another place, a
// quarter under new names.
const ImportFiles& importFilesOf(int count)
{
    static std::map<int, ImportFiles> files;
    auto found = files.find(count);
    if (found != files.end())
        return found->second;
    ImportFiles made{scratch().filePath(QStringLiteral("into%1.Lorvet").arg(count)),
                     scratch().filePath(QStringLiteral("from%1.csv").arg(count))};
    PointTable& base = tableOf(count);
    saveToFile(base, made.base, BaseFileFormat());
    PointTable from(QStringLiteral("From"));
    benchdata::fillTable(from, count);
    int i = 0;
    for (from.first(); !from.eof(); from.next(), ++i) {
        if (i % 4 < 2)
            continue;
        from.edit();
        if (i % 4 == 2)
            from.fieldByName(u"X").setAsInteger(from.fieldByName(u"X").asInteger() + 1);
        else
            from.fieldByName(u"NAME_EN").setAsString(QStringLiteral("New %1").arg(i));
        from.post();
    }
    exportToFile(from, made.csv, ExportOptions{});
    return files.emplace(count, made).first->second;
}

void BM_ImportCsv(benchmark::State& state)
{
    const int count = int(state.range(0));
    const ImportFiles& files = importFilesOf(count);
    PointTable table(QStringLiteral("PointTable"));
    PointTable source(QStringLiteral("IMPBase"));
    NoQuestions questions;
    BaseImport::Hooks hooks;
    hooks.choices = [] {
        return BaseImport::Choices{true, false, BaseImport::NameRule::Add};
    };
    for (auto _ : state) {
        state.PauseTiming();
        table.close();
        loadFromFile(table, files.base, BaseFileFormat());
        state.ResumeTiming();
        BaseImport import(table, source, questions, hooks);
        ReadOptions options;
        options.like = table.fields();
        const bool complete = import.run([&](PointTable& into) {
            readRecordsFromFile(files.csv, ExchangeFormat::Csv, into, options);
        });
        if (!complete)
            state.SkipWithError("import failed");
    }
    state.counters["records"] = double(table.recordCount());
}
BENCHMARK(BM_ImportCsv)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvora

BENCHMARK_MAIN();
