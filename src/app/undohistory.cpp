/*
 * Keeps an undo and redo history of changes to the open base's table on a QUndoStack. A
 * StepRecorder watches the table and hands each finished step to a callback that wraps it in a
 * command, pushes it and announces it; its other callback empties the history. Undo and redo first
 * settle any open edit, then apply the step to the table themselves with recording paused, move
 * the stack and restore the current row. The stack's clean state and the base's clean mark follow
 * each other, except while the history is being emptied.
 */
#include "undohistory.h"

#include "pointbase.h"

#include <QUndoCommand>

namespace kelvora {

namespace {

// A step on the stack. The history applies it before it moves the stack,
// so the command's own undo and redo have nothing left to do.
class StepCommand : public QUndoCommand
{
public:
    explicit StepCommand(std::unique_ptr<UndoStep> step) : step_(std::move(step))
    {
        setText(step_->text());
    }
    UndoStep& step() const { return *step_; }
    void undo() override {}
    void redo() override {}

private:
    std::unique_ptr<UndoStep> step_;
};

// Changes made by undo and redo are not themselves recorded.
class Paused
{
public:
    explicit Paused(StepRecorder& recorder) : recorder_(recorder) { recorder_.setPaused(true); }
    ~Paused() { recorder_.setPaused(false); }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

private:
    StepRecorder& recorder_;
};

} // namespace

UndoHistory::UndoHistory(PointBase& base, QObject* parent)
    : QObject(parent), base_(base), recorder_(
                                        base.table(),
                                        [this](std::unique_ptr<UndoStep> step) {
                                            // Pushing calls the command's redo, which does
                                            // nothing, because the recorded change is already in
                                            // the table.
                                            auto* command = new StepCommand(std::move(step));
                                            stack_.push(command);
                                            emit changeApplied(command->step(), false);
                                        },
                                        [this] { clear(); })
{
    setObjectName(QStringLiteral("UndoHistory"));
    // QUndoStack::clear can report clean; clearing_ keeps that from marking an unsaved base as
    // saved.
    connect(&stack_, &QUndoStack::cleanChanged, this, [this](bool clean) {
        if (clean && !clearing_)
            base_.markClean();
    });
    connect(&base_, &PointBase::markedClean, this, [this] {
        if (!stack_.isClean())
            stack_.setClean();
    });
}

UndoHistory::~UndoHistory() = default;

QString UndoHistory::undoHint() const
{
    return canUndo() ? QStringLiteral("Отменить: ") + stack_.undoText()
                     : QStringLiteral("Отменить");
}

QString UndoHistory::redoHint() const
{
    return canRedo() ? QStringLiteral("Повторить: ") + stack_.redoText()
                     : QStringLiteral("Повторить");
}

void UndoHistory::undo()
{
    move(true);
}

void UndoHistory::redo()
{
    move(false);
}

void UndoHistory::move(bool undoing)
{
    PointTable& table = base_.table();
    // An edit or insert in progress is posted if its record was written, else cancelled, so the
    // step never runs over an open edit.
    if (table.state() == PointTable::State::Edit || table.state() == PointTable::State::Insert) {
        if (table.recordWritten())
            table.post();
        else
            table.cancel();
    }
    if (undoing ? !stack_.canUndo() : !stack_.canRedo())
        return;
    // index() counts the applied commands: with three commands and index 2, undo takes command 1
    // and redo takes command 2.
    const auto* command =
        static_cast<const StepCommand*>(stack_.command(stack_.index() - (undoing ? 1 : 0)));
    UndoStep& step = command->step();
    // The revision shows whether a failing step still changed the table.
    const std::uint64_t revision = table.revision();
    try {
        const Paused paused(recorder_);
        if (undoing)
            step.undo(table);
        else
            step.redo(table);
    } catch (...) {
        // Changed all the same (a filter failed on the records put back):
        // the stack follows the table.
        if (table.revision() != revision) {
            undoing ? stack_.undo() : stack_.redo();
            emit changeApplied(step, undoing);
        }
        throw;
    }
    undoing ? stack_.undo() : stack_.redo();
    emit changeApplied(step, undoing);
    // A negative focus, or a slot with no row (-1), leaves the current row where it is.
    const std::int64_t focus = undoing ? step.focusAfterUndo() : step.focusAfterRedo();
    if (focus >= 0) {
        const int row = table.rowOfSlot(Slot(focus));
        if (row >= 0)
            table.setCurrentRow(row);
    }
}

void UndoHistory::changeOutsideHistory(const std::function<void()>& change)
{
    // An unrecorded change that alters the base makes no stack position clean, so undoing can no
    // longer mark the base as saved.
    const std::uint64_t revision = base_.revision();
    try {
        const Paused paused(recorder_);
        change();
    } catch (...) {
        if (base_.revision() != revision)
            stack_.resetClean();
        throw;
    }
    if (base_.revision() != revision)
        stack_.resetClean();
}

void UndoHistory::clear()
{
    clearing_ = true;
    stack_.clear();
    clearing_ = false;
}

std::size_t UndoHistory::memoryBytes() const
{
    // Each command counts its own size plus what its step reports.
    std::size_t bytes = 0;
    for (int i = 0; i < stack_.count(); ++i)
        bytes += sizeof(StepCommand) +
                 static_cast<const StepCommand*>(stack_.command(i))->step().memoryBytes();
    return bytes;
}

} // namespace kelvora
