/*
 * Drives the main window through its harness and checks start-up state, toolbar layout, hot keys,
 * keypad panning, speed increments, the grid's popup menu, column-title sorting and the edit
 * window's OK and Cancel paths. Each test runs on its own fixture. Prompts and modally run windows
 * are read back through scripted_, whose queued answers, chosen file names and whileModal hook
 * supply the user's side. openTable fills the point table with numbered rows first, and the map
 * tests call bigPicture so the scroll bars have room to move both ways from a known point. Several
 * suites are parameterised over tables of keys, modifiers and answers.
 */
#include "basecommands.h"
#include "mainwindow.h"
#include "pointlistmodel.h"
#include "settingsfile.h"
#include "testpoints.h"
#include "tfabout.h"
#include "tfedit.h"
#include "tfsettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidgetAction>
#include <gtest/gtest.h>
#include <limits>

namespace kelvora {
namespace {

using namespace test;

// Fixture joining gtest's Test with the harness that owns the windows; the two helpers below set
// up point rows and map geometry shared by many tests.
class MainWindow : public ::testing::Test, public MainWindowHarness
{
protected:
    // Opens the point table with `count` points (i, 10 * i).
    void openTable(int count) { fillNumbered(main_->pointTable(), count); }

    // A picture far larger than the map area, scrolled to its middle.
    void bigPicture()
    {
        // The picture label and the scroll content both grow to 3000 by 3000, so the scroll range
        // is wide enough that steps of up to 128 pixels from 1000 stay far from either edge.
        IMGMAP()->resize(3000, 3000);
        mapContent()->resize(3000, 3000);
        // A start at (1000, 1000) lets the panning tests measure each move as a difference from a
        // known origin in every direction.
        setScroll({1000, 1000});
    }
};

// Start-up and first-start state ---------------------------------------------

TEST_F(MainWindow, StartUpCreatesTheFourWindowsWithOnlyTheMainOneShown)
{
    // The form pointers are reached without main_, and the main one must be the very window the
    // fixture holds.
    EXPECT_EQ(Fmain, main_);
    ASSERT_NE(Fsettings, nullptr);
    ASSERT_NE(Fedit, nullptr);
    ASSERT_NE(Fabout, nullptr);
    EXPECT_EQ(Fsettings->objectName(), QStringLiteral("Fsettings"));
    EXPECT_EQ(Fedit->windowTitle(), QStringLiteral("Редактирование"));
    EXPECT_EQ(Fabout->windowTitle(), QStringLiteral("О программе / Помощь"));
    // The three secondary windows exist from start-up but stay hidden until a key or button asks
    // for them.
    EXPECT_FALSE(Fsettings->isVisible());
    EXPECT_FALSE(Fedit->isVisible());
    EXPECT_FALSE(Fabout->isVisible());
    EXPECT_TRUE(main_->isVisible());
    // Start-up itself runs no window modally.
    EXPECT_TRUE(scripted_.modals().isEmpty());

    EXPECT_EQ(main_->windowTitle(), QStringLiteral("Kelvora"));
    EXPECT_TRUE(main_->windowState().testFlag(Qt::WindowMaximized));
    // exeDir keeps its trailing slash, which is why the settings path below is a plain
    // concatenation.
    EXPECT_EQ(main_->exeDir(), QCoreApplication::applicationDirPath() + QStringLiteral("/"));
    EXPECT_EQ(main_->settingsFile().fileName(), main_->exeDir() + QStringLiteral("settings.ini"));

    // Resetting forms_ destroys the windows, and every form pointer must drop back to null so
    // nothing can still reach a deleted widget.
    forms_.reset();
    EXPECT_EQ(Fmain, nullptr);
    EXPECT_EQ(Fsettings, nullptr);
    EXPECT_EQ(Fedit, nullptr);
    EXPECT_EQ(Fabout, nullptr);
}

TEST_F(MainWindow, FirstStartState)
{
    // On a first start the 100% zoom, search mode, normal speed and point display buttons are
    // down.
    EXPECT_TRUE(ToolButton3()->isChecked());
    EXPECT_TRUE(MAPSEARCH()->isChecked());
    EXPECT_TRUE(MAPSPD016()->isChecked());
    EXPECT_TRUE(MAPPOINTS()->isChecked());
    // Each exclusive group must have exactly one button down; zero or two fails, with the group's
    // object name in the message.
    for (QButtonGroup* group : {zoomGroup(), modeGroup(), speedGroup()}) {
        int down = 0;
        for (QAbstractButton* button : group->buttons())
            down += button->isChecked() ? 1 : 0;
        EXPECT_EQ(down, 1) << group->objectName().toStdString();
    }
    // A 16-pixel single step matches the normal speed button being down, as the speed test below
    // shows.
    EXPECT_EQ(ScrollBox1()->horizontalScrollBar()->singleStep(), 16);
    EXPECT_EQ(ScrollBox1()->verticalScrollBar()->singleStep(), 16);

    // The search radius starts at 10 on a 0 to 100 scale with a tick every 10.
    EXPECT_EQ(TrackBar1()->value(), 10);
    EXPECT_EQ(TrackBar1()->minimum(), 0);
    EXPECT_EQ(TrackBar1()->maximum(), 100);
    EXPECT_EQ(TrackBar1()->tickInterval(), 10);
    EXPECT_EQ(TrackBar1()->toolTip(), QStringLiteral("5"));
    EXPECT_EQ(Label1()->text(), QStringLiteral("Радиус поиска, пикс: 10"));
    EXPECT_EQ(Panel1()->width(), 310);

    // Neither the point table nor the import base is open, so the grid has no rows and the info
    // labels are blank.
    EXPECT_FALSE(main_->pointTable().isOpen());
    EXPECT_FALSE(main_->impBase().isOpen());
    EXPECT_EQ(DBMAP()->model()->rowCount(), 0);
    EXPECT_TRUE(Label3()->text().isEmpty());
    EXPECT_TRUE(Label4()->text().isEmpty());
    EXPECT_EQ(Label2()->text(), QStringLiteral("Размер карты"));
    EXPECT_EQ(Button1()->text(), QStringLiteral("Find"));
    EXPECT_EQ(GroupBox2()->title(), QStringLiteral("Действия мышью"));
    EXPECT_FALSE(ProgressBar1()->isVisible());
    EXPECT_FALSE(TARGET()->isVisible());
    // The picture label starts at 652 by 560 in the top-left corner of the scroll content.
    EXPECT_EQ(IMGMAP()->geometry(), QRect(0, 0, 652, 560));
    EXPECT_EQ(IMGMAP()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ScrollBox1()->frameWidth(), 2);
    EXPECT_EQ(SPINX()->value(), 0);
    EXPECT_EQ(SPINY()->value(), 0);
    EXPECT_TRUE(scripted_.shown().isEmpty());
}

TEST_F(MainWindow, ToolBarButtonsInOrderWithSeparatorsHintsAndIcons)
{
    // One expected toolbar entry; a separator is written as "|" with an empty hint, and the width
    // is the widget's width in pixels.
    struct Item
    {
        const char* name; // "|" for a separator
        const char16_t* hint;
        int width;
    };
    // Separators are 5 pixels wide except the 11-pixel one before the settings button; every
    // button is 39 wide.
    const Item expected[] = {
        {"ToolButton1", u"Открыть изображение", 39},
        {"|", u"", 5},
        {"ToolButton2", u"Масштаб 50%", 39},
        {"ToolButton4", u"Масштаб 75%", 39},
        {"ToolButton3", u"Масштаб 100%", 39},
        {"ToolButton5", u"Изображение целиком", 39},
        {"|", u"", 5},
        {"MAPSEARCHREFRESH", u"Отменить фсе фильтры", 39},
        {"MAPSEARCH", u"Режим поиска (Фильтрация)", 39},
        {"MAPSEARCHEDIT", u"Режим добавления точек", 39},
        {"|", u"", 5},
        {"MAPSPD001", u"Скорость перемещения:\nОчень медленно", 39},
        {"MAPSPD008", u"Скорость перемещения:\nМедленно", 39},
        {"MAPSPD016", u"Скорость перемещения:\nНормально", 39},
        {"MAPSPD064", u"Скорость перемещения:\nБыстро", 39},
        {"MAPSPD128", u"Скорость перемещения:\nОчень быстро", 39},
        {"|", u"", 5},
        {"ToolButton12", u"Импорт базы", 39},
        {"ToolButton14", u"Открыть базу", 39},
        {"|", u"", 5},
        {"ToolButton6", u"Сохранить базу", 39},
        {"ToolButton10", u"Сохранить базу как ...", 39},
        {"|", u"", 5},
        {"UndoButton", u"Отменить", 39},
        {"RedoButton", u"Повторить", 39},
        {"|", u"", 11},
        {"ToolButton7", u"Настройки", 39},
        {"ToolButton16", u"О программе + Помощь", 39},
        {"|", u"", 5},
        {"MAPPOINTS", u"Показывать точки базы на карте", 39},
    };
    EXPECT_EQ(ToolBar1()->height(), 42);
    const QList<QAction*> actions = ToolBar1()->actions();
    // An extra or missing action fails here, before the loop could index expected past its end.
    ASSERT_EQ(actions.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const Item& item = expected[i];
        // widgetForAction also returns the widget the tool bar made for a separator, which is how
        // separator widths are checked.
        QWidget* widget = ToolBar1()->widgetForAction(actions[i]);
        ASSERT_NE(widget, nullptr);
        SCOPED_TRACE(item.name);
        EXPECT_EQ(widget->width(), item.width);
        auto* button = qobject_cast<QToolButton*>(widget);
        // A separator must not be a tool button, and only its width matters.
        if (QLatin1String(item.name) == QLatin1String("|")) {
            EXPECT_EQ(button, nullptr);
            continue;
        }
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->objectName(), QLatin1String(item.name));
        EXPECT_EQ(button->toolTip(), QString::fromUtf16(item.hint));
        EXPECT_EQ(button->size(), QSize(39, 38));
        EXPECT_EQ(button->iconSize(), QSize(32, 32));
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_TRUE(button->text().isEmpty() ||
                    button->toolButtonStyle() == Qt::ToolButtonIconOnly);
        EXPECT_FALSE(button->icon().isNull());
    }
}

TEST_F(MainWindow, ToggleGroupsKeepExactlyOneButtonDown)
{
    // Pressing the button that is down leaves it down.
    QTest::mouseClick(MAPSEARCH(), Qt::LeftButton);
    EXPECT_TRUE(MAPSEARCH()->isChecked());
    // Clicking the other mode button moves the down state to it and raises search.
    QTest::mouseClick(MAPSEARCHEDIT(), Qt::LeftButton);
    EXPECT_TRUE(MAPSEARCHEDIT()->isChecked());
    EXPECT_FALSE(MAPSEARCH()->isChecked());
    // Putting a button down from code raises the others.
    ToolButton2()->setChecked(true);
    EXPECT_FALSE(ToolButton3()->isChecked());
    // checkedButton shows the group itself, not only the two buttons, follows a change made from
    // code.
    EXPECT_EQ(zoomGroup()->checkedButton(), ToolButton2());
}

TEST_F(MainWindow, PanelChildrenFollowTheSplitter)
{
    const QWidget* panel = Panel1();
    // Gap from the child's right edge to the panel's right edge; QRect::right is the last pixel
    // column, hence the extra 1. E.g. Button1 at x 261 and 41 wide has right 301, and 310 - 301 -
    // 1 = 8.
    const auto rightGap = [panel](const QWidget* child) {
        return panel->width() - child->geometry().right() - 1;
    };
    EXPECT_EQ(SPINX()->geometry().topLeft(), QPoint(133, 16));
    EXPECT_EQ(SPINY()->geometry().topLeft(), QPoint(197, 16));
    EXPECT_EQ(Button1()->geometry(), QRect(261, 14, 41, 25));
    EXPECT_EQ(GroupBox2()->geometry().topLeft(), QPoint(8, 48));
    EXPECT_EQ(GroupBox2()->width(), 294);
    EXPECT_EQ(DBMAP()->geometry().topLeft(), QPoint(1, 120));
    EXPECT_EQ(DBMAP()->width(), 305);
    EXPECT_EQ(DBMemo1()->height(), 65);
    // The memo is anchored to the bottom of the panel.
    EXPECT_EQ(DBMemo1()->geometry().bottom(), panel->height() - 1);

    const int mapWidth = ScrollBox1()->width();
    // Emitting dragged(-50) moves the splitter 50 pixels left: the panel grows from 310 to 360 and
    // the map area shrinks by the same 50.
    emit Splitter1()->dragged(-50);
    EXPECT_EQ(panel->width(), 360);
    EXPECT_EQ(ScrollBox1()->width(), mapWidth - 50);
    // SPINX moves the full 50, from 133 to 183, and keeps its 120-pixel right gap, so it follows
    // the right edge; Button1 keeps its 8-pixel gap the same way.
    EXPECT_EQ(SPINX()->x(), 183);
    EXPECT_EQ(rightGap(SPINX()), 120);
    EXPECT_EQ(rightGap(Button1()), 8);
    // The group box and the grid stretch by the full 50: 294 to 344 and 305 to 355.
    EXPECT_EQ(GroupBox2()->width(), 344);
    // The track bar starts after the radius caption and keeps its right
    // margin in the box.
    EXPECT_GE(TrackBar1()->x(), 144);
    EXPECT_GT(TrackBar1()->x(), Label1()->geometry().right());
    EXPECT_EQ(TrackBar1()->geometry().right(), GroupBox2()->width() - 5);
    EXPECT_EQ(DBMAP()->width(), 355);
    EXPECT_EQ(DBMemo1()->width(), 360);
}

TEST_F(MainWindow, RadiusChangeRewritesTooltipAndCaption)
{
    // Every value change rewrites both tooltip and caption, the bottom of the range, 0, included.
    TrackBar1()->setValue(37);
    EXPECT_EQ(TrackBar1()->toolTip(), QStringLiteral("37"));
    EXPECT_EQ(Label1()->text(), QStringLiteral("Радиус поиска, пикс: 37"));
    TrackBar1()->setValue(0);
    EXPECT_EQ(TrackBar1()->toolTip(), QStringLiteral("0"));
    EXPECT_EQ(Label1()->text(), QStringLiteral("Радиус поиска, пикс: 0"));
}

TEST_F(MainWindow, F1OpensTheAboutWindowWhateverTheModifiers)
{
    // F1 bare and with Shift, Ctrl and Alt+Shift; each round must open the about window exactly
    // once.
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier),
          Qt::KeyboardModifiers(Qt::AltModifier | Qt::ShiftModifier)}) {
        // Clearing between rounds keeps each round's record apart.
        scripted_.clear();
        press(Qt::Key_F1, modifiers);
        // The modifier flags print as a number on failure to tell the rounds apart.
        EXPECT_EQ(scripted_.modals(), QStringList{QStringLiteral("Fabout")}) << int(modifiers);
    }
}

