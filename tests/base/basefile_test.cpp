/*
 * Checks the base file writer and reader (saveToFile and loadFromFile with a BaseFileFormat) on
 * PointTable. Expected files are built independently with the Bytes builder and compared byte for
 * byte, and loaded tables are compared through dump, which renders every stored record as its
 * status followed by its field values. The cases cover how integers and texts are tagged, how each
 * text encoding is read, older layouts, conversion of 10-byte extended values to double, and how
 * much of a table survives each kind of load failure, including a cut at every offset. The save
 * side covers deleted records, pending edits, sort and filter handling, and failed saves that must
 * leave the old file alone.
 */
#include "basefile.h"
#include "failure.h"
#include "pointtable.h"
#include "testpoints.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

// PrintTo has to sit in QString's namespace so that googletest finds it by argument-dependent
// lookup when it prints a failing QString.
QT_BEGIN_NAMESPACE
// Readable failure output for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kelvora {
namespace {

using test::addPoint;

// Builds base file bytes by hand, independently of the writer.
struct Bytes
{
    QByteArray data;

    // fromHex skips characters that are not hex digits, so the spaces in the hex strings only
    // group bytes.
    Bytes& hex(const char* text)
    {
        data += QByteArray::fromHex(text);
        return *this;
    }
    // A short text item: tag 06, one length byte, then the bytes. The length byte is the size cast
    // to char, so only texts up to 255 bytes come out right.
    Bytes& str(const QByteArray& ascii)
    {
        data += char(0x06);
        data += char(ascii.size());
        data += ascii;
        return *this;
    }
    Bytes& byte(int value)
    {
        data += char(value);
        return *this;
    }
    // One definition entry of the current version.
    Bytes& def(const QByteArray& name, const QByteArray& type, const char* size, const char* width)
    {
        return str(name)
            .str(type)
            .hex(size)
            .str(name)
            .hex("0600")
            .hex(width)
            .hex("0808")
            .str("Data")
            .hex("0600");
    }
    // The six point fields in the order addPoint fills them: X, Y, NAME_EN, NAME_RUS, DESC, OBR,
    // wrapped in 01 ... 00 like other lists.
    Bytes& pointDefs()
    {
        return hex("01")
            .def("X", "Integer", "0200", "020A")
            .def("Y", "Integer", "0200", "020A")
            .def("NAME_EN", "String", "03FF00", "03FF00")
            .def("NAME_RUS", "String", "03FF00", "03FF00")
            .def("DESC", "Memo", "0200", "020A")
            .def("OBR", "Boolean", "0200", "0205")
            .hex("00");
    }
};

const QString closedMessage = QStringLiteral("Cannot perform this operation on a closed dataset");
const QString readError = QStringLiteral("Stream read error");
const QString badValue = QStringLiteral("Invalid property value");

// Returns "<no failure>" when nothing is thrown, so an expected message never matches a load that
// succeeded. Only DatabaseError is caught.
QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const DatabaseError& error) {
        return error.message();
    }
    return QStringLiteral("<no failure>");
}

class BaseFileTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // Saves through saveToFile and returns the file's bytes, reading back what actually reached
    // the disk.
    QByteArray saved(PointTable& source, const QString& name = QStringLiteral("saved.Lorvet"))
    {
        saveToFile(source, path(name), format);
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("input.Lorvet"))
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path(name);
    }
    // Loads `bytes` into `target`; returns the failure's message, or empty.
    QString load(const QByteArray& bytes, PointTable& target)
    {
        const QString file = write(bytes);
        try {
            loadFromFile(target, file, format);
        } catch (const DatabaseError& error) {
            return error.message();
        }
        return {};
    }

    // Every stored record of the row order, field by field as text ("<null>" for null).
    static QStringList dump(const PointTable& source)
    {
        QStringList rows;
        const RecordStore& store = source.store();
        for (const Slot slot : source.rowOrder()) {
            QStringList values{QString::number(store.status(slot))};
            for (int field = 0; field < source.fieldCount(); ++field) {
                if (store.isNull(field, slot)) {
                    values << QStringLiteral("<null>");
                    continue;
                }
                switch (store.field(field).type) {
                case FieldType::Integer:
                    values << QString::number(store.integer(field, slot));
                    break;
                case FieldType::Boolean:
                    values << (store.boolean(field, slot) ? QStringLiteral("T")
                                                          : QStringLiteral("F"));
                    break;
                case FieldType::Float:
                    values << QString::number(store.real(field, slot), 'g',
                                              QLocale::FloatingPointShortest);
                    break;
                case FieldType::String:
                case FieldType::Memo:
                    values << QLatin1Char('"') + store.text(field, slot).toString() +
                                  QLatin1Char('"');
                    break;
                }
            }
            rows << values.join(QLatin1Char('|'));
        }
        return rows;
    }
    static QStringList fieldNames(const PointTable& source)
    {
        QStringList names;
        for (const FieldDef& def : source.fields())
            names << def.name + QLatin1Char(':') + def.typeName + QLatin1Char(':') +
                         QString::number(def.size);
        return names;
    }

    // Each test gets its own temporary folder, format and tables, so files and state never carry
    // over.
    QTemporaryDir dir;
    BaseFileFormat format;
    PointTable table{QStringLiteral("PointTable")};
    PointTable loaded{QStringLiteral("IMPBase")};
};

// The version item here is 03 FB 00: olderFile writes a version as 03 followed by its two bytes,
// and 251 is 0xFB. After it come the point definitions, then one record. X = 5 is 08 02 05, Y =
// 300 is 08 03 2C 01 (300 = 0x012C, low byte first), NAME_EN "A1" is 08 06 02 41 31, NAME_RUS is
// 08 14 followed by a four-byte count of 10 and its ten UTF-8 bytes, DESC null is 09 and OBR false
// is 08 08.
QByteArray workedExample()
{
    Bytes b;
    b.hex("54504630 03FB00").pointDefs().hex("0100 01");
    b.hex("01 0200 080205 08032C01 0806024131");
    b.hex("0814 0A000000 D09FD183D0BDD0BAD182 09 0808 00 00");
    return b.data;
}

