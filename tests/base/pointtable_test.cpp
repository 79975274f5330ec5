/*
 * Tests PointTable as a dataset: the Closed, Browse and Insert states, case-insensitive field
 * lookup and typed field writes, navigation, post, cancel and delete, placement of posted records
 * under an installed sort order, slot reuse, change signals, bulk loads and notification holds.
 * gtest builds a fresh fixture, and so a fresh closed table, for each TEST_F. The helpers read the
 * X column straight from the store in visible row order, so they show posted values only. Failures
 * are checked by the exact text of each DatabaseError. The free functions fieldValueFor and
 * copyRecords, and the BulkLoad and NotificationHold handles, are tested alongside the table.
 */
#include "failure.h"
#include "pointtable.h"
#include "testpoints.h"

#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using test::addPoint;

// Expects `action` to fail with exactly `message`.
void expectFailure(const std::function<void()>& action, const QString& message)
{
    // ADD_FAILURE records a failure without aborting, so a missing throw is reported and the test
    // goes on. A DatabaseError with other text fails the EXPECT_EQ, and an exception of any other
    // type escapes to gtest.
    try {
        action();
        ADD_FAILURE() << "no failure, expected: " << message.toStdString();
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.message(), message);
    }
}

// Every record operation on a closed table is expected to fail with this text. post is the one
// exception and has its own message.
const QString closedMessage = QStringLiteral("Cannot perform this operation on a closed dataset");

class PointTableTest : public ::testing::Test
{
protected:
    // Numbering starts at 1, the third argument, so the n-th record has X = n and, as the edit
    // test shows, NAME_EN "Pn".
    void openWithPoints(int count) { test::fillNumbered(table, count, 1); }
    // Reads through the current-record buffer, so during an edit it sees values that are not yet
    // posted. visibleX reads the store instead.
    int currentX() { return table.fieldByName(u"X").asInteger(); }
    // X of every visible record in the current order.
    std::vector<int> visibleX()
    {
        std::vector<int> xs;
        // The field index is resolved once, outside the loop. slotAtRow maps a visible row to its
        // storage slot, and after deletes or sorting the slot differs from the row number.
        const int field = table.fieldIndex(u"X");
        for (int row = 0; row < table.visibleCount(); ++row)
            xs.push_back(table.store().integer(field, table.slotAtRow(row)));
        return xs;
    }

    PointTable table{QStringLiteral("PointTable")};
};

// Checks the default layout before any open. The memo DESC displays at width 10 while the strings
// display at their size, 255, and with no display label displayName falls back to the field name.
TEST_F(PointTableTest, StartsClosedWithTheSixPointFields)
{
    EXPECT_EQ(table.state(), PointTable::State::Closed);
    ASSERT_EQ(table.fieldCount(), 6);
    const char16_t* names[] = {u"X", u"Y", u"NAME_EN", u"NAME_RUS", u"DESC", u"OBR"};
    const FieldType types[] = {FieldType::Integer, FieldType::Integer, FieldType::String,
                               FieldType::String,  FieldType::Memo,    FieldType::Boolean};
    const int widths[] = {10, 10, 255, 255, 10, 5};
    for (int i = 0; i < 6; ++i) {
        const FieldDef& def = table.fields()[std::size_t(i)];
        EXPECT_EQ(def.name, QString::fromUtf16(names[i]));
        EXPECT_EQ(def.type, types[i]);
        EXPECT_EQ(def.effectiveDisplayWidth(), widths[i]);
        EXPECT_EQ(def.displayName(), def.name);
    }
    EXPECT_EQ(table.fields()[2].size, 255);
    EXPECT_EQ(table.localeId(), 1024);
}

TEST_F(PointTableTest, OpenedWithoutALoadIsEmptyAndAtEndAfterFirst)
{
    table.open();
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    // On an empty open table, first() sets eof instead of failing, and with no current record the
    // field reads null.
    table.first();
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(table.recordCount(), 0);
    EXPECT_TRUE(table.fieldByName(u"X").isNull());
}

