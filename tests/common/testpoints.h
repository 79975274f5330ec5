#pragma once

#include "pointtable.h"

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace kelvora::test {

// One point's values, in the table's field order; a part left out stays null.
struct TestPoint
{
    std::optional<std::int32_t> x = std::nullopt;
    std::optional<std::int32_t> y = std::nullopt;
    std::optional<QString> name = std::nullopt; // NAME_EN
    std::optional<QString> rus = std::nullopt;  // NAME_RUS
    std::optional<QString> desc = std::nullopt;
    std::optional<bool> obr = std::nullopt;
};

// Appends and posts one point.
inline void addPoint(PointTable& table, const TestPoint& point)
{
    table.append();
    if (point.x)
        table.fieldByName(u"X").setAsInteger(*point.x);
    if (point.y)
        table.fieldByName(u"Y").setAsInteger(*point.y);
    if (point.name)
        table.fieldByName(u"NAME_EN").setAsString(*point.name);
    if (point.rus)
        table.fieldByName(u"NAME_RUS").setAsString(*point.rus);
    if (point.desc)
        table.fieldByName(u"DESC").setAsString(*point.desc);
    if (point.obr)
        table.fieldByName(u"OBR").setAsBoolean(*point.obr);
    table.post();
}

// Opens the table when it is closed and adds the points in order.
inline void fill(PointTable& table, std::initializer_list<TestPoint> points)
{
    table.open();
    for (const TestPoint& point : points)
        addPoint(table, point);
}

// Opens the table when it is closed and adds `count` numbered points: X i,
// Y 10 * i and the name "P<i>", for i from `first` on.
inline void fillNumbered(PointTable& table, int count, int first = 0)
{
    table.open();
    for (int i = first; i < first + count; ++i)
        addPoint(table, {i, 10 * i, QStringLiteral("P%1").arg(i)});
}

// The current record's NAME_EN.
inline QString nameAt(PointTable& table)
{
    return table.fieldByName(u"NAME_EN").asString();
}

} // namespace kelvora::test
