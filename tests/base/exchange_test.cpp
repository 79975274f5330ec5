/*
 * Checks that point tables written out as CSV, TSV, GeoJSON or JSON and read back keep every
 * value. It also checks that the CSV and GeoJSON readers take files written by other tools, name
 * the place of a fault, and refuse files that leave out too many values. Further tests cover
 * format lookup by name, half-to-even rounding, export to a file, and summaries and versions of
 * base files. fill and setValue load QVariant records into a PointTable, rowsOf and valueOf turn
 * the table back into records, and same and expectRows compare them bit for bit. exported writes
 * to an in-memory buffer, and readBack reads bytes into a fresh table given the expected field
 * definitions. Each test builds its own tables, so tests share only the constant case tables.
 */
#include "basefile.h"
#include "basesummary.h"
#include "failure.h"
#include "pointexchange.h"
#include "pointtable.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kelvora {
namespace {

using Record = std::vector<QVariant>;

// The macro's string literal and the suffix join at compile time; the trailing slash lets a file
// name be appended directly.
const QString dataDir = QStringLiteral(KELVORA_TEST_DATA_DIR "/interop/");

// The point fields and two more kinds a base may hold.
std::vector<FieldDef> everyKind()
{
    // Point fields come first, so HEIGHT lands at index 6 and RANK at index 7, matching the
    // comments on the Record columns and the row[6] checks below.
    std::vector<FieldDef> fields = pointFields();
    FieldDef height = FieldDef::integer(QStringLiteral("HEIGHT"));
    // Both the type and its typeName are changed, so the definition reads as Float however it is
    // inspected.
    height.type = FieldType::Float;
    height.typeName = QStringLiteral("Float");
    fields.push_back(height);
    fields.push_back(FieldDef::integer(QStringLiteral("RANK")));
    return fields;
}

// Chooses the setter by the QVariant's type, not by the field's: an invalid QVariant clears the
// field, and Int, Bool and Double go to the typed setters. Anything else, including text from
// string literals, goes through setAsString.
void setValue(Field field, const QVariant& value)
{
    if (value.isNull())
        field.clear();
    else if (value.typeId() == QMetaType::Int)
        field.setAsInteger(value.toInt());
    else if (value.typeId() == QMetaType::Bool)
        field.setAsBoolean(value.toBool());
    else if (value.typeId() == QMetaType::Double)
        field.setAsFloat(value.toDouble());
    else
        field.setAsString(value.toString());
}

// The field definition, not the stored value, picks the QVariant type, so an Integer field always
// comes back as an int QVariant.
QVariant valueOf(const Field& field)
{
    if (field.isNull())
        return QVariant();
    switch (field.definition().type) {
    case FieldType::Integer:
        return field.asInteger();
    case FieldType::Boolean:
        return field.asBoolean();
    case FieldType::Float:
        return field.asFloat();
    case FieldType::String:
    case FieldType::Memo:
        // String and Memo leave the switch and read as text below, as does any type the switch
        // does not list.
        break;
    }
    return field.asString();
}

// The table is closed before setFields and opened after it. Each row is appended, set by column
// position and posted. A row shorter than the field list leaves its remaining fields as append
// left them. An empty rows list gives an open, empty table.
void fill(PointTable& table, const std::vector<FieldDef>& fields, const std::vector<Record>& rows)
{
    table.close();
    table.setFields(fields);
    table.open();
    for (const Record& row : rows) {
        table.append();
        for (int i = 0; i < int(row.size()); ++i)
            setValue(Field(&table, i), row[std::size_t(i)]);
        table.post();
    }
}

// Walks first/next until eof, so rows come in the table's current order and only the records the
// table visits. The cursor ends past the last record.
std::vector<Record> rowsOf(PointTable& table)
{
    std::vector<Record> rows;
    for (table.first(); !table.eof(); table.next()) {
        Record row;
        for (int i = 0; i < table.fieldCount(); ++i)
            row.push_back(valueOf(Field(&table, i)));
        rows.push_back(row);
    }
    return rows;
}

// Renders a value for failure messages. Nulls print as "null", so they stay distinct from empty
// text, which prints as nothing.
std::string shown(const QVariant& value)
{
    if (value.isNull())
        return "null";
    if (value.typeId() == QMetaType::Double) {
        char digits[64];
        // Seventeen significant digits keep distinct doubles distinct in messages: 0.1 prints as
        // 0.10000000000000001 and -0.0 as -0.
        std::snprintf(digits, sizeof digits, "%.17g", value.toDouble());
        return digits;
    }
    return value.toString().toStdString();
}

// Equal as stored: floats bit for bit (so -0 is not 0), any NaN as NaN.
bool same(const QVariant& a, const QVariant& b)
{
    // A null matches only a null, so an empty string never matches a null.
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        // NaN compares unequal to itself under ==, so two NaNs of any payload are counted equal
        // here instead.
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        // A bytewise compare separates 0.0 from -0.0 through the sign bit, which == would call
        // equal.
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    // The type is compared too, so an int 1 does not match a true boolean or a double 1.0 even if
    // QVariant equality converts between them.
    return a == b && a.typeId() == b.typeId();
}

void expectRows(const std::vector<Record>& actual, const std::vector<Record>& expected,
                const std::vector<FieldDef>& fields)
{
    // ASSERT_EQ returns from this void helper, so the loop never indexes past a shorter actual
    // list.
    ASSERT_EQ(actual.size(), expected.size());
    // Loops over the field list, so each actual row must hold at least fields.size() values;
    // rowsOf gives one per table field.
    for (std::size_t row = 0; row < expected.size(); ++row)
        for (std::size_t field = 0; field < fields.size(); ++field) {
            // An expected row may leave out the nulls at its end.
            const QVariant want = field < expected[row].size() ? expected[row][field] : QVariant();
            // Records are numbered from 1 in the message.
            EXPECT_TRUE(same(actual[row][field], want))
                << "record " << row + 1 << ", " << fields[field].name.toStdString() << ": "
                << shown(actual[row][field]) << " instead of " << shown(want);
        }
}

// A Failure thrown by exportRecords passes straight out, which the delimiter test relies on.
QByteArray exported(PointTable& table, ExportOptions options)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    exportRecords(table, buffer, options);
    return buffer.data();
}

