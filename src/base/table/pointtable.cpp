/*
 * Keeps point records in a RecordStore addressed by slot and shows them as rows. rowOrder_ lists
 * every stored slot in insertion order, and while sortPlacement_ is set, sortOrder_ holds them in
 * placement order. visible_ holds the ascending positions, within the current order, of the
 * records that pass the status check and the filter; the cursor is an index into visible_. Edits
 * go through buffer_ in the Edit or Insert state until post() writes them to the store and updates
 * the orders, visible_, positions_ and the locate index together. Field is a handle of table and
 * field index whose reads and writes pass through the table, and bulk changes run under held
 * notifications and then rebuild visible_ in one pass.
 */
#include "pointtable.h"

#include "failure.h"
#include "filter.h"
#include "locateindex.h"

#include <algorithm>
#include <cmath>

namespace kelvora {

namespace {

const QString closedMessage = QStringLiteral("Cannot perform this operation on a closed dataset");
const QString emptyMessage = QStringLiteral("Cannot perform this operation on an empty dataset");
const QString notEditingMessage = QStringLiteral("Dataset not in edit or insert mode");
// applyChanges reports this message for every change it rejects.
const QString goneMessage = QStringLiteral("Точки нет в базе или она изменена");

// Blanks and control characters, as filter texts are trimmed of them.
QString trimControl(const QString& text)
{
    // Code units up to 32 are cut from both ends: a tab, then x>1, then a newline gives x>1. Text
    // made only of such units becomes empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// Whether `value`, null or of the field's type, is what the record holds.
bool sameAsStored(const RecordStore& store, int field, Slot slot, const FieldValue& value)
{
    // A null value matches only a stored null, and a non-null value never matches one. Otherwise
    // the value is compared through the accessor for its own alternative, with reals compared
    // exactly.
    if (isNull(value))
        return store.isNull(field, slot);
    if (store.isNull(field, slot))
        return false;
    return std::visit(Overloaded{[](std::monostate) { return true; },
                                 [&](std::int64_t v) { return v == store.integer(field, slot); },
                                 [&](bool v) { return v == store.boolean(field, slot); },
                                 [&](double v) { return v == store.real(field, slot); },
                                 [&](const QString& v) {
                                     return store.text(field, slot) == QStringView(v);
                                 }},
                      value);
}

} // namespace

// Field ------------------------------------------------------------------

const QString& Field::name() const
{
    return definition().name;
}

QString Field::displayName() const
{
    return definition().displayName();
}

const FieldDef& Field::definition() const
{
    // index_ is used as an index into the table's fields without a check here.
    return table_->fields()[std::size_t(index_)];
}

bool Field::isNull() const
{
    return table_->fieldIsNull(index_);
}

std::int32_t Field::asInteger() const
{
    return table_->fieldInteger(index_);
}

QString Field::asString() const
{
    return table_->fieldString(index_);
}

bool Field::asBoolean() const
{
    return table_->fieldBoolean(index_);
}

double Field::asFloat() const
{
    return table_->fieldFloat(index_);
}

FieldValue Field::value() const
{
    return table_->fieldValue(index_);
}

void Field::setAsInteger(std::int32_t value)
{
    // The 32-bit value travels in FieldValue's 64-bit integer alternative; writeField converts it
    // for the field through fieldValueFor.
    table_->writeField(index_, FieldValue(std::in_place_type<std::int64_t>, value));
}

void Field::setAsString(const QString& value)
{
    table_->writeField(index_, FieldValue(std::in_place_type<QString>, value));
}

void Field::setAsBoolean(bool value)
{
    table_->writeField(index_, FieldValue(std::in_place_type<bool>, value));
}

void Field::setAsFloat(double value)
{
    table_->writeField(index_, FieldValue(std::in_place_type<double>, value));
}

void Field::setValue(const FieldValue& value)
{
    table_->writeField(index_, value);
}

void Field::clear()
{
    // Clearing writes the empty alternative, so the same open, state and read-only checks apply as
    // for any other write.
    table_->writeField(index_, FieldValue());
}

// PointTable: lifecycle -------------------------------------------------

PointTable::PointTable(const QString& name, std::int64_t bookmarkLimit)
    : name_(name), locateIndex_(std::make_unique<LocateIndex>(collationKeys_)),
      bookmarkLimit_(bookmarkLimit)
{
    setObjectName(name);
    // The point fields stay until setFields replaces them while the table is closed.
    store_.setFields(pointFields());
}

PointTable::~PointTable() = default;

Field PointTable::fieldByName(QStringView name)
{
    const int index = fieldIndex(name);
    // An unknown name throws rather than yielding a handle with a negative index.
    if (index < 0)
        throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return Field(this, index);
}

void PointTable::setFields(std::vector<FieldDef> fields)
{
    // This runs only while closed. The locate index, the collation keys and the positions all
    // depend on the field layout, so they are dropped before it changes.
    Q_ASSERT(state_ == State::Closed);
    locateIndex_->clear();
    collationKeys_.clear();
    positions_.invalidate();
    store_.setFields(std::move(fields));
}

void PointTable::open()
{
    // Opening twice does nothing, so the records are not reset again.
    if (isOpen())
        return;
    NotificationHold hold(*this);
    resetRecords();
    state_ = State::Browse;
    // Filter text set while closed is compiled only now; an empty text leaves no filter.
    compileFilter();
}

void PointTable::close()
{
    if (!isOpen())
        return;
    {
        NotificationHold hold(*this);
        buffer_.clear();
        state_ = State::Closed;
        resetRecords();
        compiledFilter_.reset();
        // revision_ grows with every change to the stored records, and closing counts as one.
        ++revision_;
    }
    // This is emitted after the hold's block ends, so it comes after the grouped signals.
    emit recordsReset();
}

void PointTable::resetRecords()
{
    // Everything keyed by slot or by position goes with the records, the sort placement included.
    // bookmarks_ counts from zero again.
    store_.clear();
    rowOrder_.release();
    sortOrder_.release();
    sortPlacement_.reset();
    visible_.release();
    // The visible set's membership changed, so its revision moves even though the set is now
    // empty.
    ++visibleSetRevision_;
    locateIndex_->clear();
    collationKeys_.clear();
    positions_.invalidate();
    cursor_ = -1;
    atEnd_ = true;
    atStart_ = true;
    bookmarks_ = 0;
}

void PointTable::requireOpen() const
{
    if (!isOpen())
        throw DatabaseError(closedMessage);
}

void PointTable::setState(State state)
{
    state_ = state;
    if (notifying())
        emit stateChanged();
}

void PointTable::notifyCurrent()
{
    if (notifying())
        emit currentChanged();
}

void PointTable::holdNotifications()
{
    // Holds nest. Only the first hold emits aboutToReset, and only the last release emits reset,
    // stateChanged and currentChanged, so two nested holds give one of each.
    if (holds_++ == 0)
        emit aboutToReset();
}

void PointTable::releaseNotifications()
{
    Q_ASSERT(holds_ > 0);
    if (--holds_ > 0)
        return;
    emit reset();
    emit stateChanged();
    emit currentChanged();
}

// Records ----------------------------------------------------------------

void PointTable::settle()
{
    requireOpen();
    if (state_ != State::Edit && state_ != State::Insert)
        return;
    // A pending edit with no field write is cancelled, not posted. It skips the required-field
    // check and leaves revision_ as it was. Every cursor move calls this first.
    if (bufferWritten_)
        post();
    else
        cancel();
}

void PointTable::append()
{
    settle();
    // Each field starts as null; each field with a default expression then gets its value through
    // fieldValueFor.
    buffer_.assign(std::size_t(fieldCount()), FieldValue());
    state_ = State::Insert;
    // edit() sets this to true after calling append when there was nothing to edit.
    insertFromEmpty_ = false;
    for (int field = 0; field < fieldCount(); ++field) {
        const FieldDef& def = store_.field(field);
        if (!def.defaultExpression.isEmpty())
            buffer_[std::size_t(field)] = fieldValueFor(def, def.defaultExpression);
    }
    // Defaults alone do not count as a write, so a settle() straight after append() cancels the
    // insert.
    bufferWritten_ = false;
    setState(State::Insert);
    notifyCurrent();
}

void PointTable::edit()
{
    requireOpen();
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    // With no visible rows, an edit becomes an insert. insertFromEmpty_ makes post() put the
    // cursor on the first row afterwards.
    if (visible_.empty()) {
        append();
        insertFromEmpty_ = true;
        return;
    }
    // With no current row, the first row is edited.
    if (cursor_ < 0)
        cursor_ = 0;
    editSlot_ = slotAtRow(int(cursor_));
    loadBuffer(editSlot_);
    bufferWritten_ = false;
    setState(State::Edit);
}

void PointTable::post()
{
    if (state_ != State::Edit && state_ != State::Insert)
        throw DatabaseError(notEditingMessage);
    // Required fields are checked before anything changes, so a throw leaves the buffer and the
    // Edit or Insert state as they were.
    for (int field = 0; field < fieldCount(); ++field)
        if (store_.field(field).required && isNull(buffer_[std::size_t(field)]))
            throw DatabaseError(QStringLiteral("Field '%1' must have a value")
                                    .arg(store_.field(field).displayName()));

    if (state_ == State::Edit) {
        const Slot slot = editSlot_;
        const int row = int(cursor_);
        // position is the record's place in the current order, read while its row is still in
        // visible_.
        const std::size_t position = visible_[std::size_t(row)];
        bool moves = false;
        // Only a sorted table can move a record, and only when a field the sort depends on now
        // differs from the stored value.
        if (sortPlacement_) {
            for (int field = 0; field < fieldCount() && !moves; ++field)
                moves = sortPlacement_->dependsOn(field) &&
                        !sameAsStored(store_, field, slot, buffer_[std::size_t(field)]);
        }
        emit recordAboutToChange(slot);
        // The locate index drops the record while its old values are still in the store.
        locateIndex_->removing(store_, slot);
        storeBuffer(slot);
        ++revision_;
        buffer_.clear();
        state_ = State::Browse;
        cursor_ = -1;
        // A moving record leaves its row and the sort order at its old place, later visible
        // positions shift down, and it comes back where the placement rule now puts it. Example:
        // visible [2,5,9] with row 1 moving gives [2,9] after the erase and [2,8] after the shift.
        if (moves) {
            if (notifying())
                emit rowAboutToBeRemoved(row);
            visible_.erase(std::size_t(row));
            sortOrder_.erase(position);
            positions_.removed(position);
            shiftVisible(position + 1, -1);
            if (notifying())
                emit rowRemoved(row);
            insertIntoSortOrder(slot);
        } else if (isVisible(slot)) {
            // The record kept its place and still passes the filter, so only its row is redrawn.
            if (notifying())
                emit rowChanged(row);
        } else {
            // The new values fail the filter, so the row goes while the record keeps its place in
            // the order.
            if (notifying())
                emit rowAboutToBeRemoved(row);
            visible_.erase(std::size_t(row));
            if (notifying())
                emit rowRemoved(row);
        }
        // The index takes the record back only after positions_ matches the order again.
        indexStored(slot);
        setState(State::Browse);
        // The cursor goes to the first visible row at or after the old position, which after a
        // move may hold another record.
        chooseByPosition(std::int64_t(position));
        emit recordChanged(slot);
        return;
    }

    // bookmarks_ counts records added since the last reset, including bulk-loaded and restored
    // ones. An insert that would pass bookmarkLimit_ fails before anything is stored.
    if (bookmarks_ + 1 > bookmarkLimit_)
        throw DatabaseError(
            QStringLiteral("Bookmark counter is out of range. Please close and reopen table."));
    // Read before the insert, this size is the last position once the record is added.
    const std::int64_t recordsBefore = std::int64_t(currentOrder().size());
    const Slot slot = store_.reuseSlot();
    storeBuffer(slot);
    collationKeys_.added();
    ++revision_;
    ++bookmarks_;
    buffer_.clear();
    state_ = State::Browse;
    cursor_ = -1;
    // rowOrder_ lists every record even under a sort; a sorted table also places the record in
    // sortOrder_ below.
    rowOrder_.push_back(slot);
    // positions_ follows the current order. Without a sort that order is rowOrder_, where the
    // record sits at the end, so no shift is logged.
    if (!sortPlacement_)
        positions_.inserted(rowOrder_.size() - 1, rowOrder_.size(), slot);
    if (sortPlacement_) {
        insertIntoSortOrder(slot);
    } else if (isVisible(slot)) {
        // An unsorted new record takes the last position, so it joins visible_ at the end and the
        // list stays ascending.
        const std::size_t position = rowOrder_.size() - 1;
        if (notifying())
            emit rowAboutToBeInserted(visibleCount());
        visible_.push_back(std::uint32_t(position));
        if (notifying())
            emit rowInserted(visibleCount() - 1);
    }
    indexStored(slot);
    setState(State::Browse);
    // After an insert into an empty view, the cursor goes to the first row. Otherwise it goes to
    // the row at the last position, or to the last visible row if that record is hidden.
    chooseByPosition(insertFromEmpty_ ? -1 : recordsBefore);
    emit recordAdded(slot);
}

void PointTable::indexStored(Slot slot)
{
    // The locate index asks for other records' positions through positions_, which rebuilds itself
    // on demand after being invalidated.
    const auto positionOf = [this](Slot other) {
        return positions_.positionOf(other, currentOrder());
    };
    locateIndex_->added(store_, slot, positionOf);
}

void PointTable::insertIntoSortOrder(Slot slot)
{
    const std::size_t place = sortPlacement_->placeFor(store_, sortOrder_.view(), slot);
    // Visible positions at or after place move up before the record goes in, so lower_bound finds
    // its row. Example: visible [1,4,7] with place 4 becomes [1,5,8], then [1,4,5,8] with the new
    // record at row 1.
    shiftVisible(place, +1);
    sortOrder_.insert(place, slot);
    // While sorted, sortOrder_ is the current order that positions_ follows.
    positions_.inserted(place, sortOrder_.size(), slot);
    if (!isVisible(slot))
        return;
    const auto at = std::lower_bound(visible_.begin(), visible_.end(), std::uint32_t(place));
    const int row = int(at - visible_.begin());
    if (notifying())
        emit rowAboutToBeInserted(row);
    visible_.insert(std::size_t(row), std::uint32_t(place));
    if (notifying())
        emit rowInserted(row);
}

void PointTable::cancel()
{
    if (state_ == State::Insert) {
        buffer_.clear();
        setState(State::Browse);
        // Cancelling an insert selects the last visible row, since no visible position reaches the
        // order's size.
        chooseByPosition(std::int64_t(currentOrder().size()));
    } else if (state_ == State::Edit) {
        buffer_.clear();
        setState(State::Browse);
        // The row is redrawn because it showed the buffer's values during the edit.
        if (notifying() && cursor_ >= 0)
            emit rowChanged(int(cursor_));
        notifyCurrent();
    }
}

void PointTable::deleteRecord()
{
    requireOpen();
    // A record being inserted is not stored yet, so deleting it only cancels.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (visible_.empty())
        throw DatabaseError(emptyMessage);
    if (state_ == State::Edit)
        buffer_.clear();
    state_ = State::Browse;
    // With no current row, the first row is deleted.
    const int row = cursor_ < 0 ? 0 : int(cursor_);
    const std::size_t position = visible_[std::size_t(row)];
    const Slot slot = currentOrder()[position];
    emit recordAboutToBeRemoved(slot);
    cursor_ = -1;
    if (notifying())
        emit rowAboutToBeRemoved(row);
    visible_.erase(std::size_t(row));
    // A sorted table holds the record in both orders; its index in rowOrder_ is found by a linear
    // search.
    if (sortPlacement_) {
        sortOrder_.erase(position);
        rowOrder_.erase(rowOrderIndexOf(slot));
    } else {
        rowOrder_.erase(position);
    }
    // Later visible positions shift down by one to match the shorter order.
    shiftVisible(position + 1, -1);
    positions_.removed(position);
    // The locate index and the collation keys let go of the slot before the store frees it.
    locateIndex_->removing(store_, slot);
    collationKeys_.removed(slot);
    store_.freeSlot(slot);
    ++revision_;
    if (notifying())
        emit rowRemoved(row);
    setState(State::Browse);
    // The cursor goes to the record that followed the deleted one, or to the last row.
    chooseByPosition(std::int64_t(position));
    emit recordRemoved(slot);
}

void PointTable::empty()
{
    if (!isOpen())
        return;
    settle();
    {
        NotificationHold hold(*this);
        const bool sorted = sortPlacement_ != nullptr;
        // The sort placement survives the reset, so records added later are still placed by the
        // same rule in the emptied sort order.
        std::unique_ptr<SortPlacement> placement = std::move(sortPlacement_);
        resetRecords();
        if (sorted)
            sortPlacement_ = std::move(placement);
        ++revision_;
    }
    emit recordsReset();
}

// Changes by slot ------------------------------------------------------------

void PointTable::applyChanges(std::span<const Slot> removed,
                              std::span<const FieldRewrite> rewritten,
                              std::span<const RestoredRecord> restored)
{
    // A pending edit is posted or cancelled first, so the buffer never outlives the records it was
    // read from.
    settle();
    // Checked in full first: a change that does not fit changes nothing.
    enum : std::uint8_t { untouched = 0, removing = 1, rewriting = 2, restoring = 4, moving = 8 };
    // Each slot gets bits here: removing, rewriting, restoring, and moving for a record taken out
    // of the sort order by a rewrite.
    std::vector<std::uint8_t> mark(store_.slotCount(), untouched);
    const auto stored = [&](Slot slot) {
        return slot < mark.size() && !store_.isFree(slot);
    };
    // Each removed slot must be stored and listed only once.
    for (const Slot slot : removed) {
        if (!stored(slot) || mark[slot] != untouched)
            throw DatabaseError(goneMessage);
        mark[slot] = removing;
    }
    for (const FieldRewrite& rewrite : rewritten) {
        // A rewrite needs a stored slot that is not being removed and a field in range. One slot
        // may be rewritten several times.
        if (!stored(rewrite.slot) || (mark[rewrite.slot] & removing) || rewrite.field < 0 ||
            rewrite.field >= fieldCount())
            throw DatabaseError(goneMessage);
        mark[rewrite.slot] |= rewriting;
    }
    // Example: 10 rows with 2 removed and 3 restored give 11 final rows, so each rowIndex runs
    // from 0 to 10.
    const std::size_t finalSize = rowOrder_.size() - removed.size() + restored.size();
    std::size_t lastIndex = 0;
    for (const RestoredRecord& record : restored) {
        // A restored slot must be free now or removed in this same call, and listed once. Its
        // rowIndex, its place in the final rowOrder_, must rise strictly from one record to the
        // next.
        const bool free = record.slot < mark.size() &&
                          (store_.isFree(record.slot) ? mark[record.slot] == untouched
                                                      : mark[record.slot] == removing);
        if (!free || record.values.size() != std::size_t(fieldCount()) ||
            record.rowIndex >= finalSize ||
            (&record != restored.data() && record.rowIndex <= lastIndex))
            throw DatabaseError(goneMessage);
        lastIndex = record.rowIndex;
        mark[record.slot] |= restoring;
    }

    // The done signals go out after the hold ends. Adjacent rewrites of one slot are reported
    // once.
    const auto tellDone = [&] {
        for (const Slot slot : removed)
            emit recordRemoved(slot);
        for (std::size_t i = 0; i < rewritten.size(); ++i)
            if (i == 0 || rewritten[i].slot != rewritten[i - 1].slot)
                emit recordChanged(rewritten[i].slot);
        for (const RestoredRecord& record : restored)
            emit recordAdded(record.slot);
    };
    // The current record and row are kept so the cursor can be put back once the rows are rebuilt.
    const std::int64_t current = currentSlot();
    const std::int64_t currentRow = cursor_;
    {
        NotificationHold hold(*this);
        for (const Slot slot : removed)
            emit recordAboutToBeRemoved(slot);
        for (std::size_t i = 0; i < rewritten.size(); ++i)
            if (i == 0 || rewritten[i].slot != rewritten[i - 1].slot)
                emit recordAboutToChange(rewritten[i].slot);

        // Records that leave or move in the sort order go out of it first.
        std::vector<Slot> placed;
        // Each record rewritten on a field the sort depends on leaves the sort order once, whether
        // or not the value changed, and is placed again later.
        for (const FieldRewrite& rewrite : rewritten)
            if (sortPlacement_ && sortPlacement_->dependsOn(rewrite.field) &&
                !(mark[rewrite.slot] & moving)) {
                mark[rewrite.slot] |= moving;
                placed.push_back(rewrite.slot);
            }
        // Marked, not searched for: an undo of many rewrites under a sort
        // would cost the rows times the rewrites.
        const auto leaves = [&](Slot slot) {
            return (mark[slot] & (removing | moving)) != 0;
        };
        // Leaving records are dropped from the sort order in one in-place pass.
        if (sortPlacement_ && (!removed.empty() || !placed.empty())) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < sortOrder_.size(); ++i)
                if (!leaves(sortOrder_[i]))
                    sortOrder_[kept++] = sortOrder_[i];
            sortOrder_.resize(kept);
        }
        // Only removals leave rowOrder_; moving records stay in it. Removed slots are freed here,
        // so a restore below may claim one of them again.
        if (!removed.empty()) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < rowOrder_.size(); ++i)
                if (!(mark[rowOrder_[i]] & removing))
                    rowOrder_[kept++] = rowOrder_[i];
            rowOrder_.resize(kept);
            for (const Slot slot : removed) {
                collationKeys_.removed(slot);
                store_.freeSlot(slot);
            }
        }
        // Rewrites are stored after the removals and before the restores.
        for (const FieldRewrite& rewrite : rewritten)
            storeValue(rewrite.field, rewrite.slot, rewrite.value);

        if (!restored.empty()) {
            std::vector<Slot> taken;
            taken.reserve(restored.size());
            for (const RestoredRecord& record : restored)
                taken.push_back(record.slot);
            store_.claimSlots(taken);
            for (const RestoredRecord& record : restored) {
                store_.setStatus(record.slot, record.status);
                for (int field = 0; field < fieldCount(); ++field)
                    storeValue(field, record.slot, record.values[std::size_t(field)]);
                collationKeys_.added();
            }
            // Restored records are merged into rowOrder_ in one pass, each after the rows that
            // precede it. Example: [a,b,c] with x at 1 and y at 3 gives [a,x], then [a,x,b,y],
            // then [a,x,b,y,c].
            HugeArray<Slot> order;
            order.reserve(finalSize);
            std::size_t from = 0;
            for (const RestoredRecord& record : restored) {
                const std::size_t take = record.rowIndex - order.size();
                order.append(rowOrder_.data() + from, take);
                from += take;
                order.push_back(record.slot);
            }
            order.append(rowOrder_.data() + from, rowOrder_.size() - from);
            rowOrder_ = std::move(order);
            // Restored records count as added, without the limit check that post() makes.
            bookmarks_ += std::int64_t(restored.size());
            // Under a sort, restored records are placed together with the moving ones.
            if (sortPlacement_)
                placed.insert(placed.end(), taken.begin(), taken.end());
        }
        if (sortPlacement_ && !placed.empty())
            placeInSortOrder(std::move(placed));

        // The locate index is emptied rather than updated per change, and positions_ rebuilds on
        // its next use.
        locateIndex_->clear();
        positions_.invalidate();
        ++revision_;
        try {
            // If this throws, hold.release() comes before tellDone, so the done signals follow the
            // grouped signals as they do on the normal path.
            rebuildVisible();
        } catch (...) {
            // The records changed all the same; the filter's failure is told.
            goFirst();
            hold.release();
            tellDone();
            throw;
        }
        goFirst();
        // The current record stays current if it is still stored and visible; rowOfSlot gives -1
        // when the filter hides it.
        int row = current >= 0 && stored(Slot(current)) ? rowOfSlot(Slot(current)) : -1;
        // A current record that went leaves the cursor where it stood.
        if (row < 0 && currentRow > 0 && !visible_.empty())
            row = int(std::min<std::int64_t>(currentRow, std::int64_t(visible_.size()) - 1));
        if (row >= 0) {
            cursor_ = row;
            // atStart_ is true only when the cursor lands on the first row.
            atStart_ = row == 0;
        }
    }
    tellDone();
}

