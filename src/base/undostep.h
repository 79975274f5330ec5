#pragma once

#include "pointtable.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace kelvora {

// One undoable change of a base: the records it added, removed and
// changed, keeping only the values it changed. Undo and redo put the
// table back as it was before and after it, by slot, in one pass each; a
// step that no longer fits the table (a record gone or changed behind the
// history's back) throws and leaves the table as it was.
class UndoStep
{
public:
    // What the user sees it as: "правка точки Kelvor".
    const QString& text() const { return text_; }
    void undo(PointTable& table);
    void redo(PointTable& table);
    // The record to make current after undo or redo, or -1 when none is.
    std::int64_t focusAfterUndo() const;
    std::int64_t focusAfterRedo() const;
    // Bytes held, for measuring.
    std::size_t memoryBytes() const;

    // What applying the step one way does to the table: the records it
    // takes out, the fields it rewrites and the records it puts back, in
    // ascending row index as they stand afterwards.
    std::vector<Slot> slotsTakenOut(bool undoing) const;
    std::vector<FieldRewrite> rewrites(bool undoing) const;
    std::span<const RestoredRecord> putBack(bool undoing) const
    {
        return undoing ? std::span<const RestoredRecord>(removed_)
                       : std::span<const RestoredRecord>(added_);
    }

private:
    friend class StepRecorder;

    struct FieldChange
    {
        int field;
        FieldValue before;
        FieldValue after;
    };
    struct Changed
    {
        Slot slot;
        std::vector<FieldChange> fields;
    };

    void check(const PointTable& table, bool undoing) const;

    QString text_;
    std::vector<Changed> changed_;
    // Records that were there before the step, at their row index then.
    std::vector<RestoredRecord> removed_;
    // Records the step added, at their row index after it; their values
    // are taken when it is first undone.
    std::vector<RestoredRecord> added_;
    bool addedTaken_ = false;
};

// Turns the changes of a table, as its record signals tell them, into
// undo steps: each change on its own, or every change between beginGroup
// and endGroup as one step. A change of every record at once (a load,
// emptying, closing) cannot be undone: it is told through `cleared`.
class StepRecorder : public QObject
{
    Q_OBJECT

public:
    using Sink = std::function<void(std::unique_ptr<UndoStep>)>;
    StepRecorder(PointTable& table, Sink recorded, std::function<void()> cleared);

    // Steps are named after this field of the point when it has one.
    static const QString nameField;

    void beginGroup(const QString& text);
    void endGroup();
    bool inGroup() const { return grouping_; }
    // While paused (undo and redo at work) changes are not recorded.
    void setPaused(bool paused) { paused_ = paused; }

private:
    void aboutToChange(Slot slot);
    void changed(Slot slot);
    void added(Slot slot);
    void aboutToBeRemoved(Slot slot);
    void reset();
    void changeDone();
    std::vector<FieldValue> valuesOf(Slot slot) const;
    QString pointName(const std::vector<FieldValue>& values) const;
    QString pointName(Slot slot) const;
    std::unique_ptr<UndoStep> finish();

    PointTable& table_;
    Sink recorded_;
    std::function<void()> cleared_;
    bool grouping_ = false;
    bool paused_ = false;
    QString groupText_;

    // The step being recorded.
    std::unique_ptr<UndoStep> step_;
    std::vector<FieldValue> before_;
    std::unordered_map<Slot, std::size_t> changedAt_; // into step_->changed_
    std::unordered_map<Slot, std::size_t> addedAt_;   // into step_->added_
    // The row indexes before the step of the records it removed, ascending.
    std::vector<std::size_t> removedRows_;
};

// Records every change of a table into one step while it lives.
class StepGroup
{
public:
    StepGroup(StepRecorder& recorder, const QString& text) : recorder_(recorder)
    {
        recorder_.beginGroup(text);
    }
    ~StepGroup() { recorder_.endGroup(); }
    StepGroup(const StepGroup&) = delete;
    StepGroup& operator=(const StepGroup&) = delete;

private:
    StepRecorder& recorder_;
};

} // namespace kelvora
