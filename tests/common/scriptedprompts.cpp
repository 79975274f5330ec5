/*
 * Records every prompt in shown_ and answers it from the queues the test filled. Questions and
 * file or folder dialogs take the next queued answer. When their queue is empty, a question gets
 * its escape button and a dialog gets an empty string. saveFileName calls ask itself, so each
 * replace question is recorded and uses up a queued button. showModal only notes the dialog's name
 * and hands it to whileModal.
 */
#include "scriptedprompts.h"

#include <QDialog>
#include <QFileInfo>

namespace kelvora {

QStringList ScriptedPrompts::texts() const
{
    QStringList result;
    // Dialogs and links are left out, so only boxes with text for the user are listed.
    for (const Shown& entry : shown_)
        if (entry.kind == Kind::Message || entry.kind == Kind::Error ||
            entry.kind == Kind::Question)
            result << entry.text;
    return result;
}

QStringList ScriptedPrompts::textsOf(Kind kind) const
{
    QStringList result;
    for (const Shown& entry : shown_)
        if (entry.kind == kind)
            result << entry.text;
    return result;
}

void ScriptedPrompts::message(const QString& text)
{
    shown_.append({Kind::Message, text, {}, {}, {}});
}

void ScriptedPrompts::error(const QString& text)
{
    shown_.append({Kind::Error, text, {}, {}, {}});
}

Prompts::Button ScriptedPrompts::ask(const Question& question)
{
    shown_.append({Kind::Question, question.text, question, {}, {}});
    // With an empty queue and an escape button of Cancel, the answer is Cancel.
    return buttons_.isEmpty() ? question.escapeButton : buttons_.dequeue();
}

QString ScriptedPrompts::openFileName(const FileRequest& request)
{
    shown_.append({Kind::OpenFile, request.filter, {}, request, {}});
    return files_.isEmpty() ? QString() : files_.dequeue();
}

Prompts::Question ScriptedPrompts::replaceQuestion(const QString& path)
{
    Question question;
    question.text =
        QFileInfo(path).fileName() + QStringLiteral(" already exists.\nDo you want to replace it?");
    question.icon = Icon::Warning;
    question.defaultButton = Button::No;
    return question;
}

QString ScriptedPrompts::saveFileName(const FileRequest& request)
{
    shown_.append({Kind::SaveFile, request.filter, {}, request, {}});
    // Example: with files [existing a, new b] and a queued No, a is refused and b is returned.
    // shown_ then gets SaveFile, then Question.
    while (!files_.isEmpty()) {
        const QString path = files_.dequeue();
        if (!QFileInfo::exists(path) || ask(replaceQuestion(path)) == Button::Yes)
            return path;
    }
    return {};
}

QString ScriptedPrompts::browseFolder(const FolderRequest& request)
{
    shown_.append({Kind::Folder, request.title, {}, {}, request});
    return folders_.isEmpty() ? QString() : folders_.dequeue();
}

bool ScriptedPrompts::openLink(const QString& target)
{
    shown_.append({Kind::Link, target, {}, {}, {}});
    // Every link counts as opened.
    return true;
}

void ScriptedPrompts::showModal(QDialog& dialog)
{
    modals_ << dialog.objectName();
    if (whileModal)
        whileModal(dialog);
}

} // namespace kelvora