// Puts `slots`, absent from the sort order, where the placement rule puts
// them: sorted among themselves, then merged in one pass.
void PointTable::placeInSortOrder(std::vector<Slot> placed)
{
    // before(a, b) holds when the rule places b after a one-record order holding only a, so a
    // comes first. stable_sort keeps the given order for ties.
    const auto before = [this](Slot a, Slot b) {
        return sortPlacement_->placeFor(store_, std::span<const Slot>(&a, 1), b) == 1;
    };
    std::stable_sort(placed.begin(), placed.end(), before);
    HugeArray<Slot> order;
    order.reserve(sortOrder_.size() + placed.size());
    std::size_t from = 0;
    for (const Slot slot : placed) {
        // Each place is taken in the old sort order. The max keeps places from going backwards, so
        // each placed record follows the one placed before it even if the rule disagrees.
        const std::size_t place =
            std::max(from, sortPlacement_->placeFor(store_, sortOrder_.view(), slot));
        order.append(sortOrder_.data() + from, place - from);
        from = place;
        order.push_back(slot);
    }
    order.append(sortOrder_.data() + from, sortOrder_.size() - from);
    sortOrder_ = std::move(order);
}

std::size_t PointTable::rowIndexOf(Slot slot)
{
    // Without a sort, positions_ follows rowOrder_ itself. With one, it follows sortOrder_, so
    // rowOrder_ has to be searched.
    if (!sortPlacement_)
        return positions_.positionOf(slot, rowOrder_.view());
    return rowOrderIndexOf(slot);
}