TEST_F(BaseFileTest, WorkedExampleIsWrittenByteForByteAndLoadsBack)
{
    table.open();
    addPoint(table, {5, 300, QStringLiteral("A1"), QStringLiteral("Пункт"), {}, false});
    const QByteArray bytes = saved(table);
    // 233 bytes up to the record list, 15 for the record through NAME_EN, 21 for the rest with the
    // record and list ends: 269.
    EXPECT_EQ(bytes.size(), 269);
    EXPECT_EQ(bytes.toHex(' '), workedExample().toHex(' '));

    ASSERT_EQ(load(bytes, loaded), QString());
    // A load into a never-opened table leaves it open in Browse with the file's fields.
    EXPECT_EQ(loaded.state(), PointTable::State::Browse);
    EXPECT_EQ(fieldNames(loaded), fieldNames(table));
    EXPECT_EQ(dump(loaded), QStringList{QStringLiteral("0|5|300|\"A1\"|\"Пункт\"|<null>|F")});
    EXPECT_EQ(loaded.fieldByName(u"NAME_RUS").asString(), QStringLiteral("Пункт"));
    // The display name falls back to the field name, and the effective display width is 255 for
    // this field.
    EXPECT_EQ(loaded.fields()[2].displayName(), QStringLiteral("NAME_EN"));
    EXPECT_EQ(loaded.fields()[2].effectiveDisplayWidth(), 255);
    // Saving what was loaded gives the same file again.
    EXPECT_EQ(saved(loaded, QStringLiteral("again.Lorvet")), bytes);
}

TEST_F(BaseFileTest, EmptyTableIs234Bytes)
{
    table.open();
    Bytes expected;
    // With no records, the list that holds them closes at once: 7 header bytes + 223 definition
    // bytes + 4 = 234.
    expected.hex("54504630 03FB00").pointDefs().hex("0100 0100");
    const QByteArray bytes = saved(table);
    EXPECT_EQ(bytes.size(), 234);
    EXPECT_EQ(bytes.toHex(' '), expected.data.toHex(' '));
    // Saving twice without changes gives identical files.
    EXPECT_EQ(saved(table, QStringLiteral("twice.Lorvet")), bytes);
}

// The bytes of the first record's fields after the status (01 02 00 ...), up to its end.
QByteArray recordBody(const QByteArray& file)
{
    // Offset 0xEC = 236: 233 bytes come before the record list, then the list opener 01 and the
    // status 02 00. The last two bytes, which close the record and the list, are dropped.
    return file.mid(0xEC, file.size() - 0xEC - 2);
}

// A value takes 02 plus one signed byte when it fits -128..127, 03 plus two bytes for
// -32768..32767, and otherwise 04 plus four, always low byte first. For example 128 does not fit a
// signed byte, so it is 03 80 00, and 40000 = 0x9C40 is 04 40 9C 00 00.
TEST_F(BaseFileTest, IntegersTakeTheShortestTag)
{
    const struct
    {
        int value;
        const char* bytes;
    } cases[] = {
        {0, "0200"},
        {127, "027F"},
        {-128, "0280"},
        {128, "038000"},
        {-129, "037FFF"},
        {32767, "03FF7F"},
        {-32768, "030080"},
        {32768, "0400800000"},
        {40000, "04409C0000"},
        {-32769, "04FF7FFFFF"},
        {2147483647, "04FFFFFF7F"},
        {-2147483647 - 1, "0400000080"},
    };
    for (const auto& c : cases) {
        PointTable source(QStringLiteral("T"));
        source.open();
        addPoint(source, {c.value, {}, {}, {}, {}, {}});
        const QByteArray body = recordBody(saved(source));
        // The 08 before the value marks it present; the five 09s are the null Y, NAME_EN,
        // NAME_RUS, DESC and OBR.
        const QByteArray expected = QByteArray::fromHex("08") + QByteArray::fromHex(c.bytes) +
                                    QByteArray::fromHex("0909090909");
        EXPECT_EQ(body.toHex(' '), expected.toHex(' ')) << c.value;
        ASSERT_EQ(load(saved(source), loaded), QString());
        EXPECT_EQ(loaded.fieldByName(u"X").asInteger(), c.value);
    }
}

// Pure ASCII of up to 255 bytes is 06 with one length byte, and 256 bytes need 0C with a four-byte
// length. Any non-ASCII text is 14 with a four-byte UTF-8 byte count, so é is 2 bytes and the
// emoji 4.
TEST_F(BaseFileTest, TextsTakeTheirTagByTheAsciiRule)
{
    const struct
    {
        QString desc;
        QByteArray bytes; // DESC's items
    } cases[] = {
        {QString(255, QLatin1Char('a')), QByteArray::fromHex("0806FF") + QByteArray(255, 'a')},
        {QString(256, QLatin1Char('b')),
         QByteArray::fromHex("080C00010000") + QByteArray(256, 'b')},
        {QStringLiteral("é"), QByteArray::fromHex("081402000000C3A9")},
        {QStringLiteral("Ж1"), QByteArray::fromHex("081403000000D09631")},
        {QStringLiteral("\U0001F600"), QByteArray::fromHex("081404000000F09F9880")},
        {QString(), QByteArray::fromHex("09")},
        {QStringLiteral(""), QByteArray::fromHex("09")},
    };
    for (const auto& c : cases) {
        PointTable source(QStringLiteral("T"));
        source.open();
        addPoint(source, {{}, {}, QStringLiteral(""), {}, c.desc, {}});
        // The fixed prefix is X and Y null, NAME_EN an empty but present text (08 06 00) and
        // NAME_RUS null; the trailing 09 is OBR.
        const QByteArray expected =
            QByteArray::fromHex("090908060009") + c.bytes + QByteArray::fromHex("09");
        EXPECT_EQ(recordBody(saved(source)).toHex(' '), expected.toHex(' '))
            << c.desc.toStdString();
        ASSERT_EQ(load(saved(source), loaded), QString());
        EXPECT_FALSE(loaded.fieldByName(u"NAME_EN").isNull());
        // An empty DESC is written as 09, the same as a null one, so it loads back null, while the
        // empty NAME_EN stays present.
        EXPECT_EQ(loaded.fieldByName(u"DESC").isNull(), c.desc.isEmpty());
        EXPECT_EQ(loaded.fieldByName(u"DESC").asString(), c.desc);
    }
}

// Rows cover all nulls, a negative and a 70000 integer, empty names, 5000 non-ASCII characters, a
// 300-character ASCII text past the one-byte length, and CRLF inside a text.
TEST_F(BaseFileTest, RoundTripKeepsNullsEmptyTextsAndOrder)
{
    table.open();
    addPoint(table, {});
    addPoint(table,
             {-1, 70000, QStringLiteral(""), QStringLiteral("Москва"), QStringLiteral(""), true});
    addPoint(table, {1, 2, QStringLiteral("Latin"), QStringLiteral(""), QString(5000, QChar(0x416)),
                     false});
    addPoint(table,
             {{}, 3, QString(300, QLatin1Char('z')), {}, QStringLiteral("line\r\nnext"), {}});
    const QByteArray bytes = saved(table);
    ASSERT_EQ(load(bytes, loaded), QString());
    EXPECT_EQ(dump(loaded), dump(table));
    EXPECT_EQ(dump(loaded)[0], QStringLiteral("0|<null>|<null>|<null>|<null>|<null>|<null>"));
    // NAME_EN given as "" comes back as an empty text, but DESC given as "" comes back null.
    EXPECT_EQ(dump(loaded)[1], QStringLiteral("0|-1|70000|\"\"|\"Москва\"|<null>|T"));
    EXPECT_EQ(loaded.fieldByName(u"X").isNull(), true); // the first record is current
    EXPECT_EQ(saved(loaded, QStringLiteral("again.Lorvet")), bytes);
}

