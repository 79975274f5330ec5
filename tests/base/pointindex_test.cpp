/*
 * Checks PointIndex, a spatial index of points keyed by slot, and VisiblePointIndex, which keeps
 * one in step with a table's visible records. Seeded random coordinates and rectangles reach both
 * int32 extremes and a crowded spot. Every query result is compared with a brute-force scan,
 * either of a std::map or of the table read through its fields, and indexedIn also fails on a slot
 * reported twice. Two fixed tests check that held notifications leave the follower empty until
 * release, and that float and string coordinates are read the way the table's asInteger reads
 * them.
 */
#include "pointindex.h"
#include "pointtable.h"
#include "visiblepoints.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace kelvora {
namespace {

// A coordinate as users and damaged files give them: mostly on a small map,
// some in one crowded spot, a few far off or at the ends of the range.
std::int32_t randomCoordinate(std::mt19937& random)
{
    // kind picks the spread: 1 in 20 within 2 of the minimum, 1 in 20 within 2 of the maximum, 1
    // in 20 over ±1,000,000, 3 in 20 at 700 to 704, and the other 14 in 20 in 0 to 1999.
    const int kind = int(random() % 20);
    if (kind == 0)
        return std::numeric_limits<std::int32_t>::min() + std::int32_t(random() % 3);
    if (kind == 1)
        return std::numeric_limits<std::int32_t>::max() - std::int32_t(random() % 3);
    if (kind == 2)
        return std::int32_t(random() % 2'000'000) - 1'000'000;
    if (kind < 6)
        return 700 + std::int32_t(random() % 5);
    return std::int32_t(random() % 2000);
}

QRect randomRect(std::mt19937& random)
{
    // The bounds are held in 64 bits, so left or top plus an offset can pass the int range without
    // overflow before the clamp.
    constexpr std::int64_t low = std::numeric_limits<int>::min();
    constexpr std::int64_t high = std::numeric_limits<int>::max();
    // One rectangle in ten covers the whole int plane.
    if (random() % 10 == 0)
        return QRect(QPoint(int(low), int(low)), QPoint(int(high), int(high)));
    const auto clamp = [&](std::int64_t v) {
        return int(std::clamp(v, low, high));
    };
    // Example: min + 1 - 50 would wrap in 32 bits. Here it stays negative in 64 bits and the clamp
    // turns it into min.
    const std::int64_t left = std::int64_t(randomCoordinate(random)) - 50;
    const std::int64_t top = std::int64_t(randomCoordinate(random)) - 50;
    // Each corner sits up to 599 past left or top. Near the maximum the clamp pulls a corner back
    // to max, which shrinks the rectangle but keeps right at or above left.
    return QRect(QPoint(clamp(left), clamp(top)),
                 QPoint(clamp(left + random() % 600), clamp(top + random() % 600)));
}

std::set<Slot> indexedIn(const PointIndex& index, const QRect& rect)
{
    std::set<Slot> found;
    index.forEachIn(rect, [&](const IndexedPoint& point) {
        EXPECT_TRUE(found.insert(point.slot).second) << "visited twice: " << point.slot;
    });
    return found;
}

// The test is inclusive on all four edges, as QRect's right() and bottom() are. The coordinates
// come in as int64, so the comparison narrows nothing.
bool inside(const QRect& rect, std::int64_t x, std::int64_t y)
{
    return x >= rect.left() && x <= rect.right() && y >= rect.top() && y <= rect.bottom();
}

// The index on its own against a plain map of the same points, through long
// runs of moves, additions and removals that make buckets overflow, points
// stray off the grid and the grid get laid out again.
class PointIndexAlone : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(PointIndexAlone, FindsWhatAScanFinds)
{
    std::mt19937 random(GetParam());
    std::map<Slot, IndexedPoint> truth;
    PointIndex index;
    std::vector<IndexedPoint> initial;
    // Slots rise in order and about one in four is skipped, so assign receives distinct slots with
    // gaps.
    for (Slot slot = 0; slot < 1 + random() % 3000; ++slot)
        if (random() % 4)
            initial.push_back({randomCoordinate(random), randomCoordinate(random), slot});
    index.assign(initial);
    for (const IndexedPoint& point : initial)
        truth[point.slot] = point;

