/*
 * Tests the TFedit dialog, which shows and edits the current record of a PointTable reached
 * through a DataSource. The tests check its fixed layout, tab order and initial focus, and how its
 * spin, line, memo and check controls show the record's fields. They also check how OK, Enter,
 * Cancel, Escape and the close box end an edit or an insert. Each test puts the table in edit or
 * insert state before the dialog is shown or refreshed; afterwards the table is expected back in
 * browse state with the typed values posted or dropped. A parameterised suite walks the X spin
 * through empty values, arrow keys and both ends of the int range.
 */
#include "datasource.h"
#include "dbmemo.h"
#include "integerspin.h"
#include "testpoints.h"
#include "tfedit.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace kelvora {
namespace {

using test::addPoint;
using test::nameAt;

class EditWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.open();
        source.attach(table);
    }

    // Runs events until `done` holds or a second has passed.
    template <typename Done> static bool waitFor(Done done)
    {
        // Processes events in slices of at most 20 ms. The condition is evaluated once more on
        // return, so a condition that turned true during the last slice still counts.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    PointTable table{QStringLiteral("PointTable")};
    DataSource source;
    // The dialog is built before SetUp attaches the table, so it has to pick up a source that
    // becomes attached after it exists.
    TFedit dialog{source};
};

TEST_F(EditWindow, LooksAsDesigned)
{
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Редактирование"));
    // Equal minimum and maximum sizes keep the dialog at a fixed size.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    // The designed places, moved right and the window widened only as far as
    // the desktop font's captions need.
    const int grow = dialog.width() - 466;
    // grow is how far the window is wider than its designed 466 pixels; every expectation anchored
    // to the right edge adds it, so with grow 20 OK sits at x 404.
    EXPECT_GE(grow, 0);
    EXPECT_EQ(dialog.height(), 313);
    EXPECT_EQ(dialog.DBSpinEdit1->y(), 8);
    EXPECT_GE(dialog.DBSpinEdit1->x(), 80);
    EXPECT_EQ(dialog.DBEdit1->height(), 21);
    EXPECT_EQ(dialog.DBEdit1->geometry().right(), dialog.DBMemo1->geometry().right());
    EXPECT_EQ(dialog.DBEdit1->x(), dialog.DBEdit2->x()); // the two name fields start together
    EXPECT_GE(dialog.DBEdit1->x(), 136);
    // The memo spans from the left margin 8 to x 456 plus grow, and OK, 75 wide, ends two pixels
    // further right; Cancel stays at the left margin.
    EXPECT_EQ(dialog.DBMemo1->geometry(), QRect(8, 112, 449 + grow, 145));
    EXPECT_EQ(dialog.BitBtn1->geometry(), QRect(384 + grow, 280, 75, 25));
    EXPECT_EQ(dialog.BitBtn2->geometry(), QRect(8, 280, 75, 25));
    // No caption runs into the control after it, and nothing leaves the
    // window's right margin.
    const std::pair<QWidget*, QWidget*> neighbours[] = {{dialog.Label1, dialog.DBSpinEdit1},
                                                        {dialog.Label2, dialog.DBSpinEdit2},
                                                        {dialog.DBSpinEdit2, dialog.DBCheckEdit1},
                                                        {dialog.Label3, dialog.DBEdit1},
                                                        {dialog.Label4, dialog.DBEdit2}};
    // A caption's size hint is the width its text needs, so its x plus that width must end
    // strictly before the next control begins.
    for (const auto& [caption, control] : neighbours) {
        SCOPED_TRACE(caption->objectName().toStdString());
        EXPECT_LT(caption->x() + caption->sizeHint().width(), control->x());
    }
    EXPECT_GE(dialog.DBCheckEdit1->width(), dialog.DBCheckEdit1->sizeHint().width());
    // right() is inclusive, so right at most width minus 9 leaves at least 8 free pixels, the same
    // margin the memo keeps on the left.
    for (QWidget* control :
         {static_cast<QWidget*>(dialog.DBCheckEdit1), static_cast<QWidget*>(dialog.DBEdit1),
          static_cast<QWidget*>(dialog.DBEdit2)})
        EXPECT_LE(control->geometry().right(), dialog.width() - 9);
    EXPECT_TRUE(dialog.BitBtn1->isDefault());
    EXPECT_EQ(dialog.DBEdit1->maxLength(), 255);
    EXPECT_EQ(dialog.DBCheckEdit1->text(), QStringLiteral("Точка обработана"));
    EXPECT_EQ(dialog.Label3->text(), QStringLiteral("Наименование, ORIGIN"));
    // The tab order starts at OK.
    const QList<QWidget*> order{dialog.BitBtn1,     dialog.BitBtn2,     dialog.DBMemo1,
                                dialog.DBSpinEdit1, dialog.DBSpinEdit2, dialog.DBEdit1,
                                dialog.DBEdit2,     dialog.DBCheckEdit1};
    QList<QWidget*> chain;
    // Walks the whole focus chain from OK back round to OK and keeps only the listed widgets.
    // Other focusable children between them do not matter, but the listed ones must come in
    // exactly this order.
    QWidget* at = dialog.BitBtn1;
    do {
        if (order.contains(at))
            chain << at;
        at = at->nextInFocusChain();
    } while (at != dialog.BitBtn1);
    EXPECT_EQ(chain, order);
}