TEST_F(PointTableTest, ClosedTableRefusesRecordOperations)
{
    // Each action must fail with the same closed-dataset text. recordCount is on the list because
    // even counting needs an open table.
    const std::vector<std::function<void()>> closedOnly = {
        [&] { table.append(); }, [&] { table.edit(); }, [&] { table.deleteRecord(); },
        [&] { table.first(); },  [&] { table.next(); }, [&] { table.recordCount(); },
    };
    for (const auto& action : closedOnly)
        expectFailure(action, closedMessage);
    // post checks the edit state first, so on a closed table it reports the edit-mode message
    // rather than the closed one.
    expectFailure([&] { table.post(); }, QStringLiteral("Dataset not in edit or insert mode"));

    // These work as on an open table, and a field reads null and takes no writes.
    table.cancel();
    table.close();
    table.empty();
    // Lookup ignores case even while the table is closed, so "x" finds X. The write that follows
    // is silently dropped, unlike a write on an open table outside edit mode, which throws.
    Field x = table.fieldByName(u"x");
    x.setAsInteger(5);
    EXPECT_TRUE(x.isNull());
    EXPECT_EQ(x.asInteger(), 0);
    EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), QString());
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
    EXPECT_EQ(table.state(), PointTable::State::Closed);
}

TEST_F(PointTableTest, LooksFieldsUpWithoutRegardToCase)
{
    EXPECT_EQ(table.fieldByName(u"name_en").name(), QStringLiteral("NAME_EN"));
    EXPECT_EQ(table.fieldByName(u"Obr").index(), 5);
    // A name that is only a prefix of a real field name, here NAME, is not matched.
    expectFailure([&] { table.fieldByName(u"NAME"); }, QStringLiteral("Field 'NAME' not found"));
}

TEST_F(PointTableTest, PostedAppendIsLastAndCurrent)
{
    openWithPoints(3);
    // With no sort order, the posted point goes last and becomes current at row 3, counting rows
    // from 0.
    addPoint(table, {40, 400});
    EXPECT_EQ(visibleX(), (std::vector<int>{1, 2, 3, 40}));
    EXPECT_EQ(currentX(), 40);
    EXPECT_EQ(table.currentRow(), 3);
    EXPECT_EQ(table.recordCount(), 4);
}

TEST_F(PointTableTest, CancelledAppendMakesTheLastRecordCurrent)
{
    openWithPoints(10);
    table.first();
    table.next();
    table.next();
    ASSERT_EQ(currentX(), 3);
    // After three moves the cursor is on X 3. Cancelling the append does not return it there: it
    // lands on the last record, X 10, and the count stays 10.
    table.append();
    EXPECT_EQ(table.state(), PointTable::State::Insert);
    EXPECT_TRUE(table.fieldByName(u"X").isNull());
    table.cancel();
    EXPECT_EQ(currentX(), 10);
    EXPECT_EQ(table.recordCount(), 10);
}

TEST_F(PointTableTest, CancelledEditKeepsTheStoredValuesAndTheRecord)
{
    openWithPoints(3);
    table.first();
    table.next();
    table.edit();
    // The write goes into the buffer, so currentX sees 99 before any post. cancel restores the
    // stored 2 and keeps row 1.
    table.fieldByName(u"X").setAsInteger(99);
    EXPECT_EQ(currentX(), 99);
    table.cancel();
    EXPECT_EQ(currentX(), 2);
    EXPECT_EQ(table.currentRow(), 1);
}

TEST_F(PointTableTest, EditWithNoVisibleRecordStartsANewOne)
{
    table.open();
    // edit() with no visible record switches to Insert as append() would, so the post creates the
    // table's first record.
    table.edit();
    EXPECT_EQ(table.state(), PointTable::State::Insert);
    table.fieldByName(u"X").setAsInteger(7);
    table.post();
    EXPECT_EQ(visibleX(), (std::vector<int>{7}));
    EXPECT_EQ(currentX(), 7);
}

