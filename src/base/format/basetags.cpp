/*
 * Maps the type names a stream may carry to how their values are written and how the field is
 * held. For writing, it gives the reverse choices: a default name per held type, and the value
 * kind of a field definition.
 */
#include "basetags.h"

namespace kelvora::basefile {

namespace {

// The accepted type names; the other names a file may carry are refused.
constexpr TypeInfo acceptedTypes[] = {
    {u"SmallInt", ValueKind::Integer, FieldType::Integer},
    {u"Integer", ValueKind::Integer, FieldType::Integer},
    {u"Word", ValueKind::Integer, FieldType::Integer},
    {u"AutoInc", ValueKind::Integer, FieldType::Integer},
    {u"Boolean", ValueKind::Boolean, FieldType::Boolean},
    {u"Float", ValueKind::Float, FieldType::Float},
    {u"LargeInt", ValueKind::Float, FieldType::Float},
    {u"Currency", ValueKind::Currency, FieldType::Float},
    {u"BCD", ValueKind::Currency, FieldType::Float},
    {u"Date", ValueKind::Date, FieldType::Float},
    {u"Time", ValueKind::Date, FieldType::Float},
    {u"DateTime", ValueKind::Date, FieldType::Float},
    {u"String", ValueKind::Text, FieldType::String},
    {u"FixedChar", ValueKind::Text, FieldType::String},
    {u"Memo", ValueKind::Text, FieldType::Memo},
    {u"Bytes", ValueKind::Text, FieldType::Memo},
    {u"VarBytes", ValueKind::Text, FieldType::Memo},
    {u"Blob", ValueKind::Text, FieldType::Memo},
    {u"Graphic", ValueKind::Text, FieldType::Memo},
    {u"FmtMemo", ValueKind::Text, FieldType::Memo},
    {u"ParadoxOle", ValueKind::Text, FieldType::Memo},
    {u"dBaseOle", ValueKind::Text, FieldType::Memo},
    {u"TypedBinary", ValueKind::Text, FieldType::Memo},
    {u"ADT", ValueKind::Text, FieldType::Memo},
    {u"Array", ValueKind::Text, FieldType::Memo},
    {u"HugeBlob", ValueKind::Text, FieldType::Memo},
    {u"HugeClob", ValueKind::Text, FieldType::Memo},
    {u"SQLTimeStamp", ValueKind::Text, FieldType::Memo},
    {u"FMTBcdField", ValueKind::Text, FieldType::Memo},
};

} // namespace

const TypeInfo* acceptedType(QStringView name)
{
    // The search is linear and exact, so case must match: "integer" is refused.
    for (const TypeInfo& type : acceptedTypes)
        if (name == QStringView(type.name))
            return &type;
    return nullptr;
}

QString defaultTypeName(FieldType type)
{
    // Memo falls out of the switch to the final return, which also covers any other value.
    switch (type) {
    case FieldType::Integer:
        return QStringLiteral("Integer");
    case FieldType::Boolean:
        return QStringLiteral("Boolean");
    case FieldType::Float:
        return QStringLiteral("Float");
    case FieldType::String:
        return QStringLiteral("String");
    case FieldType::Memo:
        break;
    }
    return QStringLiteral("Memo");
}

ValueKind valueKindOf(const FieldDef& def)
{
    // A type name that does not match how the field is held gives way to the held type.
    if (const TypeInfo* type = acceptedType(def.typeName); type && type->held == def.type)
        return type->kind;
    // Without an accepted matching name, the held type decides: Integer, Boolean and Float map to
    // their own kinds, String and Memo to Text.
    switch (def.type) {
    case FieldType::Integer:
        return ValueKind::Integer;
    case FieldType::Boolean:
        return ValueKind::Boolean;
    case FieldType::Float:
        return ValueKind::Float;
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    return ValueKind::Text;
}

} // namespace kelvora::basefile
