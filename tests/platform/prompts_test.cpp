/*
 * Checks two parts of the prompt layer. The first is nameFiltersOf, which turns a
 * "description|pattern|…" filter string into Qt name filters. The second is ScriptedPrompts, which
 * answers questions and file dialogs from queues filled in advance and records every prompt it
 * shows. Answers are used in the order the calls need them, so a test queues a chosen file and
 * then the answer to any question that file raises. texts(), textsOf() and shown() let a test
 * check both what was asked and how often.
 */
#include "prompts.h"
#include "scriptedprompts.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(NameFilters, TurnsDescriptionPatternPairsIntoQtFilters)
{
    // Description and pattern come as pairs, and only the descriptions survive; a description that
    // already carries its patterns in parentheses is kept as it is.
    EXPECT_EQ(nameFiltersOf(QStringLiteral("Файлы базы Kelvora (*.Lorvet)|*.Lorvet|Все файлы (*.*)|*.*")),
              (QStringList{QStringLiteral("Файлы базы Kelvora (*.Lorvet)"), QStringLiteral("Все файлы (*.*)")}));
    // Worked example: the semicolons in "All (*.gif;*.jpg)" become blanks, and "Bitmaps", which
    // has no parenthesised patterns, gets " (*.bmp)" appended from its pattern half.
    EXPECT_EQ(nameFiltersOf(QStringLiteral("All (*.gif;*.jpg)|*.gif;*.jpg|Bitmaps|*.bmp")),
              (QStringList{QStringLiteral("All (*.gif *.jpg)"), QStringLiteral("Bitmaps (*.bmp)")}));
    // An empty filter string gives no filters at all, not one empty entry.
    EXPECT_TRUE(nameFiltersOf(QString()).isEmpty());
}

TEST(ScriptedPrompts, AnswersFromItsQueuesAndRecordsWhatWasShown)
{
    ScriptedPrompts scripted;
    scripted.answer(Prompts::Button::Yes);
    scripted.chooseFile(QStringLiteral("a.Lorvet"));

    Prompts::Question question;
    question.text = QStringLiteral("Уверены, что хотите удалить?");
    // The first ask takes the one queued Yes, although no buttons were set on the question.
    EXPECT_EQ(scripted.ask(question), Prompts::Button::Yes);
    // Once the script runs out, a question gets its escape button and a
    // dialog is cancelled.
    EXPECT_EQ(scripted.ask(question), Prompts::Button::No);
    // The queued file is given once; the second open has nothing queued and comes back empty, like
    // a cancelled dialog.
    EXPECT_EQ(scripted.openFileName({}), QStringLiteral("a.Lorvet"));
    EXPECT_EQ(scripted.openFileName({}), QString());
    scripted.message(QStringLiteral("База Закрыта"));

    // Each shown prompt's text is listed in order, so the unanswered ask appears as well as the
    // answered one.
    EXPECT_EQ(scripted.texts(),
              (QStringList{question.text, question.text, QStringLiteral("База Закрыта")}));
    // No queued answer is left over.
    EXPECT_EQ(scripted.pendingAnswers(), 0);
}

// As the desktop's save dialog does, a chosen file that exists is taken only
// on Yes; No goes back to the dialog for another choice.
TEST(ScriptedPrompts, ASaveDialogAsksBeforeReplacingAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only `taken` is created on disk, and it is left empty, so choosing it makes the save ask;
    // `fresh` never exists.
    const QString taken = dir.filePath(QStringLiteral("taken.Lorvet"));
    const QString fresh = dir.filePath(QStringLiteral("fresh.Lorvet"));
    QFile file(taken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    ScriptedPrompts scripted;
    scripted.chooseFile(taken);
    scripted.answer(Prompts::Button::No);
    scripted.chooseFile(fresh);
    // Trace: taken is picked, its replace question gets No, the dialog runs again and takes fresh,
    // which is returned without a question.
    EXPECT_EQ(scripted.saveFileName({}), fresh);
    scripted.chooseFile(taken);
    scripted.answer(Prompts::Button::Yes);
    EXPECT_EQ(scripted.saveFileName({}), taken);
    scripted.chooseFile(taken); // unanswered: No, and nothing else chosen
    EXPECT_EQ(scripted.saveFileName({}), QString());
    scripted.chooseFile(taken);
    // The open dialog returns an existing file without asking anything.
    EXPECT_EQ(scripted.openFileName({}), taken);

    using Kind = ScriptedPrompts::Kind;
    QList<Kind> kinds;
    for (const auto& shown : scripted.shown())
        kinds << shown.kind;
    // There are three SaveFile entries for three saves, and each is followed by its replace
    // question; a dialog shown again after No adds no entry of its own.
    EXPECT_EQ(kinds, (QList<Kind>{Kind::SaveFile, Kind::Question, Kind::SaveFile, Kind::Question,
                                  Kind::SaveFile, Kind::Question, Kind::OpenFile}));
    // Entry 1 is the first replace question, and its text names the file that would be replaced.
    EXPECT_TRUE(scripted.shown()[1].question.text.contains(QStringLiteral("taken.Lorvet")));
    EXPECT_EQ(scripted.pendingAnswers(), 0);
}

} // namespace
} // namespace kelvora
