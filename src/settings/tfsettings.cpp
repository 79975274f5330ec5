/*
 * Builds the settings dialog from fixed-size group boxes laid out by Anchors, and binds each
 * stored key to a pair of closures in keys_. One closure reads the file into a control; the other
 * adds that control's state to a SettingsWrites batch. The constructor builds the controls first
 * and then the key table, which captures the control pointers and so needs them to exist; after
 * that it runs every read closure in table order. Besides its own controls, the table covers the
 * main-window controls that MainWindowControls supplies and skips the null ones. Saving runs every
 * write closure and commits the batch with one SettingsFile::write.
 */
#include "tfsettings.h"

#include "anchors.h"
#include "directoryedit.h"
#include "guard.h"
#include "settingsfile.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <algorithm>

namespace kelvora {

// One key of the file: how it is read into the controls and written from
// them. Reading and writing both walk the one table, in its order.
struct TFsettings::Key
{
    // Applies the file's value for this key to its control, passing the control's present state as
    // the default value.
    std::function<void()> read;
    // Adds the control's present state to the batch; nothing reaches the file here.
    std::function<void(SettingsWrites&)> write;
};

namespace {

// Section names of the settings file; several keys share each section.
const QString kBase = QStringLiteral("base");
const QString kSystem = QStringLiteral("system");
const QString kImp = QStringLiteral("imp");
const QString kSpeed = QStringLiteral("speed");
const QString kMapSearch = QStringLiteral("mapsearch");
const QString kPointLayer = QStringLiteral("pointlayer");

// Turning a radio button on turns the others of its group off; turning it
// off changes no other, so a group may end with no button on.
void setRadioOn(QRadioButton* button, bool on)
{
    // Turning a button on, or turning off one that is already off, goes straight through
    // setChecked.
    if (on || !button->isChecked()) {
        button->setChecked(on);
        return;
    }
    // Qt ignores setChecked(false) on the checked button of an auto-exclusive group, so
    // exclusivity is lifted for that one call and restored at once.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

// Creates a child control and sets its object name, by which it can be found, and its caption. A
// group box takes the caption as its title, other controls take it as their text, and
// DirectoryEdit takes none.
template <typename Control>
Control* make(QWidget* parent, const char* name, const QString& caption = {})
{
    auto* control = new Control(parent);
    control->setObjectName(QLatin1String(name));
    if constexpr (std::is_same_v<Control, QGroupBox>)
        control->setTitle(caption);
    else if constexpr (!std::is_same_v<Control, DirectoryEdit>)
        control->setText(caption);
    return control;
}

// The design is the least each box takes: captions wider in the font in use
// widen their controls, push the directory field right and grow the boxes,
// and the window grows with them.
Anchors* fitting(QWidget* container, QSize design)
{
    return new Anchors(container, design, Anchors::Sizing::AtLeastDesign);
}

// Edge sets passed to Anchors::add; each one includes the top edge.
constexpr Qt::Edges left = Qt::TopEdge | Qt::LeftEdge;
constexpr Qt::Edges right = Qt::TopEdge | Qt::RightEdge;
constexpr Qt::Edges both = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge;

} // namespace

// The order of the three calls matters: buildKeys captures the pointers that buildControls sets,
// and FormCreate runs the closures that buildKeys made. As a result the controls hold the file's
// values before the dialog is first shown. main is kept as a copy in main_.
TFsettings::TFsettings(SettingsFile& settingsFile, const MainWindowControls& main, QWidget* parent)
    : QDialog(parent), settingsFile_(settingsFile), main_(main)
{
    setObjectName(QStringLiteral("Fsettings"));
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // A fixed 8-point system font; fitting() lets a box grow past its design size when captions
    // are wider in this font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    setFont(font);
    // The same 692 by 346 that the dialog's own Anchors design uses below.
    setFixedSize(692, 346);

    buildControls();
    buildKeys();
    FormCreate();
}

TFsettings::~TFsettings() = default;

void TFsettings::buildControls()
{
    // Created in the tab order: GroupBox1, GroupBox2, FSOk, FSCansel, GroupBox3.
    groupBox1_ = make<QGroupBox>(this, "GroupBox1", QStringLiteral("Базы"));
    basePathIsPict_ = make<QRadioButton>(
        groupBox1_, "BASEPATHISPICT", QStringLiteral("Каталог баз совпадает с каталогом картинки"));
    basePathSpecial_ = make<QRadioButton>(groupBox1_, "BASEPATHSPECIAL",
                                          QStringLiteral("Все базы лежат в отдельном каталоге"));
    // Defaults set before the file is read. Each read closure passes the control's present state
    // as its fallback, so these become the values that a missing key leaves.
    basePathSpecial_->setChecked(true);
    directoryEdit1_ = make<DirectoryEdit>(groupBox1_, "DirectoryEdit1");
    baseOpenWithImg_ = make<QCheckBox>(
        groupBox1_, "BASEOPENWITHIMG",
        QStringLiteral("Открывать одноименную базу при открытии файла изображения, если не "
                       "найдена, создавать новую"));
    baseOpenWithImg_->setChecked(true);
    // Rectangles are design positions in pixels, relative to the group box that holds the control.
    Anchors* box = fitting(groupBox1_, QSize(673, 89));
    box->add(basePathIsPict_, QRect(8, 16, 265, 17), left);
    box->add(basePathSpecial_, QRect(8, 40, 241, 17), left);
    box->add(directoryEdit1_, QRect(264, 38, 401, 21), right);
    box->add(baseOpenWithImg_, QRect(8, 64, 657, 17), both);

    groupBox2_ = make<QGroupBox>(this, "GroupBox2", QStringLiteral("Различное"));
    mapRefresh_ = make<QCheckBox>(
        groupBox2_, "MAPREFRESH",
        QStringLiteral("Для тех, у кого при поиске карта обновляется плохо, включите эту галочку"));
    fitting(groupBox2_, QSize(673, 57))->add(mapRefresh_, QRect(8, 16, 657, 17), both);

    fsOk_ = make<QPushButton>(this, "FSOk", QStringLiteral("Сохранить"));
    fsOk_->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    fsOk_->setDefault(true);
    fsCansel_ = make<QPushButton>(this, "FSCansel", QStringLiteral("Cancel"));
    fsCansel_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    groupBox3_ = make<QGroupBox>(this, "GroupBox3", QStringLiteral("Импорт"));
    impNoQuestion_ = make<QCheckBox>(
        groupBox3_, "IMPNOQUESTION",
        QStringLiteral("Добавлять точки без вопросов, если название в базе отсутствует"));
    impNoQuestion_->setChecked(true);
    impDiffPoint_ = make<QCheckBox>(
        groupBox3_, "IMPDIFFPOINT",
        QStringLiteral(
            "Спрашивать о нужности добавления/замены, если названия совпадают, а точки нет."));
    impNames_ = make<QGroupBox>(groupBox3_, "IMPNAMES",
                                QStringLiteral("Действия по умолчанию при совпадении имен"));
    impNamesReplace_ =
        make<QRadioButton>(impNames_, "IMPNAMES_REPLACE", QStringLiteral("Заменять"));
    impNamesReplace_->setChecked(true);
    impNamesAdd_ = make<QRadioButton>(impNames_, "IMPNAMES_ADD", QStringLiteral("Добавлять"));
    impNamesNext_ = make<QRadioButton>(impNames_, "IMPNAMES_NEXT", QStringLiteral("Пропускать"));
    box = fitting(impNames_, QSize(257, 73));
    box->add(impNamesReplace_, QRect(16, 16, 81, 17), left);
    box->add(impNamesAdd_, QRect(16, 32, 81, 17), left);
    box->add(impNamesNext_, QRect(16, 48, 89, 17), left);
    box = fitting(groupBox3_, QSize(673, 137));
    box->add(impNoQuestion_, QRect(8, 16, 361, 17), left);
    box->add(impDiffPoint_, QRect(8, 32, 457, 17), left);
    box->add(impNames_, QRect(24, 56, 257, 73), left);

    // The three boxes keep one width; "Сохранить" stays at the right.
    box = fitting(this, QSize(692, 346));
    box->add(groupBox1_, QRect(8, 8, 673, 89), both);
    box->add(groupBox2_, QRect(8, 104, 673, 57), both);
    box->add(fsOk_, QRect(576, 312, 99, 25), right);
    box->add(fsCansel_, QRect(16, 312, 75, 25), left);
    box->add(groupBox3_, QRect(8, 168, 673, 137), both);
    // Centres the window on the primary screen's available area; with no primary screen the window
    // is not moved.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Only the button that can take focus from the keyboard counts; the
    // field's browse button is reached by the mouse.
    QWidget::setTabOrder(basePathIsPict_, basePathSpecial_);
    QWidget::setTabOrder(basePathSpecial_, directoryEdit1_);
    QWidget::setTabOrder(directoryEdit1_, baseOpenWithImg_);
    QWidget::setTabOrder(baseOpenWithImg_, mapRefresh_);
    QWidget::setTabOrder(mapRefresh_, fsOk_);
    QWidget::setTabOrder(fsOk_, fsCansel_);
    QWidget::setTabOrder(fsCansel_, impNoQuestion_);
    QWidget::setTabOrder(impNoQuestion_, impDiffPoint_);
    QWidget::setTabOrder(impDiffPoint_, impNamesReplace_);
    QWidget::setTabOrder(impNamesReplace_, impNamesAdd_);
    QWidget::setTabOrder(impNamesAdd_, impNamesNext_);

    // Each toggle, whether made by the user or by a read, reruns IMPDIFFPOINTClick inside guarded.
    connect(impDiffPoint_, &QCheckBox::toggled, this,
            [this] { guarded([this] { IMPDIFFPOINTClick(); }); });
    connect(fsOk_, &QPushButton::clicked, this, &TFsettings::FSOkPressed);
    // Cancel only rejects; FSOkPressed is the only path that writes the file.
    connect(fsCansel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TFsettings::buildKeys()
{
    // Captured by value: the file outlives the window.
    SettingsFile* file = &settingsFile_;
    // checkBox, radio and toggle build the same read/write pair and differ only in how a read sets
    // the control. radio goes through setRadioOn, so a stored false can turn a button off; the
    // other two use plain setChecked.
    auto checkBox = [file](QCheckBox* box, const QString& section, const QString& key) {
        return Key{[file, box, section, key] {
                       box->setChecked(file->readBool(section, key, box->isChecked()));
                   },
                   [box, section, key](SettingsWrites& out) {
                       out.setBool(section, key, box->isChecked());
                   }};
    };
    auto radio = [file](QRadioButton* button, const QString& section, const QString& key) {
        return Key{[file, button, section, key] {
                       setRadioOn(button, file->readBool(section, key, button->isChecked()));
                   },
                   [button, section, key](SettingsWrites& out) {
                       out.setBool(section, key, button->isChecked());
                   }};
    };
    auto toggle = [file](QAbstractButton* button, const QString& section, const QString& key) {
        // In a group that keeps one button down, Qt ignores raising that one.
        return Key{[file, button, section, key] {
                       button->setChecked(file->readBool(section, key, button->isChecked()));
                   },
                   [button, section, key](SettingsWrites& out) {
                       out.setBool(section, key, button->isChecked());
                   }};
    };

    // The settings file's directory with a trailing slash. For a file at /opt/app/x.ini the
    // catalog's fallback is /opt/app/bases.
    const QString exeDir = QFileInfo(file->fileName()).absolutePath() + u'/';

    keys_.push_back({[this, file] {
                         // Both buttons come from the one key, each read with its own
                         // state as the default, so exactly one of them ends up on.
                         setRadioOn(basePathIsPict_,
                                    !file->readBool(kBase, QStringLiteral("allbaseinonecatalog"),
                                                    !basePathIsPict_->isChecked()));
                         setRadioOn(basePathSpecial_,
                                    file->readBool(kBase, QStringLiteral("allbaseinonecatalog"),
                                                   basePathSpecial_->isChecked()));
                     },
                     [this](SettingsWrites& out) {
                         // Only BASEPATHSPECIAL is stored; reading turns BASEPATHISPICT into its
                         // opposite.
                         out.setBool(kBase, QStringLiteral("allbaseinonecatalog"),
                                     basePathSpecial_->isChecked());
                     }});
    keys_.push_back({[this, file, exeDir] {
                         // An empty field falls back to the bases directory; a field that already
                         // has text keeps that text as its fallback.
                         const QString fallback = directoryEdit1_->text().isEmpty()
                                                      ? exeDir + QStringLiteral("bases")
                                                      : directoryEdit1_->text();
                         directoryEdit1_->setText(
                             file->readString(kBase, QStringLiteral("catalog"), fallback));
                     },
                     [this](SettingsWrites& out) {
                         out.setString(kBase, QStringLiteral("catalog"), directoryEdit1_->text());
                     }});
    keys_.push_back(checkBox(baseOpenWithImg_, kBase, QStringLiteral("openwithimg")));
    keys_.push_back(checkBox(mapRefresh_, kSystem, QStringLiteral("maprefresh")));
    keys_.push_back(checkBox(impNoQuestion_, kImp, QStringLiteral("impnoquestion")));
    // The wrapper runs the check box's own read and then IMPDIFFPOINTClick. This keeps IMPNAMES in
    // step even when the read leaves the box unchanged, because setChecked with the same value
    // emits no toggled signal.
    Key diffPoint = checkBox(impDiffPoint_, kImp, QStringLiteral("impdiffpoint"));
    diffPoint.read = [this, read = diffPoint.read] {
        read();
        IMPDIFFPOINTClick();
    };
    keys_.push_back(std::move(diffPoint));
    // Three keys for one exclusive group, read in order. A true value turns its button on and the
    // others off, and a false value turns its button off, so later keys win. For example,
    // replace=true, add=true, next=false leaves Add on.
    keys_.push_back(radio(impNamesReplace_, kImp, QStringLiteral("impnames_replace")));
    keys_.push_back(radio(impNamesAdd_, kImp, QStringLiteral("impnames_add")));
    keys_.push_back(radio(impNamesNext_, kImp, QStringLiteral("impnames_next")));

    // Key names match speedButtons by index, and both hold five entries; a null button gets no
    // key.
    static const char* const speedKeys[] = {"001", "008", "016", "064", "128"};
    for (std::size_t i = 0; i < main_.speedButtons.size(); ++i) {
        if (main_.speedButtons[i])
            keys_.push_back(toggle(main_.speedButtons[i], kSpeed, QLatin1String(speedKeys[i])));
    }
    if (QAbstractSlider* radius = main_.radius) {
        // Kept within 0 to 100; valueChanged runs the main window's handler
        // when the position moves.
        keys_.push_back({[file, radius] {
                             const int stored = file->readInteger(
                                 kMapSearch, QStringLiteral("radius"), radius->value());
                             // A stored 250 gives 100, and a stored -5 gives 0.
                             radius->setValue(std::clamp(stored, 0, 100));
                         },
                         [radius](SettingsWrites& out) {
                             out.setInteger(kMapSearch, QStringLiteral("radius"), radius->value());
                         }});
    }
    // The width is a key when either the panel or a setter is given. Without a panel, screenWidth
    // measures this dialog's screen.
    if (main_.panel || main_.setPanelWidth) {
        keys_.push_back({[this, file] {
                             const int stored = file->readInteger(
                                 kSystem, QStringLiteral("panelwidth"), panelWidth());
                             // For example, a stored 2000 on a screen 1920 pixels wide gives 1889.
                             setPanelWidth(boundedPanelWidth(stored, screenWidth()));
                         },
                         [this](SettingsWrites& out) {
                             out.setInteger(kSystem, QStringLiteral("panelwidth"), panelWidth());
                         }});
    }
    if (QAbstractButton* search = main_.searchMode) {
        QAbstractButton* add = main_.addMode;
        // Search mode is the value stored; add mode is restored as its opposite.
        keys_.push_back({[file, search, add] {
                             search->setChecked(file->readBool(kSystem, QStringLiteral("mapsearch"),
                                                               search->isChecked()));
                             // Read again, with the search button's new state
                             // as the default.
                             if (add)
                                 add->setChecked(!file->readBool(
                                     kSystem, QStringLiteral("mapsearch"), search->isChecked()));
                         },
                         [search](SettingsWrites& out) {
                             out.setBool(kSystem, QStringLiteral("mapsearch"), search->isChecked());
                         }});
    }
    if (QAbstractButton* layer = main_.pointLayer) {
        const QString key = QStringLiteral("visible");
        keys_.push_back({[file, layer, key] {
                             layer->setChecked(
                                 file->readBool(kPointLayer, key, layer->isChecked()));
                         },
                         [file, layer, key](SettingsWrites& out) {
                             if (!layer->isChecked() || file->contains(kPointLayer, key))
                                 out.setBool(kPointLayer, key, layer->isChecked());
                         }});
    }
}

void TFsettings::showEvent(QShowEvent* event)
{
    // The control that has the focus shows it from the start, as it would
    // after a Tab, so that a typed blank does not go to an unseen control.
    setAttribute(Qt::WA_KeyboardFocusChange);
    QDialog::showEvent(event);
}

void TFsettings::FormCreate()
{
    // Called once, from the constructor; the table order decides which read wins where keys share
    // controls.
    for (const Key& key : keys_)
        key.read();
}

void TFsettings::IMPDIFFPOINTClick()
{
    // Hiding the group keeps its radio buttons' states, and a save still writes them.
    impNames_->setVisible(!impDiffPoint_->isChecked());
}

void TFsettings::FSOkClick()
{
    // One rewrite of the file for all the keys.
    SettingsWrites writes;
    // Write closures only fill the batch, so the file is untouched until settingsFile_.write runs.
    for (const Key& key : keys_)
        key.write(writes);
    settingsFile_.write(writes);
}

void TFsettings::FSOkPressed()
{
    // The result is set first, so that the window closes even when the save
    // fails.
    setResult(QDialog::Accepted);
    guarded([this] { FSOkClick(); });
    done(QDialog::Accepted);
}

int boundedPanelWidth(int stored, int screenWidth)
{
    // What the splitter's drag leaves: the splitter's pixel and 30 of map.
    constexpr int mapKeeps = 31;
    // A stored 500 on a 1024-pixel screen stays 500, and a negative value gives 0. With no screen
    // the width is 0, so the upper limit is 0 and every stored width becomes 0.
    return std::clamp(stored, 0, std::max(0, screenWidth - mapKeeps));
}

int TFsettings::screenWidth() const
{
    // Uses the screen of the panel's window, or of this dialog when no panel is given; the result
    // is 0 when the window has no screen.
    const QWidget* window = main_.panel ? main_.panel->window() : this;
    const QScreen* screen = window->screen();
    return screen ? screen->availableGeometry().width() : 0;
}

int TFsettings::panelWidth() const
{
    // The callback takes priority over the panel's own width; with neither, the width is 0.
    if (main_.panelWidth)
        return main_.panelWidth();
    return main_.panel ? main_.panel->width() : 0;
}

void TFsettings::setPanelWidth(int width)
{
    // A setter callback takes priority. Otherwise the panel is sized through its splitter, or
    // resized directly when its parent is not a splitter or does not list it.
    if (main_.setPanelWidth) {
        main_.setPanelWidth(width);
        return;
    }
    QWidget* panel = main_.panel;
    if (!panel)
        return;
    auto* splitter = qobject_cast<QSplitter*>(panel->parentWidget());
    const int index = splitter ? splitter->indexOf(panel) : -1;
    if (index < 0) {
        panel->resize(width, panel->height());
        return;
    }
    // The others share what is left in proportion to their present sizes;
    // setSizes scales whatever does not fit.
    QList<int> sizes = splitter->sizes();
    int total = 0;
    int others = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        total += sizes[i];
        if (i != index)
            others += sizes[i];
    }
    // A width larger than the total leaves 0 for the others.
    const int rest = std::max(total - width, 0);
    for (int i = 0; i < sizes.size(); ++i) {
        if (i == index)
            sizes[i] = width;
        else
            sizes[i] =
                others > 0 ? int(qint64(sizes[i]) * rest / others) : rest / int(sizes.size() - 1);
    }
    splitter->setSizes(sizes);
}

} // namespace kelvora