TEST_F(PointTableTest, EditOfAStoredRecordIsHeldApartUntilPost)
{
    openWithPoints(2);
    table.first();
    table.edit();
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Москва"));
    const int nameField = table.fieldIndex(u"NAME_EN");
    // While the edit is pending, the store still holds the old name P1. Only post copies the
    // buffer into the slot, and the record stays at row 0.
    EXPECT_EQ(table.store().text(nameField, table.slotAtRow(0)), QStringLiteral("P1"));
    table.post();
    EXPECT_EQ(table.store().text(nameField, table.slotAtRow(0)), QStringLiteral("Москва"));
    EXPECT_EQ(table.currentRow(), 0);
}

TEST_F(PointTableTest, DeleteMakesTheFollowingOrNewLastRecordCurrent)
{
    openWithPoints(3);
    table.first();
    // Deleting row 0 makes the following record, X 2, current. Deleting the last record makes the
    // new last current, again X 2. The third delete empties the table and leaves currentRow at -1.
    table.deleteRecord();
    EXPECT_EQ(currentX(), 2);
    table.last();
    table.deleteRecord();
    EXPECT_EQ(currentX(), 2);
    table.deleteRecord();
    EXPECT_EQ(table.currentRow(), -1);
    table.first();
    EXPECT_TRUE(table.eof());
    // A delete on an empty open table fails with the empty-dataset text, not the closed one.
    expectFailure([&] { table.deleteRecord(); },
                  QStringLiteral("Cannot perform this operation on an empty dataset"));
}

TEST_F(PointTableTest, DeleteInInsertStateCancelsTheNewRecord)
{
    openWithPoints(2);
    table.append();
    // In Insert state deleteRecord acts as cancel. Nothing is removed, the table returns to Browse
    // and the count stays 2.
    table.deleteRecord();
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_EQ(table.recordCount(), 2);
}

TEST_F(PointTableTest, TextWritesFollowTheStringAndMemoRules)
{
    table.open();
    table.append();
    // An empty string stored in a String field is a non-null empty value, but in a Memo field it
    // is stored as null. The 300-character write is cut to the field size, 255.
    table.fieldByName(u"NAME_EN").setAsString(QString());
    table.fieldByName(u"DESC").setAsString(QString());
    table.fieldByName(u"NAME_RUS").setAsString(QString(300, QChar(u'ж')));
    table.fieldByName(u"OBR").setAsBoolean(true);
    table.post();
    EXPECT_FALSE(table.fieldByName(u"NAME_EN").isNull());
    EXPECT_TRUE(table.fieldByName(u"DESC").isNull());
    EXPECT_EQ(table.fieldByName(u"NAME_RUS").asString(), QString(255, QChar(u'ж')));
    // A boolean renders as "True" through asString, and the integer -12 later renders as "-12".
    EXPECT_EQ(table.fieldByName(u"OBR").asString(), QStringLiteral("True"));
    table.edit();
    table.fieldByName(u"DESC").setAsString(QStringLiteral("river bank"));
    table.fieldByName(u"X").setAsInteger(-12);
    table.post();
    EXPECT_EQ(table.fieldByName(u"DESC").asString(), QStringLiteral("river bank"));
    EXPECT_EQ(table.fieldByName(u"X").asString(), QStringLiteral("-12"));
    table.edit();
    // clear() on the memo makes it null again once posted.
    table.fieldByName(u"DESC").clear();
    table.post();
    EXPECT_TRUE(table.fieldByName(u"DESC").isNull());
}

TEST_F(PointTableTest, WritesOutsideEditAndToReadOnlyFieldsFail)
{
    openWithPoints(1);
    // On an open table in Browse, a field write throws instead of being dropped as it is on a
    // closed table.
    expectFailure([&] { table.fieldByName(u"X").setAsInteger(3); },
                  QStringLiteral("Dataset is not in edit mode."));
    expectFailure([&] { table.post(); }, QStringLiteral("Dataset not in edit or insert mode"));

    // pointFields() gives the six default definitions. X is marked read-only and Y required with a
    // display label, so the required-field message names the label, not Y.
    std::vector<FieldDef> fields = pointFields();
    fields[0].readOnly = true;
    fields[1].required = true;
    fields[1].displayLabel = QStringLiteral("Ордината");
    PointTable custom(QStringLiteral("Custom"));
    custom.setFields(fields);
    custom.open();
    custom.append();
    expectFailure([&] { custom.fieldByName(u"X").setAsInteger(3); },
                  QStringLiteral("Field X is read only"));
    expectFailure([&] { custom.post(); }, QStringLiteral("Field 'Ордината' must have a value"));
    // A failed required check keeps the record in Insert, so it can be completed and posted.
    EXPECT_EQ(custom.state(), PointTable::State::Insert);
    custom.fieldByName(u"Y").setAsInteger(1);
    custom.post();
    EXPECT_EQ(custom.recordCount(), 1);
}

