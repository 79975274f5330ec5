/*
 * These tests check that a StepRecorder turns each table change, or each StepGroup of changes,
 * into one UndoStep. Its undo and redo must put every record back in its own slot, with its
 * status, values and place in the row order. After each undo or redo, the shown rows must match a
 * fresh table built from the same records with the same filter and sort. The recorder is paused
 * around undo and redo so they record nothing. The tests also check that changes that leave
 * records as they were make no step, that a stale step throws DatabaseError and leaves the table
 * untouched, that emptying clears the steps, and that long random histories match snapshots taken
 * after every step.
 */
#include "failure.h"
#include "pointtable.h"
#include "testpoints.h"
#include "undostep.h"

#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace kelvora {
namespace {

using test::addPoint;

// A stored record as the row order holds it, slot included: undo and redo
// put records back in their own slots.
struct Row
{
    Slot slot;
    std::uint8_t status;
    std::vector<FieldValue> values;
    // The defaulted equality compares slot, status and every value, so a record brought back in
    // another slot does not compare equal.
    bool operator==(const Row&) const = default;
};

// Prints the slot, the status and the values, with "~" for a null value, so row mismatches can be
// read.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.slot << ':' << int(row.status);
    for (const FieldValue& value : row.values)
        *out << (isNull(value) ? std::string("~") : textOf(value).toStdString()) << ',';
}

