/*
 * Tests the settings window TFsettings against a fake main window. Each test writes a settings
 * file into a temporary folder, builds the window over a SettingsFile and the fake's controls, and
 * checks one of three things: the controls' states, the bytes the save leaves on disk, or the
 * messages the scripted prompts record. MainWindowFake wires its buttons, slider and splitter so
 * that reading settings into them has visible side effects: the scroll increment, the tooltip and
 * the panel width. stateOf snapshots the window and the fake into a State, which is compared with
 * the defaults plus a per-case change. Save failures are provoked with a regular file where a
 * folder should be, with a folder that vanishes mid-save, and with a FIFO.
 */
#include "directoryedit.h"
#include "scriptedprompts.h"
#include "settingsfile.h"
#include "tfsettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kelvora::MainWindowControls;
using kelvora::ScriptedPrompts;
using kelvora::SettingsFile;
using kelvora::TFsettings;

namespace {

// The static_cast is valid only while kelvora::prompts() returns a ScriptedPrompts; through it
// tests queue folder choices and read back the messages shown.
ScriptedPrompts& scripted()
{
    return static_cast<ScriptedPrompts&>(kelvora::prompts());
}

// Truncate lets a shorter case replace a longer one written earlier to the same path. The ASSERTs
// return only from this helper, not from the calling test, though the failure is still recorded.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as "<missing>" rather than as empty, so it never matches an
// expected empty file.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// The main window's controls the settings window works on, wired the way the
// main window wires them: one exclusive group each for the speed and the
// mode, the speed buttons setting the scroll increment, the radius slider's
// handler setting its tooltip, the panel at the right of a splitter.
class MainWindowFake
{
public:
    // Builds five exclusive speed buttons, two exclusive mode buttons, the point layer toggle, the
    // radius slider and the splitter holding the panel. QButtonGroup is exclusive by default, so
    // at most one speed and one mode is on at a time.
    MainWindowFake()
    {
        const int steps[] = {1, 8, 16, 64, 128};
        const char* names[] = {"MAPSPD001", "MAPSPD008", "MAPSPD016", "MAPSPD064", "MAPSPD128"};
        for (int i = 0; i < 5; ++i) {
            auto* button = new QToolButton(&host);
            button->setObjectName(QLatin1String(names[i]));
            button->setCheckable(true);
            speedGroup.addButton(button);
            const int step = steps[i];
            // The handler acts only on the press, so the increment follows whichever button the
            // exclusive group leaves checked; the button is the connection's context, so the
            // lambda goes with it.
            QObject::connect(button, &QToolButton::toggled, button, [this, step](bool down) {
                if (down)
                    scrollIncrement = step;
            });
            speed[i] = button;
        }
        // MAPSPD016 (step 16) starts down, matching scrollIncrement's 16 and State's default
        // speed.
        speed[2]->setChecked(true);
        search = modeButton("MAPSEARCH");
        add = modeButton("MAPSEARCHEDIT");
        // Search is the default mode; checking add later unchecks it through modeGroup.
        search->setChecked(true);
        layer = new QToolButton(&host);
        layer->setObjectName(QStringLiteral("MAPPOINTS"));
        layer->setCheckable(true);
        // The layer starts visible, which is the case in which a save writes no pointlayer
        // section.
        layer->setChecked(true);

        radius = new QSlider(Qt::Horizontal, &host);
        radius->setObjectName(QStringLiteral("TrackBar1"));
        radius->setRange(0, 100);
        radius->setValue(10);
        // The tooltip "5" disagrees with the value 10 on purpose. The handler below rewrites it
        // only on valueChanged, and setValue(10) on a slider already at 10 emits nothing. So a tip
        // still reading "5" shows that the window did not move the slider.
        radius->setToolTip(QStringLiteral("5"));
        QObject::connect(radius, &QSlider::valueChanged, radius,
                         [this](int value) { radius->setToolTip(QString::number(value)); });

        // The stretch factors 1 and 0 send extra width to the left widget, not the panel. The host
        // is shown so setSizes takes effect: with handle width h, the left widget gets 1200 - h -
        // 310 and the panel 310.
        splitter = new QSplitter(Qt::Horizontal, &host);
        splitter->addWidget(new QWidget);
        panel = new QWidget;
        panel->setObjectName(QStringLiteral("Panel1"));
        splitter->addWidget(panel);
        splitter->setStretchFactor(0, 1);
        splitter->setStretchFactor(1, 0);
        splitter->setGeometry(0, 40, 1200, 600);
        host.resize(1200, 640);
        host.show();
        splitter->setSizes({1200 - splitter->handleWidth() - 310, 310});
    }

    // Hands the window pointers to the fake's widgets; panelWidth is left unset, so each test
    // decides whether to supply one.
    MainWindowControls controls() const
    {
        MainWindowControls controls;
        for (int i = 0; i < 5; ++i)
            controls.speedButtons[std::size_t(i)] = speed[i];
        controls.searchMode = search;
        controls.addMode = add;
        controls.radius = radius;
        controls.panel = panel;
        controls.pointLayer = layer;
        return controls;
    }

