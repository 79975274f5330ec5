// The sort keys a table keeps for its text fields, shared by sort and
// locate, against keys made afresh.
#include "collationkeys.h"
#include "failure.h"
#include "keycomparison.h"
#include "keyfield.h"
#include "pointtable.h"
#include "sortorder.h"
#include "workers.h"

#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace kelvora {
namespace {

// Store indexes of the two text fields that the test edits. The locate step pairs nameField with
// NAME_EN and russianField with NAME_RUS.
constexpr int nameField = 2;
constexpr int russianField = 3;

// Pieces of names: long shared beginnings (the kept words of their keys
// agree), letter case, letters equal under the collation though written
// differently, characters beyond U+FFFF and a lone surrogate.
QString randomText(QRandomGenerator& random)
{
    static const QStringList pieces = {
        QStringLiteral("Пункт наблюдения номер "),
        QStringLiteral("пункт"),
        QStringLiteral("Ab"),
        QStringLiteral("ab"),
        QStringLiteral("ё"),
        QStringLiteral("е\u0308"),
        QStringLiteral("е"),
        QStringLiteral("\U0001F600"),
        QString(1, QChar(0xD800)),
        QStringLiteral(" "),
        QStringLiteral("7"),
    };
    QString text;
    // bounded(5) gives 0 to 4 pieces, so some texts come out empty. An empty text is still
    // distinct from the null that writeRandom sets by clearing.
    for (int k = int(random.bounded(5)); k > 0; --k)
        text += pieces[qsizetype(random.bounded(quint32(pieces.size())))];
    return text;
}

void writeRandom(PointTable& table, QRandomGenerator& random, int field)
{
    Field target(&table, field);
    // About one write in eight clears the field, so null records mix with empty and non-empty
    // ones.
    if (random.bounded(8) == 0)
        target.clear();
    else
        target.setAsString(randomText(random));
}

// The table's order just after a sort against a fresh one, made without
// kept keys, and against the comparison itself.
void expectFreshOrder(PointTable& table, const QString& list)
{
    const std::vector<KeyField> keys = parseKeyFields(table.fields(), table.tableName(), list);
    const KeyComparison comparison(keys, table.localeId());
    const HugeArray<Slot> fresh = buildSortOrder(table.store(), table.rowOrder(), comparison);
    const std::span<const Slot> order = table.currentOrder();
    ASSERT_EQ(order.size(), fresh.size());
    EXPECT_TRUE(std::equal(order.begin(), order.end(), fresh.begin()));
    // Records the comparison calls equal must come in slot order: ascending slots when the first
    // key ascends, descending slots when it is Descending. Only keys[0] decides this, so
    // "NAME_EN;NAME_RUS:D" still expects its ties in ascending slot order.
    const bool reversed = keys[0].options.testFlag(CompareOption::Descending);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [&](Slot a, Slot b) {
        const int result = comparison.compareRecords(table.store(), a, b);
        return result != 0 ? result < 0 : reversed ? a > b : a < b;
    }));
}

