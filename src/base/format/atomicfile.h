#pragma once

#include "filedescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <exception>
#include <functional>

namespace kelvora {

// Replaces the whole content of one file so that a crash, a kill or a failed
// write at any moment leaves either the old content or the new one.
//
// The new content goes into an unnamed temporary file in the target's
// folder, or, where the file system has none, into a hidden one named
// ".lorvet-" and six letters or digits. Only a complete, synced file is
// named and renamed over the target; then the folder is synced. A writer
// holds an advisory lock (flock) on its temporary file for as long as it
// lives, so a file of that pattern whose lock can be taken is left over
// from a killed save: opening removes such files from the target's folder.
//
// A symbolic link is followed to its target, a dangling one too, so that
// the link stays. A target with other hard links is written in place (see
// commit()), so that all its names keep the same file. An existing target
// keeps its mode; a new one gets 0666 less the umask. A directory, or a file
// without write permission (for root too: one without any write bit), is
// refused.
class AtomicFile
{
public:
    // Where a failure happened: making the temporary file or putting it in
    // place (Create), or writing and syncing (Write).
    enum class Step { Create, Write };
    // The writer's own failure for a step and the system's error number.
    using Failure = std::function<std::exception_ptr(Step step, int error)>;

    // Throws the failure of Create when the target cannot be replaced or
    // no temporary file can be made.
    AtomicFile(const QString& fileName, Failure failure);
    // Discards the temporary file unless commit() has succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The temporary file, open for reading and writing at offset 0.
    int fd() const { return file_.get(); }

    // Syncs the temporary file and puts it in place. Throws the writer's
    // failure; the target then still holds its old content, except in the
    // hard-link case below, where the new content is kept beside it.
    void commit();

    // The name, in the target's folder, under which a hard-linked target's
    // new content is kept while it is copied in.
    static QByteArray recoveryName(QByteArrayView targetName);
    // Whether `name` is one of our temporary files: ".lorvet-" and six
    // letters or digits, or the target's name, ".tmp" and one to eight
    // hexadecimal digits (the settings writer's older pattern).
    static bool isTemporaryName(QByteArrayView name, QByteArrayView targetName);

private:
    [[noreturn]] void fail(Step step, int error) const;
    void createTemporary();
    void placeOver(const QByteArray& name);
    void syncFolder() const;
    void copyIntoTarget();

    Failure failure_;
    FileDescriptor folder_;
    FileDescriptor file_;
    QByteArray folderPath_;
    QByteArray targetName_;
    QByteArray temporaryName_; // set while the temporary file has a name
    bool unnamed_ = false;
    bool hardLinked_ = false;
    unsigned mode_ = 0;
};

// Creates the directory `path` (one level: its parent must exist) and syncs
// its parent, so that the new folder survives a crash. False when it cannot.
bool createDirectory(const QString& path);

} // namespace kelvora