TEST_F(BaseFileTest, EightBitTextIsReadAsWindows1251AndWideTextAsUtf16)
{
    Bytes b;
    // NAME is a String of size 5.
    b.hex("54504630 03FB00 01").def("NAME", "String", "0205", "0205").hex("00 0100 01");
    b.hex("01 0200 08 0603 CFF3ED").hex("00"); // "Пун", cut to 5 leaves it whole
    // Tag 12 counts UTF-16 units, here 3, each stored low byte first.
    b.hex("01 0200 08 12 03000000 1F04 4304 3D04").hex("00");
    // Tag 0C with seven ASCII bytes is cut to the field size of 5.
    b.hex("01 0200 08 0C 07000000 41424344454647").hex("00"); // cut to 5
    b.hex("00");
    ASSERT_EQ(load(b.data, loaded), QString());
    EXPECT_EQ(dump(loaded), (QStringList{QStringLiteral("0|\"Пун\""), QStringLiteral("0|\"Пун\""),
                                         QStringLiteral("0|\"ABCDE\"")}));
}

TEST_F(BaseFileTest, Utf8TextDecodesAsQtDecodesIt)
{
    // Valid text of one- to four-byte forms, and malformed bytes mixed in.
    QRandomGenerator random(3);
    std::vector<QByteArray> texts{QByteArray("\xEF\xBB\xBF"
                                             "bom"),
                                  QByteArray("\xC0\x80"), QByteArray("\xED\xA0\x80"),
                                  QByteArray("\xE2\x84"), QByteArray("\xF0\x9F\x98\x80 \xD0")};
    const char32_t ranges[] = {0x41, 0x416, 0x2116, 0xFFFD, 0x1F600};
    for (int i = 0; i < 500; ++i) {
        QString text;
        for (int c = 1 + int(random.bounded(12)); c > 0; --c) {
            // Code points come from five starting points plus 0..39, giving one- to four-byte
            // UTF-8 forms.
            const char32_t code = ranges[random.bounded(5)] + char32_t(random.bounded(40));
            text += QString::fromUcs4(&code, 1);
        }
        QByteArray bytes = text.toUtf8();
        // Every fourth text has one byte overwritten with a random value, which often makes it
        // malformed.
        if (i % 4 == 0)
            bytes[int(random.bounded(int(bytes.size())))] = char(random.bounded(256));
        texts.push_back(bytes);
    }
    Bytes b;
    b.hex("54504630 03FB00 01").def("M", "Memo", "0200", "020A").hex("00 0100 01");
    for (const QByteArray& text : texts) {
        b.hex("01 0200 08 14");
        // The four-byte length after tag 14 is written low byte first.
        for (int shift = 0; shift < 32; shift += 8)
            b.byte(int(text.size() >> shift) & 0xFF);
        b.data += text;
        b.hex("00");
    }
    b.hex("00");
    ASSERT_EQ(load(b.data, loaded), QString());
    ASSERT_EQ(loaded.rowOrder().size(), texts.size());
    // A leading byte order mark is kept as a character, not dropped.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A fresh stateless decoder for each text, with ConvertInitialBom so a leading byte order
        // mark becomes U+FEFF instead of being skipped. The loader must match it character for
        // character, replacement characters included.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless |
                                   QStringConverter::Flag::ConvertInitialBom);
        const QString expected = decoder.decode(texts[i]);
        EXPECT_EQ(loaded.store().text(0, loaded.rowOrder()[i]).toString(), expected)
            << texts[i].toHex().toStdString();
    }
    EXPECT_EQ(loaded.store().text(0, loaded.rowOrder()[0]), QStringView(u"\uFEFFbom"));
}

// A two-field base (X Integer, NAME String(10)) with two records, laid out as
// `version` lays it out; the second record has a null NAME where null flags exist.
QByteArray olderFile(int version)
{
    Bytes b;
    b.hex("54504630");
    if (version != 100)
        b.hex("03").byte(version & 0xFF).byte(version >> 8);
    auto def = [&](const QByteArray& name, const QByteArray& type, const char* size) {
        b.str(name).str(type).hex(size).str(name).hex("0600").hex("020A").hex("0808");
        if (version >= 250)
            b.str("Data");
        if (version >= 251)
            b.hex("0600");
    };
    b.hex("01");
    def("X", "Integer", "0200");
    def("NAME", "String", "020A");
    b.hex("00");
    if (version >= 200)
        b.hex("0100");
    b.hex("01");
    for (int record = 0; record < 2; ++record) {
        if (version >= 230)
            b.hex("01 0200");
        if (version >= 249)
            b.hex("08");
        // X is 7 (02 07) in the first record and 1000 (03 E8 03) in the second.
        b.hex(record == 0 ? "0207" : "03E803");
        if (version >= 249)
            b.hex(record == 0 ? "08" : "09");
        if (record == 0 || version < 249)
            b.str("one");
        if (version >= 230)
            b.hex("00");
    }
    b.hex("00");
    return b.data;
}

TEST_F(BaseFileTest, OlderVersionsLoad)
{
    // Each boundary where the layout changes is tried together with the version just below it.
    for (const int version : {100, 199, 200, 229, 230, 248, 249, 250, 251}) {
        PointTable target(QStringLiteral("T"));
        ASSERT_EQ(load(olderFile(version), target), QString()) << version;
        EXPECT_EQ(fieldNames(target),
                  (QStringList{QStringLiteral("X:Integer:0"), QStringLiteral("NAME:String:10")}))
            << version;
        const QString second =
            version >= 249 ? QStringLiteral("0|1000|<null>") : QStringLiteral("0|1000|\"one\"");
        EXPECT_EQ(dump(target), (QStringList{QStringLiteral("0|7|\"one\""), second})) << version;
        // The kind is "Data" even for versions that do not write it.
        EXPECT_EQ(target.fields()[1].kind, QStringLiteral("Data"));
    }
}

