/*
 * Drives the base command-line tool end to end through runBaseTool and checks its exit status,
 * standard output, standard error and the files it leaves behind. The BaseTool fixture gives each
 * test a fresh temporary directory. writeBase builds point bases there with PointTable and
 * saveToFile, and contents reads a base back as "NAME X Y" lines for comparison. writeBytes and
 * bytesOf make and read raw files, so tests can feed the tool damaged, foreign or hand-built
 * inputs and check byte for byte that a base was left untouched. Each test writes its files first
 * and only then runs the tool.
 */
#include "basefile.h"
#include "basetoolrun.h"
#include "pointtable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kelvora {
namespace {

using test::runBaseTool;
using test::ToolRun;

// One record for writeBase. An unset x or y, or a null name or rus, leaves that field unwritten,
// so it stays null; obr is written for every record. Aggregate order matters: {3, 4, "B", "Бэ",
// true} fills x, y, name, rus and obr in that order.
struct P
{
    std::optional<int> x;
    std::optional<int> y;
    QString name; // null: a null name
    // Defaults to a null string, so records that give only a name keep NAME_RUS null. An explicit
    // "" is written as empty text, which exports differently from null.
    QString rus = {};
    bool obr = false;
};

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened, so a missing file compares equal to
    // an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A fatal assertion here returns only from this helper; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// dir_ is created for each test and removed with it, so file names can repeat across tests without
// clashing.
class BaseTool : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Builds a base called name in the temporary directory, with one appended and posted record
    // per P in the given order, and returns its full path.
    QString writeBase(const QString& name, const std::vector<P>& points) const
    {
        PointTable table(QStringLiteral("PointTable"));
        table.open();
        for (const P& p : points) {
            table.append();
            if (p.x)
                table.fieldByName(u"X").setAsInteger(*p.x);
            if (p.y)
                table.fieldByName(u"Y").setAsInteger(*p.y);
            if (!p.name.isNull())
                table.fieldByName(u"NAME_EN").setAsString(p.name);
            if (!p.rus.isNull())
                table.fieldByName(u"NAME_RUS").setAsString(p.rus);
            table.fieldByName(u"OBR").setAsBoolean(p.obr);
            table.post();
        }
        const QString file = path(name);
        saveToFile(table, file, BaseFileFormat());
        return file;
    }

    // "NAME X Y" of every record in file order.
    static QStringList contents(const QString& file)
    {
        // For a record with a null NAME_EN the line starts with a space, as in " 3 3" in the
        // import cases.
        PointTable table(QStringLiteral("PointTable"));
        loadFromFile(table, file, BaseFileFormat());
        QStringList result;
        for (table.first(); !table.eof(); table.next())
            result << QStringLiteral("%1 %2 %3")
                          .arg(table.fieldByName(u"NAME_EN").asString())
                          .arg(table.fieldByName(u"X").asString())
                          .arg(table.fieldByName(u"Y").asString());
        return result;
    }

    QTemporaryDir dir_;
};

// Appended only to usage errors, the ones with exit status 2. Failures with status 1 end after
// their own message.
const QString tryHelp = QStringLiteral("Try 'kelvora-base --help' for more information.\n");

