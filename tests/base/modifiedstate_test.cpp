/*
 * Checks that a ModifiedState attached to a PointTable reports a change only for edits that were
 * stored, or that a settle would store, and never for cursor moves, cancels, filtering or sorting.
 * A parameterised suite runs each Step on the same freshly built three-point table after clearing
 * the state. Two plain tests cover clear and markModified, and the fingerprint. The fingerprint
 * test shows that holding notifications keeps modified() false while the fingerprint still
 * changes, so the two are separate measures.
 */
#include "modifiedstate.h"
#include "pointtable.h"

#include <functional>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

// The steps run in the order append, write, post: the post is what makes the record stored, and
// the PostedAppend step depends on that.
void addPoint(PointTable& table, int x)
{
    table.append();
    table.fieldByName(u"X").setAsInteger(x);
    table.post();
}

// One parameter of the suite. name becomes the test's name through the INSTANTIATE call, so it
// must be a unique identifier; act runs on the prepared table; modifies is the expected modified()
// afterwards.
struct Step
{
    const char* name;
    std::function<void(PointTable&)> act;
    bool modifies;
};

class ModifiedStateSteps : public ::testing::TestWithParam<Step>
{
};

// Each step runs on an open table of three points (X = 1, 2, 3) whose
// state was just cleared, the cursor on the first.
TEST_P(ModifiedStateSteps, CountOnlyChangesThatWereKept)
{
    PointTable table(QStringLiteral("T"));
    table.open();
    for (int x = 1; x <= 3; ++x)
        addPoint(table, x);
    // The cursor is put on X = 1, which the edit steps change and PostedEditOfTheSameValue writes
    // back unchanged.
    table.first();
    // The state is created after the three posts and then cleared, so only the step's own effect
    // can set modified().
    ModifiedState state(table);
    state.clear();
    ASSERT_FALSE(state.modified());
    GetParam().act(table);
    EXPECT_EQ(state.modified(), GetParam().modifies);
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
    {"PostedAppend", [](PointTable& t) { addPoint(t, 9); }, true},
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
         addPoint(t, 500);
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
};

INSTANTIATE_TEST_SUITE_P(Steps, ModifiedStateSteps, ::testing::ValuesIn(steps),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the state exists before addPoint, so that post counts. clear drops it, and markModified
// sets the flag by hand with no change to the table.
TEST(ModifiedState, ClearForgetsAndMarkRemembers)
{
    PointTable table(QStringLiteral("T"));
    table.open();
    ModifiedState state(table);
    addPoint(table, 1);
    EXPECT_TRUE(state.modified());
    state.clear();
    EXPECT_FALSE(state.modified());
    state.markModified();
    EXPECT_TRUE(state.modified());
}

// Every stored value feeds the fingerprint: reading it twice with nothing in between gives the
// same number, and each post that changes NAME_EN or X gives a new one.
TEST(ModifiedState, FingerprintFollowsEveryStoredValue)
{
    PointTable table(QStringLiteral("T"));
    table.open();
    ModifiedState state(table);
    addPoint(table, 1);
    const std::uint64_t one = state.fingerprint();
    EXPECT_EQ(state.fingerprint(), one);
    table.edit();
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("a"));
    table.post();
    const std::uint64_t named = state.fingerprint();
    EXPECT_NE(named, one);
    table.edit();
    table.fieldByName(u"X").setAsInteger(2);
    table.post();
    EXPECT_NE(state.fingerprint(), named);
    // Held notifications hide the change from the signals, not from the fingerprint.
    state.clear();
    const std::uint64_t before = state.fingerprint();
    // The hold covers the whole append and post, so no change notification reaches the state
    // before release.
    table.holdNotifications();
    addPoint(table, 3);
    table.releaseNotifications();
    EXPECT_FALSE(state.modified());
    EXPECT_NE(state.fingerprint(), before);
}

} // namespace
} // namespace kelvora
