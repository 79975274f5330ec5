/*
 * Tests the two ways PointTable finds a record by key values, the index-driven locate and the
 * record walk locateByScan, and runs most cases through both by way of a table of member pointers.
 * The fixture's seven points have names that differ only by case, by a trailing blank, by a null
 * or by length. The cases check which record becomes current, that a miss or a failure leaves the
 * cursor where it was, and the exact error texts. Further tests check that the index keeps up with
 * appends, edits, deletes, sorts, filters and hidden status-3 records. A seeded random run
 * requires both methods to agree on every search.
 */
#include "failure.h"
#include "keyfield.h"
#include "pointtable.h"
#include "testpoints.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <array>
#include <functional>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using test::addPoint;
using test::TestPoint;

// Tests tell records apart by X, since every X in the fixture and in the order and hidden-record
// tests is different.
int currentX(PointTable& table)
{
    return table.fieldByName(u"X").asInteger();
}

using Locator = bool (PointTable::*)(const QString&, const QVariant&, LocateOptions);
const Locator locators[] = {&PointTable::locate, &PointTable::locateByScan};
const char* const locatorNames[] = {"index", "scan"};

class LocateTest : public ::testing::Test
{
protected:
    // Rows in order have X 1, 3, ..., 13. X 1, 3 and 5 share the Russian name and differ in
    // English only by case or a trailing blank. X 7 and X 11 are both Paris, but only X 11 has a
    // Russian name. X 9 has a null English name, and X 13 holds 255 Cyrillic letters.
    void SetUp() override
    {
        table.open();
        for (const TestPoint& point : {
                 TestPoint{1, 2, QStringLiteral("Moscow"), QStringLiteral("Москва")},
                 TestPoint{3, 4, QStringLiteral("moscow"), QStringLiteral("Москва")},
                 TestPoint{5, 6, QStringLiteral("Moscow "), QStringLiteral("Москва")},
                 TestPoint{7, 8, QStringLiteral("Paris")},
                 TestPoint{9, 10, {}, QStringLiteral("Нигде")},
                 TestPoint{11, 12, QStringLiteral("Paris"), QStringLiteral("Париж")},
                 TestPoint{13, 14, QString(255, u'я')},
             })
            addPoint(table, point);
        // Every test starts on X 1.
        table.first();
    }

    PointTable table{QStringLiteral("PointTable")};
};

TEST_F(LocateTest, FindsTheFirstExactMatchInTheCurrentOrder)
{
    struct Case
    {
        const char* what;
        QString fields;
        QVariant values;
        LocateOptions options;
        // Zero works as "no match" because no fixture point has X 0.
        int foundX; // 0: not found
    };
    // A null QVariant, used as the key value that matches a null field.
    const QVariant none;
    const Case cases[] = {
        {"all four exactly", "X;Y;NAME_EN;NAME_RUS", QVariantList{1, 2, "Moscow", "Москва"}, {}, 1},
        {"small first letter is another name",
         "X;Y;NAME_EN;NAME_RUS",
         QVariantList{3, 4, "Moscow", "Москва"},
         {},
         0},
        {"trailing blank is another name",
         "X;Y;NAME_EN;NAME_RUS",
         QVariantList{5, 6, "Moscow", "Москва"},
         {},
         0},
        {"first of two equal names", "NAME_EN", QStringLiteral("Paris"), {}, 7},
        {"null value finds the null name", "NAME_EN", none, {}, 9},
        {"null in a list", "NAME_RUS;X", QVariantList{none, 7}, {}, 7},
        {"a null key matches only null", "NAME_RUS;X", QVariantList{none, 11}, {}, 0},
        {"skip-null letter", "NAME_RUS:n;X", QVariantList{none, 11}, {}, 11},
        {"names without case, blanks around", " name_en ; x ", QVariantList{"Paris", 11}, {}, 11},
        {"case-insensitive option", "NAME_EN", QStringLiteral("MOSCOW"),
         LocateOption::CaseInsensitive, 1},
        {"partial option", "NAME_EN", QStringLiteral("Par"), LocateOption::PartialKey, 7},
        {"partial is off without the option", "NAME_EN", QStringLiteral("Par"), {}, 0},
        {"letters after the name", "NAME_EN:cp", QStringLiteral("mosc"), {}, 1},
        {"text converted to an integer", "X", QStringLiteral(" 9 "), {}, 9},
        {"extra values ignored", "X;Y", QVariantList{9, 10, "extra"}, {}, 9},
        {"text cut to the field size", "NAME_EN", QString(300, u'я'), {}, 13},
        {"Cyrillic", "NAME_RUS", QStringLiteral("Париж"), {}, 11},
        {"no such point", "X;Y", QVariantList{1, 3}, {}, 0},
    };
    // Each case starts on row 1 (X 3), and no case expects X 3. A find therefore shows as the
    // cursor moving and one currentChanged signal, and a miss as the cursor staying on 3 with no
    // signal. For example, "null in a list" needs a null Russian name with X 7; only the first
    // Paris fits, so X 7 becomes current. With the same null and X 11 nothing matches, because X
    // 11 has a Russian name. Adding the :n letter lets the null pass, as the expected X 11 shows.
    for (int method = 0; method < 2; ++method)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locatorNames[method]) + ": " + c.what);
            table.first();
            table.next(); // X 3
            // The spy is made after the cursor is placed, so only moves made by the search itself
            // are counted.
            QSignalSpy moves(&table, &PointTable::currentChanged);
            const bool found = (table.*locators[method])(c.fields, c.values, c.options);
            EXPECT_EQ(found, c.foundX != 0);
            EXPECT_EQ(currentX(table), c.foundX != 0 ? c.foundX : 3);
            EXPECT_EQ(moves.count(), found ? 1 : 0);
        }
}

