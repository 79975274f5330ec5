/*
 * Presents the data source's current PointTable as a five-column Qt table model. bind attaches to
 * whichever table the source holds, re-runs on tableChanged, and relays the table's reset, row
 * insert, remove and change signals into the model's own notifications. While the table is in
 * Insert state, one extra row after the visible rows stands for the unposted record; syncExtraRow
 * adds or drops it before any row notification, so the row counts Qt sees stay consistent. Cells
 * read either the table's edit buffer or the record store by slot, the vertical header marks the
 * current row by table state, and setData enters edit and writes the field.
 */
#include "pointlistmodel.h"

#include "datasource.h"
#include "guard.h"
#include "longtext.h"
#include "pointtable.h"
#include "searchmatch.h"

namespace kelvora {

namespace {

// Table field names, one per Column in enum order; lookUpFields turns them into field indices on
// each bind and reset.
const char16_t* const fieldNames[PointListModel::ColumnCount] = {u"X", u"Y", u"NAME_EN",
                                                                 u"NAME_RUS", u"OBR"};
// Horizontal header titles, in the same column order; they need not equal the field names above.
const char* const titles[PointListModel::ColumnCount] = {"X", "Y", "NAME", "NAME_RUS", "PRN"};

} // namespace

PointListModel::PointListModel(DataSource& source, QObject* parent)
    : QAbstractTableModel(parent), source_(source)
{
    // The connection is made before the first bind, so every later swap of the source's table
    // rebinds the model.
    connect(&source_, &DataSource::tableChanged, this, &PointListModel::bind);
    bind();
}

PointTable* PointListModel::table() const
{
    return bound_;
}

void PointListModel::bind()
{
    // The whole rebind sits inside one model reset, so views drop every row of the old table at
    // once; the old table's connections are cut first, so its signals stop reaching this model.
    beginResetModel();
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    bound_ = source_.table();
    lookUpFields();
    // Set directly rather than through syncExtraRow: inside the reset no row notifications may be
    // sent.
    extraRow_ = wantsExtraRow();
    modified_ = false;
    // markedRow_ is the row whose header currently shows the mark, so that onCurrentChanged can
    // repaint it when the mark leaves.
    markedRow_ = currentDisplayRow();
    if (bound_) {
        PointTable* t = bound_;
        connections_.push_back(
            connect(t, &PointTable::aboutToReset, this, &PointListModel::onAboutToReset));
        connections_.push_back(connect(t, &PointTable::reset, this, &PointListModel::onReset));
        connections_.push_back(connect(t, &PointTable::rowAboutToBeInserted, this, [this](int row) {
            // The extra row is brought in line first, so that Qt's count before beginInsertRows
            // matches the table as it was.
            syncExtraRow();
            beginInsertRows({}, row, row);
        }));
        connections_.push_back(
            connect(t, &PointTable::rowInserted, this, [this] { endInsertRows(); }));
        connections_.push_back(connect(t, &PointTable::rowAboutToBeRemoved, this, [this](int row) {
            syncExtraRow();
            // The removed row can no longer hold the mark; forgetting it keeps markRow from
            // repainting a row index that now names another record.
            if (markedRow_ == row)
                markedRow_ = -1;
            beginRemoveRows({}, row, row);
        }));
        connections_.push_back(
            connect(t, &PointTable::rowRemoved, this, [this] { endRemoveRows(); }));
        connections_.push_back(connect(t, &PointTable::rowChanged, this, [this](int row) {
            // Change signals for rows outside the model's range are dropped, so dataChanged never
            // names an invalid index.
            if (row >= 0 && row < rowCount())
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        }));
        connections_.push_back(
            connect(t, &PointTable::stateChanged, this, &PointListModel::onStateChanged));
        connections_.push_back(
            connect(t, &PointTable::currentChanged, this, &PointListModel::onCurrentChanged));
        connections_.push_back(connect(t, &PointTable::currentFieldChanged, this,
                                       &PointListModel::onCurrentFieldChanged));
    }
    endResetModel();
    // Sent after endResetModel, so listeners place the current row among the new table's rows.
    emit currentRowChanged(currentDisplayRow());
}

void PointListModel::lookUpFields()
{
    for (int column = 0; column < ColumnCount; ++column)
        fields_[column] = bound_ ? bound_->fieldIndex(fieldNames[column]) : -1;
}

bool PointListModel::wantsExtraRow() const
{
    // The extra row exists exactly while the bound table is in Insert state.
    return bound_ && bound_->state() == PointTable::State::Insert;
}

// The table tells of its insert state only through stateChanged, and a
// posted insert announces its stored row before that; the extra row is put
// in line first.
void PointListModel::syncExtraRow()
{
    // During a table reset the model recounts at endResetModel, so row notifications here would be
    // out of place.
    if (resetting_ || !bound_)
        return;
    const bool wanted = wantsExtraRow();
    if (wanted == extraRow_)
        return;
    // The extra row always sits right after the stored rows: with 10 visible records it is row 10,
    // and rowCount becomes 11.
    const int row = bound_->visibleCount();
    if (wanted) {
        beginInsertRows({}, row, row);
        extraRow_ = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        extraRow_ = false;
        endRemoveRows();
        // The mark is dropped if it sat on the extra row just removed.
        if (markedRow_ == row)
            markedRow_ = -1;
    }
}

void PointListModel::onAboutToReset()
{
    // resetting_ stays set until onReset, so the state and current-record handlers send nothing
    // between the begin and end of the reset.
    resetting_ = true;
    beginResetModel();
}

void PointListModel::onReset()
{
    lookUpFields();
    extraRow_ = wantsExtraRow();
    // No row holds the mark after a reset; the header is asked for again anyway when the reset
    // ends.
    markedRow_ = -1;
    resetting_ = false;
    endResetModel();
}

void PointListModel::onStateChanged()
{
    if (resetting_)
        return;
    // A state change begins or ends an edit, so the modified flag starts over.
    modified_ = false;
    // The extra row is settled first, so rowCount and currentDisplayRow agree; markRow then
    // repaints the header even if the row is unchanged, since its state mark may differ.
    syncExtraRow();
    onCurrentChanged();
    markRow(currentDisplayRow());
}

void PointListModel::onCurrentChanged()
{
    if (resetting_)
        return;
    const int row = currentDisplayRow();
    // Only when the row moves are the old and new headers repainted; currentRowChanged is sent
    // either way.
    if (row != markedRow_) {
        const int old = markedRow_;
        markedRow_ = row;
        markRow(old);
        markRow(row);
    }
    emit currentRowChanged(row);
}

void PointListModel::markRow(int row)
{
    // Rows out of range, including -1 for no row, are skipped.
    if (row >= 0 && row < rowCount())
        emit headerDataChanged(Qt::Vertical, row, row);
}

void PointListModel::onCurrentFieldChanged(int field)
{
    // Any field write marks the record modified; only the cells of the current row in columns
    // showing that field are repainted.
    modified_ = true;
    const int row = currentDisplayRow();
    if (row < 0 || row >= rowCount())
        return;
    for (int column = 0; column < ColumnCount; ++column)
        if (fields_[column] == field)
            emit dataChanged(index(row, column), index(row, column));
}

int PointListModel::currentDisplayRow() const
{
    if (!bound_ || !bound_->isOpen())
        return -1;
    // In Insert state the current record is the extra row, or -1 while that row has not been added
    // yet.
    if (bound_->state() == PointTable::State::Insert)
        return extraRow_ ? bound_->visibleCount() : -1;
    // In other states the table's current row is used as it stands.
    return bound_->currentRow();
}

int PointListModel::fieldOfColumn(int column) const
{
    return column >= 0 && column < ColumnCount ? fields_[column] : -1;
}

// True for the cell of the record being inserted or edited, whose values live in the table's
// buffer rather than in the store; callers check the row against rowCount first, which is 0
// without a table.
bool PointListModel::readsBuffer(int row) const
{
    const auto state = bound_->state();
    return (state == PointTable::State::Insert && row == bound_->visibleCount()) ||
           (state == PointTable::State::Edit && row == bound_->currentRow());
}

int PointListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !bound_ || !bound_->isOpen())
        return 0;
    // For example, 10 visible records while inserting give 11 rows.
    return bound_->visibleCount() + (extraRow_ ? 1 : 0);
}

int PointListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString PointListModel::searchText(int row, int column) const
{
    const int field = fieldOfColumn(column);
    if (field < 0 || row < 0 || row >= rowCount())
        return {};
    // The record in edit or insert is read through the table's field accessors, so unposted values
    // are shown.
    if (readsBuffer(row)) {
        if (bound_->fieldIsNull(field))
            return {};
        return bound_->fieldString(field);
    }
    // The extra row of an insert that has just been settled: its record is
    // no longer held apart.
    if (row >= bound_->visibleCount())
        return {};
    const RecordStore& store = bound_->store();
    const Slot slot = bound_->slotAtRow(row);
    if (store.isNull(field, slot))
        return {};
    // Numbers and flags are formatted as text here; String and Memo leave the switch and read the
    // stored text.
    switch (store.field(field).type) {
    case FieldType::Integer:
        return QString::number(store.integer(field, slot));
    case FieldType::Boolean:
        return store.boolean(field, slot) ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Float:
        return QString::number(store.real(field, slot));
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    return store.text(field, slot).toString();
}

bool PointListModel::searchTextStartsWith(int row, int column, QStringView upperPrefix,
                                          const QLocale& locale) const
{
    const int field = fieldOfColumn(column);
    // The copy-free path serves only stored rows outside the buffer and text fields; every other
    // case falls back to searchText.
    if (field >= 0 && row >= 0 && row < bound_->visibleCount() && !readsBuffer(row)) {
        const RecordStore& store = bound_->store();
        const FieldType type = store.field(field).type;
        if (type == FieldType::String || type == FieldType::Memo) {
            const StoredText text = store.text(field, bound_->slotAtRow(row));
            std::size_t wanted = text.byteSize();
            if (locale.language() != QLocale::Lithuanian)
                wanted = std::min(wanted, std::size_t(upperPrefix.size()) + 2);
            // Short of the Lithuanian rule the match reads no further than
            // two code units past the prefix (a whole pair of surrogates).
            char16_t shortHead[64];
            Utf16Buffer longHead;
            char16_t* head = shortHead;
            // Up to 64 code units fit on the stack; a longer head is read into a heap buffer.
            if (wanted > std::size(shortHead)) {
                longHead.resize(qsizetype(wanted));
                head = longHead.data();
            }
            // The count returned can be below wanted, and only that many units are compared.
            const std::size_t count = text.toUtf16(head, wanted);
            return upperStartsWith(QStringView(head, qsizetype(count)), upperPrefix, locale);
        }
    }
    return upperStartsWith(searchText(row, column), upperPrefix, locale);
}

void PointListModel::prefetchSearchText(int row, int column) const
{
    constexpr int soon = 16, sooner = 8;
    const int field = fieldOfColumn(column);
    // Nothing is asked when the row 16 ahead is not a visible row; for row 100 the texts of rows
    // 116 and 108 are requested.
    if (field < 0 || row < 0 || row + soon >= bound_->visibleCount())
        return;
    const RecordStore& store = bound_->store();
    const FieldType type = store.field(field).type;
    // Only text fields are asked for; numbers and flags are not read ahead.
    if (type == FieldType::String || type == FieldType::Memo)
        store.prefetchText(field, bound_->slotAtRow(row + soon), bound_->slotAtRow(row + sooner));
}

std::optional<HeldText> PointListModel::heldText(int row, int column) const
{
    const int field = fieldOfColumn(column);
    // Non-text fields and rows out of range get no held text, which data takes as a cue to use
    // searchText.
    if (field < 0 || row < 0 || row >= rowCount() || !bound_->store().field(field).isText())
        return std::nullopt;
    if (readsBuffer(row))
        return bound_->fieldText(field);
    // A row at or after visibleCount that is not in the buffer is the settled extra row and has no
    // text.
    if (row >= bound_->visibleCount())
        return HeldText();
    const Slot slot = bound_->slotAtRow(row);
    const RecordStore& store = bound_->store();
    // A null field is an empty HeldText, not nullopt, so it still counts as a text cell.
    return store.isNull(field, slot) ? HeldText() : HeldText(store.text(field, slot));
}

bool PointListModel::isCut(const QModelIndex& index) const
{
    const std::optional<HeldText> text = heldText(index.row(), index.column());
    // Only text cells can be cut; numbers and flags never are.
    return text && text->longerThan(cellTextLimit);
}

QVariant PointListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int column = index.column();
    const int field = fieldOfColumn(column);
    if (field < 0)
        return {};
    // A Boolean field is shown as a check box, with no text in the display, edit or tooltip roles.
    const bool flag = bound_->store().field(field).type == FieldType::Boolean;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: {
        if (flag)
            return {};
        const std::optional<HeldText> held = heldText(index.row(), column);
        if (!held)
            return role == Qt::ToolTipRole ? QVariant() : QVariant(searchText(index.row(), column));
        // A long text is laid out whole to be drawn even in a narrow cell.
        const ShownText shown = shownText(*held, cellTextLimit);
        if (!shown.cut)
            return role == Qt::ToolTipRole ? QVariant() : QVariant(shown.text);
        if (role == Qt::ToolTipRole)
            return cutNotice(shown.text.size(), held->size());
        return shown.text + u'\u2026';
    }
    case SearchTextRole:
        return searchText(index.row(), column);
    case Qt::CheckStateRole: {
        if (!flag)
            return {};
        const QString text = searchText(index.row(), column);
        // A null flag shows as partly checked, telling it apart from False.
        if (text.isEmpty())
            return Qt::PartiallyChecked;
        return text == QStringLiteral("True") ? Qt::Checked : Qt::Unchecked;
    }
    case Qt::TextAlignmentRole: {
        const FieldType type = bound_->store().field(field).type;
        if (type == FieldType::Integer || type == FieldType::Float)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        if (flag)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }
    default:
        return {};
    }
}

