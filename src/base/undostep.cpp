/*
 * Records table changes as undo steps and plays them back. StepRecorder listens to the table's
 * record signals: aboutToChange snapshots a record, changed keeps only the fields that differ, and
 * added and aboutToBeRemoved note records that come and go. changeDone hands the step to the sink
 * at once, or only at endGroup when inside a group, and finish prunes and names it first.
 * UndoStep::undo and redo first check that the table still matches the step, then make one
 * applyChanges call built from slotsTakenOut, rewrites and the records to put back. The step being
 * recorded and its slot maps are shared by every signal handler and are emptied by finish and
 * reset.
 */
#include "undostep.h"

#include "failure.h"

#include <algorithm>

namespace kelvora {

namespace {

// An added record removed again within its own step.
constexpr std::size_t dropped = ~std::size_t(0);

// A slot counts as stored only when the store has given it out and not freed it; the range test
// comes first so isFree never reads past the status array.
bool isStored(const PointTable& table, Slot slot)
{
    return slot < table.store().slotCount() && !table.store().isFree(slot);
}

// Counts the variant itself plus, for a text, the characters its buffer has room for; other
// alternatives add nothing beyond the variant's size.
std::size_t bytesOf(const FieldValue& value)
{
    const auto* text = std::get_if<QString>(&value);
    return sizeof(FieldValue) + (text ? std::size_t(text->capacity()) * sizeof(QChar) : 0);
}

// Counts the record's own size and each value in full, so callers add only the unused capacity of
// the containers.
std::size_t bytesOf(const RestoredRecord& record)
{
    std::size_t bytes = sizeof(RestoredRecord);
    for (const FieldValue& value : record.values)
        bytes += bytesOf(value);
    return bytes;
}

} // namespace

// UndoStep -------------------------------------------------------------------

void UndoStep::check(const PointTable& table, bool undoing) const
{
    // The && chain stops at the first mismatch, so value() is never read for a slot that isStored
    // rejected. Undoing needs each changed field to still hold its after value; redoing needs its
    // before value.
    bool fits = true;
    for (const Changed& change : changed_) {
        fits = fits && isStored(table, change.slot);
        for (const FieldChange& field : change.fields)
            fits = fits && table.store().value(field.field, change.slot) ==
                               (undoing ? field.after : field.before);
    }
    // The records that this direction takes out must still be in the table: the added ones for
    // undo, the removed ones for redo.
    for (const RestoredRecord& record : undoing ? added_ : removed_)
        fits = fits && isStored(table, record.slot);
    // Throwing here, before any write, is what leaves the table untouched when the step no longer
    // fits.
    if (!fits)
        throw DatabaseError(
            undoing ? QStringLiteral("Отмена не произведена: точки нет в базе или она изменена")
                    : QStringLiteral("Повтор не произведен: точки нет в базе или она изменена"));
}

void UndoStep::undo(PointTable& table)
{
    check(table, true);
    // Added records were recorded by slot alone. Their status and every value are read here, on
    // the first undo while they are still in the table, so that redo can put them back; later
    // undos reuse these copies.
    if (!addedTaken_) {
        for (RestoredRecord& record : added_) {
            record.status = table.store().status(record.slot);
            record.values.resize(std::size_t(table.fieldCount()));
            for (int field = 0; field < table.fieldCount(); ++field)
                record.values[std::size_t(field)] = table.store().value(field, record.slot);
        }
        addedTaken_ = true;
    }
    // Undo takes out what the step added, writes each changed field back to its before value and
    // puts the removed records back at their former row indexes.
    table.applyChanges(slotsTakenOut(true), rewrites(true), removed_);
}

void UndoStep::redo(PointTable& table)
{
    check(table, false);
    // Redo takes out the records the step removed, writes the after values and puts the added
    // records back with the values taken at the first undo.
    table.applyChanges(slotsTakenOut(false), rewrites(false), added_);
}

std::vector<Slot> UndoStep::slotsTakenOut(bool undoing) const
{
    const std::vector<RestoredRecord>& records = undoing ? added_ : removed_;
    std::vector<Slot> taken;
    taken.reserve(records.size());
    for (const RestoredRecord& record : records)
        taken.push_back(record.slot);
    return taken;
}

// There is one rewrite per changed field, in the order in which the fields were first changed.
std::vector<FieldRewrite> UndoStep::rewrites(bool undoing) const
{
    std::vector<FieldRewrite> rewrites;
    for (const Changed& change : changed_)
        for (const FieldChange& field : change.fields)
            rewrites.push_back({change.slot, field.field, undoing ? field.before : field.after});
    return rewrites;
}

std::int64_t UndoStep::focusAfterUndo() const
{
    // A changed record comes first; otherwise the first record that undo puts back, which finish
    // sorted to the lowest former row index.
    if (!changed_.empty())
        return changed_.front().slot;
    return removed_.empty() ? -1 : std::int64_t(removed_.front().slot);
}

std::int64_t UndoStep::focusAfterRedo() const
{
    // Works as focusAfterUndo, but falls back to the first added record, the one added earliest.
    if (!changed_.empty())
        return changed_.front().slot;
    return added_.empty() ? -1 : std::int64_t(added_.front().slot);
}

std::size_t UndoStep::memoryBytes() const
{
    std::size_t bytes = sizeof(UndoStep) + std::size_t(text_.capacity()) * sizeof(QChar);
    bytes += changed_.capacity() * sizeof(Changed);
    for (const Changed& change : changed_) {
        bytes += change.fields.capacity() * sizeof(FieldChange);
        // The FieldChange array already counts each before and after inline, so only what bytesOf
        // adds beyond the variant, a text's buffer, is added here.
        for (const FieldChange& field : change.fields)
            bytes += bytesOf(field.before) + bytesOf(field.after) - 2 * sizeof(FieldValue);
    }
    for (const auto* records : {&removed_, &added_}) {
        // bytesOf counts each stored record in full, so only the unused capacity of this vector
        // and of each values vector is added on top.
        bytes += (records->capacity() - records->size()) * sizeof(RestoredRecord);
        for (const RestoredRecord& record : *records)
            bytes += bytesOf(record) +
                     (record.values.capacity() - record.values.size()) * sizeof(FieldValue);
    }
    return bytes;
}

// StepRecorder -----------------------------------------------------------------

const QString StepRecorder::nameField = QStringLiteral("NAME_EN");

StepRecorder::StepRecorder(PointTable& table, Sink recorded, std::function<void()> cleared)
    : table_(table), recorded_(std::move(recorded)), cleared_(std::move(cleared))
{
    connect(&table_, &PointTable::recordAboutToChange, this, &StepRecorder::aboutToChange);
    connect(&table_, &PointTable::recordChanged, this, &StepRecorder::changed);
    connect(&table_, &PointTable::recordAdded, this, &StepRecorder::added);
    connect(&table_, &PointTable::recordAboutToBeRemoved, this, &StepRecorder::aboutToBeRemoved);
    connect(&table_, &PointTable::recordsReset, this, &StepRecorder::reset);
}

void StepRecorder::beginGroup(const QString& text)
{
    // Changes from now until endGroup accumulate in step_; the text names the step made there.
    grouping_ = true;
    groupText_ = text;
}

void StepRecorder::endGroup()
{
    grouping_ = false;
    std::unique_ptr<UndoStep> step = finish();
    // The text is cleared only after finish, which names the step from groupText_.
    groupText_.clear();
    if (step)
        recorded_(std::move(step));
}

std::vector<FieldValue> StepRecorder::valuesOf(Slot slot) const
{
    std::vector<FieldValue> values(std::size_t(table_.fieldCount()));
    for (int field = 0; field < table_.fieldCount(); ++field)
        values[std::size_t(field)] = table_.store().value(field, slot);
    return values;
}

QString StepRecorder::pointName(const std::vector<FieldValue>& values) const
{
    // Reads the name from saved values, for a record that is no longer in the table; the name is
    // empty when the table has no such field.
    const int field = table_.fieldIndex(nameField);
    return field < 0 ? QString() : textOf(values[std::size_t(field)]);
}

QString StepRecorder::pointName(Slot slot) const
{
    const int field = table_.fieldIndex(nameField);
    return field < 0 ? QString() : textOf(table_.store().value(field, slot));
}

void StepRecorder::aboutToChange(Slot slot)
{
    // The snapshot is compared with the record in changed; a paused change takes none.
    if (!paused_)
        before_ = valuesOf(slot);
}

void StepRecorder::changed(Slot slot)
{
    if (paused_)
        return;
    if (!step_)
        step_ = std::make_unique<UndoStep>();
    // A record added in this step needs no field history: its values are read whole when the step
    // is first undone.
    if (!addedAt_.contains(slot)) {
        const std::vector<FieldValue> now = valuesOf(slot);
        // The loop stops at the shorter of the two vectors, so a change that arrives with no
        // snapshot records nothing.
        for (std::size_t field = 0; field < now.size() && field < before_.size(); ++field) {
            if (now[field] == before_[field])
                continue;
            // The record's Changed entry is made only at its first differing field, at the index
            // it takes in changed_.
            auto [at, fresh] = changedAt_.try_emplace(slot, step_->changed_.size());
            if (fresh)
                step_->changed_.push_back({slot, {}});
            auto& fields = step_->changed_[at->second].fields;
            const auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& change) {
                return change.field == int(field);
            });
            // A field changed again in the same step keeps its first before value and takes the
            // newest after value, so undo goes straight back to the value before the step.
            if (same != fields.end())
                same->after = now[field];
            else
                fields.push_back({int(field), before_[field], now[field]});
        }
    }
    // The snapshot is used once; the next change takes a new one.
    before_.clear();
    changeDone();
}

