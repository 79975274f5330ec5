#pragma once

#include "pointtable.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace kelvora::test {

// A short fingerprint of every stored record, in the row order, with its
// status and values: two tables with the same records give the same one.
inline QByteArray tableDigest(const PointTable& table)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const Slot slot : table.rowOrder()) {
        hash.addData(QByteArray::number(table.store().status(slot)));
        for (int field = 0; field < table.fieldCount(); ++field) {
            const FieldValue value = table.store().value(field, slot);
            hash.addData(isNull(value) ? QByteArray("\x01~") : textOf(value).toUtf8());
            hash.addData(QByteArray(1, '\0'));
        }
        hash.addData(QByteArray("\n"));
    }
    return hash.result().toHex().left(16);
}

} // namespace kelvora::test