TEST(SharedKeys, AgreeWithAFreshComputationAfterRandomEdits)
{
    // The fixed default locale and seed make every run take the same edits and sort under the same
    // locale.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QRandomGenerator random(2112);
    PointTable table(QStringLiteral("PointTable"));
    table.open();
    // X only takes values 0 to 19 over 600 records, so "X;NAME_EN" has many ties on its first key
    // that fall to the names.
    for (int i = 0; i < 600; ++i) {
        table.append();
        writeRandom(table, random, nameField);
        writeRandom(table, random, russianField);
        table.fieldByName(u"X").setAsInteger(int(random.bounded(20)));
        table.post();
    }
    const QStringList lists = {"NAME_EN",   "NAME_EN:D",          "NAME_RUS",
                               "NAME_EN:C", "NAME_EN;NAME_RUS:D", "X;NAME_EN"};
    // The ten actions split as follows: 0 to 2 edit, 3 deletes, 4 appends, 5 to 7 sort, 8 and 9
    // locate.
    for (int step = 0; step < 500; ++step) {
        SCOPED_TRACE(step);
        const int action = int(random.bounded(10));
        const int rows = table.visibleCount();
        // On an empty table, actions 0 to 3 fall through to the append branch, and actions 8 and 9
        // do nothing.
        if (action < 3 && rows > 0) {
            table.setCurrentRow(int(random.bounded(quint32(rows))));
            table.edit();
            // Changing one name of a posted record must change the key kept for that field before
            // the next sort or locate.
            writeRandom(table, random, random.bounded(2) ? nameField : russianField);
            table.post();
        } else if (action < 4 && rows > 0) {
            table.setCurrentRow(int(random.bounded(quint32(rows))));
            table.deleteRecord();
        } else if (action < 5) {
            // An appended record gets only its name, so its NAME_RUS stays unset.
            table.append();
            writeRandom(table, random, nameField);
            table.post();
        } else if (action < 8) {
            // One title click, and often the next on the same column.
            QString list = lists[qsizetype(random.bounded(quint32(lists.size())))];
            table.setSortFields(list);
            table.sort();
            expectFreshOrder(table, list);
            if (random.bounded(2) == 0) {
                const bool descending = list.endsWith(QLatin1String(":D"));
                // The toggle turns "NAME_EN:D" into "NAME_EN" and "X;NAME_EN" into "X;NAME_EN:D".
                // For "NAME_EN;NAME_RUS:D" it drops only the last field's flag, so the first key
                // stays ascending.
                list = descending ? list.chopped(2) : list + QStringLiteral(":D");
                table.setSortFields(list);
                table.sort();
                expectFreshOrder(table, list);
            }
        } else if (rows > 0) {
            // Locate a name (or both names) of a record, through the index
            // and by walking.
            const Slot slot = table.slotAtRow(int(random.bounded(quint32(rows))));
            const auto value = [&](int field) {
                return table.store().isNull(field, slot)
                           ? QVariant()
                           : QVariant(table.store().text(field, slot).toString());
            };
            const bool both = random.bounded(2) == 0;
            const QString fields =
                both ? QStringLiteral("NAME_EN;NAME_RUS") : QStringLiteral("NAME_EN");
            const QVariant key = both
                                     ? QVariant(QVariantList{value(nameField), value(russianField)})
                                     : value(nameField);
            // Both searches start from the first row, so they must stop on the same row even where
            // several records share the name.
            table.first();
            const bool indexed = table.locate(fields, key);
            const int indexedRow = table.currentRow();
            table.first();
            const bool walked = table.locateByScan(fields, key);
            EXPECT_EQ(indexed, walked);
            EXPECT_EQ(indexedRow, table.currentRow());
        }
    }
}

TEST(SharedKeys, KeysMadeInPartsAreThoseOfOneCollator)
{
    RecordStore store;
    store.setFields({FieldDef::string(QStringLiteral("N"), 0)});
    QRandomGenerator random(5);
    std::vector<Slot> records;
    // Every 50th record stays null, which is 800 of the 40000. Appending the number makes every
    // other text distinct.
    for (int i = 0; i < 40000; ++i) { // enough to be split over threads
        const Slot slot = store.addSlot();
        if (i % 50 != 0)
            store.setText(0, slot, randomText(random) + QString::number(i));
        records.push_back(slot);
    }
    // The same collator makes both the cached keys and the fresh ones below.
    const std::shared_ptr<const Collator> collator = Collator::forLocale(1024, false);
    CollationKeys cache;
    // keysFor fills keys for every slot in records. Each slot is then looked up in the returned
    // field.
    const std::shared_ptr<CollationKeys::Field> keys = cache.keysFor(store, 0, collator, records);
    std::vector<std::uint8_t> buffer;
    // buffer and units are reused across every makeCollationKey call.
    Utf16Buffer units;
    for (const Slot slot : records) {
        const CollationKey& kept = (*keys)[slot];
        // Null records must also count as made, and they keep a null key rather than one built
        // from the empty string.
        ASSERT_TRUE(kept.made());
        if (store.isNull(0, slot)) {
            ASSERT_TRUE(kept.isNull());
            continue;
        }
        const CollationKey fresh =
            makeCollationKey(*collator, store.text(0, slot).toUtf16(units), buffer);
        // All four parts of the key must match, not just its order.
        ASSERT_EQ(kept.high, fresh.high) << slot;
        ASSERT_EQ(kept.low, fresh.low) << slot;
        ASSERT_EQ(kept.size, fresh.size) << slot;
        ASSERT_EQ(kept.digest, fresh.digest) << slot;
    }
}