// Every malformed call must throw a DatabaseError with the same text from both methods, and the
// cursor must stay on X 3 afterwards.
TEST_F(LocateTest, FailsWithTheTextsOfItsSteps)
{
    struct Case
    {
        QString fields;
        QVariant values;
        QString message;
    };
    const Case cases[] = {
        {"X;Y", 1, "More fields than values"},
        {"X;Y", QVariantList{1}, "More fields than values"},
        {" ; ", 1, "There must be at least one field"},
        {"X;Q", QVariantList{1, 2}, "PointTable: Field 'Q' not found"},
        {"DESC", "x", "Can't index on field DESC"},
        {"X", QVariantList{QVariantList{1}}, "Values variant array has invalid dimension count"},
        {"X", "abc", "'abc' is not a valid integer value"},
        {"OBR", "maybe", "'maybe' is not a valid boolean value"},
    };
    // Both methods see the same cases, so the checks on arguments and conversions must give the
    // same texts whichever path reports them.
    for (int method = 0; method < 2; ++method)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locatorNames[method]) + ": " + c.message.toStdString());
            table.first();
            table.next();
            try {
                (table.*locators[method])(c.fields, c.values, {});
                ADD_FAILURE() << "no failure";
            } catch (const DatabaseError& error) {
                EXPECT_EQ(error.message(), c.message);
            }
            // A failed call must not move the cursor, even when the failure comes partway through
            // parsing the keys.
            EXPECT_EQ(currentX(table), 3);
        }
    // Once the table is closed, even a plain valid search must throw the closed-dataset text.
    table.close();
    try {
        table.locate(QStringLiteral("X"), 1);
        ADD_FAILURE() << "no failure on a closed table";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

// Renames X 1 to Rome without posting. The search must post the edit first: it finds Rome on X 1
// and leaves the table in Browse. After that no record is exactly Moscow, because the other two
// Moscow names differ by case or a trailing blank.
TEST_F(LocateTest, SettlesAPendingEditFirst)
{
    table.first();
    table.edit();
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Rome"));
    EXPECT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Rome")));
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_EQ(currentX(table), 1);
    EXPECT_FALSE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Moscow")));
}

// Makes the index with a first search and then changes records under it. Deleting X 7 makes X 11
// the first Paris, and renaming X 11 to Lyon leaves no Paris at all. An appended Paris (X 20) is
// found, Lyon still finds X 11, and emptying the table leaves nothing to find.
TEST_F(LocateTest, FollowsAppendsEditsAndDeletesAfterTheIndexIsMade)
{
    ASSERT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Paris")));
    EXPECT_EQ(currentX(table), 7);
    table.deleteRecord(); // the first Paris
    ASSERT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Paris")));
    EXPECT_EQ(currentX(table), 11);
    table.edit();
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Lyon"));
    table.post();
    EXPECT_FALSE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Paris")));
    addPoint(table, {20, 20, QStringLiteral("Paris")}); // reuses a freed slot
    ASSERT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Paris")));
    EXPECT_EQ(currentX(table), 20);
    ASSERT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Lyon")));
    EXPECT_EQ(currentX(table), 11);
    table.empty();
    EXPECT_FALSE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Lyon")));
}

// Three equal names at X 1, 5 and 9, with the index already made. Editing X 5 stores it again, and
// then X 1 is deleted. The first Same in row order must be X 5, not X 9, even though X 5 was the
// record written last.
TEST(LocateOrder, TheFirstOfEqualKeysAfterChangesInTheMiddle)
{
    PointTable table(QStringLiteral("PointTable"));
    table.open();
    for (int x : {1, 5, 9})
        addPoint(table, {x, 0, QStringLiteral("Same")});
    ASSERT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Same")));
    // The middle record is stored again; then the first goes.
    table.setCurrentRow(1);
    table.edit();
    table.fieldByName(u"Y").setAsInteger(7);
    table.post();
    table.setCurrentRow(0);
    table.deleteRecord();
    ASSERT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Same")));
    EXPECT_EQ(currentX(table), 5);

    // In a sort order on X a new equal name can land between the others.
    table.setSortFields(QStringLiteral("X"));
    table.sort();
    addPoint(table, {7, 0, QStringLiteral("Same")});
    addPoint(table, {3, 0, QStringLiteral("Other")});
    table.setCurrentRow(1); // X 5
    table.deleteRecord();
    // The rows are now X 3, 7, 9. The first Same is X 7, which was appended after the sort and
    // landed between the older equal names.
    ASSERT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Same")));
    EXPECT_EQ(currentX(table), 7);
}

// Four bulk-loaded records with X 1 to 4, where X 1 (Ghost) and X 2 (the first Twin) carry status
// 3. Row 1 is then X 4, so only X 3 and X 4 are visible. Ghost is never found, and Twin must find
// the visible X 3 rather than the hidden X 2.
TEST(LocateHidden, ARecordWithStatusThreeIsNeverFound)
{
    PointTable table(QStringLiteral("PointTable"));
    table.open();
    table.beginBulkLoad(3);
    const int name = table.fieldIndex(u"NAME_EN");
    const int x = table.fieldIndex(u"X");
    const std::pair<const char*, std::uint8_t> records[] = {
        {"Ghost", 3}, {"Twin", 3}, {"Twin", 0}, {"Live", 0}};
    int number = 1;
    for (const auto& [text, status] : records) {
        const Slot slot = table.bulkAddRecord(status);
        table.bulkStore().setText(name, slot, QString::fromUtf8(text));
        table.bulkStore().setInteger(x, slot, number++);
    }
    table.endBulkLoad();
    table.setCurrentRow(1);
    for (int method = 0; method < 2; ++method) {
        SCOPED_TRACE(locatorNames[method]);
        EXPECT_FALSE(
            (table.*locators[method])(QStringLiteral("NAME_EN"), QStringLiteral("Ghost"), {}));
        EXPECT_EQ(currentX(table), 4);
        EXPECT_TRUE(
            (table.*locators[method])(QStringLiteral("NAME_EN"), QStringLiteral("Twin"), {}));
        EXPECT_EQ(currentX(table), 3);
        table.setCurrentRow(1);
    }
}

// The filter X > 6 leaves X 7, 9, 11 and 13, and every Moscow spelling sits in a filtered-out
// record.
TEST_F(LocateTest, ANameOnlyInFilteredOutRecordsIsNotFound)
{
    table.setFilter(QStringLiteral("X > 6"));
    table.setFiltered(true);
    table.setCurrentRow(1); // X 9
    for (int method = 0; method < 2; ++method) {
        SCOPED_TRACE(locatorNames[method]);
        EXPECT_FALSE(
            (table.*locators[method])(QStringLiteral("NAME_EN"), QStringLiteral("Moscow"), {}));
        EXPECT_EQ(currentX(table), 9);
        // The first Paris (X 7) is visible, so it is the one found.
        EXPECT_TRUE(
            (table.*locators[method])(QStringLiteral("NAME_EN"), QStringLiteral("Paris"), {}));
        EXPECT_EQ(currentX(table), 7);
        table.setCurrentRow(1);
    }
    // The filter text changes while filtering stays on. X 7 drops out, so the index must now give
    // X 11 as the first Paris.
    table.setFilter(QStringLiteral("X > 8"));
    EXPECT_TRUE(table.locate(QStringLiteral("NAME_EN"), QStringLiteral("Paris")));
    EXPECT_EQ(currentX(table), 11);
}

// Under X < 8 the visible rows are X 1, 3, 5, 7 and X 5 is current. After a descending sort it
// stays current but moves to row 1.
TEST_F(LocateTest, SortUnderAFilterKeepsTheCurrentRecord)
{
    table.setFilter(QStringLiteral("X < 8"));
    table.setFiltered(true);
    table.setCurrentRow(2); // X 5
    table.setSortFields(QStringLiteral("X"));
    table.sort(SortOption::Descending);
    EXPECT_EQ(currentX(table), 5);
    EXPECT_EQ(table.currentRow(), 1); // 7, 5, 3, 1
}

// Sixty names of 1 to 6 characters drawn from eight characters (letters in both cases, a blank and
// Cyrillic), so there are many duplicates and names that differ only in case. The fixed seed keeps
// the names the same on every run. Each name must be found, and no earlier row in the descending
// order may hold it.
TEST(LocateSorted, FindsEveryNameInADescendingOrder)
{
    PointTable table(QStringLiteral("PointTable"));
    table.open();
    QRandomGenerator random(7);
    std::vector<QString> names;
    for (int i = 0; i < 60; ++i) {
        QString name;
        for (int k = 0, length = 1 + int(random.bounded(6)); k < length; ++k)
            name += QChar(u"abAB яЯж"[random.bounded(8)]);
        names.push_back(name);
        addPoint(table, {i, i, name});
    }
    table.setSortFields(QStringLiteral("NAME_EN"));
    table.sort(SortOption::Descending);
    for (int method = 0; method < 2; ++method)
        for (const QString& name : names) {
            ASSERT_TRUE((table.*locators[method])(QStringLiteral("NAME_EN"), name, {}))
                << name.toStdString();
            EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), name);
            // The first of the records with this name in the current order.
            for (int row = 0; row < table.currentRow(); ++row)
                EXPECT_NE(table.store().text(2, table.slotAtRow(row)), name);
        }
}

