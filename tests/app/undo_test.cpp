/*
 * Checks that each kind of change to the base becomes a single undo step. Every test starts the
 * same way: UndoWindow writes four numbered points to a temporary file and loads it through
 * ToolButton14 with a scripted file choice, so the history is empty and the base unmodified. The
 * UndoKinds cases each make one change. The test then walks Ctrl+Z, Ctrl+Y, the Undo button and
 * Ctrl+Shift+Z, comparing the grid's rows and the modified flag against snapshots taken before and
 * after. UndoKeys checks that shortcuts inside an open cell editor stay with the editor, and that
 * loading a base empties the history.
 */
#include "basecommands.h"
#include "basefile.h"
#include "guard.h"
#include "mainwindow.h"
#include "pointlistmodel.h"
#include "testpoints.h"
#include "tfedit.h"
#include "tfsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using namespace test;
using Button = Prompts::Button;

// Returns the action whose objectName matches, or nullptr when none does; the cases call trigger()
// on the result without checking it.
QAction* menuItem(QMenu* menu, const char* name)
{
    for (QAction* action : menu->actions())
        if (action->objectName() == QLatin1String(name))
            return action;
    return nullptr;
}

class UndoWindow : public MainWindowHarness
{
protected:
    // Each fixture's SetUp must call this first. An ASSERT here only returns from this helper, not
    // from the test.
    void setUpWindow()
    {
        ASSERT_TRUE(dir_.isValid());
        // The window must be active so that key clicks and QApplication::focusWidget() reach the
        // grid and its editors.
        main_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main_));
        // A base of P0..P3 as Open base leaves it: no history, unmodified.
        PointTable points(QStringLiteral("T"));
        fillNumbered(points, 4);
        saveToFile(points, dir_.filePath(QStringLiteral("mine.Lorvet")), BaseFileFormat());
        // The file choice is queued before the click so the open command's file dialog takes it
        // from scripted_.
        scripted_.chooseFile(dir_.filePath(QStringLiteral("mine.Lorvet")));
        ToolButton14()->click();
        ASSERT_EQ(main_->pointTable().recordCount(), 4);
    }

    // The grid's rows as it shows them: "name x y".
    QStringList rows() const
    {
        // Each row joins the name, the X value and the Prn column's CheckStateRole value with
        // single spaces, so toggling a flag changes the list just as renaming a point does.
        QStringList shown;
        const QAbstractItemModel* model = DBMAP()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->index(row, PointListModel::ColumnName).data().toString() +
                         QLatin1Char(' ') +
                         model->index(row, PointListModel::ColumnX).data().toString() +
                         QLatin1Char(' ') +
                         model->index(row, PointListModel::ColumnPrn)
                             .data(Qt::CheckStateRole)
                             .toString();
        return shown;
    }

    QToolButton* undoButton() const { return toolButton("UndoButton"); }
    QToolButton* redoButton() const { return toolButton("RedoButton"); }

    // Opens the editor on the name column of `row` with F2 and finds it as the focused widget.
    // With enter false the editor stays open and the text is not posted, which UndoKeys relies on.
    void typeIntoCell(int row, const QString& text, bool enter)
    {
        PointGrid* grid = DBMAP();
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(row, PointListModel::ColumnName));
        QTest::keyClick(grid, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, text);
        if (enter) {
            QTest::keyClick(editor, Qt::Key_Return);
            QCoreApplication::processEvents(); // the editor commits by a queued call
            // Leaving the row posts the edit.
            grid->setCurrentIndex(grid->model()->index(row == 0 ? 1 : 0, 0));
        }
    }

    // Holds mine.Lorvet for the whole test and is removed with the fixture.
    QTemporaryDir dir_;
};

// One kind of change: act makes it, text is what the undo and redo tooltips show after their
// prefix, and currentAfterUndo is checked against the grid.
struct UndoCase
{
    const char* name;
    std::function<void(UndoWindow&, ScriptedPrompts&, const QString& dir)> act;
    const char16_t* text;
    int currentAfterUndo; // the grid row current after the undo
};

