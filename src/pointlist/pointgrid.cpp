/*
 * Shows the points of the data source's table in a table view and keeps the grid's current row in
 * step with the table's cursor both ways. followTable moves the grid to the table's row, and
 * currentChanged moves the table to the grid's row. following_ marks the changes the grid makes
 * itself. Keys go to handleKey before the view: arrows, paging, Tab and Insert become table moves,
 * and typed characters feed a prefix search in the current column. That search ends on a timeout,
 * on a move, or on Enter, Escape or F2. Column widths are refitted through fitColumnWidths when
 * the viewport, the font or the widest X or Y coordinate changes, and title clicks cycle a sort
 * marker.
 */
#include "pointgrid.h"

#include "datasource.h"
#include "guard.h"
#include "pointlistmodel.h"
#include "pointtable.h"
#include "searchhighlight.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <algorithm>
#include <optional>

namespace kelvora {

namespace {

// Milliseconds since the first call, from a monotonic timer started on first use.
std::int64_t steadyMilliseconds()
{
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

PointGrid::PointGrid(DataSource& source, QWidget* parent)
    : QTableView(parent), source_(source), model_(new PointListModel(source, this))
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);
    setModel(model_);
    setItemDelegate(new SearchHighlight(
        [this](const QModelIndex& index) {
            // The delegate highlights the search text only in the current cell and only while a
            // search runs.
            return searching_ && index == currentIndex() ? searchText_ : QString();
        },
        this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The view opens editors only on the platform edit key; handleKey opens them for Enter and F2.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setShowGrid(true);
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    // Sections may shrink to 1 pixel, so the widths fitColumns sets are not raised by a default
    // minimum.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setHighlightSections(false);
    // Columns too wide together for the grid are scrolled to.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        guarded([&] {
            // The search ends only if it is still timed and a full searchTimeout has passed by
            // now() since the last key.
            if (searching_ && timed_ && now() - lastTyped_ >= searchTimeout)
                endSearch();
        });
    });
    // Text typed into an open cell is written before the record is posted
    // or the base is saved.
    connect(&source_, &DataSource::updateRecordRequested, this, [this] {
        guarded([&] {
            if (QWidget* editor = indexWidget(currentIndex()))
                commitData(editor);
        });
    });
    // Each move of the table's cursor becomes the grid's current row.
    connect(model_, &PointListModel::currentRowChanged, this,
            [this](int row) { guarded([&] { followTable(row); }); });
    connect(model_, &QAbstractItemModel::modelReset, this,
            [this] { guarded([&] { followTable(model_->currentDisplayRow()); }); });
    // The X and Y columns follow the widest coordinate of the base while no
    // picture gives theirs.
    connect(model_, &QAbstractItemModel::modelReset, this,
            [this] { guarded([&] { findWidestCoordinates(); }); });
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                guarded([&] { widenCoordinates(first, last); });
            });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                guarded([&] { widenCoordinates(from.row(), to.row()); });
            });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // Ctrl counts only when it is the sole modifier held, so a Ctrl+Shift click cycles like a
        // plain click.
        const bool ctrl =
            (QApplication::keyboardModifiers() &
             (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier)) ==
            Qt::ControlModifier;
        titleClick(column, ctrl);
    });
    // The widths depend on the coordinate extents, so the extents are found before the first fit.
    findWidestCoordinates();
    fitToFont();
}

void PointGrid::fitToFont()
{
    // The row height and the width of the row-marker header both derive from the font, so both are
    // recomputed on each font change.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u25B6")) + 8);
    fitColumns();
}

void PointGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // The base class runs first, so fontMetrics already reflects the new font.
    if (event->type() == QEvent::FontChange)
        guarded([&] { fitToFont(); });
}

void PointGrid::setCoordinateExtent(QSize picture)
{
    // A non-empty picture fixes the X and Y ranges at 0 to width and 0 to height; an empty one
    // falls back to scanning the records.
    picture_ = picture;
    findWidestCoordinates();
}

