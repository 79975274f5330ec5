/*
 * Keeps an on-disk journal of the changes made to a PointTable since its base was last put on the
 * disk, and plays such a journal back. BaseJournal numbers records with ids, the file's records
 * first in row order and later ones counting on, maps table slots to these ids and turns each
 * UndoStep into an entry of removed ids, field rewrites and anchored added records. replayJournal
 * rebuilds the final row order as a linked list of ids, applies it in one table change and returns
 * each id's slot for BaseJournal::resume. Free functions find, read, set aside and clear journal
 * files.
 */
#include "basejournal.h"

#include "failure.h"
#include "undostep.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <unordered_map>

namespace kelvora {

namespace {

const QString journalSuffix = QStringLiteral(".journal");

// Every mismatch between journal and table ends here as a Failure saying the journal does not fit
// the base.
[[noreturn]] void refuse()
{
    throw Failure(QStringLiteral("журнал не подходит к базе"));
}

bool sameFields(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b)
{
    // Counts must agree too: the four-iterator std::equal is false on different lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FieldDef& x, const FieldDef& y) {
                          return x.name == y.name && x.type == y.type && x.size == y.size;
                      });
}

FieldValue storable(const FieldDef& def, const FieldValue& value)
{
    // Converts a journal value to what the field stores; a value the field cannot take refuses the
    // whole journal.
    try {
        return fieldValueFor(def, value);
    } catch (const Failure&) {
        refuse();
    }
}

// The file name of a new journal of `basePath`: its file's name to be told
// apart by the user, a hash of the whole path, and when it was begun.
QString journalFileName(const QString& basePath, std::int64_t startedMs)
{
    // For the path /data/points.dbf begun at 1234 ms the name is points-, twelve hex digits of the
    // SHA-1 of the whole path, then -1234.journal; the hash keeps bases of one name in different
    // folders apart. An empty path gives unnamed-1234.journal.
    QString name = QStringLiteral("unnamed");
    if (!basePath.isEmpty()) {
        name = QFileInfo(basePath).completeBaseName();
        for (QChar& c : name)
            if (c.unicode() < 0x20 || c == u'/' || c == u'\\')
                c = u'_';
        name = name.left(64) + u'-' +
               QString::fromLatin1(
                   QCryptographicHash::hash(basePath.toUtf8(), QCryptographicHash::Sha1)
                       .toHex()
                       .left(12));
    }
    return name + u'-' + QString::number(startedMs) + journalSuffix;
}

} // namespace

