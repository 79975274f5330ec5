// The recovery journal: what it adds to an edit the user posts and to an
// import, what putting a day's work back after a crash takes, and SQLite's
// durable single-row commit beside it. Every file (bases, journals, SQLite
// databases) is written in a folder under the working directory, so that
// the syncs reach the same file system as the user's bases would.
#include "basefile.h"
#include "basejournal.h"
#include "benchdata.h"
#include "journalformat.h"
#include "pointtable.h"
#include "sqlitepoints.h"
#include "undostep.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace kelvora {
namespace {

QTemporaryDir& workDir()
{
    static QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/journal-bench-XXXXXX"));
    return dir;
}

// The generated points saved as a base file, once per count.
QString baseFile(int count)
{
    const QString path = workDir().filePath(QStringLiteral("points%1.Lorvet").arg(count));
    if (!QFileInfo::exists(path)) {
        PointTable table(QStringLiteral("PointTable"));
        benchdata::fillTable(table, count);
        saveToFile(table, path, BaseFileFormat());
    }
    return path;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A base loaded from its file, its undo steps recorded as the program
// records them and, when `journalled`, each step appended to its journal
// and synced before the post returns.
class Session
{
public:
    Session(int count, bool journalled) : journalled_(journalled)
    {
        path = baseFile(count);
        loadFromFile(table, path, BaseFileFormat());
        journal.setFolder(workDir().filePath(QStringLiteral("journal")));
        journal.failed = [](const QString& message) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(message));
            std::abort();
        };
        journal.baseOnDisk(path, table.rowOrder());
    }
    ~Session() { journal.discard(); }

    void edit(int row, const QString& name)
    {
        table.setCurrentRow(row);
        table.edit();
        table.fieldByName(u"NAME_RUS").setAsString(name);
        table.post();
    }

    // Undoes the last step, unjournalled, and starts the journal afresh on
    // what the table holds then.
    void undoLast()
    {
        recorder.setPaused(true);
        steps.back()->undo(table);
        recorder.setPaused(false);
        steps.pop_back();
        journal.baseOnDisk(path, table.rowOrder());
    }

    QString path;
    PointTable table{QStringLiteral("PointTable")};
    BaseJournal journal{table};
    std::vector<std::unique_ptr<UndoStep>> steps;
    double journalMs = 0; // in recordChange, since last cleared
    StepRecorder recorder{table,
                          [this](std::unique_ptr<UndoStep> step) {
                              steps.push_back(std::move(step));
                              if (!journalled_)
                                  return;
                              const auto start = std::chrono::steady_clock::now();
                              journal.recordChange(*steps.back(), false);
                              journalMs += msSince(start);
                          },
                          [this] {
                              steps.clear();
                          }};

private:
    bool journalled_;
};

std::int64_t fileSize(const QString& path)
{
    return path.isEmpty() ? 0 : QFileInfo(path).size();
}

// One edit of a random point's Russian name posted, its undo step
// recorded, with or without the journal writing and syncing it.
void postEdits(benchmark::State& state, bool journalled)
{
    const int count = int(state.range(0));
    Session session(count, journalled);
    // Every run writes names not written before, here as in SQLite's file.
    static std::mt19937 random(7);
    static int round = 0;
    const int first = round;
    // The journal file is made by the first change; that is not measured.
    session.edit(0, QStringLiteral("Первая правка"));
    for (auto _ : state)
        session.edit(int(random() % unsigned(count)),
                     QStringLiteral("Точка номер %1").arg(++round));
    if (journalled) {
        state.counters["journal_bytes_per_edit"] =
            double(fileSize(session.journal.path())) / double(round - first + 1);
        if (session.journal.path().isEmpty())
            state.SkipWithError("no journal was written");
    }
}

void BM_PostWithJournal(benchmark::State& state)
{
    postEdits(state, true);
}
BENCHMARK(BM_PostWithJournal)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_PostWithoutJournal(benchmark::State& state)
{
    postEdits(state, false);
}
BENCHMARK(BM_PostWithoutJournal)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// SQLite's peer of a posted edit: one row's NAME_RUS updated in its own
// transaction, committed with synchronous=FULL, in a database file of the
// same points.
void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

