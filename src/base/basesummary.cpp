/*
 * baseFileVersion reads only the header: a four-byte signature, a type tag and up to four
 * little-endian value bytes. summarize first counts deleted statuses along the row order. It then
 * lifts any filter so that forEachRecord visits every record, counts them and widens the X and Y
 * ranges, and re-applies the filter afterwards.
 */
#include "basesummary.h"

#include "exchangetext.h"
#include "failure.h"
#include "pointtable.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace kelvora {

namespace {

constexpr std::uint8_t deletedStatus = 3;

// The first value seeds both ends; values 5, 2 and 9 give least 2 and most 9.
void widen(std::optional<BaseSummary::Range>& range, double value)
{
    if (!range)
        range = BaseSummary::Range{value, value};
    range->least = std::min(range->least, value);
    range->most = std::max(range->most, value);
}

} // namespace

int baseFileVersion(const QString& fileName)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("Cannot open file \"%1\". %2")
                                .arg(QFileInfo(fileName).absoluteFilePath(), file.errorString()));
    // Nine bytes cover the signature, the tag and the widest value.
    const QByteArray header = file.read(9);
    if (header.size() < 5)
        throw DatabaseError(QStringLiteral("Stream read error"));
    if (!header.startsWith("TPF0"))
        throw DatabaseError(QStringLiteral("Invalid stream format"));
    const auto byte = [&](int at) {
        return std::uint8_t(header[at]);
    };
    const int tag = byte(4);
    // Bytes that follow each tag: tag 2 one, tag 3 two, tag 4 four. Tags 0 and 1 have no entry in
    // use.
    const int sizes[] = {0, 0, 1, 2, 4};
    if (tag == 1)
        return 100;
    if (tag < 2 || tag > 4)
        throw DatabaseError(QStringLiteral("Invalid property value"));
    if (header.size() < 5 + sizes[tag])
        throw DatabaseError(QStringLiteral("Stream read error"));
    // The signed cast sign-extends, so byte 0xFF reads as -1.
    if (tag == 2)
        return std::int8_t(byte(5));
    // Low byte first: bytes 0x2C then 0x01 give 300.
    if (tag == 3)
        return std::int16_t(byte(5) | byte(6) << 8);
    return std::int32_t(std::uint32_t(byte(5)) | std::uint32_t(byte(6)) << 8 |
                        std::uint32_t(byte(7)) << 16 | std::uint32_t(byte(8)) << 24);
}

BaseSummary summarize(PointTable& table)
{
    BaseSummary summary;
    for (const Slot slot : table.rowOrder())
        if (table.store().status(slot) == deletedStatus)
            ++summary.deleted;

    // With the filter lifted, hidden records are counted and measured too.
    const bool wasFiltered = table.filtered();
    if (wasFiltered)
        table.setFiltered(false);
    const int xField = table.fieldIndex(u"X");
    const int yField = table.fieldIndex(u"Y");
    // A missing field (index -1) or one that is neither integer nor float is never measured, so
    // its range stays empty.
    const auto numeric = [&](int field) {
        return field >= 0 && (table.fields()[std::size_t(field)].type == FieldType::Integer ||
                              table.fields()[std::size_t(field)].type == FieldType::Float);
    };
    const auto measure = [&](int field, std::optional<BaseSummary::Range>& range) {
        const Field value(&table, field);
        if (!value.isNull())
            widen(range, value.asFloat());
    };
    summary.records = forEachRecord(table, {}, [&] {
        if (numeric(xField))
            measure(xField, summary.x);
        if (numeric(yField))
            measure(yField, summary.y);
    });
    if (wasFiltered)
        table.setFiltered(true);
    return summary;
}

} // namespace kelvora
