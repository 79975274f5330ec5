/*
 * Drives BaseCommands against one PointBase through scripted prompts. Each test queues the files
 * and buttons the dialogs will return, runs a command, then checks the prompts shown, the table's
 * state and the bytes on disk. The fixture holds one temporary directory, one base and the
 * commands bound to it, so state carries from command to command within a test but starts fresh in
 * the next. The tests cover opening, saving, saving as, importing and exporting, including damaged
 * files, cancelled dialogs and files that must stay untouched.
 */
#include "basecommands.h"
#include "basefile.h"
#include "guard.h"
#include "pointbase.h"
#include "scriptedprompts.h"
#include "testpoints.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using Kind = ScriptedPrompts::Kind;

class BaseCommandsTest : public ::testing::Test
{
protected:
    // Tests queue dialog answers through this and read back what was shown, in the order it was
    // shown.
    ScriptedPrompts& script() { return scripted_; }

    // All test files live in the temporary directory, so they are removed with it.
    QString path(const QString& name) const { return dir.filePath(name); }
    QByteArray contents(const QString& file) const
    {
        // A file that cannot be opened yields empty bytes instead of failing, so the tests can
        // compare a file's bytes before and after a command to prove it was left as it was.
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // Sets only X and NAME_EN; the other fields of the point keep their defaults.
    void addPoint(int x, const QString& name) { test::addPoint(table, {x, {}, name}); }
    // A base file of `points` points with X 1, 2, ...
    QString savedBase(int points)
    {
        // A separate table, so building the file leaves the fixture's base and its unsaved state
        // untouched.
        PointTable source(QStringLiteral("T"));
        source.open();
        for (int i = 1; i <= points; ++i)
            test::addPoint(source, {i});
        // For example, savedBase(3) writes base3.Lorvet with X 1, 2 and 3, and calling it again
        // overwrites that same file.
        const QString file = path(QStringLiteral("base%1.Lorvet").arg(points));
        saveToFile(source, file, BaseFileFormat());
        return file;
    }

    // Declared first, so the scripted prompts are constructed before base and commands and
    // destroyed after them.
    ScopedPrompts scripted_;
    QTemporaryDir dir;
    PointBase base;
    // The same table the commands act on; the reference is valid because base is declared, and so
    // constructed, before it.
    PointTable& table = base.table();
    // Bound to base, which is constructed before it.
    BaseCommands commands{base};
};

TEST_F(BaseCommandsTest, SaveDoesNothingWithoutAnOpenTableOrAPath)
{
    base.setFileName(path(QStringLiteral("a.Lorvet")));
    // The first call has a path but a closed table; the second call, below, has an open table but
    // an empty path.
    guarded([&] { commands.ToolButton6Click(); }); // closed
    table.open();
    base.setFileName(QString());
    guarded([&] { commands.ToolButton6Click(); }); // no path
    // No prompt at all: Save neither asked for a path nor reported success.
    EXPECT_TRUE(script().shown().isEmpty());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("a.Lorvet"))));
}

TEST_F(BaseCommandsTest, SaveAsWhileClosedRemembersThePathOnly)
{
    const QString file = path(QStringLiteral("later.Lorvet"));
    script().chooseFile(file);
    // The queued file answers the save dialog, and nothing is written because no table is open.
    guarded([&] { commands.ToolButton10Click(); });
    EXPECT_EQ(base.fileName(), file);
    ASSERT_EQ(script().shown().size(), 1);
    EXPECT_EQ(script().shown()[0].kind, Kind::SaveFile);
    // Filters are description and pattern pairs joined by "|".
    EXPECT_EQ(script().shown()[0].file.filter,
              QStringLiteral("Файлы базы Kelvora (*.Lorvet)|*.Lorvet"));
    EXPECT_EQ(script().shown()[0].file.defaultExtension, QStringLiteral("Lorvet"));
    EXPECT_FALSE(QFile::exists(file));

    // Cancelling the dialog changes nothing.
    guarded([&] { commands.ToolButton10Click(); });
    EXPECT_EQ(base.fileName(), file);
}

