/*
 * Builds and drives the main window: a fixed tool bar, then a central widget split into a
 * scrolling map on the left, a one-pixel splitter, and a right panel with coordinate spins, the
 * search-radius and import bars, the point grid and the description memo. Clicks, menu actions,
 * map mouse events and hot keys reach the map commands, the base commands or this window's
 * handlers through guarded(). The commands read and set the map, scroll bars, marker and tool
 * buttons through the small accessors further down. An application-wide event filter sees each key
 * first, and resizes of the centre or the panel re-run layoutCentre.
 */
#include "tfmain.h"

#include "anchors.h"
#include "dbmemo.h"
#include "directoryedit.h"
#include "forms.h"
#include "guard.h"
#include "icons.h"
#include "integerspin.h"
#include "maparea.h"
#include "mapgeometry.h"
#include "mapimage.h"
#include "pointgrid.h"
#include "pointlistmodel.h"
#include "prompts.h"
#include "settingsfile.h"
#include "settingsplace.h"
#include "sidebandmenu.h"
#include "splitterbar.h"
#include "targetmarker.h"
#include "tfabout.h"
#include "tfedit.h"
#include "tfsettings.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>
#include <algorithm>

namespace kelvora {
namespace {

const QString closedBaseText = QStringLiteral("База Закрыта");
const QString deleteQuestionText = QStringLiteral("Уверены, что хотите удалить?");
// Label1 shows this caption followed by the radius; the panel reserves room for the value 100, the
// slider's maximum.
const QString radiusCaption = QStringLiteral("Радиус поиска, пикс: ");
const QString importCaption = QStringLiteral("Импорт данных");
const QString pointLayerHint = QStringLiteral("Показывать точки базы на карте");

// The bar's fixed height leaves 4 pixels over the 38-pixel buttons, which hold 32-pixel icons.
constexpr int toolBarHeight = 42;
constexpr int buttonWidth = 39;
constexpr int buttonHeight = 38;
constexpr int buttonIconSize = 32;
constexpr int menuIconSize = 16;
// Matches the speed button that starts down, MAPSPD016 with id 16: checking it at build time runs
// no command, so the scroll bars get this step directly.
constexpr int startIncrement = 16;
// The panel's size at the window's restored size; its children are laid
// out for it.
constexpr QSize panelDesign(TFmain::panelWidth, 494);
// GroupBox2's design size, then the grid's; the grid's width also gives the panel's side margins
// in buildPanel.
constexpr QSize groupDesign(294, 65);
constexpr QSize gridDesign(305, 305);
// Neither side of the splitter is dragged narrower than this.
constexpr int minimumSide = 30;

// The speed's name goes on the tooltip's second line.
QString speedHint(const QString& speed)
{
    return QStringLiteral("Скорость перемещения:\n") + speed;
}

} // namespace

TFmain::TFmain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Fmain"));
    setWindowTitle(QStringLiteral("Kelvora"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);

    // The builders run in this order because each uses controls made before it: the point layer
    // needs IMGMAP and MAPPOINTS, and the grid bar needs DBMAP.
    buildToolBar();
    centre_ = new QWidget(this);
    centre_->setObjectName(QStringLiteral("centre"));
    setCentralWidget(centre_);
    buildMapArea();
    buildPanel();
    buildGridBar();
    buildPointLayer();
    // Resizes of either widget are caught in eventFilter and re-run layoutCentre.
    centre_->installEventFilter(this);
    Panel1->installEventFilter(this);

    // The restored size and the centred place are set before FormCreate maximises the window, so
    // they are what leaving the maximised state returns to.
    resize(restoredWidth, restoredHeight);
    if (const QScreen* desktop = screen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(desktop->availableGeometry().center());
        move(frame.topLeft());
    }
    // One layout now with the current sizes; later ones come from the resize events filtered
    // above.
    layoutCentre();

    setAcceptDrops(true);
    // Every key reaches this window before the focused control.
    qApp->installEventFilter(this);
    // Text typed into the grid, the memo or the edit window and not yet
    // written is a change too.
    baseCommands_.writePendingText = [this] {
        dataSource1_.updateRecord();
    };
    baseCommands_.importHooks = importHooks();
    // Runs last, after every control and hook exists.
    FormCreate();
}

TFmain::~TFmain()
{
    // The grid and the memo are deleted after the tables: unbind them first.
    dataSource1_.detach();
}

void TFmain::FormCreate()
{
    // The maximised state is added to the current state flags rather than replacing them.
    setWindowState(windowState() | Qt::WindowMaximized);
    exeDir_ = QCoreApplication::applicationDirPath();
    // The folder always ends with a slash, so names can be appended to it directly.
    if (!exeDir_.endsWith(QLatin1Char('/')))
        exeDir_ += QLatin1Char('/');
    // A copy in a folder of the user's keeps its settings beside it; an
    // installed one in the user's folders.
    place_ = settingsPlaceOfRun(exeDir_);
    settingsFile_ = std::make_unique<SettingsFile>(place_.settingsFile);
    // The settings file may create its folder only when the run is not portable.
    settingsFile_->setMakesFolder(!place_.portable);
    baseCommands_.journal().setFolder(place_.journalFolder);
}

MainWindowControls TFmain::settingsControls() const
{
    // Pointers to the controls the settings code reads or sets; the speed buttons are listed from
    // slowest to fastest.
    MainWindowControls controls;
    controls.speedButtons = {MAPSPD001, MAPSPD008, MAPSPD016, MAPSPD064, MAPSPD128};
    controls.searchMode = MAPSEARCH;
    controls.addMode = MAPSEARCHEDIT;
    controls.radius = TrackBar1;
    controls.panel = Panel1;
    controls.pointLayer = MAPPOINTS;
    return controls;
}

// Layout ---------------------------------------------------------------

QToolButton* TFmain::addToolButton(const QString& name, const QString& hint, const QString& icon)
{
    // Buttons land on the bar in call order, each with a 32-pixel icon, a fixed 39 by 38 size and
    // the flat auto-raise look.
    auto* button = new QToolButton(ToolBar1);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(kelvoraIcon(icon, buttonIconSize));
    button->setIconSize(QSize(buttonIconSize, buttonIconSize));
    button->setFixedSize(buttonWidth, buttonHeight);
    button->setAutoRaise(true);
    ToolBar1->addWidget(button);
    return button;
}

void TFmain::addSeparator(int width)
{
    // A sunken vertical line as tall as the buttons; buildToolBar uses width 5, and 11 before the
    // settings button.
    auto* line = new QFrame(ToolBar1);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedSize(width, buttonHeight);
    ToolBar1->addWidget(line);
}

void TFmain::buildToolBar()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(toolBarHeight);
    ToolBar1->setIconSize(QSize(buttonIconSize, buttonIconSize));
    // A right click on the bar opens no menu; zero spacing and margins keep the buttons flush.
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->layout()->setSpacing(0);
    ToolBar1->setContentsMargins(0, 0, 0, 0);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    ToolButton1 =
        addToolButton(QStringLiteral("ToolButton1"), QStringLiteral("Открыть изображение"),
                      QStringLiteral("open_picture"));
    addSeparator(5);
    ToolButton2 = addToolButton(QStringLiteral("ToolButton2"), QStringLiteral("Масштаб 50%"),
                                QStringLiteral("zoom50"));
    ToolButton4 = addToolButton(QStringLiteral("ToolButton4"), QStringLiteral("Масштаб 75%"),
                                QStringLiteral("zoom75"));
    ToolButton3 = addToolButton(QStringLiteral("ToolButton3"), QStringLiteral("Масштаб 100%"),
                                QStringLiteral("zoom100"));
    ToolButton5 = addToolButton(QStringLiteral("ToolButton5"),
                                QStringLiteral("Изображение целиком"), QStringLiteral("zoom_fit"));
    addSeparator(5);
    MAPSEARCHREFRESH =
        addToolButton(QStringLiteral("MAPSEARCHREFRESH"), QStringLiteral("Отменить фсе фильтры"),
                      QStringLiteral("clear_filters"));
    MAPSEARCH =
        addToolButton(QStringLiteral("MAPSEARCH"), QStringLiteral("Режим поиска (Фильтрация)"),
                      QStringLiteral("search_mode"));
    MAPSEARCHEDIT =
        addToolButton(QStringLiteral("MAPSEARCHEDIT"), QStringLiteral("Режим добавления точек"),
                      QStringLiteral("add_mode"));
    addSeparator(5);
    MAPSPD001 =
        addToolButton(QStringLiteral("MAPSPD001"), speedHint(QStringLiteral("Очень медленно")),
                      QStringLiteral("speed001"));
    MAPSPD008 = addToolButton(QStringLiteral("MAPSPD008"), speedHint(QStringLiteral("Медленно")),
                              QStringLiteral("speed008"));
    MAPSPD016 = addToolButton(QStringLiteral("MAPSPD016"), speedHint(QStringLiteral("Нормально")),
                              QStringLiteral("speed016"));
    MAPSPD064 = addToolButton(QStringLiteral("MAPSPD064"), speedHint(QStringLiteral("Быстро")),
                              QStringLiteral("speed064"));
    MAPSPD128 =
        addToolButton(QStringLiteral("MAPSPD128"), speedHint(QStringLiteral("Очень быстро")),
                      QStringLiteral("speed128"));
    addSeparator(5);
    ToolButton12 = addToolButton(QStringLiteral("ToolButton12"), QStringLiteral("Импорт базы"),
                                 QStringLiteral("import_base"));
    ToolButton14 = addToolButton(QStringLiteral("ToolButton14"), QStringLiteral("Открыть базу"),
                                 QStringLiteral("open_base"));
    addSeparator(5);
    ToolButton6 = addToolButton(QStringLiteral("ToolButton6"), QStringLiteral("Сохранить базу"),
                                QStringLiteral("save_base"));
    ToolButton10 =
        addToolButton(QStringLiteral("ToolButton10"), QStringLiteral("Сохранить базу как ..."),
                      QStringLiteral("save_base_as"));
    addSeparator(5);
    // No tooltip yet: showUndoState fills both from the history.
    UndoButton = addToolButton(QStringLiteral("UndoButton"), QString(), QStringLiteral("undo"));
    RedoButton = addToolButton(QStringLiteral("RedoButton"), QString(), QStringLiteral("redo"));
    addSeparator(11);
    ToolButton7 = addToolButton(QStringLiteral("ToolButton7"), QStringLiteral("Настройки"),
                                QStringLiteral("settings"));
    ToolButton16 = addToolButton(QStringLiteral("ToolButton16"),
                                 QStringLiteral("О программе + Помощь"), QStringLiteral("about"));
    addSeparator(5);
    MAPPOINTS =
        addToolButton(QStringLiteral("MAPPOINTS"), pointLayerHint, QStringLiteral("point_layer"));
    // Checked at start, so the point layer is shown; buildPointLayer installs the layer from this
    // state.
    MAPPOINTS->setCheckable(true);
    MAPPOINTS->setChecked(true);