// Each case pairs arguments with the exit status and the whole of standard error: 2 for bad usage,
// 1 for a failure while working, 0 for success.
TEST_F(BaseTool, ExitStatusTellsSuccessFailureAndBadUsageApart)
{
    const QString base =
        writeBase(QStringLiteral("b.Lorvet"), {{1, 2, "A"}, {3, 4, "B", "Бэ", true}});
    const QString missing = path(QStringLiteral("missing.Lorvet"));
    const QString notBase = path(QStringLiteral("text.Lorvet"));
    writeBytes(notBase, "hello, world");
    const QString cut = path(QStringLiteral("cut.Lorvet"));
    // The first 250 bytes of a real base start in the right format but end early. The tool reports
    // this as a read error, not as an invalid format.
    writeBytes(cut, bytesOf(base).left(250));
    const QString badCsv = path(QStringLiteral("bad.csv"));
    writeBytes(badCsv, "X,Y,NAME_EN\n1,2,ok\n1.5.5,3,bad\n");

    struct Case
    {
        QStringList arguments;
        int status;
        QString err; // the whole of standard error
    };
    // usage adds the help hint after the message; failure below does not.
    const auto usage = [](const QString& what) {
        return QStringLiteral("kelvora-base: %1\n").arg(what) + tryHelp;
    };
    const auto failure = [](const QString& what) {
        return QStringLiteral("kelvora-base: %1\n").arg(what);
    };
    const Case cases[] = {
        {{}, 2, usage("no command given")},
        {{"frobnicate"}, 2, usage("unknown command 'frobnicate'")},
        {{"info"}, 2, usage("info expects 1 file name(s), not 0")},
        {{"convert", base}, 2, usage("convert expects 2 file name(s), not 1")},
        {{"info", base, "--bogus"}, 2, usage("Unknown option 'bogus'.")},
        {{"info", missing},
         1,
         failure(
             QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing))},
        {{"check", notBase}, 1, failure("Invalid stream format")},
        {{"check", cut}, 1, failure("Stream read error")},
        {{"export", base, "--format", "xml"}, 2, usage("unknown format 'xml'")},
        {{"export", base, "--format", "geojson", "--delimiter", ";"},
         2,
         usage("--delimiter is for CSV only")},
        {{"export", base, "--delimiter", "\""}, 2, usage("'\"' cannot be a delimiter")},
        {{"export", base, "--descending"}, 2, usage("--descending needs --sort")},
        {{"export", base, "--filter"}, 2, usage("Missing value after '--filter'.")},
        {{"export", base, "--filter", "X<"}, 1, failure("Expression expected but nothing found")},
        {{"export", base, "--filter", "Q=1"}, 1, failure("PointTable: Field 'Q' not found")},
        {{"export", base, "--filter", "DESC='x'"}, 1, failure("Type mismatch in expression")},
        {{"export", base, "--sort", "DESC"}, 1, failure("Can't index on field DESC")},
        {{"import", base, path("a.txt")},
         2,
         usage(QStringLiteral("cannot import %1: its name ends neither in .Lorvet, .csv, .tsv "
                              "nor .geojson")
                   .arg(path("a.txt")))},
        {{"import", base, badCsv, "--on-clash", "merge"},
         2,
         usage("--on-clash takes replace, add or skip, not 'merge'")},
        {{"import", base, badCsv, "--add-new", "--skip-new"},
         2,
         usage("--add-new and --skip-new exclude each other")},
        {{"import", base, base, "--delimiter", ";"}, 2, usage("--delimiter is for CSV only")},
        {{"import", base, badCsv},
         1,
         failure("Line 3, field X: '1.5.5' is not a whole number of 32 bits")},
        {{"import", notBase, base}, 1, failure("Invalid stream format")},
        {{"import", base, notBase}, 1, failure("Invalid stream format")},
        {{"--version"}, 0, QString()},
        {{"--help"}, 0, QString()},
        {{"import", "--help"}, 0, QString()},
    };
    // Taken before any run, so the closing check shows that no case, the failing imports included,
    // rewrote the base.
    const QByteArray before = bytesOf(base);
    for (const Case& c : cases) {
        // Labels any failure with the arguments of the case that produced it.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ToolRun run = runBaseTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.status);
        EXPECT_EQ(run.err, c.err);
        // Failing runs must print nothing to standard output, only their message to standard
        // error.
        if (c.status != 0) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        }
    }
    // Nothing above wrote to the base, a failed import least of all.
    EXPECT_EQ(bytesOf(base), before);
}

TEST_F(BaseTool, HelpIsAManualPageAndVersionOneLine)
{
    const ToolRun help = runBaseTool({QStringLiteral("--help")});
    // Headings are matched together with their newlines, so each must stand on a line of its own
    // rather than merely appear inside the text.
    for (const char* heading : {"NAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nCOMMANDS\n",
                                "\nOPTIONS\n", "\nEXIT STATUS\n", "\nEXAMPLES\n"})
        EXPECT_TRUE(help.out.contains(QLatin1String(heading))) << heading;
    for (const char* command : {"info FILE", "check FILE", "export FILE", "import INTO FROM",
                                "convert IN OUT", "--dry-run", "--on-clash replace|add|skip"})
        EXPECT_TRUE(help.out.contains(QLatin1String(command))) << command;
    EXPECT_TRUE(help.out.contains(QStringLiteral("not longitude and latitude")));
    EXPECT_EQ(runBaseTool({QStringLiteral("--version")}).out, QStringLiteral("kelvora-base 1.0\n"));
}

