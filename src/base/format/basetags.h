#pragma once

#include "fielddef.h"

#include <QString>
#include <QStringView>
#include <cstdint>

// What the base file's reader and writer share: the tags of its values, its
// version, the accepted type names and the failure texts.
namespace kelvora::basefile {

inline const QString closedMessage =
    QStringLiteral("Cannot perform this operation on a closed dataset");
inline const QString readErrorMessage = QStringLiteral("Stream read error");
inline const QString writeErrorMessage = QStringLiteral("Stream write error");
inline const QString badValueMessage = QStringLiteral("Invalid property value");
inline const QString badSizeMessage = QStringLiteral("Invalid field size");
inline const QString noFieldMessage = QStringLiteral("There must be at least one field");

constexpr int currentVersion = 251;

enum Tag : std::uint8_t {
    tagEnd = 0x00,
    tagList = 0x01,
    tagInt8 = 0x02,
    tagInt16 = 0x03,
    tagInt32 = 0x04,
    tagExtended = 0x05,
    tagString = 0x06,
    tagFalse = 0x08,
    tagTrue = 0x09,
    tagLongString = 0x0C,
    tagWideString = 0x12,
    tagInt64 = 0x13,
    tagUtf8String = 0x14,
};

// How a value of a field is written in the data section.
enum class ValueKind { Integer, Boolean, Float, Currency, Date, Text };

struct TypeInfo
{
    const char16_t* name;
    ValueKind kind;
    FieldType held;
};

// The entry of an accepted type name, or null: the other names a file may
// carry are refused.
const TypeInfo* acceptedType(QStringView name);

// The five field kinds, by name.
inline constexpr const char16_t* fieldKinds[] = {u"Data", u"Calculated", u"Lookup", u"InternalCalc",
                                                 u"Aggregate"};

// The type name written for a field that has none of its own.
QString defaultTypeName(FieldType type);

// How a field's values are written: by its type name when that matches how
// the field is held, else by the held type.
ValueKind valueKindOf(const FieldDef& def);

} // namespace kelvora::basefile