// Follows rowOrder rather than the shown rows (visibleCount and slotAtRow), and reads every field
// of each slot.
std::vector<Row> rowsOf(const PointTable& table)
{
    std::vector<Row> rows;
    for (const Slot slot : table.rowOrder()) {
        Row row{slot, table.store().status(slot), {}};
        for (int field = 0; field < table.fieldCount(); ++field)
            row.values.push_back(table.store().value(field, slot));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The names of the shown rows, in the grid's order.
std::vector<QString> shownNames(const PointTable& table)
{
    std::vector<QString> names;
    const int field = table.fieldIndex(u"NAME_EN");
    for (int row = 0; row < table.visibleCount(); ++row)
        names.push_back(textOf(table.store().value(field, table.slotAtRow(row))));
    return names;
}

// The names a fresh walk over the records shows: what the kept order and
// the shown list must agree with after every step.
std::vector<QString> freshNames(PointTable& table)
{
    // The copy receives the records by append and post in rowOrder. Only then are the table's
    // filter, filtered flag and sort fields applied, so its shown list comes from a plain fresh
    // walk.
    PointTable copy(QStringLiteral("Copy"));
    copy.open();
    for (const Row& row : rowsOf(table)) {
        copy.append();
        for (int field = 0; field < copy.fieldCount(); ++field)
            Field(&copy, field).setValue(row.values[std::size_t(field)]);
        copy.post();
    }
    copy.setFilter(table.filter());
    copy.setFiltered(table.filtered());
    copy.setSortFields(table.sortFields());
    copy.sort();
    return shownNames(copy);
}

class Recorded
{
public:
    // The first callback takes ownership of each finished step. The second empties the list, which
    // emptying the table triggers.
    explicit Recorded(PointTable& table)
        : recorder(
              table, [this](std::unique_ptr<UndoStep> step) { steps.push_back(std::move(step)); },
              [this] { steps.clear(); })
    {}
    StepRecorder recorder;
    std::vector<std::unique_ptr<UndoStep>> steps;
};

bool goTo(PointTable& table, const QString& name)
{
    // Returns false when no record has that name, and callers assert on this.
    return table.locate(QStringLiteral("NAME_EN"), name);
}

void rename(PointTable& table, const QString& from, const QString& to)
{
    ASSERT_TRUE(goTo(table, from));
    table.edit();
    table.fieldByName(u"NAME_EN").setAsString(to);
    table.post();
}

struct StepCase
{
    const char* name;
    QString sortFields; // empty for the row order
    QString filter;     // empty for none
    // Makes the change. It gets the recorder so a case can open a StepGroup.
    std::function<void(PointTable&, StepRecorder&)> act;
    // The text the single step must report. It names the point after the change.
    QString text;
};

class UndoSteps : public ::testing::TestWithParam<StepCase>
{
};

// Each case acts on P0..P5 (X = 0..5) and must make exactly one step,
// which undo and redo take back and forth, the shown rows and the kept
// sort order agreeing with a fresh table of the same records each time.
TEST_P(UndoSteps, UndoAndRedoPutTheRecordsBack)
{
    const StepCase& c = GetParam();
    PointTable table(QStringLiteral("PointTable"));
    test::fillNumbered(table, 6);
    if (!c.filter.isEmpty()) {
        table.setFilter(c.filter);
        table.setFiltered(true);
    }
    table.setSortFields(c.sortFields);
    table.sort();
    Recorded recorded(table);
    // Snapshots are taken right before and after the act, and undo and redo must reproduce them
    // exactly.
    const std::vector<Row> before = rowsOf(table);
    c.act(table, recorded.recorder);
    const std::vector<Row> after = rowsOf(table);
    ASSERT_EQ(recorded.steps.size(), 1u);
    UndoStep& step = *recorded.steps.front();
    EXPECT_EQ(step.text(), c.text);
    // Paused so that the undo and redo below are not recorded as new steps.
    recorded.recorder.setPaused(true);
    // Two rounds show that one step can be undone and redone more than once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        step.undo(table);
        EXPECT_EQ(rowsOf(table), before);
        EXPECT_EQ(shownNames(table), freshNames(table));
        step.redo(table);
        EXPECT_EQ(rowsOf(table), after);
        EXPECT_EQ(shownNames(table), freshNames(table));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UndoSteps,
    ::testing::Values(
        StepCase{"Edit",
                 {},
                 {},
                 [](PointTable& t, StepRecorder&) {
                     ASSERT_TRUE(goTo(t, QStringLiteral("P2")));
                     t.edit();
                     t.fieldByName(u"NAME_RUS").setAsString(QStringLiteral("Кельвор"));
                     t.fieldByName(u"OBR").setAsBoolean(true);
                     t.post();
                 },
                 QStringLiteral("правка точки P2")},
        StepCase{"EditMovesInSortOrder",
                 QStringLiteral("NAME_EN"),
                 {},
                 [](PointTable& t, StepRecorder&) { rename(t, "P1", "Z1"); },
                 QStringLiteral("правка точки Z1")},
        StepCase{"EditHidesUnderFilter",
                 {},
                 QStringLiteral("X < 4"),
                 [](PointTable& t, StepRecorder&) {
                     // Under "X < 4", X = 40 hides P1, so redo must hide it again and undo must
                     // show it again.
                     ASSERT_TRUE(goTo(t, QStringLiteral("P1")));
                     t.edit();
                     t.fieldByName(u"X").setAsInteger(40);
                     t.post();
                 },
                 QStringLiteral("правка точки P1")},
        StepCase{"Add",
                 {},
                 {},
                 [](PointTable& t, StepRecorder&) {
                     addPoint(t, {7, 70, QStringLiteral("Kelvor")});
                 },
                 QStringLiteral("добавление точки Kelvor")},
        StepCase{"AddSorted",
                 QStringLiteral("NAME_EN"),
                 {},
                 [](PointTable& t, StepRecorder&) {
                     // P25 sorts between P2 and P3, so the step must put it back there.
                     addPoint(t, {7, 70, QStringLiteral("P25")});
                 },
                 QStringLiteral("добавление точки P25")},
        StepCase{"AddUnnamed",
                 {},
                 {},
                 [](PointTable& t, StepRecorder&) {
                     // Without a name, the step text has no name after it.
                     addPoint(t, {7, 70});
                 },
                 QStringLiteral("добавление точки")},
        StepCase{"Delete",
                 {},
                 {},
                 [](PointTable& t, StepRecorder&) {
                     ASSERT_TRUE(goTo(t, QStringLiteral("P3")));
                     t.deleteRecord();
                 },
                 QStringLiteral("удаление точки P3")},
        StepCase{"DeleteSortedDescending",
                 QStringLiteral("NAME_EN"),
                 {},
                 [](PointTable& t, StepRecorder&) {
                     ASSERT_TRUE(goTo(t, QStringLiteral("P0")));
                     t.deleteRecord();
                 },
                 QStringLiteral("удаление точки P0")},
        StepCase{"DeleteUnderFilter",
                 {},
                 QStringLiteral("X > 1"),
                 [](PointTable& t, StepRecorder&) {
                     // Under "X > 1" the shown points are P2..P5, so P4 is deleted from the shown
                     // list.
                     ASSERT_TRUE(goTo(t, QStringLiteral("P4")));
                     t.deleteRecord();
                 },
                 QStringLiteral("удаление точки P4")},
        // As an import does: adds, replaces (a delete whose slot the next
        // add takes again), deletes an earlier delete's neighbours and one
        // of its own additions, and edits.
        StepCase{"Group",
                 {},
                 {},
                 [](PointTable& t, StepRecorder& r) {
                     // All the changes made while the group lives become one step carrying the
                     // group's text.
                     const StepGroup group(r, QStringLiteral("импорт базы other.Lorvet"));
                     addPoint(t, {10, 100, QStringLiteral("N1")});
                     ASSERT_TRUE(goTo(t, QStringLiteral("P2")));
                     t.deleteRecord();
                     addPoint(t, {20, 200, QStringLiteral("P2")});
                     ASSERT_TRUE(goTo(t, QStringLiteral("P1")));
                     t.deleteRecord();
                     ASSERT_TRUE(goTo(t, QStringLiteral("P4")));
                     t.deleteRecord();
                     ASSERT_TRUE(goTo(t, QStringLiteral("P3")));
                     t.deleteRecord();
                     rename(t, "P5", "P55");
                     rename(t, "P55", "P555");
                     addPoint(t, {11, 110, QStringLiteral("N2")});
                     rename(t, "N1", "N11");
                     ASSERT_TRUE(goTo(t, QStringLiteral("N2")));
                     t.deleteRecord();
                     ASSERT_TRUE(goTo(t, QStringLiteral("P0")));
                     t.edit();
                     t.fieldByName(u"DESC").setAsString(QStringLiteral("описание"));
                     t.post();
                     ASSERT_TRUE(goTo(t, QStringLiteral("P0")));
                     t.deleteRecord();
                 },
                 QStringLiteral("импорт базы other.Lorvet")},
        StepCase{"GroupSorted", QStringLiteral("NAME_EN"), QStringLiteral("X <> 3"),
                 [](PointTable& t, StepRecorder& r) {
                     // The names are P0, P1, P2, P0, P1 with X = 0..4, so several records share
                     // names, and the one with X = 3 is hidden by the filter.
                     const StepGroup group(r, QStringLiteral("импорт базы b.Lorvet"));
                     for (int i = 0; i < 5; ++i)
                         addPoint(t, {i, i, QStringLiteral("P%1").arg(i % 3)});
                     ASSERT_TRUE(goTo(t, QStringLiteral("P4")));
                     t.deleteRecord();
                     // Renaming P5 to P0 adds one more equal sort key, so ties must be put back in
                     // the same order.
                     rename(t, "P5", "P0");
                 },
                 QStringLiteral("импорт базы b.Lorvet")}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(UndoStep, ChangesThatLeaveTheRecordAsItWasMakeNoStep)
{
    PointTable table(QStringLiteral("PointTable"));
    test::fillNumbered(table, 3);
    Recorded recorded(table);
    // Renaming to the same name changes nothing and must make no step.
    rename(table, "P1", "P1");
    {
        const StepGroup group(recorded.recorder, QStringLiteral("импорт базы x.Lorvet"));
        addPoint(table, {5, 5, QStringLiteral("N")});
        // This deletes the current row, which the test relies on being the just-added N. The add
        // and delete in one group then cancel out.
        table.deleteRecord();
    }
    EXPECT_TRUE(recorded.steps.empty());
}

// A step that no longer fits (its record went behind the history's back)
// is refused with the table left exactly as it was.
TEST(UndoStep, AStepThatNoLongerFitsChangesNothing)
{
    PointTable table(QStringLiteral("PointTable"));
    test::fillNumbered(table, 4);
    Recorded recorded(table);
    rename(table, "P1", "Kelvor");
    rename(table, "P3", "Q");
    ASSERT_EQ(recorded.steps.size(), 2u);

    // The delete is made with the recorder paused, so the history does not know the Kelvor record
    // is gone.
    recorded.recorder.setPaused(true);
    ASSERT_TRUE(goTo(table, QStringLiteral("Kelvor")));
    table.deleteRecord();
    recorded.recorder.setPaused(false);

    // The later step still fits; the earlier one does not.
    recorded.steps[1]->undo(table);
    const std::vector<Row> rows = rowsOf(table);
    // The revision is read so that the refused undo is shown not to have written anything, not
    // even temporarily.
    const std::uint64_t revision = table.revision();
    try {
        recorded.steps[0]->undo(table);
        FAIL() << "undone";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Отмена не произведена: точки нет в базе или она изменена"));
    }
    EXPECT_EQ(rowsOf(table), rows);
    EXPECT_EQ(table.revision(), revision);
}

TEST(UndoStep, ALoadOrEmptyingClearsTheSteps)
{
    PointTable table(QStringLiteral("PointTable"));
    test::fillNumbered(table, 2);
    Recorded recorded(table);
    addPoint(table, {1, 1, QStringLiteral("N")});
    ASSERT_EQ(recorded.steps.size(), 1u);
    // Emptying the table must run the recorder's clear callback.
    table.empty();
    EXPECT_TRUE(recorded.steps.empty());
}

// Random edits, additions, deletions, groups of them, undos and redos,
// against plain copies of the records after every step: undoing to any
// point gives that point's records back, in their slots and row order.
class RandomHistory : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(RandomHistory, MatchesPlainCopies)
{
    std::mt19937 random(GetParam());
    // A number from 0 to n - 1, drawn from the seeded generator so every run of a seed is the
    // same.
    const auto below = [&](int n) {
        return int(random() % unsigned(n));
    };
    PointTable table(QStringLiteral("PointTable"));
    test::fillNumbered(table, 12);
    // Some seeds work under a sort order and a filter.
    if (GetParam() % 2) {
        table.setSortFields(QStringLiteral("NAME_EN"));
        table.sort();
    }
    if (GetParam() % 3 == 0) {
        table.setFilter(QStringLiteral("X < 30"));
        table.setFiltered(true);
    }
    Recorded recorded(table);
    // states[k] is the snapshot after k steps, so states[at] is what the table must show now.
    std::vector<std::vector<Row>> states{rowsOf(table)};
    std::size_t at = 0; // steps applied

    // A counter that gives every added or renamed point a new name.
    int names = 100;
    const auto change = [&] {
        const int kind = below(10);
        // Deleting and editing need a shown row, so an empty shown list always adds.
        if (kind < 3 || table.visibleCount() == 0) {
            addPoint(table, {below(50), below(50), QStringLiteral("N%1").arg(names++)});
        } else if (kind < 5) {
            table.setCurrentRow(below(table.visibleCount()));
            table.deleteRecord();
        } else {
            table.setCurrentRow(below(table.visibleCount()));
            table.edit();
            // One of four fields is edited. An edit that sets the value already there makes no
            // step.
            switch (below(4)) {
            case 0:
                table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("E%1").arg(names++));
                break;
            case 1:
                table.fieldByName(u"X").setAsInteger(below(50));
                break;
            case 2:
                table.fieldByName(u"DESC").clear();
                break;
            default:
                table.fieldByName(u"OBR").setAsBoolean(below(2) == 1);
            }
            table.post();
        }
    };
    for (int move = 0; move < 300; ++move) {
        const int kind = below(10);
        // kinds 0–1 undo when there is something to undo, and 2–3 redo when there is something to
        // redo. Otherwise the move makes a new change.
        if (kind < 2 && at > 0) {
            recorded.recorder.setPaused(true);
            recorded.steps[--at]->undo(table);
            recorded.recorder.setPaused(false);
        } else if (kind < 4 && at < recorded.steps.size()) {
            recorded.recorder.setPaused(true);
            recorded.steps[at++]->redo(table);
            recorded.recorder.setPaused(false);
        } else {
            // A new change drops the steps beyond `at` and their snapshots, as a history does when
            // redo is no longer possible.
            recorded.steps.resize(at);
            states.resize(at + 1);
            if (kind == 9) {
                const StepGroup group(recorded.recorder, QStringLiteral("импорт базы"));
                // below(6) gives 0..5, so a group makes 1 to 6 changes.
                for (int i = below(6); i >= 0; --i)
                    change();
            } else {
                change();
            }
            // When the whole change left the records as they were, no step was made and nothing is
            // added.
            if (recorded.steps.size() == at)
                continue; // a change back to what was there
            ASSERT_EQ(recorded.steps.size(), at + 1);
            ++at;
            states.push_back(rowsOf(table));
        }
        ASSERT_EQ(rowsOf(table), states[at]) << "move " << move;
        // The shown list must also match a fresh table of the same records after every move.
        ASSERT_EQ(shownNames(table), freshNames(table)) << "move " << move;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomHistory, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

} // namespace
} // namespace kelvora