    QWidget host;
    QButtonGroup speedGroup;
    QButtonGroup modeGroup;
    QToolButton* speed[5] = {};
    QToolButton* search = nullptr;
    QToolButton* add = nullptr;
    QToolButton* layer = nullptr;
    QSlider* radius = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* panel = nullptr;
    // Starts at 16 to agree with the MAPSPD016 button checked in the constructor.
    int scrollIncrement = 16;

private:
    // Returns an unchecked checkable button in the exclusive mode group; the constructor checks
    // the one that is the default.
    QToolButton* modeButton(const char* name)
    {
        auto* button = new QToolButton(&host);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        modeGroup.addButton(button);
        return button;
    }
};

// What the controls say after the window was created.
struct State
{
    // The defaults equal a fresh MainWindowFake read from a missing or empty file, except catalog,
    // which the tests set to defaultCatalog(). In the default, special is on and isPict off.
    bool isPict = false;
    bool special = true;
    QString catalog;
    bool openWithImg = true;
    bool mapRefresh = false;
    bool noQuestion = true;
    bool diffPoint = false;
    bool namesShown = true;
    bool replace = true;
    bool add = false;
    bool next = false;
    QString speed = QStringLiteral("MAPSPD016");
    int scrollIncrement = 16;
    int radius = 10;
    QString radiusTip = QStringLiteral("5");
    int panelWidth = 310;
    bool searchMode = true;
    bool addMode = false;

    // The defaulted comparison covers every field, so a mismatch in any single control fails
    // EXPECT_EQ.
    bool operator==(const State&) const = default;
};

// gtest finds this by argument-dependent lookup to print a State on failure. Booleans print as 0
// or 1, and replace/add/next print run together, e.g. "100" for replace only.
void PrintTo(const State& s, std::ostream* out)
{
    *out << "{pict " << s.isPict << " special " << s.special << " catalog "
         << s.catalog.toStdString() << " openwithimg " << s.openWithImg << " maprefresh "
         << s.mapRefresh << " noquestion " << s.noQuestion << " diffpoint " << s.diffPoint
         << " names shown " << s.namesShown << " replace/add/next " << s.replace << s.add << s.next
         << " speed " << s.speed.toStdString() << " increment " << s.scrollIncrement << " radius "
         << s.radius << " tip " << s.radiusTip.toStdString() << " panel " << s.panelWidth
         << " search/add " << s.searchMode << s.addMode << "}";
}

// namesShown uses isHidden rather than isVisible, because most read tests never show the window
// and isVisible would then be false for every control.
State stateOf(const TFsettings& window, const MainWindowFake& main)
{
    State s;
    s.isPict = window.BASEPATHISPICT()->isChecked();
    s.special = window.BASEPATHSPECIAL()->isChecked();
    s.catalog = window.DirectoryEdit1()->text();
    s.openWithImg = window.BASEOPENWITHIMG()->isChecked();
    s.mapRefresh = window.MAPREFRESH()->isChecked();
    s.noQuestion = window.IMPNOQUESTION()->isChecked();
    s.diffPoint = window.IMPDIFFPOINT()->isChecked();
    s.namesShown = !window.IMPNAMES()->isHidden();
    s.replace = window.IMPNAMES_REPLACE()->isChecked();
    s.add = window.IMPNAMES_ADD()->isChecked();
    s.next = window.IMPNAMES_NEXT()->isChecked();
    // The names of every checked speed button are joined with commas, so two buttons down would
    // read "MAPSPD008,MAPSPD064" and fail against any single expected name.
    QStringList down;
    for (const QToolButton* button : main.speed) {
        if (button->isChecked())
            down << button->objectName();
    }
    s.speed = down.join(u',');
    s.scrollIncrement = main.scrollIncrement;
    s.radius = main.radius->value();
    s.radiusTip = main.radius->toolTip();
    s.panelWidth = main.panel->width();
    s.searchMode = main.search->isChecked();
    s.addMode = main.add->isChecked();
    return s;
}

class TFsettingsTest : public ::testing::Test
{
protected:
    // Clears the prompts' record so each test's shown() and textsOf() see only its own messages.
    void SetUp() override { scripted().clear(); }

    QString path() const { return dir.filePath(QStringLiteral("settings.ini")); }
    // The expected default catalog is the "bases" folder beside the settings file.
    QString defaultCatalog() const { return dir.path() + QStringLiteral("/bases"); }

    // The SettingsFile is kept in the fixture because the window refers to it. Later windows in a
    // test (again, bare) reuse the same object through *file.
    std::unique_ptr<TFsettings> open()
    {
        file = std::make_unique<SettingsFile>(path());
        return std::make_unique<TFsettings>(*file, main.controls());
    }