TEST_F(BaseCommandsTest, SaveAsAsksBeforeReplacingAFile)
{
    const QString file = savedBase(3);
    const QByteArray before = contents(file);
    table.open();
    // Adding a point gives the open table a single record, different from the three in the file.
    addPoint(1, QStringLiteral("a"));

    script().chooseFile(file);
    script().answer(Prompts::Button::No);
    // Two answers are queued: the file for the save dialog, then No for the replace question.
    guarded([&] { commands.ToolButton10Click(); });
    EXPECT_EQ(contents(file), before);
    // After a No, the chosen path is not even adopted as the base's name.
    EXPECT_TRUE(base.fileName().isEmpty());
    EXPECT_TRUE(script().textsOf(Kind::Message).isEmpty());
    // The save dialog comes first and the replace question second, with no success message after
    // them.
    ASSERT_EQ(script().shown().size(), 2);
    EXPECT_EQ(script().shown()[1].kind, Kind::Question);

    script().clear();
    script().chooseFile(file);
    script().answer(Prompts::Button::Yes);
    guarded([&] { commands.ToolButton10Click(); });
    EXPECT_EQ(base.fileName(), file);
    EXPECT_EQ(script().textsOf(Kind::Message),
              QStringList{QStringLiteral("База ") + file + QStringLiteral(" успешно сохранена")});
    // One record read back shows the three-point file was replaced by the table's single point.
    PointTable saved(QStringLiteral("S"));
    loadFromFile(saved, file, BaseFileFormat());
    EXPECT_EQ(saved.recordCount(), 1);
}

TEST_F(BaseCommandsTest, OpenThenSaveWritesTheOpenedFileAgain)
{
    const QString file = savedBase(3);
    const QByteArray before = contents(file);
    table.open();
    addPoint(99, QStringLiteral("unsaved"));
    script().chooseFile(file);
    // No answers the unsaved-changes question raised by the X 99 point, which is asked after the
    // open dialog.
    script().answer(Prompts::Button::No);
    guarded([&] { commands.ToolButton14Click(); });
    EXPECT_EQ(base.fileName(), file);
    EXPECT_EQ(table.recordCount(), 3); // the unsaved point is dropped on No
    ASSERT_EQ(script().shown().size(), 2);
    EXPECT_EQ(script().shown()[0].kind, Kind::OpenFile);
    EXPECT_EQ(script().shown()[0].file.filter,
              QStringLiteral("Файлы базы Kelvora (*.Lorvet)|*.Lorvet|Все файлы (*.*)|*.*"));
    EXPECT_EQ(script().shown()[0].file.defaultExtension, QStringLiteral("Lorvet"));

    // Deleting the file first proves Save writes it anew from the table; identical bytes show that
    // opening and then saving round-trips the file exactly.
    QFile::remove(file);
    guarded([&] { commands.ToolButton6Click(); });
    EXPECT_EQ(script().textsOf(Kind::Message),
              QStringList{QStringLiteral("База ") + file + QStringLiteral(" успешно сохранена")});
    EXPECT_EQ(contents(file), before);

    // The dialog offers the last file again; cancelling it changes nothing.
    guarded([&] { commands.ToolButton14Click(); });
    EXPECT_EQ(script().shown().last().file.fileName, file);
    // The open dialog keeps the last file as its default, even after it has been cancelled.
    EXPECT_EQ(commands.openBaseDialog().fileName, file);
    EXPECT_EQ(table.recordCount(), 3);
}