// A delimiter of 0 leaves it to the reader to find the delimiter in the header row. like gives the
// field definitions the file's columns are matched against.
ReadResult readBack(const QByteArray& bytes, ExchangeFormat format, PointTable& table,
                    const std::vector<FieldDef>& like, char16_t delimiter = 0)
{
    // QBuffer needs a non-const QByteArray pointer, so a local copy keeps the caller's bytes
    // const.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    ReadOptions options;
    options.like = like;
    options.delimiter = delimiter;
    return readRecords(buffer, format, table, options);
}

// An invalid QVariant, the value the case tables use for a null field.
const QVariant null;
const double inf = std::numeric_limits<double>::infinity();

struct RoundTripCase
{
    const char* what;
    Record record; // X, Y, NAME_EN, NAME_RUS, DESC, OBR, HEIGHT, RANK
};

// The test pairs rows with these cases by position, so the table must keep this order on the way
// out and back. The extremes case puts 70000 characters and a line break in DESC and the 32-bit
// integer bounds in X, Y and RANK.
const std::vector<RoundTripCase> roundTripCases = {
    {"plain", {5, 300, "A1", "Пункт", null, false, 1.5, 7}},
    {"quotes", {1, 2, "Say \"hi\"", "\"", "\"\"quoted twice\"\"", true, 0.1, -1}},
    {"delimiters", {3, 4, "a,b", "a;b", "a\tb, c; d", false, 2.5, 0}},
    {"line breaks", {6, 7, "one\ntwo", "one\r\ntwo", "cr\ronly\n\nand more\r\n", true, -2.5, 1}},
    {"Cyrillic and beyond", {8, 9, "Ёлкино", "Щёлково-Ъ", "😀 Ʃ ё Ё № €", false, 1e-7, 2}},
    {"empty against null", {null, 0, "", null, null, null, null, null}},
    {"empty text in every text field", {0, null, "", "", "", true, 0.0, 0}},
    {"blanks at the ends", {10, 11, "  spaced  ", " ", "\t tab \t", false, -0.0, 3}},
    {"text that looks like something else", {12, 13, "007", "True", "null", true, 12345678.125, 4}},
    {"formula-like and hash", {14, 15, "=1+1", "#N/A", "NULL", false, 3.0, 5}},
    {"extremes",
     {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
      QString(255, u'Ж'), QString(255, u'z'), QString(70000, u'Ю') + "\n" + QString(10, u'x'), true,
      1.7976931348623157e308, std::numeric_limits<std::int32_t>::min()}},
    {"smallest float", {16, 17, "tiny", "крошка", null, false, 4.9406564584124654e-324, 6}},
    {"not finite", {18, 19, "inf", "nan", null, true, inf, 8}},
    {"minus infinity and NaN", {20, 21, "-inf", null, null, false, -inf, 9}},
    {"not a number", {22, 23, "nan", null, null, false, std::nan(""), 10}},
};

