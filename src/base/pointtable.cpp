/*
 * Implements PointTable: an in-memory table whose cursor is in the Browse, Edit or Insert state.
 * Edits go to buffer_, and post() writes it into store_, then keeps rowOrder_, the optional
 * sortOrder_, visible_, positions_, collationKeys_ and the locate index in step. visible_ holds
 * ascending positions into currentOrder() of the records that pass the filter, and cursor_ is a
 * row into visible_. The first nested hold emits aboutToReset and the last release emits reset,
 * stateChanged and currentChanged; row signals go out only when notifying(). Field reads come from
 * buffer_ while editing and from the store otherwise.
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

// Blanks and control characters, as filter texts are trimmed of them.
QString trimControl(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every code unit at or below 32 counts as blank, so tabs and line breaks are cut from both
    // ends, while ones inside the text stay.
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

std::int32_t parseInteger(const QString& text)
{
    bool ok = false;
    // " 12 " gives 12. Text such as "12a", or a number outside the int range, fails, and the error
    // quotes the untrimmed text.
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw DatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

bool parseBoolean(const QString& text)
{
    const QString word = text.trimmed();
    // Only the words True and False are accepted, in any case; "1" or "yes" throw.
    if (word.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (word.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    throw DatabaseError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

double parseFloat(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        throw DatabaseError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

// Holds a table's notifications for the lifetime of the object.
class Hold
{
public:
    // Tying hold and release to scope means a thrown exception still releases the hold, so the
    // closing reset signals are always sent.
    explicit Hold(PointTable& table) : table_(table) { table_.holdNotifications(); }
    ~Hold() { table_.releaseNotifications(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    PointTable& table_;
};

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
    // index_ is not checked here; a Field must be made with a valid field index of its table.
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

void Field::setAsInteger(std::int32_t value)
{
    // Widened because writeField takes its integer input as std::int64_t; convert narrows it again
    // for an integer field.
    const std::int64_t wide = value;
    table_->writeField(index_, nullptr, &wide, nullptr, nullptr);
}

void Field::setAsString(const QString& value)
{
    table_->writeField(index_, &value, nullptr, nullptr, nullptr);
}

void Field::setAsBoolean(bool value)
{
    table_->writeField(index_, nullptr, nullptr, &value, nullptr);
}

void Field::setAsFloat(double value)
{
    table_->writeField(index_, nullptr, nullptr, nullptr, &value);
}

void Field::clear()
{
    // Passing no input at all is how convert is told to make the field null.
    table_->writeField(index_, nullptr, nullptr, nullptr, nullptr);
}

// PointTable: lifecycle -------------------------------------------------

PointTable::PointTable(const QString& name, std::int64_t bookmarkLimit)
    : name_(name), locateIndex_(std::make_unique<LocateIndex>(collationKeys_)),
      bookmarkLimit_(bookmarkLimit)
{
    setObjectName(name);
    // A table starts with the point fields; setFields may replace them only while the table is
    // closed.
    store_.setFields(pointFields());
}

PointTable::~PointTable() = default;

Field PointTable::fieldByName(QStringView name)
{
    const int index = fieldIndex(name);
    if (index < 0)
        throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return Field(this, index);
}

void PointTable::setFields(std::vector<FieldDef> fields)
{
    // The locate index, the collation keys and positions_ are dropped before the fields change,
    // because their entries are kept by field number.
    Q_ASSERT(state_ == State::Closed);
    locateIndex_->clear();
    collationKeys_.clear();
    positions_.invalidate();
    store_.setFields(std::move(fields));
}

void PointTable::open()
{
    if (isOpen())
        return;
    Hold hold(*this);
    resetRecords();
    state_ = State::Browse;
    // The state is Browse before the filter compiles, so a filter text that fails to compile still
    // leaves the table open, with the Hold releasing as the error leaves.
    compileFilter();
}

void PointTable::close()
{
    if (!isOpen())
        return;
    {
        Hold hold(*this);
        buffer_.clear();
        state_ = State::Closed;
        resetRecords();
        compiledFilter_.reset();
        // Closing raises the revision, so PointBase counts it as a change.
        ++revision_;
    }
    // Sent after the hold's scope ends, so listeners see recordsReset after the reset and state
    // signals.
    emit recordsReset();
}

void PointTable::resetRecords()
{
    store_.clear();
    rowOrder_.release();
    sortOrder_.release();
    sortPlacement_.reset();
    visible_.release();
    locateIndex_->clear();
    collationKeys_.clear();
    positions_.invalidate();
    cursor_ = -1;
    atEnd_ = true;
    atStart_ = true;
    // bookmarks_ goes back to zero, so the bookmark limit counts from the start again.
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
    // state_ changes even while notifications are held; the final release reports it.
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
    // Only the outermost hold emits aboutToReset and only the outermost release emits the closing
    // signals, so nested holds give one pair.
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
    // Ends a pending edit before a cursor move or an append. A written buffer is posted, and it
    // may throw on a required field that is null, which leaves the edit open. An unwritten buffer
    // is cancelled.
    requireOpen();
    if (state_ != State::Edit && state_ != State::Insert)
        return;
    if (bufferWritten_)
        post();
    else
        cancel();
}

void PointTable::append()
{
    settle();
    // Each field starts null, then fields with a default expression get it converted as text; a
    // default that does not parse throws from convert.
    buffer_.assign(std::size_t(fieldCount()), Value{});
    state_ = State::Insert;
    insertFromEmpty_ = false;
    for (int field = 0; field < fieldCount(); ++field) {
        const FieldDef& def = store_.field(field);
        if (!def.defaultExpression.isEmpty())
            buffer_[std::size_t(field)] =
                convert(def, &def.defaultExpression, nullptr, nullptr, nullptr);
    }
    // Defaults do not count as written, so settle cancels an append nobody typed into.
    bufferWritten_ = false;
    setState(State::Insert);
    notifyCurrent();
}

void PointTable::edit()
{
    requireOpen();
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    // Editing an empty table starts an insert instead. insertFromEmpty_ makes post call
    // chooseByPosition(-1), which picks the first visible row.
    if (visible_.empty()) {
        append();
        insertFromEmpty_ = true;
        return;
    }
    // With no current row, the edit takes row 0.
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
    // Required fields are checked before anything changes, so a failure leaves the buffer and the
    // state as they were.
    for (int field = 0; field < fieldCount(); ++field)
        if (store_.field(field).required && buffer_[std::size_t(field)].null)
            throw DatabaseError(QStringLiteral("Field '%1' must have a value")
                                    .arg(store_.field(field).displayName()));

    if (state_ == State::Edit) {
        const Slot slot = editSlot_;
        const int row = int(cursor_);
        const std::size_t position = visible_[std::size_t(row)];
        bool moves = false;
        // The record moves in the sort order only when a field the placement depends on really
        // changed. Nulling a key field or changing an integer key from 4 to 5 moves it; writing
        // the same text back does not.
        if (sortPlacement_) {
            for (int field = 0; field < fieldCount() && !moves; ++field)
                if (sortPlacement_->dependsOn(field)) {
                    const Value& value = buffer_[std::size_t(field)];
                    const bool wasNull = store_.isNull(field, slot);
                    if (value.null != wasNull)
                        moves = true;
                    else if (!value.null)
                        switch (store_.field(field).type) {
                        case FieldType::Integer:
                            moves = value.integer != store_.integer(field, slot);
                            break;
                        case FieldType::Boolean:
                            moves = value.boolean != store_.boolean(field, slot);
                            break;
                        case FieldType::Float:
                            moves = value.real != store_.real(field, slot);
                            break;
                        case FieldType::String:
                        case FieldType::Memo:
                            moves = QStringView(value.text) != store_.text(field, slot);
                            break;
                        }
                }
        }
        // The locate index must drop the slot while its old values are still stored, which is why
        // this runs before storeBuffer.
        emit recordAboutToChange(slot);
        locateIndex_->removing(store_, slot);
        storeBuffer(slot);
        ++revision_;
        buffer_.clear();
        state_ = State::Browse;
        cursor_ = -1;
        // A moved record is taken out of its row and its sort position, and the later positions
        // shift down by one. insertIntoSortOrder then puts it where placeFor says, adding a row
        // only if the filter takes it.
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
            if (notifying())
                emit rowChanged(row);
        } else {
            if (notifying())
                emit rowAboutToBeRemoved(row);
            visible_.erase(std::size_t(row));
            if (notifying())
                emit rowRemoved(row);
        }
        indexStored(slot);
        setState(State::Browse);
        // The cursor goes to the first visible row at or after the old position, so a record
        // hidden by its edit hands the cursor to the next visible one.
        chooseByPosition(std::int64_t(position));
        emit recordChanged(slot);
        return;
    }

    // bookmarks_ counts the appends since the last reset, and deleting never lowers it; an append
    // beyond bookmarkLimit_ fails before anything is stored.
    if (bookmarks_ + 1 > bookmarkLimit_)
        throw DatabaseError(
            QStringLiteral("Bookmark counter is out of range. Please close and reopen table."));
    // The count before the append is where the new record lands in an unsorted order, and the
    // cursor is put there at the end.
    const std::int64_t recordsBefore = std::int64_t(currentOrder().size());
    const Slot slot = store_.reuseSlot();
    storeBuffer(slot);
    collationKeys_.added();
    ++revision_;
    ++bookmarks_;
    buffer_.clear();
    state_ = State::Browse;
    cursor_ = -1;
    rowOrder_.push_back(slot);
    // Without a sort order the row order is the current order, so positions_ learns of the new
    // last position here; with one, insertIntoSortOrder tells it instead.
    if (!sortPlacement_)
        positions_.inserted(rowOrder_.size() - 1, rowOrder_.size(), slot);
    if (sortPlacement_) {
        insertIntoSortOrder(slot);
    } else if (isVisible(slot)) {
        // The record is last in the current order, so its position exceeds every visible one;
        // appending its row keeps visible_ ascending.
        const std::size_t position = rowOrder_.size() - 1;
        if (notifying())
            emit rowAboutToBeInserted(visibleCount());
        visible_.push_back(std::uint32_t(position));
        if (notifying())
            emit rowInserted(visibleCount() - 1);
    }
    indexStored(slot);
    setState(State::Browse);
    chooseByPosition(insertFromEmpty_ ? -1 : recordsBefore);
    emit recordAdded(slot);
}

void PointTable::indexStored(Slot slot)
{
    // The locate index asks for positions through this callback, which looks the slot up in
    // positions_ against the current order.
    const auto positionOf = [this](Slot other) {
        return positions_.positionOf(other, currentOrder());
    };
    locateIndex_->added(store_, slot, positionOf);
}

void PointTable::insertIntoSortOrder(Slot slot)
{
    // Visible positions at or after the place shift up before the insert. For example, with place
    // 3, visible [1,3,4] becomes [1,4,5], and the new 3 then goes in at row 1, giving [1,3,4,5].
    const std::size_t place = sortPlacement_->placeFor(store_, sortOrder_.view(), slot);
    shiftVisible(place, +1);
    sortOrder_.insert(place, slot);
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
    // Cancelling an insert leaves nothing stored. chooseByPosition gets a position past every
    // record, so it lands on the last visible row.
    if (state_ == State::Insert) {
        buffer_.clear();
        setState(State::Browse);
        chooseByPosition(std::int64_t(currentOrder().size()));
    } else if (state_ == State::Edit) {
        buffer_.clear();
        setState(State::Browse);
        // Cancelling an edit announces the row again, since its fields now read from the store and
        // no longer from the buffer.
        if (notifying() && cursor_ >= 0)
            emit rowChanged(int(cursor_));
        notifyCurrent();
    }
}

void PointTable::deleteRecord()
{
    requireOpen();
    // During an insert nothing is stored yet, so deleting only cancels it.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (visible_.empty())
        throw DatabaseError(emptyMessage);
    if (state_ == State::Edit)
        buffer_.clear();
    state_ = State::Browse;
    // With no current row, the first visible row is deleted.
    const int row = cursor_ < 0 ? 0 : int(cursor_);
    const std::size_t position = visible_[std::size_t(row)];
    const Slot slot = currentOrder()[position];
    emit recordAboutToBeRemoved(slot);
    cursor_ = -1;
    if (notifying())
        emit rowAboutToBeRemoved(row);
    visible_.erase(std::size_t(row));
    // In a sorted table the slot leaves both orders. rowOrder_ is searched linearly, because
    // `position` refers to the sort order.
    if (sortPlacement_) {
        sortOrder_.erase(position);
        rowOrder_.erase(rowOrderIndexOf(slot));
    } else {
        rowOrder_.erase(position);
    }
    shiftVisible(position + 1, -1);
    positions_.removed(position);
    // The index and the keys are updated before freeSlot, while the slot's values can still be
    // read.
    locateIndex_->removing(store_, slot);
    collationKeys_.removed(slot);
    store_.freeSlot(slot);
    ++revision_;
    if (notifying())
        emit rowRemoved(row);
    setState(State::Browse);
    chooseByPosition(std::int64_t(position));
    emit recordRemoved(slot);
}

void PointTable::empty()
{
    if (!isOpen())
        return;
    // A pending edit is posted or cancelled before the records go; a failed post stops the
    // emptying.
    settle();
    {
        Hold hold(*this);
        // The sort placement survives emptying, so records appended later still go into a sorted
        // order; everything else is reset.
        const bool sorted = sortPlacement_ != nullptr;
        std::unique_ptr<SortPlacement> placement = std::move(sortPlacement_);
        resetRecords();
        if (sorted)
            sortPlacement_ = std::move(placement);
        ++revision_;
    }
    emit recordsReset();
}

// Cursor -------------------------------------------------------------------

void PointTable::goFirst()
{
    // Sends no signal; callers notify, or run under a hold whose release does.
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
    // At the last row next only sets atEnd_: the cursor stays and no currentChanged is sent.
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
    // At the first row, or with no current row, prior only sets atStart_.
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
    // On an empty view cursor_ becomes -1 and both flags are set.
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
    // Out-of-range rows are clamped: row 50 with 10 visible rows picks row 9, and a negative row
    // picks row 0.
    cursor_ = std::clamp<std::int64_t>(row, 0, std::int64_t(visible_.size()) - 1);
    atEnd_ = false;
    atStart_ = false;
    notifyCurrent();
}

int PointTable::rowOfSlot(Slot slot)
{
    // Finds the slot's position in the current order, then bisects visible_ for it; a record the
    // filter hides gives -1.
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
    // A record being inserted has no stored slot yet, so it reports -1, as a closed table or one
    // with no current row does.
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
        // Picks the first visible row whose position is at least `position`, or the last row when
        // there is none. With visible [2,5,9], position 3 picks row 1 and position 10 picks row 2.
        const std::uint32_t from = position < 0 ? 0 : std::uint32_t(position);
        const auto at = std::lower_bound(visible_.begin(), visible_.end(), from);
        cursor_ = at == visible_.end() ? std::int64_t(visible_.size()) - 1 : at - visible_.begin();
        atEnd_ = false;
    }
    atStart_ = false;
    notifyCurrent();
}

// visible_ is ascending, so the entries to shift form a suffix found by bisection; delta is -1
// after an erase and +1 before an insert.
void PointTable::shiftVisible(std::size_t fromPosition, int delta)
{
    auto at = std::lower_bound(visible_.begin(), visible_.end(), std::uint32_t(fromPosition));
    for (; at != visible_.end(); ++at)
        *at = std::uint32_t(std::int64_t(*at) + delta);
}

std::size_t PointTable::rowOrderIndexOf(Slot slot) const
{
    const auto found = std::find(rowOrder_.begin(), rowOrder_.end(), slot);
    Q_ASSERT(found != rowOrder_.end());
    return std::size_t(found - rowOrder_.begin());
}

// Visibility ---------------------------------------------------------------

bool PointTable::isVisible(Slot slot) const
{
    // Records with status 3 are never visible, whatever the filter.
    if (store_.status(slot) == 3)
        return false;
    return !filterInForce() || compiledFilter_->accepts(store_, slot);
}

void PointTable::rebuildVisible()
{
    const std::span<const Slot> order = currentOrder();
    visible_.clear();
    visible_.reserve(order.size());
    // Without a filter, every record not of status 3 shows, in order.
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
    // Sized for the case where every position passes, then cut to `found` at the end.
    visible_.resize(order.size());
    std::uint32_t* out = visible_.data();
    std::size_t found = 0;
    try {
        for (std::size_t start = 0; start < order.size(); start += block) {
            const std::size_t end = std::min(order.size(), start + block);
            bool deleted = false;
            for (std::size_t position = start; position < end; ++position)
                deleted |= store_.status(order[position]) == 3;
            // The block has no record of status 3. The filter tests the order slice itself, and
            // every position is written unconditionally while `found` advances by pass[i], so a
            // failing position is overwritten by the next one.
            if (!deleted) {
                // The usual case: the order itself is the batch.
                compiledFilter_->test(store_, order.data() + start, end - start, pass);
                for (std::size_t i = 0; i < end - start; ++i) {
                    out[found] = std::uint32_t(start + i);
                    found += pass[i];
                }
                continue;
            }
            // Otherwise the block is compacted first: each slot is written, but `count` advances
            // only past records not of status 3, so those are overwritten.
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
        visible_.clear();
        cursor_ = -1;
        atEnd_ = true;
        throw;
    }
    visible_.resize(found);
}

void PointTable::compileFilter()
{
    compiledFilter_.reset();
    // A text of only blanks or control characters means no filter.
    const QString text = trimControl(filter_);
    if (!text.isEmpty())
        compiledFilter_ = kelvora::compileFilter(*this, text, filterOptions_);
}

void PointTable::setFilter(const QString& text)
{
    filter_ = text;
    // Read before the compiled filter is dropped, so the failure path knows whether rows were
    // filtered before.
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
            Hold hold(*this);
            const std::int64_t slot = currentSlot();
            rebuildVisible();
            cursor_ = -1;
            // Looks for the old current record among the rebuilt rows; if it is not there, the
            // cursor stays at -1.
            for (std::size_t row = 0; slot >= 0 && row < visible_.size(); ++row)
                if (slotAtRow(int(row)) == Slot(slot)) {
                    cursor_ = std::int64_t(row);
                    break;
                }
            atEnd_ = visible_.empty();
        }
        throw;
    }
    // Rows are rebuilt only when filtering is on; otherwise the new text is compiled and kept for
    // later.
    if (filtered_) {
        Hold hold(*this);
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
    // Turning filtering on with text that was never compiled goes through setFilter, which
    // compiles it and rebuilds the rows.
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
    Hold hold(*this);
    rebuildVisible();
    goFirst();
}

// Sort order ------------------------------------------------------------------

void PointTable::installSortOrder(HugeArray<Slot> order, std::unique_ptr<SortPlacement> placement)
{
    requireOpen();
    Hold hold(*this);
    // The current record is kept by slot across the new order. After the rebuild the cursor moves
    // to its new row, or stays on the first row when the record is hidden or there was none.
    const std::int64_t current = currentSlot();
    positions_.invalidate();
    locateIndex_->orderReplaced();
    sortOrder_ = std::move(order);
    sortPlacement_ = std::move(placement);
    rebuildVisible();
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
    Hold hold(*this);
    const std::int64_t current = currentSlot();
    positions_.invalidate();
    locateIndex_->orderReplaced();
    sortPlacement_.reset();
    sortOrder_.release();
    // A closed table has no rows, so only the order is dropped.
    if (!isOpen())
        return;
    rebuildVisible();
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
    // The hold is not scoped: every beginBulkLoad needs a matching endBulkLoad, which releases it
    // on both its success and failure paths.
    holdNotifications();
    // Loaded values are written straight into storage: the index and the
    // keys are made again when next needed.
    locateIndex_->clear();
    collationKeys_.clear();
    positions_.invalidate();
    store_.reserve(store_.slotCount() + expectedRecords);
    rowOrder_.reserve(rowOrder_.size() + expectedRecords);
}

Slot PointTable::bulkAddRecord(std::uint8_t status)
{
    // Only adds the slot with its status at the end of the row order; visible_ and the cursor stay
    // as they were until endBulkLoad rebuilds them.
    const Slot slot = store_.addSlot();
    store_.setStatus(slot, status);
    rowOrder_.push_back(slot);
    ++bookmarks_;
    return slot;
}

void PointTable::endBulkLoad()
{
    // Dropped again after loading, so they are next made from the full data.
    locateIndex_->clear();
    collationKeys_.clear();
    positions_.invalidate();
    ++revision_;
    // A filter failing during the rebuild still releases the hold and sends recordsReset before
    // the error goes on.
    try {
        rebuildVisible();
        goFirst();
    } catch (...) {
        releaseNotifications();
        emit recordsReset();
        throw;
    }
    releaseNotifications();
    emit recordsReset();
}

// Copy records ---------------------------------------------------------------

int PointTable::copyRecords(PointTable* source, PointTable* destination, int count)
{
    // Nothing is copied with a null table, or from a table into itself.
    if (!source || !destination || source == destination)
        return 0;
    // Fields are matched by name. A destination field with no like-named source field (-1) keeps
    // what append gave it.
    std::vector<int> sourceField(std::size_t(destination->fieldCount()), -1);
    for (int field = 0; field < destination->fieldCount(); ++field)
        sourceField[std::size_t(field)] =
            source->fieldIndex(destination->fields()[std::size_t(field)].name);

    int copied = 0;
    // Copies from the source's current record onward; a count of 0 or less copies up to eof.
    while (!source->eof()) {
        destination->append();
        for (int field = 0; field < destination->fieldCount(); ++field) {
            const int from = sourceField[std::size_t(field)];
            if (from < 0)
                continue;
            Field to(destination, field);
            const Field value(source, from);
            if (value.isNull()) {
                to.clear();
                continue;
            }
            const FieldType fromType = value.definition().type;
            const FieldType toType = to.definition().type;
            // Different types go through text. An Integer 5 copied into a String field becomes
            // "5", while into a Boolean field the text fails to parse and throws.
            if (fromType != toType) {
                to.setAsString(value.asString());
                continue;
            }
            switch (toType) {
            case FieldType::Integer:
                to.setAsInteger(value.asInteger());
                break;
            case FieldType::Boolean:
                to.setAsBoolean(value.asBoolean());
                break;
            case FieldType::Float:
                to.setAsFloat(value.asFloat());
                break;
            case FieldType::String:
            case FieldType::Memo:
                to.setAsString(value.asString());
                break;
            }
        }
        destination->post();
        source->next();
        ++copied;
        if (count > 0 && copied >= count)
            break;
    }
    return copied;
}

// Field access ---------------------------------------------------------------

void PointTable::loadBuffer(Slot slot)
{
    // Copies every stored value into buffer_, so an edit never touches the store before post; text
    // is copied out into a QString.
    buffer_.assign(std::size_t(fieldCount()), Value{});
    for (int field = 0; field < fieldCount(); ++field) {
        Value& value = buffer_[std::size_t(field)];
        value.null = store_.isNull(field, slot);
        if (value.null)
            continue;
        switch (store_.field(field).type) {
        case FieldType::Integer:
            value.integer = store_.integer(field, slot);
            break;
        case FieldType::Boolean:
            value.boolean = store_.boolean(field, slot);
            break;
        case FieldType::Float:
            value.real = store_.real(field, slot);
            break;
        case FieldType::String:
        case FieldType::Memo:
            value.text = store_.text(field, slot).toString();
            break;
        }
    }
}

void PointTable::storeBuffer(Slot slot)
{
    for (int field = 0; field < fieldCount(); ++field) {
        const Value& value = buffer_[std::size_t(field)];
        if (value.null) {
            // collationKeys_ is told only when a field becomes null or its text really changes, so
            // posting an unchanged record keeps its kept keys.
            if (!store_.isNull(field, slot)) {
                store_.setNull(field, slot);
                collationKeys_.changed(field, slot);
            }
            continue;
        }
        switch (store_.field(field).type) {
        case FieldType::Integer:
            store_.setInteger(field, slot, value.integer);
            break;
        case FieldType::Boolean:
            store_.setBoolean(field, slot, value.boolean);
            break;
        case FieldType::Float:
            store_.setReal(field, slot, value.real);
            break;
        case FieldType::String:
        case FieldType::Memo:
            // Compared first, so writing back the same text neither rewrites it nor invalidates
            // its key.
            if (store_.isNull(field, slot) || store_.text(field, slot) != QStringView(value.text)) {
                store_.setText(field, slot, value.text);
                collationKeys_.changed(field, slot);
            }
            break;
        }
    }
}

bool PointTable::fieldIsNull(int field) const
{
    // While editing, reads come from the buffer; in Browse with no current row, every field reads
    // as null.
    if (state_ == State::Edit || state_ == State::Insert)
        return buffer_[std::size_t(field)].null;
    const std::int64_t slot = currentSlot();
    return slot < 0 || store_.isNull(field, Slot(slot));
}

// Across types, a float rounds half away from zero (2.5 gives 3, -2.5 gives -3) and a Boolean
// gives 1 or 0. Text is parsed after trimming and gives 0 when it does not parse.
std::int32_t PointTable::fieldInteger(int field) const
{
    if (fieldIsNull(field))
        return 0;
    switch (store_.field(field).type) {
    case FieldType::Integer:
        if (state_ == State::Edit || state_ == State::Insert)
            return buffer_[std::size_t(field)].integer;
        return store_.integer(field, Slot(currentSlot()));
    case FieldType::Boolean:
        return fieldBoolean(field) ? 1 : 0;
    case FieldType::Float:
        return std::int32_t(std::llround(fieldFloat(field)));
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    return fieldString(field).trimmed().toInt();
}

QString PointTable::fieldString(int field) const
{
    if (fieldIsNull(field))
        return {};
    const bool buffered = state_ == State::Edit || state_ == State::Insert;
    switch (store_.field(field).type) {
    case FieldType::Integer:
        return QString::number(fieldInteger(field));
    case FieldType::Boolean:
        return fieldBoolean(field) ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Float:
        // Up to 15 significant digits in 'g' form, so 0.1 reads as "0.1" and not as its full
        // binary expansion.
        return QString::number(fieldFloat(field), 'g', 15);
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    if (buffered)
        return buffer_[std::size_t(field)].text;
    return store_.text(field, Slot(currentSlot())).toString();
}

HeldText PointTable::fieldText(int field) const
{
    // Non-text fields give an empty HeldText. While editing, the view points into buffer_ and so
    // depends on the buffer staying unchanged.
    if (!store_.field(field).isText() || fieldIsNull(field))
        return {};
    if (state_ == State::Edit || state_ == State::Insert)
        return QStringView(buffer_[std::size_t(field)].text);
    return store_.text(field, Slot(currentSlot()));
}

bool PointTable::fieldBoolean(int field) const
{
    if (fieldIsNull(field))
        return false;
    const bool buffered = state_ == State::Edit || state_ == State::Insert;
    switch (store_.field(field).type) {
    case FieldType::Boolean:
        return buffered ? buffer_[std::size_t(field)].boolean
                        : store_.boolean(field, Slot(currentSlot()));
    case FieldType::Integer:
        return fieldInteger(field) != 0;
    case FieldType::Float:
        return fieldFloat(field) != 0;
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    // Text counts as true only when it reads True in any case; any other text is false.
    return fieldString(field).compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

double PointTable::fieldFloat(int field) const
{
    if (fieldIsNull(field))
        return 0;
    const bool buffered = state_ == State::Edit || state_ == State::Insert;
    switch (store_.field(field).type) {
    case FieldType::Float:
        return buffered ? buffer_[std::size_t(field)].real
                        : store_.real(field, Slot(currentSlot()));
    case FieldType::Integer:
    case FieldType::Boolean:
        return fieldInteger(field);
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    return fieldString(field).trimmed().toDouble();
}

PointTable::Value PointTable::convert(const FieldDef& def, const QString* text,
                                      const std::int64_t* integer, const bool* boolean,
                                      const double* real)
{
    Value value;
    value.null = false;
    // When more than one input is given, the checks below take them in a fixed order for each
    // type; giving none makes the value null.
    const bool clearing = !text && !integer && !boolean && !real;
    if (clearing) {
        value.null = true;
    } else {
        switch (def.type) {
        case FieldType::Integer:
            // A float rounds half away from zero, so 2.5 stores 3, and a Boolean stores 1 or 0.
            value.integer = integer   ? std::int32_t(*integer)
                            : text    ? parseInteger(*text)
                            : boolean ? std::int32_t(*boolean)
                                      : std::int32_t(std::llround(*real));
            break;
        case FieldType::Boolean:
            value.boolean = boolean   ? *boolean
                            : text    ? parseBoolean(*text)
                            : integer ? *integer != 0
                                      : *real != 0;
            break;
        case FieldType::Float:
            value.real = real      ? *real
                         : text    ? parseFloat(*text)
                         : integer ? double(*integer)
                                   : double(*boolean);
            break;
        case FieldType::String:
        case FieldType::Memo:
            value.text = text      ? *text
                         : integer ? QString::number(*integer)
                         : boolean ? (*boolean ? QStringLiteral("True") : QStringLiteral("False"))
                                   : QString::number(*real, 'g', 15);
            // Text longer than a positive size is cut, so size 5 turns "Harbour" into "Harbo"; a
            // size of 0 or less means no limit.
            if (def.type == FieldType::String && def.size > 0 && value.text.size() > def.size)
                value.text.truncate(def.size);
            // Empty text makes a memo null; a string keeps it as a value.
            if (def.type == FieldType::Memo && value.text.isEmpty())
                value.null = true;
            break;
        }
    }
    return value;
}

void PointTable::writeField(int field, const QString* text, const std::int64_t* integer,
                            const bool* boolean, const double* real)
{
    // Writes to a closed table are ignored without an error; on an open table they throw outside
    // Edit and Insert.
    if (!isOpen())
        return;
    if (state_ != State::Edit && state_ != State::Insert)
        throw DatabaseError(QStringLiteral("Dataset is not in edit mode."));
    const FieldDef& def = store_.field(field);
    if (def.readOnly)
        throw DatabaseError(QStringLiteral("Field %1 is read only").arg(def.displayName()));

    buffer_[std::size_t(field)] = convert(def, text, integer, boolean, real);
    // Makes settle post instead of cancel, so a typed value is never dropped by a cursor move.
    bufferWritten_ = true;
    if (notifying())
        emit currentFieldChanged(field);
}

} // namespace kelvora
