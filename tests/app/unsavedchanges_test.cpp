/*
 * Checks the unsaved-changes guard shared by three commands: closing the window, opening another
 * base and opening a picture. GuardFixture writes other.Lorvet with five points and a 24x16 white
 * map.bmp. Its run() queues the scripted file choices and triggers a command, judging whether it
 * went on by the visible outcome. UnsavedChanges pairs each command with cases of modified flag,
 * answer and save target, then checks the single question, whether the command went on and what
 * was written. PendingEdit checks that edits left unposted in the grid, the memo or the edit
 * dialog count as changes and are posted by Yes; ImportChanges and NewRow cover a merging import
 * and an untouched inserted row.
 */
#include "basecommands.h"
#include "basefile.h"
#include "guard.h"
#include "mainwindow.h"
#include "pointlistmodel.h"
#include "testpoints.h"
#include "tfedit.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using namespace test;
using Button = Prompts::Button;
using Kind = ScriptedPrompts::Kind;

enum class Command { Close, OpenBase, OpenPicture };
// Where Save base writes when Yes is answered.
enum class Target { Named, Unnamed, Failing };

// modified says whether the base has an unsaved change before the command runs. goesOn and saved
// are the expected outcomes: the command went on, and the file now holds both points.
struct Case
{
    const char* name;
    bool modified;
    Button answer;
    Target target;
    const char* saveAsChoice; // the Save base as dialog's file, for Unnamed; "" cancels
    bool goesOn;
    bool saved;
};

