#pragma once

// How the exchange fuzzer reads its input, shared with the test that reads
// its kept inputs back: the first byte picks the reader, the rest is the
// file.

#include "pointexchange.h"
#include "pointtable.h"

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace kelvora {

struct ExchangeInput
{
    ExchangeFormat format = ExchangeFormat::Csv;
    // 0: the reader takes the delimiter the header row holds most of.
    char16_t delimiter = 0;
    QByteArray file;
};

inline ExchangeInput exchangeInput(const std::uint8_t* data, std::size_t size)
{
    ExchangeInput input;
    if (size == 0)
        return input;
    switch (data[0] % 4) {
    case 0:
        break;
    case 1:
        input.delimiter = u';';
        break;
    case 2:
        input.format = ExchangeFormat::Tsv;
        break;
    case 3:
        input.format = ExchangeFormat::GeoJson;
        break;
    }
    input.file = QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    return input;
}

// Reads `bytes` as `input` says into `table`; throws what the reader throws.
inline ReadResult readExchangeInput(const ExchangeInput& input, const QByteArray& bytes,
                                    PointTable& table, char16_t delimiter)
{
    QByteArray copy = bytes;
    QBuffer in(&copy);
    in.open(QIODevice::ReadOnly);
    ReadOptions options;
    options.delimiter = delimiter;
    return readRecords(in, input.format, table, options);
}

// Exports `table` in the input's format, with "," or the input's delimiter.
inline QByteArray exportedAs(PointTable& table, const ExchangeInput& input)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    ExportOptions options;
    options.format = input.format;
    if (input.delimiter != 0)
        options.delimiter = input.delimiter;
    exportRecords(table, out, options);
    return bytes;
}

// Whatever loaded exports, reads back with the delimiter it was written
// with, and exports again to the same bytes. Returns whether it did.
inline bool roundTrips(PointTable& table, const ExchangeInput& input)
{
    const QByteArray first = exportedAs(table, input);
    PointTable back(QStringLiteral("IMPBase"));
    readExchangeInput(input, first, back, input.delimiter != 0 ? input.delimiter : u',');
    return exportedAs(back, input) == first;
}

} // namespace kelvora
