/*
 * Orders two field values for sorting and searching. FieldValue::stored reads one record's field
 * into a plain value and decodes text into a buffer the caller supplies. compareField then
 * compares two such values by the key's type and option flags. Text is compared either by
 * compareOrdinal, which works on UTF-16 code units and can fold ASCII case, or by the collator
 * passed in.
 */
#include "fieldcomparison.h"

#include "collator.h"

#include <cmath>

namespace kelvora {

namespace {

// Only operator< is used, so two values that are neither less nor greater than each other give 0.
template <typename T> int sign(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// Numbers in a total order: NaN after every other value and equal to NaN.
int compareReal(double a, double b)
{
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    // Example: a is NaN and b is 1.5, so sign(1, 0) = +1 and NaN sorts last. When both are NaN,
    // sign(1, 1) = 0.
    if (aNan || bNan)
        return sign(int(aNan), int(bNan));
    return sign(a, b);
}

char16_t foldAscii(char16_t c)
{
    // Only ASCII a–z are raised to A–Z, by subtracting 32. Every other letter keeps its case, so
    // 'é' and 'É' stay unequal.
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

} // namespace

FieldValue FieldValue::stored(const RecordStore& store, int field, Slot slot, Utf16Buffer& buffer)
{
    FieldValue value;
    value.null = store.isNull(field, slot);
    // A null value keeps the zero defaults and an empty text view.
    if (value.null)
        return value;
    switch (store.field(field).type) {
    case FieldType::Integer:
        value.integer = store.integer(field, slot);
        break;
    case FieldType::Boolean:
        value.boolean = store.boolean(field, slot);
        break;
    case FieldType::Float:
        value.real = store.real(field, slot);
        break;
    case FieldType::String:
    case FieldType::Memo:
        value.text = store.text(field, slot).toUtf16(buffer);
        break;
    }
    return value;
}

int compareOrdinal(QStringView a, QStringView b, bool caseInsensitive)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (caseInsensitive) {
            x = foldAscii(x);
            y = foldAscii(y);
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When the common length matches, the shorter text sorts first: "ab" against "abc" gives -1.
    return sign(a.size(), b.size());
}

int compareField(const KeyField& key, const FieldValue& a, const FieldValue& b,
                 const Collator* collator)
{
    if (a.null || b.null) {
        if (a.null && key.options.testFlag(CompareOption::SkipNull))
            return 0;
        // Nulls sort first, and this return happens before the descending flip. So a null a
        // against b = 12 gives sign(0, 1) = -1 in both directions, and two nulls give 0.
        return sign(int(!a.null), int(!b.null));
    }
    int result = 0;
    switch (key.type) {
    case FieldType::Integer:
        result = sign(a.integer, b.integer);
        break;
    case FieldType::Boolean:
        result = sign(int(a.boolean), int(b.boolean));
        break;
    case FieldType::Float:
        result = compareReal(a.real, b.real);
        break;
    case FieldType::String:
    case FieldType::Memo: {
        QStringView other = b.text;
        // Example: a is "Mos" and b is "Moscow". This compares "Mos" with "Mos" and gives 0, so
        // any b that begins with a matches.
        if (key.options.testFlag(CompareOption::Partial) && other.size() > a.text.size())
            other = other.left(a.text.size());
        const bool caseInsensitive = key.options.testFlag(CompareOption::CaseInsensitive);
        // Without the ordinal option the collator decides, so on this path the collator must not
        // be null.
        if (key.options.testFlag(CompareOption::Ordinal))
            result = compareOrdinal(a.text, other, caseInsensitive);
        else
            result = collator->compare(a.text, other);
        break;
    }
    }
    return key.options.testFlag(CompareOption::Descending) ? -result : result;
}

} // namespace kelvora
