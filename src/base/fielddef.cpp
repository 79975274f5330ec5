#include "fielddef.h"

namespace kelvora {

int FieldDef::effectiveDisplayWidth() const
{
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

bool FieldNameSet::insert(QStringView name)
{
    // The values a case-insensitive comparison compares, one per code unit:
    // a low surrogate after a high one stands for the folded character of
    // the pair, every other unit for its own folded self. Equal keys are
    // then exactly the names that comparison finds equal.
    std::u32string key;
    key.reserve(std::size_t(name.size()));
    char16_t previous = 0;
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(previous))
            key.push_back(QChar::toCaseFolded(QChar::surrogateToUcs4(previous, unit)));
        else
            key.push_back(QChar::toCaseFolded(char32_t(unit)));
        previous = unit;
    }
    return folded_.insert(std::move(key)).second;
}

} // namespace kelvora