TEST_F(PointTableTest, DefaultExpressionsFillNewRecords)
{
    std::vector<FieldDef> fields = pointFields();
    // A default expression is plain text converted to the field's type, so "True" makes OBR true
    // on append.
    fields[5].defaultExpression = QStringLiteral("True");
    fields[3].defaultExpression = QStringLiteral("Без имени");
    table.setFields(fields);
    table.open();
    table.append();
    EXPECT_TRUE(table.fieldByName(u"OBR").asBoolean());
    EXPECT_EQ(table.fieldByName(u"NAME_RUS").asString(), QStringLiteral("Без имени"));
    // Defaults alone are no change: settling a pending record drops it.
    table.first();
    EXPECT_EQ(table.recordCount(), 0);
}

TEST_F(PointTableTest, MovingSettlesAPendingEdit)
{
    openWithPoints(3);
    table.first();
    table.edit();
    // The edit is discarded, not posted, because no field was written.
    table.next(); // nothing written: the edit is cancelled
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    table.append();
    table.fieldByName(u"X").setAsInteger(4);
    table.first(); // written: the record is posted
    EXPECT_EQ(table.recordCount(), 4);
    EXPECT_EQ(currentX(), 1);
    table.next();
    table.next();
    table.next();
    // X 4 is the last record. A next() from the last record sets eof but stays on it, so currentX
    // still reads 4.
    EXPECT_FALSE(table.eof());
    EXPECT_EQ(currentX(), 4);
    table.next();
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(currentX(), 4);
}

TEST_F(PointTableTest, CloseDiscardsEverythingButTheFields)
{
    openWithPoints(2);
    table.first();
    table.edit();
    table.fieldByName(u"X").setAsInteger(50);
    // The sort field list is set while an edit is pending. close drops the edit and all records,
    // but keeps both the field definitions and the sort field list.
    table.setSortFields(QStringLiteral("X"));
    table.close();
    EXPECT_EQ(table.state(), PointTable::State::Closed);
    table.open();
    EXPECT_EQ(table.recordCount(), 0);
    EXPECT_EQ(table.fieldCount(), 6);
    EXPECT_EQ(table.sortFields(), QStringLiteral("X"));
}

TEST_F(PointTableTest, EmptyDiscardsRecordsAndStaysOpen)
{
    openWithPoints(3);
    // empty() reports through a single reset signal.
    QSignalSpy resets(&table, &PointTable::reset);
    table.empty();
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_EQ(table.recordCount(), 0);
    EXPECT_EQ(table.currentRow(), -1);
    EXPECT_EQ(resets.count(), 1);
}

TEST_F(PointTableTest, CopiesTheSourcesCurrentRecordWithCountOne)
{
    openWithPoints(3);
    table.first();
    table.next();
    PointTable destination(QStringLiteral("Destination"));
    destination.open();

    // With a count of 1, copyRecords copies the source's current record, here X 2, then advances
    // the source to X 3. It returns the number of records copied.
    EXPECT_EQ(copyRecords(table, destination, 1), 1);
    EXPECT_EQ(currentX(), 3);
    EXPECT_FALSE(table.eof());
    EXPECT_EQ(destination.fieldByName(u"X").asInteger(), 2);

    // Copying from the last record moves the source into eof while it stays on X 3. A further copy
    // at eof copies nothing, and a count of 0 from eof, even onto the same table, also gives 0.
    EXPECT_EQ(copyRecords(table, destination, 1), 1);
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(currentX(), 3);
    EXPECT_EQ(destination.recordCount(), 2);
    EXPECT_EQ(copyRecords(table, destination, 1), 0);
    EXPECT_EQ(copyRecords(table, table, 0), 0);
}

