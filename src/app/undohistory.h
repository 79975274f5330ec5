#pragma once

#include "undostep.h"

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <functional>
#include <memory>

namespace kelvora {

class PointBase;

// The undo history of the open base: a QUndoStack of the steps the
// recorder makes of the table's changes. The history applies a step itself
// and only then moves the stack, so that a step that fails leaves both the
// table and the stack where they were. The stack's clean index is tied to
// the document's: undoing or redoing back to the last save marks the base
// clean, a save or a load marks the stack clean. A load, emptying or
// closing of the table clears it.
class UndoHistory : public QObject
{
    Q_OBJECT

public:
    explicit UndoHistory(PointBase& base, QObject* parent = nullptr);
    ~UndoHistory() override;

    QUndoStack& stack() { return stack_; }
    const QUndoStack& stack() const { return stack_; }
    StepRecorder& recorder() { return recorder_; }

    bool canUndo() const { return stack_.canUndo(); }
    bool canRedo() const { return stack_.canRedo(); }
    // The tool buttons' hints: "Отменить: удаление точки Kelvor".
    QString undoHint() const;
    QString redoHint() const;

    // A record in edit or insert state is settled first (a written one is
    // posted and becomes the step undone). Failures are thrown with the
    // table and the stack unchanged; the record of the step is current
    // afterwards when it is shown.
    void undo();
    void redo();

    // Bytes held by the steps, for measuring.
    std::size_t memoryBytes() const;

    // Makes a change of the table that is not a step: the history stays as
    // it is, and no point of it is the saved base any more.
    void changeOutsideHistory(const std::function<void()>& change);

signals:
    // A step was made (`undoing` false), undone or redone: the table holds
    // its change.
    void changeApplied(const UndoStep& step, bool undoing);

private:
    void move(bool undoing);
    void clear();

    PointBase& base_;
    QUndoStack stack_;
    StepRecorder recorder_;
    bool clearing_ = false;
};

} // namespace kelvora