TEST_F(BaseTool, InfoAndCheckDescribeTheBase)
{
    // Record B has no Y, so the Y range 8 .. 20 comes from A and C only, while X spans all three:
    // -5 .. 300.
    const QString base = writeBase(QStringLiteral("b.Lorvet"),
                                   {{-5, 20, "A"}, {300, std::nullopt, "B"}, {7, 8, "C"}});
    const ToolRun info = runBaseTool({QStringLiteral("info"), base});
    EXPECT_EQ(info.exitCode, 0);
    // DESC is listed though writeBase never writes it. The File line shows the absolute path,
    // whereas check below echoes the path as given.
    EXPECT_EQ(info.out, QStringLiteral("File:            %1\n"
                                       "Format version:  251\n"
                                       "Fields:          6\n"
                                       "  X         Integer   0\n"
                                       "  Y         Integer   0\n"
                                       "  NAME_EN   String    255\n"
                                       "  NAME_RUS  String    255\n"
                                       "  DESC      Memo      0\n"
                                       "  OBR       Boolean   0\n"
                                       "Records:         3\n"
                                       "Deleted records: 0\n"
                                       "X:               -5 .. 300\n"
                                       "Y:               8 .. 20\n")
                            .arg(QFileInfo(base).absoluteFilePath()));
    EXPECT_TRUE(info.err.isEmpty());
    const ToolRun check = runBaseTool({QStringLiteral("check"), base});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.out, base + QStringLiteral(": sound, format version 251, 3 records\n"));
}

TEST_F(BaseTool, ExportsWithTheProgramsFilterAndSortToFilesAndStandardOutput)
{
    const QString base = writeBase(
        QStringLiteral("b.Lorvet"),
        {{1, 1, "Ёж"}, {2, 2, "Аист", "", true}, {3, 3, "Яр"}, {50, 50, "Far"}, {4, 4, "Жук"}});
    // The filter keeps points within a squared distance of 8 from (2,2). (1,1) and (3,3) give 2,
    // (2,2) gives 0, and (4,4) gives exactly 8, so it stays. (50,50) gives 4608 and drops out.
    const ToolRun sorted =
        runBaseTool({QStringLiteral("export"), base, QStringLiteral("--filter"),
                     QStringLiteral("(X-2)*(X-2)+(Y-2)*(Y-2)<=8"), QStringLiteral("--sort"),
                     QStringLiteral("NAME_EN"), QStringLiteral("--descending"),
                     QStringLiteral("--delimiter"), QStringLiteral(";")});
    EXPECT_EQ(sorted.exitCode, 0);
    EXPECT_EQ(sorted.err, QString());
    // Descending by NAME_EN puts Ёж between Жук and Аист, so the order is not by code point, where
    // Ё (U+0401) comes before А (U+0410). Аист's empty NAME_RUS is exported as "" while null
    // values leave the field empty, and rows end in CRLF.
    EXPECT_EQ(sorted.out, QStringLiteral("X;Y;NAME_EN;NAME_RUS;DESC;OBR\r\n"
                                         "3;3;Яр;;;False\r\n"
                                         "4;4;Жук;;;False\r\n"
                                         "1;1;Ёж;;;False\r\n"
                                         "2;2;Аист;\"\";;True\r\n"));

    // The format follows the output's name unless given.
    const QString geojson = path(QStringLiteral("out.GeoJSON"));
    // The .GeoJSON name picks GeoJSON even though its case differs from the lower-case name used
    // with --format. Nothing goes to standard output.
    const ToolRun toFile =
        runBaseTool({QStringLiteral("export"), base, QStringLiteral("-o"), geojson,
                     QStringLiteral("--filter"), QStringLiteral("X=50")});
    EXPECT_EQ(toFile.exitCode, 0);
    EXPECT_TRUE(toFile.out.isEmpty());
    // X and Y become the point's coordinates and leave the properties. Null texts are written as
    // JSON null.
    EXPECT_EQ(bytesOf(geojson),
              QByteArray("{\"type\":\"FeatureCollection\",\"features\":[\n"
                         "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":"
                         "[50,50]},\"properties\":{\"NAME_EN\":\"Far\",\"NAME_RUS\":null,"
                         "\"DESC\":null,\"OBR\":false}}\n]}\n"));
    // "-o -" sends the output to standard output. Rows keep the base's order, so 50 comes before
    // 4.
    const ToolRun json =
        runBaseTool({QStringLiteral("export"), base, QStringLiteral("--format"),
                     QStringLiteral("json"), QStringLiteral("-o"), QStringLiteral("-"),
                     QStringLiteral("--filter"), QStringLiteral("X>3")});
    EXPECT_EQ(json.out, QStringLiteral("[\n{\"X\":50,\"Y\":50,\"NAME_EN\":\"Far\",\"NAME_RUS\":"
                                       "null,\"DESC\":null,\"OBR\":false},\n"
                                       "{\"X\":4,\"Y\":4,\"NAME_EN\":\"Жук\",\"NAME_RUS\":null,"
                                       "\"DESC\":null,\"OBR\":false}\n]\n"));
    const ToolRun tsv =
        runBaseTool({QStringLiteral("export"), base, QStringLiteral("--format"),
                     QStringLiteral("tsv"), QStringLiteral("--filter"), QStringLiteral("X=2")});
    // TSV keeps the quoted empty NAME_RUS, as CSV does, with tabs in place of the delimiter.
    EXPECT_EQ(tsv.out,
              QStringLiteral("X\tY\tNAME_EN\tNAME_RUS\tDESC\tOBR\r\n2\t2\tАист\t\"\"\t\tTrue\r\n"));
}

