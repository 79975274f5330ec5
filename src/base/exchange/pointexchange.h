#pragma once

#include "fielddef.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace kelvora {

class PointTable;

// The open formats a base's records are written to and read from.
//
// CSV (RFC 4180, UTF-8 without a byte order mark, CRLF line ends): a header
// row of the field names, then one row a record. A null value is an empty
// field without quotes; an empty text is "" (two quotes). A text is quoted
// when it holds the delimiter, a quote, a line break or blanks at either
// end, or is empty. Integers are decimal, booleans True or False, floats the
// shortest form that reads back to the same number, with a decimal comma
// when the delimiter is ";" (as the spreadsheets of Russian desktops write
// them). TSV is the same with a tab as the delimiter.
//
// GeoJSON: a FeatureCollection with one Point feature a record whose
// coordinates are X and Y in picture pixels (not longitude and latitude; Y
// grows downwards); a record without X or Y has a null geometry. The other
// fields are the feature's properties, a null value being JSON null.
//
// JSON: an array with one object a record, field name to value.
enum class ExchangeFormat { Csv, Tsv, GeoJson, Json };

// The format named csv, tsv, geojson or json (any letter case).
std::optional<ExchangeFormat> exchangeFormatNamed(QStringView name);
// The format a file's extension stands for: .csv, .tsv, .geojson, .json.
std::optional<ExchangeFormat> exchangeFormatOfFile(const QString& fileName);

// Whether a CSV file may use `delimiter`: a tab, a blank or ASCII
// punctuation other than the quote and what numbers are written with.
bool isUsableDelimiter(char16_t delimiter);

// Told now and then of the records done out of all.
using ExchangeProgress = std::function<void(std::int64_t done, std::int64_t total)>;

struct ExportOptions
{
    ExchangeFormat format = ExchangeFormat::Csv;
    // CSV only: the field delimiter. TSV always has a tab.
    char16_t delimiter = u',';
    ExchangeProgress progress;
};

// Writes the visible records of the open table in its current order, read
// through its fields; the current record is current again afterwards.
// Returns the number of records written. Throws DatabaseError "Stream write
// error" when the device takes less than it is given.
std::int64_t exportRecords(PointTable& table, QIODevice& out, const ExportOptions& options);
// The same into `fileName`, replaced whole through AtomicFile, so a failed
// export leaves any earlier file as it was. Throws DatabaseError "Cannot
// create file "<path>". <reason>" or "Stream write error".
std::int64_t exportToFile(PointTable& table, const QString& fileName, const ExportOptions& options);

struct ReadOptions
{
    // CSV: the field delimiter, or 0 to take whichever of ",", ";" and tab
    // the header row holds most of. TSV always has a tab.
    char16_t delimiter = 0;
    // The fields whose names give their types to columns and properties of
    // the same name (letter case ignored); any other column or property is
    // read as text (Memo).
    std::vector<FieldDef> like = pointFields();
};

struct ReadResult
{
    std::int64_t records = 0;
    // Numbers with a fraction read into integer fields (GeoJSON coordinates
    // given as floats, for one), rounded half to even.
    std::int64_t rounded = 0;
};

// Reads a CSV, TSV or GeoJSON file into `table`, replacing its fields and
// records; the table ends open on its first record. A column or property
// takes the type of the `like` field of its name; its values are read as
// the type asks: numbers with a decimal point or comma, booleans as True,
// False, 1, 0 or ИСТИНА, ЛОЖЬ in any letter case; text that is not UTF-8 as
// Windows-1251. Throws Failure with the place and the reason of the first
// fault; the table then holds the records read before it. JSON arrays are
// written only, never read.
ReadResult readRecords(QIODevice& in, ExchangeFormat format, PointTable& table,
                       const ReadOptions& options);
// The same from a regular file, opened without waiting. Throws
// DatabaseError "Cannot open file "<path>". <reason>" when it cannot be read.
ReadResult readRecordsFromFile(const QString& fileName, ExchangeFormat format, PointTable& table,
                               const ReadOptions& options);

// Rounds to the nearest whole number, ties to the even one (0.5 to 0, 1.5
// and 2.5 to 2).
double roundHalfToEven(double value);

} // namespace kelvora