// Cursor -------------------------------------------------------------------

void PointTable::goFirst()
{
    // goFirst sends no signal; first() adds notifyCurrent.
    cursor_ = visible_.empty() ? -1 : 0;
    atEnd_ = visible_.empty();
    atStart_ = true;
}

void PointTable::first()
{
    settle();
    goFirst();
    notifyCurrent();
}

void PointTable::next()
{
    settle();
    atStart_ = false;
    // At the last row the cursor stays put and only atEnd_ is set, with no signal.
    if (cursor_ >= 0 && std::size_t(cursor_ + 1) < visible_.size()) {
        ++cursor_;
        atEnd_ = false;
        notifyCurrent();
    } else {
        atEnd_ = true;
    }
}

void PointTable::prior()
{
    settle();
    atEnd_ = false;
    // At row 0 the cursor stays put and atStart_ is set.
    if (cursor_ > 0) {
        --cursor_;
        atStart_ = false;
        notifyCurrent();
    } else {
        atStart_ = true;
    }
}

void PointTable::last()
{
    settle();
    // An empty view leaves the cursor at -1 with both end flags set.
    cursor_ = std::int64_t(visible_.size()) - 1;
    atEnd_ = visible_.empty();
    atStart_ = visible_.empty();
    notifyCurrent();
}