// The import's rules without questions: the same name at the same place is
// skipped, a name held elsewhere follows --on-clash, a new name --add-new or
// --skip-new; an unnamed point is another point unless one stands there.
TEST_F(BaseTool, ImportDecidesByTheWindowsRulesAndWritesOnlyWhatChanged)
{
    // The third point is unnamed and stands at 3,3, where the fourth CSV row also stands.
    const std::vector<P> into = {{1, 1, "Same"}, {2, 2, "Moved"}, {3, 3, QString()}};
    const QString csv = path(QStringLiteral("from.csv"));
    // Semicolon-separated, with columns in an order different from the base's, so the importer
    // must match them by header name.
    writeBytes(csv, "NAME_EN;X;Y;NAME_RUS\r\n"
                    "Same;1;1;\r\n"
                    "Moved;20;20;Сдвиг\r\n"
                    "New;4;4;Новая\r\n"
                    ";3;3;\r\n"
                    ";5;5;\r\n");
    struct Case
    {
        QStringList options;
        QStringList expected;
        QString summary;
    };
    // By default, Same is skipped, Moved takes the replace path and New is added. The unnamed row
    // at 3,3 meets the existing unnamed point and is skipped, and the one at 5,5 is added: 2
    // added, 1 replaced, 2 skipped. A replaced record is listed last, after the untouched ones.
    // With --skip-new the unnamed row at 5,5 is skipped as well.
    const Case cases[] = {
        {{},
         {"Same 1 1", " 3 3", "Moved 20 20", "New 4 4", " 5 5"},
         "2 added, 1 replaced, 2 skipped"},
        {{"--on-clash", "add"},
         {"Same 1 1", "Moved 2 2", " 3 3", "Moved 20 20", "New 4 4", " 5 5"},
         "3 added, 0 replaced, 2 skipped"},
        {{"--on-clash", "skip", "--skip-new"},
         {"Same 1 1", "Moved 2 2", " 3 3"},
         "0 added, 0 replaced, 5 skipped"},
        {{"--on-clash", "replace", "--add-new"},
         {"Same 1 1", " 3 3", "Moved 20 20", "New 4 4", " 5 5"},
         "2 added, 1 replaced, 2 skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(u' ').toStdString());
        // The base is rebuilt for each case, so every case imports into the same three points.
        const QString base = writeBase(QStringLiteral("into.Lorvet"), into);
        const QByteArray before = bytesOf(base);
        const ToolRun run =
            runBaseTool(QStringList{QStringLiteral("import"), base, csv} + c.options);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, QString());
        // Only a summary starting "0 added, 0 replaced" counts as no change. The tool must then
        // report the base "left as it was", and its bytes must match.
        const bool changed = !c.summary.startsWith(QLatin1String("0 added, 0 replaced"));
        EXPECT_EQ(run.out, c.summary + QStringLiteral("; %1 %2\n")
                                           .arg(base, changed ? QStringLiteral("written")
                                                              : QStringLiteral("left as it was")));
        EXPECT_EQ(contents(base), c.expected);
        if (!changed) {
            EXPECT_EQ(bytesOf(base), before);
        }
    }
}

TEST_F(BaseTool, ADryRunPrintsEachDecisionAndWritesNothing)
{
    const QString base =
        writeBase(QStringLiteral("into.Lorvet"), {{1, 1, "Same"}, {2, 2, "Moved"}});
    // "New\tone" holds a tab and has no Y.
    const QString from =
        writeBase(QStringLiteral("from.Lorvet"),
                  {{1, 1, "Same"}, {20, 21, "Moved"}, {4, std::nullopt, "New\tone"}});
    const QByteArray before = bytesOf(base);
    const ToolRun run =
        runBaseTool({QStringLiteral("import"), base, from, QStringLiteral("--dry-run")});
    EXPECT_EQ(run.exitCode, 0);
    // Decisions are printed as action, name, X and Y separated by tabs. The tab inside "New\tone"
    // is printed as a space so the columns stay apart, and the missing Y leaves its column empty.
    EXPECT_EQ(run.out, QStringLiteral("skip\tSame\t1\t1\n"
                                      "replace\tMoved\t20\t21\n"
                                      "add\tNew one\t4\t\n"
                                      "Dry run: 1 added, 1 replaced, 1 skipped; %1 not written\n")
                           .arg(base));
    EXPECT_EQ(bytesOf(base), before);
}

