/*
 * Runs a command-line tool over base files. runBaseTool takes the first argument after the program
 * name as the command and passes the rest to info, check, convert, export or import. Each command
 * builds a Command, adds its options, parses them and checks the number of file names, then loads
 * the base into a PointTable with BaseFileFormat. Commands report trouble by throwing: UsageError
 * for a command line that cannot be carried out, and Failure or another std::exception when the
 * work fails. runBaseTool turns each of these into a message on standard error and an exit code.
 * Reports go to standard output, and progress goes to standard error.
 */
#include "basetool.h"

#include "basefile.h"
#include "baseimport.h"
#include "basesummary.h"
#include "exchangetext.h"
#include "failure.h"
#include "pointexchange.h"
#include "pointtable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace kelvora {

namespace {

// A command line that cannot be carried out as written.
class UsageError : public Failure
{
public:
    using Failure::Failure;
};

// Writes the text as UTF-8, adding no newline and no flush.
void write(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

void print(const QString& text)
{
    write(stdout, text);
}

QString usageText()
{
    // Reads the usage text from a Qt resource. If the resource cannot be opened the text is empty,
    // so help prints nothing.
    QFile file(QStringLiteral(":/kelvora-base/usage.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Percentages on standard error, rewritten in place, while it is a terminal.
class ProgressLine
{
public:
    // Shown only when file descriptor 2 is a terminal, so a redirected standard error gets no
    // carriage-return lines.
    explicit ProgressLine(QString label) : label_(std::move(label)), shown_(isatty(2) == 1) {}
    ~ProgressLine()
    {
        // Clears the line only if a percentage was ever written, blanking the label, the space,
        // the three-place number and the percent sign.
        if (shown_ && percent_ >= 0)
            write(stderr, QStringLiteral("\r%1\r").arg(QString(label_.size() + 6, u' ')));
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void operator()(std::int64_t done, std::int64_t total)
    {
        // A total of zero or less prints nothing, which also keeps the division below safe.
        if (!shown_ || total <= 0)
            return;
        const int percent = int(done * 100 / total);
        // The line is rewritten only when the whole percentage changes. For example, 1 of 3 prints
        // 33 and 2 of 3 prints 66.
        if (percent == percent_)
            return;
        percent_ = percent;
        write(stderr, QStringLiteral("\r%1 %2%").arg(label_).arg(percent, 3));
        std::fflush(stderr);
    }

private:
    QString label_;
    bool shown_;
    // Stays -1 until a percentage has been printed; the destructor checks it to know whether a
    // line needs clearing.
    int percent_ = -1;
};

// The parser of one command's options; `arguments` are those after the
// command's name.
struct Command
{
    QCommandLineParser parser;
    QStringList positional;

    // Single-dash words such as -output are read as long options, not as clustered single letters.
    Command() { parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions); }

    void parse(const QString& name, const QStringList& arguments, int count)
    {
        // The command's name goes first because QCommandLineParser takes the first item as the
        // program name and skips it.
        if (!parser.parse(QStringList{name} + arguments))
            throw UsageError(parser.errorText());
        positional = parser.positionalArguments();
        // Throws UsageError unless exactly count file names remain after the options.
        if (positional.size() != count)
            throw UsageError(QStringLiteral("%1 expects %2 file name(s), not %3")
                                 .arg(name)
                                 .arg(count)
                                 .arg(positional.size()));
    }
};

QCommandLineOption valueOption(const QStringList& names, const QString& value)
{
    // An option with an empty description that takes a value; value is the name shown for that
    // value.
    return QCommandLineOption(names, QString(), value);
}

char16_t delimiterNamed(const QString& text)
{
    // Accepts "tab" in any case, or a backslash followed by t, as a tab. Anything else must be
    // exactly one character that isUsableDelimiter accepts.
    if (text.compare(QLatin1String("tab"), Qt::CaseInsensitive) == 0 || text == u"\\t")
        return u'\t';
    if (text.size() != 1 || !isUsableDelimiter(text[0].unicode()))
        throw UsageError(QStringLiteral("'%1' cannot be a delimiter").arg(text));
    return text[0].unicode();
}

bool isBaseFile(const QString& fileName)
{
    // Decided by the extension alone, in any case; the file's content is not read.
    return fileName.endsWith(QLatin1String(".Lorvet"), Qt::CaseInsensitive);
}

void load(PointTable& table, const QString& fileName)
{
    // Closes the table first, then loads the whole base file into it.
    table.close();
    loadFromFile(table, fileName, BaseFileFormat());
}

QString number(double value)
{
    return realText(value);
}

int info(const QStringList& arguments)
{
    Command command;
    command.parse(QStringLiteral("info"), arguments, 1);
    const QString fileName = command.positional[0];
    PointTable table(QStringLiteral("PointTable"));
    load(table, fileName);
    const int version = baseFileVersion(fileName);
    const BaseSummary summary = summarize(table);

    QString text;
    text += QStringLiteral("File:            %1\n").arg(QFileInfo(fileName).absoluteFilePath());
    text += QStringLiteral("Format version:  %1\n").arg(version);
    text += QStringLiteral("Fields:          %1\n").arg(table.fieldCount());
    // The name column is at least 4 wide and as wide as the longest field name. The negative
    // widths pad on the right, so names and type names are left-aligned.
    qsizetype width = 4;
    for (const FieldDef& field : table.fields())
        width = std::max(width, field.name.size());
    for (const FieldDef& field : table.fields())
        text += QStringLiteral("  %1  %2  %3\n")
                    .arg(field.name, -int(width))
                    .arg(field.typeName, -8)
                    .arg(field.size);
    text += QStringLiteral("Records:         %1\n").arg(summary.records);
    text += QStringLiteral("Deleted records: %1\n").arg(summary.deleted);
    const auto range = [](const std::optional<BaseSummary::Range>& r) {
        // An absent range prints "none".
        return r ? QStringLiteral("%1 .. %2").arg(number(r->least), number(r->most))
                 : QStringLiteral("none");
    };
    text += QStringLiteral("X:               %1\n").arg(range(summary.x));
    text += QStringLiteral("Y:               %1\n").arg(range(summary.y));
    print(text);
    return exitSuccess;
}

int check(const QStringList& arguments)
{
    Command command;
    command.parse(QStringLiteral("check"), arguments, 1);
    const QString fileName = command.positional[0];
    PointTable table(QStringLiteral("PointTable"));
    load(table, fileName);
    // Reached only when load returns, so printing "sound" means the whole base was loaded.
    print(QStringLiteral("%1: sound, format version %2, %3 records\n")
              .arg(fileName)
              .arg(baseFileVersion(fileName))
              .arg(table.recordCount()));
    return exitSuccess;
}

int convert(const QStringList& arguments)
{
    Command command;
    command.parse(QStringLiteral("convert"), arguments, 2);
    PointTable table(QStringLiteral("PointTable"));
    load(table, command.positional[0]);
    // Rewrites the loaded base into the second file with BaseFileFormat.
    saveToFile(table, command.positional[1], BaseFileFormat());
    print(QStringLiteral("%1 records written to %2\n")
              .arg(table.recordCount())
              .arg(command.positional[1]));
    return exitSuccess;
}

int exportBase(const QStringList& arguments)
{
    Command command;
    const QCommandLineOption format = valueOption({QStringLiteral("format")}, QStringLiteral("F"));
    const QCommandLineOption filter = valueOption({QStringLiteral("filter")}, QStringLiteral("E"));
    const QCommandLineOption sort = valueOption({QStringLiteral("sort")}, QStringLiteral("FIELDS"));
    const QCommandLineOption descending(QStringLiteral("descending"));
    const QCommandLineOption delimiter =
        valueOption({QStringLiteral("delimiter")}, QStringLiteral("C"));
    const QCommandLineOption output =
        valueOption({QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("OUT"));
    command.parser.addOptions({format, filter, sort, descending, delimiter, output});
    command.parse(QStringLiteral("export"), arguments, 1);
    const QCommandLineParser& parser = command.parser;

    // With no -o, or with -o -, records go to standard output.
    const QString out = parser.isSet(output) ? parser.value(output) : QStringLiteral("-");
    const bool toFile = out != QLatin1String("-");
    ExportOptions options;
    // An explicit --format wins. Otherwise a file output's extension picks the format, with CSV
    // when the extension names none, and standard output keeps the ExportOptions default.
    if (parser.isSet(format)) {
        const auto named = exchangeFormatNamed(parser.value(format));
        if (!named)
            throw UsageError(QStringLiteral("unknown format '%1'").arg(parser.value(format)));
        options.format = *named;
    } else if (toFile) {
        options.format = exchangeFormatOfFile(out).value_or(ExchangeFormat::Csv);
    }
    // Checked against the format already settled, so --delimiter fails even without --format when
    // the output file's name gives a format other than CSV.
    if (parser.isSet(delimiter)) {
        if (options.format != ExchangeFormat::Csv)
            throw UsageError(QStringLiteral("--delimiter is for CSV only"));
        options.delimiter = delimiterNamed(parser.value(delimiter));
    }
    // All usage checks come before the load, so a bad command line fails without reading the base.
    if (parser.isSet(descending) && !parser.isSet(sort))
        throw UsageError(QStringLiteral("--descending needs --sort"));

    PointTable table(QStringLiteral("PointTable"));
    load(table, command.positional[0]);
    // The filter is applied before sorting, and the export then walks the table as filtered and
    // sorted.
    if (parser.isSet(filter)) {
        table.setFilter(parser.value(filter));
        table.setFiltered(true);
    }
    if (parser.isSet(sort)) {
        table.setSortFields(parser.value(sort));
        table.sort(parser.isSet(descending) ? SortOptions(SortOption::Descending) : SortOptions());
    }

    // Lives until the function returns, so its destructor clears the progress line whether the
    // export finishes or throws.
    ProgressLine progress(QStringLiteral("Exporting"));
    options.progress = [&progress](std::int64_t done, std::int64_t total) {
        progress(done, total);
    };
    if (toFile) {
        exportToFile(table, out, options);
    } else {
        // C stdio is flushed first so that earlier buffered output comes before what QFile writes
        // to the same handle; DontCloseHandle leaves stdout open afterwards.
        std::fflush(stdout);
        QFile standardOutput;
        if (!standardOutput.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            throw DatabaseError(QStringLiteral("Stream write error"));
        exportRecords(table, standardOutput, options);
        if (!standardOutput.flush())
            throw DatabaseError(QStringLiteral("Stream write error"));
    }
    return exitSuccess;
}

// The import answers no question: the command line has decided.
class DecidedQuestions : public BaseImport::Questions
{
public:
    explicit DecidedQuestions(bool addNew) : addNew_(addNew) {}
    BaseImport::ReplaceAnswer askReplace(const QString&) override
    {
        // Name clashes that reach a question are always skipped.
        return BaseImport::ReplaceAnswer::Skip;
    }
    // Additions follow --add-new or --skip-new.
    bool askAdd(const QString&) override { return addNew_; }

private:
    bool addNew_;
};

QString decisionName(BaseImport::Decision decision)
{
    switch (decision) {
    case BaseImport::Decision::Skip:
        break;
    case BaseImport::Decision::Add:
        return QStringLiteral("add");
    case BaseImport::Decision::Replace:
        return QStringLiteral("replace");
    }
    // Skip falls through to this return, so every path returns a name.
    return QStringLiteral("skip");
}

// A text on one line of the dry run's output.
QString oneLine(QString text)
{
    // Tabs and line breaks become spaces, so each planned decision stays on one tab-separated
    // line.
    return text.replace(u'\t', u' ').replace(u'\r', u' ').replace(u'\n', u' ');
}

int importInto(const QStringList& arguments)
{
    Command command;
    const QCommandLineOption onClash =
        valueOption({QStringLiteral("on-clash")}, QStringLiteral("RULE"));
    const QCommandLineOption addNew(QStringLiteral("add-new"));
    const QCommandLineOption skipNew(QStringLiteral("skip-new"));
    const QCommandLineOption delimiter =
        valueOption({QStringLiteral("delimiter")}, QStringLiteral("C"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"));
    command.parser.addOptions({onClash, addNew, skipNew, delimiter, dryRun});
    command.parse(QStringLiteral("import"), arguments, 2);
    const QCommandLineParser& parser = command.parser;
    const QString into = command.positional[0];
    const QString from = command.positional[1];

    BaseImport::Choices choices;
    // Replace is the clash rule when --on-clash is not given; "skip" maps to NameRule::Next.
    choices.names = BaseImport::NameRule::Replace;
    if (parser.isSet(onClash)) {
        const QString rule = parser.value(onClash);
        if (rule == QLatin1String("replace"))
            choices.names = BaseImport::NameRule::Replace;
        else if (rule == QLatin1String("add"))
            choices.names = BaseImport::NameRule::Add;
        else if (rule == QLatin1String("skip"))
            choices.names = BaseImport::NameRule::Next;
        else
            throw UsageError(
                QStringLiteral("--on-clash takes replace, add or skip, not '%1'").arg(rule));
    }
    if (parser.isSet(addNew) && parser.isSet(skipNew))
        throw UsageError(QStringLiteral("--add-new and --skip-new exclude each other"));
    // New points are added unless --skip-new is given; --add-new only states the default
    // explicitly.
    const bool adding = !parser.isSet(skipNew);
    // Points whose names the base lacks are added without a question, or
    // the question is answered No.
    choices.noQuestion = adding;

    const std::optional<ExchangeFormat> format = exchangeFormatOfFile(from);
    // A name that gives no exchange format, or gives JSON, is refused unless it is a base file.
    if (!isBaseFile(from) && (!format || *format == ExchangeFormat::Json))
        throw UsageError(
            QStringLiteral("cannot import %1: its name ends neither in .Lorvet, .csv, .tsv "
                           "nor .geojson")
                .arg(from));
    ReadOptions readOptions;
    if (parser.isSet(delimiter)) {
        // format != Csv is also true when format is empty, and a base file is refused before that
        // comparison.
        if (isBaseFile(from) || format != ExchangeFormat::Csv)
            throw UsageError(QStringLiteral("--delimiter is for CSV only"));
        readOptions.delimiter = delimiterNamed(parser.value(delimiter));
    }
    const bool dry = parser.isSet(dryRun);

    PointTable table(QStringLiteral("PointTable"));
    load(table, into);
    readOptions.like = table.fields();

    PointTable source(QStringLiteral("IMPBase"));
    DecidedQuestions questions(adding);
    ProgressLine progress(QStringLiteral("Importing"));
    std::int64_t total = 0;
    std::int64_t done = 0;
    // Holds one count per decision, indexed by int(Decision); these counts and total and done are
    // captured by reference by the hooks below.
    std::int64_t counts[3] = {};
    QString plan;
    BaseImport::Hooks hooks;
    hooks.choices = [choices] {
        return choices;
    };
    hooks.setMaximum = [&](int maximum) {
        total = maximum;
    };
    hooks.advance = [&] {
        progress(++done, total);
        return int(done);
    };
    hooks.decided = [&](BaseImport::Decision decision, const BaseImport::Point& point) {
        ++counts[int(decision)];
        // A dry-run line holds the decision, the name, then x and y, separated by tabs; a missing
        // coordinate leaves its field empty. For example: "add", "North", "10", "20".
        if (dry)
            plan += QStringLiteral("%1\t%2\t%3\t%4\n")
                        .arg(decisionName(decision), oneLine(point.nameEn),
                             point.x ? QString::number(*point.x) : QString(),
                             point.y ? QString::number(*point.y) : QString());
    };
    BaseImport import(table, source, questions, std::move(hooks));
    ReadResult read;
    // A base file is imported through BaseFileFormat. Any other file is read by the lambda into
    // the import's table, and only this path fills read.
    const bool complete =
        isBaseFile(from) ? import.run(from, BaseFileFormat()) : import.run([&](PointTable& into) {
            read = readRecordsFromFile(from, *format, into, readOptions);
        });
    // An incomplete run turns the import's failure message into a Failure, which gives
    // exitFailure.
    if (!complete)
        throw Failure(import.failure());
    if (read.rounded > 0)
        write(stderr, QStringLiteral("warning: %1 numbers with a fraction were rounded half to "
                                     "even into whole numbers\n")
                          .arg(read.rounded));

    const std::int64_t added = counts[int(BaseImport::Decision::Add)];
    const std::int64_t replaced = counts[int(BaseImport::Decision::Replace)];
    const std::int64_t skipped = counts[int(BaseImport::Decision::Skip)];
    const QString summary =
        QStringLiteral("%1 added, %2 replaced, %3 skipped").arg(added).arg(replaced).arg(skipped);
    // A dry run prints the plan and the summary and never saves.
    if (dry) {
        print(plan + QStringLiteral("Dry run: %1; %2 not written\n").arg(summary, into));
        return exitSuccess;
    }
    // The base is rewritten only when something was added or replaced; otherwise the file is left
    // untouched.
    if (added + replaced > 0)
        saveToFile(table, into, BaseFileFormat());
    print(QStringLiteral("%1; %2 %3\n")
              .arg(summary, into,
                   added + replaced > 0 ? QStringLiteral("written")
                                        : QStringLiteral("left as it was")));
    return exitSuccess;
}

} // namespace

int runBaseTool(const QStringList& arguments)
{
    const QString program = QStringLiteral("kelvora-base");
    // arguments[0] is the program name and is dropped.
    const QStringList rest = arguments.mid(1);
    // UsageError derives from Failure and is caught first, so it gets exitUsage and the --help
    // hint, while other failures get exitFailure.
    try {
        if (rest.isEmpty())
            throw UsageError(QStringLiteral("no command given"));
        const QString& name = rest[0];
        if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
            name == QLatin1String("help")) {
            print(usageText());
            return exitSuccess;
        }
        // --version is recognised only as the command word.
        if (name == QLatin1String("--version")) {
            print(QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion()));
            return exitSuccess;
        }
        const QStringList options = rest.mid(1);
        // --help anywhere after the command prints usage instead of running it. This is checked
        // before the command name, so "bogus --help" also prints usage.
        if (options.contains(QLatin1String("--help")) || options.contains(QLatin1String("-h"))) {
            print(usageText());
            return exitSuccess;
        }
        if (name == QLatin1String("info"))
            return info(options);
        if (name == QLatin1String("check"))
            return check(options);
        if (name == QLatin1String("export"))
            return exportBase(options);
        if (name == QLatin1String("import"))
            return importInto(options);
        if (name == QLatin1String("convert"))
            return convert(options);
        throw UsageError(QStringLiteral("unknown command '%1'").arg(name));
    } catch (const UsageError& error) {
        write(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(program, error.message()));
        return exitUsage;
    } catch (const Failure& error) {
        write(stderr, QStringLiteral("%1: %2\n").arg(program, error.message()));
        return exitFailure;
    } catch (const std::exception& error) {
        write(stderr, QStringLiteral("%1: %2\n").arg(program, QString::fromUtf8(error.what())));
        return exitFailure;
    }
}

} // namespace kelvora