// typeIntoCell is made public so the case lambdas, which receive an UndoWindow&, can reach it
// after a static_cast.
class UndoKinds : public ::testing::TestWithParam<UndoCase>, public UndoWindow
{
protected:
    void SetUp() override { setUpWindow(); }

public:
    using UndoWindow::typeIntoCell;
    ScriptedPrompts& prompts() { return scripted_; }
};

// Every kind of change is one step: its button names it, Ctrl+Z takes the
// grid back to the saved rows and the base to unmodified, Ctrl+Y and
// Ctrl+Shift+Z bring the change back and the base to modified.
TEST_P(UndoKinds, UndoAndRedoFollowTheGridAndTheModifiedFlag)
{
    const UndoCase& c = GetParam();
    PointBase& base = main_->pointBase();
    // Snapshot of the loaded rows; every undo must bring the grid back to exactly this.
    const QStringList saved = rows();
    EXPECT_FALSE(undoButton()->isEnabled());
    EXPECT_EQ(undoButton()->toolTip(), QStringLiteral("Отменить"));

    c.act(*this, scripted_, dir_.path());
    const QStringList changed = rows();
    // The remaining steps mean nothing unless the change really altered the grid and set the
    // modified flag.
    ASSERT_NE(changed, saved);
    ASSERT_TRUE(base.isModified());
    EXPECT_TRUE(undoButton()->isEnabled());
    EXPECT_EQ(undoButton()->toolTip(), QStringLiteral("Отменить: ") + QString::fromUtf16(c.text));
    EXPECT_FALSE(redoButton()->isEnabled());

    // Focus goes back to the grid so that Ctrl+Z reaches the base's history rather than an open
    // editor, which would undo its own typing.
    DBMAP()->setFocus();
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rows(), saved);
    EXPECT_FALSE(base.isModified());
    EXPECT_EQ(DBMAP()->currentIndex().row(), c.currentAfterUndo);
    EXPECT_FALSE(undoButton()->isEnabled());
    EXPECT_EQ(redoButton()->toolTip(), QStringLiteral("Повторить: ") + QString::fromUtf16(c.text));

    // Ctrl+Y, the Undo button and Ctrl+Shift+Z are all tried, so each binding is checked to swap
    // the same single step.
    press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(rows(), changed);
    EXPECT_TRUE(base.isModified());
    undoButton()->click();
    EXPECT_EQ(rows(), saved);
    EXPECT_FALSE(base.isModified());
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(rows(), changed);
    EXPECT_TRUE(base.isModified());
    // No error prompt may appear anywhere in the sequence.
    EXPECT_TRUE(scripted_.textsOf(ScriptedPrompts::Kind::Error).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UndoKinds,
    ::testing::Values(
        UndoCase{"GridCell",
                 [](UndoWindow& w, ScriptedPrompts&, const QString&) {
                     // The cast holds because every instance of this suite is an UndoKinds. Row 2
                     // is renamed, and after the undo row 2 is current again.
                     static_cast<UndoKinds&>(w).typeIntoCell(2, QStringLiteral("Kelvor"), true);
                 },
                 u"правка точки Kelvor", 2},
        UndoCase{"GridFlag",
                 [](UndoWindow&, ScriptedPrompts&, const QString&) {
                     // Space toggles the Prn flag of row 1; moving to row 3 leaves the row, which
                     // posts it, and undo makes row 1 current again.
                     PointGrid* grid = DBMAP();
                     grid->setFocus();
                     grid->setCurrentIndex(grid->model()->index(1, PointListModel::ColumnPrn));
                     QTest::keyClick(grid, Qt::Key_Space);
                     grid->setCurrentIndex(grid->model()->index(3, PointListModel::ColumnName));
                 },
                 u"правка точки P1", 1},
        UndoCase{"EditDialog",
                 [](UndoWindow&, ScriptedPrompts& prompts, const QString&) {
                     // Row 3 becomes current; whileModal runs once the dialog opened by N3 is
                     // modal, replaces the name and accepts with BitBtn1.
                     DBMAP()->setCurrentIndex(DBMAP()->model()->index(3, 0));
                     prompts.whileModal = [](QDialog&) {
                         Fedit->DBEdit1->selectAll();
                         QTest::keyClicks(Fedit->DBEdit1, QStringLiteral("Kelvor"));
                         Fedit->BitBtn1->click();
                     };
                     menuItem(GridBar(), "N3")->trigger();
                 },
                 u"правка точки Kelvor", 3},
        UndoCase{"PopupAdd",
                 [](UndoWindow&, ScriptedPrompts& prompts, const QString&) {
                     // The point is added through N1's dialog; after the undo the current row is
                     // 3, the last of the four saved rows.
                     prompts.whileModal = [](QDialog&) {
                         QTest::keyClicks(Fedit->DBEdit1, QStringLiteral("Kelvor"));
                         Fedit->BitBtn1->click();
                     };
                     menuItem(GridBar(), "N1")->trigger();
                 },
                 u"добавление точки Kelvor", 3},
        UndoCase{"Delete",
                 [](UndoWindow&, ScriptedPrompts& prompts, const QString&) {
                     // The Yes is queued before the trigger, so it answers N2's confirmation for
                     // row 1.
                     DBMAP()->setCurrentIndex(DBMAP()->model()->index(1, 0));
                     prompts.answer(Button::Yes);
                     menuItem(GridBar(), "N2")->trigger();
                 },
                 u"удаление точки P1", 1},
        UndoCase{"Import",
                 [](UndoWindow&, ScriptedPrompts& prompts, const QString& dir) {
                     // The other base holds A, B and a P2 at (20, 30), so the import brings two
                     // new points and one conflicting one.
                     PointTable other(QStringLiteral("T"));
                     fill(other, {{7, 7, QStringLiteral("A")},
                                  {20, 30, QStringLiteral("P2")},
                                  {8, 8, QStringLiteral("B")}});
                     const QString file = dir + QStringLiteral("/other.Lorvet");
                     saveToFile(other, file, BaseFileFormat());
                     // Both options are set on the settings form before ToolButton12 runs the
                     // import.
                     Fsettings->IMPNOQUESTION()->setChecked(true);
                     Fsettings->IMPDIFFPOINT()->setChecked(true);
                     prompts.chooseFile(file);
                     prompts.answer(Button::Yes); // P2 elsewhere: replaced
                     ToolButton12()->click();
                 },
                 u"импорт базы other.Lorvet", 2}),
    [](const ::testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.name); });