// The index and the walk give the same answer on tables built by random
// appends, edits, deletes and sorts, status-3 records included.
TEST(LocateRandom, TheIndexAnswersAsTheScan)
{
    // A fixed seed makes the whole sequence repeatable, so a failing step number names the same
    // table state on every run.
    QRandomGenerator random(2024);
    const char* const fieldLists[] = {"NAME_EN", "NAME_EN;X;Y", "X;Y;NAME_EN;NAME_RUS",
                                      "OBR",     "X",           "NAME_RUS;OBR"};
    const char* const sortLists[] = {"", "NAME_EN", "X", "OBR;NAME_EN", "Y:D", "NAME_RUS;X"};
    // One name in eight is null. The rest are 0 to 3 characters, so an empty text, which is not
    // null, also occurs. The character set mixes case, a Cyrillic pair and a combining accent.
    auto randomName = [&]() -> QVariant {
        if (random.bounded(8) == 0)
            return QVariant();
        static const QString letters = QStringLiteral("aAbе Её\u0301");
        QString name;
        for (int k = 0, length = int(random.bounded(4)); k < length; ++k)
            name += letters[qsizetype(random.bounded(quint32(letters.size())))];
        return name;
    };
    // Indices 0 and 1 get integers 0 to 4 (null one time in six) and index 5 gets a boolean (null
    // one time in three). Other indices get names. Values come from such small ranges that equal
    // keys are common.
    auto randomValue = [&](int field) -> QVariant {
        switch (field) {
        case 0:
        case 1:
            return random.bounded(6) == 0 ? QVariant() : QVariant(int(random.bounded(5)));
        case 5:
            return random.bounded(3) == 0 ? QVariant() : QVariant(random.bounded(2) == 0);
        default:
            return randomName();
        }
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        PointTable table(QStringLiteral("PointTable"));
        table.open();
        // Forty records, about one in ten of them with status 3, so hidden records are present
        // from the start. A null value is skipped, which leaves that field unset.
        table.beginBulkLoad(40);
        for (int i = 0; i < 40; ++i) {
            const Slot slot = table.bulkAddRecord(random.bounded(10) == 0 ? 3 : 0);
            for (int field : {0, 1, 2, 3, 5}) {
                const QVariant value = randomValue(field);
                if (value.isNull())
                    continue;
                if (field == 5)
                    table.bulkStore().setBoolean(field, slot, value.toBool());
                else if (field < 2)
                    table.bulkStore().setInteger(field, slot, value.toInt());
                else
                    table.bulkStore().setText(field, slot, value.toString());
            }
        }
        table.endBulkLoad();
        // One long round goes past the point where positions are mapped anew.
        for (int step = 0, steps = round == 0 ? 3000 : 400; step < steps; ++step) {
            // 0 to 2 append, as does any step with no visible row, since an edit or delete needs
            // one. 3 and 4 change one field, and 5 deletes. 6 re-sorts one time in four.
            // Everything else, including the other three quarters of 6, compares the two searches.
            const int action = int(random.bounded(10));
            if (action < 3 || table.visibleCount() == 0) {
                table.append();
                for (int field : {0, 1, 2, 3, 5}) {
                    const QVariant value = randomValue(field);
                    Field f(&table, field);
                    if (value.isNull())
                        f.clear();
                    else if (field == 5)
                        f.setAsBoolean(value.toBool());
                    else if (field < 2)
                        f.setAsInteger(value.toInt());
                    else
                        f.setAsString(value.toString());
                }
                table.post();
            } else if (action < 5) {
                table.setCurrentRow(int(random.bounded(quint32(table.visibleCount()))));
                table.edit();
                // Index 4 is left out of the fields that get changed and of the fields searched.
                const int field = std::array{0, 1, 2, 3, 5}[random.bounded(5)];
                const QVariant value = randomValue(field);
                Field f(&table, field);
                if (value.isNull())
                    f.clear();
                else if (field == 5)
                    f.setAsBoolean(value.toBool());
                else if (field < 2)
                    f.setAsInteger(value.toInt());
                else
                    f.setAsString(value.toString());
                table.post();
            } else if (action == 5) {
                // The first records are often the first of their key.
                table.setCurrentRow(
                    random.bounded(2) == 0
                        ? int(random.bounded(quint32(table.visibleCount())))
                        : std::min(table.visibleCount() - 1, int(random.bounded(3))));
                table.deleteRecord();
            } else if (action == 6 && random.bounded(4) == 0) {
                table.setSortFields(QString::fromLatin1(sortLists[random.bounded(6)]));
                table.sort(random.bounded(2) ? SortOptions(SortOption::Descending) : SortOptions());
            } else {
                const QString fields = QString::fromLatin1(fieldLists[random.bounded(6)]);
                // Parses the field list the same way the locators do, so each value is built for
                // the field index and type that key will compare.
                const std::vector<KeyField> keys =
                    parseKeyFields(table.fields(), table.tableName(), fields);
                // Values from an existing record now and then, else random ones.
                QVariantList values;
                const bool existing = random.bounded(2) == 0 && table.visibleCount() > 0;
                const Slot from =
                    existing ? table.slotAtRow(int(random.bounded(quint32(table.visibleCount()))))
                             : 0;
                for (const KeyField& key : keys) {
                    if (!existing) {
                        values.push_back(randomValue(key.field));
                    } else if (table.store().isNull(key.field, from)) {
                        values.push_back(QVariant());
                    } else if (key.type == FieldType::Integer) {
                        values.push_back(table.store().integer(key.field, from));
                    } else if (key.type == FieldType::Boolean) {
                        values.push_back(table.store().boolean(key.field, from));
                    } else {
                        values.push_back(table.store().text(key.field, from).toString());
                    }
                }
                // Both searches start from row 0. The walk's resulting row is saved, and the
                // cursor is put back, so the index search starts from the same place and must end
                // on the same row.
                table.setCurrentRow(0);
                const bool scanned = table.locateByScan(fields, values);
                const int scannedRow = table.currentRow();
                table.setCurrentRow(0);
                const bool indexed = table.locate(fields, values);
                ASSERT_EQ(indexed, scanned) << fields.toStdString() << " step " << step;
                ASSERT_EQ(table.currentRow(), scannedRow)
                    << fields.toStdString() << " step " << step;
                if (existing) {
                    EXPECT_TRUE(indexed);
                }
            }
        }
    }
}

} // namespace
} // namespace kelvora
