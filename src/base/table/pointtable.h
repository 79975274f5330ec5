#pragma once

#include "collationkeys.h"
#include "compareoptions.h"
#include "fielddef.h"
#include "fieldvalue.h"
#include "hugearray.h"
#include "orderpositions.h"
#include "recordfilter.h"
#include "recordstore.h"
#include "sortplacement.h"
#include "storedtext.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kelvora {

class LocateIndex;
class PointTable;

// A stored record put back in its own slot, at `rowIndex` of the row order
// as it is once every record of the same change is back.
struct RestoredRecord
{
    Slot slot = 0;
    std::size_t rowIndex = 0;
    std::uint8_t status = 0;
    std::vector<FieldValue> values; // one a field, null or of its type
};

// One field of a stored record set to `value` (null or of the field's type).
struct FieldRewrite
{
    Slot slot = 0;
    int field = 0;
    FieldValue value;
};

// A handle on one field of a table; reads and writes go to the table's
// current record (in edit and insert state, the record being changed).
class Field
{
public:
    Field(PointTable* table, int index) : table_(table), index_(index) {}

    int index() const { return index_; }
    const QString& name() const;
    QString displayName() const;
    const FieldDef& definition() const;

    bool isNull() const;
    std::int32_t asInteger() const;
    QString asString() const;
    bool asBoolean() const;
    double asFloat() const;
    // The value as the field holds it: null, or of the field's own type
    // (an integer for Integer, text for String and Memo).
    FieldValue value() const;

    void setAsInteger(std::int32_t value);
    void setAsString(const QString& value);
    void setAsBoolean(bool value);
    void setAsFloat(double value);
    // Writes `value` converted to the field's type, as the setAs functions do.
    void setValue(const FieldValue& value);
    void clear();

private:
    PointTable* table_;
    int index_;
};

