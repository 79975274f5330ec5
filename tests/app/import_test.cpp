/*
 * Tests the window's import through MainWindowHarness. It checks the question boxes and how each
 * button maps to an outcome, the file dialog's filter, and merges driven by the settings window's
 * check boxes and radio buttons. It also checks how the grid, the data link, the label and the
 * progress bar behave around a merge, and how failures are reported. Each test writes its source
 * with writeBase or by hand, queues dialog answers, presses the import button and reads the table
 * back with names(). The last test merges through both the window and kelvora-base and requires
 * byte-identical results.
 */
#include "basefile.h"
#include "baseimport.h"
#include "basetoolrun.h"
#include "forms.h"
#include "importquestions.h"
#include "mainwindow.h"
#include "testpoints.h"
#include "tfsettings.h"

#include <QCheckBox>
#include <QFile>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using namespace test;
using Button = Prompts::Button;
using Kind = ScriptedPrompts::Kind;

// main_, scripted_, Fsettings and the widget accessors used below come from MainWindowHarness;
// this fixture adds only the directory and two helpers.
class Import : public ::testing::Test, public MainWindowHarness
{
protected:
    QString writeBase(std::initializer_list<TestPoint> points)
    {
        PointTable source(QStringLiteral("Source"));
        fill(source, points);
        // Every call writes import.Lorvet, replacing whatever the previous call wrote.
        const QString path = dir_.filePath(QStringLiteral("import.Lorvet"));
        saveToFile(source, path, BaseFileFormat());
        return path;
    }

    // Walks from first to eof, so under a filter only the records the table currently shows are
    // listed, as the filter test below relies on.
    QStringList names()
    {
        QStringList result;
        PointTable& table = main_->pointTable();
        for (table.first(); !table.eof(); table.next())
            result << QStringLiteral("%1 %2 %3")
                          .arg(table.fieldByName(u"NAME_EN").asString())
                          .arg(table.fieldByName(u"X").asInteger())
                          .arg(table.fieldByName(u"Y").asInteger());
        return result;
    }

    QTemporaryDir dir_;
};

TEST_F(Import, TheBoxesHaveTheirButtonsAndTellTheirOutcomesApart)
{
    const Prompts::Question replace = ImportQuestions::replaceBox(QStringLiteral("t"));
    EXPECT_EQ(replace.title, QStringLiteral("Confirm"));
    EXPECT_EQ(replace.icon, Prompts::Icon::Question);
    // The replace box has three buttons, with Yes as the default and No bound to escape; the add
    // box below drops Ignore.
    EXPECT_EQ(replace.buttons, QList<Button>({Button::Yes, Button::No, Button::Ignore}));
    EXPECT_EQ(replace.defaultButton, Button::Yes);
    EXPECT_EQ(replace.escapeButton, Button::No);
    const Prompts::Question add = ImportQuestions::addBox(QStringLiteral("t"));
    EXPECT_EQ(add.title, QStringLiteral("Confirm"));
    EXPECT_EQ(add.buttons, QList<Button>({Button::Yes, Button::No}));
    EXPECT_EQ(add.defaultButton, Button::Yes);
    EXPECT_EQ(add.escapeButton, Button::No);

    struct Case
    {
        Button pressed;
        BaseImport::ReplaceAnswer replace;
        bool add;
    };
    // Yes means Replace and add; No means Add beside for the replace box but no add for the add
    // box; Ignore and a closed box both mean Skip, and not added.
    const Case cases[] = {
        {Button::Yes, BaseImport::ReplaceAnswer::Replace, true},
        {Button::No, BaseImport::ReplaceAnswer::Add, false},
        {Button::Ignore, BaseImport::ReplaceAnswer::Skip, false},
        {Button::None, BaseImport::ReplaceAnswer::Skip, false}, // the close box
    };
    ImportQuestions questions;
    for (const Case& c : cases) {
        scripted_.answer(c.pressed);
        EXPECT_EQ(questions.askReplace(QStringLiteral("r")), c.replace) << int(c.pressed);
        scripted_.answer(c.pressed);
        EXPECT_EQ(questions.askAdd(QStringLiteral("a")), c.add) << int(c.pressed);
    }
    // Four cases, each asking both boxes once, make eight questions.
    EXPECT_EQ(scripted_.textsOf(Kind::Question).size(), 8);
}

