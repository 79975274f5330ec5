#pragma once

#include "basecommands.h"
#include "datasource.h"
#include "mapcommands.h"
#include "mapviewport.h"
#include "pointbase.h"
#include "pointlayer.h"
#include "settingsplace.h"
#include "tfsettings.h"
#include "visiblepoints.h"

#include <QMainWindow>
#include <memory>
#include <optional>

class QButtonGroup;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolBar;
class QToolButton;

namespace kelvora {

class DBMemo;
class IntegerSpin;
class MapImage;
class PointGrid;
class SettingsFile;
class SideBandMenu;
class SplitterBar;
class TargetMarker;

// The main window "Kelvora": the tool bar, the map area, the panel with the
// point list, the hot keys and the grid's popup commands. It owns the open
// base (PointBase), the commands that act on it and on the map, and the
// settings file. Its controls carry their names as object names; the map
// commands reach them through the MapViewport the window is.
class TFmain : public QMainWindow, private MapViewport
{
    Q_OBJECT

public:
    static constexpr int restoredWidth = 790;
    static constexpr int restoredHeight = 570;
    static constexpr int panelWidth = 310;

    // Creating the window runs FormCreate: maximised, ExeDir worked out and
    // the settings file created on "settings.ini" in ExeDir when that folder
    // is writable, else in the user's configuration folder.
    explicit TFmain(QWidget* parent = nullptr);
    ~TFmain() override;

    // The executable's directory, ending in "/".
    const QString& exeDir() const { return exeDir_; }
    SettingsFile& settingsFile() { return *settingsFile_; }
    // Where the settings file and the default bases folder are.
    const SettingsPlace& settingsPlace() const { return place_; }
    // The open base and its table PointTable.
    PointBase& pointBase() { return pointBase_; }
    PointTable& pointTable() { return pointBase_.table(); }
    // The import source IMPBase.
    PointTable& impBase() { return baseCommands_.importSource(); }
    // The base file commands: the format object, the dialogs, the import.
    BaseCommands& baseCommands() { return baseCommands_; }
    // The map commands and the map view's state.
    MapCommands& mapCommands() { return mapCommands_; }
    // The data link of the grid, the description memo and the edit window.
    DataSource& dataSource1() { return dataSource1_; }
    // The controls the settings window restores and stores.
    MainWindowControls settingsControls() const;

    // Hot keys; the key press is not consumed.
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // The settings window and the about and help window, modally.
    void ToolButton7Click();
    void ToolButton16Click();
    // "Find": go to (SPINX, SPINY).
    void Button1Click();
    // The radius's tooltip and caption follow its value.
    void TrackBar1Change();
    // The point layer is drawn over the map while MAPPOINTS is down.
    void MAPPOINTSToggle();

    // The point list: a title click sorts by its column (descending when its
    // marker is down, before the marker advances); a double click goes to
    // the current point.
    void DBMAPTitleBtnClick(int column);
    void DBMAPDblClick(int x, int y);

    // The grid's popup commands: add, delete and edit a point, and export
    // the listed points to CSV or GeoJSON.
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Pictures and base files dropped on the window open as if given on the
    // command line.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Asks about unsaved changes first; Cancel or a failed save keeps the window.
    void closeEvent(QCloseEvent* event) override;

private:
    // MapViewport.
    QSize pictureSize() const override;
    QSize viewSize() const override;
    void setPicture(const MapPicture& picture) override;
    void setViewSize(QSize size) override;
    QSize clientSize() const override;
    QSize outerSize() const override;
    int scrollPosition(Qt::Orientation axis) const override;
    void setScrollPosition(Qt::Orientation axis, int position) override;
    int scrollIncrement() const override;
    void setScrollIncrement(int increment) override;
    void repaintArea() override;
    void repaintPicture() override;
    void hideMarker() override;
    void showMarker(QPoint at) override;
    void resetMarker() override;
    void setPressText(const QString& text) override;
    int searchRadius() const override;
    bool addMode() const override;
    bool fullSizeDown() const override;
    void putFullSizeDown() override;
    MapSettings settings() const override;
    void editRecord() override;
    std::optional<Slot> pointAt(QPoint at) const override;
    MapPicture shownPicture() const override;
    Zoom zoomDown() const override;
    void putZoomDown(Zoom zoom) override;
    void updatePictureArea(const QRect& area) override;