std::vector<std::int64_t> replayJournal(PointTable& table, const JournalContents& contents)
{
    const JournalHeader& header = contents.header;
    // The journal numbers the file's records 0 to recordCount - 1 in row order, so the table must
    // hold exactly that many rows under the same fields.
    if (!table.isOpen() || !sameFields(table.fields(), header.fields) ||
        table.rowOrder().size() != header.recordCount)
        refuse();
    constexpr std::uint32_t none = 0xffffffff;
    const std::uint32_t fileRecords = header.recordCount;
    const std::vector<FieldDef>& fields = table.fields();

    // The order of every id as a doubly linked list, and what each holds.
    std::vector<std::uint32_t> prev(fileRecords), next(fileRecords);
    std::vector<std::uint8_t> alive(fileRecords, 1);
    for (std::uint32_t id = 0; id < fileRecords; ++id) {
        prev[id] = id == 0 ? none : id - 1;
        next[id] = id + 1 == fileRecords ? none : id + 1;
    }
    // `none` marks the ends of the list and an empty head or tail.
    std::uint32_t head = fileRecords == 0 ? none : 0;
    std::uint32_t tail = fileRecords == 0 ? none : fileRecords - 1;
    std::vector<JournalRecord> added;                        // by id - fileRecords
    std::unordered_map<std::uint64_t, FieldValue> rewritten; // file records' fields

    // Rewires the neighbours, or head or tail at an end, around `id`; its own links are left
    // stale.
    const auto unlink = [&](std::uint32_t id) {
        (prev[id] == none ? head : next[prev[id]]) = next[id];
        (next[id] == none ? tail : prev[next[id]]) = prev[id];
    };
    // Inserts `id` after `after`, or first when `after` is none. With 0, 1, 2 linked, linkAfter(3,
    // 1) sets prev[3] = 1, next[3] = 2, next[1] = 3 and prev[2] = 3.
    const auto linkAfter = [&](std::uint32_t id, std::uint32_t after) {
        prev[id] = after;
        next[id] = after == none ? head : next[after];
        (after == none ? head : next[after]) = id;
        (next[id] == none ? tail : prev[next[id]]) = id;
    };
    const auto isAlive = [&](std::uint32_t id) {
        // Ids beyond those issued so far count as dead, so an entry cannot name a record before it
        // is added.
        return id < alive.size() && alive[id];
    };

    for (const JournalEntry& entry : contents.entries) {
        // Within an entry, removals go first, then rewrites, then additions, the order entryOf
        // writes them in.
        for (const std::uint32_t id : entry.removed) {
            if (!isAlive(id))
                refuse();
            alive[id] = 0;
            unlink(id);
            // A removed added record's values are dropped, as they will never be stored.
            if (id >= fileRecords)
                added[id - fileRecords].values.clear();
        }
        for (const JournalRewrite& rewrite : entry.rewritten) {
            if (!isAlive(rewrite.id))
                refuse();
            const FieldValue value = storable(fields[std::size_t(rewrite.field)], rewrite.value);
            // The key packs the id above the field index in the low 16 bits; a later rewrite of
            // the same field replaces an earlier one.
            if (rewrite.id < fileRecords)
                rewritten[(std::uint64_t(rewrite.id) << 16) | std::uint64_t(rewrite.field)] = value;
            else
                added[rewrite.id - fileRecords].values[std::size_t(rewrite.field)] = value;
        }
        // Added ids must follow on without gaps: each must equal the number of ids issued so far.
        for (const JournalRecord& record : entry.added) {
            // Status 255 marks a free slot in the store: no record has it.
            if (record.id != alive.size() || record.id == none || record.status == 0xFF ||
                record.values.size() != fields.size())
                refuse();
            std::uint32_t after = none;
            switch (record.anchor.kind) {
            // End appends after the current tail, Front leaves `after` as none so linkAfter puts
            // the record first, and After needs a live anchor.
            case JournalAnchor::Kind::End:
                after = tail;
                break;
            case JournalAnchor::Kind::Front:
                break;
            case JournalAnchor::Kind::After:
                if (!isAlive(record.anchor.id))
                    refuse();
                after = record.anchor.id;
                break;
            }
            // A copy is converted, leaving `contents` untouched.
            JournalRecord kept = record;
            for (std::size_t field = 0; field < fields.size(); ++field)
                kept.values[field] = storable(fields[field], kept.values[field]);
            alive.push_back(1);
            prev.push_back(none);
            next.push_back(none);
            linkAfter(record.id, after);
            added.push_back(std::move(kept));
        }
    }

    // Everything fits: one change of the table puts it all back.
    const std::span<const Slot> rowOrder = table.rowOrder();
    // Indexed by id; every id that ends up removed keeps noSlot.
    std::vector<std::int64_t> slotOfId(alive.size(), noSlot);
    std::vector<Slot> removed;
    // Relies on id i being the record at row i of the table now, as the journal numbered them.
    for (std::uint32_t id = 0; id < fileRecords; ++id) {
        if (alive[id])
            slotOfId[id] = rowOrder[id];
        else
            removed.push_back(rowOrder[id]);
    }
    std::vector<FieldRewrite> rewrites;
    rewrites.reserve(rewritten.size());
    for (auto& [key, value] : rewritten) {
        const auto id = std::uint32_t(key >> 16);
        // Rewrites of file records removed later in the journal are dropped.
        if (alive[id])
            rewrites.push_back({rowOrder[id], int(key & 0xffff), std::move(value)});
    }
    // The map's order is arbitrary; sorting by slot, then field, fixes the order the table
    // receives them in.
    std::sort(rewrites.begin(), rewrites.end(), [](const FieldRewrite& a, const FieldRewrite& b) {
        return a.slot != b.slot ? a.slot < b.slot : a.field < b.field;
    });
    std::size_t addedAlive = 0;
    for (std::uint32_t id = fileRecords; id < alive.size(); ++id)
        addedAlive += alive[id];
    // One spare slot per surviving added record, handed out below in final row order.
    const std::vector<Slot> spare = table.spareSlots(addedAlive);
    std::vector<RestoredRecord> restored;
    restored.reserve(addedAlive);
    std::size_t row = 0;
    // `row` counts every live id, file records included, so it is the record's row in the final
    // order. With file records 0 and 1 and an added id 2 anchored after 0, the list is 0, 2, 1 and
    // id 2 is restored at row 1.
    for (std::uint32_t id = head; id != none; id = next[id], ++row) {
        if (id < fileRecords)
            continue;
        JournalRecord& record = added[id - fileRecords];
        const Slot slot = spare[restored.size()];
        slotOfId[id] = slot;
        restored.push_back({slot, row, record.status, std::move(record.values)});
    }
    // The revision tells afterwards whether applyChanges committed before it threw.
    const std::uint64_t revision = table.revision();
    try {
        table.applyChanges(removed, rewrites, restored);
    } catch (...) {
        // Put back all the same (a filter failed on the records): what the
        // table holds is what the journal gave.
        if (table.revision() == revision)
            throw;
    }
    return slotOfId;
}