class UndoKeys : public ::testing::Test, public UndoWindow
{
protected:
    void SetUp() override { setUpWindow(); }
};

// Inside a cell editor Ctrl+Z undoes the typing, not the base's last step.
TEST_F(UndoKeys, KeepTheirEditingMeaningInACellEditor)
{
    // The posted rename is the only step in the history, so its index is 1.
    typeIntoCell(0, QStringLiteral("First"), true);
    ASSERT_EQ(main_->baseCommands().history().stack().index(), 1);
    // The editor on row 1 is left open with "abc", not posted.
    typeIntoCell(1, QStringLiteral("abc"), false);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->text(), QStringLiteral("abc"));
    // The editor holds the window's focus, so the shortcuts go to it first.
    ASSERT_EQ(main_->focusWidget(), editor);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(editor->text(), QStringLiteral("abc"));
    QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    // None of the three keys moved the base's history, and row 0 still carries the earlier rename.
    EXPECT_EQ(main_->baseCommands().history().stack().index(), 1);
    EXPECT_TRUE(rows().first().startsWith(QStringLiteral("First 0")));
}

// Opening a base clears the history.
TEST_F(UndoKeys, OpeningABaseClearsTheHistory)
{
    typeIntoCell(0, QStringLiteral("First"), true);
    // Saving through ToolButton6Click leaves the history in place, so undo is still enabled.
    guarded([&] { main_->baseCommands().ToolButton6Click(); });
    ASSERT_TRUE(undoButton()->isEnabled());
    // The same file is opened again; only the open, not the file's contents, empties the stack.
    scripted_.chooseFile(dir_.filePath(QStringLiteral("mine.Lorvet")));
    ToolButton14()->click();
    EXPECT_FALSE(undoButton()->isEnabled());
    EXPECT_EQ(main_->baseCommands().history().stack().count(), 0);
}

} // namespace
} // namespace kelvora