TEST_F(BaseCommandsTest, OpenOfANonBaseGivesAnOpenEmptyTable)
{
    const QString file = path(QStringLiteral("notes.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("just some text");
    out.close();
    table.open();
    addPoint(1, QStringLiteral("a"));
    script().chooseFile(file);
    // No answers the unsaved-changes question about point "a"; the failed load then replaces the
    // table anyway.
    script().answer(Prompts::Button::No);
    guarded([&] { commands.ToolButton14Click(); });
    EXPECT_EQ(script().textsOf(Kind::Message),
              QStringList{QStringLiteral("Неправильный формат. Создана новая База")});
    EXPECT_TRUE(table.isOpen());
    EXPECT_EQ(table.recordCount(), 0);
    // Six fields, the same columns the CSV export below writes: X, Y, NAME_EN, NAME_RUS, DESC and
    // OBR.
    EXPECT_EQ(table.fieldCount(), 6);
}

// A base file whose first field fails leaves the load no field at all; the
// new base is then the empty point base, which takes points and saves them
// into a file that loads back.
TEST_F(BaseCommandsTest, OpenOfABaseFailingInItsFirstFieldGivesTheEmptyPointBase)
{
    // The signature, version 251, and the first definition with type `type`
    // and size `size`, then the ends of the lists.
    const auto firstField = [](const char* type, const char* size) {
        // Only the type name and the size bytes change between cases; the name's length goes
        // before it as a single byte, so "Integer" is preceded by 7.
        return QByteArray::fromHex("54504630 03FB00 01 060158") + char(0x06) + char(qstrlen(type)) +
               QByteArray(type) + QByteArray::fromHex(size) +
               QByteArray::fromHex("060158 0600 020A 0808 060444617461 0600 00 0100 0100");
    };
    // Three ways the first field can fail, each expected to end the same way.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"unknown type", firstField("Guid", "0200")},
        {"bad size", firstField("Integer", "0201")},
        {"cut inside it", QByteArray::fromHex("54504630 03FB00 01 060158 0607496E74")},
    };
    // The expected field names, in the order pointFields() gives them.
    QStringList pointFieldNames;
    for (const FieldDef& def : pointFields())
        pointFieldNames << def.name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script().clear();
        // Closing and reopening empties the table before each case, so the cases do not depend on
        // one another.
        table.close();
        table.open();
        addPoint(1, QStringLiteral("a"));
        // A clean base raises no unsaved-changes question, so only the file has to be queued.
        base.markClean();
        const QString file = path(QStringLiteral("first.Lorvet"));
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(c.bytes);
        }
        script().chooseFile(file);
        guarded([&] { commands.ToolButton14Click(); });
        EXPECT_EQ(script().textsOf(Kind::Message),
                  QStringList{QStringLiteral("Неправильный формат. Создана новая База")});
        ASSERT_TRUE(table.isOpen());
        QStringList names;
        for (const FieldDef& def : table.fields())
            names << def.name;
        // The fields match pointFields() in name and order, so nothing from the failed definitions
        // is kept.
        EXPECT_EQ(names, pointFieldNames);
        EXPECT_EQ(table.recordCount(), 0);

        // Adding a point and saving it proves the new base is usable, not just open.
        guarded([&] { addPoint(9, QStringLiteral("new")); });
        const QString saved = path(QStringLiteral("new.Lorvet"));
        // Removed first, so Save as finds no existing file and asks no replace question; only the
        // file is queued.
        QFile::remove(saved);
        script().chooseFile(saved);
        guarded([&] { commands.ToolButton10Click(); });
        EXPECT_TRUE(script().textsOf(Kind::Error).isEmpty());
        PointTable back(QStringLiteral("Back"));
        ASSERT_NO_THROW(loadFromFile(back, saved, BaseFileFormat()));
        ASSERT_EQ(back.recordCount(), 1);
        EXPECT_EQ(back.fieldByName(u"NAME_EN").asString(), QStringLiteral("new"));
    }
}