void StepRecorder::added(Slot slot)
{
    if (paused_)
        return;
    if (!step_)
        step_ = std::make_unique<UndoStep>();
    // Only the slot is kept now; the row index is set in finish and the values at the first undo.
    addedAt_[slot] = step_->added_.size();
    step_->added_.push_back({slot, 0, 0, {}});
    changeDone();
}

void StepRecorder::aboutToBeRemoved(Slot slot)
{
    if (paused_)
        return;
    if (!step_)
        step_ = std::make_unique<UndoStep>();
    // A record added and removed within the step is marked dropped rather than erased, so the
    // indexes that addedAt_ holds for the others stay right; finish removes it.
    if (const auto at = addedAt_.find(slot); at != addedAt_.end()) {
        step_->added_[at->second].rowIndex = dropped;
        addedAt_.erase(at);
        changeDone();
        return;
    }
    std::vector<FieldValue> values = valuesOf(slot);
    // Edits made to the record in this step are rolled back in the saved values, so undo restores
    // it as it stood before the step; its emptied Changed entry is erased in finish.
    if (const auto at = changedAt_.find(slot); at != changedAt_.end()) {
        for (const UndoStep::FieldChange& change : step_->changed_[at->second].fields)
            values[std::size_t(change.field)] = change.before;
        step_->changed_[at->second].fields.clear();
        changedAt_.erase(at);
    }
    // The records before the step keep their order and stand in front of
    // those it added: the row index now, counted past the ones it removed,
    // is the row index before it.
    const std::size_t now = table_.rowIndexOf(slot);
    // The loop seeks the row equal to now plus the removed rows at or below it. With removedRows_
    // {2, 3} and now 2: row 2 counts 1 and gives 3; row 3 counts 2 and gives 4; row 4 counts 2 and
    // gives 4 again, so the record stood at row 4.
    std::size_t row = now;
    for (;;) {
        const std::size_t below = std::size_t(
            std::upper_bound(removedRows_.begin(), removedRows_.end(), row) - removedRows_.begin());
        if (now + below == row)
            break;
        row = now + below;
    }
    // Kept ascending so that upper_bound can count this row in later removals.
    removedRows_.insert(std::upper_bound(removedRows_.begin(), removedRows_.end(), row), row);
    step_->removed_.push_back({slot, row, table_.store().status(slot), std::move(values)});
    changeDone();
}

