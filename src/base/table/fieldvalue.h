#pragma once

#include "fielddef.h"

#include <QString>
#include <cstdint>
#include <variant>

namespace kelvora {

// One value of a field, or null (monostate). Integers travel wide so that a
// caller's value fits whatever it is; a field holds them narrowed to 32 bits.
using FieldValue = std::variant<std::monostate, std::int64_t, bool, double, QString>;

// A visitor from lambdas: std::visit(Overloaded{[](bool) {...}, ...}, value).
template <class... Lambdas> struct Overloaded : Lambdas...
{
    using Lambdas::operator()...;
};
template <class... Lambdas> Overloaded(Lambdas...) -> Overloaded<Lambdas...>;

inline bool isNull(const FieldValue& value)
{
    return std::holds_alternative<std::monostate>(value);
}

// A value read as another type, as a field's asInteger, asString, asBoolean
// and asFloat read it: never fails; null reads as 0, "", false and 0, text
// that is no number as 0, and only "True" (any case) as true.
std::int32_t integerOf(const FieldValue& value);
QString textOf(const FieldValue& value);
bool booleanOf(const FieldValue& value);
double floatOf(const FieldValue& value);

// What a field of `def` holds once `value` is written to it: the value
// converted to the field's type, a string cut to the field's size, an empty
// memo null. Text that does not convert throws DatabaseError: "'<text>' is
// not a valid integer value" (boolean, floating point).
FieldValue fieldValueFor(const FieldDef& def, const FieldValue& value);

} // namespace kelvora
