#pragma once

#include "fielddef.h"
#include "fieldvalue.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <vector>

namespace kelvora {

// The recovery journal of a base: the changes made to it since it was last
// loaded or saved, appended as they are made, so that they can be put back
// onto the file after a crash. The byte layout is described in
// docs/journal.md. Records are named by journal ids: the records of the
// file get 0, 1, 2, ... in the file's order, each record a change puts back
// or adds gets the next free one.

// What the journal was started on: the base file as it stood then.
struct JournalHeader
{
    static constexpr std::uint16_t version = 1;

    std::int64_t startedMs = 0; // when the first change was made, ms since the epoch
    QString basePath;           // empty for a base without a file
    std::int64_t fileSize = -1; // -1: no file stood there
    std::int64_t fileModifiedMs = 0;
    std::uint32_t recordCount = 0; // the file's records
    std::vector<FieldDef> fields;  // name, type and size count
};

// Where a record a change adds stands in the order of the records.
struct JournalAnchor
{
    enum class Kind : std::uint8_t { End = 0, Front = 1, After = 2 };
    Kind kind = Kind::End;
    std::uint32_t id = 0; // the record it follows, for After
};

struct JournalRecord
{
    std::uint32_t id = 0;
    JournalAnchor anchor;
    std::uint8_t status = 0;
    std::vector<FieldValue> values; // one a field
};

struct JournalRewrite
{
    std::uint32_t id = 0;
    int field = 0;
    FieldValue value;
};

// One change as the user made it (an edit, an addition, a deletion, an
// import, an undo or a redo): first the records removed, then the fields
// rewritten, then the records added, in their order.
struct JournalEntry
{
    std::int64_t timeMs = 0;
    std::vector<std::uint32_t> removed;
    std::vector<JournalRewrite> rewritten;
    std::vector<JournalRecord> added;
};

struct JournalContents
{
    JournalHeader header;
    std::vector<JournalEntry> entries;
    // Bytes after the last complete entry (a write cut by a crash): ignored.
    std::int64_t damagedTailBytes = 0;
};

QByteArray encodeJournalHeader(const JournalHeader& header);
// `fieldCount` values are written for each added record.
QByteArray encodeJournalEntry(const JournalEntry& entry);

// Reads a whole journal. A header that is not one, of another version or
// damaged throws Failure; an entry that is cut short or damaged ends the
// reading, and what follows it is counted as the damaged tail. Nothing is
// allocated beyond what the bytes can hold.
JournalContents decodeJournal(const QByteArray& bytes);
// Reads the header alone, as decodeJournal does.
JournalHeader decodeJournalHeader(const QByteArray& bytes);

// A journal at a glance: its header, how many entries are whole (their
// length and CRC-32 right) and when the last of them was made.
struct JournalOutline
{
    JournalHeader header;
    std::size_t entries = 0;
    std::int64_t lastChangeMs = 0;
};
// Reads the outline from `device` as a stream, the values unread, so that
// memory stays small whatever the file's size. Throws Failure for a header
// as decodeJournal does.
JournalOutline outlineJournal(QIODevice& device);

} // namespace kelvora