    QTemporaryDir dir;
    MainWindowFake main;
    std::unique_ptr<SettingsFile> file;
};

// A file of nullopt means no file exists at all; an empty QByteArray means an existing empty file.
// change edits the default State into the expected one.
struct ReadCase
{
    const char* name;
    std::optional<QByteArray> file;
    std::function<void(State&)> change;
};

TEST_F(TFsettingsTest, CreationReadsEveryKeyIntoTheControls)
{
    // Each case lists only how the controls should differ from the defaults.
    const ReadCase cases[] = {
        {"first start without a file", std::nullopt,
         [](State&) {
         }},
        {"empty file", QByteArray(),
         [](State&) {
         }},
        {"allbaseinonecatalog 0", "[base]\nallbaseinonecatalog=0\n",
         [](State& s) {
             // allbaseinonecatalog=0 selects the picture-folder radio button instead of the
             // separate-folder one.
             s.isPict = true;
             s.special = false;
         }},
        {"impdiffpoint 1 hides IMPNAMES", "[imp]\nimpdiffpoint=1\n",
         [](State& s) {
             // With impdiffpoint on, the IMPNAMES group is hidden.
             s.diffPoint = true;
             s.namesShown = false;
         }},
        {"words read as the default",
         "[base]\nallbaseinonecatalog=yes\nopenwithimg=true\n[system]\nmaprefresh=yes\n"
         "mapsearch=no\n[imp]\nimpdiffpoint=true\nimpnames_replace=yes\n",
         [](State&) {
         }},
        {"2 is true, 0 is false", "[base]\nopenwithimg=0\n[system]\nmaprefresh=2\n",
         [](State& s) {
             // Only digits count. The previous case shows that "yes" and "true" leave the default
             // in place, while here any nonzero number, such as 2, reads as true.
             s.openWithImg = false;
             s.mapRefresh = true;
         }},
        {"catalog", "[base]\ncatalog=/data/Карты/\n",
         [](State& s) {
             s.catalog = QStringLiteral("/data/Карты/");
         }},
        {"radius 0x1F", "[mapsearch]\nradius=0x1F\n",
         [](State& s) {
             // Hex is accepted with a 0x prefix: 0x1F = 1 * 16 + 15 = 31, and the tooltip follows
             // through the slider's handler.
             s.radius = 31, s.radiusTip = QStringLiteral("31");
         }},
        {"radius $1F", "[mapsearch]\nradius=$1F\n",
         [](State& s) {
             // A $ prefix is read as hex as well, giving the same 31.
             s.radius = 31, s.radiusTip = QStringLiteral("31");
         }},
        {"radius 150 stops at 100", "[mapsearch]\nradius=150\n",
         [](State& s) {
             // The value is held within the slider's range 0 to 100, so 150 becomes 100.
             s.radius = 100, s.radiusTip = QStringLiteral("100");
         }},
        {"radius -3 stops at 0", "[mapsearch]\nradius=-3\n",
         [](State& s) {
             s.radius = 0, s.radiusTip = QStringLiteral("0");
         }},
        {"radius abc keeps 10", "[mapsearch]\nradius=abc\n",
         [](State&) {
         }},
        {"speed 008 and 064: the last wins", "[speed]\n008=1\n064=1\n",
         [](State& s) {
             // Both keys are on. 064 comes later and checks its button, and the exclusive group
             // then drops 008.
             s.speed = QStringLiteral("MAPSPD064"), s.scrollIncrement = 64;
         }},
        {"speed 001 with 016 off", "[speed]\n001=1\n016=0\n",
         [](State& s) {
             // Checking 001 is enough to release 016 through the group; 016=0 adds nothing.
             s.speed = QStringLiteral("MAPSPD001"), s.scrollIncrement = 1;
         }},
        {"all speeds off: the group keeps one down", "[speed]\n001=0\n008=0\n016=0\n064=0\n128=0\n",
         [](State&) {
         }},
        {"all three impnames off: none on",
         "[imp]\nimpnames_replace=0\nimpnames_add=0\nimpnames_next=0\n",
         [](State& s) {
             // Unlike the speed buttons, the three radio buttons are expected to end with none of
             // them on.
             s.replace = false;
         }},
        {"impnames_next on", "[imp]\nimpnames_next=1\n",
         [](State& s) {
             s.replace = false, s.next = true;
         }},
        {"impnames add and next on: the last wins", "[imp]\nimpnames_add=1\nimpnames_next=1\n",
         [](State& s) {
             // add and next are both on; next comes later and is the one left checked.
             s.replace = false, s.next = true;
         }},
        {"add mode", "[system]\nmapsearch=0\n",
         [](State& s) {
             // mapsearch=0 under [system] selects the add mode.
             s.searchMode = false, s.addMode = true;
         }},
        {"mapsearch in the mapsearch section is not the mode", "[mapsearch]\nmapsearch=0\n",
         [](State&) {
         }},
        {"panel width", "[system]\npanelwidth=250\n",
         [](State& s) {
             // The fake's splitter is already shown, so the stored 250 is applied at once.
             s.panelWidth = 250;
         }},
        {"names without case",
         "[BASE]\nAllBaseInOneCatalog=0\nCATALOG=/data/bases\n[Speed]\n128=1\n[MAPSEARCH]\n"
         "Radius=55\n[System]\nMapSearch=0\nPanelWidth=420\n[IMP]\nImpNoQuestion=0\n",
         [](State& s) {
             // Section and key names are matched regardless of case: [BASE], CATALOG and MapSearch
             // all take effect.
             s.isPict = true, s.special = false, s.catalog = QStringLiteral("/data/bases");
             s.speed = QStringLiteral("MAPSPD128"), s.scrollIncrement = 128;
             s.radius = 55, s.radiusTip = QStringLiteral("55");
             s.searchMode = false, s.addMode = true, s.panelWidth = 420;
             s.noQuestion = false;
         }},
    };
    // A fresh fake for each case keeps one case's checked buttons and slider value from leaking
    // into the next.
    for (const ReadCase& c : cases) {
        // A fresh main window each time: the defaults are the controls' states.
        MainWindowFake fresh;
        QFile::remove(path());
        if (c.file)
            writeBytes(path(), *c.file);
        SettingsFile settings(path());
        const TFsettings window(settings, fresh.controls());
        State expected;
        expected.catalog = defaultCatalog();
        c.change(expected);
        EXPECT_EQ(stateOf(window, fresh), expected) << c.name;
        // Creating the window only reads. A missing file stays missing, and an existing one is not
        // recreated.
        EXPECT_EQ(QFile::exists(path()), c.file.has_value()) << c.name << ": no file is created";
    }
    // None of the cases, including the malformed values, raises a message.
    EXPECT_TRUE(scripted().shown().isEmpty());
}

// The panel keeps its stored 400 when the splitter widens to 1600; the extra 400 goes to the map
// side, whose stretch factor is 1.
TEST_F(TFsettingsTest, ThePanelWidthHoldsWhenTheSplitterGrows)
{
    writeBytes(path(), "[system]\npanelwidth=400\n");
    const auto window = open();
    EXPECT_EQ(main.panel->width(), 400);
    main.splitter->resize(1600, 600);
    EXPECT_EQ(main.panel->width(), 400);
}

// The link follows the check state, not just clicks. A mouse click shows IMPNAMES, and a
// programmatic setChecked(true) hides it again.
TEST_F(TFsettingsTest, IMPNAMESIsShownExactlyWhenIMPDIFFPOINTIsUnchecked)
{
    writeBytes(path(), "[imp]\nimpdiffpoint=1\n");
    const auto window = open();
    window->show();
    EXPECT_FALSE(window->IMPNAMES()->isVisible());
    QTest::mouseClick(window->IMPDIFFPOINT(), Qt::LeftButton);
    EXPECT_FALSE(window->IMPDIFFPOINT()->isChecked());
    EXPECT_TRUE(window->IMPNAMES()->isVisible());
    window->IMPDIFFPOINT()->setChecked(true);
    EXPECT_FALSE(window->IMPNAMES()->isVisible());
}

// The base radios and the import-name radios form separate groups, so a click in one group leaves
// the other group's choice alone.
TEST_F(TFsettingsTest, RadioGroupsExcludeWithinThemselvesOnly)
{
    const auto window = open();
    window->show();
    QTest::mouseClick(window->IMPNAMES_ADD(), Qt::LeftButton);
    EXPECT_TRUE(window->IMPNAMES_ADD()->isChecked());
    EXPECT_FALSE(window->IMPNAMES_REPLACE()->isChecked());
    EXPECT_TRUE(window->BASEPATHSPECIAL()->isChecked());
    QTest::mouseClick(window->BASEPATHISPICT(), Qt::LeftButton);
    EXPECT_FALSE(window->BASEPATHSPECIAL()->isChecked());
    EXPECT_TRUE(window->IMPNAMES_ADD()->isChecked());
    // Clicking the button that is on leaves it on.
    QTest::mouseClick(window->BASEPATHISPICT(), Qt::LeftButton);
    EXPECT_TRUE(window->BASEPATHISPICT()->isChecked());
}

struct ControlCase
{
    const char* name;
    const char* parent;
    QRect geometry;
    const char* caption;
};

// The window is checked against its designed layout. Sizes may grow to fit captions in the current
// font, but rows, heights and parents are fixed.
TEST_F(TFsettingsTest, TheWindowAndItsControls)
{
    const auto window = open();
    EXPECT_EQ(window->objectName(), QStringLiteral("Fsettings"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Настройки"));
    // The designed size is the least; the window grows only as wide as its
    // captions need in the font in use.
    EXPECT_GE(window->width(), 692);
    EXPECT_EQ(window->height(), 346);
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->geometry().center(), screen.center()) << "centred on the desktop";
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowContextHelpButtonHint));