    // Toggle groups: exactly one button down in each; pressing the one
    // that is down leaves it down.
    const auto makeGroup = [this](const QString& name, std::initializer_list<QToolButton*> buttons,
                                  QToolButton* down) {
        auto* group = new QButtonGroup(this);
        group->setObjectName(name);
        group->setExclusive(true);
        for (QToolButton* button : buttons) {
            button->setCheckable(true);
            group->addButton(button);
        }
        // setChecked emits toggled but not clicked, so no click command runs here; the speed
        // group's idToggled is connected only later, so MAPSPD016 going down now runs no
        // MAPSPDClick either.
        down->setChecked(true);
        return group;
    };
    zoomGroup = makeGroup(QStringLiteral("zoomGroup"),
                          {ToolButton2, ToolButton4, ToolButton3, ToolButton5}, ToolButton3);
    modeGroup = makeGroup(QStringLiteral("modeGroup"), {MAPSEARCH, MAPSEARCHEDIT}, MAPSEARCH);
    speedGroup = makeGroup(QStringLiteral("speedGroup"),
                           {MAPSPD001, MAPSPD008, MAPSPD016, MAPSPD064, MAPSPD128}, MAPSPD016);

    const auto onClick = [this](QToolButton* button, auto* commands, auto command) {
        // The command object and the member pointer are captured by value and called through
        // guarded on each click; the objects passed are mapCommands_, baseCommands_, its history
        // and this window.
        connect(button, &QToolButton::clicked, this,
                [commands, command] { guarded([&] { (commands->*command)(); }); });
    };
    onClick(ToolButton1, &mapCommands_, &MapCommands::ToolButton1Click);
    onClick(ToolButton2, &mapCommands_, &MapCommands::ToolButton2Click);
    onClick(ToolButton4, &mapCommands_, &MapCommands::ToolButton4Click);
    onClick(ToolButton3, &mapCommands_, &MapCommands::ToolButton3Click);
    onClick(ToolButton5, &mapCommands_, &MapCommands::ToolButton5Click);
    onClick(MAPSEARCHREFRESH, &mapCommands_, &MapCommands::MAPSEARCHREFRESHClick);
    onClick(ToolButton12, &baseCommands_, &BaseCommands::ToolButton12Click);
    onClick(ToolButton14, &baseCommands_, &BaseCommands::ToolButton14Click);
    onClick(ToolButton6, &baseCommands_, &BaseCommands::ToolButton6Click);
    onClick(ToolButton10, &baseCommands_, &BaseCommands::ToolButton10Click);
    onClick(ToolButton7, this, &TFmain::ToolButton7Click);
    onClick(ToolButton16, this, &TFmain::ToolButton16Click);
    onClick(UndoButton, &baseCommands_.history(), &UndoHistory::undo);
    onClick(RedoButton, &baseCommands_.history(), &UndoHistory::redo);
    const QUndoStack* stack = &baseCommands_.history().stack();
    // Any change in undo or redo availability or text refreshes both buttons; the call after the
    // loops sets their first state.
    for (const auto changed : {&QUndoStack::canUndoChanged, &QUndoStack::canRedoChanged})
        connect(stack, changed, this, &TFmain::showUndoState);
    for (const auto changed : {&QUndoStack::undoTextChanged, &QUndoStack::redoTextChanged})
        connect(stack, changed, this, &TFmain::showUndoState);
    showUndoState();
    // The speed buttons' ids are their increments. Whichever way a button
    // goes down, the increment follows it.
    speedGroup->setId(MAPSPD001, 1);
    speedGroup->setId(MAPSPD008, 8);
    speedGroup->setId(MAPSPD016, 16);
    speedGroup->setId(MAPSPD064, 64);
    speedGroup->setId(MAPSPD128, 128);
    // idToggled also fires for the button going up: pressing MAPSPD064 while MAPSPD016 is down
    // gives (16, false) and (64, true), and only MAPSPDClick(64) runs.
    connect(speedGroup, &QButtonGroup::idToggled, this, [this](int increment, bool down) {
        if (down)
            guarded([&] { mapCommands_.MAPSPDClick(increment); });
    });
}