TEST_F(BaseFileTest, LaterStatusGroupsOfARecordAreDropped)
{
    Bytes b;
    b.hex("54504630 03FB00 01")
        .def("X", "Integer", "0200", "020A")
        .def("N", "String", "020A", "020A");
    b.hex("00 0100 01");
    // Status 1 with 5 and "first", then two older groups of the same record.
    b.hex("01 0201 0802 05 08").str("first").hex("0200 0802 06 08").str("older").hex("0201 09 08");
    b.str("oldest").hex("00");
    // A second record with X = 8 and N null shows reading resumes correctly after the dropped
    // groups.
    b.hex("01 0200 0802 08 09 00 00");
    ASSERT_EQ(load(b.data, loaded), QString());
    EXPECT_EQ(dump(loaded),
              (QStringList{QStringLiteral("1|5|\"first\""), QStringLiteral("0|8|<null>")}));
}

TEST_F(BaseFileTest, EveryAcceptedTypeLoadsAndSavesBack)
{
    Bytes b;
    b.hex("54504630 03FB00 01");
    const char* names[] = {"SmallInt",  "Word",       "AutoInc",  "Float",        "LargeInt",
                           "Currency",  "BCD",        "Date",     "Time",         "DateTime",
                           "FixedChar", "Bytes",      "VarBytes", "Blob",         "Graphic",
                           "FmtMemo",   "ParadoxOle", "dBaseOle", "TypedBinary",  "ADT",
                           "Array",     "HugeBlob",   "HugeClob", "SQLTimeStamp", "FMTBcdField"};
    for (const char* name : names) {
        // These three are given size 0, and every other type size 4.
        const bool fixed = std::strcmp(name, "SmallInt") == 0 || std::strcmp(name, "Word") == 0 ||
                           std::strcmp(name, "AutoInc") == 0;
        b.def(QByteArray("F_") + name, name, fixed ? "0200" : "0204", "020A");
    }
    b.hex("00 0100 01 01 0200");
    b.hex("08 0285 08 03FFFF 08 0201");  // integers: -123, -1, 1
    b.hex("08 05 00000000000000C0FF3F"); // Float 1.5
    b.hex("08 13 0000000000000080");     // LargeInt as a 64-bit integer: -2^63
    b.hex("08 05 ");                     // Currency 1.23456 -> 1.2346
    {
        // 1.23456 as an extended value, built from the double.
        const double value = 1.23456;
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        // An extended value stores an explicit leading 1 bit followed by the 52 fraction bits
        // moved to the top. The exponent is rebiased from 1023 to 16383 and stored in two bytes
        // after the mantissa, low byte first.
        const std::uint64_t mantissa = 0x8000000000000000ull | (bits & 0xFFFFFFFFFFFFFull) << 11;
        const unsigned exponent = unsigned((bits >> 52) & 0x7FF) - 1023 + 16383;
        for (int i = 0; i < 8; ++i)
            b.byte(int(mantissa >> (8 * i)) & 0xFF);
        b.byte(int(exponent & 0xFF)).byte(int(exponent >> 8));
    }
    b.hex("08 03 2C01");                     // BCD 300
    b.hex("08 0200 08 0201 08 04 80A90000"); // Date 0 -> null, Time 1, DateTime 43392
    b.hex("08 0606 616263646566 08 0600");   // FixedChar cut to its size 4; empty Bytes -> null
    // Twelve fields got values above, so the remaining 13 of the 25 are null.
    for (int i = 0; i < 13; ++i)
        b.hex("09");
    b.hex("00 00");
    ASSERT_EQ(load(b.data, loaded), QString());
    ASSERT_EQ(loaded.fieldCount(), 25);
    EXPECT_EQ(loaded.fields()[0].type, FieldType::Integer);
    EXPECT_EQ(loaded.fields()[3].type, FieldType::Float);
    // Date loads with its own type name kept. FixedChar loads as a String and Bytes as a Memo.
    EXPECT_EQ(loaded.fields()[7].typeName, QStringLiteral("Date"));
    EXPECT_EQ(loaded.fields()[10].type, FieldType::String);
    EXPECT_EQ(loaded.fields()[11].type, FieldType::Memo);
    EXPECT_EQ(dump(loaded)[0],
              QStringLiteral("0|-123|-1|1|1.5|-9223372036854776000|1.2346|300|<null>|1|"
                             "43392|\"abcd\"|<null>|<null>|<null>|<null>|<null>|<null>|"
                             "<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>"));
    // The held types keep their names, so the table saves back what it loaded.
    const QByteArray again = saved(loaded);
    PointTable third(QStringLiteral("T"));
    ASSERT_EQ(load(again, third), QString());
    EXPECT_EQ(fieldNames(third), fieldNames(loaded));
    EXPECT_EQ(dump(third), dump(loaded));
}