// what labels the case in SCOPED_TRACE. A delimiter of 0 keeps the exporter's default.
struct FormatCase
{
    const char* what;
    ExchangeFormat format;
    char16_t delimiter;
    // 0: the reader finds it in the header row.
    char16_t readDelimiter;
};

// Only the | case names its delimiter to the reader; the others leave it to the header row.
const FormatCase formats[] = {
    {"CSV", ExchangeFormat::Csv, u',', 0},           {"CSV with ;", ExchangeFormat::Csv, u';', 0},
    {"CSV with |", ExchangeFormat::Csv, u'|', u'|'}, {"TSV", ExchangeFormat::Tsv, u'\t', 0},
    {"GeoJSON", ExchangeFormat::GeoJson, 0, 0},
};

// Every kind of field and every awkward text comes back as it went out,
// nulls as nulls and empty texts as empty texts. JSON, and so GeoJSON, has
// no infinity and no NaN: those floats come back null; and Qt's JSON reader
// takes -0 for a whole number, 0.
TEST(ExchangeRoundTrip, EveryFieldKindAndAwkwardTextComeBackAsWritten)
{
    const std::vector<FieldDef> fields = everyKind();
    std::vector<Record> records;
    for (const RoundTripCase& c : roundTripCases)
        records.push_back(c.record);
    PointTable table(QStringLiteral("PointTable"));
    fill(table, fields, records);
    // The expected values are read from the table, not taken from records, so they are what the
    // table holds after setValue.
    const std::vector<Record> stored = rowsOf(table);

    for (const FormatCase& f : formats) {
        SCOPED_TRACE(f.what);
        ExportOptions options;
        options.format = f.format;
        // With 0 the exporter keeps its own default delimiter.
        if (f.delimiter != 0)
            options.delimiter = f.delimiter;
        const QByteArray bytes = exported(table, options);
        PointTable back(QStringLiteral("IMPBase"));
        const ReadResult result = readBack(bytes, f.format, back, fields, f.readDelimiter);
        EXPECT_EQ(result.records, std::int64_t(stored.size()));
        // Every whole-number field goes out as a whole number, so nothing should need rounding on
        // the way back.
        EXPECT_EQ(result.rounded, 0);
        ASSERT_EQ(back.fieldCount(), int(fields.size()));
        std::vector<Record> expected = stored;
        for (Record& row : expected) {
            // Only HEIGHT, at index 6, is adjusted, and only for GeoJSON; a null HEIGHT needs no
            // change.
            if (f.format != ExchangeFormat::GeoJson || row[6].isNull())
                continue;
            // The not finite case's inf becomes null. The blanks at the ends case's -0.0 equals 0
            // under ==, so it becomes +0.0.
            if (!std::isfinite(row[6].toDouble()))
                row[6] = QVariant();
            else if (row[6].toDouble() == 0)
                row[6] = 0.0;
        }
        for (std::size_t i = 0; i < roundTripCases.size(); ++i) {
            SCOPED_TRACE(roundTripCases[i].what);
            // Each case is compared as its own one-row list, so a failure carries the case name
            // from SCOPED_TRACE.
            expectRows({rowsOf(back)[i]}, {expected[i]}, fields);
        }
    }
}

// The first record's NAME_EN is quoted for its semicolon while "x,y" is not. The second record's
// empty NAME_EN is written as "" and its null X as nothing. Booleans are written as True and
// False, floats with a decimal comma, and lines end in CRLF.
TEST(ExchangeRoundTrip, ASemicolonCsvWritesDecimalCommasAndQuotesOnlyWhatNeedsIt)
{
    PointTable table(QStringLiteral("PointTable"));
    fill(table, everyKind(),
         {{5, -300, "Kelvor; city", "Кельвор", null, true, 2.5, null},
          {null, 0, "", "a \"b\"", "x,y", false, -0.125, 1}});
    ExportOptions options;
    options.delimiter = u';';
    EXPECT_EQ(QString::fromUtf8(exported(table, options)),
              QStringLiteral("X;Y;NAME_EN;NAME_RUS;DESC;OBR;HEIGHT;RANK\r\n"
                             "5;-300;\"Kelvor; city\";Кельвор;;True;2,5;\r\n"
                             ";0;\"\";\"a \"\"b\"\"\";x,y;False;-0,125;1\r\n"));
}