    void FormCreate();
    void buildToolBar();
    void buildMapArea();
    void buildPanel();
    void buildGridBar();
    void buildPointLayer();
    // Where the layer is drawn: the picture's sizes and the parts given.
    LayerView layerView(const QRect& visible, const QRect& exposed) const;
    void paintPointLayer(QPainter& painter, const QRect& visible, const QRect& exposed);
    QString pointTooltipAt(QPoint at) const;
    void repaintPointLayer();
    BaseImport::Hooks importHooks();
    void layoutCentre();
    void dragSplitter(int dx);
    QToolButton* addToolButton(const QString& name, const QString& hint, const QString& icon);
    void addSeparator(int width);
    // Undo and redo: their keys everywhere but in a text field or a cell
    // editor, and their buttons showing what they would do.
    enum class UndoKey { None, Undo, Redo };
    static UndoKey undoKeyOf(int key, Qt::KeyboardModifiers modifiers);
    static bool isTextField(const QWidget* widget);
    void showUndoState();

    QString exeDir_;
    SettingsPlace place_;
    std::unique_ptr<SettingsFile> settingsFile_;
    PointBase pointBase_;
    BaseCommands baseCommands_{pointBase_};
    MapCommands mapCommands_{baseCommands_, *this};
    DataSource dataSource1_;
    // The records the grid lists, by place, and the layer that draws them.
    VisiblePointIndex listedPoints_{pointBase_.table()};
    PointLayer pointLayer_;
    QWidget* centre_ = nullptr;
    bool layingOut_ = false;
    // Whether the import has unbound the views: their notifications are held.
    std::optional<NotificationHold> importHold_;

    // The controls, by their names.
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButton4 = nullptr;
    QToolButton* ToolButton3 = nullptr;
    QToolButton* ToolButton5 = nullptr;
    QToolButton* MAPSEARCHREFRESH = nullptr;
    QToolButton* MAPSEARCH = nullptr;
    QToolButton* MAPSEARCHEDIT = nullptr;
    QToolButton* MAPSPD001 = nullptr;
    QToolButton* MAPSPD008 = nullptr;
    QToolButton* MAPSPD016 = nullptr;
    QToolButton* MAPSPD064 = nullptr;
    QToolButton* MAPSPD128 = nullptr;
    QToolButton* ToolButton12 = nullptr;
    QToolButton* ToolButton14 = nullptr;
    QToolButton* ToolButton6 = nullptr;
    QToolButton* ToolButton10 = nullptr;
    QToolButton* UndoButton = nullptr;
    QToolButton* RedoButton = nullptr;
    QToolButton* ToolButton7 = nullptr;
    QToolButton* ToolButton16 = nullptr;
    QToolButton* MAPPOINTS = nullptr;
    QButtonGroup* zoomGroup = nullptr;
    QButtonGroup* modeGroup = nullptr;
    QButtonGroup* speedGroup = nullptr;

    QScrollArea* ScrollBox1 = nullptr;
    QWidget* mapContent = nullptr; // the scrolled content holding the picture
    MapImage* IMGMAP = nullptr;
    TargetMarker* TARGET = nullptr;
    SplitterBar* Splitter1 = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    IntegerSpin* SPINX = nullptr;
    IntegerSpin* SPINY = nullptr;
    QPushButton* Button1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label1 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* Label4 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    PointGrid* DBMAP = nullptr;
    DBMemo* DBMemo1 = nullptr;
    SideBandMenu* GridBar = nullptr;
};

} // namespace kelvora