TEST_F(BaseFileTest, ExtendedValuesRoundToTheNearestDouble)
{
    // Random patterns over the whole exponent range, the subnormal edge and
    // the overflow edge; the machine's long double (when it is the 80-bit
    // format) is the oracle.
    if (LDBL_MANT_DIG != 64)
        GTEST_SKIP() << "long double is not the 80-bit format here";
    QRandomGenerator random(42);
    std::vector<std::array<std::uint8_t, 10>> patterns;
    // Biased exponents at the edges: 0 and 1, just below double's smallest subnormal (16383 - 1074
    // is 2^-1074), double's smallest normal (16383 - 1022), 1.0, double's largest exponent and one
    // past it, and the largest finite extended exponent 0x7FFE.
    const int exponents[] = {0,
                             1,
                             16383 - 1022 - 64,
                             16383 - 1075,
                             16383 - 1074,
                             16383 - 1076,
                             16383 - 1022,
                             16383 - 1023,
                             16383,
                             16383 + 1023,
                             16383 + 1024,
                             0x7FFE};
    for (int i = 0; i < 4000; ++i) {
        std::array<std::uint8_t, 10> bytes{};
        std::uint64_t mantissa = random.generate64() | 0x8000000000000000ull;
        // On every third pattern the low bits are cleared from a random position, giving exact
        // ties and short mantissas that test rounding to even.
        if (i % 3 == 0)
            mantissa &=
                ~((std::uint64_t(1) << (random.bounded(63))) - 1); // ties and short mantissas
        // The first 2000 patterns take each edge exponent shifted by -1, 0 or +1, and the rest any
        // exponent. 0x7FFF (infinity and NaN) is moved to 0x7FFE, and exponent 0 clears the
        // leading bit as a denormal requires.
        unsigned exponent = i < 2000 ? exponents[i % 12] + unsigned(random.bounded(3)) - 1
                                     : unsigned(random.bounded(0x7FFF));
        exponent &= 0x7FFF;
        if (exponent == 0x7FFF)
            exponent = 0x7FFE;
        if (exponent == 0)
            mantissa &= 0x7FFFFFFFFFFFFFFFull;
        if (random.bounded(2))
            exponent |= 0x8000;
        std::memcpy(bytes.data(), &mantissa, 8);
        bytes[8] = std::uint8_t(exponent);
        bytes[9] = std::uint8_t(exponent >> 8);
        patterns.push_back(bytes);
    }
    Bytes b;
    b.hex("54504630 03FB00 01").def("F", "Float", "0200", "020A").hex("00 0100 01");
    for (const auto& bytes : patterns) {
        b.hex("01 0200 08 05");
        b.data.append(reinterpret_cast<const char*>(bytes.data()), 10);
        b.hex("00");
    }
    b.hex("00");
    ASSERT_EQ(load(b.data, loaded), QString());
    ASSERT_EQ(loaded.store().slotCount(), patterns.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        long double wide = 0;
        std::memcpy(&wide, patterns[i].data(), 10);
        const double expected = double(wide);
        const double got = loaded.store().real(0, loaded.rowOrder()[i]);
        // Compared bit for bit, so a wrong sign of zero counts too. Only the first four mismatches
        // are printed, but all are counted.
        if (std::memcmp(&expected, &got, 8) != 0 && ++mismatches < 5)
            ADD_FAILURE() << "pattern " << i << ": " << got << " != " << expected;
    }
    EXPECT_EQ(mismatches, 0);

    // Every double, special values included, survives a save and a load.
    PointTable again(QStringLiteral("T"));
    // Signed zeros, subnormals, the double limits, infinities and inexact decimals, appended after
    // the loaded rows and then saved and loaded again.
    const double specials[] = {0.0,      -0.0,     1e-310,    -4.9e-324, DBL_MIN,    DBL_MAX,
                               -DBL_MAX, HUGE_VAL, -HUGE_VAL, 0.1,       -123456.789};
    ASSERT_EQ(load(b.data, again), QString());
    for (const double value : specials) {
        again.append();
        again.fieldByName(u"F").setAsFloat(value);
        again.post();
    }
    const QByteArray bytes = saved(again);
    PointTable back(QStringLiteral("T"));
    ASSERT_EQ(load(bytes, back), QString());
    ASSERT_EQ(back.store().slotCount(), again.store().slotCount());
    for (std::size_t i = 0; i < back.rowOrder().size(); ++i) {
        const double a = again.store().real(0, again.rowOrder()[i]);
        const double c = back.store().real(0, back.rowOrder()[i]);
        EXPECT_EQ(std::memcmp(&a, &c, 8), 0) << a;
    }
}

TEST_F(BaseFileTest, DefinitionFailuresKeepTheFieldsBeforeThem)
{
    // The first definition is always a valid X; only the second one varies.
    auto file = [](const char* secondType, const char* secondSize, const QByteArray& secondName) {
        Bytes b;
        b.hex("54504630 03FB00 01").def("X", "Integer", "0200", "020A");
        b.def(secondName, secondType, secondSize, "020A").hex("00 0100 0100");
        return b.data;
    };
    const struct
    {
        QByteArray bytes;
        QString message;
    } cases[] = {
        {file("Guid", "0200", "G"), QStringLiteral("Unknown field type (Guid)")},
        {file("WideString", "0200", "G"), QStringLiteral("Unknown field type (WideString)")},
        {file("integer", "0200", "G"), QStringLiteral("Unknown field type (integer)")},
        {file("Integer", "0200", ""), QStringLiteral("Field name missing")},
        {file("Integer", "0200", "x"), QStringLiteral("A component named x already exists")},
        {file("Integer", "0204", "G"), QStringLiteral("Invalid field size")},
        {file("Boolean", "0201", "G"), QStringLiteral("Invalid field size")},
        {file("String", "02FF", "G"), QStringLiteral("Invalid field size")},
    };
    for (const auto& c : cases) {
        PointTable target(QStringLiteral("T"));
        target.open();
        addPoint(target, {1, 2, {}, {}, {}, {}});
        // The failing second definition leaves the table open with X only and no records stored.
        EXPECT_EQ(load(c.bytes, target), c.message);
        EXPECT_TRUE(target.isOpen());
        EXPECT_EQ(fieldNames(target), QStringList{QStringLiteral("X:Integer:0")})
            << c.message.toStdString();
        EXPECT_EQ(target.store().slotCount(), 0u);
    }
    // When the only field is refused, no field is left, so the load reports that at least one
    // field is needed and the table ends closed with zero fields.
    for (const char* refused : {"Unknown", "Cursor", "WideString", "Reference", "DataSet",
                                "Variant", "Interface", "Dispatch", "Guid"}) {
        Bytes b;
        b.hex("54504630 03FB00 01").def("X", refused, "0200", "020A").hex("00 0100 0100");
        PointTable target(QStringLiteral("T"));
        target.open();
        EXPECT_EQ(load(b.data, target), QStringLiteral("There must be at least one field"))
            << refused;
        EXPECT_FALSE(target.isOpen());
        EXPECT_EQ(target.fieldCount(), 0);
    }
    Bytes badSize;
    badSize.hex("54504630 03FB00 01").def("X", "Integer", "0201", "020A").hex("00 0100 0100");
    // The fixture's table was never opened here, yet it also ends with zero fields and stays
    // closed.
    EXPECT_EQ(load(badSize.data, table), QStringLiteral("Invalid field size"));
    EXPECT_FALSE(table.isOpen());
    EXPECT_EQ(table.fieldCount(), 0);
}

