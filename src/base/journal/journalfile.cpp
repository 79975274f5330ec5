/*
 * Creates, resumes, appends to and removes journal files through POSIX calls, holding an exclusive
 * flock on every descriptor it opens so that inUse in another process can see the file is taken.
 * create and resume hand back a locked JournalFile, and append writes and syncs bytes onto it.
 * size_ tracks where the last complete append ends, so a failed append can be cut back to that
 * point. Every system error becomes a Failure carrying the path and the system's message.
 */
#include "journalfile.h"

#include "failure.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kelvora {

namespace {

[[noreturn]] void fail(const QString& path, int error)
{
    throw Failure(QStringLiteral("%1: %2").arg(path, systemErrorText(error)));
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    // write may take fewer bytes than asked, so this loops until all are written. EINTR is
    // retried, and any other error returns false with errno left for the caller.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

int lockedFile(const QString& path, int flags)
{
    // Mode 0600 only matters when O_CREAT makes the file. O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(path, errno);
    // LOCK_NB makes a lock held elsewhere fail at once (EWOULDBLOCK) instead of waiting. errno is
    // saved before close, which may change it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        fail(path, error);
    }
    return fd;
}

} // namespace

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

JournalFile JournalFile::create(const QString& path, const QByteArray& header)
{
    JournalFile file;
    file.path_ = path;
    // O_EXCL makes creation fail if anything already stands at the path, so an existing journal is
    // never overwritten.
    file.fd_.reset(lockedFile(path, O_WRONLY | O_CREAT | O_EXCL));
    try {
        file.append(header);
        // The new name must outlive a power cut as well as the bytes.
        const FileDescriptor folder(::open(QFile::encodeName(QFileInfo(path).path()).constData(),
                                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0 || ::fsync(folder.get()) != 0)
            fail(path, errno);
    } catch (...) {
        // Unlinks the half-made file, so no journal without a synced header is left behind.
        file.remove();
        throw;
    }
    return file;
}

JournalFile JournalFile::resume(const QString& path, std::int64_t validBytes)
{
    JournalFile file;
    file.path_ = path;
    file.fd_.reset(lockedFile(path, O_WRONLY));
    // Cuts the file back to its last complete entry. The seek places the next write at that end,
    // because the descriptor is opened without O_APPEND.
    if (::ftruncate(file.fd_.get(), off_t(validBytes)) != 0 || ::fdatasync(file.fd_.get()) != 0 ||
        ::lseek(file.fd_.get(), off_t(validBytes), SEEK_SET) < 0)
        fail(path, errno);
    file.size_ = validBytes;
    return file;
}

void JournalFile::append(const QByteArray& bytes)
{
    const int fd = fd_.get();
    if (!writeAll(fd, bytes.constData(), std::size_t(bytes.size())) || ::fdatasync(fd) != 0) {
        // errno is saved first because ftruncate and lseek below may overwrite it.
        const int error = errno;
        // A part of an entry would hide every entry after it.
        if (::ftruncate(fd, off_t(size_)) == 0)
            ::lseek(fd, off_t(size_), SEEK_SET);
        fail(path_, error);
    }
    // size_ grows only after the write and sync have both succeeded.
    size_ += bytes.size();
}

void JournalFile::close()
{
    fd_.close();
    path_.clear();
    size_ = 0;
}

void JournalFile::remove()
{
    if (!path_.isEmpty())
        ::unlink(QFile::encodeName(path_).constData());
    fd_.close();
    path_.clear();
    size_ = 0;
}

bool JournalFile::inUse(const QString& path)
{
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // A shared-lock attempt fails with EWOULDBLOCK only while another descriptor holds the
    // exclusive lock. A missing file, a granted lock or any other error all count as not in use.
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

} // namespace kelvora