bool journalFitsFile(const JournalHeader& header)
{
    // With no base file, unnamed or absent from the disk, only a header with a negative size fits;
    // an existing file must match the recorded size and modification time to the millisecond.
    if (header.basePath.isEmpty())
        return header.fileSize < 0;
    const QFileInfo file(header.basePath);
    if (!file.exists())
        return header.fileSize < 0;
    return file.isFile() && file.size() == header.fileSize &&
           file.lastModified().toMSecsSinceEpoch() == header.fileModifiedMs;
}

namespace {

// Calls `visit` with the path and outline of every journal in `folder` that
// no running copy of the program holds; files that are no journals are
// passed over.
template <typename Visit> void forEachIdleJournal(const QString& folder, Visit visit)
{
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("*") + journalSuffix}, QDir::Files, QDir::Name)) {
        const QString path = info.absoluteFilePath();
        // Journals held by a running copy are left to it.
        if (JournalFile::inUse(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A file that cannot be outlined is taken for no journal and passed over.
        try {
            const JournalOutline outline = outlineJournal(file);
            // Closed before `visit`, which may remove the file.
            file.close();
            visit(path, outline);
        } catch (const Failure&) {
        }
    }
}

} // namespace

std::vector<FoundJournal> findJournals(const QString& folder,
                                       const std::optional<QString>& basePath)
{
    std::vector<FoundJournal> found;
    forEachIdleJournal(folder, [&](const QString& path, const JournalOutline& outline) {
        // Journals without entries hold no changes and are left out; with `basePath` given, only
        // that base's journals are kept.
        if (outline.entries > 0 && (!basePath || outline.header.basePath == *basePath))
            found.push_back({path, outline.header, outline.lastChangeMs});
    });
    // Most recently changed first; stable_sort keeps the name order of entryInfoList among equal
    // times.
    std::stable_sort(found.begin(), found.end(), [](const FoundJournal& a, const FoundJournal& b) {
        return a.lastChangeMs > b.lastChangeMs;
    });
    return found;
}

ReadJournal readJournalFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // A short read is treated as a failure.
    if (bytes.size() != file.size())
        throw Failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    ReadJournal read;
    read.contents = decodeJournal(bytes);
    // A damaged tail is not counted; validBytes is what resume continues from.
    read.validBytes = bytes.size() - read.contents.damagedTailBytes;
    return read;
}