TEST_F(BaseFileTest, HeaderFailuresLeaveTheTableUntouched)
{
    const struct
    {
        QByteArray bytes;
        QString message;
    } cases[] = {
        {QByteArray(), readError},
        {QByteArray("TPF"), readError},
        {QByteArray("TPF0"), readError},
        {QByteArray::fromHex("5450463003FB"), readError},
        {QByteArray("TPF1\x03\xFB\x00", 7), QStringLiteral("Invalid stream format")},
        {QByteArray("<html>"), QStringLiteral("Invalid stream format")},
        {QByteArray::fromHex("54504630 0603323531"), badValue},
        {QByteArray::fromHex("54504630 08"), badValue},
    };
    for (const auto& c : cases) {
        PointTable target(QStringLiteral("T"));
        target.open();
        // The table is left in Edit on its second record with X changed to 9 but not posted, to
        // show that a header failure touches nothing, not even a pending edit.
        addPoint(target, {1, 2, QStringLiteral("a"), {}, {}, true});
        addPoint(target, {3, 4, QStringLiteral("b"), {}, {}, false});
        target.next();
        target.edit();
        target.fieldByName(u"X").setAsInteger(9);
        // No reset signal may be sent when the header fails.
        QSignalSpy resets(&target, &PointTable::reset);
        EXPECT_EQ(load(c.bytes, target), c.message) << c.bytes.toHex().toStdString();
        EXPECT_EQ(target.state(), PointTable::State::Edit);
        EXPECT_EQ(target.fieldByName(u"X").asInteger(), 9);
        EXPECT_EQ(dump(target).size(), 2);
        EXPECT_EQ(fieldNames(target).size(), 6);
        EXPECT_EQ(resets.count(), 0);
    }
    // A fresh table has the six point fields, and failed opens leave it closed with them.
    PointTable closed(QStringLiteral("T"));
    EXPECT_EQ(
        failureOf([&] { loadFromFile(closed, path(QStringLiteral("missing.Lorvet")), format); }),
        QStringLiteral("Cannot open file \"%1\". No such file or directory")
            .arg(path(QStringLiteral("missing.Lorvet"))));
    EXPECT_EQ(failureOf([&] { loadFromFile(closed, dir.path(), format); }),
              QStringLiteral("Cannot open file \"%1\". Is a directory").arg(dir.path()));
    // A pipe without a writer must not hang the load.
    const QString pipe = path(QStringLiteral("pipe.Lorvet"));
    // A FIFO with no writer: the load must fail with "Invalid argument" instead of blocking in
    // open or read.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(failureOf([&] { loadFromFile(closed, pipe, format); }),
              QStringLiteral("Cannot open file \"%1\". Invalid argument").arg(pipe));
    EXPECT_FALSE(closed.isOpen());
    EXPECT_EQ(closed.fieldCount(), 6);
}

TEST_F(BaseFileTest, BadValuesKeepTheRecordsReadBefore)
{
    auto withRecords = [](const char* tail) {
        Bytes b;
        b.hex("54504630 03FB00 01")
            .def("X", "Integer", "0200", "020A")
            .def("N", "String", "0205", "0205");
        // One good record (X = 1, N empty) comes before each bad tail.
        b.hex("00 0100 01  01 0200 08 0201 08 0600 00").hex(tail);
        return b.data;
    };
    const struct
    {
        const char* tail;
        QString message;
    } cases[] = {
        {"01 0200 08 0601 00", badValue},              // text where an integer belongs
        {"01 0200 08 0202 08 0202", badValue},         // integer where a text belongs
        {"02 00", badValue},                           // a record that is not a list
        {"01 0600", badValue},                         // a status that is not an integer
        {"01 02FF 09 09 00", badValue},                // a status no record can have
        {"01 0200 08 0202 08 14 FFFFFF7F", readError}, // a length beyond the file
        {"01 0200 08 0202 08 0C 10000000 4142", readError},
        {"01 0200 08 0202 08 12 FFFFFFFF", readError},
        {"01 0200 08 0202 08 0601 41", readError}, // the file ends inside the record
        {"", readError},
    };
    for (const auto& c : cases) {
        PointTable target(QStringLiteral("T"));
        QSignalSpy resets(&target, &PointTable::reset);
        EXPECT_EQ(load(withRecords(c.tail), target), c.message) << c.tail;
        EXPECT_EQ(target.state(), PointTable::State::Browse);
        EXPECT_EQ(dump(target), QStringList{QStringLiteral("0|1|\"\"")}) << c.tail;
        EXPECT_EQ(target.fieldByName(u"X").asInteger(), 1); // the first record is current
        // Once records are being read, the table is reset once and keeps what came before the
        // failure, with the first record current.
        EXPECT_EQ(resets.count(), 1);
    }
}

TEST_F(BaseFileTest, ATruncatedFileFailsCleanlyAtEveryOffset)
{
    table.open();
    addPoint(table, {5, 300, QStringLiteral("A1"), QStringLiteral("Пункт"), {}, false});
    addPoint(table, {-7, 40000, QStringLiteral(""), {}, QString(300, QLatin1Char('d')), true});
    addPoint(table, {});
    const QByteArray full = saved(table);

    // Where each definition entry and each record ends: files with fewer fields or records.
    std::vector<qsizetype> entryEnds;
    for (int fields = 1; fields <= 6; ++fields) {
        PointTable part(QStringLiteral("T"));
        std::vector<FieldDef> defs = pointFields();
        defs.resize(std::size_t(fields));
        part.setFields(defs);
        part.open();
        entryEnds.push_back(saved(part, QStringLiteral("part.Lorvet")).size() - 5);
    }
    std::vector<qsizetype> recordEnds;
    {
        PointTable part(QStringLiteral("T"));
        part.open();
        recordEnds.push_back(-1);
        addPoint(part, {5, 300, QStringLiteral("A1"), QStringLiteral("Пункт"), {}, false});
        // Dropping the last byte, which closes the record list, gives where the last record ends;
        // the same records begin the full file.
        recordEnds[0] = saved(part, QStringLiteral("part.Lorvet")).size() - 1;
        addPoint(part, {-7, 40000, QStringLiteral(""), {}, QString(300, QLatin1Char('d')), true});
        recordEnds.push_back(saved(part, QStringLiteral("part.Lorvet")).size() - 1);
        addPoint(part, {});
        recordEnds.push_back(saved(part, QStringLiteral("part.Lorvet")).size() - 1);
    }
    // The three-record file minus its last byte must line up exactly with the full file.
    ASSERT_EQ(recordEnds.back(), full.size() - 1);
    const QStringList allRows = dump(table);

    for (qsizetype cut = 0; cut < full.size(); ++cut) {
        PointTable target(QStringLiteral("T"));
        target.open();
        addPoint(target, {1, 1, {}, {}, {}, {}});
        const QString message = load(full.left(cut), target);
        const std::string where = "cut at " + std::to_string(cut);
        // Up to offset 8 only the 7-byte header and the list opener are present.
        if (cut <= 8) {
            // Inside the header or before the first entry: nothing changed.
            EXPECT_EQ(message, readError) << where;
            EXPECT_TRUE(target.isOpen()) << where;
            EXPECT_EQ(dump(target).size(), 1) << where;
        } else if (cut < entryEnds[0]) {
            EXPECT_EQ(message, QStringLiteral("There must be at least one field")) << where;
            EXPECT_FALSE(target.isOpen()) << where;
            EXPECT_EQ(target.fieldCount(), 0) << where;
        } else {
            EXPECT_EQ(message, readError) << where;
            EXPECT_TRUE(target.isOpen()) << where;
            // From then on, exactly the entries and records that end at or before the cut are
            // kept.
            const int fields = int(std::count_if(entryEnds.begin(), entryEnds.end(),
                                                 [&](qsizetype end) { return end <= cut; }));
            EXPECT_EQ(target.fieldCount(), fields) << where;
            const int records = int(std::count_if(recordEnds.begin(), recordEnds.end(),
                                                  [&](qsizetype end) { return end <= cut; }));
            EXPECT_EQ(dump(target), allRows.mid(0, records)) << where;
            EXPECT_EQ(target.currentSlot() >= 0, records > 0) << where;
        }
    }
}

