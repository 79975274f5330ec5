/*
 * Encodes and decodes the journal's binary format: a header block (magic, version, reserved word,
 * payload length, payload, CRC-32) followed by entries, each framed as length, CRC-32 and payload,
 * with every integer little-endian. Writer appends fields to a QByteArray. Reader walks a byte
 * range and throws Malformed on any overrun or inconsistency. The public functions turn Malformed
 * in the header into the notAJournal failure, and treat it in an entry as the end of the readable
 * part. decodeJournal parses everything and reports the damaged tail, while outlineJournal streams
 * from a device and checks only entry framing and CRCs.
 */
#include "journalformat.h"

#include "failure.h"

#include <QtEndian>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace kelvora {

namespace {

constexpr char magic[8] = {'K', 'L', 'V', 'J', 'R', 'N', 'L', '\n'};
// magic, version, reserved, payload length; then the payload and its CRC-32.
constexpr std::size_t headerPrefix = 8 + 2 + 2 + 4;
// Every entry: payload length and its CRC-32, then the payload.
constexpr std::size_t entryPrefix = 4 + 4;
constexpr std::uint32_t maxPayload = 0x7fffffff;

enum class ValueTag : std::uint8_t { Null = 0, Integer = 1, Boolean = 2, Float = 3, Text = 4 };

std::uint32_t crcOf(const char* data, std::size_t size)
{
    uLong crc = crc32(0, nullptr, 0);
    while (size > 0) {
        // zlib's crc32 takes a uInt length, so large buffers go in pieces of at most 1 GiB. For
        // example, 2.5 GiB is fed as 1 GiB, 1 GiB, then 0.5 GiB, and the running CRC is the same
        // as one pass.
        const uInt chunk = uInt(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), chunk);
        data += chunk;
        size -= chunk;
    }
    return std::uint32_t(crc);
}

class Writer
{
public:
    QByteArray bytes;

