/*
 * Tests PointBase, which reaches a PointTable through table() and tracks whether it differs from
 * the last markClean, by way of its revision counter, its pending-edit check and its
 * modifiedChanged and fileNameChanged signals. The parameterised suite repeats the ModifiedState
 * steps against the base and adds held notifications and empty(); it also checks that the last
 * modifiedChanged signal agrees with isModified(). Further tests cover markClean during a pending
 * edit, a load raising the revision, and the order and revisions of the table's per-record
 * signals.
 */
#include "basefile.h"
#include "pointbase.h"
#include "testpoints.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using test::addPoint;

struct Step
{
    const char* name;
    std::function<void(PointTable&)> act;
    bool modifies;
};

class PointBaseSteps : public ::testing::TestWithParam<Step>
{
};

// Each step runs on an open table of three points (X = 1, 2, 3) just marked
// clean, the cursor on the first.
TEST_P(PointBaseSteps, CountOnlyChangesThatWereKept)
{
    // Changes made on this table reference are the ones the base tracks.
    PointBase base;
    PointTable& table = base.table();
    table.open();
    for (int x = 1; x <= 3; ++x)
        addPoint(table, {x});
    table.first();
    // markClean after setup makes the three posts the clean baseline. The spy is attached only
    // afterwards, so it hears the step alone.
    base.markClean();
    ASSERT_FALSE(base.isModified());
    QSignalSpy told(&base, &PointBase::modifiedChanged);
    GetParam().act(table);
    EXPECT_EQ(base.isModified(), GetParam().modifies);
    // What was told last is what holds now (a written field that was then
    // cancelled is told both ways).
    const bool lastTold = !told.isEmpty() && told.last().first().toBool();
    EXPECT_EQ(lastTold, GetParam().modifies);
}

const Step steps[] = {
    {"CursorMoves",
     [](PointTable& t) {
         t.next();
         t.last();
         t.prior();
         t.setCurrentRow(0);
     },
     false},
    {"CancelledEdit",
     [](PointTable& t) {
         t.edit();
         t.fieldByName(u"X").setAsInteger(50);
         t.cancel();
     },
     false},
    {"CancelledAppend",
     [](PointTable& t) {
         t.append();
         t.fieldByName(u"X").setAsInteger(50);
         t.cancel();
     },
     false},
    {"PostedAppend", [](PointTable& t) { addPoint(t, {9}); }, true},
    {"PostedEdit",
     [](PointTable& t) {
         t.edit();
         t.fieldByName(u"X").setAsInteger(50);
         t.post();
     },
     true},
    // A posted edit is a change even when it wrote back the same value.
    {"PostedEditOfTheSameValue",
     [](PointTable& t) {
         t.edit();
         t.fieldByName(u"X").setAsInteger(1);
         t.post();
     },
     true},
    {"Delete", [](PointTable& t) { t.deleteRecord(); }, true},
    {"AppendHiddenByTheFilter",
     [](PointTable& t) {
         t.setFilter(QStringLiteral("X < 100"));
         t.setFiltered(true);
         addPoint(t, {500});
     },
     true},
    {"EditThatHidesTheRecord",
     [](PointTable& t) {
         t.setFilter(QStringLiteral("X < 100"));
         t.setFiltered(true);
         t.edit();
         t.fieldByName(u"X").setAsInteger(500);
         t.post();
     },
     true},
    // Not posted yet, but a settle would post it.
    {"WrittenEditLeftPending",
     [](PointTable& t) {
         t.edit();
         t.fieldByName(u"X").setAsInteger(50);
     },
     true},
    {"WrittenAppendLeftPending",
     [](PointTable& t) {
         t.append();
         t.fieldByName(u"X").setAsInteger(50);
     },
     true},
    {"UntouchedAppendLeftPending", [](PointTable& t) { t.append(); }, false},
    {"FilteringAndSorting",
     [](PointTable& t) {
         t.setFilter(QStringLiteral("X > 1"));
         t.setFiltered(true);
         t.setFiltered(false);
         t.setSortFields(QStringLiteral("X"));
         t.sort();
     },
     false},
    // Changes made while the views are held back count all the same.
    {"PostWhileNotificationsAreHeld",
     [](PointTable& t) {
         t.holdNotifications();
         addPoint(t, {3});
         t.releaseNotifications();
     },
     true},
    {"Empty", [](PointTable& t) { t.empty(); }, true},
};