void PointGrid::findWidestCoordinates()
{
    // Cleared first, so an axis with no non-null integer has no extent and is sized by its title
    // alone.
    extents_.fill(std::nullopt);
    if (!picture_.isEmpty()) {
        extents_[0] = {0, picture_.width()};
        extents_[1] = {0, picture_.height()};
        fitColumns();
        return;
    }
    // A pass over the two coordinate columns of every record, only while no
    // picture is open.
    const PointTable* t = table();
    if (t && t->isOpen()) {
        const RecordStore& store = t->store();
        for (int axis = 0; axis < 2; ++axis) {
            const int field = model_->fieldOfColumn(axis);
            // Only integer fields are scanned, reading the store's raw column arrays by slot
            // rather than going through the model.
            if (field < 0 || store.field(field).type != FieldType::Integer)
                continue;
            const std::int32_t* values = store.integerColumn(field);
            const std::uint8_t* nulls = store.nullColumn(field);
            std::optional<Extent>& extent = extents_[std::size_t(axis)];
            // Example: values 5, null and -120 in row order give the extent -120 to 5.
            for (const Slot slot : t->rowOrder())
                if (!nulls[slot])
                    extent = extent ? Extent{std::min(extent->least, values[slot]),
                                             std::max(extent->most, values[slot])}
                                    : Extent{values[slot], values[slot]};
        }
    }
    fitColumns();
}

void PointGrid::widenCoordinates(int firstRow, int lastRow)
{
    // While a picture fixes the extents nothing widens them, and a negative first row is ignored.
    if (!picture_.isEmpty() || firstRow < 0)
        return;
    bool wider = false;
    for (int row = firstRow; row <= lastRow; ++row)
        for (int axis = 0; axis < 2; ++axis) {
            bool number = false;
            // Reads the model's search text for the cell and skips any that is not a number, such
            // as an empty cell.
            const int value = model_->searchText(row, axis).toInt(&number);
            std::optional<Extent>& extent = extents_[std::size_t(axis)];
            // Only a value outside the known range widens it, so a batch of rows refits the
            // columns once, and only when needed.
            if (!number || (extent && value >= extent->least && value <= extent->most))
                continue;
            extent = extent ? Extent{std::min(extent->least, value), std::max(extent->most, value)}
                            : Extent{value, value};
            wider = true;
        }
    if (wider)
        fitColumns();
}

std::vector<ColumnLimit> PointGrid::columnLimitsInFont() const
{
    // Starts from the fixed columnLimits; only each minimum is recomputed for the current fonts.
    std::vector<ColumnLimit> limits(columnLimits.begin(), columnLimits.end());
    const QHeaderView* header = horizontalHeader();
    // What the style keeps around a title beside the sort marker, measured
    // on a wide title button.
    constexpr int wide = 1000;
    QStyleOptionHeader option;
    option.initFrom(header);
    option.state |= QStyle::State_Horizontal;
    option.orientation = Qt::Horizontal;
    option.sortIndicator = QStyleOptionHeader::SortDown;
    option.rect = QRect(0, 0, wide, std::max(header->height(), header->sizeHint().height()));
    // Example: if the label rect on the 1000-pixel button is 980 wide, each title needs 20 pixels
    // beyond its text.
    const int titleInset =
        wide - header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
    // The focus-frame margin plus one pixel, on both sides of the cell.
    const int cellInset =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const QFontMetrics titleFont = header->fontMetrics();
    const QFontMetrics cellFont = fontMetrics();
    for (int column = 0; column < int(limits.size()); ++column) {
        ColumnLimit& limit = limits[std::size_t(column)];
        const QString title = model_->headerData(column, Qt::Horizontal).toString();
        limit.minimum = titleFont.horizontalAdvance(title) + titleInset;
        // The first two columns also need room for their least and most values, since a long
        // negative number can be wider than the title.
        if (column < 2)
            if (const std::optional<Extent>& extent = extents_[std::size_t(column)])
                for (const std::int32_t value : {extent->least, extent->most})
                    limit.minimum =
                        std::max(limit.minimum,
                                 cellFont.horizontalAdvance(QString::number(value)) + cellInset);
    }
    return limits;
}