// OK comes first in the tab order and has the focus when the dialog opens;
// the style draws its focus mark, so a typed blank does not press an OK
// that shows no sign of having the focus.
TEST_F(EditWindow, OpensWithTheFocusMarkedOnOk)
{
    // The dialog is shown over a record being inserted.
    table.append();
    dialog.show();
    dialog.activateWindow();
    // Focus and focus-mark checks mean nothing until the window manager has activated the window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog.BitBtn1);
    // initFrom copies the button's state as the style would draw it: it must have the focus, and
    // keyboard focus marks must be on, so the focus mark is painted.
    QStyleOptionButton option;
    option.initFrom(dialog.BitBtn1);
    EXPECT_TRUE(option.state & QStyle::State_HasFocus);
    EXPECT_TRUE(option.state & QStyle::State_KeyboardFocusChange);
    // Rejecting closes the dialog and ends the insert.
    dialog.reject();
}

TEST_F(EditWindow, OkOnAnUntouchedNewPointStoresIt)
{
    table.append();
    // The flag is set on the table after the dialog exists, so refresh reloads the controls from
    // the record before they are checked.
    table.fieldByName(u"OBR").setAsBoolean(false);
    dialog.refresh();
    EXPECT_EQ(dialog.DBCheckEdit1->checkState(), Qt::Unchecked);
    // OK with nothing typed still posts the new point. X and NAME_EN stay null rather than turning
    // into 0 or an empty string, and the explicit false flag stays false rather than null.
    dialog.BitBtn1->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    ASSERT_EQ(table.visibleCount(), 1);
    EXPECT_TRUE(table.fieldByName(u"X").isNull());
    EXPECT_TRUE(table.fieldByName(u"NAME_EN").isNull());
    EXPECT_FALSE(table.fieldByName(u"OBR").isNull());
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
}

TEST_F(EditWindow, OkPostsWhatWasTyped)
{
    addPoint(table, {3, 4, QStringLiteral("old"), {}, {}, true});
    table.edit();
    dialog.show();
    EXPECT_EQ(dialog.DBSpinEdit1->value(), 3);
    EXPECT_EQ(dialog.DBEdit1->text(), QStringLiteral("old"));
    EXPECT_EQ(dialog.DBCheckEdit1->checkState(), Qt::Checked);
    dialog.DBEdit1->setFocus();
    // Replacing the text with real key events, not setText, tests the control's typing path into
    // the record.
    dialog.DBEdit1->selectAll();
    QTest::keyClicks(dialog.DBEdit1, QStringLiteral("new"));
    dialog.DBSpinEdit1->setValue(-17);
    dialog.DBMemo1->setPlainText(QStringLiteral("line one\nline two"));
    // Clicking the box that shows Checked makes it Unchecked, so the posted flag is false.
    dialog.DBCheckEdit1->click();
    dialog.BitBtn1->click();
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_EQ(nameAt(table), QStringLiteral("new"));
    EXPECT_EQ(table.fieldByName(u"X").asInteger(), -17);
    EXPECT_EQ(table.fieldByName(u"DESC").asString(), QStringLiteral("line one\nline two"));
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
}