TEST_F(Import, CancellingTheDialogChangesNothing)
{
    fill(main_->pointTable(), {{1, 2, QStringLiteral("A")}});
    // No file is queued, so the dialog is cancelled.
    ToolButton12()->click();
    ASSERT_EQ(scripted_.shown().size(), 1);
    EXPECT_EQ(scripted_.shown()[0].kind, Kind::OpenFile);
    EXPECT_EQ(scripted_.shown()[0].file.filter,
              QStringLiteral("Базы и таблицы (*.Lorvet;*.csv;*.geojson)|*.Lorvet;*.csv;*.geojson|"
                             "Файлы базы Kelvora (*.Lorvet)|*.Lorvet|Таблицы CSV (*.csv)|*.csv|"
                             "Файлы GeoJSON (*.geojson)|*.geojson|Все файлы (*.*)|*.*"));
    // A cancelled dialog leaves the label unset and the bar hidden, not just the table unchanged.
    EXPECT_TRUE(Label4()->text().isEmpty());
    EXPECT_TRUE(ProgressBar1()->isHidden());
    EXPECT_EQ(names(), QStringList{QStringLiteral("A 1 2")});
}

TEST_F(Import, MergesAskingThroughTheBoxesAndHidesTheBar)
{
    fill(main_->pointTable(), {{1, 2, QStringLiteral("A")}, {3, 4, QStringLiteral("B")}});
    // Against the existing A at 1 2 and B at 3 4: A comes at another place, B at the same place,
    // and C and D are new.
    const QString path = writeBase({{5, 6, QStringLiteral("A")},
                                    {3, 4, QStringLiteral("B")},
                                    {7, 8, QStringLiteral("C")},
                                    {9, 9, QStringLiteral("D")}});
    Fsettings->IMPNOQUESTION()->setChecked(false);
    Fsettings->IMPDIFFPOINT()->setChecked(true);
    scripted_.chooseFile(path);
    // Three answers are needed for three questions; B at its own place raises none.
    scripted_.answer(Button::No);   // A elsewhere: added beside
    scripted_.answer(Button::Yes);  // C added
    scripted_.answer(Button::None); // D: the add box closed
    ToolButton12()->click();

    EXPECT_EQ(scripted_.textsOf(Kind::Question),
              QStringList({QStringLiteral("В Базе есть точка с таким же наименованием ORIGIN: "
                                          "\r\nA\r\nНаименование RUS: \r\nКоординаты: 1 x 2\r\n\r\n"
                                          "Импортируемая точка:\r\nНаименование RUS: \r\n"
                                          "Координаты: 5 x 6\r\n\r\n"
                                          "Заменить? (Yes= Заменить, No = Добавить, "
                                          "Ignore=пропустить)"),
                           QStringLiteral("Добавить точку?\r\nКоординаты: 7 x 8\r\n"
                                          "Наименование ORIGIN: C\r\nНаименование RUS: "),
                           QStringLiteral("Добавить точку?\r\nКоординаты: 9 x 9\r\n"
                                          "Наименование ORIGIN: D\r\nНаименование RUS: ")}));
    EXPECT_TRUE(scripted_.textsOf(Kind::Message).isEmpty());
    // A 5 6 stands beside the old A after No, C is added after Yes, and D is dropped because its
    // box was closed.
    EXPECT_EQ(names(), QStringList({QStringLiteral("A 1 2"), QStringLiteral("B 3 4"),
                                    QStringLiteral("A 5 6"), QStringLiteral("C 7 8")}));
    EXPECT_EQ(Label4()->text(), QStringLiteral("Импорт данных"));
    EXPECT_TRUE(ProgressBar1()->isHidden());
    // The maximum is 4 for the four records in the file, and the value reaches it even though only
    // two were added.
    EXPECT_EQ(ProgressBar1()->maximum(), 4);
    EXPECT_EQ(ProgressBar1()->value(), 4);
    // The import's own base is closed once the merge is over.
    EXPECT_FALSE(main_->impBase().isOpen());

    // The same file is offered again by the shared dialog.
    scripted_.clear();
    ToolButton12()->click();
    EXPECT_EQ(scripted_.shown().at(0).file.fileName, path);
}