QSize PointGrid::minimumSizeHint() const
{
    int columns = 0;
    for (const ColumnLimit& limit : columnLimitsInFont())
        columns += limit.minimum + 1; // with its grid line
    // Frame on both sides, row header, the always-shown vertical scroll bar and the final grid
    // line.
    const int chrome = 2 * frameWidth() + verticalHeader()->width() +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 1;
    return {columns + chrome, QTableView::minimumSizeHint().height()};
}

PointTable* PointGrid::table() const
{
    return model_->table();
}

std::int64_t PointGrid::now() const
{
    // A clock_ that is set replaces the monotonic timer.
    return clock_ ? clock_() : steadyMilliseconds();
}

int PointGrid::selectedColumn() const
{
    return currentIndex().isValid() ? currentIndex().column() : 0;
}

void PointGrid::titleClick(int column, bool ctrl)
{
    // Clicks outside the known columns are ignored.
    if (column < 0 || column >= int(markers_.size()))
        return;
    guarded([&] {
        // The callback runs before the marker changes.
        if (onTitleClick)
            onTitleClick(column);
        Marker next = Marker::Down;
        // The cycle runs None to Down to Up to Down again; Ctrl on an Up marker goes to None
        // instead.
        switch (markers_[std::size_t(column)]) {
        case Marker::None:
            next = Marker::Down;
            break;
        case Marker::Down:
            next = Marker::Up;
            break;
        case Marker::Up:
            next = ctrl ? Marker::None : Marker::Down;
            break;
        }
        // At most one column carries a marker at a time.
        markers_.fill(Marker::None);
        markers_[std::size_t(column)] = next;
        QHeaderView* header = horizontalHeader();
        header->setSortIndicatorShown(next != Marker::None);
        if (next != Marker::None)
            header->setSortIndicator(column, next == Marker::Down ? Qt::AscendingOrder
                                                                  : Qt::DescendingOrder);
    });
}

void PointGrid::fitColumns()
{
    // A section's width includes its grid line, so each column gets its
    // share plus the line's pixel.
    const int count = int(columnLimits.size());
    // Example: a 500-pixel viewport with 6 columns leaves 493 for content, and each width then
    // gets 1 back for its line.
    const int space = viewport()->width() - count - 1;
    const std::vector<int> widths = fitColumnWidths(columnLimitsInFont(), space);
    // The loop stops at the model's column count if the model has fewer columns than there are
    // limits.
    for (int column = 0; column < count && column < model_->columnCount(); ++column)
        setColumnWidth(column, widths[std::size_t(column)] + 1);
}

void PointGrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    guarded([&] { fitColumns(); });
}

// The table moved its cursor: the grid's current row follows.
void PointGrid::followTable(int row)
{
    const QModelIndex current = currentIndex();
    // A table move the grid did not make itself, to another row, ends the search.
    if (searching_ && !following_ && current.isValid() && current.row() != row)
        endSearch();
    if (row < 0 || row >= model_->rowCount()) {
        // The selection is cleared under following_, so currentChanged does not pass the change
        // back to the table.
        following_ = true;
        selectionModel()->clearSelection();
        following_ = false;
        return;
    }
    // The current column is kept, with the first column as the default.
    const int column = current.isValid() ? current.column() : 0;
    const QModelIndex target = model_->index(row, column);
    // Nothing is reselected or rescrolled when the grid is already in place.
    if (target == current && selectionModel()->isRowSelected(row, {}))
        return;
    following_ = true;
    // following_ makes currentChanged return early, so the table is not moved back.
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    scrollTo(target);
    following_ = false;
}

void PointGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // Changes that followTable makes are not passed back to the table.
    if (following_)
        return;
    // Any move to another cell, even within the same row, ends the search.
    if (searching_ && (current.column() != previous.column() || current.row() != previous.row()))
        endSearch();
    guarded([&] {
        PointTable* t = table();
        if (!t || !t->isOpen() || !current.isValid())
            return;
        // Rows at or beyond visibleCount are never sent to the table.
        if (current.row() != model_->currentDisplayRow() && current.row() < t->visibleCount())
            t->setCurrentRow(current.row());
    });
    // A failed post leaves the record where it was.
    const int row = model_->currentDisplayRow();
    // If the table stayed on another row, the grid goes back to the row the table still holds.
    if (row >= 0 && current.isValid() && current.row() != row)
        followTable(row);
}