TEST_F(EditWindow, EnterInAOneLineFieldPressesOk)
{
    addPoint(table, {3, 4, QStringLiteral("old"), {}, {}, true});
    table.edit();
    dialog.show();
    dialog.DBEdit1->setFocus();
    dialog.DBEdit1->selectAll();
    QTest::keyClicks(dialog.DBEdit1, QStringLiteral("entered"));
    // Return in a one-line field reaches OK as the default button; its effect can arrive through
    // the event loop, hence waitFor.
    QTest::keyClick(dialog.DBEdit1, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return table.state() == PointTable::State::Browse; }));
    EXPECT_EQ(nameAt(table), QStringLiteral("entered"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(EditWindow, CancelEscapeAndTheCloseBoxCancel)
{
    addPoint(table, {3, 4, QStringLiteral("old"), {}, {}, true});
    // Each pass starts a new edit on the same dialog and ends it another way: 0 the Cancel button,
    // 1 Escape, 2 closing the window.
    for (int way = 0; way < 3; ++way) {
        table.edit();
        dialog.show();
        dialog.DBEdit1->setFocus();
        dialog.DBEdit1->selectAll();
        QTest::keyClicks(dialog.DBEdit1, QStringLiteral("typed"));
        if (way == 0)
            dialog.BitBtn2->click();
        else if (way == 1)
            QTest::keyClick(dialog.DBEdit1, Qt::Key_Escape);
        else
            dialog.close();
        // Every way must reject, cancel the edit and drop the typed name.
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << way;
        EXPECT_EQ(table.state(), PointTable::State::Browse) << way;
        EXPECT_EQ(nameAt(table), QStringLiteral("old")) << way;
        EXPECT_FALSE(dialog.isVisible()) << way;
    }
}

TEST_F(EditWindow, CancelDropsANewPoint)
{
    addPoint(table, {3, 4, QStringLiteral("kept"), {}, {}, true});
    // Cancelling an insert drops the new record even though X was set, so only the kept point
    // remains and is current.
    table.append();
    table.fieldByName(u"X").setAsInteger(10);
    dialog.BitBtn2->click();
    EXPECT_EQ(table.visibleCount(), 1);
    EXPECT_EQ(nameAt(table), QStringLiteral("kept"));
}

TEST_F(EditWindow, EditOnAnEmptyTableStoresANewPointWithAnEmptyFlag)
{
    table.edit(); // no record: a new one instead
    dialog.show();
    // With no record the new point's flag is null, shown as partially checked, and posting keeps
    // it null.
    EXPECT_EQ(dialog.DBCheckEdit1->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(dialog.DBEdit1->text(), QString());
    dialog.BitBtn1->click();
    ASSERT_EQ(table.visibleCount(), 1);
    EXPECT_TRUE(table.fieldByName(u"OBR").isNull());
}

TEST_F(EditWindow, DetachedOrClosedShowsNothing)
{
    addPoint(table, {3, 4, QStringLiteral("old"), {}, {}, true});
    // While detached the controls show nothing, and OK has no record to post or change.
    source.detach();
    dialog.show();
    EXPECT_EQ(dialog.DBEdit1->text(), QString());
    dialog.BitBtn1->click(); // nothing to post
    // After reattaching, refresh shows the current record again.
    source.attach(table);
    dialog.refresh();
    EXPECT_EQ(dialog.DBEdit1->text(), QStringLiteral("old"));
}

struct SpinCase
{
    const char* name;
    // An empty optional leaves X null; a value is set on the new record before the dialog is
    // shown.
    std::optional<int> stored; // X before the dialog; none for an empty field
    // Keys sent to the spin in order; Backspace is preceded by selecting all, so it erases the
    // whole text.
    std::vector<Qt::Key> keys;
    const char* shown;         // the spin's text after the keys
    // X read back after OK, empty when it was posted as null.
    std::optional<int> posted; // X after OK
};

class EditSpin : public EditWindow, public ::testing::WithParamInterface<SpinCase>
{
};

// An empty coordinate shows blank, steps from 0 and is emptied by erasing;
// every 32-bit value, the lowest too, is a number.
TEST_P(EditSpin, EmptyIsNoNumber)
{
    const SpinCase& c = GetParam();
    // A stored point comes first, so the new point is the second of two and table.last reaches it
    // after posting.
    addPoint(table, {1, 2, QStringLiteral("kept"), {}, {}, false});
    table.append(); // as the popup's add: X and Y empty
    table.fieldByName(u"OBR").setAsBoolean(false);
    if (c.stored)
        table.fieldByName(u"X").setAsInteger(*c.stored);
    dialog.show();
    dialog.DBSpinEdit1->setFocus();
    for (const Qt::Key key : c.keys) {
        if (key == Qt::Key_Backspace)
            dialog.DBSpinEdit1->selectAll();
        QTest::keyClick(dialog.DBSpinEdit1, key);
    }
    // Compared trimmed so only the number itself counts.
    EXPECT_EQ(dialog.DBSpinEdit1->text().trimmed(), QString::fromLatin1(c.shown));
    dialog.BitBtn1->click();
    ASSERT_EQ(table.state(), PointTable::State::Browse);
    ASSERT_EQ(table.visibleCount(), 2);
    table.last();
    const Field x = table.fieldByName(u"X");
    // A null X maps to an empty optional so it compares directly with the case's expectation.
    EXPECT_EQ(x.isNull() ? std::nullopt : std::optional<int>(x.asInteger()), c.posted);
}

// The ends of the int range: Down at the lowest and Up at the highest must stay put rather than
// wrap.
constexpr int lowest = std::numeric_limits<int>::min();
constexpr int highest = std::numeric_limits<int>::max();

// Each case is named by its own name field, so a failure reports which key scenario broke.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditSpin,
    ::testing::Values(
        SpinCase{"EmptyShowsBlank", {}, {}, "", {}},
        SpinCase{"UpFromEmpty", {}, {Qt::Key_Up}, "1", 1},
        SpinCase{"DownFromEmpty", {}, {Qt::Key_Down}, "-1", -1},
        SpinCase{"UpTwice", {}, {Qt::Key_Up, Qt::Key_Up}, "2", 2},
        SpinCase{"ErasingEmpties", 5, {Qt::Key_Backspace}, "", {}},
        SpinCase{"TheLowestIsANumber", lowest, {}, "-2147483648", lowest},
        SpinCase{"UpFromTheLowest", lowest, {Qt::Key_Up}, "-2147483647", lowest + 1},
        SpinCase{"DownStopsAtTheLowest", lowest, {Qt::Key_Down}, "-2147483648", lowest},
        SpinCase{"UpStopsAtTheHighest", highest, {Qt::Key_Up}, "2147483647", highest}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvora
