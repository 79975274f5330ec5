#include "atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvora {

namespace {

constexpr QByteArrayView temporaryPrefix(".lorvet-");
constexpr int temporaryLetters = 6;
constexpr int maxLinkHops = 40;
constexpr int maxAttempts = 100;
constexpr std::size_t copyBlock = 1 << 20;

bool isAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

QByteArray randomTemporaryName()
{
    static constexpr char letters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray name = temporaryPrefix.toByteArray();
    for (int i = 0; i < temporaryLetters; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
    return name;
}

QByteArray procPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` still is the file open as `fd`.
bool stillNamed(int folder, const QByteArray& name, int fd)
{
    struct stat byName
    {
    }, byFd{};
    return ::fstatat(folder, name.constData(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &byFd) == 0 && sameFile(byName, byFd);
}

// Follows symbolic links from `path` to the file they end at, which may not
// exist yet. Returns 0 or the system's error number.
int resolveLinks(QByteArray& path)
{
    for (int hops = 0; hops < maxLinkHops; ++hops) {
        struct stat info
        {
        };
        if (::lstat(path.constData(), &info) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(info.st_mode))
            return 0;
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), link.data(), std::size_t(link.size()));
        if (length < 0)
            return errno;
        if (length >= link.size())
            return ENAMETOOLONG;
        link.truncate(length);
        if (!link.startsWith('/'))
            link.prepend(path.left(path.lastIndexOf('/') + 1));
        path = link;
    }
    return ELOOP;
}

// Removes a temporary file that no writer holds: one of this user's, a plain
// file with no other name, whose lock can be taken.
void removeIfStale(int folder, const QByteArray& name)
{
    struct stat seen
    {
    };
    if (::fstatat(folder, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() || seen.st_nlink != 1)
        return;
    FileDescriptor fd(
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        fd.reset(
            ::openat(folder, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened
    {
    };
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !sameFile(seen, opened))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    if (stillNamed(folder, name, fd.get()))
        ::unlinkat(folder, name.constData(), 0);
}

void removeStaleTemporaries(int folder, QByteArrayView targetName)
{
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return;
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (AtomicFile::isTemporaryName(entry->d_name, targetName))
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const QByteArray& name : names)
        removeIfStale(folder, name);
}

bool writeAllAt(int fd, const char* data, std::size_t count, off_t at)
{
    while (count > 0) {
        const ssize_t wrote = ::pwrite(fd, data, count, at);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        data += wrote;
        count -= std::size_t(wrote);
        at += wrote;
    }
    return true;
}

} // namespace

AtomicFile::AtomicFile(const QString& fileName, Failure failure) : failure_(std::move(failure))
{
    if (fileName.isEmpty())
        fail(Step::Create, ENOENT);
    QByteArray path = QFile::encodeName(fileName);
    if (!path.startsWith('/'))
        path.prepend(QFile::encodeName(QDir::currentPath()) + '/');
    if (const int error = resolveLinks(path))
        fail(Step::Create, error);
    const qsizetype slash = path.lastIndexOf('/');
    folderPath_ = slash == 0 ? QByteArray("/") : path.left(slash);
    targetName_ = path.mid(slash + 1);

    folder_.reset(::open(folderPath_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0)
        fail(Step::Create, errno);
    if (targetName_.isEmpty() || targetName_ == "." || targetName_ == "..")
        fail(Step::Create, EISDIR);

    struct stat present
    {
    };
    if (::fstatat(folder_.get(), targetName_.constData(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(present.st_mode))
            fail(Step::Create, EISDIR);
        if (::faccessat(folder_.get(), targetName_.constData(), W_OK, 0) != 0)
            fail(Step::Create, errno);
        // Root may write anything; a file without a single write bit has
        // still been made read-only by its owner.
        if ((present.st_mode & 0222) == 0)
            fail(Step::Create, EACCES);
        mode_ = present.st_mode & 07777;
        hardLinked_ = S_ISREG(present.st_mode) && present.st_nlink > 1;
    } else if (errno == ENOENT) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666 & ~mask;
    } else {
        fail(Step::Create, errno);
    }

    removeStaleTemporaries(folder_.get(), targetName_);
    createTemporary();
}

AtomicFile::~AtomicFile()
{
    if (!temporaryName_.isEmpty())
        ::unlinkat(folder_.get(), temporaryName_.constData(), 0);
}

void AtomicFile::fail(Step step, int error) const
{
    std::rethrow_exception(failure_(step, error));
}

void AtomicFile::createTemporary()
{
    // An unnamed file vanishes with the process that made it, however it
    // ends. It is named through /proc later, so it needs /proc.
    file_.reset(::openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file_.get() >= 0) {
        unnamed_ = ::access(procPath(file_.get()).constData(), F_OK) == 0;
        if (!unnamed_)
            file_.close();
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail(Step::Create, errno);
    }

    for (int attempt = 0; !unnamed_ && file_.get() < 0 && attempt < maxAttempts; ++attempt) {
        const QByteArray name = randomTemporaryName();
        FileDescriptor fd(::openat(folder_.get(), name.constData(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            fail(Step::Create, errno);
        }
        // Between the create and the lock another save's cleaner may take
        // the file for a stale one: it then holds the lock, or has already
        // removed the file, and will remove it; try another name. Where the
        // file system has no locks the file goes unlocked.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        if (!stillNamed(folder_.get(), name, fd.get()))
            continue;
        file_.reset(fd.release());
        temporaryName_ = name;
    }
    if (file_.get() < 0)
        fail(Step::Create, EEXIST);
    if (unnamed_)
        ::flock(file_.get(), LOCK_EX | LOCK_NB); // held from before it gets a name
    if (::fchmod(file_.get(), mode_) != 0) {
        const int error = errno;
        // Still in the constructor: no destructor removes it.
        if (!temporaryName_.isEmpty())
            ::unlinkat(folder_.get(), temporaryName_.constData(), 0);
        fail(Step::Create, error);
    }
}

void AtomicFile::placeOver(const QByteArray& name)
{
    for (int attempt = 0; unnamed_ && attempt < maxAttempts; ++attempt) {
        const QByteArray temporary = randomTemporaryName();
        if (::linkat(AT_FDCWD, procPath(file_.get()).constData(), folder_.get(),
                     temporary.constData(), AT_SYMLINK_FOLLOW) == 0) {
            temporaryName_ = temporary;
            unnamed_ = false;
        } else if (errno != EEXIST) {
            fail(Step::Create, errno);
        }
    }
    if (unnamed_)
        fail(Step::Create, EEXIST);
    if (::renameat(folder_.get(), temporaryName_.constData(), folder_.get(), name.constData()) != 0)
        fail(Step::Create, errno);
    temporaryName_.clear();
}

void AtomicFile::syncFolder() const
{
    // EINVAL: a file system that cannot sync a folder; nothing more to do.
    if (::fsync(folder_.get()) != 0 && errno != EINVAL)
        fail(Step::Write, errno);
}

void AtomicFile::commit()
{
    if (::fsync(file_.get()) != 0)
        fail(Step::Write, errno);
    if (hardLinked_) {
        copyIntoTarget();
        return;
    }
    placeOver(targetName_);
    syncFolder();
}

// A rename would give the target's name a new file and part it from its
// other names, so the new content is copied into the file itself. That copy
// is not atomic: first the complete, synced new content is put beside the
// target under recoveryName(), so that a crash while copying leaves it
// there for the user to find (no cleaner takes it, it is no temporary file),
// and it is removed only once the target is synced. A full disk or the file
// size limit is found before the target is touched.
void AtomicFile::copyIntoTarget()
{
    const QByteArray recovery = recoveryName(targetName_);
    placeOver(recovery);
    syncFolder();

    bool touched = false;
    const auto giveUp = [&](int error) {
        if (!touched)
            ::unlinkat(folder_.get(), recovery.constData(), 0);
        fail(Step::Write, error);
    };
    struct stat info
    {
    };
    if (::fstat(file_.get(), &info) != 0)
        giveUp(errno);
    const off_t size = info.st_size;
    FileDescriptor target(
        ::openat(folder_.get(), targetName_.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (target.get() < 0)
        giveUp(errno);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        rlim_t(size) > limit.rlim_cur)
        giveUp(EFBIG);
    if (size > 0 && ::fallocate(target.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        giveUp(errno);

    touched = true;
    std::vector<char> block(copyBlock);
    for (off_t at = 0; at < size;) {
        const ssize_t got =
            ::pread(file_.get(), block.data(), std::min<std::size_t>(block.size(), size - at), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            giveUp(got < 0 ? errno : EIO);
        if (!writeAllAt(target.get(), block.data(), std::size_t(got), at))
            giveUp(errno);
        at += got;
    }
    if (::ftruncate(target.get(), size) != 0 || ::fsync(target.get()) != 0 || !target.close())
        giveUp(errno);

    // Should the removal not reach the disk, the copy only comes back beside
    // a complete target.
    ::unlinkat(folder_.get(), recovery.constData(), 0);
    ::fsync(folder_.get());
}

QByteArray AtomicFile::recoveryName(QByteArrayView targetName)
{
    return targetName.toByteArray() + ".kelvora-new";
}

bool AtomicFile::isTemporaryName(QByteArrayView name, QByteArrayView targetName)
{
    if (name.size() == temporaryPrefix.size() + temporaryLetters &&
        name.startsWith(temporaryPrefix))
        return std::all_of(name.begin() + temporaryPrefix.size(), name.end(), isAlphanumeric);
    const QByteArrayView older = ".tmp";
    if (targetName.isEmpty() || !name.startsWith(targetName) ||
        !name.sliced(targetName.size()).startsWith(older))
        return false;
    const QByteArrayView digits = name.sliced(targetName.size() + older.size());
    return !digits.isEmpty() && digits.size() <= 8 &&
           std::all_of(digits.begin(), digits.end(), isLowerHex);
}

bool createDirectory(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        return false;
    // The new folder is an entry of its parent: without syncing that, a
    // crash may take the folder away with the file saved into it.
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    FileDescriptor folder(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && (::fsync(folder.get()) == 0 || errno == EINVAL);
}

} // namespace kelvora