TEST_F(BaseFileTest, AnEmptyDefinitionSectionKeepsTheFields)
{
    Bytes b;
    // The definition list is empty (01 00), followed by one record with X = 9 and five nulls.
    b.hex("54504630 03FB00 0100 0100 01 01 0200 08 0209 09 09 09 09 09 00 00");
    table.open();
    addPoint(table, {1, 1, {}, {}, {}, {}});
    ASSERT_EQ(load(b.data, table), QString());
    // The existing fields stay, and the loaded record follows the one already there.
    EXPECT_EQ(dump(table).size(), 2);
    EXPECT_EQ(dump(table)[1], QStringLiteral("0|9|<null>|<null>|<null>|<null>|<null>"));
    PointTable closed(QStringLiteral("T"));
    // With no fields in the file, a closed table can't take the records, so the load fails with
    // the closed-dataset message.
    EXPECT_EQ(load(b.data, closed), closedMessage);
    EXPECT_FALSE(closed.isOpen());
}

// The load reserves room from the file's size: with 65,530 named points a
// column's block came out a few bytes under the mapped sizes, and the 7th
// point added after the load was refused.
TEST_F(BaseFileTest, ALoadedBaseTakesMorePoints)
{
    table.open();
    constexpr int points = 65530;
    for (int i = 0; i < points; ++i)
        addPoint(table, {i, i, QStringLiteral("Point %1").arg(i), {}, {}, {}});
    saveToFile(table, path(QStringLiteral("many.Lorvet")), format);
    loadFromFile(loaded, path(QStringLiteral("many.Lorvet")), format);
    ASSERT_EQ(loaded.recordCount(), points);
    // Forty points are added after the load. The saved and reloaded file must hold all of them,
    // with the last added point last.
    for (int i = 0; i < 40; ++i)
        ASSERT_NO_THROW(addPoint(loaded, {-i, -i, QStringLiteral("Added %1").arg(i), {}, {}, {}}))
            << "added point " << i + 1;
    EXPECT_EQ(loaded.recordCount(), points + 40);
    saveToFile(loaded, path(QStringLiteral("more.Lorvet")), format);
    PointTable again(QStringLiteral("Again"));
    loadFromFile(again, path(QStringLiteral("more.Lorvet")), format);
    EXPECT_EQ(again.recordCount(), points + 40);
    again.last();
    EXPECT_EQ(again.fieldByName(u"NAME_EN").asString(), QStringLiteral("Added 39"));
}

TEST_F(BaseFileTest, SaveWritesStoredValuesInTheCurrentOrderAndSkipsDeleted)
{
    // A loaded record with status 3 is never visible and never saved.
    Bytes b;
    // Three records with statuses 0, 3 and 2 and X values 1, 2 and 3.
    b.hex("54504630 03FB00").pointDefs().hex("0100 01");
    b.hex("01 0200 08 0201 09 09 09 09 09 00");
    b.hex("01 0203 08 0202 09 09 09 09 09 00");
    b.hex("01 0202 08 0203 09 09 09 09 09 00 00");
    ASSERT_EQ(load(b.data, table), QString());
    EXPECT_EQ(table.recordCount(), 2);

    // An edit in progress is saved with the stored values and stays pending.
    table.edit();
    table.fieldByName(u"X").setAsInteger(100);
    PointTable back(QStringLiteral("T"));
    // The pending X = 100 is not saved: the file has the stored X = 1. The statuses 0 and 2 are
    // written as they were.
    ASSERT_EQ(load(saved(table), back), QString());
    EXPECT_EQ(dump(back), (QStringList{QStringLiteral("0|1|<null>|<null>|<null>|<null>|<null>"),
                                       QStringLiteral("2|3|<null>|<null>|<null>|<null>|<null>")}));
    EXPECT_EQ(table.state(), PointTable::State::Edit);
    EXPECT_EQ(table.fieldByName(u"X").asInteger(), 100);
    table.post();

    // A record being inserted is not in the table yet.
    table.append();
    table.fieldByName(u"X").setAsInteger(50);
    // The appended record, still being inserted, is not saved, and the table stays in Insert.
    ASSERT_EQ(load(saved(table), back), QString());
    EXPECT_EQ(dump(back).size(), 2);
    EXPECT_EQ(table.state(), PointTable::State::Insert);
}

// A reversed row order as the sort order, enough to see that the save walks it.
class Reversed : public SortPlacement
{
public:
    // Every slot is placed at the front, so each new slot goes before all others.
    std::size_t placeFor(const RecordStore&, std::span<const Slot>, Slot) const override
    {
        return 0;
    }
    bool dependsOn(int) const override { return false; }
};

TEST_F(BaseFileTest, SaveFollowsTheSortOrderAndLoadGivesItAsRowOrder)
{
    table.open();
    for (int i = 1; i <= 3; ++i)
        addPoint(table, {i, {}, {}, {}, {}, {}});
    HugeArray<Slot> order;
    for (auto it = table.rowOrder().rbegin(); it != table.rowOrder().rend(); ++it)
        order.push_back(*it);
    // The installed order is 3, 2, 1, the reverse of the row order.
    table.installSortOrder(std::move(order), std::make_unique<Reversed>());
    ASSERT_EQ(load(saved(table), loaded), QString());
    // The file keeps only the order of the records: the loaded table has no sort order, its row
    // order starts with 3, and the source keeps its own sort order.
    EXPECT_FALSE(loaded.hasSortOrder());
    EXPECT_EQ(loaded.store().integer(0, loaded.rowOrder()[0]), 3);
    EXPECT_EQ(loaded.store().integer(0, loaded.rowOrder()[2]), 1);
    EXPECT_TRUE(table.hasSortOrder());
}

