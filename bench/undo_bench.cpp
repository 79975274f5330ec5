// Undo: taking back an import of a tenth of the base's size into the base
// (100,000 points into 1,000,000), and what a history of single edits holds.
#include "benchdata.h"
#include "pointbase.h"
#include "undohistory.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <random>

using namespace kelvora;

namespace {

void addPoints(PointTable& table, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        table.append();
        table.fieldByName(u"X").setAsInteger(i % 16000);
        table.fieldByName(u"Y").setAsInteger(i / 16000);
        table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Imported %1").arg(i));
        table.post();
    }
}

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
            addPoints(base.table(), records, records / 10);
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

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
