/*
 * Checks that AtomicFile replaces a file's content while keeping its mode, its symbolic links and
 * its hard links, and that it refuses targets it may not replace. Most cases go through `replace`,
 * which writes through the descriptor AtomicFile hands out, runs an optional hook and then
 * commits, turning any Failure into its message. Each case is then judged by that message, by the
 * folder's full listing afterwards and by a case-specific check. Other tests lower the file size
 * limit to make writes fail part way, hold a lock on a leftover temporary file, and drive
 * createDirectory and saveToFile directly.
 */
#include "atomicfile.h"
#include "basefile.h"
#include "failure.h"
#include "pointtable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora {
namespace {

const QByteArray oldBytes = "old content\n";
const QByteArray newBytes = "the new content\n";

// An unreadable or absent file yields the marker "<missing>" instead of an empty array, so it can
// never equal oldBytes or newBytes by accident.
QByteArray contents(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
}

// A failed ASSERT here returns from this helper only, not from the calling test, but the failure
// is still recorded.
void put(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

// Uses lstat, so a symbolic link is described itself and not its target. On failure the zeroed
// struct is returned after a non-fatal EXPECT.
struct stat statOf(const QString& file)
{
    struct stat info
    {
    };
    EXPECT_EQ(::lstat(QFile::encodeName(file).constData(), &info), 0) << file.toStdString();
    return info;
}

// Lists hidden and system entries too, sorted by name, so leftover dot-prefixed temporaries and
// entries that are not plain files or folders show up in the comparisons.
QStringList entries(const QTemporaryDir& dir)
{
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                   QDir::Name);
}

// Error callback handed to AtomicFile: Create failures get the prefix "create: " and every other
// step gets "write: ", followed by the text of the errno value. The expected messages in the
// tables below come from here.
std::exception_ptr describe(AtomicFile::Step step, int error)
{
    return std::make_exception_ptr(
        Failure(QString::fromLatin1(step == AtomicFile::Step::Create ? "create: " : "write: ") +
                QString::fromLocal8Bit(std::strerror(error))));
}

// Loops because write may accept fewer bytes than asked. A negative or zero return stops with
// false, and after a failed write errno still holds that write's error for the caller.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

// Replaces `file` with `bytes`; the failure's text, or empty. `beforeCommit`
// runs once the content is written.
QString replace(const QString& file, const QByteArray& bytes,
                const std::function<void()>& beforeCommit = {})
{
    try {
        // A failure to create is reported as the Failure built by describe and lands in the catch
        // below with the "create: " prefix.
        AtomicFile out(file, describe);
        if (!writeAll(out.fd(), bytes))
            throw Failure(QStringLiteral("write: ") + QString::fromLocal8Bit(std::strerror(errno)));
        // The hook runs after all bytes are written and before commit, so a condition it sets up,
        // such as a lower size limit, affects only the commit.
        if (beforeCommit)
            beforeCommit();
        // Commit failures come back through describe with the "write: " prefix. If an exception
        // leaves this block first, the AtomicFile is destroyed without a commit.
        out.commit();
    } catch (const Failure& failure) {
        return failure.message();
    }
    return {};
}

// The umask can only be read by setting it, so it is set to 0 and the old value put straight back.
mode_t umaskNow()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The target text is stored as given, so a relative target is resolved from the link's own folder.
bool makeLink(const QString& target, const QString& link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
}

// One table row: the setup builds the folder and names the save target, then the failure text, the
// sorted listing and the optional check describe the expected outcome.
struct ReplaceCase
{
    const char* name;
    // Makes what the folder holds before; returns the name saved to.
    std::function<QString(const QDir&)> setup;
    const char* failure; // empty when the save succeeds
    // The whole listing of the folder after the save, sorted by name; any leftover temporary file
    // makes it differ.
    QStringList entriesAfter;
    std::function<void(const QDir&)> check;
};

TEST(AtomicFile, KeepsLinksAndModeAndRefusesWhatItMayNotReplace)
{
    // With a umask of 022 the first case expects 0666 & ~022 = 0644.
    const ReplaceCase cases[] = {
        {"a new file gets 0666 less the umask",
         [](const QDir& d) { return d.filePath(QStringLiteral("new.txt")); },
         "",
         {QStringLiteral("new.txt")},
         [](const QDir& d) {
             EXPECT_EQ(contents(d.filePath(QStringLiteral("new.txt"))), newBytes);
             EXPECT_EQ(statOf(d.filePath(QStringLiteral("new.txt"))).st_mode & 07777,
                       0666 & ~umaskNow());
         }},
        {"an existing file keeps its mode",
         [](const QDir& d) {
             put(d.filePath(QStringLiteral("f.txt")), oldBytes);
             ::chmod(QFile::encodeName(d.filePath(QStringLiteral("f.txt"))).constData(), 0640);
             return d.filePath(QStringLiteral("f.txt"));
         },
         "",
         {QStringLiteral("f.txt")},
         [](const QDir& d) {
             EXPECT_EQ(contents(d.filePath(QStringLiteral("f.txt"))), newBytes);
             EXPECT_EQ(statOf(d.filePath(QStringLiteral("f.txt"))).st_mode & 07777, 0640u);
         }},
        {"a read-only file is refused, even for root",
         [](const QDir& d) {
             // The case name requires the refusal even for root, who could open a 0444 file for
             // writing, so the file's mode bits must decide it.
             put(d.filePath(QStringLiteral("f.txt")), oldBytes);
             ::chmod(QFile::encodeName(d.filePath(QStringLiteral("f.txt"))).constData(), 0444);
             return d.filePath(QStringLiteral("f.txt"));
         },
         "create: Permission denied",
         {QStringLiteral("f.txt")},
         [](const QDir& d) {
             EXPECT_EQ(contents(d.filePath(QStringLiteral("f.txt"))), oldBytes);
         }},
        {"a chain of symbolic links is followed and stays",
         [](const QDir& d) {
             // The chain is link -> sub/link -> ../real.txt, where the last target is relative to
             // sub. The save must reach real.txt while both links stay links.
             put(d.filePath(QStringLiteral("real.txt")), oldBytes);
             d.mkdir(QStringLiteral("sub"));
             makeLink(QStringLiteral("../real.txt"), d.filePath(QStringLiteral("sub/link")));
             makeLink(QStringLiteral("sub/link"), d.filePath(QStringLiteral("link")));
             return d.filePath(QStringLiteral("link"));
         },
         "",
         {QStringLiteral("link"), QStringLiteral("real.txt"), QStringLiteral("sub")},
         [](const QDir& d) {
             EXPECT_EQ(contents(d.filePath(QStringLiteral("real.txt"))), newBytes);
             // symLinkTarget gives the absolute path of the first hop, so the top link still
             // points at sub/link.
             EXPECT_EQ(QFile::symLinkTarget(d.filePath(QStringLiteral("link"))),
                       d.filePath(QStringLiteral("sub/link")));
             EXPECT_TRUE(QFileInfo(d.filePath(QStringLiteral("sub/link"))).isSymLink());
         }},
        {"a dangling symbolic link gets its target made",
         [](const QDir& d) {
             // made.txt does not exist yet; the save must create it and leave link as a link.
             makeLink(QStringLiteral("made.txt"), d.filePath(QStringLiteral("link")));
             return d.filePath(QStringLiteral("link"));
         },
         "",
         {QStringLiteral("link"), QStringLiteral("made.txt")},
         [](const QDir& d) {
             EXPECT_TRUE(QFileInfo(d.filePath(QStringLiteral("link"))).isSymLink());
             EXPECT_EQ(contents(d.filePath(QStringLiteral("made.txt"))), newBytes);
         }},
        {"a hard link keeps sharing the file",
         [](const QDir& d) {
             // After the save both names must still share one inode with a link count of 2 and
             // mode 0604. That holds only if the content went into the existing inode, since
             // renaming a new file over a.txt would give it a new inode.
             put(d.filePath(QStringLiteral("a.txt")), oldBytes);
             ::link(QFile::encodeName(d.filePath(QStringLiteral("a.txt"))).constData(),
                    QFile::encodeName(d.filePath(QStringLiteral("b.txt"))).constData());
             ::chmod(QFile::encodeName(d.filePath(QStringLiteral("a.txt"))).constData(), 0604);
             return d.filePath(QStringLiteral("a.txt"));
         },
         "",
         {QStringLiteral("a.txt"), QStringLiteral("b.txt")},
         [](const QDir& d) {
             const struct stat a = statOf(d.filePath(QStringLiteral("a.txt")));
             const struct stat b = statOf(d.filePath(QStringLiteral("b.txt")));
             EXPECT_EQ(a.st_ino, b.st_ino);
             EXPECT_EQ(a.st_nlink, 2u);
             EXPECT_EQ(a.st_mode & 07777, 0604u);
             EXPECT_EQ(contents(d.filePath(QStringLiteral("b.txt"))), newBytes);
         }},
        {"a missing folder is not made",
         [](const QDir& d) { return d.filePath(QStringLiteral("gone/f.txt")); },
         "create: No such file or directory",
         {},
         {}},
        {"a folder is not replaced",
         [](const QDir& d) {
             d.mkdir(QStringLiteral("f"));
             return d.filePath(QStringLiteral("f"));
         },
         "create: Is a directory",
         {QStringLiteral("f")},
         {}},
        {"a loop of links",
         [](const QDir& d) {
             makeLink(QStringLiteral("b"), d.filePath(QStringLiteral("a")));
             makeLink(QStringLiteral("a"), d.filePath(QStringLiteral("b")));
             return d.filePath(QStringLiteral("a"));
         },
         "create: Too many levels of symbolic links",
         {QStringLiteral("a"), QStringLiteral("b")},
         {}},
    };
    // Each case gets a fresh temporary folder so no case sees another's files; SCOPED_TRACE tags
    // any failure with the case name.
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QDir d(dir.path());
        const QString target = c.setup(d);
        EXPECT_EQ(replace(target, newBytes), QString::fromUtf8(c.failure));
        EXPECT_EQ(entries(dir), c.entriesAfter);
        if (c.check)
            c.check(d);
    }
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNothingElse)
{
    // SIGXFSZ is ignored so that writing past RLIMIT_FSIZE makes write fail with EFBIG instead of
    // killing the process.
    struct sigaction ignore
    {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Lowers only the soft limit, keeping the hard limit from the saved values, so the saved limit
    // can be restored afterwards.
    const auto limitTo = [&](rlim_t bytes) {
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    };
    // 64 KiB is far past the 4096-byte limit, so the write cannot finish.
    const QByteArray big(64 * 1024, 'n');

    for (const bool hardLinked : {false, true}) {
        // The file size limit fails the write part way through, as a full
        // disk would; set only before the commit, it fails the copy into a
        // hard-linked file, which must be found before the file is touched.
        for (const bool limitFirst : {true, false}) {
            // A plain file is only run with the limit set first; the limit set just before the
            // commit is run for the hard-linked file only.
            if (!hardLinked && !limitFirst)
                continue;
            SCOPED_TRACE(testing::Message()
                         << "hard linked " << hardLinked << ", limit first " << limitFirst);
            QTemporaryDir dir;
            const QString target = dir.filePath(QStringLiteral("a.txt"));
            put(target, oldBytes);
            QStringList before = {QStringLiteral("a.txt")};
            if (hardLinked) {
                ASSERT_EQ(
                    ::link(QFile::encodeName(target).constData(),
                           QFile::encodeName(dir.filePath(QStringLiteral("b.txt"))).constData()),
                    0);
                before << QStringLiteral("b.txt");
            }
            if (limitFirst)
                limitTo(4096);
            // When the limit is already set, the hook sets the same value again, which changes
            // nothing.
            const QString failure = replace(target, big, [&] { limitTo(4096); });
            // The limit is restored before the checks, so reading the file back is not affected by
            // it.
            setrlimit(RLIMIT_FSIZE, &saved);
            EXPECT_EQ(failure, QStringLiteral("write: File too large"));
            EXPECT_EQ(contents(target), oldBytes);
            EXPECT_EQ(entries(dir), before);
            if (hardLinked) {
                // The link count is still 2, so the failed save did not break the hard link.
                EXPECT_EQ(statOf(target).st_nlink, 2u);
            }
        }
    }
    sigaction(SIGXFSZ, &previous, nullptr);
}

TEST(AtomicFile, RemovesOnlyStaleTemporaryFilesOfItsOwn)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    const auto file = [&](const char* name) {
        put(d.filePath(QString::fromLatin1(name)), "leftover");
    };
    // Left over by killed saves: removed.
    file(".lorvet-AbC123");
    file(".lorvet-000000");
    file("settings.ini.tmp1a2b3c4d");
    // Not ours, or not stale: kept.
    file(".lorvet-Held00");
    // Kept names vary the suffix length, the characters used, what precedes the prefix, and for
    // the .tmp form the base name and suffix.
    file(".lorvet-short");
    file(".lorvet-toolong");
    file(".lorvet-ab_cde");
    file("x.lorvet-abcdef");
    file("settings.ini.tmpXYZ");
    file("settings.ini.tmp123456789");
    file("other.ini.tmp1a2b");
    file("settings.ini.kelvora-new");
    // A leftover with a second hard link ("mine") is kept, as are the folder and the symbolic link
    // that follow, although their names look like leftovers.
    file(".lorvet-Linkd0");
    ASSERT_EQ(::link(QFile::encodeName(d.filePath(QStringLiteral(".lorvet-Linkd0"))).constData(),
                     QFile::encodeName(d.filePath(QStringLiteral("mine"))).constData()),
              0);
    ASSERT_TRUE(d.mkdir(QStringLiteral(".lorvet-Folder")));
    ASSERT_TRUE(makeLink(QStringLiteral("mine"), d.filePath(QStringLiteral(".lorvet-Symlnk"))));
    // A save in progress holds the lock on its file.
    const QByteArray held = QFile::encodeName(d.filePath(QStringLiteral(".lorvet-Held00")));
    // flock locks belong to the open file description, so another open of this file cannot take it
    // with LOCK_NB while this descriptor holds it.
    const int holder = ::open(held.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    QStringList before = entries(dir);

    // The cleanup is observed through an ordinary save of settings.ini in the same folder, made
    // while the lock is still held.
    EXPECT_EQ(replace(d.filePath(QStringLiteral("settings.ini")), newBytes), QString());
    ::close(holder);

    // Expected listing: everything from before, less the three leftovers, plus the saved file,
    // sorted as entries sorts.
    before.removeOne(QStringLiteral(".lorvet-AbC123"));
    before.removeOne(QStringLiteral(".lorvet-000000"));
    before.removeOne(QStringLiteral("settings.ini.tmp1a2b3c4d"));
    before << QStringLiteral("settings.ini");
    before.sort();
    EXPECT_EQ(entries(dir), before);
}

TEST(AtomicFile, CreatingAFolderMakesOneLevel)
{
    QTemporaryDir dir;
    // Returns true only when it made the folder: false when the folder already exists and when its
    // parent is missing, and in the latter case no parent is created.
    EXPECT_TRUE(createDirectory(dir.filePath(QStringLiteral("one"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("one"))).isDir());
    EXPECT_FALSE(createDirectory(dir.filePath(QStringLiteral("one"))));
    EXPECT_FALSE(createDirectory(dir.filePath(QStringLiteral("two/three"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("two"))));
}

// The base writer's own texts, and the links it used to break.
TEST(AtomicFile, TheBaseWriterKeepsLinksAndRefusesAReadOnlyBase)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    // A one-field table with a single record, X = 7, saved by each case below.
    PointTable table(QStringLiteral("T"));
    table.open();
    table.append();
    table.fieldByName(u"X").setAsInteger(7);
    table.post();
    // Returns the Failure's message, or an empty text when the save succeeds.
    const auto failureOf = [&](const QString& file) {
        try {
            saveToFile(table, file, BaseFileFormat());
        } catch (const Failure& failure) {
            return failure.message();
        }
        return QString();
    };
    // Counts the records read back from a file into a fresh table.
    const auto records = [](const QString& file) {
        PointTable loaded(QStringLiteral("L"));
        loadFromFile(loaded, file, BaseFileFormat());
        return loaded.recordCount();
    };

    const QString readOnly = d.filePath(QStringLiteral("ro.Lorvet"));
    put(readOnly, oldBytes);
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    // saveToFile wraps the create failure as "Cannot create file" plus the quoted path and the
    // system's reason.
    EXPECT_EQ(failureOf(readOnly),
              QStringLiteral("Cannot create file \"%1\". Permission denied").arg(readOnly));
    EXPECT_EQ(contents(readOnly), oldBytes);

    const QString a = d.filePath(QStringLiteral("a.Lorvet"));
    const QString b = d.filePath(QStringLiteral("b.Lorvet"));
    put(a, oldBytes);
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    EXPECT_EQ(failureOf(a), QString());
    // The shared inode, and one record read through b, show the save wrote into the file both
    // names share.
    EXPECT_EQ(statOf(a).st_ino, statOf(b).st_ino);
    EXPECT_EQ(records(b), 1);

    const QString link = d.filePath(QStringLiteral("link.Lorvet"));
    // A dangling link: the save creates made.Lorvet and link stays a link.
    ASSERT_TRUE(makeLink(QStringLiteral("made.Lorvet"), link));
    EXPECT_EQ(failureOf(link), QString());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(records(d.filePath(QStringLiteral("made.Lorvet"))), 1);
}

} // namespace
} // namespace kelvora
