// Undo: taking back an import of a tenth of the base's size into the base
// (100,000 points into 1,000,000), and what a history of single edits holds.
#include "benchdata.h"
#include "pointbase.h"
#include "sqlitepoints.h"
#include "undohistory.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <random>

using namespace kelvora;

namespace {

// The base of `range(0)` points with a tenth of that imported as one step,
// then undone: the time is the undo's, the first one, which also takes the
// added records' values for redo.
void BM_UndoImport(benchmark::State& state)
{
    const int records = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        PointBase base;
        benchdata::fillTable(base.table(), records);
        UndoHistory history(base);
        {
            const StepGroup group(history.recorder(), QStringLiteral("импорт базы b.Lorvet"));
            benchdata::postImportedPoints(base.table(), records, records / 10);
        }
        state.ResumeTiming();
        history.undo();
        state.PauseTiming();
        if (base.table().visibleCount() != records)
            state.SkipWithError("the import was not undone");
        state.ResumeTiming();
    }
    state.counters["records"] = records;
    state.counters["undone"] = records / 10;
}
BENCHMARK(BM_UndoImport)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// `range(0)` single edits of a point's Russian name on a base of 100,000
// points: the time is per edit with its step recorded, the counters what
// the history holds.
void BM_HistoryOfEdits(benchmark::State& state)
{
    const int edits = int(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PointBase base;
        PointTable& table = base.table();
        benchdata::fillTable(table, 100000);
        UndoHistory history(base);
        history.stack().setUndoLimit(0);
        std::mt19937 random(7);
        state.ResumeTiming();
        for (int i = 0; i < edits; ++i) {
            table.setCurrentRow(int(random() % 100000));
            table.edit();
            table.fieldByName(u"NAME_RUS").setAsString(QStringLiteral("Точка номер %1").arg(i));
            table.post();
        }
        state.PauseTiming();
        bytes = history.memoryBytes();
        if (history.stack().count() != edits)
            state.SkipWithError("an edit made no step");
        state.ResumeTiming();
    }
    state.counters["edits"] = edits;
    state.counters["history_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["per_edit"] = benchmark::Counter(
        double(edits), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HistoryOfEdits)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: SQLite in memory, the import's rows taken back as an editor on
// SQLite takes them back, one DELETE of their rowids in a transaction.
void BM_SqliteUndoImport(benchmark::State& state)
{
    const int records = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        benchdata::createSqlitePoints(db, records);
        benchdata::sqliteExec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO points(X, Y, NAME_EN) VALUES(?, ?, ?)", -1, &insert,
                           nullptr);
        for (int i = records; i < records + records / 10; ++i) {
            const QByteArray name = QStringLiteral("Imported %1").arg(i).toUtf8();
            sqlite3_bind_int(insert, 1, i % 16000);
            sqlite3_bind_int(insert, 2, i / 16000);
            sqlite3_bind_text(insert, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        benchdata::sqliteExec(db, "COMMIT");
        const QByteArray undo =
            QStringLiteral("DELETE FROM points WHERE rowid > %1").arg(records).toUtf8();
        state.ResumeTiming();
        benchdata::sqliteExec(db, "BEGIN");
        benchdata::sqliteExec(db, undo.constData());
        benchdata::sqliteExec(db, "COMMIT");
        state.PauseTiming();
        // The rows the DELETE took: COMMIT leaves the count.
        if (sqlite3_changes(db) != records / 10)
            state.SkipWithError("the import was not undone");
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["records"] = records;
    state.counters["undone"] = records / 10;
}
BENCHMARK(BM_SqliteUndoImport)
    ->Arg(1000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The peer of the history: SQLite in memory keeping its undo log in a table
// filled by a trigger with the statement that takes each edit back (the
// usual way to undo on SQLite). The counter is the memory the log added.
void BM_SqliteHistoryOfEdits(benchmark::State& state)
{
    const int edits = int(state.range(0));
    double mib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        benchdata::createSqlitePoints(db, 100000);
        benchdata::sqliteExec(db, "CREATE TABLE undolog(seq INTEGER PRIMARY KEY, sql TEXT)");
        benchdata::sqliteExec(db,
                              "CREATE TRIGGER points_undo AFTER UPDATE ON points BEGIN "
                              "INSERT INTO undolog VALUES(NULL, 'UPDATE points SET NAME_RUS=' || "
                              "quote(old.NAME_RUS) || ' WHERE rowid=' || old.rowid); END");
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE points SET NAME_RUS = ? WHERE rowid = ?", -1, &update,
                           nullptr);
        std::mt19937 random(7);
        const sqlite3_int64 before = sqlite3_memory_used();
        state.ResumeTiming();
        for (int i = 0; i < edits; ++i) {
            const QByteArray name = QStringLiteral("Точка номер %1").arg(i).toUtf8();
            sqlite3_bind_text(update, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(update, 2, int(random() % 100000) + 1);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        state.PauseTiming();
        mib = double(sqlite3_memory_used() - before) / (1024.0 * 1024.0);
        sqlite3_finalize(update);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["edits"] = edits;
    state.counters["history_MiB"] = mib;
    state.counters["per_edit"] = benchmark::Counter(
        double(edits), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SqliteHistoryOfEdits)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