TEST_F(BaseCommandsTest, OpenOfABaseCutShortListsTheRecordsBeforeTheCut)
{
    const QString file = savedBase(3);
    const QByteArray bytes = contents(file);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Cutting six bytes off the end lands inside the third record.
    out.write(bytes.left(bytes.size() - 6)); // inside the last record
    out.close();
    script().chooseFile(file);
    guarded([&] { commands.ToolButton14Click(); });
    EXPECT_EQ(script().textsOf(Kind::Message),
              QStringList{QStringLiteral("Неправильный формат. Создана новая База")});
    EXPECT_TRUE(table.isOpen());
    // Of the records with X 1, 2 and 3, the third is cut, so two remain.
    EXPECT_EQ(table.recordCount(), 2);
    // The current record after the load is the first one written, with X 1.
    EXPECT_EQ(table.fieldByName(u"X").asInteger(), 1);
}

// A file that did not load is never written over: the new base has no
// name, so Save does nothing and the question's Yes asks for one.
TEST_F(BaseCommandsTest, AFileThatDidNotLoadIsNeverSavedOver)
{
    // Two kinds of damage, a file that is not a base and a base cut short, both of which must
    // leave the damaged file alone.
    const struct
    {
        const char* name;
        std::function<QByteArray(const QByteArray& base)> bytes;
    } cases[] = {
        {"not a base",
         [](const QByteArray&) {
             return QByteArray("just some text");
         }},
        {"cut short",
         [](const QByteArray& base) {
             return base.left(base.size() - 6);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script().clear();
        // A closed and clean base raises no unsaved-changes question when the file is opened.
        table.close();
        base.markClean();
        const QString file = path(QStringLiteral("damaged.Lorvet"));
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A fresh three-point base is damaged and written to damaged.Lorvet, the file under
            // test.
            out.write(c.bytes(contents(savedBase(3))));
        }
        // Kept so every later step can be checked against the damaged bytes.
        const QByteArray before = contents(file);
        script().chooseFile(file);
        guarded([&] { commands.ToolButton14Click(); });
        ASSERT_TRUE(table.isOpen());
        // The failed file's path is not taken as the new base's name.
        EXPECT_TRUE(base.fileName().isEmpty());

        addPoint(7, QStringLiteral("new"));
        // With no name, Save writes nothing, as in the first test, so the damaged file keeps its
        // bytes.
        guarded([&] { commands.ToolButton6Click(); });
        EXPECT_EQ(contents(file), before);
        script().clear();
        script().answer(Prompts::Button::Yes); // and Save as is cancelled
        // Two prompts, the question and then the Save as dialog; because that dialog gets no file,
        // settling reports false and nothing is written.
        EXPECT_FALSE(commands.settleUnsavedChanges());
        EXPECT_EQ(script().shown().size(), 2);
        EXPECT_EQ(script().shown().last().kind, Kind::SaveFile);
        EXPECT_EQ(contents(file), before);
        EXPECT_TRUE(script().textsOf(Kind::Error).isEmpty());
    }
}

TEST_F(BaseCommandsTest, SaveCreatesOneMissingDirectoryLevel)
{
    table.open();
    addPoint(1, QStringLiteral("a"));
    // Only the directory "new" is missing, one level below the temporary directory.
    const QString oneLevel = path(QStringLiteral("new/base.Lorvet"));
    base.setFileName(oneLevel);
    guarded([&] { commands.ToolButton6Click(); });
    EXPECT_TRUE(QFile::exists(oneLevel));
    EXPECT_TRUE(script().textsOf(Kind::Error).isEmpty());

    script().clear();
    const QString twoLevels = path(QStringLiteral("x/y/base.Lorvet"));
    base.setFileName(twoLevels);
    guarded([&] { commands.ToolButton6Click(); });
    // With both x and x/y missing, the error names the deeper directory.
    EXPECT_EQ(script().textsOf(Kind::Error),
              QStringList{QStringLiteral("Cannot create ") + path(QStringLiteral("x/y")) +
                          QLatin1Char('.')});
    EXPECT_TRUE(script().textsOf(Kind::Message).isEmpty());
    // Not even the first level is created when the second is missing too.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("x"))));
}

TEST_F(BaseCommandsTest, AFailedSaveShowsTheFailureAndKeepsTheTable)
{
    table.open();
    addPoint(1, QStringLiteral("a"));
    // A directory with the base's name stands where the file should go, so the file cannot be
    // created.
    QDir(dir.path()).mkdir(QStringLiteral("taken.Lorvet"));
    base.setFileName(path(QStringLiteral("taken.Lorvet")));
    guarded([&] { commands.ToolButton6Click(); });
    EXPECT_EQ(script().textsOf(Kind::Error),
              QStringList{QStringLiteral("Cannot create file \"%1\". Is a directory.")
                              .arg(path(QStringLiteral("taken.Lorvet")))});
    // The failure leaves the table's single record in place.
    EXPECT_EQ(table.recordCount(), 1);
}

// The export writes what the list shows: the visible records in the
// current order, as CSV or GeoJSON by the chosen name's extension.
TEST_F(BaseCommandsTest, ExportWritesTheListedPointsInTheirOrder)
{
    table.open();
    test::addPoint(table, {3, 30, QStringLiteral("C"), QStringLiteral("Ц"), {}, true});
    // The name holds a comma and quotes and the description holds a line break, so the CSV
    // escaping can be checked.
    test::addPoint(table, {1, 10, QStringLiteral("A, \"a\""), {}, QStringLiteral("x\r\ny"), false});
    test::addPoint(table, {2, 20, QStringLiteral("B")});
    test::addPoint(table, {9, 90, QStringLiteral("hidden")});
    // The filter hides the X 9 point, and the sort orders the rest by X, against the order in
    // which they were added.
    table.setFilter(QStringLiteral("X < 5"));
    table.setFiltered(true);
    table.setSortFields(QStringLiteral("X"));
    table.sort();

    const QString csv = path(QStringLiteral("points.csv"));
    script().chooseFile(csv);
    guarded([&] { commands.exportPoints(); });
    EXPECT_EQ(script().shown()[0].kind, Kind::SaveFile);
    EXPECT_EQ(script().shown()[0].file.filter,
              QStringLiteral("Таблицы CSV (*.csv)|*.csv|Файлы GeoJSON (*.geojson)|*.geojson"));
    // Traced: the CSV header is the six field names; the comma name is quoted with its quotes
    // doubled; the CRLF description is quoted; OBR is written as True or False, and is left empty
    // for point 2, which set none.
    EXPECT_EQ(contents(csv), QByteArray("X,Y,NAME_EN,NAME_RUS,DESC,OBR\r\n"
                                        "1,10,\"A, \"\"a\"\"\",,\"x\r\ny\",False\r\n"
                                        "2,20,B,,,\r\n"
                                        "3,30,C,Ц,,True\r\n"));
    // The count is 3, the visible records only, not the four in the table.
    EXPECT_EQ(script().textsOf(Kind::Message),
              QStringList{QStringLiteral("Точек выгружено: 3. Файл %1 успешно сохранен").arg(csv)});

    const QString geojson = path(QStringLiteral("points.geojson"));
    script().chooseFile(geojson);
    guarded([&] { commands.exportPoints(); });
    const QByteArray json = contents(geojson);
    EXPECT_TRUE(json.startsWith("{\"type\":\"FeatureCollection\"")) << json.left(60).constData();
    // In the GeoJSON, the features follow the sorted order A, B, C, and the filtered-out point is
    // absent.
    EXPECT_LT(json.indexOf("\"A, \\\"a\\\"\""), json.indexOf("\"B\""));
    EXPECT_LT(json.indexOf("\"B\""), json.indexOf("\"C\""));
    EXPECT_EQ(json.indexOf("hidden"), -1);
    // The list and its cursor are as they were.
    EXPECT_EQ(table.visibleCount(), 3);
    EXPECT_TRUE(table.filterInForce());
}

TEST_F(BaseCommandsTest, ExportOnAClosedTableOrCancelledWritesNothing)
{
    guarded([&] { commands.exportPoints(); });
    // On a closed table the only prompt is the message; no save dialog is opened.
    EXPECT_EQ(script().texts(), QStringList{QStringLiteral("База Закрыта")});
    EXPECT_EQ(script().shown()[0].kind, Kind::Message);

    script().clear();
    table.open();
    guarded([&] { commands.exportPoints(); }); // the dialog cancelled
    ASSERT_EQ(script().shown().size(), 1);
    EXPECT_EQ(script().shown()[0].kind, Kind::SaveFile);
    // The directory holds no files at all, since nothing in this test writes one.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// CSV and GeoJSON files merge through the import like a base file; a
// GeoJSON's fractional coordinates are rounded half to even and told.
TEST_F(BaseCommandsTest, ImportTakesCsvAndGeoJsonFiles)
{
    // Choices with noQuestion set, so the import asks nothing; this is checked after each file.
    commands.importHooks.choices = [] {
        BaseImport::Choices choices;
        choices.noQuestion = true;
        return choices;
    };
    table.open();
    test::addPoint(table, {1, 1, QStringLiteral("Old")});
    struct Source
    {
        const char* name;
        QByteArray content;
        QStringList messages;
    };
    // The CSV starts with a byte order mark, uses ";" and CRLF, and repeats the existing Old
    // point.
    const Source sources[] = {
        {"sheet.csv",
         QByteArray("\xEF\xBB\xBFX;Y;NAME_EN;NAME_RUS\r\n5;6;New;Новый\r\n1;1;Old;\r\n"),
         {}},
        {"web.geojson",
         QByteArray(R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                    R"("geometry":{"type":"Point","coordinates":[2.5,3.5]},)"
                    R"("properties":{"NAME_EN":"Far"}}]})"),
         {QStringLiteral("Дробные числа округлены до целых: 2")}},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const QString file = path(QString::fromLatin1(source.name));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(source.content);
        out.close();
        script().clear();
        script().chooseFile(file);
        guarded([&] { commands.ToolButton12Click(); });
        // The first description and pattern pair is the combined filter covering all three kinds
        // of file.
        EXPECT_EQ(script().shown()[0].file.filter.section(QLatin1Char('|'), 0, 1),
                  QStringLiteral("Базы и таблицы (*.Lorvet;*.csv;*.geojson)|"
                                 "*.Lorvet;*.csv;*.geojson"));
        EXPECT_EQ(script().textsOf(Kind::Message), source.messages);
        EXPECT_TRUE(script().textsOf(Kind::Question).isEmpty());
        // The file chosen is offered to Open base next.
        EXPECT_EQ(commands.openBaseDialog().fileName, file);
    }
    QStringList points;
    for (table.first(); !table.eof(); table.next())
        points << QStringLiteral("%1 %2 %3 %4")
                      .arg(table.fieldByName(u"NAME_EN").asString())
                      .arg(table.fieldByName(u"X").asInteger())
                      .arg(table.fieldByName(u"Y").asInteger())
                      .arg(table.fieldByName(u"NAME_RUS").asString());
    // Old appears once, so the CSV row matching it was not added again, while New and Far were
    // appended in import order.
    EXPECT_EQ(points, QStringList({QStringLiteral("Old 1 1 "), QStringLiteral("New 5 6 Новый"),
                                   QStringLiteral("Far 2 4 ")}));
}

TEST_F(BaseCommandsTest, AnUnreadableCsvEndsTheImportWithItsMessage)
{
    table.open();
    const QString file = path(QStringLiteral("broken.csv"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The quote opened in the second row is never closed, so the CSV cannot be read.
    out.write("X,Y\r\n1,\"unclosed\r\n");
    out.close();
    script().chooseFile(file);
    guarded([&] { commands.ToolButton12Click(); });
    EXPECT_EQ(script().textsOf(Kind::Message),
              QStringList{QStringLiteral("Неправильный формат, Импорт не произведен")});
    // The table stays empty: a failed import merges nothing.
    EXPECT_EQ(table.recordCount(), 0);
}

} // namespace
} // namespace kelvora