void sqliteUpdates(benchmark::State& state, const char* journalMode)
{
    const int count = int(state.range(0));
    const QByteArray path = QFile::encodeName(
        workDir().filePath(QStringLiteral("points%1-%2.sqlite").arg(count).arg(journalMode)));
    sqlite3* db = nullptr;
    const bool made = QFile::exists(QString::fromLocal8Bit(path));
    check(sqlite3_open(path.constData(), &db), db);
    benchdata::sqliteExec(db, (QByteArray("PRAGMA journal_mode=") + journalMode).constData());
    benchdata::sqliteExec(db, "PRAGMA synchronous=FULL");
    if (!made)
        benchdata::createSqlitePoints(db, count);
    sqlite3_stmt* update = nullptr;
    check(
        sqlite3_prepare_v2(db, "UPDATE points SET NAME_RUS=? WHERE rowid=?", -1, &update, nullptr),
        db);
    // A row given the value it holds is not written at all: every run
    // writes names not written before.
    static std::mt19937 random(7);
    static int round = 0;
    for (auto _ : state) {
        const QByteArray name = QStringLiteral("Точка номер %1").arg(++round).toUtf8();
        sqlite3_bind_text(update, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, sqlite3_int64(random() % unsigned(count)) + 1);
        check(sqlite3_step(update), db);
        sqlite3_reset(update);
        if (sqlite3_changes(db) != 1)
            state.SkipWithError("no row updated");
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
}

void BM_SqliteUpdateWal(benchmark::State& state)
{
    sqliteUpdates(state, "WAL");
}
BENCHMARK(BM_SqliteUpdateWal)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_SqliteUpdateRollback(benchmark::State& state)
{
    sqliteUpdates(state, "DELETE");
}
BENCHMARK(BM_SqliteUpdateRollback)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// An import of a tenth of the base's size (100,000 points into 1,000,000)
// as one step, the journal writing its one entry. The time is the whole
// import's; `journal_ms` is recordChange's share of it, `entry_MB` what the
// entry added to the file. Each import is undone, untimed, before the next.
void BM_JournalImport(benchmark::State& state)
{
    const int count = int(state.range(0));
    Session session(count, true);
    double journalMs = 0;
    std::int64_t entryBytes = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The import is not the base's first change: the file is there.
        session.edit(0, QStringLiteral("Правка %1").arg(++round));
        session.journalMs = 0;
        const std::int64_t before = fileSize(session.journal.path());
        state.ResumeTiming();
        {
            const StepGroup group(session.recorder, QStringLiteral("импорт базы b.Lorvet"));
            benchdata::postImportedPoints(session.table, count, count / 10);
        }
        state.PauseTiming();
        journalMs += session.journalMs;
        entryBytes = fileSize(session.journal.path()) - before;
        if (session.table.visibleCount() != count + count / 10)
            state.SkipWithError("the import did not add its points");
        session.undoLast();
        state.ResumeTiming();
    }
    state.counters["journal_ms"] = journalMs / double(state.iterations());
    state.counters["entry_MB"] = double(entryBytes) / 1e6;
    state.counters["imported"] = count / 10;
}
BENCHMARK(BM_JournalImport)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A day's work put back after a crash: a journal of single edits (10,000 at
// 1,000,000 points) and an import of a tenth of the base, recorded against
// the base file, decoded and replayed onto the file freshly loaded. The
// load is not timed; `peak_growth_MiB` is how far the resident memory rose
// above the loaded table's during decoding and replay.
void BM_ReplayJournal(benchmark::State& state)
{
    const int count = int(state.range(0));
    const int edits = count / 100;
    QByteArray bytes;
    {
        Session session(count, true);
        std::mt19937 random(7);
        for (int i = 0; i < edits; ++i)
            session.edit(int(random() % unsigned(count)), QStringLiteral("Точка номер %1").arg(i));
        {
            const StepGroup group(session.recorder, QStringLiteral("импорт базы b.Lorvet"));
            benchdata::postImportedPoints(session.table, count, count / 10);
        }
        QFile file(session.journal.path());
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("no journal was written");
            return;
        }
        bytes = file.readAll();
    }
    const QString path = baseFile(count);
    std::size_t entries = 0;
    std::unique_ptr<PointTable> table;
    JournalContents contents;
    std::int64_t peakGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The last replay's table and journal go outside the timing too.
        contents = JournalContents();
        table = std::make_unique<PointTable>(QStringLiteral("PointTable"));
        loadFromFile(*table, path, BaseFileFormat());
        benchdata::resetPeakResident();
        const std::int64_t resident = benchdata::residentBytes();
        state.ResumeTiming();
        contents = decodeJournal(bytes);
        replayJournal(*table, contents);
        state.PauseTiming();
        peakGrowth = std::max(peakGrowth, benchdata::peakResidentBytes() - resident);
        entries = contents.entries.size();
        if (table->visibleCount() != count + count / 10)
            state.SkipWithError("the replay did not put the import back");
        state.ResumeTiming();
    }
    state.counters["journal_MB"] = double(bytes.size()) / 1e6;
    state.counters["entries"] = double(entries);
    // The decoded journal and the replay's own working memory at their peak.
    state.counters["peak_growth_MiB"] = double(peakGrowth) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReplayJournal)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace kelvora

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
