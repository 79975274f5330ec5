#include "basecommands.h"
#include "basefile.h"
#include "pointbase.h"
#include "scriptedprompts.h"
#include "tabledigest.h"
#include "testpoints.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>

namespace kelvora {
namespace {

constexpr int changes = 160;

class JournalCrash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PointTable points(QStringLiteral("T"));
        test::fillNumbered(points, 3000);
        basePath = dir.filePath(QStringLiteral("points.Lorvet"));
        saveToFile(points, basePath, BaseFileFormat());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void start(QProcess& child, int seed)
    {
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(KELVORA_JOURNAL_CHILD),
                    {basePath, QString::number(seed), QString::number(changes)});
        ASSERT_TRUE(child.waitForStarted(30000));
    }

    // Reads the child's lines as they come: its journal folder and, for each
    // change reported done, the digest of the records then.
    void readLines(QProcess& child)
    {
        while (child.canReadLine()) {
            const QList<QByteArray> words = child.readLine().trimmed().split(' ');
            if (words.size() == 2 && words[0] == "journal")
                journalFolder = QString::fromLocal8Bit(words[1]);
            else if (words.size() == 3 && words[0] == "done")
                done[words[1].toInt()] = words[2];
        }
    }

    // Opens the base as the program does, answering Yes to its journal's
    // offer, and returns the digest of the records put back; then drops
    // them, which removes the journal.
    QByteArray restoredDigest()
    {
        ScopedPrompts prompts;
        PointBase base;
        BaseCommands commands(base);
        commands.journal().setFolder(journalFolder);
        prompts.answer(Prompts::Button::Yes);
        commands.openBaseFile(basePath);
        const QByteArray digest = test::tableDigest(base.table());
        prompts.answer(Prompts::Button::No);
        EXPECT_TRUE(commands.settleUnsavedChanges());
        return digest;
    }

    QTemporaryDir dir;
    QString basePath;
    QProcessEnvironment environment;
    QString journalFolder;
    std::map<int, QByteArray> done;
};

// The program killed at random moments of a stream of changes: restoring
// its journal gives the records as they were after the last change it
// reported done, or after the one under way when it was killed, whose
// journal entry may have reached the disk before it returned.
TEST_F(JournalCrash, AKilledProgramLosesNoChangeItReportedDone)
{
    const int seed = 7;
    // The whole stream once, for the digest after every change.
    std::map<int, QByteArray> expected;
    {
        QProcess child;
        start(child, seed);
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        readLines(child);
        expected = done;
        ASSERT_EQ(expected.size(), std::size_t(changes + 1));
        // A run that ends with unsaved changes leaves its journal too.
        EXPECT_EQ(restoredDigest(), expected[changes]);
        ASSERT_TRUE(QDir(journalFolder).entryList({QStringLiteral("*.journal")}).isEmpty());
    }

    std::mt19937 random(2026);
    int exact = 0;
    int oneMore = 0;
    for (int run = 0; run < 8; ++run) {
        done.clear();
        QProcess child;
        start(child, seed);
        const int killAfter = 1 + int(random() % unsigned(changes - 2));
        QElapsedTimer waited;
        waited.start();
        while (!done.contains(killAfter) && waited.elapsed() < 120000) {
            child.waitForReadyRead(1000);
            readLines(child);
        }
        ASSERT_TRUE(done.contains(killAfter)) << child.readAllStandardError().toStdString();
        // Somewhere inside the next change or two.
        QThread::usleep(random() % 3000);
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30000));
        readLines(child);
        const int reported = done.rbegin()->first;
        ASSERT_LT(reported, changes) << "the child ended before it was killed";

        const QByteArray digest = restoredDigest();
        if (digest == expected[reported])
            ++exact;
        else if (digest == expected[reported + 1])
            ++oneMore;
        else
            ADD_FAILURE() << "run " << run << ": restored records match no state near change "
                          << reported;
    }
    std::cout << "kills restored to the last change reported: " << exact
              << ", to the one under way: " << oneMore << '\n';
}

} // namespace
} // namespace kelvora
