#pragma once

// What the CSV and GeoJSON readers and writers share: the output buffer,
// how values are spelled, how text read from a file is taken as a value.

#include "fielddef.h"
#include "pointexchange.h"
#include "pointtable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace kelvora {

class PointTable;

// Collects output and hands it to the device in large writes.
class OutputBuffer
{
public:
    explicit OutputBuffer(QIODevice& device);

    void append(char c) { bytes_.append(c); }
    void append(QByteArrayView bytes) { bytes_.append(bytes); }
    // `text` in UTF-8.
    void appendUtf8(QStringView text);
    void appendInteger(std::int64_t value);
    // The shortest form that reads back to the same double, with `point` as
    // the decimal separator: "1.5", "-0", "1e+300", "inf", "nan".
    void appendReal(double value, char point = '.');
    // Writes out what is held once it is large. Throws "Stream write error".
    void flushIfLarge()
    {
        if (bytes_.size() >= flushSize)
            flush();
    }
    void flush();

private:
    static constexpr qsizetype flushSize = 1 << 20;
    QIODevice& device_;
    QByteArray bytes_;
};

// A value as a message quotes it: its first 40 characters.
QString shownValue(QStringView text);

// Text read from a file: UTF-8 when it is well-formed, else Windows-1251.
QString decodeText(QByteArrayView bytes);

// A number as text: an optional sign, digits with a decimal point or comma
// and an exponent, or inf, infinity, nan; blanks around it are allowed.
std::optional<double> parseReal(QStringView text);
// A whole number in 32 bits; a number with a fraction is rounded half to
// even and `rounded` set.
std::optional<std::int32_t> wholeNumber(double value, bool& rounded);
std::optional<std::int32_t> parseInteger(QStringView text, bool& rounded);
// True, False, 1, 0, ИСТИНА, ЛОЖЬ, any letter case, blanks allowed.
std::optional<bool> parseBoolean(QStringView text);

// The fields of a table read from a file: every `like` field, in its order,
// then a Memo field for each name none of them has (letter case ignored).
// Throws DatabaseError "Field name missing" for an empty name and "A
// component named <name> already exists" for a repeated one, as a base
// file's definitions do.
struct FileFields
{
    std::vector<FieldDef> fields;
    // The field of each of the file's names, by position.
    std::vector<int> ofName;
};
FileFields fieldsFor(const QStringList& names, const std::vector<FieldDef>& like);

// A row or feature that leaves fields out costs nothing in the file but a
// value a field in the table, so a table read from a file holds at most 8
// values (records times fields) a byte of the file, beyond a first million.
// Throws Failure "The file leaves out too many values: <records> records
// of <fields> fields from <bytes> bytes" past that.
void checkValueCount(std::int64_t records, std::int64_t fields, std::int64_t bytes);

// Fills a table record by record through its fields, with notifications
// held until the end.
class RecordWriter
{
public:
    // Closes `table` and gives it `fields`, then opens it.
    RecordWriter(PointTable& table, std::vector<FieldDef> fields);
    // Releases the notifications and goes to the first record.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void begin();
    void post();
    std::int64_t posted() const { return posted_; }

    // Writes text read from a file into field `field` of the new record, as
    // the field's type asks. Returns an empty string when it took the value,
    // else the reason it did not. `rounded` is set when a number with a
    // fraction was rounded into an integer field.
    QString writeText(int field, QStringView text, bool& rounded);
    void clear(int field);
    void setInteger(int field, std::int32_t value);
    void setReal(int field, double value);
    void setBoolean(int field, bool value);
    void setText(int field, const QString& text);

    const FieldDef& field(int index) const;

private:
    PointTable& table_;
    std::optional<NotificationHold> hold_;
    std::int64_t posted_ = 0;
};

// Calls `write` with each visible record of the open table current, in the
// current order, notifications held; the record current before is current
// again afterwards. Returns the number of records.
std::int64_t forEachRecord(PointTable& table, const ExchangeProgress& progress,
                           const std::function<void()>& write);

// The shortest text that reads back to the same double.
QString realText(double value);

// The formats, over the shared parts above.
std::int64_t writeCsv(PointTable& table, OutputBuffer& out, char delimiter,
                      const ExchangeProgress& progress);
ReadResult readCsv(QIODevice& in, PointTable& table, char16_t delimiter,
                   const std::vector<FieldDef>& like);
std::int64_t writeGeoJson(PointTable& table, OutputBuffer& out, const ExchangeProgress& progress);
std::int64_t writeJson(PointTable& table, OutputBuffer& out, const ExchangeProgress& progress);
ReadResult readGeoJson(QIODevice& in, PointTable& table, const std::vector<FieldDef>& like);

} // namespace kelvora
