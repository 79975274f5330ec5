#include "basefile.h"
#include "failure.h"
#include "pointtable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelvora {
namespace {

// Large enough that the save takes a while, so that kills land inside it.
constexpr int childRecords = 300000;
constexpr int oldRecords = 10;

class CrashSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        PointTable old(QStringLiteral("Old"));
        old.open();
        for (int i = 0; i < oldRecords; ++i) {
            old.append();
            old.fieldByName(u"X").setAsInteger(i);
            old.post();
        }
        saveToFile(old, target, BaseFileFormat());
        oldBytes = contents(target);
        ASSERT_FALSE(oldBytes.isEmpty());
    }

    static QByteArray contents(const QString& file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    static int recordsIn(const QString& file)
    {
        PointTable loaded(QStringLiteral("L"));
        try {
            loadFromFile(loaded, file, BaseFileFormat());
        } catch (const Failure&) {
            return -1;
        }
        return loaded.recordCount();
    }

    static ino_t inodeOf(const QString& file)
    {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : 0;
    }

    // Everything in the folder but the base and the names the test gave it.
    QStringList strays(const QStringList& mine = {}) const
    {
        QStringList left =
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        left.removeOne(QStringLiteral("points.Lorvet"));
        for (const QString& name : mine)
            left.removeOne(name);
        return left;
    }

    // Whether the child has a file of the folder open other than the base
    // itself: a save under way.
    bool writing(const QProcess& child) const
    {
        const QString folder = QDir(dir.path()).canonicalPath() + u'/';
        const QString fds = QStringLiteral("/proc/%1/fd").arg(child.processId());
        for (const QString& fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char where[PATH_MAX];
            const ssize_t length =
                ::readlink(QFile::encodeName(fds + u'/' + fd).constData(), where, sizeof where);
            const QString path = QFile::decodeName(QByteArray(where, length > 0 ? length : 0));
            if (path.startsWith(folder) && path != folder + QStringLiteral("points.Lorvet"))
                return true;
        }
        return false;
    }

    // Starts the child saving over `file` and waits until it has built its base.
    void start(QProcess& child, const QString& file, const QStringList& extra = {},
               int records = childRecords)
    {
        child.start(QStringLiteral(KELVORA_SAVE_CHILD),
                    QStringList{file, QString::number(records)} + extra);
        ASSERT_TRUE(child.waitForStarted(30000));
        while (!child.canReadLine())
            ASSERT_TRUE(child.waitForReadyRead(120000)) << "the child never got ready";
        ASSERT_EQ(child.readLine(), QByteArray("ready\n"));
    }

    // How long one whole save of the child's base takes here.
    qint64 saveTime()
    {
        const QString scratch = dir.filePath(QStringLiteral("scratch.Lorvet"));
        QProcess timing;
        start(timing, scratch);
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(timing.waitForFinished(120000));
        const qint64 ms = std::max<qint64>(clock.elapsed(), 8);
        EXPECT_EQ(timing.exitCode(), 0);
        EXPECT_EQ(recordsIn(scratch), childRecords);
        QFile::remove(scratch);
        return ms;
    }

    // Kills children saving over the base at moments spread over a save,
    // and checks what each kill leaves; `links` are further names of it.
    void killSaves(const QStringList& links)
    {
        const int probe = ::open(QFile::encodeName(dir.path()).constData(),
                                 O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        const bool unnamedFiles = probe >= 0;
        if (probe >= 0)
            ::close(probe);
        const qint64 saveMs = saveTime();
        constexpr int runs = 8;
        int killedMidWrite = 0;
        QSet<QString> leftByKills;
        const QString recovery = QStringLiteral("points.Lorvet.kelvora-new");
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(run);
            QProcess child;
            start(child, target);
            std::this_thread::sleep_for(
                std::chrono::milliseconds(saveMs * (2 * run + 1) / (2 * runs)));
            const bool wasWriting = writing(child);
            child.kill();
            ASSERT_TRUE(child.waitForFinished(30000));

            const QByteArray now = contents(target);
            const int records = recordsIn(target);
            if (now == oldBytes) {
                EXPECT_EQ(records, oldRecords);
            } else if (records != childRecords) {
                // Only a copy into a hard-linked base is cut by a kill, and
                // then the whole new content is kept beside it.
                EXPECT_FALSE(links.isEmpty()) << "a damaged base";
                EXPECT_EQ(recordsIn(dir.filePath(recovery)), childRecords);
            }
            killedMidWrite += wasWriting && records != childRecords ? 1 : 0;
            for (const QString& link : links)
                EXPECT_EQ(inodeOf(dir.filePath(link)), inodeOf(target)) << link.toStdString();
            // At most the complete new content is left, named for the
            // instant between naming it and renaming it over the base, or
            // kept for a hard-linked base. Only where the file system has
            // no unnamed files may a part of it be left.
            for (const QString& name : strays(links)) {
                leftByKills.insert(name);
                EXPECT_TRUE(name.startsWith(QStringLiteral(".lorvet-")) ||
                            (name == recovery && !links.isEmpty()))
                    << name.toStdString();
                if (unnamedFiles || name == recovery) {
                    EXPECT_EQ(recordsIn(dir.filePath(name)), childRecords) << name.toStdString();
                }
            }
            if (now != oldBytes) {
                QFile out(target);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
                ASSERT_EQ(out.write(oldBytes), oldBytes.size());
            }
        }
        EXPECT_GE(killedMidWrite, 1) << "no kill landed inside a save of " << saveMs << " ms";
        std::cout << "kills inside a save: " << killedMidWrite << " of " << runs
                  << ", files left by the kills: " << leftByKills.size() << '\n';

        // The next save leaves nothing of the killed ones behind.
        PointTable table(QStringLiteral("T"));
        table.open();
        saveToFile(table, target, BaseFileFormat());
        EXPECT_EQ(strays(links), QStringList());
        EXPECT_EQ(recordsIn(target), 0);
        for (const QString& link : links)
            EXPECT_EQ(inodeOf(dir.filePath(link)), inodeOf(target)) << link.toStdString();
    }

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("points.Lorvet"));
    QByteArray oldBytes;
};