TEST_F(BaseTool, GeoJsonFloatsAreRoundedWithAWarning)
{
    const QString base = writeBase(QStringLiteral("into.Lorvet"), {});
    const QString from = path(QStringLiteral("from.geojson"));
    writeBytes(from, R"({"type":"FeatureCollection","features":[
        {"type":"Feature","geometry":{"type":"Point","coordinates":[2.5,3.5]},
         "properties":{"NAME_EN":"a"}},
        {"type":"Feature","geometry":{"type":"Point","coordinates":[7,8.0]},
         "properties":{"NAME_EN":"b"}}]})");
    const ToolRun run = runBaseTool({QStringLiteral("import"), base, from});
    EXPECT_EQ(run.exitCode, 0);
    // Only 2.5 and 3.5 count as numbers with a fraction. 8.0 has a whole value and is not counted.
    EXPECT_EQ(run.err,
              QStringLiteral("warning: 2 numbers with a fraction were rounded half to even "
                             "into whole numbers\n"));
    // Rounding half to even turns 2.5 into 2 and 3.5 into 4.
    EXPECT_EQ(contents(base), QStringList({"a 2 4", "b 7 8"}));
}

// A base of format version 248: definitions of eight values, no null flags.
QByteArray version248Base()
{
    // The helpers below append straight to b, so the order of calls is the order of bytes in the
    // file.
    QByteArray b("TPF0\x03\xF8\x00", 7);
    // Appends a marker byte, the length as a single byte, then the text. A length must therefore
    // fit in one byte.
    const auto text = [&](const QByteArray& t) {
        b.append('\x06').append(char(t.size())).append(t);
    };
    // Each definition writes the name, the type, a size byte, the name once more, an empty text
    // and a fixed four-byte tail.
    const auto definition = [&](const QByteArray& name, const QByteArray& type, int size) {
        text(name);
        text(type);
        b.append('\x02').append(char(size));
        text(name);
        text("");
        b.append("\x02\x0A\x08\x08", 4);
    };
    b.append('\x01');
    definition("X", "Integer", 0);
    definition("Y", "Integer", 0);
    definition("NAME_EN", "String", 100);
    b.append('\x00');
    b.append("\x01\x00", 2); // index definitions
    b.append('\x01');
    // Two records, each giving X as one byte and a name.
    for (const auto& [x, name] : {std::pair<char, QByteArray>{5, "Old"}, {9, "Older"}}) {
        b.append("\x01\x02\x00", 3); // record, status 0
        b.append('\x02').append(x);
        b.append("\x02\x07", 2);
        text(name);
        b.append('\x00');
    }
    b.append('\x00');
    return b;
}

TEST_F(BaseTool, ConvertWritesAnOlderVersionInTheCurrentOne)
{
    const QString old = path(QStringLiteral("old.Lorvet"));
    writeBytes(old, version248Base());
    const ToolRun info = runBaseTool({QStringLiteral("info"), old});
    // The older version must be readable as it is, before any conversion.
    EXPECT_TRUE(info.out.contains(QStringLiteral("Format version:  248\n")))
        << info.out.toStdString();
    const QString converted = path(QStringLiteral("new.Lorvet"));
    const ToolRun run = runBaseTool({QStringLiteral("convert"), old, converted});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QStringLiteral("2 records written to %1\n").arg(converted));
    EXPECT_TRUE(runBaseTool({QStringLiteral("info"), converted})
                    .out.contains(QStringLiteral("Format version:  251\n")));
    // Records keep their order, X values and names through the conversion.
    EXPECT_EQ(contents(converted), QStringList({"Old 5 7", "Older 9 7"}));
    // What is converted once converts to the same bytes again.
    const QString again = path(QStringLiteral("again.Lorvet"));
    EXPECT_EQ(runBaseTool({QStringLiteral("convert"), converted, again}).exitCode, 0);
    EXPECT_EQ(bytesOf(again), bytesOf(converted));
}

} // namespace
} // namespace kelvora