void TFmain::buildMapArea()
{
    ScrollBox1 = new MapArea(centre_);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameShape(QFrame::Panel);
    ScrollBox1->setFrameShadow(QFrame::Sunken);
    ScrollBox1->setLineWidth(2);
    // Not resizable: the content keeps the size setViewSize gives it, and the bars appear when it
    // is larger than the viewport.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Both bars start with the same single step; setScrollIncrement keeps them equal.
    ScrollBox1->horizontalScrollBar()->setSingleStep(startIncrement);
    ScrollBox1->verticalScrollBar()->setSingleStep(startIncrement);

    mapContent = new QWidget;
    mapContent->setObjectName(QStringLiteral("mapContent"));
    // The image and the marker share mapContent, whose size follows the image's; the marker is
    // raised to stay above the image.
    IMGMAP = new MapImage(mapContent);
    IMGMAP->setObjectName(QStringLiteral("IMGMAP"));
    IMGMAP->setGeometry(0, 0, 652, 560);
    TARGET = new TargetMarker(mapContent);
    TARGET->setObjectName(QStringLiteral("TARGET"));
    TARGET->raise();
    // The press position is passed on split into x and y.
    connect(IMGMAP, &MapImage::pressed, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at) {
                guarded([&] { mapCommands_.IMGMAPMouseDown(button, shift, at.x(), at.y()); });
            });
    connect(IMGMAP, &MapImage::released, this, [this](Qt::MouseButton button, QPoint at) {
        guarded([&] { mapCommands_.IMGMAPMouseUp(button, at.x(), at.y()); });
    });
    connect(IMGMAP, &MapImage::doubleClicked, this,
            [this] { guarded([&] { mapCommands_.IMGMAPDblClick(); }); });
    connect(TARGET, &TargetMarker::frameChanged, this,
            [this] { guarded([&] { mapCommands_.TARGETFrameChanged(); }); });
    mapContent->resize(IMGMAP->size());
    ScrollBox1->setWidget(mapContent);

    Splitter1 = new SplitterBar(centre_);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    connect(Splitter1, &SplitterBar::dragged, this, &TFmain::dragSplitter);
}