TEST_F(Import, TheRadioRuleIsReadFromTheSettingsWindow)
{
    fill(main_->pointTable(), {{1, 2, QStringLiteral("A")}});
    const QString path = writeBase({{5, 6, QStringLiteral("A")}});
    // No question is asked here, and with the replace rule the clashing A is replaced in place.
    Fsettings->IMPDIFFPOINT()->setChecked(false);
    Fsettings->IMPNAMES_REPLACE()->setChecked(true);
    scripted_.chooseFile(path);
    // Bound views do not follow the merge record by record: one reset at its end.
    QSignalSpy inserted(&main_->pointTable(), &PointTable::rowInserted);
    QSignalSpy removed(&main_->pointTable(), &PointTable::rowRemoved);
    QSignalSpy reset(&main_->pointTable(), &PointTable::reset);
    // The data link is unbound for the merge and bound again after it.
    QSignalSpy links(&main_->dataSource1(), &DataSource::tableChanged);
    ToolButton12()->click();
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(reset.count(), 1);
    // Two link changes: one to unbind before the merge and one to bind again after it.
    EXPECT_EQ(links.count(), 2);
    EXPECT_EQ(main_->dataSource1().table(), &main_->pointTable());
    EXPECT_EQ(DBMAP()->model()->rowCount(), 1);
    EXPECT_TRUE(scripted_.textsOf(Kind::Question).isEmpty());
    // The old A at 1 2 is gone, replaced by the imported A at 5 6.
    EXPECT_EQ(names(), QStringList{QStringLiteral("A 5 6")});
}

// The filter of the last right press in search mode hides points from the
// grid only: the import still finds them, and the grid shows the filtered
// list again afterwards.
TEST_F(Import, AFilterLeftOnHidesNoPointFromTheImport)
{
    PointTable& table = main_->pointTable();
    fill(table, {{1, 2, QStringLiteral("A")}, {100, 100, QStringLiteral("B")}});
    // Points within 5 of 1 2, so B at 100 100 is hidden.
    const QString around = QStringLiteral("(X-1)*(X-1)+(Y-2)*(Y-2)<=25");
    table.setFilter(around);
    table.setFiltered(true);
    ASSERT_EQ(DBMAP()->model()->rowCount(), 1);
    Fsettings->IMPNOQUESTION()->setChecked(true);
    Fsettings->IMPDIFFPOINT()->setChecked(false);
    Fsettings->IMPNAMES_REPLACE()->setChecked(true);
    // B is at the same place as the hidden B, and C falls inside the filter.
    scripted_.chooseFile(writeBase({{100, 100, QStringLiteral("B")}, {2, 2, QStringLiteral("C")}}));

    ToolButton12()->click();

    EXPECT_EQ(scripted_.shown().size(), 1); // the file dialog only
    EXPECT_TRUE(table.filterInForce());
    EXPECT_EQ(table.filter(), around);
    EXPECT_EQ(main_->dataSource1().table(), &table);
    // The grid shows the filtered list, A and the new C, with the link bound back to the table.
    EXPECT_EQ(DBMAP()->model()->rowCount(), 2);
    EXPECT_EQ(names(), QStringList({QStringLiteral("A 1 2"), QStringLiteral("C 2 2")}));
    table.setFiltered(false);
    // Without the filter B appears once, so the imported B matched the hidden point rather than
    // being added.
    EXPECT_EQ(names(), QStringList({QStringLiteral("A 1 2"), QStringLiteral("B 100 100"),
                                    QStringLiteral("C 2 2")}));
}