// The filter language is not compiled yet, so no filter text can be in
// force; an empty text with filtering on still takes the save through
// switching filtering off and on again.
TEST_F(BaseFileTest, SaveWhileFilteredWritesAllAndMakesTheFirstCurrent)
{
    table.open();
    for (int i = 1; i <= 10; ++i)
        addPoint(table, {i, {}, {}, {}, {}, {}});
    table.setFilter(QStringLiteral("(X = 4) OR (X = 7)"));
    table.setFiltered(true);
    // With the filter, only the rows with X = 4 and X = 7 are visible, and the cursor is moved to
    // the second of them.
    ASSERT_EQ(table.recordCount(), 2);
    table.setCurrentRow(1);
    QSignalSpy resets(&table, &PointTable::reset);
    ASSERT_EQ(load(saved(table), loaded), QString());
    // All ten records reach the file despite the filter, and afterwards the cursor is on the first
    // visible row (X = 4) with a single reset.
    EXPECT_EQ(dump(loaded).size(), 10);
    EXPECT_TRUE(table.filtered());
    EXPECT_EQ(table.recordCount(), 2);
    EXPECT_EQ(table.currentRow(), 0);
    EXPECT_EQ(table.fieldByName(u"X").asInteger(), 4);
    EXPECT_EQ(resets.count(), 1);

    // A filter in force when a file is loaded applies to its records at once.
    loaded.close();
    // A filter set on the closed table applies to the loaded records: 9 and 10 remain and 9 is
    // current.
    loaded.setFilter(QStringLiteral("X > 8"));
    loaded.setFiltered(true);
    ASSERT_EQ(load(saved(table), loaded), QString());
    EXPECT_EQ(loaded.recordCount(), 2);
    EXPECT_EQ(loaded.fieldByName(u"X").asInteger(), 9);

    table.setFiltered(false);
    table.setCurrentRow(5);
    saved(table);
    // With filtering off, the save leaves the cursor on row 5.
    EXPECT_EQ(table.currentRow(), 5); // without filtering the cursor stays
}

TEST_F(BaseFileTest, SaveFailuresLeaveThePreviousFile)
{
    PointTable closed(QStringLiteral("T"));
    EXPECT_EQ(failureOf([&] { saveToFile(closed, path(QStringLiteral("c.Lorvet")), format); }),
              closedMessage);
    // A save from a closed table creates no file at all.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("c.Lorvet"))));

    table.open();
    // 2000 named points make a file well past 4 KiB.
    for (int i = 0; i < 2000; ++i)
        addPoint(table, {i, i, QStringLiteral("Point %1").arg(i), {}, {}, {}});
    const QString target = path(QStringLiteral("old.Lorvet"));
    const QByteArray old = workedExample();
    write(old, QStringLiteral("old.Lorvet"));

    // A full disk, as the file size limit makes every write past 4 KiB fail.
    struct sigaction ignore
    {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{}, limited{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limited = saved;
    limited.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limited);
    const QString message = failureOf([&] { saveToFile(table, target, format); });
    // The limit and the signal handling are put back before any check runs.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(message, QStringLiteral("Stream write error"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    // The old file is unchanged and is the only file left, hidden ones included, so no temporary
    // file remains.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("old.Lorvet")});

    // A target that is a directory, and a directory that is a file.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub/inner")));
    EXPECT_EQ(failureOf([&] { saveToFile(table, path(QStringLiteral("sub")), format); }),
              QStringLiteral("Cannot create file \"%1\". Is a directory")
                  .arg(path(QStringLiteral("sub"))));
    // An empty name fails at creation with an empty quoted path.
    EXPECT_EQ(failureOf([&] { saveToFile(table, QString(), format); }),
              QStringLiteral("Cannot create file \"\". No such file or directory"));
    const QString underFile = path(QStringLiteral("old.Lorvet/x.Lorvet"));
    EXPECT_EQ(failureOf([&] { saveToFile(table, underFile, format); }),
              QStringLiteral("Cannot create file \"%1\". Not a directory").arg(underFile));
    // None of the refused targets left a file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A save that succeeds replaces the old content.
    saveToFile(table, target, format);
    loadFromFile(loaded, target, format);
    EXPECT_EQ(dump(loaded).size(), 2000);
    // After a successful save the folder still holds a single file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(BaseFileTest, BufferSizeIsAtLeast16384AndChangesNoByte)
{
    BaseFileFormat small;
    small.setBufferSize(100);
    // A size below 16384 is raised to 16384. SaveFiltered is on in a fresh format.
    EXPECT_EQ(small.bufferSize(), 16384);
    EXPECT_TRUE(small.has(BaseFileFormat::Setting::SaveFiltered));
    table.open();
    for (int i = 0; i < 3000; ++i)
        addPoint(table, {i,
                         -i,
                         QStringLiteral("Имя %1").arg(i),
                         {},
                         QString(i % 50, QLatin1Char('x')),
                         i % 2 == 0});
    // 3000 records with varying text lengths, so both buffer sizes fill and flush many times.
    const QByteArray normal = saved(table);
    BaseFileFormat large;
    large.setBufferSize(1 << 20);
    saveToFile(table, path(QStringLiteral("large.Lorvet")), large);
    QFile file(path(QStringLiteral("large.Lorvet")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A 1 MiB buffer must write exactly the same bytes as the default buffer.
    EXPECT_EQ(file.readAll(), normal);
    loadFromFile(loaded, path(QStringLiteral("large.Lorvet")), large);
    EXPECT_EQ(dump(loaded), dump(table));
}

// Inputs the fuzzer found worth keeping: each must load or fail with a
// message, never crash, and leave a table that saves.
TEST_F(BaseFileTest, KeptFuzzInputsLoadOrFailCleanly)
{
    QStringList names;
    // Every file under the data folder, subfolders included, is loaded into an open point table.
    QDirIterator it(QStringLiteral(KELVORA_TEST_DATA_DIR "/basefile"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next();
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        PointTable target(QStringLiteral("T"));
        target.open();
        try {
            loadFromFile(target, name, format);
        } catch (const DatabaseError& error) {
            // Only DatabaseError is caught; any other exception escapes and fails the test.
            EXPECT_FALSE(error.message().isEmpty()) << name.toStdString();
        }
        // Whatever load left an open table must save, load back and save again to identical bytes.
        if (!target.isOpen())
            continue;
        // Whatever was loaded saves, and loads back to the same file.
        const QString first = path(QStringLiteral("first.Lorvet"));
        const QString second = path(QStringLiteral("second.Lorvet"));
        ASSERT_NO_THROW(saveToFile(target, first, format)) << name.toStdString();
        PointTable back(QStringLiteral("T"));
        ASSERT_NO_THROW(loadFromFile(back, first, format)) << name.toStdString();
        ASSERT_NO_THROW(saveToFile(back, second, format)) << name.toStdString();
        QFile a(first), b(second);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll()) << name.toStdString();
    }
}

} // namespace
} // namespace kelvora
