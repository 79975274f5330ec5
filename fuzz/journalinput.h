#pragma once

// How the journal fuzzer reads its input, shared with the test that reads
// its starting and kept inputs back: the bytes are a journal file, read as
// they are and, when that changes them, again with every CRC put right, so
// that mutations reach past the checksums into the entries. What decodes
// must encode again to bytes that decode to the same, and is replayed onto
// a small table built in memory: five points when the header names the
// point fields, else up to 16 empty records of the header's own fields. The
// replay is checked against a plain model of the journal, a list of records
// changed one entry at a time.

#include "basejournal.h"
#include "failure.h"
#include "journalformat.h"
#include "pointtable.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>
#include <zlib.h>

namespace kelvora {

// The five points the fuzzer's starting inputs were recorded against.
inline void fillJournalPoints(PointTable& table)
{
    table.close();
    table.setFields(pointFields());
    table.open();
    for (int i = 0; i < 5; ++i) {
        table.append();
        table.fieldByName(u"X").setAsInteger(100 * i);
        table.fieldByName(u"Y").setAsInteger(-50 * i);
        table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Point %1").arg(i));
        if (i % 2 == 1)
            table.fieldByName(u"NAME_RUS").setAsString(QStringLiteral("Точка %1").arg(i));
        if (i == 3)
            table.fieldByName(u"DESC").setAsString(QStringLiteral("Ёлки, 東京 и 🌲"));
        table.fieldByName(u"OBR").setAsBoolean(i % 2 == 0);
        table.post();
    }
}

enum class JournalOutcome {
    NotAJournal, // decodeJournal refused it
    Refused,     // decoded, but replayJournal refused it
    Replayed,
    Broken, // a check failed: a fault
};

struct JournalInputResult
{
    JournalOutcome outcome = JournalOutcome::Broken;
    std::size_t entries = 0;
    QString why; // for Broken
};

namespace journalinput {

struct ModelRecord
{
    std::uint32_t id;
    std::uint8_t status;
    std::vector<FieldValue> values;
};

inline bool sameValue(const FieldValue& a, const FieldValue& b)
{
    if (a.index() != b.index())
        return false;
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    return a == b;
}

inline bool sameFieldDefs(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FieldDef& x, const FieldDef& y) {
                          return x.name == y.name && x.type == y.type && x.size == y.size;
                      });
}

inline QByteArray encoded(const JournalContents& contents)
{
    QByteArray bytes = encodeJournalHeader(contents.header);
    for (const JournalEntry& entry : contents.entries)
        bytes += encodeJournalEntry(entry);
    return bytes;
}

// The records after the journal, in order, or nothing when a change does
// not fit: removing a record that is gone, an id out of turn, an anchor
// that is gone. Slow and plain on purpose.
inline std::optional<std::vector<ModelRecord>> modelReplay(std::vector<ModelRecord> records,
                                                           const JournalContents& contents,
                                                           const std::vector<FieldDef>& fields)
{
    const auto find = [&](std::uint32_t id) {
        return std::find_if(records.begin(), records.end(),
                            [id](const ModelRecord& r) { return r.id == id; });
    };
    std::uint32_t nextId = std::uint32_t(records.size());
    try {
        for (const JournalEntry& entry : contents.entries) {
            for (const std::uint32_t id : entry.removed) {
                const auto at = find(id);
                if (at == records.end())
                    return std::nullopt;
                records.erase(at);
            }
            for (const JournalRewrite& rewrite : entry.rewritten) {
                const auto at = find(rewrite.id);
                if (at == records.end())
                    return std::nullopt;
                const auto field = std::size_t(rewrite.field);
                at->values[field] = fieldValueFor(fields[field], rewrite.value);
            }
            for (const JournalRecord& record : entry.added) {
                if (record.id != nextId || record.id == 0xffffffff || record.status == 0xFF)
                    return std::nullopt;
                ++nextId;
                auto at = records.end();
                if (record.anchor.kind == JournalAnchor::Kind::Front) {
                    at = records.begin();
                } else if (record.anchor.kind == JournalAnchor::Kind::After) {
                    at = find(record.anchor.id);
                    if (at == records.end())
                        return std::nullopt;
                    ++at;
                }
                ModelRecord added{record.id, record.status, {}};
                for (std::size_t field = 0; field < fields.size(); ++field)
                    added.values.push_back(fieldValueFor(fields[field], record.values[field]));
                records.insert(at, std::move(added));
            }
        }
    } catch (const Failure&) {
        return std::nullopt;
    }
    return records;
}

inline std::vector<ModelRecord> recordsOf(const PointTable& table)
{
    std::vector<ModelRecord> records;
    std::uint32_t id = 0;
    for (const Slot slot : table.rowOrder()) {
        ModelRecord record{id++, table.store().status(slot), {}};
        for (int field = 0; field < table.fieldCount(); ++field)
            record.values.push_back(table.store().value(field, slot));
        records.push_back(std::move(record));
    }
    return records;
}

inline JournalInputResult broken(const char* why)
{
    return {JournalOutcome::Broken, 0, QString::fromLatin1(why)};
}