INSTANTIATE_TEST_SUITE_P(Steps, PointBaseSteps, ::testing::ValuesIn(steps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PointBase, MarkCleanForgetsStoredChangesButNotAPendingOne)
{
    PointBase base;
    PointTable& table = base.table();
    EXPECT_FALSE(base.isModified());
    table.open();
    addPoint(table, {1});
    EXPECT_TRUE(base.isModified());
    base.markClean();
    EXPECT_FALSE(base.isModified());
    // After markClean the clean revision equals the current revision, which is the state
    // isModified() reads as clean.
    EXPECT_EQ(base.cleanRevision(), base.revision());

    // markClean is called during an open edit with a written field. isModified() stays true
    // because hasPendingChange counts the unposted write. The cancel drops it back to clean, since
    // the baseline was taken while that write was still pending.
    table.edit();
    table.fieldByName(u"X").setAsInteger(2);
    base.markClean();
    EXPECT_TRUE(base.hasPendingChange());
    EXPECT_TRUE(base.isModified());
    table.cancel();
    EXPECT_FALSE(base.isModified());
}

TEST(PointBase, TellsAChangedFileNameOnce)
{
    PointBase base;
    QSignalSpy told(&base, &PointBase::fileNameChanged);
    // setFileName signals only on a real change. The repeated name is silent, and clearing to an
    // empty name is a change, so it is told.
    base.setFileName(QStringLiteral("a.Lorvet"));
    base.setFileName(QStringLiteral("a.Lorvet"));
    base.setFileName(QString());
    ASSERT_EQ(told.count(), 2);
    EXPECT_EQ(told[0][0].toString(), QStringLiteral("a.Lorvet"));
    EXPECT_EQ(told[1][0].toString(), QString());
    EXPECT_TRUE(base.fileName().isEmpty());
}

// A load, and the close it begins with, raise the revision: whoever loads
// marks the base clean afterwards.
TEST(PointBase, ALoadIsAChangeUntilMarkedClean)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("b.Lorvet"));
    {
        // The writing table is scoped, so it is gone before the load begins and the file is the
        // only link between the two tables.
        PointTable source(QStringLiteral("T"));
        test::fillNumbered(source, 2);
        saveToFile(source, file, BaseFileFormat());
    }
    PointBase base;
    const std::uint64_t before = base.revision();
    loadFromFile(base.table(), file, BaseFileFormat());
    EXPECT_GT(base.revision(), before);
    EXPECT_TRUE(base.isModified());
    base.markClean();
    EXPECT_FALSE(base.isModified());
    // Closing the loaded table raises the revision again, so the base turns modified once more.
    base.table().close();
    EXPECT_TRUE(base.isModified());
}

// What an undo stack or a journal needs: which record changed, with its
// values readable before and after the change.
TEST(PointTableChanges, TellEachStoredRecordWithItsValuesBeforeAndAfter)
{
    // Each handler logs the signal, the slot, X read from the store at that moment (-1 once the
    // slot is free) and the table revision. The list therefore shows whether a value is read
    // before or after the revision step.
    PointTable table(QStringLiteral("T"));
    test::fillNumbered(table, 2);
    const int x = table.fieldIndex(u"X");
    QStringList heard;
    const auto record = [&](const char* what) {
        // what points to a string literal, so copying the pointer into the handler stays valid
        // after record returns.
        return [&heard, &table, x, what](Slot slot) {
            heard << QStringLiteral("%1 %2 X=%3 r%4")
                         .arg(QLatin1String(what))
                         .arg(slot)
                         .arg(table.store().isFree(slot) ? -1 : table.store().integer(x, slot))
                         .arg(table.revision());
        };
    };
    QObject::connect(&table, &PointTable::recordAdded, record("added"));
    QObject::connect(&table, &PointTable::recordAboutToChange, record("changing"));
    QObject::connect(&table, &PointTable::recordChanged, record("changed"));
    QObject::connect(&table, &PointTable::recordAboutToBeRemoved, record("removing"));
    QObject::connect(&table, &PointTable::recordRemoved, record("removed"));
    QObject::connect(&table, &PointTable::recordsReset, [&heard, &table] {
        heard << QStringLiteral("reset r%1").arg(table.revision());
    });
    const std::uint64_t start = table.revision();
    // r(n) names the revision n steps after start, so the expectation does not depend on how many
    // changes fillNumbered made.
    const auto r = [start](int step) {
        return QString::number(start + std::uint64_t(step));
    };

    table.first();
    table.edit();
    table.fieldByName(u"X").setAsInteger(40);
    table.post();
    addPoint(table, {7});
    table.first();
    table.deleteRecord();
    // Cursor moves, a cancel, filtering and sorting store nothing.
    table.edit();
    table.cancel();
    table.setFilter(QStringLiteral("X > 0"));
    table.setFiltered(true);
    table.setSortFields(QStringLiteral("X"));
    table.sort();
    table.empty();
    table.close();
    table.close(); // closed already: nothing

    // Trace: the edit of slot 0 is announced at r+0 with its old X of 0 and stored at r+1 with 40.
    // The append lands in slot 2 at r+2. The delete announces slot 0 still at r+2 and reports it
    // freed at r+3. empty and the first close each reset, at r+4 and r+5, and the second close
    // adds nothing.
    EXPECT_EQ(heard,
              QStringList({QStringLiteral("changing 0 X=0 r") + r(0),
                           QStringLiteral("changed 0 X=40 r") + r(1),
                           QStringLiteral("added 2 X=7 r") + r(2),
                           QStringLiteral("removing 0 X=40 r") + r(2),
                           QStringLiteral("removed 0 X=-1 r") + r(3),
                           QStringLiteral("reset r") + r(4), QStringLiteral("reset r") + r(5)}));
}

} // namespace
} // namespace kelvora
