#include "basecommands.h"
#include "basefile.h"
#include "guard.h"
#include "pointbase.h"
#include "scriptedprompts.h"
#include "testpoints.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace kelvora {
namespace {

using Button = Prompts::Button;
using Kind = ScriptedPrompts::Kind;

// One session of the program's base commands with its journal; a session dropped
// without settling its changes is a crash.
struct Session
{
    explicit Session(const QString& journalFolder) { commands.journal().setFolder(journalFolder); }
    PointBase base;
    BaseCommands commands{base};
    PointTable& table = base.table();
};

class JournalCommands : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QString journalFolder() const { return path(QStringLiteral("journal")); }
    QStringList journalFiles(const QString& pattern = QStringLiteral("*.journal")) const
    {
        return QDir(journalFolder()).entryList({pattern}, QDir::Files);
    }
    QString savedBase(int points, const QString& name = QStringLiteral("base.Lorvet"))
    {
        PointTable source(QStringLiteral("T"));
        test::fillNumbered(source, points);
        const QString file = path(name);
        saveToFile(source, file, BaseFileFormat());
        return file;
    }
    std::unique_ptr<Session> start() { return std::make_unique<Session>(journalFolder()); }
    static QStringList names(PointTable& table)
    {
        QStringList names;
        for (table.first(); !table.eof(); table.next())
            names << table.fieldByName(u"NAME_EN").asString();
        return names;
    }
    static void rename(PointTable& table, int row, const QString& name)
    {
        table.setCurrentRow(row);
        table.edit();
        table.fieldByName(u"NAME_EN").setAsString(name);
        table.post();
    }

    ScopedPrompts scripted;
    ScriptedPrompts& script() { return scripted; }
    QTemporaryDir dir;
};

// The journal lives while the base has changes the file has not: a save,
// No to the unsaved-changes question or a load ends it; Cancel and undoing
// back to the saved base keep it.
TEST_F(JournalCommands, LivesUntilTheChangesAreSavedOrDropped)
{
    const QString base = savedBase(3);
    const QString other = savedBase(1, QStringLiteral("other.Lorvet"));
    struct Case
    {
        const char* how;
        std::function<void(Session&)> end;
        bool kept;
    };
    const Case cases[] = {
        {"saved", [](Session& run) { run.commands.ToolButton6Click(); }, false},
        {"dropped by No",
         [&](Session& run) {
             script().answer(Button::No);
             run.commands.openBaseFile(other);
         },
         false},
        {"kept by Cancel",
         [&](Session& run) {
             script().answer(Button::Cancel);
             run.commands.openBaseFile(other);
         },
         true},
        {"undone back to the saved base",
         [](Session& session) { session.commands.history().undo(); }, true},
        {"undone back, then the program closed",
         [&](Session& session) {
             session.commands.history().undo();
             EXPECT_TRUE(session.commands.settleUnsavedChanges());
         },
         false},
    };
    for (const Case& c : cases) {
        auto run = start();
        run->commands.openBaseFile(base);
        EXPECT_TRUE(journalFiles().isEmpty()) << c.how;
        // A name of its own for each case: the saved one has the last.
        rename(run->table, 1, QString::fromLatin1(c.how));
        ASSERT_EQ(journalFiles().size(), 1) << c.how;
        EXPECT_EQ(QDir(journalFolder()).filePath(journalFiles()[0]), run->commands.journal().path())
            << c.how;
        guarded([&] { c.end(*run); });
        EXPECT_EQ(journalFiles().size(), c.kept ? 1 : 0) << c.how;
        run.reset();
        for (const QString& file : QDir(journalFolder()).entryList(QDir::Files))
            QFile::remove(QDir(journalFolder()).filePath(file));
    }
}

// After a crash, opening the base offers its changes: Yes puts back every
// change made, leaves the base modified and goes on in the same journal, so
// that a second crash loses nothing either.
TEST_F(JournalCommands, OpeningTheBaseAfterACrashPutsTheChangesBack)
{
    const QString base = savedBase(4);
    auto crashed = start();
    crashed->commands.openBaseFile(base);
    rename(crashed->table, 0, QStringLiteral("First"));
    test::addPoint(crashed->table, {9, 9, QStringLiteral("Added")});
    crashed->table.setCurrentRow(2);
    crashed->table.deleteRecord();
    const QStringList expected = names(crashed->table);
    const QString journal = crashed->commands.journal().path();
    crashed.reset();

    auto run = start();
    script().answer(Button::Yes);
    run->commands.openBaseFile(base);
    ASSERT_EQ(script().textsOf(Kind::Question).size(), 1);
    const QRegularExpression question(
        QStringLiteral("^Найдены несохранённые изменения базы %1 от "
                       "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\. Восстановить\\?$")
            .arg(QRegularExpression::escape(base)));
    EXPECT_TRUE(question.match(script().textsOf(Kind::Question)[0]).hasMatch())
        << script().textsOf(Kind::Question)[0].toStdString();
    EXPECT_EQ(names(run->table), expected);
    EXPECT_TRUE(run->base.isModified());
    EXPECT_EQ(run->commands.journal().path(), journal);
    // Undo reaches back to the restored base, never to a clean one.
    rename(run->table, 0, QStringLiteral("Again"));
    run->commands.history().undo();
    EXPECT_TRUE(run->base.isModified());
    rename(run->table, 1, QStringLiteral("Second"));
    const QStringList second = names(run->table);
    run.reset();

    auto again = start();
    script().answer(Button::Yes);
    again->commands.openBaseFile(base);
    EXPECT_EQ(names(again->table), second);
    guarded([&] { again->commands.ToolButton6Click(); });
    EXPECT_TRUE(journalFiles().isEmpty());
    EXPECT_TRUE(journalFiles(QStringLiteral("*.aside")).isEmpty());
}