TEST_F(MainWindow, F10OpensTheSettingsWindow)
{
    // Shift is held to show a modifier does not stop F10.
    press(Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(scripted_.modals(), QStringList{QStringLiteral("Fsettings")});
}

TEST_F(MainWindow, F3AndF4PutTheModeButtonsDown)
{
    // F4 puts the add mode down and F3, even with Ctrl, puts search back.
    press(Qt::Key_F4);
    EXPECT_TRUE(MAPSEARCHEDIT()->isChecked());
    EXPECT_FALSE(MAPSEARCH()->isChecked());
    press(Qt::Key_F3, Qt::ControlModifier);
    EXPECT_TRUE(MAPSEARCH()->isChecked());
    EXPECT_FALSE(MAPSEARCHEDIT()->isChecked());
}

TEST_F(MainWindow, WithTheTableClosedF6AndF7AreSilentAndF8SaysSo)
{
    // F6 and F7 need an open table and without one do nothing at all, not even a message.
    press(Qt::Key_F6);
    press(Qt::Key_F7);
    EXPECT_TRUE(scripted_.shown().isEmpty());
    EXPECT_TRUE(scripted_.modals().isEmpty());
    EXPECT_FALSE(main_->pointTable().isOpen());

    // F8 only reports the closed base as a plain message and asks no delete question.
    press(Qt::Key_F8);
    EXPECT_EQ(scripted_.textsOf(ScriptedPrompts::Kind::Message),
              QStringList{QStringLiteral("База Закрыта")});
    EXPECT_TRUE(scripted_.textsOf(ScriptedPrompts::Kind::Question).isEmpty());
}

TEST_F(MainWindow, F6EditsTheCurrentPointWithoutAQuestion)
{
    openTable(2);
    press(Qt::Key_F6);
    // F6 puts the current record into edit and runs the edit window modally, with no prompt before
    // it.
    EXPECT_EQ(main_->pointTable().state(), PointTable::State::Edit);
    EXPECT_EQ(scripted_.modals(), QStringList{QStringLiteral("Fedit")});
    EXPECT_TRUE(scripted_.shown().isEmpty());
}

TEST_F(MainWindow, F5AndF7WithTheTableOpenRaiseNoFailure)
{
    // One round on an empty table and one on two rows; the previous round's table is closed first
    // so openTable starts clean.
    for (const int count : {0, 2}) {
        SCOPED_TRACE(count);
        main_->pointTable().close();
        openTable(count);
        scripted_.clear();
        press(Qt::Key_F7);
        press(Qt::Key_F5);
        // With no picture loaded the go-to reports its own failure, and
        // nothing reaches the error box.
        ASSERT_EQ(scripted_.shown().size(), 1);
        EXPECT_EQ(scripted_.shown().first().kind, ScriptedPrompts::Kind::Message);
        EXPECT_EQ(scripted_.shown().first().text, QStringLiteral("Поиск не удаля!"));
        EXPECT_TRUE(scripted_.modals().isEmpty());
    }
}

// Both buttons run their windows modally, recorded in click order.
TEST_F(MainWindow, SettingsAndAboutButtonsShowTheirWindowsModally)
{
    QTest::mouseClick(ToolButton7(), Qt::LeftButton);
    QTest::mouseClick(ToolButton16(), Qt::LeftButton);
    EXPECT_EQ(scripted_.modals(),
              QStringList({QStringLiteral("Fsettings"), QStringLiteral("Fabout")}));
}

TEST_F(MainWindow, F8AsksBeforeDeleting)
{
    openTable(2);
    // The queued Yes answers the delete question, so one of the two rows goes.
    scripted_.answer(Prompts::Button::Yes);
    press(Qt::Key_F8);
    EXPECT_EQ(scripted_.texts(), QStringList{QStringLiteral("Уверены, что хотите удалить?")});
    EXPECT_EQ(main_->pointTable().recordCount(), 1);
}

TEST_F(MainWindow, HotKeysReachTheFocusedControlOnceAndAreNotConsumed)
{
    openTable(1); // the memo edits the current record's description
    // The memo must hold focus so F1 is delivered through it first.
    DBMemo1()->setFocus();
    ASSERT_EQ(main_->focusWidget(), DBMemo1());
    // The memo ignores F1, which then travels on to the window: one about window.
    press(Qt::Key_F1);
    EXPECT_EQ(scripted_.modals(), QStringList{QStringLiteral("Fabout")});
    // An ordinary key still reaches the memo.
    QTest::keyClicks(DBMemo1(), QStringLiteral("ab"));
    EXPECT_EQ(DBMemo1()->toPlainText(), QStringLiteral("ab"));

    // A focused spin box does not swallow F4 either.
    SPINX()->setFocus();
    press(Qt::Key_F4);
    EXPECT_TRUE(MAPSEARCHEDIT()->isChecked());
}

TEST_F(MainWindow, KeysOfOtherWindowsAreNotHotKeys)
{
    // A key sent to the about window is not the main window's hot key, so mode and modal record
    // stay as at start-up.
    QTest::keyPress(Fabout, Qt::Key_F4);
    EXPECT_TRUE(MAPSEARCH()->isChecked());
    EXPECT_TRUE(scripted_.modals().isEmpty());
}

// One panning case: the key, its modifiers and the expected move counted in increments, which the
// test scales by the 16-pixel normal step.
struct PanCase
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QPoint step; // in increments
};

