// Feeds arbitrary bytes to the CSV, TSV and GeoJSON readers: the first byte
// picks the reader, the rest is the file. A reader must fail with a message
// or load, never crash, hang or allocate without bound; what loaded exports
// in the same format and reads back to the same export.
#include "exchangeinput.h"
#include "failure.h"
#include "pointtable.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kelvora::ExchangeInput input = kelvora::exchangeInput(data, size);
    if (size == 0)
        return 0;
    kelvora::PointTable table(QStringLiteral("IMPBase"));
    try {
        kelvora::readExchangeInput(input, input.file, table, input.delimiter);
    } catch (const kelvora::Failure& failure) {
        if (failure.message().isEmpty())
            __builtin_trap();
        return 0;
    }
    if (!kelvora::roundTrips(table, input))
        __builtin_trap();
    return 0;
}