// The in-memory table of one base: its records, a cursor on the current
// record, the edit state, the filter and the sort order. Failures are thrown
// as DatabaseError with the texts the user sees.
class PointTable : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Browse, Edit, Insert };

    static constexpr std::int64_t defaultBookmarkLimit = 2147483599;
    static constexpr int localeIdDefault = 1024;

    // `bookmarkLimit`: how many records may be appended or loaded since the
    // table was last emptied or closed; tables keep the default.
    explicit PointTable(const QString& name, std::int64_t bookmarkLimit = defaultBookmarkLimit);
    ~PointTable() override;

    const QString& tableName() const { return name_; }
    int localeId() const { return localeId_; }

    // Fields. The field set survives close and open; a load replaces it.
    const std::vector<FieldDef>& fields() const { return store_.fields(); }
    int fieldCount() const { return store_.fieldCount(); }
    Field fieldByName(QStringView name);
    // -1 when the table has no field of that name (letter case ignored).
    int fieldIndex(QStringView name) const { return indexOfField(fields(), name); }
    // Replaces the fields; the table must be closed.
    void setFields(std::vector<FieldDef> fields);

    // Lifecycle and state.
    void open();
    void close();
    bool isOpen() const { return state_ != State::Closed; }
    State state() const { return state_; }
    // Whether the record in edit or insert state has had a field written
    // since the state began, so that settling the edit would post it.
    bool recordWritten() const
    {
        return (state_ == State::Edit || state_ == State::Insert) && bufferWritten_;
    }
    // Raised by every change of the stored records: a post, a delete, a
    // bulk load, emptying and closing; never lowered. Filtering, sorting and
    // cursor moves leave it.
    std::uint64_t revision() const { return revision_; }
    // Raised whenever the set of visible records may have changed: every
    // lay-out of the visible rows except one that only reorders them (a
    // sort or dropping it). With revision() it tells a follower of the
    // visible records whether a reset kept every one of them.
    std::uint64_t visibleSetRevision() const { return visibleSetRevision_; }

    // Records.
    void append();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void empty();
    // Removes, rewrites and puts back stored records by their slots in one
    // pass, as undo and redo do; `restored` is in ascending row index. A
    // pending edit is settled first. Each record is told by the record
    // signals; views get one reset. The current record stays current while
    // it is there and shown, else the record now in its row is current.
    // Throws, changing nothing, when a removed or rewritten slot holds no
    // record or a restored one is taken.
    void applyChanges(std::span<const Slot> removed, std::span<const FieldRewrite> rewritten,
                      std::span<const RestoredRecord> restored);
    // `count` slots no record holds, for applyChanges to put records back in.
    std::vector<Slot> spareSlots(std::size_t count)
    {
        requireOpen();
        return store_.spareSlots(count);
    }
    // Where `slot`, a stored record, stands in the row order.
    std::size_t rowIndexOf(Slot slot);

    // The cursor over the visible records of the current order.
    void first();
    void next();
    void prior();
    void last();
    bool eof() const { return atEnd_; }
    bool bof() const { return atStart_; }
    int recordCount();

    // The visible records as rows, for views: row i is the i-th visible
    // record of the current order.
    int visibleCount() const { return int(visible_.size()); }
    Slot slotAtRow(int row) const { return currentOrder()[visible_[std::size_t(row)]]; }
    // The current record's row, or -1 when there is none or it is not yet
    // stored (insert state).
    int currentRow() const { return state_ == State::Insert ? -1 : int(cursor_); }
    // Settles a pending edit, then makes the record of `row` current.
    void setCurrentRow(int row);
    // The row of `slot`, a record of the row order, or -1 while it is hidden.
    int rowOfSlot(Slot slot);
    // The slot the fields read from, or -1: the current stored record.
    std::int64_t currentSlot() const;

    // Filtering.
    const QString& filter() const { return filter_; }
    void setFilter(const QString& text);
    bool filtered() const { return filtered_; }
    void setFiltered(bool on);
    FilterOptions filterOptions() const { return filterOptions_; }
    void setFilterOptions(FilterOptions options) { filterOptions_ = options; }
    // Whether records are being hidden now: filtering on and a compiled filter.
    bool filterInForce() const { return filtered_ && compiledFilter_ != nullptr; }

    // Sort order.
    const QString& sortFields() const { return sortFields_; }
    void setSortFields(const QString& fields) { sortFields_ = fields; }
    bool hasSortOrder() const { return sortPlacement_ != nullptr; }
    // The current order: the sort order while one is in force, else the row
    // order. Free slots never stand in it.
    std::span<const Slot> currentOrder() const
    {
        return sortPlacement_ ? sortOrder_.view() : rowOrder_.view();
    }
    std::span<const Slot> rowOrder() const { return rowOrder_.view(); }

    // Makes `order` (every record of the row order, rearranged) the current
    // order, kept up to date by `placement`; the cursor stays on the current
    // record when it is visible, else goes to the first visible record.
    void installSortOrder(HugeArray<Slot> order, std::unique_ptr<SortPlacement> placement);
    // Drops the sort order; the row order is the current order again.
    void dropSortOrder();
    // Puts the table into the order of `sortFields()` (key field list
    // letters plus `options`); records equal on every field by slot number,
    // reversed when the first field is descending. A blank list leaves the
    // row order. Then settles a pending edit; the current record stays when
    // visible, else the first visible one is current. A failure leaves the
    // row order. Nothing happens on a closed table.
    void sort(SortOptions options = {});

    // Locate. `values` is one value for a single key field or a list with
    // one value per field (extra ones ignored); a null value matches a null
    // field. Settles a pending edit, then makes the first visible record of
    // the current order whose key fields equal the values current and
    // returns true; returns false and changes nothing when there is none.
    // Without options the records are found through a hash index; with
    // options, by a walk.
    bool locate(const QString& keyFields, const QVariant& values, LocateOptions options = {});
    // The same as locate, always by walking the visible records in order.
    bool locateByScan(const QString& keyFields, const QVariant& values, LocateOptions options = {});

    // The stored records, for readers, writers and scans.
    const RecordStore& store() const { return store_; }

    // Raw access for Field.
    bool fieldIsNull(int field) const;
    std::int32_t fieldInteger(int field) const;
    QString fieldString(int field) const;
    // The text of a String or Memo field where it is held, without a copy;
    // valid until the record or the table changes. Empty for a null field
    // and for fields of other types.
    HeldText fieldText(int field) const;
    bool fieldBoolean(int field) const;
    double fieldFloat(int field) const;
    FieldValue fieldValue(int field) const;
    void writeField(int field, const FieldValue& value);

signals:
    // Emitted for bound views; none while notifications are held.
    void stateChanged();
    void currentChanged();
    void currentFieldChanged(int field);
    void aboutToReset();
    void reset();
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowChanged(int row);

    // Changes of the stored records, told whether or not notifications are
    // held, for whatever keeps track of changes. The record's values can be
    // read from store(): before the change in the "about to" signals, after
    // it in the others. recordsReset follows a change of many records at
    // once (a bulk load, emptying, closing).
    void recordAdded(Slot slot);
    void recordAboutToChange(Slot slot);
    void recordChanged(Slot slot);
    void recordAboutToBeRemoved(Slot slot);
    void recordRemoved(Slot slot);
    void recordsReset();