void PointTable::setCurrentRow(int row)
{
    settle();
    if (visible_.empty())
        return;
    // Rows out of range are clamped: row 50 with 10 visible rows selects row 9. Both end flags are
    // cleared, even at row 0.
    cursor_ = std::clamp<std::int64_t>(row, 0, std::int64_t(visible_.size()) - 1);
    atEnd_ = false;
    atStart_ = false;
    notifyCurrent();
}

int PointTable::rowOfSlot(Slot slot)
{
    // The slot's position in the current order is searched for in the ascending visible_; -1 means
    // the record is hidden.
    const auto position = std::uint32_t(positions_.positionOf(slot, currentOrder()));
    const auto at = std::lower_bound(visible_.begin(), visible_.end(), position);
    return at != visible_.end() && *at == position ? int(at - visible_.begin()) : -1;
}

int PointTable::recordCount()
{
    requireOpen();
    return visibleCount();
}

std::int64_t PointTable::currentSlot() const
{
    // There is no slot during an insert, since the new record is stored only by post().
    if (state_ == State::Insert || state_ == State::Closed || cursor_ < 0)
        return -1;
    return slotAtRow(int(cursor_));
}

void PointTable::chooseByPosition(std::int64_t position)
{
    if (visible_.empty()) {
        cursor_ = -1;
        atEnd_ = true;
    } else {
        // Example: with visible [2,5,9], position 6 selects row 2, a negative position row 0, and
        // position 10, past every entry, the last row.
        const std::uint32_t from = position < 0 ? 0 : std::uint32_t(position);
        const auto at = std::lower_bound(visible_.begin(), visible_.end(), from);
        cursor_ = at == visible_.end() ? std::int64_t(visible_.size()) - 1 : at - visible_.begin();
        atEnd_ = false;
    }
    atStart_ = false;
    notifyCurrent();
}

