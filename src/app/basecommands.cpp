#include "basecommands.h"

#include "atomicfile.h"
#include "failure.h"
#include "importquestions.h"
#include "pointbase.h"

#include <QFileInfo>
#include <exception>

namespace kelvora {

namespace {

// Whether nothing at all, not even a dangling link, stands at `path`.
bool nothingAt(const QString& path)
{
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
}

} // namespace

BaseCommands::BaseCommands(PointBase& base) : base_(base), history_(base)
{
    openBaseDialog_.filter =
        QStringLiteral("Файлы базы Kelvora (*.Lorvet)|*.Lorvet|Все файлы (*.*)|*.*");
    openBaseDialog_.defaultExtension = QStringLiteral("Lorvet");
    saveBaseDialog_.filter = QStringLiteral("Файлы базы Kelvora (*.Lorvet)|*.Lorvet");
    saveBaseDialog_.defaultExtension = QStringLiteral("Lorvet");
}

QString BaseCommands::runOpenBaseDialog()
{
    const QString path = prompts().openFileName(openBaseDialog_);
    if (!path.isEmpty())
        openBaseDialog_.fileName = path;
    return path;
}

void BaseCommands::ToolButton14Click()
{
    const QString path = runOpenBaseDialog();
    if (path.isEmpty() || !settleUnsavedChanges())
        return;
    PointTable& table = base_.table();
    try {
        table.close();
        base_.setFileName(path);
        loadFromFile(table, path, format_);
        base_.markClean();
    } catch (const std::exception&) {
        // What did not load is never saved over: the new base gets a name
        // only from Save base as.
        base_.setFileName(QString());
        base_.markClean();
        prompts().message(QStringLiteral("Неправильный формат. Создана новая База"));
        openAfterFailedLoad(table);
    }
}

Prompts::Question BaseCommands::unsavedChangesQuestion()
{
    Prompts::Question question;
    question.title = QStringLiteral("Confirm");
    question.text = QStringLiteral("База изменена. Сохранить изменения?");
    question.icon = Prompts::Icon::Question;
    question.buttons = {Prompts::Button::Yes, Prompts::Button::No, Prompts::Button::Cancel};
    question.defaultButton = Prompts::Button::Yes;
    question.escapeButton = Prompts::Button::Cancel;
    return question;
}

bool BaseCommands::settleUnsavedChanges()
{
    if (writePendingText)
        writePendingText();
    if (!base_.table().isOpen() || !base_.isModified())
        return true;
    switch (prompts().ask(unsavedChangesQuestion())) {
    case Prompts::Button::Yes:
        // The record being edited is part of what the user asked to keep.
        if (base_.hasPendingChange())
            base_.table().post();
        if (base_.fileName().isEmpty())
            ToolButton10Click();
        else
            ToolButton6Click();
        // Save as cancelled leaves the base unsaved.
        return !base_.isModified();
    case Prompts::Button::No:
        return true;
    default:
        return false;
    }
}

void BaseCommands::ToolButton6Click()
{
    const QString& fileName = base_.fileName();
    if (!base_.table().isOpen() || fileName.isEmpty())
        return;
    const QString dir = QFileInfo(fileName).path();
    if (!QFileInfo(dir).isDir() && !createDirectory(dir))
        throw Failure(QStringLiteral("Cannot create ") + dir);
    saveToFile(base_.table(), fileName, format_);
    base_.markClean();
    prompts().message(QStringLiteral("База ") + fileName + QStringLiteral(" успешно сохранена"));
}

void BaseCommands::ToolButton10Click()
{
    const QString path = prompts().saveFileName(saveBaseDialog_);
    if (path.isEmpty())
        return;
    base_.setFileName(path);
    saveBaseDialog_.fileName = path;
    ToolButton6Click();
}

void BaseCommands::openSameNamedBase(const QString& path)
{
    PointTable& table = base_.table();
    base_.setFileName(path);
    try {
        loadFromFile(table, path, format_);
    } catch (const std::exception&) {
        // No base yet: an empty table to be saved there. A file that is
        // there but did not load is never saved over; what a damaged one
        // gave before its fault is kept.
        if (!nothingAt(path))
            base_.setFileName(QString());
        openAfterFailedLoad(table);
    }
    base_.markClean();
}

void BaseCommands::ToolButton12Click()
{
    const QString path = runOpenBaseDialog();
    if (path.isEmpty())
        return;
    ImportQuestions questions;
    BaseImport import(base_.table(), importSource_, questions, importHooks);
    // What the merge adds or replaces raises the table's revision: the base
    // is modified exactly when something changed.
    bool complete = false;
    {
        const StepGroup step(history_.recorder(),
                             QStringLiteral("импорт базы ") + QFileInfo(path).fileName());
        complete = import.run(path, format_);
    }
    if (!complete)
        prompts().message(BaseImport::failedText);
}

} // namespace kelvora
