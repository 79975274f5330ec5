#include "basefile.h"
#include "failure.h"
#include "pointtable.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

QByteArray text(const QByteArray& ascii)
{
    return char(0x06) + QByteArray(1, char(ascii.size())) + ascii;
}

// A text value of UTF-16 code units, which may be any units at all.
QByteArray wideText(const QString& value)
{
    QByteArray out(1, char(0x12));
    const quint32 count = quint32(value.size());
    for (int i = 0; i < 4; ++i)
        out += char((count >> (8 * i)) & 0xff);
    for (const QChar c : value)
        out += QByteArray(1, char(c.unicode() & 0xff)) + char(c.unicode() >> 8);
    return out;
}

QByteArray definition(const QByteArray& nameValue)
{
    return nameValue + text("Integer") + QByteArray::fromHex("0200") + nameValue +
           QByteArray::fromHex("0600 020A 0808") + text("Data") + QByteArray::fromHex("0600");
}

// A base of `count` integer fields F0, F1, ... followed by `last` (a text
// value) and one record holding 1 in every field.
QByteArray manyFields(int count, const QByteArray& last = {})
{
    QByteArray bytes = QByteArray::fromHex("54504630 03FB00 01");
    bytes.reserve(count * 40 + 100);
    for (int i = 0; i < count; ++i)
        bytes += definition(text("F" + QByteArray::number(i)));
    if (!last.isEmpty())
        bytes += definition(last);
    bytes += QByteArray::fromHex("00 0100 01 01 0200");
    for (int i = 0; i < count + (last.isEmpty() ? 0 : 1); ++i)
        bytes += QByteArray::fromHex("08 0201");
    return bytes + QByteArray::fromHex("00 00");
}

class ManyFields : public ::testing::Test
{
protected:
    // Loads `bytes`; the failure's message, or empty.
    QString load(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("many.Lorvet"));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        try {
            loadFromFile(table, path, BaseFileFormat());
        } catch (const DatabaseError& error) {
            return error.message();
        }
        return {};
    }

    QTemporaryDir dir;
    PointTable table{QStringLiteral("T")};
};

// Each name used to be compared with every earlier one: 100,000 fields took
// 40 s. The bound only catches that; the speed is a benchmark's business.
TEST_F(ManyFields, AHundredThousandDefinitionsLoadWithoutDelay)
{
    constexpr int count = 100000;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(load(manyFields(count)), QString());
    EXPECT_LT(clock.elapsed(), 15000);
    ASSERT_EQ(table.fieldCount(), count);
    EXPECT_EQ(table.fields().back().name, QStringLiteral("F99999"));
    EXPECT_EQ(table.recordCount(), 1);
    EXPECT_EQ(table.fieldByName(u"f54321").asInteger(), 1);
}

TEST_F(ManyFields, ARepeatedNameIsFoundAmongThemIgnoringLetterCase)
{
    const struct
    {
        QByteArray last;
        QString message; // empty: no repeat
    } cases[] = {
        {text("F4321"), QStringLiteral("A component named F4321 already exists")},
        {text("f0"), QStringLiteral("A component named f0 already exists")},
        {text("F19999"), QStringLiteral("A component named F19999 already exists")},
        {text("F20000"), QString()},
        {text("F0 "), QString()},
        {wideText(QStringLiteral("\u0444\u0031")), QString()}, // a Cyrillic ef, not F
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last.toStdString());
        table.close();
        EXPECT_EQ(load(manyFields(20000, c.last)), c.message);
        EXPECT_EQ(table.fieldCount(), c.message.isEmpty() ? 20001 : 20000);
    }

    // Letters beyond ASCII and stray surrogates: a small base of two names,
    // refused exactly when a case-insensitive comparison finds them equal.
    const QString names[][2] = {
        {QStringLiteral("\u041f\u0443\u043d\u043a\u0442"),
         QStringLiteral("\u043f\u0423\u041d\u041a\u0422")},             // Пункт, пУНКТ
        {QStringLiteral("\u00c6ther"), QStringLiteral("\u00e6THER")},   // Æther, æTHER
        {QStringLiteral("\U00010400x"), QStringLiteral("\U00010428X")}, // Deseret letters
        {QStringLiteral("\u0130"), QStringLiteral("i")},                // not one another
        {QChar(0xD801) + QStringLiteral("x"), QChar(0xD801) + QStringLiteral("X")}, // lone
        {QString(QChar(0xD800)), QString(QChar(0xFFFD))},
    };
    for (const auto& pair : names) {
        QByteArray bytes = QByteArray::fromHex("54504630 03FB00 01") +
                           definition(wideText(pair[0])) + definition(wideText(pair[1])) +
                           QByteArray::fromHex("00 0100 0100");
        table.close();
        const bool same = QStringView(pair[0]).compare(pair[1], Qt::CaseInsensitive) == 0;
        EXPECT_EQ(load(bytes),
                  same ? QStringLiteral("A component named %1 already exists").arg(pair[1])
                       : QString())
            << pair[1].toStdString();
        EXPECT_EQ(table.fieldCount(), same ? 1 : 2);
    }
}

} // namespace
} // namespace kelvora