QVariant PointListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section])
                                                     : QVariant();
    // Rows other than the current one show a blank header.
    if (section != currentDisplayRow())
        return QString();
    // The indicator column: browsing, editing and inserting marks.
    switch (bound_->state()) {
    case PointTable::State::Edit:
        return QStringLiteral("I");
    case PointTable::State::Insert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags PointListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // A cut text is never edited: the edit would write the cut text back.
    if (index.column() != ColumnPrn && !isCut(index))
        result |= Qt::ItemIsEditable;
    return result;
}

bool PointListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= rowCount())
        return false;
    const int field = fieldOfColumn(index.column());
    if (field < 0)
        return false;
    bool done = false;
    guarded([&] {
        // A cell outside the buffer first makes its record current and puts it into edit; the row
        // of the record already in edit or insert is written directly.
        if (!readsBuffer(index.row())) {
            if (index.row() != bound_->currentRow())
                bound_->setCurrentRow(index.row());
            bound_->edit();
        }
        const QString text = value.toString();
        Field target(bound_, field);
        // Empty text clears the field to null rather than storing an empty string.
        if (text.isEmpty())
            target.clear();
        else
            target.setAsString(text);
        // done is set only when every step before it returned normally inside guarded.
        done = true;
    });
    return done;
}

} // namespace kelvora
