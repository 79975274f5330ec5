/*
 * Builds field definitions and finds fields by name without regard to letter case. The factories
 * set the name, type and type name. pointFields lists the fixed columns of a point table.
 * indexOfField scans the list in order. FieldNameSet finds case-insensitive duplicates through a
 * hash table that holds indices into its own list of names.
 */
#include "fielddef.h"

#include <algorithm>

namespace kelvora {

int FieldDef::effectiveDisplayWidth() const
{
    // A width that has been set wins. Otherwise strings use their declared size, booleans use 5,
    // and every other type uses 10.
    if (displayWidth != 0)
        return displayWidth;
    switch (type) {
    case FieldType::String:
        return size;
    case FieldType::Boolean:
        return 5;
    case FieldType::Integer:
    case FieldType::Float:
    case FieldType::Memo:
        break;
    }
    return 10;
}

FieldDef FieldDef::integer(const QString& name)
{
    FieldDef def;
    def.name = name;
    def.type = FieldType::Integer;
    def.typeName = QStringLiteral("Integer");
    return def;
}

FieldDef FieldDef::string(const QString& name, int size)
{
    FieldDef def;
    def.name = name;
    def.type = FieldType::String;
    def.typeName = QStringLiteral("String");
    def.size = size;
    return def;
}

FieldDef FieldDef::memo(const QString& name)
{
    FieldDef def;
    def.name = name;
    def.type = FieldType::Memo;
    def.typeName = QStringLiteral("Memo");
    return def;
}

FieldDef FieldDef::boolean(const QString& name)
{
    FieldDef def;
    def.name = name;
    def.type = FieldType::Boolean;
    def.typeName = QStringLiteral("Boolean");
    return def;
}

std::vector<FieldDef> pointFields()
{
    return {
        FieldDef::integer(QStringLiteral("X")),
        FieldDef::integer(QStringLiteral("Y")),
        FieldDef::string(QStringLiteral("NAME_EN"), 255),
        FieldDef::string(QStringLiteral("NAME_RUS"), 255),
        FieldDef::memo(QStringLiteral("DESC")),
        FieldDef::boolean(QStringLiteral("OBR")),
    };
}

int indexOfField(const std::vector<FieldDef>& fields, QStringView name)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (QStringView(fields[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

std::uint64_t FieldNameSet::hashOf(QStringView name)
{
    // Over the values a case-insensitive comparison compares, one per code
    // unit: a low surrogate after a high one stands for the folded
    // character of the pair, every other unit for its own folded self.
    std::uint64_t hash = 1469598103934665603u;
    char16_t previous = 0;
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        const char32_t value = QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(previous)
                                   ? QChar::toCaseFolded(QChar::surrogateToUcs4(previous, unit))
                                   : QChar::toCaseFolded(char32_t(unit));
        hash = (hash ^ value) * 1099511628211u;
        previous = unit;
    }
    // Folding before hashing gives "Name" and "NAME" the same hash. The final shift mixes high
    // bits into the low bits that insert() keeps with its mask.
    return hash ^ (hash >> 29);
}

bool FieldNameSet::insert(const QString& name)
{
    // The table grows before a name is added, so at most half the slots are used and probing
    // always reaches an empty slot. The new size is the smallest power of two, from 16 up, that is
    // at least four times the new count. Example: adding a 9th name to 16 slots gives 2 × 9 = 18 >
    // 16, so the table grows to 64.
    if (2 * (names_.size() + 1) > slots_.size()) {
        std::size_t size = 16;
        while (size < 4 * (names_.size() + 1))
            size *= 2;
        slots_.assign(size, 0);
        const std::size_t mask = slots_.size() - 1;
        // Each name goes back in from its stored hash, so no name is hashed again. Because the
        // size is a power of two, `& mask` works as a modulo.
        for (std::size_t i = 0; i < names_.size(); ++i) {
            std::size_t at = hashes_[i] & mask;
            while (slots_[at] != 0)
                at = (at + 1) & mask;
            slots_[at] = std::uint32_t(i + 1);
        }
    }
    const std::uint64_t hash = hashOf(name);
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    // Linear probing. The hash is checked first, so the case-insensitive string comparison runs
    // only when the full hashes match.
    for (; slots_[at] != 0; at = (at + 1) & mask) {
        const std::size_t other = slots_[at] - 1;
        if (hashes_[other] == hash &&
            QStringView(names_[other]).compare(name, Qt::CaseInsensitive) == 0)
            return false;
    }
    // A slot holds index + 1 so that 0 can mark an empty slot. A duplicate returns earlier and
    // leaves names_ unchanged, although the table may already have grown.
    slots_[at] = std::uint32_t(names_.size() + 1);
    names_.push_back(name);
    hashes_.push_back(hash);
    return true;
}

} // namespace kelvora