TEST_F(CrashSave, AKillDuringTheSaveLeavesTheOldFileOrTheWholeNewOne)
{
    killSaves({});
}

TEST_F(CrashSave, AKillDuringTheSaveOfAHardLinkedBaseLosesNeither)
{
    ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("other.Lorvet"))).constData()),
              0);
    killSaves({QStringLiteral("other.Lorvet")});
}

TEST_F(CrashSave, AWriteFailureLeavesTheOldFileAndNoTemporaryFile)
{
    QProcess child;
    // Room for a little of the new file only, as on a full disk.
    start(child, target, {QStringLiteral("--limit=100000")});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 1);
    EXPECT_EQ(child.readAllStandardError().trimmed(), QByteArray("Stream write error"));
    EXPECT_EQ(contents(target), oldBytes);
    EXPECT_EQ(recordsIn(target), oldRecords);
    EXPECT_EQ(strays(), QStringList());
}

// The child under a preloaded fsync that logs what is synced and can fail
// the syncing of folders.
class SyncedSave : public CrashSave
{
protected:
    void run(QProcess& child, const QString& file, const QStringList& extra, bool failFolders)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KELVORA_FSYNC_SPY));
        environment.insert(QStringLiteral("KELVORA_FSYNC_LOG"), logFile);
        if (failFolders)
            environment.insert(QStringLiteral("KELVORA_FSYNC_FAIL_FOLDERS"), QStringLiteral("1"));
        // A sanitized child would refuse a library loaded before its runtime.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":verify_asan_link_order=0"));
        child.setProcessEnvironment(environment);
        start(child, file, extra, 10);
        ASSERT_TRUE(child.waitForFinished(120000));
    }

    QStringList synced() const
    {
        return QString::fromLocal8Bit(contents(logFile)).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir logDir;
    const QString logFile = logDir.filePath(QStringLiteral("fsync.log"));
    const QString folder = QDir(dir.path()).canonicalPath();
};

TEST_F(SyncedSave, TheFolderIsSyncedAfterTheRenameAndItsFailureIsReported)
{
    QProcess child;
    run(child, target, {}, false);
    EXPECT_EQ(child.exitCode(), 0);
    ASSERT_FALSE(synced().isEmpty());
    EXPECT_TRUE(synced().first().endsWith(QStringLiteral(" file")));
    EXPECT_EQ(synced().last(), folder + QStringLiteral(" folder"));

    // The base is in place then, but not known to be on disk: no success.
    QFile::remove(logFile);
    QProcess failing;
    run(failing, target, {}, true);
    EXPECT_EQ(failing.exitCode(), 1);
    EXPECT_EQ(failing.readAllStandardError().trimmed(), QByteArray("Stream write error"));
    EXPECT_EQ(synced().last(), folder + QStringLiteral(" folder"));
}

TEST_F(SyncedSave, ANewFolderIsSyncedInItsParent)
{
    QProcess child;
    const QString inNew = dir.filePath(QStringLiteral("new/points.Lorvet"));
    run(child, inNew, {QStringLiteral("--create-folder")}, false);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(recordsIn(inNew), 10);
    ASSERT_FALSE(synced().isEmpty());
    EXPECT_EQ(synced().first(), folder + QStringLiteral(" folder"));
    EXPECT_EQ(synced().last(), folder + QStringLiteral("/new folder"));
}

} // namespace
} // namespace kelvora