// Enough records for the sort's passes and the check of its runs of equal
// words to be split over the cores: thousands of names of 16 letters, each
// under a few endings, agree on their keys' first 16 bytes and differ after.
TEST(SharedKeys, ASortSplitOverTheCoresGivesTheOrder)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QRandomGenerator random(77);
    std::vector<QString> beginnings;
    // 6000 random 16-letter beginnings spread over 70000 records, combined with five endings, give
    // many exact duplicates. These exercise the slot tie-break at scale.
    for (int i = 0; i < 6000; ++i) {
        QString beginning;
        for (int k = 0; k < 16; ++k)
            beginning += QChar(u'a' + char16_t(random.bounded(26)));
        beginnings.push_back(beginning);
    }
    const QStringList endings = {QString(), QStringLiteral("a"), QStringLiteral("A"),
                                 QStringLiteral("b"), QStringLiteral("ё")};
    PointTable table(QStringLiteral("PointTable"));
    table.open();
    // The bulk load adds 70000 records, and one in twenty is left null.
    table.beginBulkLoad(70000);
    for (int i = 0; i < 70000; ++i) {
        const Slot slot = table.bulkAddRecord(0);
        if (random.bounded(20) != 0)
            table.bulkStore().setText(
                nameField, slot,
                beginnings[random.bounded(quint32(beginnings.size()))] +
                    endings[qsizetype(random.bounded(quint32(endings.size())))]);
    }
    table.endBulkLoad();
    for (const QString& list : {QStringLiteral("NAME_EN"), QStringLiteral("NAME_EN:D")}) {
        SCOPED_TRACE(list.toStdString());
        table.setSortFields(list);
        table.sort();
        const std::span<const Slot> order = table.currentOrder();
        // The sorted copy is compared to rowOrder directly, so this check holds only while
        // rowOrder lists its slots in ascending order. Together with the size check, it shows the
        // sort lost and duplicated no slot.
        ASSERT_EQ(order.size(), table.rowOrder().size());
        std::vector<Slot> sorted(order.begin(), order.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), table.rowOrder().begin()));
        const KeyComparison comparison(parseKeyFields(table.fields(), table.tableName(), list),
                                       table.localeId());
        const bool reversed = list.endsWith(QLatin1String(":D"));
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end(), [&](Slot a, Slot b) {
            const int result = comparison.compareRecords(table.store(), a, b);
            return result != 0 ? result < 0 : reversed ? a > b : a < b;
        }));
    }
}

TEST(Workers, EveryPartRunsOnceAndTheFirstFailureIsPassedOn)
{
    // Five counters, one per part, each of which must end at exactly 1.
    std::vector<std::atomic<int>> runs(5);
    runParts(runs.size(), [&](std::size_t part) { ++runs[part]; });
    for (const auto& count : runs)
        EXPECT_EQ(count, 1);

    std::atomic<int> ran{0};
    try {
        // Part 1 throws. runParts must rethrow that DatabaseError to the caller with its message
        // intact.
        runParts(3, [&](std::size_t part) {
            ++ran;
            if (part == 1)
                throw DatabaseError(QStringLiteral("part 1"));
        });
        // This line is reached only if runParts returned without passing the failure on.
        ADD_FAILURE() << "no failure";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("part 1"));
    }
    // All three parts still ran, so the failure of one part does not stop the others.
    EXPECT_EQ(ran, 3);
}

} // namespace
} // namespace kelvora