// The first record has both X and Y, so they become the Point's coordinates and leave the
// properties. The second record has a null Y, so its geometry is null and X and Y stay among the
// properties.
TEST(ExchangeRoundTrip, GeoJsonHasPixelPointsAndKeepsALoneCoordinate)
{
    PointTable table(QStringLiteral("PointTable"));
    fill(table, pointFields(),
         {{5, 300, "A1", "Пункт", null, false}, {7, null, "half", null, "a\nb", true}});
    ExportOptions options;
    options.format = ExchangeFormat::GeoJson;
    EXPECT_EQ(QString::fromUtf8(exported(table, options)),
              QStringLiteral(
                  "{\"type\":\"FeatureCollection\",\"features\":[\n"
                  "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[5,300]},"
                  "\"properties\":{\"NAME_EN\":\"A1\",\"NAME_RUS\":\"Пункт\",\"DESC\":null,"
                  "\"OBR\":false}},\n"
                  "{\"type\":\"Feature\",\"geometry\":null,\"properties\":{\"X\":7,\"Y\":null,"
                  "\"NAME_EN\":\"half\",\"NAME_RUS\":null,\"DESC\":\"a\\nb\",\"OBR\":true}}\n"
                  "]}\n"));
    // The same options with only the format changed give a plain array of objects that keeps X and
    // Y in every object.
    options.format = ExchangeFormat::Json;
    EXPECT_EQ(QString::fromUtf8(exported(table, options)),
              QStringLiteral("[\n{\"X\":5,\"Y\":300,\"NAME_EN\":\"A1\",\"NAME_RUS\":\"Пункт\","
                             "\"DESC\":null,\"OBR\":false},\n"
                             "{\"X\":7,\"Y\":null,\"NAME_EN\":\"half\",\"NAME_RUS\":null,"
                             "\"DESC\":\"a\\nb\",\"OBR\":true}\n]\n"));
}

TEST(ExchangeRoundTrip, ExportWritesTheVisibleRecordsInTheCurrentOrderAndKeepsTheCursor)
{
    PointTable table(QStringLiteral("PointTable"));
    fill(table, pointFields(),
         {{1, 1, "Delta", null, null, false},
          {2, 2, "alpha", null, null, true},
          {3, 3, "Charlie", null, null, false},
          {4, 4, "bravo", null, null, true}});
    // The filter hides Delta, the only record with X of 1. The descending sort then gives Charlie,
    // bravo, alpha, which is case-insensitive order; by code point, lowercase would sort above
    // Charlie.
    table.setFilter(QStringLiteral("X>1"));
    table.setFiltered(true);
    table.setSortFields(QStringLiteral("NAME_EN"));
    table.sort(SortOption::Descending);
    // The cursor is placed on a middle record, so the checks after export show that the row and
    // the record under it are unchanged.
    table.setCurrentRow(1);
    const QString current = table.fieldByName(u"NAME_EN").asString();
    EXPECT_EQ(QString::fromUtf8(exported(table, {})),
              QStringLiteral("X,Y,NAME_EN,NAME_RUS,DESC,OBR\r\n"
                             "3,3,Charlie,,,False\r\n"
                             "4,4,bravo,,,True\r\n"
                             "2,2,alpha,,,True\r\n"));
    EXPECT_EQ(table.currentRow(), 1);
    EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), current);
}

struct SpreadsheetRow
{
    Record values; // X, Y, NAME_EN, NAME_RUS, DESC, OBR, HEIGHT, RANK
};

// LibreOffice Calc in a Russian locale, as it saves a sheet to CSV with ";"
// (see tests/data/interop/README.md): texts quoted only where needed,
// ИСТИНА and ЛОЖЬ, decimal commas; the same with a byte order mark and CRLF,
// and in Windows-1251.
TEST(CsvReader, ReadsWhatSpreadsheetsWrite)
{
    // HEIGHT is read as a float with a decimal comma. RANK is null in every row, and an empty cell
    // reads as null, as the third column of the fourth row shows.
    std::vector<FieldDef> like = everyKind();
    const std::vector<Record> expected = {
        {10, 20, "Say \"hi\"", "Кельвор; столица", "Line one\nline two", true, 12.5, null},
        {-5, 0, "Comma, here", "Ёлкино", null, false, -0.25, null},
        {300, 400, "  spaced  ", null, "Описание", true, 1000.0, null},
        {7, 8, null, "Без имени", null, null, null, null},
    };
    for (const char* name :
         {"libreoffice-ru.csv", "libreoffice-ru-bom-crlf.csv", "libreoffice-ru-cp1251.csv"}) {
        SCOPED_TRACE(name);
        PointTable table(QStringLiteral("IMPBase"));
        const ReadResult result = readRecordsFromFile(
            dataDir + QLatin1String(name), ExchangeFormat::Csv, table, ReadOptions{0, like});
        EXPECT_EQ(result.records, 4);
        // The file has no RANK: it is there all the same, null.
        ASSERT_EQ(table.fieldCount(), 8);
        expectRows(rowsOf(table), expected, like);
    }
}

