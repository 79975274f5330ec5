#pragma once

#include "filedescriptor.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kelvora {

// A journal file open for appending. Every append is on the disk before it
// returns (fdatasync); one that fails is cut off again, so that the file
// always ends after a complete entry. The file is locked (flock) while it
// is open, so that another running copy of the program can tell it is in
// use; a crash lets the lock go.
class JournalFile
{
public:
    JournalFile() = default;

    // Creates a new file at `path` (nothing may stand there) holding
    // `header`, synced with its folder. Throws Failure.
    static JournalFile create(const QString& path, const QByteArray& header);
    // Opens the journal at `path` to append after its first `validBytes`,
    // cutting off anything after them (a write cut by a crash). Throws
    // Failure.
    static JournalFile resume(const QString& path, std::int64_t validBytes);

    bool isOpen() const { return fd_.get() >= 0; }
    const QString& path() const { return path_; }
    // Appends `bytes` and syncs them. Throws Failure, the file as it was.
    void append(const QByteArray& bytes);
    // Closes the file, leaving it on the disk; it is this object's no more.
    void close();
    // Closes the file and removes it.
    void remove();

    // Whether a running program holds the journal at `path` open.
    static bool inUse(const QString& path);

private:
    FileDescriptor fd_;
    QString path_;
    std::int64_t size_ = 0;
};

// The system's text for an error number, for messages.
QString systemErrorText(int error);

} // namespace kelvora