void PointGrid::goToColumn(int column)
{
    // Uses the grid's row, or the table's when no cell is current; with neither, nothing happens.
    const int row = currentIndex().isValid() ? currentIndex().row() : model_->currentDisplayRow();
    if (row < 0)
        return;
    // Moving left of the first column or right of the last one stays at the edge.
    column = std::clamp(column, 0, PointListModel::ColumnCount - 1);
    setCurrentIndex(model_->index(row, column));
}

void PointGrid::moveRow(int row)
{
    PointTable* t = table();
    if (t->visibleCount() == 0)
        return;
    // Example: row -5 clamps to 0, and row 900 of 100 rows clamps to 99.
    t->setCurrentRow(std::clamp(row, 0, t->visibleCount() - 1));
}

void PointGrid::keyDown()
{
    PointTable* t = table();
    if (t->state() == PointTable::State::Insert) {
        // An untouched new record at the end stays as it is.
        if (!model_->recordModified())
            return;
        // A modified new record is posted instead of moving.
        t->post();
        return;
    }
    // Down from the last row, or in an empty table, appends a new record.
    if (t->visibleCount() == 0 || t->currentRow() >= t->visibleCount() - 1)
        t->append();
    else
        t->next();
}

void PointGrid::keyUp()
{
    PointTable* t = table();
    if (t->state() == PointTable::State::Insert) {
        // Settles the new record (an untouched one is dropped) and goes to
        // the record before it.
        const int before = t->visibleCount();
        // With no other record to go to, the new record is cancelled.
        if (before == 0)
            t->cancel();
        else
            t->setCurrentRow(before - 1);
        return;
    }
    t->prior();
}

void PointGrid::toggleFlag()
{
    PointTable* t = table();
    // Without a flag column in the model there is nothing to toggle.
    const int field = model_->fieldOfColumn(PointListModel::ColumnPrn);
    if (field < 0)
        return;
    if (t->state() == PointTable::State::Browse) {
        // An empty table has no record to put into edit.
        if (t->visibleCount() == 0)
            return;
        t->edit();
    }
    Field flag(t, field);
    // A null flag becomes true; any other value is inverted.
    flag.setAsBoolean(flag.isNull() || !flag.asBoolean());
}

void PointGrid::keyPressEvent(QKeyEvent* event)
{
    // A key whose handling failed is not handled a second time by the view.
    bool handled = true;
    guarded([&] { handled = handleKey(event); });
    if (handled)
        event->accept();
    else
        QTableView::keyPressEvent(event);
}