    void u8(std::uint8_t value) { bytes.append(char(value)); }
    void u16(std::uint16_t value) { put(qToLittleEndian(value)); }
    void u32(std::uint32_t value) { put(qToLittleEndian(value)); }
    void i64(std::int64_t value) { put(qToLittleEndian(value)); }
    void f64(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        put(qToLittleEndian(bits));
    }
    void text(const QString& value)
    {
        // The length written is the UTF-8 byte count, not the character count. A three-character
        // string holding one two-byte character writes 4.
        const QByteArray utf8 = value.toUtf8();
        u32(std::uint32_t(utf8.size()));
        bytes.append(utf8);
    }
    void value(const FieldValue& value)
    {
        // Every value begins with one tag byte, and Null carries nothing after it. One byte is
        // therefore the smallest encoded value, which the minimums passed to Reader::count rely
        // on.
        std::visit(Overloaded{[&](std::monostate) { u8(std::uint8_t(ValueTag::Null)); },
                              [&](std::int64_t v) {
                                  u8(std::uint8_t(ValueTag::Integer));
                                  i64(v);
                              },
                              [&](bool v) {
                                  u8(std::uint8_t(ValueTag::Boolean));
                                  u8(v ? 1 : 0);
                              },
                              [&](double v) {
                                  u8(std::uint8_t(ValueTag::Float));
                                  f64(v);
                              },
                              [&](const QString& v) {
                                  u8(std::uint8_t(ValueTag::Text));
                                  text(v);
                              }},
                   value);
    }

private:
    template <typename T> void put(T value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
};

// Thrown by the reader on bytes that do not make a journal.
struct Malformed
{
};

class Reader
{
public:
    Reader(const char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t left() const { return size_ - at_; }
    std::uint8_t u8() { return std::uint8_t(*take(1)); }
    std::uint16_t u16() { return get<std::uint16_t>(); }
    std::uint32_t u32() { return get<std::uint32_t>(); }
    std::int64_t i64() { return get<std::int64_t>(); }
    double f64()
    {
        const std::uint64_t bits = get<std::uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    QString text()
    {
        const std::uint32_t size = u32();
        const char* bytes = take(size);
        return QString::fromUtf8(bytes, qsizetype(size));
    }
    // A count of items each at least `minBytes` long: never more than the
    // bytes left can hold.
    std::uint32_t count(std::size_t minBytes)
    {
        const std::uint32_t n = u32();
        // This bounds counts taken from damaged bytes before anything is reserved. With minBytes 4
        // and 10 bytes left, a count of 2 passes but 3 throws.
        if (n > left() / minBytes)
            throw Malformed();
        return n;
    }
    FieldValue value(FieldType type)
    {
        // Null is accepted for any field type. Any other tag must match the field's type from the
        // header, and String and Memo share the text tag.
        const auto tag = ValueTag(u8());
        switch (tag) {
        case ValueTag::Null:
            return std::monostate();
        case ValueTag::Integer:
            if (type == FieldType::Integer)
                return i64();
            break;
        case ValueTag::Boolean:
            if (type == FieldType::Boolean) {
                const std::uint8_t v = u8();
                // A boolean byte other than 0 or 1 falls through to Malformed.
                if (v > 1)
                    break;
                return v == 1;
            }
            break;
        case ValueTag::Float:
            if (type == FieldType::Float)
                return f64();
            break;
        case ValueTag::Text:
            if (type == FieldType::String || type == FieldType::Memo)
                return text();
            break;
        }
        throw Malformed();
    }
    const char* take(std::size_t bytes)
    {
        if (bytes > left())
            throw Malformed();
        const char* at = data_ + at_;
        at_ += bytes;
        return at;
    }

private:
    template <typename T> T get()
    {
        T value;
        std::memcpy(&value, take(sizeof value), sizeof value);
        return qFromLittleEndian(value);
    }

    const char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

Failure notAJournal()
{
    return Failure(QStringLiteral("Файл не является журналом изменений Kelvora или повреждён"));
}

bool knownType(std::uint8_t type)
{
    // Any byte that is not one of the listed enumerators returns false, so unknown types are
    // rejected.
    switch (FieldType(type)) {
    case FieldType::Integer:
    case FieldType::Float:
    case FieldType::Boolean:
    case FieldType::String:
    case FieldType::Memo:
        return true;
    }
    return false;
}

// The header and where the entries begin.
std::pair<JournalHeader, std::size_t> readHeader(const QByteArray& bytes)
{
    if (std::size_t(bytes.size()) < headerPrefix ||
        std::memcmp(bytes.constData(), magic, sizeof magic) != 0)
        throw notAJournal();
    Reader prefix(bytes.constData() + sizeof magic, headerPrefix - sizeof magic);
    const std::uint16_t version = prefix.u16();
    // The reserved word is skipped; the encoder always writes it as zero.
    prefix.u16();
    const std::uint32_t length = prefix.u32();
    // Checked after the magic has matched, so a journal of another version gets its own message
    // naming that version, not the generic one.
    if (version != JournalHeader::version)
        throw Failure(QStringLiteral("Журнал изменений записан другой версией Kelvora (версия %1)")
                          .arg(version));
    // The payload and its trailing 4-byte CRC must both be present. For a 100-byte file, length
    // may be at most 100 − 16 − 4 = 80.
    if (std::size_t(bytes.size()) - headerPrefix < std::size_t(length) + 4)
        throw notAJournal();
    const char* payload = bytes.constData() + headerPrefix;
    Reader crc(payload + length, 4);
    if (crc.u32() != crcOf(payload, length))
        throw notAJournal();
    JournalHeader header;
    try {
        Reader in(payload, length);
        header.startedMs = in.i64();
        header.basePath = in.text();
        header.fileSize = in.i64();
        header.fileModifiedMs = in.i64();
        header.recordCount = in.u32();
        // Each field needs at least a text length (4), a type byte (1) and a size (4).
        const std::uint32_t fields = in.count(4 + 1 + 4);
        if (fields == 0)
            throw Malformed();
        for (std::uint32_t i = 0; i < fields; ++i) {
            FieldDef def;
            def.name = in.text();
            const std::uint8_t type = in.u8();
            if (!knownType(type))
                throw Malformed();
            def.type = FieldType(type);
            // The mask keeps the size non-negative once it is stored as int.
            def.size = int(in.u32() & 0x7fffffff);
            header.fields.push_back(std::move(def));
        }
        // A header payload with bytes left over after the last field is rejected.
        if (in.left() != 0)
            throw Malformed();
    } catch (const Malformed&) {
        throw notAJournal();
    }
    // The entries begin right after the prefix, the payload and its 4-byte CRC.
    return {std::move(header), headerPrefix + length + 4};
}

JournalEntry readEntry(Reader& in, const std::vector<FieldDef>& fields)
{
    JournalEntry entry;
    entry.timeMs = in.i64();
    const std::uint32_t removed = in.count(4);
    entry.removed.reserve(removed);
    for (std::uint32_t i = 0; i < removed; ++i)
        entry.removed.push_back(in.u32());
    // Each rewrite needs at least an id (4), a field index (2) and a one-byte Null value.
    const std::uint32_t rewritten = in.count(4 + 2 + 1);
    entry.rewritten.reserve(rewritten);
    for (std::uint32_t i = 0; i < rewritten; ++i) {
        JournalRewrite rewrite;
        rewrite.id = in.u32();
        rewrite.field = in.u16();
        if (std::size_t(rewrite.field) >= fields.size())
            throw Malformed();
        rewrite.value = in.value(fields[std::size_t(rewrite.field)].type);
        entry.rewritten.push_back(std::move(rewrite));
    }
    // Each added record needs at least an id, an anchor kind, a status and one tag byte per field.
    // The anchor id is present only for After.
    const std::uint32_t added = in.count(4 + 1 + 1 + fields.size());
    entry.added.reserve(added);
    for (std::uint32_t i = 0; i < added; ++i) {
        JournalRecord record;
        record.id = in.u32();
        const std::uint8_t kind = in.u8();
        // Kinds beyond After are rejected. Only After carries the id of the record it follows.
        if (kind > std::uint8_t(JournalAnchor::Kind::After))
            throw Malformed();
        record.anchor.kind = JournalAnchor::Kind(kind);
        if (record.anchor.kind == JournalAnchor::Kind::After)
            record.anchor.id = in.u32();
        record.status = in.u8();
        record.values.reserve(fields.size());
        for (const FieldDef& def : fields)
            record.values.push_back(in.value(def.type));
        entry.added.push_back(std::move(record));
    }
    // The entry must use its payload exactly; extra bytes make it Malformed.
    if (in.left() != 0)
        throw Malformed();
    return entry;
}

} // namespace

QByteArray encodeJournalHeader(const JournalHeader& header)
{
    Writer payload;
    payload.i64(header.startedMs);
    payload.text(header.basePath);
    payload.i64(header.fileSize);
    payload.i64(header.fileModifiedMs);
    payload.u32(header.recordCount);
    payload.u32(std::uint32_t(header.fields.size()));
    for (const FieldDef& def : header.fields) {
        payload.text(def.name);
        payload.u8(std::uint8_t(def.type));
        payload.u32(std::uint32_t(def.size));
    }
    Writer out;
    out.bytes.append(magic, sizeof magic);
    out.u16(JournalHeader::version);
    out.u16(0);
    out.u32(std::uint32_t(payload.bytes.size()));
    out.bytes.append(payload.bytes);
    // The header's CRC follows its payload, while an entry's CRC comes before its payload.
    out.u32(crcOf(payload.bytes.constData(), std::size_t(payload.bytes.size())));
    return out.bytes;
}

QByteArray encodeJournalEntry(const JournalEntry& entry)
{
    Writer payload;
    payload.i64(entry.timeMs);
    payload.u32(std::uint32_t(entry.removed.size()));
    for (const std::uint32_t id : entry.removed)
        payload.u32(id);
    payload.u32(std::uint32_t(entry.rewritten.size()));
    for (const JournalRewrite& rewrite : entry.rewritten) {
        payload.u32(rewrite.id);
        payload.u16(std::uint16_t(rewrite.field));
        payload.value(rewrite.value);
    }
    payload.u32(std::uint32_t(entry.added.size()));
    for (const JournalRecord& record : entry.added) {
        payload.u32(record.id);
        payload.u8(std::uint8_t(record.anchor.kind));
        if (record.anchor.kind == JournalAnchor::Kind::After)
            payload.u32(record.anchor.id);
        payload.u8(record.status);
        // Values are written with no count. The reader takes exactly as many as the header has
        // fields, so each record must hold one value per field, in header order.
        for (const FieldValue& value : record.values)
            payload.value(value);
    }
    // An oversized change throws before any framing is built, so nothing partial is produced.
    if (std::size_t(payload.bytes.size()) > maxPayload)
        throw Failure(QStringLiteral("Изменение слишком велико для журнала изменений"));
    Writer out;
    out.u32(std::uint32_t(payload.bytes.size()));
    out.u32(crcOf(payload.bytes.constData(), std::size_t(payload.bytes.size())));
    out.bytes.append(payload.bytes);
    return out.bytes;
}

JournalHeader decodeJournalHeader(const QByteArray& bytes)
{
    return readHeader(bytes).first;
}

JournalOutline outlineJournal(QIODevice& device)
{
    // A header holds a path and the field definitions: far below this.
    constexpr std::uint32_t maxHeaderPayload = 64u << 20;
    char start[headerPrefix];
    if (device.read(start, qint64(headerPrefix)) != qint64(headerPrefix))
        throw notAJournal();
    QByteArray header(start, qsizetype(headerPrefix));
    // If the magic does not match, the header stays at its 16 prefix bytes and readHeader rejects
    // it.
    if (std::memcmp(start, magic, sizeof magic) == 0) {
        // The payload length sits after the magic (8), the version (2) and the reserved word (2).
        const auto length = qFromLittleEndian<std::uint32_t>(start + 12);
        // This limit stops a damaged length from causing a huge read.
        if (length > maxHeaderPayload)
            throw notAJournal();
        // A short read leaves the buffer too small, and readHeader's length check then rejects it.
        header += device.read(qint64(length) + 4);
    }
    JournalOutline outline;
    outline.header = readHeader(header).first;

    std::vector<char> chunk(std::size_t(1) << 20);
    for (;;) {
        char framing[entryPrefix];
        // End of device, or a partial frame, ends the scan.
        if (device.read(framing, qint64(entryPrefix)) != qint64(entryPrefix))
            break;
        std::uint32_t left = qFromLittleEndian<std::uint32_t>(framing);
        const auto crc = qFromLittleEndian<std::uint32_t>(framing + 4);
        // A payload shorter than 8 bytes cannot hold the entry's time, so it ends the scan.
        if (left < 8)
            break;
        uLong sum = crc32(0, nullptr, 0);
        std::int64_t timeMs = 0;
        bool first = true;
        while (left > 0) {
            const qint64 got =
                device.read(chunk.data(), std::min<qint64>(left, qint64(chunk.size())));
            if (got <= 0)
                break;
            // An entry payload starts with its i64 time, so the first 8 bytes read are taken as
            // that time.
            if (first && got >= 8)
                timeMs = qFromLittleEndian<std::int64_t>(chunk.data());
            first = false;
            sum = crc32(sum, reinterpret_cast<const Bytef*>(chunk.data()), uInt(got));
            left -= std::uint32_t(got);
        }
        // A truncated payload or a CRC mismatch ends the scan. entries and lastChangeMs therefore
        // describe only complete entries before it.
        if (left > 0 || std::uint32_t(sum) != crc)
            break;
        ++outline.entries;
        outline.lastChangeMs = timeMs;
    }
    return outline;
}

JournalContents decodeJournal(const QByteArray& bytes)
{
    auto [header, at] = readHeader(bytes);
    JournalContents contents;
    contents.header = std::move(header);
    const std::size_t size = std::size_t(bytes.size());
    while (at < size) {
        try {
            Reader prefix(bytes.constData() + at, size - at);
            const std::uint32_t length = prefix.u32();
            const std::uint32_t crc = prefix.u32();
            if (length > prefix.left())
                throw Malformed();
            const char* payload = bytes.constData() + at + entryPrefix;
            if (crcOf(payload, length) != crc)
                throw Malformed();
            Reader in(payload, length);
            contents.entries.push_back(readEntry(in, contents.header.fields));
            at += entryPrefix + length;
        } catch (const Malformed&) {
            // The first bad entry ends decoding; any entries after it are not read.
            break;
        }
    }
    // For example, a 100-byte file whose header ends at 40 and holds one whole 38-byte entry
    // leaves at = 78, so 22 bytes count as damaged tail.
    contents.damagedTailBytes = std::int64_t(size - at);
    return contents;
}

} // namespace kelvora