TEST_F(PointTableTest, CopiesAllSixValuesAndNullsAsNulls)
{
    table.open();
    table.append();
    table.fieldByName(u"X").setAsInteger(5);
    table.fieldByName(u"Y").setAsInteger(300);
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("A1"));
    table.fieldByName(u"NAME_RUS").setAsString(QStringLiteral("Пункт"));
    table.fieldByName(u"DESC").setAsString(QStringLiteral("у реки"));
    table.fieldByName(u"OBR").setAsBoolean(false);
    table.post();
    table.append();
    // The second record writes only an empty NAME_EN, so its other five fields stay null while
    // NAME_EN is non-null.
    table.fieldByName(u"NAME_EN").setAsString(QString());
    table.post();
    table.first();

    PointTable destination(QStringLiteral("Destination"));
    destination.open();
    // A count of 0 copies every record from the current one to eof, here both records, because
    // first() was called.
    EXPECT_EQ(copyRecords(table, destination, 0), 2);
    table.first();
    destination.first();
    for (int record = 0; record < 2; ++record) {
        for (const char16_t* name : {u"X", u"Y", u"NAME_EN", u"NAME_RUS", u"DESC", u"OBR"}) {
            // Both the null flag and the rendered text must match, so a null copied as an empty
            // value, or the reverse, is caught.
            EXPECT_EQ(destination.fieldByName(name).isNull(), table.fieldByName(name).isNull())
                << QString::fromUtf16(name).toStdString() << " of record " << record;
            EXPECT_EQ(destination.fieldByName(name).asString(), table.fieldByName(name).asString());
        }
        table.next();
        destination.next();
    }
    destination.first();
    destination.next();
    EXPECT_TRUE(destination.fieldByName(u"X").isNull());
    EXPECT_FALSE(destination.fieldByName(u"NAME_EN").isNull());
}

// Keeps records ordered by X ascending, as a sort order on X would.
class ByX : public SortPlacement
{
public:
    // Linear scan that returns the index just past the last record whose X is not greater than the
    // new one, so a new record goes after existing equal values. Field 0 is X.
    std::size_t placeFor(const RecordStore& store, std::span<const Slot> order,
                         Slot slot) const override
    {
        const int x = store.integer(0, slot);
        std::size_t place = 0;
        while (place < order.size() && store.integer(0, order[place]) <= x)
            ++place;
        return place;
    }
    // Only a change to X can move a record under this placement.
    bool dependsOn(int field) const override { return field == 0; }
};

TEST_F(PointTableTest, ASortOrderInForcePlacesPostedRecords)
{
    struct Case
    {
        int x;
        std::vector<int> order;
    };
    // Every case starts with X 3, 1 and 2 in slots 0, 1 and 2, and installs the order of slots 1,
    // 2, 0, which is X 1, 2, 3. Appending X 2 lands after the existing 2 because placeFor compares
    // with <=.
    for (const Case& c : {Case{0, {0, 1, 2, 3}}, Case{2, {1, 2, 2, 3}}, Case{10, {1, 2, 3, 10}}}) {
        PointTable sorted(QStringLiteral("Sorted"));
        sorted.open();
        for (int x : {3, 1, 2}) {
            sorted.append();
            sorted.fieldByName(u"X").setAsInteger(x);
            sorted.post();
        }
        HugeArray<Slot> order;
        for (Slot slot : {Slot(1), Slot(2), Slot(0)})
            order.push_back(slot);
        sorted.installSortOrder(std::move(order), std::make_unique<ByX>());
        sorted.append();
        sorted.fieldByName(u"X").setAsInteger(c.x);
        sorted.post();
        std::vector<int> xs;
        for (int row = 0; row < sorted.visibleCount(); ++row)
            xs.push_back(sorted.store().integer(0, sorted.slotAtRow(row)));
        EXPECT_EQ(xs, c.order) << "appending " << c.x;
        // After the post the position is the last of the order.
        EXPECT_EQ(sorted.currentRow(), 3);
    }
}