    const ControlCase controls[] = {
        {"GroupBox1", "Fsettings", {8, 8, 673, 89}, "Базы"},
        {"BASEPATHISPICT",
         "GroupBox1",
         {8, 16, 265, 17},
         "Каталог баз совпадает с каталогом картинки"},
        {"BASEPATHSPECIAL", "GroupBox1", {8, 40, 241, 17}, "Все базы лежат в отдельном каталоге"},
        {"DirectoryEdit1", "GroupBox1", {264, 38, 401, 21}, nullptr},
        {"BASEOPENWITHIMG",
         "GroupBox1",
         {8, 64, 657, 17},
         "Открывать одноименную базу при открытии файла изображения, если не найдена, создавать "
         "новую"},
        {"GroupBox2", "Fsettings", {8, 104, 673, 57}, "Различное"},
        {"MAPREFRESH",
         "GroupBox2",
         {8, 16, 657, 17},
         "Для тех, у кого при поиске карта обновляется плохо, включите эту галочку"},
        {"GroupBox3", "Fsettings", {8, 168, 673, 137}, "Импорт"},
        {"IMPNOQUESTION",
         "GroupBox3",
         {8, 16, 361, 17},
         "Добавлять точки без вопросов, если название в базе отсутствует"},
        {"IMPDIFFPOINT",
         "GroupBox3",
         {8, 32, 457, 17},
         "Спрашивать о нужности добавления/замены, если названия совпадают, а точки нет."},
        {"IMPNAMES", "GroupBox3", {24, 56, 257, 73}, "Действия по умолчанию при совпадении имен"},
        {"IMPNAMES_REPLACE", "IMPNAMES", {16, 16, 81, 17}, "Заменять"},
        {"IMPNAMES_ADD", "IMPNAMES", {16, 32, 81, 17}, "Добавлять"},
        {"IMPNAMES_NEXT", "IMPNAMES", {16, 48, 89, 17}, "Пропускать"},
        {"FSOk", "Fsettings", {576, 312, 99, 25}, "Сохранить"},
        {"FSCansel", "Fsettings", {16, 312, 75, 25}, "Cancel"},
    };
    // Each control is found by object name anywhere under the window, then its parent is checked
    // by name.
    for (const ControlCase& c : controls) {
        const auto* widget = window->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(c.parent)) << c.name;
        // At its designed row and height, at its place or moved right, and
        // at least as wide as designed.
        const QRect at = widget->geometry();
        EXPECT_EQ(at.y(), c.geometry.y()) << c.name;
        EXPECT_EQ(at.height(), c.geometry.height()) << c.name;
        EXPECT_GE(at.x(), c.geometry.x()) << c.name;
        EXPECT_GE(at.width(), c.geometry.width()) << c.name;
        QString caption;
        // DirectoryEdit1's caption is nullptr, which QString::fromUtf8 turns into an empty string;
        // it therefore passes only while it is neither a group box nor a button.
        if (const auto* box = qobject_cast<const QGroupBox*>(widget))
            caption = box->title();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            caption = button->text();
        EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << c.name;
    }
    // The boxes grow with the window, "Сохранить" keeps its right margin and
    // Cancel its place.
    const int grow = window->width() - 692;
    for (const QGroupBox* box : {window->GroupBox1(), window->GroupBox2(), window->GroupBox3()})
        EXPECT_EQ(box->width(), 673 + grow) << box->objectName().toStdString();
    // At the designed 692, FSOk spans x 576 to 576 + 99 - 1 = 674, which is 692 - 18; the right
    // margin is kept as the window widens.
    EXPECT_EQ(window->FSOk()->geometry().right(), window->width() - 18);
    EXPECT_EQ(window->FSCansel()->geometry(), QRect(16, 312, 75, 25));
    EXPECT_TRUE(window->FSOk()->isDefault());
    EXPECT_FALSE(window->FSOk()->icon().isNull());
    EXPECT_FALSE(window->FSCansel()->icon().isNull());
    EXPECT_TRUE(window->DirectoryEdit1()->isReadOnly());
}

