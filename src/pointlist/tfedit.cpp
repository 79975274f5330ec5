/*
 * A modal dialog that edits the current record of the data source's table: two integer spins for X
 * and Y, two line edits for the names, a check box for the OBR flag and a memo for DESC. refresh
 * reads the record's fields into the controls; a user change marks a control dirty, and on
 * editingFinished writeControls writes only the dirty ones, putting a browsing table into edit
 * first. The dialog rebinds on the source's tableChanged and refreshes on the table's
 * current-record, state, reset and field signals. OK closes the dialog, then posts the record;
 * Cancel, Escape and the close button end in cancel.
 */
#include "tfedit.h"

#include "anchors.h"
#include "datasource.h"
#include "dbmemo.h"
#include "guard.h"
#include "integerspin.h"
#include "longtext.h"
#include "pointtable.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <optional>

namespace kelvora {

namespace {

// Each control keeps its dirty mark in this dynamic property: set by a user change, cleared once
// written or reloaded.
const char* const dirtyProperty = "kelvoraDirty";

QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    auto* result = new QLabel(text, parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

IntegerSpin* spin(QWidget* parent, const char* name)
{
    auto* result = new IntegerSpin(parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

QLineEdit* lineEdit(QWidget* parent, const char* name)
{
    auto* result = new QLineEdit(parent);
    result->setObjectName(QString::fromLatin1(name));
    // Names longer than 255 are shown cut to that length by showText.
    result->setMaxLength(255);
    return result;
}

bool dirty(QObject* control)
{
    // A control that never had the property reads as not dirty.
    return control->property(dirtyProperty).toBool();
}

void setDirty(QObject* control, bool on)
{
    control->setProperty(dirtyProperty, on);
}

// Shows `whole` in `edit`: cut to what the edit holds, with a mark at its
// end that tells so, and read-only while cut.
void showText(QLineEdit* edit, const HeldText& whole)
{
    // For example, a 300-character name in an edit of 255 shows its first 255 characters,
    // read-only, with the mark telling what was cut.
    const ShownText shown = shownText(whole, edit->maxLength());
    if (edit->text() != shown.text) {
        edit->setText(shown.text);
        if (shown.cut)
            edit->setCursorPosition(0); // its beginning in sight
    }
    edit->setReadOnly(shown.cut);
    // The mark action is made once per edit, found again by its object name, and after that only
    // shown or hidden.
    auto* mark = edit->findChild<QAction*>(QStringLiteral("cutMark"), Qt::FindDirectChildrenOnly);
    if (shown.cut && !mark) {
        mark = edit->addAction(edit->style()->standardIcon(QStyle::SP_MessageBoxInformation),
                               QLineEdit::TrailingPosition);
        mark->setObjectName(QStringLiteral("cutMark"));
    }
    if (mark) {
        mark->setVisible(shown.cut);
        mark->setToolTip(shown.cut ? cutNotice(shown.text.size(), whole.size()) : QString());
    }
}

} // namespace

TFedit::TFedit(DataSource& source, QWidget* parent) : QDialog(parent), source_(source)
{
    setObjectName(QStringLiteral("Fedit"));
    setWindowTitle(QStringLiteral("Редактирование"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The fixed size is the designed one; the Anchors below may grow the window past it.
    setFixedSize(clientWidth, clientHeight);
    setModal(true);

    Label1 = label(this, "Label1", QStringLiteral("Координаты:"));
    DBSpinEdit1 = spin(this, "DBSpinEdit1");
    Label2 = label(this, "Label2", QStringLiteral("X"));
    DBSpinEdit2 = spin(this, "DBSpinEdit2");
    DBCheckEdit1 = new QCheckBox(QStringLiteral("Точка обработана"), this);
    DBCheckEdit1->setObjectName(QStringLiteral("DBCheckEdit1"));
    Label3 = label(this, "Label3", QStringLiteral("Наименование, ORIGIN"));
    DBEdit1 = lineEdit(this, "DBEdit1");
    Label4 = label(this, "Label4", QStringLiteral("Наименование, RUS"));
    DBEdit2 = lineEdit(this, "DBEdit2");
    Label5 = label(this, "Label5", QStringLiteral("Описание"));
    DBMemo1 = new DBMemo(source_, QStringLiteral("DESC"), this);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                              QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);

    // The design is the least: captions wider in the font in use move the
    // controls after them right, and the window grows by what then passes
    // its right margin; the fields and the memo stay in line at the right.
    auto* anchors =
        new Anchors(this, QSize(clientWidth, clientHeight), Anchors::Sizing::AtLeastDesign);
    constexpr Qt::Edges left = Qt::TopEdge | Qt::LeftEdge;
    constexpr Qt::Edges right = Qt::TopEdge | Qt::RightEdge;
    constexpr Qt::Edges both = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge;
    anchors->add(Label1, QPoint(8, 16));
    anchors->add(DBSpinEdit1, QRect(80, 8, 81, 21), left);
    anchors->add(Label2, QPoint(168, 16));
    anchors->add(DBSpinEdit2, QRect(184, 8, 81, 21), left);
    anchors->add(DBCheckEdit1, QRect(336, 8, 121, 17), right);
    anchors->add(Label3, QPoint(8, 48));
    anchors->add(DBEdit1, QRect(136, 40, 321, 21), both);
    anchors->add(Label4, QPoint(8, 72));
    anchors->add(DBEdit2, QRect(136, 64, 321, 21), both);
    anchors->add(Label5, QPoint(208, 96), Qt::TopEdge); // over the middle of the memo
    anchors->add(DBMemo1, QRect(8, 112, 449, 145), both);
    anchors->add(BitBtn1, QRect(384, 280, 75, 25), right);
    anchors->add(BitBtn2, QRect(8, 280, 75, 25), left);

    // OK comes first in the tab order, and showEvent gives it the focus.
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, DBMemo1);
    setTabOrder(DBMemo1, DBSpinEdit1);
    setTabOrder(DBSpinEdit1, DBSpinEdit2);
    setTabOrder(DBSpinEdit2, DBEdit1);
    setTabOrder(DBEdit1, DBEdit2);
    setTabOrder(DBEdit2, DBCheckEdit1);

    for (IntegerSpin* box : {DBSpinEdit1, DBSpinEdit2})
        connect(box, &IntegerSpin::valueChanged, this, [this, box] {
            // valueChanged also fires when refresh loads values; loading_ keeps those from
            // counting as user changes, while textEdited fires only for typing and needs no such
            // check.
            if (!loading_)
                setDirty(box, true);
        });
    for (QLineEdit* edit : {DBEdit1, DBEdit2})
        connect(edit, &QLineEdit::textEdited, this, [edit] { setDirty(edit, true); });
    const auto write = [this] {
        // Every write runs inside guarded, so a failing write is reported without leaving the slot
        // by an exception.
        guarded([&] { writeControls(); });
    };
    connect(DBSpinEdit1, &IntegerSpin::editingFinished, this, write);
    connect(DBSpinEdit2, &IntegerSpin::editingFinished, this, write);
    connect(DBEdit1, &QLineEdit::editingFinished, this, write);
    connect(DBEdit2, &QLineEdit::editingFinished, this, write);
    connect(DBCheckEdit1, &QCheckBox::clicked, this, [this] {
        guarded([&] {
            // A click on an empty flag ticks it; afterwards it has two states.
            DBCheckEdit1->setTristate(false);
            writeField(u"OBR", DBCheckEdit1->isChecked() ? QStringLiteral("True")
                                                         : QStringLiteral("False"));
        });
    });
    connect(&source_, &DataSource::tableChanged, this, [this] { guarded([&] { bind(); }); });
    // A request to update the record writes whatever the user has typed but not yet written.
    connect(&source_, &DataSource::updateRecordRequested, this,
            [this] { guarded([&] { writeControls(); }); });

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        // The dialog is closed first; BitBtn1Click then asks the source to update the record and
        // posts it.
        done(QDialog::Accepted);
        guarded([&] { BitBtn1Click(); });
    });
    connect(BitBtn2, &QPushButton::clicked, this, &TFedit::reject);
    bind();
}

void TFedit::reject()
{
    // Escape and the close button also come through reject, so every way of dismissing the dialog
    // runs BitBtn2Click.
    QDialog::reject();
    guarded([&] { BitBtn2Click(); });
}

PointTable* TFedit::openTable() const
{
    // A table that is bound but not open counts as none, and every write and post is then skipped.
    return bound_ && bound_->isOpen() ? bound_ : nullptr;
}

void TFedit::BitBtn1Click()
{
    if (PointTable* table = openTable()) {
        source_.updateRecord();
        table->post();
    }
}

void TFedit::BitBtn2Click()
{
    if (PointTable* table = openTable())
        table->cancel();
}

void TFedit::bind()
{
    // As in the point model, the old table's connections are cut before binding the new one.
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    bound_ = source_.table();
    if (bound_) {
        const auto again = [this] {
            guarded([&] { refresh(); });
        };
        connections_.push_back(connect(bound_, &PointTable::currentChanged, this, again));
        connections_.push_back(connect(bound_, &PointTable::stateChanged, this, again));
        connections_.push_back(connect(bound_, &PointTable::reset, this, again));
        // A written field leaves the text typed into the other controls.
        connections_.push_back(connect(bound_, &PointTable::currentFieldChanged, this,
                                       [this] { guarded([&] { refresh(true); }); }));
    }
    // The controls are reloaded even with no table, showing empty values.
    refresh();
}

void TFedit::refresh(bool keepPending)
{
    PointTable* table = openTable();
    // There is a record to show while editing or inserting, or while browsing with a current row.
    const bool record =
        table && (table->state() != PointTable::State::Browse || table->currentRow() >= 0);
    const auto read = [&](const char16_t* name) -> std::optional<Field> {
        // With no record or no such field the control shows empty.
        if (!record || table->fieldIndex(name) < 0)
            return std::nullopt;
        return Field(table, table->fieldIndex(name));
    };
    loading_ = true;
    for (auto [box, name] : {std::pair{DBSpinEdit1, u"X"}, std::pair{DBSpinEdit2, u"Y"}}) {
        // With keepPending, a control holding unwritten changes keeps them when another field is
        // written.
        if (dirty(box) && keepPending)
            continue;
        const std::optional<Field> field = read(name);
        // A null field leaves the spin empty.
        box->setValue(!field || field->isNull() ? std::nullopt
                                                : std::optional<int>(field->asInteger()));
        setDirty(box, false);
    }
    for (auto [edit, name] : {std::pair{DBEdit1, u"NAME_EN"}, std::pair{DBEdit2, u"NAME_RUS"}}) {
        if (dirty(edit) && keepPending)
            continue;
        const std::optional<Field> field = read(name);
        // Names are read where they are held: a base may make them of any length.
        const QString converted =
            field && !field->definition().isText() ? field->asString() : QString();
        showText(edit, field && field->definition().isText() ? table->fieldText(field->index())
                                                             : HeldText(QStringView(converted)));
        setDirty(edit, false);
    }
    const std::optional<Field> flag = read(u"OBR");
    const bool empty = !flag || flag->isNull();
    // The box is tristate only while the flag is null, so a partial check marks it as empty.
    DBCheckEdit1->setTristate(empty);
    DBCheckEdit1->setCheckState(empty ? Qt::PartiallyChecked
                                      : (flag->asBoolean() ? Qt::Checked : Qt::Unchecked));
    loading_ = false;
}

void TFedit::writeControls()
{
    writeSpin(DBSpinEdit1, u"X");
    writeSpin(DBSpinEdit2, u"Y");
    writeEdit(DBEdit1, u"NAME_EN");
    writeEdit(DBEdit2, u"NAME_RUS");
}

void TFedit::writeSpin(IntegerSpin* box, const char16_t* field)
{
    if (!dirty(box))
        return;
    // The mark is cleared before writing: the write sends currentFieldChanged, and refresh(true)
    // then reloads this spin instead of skipping it as dirty.
    setDirty(box, false);
    const std::optional<int> value = box->value();
    // An empty spin becomes empty text, which writeField turns into a null field.
    writeField(field, value ? QString::number(*value) : QString());
}

void TFedit::writeEdit(QLineEdit* edit, const char16_t* field)
{
    // A read-only edit holds a cut name, and writing it would replace the whole name with its cut.
    if (!dirty(edit) || edit->isReadOnly())
        return;
    setDirty(edit, false);
    writeField(field, edit->text());
}

void TFedit::writeField(const char16_t* name, const QString& text)
{
    PointTable* table = openTable();
    if (!table || table->fieldIndex(name) < 0)
        return;
    // A browsing table is put into edit; in Edit or Insert the field is written as it stands.
    if (table->state() == PointTable::State::Browse)
        table->edit();
    Field field(table, table->fieldIndex(name));
    if (text.isEmpty())
        field.clear();
    else
        field.setAsString(text);
}

void TFedit::showEvent(QShowEvent* event)
{
    guarded([&] { refresh(); });
    // The dialog opens on the first control of its tab order, OK, with its
    // focus mark drawn as after a Tab: a typed blank presses OK, and the
    // user must see that it will.
    BitBtn1->setFocus(Qt::TabFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange);
    // The dialog is centred on the available area of the primary screen, if there is one.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

} // namespace kelvora