void StepRecorder::reset()
{
    // A reset cannot be undone: the step being recorded is dropped, along with the slot maps that
    // point into it.
    step_.reset();
    changedAt_.clear();
    addedAt_.clear();
    removedRows_.clear();
    if (cleared_)
        cleared_();
}

void StepRecorder::changeDone()
{
    // Inside a group the step keeps growing until endGroup.
    if (grouping_)
        return;
    std::unique_ptr<UndoStep> step = finish();
    if (step)
        recorded_(std::move(step));
}

std::unique_ptr<UndoStep> StepRecorder::finish()
{
    // The slot maps index into the step being finished, so they are emptied whatever follows.
    changedAt_.clear();
    addedAt_.clear();
    removedRows_.clear();
    std::unique_ptr<UndoStep> step = std::move(step_);
    if (!step)
        return nullptr;
    // Changes whose fields all came back equal or were folded into a removal are pruned, and so
    // are records added and then removed.
    std::erase_if(step->changed_,
                  [](const UndoStep::Changed& change) { return change.fields.empty(); });
    std::erase_if(step->added_,
                  [](const RestoredRecord& record) { return record.rowIndex == dropped; });
    // What the step added stands at the end of the row order, in the order
    // it was added.
    const std::size_t first = table_.rowOrder().size() - step->added_.size();
    for (std::size_t i = 0; i < step->added_.size(); ++i)
        step->added_[i].rowIndex = first + i;
    // Sorted so the removed records are put back in ascending row index, as putBack states.
    std::sort(
        step->removed_.begin(), step->removed_.end(),
        [](const RestoredRecord& a, const RestoredRecord& b) { return a.rowIndex < b.rowIndex; });
    // Spare capacity is trimmed because the step is kept in the history and measured by
    // memoryBytes.
    step->changed_.shrink_to_fit();
    step->added_.shrink_to_fit();
    step->removed_.shrink_to_fit();

    const auto named = [](const QString& what, const QString& name) {
        return name.isEmpty() ? what : what + QLatin1Char(' ') + name;
    };
    // A group's text comes first. Otherwise the step is named after its first change, addition or
    // removal, followed by the point's name when it has one; a removed point's name comes from its
    // saved values.
    if (!groupText_.isEmpty() || grouping_)
        step->text_ = groupText_;
    else if (!step->changed_.empty())
        step->text_ = named(QStringLiteral("правка точки"), pointName(step->changed_[0].slot));
    else if (!step->added_.empty())
        step->text_ = named(QStringLiteral("добавление точки"), pointName(step->added_[0].slot));
    else if (!step->removed_.empty())
        step->text_ = named(QStringLiteral("удаление точки"), pointName(step->removed_[0].values));
    // A step pruned down to nothing is not handed on.
    if (step->changed_.empty() && step->added_.empty() && step->removed_.empty())
        return nullptr;
    return step;
}

} // namespace kelvora
