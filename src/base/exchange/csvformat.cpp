// CSV and TSV: RFC 4180 in UTF-8, as spreadsheets write and read it.

#include "exchangetext.h"
#include "failure.h"
#include "pointtable.h"

#include <QIODevice>
#include <QStringList>
#include <array>
#include <vector>

namespace kelvora {

namespace {

// An empty text needs quotes because an unquoted empty field is read back as null.
bool needsQuotes(QStringView text, char delimiter)
{
    if (text.isEmpty())
        return true; // "" is the empty text; nothing at all is null
    // Spreadsheets may drop blanks at the ends of an unquoted field.
    if (text.front() == u' ' || text.front() == u'\t' || text.back() == u' ' ||
        text.back() == u'\t')
        return true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The delimiter byte is compared with a UTF-16 unit, which works for the ASCII delimiters
        // used here.
        if (u == delimiter || u == u'"' || u == u'\r' || u == u'\n')
            return true;
    }
    return false;
}

void appendCsvText(OutputBuffer& out, QStringView text, char delimiter)
{
    if (!needsQuotes(text, delimiter)) {
        out.appendUtf8(text);
        return;
    }
    // Each quote is written twice: the text up to and including it is copied and then one more
    // quote is added. For example, a"b is written as "a""b".
    out.append('"');
    qsizetype from = 0;
    for (qsizetype at = 0; at < text.size(); ++at)
        if (text[at] == u'"') {
            out.appendUtf8(text.mid(from, at + 1 - from));
            out.append('"');
            from = at + 1;
        }
    out.appendUtf8(text.mid(from));
    out.append('"');
}

// One field of a row as read: its bytes and whether it was quoted.
struct Cell
{
    // The bytes are still undecoded; readCsv decodes them with decodeText.
    QByteArray bytes;
    // Lets readCsv tell "" (empty text) from an empty unquoted field (null).
    bool quoted = false;
};

// Reads rows from a device in blocks. Line ends are CRLF, LF or CR; a
// quoted field may hold any of them, and the delimiter, and "" for a quote.
class CsvParser
{
public:
    explicit CsvParser(QIODevice& in) : in_(in) {}

    // Skips a byte order mark and chooses the delimiter: `given`, or the one
    // of ",", ";" and tab that the first row holds most of outside quotes.
    void start(char16_t given)
    {
        // Only the first buffer, up to 64 KiB, is examined for the byte order mark and the
        // delimiter.
        fill();
        if (end_ - at_ >= 3 && buffer_[at_] == '\xEF' && buffer_[at_ + 1] == '\xBB' &&
            buffer_[at_ + 2] == '\xBF')
            at_ += 3;
        if (given != 0) {
            delimiter_ = char(given);
            return;
        }
        // Quotes toggle the quoted state, so a doubled quote leaves it unchanged. Counting stops
        // at the first unquoted line end.
        std::array<int, 3> counts{};
        const char candidates[3] = {',', ';', '\t'};
        bool quoted = false;
        for (qsizetype i = at_; i < end_; ++i) {
            const char c = buffer_[i];
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && (c == '\r' || c == '\n'))
                break;
            else if (!quoted)
                for (int k = 0; k < 3; ++k)
                    if (c == candidates[k])
                        ++counts[std::size_t(k)];
        }
        // Ties go to the earlier candidate, so a first row with no candidate at all gives ','. For
        // example, a;b;c,d counts two ';' and one ',' and chooses ';'.
        int best = 0;
        for (int k = 1; k < 3; ++k)
            if (counts[std::size_t(k)] > counts[std::size_t(best)])
                best = k;
        delimiter_ = candidates[best];
    }

    // The bytes taken from the device so far.
    qint64 bytesRead() const { return bytesRead_; }

    // The next row into `cells`; false at the end of the input. `line` is
    // the line the row begins on.
    bool next(std::vector<Cell>& cells, qint64& line)
    {
        // Returns false only when no byte is left before the row starts. A last row without a line
        // end still returns true.
        cells.clear();
        if (!more())
            return false;
        line = line_;
        enum class State { Start, Plain, Quoted, QuoteInQuoted };
        State state = State::Start;
        // A row always starts with one cell, so an empty line yields a single empty unquoted cell.
        cells.emplace_back();
        // Remembers the line on which the open quote began, so the error names where the unclosed
        // field starts rather than where the input ends.
        qint64 quoteLine = line_;
        for (;;) {
            if (!more()) {
                if (state == State::Quoted)
                    throw Failure(
                        QStringLiteral("Line %1: a quoted field does not end").arg(quoteLine));
                return true;
            }
            const char c = buffer_[at_++];
            Cell& cell = cells.back();
            switch (state) {
            case State::Start:
            case State::Plain:
                if (c == delimiter_) {
                    cells.emplace_back();
                    state = State::Start;
                } else if (c == '\r' || c == '\n') {
                    endLine(c);
                    return true;
                } else if (c == '"' && state == State::Start) {
                    cell.quoted = true;
                    quoteLine = line_;
                    state = State::Quoted;
                } else {
                    cell.bytes.append(c);
                    state = State::Plain;
                }
                break;
            case State::Quoted:
                if (c == '"') {
                    state = State::QuoteInQuoted;
                } else {
                    cell.bytes.append(c);
                    // A line end inside quotes is kept in the field and counted. CR is counted
                    // only when no LF follows, so CR LF counts once, at the LF.
                    if (c == '\n' || (c == '\r' && !(more() && buffer_[at_] == '\n')))
                        ++line_;
                }
                break;
            // After a quote inside a quoted field, a second quote stands for one literal quote. A
            // delimiter or line end closes the field, and anything else is an error. Input that
            // ends here closes the field normally.
            case State::QuoteInQuoted:
                if (c == '"') {
                    cell.bytes.append('"');
                    state = State::Quoted;
                } else if (c == delimiter_) {
                    cells.emplace_back();
                    state = State::Start;
                } else if (c == '\r' || c == '\n') {
                    endLine(c);
                    return true;
                } else {
                    throw Failure(QStringLiteral("Line %1: text after the closing quote of a field")
                                      .arg(line_));
                }
                break;
            }
        }
    }

private:
    bool more()
    {
        if (at_ < end_)
            return true;
        fill();
        return at_ < end_;
    }