// Walks the whole focus chain once, from BASEPATHISPICT back to it. Only widgets that take Tab
// focus and sit inside the window are kept, so the splitter and fake controls never appear.
TEST_F(TFsettingsTest, TabOrder)
{
    const auto window = open();
    QStringList order;
    QWidget* widget = window->BASEPATHISPICT();
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && window->isAncestorOf(widget))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != window->BASEPATHISPICT());
    // The two buttons come before the import group in the expected order, not after it.
    EXPECT_EQ(order,
              (QStringList{"BASEPATHISPICT", "BASEPATHSPECIAL", "DirectoryEdit1", "BASEOPENWITHIMG",
                           "MAPREFRESH", "FSOk", "FSCansel", "IMPNOQUESTION", "IMPDIFFPOINT",
                           "IMPNAMES_REPLACE", "IMPNAMES_ADD", "IMPNAMES_NEXT"}));
}

// The full text of a save made with every default. Sections come in the order base, system, imp,
// speed, mapsearch, and keys in the order they were first written; the catalog is inserted as
// UTF-8.
QByteArray firstSaveText(const QString& catalog)
{
    return "[base]\nallbaseinonecatalog=1\ncatalog=" + catalog.toUtf8() +
           "\nopenwithimg=1\n[system]\nmaprefresh=0\npanelwidth=310\nmapsearch=1\n[imp]\n"
           "impnoquestion=1\nimpdiffpoint=0\nimpnames_replace=1\nimpnames_add=0\n"
           "impnames_next=0\n[speed]\n001=0\n008=0\n016=1\n064=0\n128=0\n[mapsearch]\nradius=10\n";
}

// A click on Save accepts the dialog, hides it and writes exactly the default text, with no
// message.
TEST_F(TFsettingsTest, AFirstSaveWritesEveryKeyInOrder)
{
    const auto window = open();
    window->show();
    QTest::mouseClick(window->FSOk(), Qt::LeftButton);
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(readBytes(path()), firstSaveText(defaultCatalog()));
    EXPECT_TRUE(scripted().shown().isEmpty());
}

// The point layer's toggle has a section of its own. The first save above
// shows that a user who never hides the layer keeps the file as it was
// before the layer; once hidden, the key is written every time.
TEST_F(TFsettingsTest, ThePointLayerKeyIsWrittenOnceTheLayerWasHidden)
{
    {
        // The inner scope destroys the first window before the file is read back.
        const auto window = open();
        EXPECT_TRUE(main.layer->isChecked());
        main.layer->setChecked(false);
        window->FSOkClick();
    }
    // Once the layer has been hidden, its section comes after all the others.
    EXPECT_EQ(readBytes(path()), firstSaveText(defaultCatalog()) + "[pointlayer]\nvisible=0\n");

    MainWindowFake next;
    // The second window reads through the same SettingsFile and restores the hidden layer before
    // it is shown on again.
    TFsettings again(*file, next.controls());
    EXPECT_FALSE(next.layer->isChecked());
    next.layer->setChecked(true);
    again.FSOkClick();
    EXPECT_EQ(readBytes(path()), firstSaveText(defaultCatalog()) + "[pointlayer]\nvisible=1\n");
}

// The save takes the main window's states as they are at the moment of saving, not the ones read
// when the window was made: speed 128, radius 42, add mode and panel 333.
TEST_F(TFsettingsTest, EnterSavesTheMainWindowAsItStands)
{
    const auto window = open();
    // Changed on the main window after the settings were read.
    main.speed[4]->click();
    main.radius->setValue(42);
    main.add->click();
    main.splitter->setSizes({1200 - main.splitter->handleWidth() - 333, 333});
    window->show();
    window->IMPDIFFPOINT()->setChecked(true);
    window->IMPNAMES_NEXT()->setChecked(true);
    // Return activates the default button FSOk, with the same effect as a click.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(readBytes(path()),
              "[base]\nallbaseinonecatalog=1\ncatalog=" + defaultCatalog().toUtf8() +
                  "\nopenwithimg=1\n[system]\nmaprefresh=0\npanelwidth=333\nmapsearch=0\n[imp]\n"
                  "impnoquestion=1\nimpdiffpoint=1\nimpnames_replace=0\nimpnames_add=0\n"
                  "impnames_next=1\n[speed]\n001=0\n008=0\n016=0\n064=0\n128=1\n[mapsearch]\n"
                  "radius=42\n");

    // The next start shows what was saved.
    MainWindowFake next;
    // A second fake, read from the saved file, must show every value that was changed above.
    const TFsettings again(*file, next.controls());
    State expected;
    expected.catalog = defaultCatalog();
    // impdiffpoint on also hides the names group, so namesShown is false.
    expected.diffPoint = true, expected.namesShown = false;
    expected.replace = false, expected.next = true;
    expected.speed = QStringLiteral("MAPSPD128"), expected.scrollIncrement = 128;
    expected.radius = 42, expected.radiusTip = QStringLiteral("42");
    expected.panelWidth = 333, expected.searchMode = false, expected.addMode = true;
    EXPECT_EQ(stateOf(again, next), expected);
}

