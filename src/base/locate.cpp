// PointTable::locate: finding a record by key field values.
#include "failure.h"
#include "keycomparison.h"
#include "keyfield.h"
#include "locateindex.h"
#include "pointtable.h"

#include <QMetaType>
#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvora {

namespace {

bool isList(const QVariant& value)
{
    const int type = value.typeId();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

// Bool is not among these, so each converter below tests for it on its own.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void notValid(const QVariant& value, const char* what)
{
    // For example, "abc" given for an integer field gives 'abc' is not a valid integer value.
    throw DatabaseError(
        QStringLiteral("'%1' is not a valid %2 value").arg(value.toString(), QLatin1String(what)));
}

// Converts one key value to the type of `def`; text is kept in `text`,
// which the result refers to.
FieldValue convertValue(const FieldDef& def, const QVariant& value, QString& text)
{
    FieldValue result;
    // A null variant gives a null FieldValue for every field type, with no conversion and no
    // error.
    if (value.isNull())
        return result;
    result.null = false;
    switch (def.type) {
    case FieldType::Integer: {
        bool ok = false;
        double real = 0;
        if (value.typeId() == QMetaType::Bool) {
            result.integer = value.toBool() ? 1 : 0;
            return result;
        }
        // Numbers round half away from zero (2.5 gives 3, -2.5 gives -3), but text must be a whole
        // number after trimming, so "2.5" fails.
        if (isNumber(value)) {
            real = std::round(value.toDouble(&ok));
        } else {
            const QString written = value.toString().trimmed();
            const qlonglong whole = written.toLongLong(&ok);
            real = double(whole);
        }
        // The negated comparisons also reject NaN; values outside the 32-bit range, such as
        // 3000000000, are refused.
        if (!ok || !(real >= std::numeric_limits<std::int32_t>::min()) ||
            !(real <= std::numeric_limits<std::int32_t>::max()))
            notValid(value, "integer");
        result.integer = std::int64_t(real);
        return result;
    }
    case FieldType::Boolean:
        if (value.typeId() == QMetaType::Bool) {
            result.boolean = value.toBool();
        } else if (isNumber(value)) {
            result.boolean = value.toDouble() != 0;
        } else {
            const QString word = value.toString().trimmed();
            // Matching ignores case after trimming, so " true " and "FALSE" pass; anything else,
            // "1" as text included, throws.
            if (word.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
                result.boolean = true;
            else if (word.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
                result.boolean = false;
            else
                notValid(value, "boolean");
        }
        return result;
    case FieldType::Float: {
        bool ok = false;
        result.real = isNumber(value) || value.typeId() == QMetaType::Bool
                          ? value.toDouble(&ok)
                          : value.toString().trimmed().toDouble(&ok);
        if (value.typeId() == QMetaType::Bool) {
            result.real = value.toBool() ? 1 : 0;
            ok = true;
        }
        if (!ok)
            notValid(value, "floating point");
        return result;
    }
    case FieldType::String:
    case FieldType::Memo:
        if (value.typeId() == QMetaType::Bool)
            text = value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        else
            text = value.toString();
        // Only String fields with a positive size are cut, so size 3 turns "abcd" into "abc"; Memo
        // text stays whole.
        if (def.type == FieldType::String && def.size > 0 && text.size() > def.size)
            text.truncate(def.size);
        result.text = text;
        return result;
    }
    return result;
}

bool indexable(const std::vector<KeyField>& keys)
{
    // The hash index clears every key's options and compares text case-sensitively, so keys using
    // any of these options must be found by scanning.
    const CompareOptions matching = CompareOption::CaseInsensitive | CompareOption::Partial |
                                    CompareOption::SkipNull | CompareOption::Ordinal;
    return std::none_of(keys.begin(), keys.end(),
                        [&](const KeyField& key) { return key.options & matching; });
}

} // namespace

bool PointTable::locate(const QString& keyFields, const QVariant& values, LocateOptions options)
{
    // Takes the index path when the keys allow it; on no match the current row stays where it was.
    const int row = findRow(keyFields, values, options, true);
    if (row < 0)
        return false;
    setCurrentRow(row);
    return true;
}

bool PointTable::locateByScan(const QString& keyFields, const QVariant& values,
                              LocateOptions options)
{
    const int row = findRow(keyFields, values, options, false);
    if (row < 0)
        return false;
    setCurrentRow(row);
    return true;
}

int PointTable::findRow(const QString& keyFields, const QVariant& values, LocateOptions options,
                        bool indexed)
{
    // A list gives one value per key field, and extra items are ignored. A single value fits only
    // one key field, and a list nested in the list throws.
    const bool list = isList(values);
    const QVariantList items = list ? values.toList() : QVariantList();
    if (std::any_of(items.begin(), items.end(), isList))
        throw DatabaseError(QStringLiteral("Values variant array has invalid dimension count"));
    settle();

    // The locate options are handed to parseKeyFields as options added to each key field.
    CompareOptions added;
    if (options.testFlag(LocateOption::CaseInsensitive))
        added |= CompareOption::CaseInsensitive;
    if (options.testFlag(LocateOption::PartialKey))
        added |= CompareOption::Partial;
    std::vector<KeyField> keys = parseKeyFields(fields(), name_, keyFields, added);
    if (keys.empty())
        throw DatabaseError(QStringLiteral("There must be at least one field"));
    if ((!list && keys.size() > 1) || (list && std::size_t(items.size()) < keys.size()))
        throw DatabaseError(QStringLiteral("More fields than values"));

    // texts is sized once and never grows, because each converted text refers to its entry in
    // texts while key is in use.
    std::vector<QString> texts(keys.size());
    std::vector<FieldValue> key(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        key[i] = convertValue(store_.field(keys[i].field), list ? items[qsizetype(i)] : values,
                              texts[i]);
    const bool useIndex = indexed && indexable(keys);
    const KeyComparison comparison(std::move(keys), localeId_);

    // The scan goes down the visible rows and returns the first match, or -1.
    if (!useIndex) {
        for (int row = 0; row < visibleCount(); ++row)
            if (comparison.compareKey(key, store_, slotAtRow(row)) == 0)
                return row;
        return -1;
    }

    const std::span<const Slot> order = currentOrder();
    std::int64_t found = -1;
    // Just after a sort by the one text field its kept order finds the
    // records by halving, without an index; the index takes over for a
    // value that many records share, as it keeps them in the current order.
    if (comparison.size() == 1 && comparison.collator(0)) {
        if (const auto kept = collationKeys_.keptOrder(
                comparison.keys()[0].field, comparison.sharedCollator(0), rowOrder_.size())) {
            CollationKey wanted;
            // A null key value is looked up as the null-text collation key instead of through the
            // collator.
            wanted.size = CollationKey::nullText;
            std::vector<std::uint8_t> buffer;
            if (!key[0].null)
                wanted = makeCollationKey(*comparison.collator(0), key[0].text, buffer);
            const std::span<const Slot> equal = kept->equalRange(store_, wanted, key[0].text);
            // With up to 64 equal records, each slot's position in the current order is searched
            // for in visible_, which is sorted by position. The smallest row wins, hidden records
            // are skipped, and -1 comes back without the index.
            if (equal.size() <= 64) {
                for (const Slot slot : equal) {
                    const auto position = std::uint32_t(positions_.positionOf(slot, order));
                    const auto at = std::lower_bound(visible_.begin(), visible_.end(), position);
                    if (at != visible_.end() && *at == position &&
                        (found < 0 || at - visible_.begin() < found))
                        found = at - visible_.begin();
                }
                return int(found);
            }
        }
    }
    // The index offers candidate slots in the current order. The callback rechecks each one with
    // the full comparison, because a chain may hold values sharing only the hash's upper half, and
    // it rejects slots that are not visible.
    locateIndex_->find(
        comparison.keys(), key, store_, rowOrder_.view(), localeId_,
        [&](Slot slot) { return positions_.positionOf(slot, order); },
        [&](Slot slot) {
            if (comparison.compareKey(key, store_, slot) != 0)
                return false;
            const auto position = std::uint32_t(positions_.positionOf(slot, order));
            const auto at = std::lower_bound(visible_.begin(), visible_.end(), position);
            if (at == visible_.end() || *at != position)
                return false;
            // Chain order and visible_ both follow position, so the first accepted slot is the
            // lowest visible row.
            found = at - visible_.begin();
            return true;
        });
    return int(found);
}

} // namespace kelvora