    void fill()
    {
        // Reads again only once the buffer is used up. A read of zero or less, whether end of
        // input or an error, ends the input for good.
        if (at_ < end_ || atEnd_)
            return;
        const qint64 read = in_.read(buffer_.data(), qint64(buffer_.size()));
        at_ = 0;
        end_ = read > 0 ? read : 0;
        bytesRead_ += end_;
        if (read <= 0)
            atEnd_ = true;
    }

    // Counts the line; CR LF is one line end.
    void endLine(char c)
    {
        ++line_;
        // `more` may refill the buffer, so an LF that begins the next block still joins its CR.
        if (c == '\r' && more() && buffer_[at_] == '\n')
            ++at_;
    }

    QIODevice& in_;
    std::array<char, 1 << 16> buffer_{};
    qsizetype at_ = 0;
    qsizetype end_ = 0;
    bool atEnd_ = false;
    qint64 bytesRead_ = 0;
    char delimiter_ = ',';
    qint64 line_ = 1;
};

} // namespace

std::int64_t writeCsv(PointTable& table, OutputBuffer& out, char delimiter,
                      const ExchangeProgress& progress)
{
    // When fields are split by ';', numbers use a decimal comma, as spreadsheets in such locales
    // expect.
    const char point = delimiter == ';' ? ',' : '.';
    const int fields = table.fieldCount();
    for (int field = 0; field < fields; ++field) {
        if (field > 0)
            out.append(delimiter);
        appendCsvText(out, table.fields()[std::size_t(field)].name, delimiter);
    }
    out.append("\r\n");
    // forEachRecord moves the table to each visible record in turn; each Field below reads the
    // current record.
    return forEachRecord(table, progress, [&] {
        for (int index = 0; index < fields; ++index) {
            if (index > 0)
                out.append(delimiter);
            const Field field(&table, index);
            // A null value writes nothing between the delimiters, while an empty text is written
            // as "", which readCsv keeps apart.
            if (field.isNull())
                continue;
            switch (field.definition().type) {
            case FieldType::Integer:
                out.appendInteger(field.asInteger());
                break;
            case FieldType::Boolean:
                // parseBoolean reads these words back.
                out.append(field.asBoolean() ? QByteArrayView("True") : QByteArrayView("False"));
                break;
            case FieldType::Float:
                out.appendReal(field.asFloat(), point);
                break;
            case FieldType::String:
            case FieldType::Memo:
                appendCsvText(out, field.asString(), delimiter);
                break;
            }
        }
        out.append("\r\n");
        out.flushIfLarge();
    });
}

ReadResult readCsv(QIODevice& in, PointTable& table, char16_t delimiter,
                   const std::vector<FieldDef>& like)
{
    CsvParser parser(in);
    parser.start(delimiter);
    std::vector<Cell> cells;
    qint64 line = 0;
    // The header row names the columns; each becomes a field of `like` with the same name, or a
    // new memo field.
    if (!parser.next(cells, line))
        throw Failure(QStringLiteral("The file has no header row"));
    QStringList names;
    for (const Cell& cell : cells)
        names.append(decodeText(cell.bytes).trimmed());

    FileFields file = fieldsFor(names, like);
    // Taken before file.fields moves into the writer. It can exceed the header's column count,
    // because every field of `like` is kept.
    const auto tableFields = std::int64_t(file.fields.size());
    RecordWriter writer(table, std::move(file.fields));
    const int fields = int(names.size());
    ReadResult result;
    while (parser.next(cells, line)) {
        // A line with nothing on it is no record.
        if (cells.size() == 1 && !cells[0].quoted && cells[0].bytes.isEmpty())
            continue;
        if (int(cells.size()) > fields)
            throw Failure(QStringLiteral("Line %1 has %2 fields, the header row %3")
                              .arg(line)
                              .arg(cells.size())
                              .arg(fields));
        // posted() + 1 counts the record about to be written, and bytesRead covers everything read
        // so far.
        checkValueCount(writer.posted() + 1, tableFields, parser.bytesRead());
        writer.begin();
        // Fields missing at the end of a row, or from the file, stay null.
        for (int column = 0; column < int(cells.size()); ++column) {
            const Cell& cell = cells[std::size_t(column)];
            // An empty unquoted cell leaves the field null. A quoted empty cell goes to writeText,
            // which stores empty text in text fields and clears numeric and Boolean ones.
            if (!cell.quoted && cell.bytes.isEmpty())
                continue;
            bool rounded = false;
            const QString fault =
                writer.writeText(file.ofName[std::size_t(column)], decodeText(cell.bytes), rounded);
            // The writer's destructor cancels the record begun here, so a failing row is not kept.
            if (!fault.isEmpty())
                throw Failure(
                    QStringLiteral("Line %1, field %2: %3").arg(line).arg(names[column], fault));
            if (rounded)
                ++result.rounded;
        }
        writer.post();
    }
    result.records = writer.posted();
    return result;
}

} // namespace kelvora