TEST_F(Import, AFailureShowsItsMessageAndKeepsTheLabel)
{
    fill(main_->pointTable(), {{1, 2, QStringLiteral("A")}});
    const QString path = dir_.filePath(QStringLiteral("broken.Lorvet"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a base");
    file.close();
    scripted_.chooseFile(path);
    ToolButton12()->click();
    EXPECT_EQ(scripted_.textsOf(Kind::Message),
              QStringList{QStringLiteral("Неправильный формат, Импорт не произведен")});
    EXPECT_TRUE(scripted_.textsOf(Kind::Error).isEmpty());
    // The label set when the import started stays after the failure, while the bar is hidden
    // again.
    EXPECT_EQ(Label4()->text(), QStringLiteral("Импорт данных"));
    EXPECT_TRUE(ProgressBar1()->isHidden());
    EXPECT_EQ(names(), QStringList{QStringLiteral("A 1 2")});
}

TEST_F(Import, WithNoBaseOpenNothingIsMerged)
{
    scripted_.chooseFile(writeBase({{5, 6, QStringLiteral("A")}}));
    Fsettings->IMPNOQUESTION()->setChecked(true);
    ToolButton12()->click();
    // With no table open, a valid base is reported in the same words as a damaged one.
    EXPECT_EQ(scripted_.textsOf(Kind::Message),
              QStringList{QStringLiteral("Неправильный формат, Импорт не произведен")});
    EXPECT_FALSE(main_->pointTable().isOpen());
    EXPECT_TRUE(ProgressBar1()->isHidden());
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    // An unreadable file yields empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window's import and kelvora-base merge through one code path: the same
// base, the same file and the same rule give the same bytes.
TEST_F(Import, TheWindowAndTheToolMakeTheSameBase)
{
    struct Rule
    {
        const char* onClash;
        QRadioButton* (TFsettings::*button)() const;
    };
    // Each tool word is paired with the settings radio for the same rule.
    const Rule rules[] = {{"replace", &TFsettings::IMPNAMES_REPLACE},
                          {"add", &TFsettings::IMPNAMES_ADD},
                          {"skip", &TFsettings::IMPNAMES_NEXT}};
    // Builds a base file from points; extras fills NAME_RUS, a CRLF description and OBR on the
    // first record, so every field goes through the merge.
    const auto save = [](const QString& path, const std::vector<TestPoint>& points, bool extras) {
        PointTable table(QStringLiteral("PointTable"));
        table.open();
        for (const TestPoint& point : points)
            addPoint(table, point);
        if (extras) {
            // Every field written somewhere: descriptions, Russian names, flags.
            table.first();
            table.edit();
            table.fieldByName(u"NAME_RUS").setAsString(QStringLiteral("Пункт «один»"));
            table.fieldByName(u"DESC").setAsString(QStringLiteral("Строка 1\r\nстрока 2"));
            table.fieldByName(u"OBR").setAsBoolean(true);
            table.post();
        }
        saveToFile(table, path, BaseFileFormat());
    };
    const QString from = dir_.filePath(QStringLiteral("from.Lorvet"));
    // Against the target: Same at the same place, Moved at another place, New, and a point with no
    // name.
    save(from,
         {{1, 1, QStringLiteral("Same")},
          {20, 20, QStringLiteral("Moved")},
          {4, 4, QStringLiteral("New")},
          {5, 5, QString()}},
         true);
    // The same points as a spreadsheet writes them: a byte order mark, ";"
    // and CRLF, a quoted line break.
    const QString fromCsv = dir_.filePath(QStringLiteral("from.csv"));
    {
        QFile csv(fromCsv);
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        // The same points and extras as the from base, so both sources should give the same merged
        // base.
        csv.write("\xEF\xBB\xBFX;Y;NAME_EN;NAME_RUS;DESC;OBR\r\n"
                  "1;1;Same;Пункт «один»;\"Строка 1\r\nстрока 2\";ИСТИНА\r\n"
                  "20;20;Moved;;;\r\n4;4;New;;;\r\n5;5;;;;\r\n");
    }
    // The target: Same matches exactly, Moved sits at 2 2, and an unnamed point sits at 3 3.
    const std::vector<TestPoint> into = {
        {1, 1, QStringLiteral("Same")}, {2, 2, QStringLiteral("Moved")}, {3, 3, QString()}};
    const QString before = dir_.filePath(QStringLiteral("before.Lorvet"));
    save(before, into, false);
    // Two sources times three rules make six runs; both target files are rewritten from into
    // before each run.
    for (const QString& source : {from, fromCsv})
        for (const Rule& rule : rules) {
            SCOPED_TRACE(rule.onClash);
            SCOPED_TRACE(source.toStdString());
            const QString window =
                dir_.filePath(QStringLiteral("window-%1.Lorvet").arg(rule.onClash));
            const QString tool = dir_.filePath(QStringLiteral("tool-%1.Lorvet").arg(rule.onClash));
            for (const QString& path : {window, tool})
                save(path, into, false);

            scripted_.clear();
            scripted_.chooseFile(window);
            // The window opens its copy, imports with questions off under the rule's radio, then
            // saves over its copy.
            ToolButton14()->click();
            Fsettings->IMPNOQUESTION()->setChecked(true);
            Fsettings->IMPDIFFPOINT()->setChecked(false);
            (Fsettings->*rule.button)()->setChecked(true);
            scripted_.chooseFile(source);
            ToolButton12()->click();
            ToolButton6()->click();
            EXPECT_TRUE(scripted_.textsOf(Kind::Question).isEmpty());
            EXPECT_EQ(scripted_.textsOf(Kind::Message),
                      QStringList{QStringLiteral("База %1 успешно сохранена").arg(window)});

            // The tool merges the same source with the same rule into its own copy.
            const test::ToolRun run = test::runBaseTool({QStringLiteral("import"), tool, source,
                                                         QStringLiteral("--on-clash"),
                                                         QString::fromLatin1(rule.onClash)});
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            // Identical bytes show that both paths produced the same records, fields and order.
            EXPECT_EQ(bytesOf(tool), bytesOf(window));
            // Every rule adds the new points, so the merge did happen.
            EXPECT_NE(bytesOf(window), bytesOf(before));
        }
}

} // namespace
} // namespace kelvora