TEST(CsvReader, ColumnsTakeTheirTypesByNameAndTheRestAreText)
{
    PointTable table(QStringLiteral("IMPBase"));
    // name_en and x match NAME_EN and X regardless of case. Extra matches no point field, so it is
    // added after them as Memo, and its "12" stays text.
    readBack("name_en,Extra,x\r\nA,12,3\r\nB,,4", ExchangeFormat::Csv, table, pointFields());
    // Every point field, whether the file has it or not, then the others.
    ASSERT_EQ(table.fieldCount(), 7);
    EXPECT_EQ(table.fields()[2].name, QStringLiteral("NAME_EN"));
    EXPECT_EQ(table.fields()[2].type, FieldType::String);
    EXPECT_EQ(table.fields()[6].name, QStringLiteral("Extra"));
    EXPECT_EQ(table.fields()[6].type, FieldType::Memo);
    // The second row's empty, unquoted Extra cell reads as null, not as an empty string.
    expectRows(rowsOf(table), {{3, null, "A", null, null, null, "12"}, {4, null, "B"}},
               table.fields());
}

TEST(CsvReader, ShortRowsEndInNullsAndEmptyLinesAreNoRecords)
{
    PointTable table(QStringLiteral("IMPBase"));
    // The delimiter comes from the header row. "1;2" fills X and Y, the lone "3" fills X, and the
    // blank \n and \r\n lines are skipped. ";;\"\"" gives two nulls and an empty NAME_EN, because
    // a quoted empty field is text, not null.
    const ReadResult result = readBack("X;Y;NAME_EN\n1;2\n\n3\r\n\r\n;;\"\"\n", ExchangeFormat::Csv,
                                       table, pointFields());
    EXPECT_EQ(result.records, 3);
    expectRows(rowsOf(table), {{1, 2, null}, {3, null, null}, {null, null, ""}}, table.fields());
}

TEST(CsvReader, WholeNumbersWithAFractionAreRoundedHalfToEvenAndCounted)
{
    PointTable table(QStringLiteral("IMPBase"));
    const ReadResult result =
        readBack("X;Y\n0,5;1,5\n2.5;-2.5\n3.0;1e3\n", ExchangeFormat::Csv, table, pointFields());
    EXPECT_EQ(result.rounded, 4);
    expectRows(rowsOf(table), {{0, 2}, {2, -2}, {3, 1000}}, table.fields());
}

struct FaultCase
{
    const char* what;
    QByteArray input;
    QString message;
    int recordsBefore;
};

