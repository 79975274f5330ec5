/*
 * Names the open formats, checks CSV delimiters, and sends export and import to the format writers
 * and readers declared in exchangetext.h. Export goes through one OutputBuffer and ends with a
 * flush. The file variant writes through a QFile laid over an AtomicFile descriptor, flushes it
 * and only then commits, so an exception before the commit leaves any earlier file in place.
 * Import opens a regular file and hands a QFile over its descriptor to readRecords. Problems with
 * files surface as DatabaseError; bad options or content surface as Failure.
 */
#include "pointexchange.h"

#include "atomicfile.h"
#include "basefile.h"
#include "exchangetext.h"
#include "failure.h"
#include "filedescriptor.h"
#include "pointtable.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace kelvora {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString fullName(const QString& fileName)
{
    return QFileInfo(fileName).absoluteFilePath();
}

// TSV ignores `options.delimiter`. A CSV delimiter is checked and then narrowed to char, which
// keeps it whole because only characters below 0x7F pass the check.
char delimiterOf(const ExportOptions& options)
{
    if (options.format == ExchangeFormat::Tsv)
        return '\t';
    if (!isUsableDelimiter(options.delimiter))
        throw Failure(QStringLiteral("'%1' cannot be a delimiter").arg(QChar(options.delimiter)));
    return char(options.delimiter);
}

} // namespace

// Above the blank, only ASCII below DEL passes, and not letters, digits, the quote, "." "-" or
// "+". At or below the blank, only the tab and the blank pass. So ";" and "|" pass, while "e" and
// "-" fail.
bool isUsableDelimiter(char16_t delimiter)
{
    // Not a character that numbers, quoting or line ends are made of.
    return delimiter > u' '
               ? delimiter < 0x7F && !QChar(delimiter).isLetterOrNumber() && delimiter != u'"' &&
                     delimiter != u'.' && delimiter != u'-' && delimiter != u'+'
               : delimiter == u'\t' || delimiter == u' ';
}

std::optional<ExchangeFormat> exchangeFormatNamed(QStringView name)
{
    if (name.compare(u"csv", Qt::CaseInsensitive) == 0)
        return ExchangeFormat::Csv;
    if (name.compare(u"tsv", Qt::CaseInsensitive) == 0)
        return ExchangeFormat::Tsv;
    if (name.compare(u"geojson", Qt::CaseInsensitive) == 0)
        return ExchangeFormat::GeoJson;
    if (name.compare(u"json", Qt::CaseInsensitive) == 0)
        return ExchangeFormat::Json;
    return std::nullopt;
}

std::optional<ExchangeFormat> exchangeFormatOfFile(const QString& fileName)
{
    // The last dot must come after any slash, so "dir.v2/data" has no extension. A name ending in
    // a dot yields an empty name and no format.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || fileName.indexOf(u'/', dot) >= 0)
        return std::nullopt;
    return exchangeFormatNamed(QStringView(fileName).mid(dot + 1));
}

std::int64_t exportRecords(PointTable& table, QIODevice& out, const ExportOptions& options)
{
    // The delimiter is checked before anything is written, so a bad one throws with nothing sent
    // to `out`.
    const char delimiter =
        options.format == ExchangeFormat::Csv || options.format == ExchangeFormat::Tsv
            ? delimiterOf(options)
            : ',';
    OutputBuffer buffer(out);
    std::int64_t count = 0;
    switch (options.format) {
    case ExchangeFormat::Csv:
    case ExchangeFormat::Tsv:
        count = writeCsv(table, buffer, delimiter, options.progress);
        break;
    case ExchangeFormat::GeoJson:
        count = writeGeoJson(table, buffer, options.progress);
        break;
    case ExchangeFormat::Json:
        count = writeJson(table, buffer, options.progress);
        break;
    }
    // Writes the tail that stayed below the buffer's flush size.
    buffer.flush();
    return count;
}

std::int64_t exportToFile(PointTable& table, const QString& fileName, const ExportOptions& options)
{
    if (!table.isOpen())
        throw DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    const QString shownName = fullName(fileName);
    // Turns AtomicFile's failures into exceptions: a failed write gives "Stream write error", and
    // any other step gives the create message with the full path and the system's text for
    // `error`.
    AtomicFile file(fileName, [&shownName](AtomicFile::Step step, int error) {
        if (step == AtomicFile::Step::Write)
            return std::make_exception_ptr(DatabaseError(QStringLiteral("Stream write error")));
        return std::make_exception_ptr(DatabaseError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(shownName, systemError(error))));
    });
    QFile out;
    // DontCloseHandle leaves the descriptor to AtomicFile. `out` is closed before the commit so
    // the QFile is done with it first.
    if (!out.open(file.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        throw DatabaseError(QStringLiteral("Stream write error"));
    const std::int64_t count = exportRecords(table, out, options);
    // A failed flush throws before commit, so a partly written file never replaces the old one.
    if (!out.flush())
        throw DatabaseError(QStringLiteral("Stream write error"));
    out.close();
    file.commit();
    return count;
}

ReadResult readRecords(QIODevice& in, ExchangeFormat format, PointTable& table,
                       const ReadOptions& options)
{
    switch (format) {
    case ExchangeFormat::Csv:
        // 0 is let through because it asks readCsv to choose the delimiter from the header row.
        if (options.delimiter != 0 && !isUsableDelimiter(options.delimiter))
            throw Failure(
                QStringLiteral("'%1' cannot be a delimiter").arg(QChar(options.delimiter)));
        return readCsv(in, table, options.delimiter, options.like);
    case ExchangeFormat::Tsv:
        return readCsv(in, table, u'\t', options.like);
    case ExchangeFormat::GeoJson:
        return readGeoJson(in, table, options.like);
    case ExchangeFormat::Json:
        // JSON falls out of the switch to the refusal below.
        break;
    }
    throw Failure(QStringLiteral("JSON arrays of records are written only, not read"));
}

ReadResult readRecordsFromFile(const QString& fileName, ExchangeFormat format, PointTable& table,
                               const ReadOptions& options)
{
    // The FileDescriptor owns the descriptor and closes it when this function returns; the QFile
    // over it does not close it.
    FileDescriptor fd(openRegularFileToRead(fileName));
    QFile in;
    if (!in.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw DatabaseError(QStringLiteral("Cannot open file \"%1\". %2")
                                .arg(fullName(fileName), in.errorString()));
    return readRecords(in, format, table, options);
}

} // namespace kelvora