void PointTable::shiftVisible(std::size_t fromPosition, int delta)
{
    // Entries at fromPosition or later move by delta. The erase or insert around this call keeps
    // visible_ ascending.
    auto at = std::lower_bound(visible_.begin(), visible_.end(), std::uint32_t(fromPosition));
    for (; at != visible_.end(); ++at)
        *at = std::uint32_t(std::int64_t(*at) + delta);
}

std::size_t PointTable::rowOrderIndexOf(Slot slot) const
{
    // Linear in the number of records.
    const auto found = std::find(rowOrder_.begin(), rowOrder_.end(), slot);
    Q_ASSERT(found != rowOrder_.end());
    return std::size_t(found - rowOrder_.begin());
}

// Visibility ---------------------------------------------------------------

bool PointTable::isVisible(Slot slot) const
{
    // Records with status 3 never show, whatever the filter says.
    if (store_.status(slot) == 3)
        return false;
    return !filterInForce() || compiledFilter_->accepts(store_, slot);
}

void PointTable::rebuildVisible(VisibleChange change)
{
    // visibleSetRevision_ moves only when membership may change; a reorder alone passes OrderOnly.
    if (change == VisibleChange::Members)
        ++visibleSetRevision_;
    const std::span<const Slot> order = currentOrder();
    visible_.clear();
    visible_.reserve(order.size());
    if (!filterInForce()) {
        for (std::size_t position = 0; position < order.size(); ++position)
            if (store_.status(order[position]) != 3)
                visible_.push_back(std::uint32_t(position));
        return;
    }
    // Blocks small enough to stay in the first-level cache; the loops carry
    // no branches on the data, as most records of a proximity search fail.
    constexpr std::size_t block = 1024;
    Slot batch[block];
    std::uint32_t positions[block];
    std::uint8_t pass[block];
    // visible_ is sized for every position and written without branches. Each candidate is stored
    // at out[found], and found advances by its pass flag, so a rejected candidate is overwritten
    // by the next one.
    visible_.resize(order.size());
    std::uint32_t* out = visible_.data();
    std::size_t found = 0;
    try {
        for (std::size_t start = 0; start < order.size(); start += block) {
            const std::size_t end = std::min(order.size(), start + block);
            bool deleted = false;
            for (std::size_t position = start; position < end; ++position)
                deleted |= store_.status(order[position]) == 3;
            if (!deleted) {
                // The usual case: the order itself is the batch.
                compiledFilter_->test(store_, order.data() + start, end - start, pass);
                for (std::size_t i = 0; i < end - start; ++i) {
                    out[found] = std::uint32_t(start + i);
                    found += pass[i];
                }
                continue;
            }
            // A block holding a status-3 record is first compacted into batch the same way: such a
            // record is written and then overwritten, because count does not advance for it.
            std::size_t count = 0;
            for (std::size_t position = start; position < end; ++position) {
                const Slot slot = order[position];
                batch[count] = slot;
                positions[count] = std::uint32_t(position);
                count += store_.status(slot) != 3;
            }
            compiledFilter_->test(store_, batch, count, pass);
            for (std::size_t i = 0; i < count; ++i) {
                out[found] = positions[i];
                found += pass[i];
            }
        }
    } catch (...) {
        // A filter that fails on a record shows nothing rather than a part.
        ++visibleSetRevision_;
        visible_.clear();
        cursor_ = -1;
        atEnd_ = true;
        throw;
    }
    // visible_ shrinks to the records that passed.
    visible_.resize(found);
}

