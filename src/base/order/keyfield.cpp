/*
 * Turns a semicolon-separated key field list into KeyField entries, checking each name against the
 * field definitions and folding option letters into compare options on top of `added`.
 */
#include "keyfield.h"

#include "failure.h"

#include <QList>

namespace kelvora {

std::vector<KeyField> parseKeyFields(const std::vector<FieldDef>& fields, const QString& tableName,
                                     QStringView list, CompareOptions added)
{
    std::vector<KeyField> keys;
    for (QStringView item : list.split(u';')) {
        QStringView name = item;
        QStringView letters;
        // Only the first colon splits: "Name:CD" gives the name "Name" and the letters "CD", while
        // an item with no colon gets only the `added` options.
        const qsizetype colon = item.indexOf(u':');
        if (colon >= 0) {
            name = item.left(colon);
            letters = item.mid(colon + 1);
        }
        name = name.trimmed();
        // Empty items, as from "a;;b" or a trailing ";", are skipped rather than rejected.
        if (name.isEmpty())
            continue;
        const int index = indexOfField(fields, name);
        if (index < 0)
            throw DatabaseError(tableName + QStringLiteral(": ") +
                                QStringLiteral("Field '%1' not found").arg(name));
        const FieldDef& def = fields[std::size_t(index)];
        if (def.type == FieldType::Memo)
            throw DatabaseError(QStringLiteral("Can't index on field %1").arg(def.displayName()));
        KeyField key;
        key.field = index;
        key.type = def.type;
        key.options = added;
        for (QChar letter : letters) {
            switch (letter.toUpper().unicode()) {
            case u'C':
                key.options |= CompareOption::CaseInsensitive;
                break;
            case u'D':
                key.options |= CompareOption::Descending;
                break;
            case u'P':
                key.options |= CompareOption::Partial;
                break;
            case u'N':
                key.options |= CompareOption::SkipNull;
                break;
            case u'L':
                key.options |= CompareOption::Ordinal;
                break;
            // Unknown letters are ignored, so "x:CQ" makes x case-insensitive and nothing more; a
            // repeated letter sets the same flag again.
            default:
                break;
            }
        }
        keys.push_back(key);
    }
    return keys;
}

} // namespace kelvora