TEST_F(PointTableTest, AnEditThatChangesTheSortFieldMovesTheRecord)
{
    openWithPoints(4); // X 1..4
    HugeArray<Slot> order;
    for (Slot slot = 0; slot < 4; ++slot)
        order.push_back(slot);
    table.installSortOrder(std::move(order), std::make_unique<ByX>());
    table.first();
    table.edit();
    // X 1 changed to 3 is re-placed past both 2 and the existing 3, because placeFor skips equal
    // values.
    table.fieldByName(u"X").setAsInteger(3);
    table.post();
    EXPECT_EQ(visibleX(), (std::vector<int>{2, 3, 3, 4}));
    // The position before the edit now holds another record.
    EXPECT_EQ(table.currentRow(), 0);
    EXPECT_EQ(currentX(), 2);
    // Dropping the order returns the rows to slot order, and slot 0 now holds the edited 3.
    table.dropSortOrder();
    EXPECT_EQ(visibleX(), (std::vector<int>{3, 2, 3, 4}));
}

TEST_F(PointTableTest, AppendedRecordsReuseTheMostRecentlyFreedSlot)
{
    openWithPoints(4);
    table.first();
    table.deleteRecord(); // frees slot 0
    table.last();
    table.deleteRecord(); // frees slot 3
    addPoint(table, {50, 0});
    // Freed slots are reused last-freed first: slot 3, then slot 0. With no sort order, the rows
    // still list the new records last.
    EXPECT_EQ(table.slotAtRow(table.currentRow()), 3u);
    addPoint(table, {60, 0});
    EXPECT_EQ(table.slotAtRow(table.currentRow()), 0u);
    EXPECT_EQ(visibleX(), (std::vector<int>{2, 3, 50, 60}));
}

TEST(PointTableLimit, TheBookmarkCounterLimitFailsThePostUntilEmptied)
{
    // The second constructor argument caps the bookmark counter at 2, so posting a third record
    // fails while the record stays in Insert. After empty(), a post works again.
    PointTable limited(QStringLiteral("PointTable"), 2);
    test::fillNumbered(limited, 2, 1);
    limited.append();
    limited.fieldByName(u"X").setAsInteger(3);
    expectFailure(
        [&] { limited.post(); },
        QStringLiteral("Bookmark counter is out of range. Please close and reopen table."));
    EXPECT_EQ(limited.state(), PointTable::State::Insert);
    limited.cancel();
    limited.empty();
    addPoint(limited, {1, 1});
    EXPECT_EQ(limited.recordCount(), 1);
}

TEST_F(PointTableTest, TellsViewsAboutEachChangedRow)
{
    openWithPoints(2);
    // The append's post signals rowInserted for row 2, the edit's post signals rowChanged for row
    // 0, and the delete signals rowRemoved for row 0. Each fires once.
    QSignalSpy inserted(&table, &PointTable::rowInserted);
    QSignalSpy removed(&table, &PointTable::rowRemoved);
    QSignalSpy changed(&table, &PointTable::rowChanged);
    addPoint(table, {3, 30});
    table.first();
    table.edit();
    table.fieldByName(u"Y").setAsInteger(11);
    table.post();
    table.deleteRecord();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][0].toInt(), 2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].toInt(), 0);
}

TEST_F(PointTableTest, BulkLoadFillsTheRowOrderAndTellsViewsOnce)
{
    table.open();
    QSignalSpy resets(&table, &PointTable::reset);
    // The load reserves 3 records. addRecord takes a record status and returns the new slot, and
    // setInteger writes field 0 of that slot straight into the store.
    BulkLoad bulk(table, 3);
    for (int x : {7, 8, 9}) {
        const Slot slot = bulk.addRecord(x == 8 ? 3 : 0);
        bulk.setInteger(0, slot, x);
    }
    // finish() builds the row order, emits a single reset and makes the first visible record
    // current.
    bulk.finish();
    EXPECT_EQ(resets.count(), 1);
    // A record of status 3 is deleted: never visible or counted.
    EXPECT_EQ(visibleX(), (std::vector<int>{7, 9}));
    EXPECT_EQ(table.recordCount(), 2);
    EXPECT_EQ(currentX(), 7);
}

// Records loaded into a sorted table are listed where the sort puts them,
// not left out of its rows.
TEST_F(PointTableTest, ABulkLoadIntoASortedTableListsTheLoadedRecordsInOrder)
{
    table.open();
    for (int x : {5, 1}) {
        table.append();
        table.fieldByName(u"X").setAsInteger(x);
        table.post();
    }
    // The table is already sorted when the load starts, so finish() has to place the loaded
    // records into that order too.
    table.setSortFields(QStringLiteral("X"));
    table.sort();
    BulkLoad bulk(table, 3);
    for (int x : {3, 6, 0})
        bulk.setInteger(0, bulk.addRecord(0), x);
    bulk.finish();
    EXPECT_EQ(visibleX(), (std::vector<int>{0, 1, 3, 5, 6}));
    EXPECT_EQ(table.recordCount(), 5);
}

// A handle dropped before finish(), as when a reader fails part way, still
// leaves the records it added shown and the views told once.
TEST_F(PointTableTest, ABulkLoadDroppedUnfinishedStillShowsWhatItAdded)
{
    table.open();
    QSignalSpy resets(&table, &PointTable::reset);
    try {
        // The handle's destructor runs while the exception unwinds. It still shows the added
        // record, makes it current and emits one reset.
        BulkLoad bulk(table, 2);
        bulk.setInteger(0, bulk.addRecord(0), 4);
        throw DatabaseError(QStringLiteral("Stream read error"));
    } catch (const DatabaseError&) {
    }
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(visibleX(), (std::vector<int>{4}));
    EXPECT_EQ(currentX(), 4);
}

TEST_F(PointTableTest, NotificationHoldsTellViewsOnceWhenTheOutermostEnds)
{
    table.open();
    QSignalSpy resets(&table, &PointTable::reset);
    QSignalSpy rows(&table, &PointTable::rowInserted);
    {
        // Holds nest. The inner hold ending sends nothing, and only releasing the outermost sends
        // one reset in place of the per-row signals.
        NotificationHold outer(table);
        {
            const NotificationHold inner(table);
            addPoint(table, {1});
        }
        addPoint(table, {2});
        EXPECT_EQ(resets.count(), 0);
        outer.release();
        EXPECT_EQ(resets.count(), 1);
        outer.release(); // a second release does nothing, nor does the end of scope
    }
    EXPECT_EQ(resets.count(), 1);
    // No rowInserted was sent for the appends made under the hold. Once the hold is released, each
    // posted row is signalled again.
    EXPECT_EQ(rows.count(), 0);
    addPoint(table, {3});
    EXPECT_EQ(rows.count(), 1);
}