void PointTable::compileFilter()
{
    // The old filter is dropped first, so a compile that throws leaves no filter.
    compiledFilter_.reset();
    const QString text = trimControl(filter_);
    if (!text.isEmpty())
        compiledFilter_ = kelvora::compileFilter(*this, text, filterOptions_);
}

void PointTable::setFilter(const QString& text)
{
    // The text is kept even while closed and is compiled when the table opens.
    filter_ = text;
    // This is captured before the compiled filter is reset.
    const bool wasInForce = filterInForce();
    compiledFilter_.reset();
    if (!isOpen())
        return;
    try {
        compileFilter();
        // A pending edit is settled only when filtering is on, since only then do the visible rows
        // change.
        if (filtered_)
            settle();
    } catch (...) {
        // No filter is left in force: every record shows again, and the
        // current record (or the one being edited) stays current.
        compiledFilter_.reset();
        if (wasInForce) {
            NotificationHold hold(*this);
            const std::int64_t slot = currentSlot();
            rebuildVisible();
            cursor_ = -1;
            for (std::size_t row = 0; slot >= 0 && row < visible_.size(); ++row)
                if (slotAtRow(int(row)) == Slot(slot)) {
                    cursor_ = std::int64_t(row);
                    break;
                }
            atEnd_ = visible_.empty();
        }
        throw;
    }
    // With filtering off, the compiled filter waits for setFiltered.
    if (filtered_) {
        NotificationHold hold(*this);
        rebuildVisible();
        goFirst();
    }
}