// No keeps the journal aside and never asks again; a journal whose base
// file changed since is refused whole, with a message, and set aside too.
TEST_F(JournalCommands, NoOrAChangedFileSetsTheJournalAside)
{
    const QString base = savedBase(3);
    const auto crashWithAChange = [&] {
        auto crashed = start();
        crashed->commands.openBaseFile(base);
        rename(crashed->table, 0, QStringLiteral("Lost?"));
    };
    const QStringList onDisk = [&] {
        PointTable table(QStringLiteral("T"));
        loadFromFile(table, base, BaseFileFormat());
        return names(table);
    }();

    crashWithAChange();
    {
        auto run = start();
        script().answer(Button::No);
        run->commands.openBaseFile(base);
        EXPECT_EQ(names(run->table), onDisk);
        EXPECT_FALSE(run->base.isModified());
        EXPECT_EQ(journalFiles(QStringLiteral("*.aside")).size(), 1);
        EXPECT_TRUE(journalFiles().isEmpty());
        script().clear();
        run->commands.openBaseFile(base);
        EXPECT_TRUE(script().textsOf(Kind::Question).isEmpty());
    }

    crashWithAChange();
    savedBase(5); // the base file replaced since
    {
        auto run = start();
        script().clear();
        script().answer(Button::Yes);
        run->commands.openBaseFile(base);
        EXPECT_EQ(run->table.recordCount(), 5);
        EXPECT_FALSE(run->base.isModified());
        ASSERT_EQ(script().textsOf(Kind::Message).size(), 1);
        EXPECT_TRUE(script().textsOf(Kind::Message)[0].startsWith(
            QStringLiteral("Несохранённые изменения базы %1 не восстановлены: база изменена "
                           "после них. Журнал изменений отложен: ")
                .arg(base)));
        EXPECT_EQ(journalFiles(QStringLiteral("*.aside")).size(), 2);
        EXPECT_TRUE(journalFiles().isEmpty());
    }
}

// At start-up the journals of every base are offered, the latest first:
// one of a saved base, one of a base never saved (its file not made yet)
// and one of a base without a name.
TEST_F(JournalCommands, StartUpOffersTheJournalsOfEveryKindOfBase)
{
    struct Case
    {
        const char* what;
        std::function<void(Session&)> open;
        QString fileName;
    };
    const QString saved = savedBase(2);
    const QString neverSaved = path(QStringLiteral("new.Lorvet"));
    const QString garbage = path(QStringLiteral("garbage.Lorvet"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no base at all");
    }
    const Case cases[] = {
        {"a saved base", [&](Session& run) { run.commands.openBaseFile(saved); }, saved},
        {"a base never saved", [&](Session& run) { run.commands.openSameNamedBase(neverSaved); },
         neverSaved},
        {"a base without a name", [&](Session& run) { run.commands.openBaseFile(garbage); },
         QString()},
    };
    for (const Case& c : cases) {
        QStringList expected;
        {
            auto crashed = start();
            c.open(*crashed);
            test::addPoint(crashed->table, {5, 6, QStringLiteral("Kept")});
            expected = names(crashed->table);
        }
        auto run = start();
        script().clear();
        script().answer(Button::Yes);
        run->commands.offerRestoreAtStart();
        ASSERT_EQ(script().textsOf(Kind::Question).size(), 1) << c.what;
        EXPECT_TRUE(script().textsOf(Kind::Question)[0].contains(
            c.fileName.isEmpty() ? QStringLiteral("базы без имени") : c.fileName))
            << c.what;
        EXPECT_EQ(run->base.fileName(), c.fileName) << c.what;
        EXPECT_EQ(names(run->table), expected) << c.what;
        EXPECT_TRUE(run->base.isModified()) << c.what;
        // Dropping the changes at last removes the journal.
        script().answer(Button::No);
        EXPECT_TRUE(run->commands.settleUnsavedChanges());
        EXPECT_TRUE(journalFiles().isEmpty()) << c.what;
    }
}

// A journal that cannot be written is told once, after the command, which
// made its change all the same; the base is journalled again once saved.
TEST_F(JournalCommands, AJournalThatCannotBeWrittenIsToldOnce)
{
    const QString base = savedBase(2);
    const QString blocked = path(QStringLiteral("blocked"));
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Session session(blocked + QStringLiteral("/journal"));
    session.commands.openBaseFile(base);
    rename(session.table, 0, QStringLiteral("One"));
    rename(session.table, 1, QStringLiteral("Two"));
    EXPECT_TRUE(script().textsOf(Kind::Error).isEmpty()); // not inside the command
    QCoreApplication::processEvents();
    ASSERT_EQ(script().textsOf(Kind::Error).size(), 1);
    EXPECT_TRUE(script().textsOf(Kind::Error)[0].startsWith(
        QStringLiteral("Журнал несохранённых изменений не записан: ")));
    EXPECT_TRUE(script().textsOf(Kind::Error)[0].endsWith(
        QStringLiteral(". Пока база не сохранена, изменения не защищены от сбоя.")));
    EXPECT_EQ(names(session.table), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));

    session.commands.journal().setFolder(journalFolder());
    guarded([&] { session.commands.ToolButton6Click(); });
    rename(session.table, 0, QStringLiteral("Three"));
    EXPECT_EQ(journalFiles().size(), 1);
}

} // namespace
} // namespace kelvora
