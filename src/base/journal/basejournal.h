#pragma once

#include "hugearray.h"
#include "journalfile.h"
#include "journalformat.h"
#include "pointtable.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kelvora {

class UndoStep;

// The slot of every journal id after a replay; noSlot once its record is
// gone.
constexpr std::int64_t noSlot = -1;

// Puts the changes of `contents` back onto `table`, which holds the base
// file the journal was started on as it loads, in one pass however many
// changes there are. Checked in full first: a journal that does not fit
// (other fields, another number of records, a change naming a record that
// is not there) throws Failure and changes nothing.
std::vector<std::int64_t> replayJournal(PointTable& table, const JournalContents& contents);

// Whether the base file a journal was started on still stands as it did
// then (or is still missing, if none stood there).
bool journalFitsFile(const JournalHeader& header);

struct FoundJournal
{
    QString path;
    JournalHeader header;
    std::int64_t lastChangeMs = 0; // when its last whole change was made
};

// The journals in `folder` with at least one change that no running copy of
// the program holds, the most recent change first: all of them, or those of
// the base file `basePath` when it is given. Only their outlines are read;
// files that are no journals are passed over.
std::vector<FoundJournal> findJournals(const QString& folder,
                                       const std::optional<QString>& basePath = std::nullopt);

// A journal read whole to be put back, and where its last complete entry
// ends.
struct ReadJournal
{
    JournalContents contents;
    std::int64_t validBytes = 0;
};
// Throws Failure when the file cannot be read or is no journal.
ReadJournal readJournalFile(const QString& path);

// Renames a journal so that it is no longer offered, and returns its new
// name. Throws Failure.
QString setJournalAside(const QString& path);
// Removes journals of `folder` left with no change in them.
void removeEmptyJournals(const QString& folder);

// The recovery journal of the open base while it has unsaved changes: each
// change, as undo records it, is appended and on the disk before the
// command that made it returns. The journal names records by ids given on
// the file's order (see journalformat.h) and keeps the id of each slot.
class BaseJournal : public QObject
{
    Q_OBJECT

public:
    explicit BaseJournal(PointTable& table, QObject* parent = nullptr);

    // The folder the journals are kept in; made when the first is written.
    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder) { folder_ = folder; }

    // The table now holds what the base file `fileName` holds (after a load
    // or a save; empty: a base with no file), its records in `fileOrder`.
    // The journal written so far is removed.
    void baseOnDisk(const QString& fileName, std::span<const Slot> fileOrder);
    // Appends a change, made by redoing (or first making) the step, or by
    // undoing it. Starts the journal with the first change. A failure is
    // told once through `failed`, and the journal then rests until the base
    // is on the disk again.
    void recordChange(const UndoStep& step, bool undoing);
    // Drops the changes: the journal is removed.
    void discard();
    // Goes on writing the journal at `path`, `read` from it and replayed
    // onto the table: its ids and their slots as the replay gave them.
    void resume(const QString& path, const ReadJournal& read,
                const std::vector<std::int64_t>& slotOfId);
    // While set, changes are not written (the replay's own).
    void setIgnoring(bool ignoring) { ignoring_ = ignoring; }

    // The journal file being written, or empty.
    QString path() const { return file_.path(); }

    // Told with the message of a failed write.
    std::function<void(const QString& message)> failed;

private:
    static constexpr std::uint32_t noId = 0xffffffff;

    void forget();
    void start();
    std::uint32_t idOf(Slot slot) const;
    void setId(Slot slot, std::uint32_t id);
    JournalEntry entryOf(const UndoStep& step, bool undoing);

    PointTable& table_;
    QString folder_;
    bool hasBasis_ = false;
    bool resting_ = false;
    bool ignoring_ = false;
    JournalHeader header_;
    HugeArray<std::uint32_t> idOfSlot_;
    std::uint32_t nextId_ = 0;
    JournalFile file_;
};

} // namespace kelvora