    for (int step = 0; step < 6000; ++step) {
        // Slots up to 4999 go past the initial range, so steps both move existing points and add
        // new ones. Removing an absent slot is also exercised.
        const Slot slot = Slot(random() % 5000);
        if (random() % 3 == 0) {
            // remove must report whether the slot was present, exactly as erase does on the map.
            EXPECT_EQ(index.remove(slot), truth.erase(slot) == 1);
        } else {
            const IndexedPoint point{randomCoordinate(random), randomCoordinate(random), slot};
            index.place(point);
            truth[slot] = point;
        }
        // Full checks run on steps 0, 500, ..., 5500, which is 12 per seed.
        if (step % 500 != 0)
            continue;
        ASSERT_EQ(index.size(), truth.size());
        for (int query = 0; query < 20; ++query) {
            const QRect rect = randomRect(random);
            std::set<Slot> expected;
            for (const auto& [slot, point] : truth)
                if (inside(rect, point.x, point.y))
                    expected.insert(slot);
            EXPECT_EQ(indexedIn(index, rect), expected);
            // estimateIn may overcount, but it must never fall below the true number of points in
            // the rectangle.
            EXPECT_GE(index.estimateIn(rect), expected.size());
        }
    }
    for (const auto& [slot, point] : truth) {
        ASSERT_TRUE(index.contains(slot));
        EXPECT_EQ(index.point(slot).x, point.x);
        EXPECT_EQ(index.point(slot).y, point.y);
    }
    // This slot lies beyond the 0 to 4999 range ever drawn.
    EXPECT_FALSE(index.contains(Slot(999'999)));
}

INSTANTIATE_TEST_SUITE_P(Seeds, PointIndexAlone, ::testing::Values(1u, 2u, 3u, 17u, 2024u, 99991u));

// The index that follows a table against a scan of the table's visible
// records, read through its fields, after each of a random run of the edits
// a user and the program make: appends, moves, deletes, filters, sorts,
// empties, closes and loads.
class VisiblePointIndexFollows : public ::testing::TestWithParam<unsigned>
{
protected:
    // About one write in 15 clears X instead of setting it, so the follower must treat an empty X
    // the way asInteger reads it. NAME_EN gets a random number as text so that the name sort has
    // something to order.
    void writePoint(std::int32_t x, std::int32_t y)
    {
        if (random() % 15 == 0)
            table.fieldByName(u"X").clear();
        else
            table.fieldByName(u"X").setAsInteger(x);
        table.fieldByName(u"Y").setAsInteger(y);
        table.fieldByName(u"NAME_EN").setAsString(QString::number(random() % 100));
    }
    // Fills through BulkLoad, which writes fields 0 and 1 by index rather than through append and
    // post. addRecord receives 3 for about one record in 25 and 0 otherwise.
    void load(int count)
    {
        BulkLoad bulk(table, std::size_t(count));
        for (int i = 0; i < count; ++i) {
            const Slot slot = bulk.addRecord(random() % 25 == 0 ? 3 : 0);
            bulk.setInteger(0, slot, randomCoordinate(random));
            bulk.setInteger(1, slot, randomCoordinate(random));
        }
        bulk.finish();
    }
    void randomEdit()
    {
        // rows is read once, before the switch. Every case that picks a row checks it first,
        // because an empty view has no row to pick.
        const int rows = table.visibleCount();
        // There are 14 outcomes: appends and edits take 3 each and deletes 2, then filter, sort,
        // dropping the sort, empty, close-and-reopen and bulk load take one each. empty and close
        // act only one time in four.
        switch (random() % 14) {
        case 0:
        case 1:
        case 2:
            table.append();
            writePoint(randomCoordinate(random), randomCoordinate(random));
            table.post();
            break;
        case 3:
        case 4:
        case 5:
            if (rows > 0) {
                table.setCurrentRow(int(random() % unsigned(rows)));
                table.edit();
                writePoint(randomCoordinate(random), randomCoordinate(random));
                table.post();
            }
            break;
        case 6:
        case 7:
            if (rows > 0) {
                table.setCurrentRow(int(random() % unsigned(rows)));
                table.deleteRecord();
            }
            break;
        case 8:
            // The filter is either a disc of radius 300 around (700, 700), which covers the
            // crowded spot, or X > 1000. Filtering is switched on two times in three.
            table.setFilter(random() % 2 ? QStringLiteral("(X-700)*(X-700)+(Y-700)*(Y-700)<=90000")
                                         : QStringLiteral("X > 1000"));
            table.setFiltered(random() % 3 != 0);
            break;
        case 9:
            table.setSortFields(random() % 2 ? QStringLiteral("X") : QStringLiteral("NAME_EN"));
            table.sort();
            break;
        case 10:
            table.dropSortOrder();
            break;
        case 11:
            if (random() % 4 == 0)
                table.empty();
            break;
        case 12:
            if (random() % 4 == 0) {
                table.close();
                table.open();
            }
            break;
        case 13:
            load(int(random() % 300));
            break;
        }
    }
    void expectIndexMatchesTable()
    {
        const PointIndex& index = follower->index();
        // The follower holds exactly the visible records, so its size must equal visibleCount
        // under any filter.
        ASSERT_EQ(index.size(), std::size_t(table.visibleCount()));
        std::vector<IndexedPoint> scanned;
        // The scan moves the cursor, so the current row is saved and put back when there is one,
        // leaving the next edit where the last one left it.
        const int current = table.currentRow();
        for (int row = 0; row < table.visibleCount(); ++row) {
            table.setCurrentRow(row);
            scanned.push_back({table.fieldByName(u"X").asInteger(),
                               table.fieldByName(u"Y").asInteger(), table.slotAtRow(row)});
            ASSERT_TRUE(index.contains(scanned.back().slot));
            EXPECT_EQ(index.point(scanned.back().slot).x, scanned.back().x);
            EXPECT_EQ(index.point(scanned.back().slot).y, scanned.back().y);
        }
        if (current >= 0)
            table.setCurrentRow(current);
        for (int query = 0; query < 5; ++query) {
            const QRect rect = randomRect(random);
            std::set<Slot> expected;
            for (const IndexedPoint& point : scanned)
                if (inside(rect, point.x, point.y))
                    expected.insert(point.slot);
            EXPECT_EQ(indexedIn(index, rect), expected);
        }
    }

    // follower is declared after table, so it is destroyed first, while the table it follows still
    // exists.
    std::mt19937 random{GetParam()};
    PointTable table{QStringLiteral("PointTable")};
    std::unique_ptr<VisiblePointIndex> follower;
};

TEST_P(VisiblePointIndexFollows, TheVisibleRecordsThroughRandomEdits)
{
    table.open();
    load(int(random() % 500));
    // The follower is created after the first load, so it must start from the existing records
    // rather than learn them from notifications.
    follower = std::make_unique<VisiblePointIndex>(table);
    for (int step = 0; step < 400; ++step) {
        randomEdit();
        expectIndexMatchesTable();
        // Stopping at the first failing step makes the report name that step instead of piling up
        // later failures.
        if (::testing::Test::HasFailure())
            FAIL() << "after step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, VisiblePointIndexFollows,
                         ::testing::Values(5u, 8u, 13u, 21u, 34u, 55u, 89u, 144u));

// While notifications are held (an import) records are deleted and their
// slots reused unseen; a painter must not be handed a slot that now holds
// another record or none.
TEST(VisiblePoints, NoSlotIsNamedWhileNotificationsAreHeld)
{
    PointTable table(QStringLiteral("PointTable"));
    table.open();
    for (int i = 0; i < 3; ++i) {
        table.append();
        table.fieldByName(u"X").setAsInteger(i);
        table.fieldByName(u"Y").setAsInteger(i);
        table.post();
    }
    // The follower starts with all three points. The delete then frees a slot, which the append
    // may reuse while the hold is on.
    const VisiblePointIndex follower(table);
    ASSERT_EQ(follower.index().size(), 3u);
    NotificationHold hold(table);
    table.first();
    table.deleteRecord();
    table.append();
    table.fieldByName(u"X").setAsInteger(500);
    table.fieldByName(u"Y").setAsInteger(600);
    table.post();
    // While notifications are held the index is empty, so no slot is handed out at all.
    EXPECT_EQ(follower.index().size(), 0u);
    hold.release();
    // On release the index matches the table again: three points, exactly one of them at X = 500.
    ASSERT_EQ(follower.index().size(), 3u);
    int moved = 0;
    for (int row = 0; row < table.visibleCount(); ++row)
        moved += follower.index().point(table.slotAtRow(row)).x == 500 ? 1 : 0;
    EXPECT_EQ(moved, 1);
}

TEST(VisiblePoints, ReadCoordinatesOfAnyTypeAsTheTableReadsIntegers)
{
    PointTable table(QStringLiteral("PointTable"));
    // X starts as an integer definition and is retyped to Float, and y is a 20-character string
    // named in lower case. fieldByName(u"Y") still finds y, since the lookup ignores letter case.
    FieldDef x = FieldDef::integer(QStringLiteral("X"));
    x.type = FieldType::Float;
    table.setFields({FieldDef::string(QStringLiteral("y"), 20), x});
    table.open();
    struct Case
    {
        double x;
        QString y;
    };
    // The cases cover fractions, a number padded with spaces, a non-number, a never-set string and
    // values far outside int32. The test requires only that the follower agrees with asInteger on
    // each one.
    const Case cases[] = {{2.5, QStringLiteral(" 17 ")},
                          {-3.5, QStringLiteral("abc")},
                          {1e300, QString()},
                          {-1e300, QStringLiteral("-40")}};
    for (const Case& c : cases) {
        table.append();
        table.fieldByName(u"X").setAsFloat(c.x);
        // A null y leaves the field unset rather than writing an empty string.
        if (!c.y.isNull())
            table.fieldByName(u"Y").setAsString(c.y);
        table.post();
    }
    const VisiblePointIndex follower(table);
    ASSERT_EQ(follower.index().size(), 4u);
    for (int row = 0; row < 4; ++row) {
        table.setCurrentRow(row);
        const IndexedPoint& point = follower.index().point(table.slotAtRow(row));
        EXPECT_EQ(point.x, table.fieldByName(u"X").asInteger()) << "row " << row;
        EXPECT_EQ(point.y, table.fieldByName(u"Y").asInteger()) << "row " << row;
    }
}

} // namespace
} // namespace kelvora
