/*
 * Gives tests typed access to the main window's controls by object name, plus a harness that
 * builds a run's windows under scripted prompts. Every accessor goes through control<T>, which
 * searches Fmain's children anew on each call, so a control found earlier is never cached and a
 * destroyed window makes the next call throw. The scroll helpers treat ScrollBox1's two scroll
 * bars as one point. MainWindowHarness relies on member order: scripted_ is built before forms_,
 * so the forms are created, and later destroyed, while the scripted prompts are installed.
 */
#pragma once

// The main window for tests: its controls found by their object names, and
// the windows of a run under scripted prompts.
#include "dbmemo.h"
#include "forms.h"
#include "integerspin.h"
#include "mapimage.h"
#include "pointgrid.h"
#include "scriptedprompts.h"
#include "sidebandmenu.h"
#include "splitterbar.h"
#include "targetmarker.h"
#include "tfmain.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <memory>
#include <stdexcept>

namespace kelvora::test {

// The child of the main window Fmain named `name`; throws (which fails the
// test) when it has none of that type.
template <typename T> T* control(const char* name)
{
    // findChild searches the whole subtree, not only direct children, and matches both the object
    // name and the type T. A widget of the right name but another type counts as not found.
    T* found = Fmain ? Fmain->findChild<T*>(QLatin1String(name)) : nullptr;
    // Throwing, not returning null, turns a renamed or retyped control into a failed test instead
    // of a crash inside it.
    if (!found)
        throw std::logic_error(std::string("no control ") + name);
    return found;
}

inline QToolBar* ToolBar1()
{
    return control<QToolBar>("ToolBar1");
}
inline QToolButton* toolButton(const char* name)
{
    return control<QToolButton>(name);
}
inline QToolButton* ToolButton1()
{
    return toolButton("ToolButton1");
}
inline QToolButton* ToolButton2()
{
    return toolButton("ToolButton2");
}
inline QToolButton* ToolButton3()
{
    return toolButton("ToolButton3");
}
inline QToolButton* ToolButton4()
{
    return toolButton("ToolButton4");
}
inline QToolButton* ToolButton5()
{
    return toolButton("ToolButton5");
}
inline QToolButton* ToolButton6()
{
    return toolButton("ToolButton6");
}
inline QToolButton* ToolButton7()
{
    return toolButton("ToolButton7");
}
inline QToolButton* ToolButton10()
{
    return toolButton("ToolButton10");
}
inline QToolButton* ToolButton12()
{
    return toolButton("ToolButton12");
}
inline QToolButton* ToolButton14()
{
    return toolButton("ToolButton14");
}
inline QToolButton* ToolButton16()
{
    return toolButton("ToolButton16");
}
inline QToolButton* MAPSEARCHREFRESH()
{
    return toolButton("MAPSEARCHREFRESH");
}
inline QToolButton* MAPSEARCH()
{
    return toolButton("MAPSEARCH");
}
inline QToolButton* MAPSEARCHEDIT()
{
    return toolButton("MAPSEARCHEDIT");
}
inline QToolButton* MAPSPD001()
{
    return toolButton("MAPSPD001");
}
inline QToolButton* MAPSPD008()
{
    return toolButton("MAPSPD008");
}
inline QToolButton* MAPSPD016()
{
    return toolButton("MAPSPD016");
}
inline QToolButton* MAPSPD064()
{
    return toolButton("MAPSPD064");
}
inline QToolButton* MAPSPD128()
{
    return toolButton("MAPSPD128");
}
inline QToolButton* MAPPOINTS()
{
    return toolButton("MAPPOINTS");
}
// findChild works on any QObject, so button groups are found as long as they are children of the
// window.
inline QButtonGroup* zoomGroup()
{
    return control<QButtonGroup>("zoomGroup");
}
inline QButtonGroup* modeGroup()
{
    return control<QButtonGroup>("modeGroup");
}
inline QButtonGroup* speedGroup()
{
    return control<QButtonGroup>("speedGroup");
}

inline QScrollArea* ScrollBox1()
{
    return control<QScrollArea>("ScrollBox1");
}
inline QWidget* mapContent()
{
    return control<QWidget>("mapContent");
}
inline MapImage* IMGMAP()
{
    return control<MapImage>("IMGMAP");
}
inline TargetMarker* TARGET()
{
    return control<TargetMarker>("TARGET");
}
inline SplitterBar* Splitter1()
{
    return control<SplitterBar>("Splitter1");
}
inline QWidget* Panel1()
{
    return control<QWidget>("Panel1");
}
inline QLabel* Label1()
{
    return control<QLabel>("Label1");
}
inline QLabel* Label2()
{
    return control<QLabel>("Label2");
}
inline QLabel* Label3()
{
    return control<QLabel>("Label3");
}
inline QLabel* Label4()
{
    return control<QLabel>("Label4");
}
inline IntegerSpin* SPINX()
{
    return control<IntegerSpin>("SPINX");
}
inline IntegerSpin* SPINY()
{
    return control<IntegerSpin>("SPINY");
}
inline QPushButton* Button1()
{
    return control<QPushButton>("Button1");
}
inline QGroupBox* GroupBox2()
{
    return control<QGroupBox>("GroupBox2");
}
inline QSlider* TrackBar1()
{
    return control<QSlider>("TrackBar1");
}
inline QProgressBar* ProgressBar1()
{
    return control<QProgressBar>("ProgressBar1");
}
inline PointGrid* DBMAP()
{
    return control<PointGrid>("DBMAP");
}
inline DBMemo* DBMemo1()
{
    return control<DBMemo>("DBMemo1");
}
inline SideBandMenu* GridBar()
{
    return control<SideBandMenu>("GridBar");
}

// The map area's scroll position and its maximum.
inline QPoint scroll()
{
    // Each axis calls ScrollBox1() separately, so each is a fresh lookup.
    return {ScrollBox1()->horizontalScrollBar()->value(),
            ScrollBox1()->verticalScrollBar()->value()};
}
inline QPoint scrollMaximum()
{
    return {ScrollBox1()->horizontalScrollBar()->maximum(),
            ScrollBox1()->verticalScrollBar()->maximum()};
}
inline void setScroll(QPoint at)
{
    // The scroll bars clamp the value to their range. For example, setScroll({-5, 99999}) leaves
    // the position at (0, scrollMaximum().y()).
    ScrollBox1()->horizontalScrollBar()->setValue(at.x());
    ScrollBox1()->verticalScrollBar()->setValue(at.y());
}

// The windows of a run as start-up makes them, with prompts answered by
// script (scripted_) and the main window (main_) shown.
class MainWindowHarness
{
public:
    // main_ is initialised after forms_, so it reads Fmain only once the forms exist. The window
    // is shown right away, so tests see it as start-up leaves it.
    MainWindowHarness() : forms_(std::make_unique<Forms>()), main_(Fmain) { main_->show(); }
    // The forms are freed first, while scripted_ is still installed. Only then do the members
    // unwind and ScopedPrompts restore the previous prompts.
    ~MainWindowHarness() { forms_.reset(); }
    MainWindowHarness(const MainWindowHarness&) = delete;
    MainWindowHarness& operator=(const MainWindowHarness&) = delete;

    // A key press as the window system delivers it: to the focused control,
    // or to the window when none has focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        // focusWidget is the child that last took focus within this window. Only when no child has
        // taken focus does the key go to the window itself.
        QWidget* target = main_->focusWidget() ? main_->focusWidget() : main_;
        QTest::keyPress(target, key, modifiers);
    }

protected:
    // Must stay declared before forms_, because members are built in declaration order and the
    // forms need these prompts while they start.
    ScopedPrompts scripted_;
    std::unique_ptr<Forms> forms_;
    TFmain* main_;
};

} // namespace kelvora::test