bool PointGrid::handleKey(QKeyEvent* event)
{
    const int key = event->key();
    // Only these four modifiers are kept, so comparisons such as == ControlModifier ignore keypad
    // and other flags.
    const Qt::KeyboardModifiers mods =
        event->modifiers() &
        (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_Delete) {
        // With any modifier, Ctrl too, the one Delete point command: a
        // second question of the grid's own would delete the next record.
        if (onDeleteKey)
            onDeleteKey();
        return true;
    }
    PointTable* t = table();
    // With no open table, every key other than Delete is swallowed.
    if (!t || !t->isOpen())
        return true;

    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (searching_) {
        if (key == Qt::Key_Backspace && mods == Qt::NoModifier) {
            // Backspace shortens the search text without moving the record.
            searchText_.chop(1);
            restartTimeout();
            viewport()->update();
            return true;
        }
        if (enter && mods == Qt::ControlModifier) {
            // Ctrl+Enter finds the next match forward, and Ctrl+Shift+Enter finds it backward.
            searchNext(false);
            return true;
        }
        if (enter && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
            searchNext(true);
            return true;
        }
        if (key == Qt::Key_Insert && mods == Qt::ShiftModifier) {
            // Shift+Insert types the clipboard text into the search.
            typeText(QApplication::clipboard()->text());
            return true;
        }
        if ((enter || key == Qt::Key_Escape || key == Qt::Key_F2) && mods == Qt::NoModifier)
            endSearch(); // and the key goes on to its usual effect
    }
    if (key == Qt::Key_F && mods == Qt::ControlModifier) {
        // Ctrl+F starts an empty search that is not timed.
        startSearch(QString(), false);
        return true;
    }
    const bool editing = state() == QAbstractItemView::EditingState;
    switch (key) {
    case Qt::Key_Up:
        keyUp();
        return true;
    case Qt::Key_Down:
        keyDown();
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // A page is the number of rows that fit the viewport at row 0's height, at least 1.
        // Example: 300 pixels at 18 per row give 16 rows.
        const int page = std::max(1, viewport()->height() / std::max(1, rowHeight(0)));
        // With no current row (-1), paging starts from row 0.
        const int row = std::max(0, t->currentRow());
        moveRow(key == Qt::Key_PageUp ? row - page : row + page);
        return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
        // Ctrl+Home and Ctrl+End go to the first and last record; plain Home and End go to the
        // first and last column.
        if (mods & Qt::ControlModifier) {
            if (key == Qt::Key_Home)
                t->first();
            else
                t->last();
        } else {
            goToColumn(key == Qt::Key_Home ? 0 : PointListModel::ColumnCount - 1);
        }
        return true;
    case Qt::Key_Left:
        goToColumn(selectedColumn() - 1);
        return true;
    case Qt::Key_Right:
        goToColumn(selectedColumn() + 1);
        return true;
    case Qt::Key_Tab:
        // Tab on the last column wraps to the first column of the next record; Backtab mirrors
        // this.
        if (selectedColumn() == PointListModel::ColumnCount - 1) {
            t->next();
            goToColumn(0);
        } else {
            goToColumn(selectedColumn() + 1);
        }
        return true;
    case Qt::Key_Backtab:
        if (selectedColumn() == 0) {
            t->prior();
            goToColumn(PointListModel::ColumnCount - 1);
        } else {
            goToColumn(selectedColumn() - 1);
        }
        return true;
    case Qt::Key_F2:
        if (!editing && currentIndex().isValid())
            edit(currentIndex());
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on the flag column opens no editor.
        if (!editing && currentIndex().isValid() && selectedColumn() != PointListModel::ColumnPrn)
            edit(currentIndex());
        return true;
    case Qt::Key_Escape:
        // Escape cancels an edit or insert; in Browse it does nothing but is still consumed.
        if (t->state() != PointTable::State::Browse)
            t->cancel();
        return true;
    case Qt::Key_Insert:
        // Insert with a modifier falls through to the view.
        if (mods == Qt::NoModifier) {
            t->append();
            return true;
        }
        break;
    default:
        break;
    }
    const QString text = event->text();
    // Printable text with no Ctrl, Alt or Meta held; Shift is allowed.
    if (!text.isEmpty() && text.at(0).unicode() >= 32 &&
        !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        // Space on the flag column toggles the flag instead of searching.
        if (text == QStringLiteral(" ") && selectedColumn() == PointListModel::ColumnPrn) {
            toggleFlag();
            return true;
        }
        // Outside an open editor, typing starts or extends the search; inside one, the key goes on
        // to the view.
        if (searching_ || !editing) {
            typeText(text);
            return true;
        }
    }
    return false;
}

bool PointGrid::matches(int row, const QString& upperText) const
{
    // The row's text is compared with text already uppercased in the current locale.
    return model_->searchTextStartsWith(row, selectedColumn(), upperText, QLocale());
}