void PointTable::setFiltered(bool on)
{
    if (on == filtered_)
        return;
    filtered_ = on;
    if (!isOpen())
        return;
    // Turning filtering on with text not yet compiled goes through setFilter, which compiles,
    // settles and rebuilds.
    if (on && !compiledFilter_ && !trimControl(filter_).isEmpty()) {
        setFilter(filter_);
        return;
    }
    if (state_ == State::Edit || state_ == State::Insert) {
        try {
            settle();
        } catch (...) {
            // The edit stays pending over the records it was started on.
            filtered_ = !on;
            throw;
        }
    }
    NotificationHold hold(*this);
    rebuildVisible();
    goFirst();
}

// Sort order ------------------------------------------------------------------

void PointTable::installSortOrder(HugeArray<Slot> order, std::unique_ptr<SortPlacement> placement)
{
    requireOpen();
    NotificationHold hold(*this);
    // The current record is kept so its row can be found in the new order.
    const std::int64_t current = currentSlot();
    // positions_ and the locate index were tied to the old order.
    positions_.invalidate();
    locateIndex_->orderReplaced();
    sortOrder_ = std::move(order);
    sortPlacement_ = std::move(placement);
    // Only the order changed, not which records show.
    rebuildVisible(VisibleChange::OrderOnly);
    goFirst();
    for (std::size_t row = 0; current >= 0 && row < visible_.size(); ++row)
        if (slotAtRow(int(row)) == Slot(current)) {
            cursor_ = std::int64_t(row);
            atStart_ = row == 0;
            break;
        }
}

void PointTable::dropSortOrder()
{
    if (!sortPlacement_)
        return;
    NotificationHold hold(*this);
    const std::int64_t current = currentSlot();
    positions_.invalidate();
    locateIndex_->orderReplaced();
    sortPlacement_.reset();
    sortOrder_.release();
    // Dropping a sort while closed only clears it, since there are no rows to rebuild.
    if (!isOpen())
        return;
    rebuildVisible(VisibleChange::OrderOnly);
    goFirst();
    for (std::size_t row = 0; current >= 0 && row < visible_.size(); ++row)
        if (slotAtRow(int(row)) == Slot(current)) {
            cursor_ = std::int64_t(row);
            break;
        }
}

// Bulk loading -------------------------------------------------------------

void PointTable::beginBulkLoad(std::size_t expectedRecords)
{
    requireOpen();
    // Notifications stay held until endBulkLoad, so each beginBulkLoad needs a matching end;
    // BulkLoad provides it.
    holdNotifications();
    // Loaded values are written straight into storage: the index and the
    // keys are made again when next needed.
    locateIndex_->clear();
    collationKeys_.clear();
    positions_.invalidate();
    store_.reserve(store_.slotCount() + expectedRecords);
    rowOrder_.reserve(rowOrder_.size() + expectedRecords);
    // Rows from here on are the loaded ones, which a sorted table places into its sort order at
    // the end.
    bulkFirstRow_ = rowOrder_.size();
}

Slot PointTable::bulkAddRecord(std::uint8_t status)
{
    // The record gets its slot and status here. Its values are written into the store through
    // BulkLoad, and it shows only after endBulkLoad.
    const Slot slot = store_.addSlot();
    store_.setStatus(slot, status);
    rowOrder_.push_back(slot);
    ++bookmarks_;
    return slot;
}

void PointTable::endBulkLoad()
{
    // A sorted table lists the loaded records where the sort puts them.
    if (sortPlacement_ && rowOrder_.size() > bulkFirstRow_)
        placeInSortOrder(std::vector<Slot>(rowOrder_.data() + bulkFirstRow_,
                                           rowOrder_.data() + rowOrder_.size()));
    locateIndex_->clear();
    collationKeys_.clear();
    positions_.invalidate();
    ++revision_;
    try {
        rebuildVisible();
        goFirst();
    } catch (...) {
        // Even when the filter fails, the hold is released and the reset reported before
        // rethrowing, so views are not left held.
        releaseNotifications();
        emit recordsReset();
        throw;
    }
    releaseNotifications();
    emit recordsReset();
}

BulkLoad::BulkLoad(PointTable& table, std::size_t expectedRecords)
    : table_(table), store_(table.store_)
{
    table_.beginBulkLoad(expectedRecords);
}

BulkLoad::~BulkLoad()
{
    if (finished_)
        return;
    // A load left unfinished is finished here, and any error from it is swallowed.
    try {
        finish();
    } catch (...) {
        // The failure that kept finish() from being called is the one reported.
    }
}

Slot BulkLoad::addRecord(std::uint8_t status)
{
    return table_.bulkAddRecord(status);
}

void BulkLoad::finish()
{
    // finished_ is set first, so the destructor does not repeat an endBulkLoad that threw.
    finished_ = true;
    table_.endBulkLoad();
}

// Copy records ---------------------------------------------------------------