// The hand-written lines all survive: the comment, the unknown [other] section, the junk line and
// the blank line. "catalog = /old" is read trimmed and rewritten as "catalog=/old". Missing keys
// go to the end of their section ([Speed] keeps its case), and sections absent from the file
// ([imp], [mapsearch]) are appended.
TEST_F(TFsettingsTest, ASaveOverAHandEditedFileKeepsItsOtherLines)
{
    writeBytes(path(), "; my settings\n[Speed]\n016=1\n[other]\nfoo=bar\n[base]\ncatalog = /old\n"
                       "junk line\n[system]\n\nmaprefresh=1\n");
    const auto window = open();
    EXPECT_TRUE(window->MAPREFRESH()->isChecked());
    EXPECT_EQ(window->DirectoryEdit1()->text(), QStringLiteral("/old"));
    main.radius->setValue(42);
    window->show();
    QTest::mouseClick(window->FSOk(), Qt::LeftButton);
    EXPECT_EQ(readBytes(path()),
              "; my settings\n[Speed]\n016=1\n001=0\n008=0\n064=0\n128=0\n[other]\nfoo=bar\n"
              "[base]\ncatalog=/old\njunk line\nallbaseinonecatalog=1\nopenwithimg=1\n[system]\n\n"
              "maprefresh=1\npanelwidth=310\nmapsearch=1\n[imp]\nimpnoquestion=1\n"
              "impdiffpoint=0\nimpnames_replace=1\nimpnames_add=0\nimpnames_next=0\n"
              "[mapsearch]\nradius=42\n");
}

// The window still closes as accepted after reporting "Unable to write to <path>." once.
TEST_F(TFsettingsTest, AnUnwritableFileIsReportedAndTheWindowStillCloses)
{
    // The settings file's directory is a regular file: not even root can
    // create anything in it.
    writeBytes(dir.filePath(QStringLiteral("blocker")), "x");
    SettingsFile blocked(dir.filePath(QStringLiteral("blocker/settings.ini")));
    TFsettings window(blocked, main.controls());
    window.show();
    QTest::mouseClick(window.FSOk(), Qt::LeftButton);
    EXPECT_EQ(scripted().textsOf(ScriptedPrompts::Kind::Error),
              QStringList{QStringLiteral("Unable to write to ") +
                          dir.filePath(QStringLiteral("blocker/settings.ini")) + u'.'});
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_FALSE(window.isVisible());
}

// The original file must survive intact in its moved folder, so a failed save does not truncate or
// replace it first.
TEST_F(TFsettingsTest, AFailedSaveLeavesTheFileAsItWas)
{
    const QString sub = dir.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkdir(sub));
    const QByteArray before = "[imp]\nimpdiffpoint=1\n";
    writeBytes(sub + QStringLiteral("/settings.ini"), before);
    SettingsFile settings(sub + QStringLiteral("/settings.ini"));
    MainWindowControls controls = main.controls();
    // saving is false while the window is built, so reading the width at creation moves nothing;
    // only the save's call swaps the folder for a regular file.
    bool saving = false;
    // The panel width is read as the keys are gathered: the directory goes
    // away just before the file is written.
    controls.panelWidth = [&] {
        if (saving) {
            EXPECT_TRUE(QDir().rename(sub, dir.filePath(QStringLiteral("moved"))));
            writeBytes(sub, "x");
        }
        return 310;
    };
    TFsettings window(settings, controls);
    window.show();
    saving = true;
    QTest::mouseClick(window.FSOk(), Qt::LeftButton);
    EXPECT_EQ(scripted().textsOf(ScriptedPrompts::Kind::Error),
              QStringList{QStringLiteral("Unable to write to ") + sub +
                          QStringLiteral("/settings.ini.")});
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("moved/settings.ini"))), before);
}

// Counts the files renamed onto `name` in `folder` while it lives.
class RenameCounter
{
public:
    // The descriptor is non-blocking, so count() can drain every pending event and stop when read
    // reports nothing left instead of waiting.
    RenameCounter(const QString& folder, const QString& name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(QFile::encodeName(name))
    {
        // Identical events in a row are merged: the moves out keep them apart.
        EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                                    IN_MOVED_FROM | IN_MOVED_TO),
                  0);
    }
    ~RenameCounter() { ::close(fd_); }
    RenameCounter(const RenameCounter&) = delete;
    RenameCounter& operator=(const RenameCounter&) = delete;

    // count_ accumulates across calls; each call adds only the events that arrived since the last
    // one.
    int count()
    {
        // Events are read into a buffer aligned for inotify_event. Each record is a header
        // followed by event->len bytes of null-padded name, so at advances by both.
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Only moves into the folder under exactly `name` count; QByteArray's == with the
                // name stops at its terminating null.
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name)
                    ++count_;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    int fd_;
    QByteArray name_;
    int count_ = 0;
};

// The seventeen keys from the controls, written one by one in the window's
// order, as its save did.
void writeOneByOne(SettingsFile& file, const TFsettings& w, const MainWindowFake& m)
{
    // Reproduces the save as separate calls to writeBool, writeString and writeInteger: 3 base + 1
    // system + 5 imp + 5 speed + radius, panelwidth and mapsearch, 17 in all. This gives the text
    // the single save must match byte for byte.
    const auto setBool = [&](const char* section, const char* key, bool value) {
        file.writeBool(QString::fromLatin1(section), QString::fromLatin1(key), value);
    };
    setBool("base", "allbaseinonecatalog", w.BASEPATHSPECIAL()->isChecked());
    file.writeString(QStringLiteral("base"), QStringLiteral("catalog"), w.DirectoryEdit1()->text());
    setBool("base", "openwithimg", w.BASEOPENWITHIMG()->isChecked());
    setBool("system", "maprefresh", w.MAPREFRESH()->isChecked());
    setBool("imp", "impnoquestion", w.IMPNOQUESTION()->isChecked());
    setBool("imp", "impdiffpoint", w.IMPDIFFPOINT()->isChecked());
    setBool("imp", "impnames_replace", w.IMPNAMES_REPLACE()->isChecked());
    setBool("imp", "impnames_add", w.IMPNAMES_ADD()->isChecked());
    setBool("imp", "impnames_next", w.IMPNAMES_NEXT()->isChecked());
    const char* speeds[] = {"001", "008", "016", "064", "128"};
    for (int i = 0; i < 5; ++i)
        setBool("speed", speeds[i], m.speed[i]->isChecked());
    // radius creates [mapsearch] before panelwidth and mapsearch are added to [system], which by
    // then already exists.
    file.writeInteger(QStringLiteral("mapsearch"), QStringLiteral("radius"), m.radius->value());
    file.writeInteger(QStringLiteral("system"), QStringLiteral("panelwidth"), m.panel->width());
    setBool("system", "mapsearch", m.search->isChecked());
}

