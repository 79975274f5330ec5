#include "basefile.h"
#include "basejournal.h"
#include "failure.h"
#include "journalformat.h"
#include "journalledtable.h"
#include "pointtable.h"
#include "testpoints.h"
#include "undostep.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace kelvora {
namespace {

using test::addPoint;

// A record as a file would hold it: its status and values, no slot.
struct Record
{
    std::uint8_t status;
    std::vector<FieldValue> values;
    bool operator==(const Record&) const = default;
    bool operator<(const Record& other) const
    {
        if (status != other.status)
            return status < other.status;
        for (std::size_t i = 0; i < values.size() && i < other.values.size(); ++i) {
            const QString a = isNull(values[i]) ? QString() : textOf(values[i]);
            const QString b = isNull(other.values[i]) ? QString() : textOf(other.values[i]);
            if (a != b)
                return a < b;
        }
        return false;
    }
};

void PrintTo(const Record& record, std::ostream* out)
{
    *out << int(record.status) << ':';
    for (const FieldValue& value : record.values)
        *out << (isNull(value) ? std::string("~") : textOf(value).toStdString()) << ',';
}

std::vector<Record> recordsOf(const PointTable& table)
{
    std::vector<Record> records;
    for (const Slot slot : table.rowOrder()) {
        Record record{table.store().status(slot), {}};
        for (int field = 0; field < table.fieldCount(); ++field)
            record.values.push_back(table.store().value(field, slot));
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Record> sorted(std::vector<Record> records)
{
    std::sort(records.begin(), records.end());
    return records;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A base saved to a file and loaded back, a journal following it, and
// undo steps recorded as the program records them.
class JournalledBase : public test::JournalledTable
{
public:
    explicit JournalledBase(const QString& folder)
        : basePath(folder + QStringLiteral("/base.Lorvet")),
          journalFolder(folder + QStringLiteral("/journal"))
    {
        journal.setFolder(journalFolder);
        journal.failed = [](const QString& message) {
            ADD_FAILURE() << message.toStdString();
        };
    }

    void create(int points)
    {
        test::fillNumbered(table, points);
        // Some values null and a text with letters of every width.
        table.last();
        table.edit();
        table.fieldByName(u"DESC").setAsString(QStringLiteral("Ёлки, 東京 и 🌲"));
        table.fieldByName(u"X").clear();
        table.post();
        saveToFile(table, basePath, BaseFileFormat());
        table.close();
        loadFromFile(table, basePath, BaseFileFormat());
        journal.baseOnDisk(basePath, table.rowOrder());
    }

    void save()
    {
        saveToFile(table, basePath, BaseFileFormat());
        std::vector<Slot> written;
        for (const Slot slot : table.currentOrder())
            if (table.store().status(slot) != 3)
                written.push_back(slot);
        journal.baseOnDisk(basePath, written);
        steps.clear();
        at = 0;
    }

    QString basePath;
    QString journalFolder;
};

// The user's changes at random: additions, edits of every field type,
// deletions, groups of them (an import), undos and redos.
class RandomChanges
{
public:
    RandomChanges(JournalledBase& base, unsigned seed) : base_(base), random_(seed) {}

    int below(int n) { return int(random_() % unsigned(n)); }

    void change()
    {
        PointTable& table = base_.table;
        const int kind = below(10);
        if (kind < 3 || table.visibleCount() == 0) {
            addPoint(table, {below(50), below(50), QStringLiteral("N%1").arg(names_++)});
        } else if (kind < 5) {
            table.setCurrentRow(below(table.visibleCount()));
            table.deleteRecord();
        } else {
            table.setCurrentRow(below(table.visibleCount()));
            table.edit();
            switch (below(5)) {
            case 0:
                table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("E%1").arg(names_++));
                break;
            case 1:
                table.fieldByName(u"X").setAsInteger(below(50) - 25);
                break;
            case 2:
                table.fieldByName(u"DESC").clear();
                break;
            case 3:
                table.fieldByName(u"NAME_RUS")
                    .setAsString(QStringLiteral("Точка №%1").arg(names_++));
                break;
            default:
                table.fieldByName(u"OBR").setAsBoolean(below(2) == 1);
            }
            table.post();
        }
    }

    void move()
    {
        const int kind = below(10);
        if (kind < 2 && base_.at > 0) {
            base_.undo();
        } else if (kind < 4 && base_.at < base_.steps.size()) {
            base_.redo();
        } else if (kind == 9) {
            const StepGroup group(base_.recorder, QStringLiteral("импорт базы"));
            for (int i = below(6); i >= 0; --i)
                change();
        } else {
            change();
        }
    }

private:
    JournalledBase& base_;
    std::mt19937 random_;
    int names_ = 100;
};

// Random changes, undos and redos journalled, then the journal put back
// onto the file as it stands on the disk: the same records, in the same
// order unless the base was saved sorted. Some seeds sort, filter and save
// part way; the replayed base then goes on journalling where the journal
// ended, a torn write after it included.
class JournalReplay : public ::testing::TestWithParam<unsigned>
{
};

TEST_P(JournalReplay, PutsBackWhatTheChangesMade)
{
    const unsigned seed = GetParam();
    QTemporaryDir folder;
    auto base = std::make_unique<JournalledBase>(folder.path());
    base->create(15);
    if (seed % 2) {
        base->table.setSortFields(QStringLiteral("NAME_EN"));
        base->table.sort();
    }
    if (seed % 3 == 0) {
        base->table.setFilter(QStringLiteral("X < 30"));
        base->table.setFiltered(true);
    }
    bool savedSorted = false;
    {
        RandomChanges changes(*base, seed);
        for (int i = 0; i < 200; ++i) {
            changes.move();
            if (i == 100 && seed % 3 == 1) {
                base->save();
                savedSorted = base->table.hasSortOrder();
            }
        }
    }
    const QString journalPath = base->journal.path();
    ASSERT_FALSE(journalPath.isEmpty());
    std::vector<Record> expected = recordsOf(base->table);
    // As a crash leaves it: the journal on the disk, and part of a write
    // after its last change.
    base.reset();
    {
        QFile file(journalPath);
        ASSERT_TRUE(file.open(QIODevice::Append));
        JournalEntry torn;
        torn.removed = {0, 1, 2};
        file.write(encodeJournalEntry(torn).left(13));
    }

    const auto restored = [&](qint64 tornBytes) {
        auto again = std::make_unique<JournalledBase>(folder.path());
        std::vector<FoundJournal> found = findJournals(again->journalFolder, again->basePath);
        EXPECT_EQ(found.size(), 1u);
        if (found.empty())
            return again;
        loadFromFile(again->table, again->basePath, BaseFileFormat());
        const ReadJournal read = readJournalFile(found[0].path);
        EXPECT_EQ(read.contents.damagedTailBytes, tornBytes);
        again->recorder.setPaused(true);
        const std::vector<std::int64_t> slotOfId = replayJournal(again->table, read.contents);
        again->recorder.setPaused(false);
        again->journal.resume(found[0].path, read, slotOfId);
        return again;
    };
    const auto expectRecords = [&](const JournalledBase& again) {
        if (savedSorted)
            EXPECT_EQ(sorted(recordsOf(again.table)), sorted(expected));
        else
            EXPECT_EQ(recordsOf(again.table), expected);
    };

    std::unique_ptr<JournalledBase> second = restored(13);
    expectRecords(*second);
    EXPECT_EQ(second->journal.path(), journalPath);
    // The replayed base goes on in the same journal, the torn write cut off.
    {
        RandomChanges changes(*second, seed + 1000);
        for (int i = 0; i < 60; ++i)
            changes.move();
    }
    expected = recordsOf(second->table);
    second.reset();
    // The torn write was cut off before the journal went on.
    const std::unique_ptr<JournalledBase> third = restored(0);
    expectRecords(*third);
}

INSTANTIATE_TEST_SUITE_P(Seeds, JournalReplay, ::testing::Values(1u, 2u, 3u, 4u, 5u, 8u, 9u, 12u));

// A journal cut at any byte, as a crash cuts it: the header alone, or the
// changes complete before the cut are put back, never a part of one.
TEST(Journal, CutAtAnyByteGivesTheChangesCompleteBeforeTheCut)
{
    QTemporaryDir folder;
    JournalledBase base(folder.path());
    base.create(4);
    std::vector<std::vector<Record>> states{recordsOf(base.table)};
    base.table.first();
    base.table.edit();
    base.table.fieldByName(u"NAME_RUS").setAsString(QStringLiteral("Первая"));
    base.table.post();
    states.push_back(recordsOf(base.table));
    addPoint(base.table, {7, 8, QStringLiteral("New")});
    states.push_back(recordsOf(base.table));
    base.table.setCurrentRow(1);
    base.table.deleteRecord();
    states.push_back(recordsOf(base.table));
    base.undo();
    states.push_back(recordsOf(base.table));
    const QByteArray bytes = readAll(base.journal.path());
    const JournalContents whole = decodeJournal(bytes);
    ASSERT_EQ(whole.entries.size(), 4u);
    ASSERT_EQ(whole.damagedTailBytes, 0);
    const qsizetype headerSize = encodeJournalHeader(whole.header).size();
    std::vector<qsizetype> ends{headerSize};
    for (const JournalEntry& entry : whole.entries)
        ends.push_back(ends.back() + encodeJournalEntry(entry).size());
    ASSERT_EQ(ends.back(), bytes.size());

    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        const QByteArray part = bytes.left(cut);
        if (cut < headerSize) {
            EXPECT_THROW(decodeJournal(part), Failure) << cut;
            QBuffer stream;
            stream.setData(part);
            stream.open(QIODevice::ReadOnly);
            EXPECT_THROW(outlineJournal(stream), Failure) << cut;
            continue;
        }
        const JournalContents contents = decodeJournal(part);
        const std::size_t complete =
            std::size_t(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin()) - 1;
        ASSERT_EQ(contents.entries.size(), complete) << cut;
        EXPECT_EQ(contents.damagedTailBytes, cut - ends[complete]) << cut;
        // The outline read as a stream, which the offer is made from, counts
        // the same changes.
        QBuffer stream;
        stream.setData(part);
        stream.open(QIODevice::ReadOnly);
        const JournalOutline outline = outlineJournal(stream);
        EXPECT_EQ(outline.entries, complete) << cut;
        EXPECT_EQ(outline.lastChangeMs, complete ? contents.entries.back().timeMs : 0) << cut;
        PointTable fresh(QStringLiteral("PointTable"));
        loadFromFile(fresh, base.basePath, BaseFileFormat());
        replayJournal(fresh, contents);
        EXPECT_EQ(recordsOf(fresh), states[complete]) << cut;
    }
}

// A journal that does not fit the base is refused whole: the table is left
// as it was loaded.
TEST(Journal, OneThatDoesNotFitTheBaseChangesNothing)
{
    QTemporaryDir folder;
    JournalledBase base(folder.path());
    base.create(3);
    base.table.first();
    base.table.deleteRecord();
    addPoint(base.table, {1, 2, QStringLiteral("A")});
    const JournalContents good = decodeJournal(readAll(base.journal.path()));
    ASSERT_EQ(good.entries.size(), 2u);

    struct Case
    {
        const char* what;
        std::function<void(JournalContents&)> spoil;
    };
    const Case cases[] = {
        {"another field list",
         [](JournalContents& c) {
             c.header.fields[2].size = 99;
         }},
        {"another number of records",
         [](JournalContents& c) {
             ++c.header.recordCount;
         }},
        {"a record removed twice",
         [](JournalContents& c) {
             c.entries[1].removed = {0};
         }},
        {"a record that never was",
         [](JournalContents& c) {
             c.entries[1].rewritten.push_back({77, 0, std::int64_t(1)});
         }},
        {"a removed record rewritten",
         [](JournalContents& c) {
             c.entries[1].rewritten.push_back({0, 0, std::int64_t(1)});
         }},
        {"an id skipped",
         [](JournalContents& c) {
             c.entries[1].added[0].id += 1;
         }},
        {"after a record not there",
         [](JournalContents& c) {
             c.entries[1].added[0].anchor = {JournalAnchor::Kind::After, 0};
         }},
        {"a record with a free slot's status",
         [](JournalContents& c) {
             c.entries[1].added[0].status = 0xFF;
         }},
    };
    for (const Case& c : cases) {
        JournalContents spoiled = good;
        c.spoil(spoiled);
        PointTable fresh(QStringLiteral("PointTable"));
        loadFromFile(fresh, base.basePath, BaseFileFormat());
        const std::vector<Record> before = recordsOf(fresh);
        const std::uint64_t revision = fresh.revision();
        EXPECT_THROW(replayJournal(fresh, spoiled), Failure) << c.what;
        EXPECT_EQ(recordsOf(fresh), before) << c.what;
        EXPECT_EQ(fresh.revision(), revision) << c.what;
    }
}

// Headers that are no journal's, or another version's, are refused with a
// message; values keep their type and every character.
TEST(JournalFormat, RoundTripsEveryValueAndRefusesOtherHeaders)
{
    JournalHeader header;
    header.startedMs = 1765000000000;
    header.basePath = QStringLiteral("/дом/карты/База 1.Lorvet");
    header.fileSize = 12345;
    header.fileModifiedMs = 1764999999000;
    header.recordCount = 3;
    header.fields = pointFields();
    JournalEntry entry;
    entry.timeMs = 1765000000001;
    entry.removed = {2};
    entry.rewritten = {{0, 0, std::int64_t(-2147483648LL)},
                       {0, 2, QStringLiteral("Kelvor")},
                       {1, 4, FieldValue()},
                       {1, 5, true}};
    JournalRecord added;
    added.id = 3;
    added.anchor = {JournalAnchor::Kind::After, 1};
    added.values = {std::int64_t(1),        std::int64_t(2),
                    QStringLiteral("a\nb"), QStringLiteral("Ёж 🦔"),
                    QString(1000, u'ж'),    false};
    entry.added = {added};
    const QByteArray bytes = encodeJournalHeader(header) + encodeJournalEntry(entry);
    const JournalContents read = decodeJournal(bytes);
    EXPECT_EQ(read.header.basePath, header.basePath);
    EXPECT_EQ(read.header.fileSize, header.fileSize);
    EXPECT_EQ(read.header.fileModifiedMs, header.fileModifiedMs);
    EXPECT_EQ(read.header.recordCount, 3u);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].removed, entry.removed);
    ASSERT_EQ(read.entries[0].rewritten.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(read.entries[0].rewritten[i].value, entry.rewritten[i].value) << i;
    ASSERT_EQ(read.entries[0].added.size(), 1u);
    EXPECT_EQ(read.entries[0].added[0].values, added.values);
    EXPECT_EQ(read.entries[0].added[0].anchor.id, 1u);

    QByteArray otherVersion = bytes;
    otherVersion[8] = 2;
    try {
        decodeJournal(otherVersion);
        ADD_FAILURE() << "another version read";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.message(),
                  QStringLiteral("Журнал изменений записан другой версией Kelvora (версия 2)"));
    }
    QByteArray spoiledHeader = bytes;
    spoiledHeader[20] = char(spoiledHeader[20] ^ 1);
    EXPECT_THROW(decodeJournal(spoiledHeader), Failure);
    EXPECT_THROW(decodeJournal(QByteArray("KLVJRNL\n")), Failure);
    // A value of another type than its field's ends the entries there.
    JournalEntry wrongType;
    wrongType.rewritten = {{0, 0, QStringLiteral("12")}};
    EXPECT_TRUE(
        decodeJournal(encodeJournalHeader(header) + encodeJournalEntry(wrongType)).entries.empty());
}

} // namespace
} // namespace kelvora