QString setJournalAside(const QString& path)
{
    // x.journal becomes x.aside, or x-2.aside, x-3.aside and so on while that name is taken.
    QString aside = path.chopped(journalSuffix.size()) + QStringLiteral(".aside");
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path.chopped(journalSuffix.size()) + QStringLiteral("-%1.aside").arg(n);
    if (!QFile::rename(path, aside))
        throw Failure(QStringLiteral("Журнал изменений %1 не переименован").arg(path));
    return aside;
}

void removeEmptyJournals(const QString& folder)
{
    forEachIdleJournal(folder, [](const QString& path, const JournalOutline& outline) {
        // Only empty journals go; those with changes stay for findJournals.
        if (outline.entries == 0)
            QFile::remove(path);
    });
}

// BaseJournal ----------------------------------------------------------------

BaseJournal::BaseJournal(PointTable& table, QObject* parent) : QObject(parent), table_(table)
{
    // The records were replaced as a whole (a load, closing): the journal
    // no longer knows them. One with changes stays on the disk for later.
    connect(&table_, &PointTable::recordsReset, this, &BaseJournal::forget);
}

void BaseJournal::forget()
{
    file_.close();
    // Without a basis, recordChange writes nothing until baseOnDisk or resume sets one again.
    hasBasis_ = false;
    resting_ = false;
    idOfSlot_.release();
}

void BaseJournal::baseOnDisk(const QString& fileName, std::span<const Slot> fileOrder)
{
    // The journal of the previous basis is deleted: the base on the disk becomes the new starting
    // point.
    file_.remove();
    forget();
    if (!table_.isOpen())
        return;
    // The header is built now, but the file is created only at the first recorded change.
    header_ = JournalHeader();
    header_.basePath = fileName;
    // A base never saved, or not on the disk, leaves size and time as the fresh header has them.
    if (!fileName.isEmpty()) {
        const QFileInfo file(fileName);
        if (file.exists()) {
            header_.fileSize = file.size();
            header_.fileModifiedMs = file.lastModified().toMSecsSinceEpoch();
        }
    }
    header_.fields = table_.fields();
    idOfSlot_.resize(table_.store().slotCount());
    std::fill(idOfSlot_.data(), idOfSlot_.data() + idOfSlot_.size(), noId);
    std::uint32_t id = 0;
    // Ids follow `fileOrder`: its i-th slot gets id i, as replayJournal expects of rows.
    for (const Slot slot : fileOrder)
        idOfSlot_[slot] = id++;
    header_.recordCount = id;
    // Records added later are numbered from the file's count up.
    nextId_ = id;
    hasBasis_ = true;
}

void BaseJournal::discard()
{
    file_.remove();
    forget();
}

void BaseJournal::resume(const QString& path, const ReadJournal& read,
                         const std::vector<std::int64_t>& slotOfId)
{
    forget();
    header_ = read.contents.header;
    idOfSlot_.resize(table_.store().slotCount());
    std::fill(idOfSlot_.data(), idOfSlot_.data() + idOfSlot_.size(), noId);
    // Inverts replayJournal's result; removed ids hold noSlot and no slot maps to them.
    for (std::size_t id = 0; id < slotOfId.size(); ++id)
        if (slotOfId[id] != noSlot)
            idOfSlot_[std::size_t(slotOfId[id])] = std::uint32_t(id);
    // New ids continue after every id the journal has issued, removed ones included, since replay
    // requires each added id to equal the count so far.
    nextId_ = std::uint32_t(slotOfId.size());
    hasBasis_ = true;
    try {
        file_ = JournalFile::resume(path, read.validBytes);
    } catch (const Failure& failure) {
        // Without its file the journal can no longer follow the table, so it rests and reports
        // through `failed`, if set.
        resting_ = true;
        if (failed)
            failed(failure.message());
    }
}

std::uint32_t BaseJournal::idOf(Slot slot) const
{
    // Slots beyond the map have no id.
    return slot < idOfSlot_.size() ? idOfSlot_[slot] : noId;
}