void TFmain::buildPanel()
{
    Panel1 = new QWidget(centre_);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The panel is sized to its design before Anchors records the children's places against it.
    Panel1->resize(panelDesign);
    auto* panel = new Anchors(Panel1, panelDesign);
    constexpr Qt::Edges topLeft = Qt::TopEdge | Qt::LeftEdge;
    constexpr Qt::Edges topRight = Qt::TopEdge | Qt::RightEdge;
    constexpr Qt::Edges topStretch = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge;
    constexpr Qt::Edges all = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;

    const auto label = [](QWidget* parent, const QString& name, const QString& text) {
        auto* result = new QLabel(text, parent);
        result->setObjectName(name);
        return result;
    };
    Label2 = label(Panel1, QStringLiteral("Label2"), QStringLiteral("Размер карты"));
    panel->add(Label2, QPoint(8, 11), topLeft);
    Label3 = label(Panel1, QStringLiteral("Label3"), QString());
    panel->add(Label3, QPoint(8, 24), topLeft);

    SPINX = new IntegerSpin(Panel1);
    SPINX->setObjectName(QStringLiteral("SPINX"));
    SPINX->setValue(0);
    panel->add(SPINX, QRect(133, 16, 57, 22), topRight);
    SPINY = new IntegerSpin(Panel1);
    SPINY->setObjectName(QStringLiteral("SPINY"));
    SPINY->setValue(0);
    panel->add(SPINY, QRect(197, 16, 57, 22), topRight);
    Button1 = new QPushButton(QStringLiteral("Find"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    panel->add(Button1, QRect(261, 14, 41, 25), topRight);
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([&] { Button1Click(); }); });

    GroupBox2 = new QGroupBox(QStringLiteral("Действия мышью"), Panel1);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    // The caption sits on the frame's top line, so that the children's
    // places count from the box's top edge.
    GroupBox2->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; top: -1px; padding: 0 2px; }"));
    panel->add(GroupBox2, QRect(QPoint(8, 48), groupDesign), topStretch);
    auto* group = new Anchors(GroupBox2, groupDesign);
    // The captions keep room for their widest texts; the track bar and the
    // progress bar start after them, so that no caption lies over a bar.
    Label1 = label(GroupBox2, QStringLiteral("Label1"), radiusCaption + QStringLiteral("10"));
    // Label1 starts showing 10 but keeps room for the caption with 100, so the track bar at x =
    // 144 never runs under it.
    group->add(Label1, QPoint(8, 16), topLeft, {radiusCaption + QStringLiteral("100")});
    TrackBar1 = new QSlider(Qt::Horizontal, GroupBox2);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(0, 100);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setValue(10);
    // Until the first change the tooltip shows a fixed "5".
    TrackBar1->setToolTip(QStringLiteral("5"));
    group->add(TrackBar1, QRect(144, 8, 146, 33), topStretch);
    connect(TrackBar1, &QSlider::valueChanged, this,
            [this] { guarded([&] { TrackBar1Change(); }); });
    Label4 = label(GroupBox2, QStringLiteral("Label4"), QString());
    // Label4 starts empty; it shows the press text from setPressText, and the import caption while
    // importing, and keeps room for the latter.
    group->add(Label4, QRect(8, 40, 94, 16), topLeft, {importCaption});
    ProgressBar1 = new QProgressBar(GroupBox2);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    group->add(ProgressBar1, QRect(104, 40, 177, 17), topStretch);
    // Hidden until an import's started hook shows it.
    ProgressBar1->hide();

    // The point list and the description memo, bound through DataSource1.
    dataSource1_.attach(pointTable());
    // dataSource1_ is attached before the grid and the memo are made, as both are built on it.
    DBMAP = new PointGrid(dataSource1_, Panel1);
    DBMAP->setObjectName(QStringLiteral("DBMAP"));
    // The grid's Delete key, title clicks and double clicks run the same handlers as the menu and
    // the hot keys.
    DBMAP->onDeleteKey = [this] {
        N2Click();
    };
    DBMAP->onTitleClick = [this](int column) {
        DBMAPTitleBtnClick(column);
    };
    DBMAP->onDoubleClick = [this](int x, int y) {
        DBMAPDblClick(x, y);
    };
    panel->add(DBMAP, QRect(QPoint(1, 120), gridDesign), all);
    DBMemo1 = new DBMemo(dataSource1_, QStringLiteral("DESC"), Panel1);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    // The memo spans the full design width along the bottom, 65 high, keeping the left, right and
    // bottom edges so it stays at the bottom as the panel grows.
    panel->add(DBMemo1, QRect(0, panelDesign.height() - 65, panelDesign.width(), 65),
               Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    // The designed width is the least at first start: wider when the grid's
    // titles need it in the font in use.
    const int gridMargins = panelDesign.width() - gridDesign.width();
    // For example, a grid hint of 340 gives 340 plus the margin panelWidth minus 305, so the panel
    // starts 35 pixels wider than designed.
    Panel1->resize(std::max(panelDesign.width(), DBMAP->minimumSizeHint().width() + gridMargins),
                   panelDesign.height());
}