// The bytes with the CRC of the header and of each entry that the lengths
// lay out within them set to match.
inline QByteArray withCrcsPutRight(QByteArray bytes)
{
    const auto size = std::size_t(bytes.size());
    char* data = bytes.data();
    const auto put = [&](std::size_t crcAt, std::size_t from, std::size_t length) {
        const auto crc = std::uint32_t(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data + from), uInt(length)));
        qToLittleEndian(crc, data + crcAt);
    };
    if (size < 16 || std::memcmp(data, "KLVJRNL\n", 8) != 0)
        return bytes;
    const std::size_t header = qFromLittleEndian<std::uint32_t>(data + 12);
    if (header > size - 16 || size - 16 - header < 4)
        return bytes;
    put(16 + header, 16, header);
    std::size_t at = 16 + header + 4;
    while (size - at >= 8) {
        const std::size_t length = qFromLittleEndian<std::uint32_t>(data + at);
        if (length > size - at - 8)
            break;
        put(at + 4, at + 8, length);
        at += 8 + length;
    }
    return bytes;
}

inline JournalInputResult replayBytes(const QByteArray& bytes);

} // namespace journalinput

// The input as it is, then with its CRCs put right when that changes it;
// a fault in either is the result.
inline JournalInputResult replayJournalInput(const QByteArray& bytes)
{
    JournalInputResult result = journalinput::replayBytes(bytes);
    if (result.outcome == JournalOutcome::Broken)
        return result;
    const QByteArray mended = journalinput::withCrcsPutRight(bytes);
    return mended == bytes ? result : journalinput::replayBytes(mended);
}

inline JournalInputResult journalinput::replayBytes(const QByteArray& bytes)
{
    JournalContents contents;
    try {
        contents = decodeJournal(bytes);
    } catch (const Failure& failure) {
        if (failure.message().isEmpty())
            return broken("a refusal without a message");
        return {JournalOutcome::NotAJournal, 0, {}};
    }
    if (contents.damagedTailBytes < 0 || contents.damagedTailBytes > bytes.size())
        return broken("a damaged tail outside the file");

    // What decoded encodes to bytes that decode to the same, whole.
    const QByteArray again = encoded(contents);
    try {
        const JournalContents back = decodeJournal(again);
        if (back.damagedTailBytes != 0 || back.entries.size() != contents.entries.size() ||
            encoded(back) != again)
            return broken("what decoded does not encode back to itself");
    } catch (const Failure&) {
        return broken("what decoded does not decode again once encoded");
    }

    const JournalHeader& header = contents.header;
    PointTable table(QStringLiteral("PointTable"));
    if (sameFieldDefs(header.fields, pointFields())) {
        fillJournalPoints(table);
    } else if (header.fields.size() <= 8) {
        table.setFields(header.fields);
        table.open();
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(header.recordCount, 16); ++i) {
            table.append();
            table.post();
        }
    } else {
        return {JournalOutcome::Refused, contents.entries.size(), {}};
    }

    const std::vector<ModelRecord> before = recordsOf(table);
    const std::optional<std::vector<ModelRecord>> expected =
        header.recordCount == before.size() ? modelReplay(before, contents, table.fields())
                                            : std::nullopt;
    const std::uint64_t revision = table.revision();
    std::vector<std::int64_t> slotOfId;
    try {
        slotOfId = replayJournal(table, contents);
    } catch (const Failure& failure) {
        if (failure.message().isEmpty())
            return broken("a refused replay without a message");
        if (expected)
            return broken("a journal that fits was refused");
        if (table.revision() != revision)
            return broken("a refused replay changed the table");
        return {JournalOutcome::Refused, contents.entries.size(), {}};
    }
    if (!expected)
        return broken("a journal that does not fit was replayed");

    // The table holds what the model holds, and each id names its record.
    const std::vector<ModelRecord> after = recordsOf(table);
    if (after.size() != expected->size())
        return broken("the replay left another number of records");
    const std::span<const Slot> rowOrder = table.rowOrder();
    std::size_t ids = header.recordCount;
    for (const JournalEntry& entry : contents.entries)
        ids += entry.added.size();
    if (slotOfId.size() != ids)
        return broken("not every id has its slot");
    std::size_t alive = 0;
    for (const std::int64_t slot : slotOfId)
        alive += slot != noSlot;
    if (alive != after.size())
        return broken("the ids name another number of records");
    for (std::size_t row = 0; row < after.size(); ++row) {
        const ModelRecord& want = (*expected)[row];
        const ModelRecord& got = after[row];
        if (got.status != want.status || got.values.size() != want.values.size() ||
            !std::equal(got.values.begin(), got.values.end(), want.values.begin(), sameValue))
            return broken("a record differs from the model's");
        if (want.id >= slotOfId.size() || slotOfId[want.id] != std::int64_t(rowOrder[row]))
            return broken("an id names another slot");
    }
    // Every value reads back through the fields, as the views read them.
    for (table.first(); !table.eof(); table.next())
        for (int field = 0; field < table.fieldCount(); ++field)
            (void)Field(&table, field).asString();
    return {JournalOutcome::Replayed, contents.entries.size(), {}};
}

} // namespace kelvora
