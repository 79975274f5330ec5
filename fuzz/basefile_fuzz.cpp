// Feeds arbitrary bytes to the base file reader: it must fail with a
// message or load, never crash, hang or allocate without bound.
#include "basefile.h"
#include "failure.h"
#include "pointtable.h"

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace {

QByteArray written(const kelvora::PointTable& table, const kelvora::BaseFileFormat& format)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    kelvora::writeBase(table, out, format);
    return out.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);

    static kelvora::BaseFileFormat format;
    kelvora::PointTable table(QStringLiteral("PointTable"));
    table.open();
    try {
        kelvora::readBase(table, input, format);
    } catch (const kelvora::DatabaseError& error) {
        if (error.message().isEmpty())
            __builtin_trap();
    }
    if (!table.isOpen())
        return 0;
    // Read every value back through the fields, as the views do.
    for (table.first(); !table.eof(); table.next())
        for (int field = 0; field < table.fieldCount(); ++field) {
            kelvora::Field value(&table, field);
            (void)value.asString();
        }
    // Whatever loaded writes and reads back to the same bytes.
    const QByteArray first = written(table, format);
    QBuffer again;
    again.setData(first);
    again.open(QIODevice::ReadOnly);
    kelvora::PointTable back(QStringLiteral("IMPBase"));
    kelvora::readBase(back, again, format);
    if (written(back, format) != first)
        __builtin_trap();
    return 0;
}