class Panning : public MainWindow, public ::testing::WithParamInterface<PanCase>
{
};

// Ctrl plus the keypad flag, which is how a keypad digit pressed with Ctrl arrives.
constexpr Qt::KeyboardModifiers ctrlPad = Qt::ControlModifier | Qt::KeypadModifier;

TEST_P(Panning, CtrlKeypadStepsByTheIncrement)
{
    bigPicture();
    const QPoint start = scroll();
    // The expected move is measured from this point, so it must be exact.
    ASSERT_EQ(start, QPoint(1000, 1000));
    press(GetParam().key, GetParam().modifiers);
    // E.g. Ctrl+keypad 7 expects (-1, -1) * 16, so the scroll goes from (1000, 1000) to (984,
    // 984).
    EXPECT_EQ(scroll() - start, GetParam().step * 16);
}

// The eight keypad directions pan; 5 and 0 do not, and an extra modifier, a missing flag or a
// non-digit key means no move.
INSTANTIATE_TEST_SUITE_P(
    Keys, Panning,
    ::testing::Values(PanCase{Qt::Key_4, ctrlPad, {-1, 0}}, PanCase{Qt::Key_6, ctrlPad, {1, 0}},
                      PanCase{Qt::Key_8, ctrlPad, {0, -1}}, PanCase{Qt::Key_2, ctrlPad, {0, 1}},
                      PanCase{Qt::Key_7, ctrlPad, {-1, -1}}, PanCase{Qt::Key_1, ctrlPad, {-1, 1}},
                      PanCase{Qt::Key_9, ctrlPad, {1, -1}}, PanCase{Qt::Key_3, ctrlPad, {1, 1}},
                      PanCase{Qt::Key_5, ctrlPad, {0, 0}}, PanCase{Qt::Key_0, ctrlPad, {0, 0}},
                      // Only Ctrl alone qualifies, and only the keypad's digits.
                      PanCase{Qt::Key_4, ctrlPad | Qt::ShiftModifier, {0, 0}},
                      PanCase{Qt::Key_4, ctrlPad | Qt::AltModifier, {0, 0}},
                      PanCase{Qt::Key_4, ctrlPad | Qt::MetaModifier, {0, 0}},
                      PanCase{Qt::Key_4, Qt::KeypadModifier, {0, 0}},
                      PanCase{Qt::Key_4, Qt::ControlModifier, {0, 0}},
                      PanCase{Qt::Key_Left, ctrlPad, {0, 0}}));