void PointGrid::typeText(const QString& typed)
{
    // A key after the timeout starts a new search instead of extending the old one.
    if (searching_ && timed_ && now() - lastTyped_ >= searchTimeout)
        endSearch();
    // A fresh search is timed; an ongoing one keeps its mode, so a Ctrl+F search stays untimed.
    const bool wasTimed = searching_ ? timed_ : true;
    for (const QChar c : typed) {
        if (c.unicode() < 32)
            continue;
        const QString text = searchText_ + c;
        // Each character is kept only if some record matches the longer text, so a mistyped
        // character is dropped and the search stays on the last match. Example: with 'AB' matching
        // and 'ABX' not, typing 'XC' tries 'ABX', then 'ABC'.
        if (searchFor(text))
            searchText_ = text;
    }
    // Restarts the timeout and repaints the highlight with the text that was kept.
    startSearch(searchText_, wasTimed);
}

// Makes the first record whose text begins with `text` current; false, with
// the current record kept, when none does.
bool PointGrid::searchFor(const QString& text)
{
    PointTable* t = table();
    const QString upper = QLocale().toUpper(text);
    const int current = t->currentRow();
    // The current record is kept while it still matches, so extending the text never jumps back to
    // an earlier row.
    if (current >= 0 && matches(current, upper))
        return true;
    for (int row = 0; row < t->visibleCount(); ++row) {
        model_->prefetchSearchText(row, selectedColumn());
        if (matches(row, upper)) {
            following_ = true; // the row change is the search's own
            t->setCurrentRow(row);
            following_ = false;
            // following_ only keeps the search alive through the table's signal; the grid is then
            // aligned to the new row directly.
            followTable(model_->currentDisplayRow());
            return true;
        }
    }
    return false;
}

void PointGrid::searchNext(bool backward)
{
    PointTable* t = table();
    const QString upper = QLocale().toUpper(searchText_);
    const int current = t->currentRow();
    const int step = backward ? -1 : 1;
    // Searches from the row after (or before) the current one to the end without wrapping; with no
    // match the record stays where it is.
    for (int row = current + step; row >= 0 && row < t->visibleCount(); row += step)
        if (matches(row, upper)) {
            following_ = true;
            t->setCurrentRow(row);
            following_ = false;
            followTable(model_->currentDisplayRow());
            break;
        }
    // The timeout restarts even when nothing matched.
    restartTimeout();
    viewport()->update();
}

void PointGrid::startSearch(const QString& text, bool timeout)
{
    searchText_ = text;
    searching_ = true;
    timed_ = timeout;
    restartTimeout();
    viewport()->update();
}

void PointGrid::restartTimeout()
{
    lastTyped_ = now();
    // An untimed search stops the timer and lasts until something ends it.
    if (timed_)
        timeout_.start(searchTimeout);
    else
        timeout_.stop();
}

void PointGrid::endSearch()
{
    searching_ = false;
    searchText_.clear();
    timeout_.stop();
    viewport()->update();
}

void PointGrid::mousePressEvent(QMouseEvent* event)
{
    // Remembers the cell a left press landed on, for the release to compare against.
    pressed_ =
        event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : QModelIndex();
    QTableView::mousePressEvent(event);
}

void PointGrid::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex released = indexAt(event->position().toPoint());
    QTableView::mouseReleaseEvent(event);
    // A left click pressed and released on the same flag cell toggles it.
    if (event->button() == Qt::LeftButton && released.isValid() && released == pressed_ &&
        released.column() == PointListModel::ColumnPrn)
        guarded([&] {
            // The flag toggles only when the click made that row current; if the table refused the
            // move, nothing toggles.
            if (table() && table()->isOpen() && model_->currentDisplayRow() == released.row())
                toggleFlag();
        });
    pressed_ = {};
}

void PointGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    guarded([&] {
        // 0 and 0 are passed when no record is current.
        int x = 0;
        int y = 0;
        PointTable* t = table();
        if (t && t->isOpen() && (t->state() != PointTable::State::Browse || t->currentRow() >= 0)) {
            const QString xs = model_->searchText(model_->currentDisplayRow(), 0);
            const QString ys = model_->searchText(model_->currentDisplayRow(), 1);
            // Text that is not a number gives 0.
            x = xs.toInt();
            y = ys.toInt();
        }
        if (onDoubleClick)
            onDoubleClick(x, y);
    });
}

} // namespace kelvora
