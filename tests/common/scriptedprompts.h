#pragma once

#include "prompts.h"

#include <QQueue>
#include <QStringList>
#include <functional>

namespace kelvora {

// Prompts for tests: records everything shown and answers from queues.
// An unanswered question gets its escape button, an unanswered dialog is
// cancelled and a modal window is not run, so no test ever waits on a
// window. A save dialog's choice of an existing file asks, as the desktop's
// dialog does, whether to replace it; No goes back to the dialog, which
// takes the next queued choice.
class ScriptedPrompts : public Prompts
{
public:
    enum class Kind { Message, Error, Question, OpenFile, SaveFile, Folder, Link };

    struct Shown
    {
        Kind kind;
        QString text; // message, question text, dialog filter or link target
        Question question;
        FileRequest file;
        FolderRequest folder;
    };

    void answer(Button button) { buttons_.enqueue(button); }
    void chooseFile(const QString& path) { files_.enqueue(path); }
    void chooseFolder(const QString& path) { folders_.enqueue(path); }
    // What the user does while a modal window is shown (it is not run):
    // clicks its buttons, types into it.
    std::function<void(QDialog&)> whileModal;

    const QList<Shown>& shown() const { return shown_; }
    // The texts of every box shown, in order.
    QStringList texts() const;
    QStringList textsOf(Kind kind) const;
    // The object names of the modal windows shown, in order.
    const QStringList& modals() const { return modals_; }
    void clear()
    {
        shown_.clear();
        modals_.clear();
    }
    qsizetype pendingAnswers() const { return buttons_.size() + files_.size() + folders_.size(); }

    // The save dialog's question before it replaces `path`.
    static Question replaceQuestion(const QString& path);

    void message(const QString& text) override;
    void error(const QString& text) override;
    Button ask(const Question& question) override;
    QString openFileName(const FileRequest& request) override;
    QString saveFileName(const FileRequest& request) override;
    QString browseFolder(const FolderRequest& request) override;
    bool openLink(const QString& target) override;
    void showModal(QDialog& dialog) override;

private:
    QList<Shown> shown_;
    QStringList modals_;
    QQueue<Button> buttons_;
    QQueue<QString> files_;
    QQueue<QString> folders_;
};

// Scripted prompts installed for the object's lifetime; the prompts
// installed before come back after it.
class ScopedPrompts : public ScriptedPrompts
{
public:
    ScopedPrompts() : previous_(&prompts()) { setPrompts(this); }
    ~ScopedPrompts() override { setPrompts(previous_); }
    ScopedPrompts(const ScopedPrompts&) = delete;
    ScopedPrompts& operator=(const ScopedPrompts&) = delete;

private:
    Prompts* previous_;
};

} // namespace kelvora