private:
    friend class NotificationHold;
    friend class BulkLoad;

    void holdNotifications();
    void releaseNotifications();
    void beginBulkLoad(std::size_t expectedRecords);
    Slot bulkAddRecord(std::uint8_t status);
    void endBulkLoad();

    void requireOpen() const;
    // Whether the field reads a stored value of `type` (the common read,
    // spared the conversion); `slot` is then its record.
    bool readsStored(int field, FieldType type, Slot& slot) const;
    void settle();
    void loadBuffer(Slot slot);
    void storeBuffer(Slot slot);
    void storeValue(int field, Slot slot, const FieldValue& value);
    void placeInSortOrder(std::vector<Slot> placed);
    bool isVisible(Slot slot) const;
    enum class VisibleChange { Members, OrderOnly };
    void rebuildVisible(VisibleChange change = VisibleChange::Members);
    void compileFilter();
    void goFirst();
    void chooseByPosition(std::int64_t position);
    std::int64_t rowOfPosition(std::size_t position) const;
    void shiftVisible(std::size_t fromPosition, int delta);
    std::size_t rowOrderIndexOf(Slot slot) const;
    void insertIntoSortOrder(Slot slot);
    void setState(State state);
    void notifyCurrent();
    void notifyRefresh();
    bool notifying() const { return holds_ == 0; }
    void resetRecords();
    void indexStored(Slot slot);
    int findRow(const QString& keyFields, const QVariant& values, LocateOptions options,
                bool indexed);

    QString name_;
    int localeId_ = localeIdDefault;
    RecordStore store_;
    State state_ = State::Closed;

    HugeArray<Slot> rowOrder_;
    HugeArray<Slot> sortOrder_;
    std::unique_ptr<SortPlacement> sortPlacement_;
    QString sortFields_;

    // Positions in the current order of the visible records, ascending.
    HugeArray<std::uint32_t> visible_;
    std::int64_t cursor_ = -1; // index into visible_, -1 for none
    bool atEnd_ = true;
    bool atStart_ = true;

    // The record being changed in edit or insert state, held apart: each
    // value null or of its field's type.
    std::vector<FieldValue> buffer_;
    bool bufferWritten_ = false;
    bool insertFromEmpty_ = false;
    Slot editSlot_ = 0;

    QString filter_;
    bool filtered_ = false;
    FilterOptions filterOptions_;
    std::unique_ptr<RecordFilter> compiledFilter_;

    // The sort keys of text fields, shared by sort and locate; a record's
    // are forgotten when its text changes.
    CollationKeys collationKeys_;
    // Finds records for locate without a walk; kept up to date by every
    // change of the records and of the current order.
    std::unique_ptr<LocateIndex> locateIndex_;
    OrderPositions positions_;

    std::int64_t bookmarks_ = 0;
    const std::int64_t bookmarkLimit_;
    int holds_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t visibleSetRevision_ = 0;
    std::size_t bulkFirstRow_ = 0; // the first record of the bulk load
};

// Holds a table's notifications back while it lives, as QSignalBlocker
// holds signals: bound views are told once, with one reset, when the
// outermost hold ends. The change signals for trackers (recordAdded and
// the like) are not held.
class NotificationHold
{
public:
    explicit NotificationHold(PointTable& table) : table_(&table) { table_->holdNotifications(); }
    ~NotificationHold() { release(); }
    NotificationHold(const NotificationHold&) = delete;
    NotificationHold& operator=(const NotificationHold&) = delete;

    // Ends the hold before the end of the scope; the views are told now.
    void release()
    {
        if (table_)
            std::exchange(table_, nullptr)->releaseNotifications();
    }

private:
    PointTable* table_;
};

// Fills an open table fast, as a base file's reader does: records go
// straight into storage at the end of the row order, with notifications
// held, and nothing but adding records and setting their values can be done
// through it. finish() rebuilds the visible records and makes the first one
// current; the destructor does so when finish() was not reached, keeping
// quiet about a failure of its own, as the failure that skipped finish() is
// the one to report.
class BulkLoad
{
public:
    // Reserves room for `expectedRecords`; throws on a closed table.
    BulkLoad(PointTable& table, std::size_t expectedRecords);
    ~BulkLoad();
    BulkLoad(const BulkLoad&) = delete;
    BulkLoad& operator=(const BulkLoad&) = delete;

    // A record with every field null.
    Slot addRecord(std::uint8_t status);
    void setInteger(int field, Slot slot, std::int32_t value)
    {
        store_.setInteger(field, slot, value);
    }
    void setBoolean(int field, Slot slot, bool value) { store_.setBoolean(field, slot, value); }
    void setReal(int field, Slot slot, double value) { store_.setReal(field, slot, value); }
    void setText(int field, Slot slot, QStringView value) { store_.setText(field, slot, value); }
    void setText(int field, Slot slot, const StoredText& value)
    {
        store_.setText(field, slot, value);
    }

    void finish();

private:
    PointTable& table_;
    RecordStore& store_;
    bool finished_ = false;
};

// Copies the records of `source` from its current record on (at most
// `count` when it is above 0) into `destination`, moving the source's
// cursor past them; fields are matched by name, a value of another type
// goes over as text. Returns the number copied; none from a table into
// itself.
int copyRecords(PointTable& source, PointTable& destination, int count);

} // namespace kelvora
