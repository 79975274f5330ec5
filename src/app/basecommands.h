#pragma once

#include "basefile.h"
#include "baseimport.h"
#include "basejournal.h"
#include "pointtable.h"
#include "prompts.h"
#include "undohistory.h"

#include <QString>
#include <functional>

namespace kelvora {

class PointBase;

// The base file commands of the main window without its widgets: Open base,
// Save base, Save base as and Import base, the open and save dialogs'
// requests, the one format object every load and save of a base uses and
// the import source IMPBase. The open base, its file name and whether it
// changed are the document's (PointBase). Boxes and dialogs go through
// prompts().
class BaseCommands
{
public:
    explicit BaseCommands(PointBase& base);

    PointBase& base() { return base_; }
    // The undo history of the base: every change is a step, an import one.
    UndoHistory& history() { return history_; }

    // The recovery journal of the base's unsaved changes.
    BaseJournal& journal() { return journal_; }

    // The question asked when unsaved changes of a base are found in a
    // journal: "Найдены несохранённые изменения базы … от <time>.
    // Восстановить?"
    static Prompts::Question restoreQuestion(const FoundJournal& found);
    // After the open base was loaded from its file: offers the unsaved
    // changes journalled for that file, the most recent first. Yes puts
    // them back onto the base, which is then modified; No sets the journal
    // aside (renamed, kept); a journal that no longer fits the file is set
    // aside with a message and nothing of it is put back.
    void offerRestore();
    // At start-up: offers the journals of every base, the most recent
    // first. Yes opens that base (settling the open one first) and puts the
    // changes back; no further journal is offered then.
    void offerRestoreAtStart();

    // The format object for every load and save of a base.
    const BaseFileFormat& format() const { return format_; }

    // The open dialog for base files, shared with the import: the file chosen
    // last by either is offered again.
    const Prompts::FileRequest& openBaseDialog() const { return openBaseDialog_; }
    // Shows the open dialog; returns the chosen path or an empty string.
    QString runOpenBaseDialog();
    // The import's dialog: the open dialog's file, with CSV and GeoJSON
    // files offered beside base files.
    const Prompts::FileRequest& importDialog() const { return importDialog_; }
    // The export's save dialog: CSV or GeoJSON, told apart by the extension,
    // which the dialog takes from the filter chosen when none is typed.
    const Prompts::FileRequest& exportDialog() const { return exportDialog_; }
    const Prompts::FileRequest& saveBaseDialog() const { return saveBaseDialog_; }

    // Called first by settleUnsavedChanges(): the controls bound to the table
    // write the text typed into them, so that it counts as a change.
    std::function<void()> writePendingText;

    // The question asked before unsaved changes would be dropped.
    static Prompts::Question unsavedChangesQuestion();
    // Before a command drops the open base: when it is modified (a written
    // record in edit or insert state included), asks
    // unsavedChangesQuestion(). Yes posts that record and saves (through
    // Save base as without a file name) and goes on only when the base was
    // saved; No goes on and drops the changes; Cancel or the close box
    // stops. Returns whether the command goes on. A failed post or save is
    // thrown to the caller's guard.
    bool settleUnsavedChanges();

    // Open base: after the dialog, settles unsaved changes, then closes the
    // table and loads the chosen file; a failed load shows a fixed message
    // and leaves the table open, with no file name, so that the file that
    // did not load is never saved over.
    void ToolButton14Click();
    // Open base without the dialog: settles unsaved changes, then closes
    // the table and loads `path`, as after the dialog.
    void openBaseFile(const QString& path);
    // Save base: writes the open table to the base's file, creating its
    // directory one level deep. Failures are thrown to the caller's guard.
    void ToolButton6Click();
    // Save base as: remembers the chosen path, then saves. The dialog asks
    // before it lets an existing file be chosen.
    void ToolButton10Click();

    // The base opened with a picture, at `path`: loaded when it loads; else
    // the table is opened as the load left it, and `path` is kept for the
    // first save only when nothing stands there, so that a file that did
    // not load is never saved over. Either way the base is clean.
    void openSameNamedBase(const QString& path);

    // The import source.
    PointTable& importSource() { return importSource_; }
    // What the window shows of an import and the choices it reads, passed
    // to every import.
    BaseImport::Hooks importHooks;
    // Import base: after the import dialog, merges the chosen file into the
    // open base as one undoable step: a CSV, TSV or GeoJSON file by its
    // extension, read with the open base's field types, any other file as a
    // base file. A failed merge ends with a fixed message, and what it merged
    // before the failure is still one step; fractions rounded away are told.
    void ToolButton12Click();
    // Merges `path` as the import does, without the dialog.
    void importFile(const QString& path);

    // Export: writes the visible records, in the current order, to the file
    // chosen in the export dialog, as GeoJSON for a .geojson or .json name,
    // else as CSV. A closed table says "База Закрыта"; failures are thrown
    // to the caller's guard.
    void exportPoints();

private:
    // The table holds what its file holds, in `fileOrder`: a clean base,
    // whose journal starts afresh.
    void baseOnDisk(std::span<const Slot> fileOrder);
    void loadBase(const QString& path);
    // Puts the changes of `found` back onto the open base; false, with the
    // journal set aside and the user told, when they do not fit it.
    bool restore(const FoundJournal& found);

    PointBase& base_;
    UndoHistory history_;
    BaseJournal journal_;
    PointTable importSource_{QStringLiteral("IMPBase")};
    BaseFileFormat format_;
    Prompts::FileRequest openBaseDialog_;
    Prompts::FileRequest saveBaseDialog_;
    Prompts::FileRequest importDialog_;
    Prompts::FileRequest exportDialog_;
};

} // namespace kelvora