// The windows, another base for Open base to load and a picture.
class GuardFixture : public MainWindowHarness
{
protected:
    void setUpWindow()
    {
        ASSERT_TRUE(dir.isValid());
        PointTable other(QStringLiteral("T"));
        // The table is opened before points are added to it.
        other.open();
        for (int i = 0; i < 5; ++i)
            addPoint(other, {100 + i, 200 + i, QStringLiteral("P%1").arg(i)});
        saveToFile(other, path(QStringLiteral("other.Lorvet")), BaseFileFormat());
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(Qt::white);
        ASSERT_TRUE(picture.save(path(QStringLiteral("map.bmp")), "BMP"));
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Loads the file into a throwaway table and returns its record count, which the save checks
    // compare with 2.
    int recordsIn(const QString& file)
    {
        PointTable loaded(QStringLiteral("L"));
        loadFromFile(loaded, file, BaseFileFormat());
        return loaded.recordCount();
    }

    // Runs the command, answering its own dialog and then the Save base as
    // dialog with `saveAs` (none: cancelled); returns whether it went on.
    bool run(Command command, const QString& saveAs)
    {
        // File choices are queued in the order the dialogs come: the command's own open dialog
        // first, then Save base as. Close has no open dialog of its own.
        switch (command) {
        case Command::Close:
            if (!saveAs.isEmpty())
                scripted_.chooseFile(saveAs);
            return main_->close();
        case Command::OpenBase:
            scripted_.chooseFile(path(QStringLiteral("other.Lorvet")));
            if (!saveAs.isEmpty())
                scripted_.chooseFile(saveAs);
            ToolButton14()->click();
            // Only other.Lorvet holds five points; the tests' own base holds one or two, so five
            // means it was loaded.
            return main_->pointTable().recordCount() == 5;
        case Command::OpenPicture:
            scripted_.chooseFile(path(QStringLiteral("map.bmp")));
            if (!saveAs.isEmpty())
                scripted_.chooseFile(saveAs);
            ToolButton1()->click();
            // The size 24x16 matches map.bmp only.
            return IMGMAP()->pictureSize() == QSize(24, 16);
        }
        // Reached only for a value outside the enumeration.
        return false;
    }

    QTemporaryDir dir;
};

class UnsavedChanges : public ::testing::TestWithParam<std::tuple<Command, Case>>,
                       public GuardFixture
{
protected:
    void SetUp() override { setUpWindow(); }
};

class ImportChanges : public ::testing::Test, public GuardFixture
{
protected:
    void SetUp() override { setUpWindow(); }
};

// The import merges with the views' notifications held; what it merged
// still counts as a change.
TEST_F(ImportChanges, AnImportThatMergedMarksTheBaseModified)
{
    // One point is added and then marked clean, so only the import can make the base modified.
    PointTable& table = main_->pointTable();
    table.open();
    addPoint(table, {1});
    main_->pointBase().markClean();
    scripted_.chooseFile(path(QStringLiteral("other.Lorvet")));
    for (int i = 0; i < 5; ++i)
        scripted_.answer(Button::Yes); // add each new point
    ToolButton12()->click();
    // One existing point plus the five imported ones gives 6.
    ASSERT_EQ(table.recordCount(), 6);
    EXPECT_TRUE(main_->pointBase().isModified());
}

TEST_P(UnsavedChanges, AskOnlyWhenModifiedAndFollowTheAnswer)
{
    const auto& [command, c] = GetParam();
    PointTable& table = main_->pointTable();
    BaseCommands& commands = main_->baseCommands();
    const QString named = path(QStringLiteral("mine.Lorvet"));
    // The directory created below takes this path, so saving to it fails.
    const QString failing = path(QStringLiteral("taken.Lorvet"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.Lorvet")));

    table.open();
    addPoint(table, {1});
    addPoint(table, {2});
    // The unmodified case saves to `named` to clear the flag, then removes the file, so any file
    // found there later can only come from the guard.
    if (!c.modified) {
        main_->pointBase().setFileName(named);
        guarded([&] { commands.ToolButton6Click(); });
        ASSERT_FALSE(main_->pointBase().isModified());
        QFile::remove(named);
    } else {
        ASSERT_TRUE(main_->pointBase().isModified());
    }
    // An empty file name for Unnamed makes Yes go through the Save base as dialog.
    main_->pointBase().setFileName(c.target == Target::Named     ? named
                                   : c.target == Target::Failing ? failing
                                                                 : QString());
    // Drops prompts recorded by the save above and queues the answer to the guard's question.
    scripted_.clear();
    scripted_.answer(c.answer);
    // An empty saveAsChoice gives an empty `chosen`, so run queues no file and the Save base as
    // dialog is cancelled.
    const QString chosen = *c.saveAsChoice ? path(QString::fromLatin1(c.saveAsChoice)) : QString();

    const bool wentOn = run(command, c.target == Target::Unnamed ? chosen : QString());

    const QStringList questions = scripted_.textsOf(Kind::Question);
    if (c.modified) {
        // A modified base is asked exactly once, whichever command runs, and the question must
        // match unsavedChangesQuestion() field by field.
        ASSERT_EQ(questions.size(), 1);
        for (const auto& shown : scripted_.shown())
            if (shown.kind == Kind::Question) {
                const Prompts::Question expected = BaseCommands::unsavedChangesQuestion();
                EXPECT_EQ(shown.question.title, QStringLiteral("Confirm"));
                EXPECT_EQ(shown.question.text,
                          QStringLiteral("База изменена. Сохранить изменения?"));
                EXPECT_EQ(shown.question.icon, Prompts::Icon::Question);
                EXPECT_EQ(shown.question.buttons,
                          (QList<Button>{Button::Yes, Button::No, Button::Cancel}));
                EXPECT_EQ(shown.question.defaultButton, Button::Yes);
                EXPECT_EQ(shown.question.escapeButton, Button::Cancel);
                EXPECT_EQ(shown.question.text, expected.text);
            }
    } else {
        EXPECT_TRUE(questions.isEmpty());
    }
    EXPECT_EQ(wentOn, c.goesOn);
    if (!c.goesOn) {
        // Nothing changed: the window is up and the two points are still there.
        EXPECT_TRUE(main_->isVisible());
        EXPECT_EQ(table.recordCount(), 2);
    }
    // A Failing target never writes to `named`, so the unsaved check on `named` also covers that
    // case.
    const QString savedTo = c.target == Target::Unnamed ? chosen : named;
    if (c.saved) {
        ASSERT_TRUE(QFile::exists(savedTo));
        EXPECT_EQ(recordsIn(savedTo), 2);
    } else {
        // The check is skipped when there is no path, as when Save base as is cancelled.
        EXPECT_FALSE(!savedTo.isEmpty() && QFile::exists(savedTo));
    }
    // A failed save reports one error and keeps the base modified.
    if (c.target == Target::Failing && c.answer == Button::Yes && c.modified) {
        EXPECT_EQ(scripted_.textsOf(Kind::Error).size(), 1);
        EXPECT_TRUE(main_->pointBase().isModified());
    }
}

// For example, YesWithSaveAsCancelledStops has no name and no save-as file, so the command stops
// and nothing is written. Button::None stands for closing the question's window.
const Case cases[] = {
    {"Unmodified", false, Button::Yes, Target::Named, "", true, false},
    {"YesSaves", true, Button::Yes, Target::Named, "", true, true},
    {"YesWithoutANameSavesAs", true, Button::Yes, Target::Unnamed, "chosen.Lorvet", true, true},
    {"YesWithSaveAsCancelledStops", true, Button::Yes, Target::Unnamed, "", false, false},
    {"YesWithAFailingSaveStops", true, Button::Yes, Target::Failing, "", false, false},
    {"NoDiscards", true, Button::No, Target::Named, "", true, false},
    {"CancelChangesNothing", true, Button::Cancel, Target::Named, "", false, false},
    {"CloseBoxChangesNothing", true, Button::None, Target::Named, "", false, false},
};

// 3 commands × 8 cases gives 24 tests, named for example OpenBaseYesSaves.
INSTANTIATE_TEST_SUITE_P(Guard, UnsavedChanges,
                         ::testing::Combine(::testing::Values(Command::Close, Command::OpenBase,
                                                              Command::OpenPicture),
                                            ::testing::ValuesIn(cases)),
                         [](const auto& info) {
                             const Command command = std::get<0>(info.param);
                             const char* name = command == Command::Close      ? "Close"
                                                : command == Command::OpenBase ? "OpenBase"
                                                                               : "OpenPicture";
                             return std::string(name) + std::get<1>(info.param).name;
                         });

// The ways a change is left pending in edit or insert state, not posted.
enum class Way { GridCell, GridEditorOpen, GridFlag, Memo, EditDialog };

// SetUp also activates the window, because the focus must sit in the control that was typed into.
class PendingEdit : public ::testing::TestWithParam<std::tuple<Command, Way>>, public GuardFixture
{
protected:
    void SetUp() override
    {
        setUpWindow();
        // As for a user typing: the control typed into has the focus.
        main_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main_));
    }

    // Types "Typed" into the first point's name (or its description, or
    // ticks its flag) the way `way` does, leaving the record unposted.
    void leavePending(Way way)
    {
        // Here the editor is found as a QLineEdit under the grid's viewport, not as the focus
        // widget. GridEditorOpen leaves it open, and GridFlag toggles Prn without leaving the row.
        // EditDialog puts the table in edit state and shows Fedit without a modal loop.
        PointGrid* grid = DBMAP();
        const auto typeIntoCell = [&](bool enter) {
            grid->setFocus();
            grid->setCurrentIndex(grid->model()->index(0, PointListModel::ColumnName));
            QTest::keyClick(grid, Qt::Key_F2);
            auto* editor = grid->viewport()->findChild<QLineEdit*>();
            ASSERT_NE(editor, nullptr);
            editor->selectAll();
            QTest::keyClicks(editor, QStringLiteral("Typed"));
            if (enter) {
                QTest::keyClick(editor, Qt::Key_Return);
                QCoreApplication::processEvents(); // the editor commits by a queued call
            }
        };
        switch (way) {
        case Way::GridCell:
            typeIntoCell(true);
            break;
        case Way::GridEditorOpen:
            typeIntoCell(false);
            break;
        case Way::GridFlag:
            grid->setFocus();
            grid->setCurrentIndex(grid->model()->index(0, PointListModel::ColumnPrn));
            QTest::keyClick(grid, Qt::Key_Space);
            break;
        case Way::Memo:
            DBMemo1()->setFocus();
            QTest::keyClicks(DBMemo1(), QStringLiteral("Typed"));
            break;
        case Way::EditDialog:
            main_->pointTable().edit();
            Fedit->show();
            Fedit->DBEdit1->setFocus();
            Fedit->DBEdit1->selectAll();
            QTest::keyClicks(Fedit->DBEdit1, QStringLiteral("Typed"));
            break;
        }
    }

    // Whether the first point of `file` carries the change `way` made.
    bool savedWithTheChange(const QString& file, Way way)
    {
        // Reads the saved file's first point. GridFlag passes only when OBR is non-null and true.
        // GridCell, GridEditorOpen and EditDialog all go to the default and check NAME_EN.
        PointTable saved(QStringLiteral("S"));
        loadFromFile(saved, file, BaseFileFormat());
        saved.first();
        switch (way) {
        case Way::GridFlag:
            return !saved.fieldByName(u"OBR").isNull() && saved.fieldByName(u"OBR").asBoolean();
        case Way::Memo:
            return saved.fieldByName(u"DESC").asString() == QStringLiteral("Typed");
        default:
            return saved.fieldByName(u"NAME_EN").asString() == QStringLiteral("Typed");
        }
    }
};

TEST_P(PendingEdit, CountsAsAChangeAndYesPostsAndSavesIt)
{
    const auto& [command, way] = GetParam();
    PointTable& table = main_->pointTable();
    BaseCommands& commands = main_->baseCommands();
    const QString named = path(QStringLiteral("mine.Lorvet"));
    table.open();
    addPoint(table, {1});
    addPoint(table, {2});
    main_->pointBase().setFileName(named);
    // Saving clears the flag, so only the pending change can make the guard ask.
    guarded([&] { commands.ToolButton6Click(); });
    ASSERT_FALSE(main_->pointBase().isModified());
    // The first point is made current so the pending change lands on it, which savedWithTheChange
    // reads.
    table.first();
    leavePending(way);
    // The file must not already hold the change, or the final check would prove nothing.
    ASSERT_FALSE(savedWithTheChange(named, way));
    scripted_.clear();
    scripted_.answer(Button::Yes);

    // The base is named, so Yes saves straight to `named` and no save-as file is queued.
    EXPECT_TRUE(run(command, QString()));

    EXPECT_EQ(scripted_.textsOf(Kind::Question),
              QStringList{QStringLiteral("База изменена. Сохранить изменения?")});
    EXPECT_TRUE(scripted_.textsOf(Kind::Error).isEmpty());
    EXPECT_TRUE(savedWithTheChange(named, way));
}

std::string pendingEditName(const ::testing::TestParamInfo<std::tuple<Command, Way>>& info)
{
    const char* const commands[] = {"Close", "OpenBase", "OpenPicture"};
    const char* const ways[] = {"GridCell", "GridEditorOpen", "GridFlag", "Memo", "EditDialog"};
    // The arrays are indexed by enum value, so their order must match the declarations of Command
    // and Way.
    return std::string(commands[int(std::get<0>(info.param))]) + ways[int(std::get<1>(info.param))];
}

// 3 commands × 5 ways gives 15 tests.
INSTANTIATE_TEST_SUITE_P(
    Ways, PendingEdit,
    ::testing::Combine(::testing::Values(Command::Close, Command::OpenBase, Command::OpenPicture),
                       ::testing::Values(Way::GridCell, Way::GridEditorOpen, Way::GridFlag,
                                         Way::Memo, Way::EditDialog)),
    pendingEditName);

class NewRow : public ::testing::Test, public GuardFixture
{
protected:
    void SetUp() override { setUpWindow(); }
};

// A new row that was never written holds nothing to lose.
TEST_F(NewRow, UntouchedAsksNothingOnClose)
{
    PointTable& table = main_->pointTable();
    table.open();
    addPoint(table, {1});
    main_->pointBase().markClean();
    DBMAP()->setFocus();
    QTest::keyClick(DBMAP(), Qt::Key_Down); // past the last row: a new empty one
    ASSERT_EQ(table.state(), PointTable::State::Insert);
    // Close goes on with no question, because the empty inserted row holds nothing to save.
    EXPECT_TRUE(main_->close());
    EXPECT_TRUE(scripted_.textsOf(Kind::Question).isEmpty());
}

} // namespace
} // namespace kelvora