void TFmain::buildGridBar()
{
    GridBar = new SideBandMenu(QStringLiteral("Редактор"), this);
    GridBar->setObjectName(QStringLiteral("GridBar"));
    const auto item = [this](const QString& name, const QString& text, const QString& icon,
                             void (TFmain::*command)()) {
        // Each action gets a 16-pixel icon and runs its handler through guarded.
        QAction* action = GridBar->addAction(kelvoraIcon(icon, menuIconSize), text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this,
                [this, command] { guarded([&] { (this->*command)(); }); });
    };
    item(QStringLiteral("N1"), QStringLiteral("Добавить точку"), QStringLiteral("point_add"),
         &TFmain::N1Click);
    GridBar->addSeparator();
    item(QStringLiteral("N3"), QStringLiteral("Редактировать точку"), QStringLiteral("point_edit"),
         &TFmain::N3Click);
    GridBar->addSeparator();
    item(QStringLiteral("N2"), QStringLiteral("Удалить точку"), QStringLiteral("point_delete"),
         &TFmain::N2Click);
    GridBar->addSeparator();
    item(QStringLiteral("N4"), QStringLiteral("Экспортировать точки"),
         QStringLiteral("export_points"), &TFmain::N4Click);

    DBMAP->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBMAP, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
        // The request position is in viewport coordinates, so it is mapped from the viewport, not
        // from the grid itself.
        guarded([&] { GridBar->popup(DBMAP->viewport()->mapToGlobal(at)); });
    });
}

void TFmain::buildPointLayer()
{
    // The map asks this for a tooltip at a point; it is empty when the layer is off or no point is
    // there.
    IMGMAP->tooltipAt = [this](QPoint at) {
        return pointTooltipAt(at);
    };
    connect(MAPPOINTS, &QToolButton::toggled, this,
            [this] { guarded([&] { MAPPOINTSToggle(); }); });
    // A change of the listed records, of the current one or of the filter
    // (which may end the search circle) redraws the layer; so does a scroll,
    // as names are placed over the whole window.
    connect(&listedPoints_, &VisiblePointIndex::changed, this, &TFmain::repaintPointLayer);
    connect(&pointTable(), &PointTable::currentChanged, this, &TFmain::repaintPointLayer);
    connect(ScrollBox1->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &TFmain::repaintPointLayer);
    connect(ScrollBox1->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &TFmain::repaintPointLayer);
    // Applies the current check state once; MAPPOINTS starts checked, so this installs the
    // overlay.
    MAPPOINTSToggle();
}

// The map area takes what the panel and the splitter leave.
void TFmain::layoutCentre()
{
    // Setting Panel1's geometry sends a resize event, which eventFilter turns into another
    // layoutCentre; the flag makes that nested call return at once.
    if (layingOut_)
        return;
    layingOut_ = true;
    const int width = centre_->width();
    const int height = centre_->height();
    // The panel keeps its width even when the window is too narrow for it.
    const int panel = Panel1->width();
    // For a centre 1000 wide and a panel 320 wide: the map takes x 0 to 678 (width 679), the
    // splitter x 679, and the panel x 680 to 999.
    ScrollBox1->setGeometry(0, 0, std::max(0, width - panel - 1), height);
    Splitter1->setGeometry(width - panel - 1, 0, 1, height);
    Panel1->setGeometry(width - panel, 0, panel, height);
    layingOut_ = false;
}

void TFmain::dragSplitter(int dx)
{
    // dx > 0 drags right and narrows the panel. With a centre 1000 wide the panel stays within 30
    // to 969; if the centre is under 61 wide, both bounds are 30.
    const int most = std::max(minimumSide, centre_->width() - 1 - minimumSide);
    const int width = std::clamp(Panel1->width() - dx, minimumSide, most);
    Panel1->resize(width, Panel1->height());
    layoutCentre();
}

bool TFmain::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the widgets handle their own resize too.
    if (event->type() == QEvent::Resize && (watched == centre_ || watched == Panel1)) {
        guarded([&] { layoutCentre(); });
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        // A key press travels from the focused control up to the window;
        // only its first stop, the control it was meant for, is seen here.
        QWidget* first = focusWidget() ? focusWidget() : this;
        if (watched == first) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const UndoKey undoKey = undoKeyOf(key->key(), key->modifiers());
            // A text field or a cell editor undoes its own typing.
            if (undoKey != UndoKey::None && !isTextField(first)) {
                guarded([&] {
                    if (undoKey == UndoKey::Undo)
                        baseCommands_.history().undo();
                    else
                        baseCommands_.history().redo();
                });
                // The undo key is consumed, so the control never sees it.
                return true;
            }
            // Other keys run their hot key and still go on to the control.
            guarded([&] { FormKeyDown(key->key(), key->modifiers()); });
        }
    }
    return false;
}

namespace {

// The local files a drag carries; empty when it carries anything else.
QStringList droppedFiles(const QMimeData* data)
{
    QStringList files;
    // A drag without URLs, or with any URL that is not a local file, gives an empty list, so mixed
    // drags are refused whole.
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files << url.toLocalFile();
    }
    return files;
}

} // namespace