void BaseJournal::setId(Slot slot, std::uint32_t id)
{
    if (slot >= idOfSlot_.size()) {
        const std::size_t from = idOfSlot_.size();
        // Grown to at least the store's slot count, so later slots seldom need regrowing; new
        // entries start as noId.
        idOfSlot_.resize(std::max<std::size_t>(table_.store().slotCount(), std::size_t(slot) + 1));
        std::fill(idOfSlot_.data() + from, idOfSlot_.data() + idOfSlot_.size(), noId);
    }
    idOfSlot_[slot] = id;
}

JournalEntry BaseJournal::entryOf(const UndoStep& step, bool undoing)
{
    JournalEntry entry;
    entry.timeMs = QDateTime::currentMSecsSinceEpoch();
    // Removals are handled first, so a slot freed and refilled in one step gets its new id
    // afterwards.
    for (const Slot slot : step.slotsTakenOut(undoing)) {
        const std::uint32_t id = idOf(slot);
        if (id == noId)
            throw Failure(QStringLiteral("запись без номера в журнале"));
        entry.removed.push_back(id);
        setId(slot, noId);
    }
    for (FieldRewrite& rewrite : step.rewrites(undoing)) {
        const std::uint32_t id = idOf(rewrite.slot);
        if (id == noId)
            throw Failure(QStringLiteral("запись без номера в журнале"));
        entry.rewritten.push_back({id, rewrite.field, std::move(rewrite.value)});
    }
    const std::span<const RestoredRecord> putBack = step.putBack(undoing);
    const std::span<const Slot> rowOrder = table_.rowOrder();
    const RecordStore& store = table_.store();
    for (std::size_t i = 0; i < putBack.size(); ++i) {
        const RestoredRecord& record = putBack[i];
        JournalRecord added;
        added.id = nextId_++;
        std::size_t row = record.rowIndex;
        // End when this record and the rest of putBack fill the end of the row order: with 10 rows
        // and two records put back at rows 8 and 9, 8 + 2 and 9 + 1 both make 10.
        if (row + (putBack.size() - i) == rowOrder.size()) {
            added.anchor.kind = JournalAnchor::Kind::End;
        } else {
            // After the nearest record before it that the journal knows.
            added.anchor.kind = JournalAnchor::Kind::Front;
            // Walks back to the nearest row with an id; records put back earlier in this loop
            // already have theirs, so one can anchor after another. With no such row, Front
            // stands.
            while (row > 0) {
                const std::uint32_t before = idOf(rowOrder[--row]);
                if (before != noId) {
                    added.anchor = {JournalAnchor::Kind::After, before};
                    break;
                }
            }
        }
        // Status and values are read from the store as it is now, so they match the record only
        // once the step has been applied to the table.
        added.status = store.status(record.slot);
        added.values.reserve(std::size_t(table_.fieldCount()));
        for (int field = 0; field < table_.fieldCount(); ++field)
            added.values.push_back(store.value(field, record.slot));
        setId(record.slot, added.id);
        entry.added.push_back(std::move(added));
    }
    return entry;
}

void BaseJournal::start()
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder_))
        throw Failure(QStringLiteral("%1: папка не создана").arg(folder_));
    // The start time goes into both the header and the file name.
    header_.startedMs = QDateTime::currentMSecsSinceEpoch();
    file_ = JournalFile::create(
        QDir(folder_).filePath(journalFileName(header_.basePath, header_.startedMs)),
        encodeJournalHeader(header_));
}

void BaseJournal::recordChange(const UndoStep& step, bool undoing)
{
    // Nothing is written without a basis, once resting, while ignoring_ is set, or with no folder
    // chosen.
    if (!hasBasis_ || resting_ || ignoring_ || folder_.isEmpty())
        return;
    try {
        // The entry is built before the file is created, so a step that cannot be journaled leaves
        // no empty journal behind.
        JournalEntry entry = entryOf(step, undoing);
        // The file is created at the first change after a basis is set.
        if (!file_.isOpen())
            start();
        file_.append(encodeJournalEntry(entry));
    } catch (const Failure& failure) {
        // The ids may no longer match what the file holds: nothing more is
        // written until the base is on the disk again.
        resting_ = true;
        if (failed)
            failed(failure.message());
    }
}

} // namespace kelvora