TEST(CsvReader, AFaultNamesItsPlaceAndKeepsTheRecordsBeforeIt)
{
    const FaultCase cases[] = {
        {"too many fields", "X,Y\n1,2\n1,2,3\n", "Line 3 has 3 fields, the header row 2", 1},
        {"open quote", "X,NAME_EN\n1,\"2\n3,4\n", "Line 2: a quoted field does not end", 0},
        {"text after a quote", "X,NAME_EN\n1,\"a\"b\n",
         "Line 2: text after the closing quote of a field", 0},
        {"not a number", "NAME_EN,Y\na,2\n\"line\nbreak\",1\nc,abc\n",
         "Line 5, field Y: 'abc' is not a whole number of 32 bits", 2},
        {"out of range", "X\n2147483648\n",
         "Line 2, field X: '2147483648' is not a whole number of 32 bits", 0},
        {"not a boolean", "OBR\nmaybe\n", "Line 2, field OBR: 'maybe' is neither True nor False",
         0},
        {"nothing at all", "", "The file has no header row", 0},
        {"only a byte order mark", "\xEF\xBB\xBF", "The file has no header row", 0},
        {"an unnamed column", "X,,Y\n", "Field name missing", 0},
        {"a repeated column", "X,NAME_EN,x\n", "A component named x already exists", 0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        PointTable table(QStringLiteral("IMPBase"));
        try {
            readBack(c.input, ExchangeFormat::Csv, table, pointFields());
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
        // If the fault comes before the table is opened, there can be no records, and the case
        // must expect none.
        if (table.isOpen()) {
            EXPECT_EQ(table.recordCount(), c.recordsBefore);
        } else {
            EXPECT_EQ(c.recordsBefore, 0);
        }
    }
}

TEST(CsvReader, RefusesADelimiterThatNumbersOrQuotesAreMadeOf)
{
    // Refused: the quote, characters that make up numbers (the point, signs and a digit), a
    // letter, line breaks and a Cyrillic letter. isUsableDelimiter and the exporter must agree on
    // each one.
    for (const char16_t delimiter : {u'"', u'.', u'-', u'+', u'1', u'a', u'\n', u'\r', u'Ж'}) {
        EXPECT_FALSE(isUsableDelimiter(delimiter)) << int(delimiter);
        PointTable table(QStringLiteral("PointTable"));
        // An empty open table is enough, because export throws over the delimiter even with no
        // records to write.
        fill(table, pointFields(), {});
        ExportOptions options;
        options.delimiter = delimiter;
        EXPECT_THROW(exported(table, options), Failure);
    }
    for (const char16_t delimiter : {u',', u';', u'\t', u'|', u':', u' '})
        EXPECT_TRUE(isUsableDelimiter(delimiter)) << int(delimiter);
}

// Written by ogr2ogr from a CSV with float coordinates (see the README):
// each coordinate is rounded half to even and counted.
TEST(GeoJsonReader, ReadsAFileOfAnotherToolRoundingFloatsHalfToEven)
{
    PointTable table(QStringLiteral("IMPBase"));
    const ReadResult result = readRecordsFromFile(dataDir + QStringLiteral("gdal-points.geojson"),
                                                  ExchangeFormat::GeoJson, table, ReadOptions{});
    EXPECT_EQ(result.records, 5);
    EXPECT_EQ(result.rounded, 6);
    ASSERT_EQ(table.fieldCount(), 6);
    expectRows(rowsOf(table),
               {{10, 20, "Half down", "Вниз", null, true},
                {12, -2, "Half up", "Вверх", null, false},
                {12, 8, "Quarter", "Четверть", null, true},
                {3, 4, "Whole", "Целая", null, false},
                {100, 200, "Quote \"q\"", "", null, true}},
               table.fields());
}

TEST(GeoJsonReader, WithoutAGeometryTheCoordinatesComeFromTheProperties)
{
    PointTable table(QStringLiteral("IMPBase"));
    // x 4.5 rounds to X 4, the text "7" becomes Y 7, and the number 1.25 becomes the text "1.25".
    // A feature with no geometry key reads like one with a null geometry. The array is kept as
    // compact JSON text, and "ЛОЖЬ" reads as false. A three-coordinate point takes its first two
    // coordinates, and its geometry wins over the X property 9. OBR 1 reads as true.
    readBack(R"({"type":"FeatureCollection","features":[
        {"type":"Feature","geometry":null,"properties":{"x":4.5,"Y":"7","NAME_EN":1.25}},
        {"type":"Feature","properties":{"NAME_EN":["a",{"b":null}],"OBR":"ЛОЖЬ"}},
        {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2,3]},
         "properties":{"X":9,"OBR":1}}]})",
             ExchangeFormat::GeoJson, table, pointFields());
    expectRows(rowsOf(table),
               {{4, 7, "1.25"},
                {null, null, "[\"a\",{\"b\":null}]", null, null, false},
                {1, 2, null, null, null, true}},
               table.fields());
}

TEST(GeoJsonReader, AFaultNamesTheFeature)
{
    // A lone Feature object is read as a collection of one, so its faults are named Feature 1. In
    // the a line case, the Point before the LineString is kept.
    const FaultCase cases[] = {
        {"not JSON", "{\"type\":", "Not a JSON file: unterminated object at byte 8", 0},
        {"not a collection", "[1,2]", "Not a GeoJSON FeatureCollection", 0},
        {"a line", R"({"type":"FeatureCollection","features":[
            {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}},
            {"type":"Feature","geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]}}]})",
         "Feature 2: the geometry is a LineString, not a Point", 1},
        {"a geometry without a type", R"({"type":"Feature","geometry":{"coordinates":[1,2]}})",
         "Feature 1: the geometry has no type", 0},
        {"text coordinates",
         R"({"type":"Feature","geometry":{"type":"Point","coordinates":["1","2"]}})",
         "Feature 1: the point's coordinates are not two numbers", 0},
        {"too far", R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3e9,2]}})",
         "Feature 1: X: 3e+09 is not a whole number of 32 bits", 0},
        {"not a boolean", R"({"type":"Feature","geometry":null,"properties":{"OBR":"maybe"}})",
         "Feature 1: property OBR: 'maybe' is neither True nor False", 0},
        {"a list for a flag", R"({"type":"Feature","geometry":null,"properties":{"OBR":[]}})",
         "Feature 1: property OBR: [] does not fit a field of type Boolean", 0},
        {"a feature that is no object", R"({"type":"FeatureCollection","features":[7]})",
         "Feature 1: not an object", 0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        PointTable table(QStringLiteral("IMPBase"));
        try {
            readBack(c.input, ExchangeFormat::GeoJson, table, pointFields());
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
        // Same check as the CSV test, folded into one line: a closed table counts as holding no
        // records.
        EXPECT_EQ(table.isOpen() ? table.recordCount() : 0, c.recordsBefore);
    }
}