struct OnceCase
{
    const char* name;
    std::optional<QByteArray> file;
};

// Every odd starting file must end up identical to its reference, written by exactly one rename
// onto settings.ini, with no other entry left in the folder.
TEST_F(TFsettingsTest, ASaveRewritesTheFileOnceAsSeventeenSingleWritesWould)
{
    // 70000 bytes is longer than 64 * 1024 = 65536.
    const QByteArray longLine(70000, 'z');
    const OnceCase cases[] = {
        {"no file", std::nullopt},
        {"empty file", ""},
        {"unknown lines and sections",
         "; mine\njunk\n[other]\nfoo=bar\n[base]\n#odd\nnot a key\n\n\n[x]\ny=1\n"},
        {"other-case names", "[BASE]\nCatalog=/old\nAllBaseInOneCatalog=0\n[System]\n"
                             "PanelWidth=300\nMAPSEARCH=0\n[SPEED]\n016=1\n128=0\n[Imp]\n"
                             "ImpNames_Add=1\n"},
        {"duplicate sections and keys", "[imp]\nimpdiffpoint=1\nimpdiffpoint=0\n[system]\n"
                                        "[imp]\nimpnames_add=1\n[system]\nmaprefresh=1\n"},
        {"crlf", "[base]\r\ncatalog=/c\r\n[imp]\r\n\r\n"},
        {"byte order mark", "\xEF\xBB\xBF[base]\ncatalog=/b\n"},
        {"no final line break after a key that is written", "[base]\n[system]\npanelwidth=300"},
        {"no final line break after a blank line", "[system]\nmaprefresh=1\n  "},
        {"one line without a break, ending in a carriage return", "[speed]\r"},
        {"one line without a break, another section", "[x]"},
        {"a long line", "[base]\n" + longLine + "\n[system]\n"},
        {"a long first line with crlf", longLine + "\r\n[base]\r\n"},
        {"a long first line alone", longLine},
    };
    // The reference is written in a separate folder, so its writes are never counted by the
    // RenameCounter watching dir.
    QTemporaryDir singles;
    const QString singlesPath = singles.filePath(QStringLiteral("settings.ini"));
    for (const OnceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both copies are removed so that the "no file" case starts without one.
        QFile::remove(path());
        QFile::remove(singlesPath);
        if (c.file) {
            writeBytes(path(), *c.file);
            writeBytes(singlesPath, *c.file);
        }
        MainWindowFake fake;
        file = std::make_unique<SettingsFile>(path());
        TFsettings window(*file, fake.controls());
        // Values that differ from the file's.
        window.MAPREFRESH()->setChecked(!window.MAPREFRESH()->isChecked());
        fake.speed[4]->click();
        fake.radius->setValue(77);
        SettingsFile one(singlesPath);
        writeOneByOne(one, window, fake);

        // The counter starts after the window is built and the reference written, so it sees only
        // the renames of the Save click.
        RenameCounter renames(dir.path(), QStringLiteral("settings.ini"));
        window.show();
        QTest::mouseClick(window.FSOk(), Qt::LeftButton);
        EXPECT_TRUE(scripted().shown().isEmpty());
        EXPECT_EQ(readBytes(path()), readBytes(singlesPath));
        EXPECT_EQ(renames.count(), 1);
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("settings.ini")});
    }
}

// Runs `action` here; should it block on the FIFO `fifo`, another thread
// opens the FIFO for writing until it goes on. Returns whether it had to.
bool blockedOn(const QString& fifo, const std::function<void()>& action)
{
    // The watchdog waits up to 10 seconds for action. If it is still running, the watchdog keeps
    // opening the FIFO for writing without blocking, which releases a reader stuck in open, and
    // records that it had to. With no reader yet, that open fails, hence the retries every 10 ms.
    std::atomic<bool> done{false};
    std::atomic<bool> blocked{false};
    std::thread watchdog([&] {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        while (!done) {
            blocked = true;
            const int writer =
                ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
            std::this_thread::sleep_for(10ms);
        }
    });
    action();
    done = true;
    watchdog.join();
    return blocked;
}

TEST_F(TFsettingsTest, AFifoForASettingsFileIsNeitherWaitedForNorReplaced)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0644), 0);
    std::unique_ptr<TFsettings> window;
    // Building the window must not stall on opening the FIFO, and it reads as if there were no
    // settings at all.
    EXPECT_FALSE(blockedOn(path(), [&] { window = open(); }));
    State expected;
    expected.catalog = defaultCatalog();
    EXPECT_EQ(stateOf(*window, main), expected);

    window->show();
    // Saving must not stall either; it reports the path as unwritable.
    EXPECT_FALSE(blockedOn(path(), [&] { QTest::mouseClick(window->FSOk(), Qt::LeftButton); }));
    EXPECT_EQ(scripted().textsOf(ScriptedPrompts::Kind::Error),
              QStringList{QStringLiteral("Unable to write to ") + path() + u'.'});
    struct stat info
    {
    };
    // lstat confirms the path is still a FIFO, not a regular file renamed over it.
    ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The expected values agree with holding the width to between 0 and screen - 31. For example, 1920
