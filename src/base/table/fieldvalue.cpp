/*
 * Reads a FieldValue as each field type, and decides what a field holds after a value is written
 * to it. The readers integerOf, textOf, booleanOf and floatOf never throw and fall back to zero,
 * empty text or false. fieldValueFor keeps nulls, sends text through strict parsers that throw
 * DatabaseError, sends other variants through the lenient readers, and then applies the string
 * size and memo-empty rules.
 */
#include "fieldvalue.h"

#include "failure.h"

#include <cmath>

namespace kelvora {

namespace {

// Text is trimmed first; toInt fails on "4x" and on values outside the int range, so both throw. "
// 42 " gives 42.
std::int32_t parseInteger(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw DatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// Only True or False, in any case and after trimming, are accepted; "1" and "yes" throw.
bool parseBoolean(const QString& text)
{
    const QString word = text.trimmed();
    if (word.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (word.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    throw DatabaseError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

double parseFloat(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        throw DatabaseError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

QString booleanText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

std::int32_t integerOf(const FieldValue& value)
{
    // An int64 is narrowed by a cast. A double is rounded half away from zero, so 2.5 gives 3 and
    // -2.5 gives -3. Text that fails toInt gives 0.
    return std::visit(Overloaded{[](std::monostate) { return std::int32_t(0); },
                                 [](std::int64_t v) { return std::int32_t(v); },
                                 [](bool v) { return std::int32_t(v ? 1 : 0); },
                                 [](double v) { return std::int32_t(std::llround(v)); },
                                 [](const QString& v) {
                                     return std::int32_t(v.trimmed().toInt());
                                 }},
                      value);
}

QString textOf(const FieldValue& value)
{
    // Doubles are written with 15 significant digits; true becomes "True", the word parseBoolean
    // accepts.
    return std::visit(Overloaded{[](std::monostate) { return QString(); },
                                 [](std::int64_t v) { return QString::number(v); },
                                 [](bool v) { return booleanText(v); },
                                 [](double v) { return QString::number(v, 'g', 15); },
                                 [](const QString& v) {
                                     return v;
                                 }},
                      value);
}

bool booleanOf(const FieldValue& value)
{
    return std::visit(
        Overloaded{[](std::monostate) { return false; }, [](std::int64_t v) { return v != 0; },
                   [](bool v) { return v; }, [](double v) { return v != 0; },
                   [](const QString& v) {
                       // Unlike parseBoolean, the text is not trimmed here, so " True" reads as
                       // false.
                       return v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
                   }},
        value);
}

double floatOf(const FieldValue& value)
{
    return std::visit(Overloaded{[](std::monostate) { return 0.0; },
                                 [](std::int64_t v) { return double(v); },
                                 [](bool v) { return v ? 1.0 : 0.0; }, [](double v) { return v; },
                                 [](const QString& v) {
                                     return v.trimmed().toDouble();
                                 }},
                      value);
}

FieldValue fieldValueFor(const FieldDef& def, const FieldValue& value)
{
    // Null stays null for every field type.
    if (isNull(value))
        return {};
    // Text is parsed strictly here, where reading it as a number is lenient.
    const QString* text = std::get_if<QString>(&value);
    switch (def.type) {
    case FieldType::Integer:
        // Both branches give a 32-bit result, which is widened back to int64 for the variant.
        return std::int64_t(text ? parseInteger(*text) : integerOf(value));
    case FieldType::Boolean:
        return FieldValue(std::in_place_type<bool>, text ? parseBoolean(*text) : booleanOf(value));
    case FieldType::Float:
        return FieldValue(std::in_place_type<double>, text ? parseFloat(*text) : floatOf(value));
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    // Strings and memos take the text reading: 2.5 becomes "2.5" and true becomes "True".
    QString written = textOf(value);
    // A size of zero or less means no cut; with size 5, "abcdefg" is stored as "abcde".
    if (def.type == FieldType::String && def.size > 0 && written.size() > def.size)
        written.truncate(def.size);
    // Empty text makes a memo null; a string keeps it as a value.
    if (def.type == FieldType::Memo && written.isEmpty())
        return {};
    // Here an empty string remains an empty value, not null.
    return written;
}

} // namespace kelvora