int copyRecords(PointTable& source, PointTable& destination, int count)
{
    // Copying a table into itself copies nothing.
    if (&source == &destination)
        return 0;
    const int fields = destination.fieldCount();
    std::vector<int> sourceField(std::size_t(fields), -1);
    // Destination fields are matched by name; -1 marks a field missing from the source, which
    // keeps its default or null.
    for (int field = 0; field < fields; ++field)
        sourceField[std::size_t(field)] =
            source.fieldIndex(destination.fields()[std::size_t(field)].name);

    int copied = 0;
    // Copying starts at the source's current record and advances it. A count of 0 or less means
    // copy to the end.
    while (!source.eof()) {
        destination.append();
        for (int field = 0; field < fields; ++field) {
            const int from = sourceField[std::size_t(field)];
            if (from < 0)
                continue;
            FieldValue value = Field(&source, from).value();
            // A value of a different type is passed as text and converted by the destination's
            // write.
            if (!isNull(value) && source.fields()[std::size_t(from)].type !=
                                      destination.fields()[std::size_t(field)].type)
                value = textOf(value);
            Field(&destination, field).setValue(value);
        }
        destination.post();
        source.next();
        ++copied;
        if (count > 0 && copied >= count)
            break;
    }
    return copied;
}

// Field access ---------------------------------------------------------------

void PointTable::loadBuffer(Slot slot)
{
    buffer_.resize(std::size_t(fieldCount()));
    for (int field = 0; field < fieldCount(); ++field)
        buffer_[std::size_t(field)] = store_.value(field, slot);
}

void PointTable::storeBuffer(Slot slot)
{
    for (int field = 0; field < fieldCount(); ++field)
        storeValue(field, slot, buffer_[std::size_t(field)]);
}

void PointTable::storeValue(int field, Slot slot, const FieldValue& value)
{
    // Integers are narrowed to 32 bits. Null and text writes touch the store, and report to
    // collationKeys_, only when the stored value differs; the other types are written as they
    // come.
    std::visit(Overloaded{[&](std::monostate) {
                              if (!store_.isNull(field, slot)) {
                                  store_.setNull(field, slot);
                                  collationKeys_.changed(field, slot);
                              }
                          },
                          [&](std::int64_t v) { store_.setInteger(field, slot, std::int32_t(v)); },
                          [&](bool v) { store_.setBoolean(field, slot, v); },
                          [&](double v) { store_.setReal(field, slot, v); },
                          [&](const QString& v) {
                              if (store_.isNull(field, slot) ||
                                  store_.text(field, slot) != QStringView(v)) {
                                  store_.setText(field, slot, v);
                                  collationKeys_.changed(field, slot);
                              }
                          }},
               value);
}

bool PointTable::fieldIsNull(int field) const
{
    // Reads come from the buffer while editing or inserting, otherwise from the current record.
    // With no current record, a field reads as null.
    if (state_ == State::Edit || state_ == State::Insert)
        return isNull(buffer_[std::size_t(field)]);
    const std::int64_t slot = currentSlot();
    return slot < 0 || store_.isNull(field, Slot(slot));
}

FieldValue PointTable::fieldValue(int field) const
{
    if (state_ == State::Edit || state_ == State::Insert)
        return buffer_[std::size_t(field)];
    const std::int64_t slot = currentSlot();
    return slot < 0 ? FieldValue() : store_.value(field, Slot(slot));
}

bool PointTable::readsStored(int field, FieldType type, Slot& slot) const
{
    // The stored value is read directly only when not editing, the field has exactly the wanted
    // type and it is not null. Every other case goes through fieldValue and a conversion.
    if (state_ == State::Edit || state_ == State::Insert || store_.field(field).type != type)
        return false;
    const std::int64_t current = currentSlot();
    if (current < 0 || store_.isNull(field, Slot(current)))
        return false;
    slot = Slot(current);
    return true;
}

std::int32_t PointTable::fieldInteger(int field) const
{
    Slot slot = 0;
    if (readsStored(field, FieldType::Integer, slot))
        return store_.integer(field, slot);
    return integerOf(fieldValue(field));
}

QString PointTable::fieldString(int field) const
{
    return textOf(fieldValue(field));
}

HeldText PointTable::fieldText(int field) const
{
    // A non-text or null field gives an empty text.
    if (!store_.field(field).isText() || fieldIsNull(field))
        return {};
    if (state_ == State::Edit || state_ == State::Insert)
        return QStringView(std::get<QString>(buffer_[std::size_t(field)]));
    return store_.text(field, Slot(currentSlot()));
}

bool PointTable::fieldBoolean(int field) const
{
    Slot slot = 0;
    if (readsStored(field, FieldType::Boolean, slot))
        return store_.boolean(field, slot);
    return booleanOf(fieldValue(field));
}

double PointTable::fieldFloat(int field) const
{
    Slot slot = 0;
    if (readsStored(field, FieldType::Float, slot))
        return store_.real(field, slot);
    return floatOf(fieldValue(field));
}

void PointTable::writeField(int field, const FieldValue& value)
{
    // A write to a closed table is ignored without an error.
    if (!isOpen())
        return;
    if (state_ != State::Edit && state_ != State::Insert)
        throw DatabaseError(QStringLiteral("Dataset is not in edit mode."));
    const FieldDef& def = store_.field(field);
    if (def.readOnly)
        throw DatabaseError(QStringLiteral("Field %1 is read only").arg(def.displayName()));

    // fieldValueFor converts the value for the field. bufferWritten_ then makes settle() post
    // rather than cancel.
    buffer_[std::size_t(field)] = fieldValueFor(def, value);
    bufferWritten_ = true;
    if (notifying())
        emit currentFieldChanged(field);
}

} // namespace kelvora