// - 31 = 1889, so 1890 and INT_MAX become 1889. A screen of 20 gives 20 - 31 < 0, so 0, and
// INT_MIN is handled without overflow.
TEST(TFsettingsPanelWidth, IsKeptWithinWhatLeavesTheMapVisible)
{
    const struct
    {
        int stored;
        int screen;
        int expected;
    } cases[] = {
        {310, 1920, 310},   {0, 1920, 0},       {-5, 1920, 0},
        {1889, 1920, 1889}, {1890, 1920, 1889}, {INT_MAX, 1920, 1889},
        {INT_MIN, 1920, 0}, {310, 20, 0},       {310, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvora::boundedPanelWidth(c.stored, c.screen), c.expected)
            << c.stored << " on " << c.screen;
    }
}

// INT_MAX stored in the file must give the same width boundedPanelWidth returns for the real
// screen, both in a splitter and on a bare panel.
TEST_F(TFsettingsTest, AHugeStoredPanelWidthLeavesTheMapVisible)
{
    writeBytes(path(), "[system]\npanelwidth=2147483647\n");
    const int screen = main.host.screen()->availableGeometry().width();
    const int widest = kelvora::boundedPanelWidth(INT_MAX, screen);
    ASSERT_GT(widest, 0);

    // In a splitter as wide as the screen.
    main.host.resize(screen, 640);
    // With the splitter as wide as the screen, the map side must keep a positive width beside the
    // widest panel.
    main.splitter->setGeometry(0, 40, screen, 600);
    const auto window = open();
    EXPECT_EQ(main.panel->width(), widest);
    EXPECT_GT(main.splitter->widget(0)->width(), 0);

    // A bare panel, resized as the main window's is.
    QWidget centre;
    centre.resize(screen, 600);
    auto* panel = new QWidget(&centre);
    panel->resize(310, 600);
    MainWindowControls controls;
    controls.panel = panel;
    // A panel outside any splitter is resized directly to the same bound; bare reuses the
    // SettingsFile made by open().
    const TFsettings bare(*file, controls);
    EXPECT_EQ(panel->width(), widest);
}

struct CloseCase
{
    const char* name;
    std::function<void(TFsettings&)> close;
};

// Cancel, Escape and the close box all reject and write nothing. Edits made in the window,
// including a folder chosen through the browse button, stay in its controls afterwards.
TEST_F(TFsettingsTest, CancelEscapeAndTheCloseBoxWriteNothing)
{
    const QByteArray before = "[imp]\nimpdiffpoint=1\n";
    const CloseCase cases[] = {
        {"Cancel",
         [](TFsettings& w) {
             QTest::mouseClick(w.FSCansel(), Qt::LeftButton);
         }},
        {"Escape",
         [](TFsettings& w) {
             QTest::keyClick(&w, Qt::Key_Escape);
         }},
        {"close box",
         [](TFsettings& w) {
             w.close();
         }},
    };
    for (const CloseCase& c : cases) {
        writeBytes(path(), before);
        const auto window = open();
        window->show();
        window->IMPDIFFPOINT()->setChecked(false);
        window->MAPREFRESH()->setChecked(true);
        // The queued answer is what the scripted prompts return when the browse button asks for a
        // folder.
        scripted().chooseFolder(QStringLiteral("/data/new"));
        QTest::mouseClick(window->DirectoryEdit1()->browseButton(), Qt::LeftButton);
        c.close(*window);
        EXPECT_EQ(window->result(), QDialog::Rejected) << c.name;
        EXPECT_FALSE(window->isVisible()) << c.name;
        EXPECT_EQ(readBytes(path()), before) << c.name;
        // The changes stay in force until exit.
        EXPECT_FALSE(window->IMPDIFFPOINT()->isChecked()) << c.name;
        // isVisibleTo is used because the window is hidden by then; it checks that IMPNAMES would
        // be shown with it.
        EXPECT_TRUE(window->IMPNAMES()->isVisibleTo(window.get())) << c.name;
        EXPECT_TRUE(window->MAPREFRESH()->isChecked()) << c.name;
        EXPECT_EQ(window->DirectoryEdit1()->text(), QStringLiteral("/data/new")) << c.name;
    }
}

} // namespace

namespace {

// The main window is laid out only after the settings are read at start-up.
TEST(TFsettingsPanel, TheWidthHoldsInASplitterNotYetShown)
{
    // Here the splitter is neither sized nor shown when the settings are read, as at start-up, yet
    // the stored width must apply once it is.
    QTemporaryDir dir;
    writeBytes(dir.filePath(QStringLiteral("settings.ini")), "[system]\npanelwidth=400\n");
    SettingsFile settings(dir.filePath(QStringLiteral("settings.ini")));
    QSplitter splitter(Qt::Horizontal);
    auto* map = new QWidget;
    auto* panel = new QWidget;
    splitter.addWidget(map);
    splitter.addWidget(panel);
    splitter.setStretchFactor(0, 1);
    splitter.setStretchFactor(1, 0);
    MainWindowControls controls;
    controls.panel = panel;
    const TFsettings window(settings, controls);
    splitter.resize(1600, 600);
    splitter.show();
    EXPECT_EQ(panel->width(), 400);
    // With 1600 available, the map gets the rest, 1600 minus 400 minus the handle, which is more
    // than 1000.
    EXPECT_GT(map->width(), 1000);
    splitter.resize(1800, 600);
    // After widening to 1800, the stretch factors send the extra width to the map, and the panel
    // stays at 400.
    EXPECT_EQ(panel->width(), 400);
}

} // namespace