// Rows and features that leave fields out cost the file nothing but the
// table a value a field: a file of a few hundred kilobytes once asked for
// tens of millions of values (hundreds of megabytes, growing with the
// square of the file). Sparse files within 8 values a byte still load.
TEST(ExchangeReaders, AFileLeavingOutMostValuesIsRefusedBeforeItTakesTheMemory)
{
    // The header names 2000 columns, c0 to c1999, in 10890 bytes. Each of the 20000 rows gives
    // only its first column, in 2 bytes, making the 50890 bytes in the expected message.
    QByteArray wideCsv;
    for (int column = 0; column < 2000; ++column)
        wideCsv += (column > 0 ? "," : "") + QByteArray("c") + QByteArray::number(column);
    wideCsv += "\n";
    for (int row = 0; row < 20000; ++row)
        wideCsv += "1\n";

    // Each feature names a property of its own, so each adds a field.
    const auto features = [](int count, int names, int perFeature) {
        QByteArray json = R"({"type":"FeatureCollection","features":[)";
        for (int feature = 0; feature < count; ++feature) {
            json += feature > 0 ? "," : "";
            json += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},)"
                    R"("properties":{)";
            for (int k = 0; k < perFeature; ++k)
                json += (k > 0 ? ",\"p" : "\"p") +
                        QByteArray::number((feature * perFeature + k) % names) + "\":1";
            json += "}}";
        }
        return json + "]}";
    };

    struct Case
    {
        const char* what;
        QByteArray input;
        ExchangeFormat format;
        QString message; // empty: loads
    };
    // 2006 and 3006 are the file's own columns plus the six point fields the table always gets. In
    // the last case only 200 names recur, so 8000 features share 206 fields and the file loads.
    const Case cases[] = {
        {"short rows under a wide header", wideCsv, ExchangeFormat::Csv,
         QStringLiteral("The file leaves out too many values: 726 records of 2006 fields from "
                        "50890 bytes")},
        {"a property of its own in each feature", features(3000, 3000, 1), ExchangeFormat::GeoJson,
         QStringLiteral("The file leaves out too many values: 3000 records of 3006 fields from "
                        "274931 bytes")},
        {"a few of many properties in each feature", features(8000, 200, 3),
         ExchangeFormat::GeoJson, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointTable table(QStringLiteral("IMPBase"));
        try {
            const ReadResult result = readBack(c.input, c.format, table, pointFields());
            EXPECT_TRUE(c.message.isEmpty()) << "read " << result.records << " records";
        } catch (const Failure& failure) {
            // The messages are compared as std::string, so gtest prints both in full on failure.
            EXPECT_EQ(failure.message().toStdString(), c.message.toStdString());
        }
    }
}

TEST(Exchange, RoundsHalfToEven)
{
    // Halves go to the even neighbour, whatever their sign. 1e15 + 0.5 is exact in a double, and
    // since 1e15 is even it stays 1e15. EXPECT_EQ on doubles uses ==, so the -0.0 expected for
    // -0.5 also accepts +0.
    const std::pair<double, double> cases[] = {
        {0.5, 0},   {1.5, 2},       {2.5, 2},       {3.5, 4},    {-0.5, -0.0},       {-1.5, -2},
        {-2.5, -2}, {2.4999999, 2}, {2.5000001, 3}, {-7.75, -8}, {1e15 + 0.5, 1e15}, {4, 4},
    };
    for (const auto& [value, rounded] : cases)
        EXPECT_EQ(roundHalfToEven(value), rounded) << value;
}