// Same as PanCase plus a name, used for the printed value and for the test name.
struct MapKeyCase
{
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QPoint step; // in increments
};

// gtest finds PrintTo by argument lookup and uses it to print a failing case by name instead of
// its raw bytes.
void PrintTo(const MapKeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class MapKeys : public MainWindow, public ::testing::WithParamInterface<MapKeyCase>
{
};

// With the map focused by a click, only Ctrl with a keypad digit pans: the
// map area has no keys of its own, neither the arrows nor the pages, nor
// keypad 4 with Ctrl and Shift, which the X server sends as the left arrow.
TEST_P(MapKeys, OnlyCtrlWithAKeypadDigitPans)
{
    const MapKeyCase& c = GetParam();
    bigPicture();
    // The click at (1100, 1100) lies in the visible part of the picture, since the view starts at
    // (1000, 1000).
    QTest::mouseClick(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(1100, 1100));
    // The click gives focus to the scroll area, not the picture label, so keys below go to the map
    // area.
    ASSERT_EQ(main_->focusWidget(), ScrollBox1());
    const QPoint start = scroll();
    ASSERT_EQ(start, QPoint(1000, 1000));
    press(c.key, c.modifiers);
    EXPECT_EQ(scroll() - start, c.step * 16);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MapKeys,
    ::testing::Values(MapKeyCase{"CtrlKeypad4", Qt::Key_4, ctrlPad, {-1, 0}},
                      MapKeyCase{"CtrlKeypad3", Qt::Key_3, ctrlPad, {1, 1}},
                      MapKeyCase{
                          "CtrlShiftKeypad4", Qt::Key_Left, ctrlPad | Qt::ShiftModifier, {0, 0}},
                      MapKeyCase{"Left", Qt::Key_Left, Qt::NoModifier, {0, 0}},
                      MapKeyCase{"Right", Qt::Key_Right, Qt::NoModifier, {0, 0}},
                      MapKeyCase{"Up", Qt::Key_Up, Qt::NoModifier, {0, 0}},
                      MapKeyCase{"Down", Qt::Key_Down, Qt::NoModifier, {0, 0}},
                      MapKeyCase{"CtrlRight", Qt::Key_Right, Qt::ControlModifier, {0, 0}},
                      MapKeyCase{"PageDown", Qt::Key_PageDown, Qt::NoModifier, {0, 0}},
                      MapKeyCase{"PageUp", Qt::Key_PageUp, Qt::NoModifier, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, DiagonalsStepVerticallyFirst)
{
    bigPicture();
    QStringList order;
    // Each scroll bar appends its own letter on every value change, so the order of the two moves
    // can be read back.
    QObject::connect(ScrollBox1()->horizontalScrollBar(), &QScrollBar::valueChanged,
                     [&order] { order << QStringLiteral("h"); });
    QObject::connect(ScrollBox1()->verticalScrollBar(), &QScrollBar::valueChanged,
                     [&order] { order << QStringLiteral("v"); });
    // Four diagonal presses, each changing both axes once.
    for (const Qt::Key key : {Qt::Key_7, Qt::Key_1, Qt::Key_9, Qt::Key_3})
        press(key, ctrlPad);
    // Every diagonal must move the vertical bar before the horizontal one, giving "v", "h" four
    // times.
    EXPECT_EQ(order, QStringList({QStringLiteral("v"), QStringLiteral("h"), QStringLiteral("v"),
                                  QStringLiteral("h"), QStringLiteral("v"), QStringLiteral("h"),
                                  QStringLiteral("v"), QStringLiteral("h")}));
}

TEST_F(MainWindow, PanningStopsAtTheEdges)
{
    bigPicture();
    // Five pixels from the left and at the top, a 16-pixel up-left step is clipped to (0, 0)
    // instead of going negative or being refused.
    ScrollBox1()->horizontalScrollBar()->setValue(5);
    ScrollBox1()->verticalScrollBar()->setValue(0);
    press(Qt::Key_7, ctrlPad);
    EXPECT_EQ(scroll(), QPoint(0, 0));
}

TEST_F(MainWindow, NoPanningWhileAMouseButtonIsHeld)
{
    bigPicture();
    QTest::mousePress(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Some platforms keep no held-button state for synthetic events; there the button is released
    // and the test skipped.
    if (QGuiApplication::mouseButtons() == Qt::NoButton) {
        QTest::mouseRelease(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        GTEST_SKIP() << "this platform does not report held buttons";
    }
    // Ctrl+keypad 4 with the button held must not pan.
    press(Qt::Key_4, ctrlPad);
    QTest::mouseRelease(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(scroll(), QPoint(1000, 1000));
    // After the release the same key moves 16 pixels left, from 1000 to 984.
    press(Qt::Key_4, ctrlPad);
    EXPECT_EQ(scroll(), QPoint(984, 1000));
}

TEST_F(MainWindow, SpeedButtonsSetTheIncrement)
{
    bigPicture();
    // The buttons are clicked out of toolbar order, so each case changes the increment from the
    // one before.
    const struct
    {
        QToolButton* button;
        int increment;
    } cases[] = {{MAPSPD064(), 64},
                 {MAPSPD001(), 1},
                 {MAPSPD128(), 128},
                 {MAPSPD008(), 8},
                 {MAPSPD016(), 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.increment);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_TRUE(c.button->isChecked());
        EXPECT_EQ(ScrollBox1()->horizontalScrollBar()->singleStep(), c.increment);
        EXPECT_EQ(ScrollBox1()->verticalScrollBar()->singleStep(), c.increment);
        const QPoint start = scroll();
        // Ctrl+keypad 6 then pans right by exactly the new increment.
        press(Qt::Key_6, ctrlPad);
        EXPECT_EQ(scroll() - start, QPoint(c.increment, 0));
    }
    // A speed button put down from code brings its increment with it.
    MAPSPD128()->setChecked(true);
    EXPECT_EQ(ScrollBox1()->horizontalScrollBar()->singleStep(), 128);
}

// The grid's popup menu and its commands ------------------------------------------

QAction* menuItem(QMenu* menu, const char* name)
{
    // Returns the first action with that object name, or null when no action has it.
    for (QAction* action : menu->actions())
        if (action->objectName() == QLatin1String(name))
            return action;
    return nullptr;
}

TEST_F(MainWindow, GridBarItemsAndSideBand)
{
    // The grid's popup menu, drawn with a captioned band.
    SideBandMenu* menu = GridBar();
    EXPECT_EQ(menu->caption(), QStringLiteral("Редактор"));
    QStringList items;
    for (const QAction* action : menu->actions()) {
        // Separators are written as "|" so the whole item list compares in one go.
        items << (action->isSeparator() ? QStringLiteral("|") : action->text());
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    }
    EXPECT_EQ(items, QStringList({QStringLiteral("Добавить точку"), QStringLiteral("|"),
                                  QStringLiteral("Редактировать точку"), QStringLiteral("|"),
                                  QStringLiteral("Удалить точку"), QStringLiteral("|"),
                                  QStringLiteral("Экспортировать точки")}));

    // The band is painted along the left edge, with the caption in white on it.
    const QImage image = menu->grab().toImage();
    const QRect band = menu->bandRect();
    // A band only a few pixels tall would make the pixel checks below meaningless.
    ASSERT_GT(band.height(), 20);
    // One pixel inside the band's top-left corner must be the band colour.
    EXPECT_EQ(QColor(image.pixel(band.left() + 1, band.top() + 1)), SideBandMenu::bandColor);
    // Pixels with lightness over 200 are counted as caption text; more than 10 shows the caption
    // was painted.
    int white = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            white += QColor(image.pixel(x, y)).lightness() > 200 ? 1 : 0;
    EXPECT_GT(white, 10);
    // The menu is tall enough for the whole caption.
    QFont bold = menu->font();
    bold.setBold(true);
    bold.setItalic(true);
    // The caption's bold italic width is compared with the menu height because the caption runs
    // along the band.
    EXPECT_GT(menu->sizeHint().height(), QFontMetrics(bold).horizontalAdvance(menu->caption()));
    // The items start right of the band.
    EXPECT_GE(menu->actionGeometry(menu->actions().first()).left(), band.right());
}

TEST_F(MainWindow, PopupCommandsWithTheTableClosedSaySo)
{
    // Each item, triggered with no table open, shows only the closed-base text, and as a plain
    // message.
    for (const char* item : {"N1", "N3", "N2", "N4"}) {
        SCOPED_TRACE(item);
        scripted_.clear();
        menuItem(GridBar(), item)->trigger();
        EXPECT_EQ(scripted_.texts(), QStringList{QStringLiteral("База Закрыта")});
        EXPECT_EQ(scripted_.shown().first().kind, ScriptedPrompts::Kind::Message);
    }
    EXPECT_FALSE(main_->pointTable().isOpen());
    EXPECT_TRUE(scripted_.modals().isEmpty());
}

TEST_F(MainWindow, AddPointAppendsAnUnprocessedPointAndOpensTheEditor)
{
    openTable(1);
    // The triggered item leaves a new record in insert state and runs the edit window.
    menuItem(GridBar(), "N1")->trigger();
    PointTable& table = main_->pointTable();
    EXPECT_EQ(table.state(), PointTable::State::Insert);
    // In the new record OBR is set to false, not null, while X and NAME_EN stay null.
    EXPECT_FALSE(table.fieldByName(u"OBR").isNull());
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
    EXPECT_TRUE(table.fieldByName(u"X").isNull());
    EXPECT_TRUE(table.fieldByName(u"NAME_EN").isNull());
    EXPECT_EQ(scripted_.modals(), QStringList{QStringLiteral("Fedit")});
    EXPECT_TRUE(scripted_.shown().isEmpty());
}

TEST_F(MainWindow, EditPointPutsTheCurrentPointIntoEditState)
{
    openTable(2);
    menuItem(GridBar(), "N3")->trigger();
    EXPECT_EQ(main_->pointTable().state(), PointTable::State::Edit);
    EXPECT_EQ(scripted_.modals(), QStringList{QStringLiteral("Fedit")});
}

TEST_F(MainWindow, DeletePointAsksAndDeletesOnlyOnYes)
{
    openTable(3);
    PointTable& table = main_->pointTable();

    // A No answer leaves all three rows after exactly one question.
    scripted_.answer(Prompts::Button::No);
    menuItem(GridBar(), "N2")->trigger();
    EXPECT_EQ(table.recordCount(), 3);
    ASSERT_EQ(scripted_.shown().size(), 1);
    // The question carries its own title and offers exactly Yes and No, in that order.
    const Prompts::Question& question = scripted_.shown().first().question;
    EXPECT_EQ(question.text, QStringLiteral("Уверены, что хотите удалить?"));
    EXPECT_EQ(question.title, QStringLiteral("Confirm"));
    EXPECT_EQ(question.buttons,
              QList<Prompts::Button>({Prompts::Button::Yes, Prompts::Button::No}));

    // With Yes the same item deletes one row.
    scripted_.answer(Prompts::Button::Yes);
    menuItem(GridBar(), "N2")->trigger();
    EXPECT_EQ(table.recordCount(), 2);
    // The box closed without a button is no Yes.
    menuItem(GridBar(), "N2")->trigger();
    EXPECT_EQ(table.recordCount(), 2);
    // None of these paths reaches the error box.
    EXPECT_EQ(scripted_.textsOf(ScriptedPrompts::Kind::Error), QStringList());
}

// Modifiers held with Delete and the answer to the question; the name labels the case.
struct DeleteKeyCase
{
    const char* name;
    Qt::KeyboardModifiers modifiers;
    Prompts::Button answer;
};

class DeleteKey : public MainWindow, public ::testing::WithParamInterface<DeleteKeyCase>
{
};

// The grid's Delete key with any modifier is the Delete point command: one
// question, and on Yes one record.
TEST_P(DeleteKey, AsksOnceAndDeletesOneRecord)
{
    const DeleteKeyCase& c = GetParam();
    openTable(5);
    PointTable& table = main_->pointTable();
    // Row 1 (P1) is made current, so a deletion shows in which name becomes current next.
    table.setCurrentRow(1);
    DBMAP()->setFocus();
    scripted_.answer(c.answer);
    scripted_.answer(Prompts::Button::Ok); // for a second question, were there one
    QTest::keyClick(DBMAP(), Qt::Key_Delete, c.modifiers);
    EXPECT_EQ(scripted_.texts(), QStringList{QStringLiteral("Уверены, что хотите удалить?")});
    // On Yes five rows become four and P2 becomes current; on No P1 stays.
    const bool yes = c.answer == Prompts::Button::Yes;
    EXPECT_EQ(table.recordCount(), yes ? 4 : 5);
    EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(),
              yes ? QStringLiteral("P2") : QStringLiteral("P1"));
}

INSTANTIATE_TEST_SUITE_P(
    Modifiers, DeleteKey,
    ::testing::Values(DeleteKeyCase{"PlainYes", Qt::NoModifier, Prompts::Button::Yes},
                      DeleteKeyCase{"PlainNo", Qt::NoModifier, Prompts::Button::No},
                      DeleteKeyCase{"CtrlYes", Qt::ControlModifier, Prompts::Button::Yes},
                      DeleteKeyCase{"CtrlNo", Qt::ControlModifier, Prompts::Button::No},
                      DeleteKeyCase{"ShiftYes", Qt::ShiftModifier, Prompts::Button::Yes},
                      DeleteKeyCase{"CtrlShiftYes", Qt::ControlModifier | Qt::ShiftModifier,
                                    Prompts::Button::Yes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, DeletingFromAnEmptyTableGoesToTheErrorBox)
{
    // An open but empty table lets the Yes reach the delete itself, whose failure goes to the
    // error box and leaves the table open.
    openTable(0);
    scripted_.answer(Prompts::Button::Yes);
    menuItem(GridBar(), "N2")->trigger();
    EXPECT_EQ(scripted_.textsOf(ScriptedPrompts::Kind::Error),
              QStringList{QStringLiteral("Cannot perform this operation on an empty dataset.")});
    EXPECT_TRUE(main_->pointTable().isOpen());
}

TEST_F(MainWindow, GridRightClickPopsTheMenuUp)
{
    // The grid's context-menu signal is emitted directly instead of sending a right click.
    emit DBMAP()->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(GridBar()->isVisible());
    // Hiding the popup keeps it from outliving the test.
    GridBar()->hide();
}

// Exit -------------------------------------------------------------------

TEST_F(MainWindow, ClosingTheMainWindowEndsTheEventLoop)
{
    bool timedOut = false;
    // The close is queued with a zero timer so it runs inside exec below.
    QTimer::singleShot(0, main_, [this] { main_->close(); });
    // A timer that dies with the test: a single shot left pending would set
    // the dead flag and end another test's event loop five seconds later.
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::quit();
    });
    // If closing does not end the loop, the five-second timer quits it and marks the test failed.
    hang.start(5000);
    // Returns once the main window's close ends the event loop, or the guard timer fires.
    QApplication::exec();
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(main_->isVisible());
}

} // namespace
} // namespace kelvora

namespace kelvora {
namespace {

TEST_F(MainWindow, TheBaseButtonsSaveAndOpenThroughTheBaseCommands)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file sits in a temporary directory removed with dir when the test ends.
    const QString path = dir.filePath(QStringLiteral("points.Lorvet"));
    openTable(3);

    // The queued file name answers the file dialog of the save-as button.
    scripted_.chooseFile(path);
    ToolButton10()->click();
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(scripted_.textsOf(ScriptedPrompts::Kind::Message),
              (QStringList{QStringLiteral("База ") + path + QStringLiteral(" успешно сохранена")}));

    // The table is closed so the open button's load is seen from scratch: three rows again, and
    // the base now names the file.
    main_->pointTable().close();
    scripted_.chooseFile(path);
    ToolButton14()->click();
    EXPECT_EQ(main_->pointTable().recordCount(), 3);
    EXPECT_EQ(main_->pointBase().fileName(), path);
}

} // namespace
} // namespace kelvora

// The point list and the edit window ---------------------------------------

namespace kelvora {
namespace {

QStringList namesInOrder(PointTable& table)
{
    QStringList names;
    // Walks from the first record to eof, collecting NAME_EN; the walk leaves the cursor at eof.
    for (table.first(); !table.eof(); table.next())
        names << table.fieldByName(u"NAME_EN").asString();
    return names;
}

TEST_F(MainWindow, TitleClicksSortByTheColumn)
{
    openTable(3);
    PointTable& table = main_->pointTable();
    const QStringList up{QStringLiteral("P0"), QStringLiteral("P1"), QStringLiteral("P2")};
    const QStringList down{QStringLiteral("P2"), QStringLiteral("P1"), QStringLiteral("P0")};
    const int name = PointListModel::ColumnName;
    // Repeated clicks on the name title cycle ascending, descending, ascending.
    DBMAP()->titleClick(name, false);
    EXPECT_EQ(table.sortFields(), QStringLiteral("NAME_EN"));
    EXPECT_EQ(namesInOrder(table), up);
    DBMAP()->titleClick(name, false);
    EXPECT_EQ(namesInOrder(table), down);
    DBMAP()->titleClick(name, false);
    EXPECT_EQ(namesInOrder(table), up);
    // A new column sorts ascending on its first click and clears the old column's marker.
    DBMAP()->titleClick(PointListModel::ColumnX, false);
    EXPECT_EQ(table.sortFields(), QStringLiteral("X"));
    EXPECT_EQ(namesInOrder(table), up);
    EXPECT_EQ(DBMAP()->marker(name), PointGrid::Marker::None);

    // Ctrl on an up marker: ascending, and the marker goes.
    DBMAP()->titleClick(PointListModel::ColumnX, false);
    EXPECT_EQ(namesInOrder(table), down);
    DBMAP()->titleClick(PointListModel::ColumnX, true);
    EXPECT_EQ(namesInOrder(table), up);
    EXPECT_EQ(DBMAP()->marker(PointListModel::ColumnX), PointGrid::Marker::None);
}

TEST_F(MainWindow, MarkersSurviveALoad)
{
    openTable(3);
    PointTable& table = main_->pointTable();
    // One click on X leaves the X marker set.
    DBMAP()->titleClick(PointListModel::ColumnX, false);
    table.close();
    openTable(3);
    // Reopening drops the table's sort order, but the grid keeps the X marker.
    EXPECT_FALSE(table.hasSortOrder());
    EXPECT_EQ(DBMAP()->marker(PointListModel::ColumnX), PointGrid::Marker::Down);
    // The next click carries on from the kept marker, so it sorts descending.
    DBMAP()->titleClick(PointListModel::ColumnX, false);
    EXPECT_EQ(namesInOrder(table),
              (QStringList{QStringLiteral("P2"), QStringLiteral("P1"), QStringLiteral("P0")}));
}

TEST_F(MainWindow, AddPointWithOkStoresAnUnprocessedPoint)
{
    openTable(1);
    // While Fedit runs modally the hook presses BitBtn1; afterwards the table is back in browse
    // with two rows, so the new record was posted.
    scripted_.whileModal = [](QDialog&) {
        Fedit->BitBtn1->click();
    };
    menuItem(GridBar(), "N1")->trigger();
    PointTable& table = main_->pointTable();
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    ASSERT_EQ(table.recordCount(), 2);
    EXPECT_EQ(DBMAP()->model()->rowCount(), 2);
    EXPECT_TRUE(table.fieldByName(u"X").isNull());
    EXPECT_FALSE(table.fieldByName(u"OBR").isNull());
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
}

TEST_F(MainWindow, F6EditCancelledKeepsTheOldName)
{
    openTable(2);
    DBMAP()->setFocus();
    // The hook checks the editor shows the current row's name, types into it and presses BitBtn2;
    // the table returns to browse with the name unchanged.
    scripted_.whileModal = [](QDialog&) {
        EXPECT_EQ(Fedit->DBEdit1->text(), QStringLiteral("P1"));
        QTest::keyClicks(Fedit->DBEdit1, QStringLiteral("changed"));
        Fedit->BitBtn2->click();
    };
    press(Qt::Key_F6);
    PointTable& table = main_->pointTable();
    EXPECT_EQ(scripted_.modals(), QStringList{QStringLiteral("Fedit")});
    EXPECT_EQ(table.state(), PointTable::State::Browse);
    EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), QStringLiteral("P1"));
}

TEST_F(MainWindow, GridDeleteKeyRunsTheDeleteCommandAndMemoShowsTheDescription)
{
    openTable(2);
    PointTable& table = main_->pointTable();
    // A description is written through edit and post so the memo has text to show.
    table.edit();
    table.fieldByName(u"DESC").setAsString(QStringLiteral("first point"));
    table.post();
    EXPECT_EQ(DBMemo1()->toPlainText(), QStringLiteral("first point"));
    DBMAP()->setFocus();
    scripted_.answer(Prompts::Button::Yes);
    // Delete on the focused grid asks the one delete question, and the queued Yes removes the
    // current row.
    QTest::keyClick(DBMAP(), Qt::Key_Delete);
    EXPECT_EQ(scripted_.texts(), QStringList{QStringLiteral("Уверены, что хотите удалить?")});
    EXPECT_EQ(table.recordCount(), 1);
    // The record that becomes current has no description, so the memo empties.
    EXPECT_EQ(DBMemo1()->toPlainText(), QString());
}

} // namespace
} // namespace kelvora
