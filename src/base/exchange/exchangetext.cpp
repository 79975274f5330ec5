/*
 * Shared helpers for text import and export. They turn cell text into integers, reals and
 * Booleans, and buffer the UTF-8 output of records. RecordWriter replaces a table's fields, then
 * appends and posts one record per row, with writeText converting each cell to its field's type.
 * forEachRecord walks the visible records for export and puts the table back on the row it started
 * from. fieldsFor maps a file's column names to table fields, and checkValueCount limits how many
 * values a file may produce for its size.
 */
#include "exchangetext.h"

#include "failure.h"
#include "pointexchange.h"
#include "pointtable.h"
#include "windows1251.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kelvora {

namespace {

const QString writeErrorMessage = QStringLiteral("Stream write error");

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Unlike QString::trimmed, only spaces and tabs are removed.
QStringView trimmedBlanks(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

QString shownValue(QStringView text)
{
    constexpr qsizetype limit = 40;
    // The limit counts UTF-16 units; longer text is cut to 40 of them followed by "...".
    if (text.size() <= limit)
        return text.toString();
    return text.left(limit).toString() + QStringLiteral("...");
}

double roundHalfToEven(double value)
{
    const double below = std::floor(value);
    const double fraction = value - below;
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is -3, which
    // is odd, so the result is -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2) != 0))
        return below + 1;
    return below;
}

OutputBuffer::OutputBuffer(QIODevice& device) : device_(device)
{
    // Leaves room beyond flushSize so a buffer filled past it need not grow at once.
    bytes_.reserve(flushSize + (flushSize >> 2));
}

void OutputBuffer::appendUtf8(QStringView text)
{
    bool ascii = true;
    for (const QChar c : text)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    const qsizetype at = bytes_.size();
    // Pure ASCII text is copied one unit per byte, which is already valid UTF-8.
    if (ascii) {
        bytes_.resize(at + text.size());
        char* out = bytes_.data() + at;
        for (const QChar c : text)
            *out++ = char(c.unicode());
        return;
    }
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    // requiredSpace is an upper bound; the buffer is shrunk afterwards to the bytes actually
    // written.
    bytes_.resize(at + encoder.requiredSpace(text.size()));
    char* end = encoder.appendToBuffer(bytes_.data() + at, text);
    bytes_.resize(end - bytes_.constData());
}

void OutputBuffer::appendInteger(std::int64_t value)
{
    char digits[24];
    // 24 characters hold any int64 in decimal, sign included.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    bytes_.append(digits, result.ptr - digits);
}

void OutputBuffer::appendReal(double value, char point)
{
    char digits[64];
    // to_chars without a format gives the shortest text that reads back as the same double.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    if (point != '.')
        for (char* c = digits; c != result.ptr; ++c)
            if (*c == '.')
                *c = point;
    bytes_.append(digits, result.ptr - digits);
}

void OutputBuffer::flush()
{
    if (bytes_.isEmpty())
        return;
    // A partial write counts as a failure.
    if (device_.write(bytes_) != bytes_.size())
        throw DatabaseError(writeErrorMessage);
    bytes_.resize(0);
}

QString decodeText(QByteArrayView bytes)
{
    bool ascii = true;
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // For ASCII bytes, Latin-1 decoding gives the same text as UTF-8 and is cheaper.
    if (ascii)
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Bytes that are not valid UTF-8 are all decoded again as Windows-1251, not just the bad ones.
    if (decoder.hasError())
        return fromWindows1251(bytes);
    return text;
}

std::optional<double> parseReal(QStringView text)
{
    text = trimmedBlanks(text);
    // The 400-unit limit keeps the text within the 401-byte buffer below.
    if (text.isEmpty() || text.size() > 400)
        return std::nullopt;
    // Spelled out as ASCII for from_chars, which reads no locale.
    char ascii[401] = {};
    qsizetype size = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            return std::nullopt;
        // A comma is read as a decimal point, so "1,5" is 1.5.
        ascii[size++] = u == u',' ? '.' : char(u);
    }
    const char* begin = ascii;
    const char* end = ascii + size;
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
        // from_chars takes no sign of its own after ours.
        if (begin == end || *begin == '+' || *begin == '-')
            return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    // Trailing characters make the whole text invalid; a prefix that happens to parse is not
    // accepted.
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int32_t> wholeNumber(double value, bool& rounded)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double whole = roundHalfToEven(value);
    // The range test comes after rounding, so 2147483647.4 still fits.
    if (whole < double(std::numeric_limits<std::int32_t>::min()) ||
        whole > double(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    if (whole != value)
        rounded = true;
    return std::int32_t(whole);
}

std::optional<std::int32_t> parseInteger(QStringView text, bool& rounded)
{
    const QStringView digits = trimmedBlanks(text);
    // The common case, without a detour through a double.
    bool ok = false;
    // Text that reads as a whole number but lies outside 32 bits is rejected directly; it does not
    // fall through to the real path.
    const qlonglong exact = digits.toLongLong(&ok, 10);
    if (ok) {
        if (exact < std::numeric_limits<std::int32_t>::min() ||
            exact > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return std::int32_t(exact);
    }
    // Other forms are read as reals and rounded. "2.5" gives 2 and marks `rounded`, while "1e3"
    // gives 1000 without marking it.
    const std::optional<double> real = parseReal(digits);
    if (!real || std::isnan(*real))
        return std::nullopt;
    return wholeNumber(*real, rounded);
}

std::optional<bool> parseBoolean(QStringView text)
{
    text = trimmedBlanks(text);
    // Besides 1 and 0, true and false and their Russian equivalents are accepted in any letter
    // case.
    if (text == u"1" || text.compare(u"true", Qt::CaseInsensitive) == 0 ||
        text.compare(u"истина", Qt::CaseInsensitive) == 0)
        return true;
    if (text == u"0" || text.compare(u"false", Qt::CaseInsensitive) == 0 ||
        text.compare(u"ложь", Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

FileFields fieldsFor(const QStringList& names, const std::vector<FieldDef>& like)
{
    FileFields result;
    // The file's fields start as all of `like`; a column name not found there adds a memo field at
    // the end.
    result.fields = like;
    FieldNameSet seen;
    for (const QString& name : names) {
        if (name.isEmpty())
            throw DatabaseError(QStringLiteral("Field name missing"));
        if (!seen.insert(name))
            throw DatabaseError(QStringLiteral("A component named %1 already exists").arg(name));
        int field = indexOfField(like, name);
        if (field < 0) {
            field = int(result.fields.size());
            result.fields.push_back(FieldDef::memo(name));
        }
        // ofName[column] is the field index for the file's column at that position.
        result.ofName.push_back(field);
    }
    return result;
}

void checkValueCount(std::int64_t records, std::int64_t fields, std::int64_t bytes)
{
    constexpr std::int64_t firstValues = std::int64_t(1) << 20;
    constexpr std::int64_t valuesPerByte = 8;
    // The check is records × fields > 2^20 + 8 × bytes, made with integer division. For example,
    // with 1000 bytes read and 10001 records, more than 105 fields fails.
    if (records > 0 && fields > (firstValues + valuesPerByte * bytes) / records)
        throw Failure(QStringLiteral("The file leaves out too many values: %1 records of %2 "
                                     "fields from %3 bytes")
                          .arg(records)
                          .arg(fields)
                          .arg(bytes));
}

RecordWriter::RecordWriter(PointTable& table, std::vector<FieldDef> fields) : table_(table)
{
    // The table is closed while its fields are replaced and reopened before hold_ is taken on it.
    table_.close();
    table_.setFields(std::move(fields));
    table_.open();
    hold_.emplace(table_);
}

RecordWriter::~RecordWriter()
{
    // A destructor is noexcept by default, so an exception escaping it would end the program;
    // everything is caught.
    try {
        // A record cut short by a failure is not kept.
        table_.cancel();
        hold_.reset();
        table_.first();
    } catch (...) {
        // What failed while reading is the failure reported.
    }
}

const FieldDef& RecordWriter::field(int index) const
{
    return table_.fields()[std::size_t(index)];
}

void RecordWriter::begin()
{
    table_.append();
}

void RecordWriter::post()
{
    table_.post();
    ++posted_;
}

void RecordWriter::clear(int field)
{
    Field(&table_, field).clear();
}

void RecordWriter::setInteger(int field, std::int32_t value)
{
    Field(&table_, field).setAsInteger(value);
}

void RecordWriter::setReal(int field, double value)
{
    Field(&table_, field).setAsFloat(value);
}

void RecordWriter::setBoolean(int field, bool value)
{
    Field(&table_, field).setAsBoolean(value);
}

void RecordWriter::setText(int field, const QString& text)
{
    Field(&table_, field).setAsString(text);
}

QString RecordWriter::writeText(int field, QStringView text, bool& rounded)
{
    const FieldDef& def = this->field(field);
    switch (def.type) {
    case FieldType::Integer:
        // Blank text clears a numeric or Boolean field, but text fields keep the text as given,
        // blanks included.
        if (trimmedBlanks(text).isEmpty()) {
            clear(field);
        } else if (const auto value = parseInteger(text, rounded)) {
            setInteger(field, *value);
        } else {
            return QStringLiteral("'%1' is not a whole number of 32 bits").arg(shownValue(text));
        }
        break;
    case FieldType::Float:
        if (trimmedBlanks(text).isEmpty()) {
            clear(field);
        } else if (const auto value = parseReal(text)) {
            setReal(field, *value);
        } else {
            return QStringLiteral("'%1' is not a number").arg(shownValue(text));
        }
        break;
    case FieldType::Boolean:
        if (trimmedBlanks(text).isEmpty()) {
            clear(field);
        } else if (const auto value = parseBoolean(text)) {
            setBoolean(field, *value);
        } else {
            return QStringLiteral("'%1' is neither True nor False").arg(shownValue(text));
        }
        break;
    case FieldType::String:
    case FieldType::Memo:
        setText(field, text.toString());
        break;
    }
    // An empty result means the value was stored; readCsv turns any other result into a failure.
    return QString();
}

std::int64_t forEachRecord(PointTable& table, const ExchangeProgress& progress,
                           const std::function<void()>& write)
{
    if (!table.isOpen())
        throw DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // The count is taken once; only the visible records are visited.
    const int count = table.visibleCount();
    NotificationHold hold(table);
    const int before = table.currentRow();
    // Moves back to the starting row if it still exists, otherwise to the first record; `before`
    // may be -1.
    const auto restore = [&] {
        if (before >= 0 && before < table.visibleCount())
            table.setCurrentRow(before);
        else
            table.first();
    };
    try {
        // Told about every hundredth of the way, and at the end.
        const int step = std::max(1, count / 100);
        for (int row = 0; row < count; ++row) {
            table.setCurrentRow(row);
            write();
            if (progress && (row + 1) % step == 0)
                progress(row + 1, count);
        }
        if (progress && (count == 0 || count % step != 0))
            progress(count, count);
        restore();
    } catch (...) {
        try {
            restore();
        } catch (...) {
            // The first failure is the one reported.
        }
        // Rethrows the failure from `write` or `progress` after the row is restored.
        throw;
    }
    return count;
}

QString realText(double value)
{
    char digits[64];
    // Always uses '.' as the decimal point, in the shortest text that reads back as the same
    // value.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return QString::fromLatin1(digits, result.ptr - digits);
}

} // namespace kelvora