// What a field holds once a value of any type is written to it, and what
// its readers make of a value of another type.
TEST(FieldValues, AWrittenValueTakesTheFieldsType)
{
    const FieldDef integer = FieldDef::integer(QStringLiteral("I"));
    const FieldDef boolean = FieldDef::boolean(QStringLiteral("B"));
    // Float has no factory in use here, so an integer definition is retyped.
    FieldDef real = FieldDef::integer(QStringLiteral("F"));
    real.type = FieldType::Float;
    const FieldDef string = FieldDef::string(QStringLiteral("S"), 3);
    const FieldDef memo = FieldDef::memo(QStringLiteral("M"));
    using I = std::int64_t;
    const struct
    {
        const FieldDef& def;
        FieldValue written;
        FieldValue held; // or the failure
        const char* failure;
    } cases[] = {
        {integer, QStringLiteral(" 42 "), I(42), nullptr},
        {integer, true, I(1), nullptr},
        {integer, 2.5, I(3), nullptr},
        {integer, -2.5, I(-3), nullptr},
        {integer, QStringLiteral("abc"), {}, "'abc' is not a valid integer value"},
        {boolean, QStringLiteral(" tRUE "), true, nullptr},
        {boolean, I(0), false, nullptr},
        {boolean, 0.5, true, nullptr},
        {boolean, QStringLiteral("maybe"), {}, "'maybe' is not a valid boolean value"},
        {real, QStringLiteral("1.5"), 1.5, nullptr},
        {real, I(7), 7.0, nullptr},
        {real, QStringLiteral("x"), {}, "'x' is not a valid floating point value"},
        {string, QStringLiteral("abcdef"), QStringLiteral("abc"), nullptr},
        {string, true, QStringLiteral("Tru"), nullptr},
        {string, QString(), QString(), nullptr},
        {memo, QString(), {}, nullptr},
        {memo, 0.1, QStringLiteral("0.1"), nullptr},
        {memo, I(-5), QStringLiteral("-5"), nullptr},
        {integer, {}, {}, nullptr},
        {string, {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        // The trace labels each case with the field name and the written value as text, so a
        // failing row can be identified.
        SCOPED_TRACE(c.def.name.toStdString() + " <- " + textOf(c.written).toStdString());
        // Cases with failure text must throw that exact message. In those cases held is not
        // compared.
        if (c.failure) {
            try {
                fieldValueFor(c.def, c.written);
                ADD_FAILURE() << "no failure";
            } catch (const DatabaseError& error) {
                EXPECT_EQ(error.message(), QString::fromUtf8(c.failure));
            }
            continue;
        }
        // Conversions seen in the table: integers trim spaces and round halves away from zero (2.5
        // gives 3, -2.5 gives -3), strings are cut to size 3, and an empty string stays empty in a
        // String field but becomes null in a Memo.
        EXPECT_EQ(fieldValueFor(c.def, c.written), c.held);
    }

    // The readers are lenient: unparsable text gives 0 instead of failing, booleans render as True
    // or False, and null reads as false and as empty text.
    EXPECT_EQ(integerOf(QStringLiteral(" 12 ")), 12);
    EXPECT_EQ(integerOf(QStringLiteral("x")), 0);
    EXPECT_EQ(textOf(2.5), QStringLiteral("2.5"));
    EXPECT_EQ(textOf(false), QStringLiteral("False"));
    EXPECT_EQ(floatOf(true), 1.0);
    EXPECT_TRUE(booleanOf(QStringLiteral("tRUE")));
    EXPECT_FALSE(booleanOf(FieldValue()));
    EXPECT_EQ(textOf(FieldValue()), QString());
}

// A loaded table holds exactly what the load reserved, so its columns start
// at sizes no growth from empty gives; posting on from there must work. The
// counts put a column of 1, 4 or 8 bytes a record just under the size from
// which blocks are mapped.
TEST(LoadedTable, TakesMorePointsWhateverTheLoadReserved)
{
    for (const std::size_t loaded :
         {32761u, 32767u, 65520u, 65521u, 65530u, 65535u, 65536u, 262081u, 262143u}) {
        SCOPED_TRACE(loaded);
        PointTable table(QStringLiteral("Loaded"));
        table.open();
        BulkLoad bulk(table, loaded);
        for (std::size_t i = 0; i < loaded; ++i) {
            const Slot slot = bulk.addRecord(0);
            bulk.setInteger(0, slot, int(i));
            bulk.setText(2, slot, u"P");
        }
        bulk.finish();
        // Each of the twenty posts has to grow columns that the load filled exactly. The last
        // record checks that both an integer column and a text column took the values.
        for (int i = 0; i < 20; ++i) {
            table.append();
            table.fieldByName(u"X").setAsInteger(-i);
            table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Added"));
            ASSERT_NO_THROW(table.post()) << "added point " << i + 1;
        }
        EXPECT_EQ(table.recordCount(), int(loaded) + 20);
        table.last();
        EXPECT_EQ(table.fieldByName(u"X").asInteger(), -19);
        EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), QStringLiteral("Added"));
    }
}

} // namespace
} // namespace kelvora