TEST(Exchange, FileNamesAndFormatNames)
{
    // The file's suffix decides the format, regardless of case. A base file's suffix has no
    // exchange format, and a suffix on a directory in the path does not count.
    EXPECT_EQ(exchangeFormatOfFile(QStringLiteral("a/b.CSV")), ExchangeFormat::Csv);
    EXPECT_EQ(exchangeFormatOfFile(QStringLiteral("b.tsv")), ExchangeFormat::Tsv);
    EXPECT_EQ(exchangeFormatOfFile(QStringLiteral("b.GeoJSON")), ExchangeFormat::GeoJson);
    EXPECT_EQ(exchangeFormatOfFile(QStringLiteral("b.json")), ExchangeFormat::Json);
    EXPECT_EQ(exchangeFormatOfFile(QStringLiteral("b.Lorvet")), std::nullopt);
    EXPECT_EQ(exchangeFormatOfFile(QStringLiteral("csv.d/b")), std::nullopt);
    // Format names are matched regardless of case.
    EXPECT_EQ(exchangeFormatNamed(u"GEOJSON"), ExchangeFormat::GeoJson);
    EXPECT_EQ(exchangeFormatNamed(u"xml"), std::nullopt);
}

TEST(Exchange, ExportToAFileReplacesItWholeOrNotAtAll)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    PointTable table(QStringLiteral("PointTable"));
    // The table has never been given fields or opened, so export throws DatabaseError, and the
    // check below shows the old file untouched.
    EXPECT_THROW(exportToFile(table, path, {}), DatabaseError);
    fill(table, pointFields(), {{1, 2, "a", null, null, true}});
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    old.close();
    // The return value is the number of records written, and the file holds only the new text.
    EXPECT_EQ(exportToFile(table, path, {}), 1);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("X,Y,NAME_EN,NAME_RUS,DESC,OBR\r\n1,2,a,,,True\r\n"));
    // The missing directories make creating the file fail, and the message starts with the path.
    const QString missing = dir.filePath(QStringLiteral("no/such/out.csv"));
    try {
        exportToFile(table, missing, {});
        ADD_FAILURE() << "no failure";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(
            error.message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(missing)))
            << error.message().toStdString();
    }
}

TEST(BaseSummary, CountsDeletedRecordsApartAndMeasuresTheRest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.Lorvet"));
    PointTable table(QStringLiteral("PointTable"));
    // The first record, with X of -50, is the one marked deleted below. The third has a null Y, so
    // Y's range comes from the second record alone.
    fill(table, pointFields(),
         {{-50, 7, "gone", null, null, false},
          {5, 300, "A1", null, null, false},
          {900, null, "B", null, null, false}});
    saveToFile(table, path, BaseFileFormat());
    // The first record's status (02 00 just after the data list opens) made
    // 3, as other writers mark a deleted record.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The bytes are checked before one is changed, so a shift in the saved layout fails here
    // instead of altering some other value.
    ASSERT_EQ(bytes.mid(0xE8, 4), QByteArray("\x01\x01\x02\x00", 4));
    bytes[0xEB] = 3;
    // readAll left the position at the end, and writing the same number of bytes from the start
    // replaces them in place.
    file.seek(0);
    file.write(bytes);
    file.close();

    PointTable loaded(QStringLiteral("PointTable"));
    loadFromFile(loaded, path, BaseFileFormat());
    // The filter would hide every record, yet summarize still counts them and leaves the filter
    // on.
    loaded.setFilter(QStringLiteral("X>1000"));
    loaded.setFiltered(true);
    const BaseSummary summary = summarize(loaded);
    // The deleted record is counted apart, and its X of -50 and Y of 7 stay out of the ranges.
    EXPECT_EQ(summary.records, 2);
    EXPECT_EQ(summary.deleted, 1);
    ASSERT_TRUE(summary.x && summary.y);
    EXPECT_EQ(summary.x->least, 5);
    EXPECT_EQ(summary.x->most, 900);
    EXPECT_EQ(summary.y->least, 300);
    EXPECT_EQ(summary.y->most, 300);
    EXPECT_TRUE(loaded.filtered());
    EXPECT_EQ(baseFileVersion(path), 251);
}

TEST(BaseSummary, ReadsTheVersionOfOlderFiles)
{
    QTemporaryDir dir;
    // Each case writes a short file header and expects baseFileVersion to find the given version
    // in it.
    const std::pair<QByteArray, int> cases[] = {
        {QByteArray("TPF0\x01\x00", 6), 100},
        {QByteArray("TPF0\x02\x64\x01", 7), 100},
        {QByteArray("TPF0\x03\xF8\x00\x01", 8), 248},
        {QByteArray("TPF0\x04\xFB\x00\x00\x00", 9), 251},
    };
    for (const auto& [bytes, version] : cases) {
        // Every case reuses the same path; Truncate makes each file hold only that case's bytes.
        const QString path = dir.filePath(QStringLiteral("v.Lorvet"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_EQ(baseFileVersion(path), version);
    }
}

} // namespace
} // namespace kelvora