void TFmain::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepted only when every URL is a local file.
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TFmain::dropEvent(QDropEvent* event)
{
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // Opened after the drop has ended: its questions must not run inside
    // the drag and drop's own loop.
    QMetaObject::invokeMethod(
        this, [this, files] { guarded([&] { mapCommands_.openFiles(files); }); },
        Qt::QueuedConnection);
}

TFmain::UndoKey TFmain::undoKeyOf(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad flag is dropped, so only Ctrl and Shift are compared: Ctrl+Z undoes, Ctrl+Shift+Z
    // or Ctrl+Y redoes, and any extra modifier such as Alt gives None.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (key == Qt::Key_Z && held == Qt::ControlModifier)
        return UndoKey::Undo;
    if ((key == Qt::Key_Z && held == (Qt::ControlModifier | Qt::ShiftModifier)) ||
        (key == Qt::Key_Y && held == Qt::ControlModifier))
        return UndoKey::Redo;
    return UndoKey::None;
}

bool TFmain::isTextField(const QWidget* widget)
{
    // Controls that keep their own undo of typing, so the window's undo keys leave them alone.
    return qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

void TFmain::showUndoState()
{
    const UndoHistory& history = baseCommands_.history();
    // Enabled state and tooltips come from the history; with nothing to undo or redo the button is
    // disabled.
    UndoButton->setEnabled(history.canUndo());
    UndoButton->setToolTip(history.undoHint());
    RedoButton->setEnabled(history.canRedo());
    RedoButton->setToolTip(history.redoHint());
}

// Hot keys -------------------------------------------------------------

void TFmain::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Each function key is tested on its own; F6 and F7 need an open table, while F8 goes to
    // N2Click, which shows the closed-base message itself.
    PointTable& table = pointTable();
    // The function keys ignore the modifiers.
    if (key == Qt::Key_F1)
        ToolButton16Click();
    if (key == Qt::Key_F3)
        MAPSEARCH->setChecked(true);
    if (key == Qt::Key_F4)
        MAPSEARCHEDIT->setChecked(true);
    if (key == Qt::Key_F5)
        mapCommands_.MAPSEARCHREFRESHClick();
    if (key == Qt::Key_F6 && table.isOpen()) {
        table.edit();
        editRecord();
    }
    if (key == Qt::Key_F7 && table.isOpen())
        mapCommands_.GoToPoint(table.fieldByName(u"X").asInteger(),
                               table.fieldByName(u"Y").asInteger());
    if (key == Qt::Key_F8)
        N2Click();
    // toggle emits toggled, which runs MAPPOINTSToggle to add or drop the layer.
    if (key == Qt::Key_F9)
        MAPPOINTS->toggle();
    if (key == Qt::Key_F10)
        ToolButton7Click();

    // Panning: the keypad digits with Ctrl alone and no mouse button held.
    if (!modifiers.testFlag(Qt::KeypadModifier) ||
        (modifiers & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) != Qt::ControlModifier ||
        QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    // Keypad 4, 6, 8 and 2 step one way; 7, 1, 9 and 3 step two ways, for example 7 steps up and
    // left; 5 and other keys do nothing.
    switch (key) {
    case Qt::Key_4:
        mapCommands_.scrollStepLeft();
        break;
    case Qt::Key_6:
        mapCommands_.scrollStepRight();
        break;
    case Qt::Key_8:
        mapCommands_.scrollStepUp();
        break;
    case Qt::Key_2:
        mapCommands_.scrollStepDown();
        break;
    case Qt::Key_7:
        mapCommands_.scrollStepUp();
        mapCommands_.scrollStepLeft();
        break;
    case Qt::Key_1:
        mapCommands_.scrollStepDown();
        mapCommands_.scrollStepLeft();
        break;
    case Qt::Key_9:
        mapCommands_.scrollStepUp();
        mapCommands_.scrollStepRight();
        break;
    case Qt::Key_3:
        mapCommands_.scrollStepDown();
        mapCommands_.scrollStepRight();
        break;
    default:
        break;
    }
}

// The map as the map commands see it ------------------------------------

QSize TFmain::pictureSize() const
{
    // The picture's own size, against viewSize, which is the image widget's displayed size.
    return IMGMAP->pictureSize();
}

QSize TFmain::viewSize() const
{
    return IMGMAP->size();
}

void TFmain::setPicture(const MapPicture& picture)
{
    // Label3 and the grid's coordinate range follow the picture's native size, not the zoomed one.
    IMGMAP->setPicture(picture);
    const QSize native = IMGMAP->pictureSize();
    Label3->setText(sizeLabel(native.width(), native.height()));
    DBMAP->setCoordinateExtent(native);
}

void TFmain::setViewSize(QSize size)
{
    IMGMAP->resize(size);
    // The content is resized with the image so the scroll range matches it.
    mapContent->resize(size);
    // A go-to after the zoom centres with the bars the new size brings.
    static_cast<MapArea*>(ScrollBox1)->settleScrollBars();
}

QSize TFmain::clientSize() const
{
    // The viewport, inside the frame and the bars; outerSize includes both.
    return ScrollBox1->viewport()->size();
}

QSize TFmain::outerSize() const
{
    return ScrollBox1->size();
}

int TFmain::scrollPosition(Qt::Orientation axis) const
{
    return axis == Qt::Horizontal ? ScrollBox1->horizontalScrollBar()->value()
                                  : ScrollBox1->verticalScrollBar()->value();
}

void TFmain::setScrollPosition(Qt::Orientation axis, int position)
{
    QScrollBar* bar = axis == Qt::Horizontal ? ScrollBox1->horizontalScrollBar()
                                             : ScrollBox1->verticalScrollBar();
    bar->setValue(position); // the bar clamps to 0 .. its maximum
}

int TFmain::scrollIncrement() const
{
    // Read from the horizontal bar only; setScrollIncrement keeps the two equal.
    return ScrollBox1->horizontalScrollBar()->singleStep();
}

void TFmain::setScrollIncrement(int increment)
{
    ScrollBox1->horizontalScrollBar()->setSingleStep(increment);
    ScrollBox1->verticalScrollBar()->setSingleStep(increment);
}

void TFmain::repaintArea()
{
    // repaint paints at once, unlike the deferred update used for the point layer.
    ScrollBox1->repaint();
}

void TFmain::repaintPicture()
{
    IMGMAP->repaint();
}

void TFmain::hideMarker()
{
    // Only stops and hides; resetMarker also rewinds the animation to frame 0.
    TARGET->stop();
    TARGET->hide();
}

void TFmain::showMarker(QPoint at)
{
    // Moved before it is shown, raised over the image, and its animation started last.
    TARGET->move(at);
    TARGET->show();
    TARGET->raise();
    TARGET->start();
}

void TFmain::resetMarker()
{
    TARGET->stop();
    TARGET->setFrame(0);
    TARGET->hide();
}

void TFmain::setPressText(const QString& text)
{
    Label4->setText(text);
}

int TFmain::searchRadius() const
{
    return TrackBar1->value();
}

bool TFmain::addMode() const
{
    // The mode group is exclusive, so false means the search mode is down.
    return MAPSEARCHEDIT->isChecked();
}

bool TFmain::fullSizeDown() const
{
    return ToolButton3->isChecked();
}

void TFmain::putFullSizeDown()
{
    ToolButton3->setChecked(true);
}

MapSettings TFmain::settings() const
{
    MapSettings settings;
    // The home folder is filled even without the settings window; the other fields then keep their
    // defaults.
    settings.exeDir = place_.homeFolder;
    if (!Fsettings)
        return settings;
    settings.refresh = Fsettings->MAPREFRESH()->isChecked();
    settings.openBaseWithPicture = Fsettings->BASEOPENWITHIMG()->isChecked();
    settings.basePathIsPicture = Fsettings->BASEPATHISPICT()->isChecked();
    settings.baseDirectory = Fsettings->DirectoryEdit1()->text();
    return settings;
}

void TFmain::editRecord()
{
    if (Fedit)
        prompts().showModal(*Fedit);
}

std::optional<Slot> TFmain::pointAt(QPoint at) const
{
    // With the layer off no point is picked, so tooltips and picks need the layer shown; the view
    // uses the visible rectangle and an empty exposed one.
    if (!MAPPOINTS->isChecked())
        return std::nullopt;
    return kelvora::pointAt(listedPoints_.index(), layerView(IMGMAP->visibleRect(), QRect()), at,
                            pointBase_.table().currentSlot());
}

// The point layer ----------------------------------------------------------

void TFmain::MAPPOINTSToggle()
{
    if (!MAPPOINTS->isChecked()) {
        // A null overlay removes the painter; the callback installed below paints the layer on
        // each paint of the image.
        IMGMAP->setOverlay(nullptr);
        return;
    }
    IMGMAP->setOverlay([this](QPainter& painter, const QRect& visible, const QRect& exposed) {
        paintPointLayer(painter, visible, exposed);
    });
}

LayerView TFmain::layerView(const QRect& visible, const QRect& exposed) const
{
    // Native picture size, displayed size, then the visible and the exposed rectangles.
    return {IMGMAP->pictureSize(), IMGMAP->size(), visible, exposed};
}

void TFmain::paintPointLayer(QPainter& painter, const QRect& visible, const QRect& exposed)
{
    // Names in the desktop's own font, not the window's designed small one.
    painter.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    pointLayer_.paint(painter, pointBase_.table(), listedPoints_.index(),
                      layerView(visible, exposed), mapCommands_.searchCircle());
    // Names left for later frames come with the next event loop turn.
    if (!pointLayer_.lastFrame().complete)
        QTimer::singleShot(0, IMGMAP, [map = IMGMAP] { map->update(); });
}

QString TFmain::pointTooltipAt(QPoint at) const
{
    const std::optional<Slot> slot = pointAt(at);
    return slot ? pointTooltip(pointBase_.table(), *slot) : QString();
}

void TFmain::repaintPointLayer()
{
    // update is deferred and merged with other requests, so many changes in one turn give one
    // paint.
    if (MAPPOINTS->isChecked())
        IMGMAP->update();
}

MapPicture TFmain::shownPicture() const
{
    return IMGMAP->picture();
}

Zoom TFmain::zoomDown() const
{
    // Half, three quarters and fit are tested in turn; with none of them down the zoom is full.
    if (ToolButton2->isChecked())
        return Zoom::Half;
    if (ToolButton4->isChecked())
        return Zoom::ThreeQuarters;
    if (ToolButton5->isChecked())
        return Zoom::Fit;
    return Zoom::Full;
}

void TFmain::putZoomDown(Zoom zoom)
{
    // Checks the matching button without emitting clicked, so no zoom command runs.
    switch (zoom) {
    case Zoom::Full:
        ToolButton3->setChecked(true);
        break;
    case Zoom::Half:
        ToolButton2->setChecked(true);
        break;
    case Zoom::ThreeQuarters:
        ToolButton4->setChecked(true);
        break;
    case Zoom::Fit:
        ToolButton5->setChecked(true);
        break;
    }
}

void TFmain::updatePictureArea(const QRect& area)
{
    IMGMAP->updatePictureArea(area);
}

// Commands -------------------------------------------------------------

void TFmain::closeEvent(QCloseEvent* event)
{
    // Refused first, so any early return inside guarded leaves the window open; it is accepted
    // only once the unsaved changes are settled.
    event->ignore();
    guarded([&] {
        if (!baseCommands_.settleUnsavedChanges())
            return;
        event->accept();
        // The decode stops at its next band rather than run on to the exit.
        mapCommands_.cancelPictureLoad();
        // An edit window left open would keep the program running.
        if (Fedit && Fedit->isVisible())
            Fedit->reject();
    });
}

BaseImport::Hooks TFmain::importHooks()
{
    // The grid, the memo and the edit window are unbound for the merge,
    // and the table's notifications held so that it ends in one reset.
    BaseImport::Hooks hooks;
    hooks.started = [this] {
        Label4->setText(importCaption);
        // Each import starts the bar at 0; setMaximum sets the range and advance steps by one,
        // returning the new value.
        ProgressBar1->setValue(0);
        ProgressBar1->show();
    };
    hooks.finished = [this] {
        ProgressBar1->hide();
    };
    hooks.choices = [] {
        BaseImport::Choices choices;
        // Without the settings window the defaults stand; the name rule takes the first checked of
        // Replace, Add and Next and otherwise keeps its default.
        if (!Fsettings)
            return choices;
        choices.noQuestion = Fsettings->IMPNOQUESTION()->isChecked();
        choices.diffPoint = Fsettings->IMPDIFFPOINT()->isChecked();
        if (Fsettings->IMPNAMES_REPLACE()->isChecked())
            choices.names = BaseImport::NameRule::Replace;
        else if (Fsettings->IMPNAMES_ADD()->isChecked())
            choices.names = BaseImport::NameRule::Add;
        else if (Fsettings->IMPNAMES_NEXT()->isChecked())
            choices.names = BaseImport::NameRule::Next;
        return choices;
    };
    hooks.detach = [this] {
        dataSource1_.detach();
        importHold_.emplace(pointTable());
    };
    hooks.attach = [this] {
        // Only a held import reattaches, so attach without a detach does nothing; the hold is
        // released before the grid and the memo bind again.
        if (importHold_) {
            importHold_.reset();
            dataSource1_.attach(pointTable());
        }
    };
    hooks.setMaximum = [this](int maximum) {
        ProgressBar1->setRange(0, maximum);
    };
    hooks.advance = [this] {
        ProgressBar1->setValue(ProgressBar1->value() + 1);
        return ProgressBar1->value();
    };
    hooks.repaint = [this] {
        ProgressBar1->repaint();
    };
    return hooks;
}

void TFmain::ToolButton7Click()
{
    if (Fsettings)
        prompts().showModal(*Fsettings);
}

void TFmain::ToolButton16Click()
{
    if (Fabout)
        prompts().showModal(*Fabout);
}

void TFmain::Button1Click()
{
    // Goes to the spins' entries, as DBMAPDblClick does with the grid's coordinates.
    mapCommands_.GoToPoint(SPINX->entry(), SPINY->entry());
}

void TFmain::TrackBar1Change()
{
    const QString radius = QString::number(TrackBar1->value());
    // The tooltip and the caption follow the value, replacing the fixed starting tooltip.
    TrackBar1->setToolTip(radius);
    Label1->setText(radiusCaption + radius);
}

// Point list ------------------------------------------------------------

void TFmain::DBMAPTitleBtnClick(int column)
{
    const int field = DBMAP->pointModel().fieldOfColumn(column);
    // A column with no field, negative from fieldOfColumn, is not sortable; otherwise the sort is
    // descending when the column's marker is Down and ascending otherwise.
    if (field < 0)
        return;
    PointTable& table = pointTable();
    table.setSortFields(table.fields()[std::size_t(field)].name);
    table.sort(DBMAP->marker(column) == PointGrid::Marker::Down
                   ? SortOptions(SortOption::Descending)
                   : SortOptions());
}

void TFmain::DBMAPDblClick(int x, int y)
{
    mapCommands_.GoToPoint(x, y);
}

void TFmain::N1Click()
{
    PointTable& table = pointTable();
    if (!table.isOpen()) {
        prompts().message(closedBaseText);
        return;
    }
    // The new record gets OBR false before editing; when editNewPoint returns a slot the map goes
    // to it, and with no slot nothing more happens.
    table.append();
    table.fieldByName(u"OBR").setAsBoolean(false);
    if (const std::optional<Slot> added = mapCommands_.editNewPoint())
        mapCommands_.goToRecord(*added);
}

void TFmain::N3Click()
{
    PointTable& table = pointTable();
    if (!table.isOpen()) {
        prompts().message(closedBaseText);
        return;
    }
    // The record goes into the edit state before the modal edit window opens on it.
    table.edit();
    editRecord();
}

void TFmain::N4Click()
{
    baseCommands_.exportPoints();
}

void TFmain::N2Click()
{
    PointTable& table = pointTable();
    if (!table.isOpen()) {
        prompts().message(closedBaseText);
        return;
    }
    Prompts::Question question;
    question.text = deleteQuestionText;
    // Deletes only on Yes; any other answer keeps the record.
    if (prompts().ask(question) == Prompts::Button::Yes)
        table.deleteRecord();
}

} // namespace kelvora
