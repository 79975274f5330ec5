#include "basecommands.h"

#include "atomicfile.h"
#include "failure.h"
#include "importquestions.h"
#include "pointbase.h"
#include "pointexchange.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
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

BaseCommands::BaseCommands(PointBase& base) : base_(base), history_(base), journal_(base.table())
{
    QObject::connect(
        &history_, &UndoHistory::changeApplied, &journal_,
        [this](const UndoStep& step, bool undoing) { journal_.recordChange(step, undoing); });
    // Told after the command that failed to journal its change, which is
    // made all the same.
    journal_.failed = [](const QString& reason) {
        QTimer::singleShot(0, [reason] {
            prompts().error(QStringLiteral("Журнал несохранённых изменений не записан: %1. "
                                           "Пока база не сохранена, изменения не защищены "
                                           "от сбоя.")
                                .arg(reason));
        });
    };
    openBaseDialog_.filter =
        QStringLiteral("Файлы базы Kelvora (*.Lorvet)|*.Lorvet|Все файлы (*.*)|*.*");
    openBaseDialog_.defaultExtension = QStringLiteral("Lorvet");
    saveBaseDialog_.filter = QStringLiteral("Файлы базы Kelvora (*.Lorvet)|*.Lorvet");
    saveBaseDialog_.defaultExtension = QStringLiteral("Lorvet");
    importDialog_.filter =
        QStringLiteral("Базы и таблицы (*.Lorvet;*.csv;*.geojson)|*.Lorvet;*.csv;*.geojson|"
                       "Файлы базы Kelvora (*.Lorvet)|*.Lorvet|Таблицы CSV (*.csv)|*.csv|"
                       "Файлы GeoJSON (*.geojson)|*.geojson|Все файлы (*.*)|*.*");
    importDialog_.defaultExtension = QStringLiteral("Lorvet");
    exportDialog_.filter =
        QStringLiteral("Таблицы CSV (*.csv)|*.csv|Файлы GeoJSON (*.geojson)|*.geojson");
    exportDialog_.defaultExtension = QStringLiteral("csv");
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
    if (!path.isEmpty())
        openBaseFile(path);
}

void BaseCommands::openBaseFile(const QString& path)
{
    if (!settleUnsavedChanges())
        return;
    loadBase(path);
    offerRestore();
}

void BaseCommands::loadBase(const QString& path)
{
    PointTable& table = base_.table();
    try {
        table.close();
        base_.setFileName(path);
        loadFromFile(table, path, format_);
        baseOnDisk(table.rowOrder());
    } catch (const std::exception&) {
        // What did not load is never saved over: the new base gets a name
        // only from Save base as.
        base_.setFileName(QString());
        base_.markClean();
        prompts().message(QStringLiteral("Неправильный формат. Создана новая База"));
        openAfterFailedLoad(table);
        baseOnDisk(table.rowOrder());
    }
}

void BaseCommands::baseOnDisk(std::span<const Slot> fileOrder)
{
    base_.markClean();
    journal_.baseOnDisk(base_.fileName(), fileOrder);
}

Prompts::Question BaseCommands::restoreQuestion(const FoundJournal& found)
{
    const QString& path = found.header.basePath;
    Prompts::Question question;
    question.title = QStringLiteral("Confirm");
    question.text = QStringLiteral("Найдены несохранённые изменения базы %1 от %2. Восстановить?")
                        .arg(path.isEmpty() ? QStringLiteral("без имени") : path,
                             QDateTime::fromMSecsSinceEpoch(found.lastChangeMs)
                                 .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    question.icon = Prompts::Icon::Question;
    question.buttons = {Prompts::Button::Yes, Prompts::Button::No};
    question.defaultButton = Prompts::Button::Yes;
    question.escapeButton = Prompts::Button::No;
    return question;
}

bool BaseCommands::restore(const FoundJournal& found)
{
    const QString& path = found.header.basePath;
    const auto setAside = [&] {
        const QString aside = setJournalAside(found.path);
        prompts().message(
            QStringLiteral("Несохранённые изменения базы %1 не восстановлены: база изменена "
                           "после них. Журнал изменений отложен: %2")
                .arg(path.isEmpty() ? QStringLiteral("без имени") : path, aside));
    };
    if (!journalFitsFile(found.header)) {
        setAside();
        return false;
    }
    ReadJournal read;
    std::vector<std::int64_t> slotOfId;
    try {
        read = readJournalFile(found.path);
        history_.changeOutsideHistory(
            [&] { slotOfId = replayJournal(base_.table(), read.contents); });
    } catch (const Failure&) {
        setAside();
        return false;
    }
    journal_.resume(found.path, read, slotOfId);
    return true;
}

void BaseCommands::offerRestore()
{
    if (!base_.table().isOpen() || base_.fileName().isEmpty() || journal_.folder().isEmpty())
        return;
    for (const FoundJournal& found : findJournals(journal_.folder(), base_.fileName())) {
        if (prompts().ask(restoreQuestion(found)) == Prompts::Button::Yes) {
            if (restore(found))
                return;
        } else {
            setJournalAside(found.path);
        }
    }
}

void BaseCommands::offerRestoreAtStart()
{
    if (journal_.folder().isEmpty())
        return;
    removeEmptyJournals(journal_.folder());
    for (const FoundJournal& found : findJournals(journal_.folder())) {
        const QString& path = found.header.basePath;
        // The open base's own were offered when it was opened.
        if (base_.table().isOpen() && !path.isEmpty() && path == base_.fileName())
            continue;
        if (prompts().ask(restoreQuestion(found)) != Prompts::Button::Yes) {
            setJournalAside(found.path);
            continue;
        }
        if (!settleUnsavedChanges())
            return;
        PointTable& table = base_.table();
        if (found.header.fileSize >= 0) {
            loadBase(path);
            if (base_.fileName() != path)
                return; // it did not load: the journal stays for another time
        } else {
            // A base not saved yet: the empty point base it began as.
            table.close();
            table.setFields(pointFields());
            base_.setFileName(path);
            table.open();
            baseOnDisk(table.rowOrder());
        }
        restore(found);
        return;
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
    if (!base_.table().isOpen() || !base_.isModified()) {
        // Changes undone back to the saved base leave a journal of nothing.
        journal_.discard();
        return true;
    }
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
        journal_.discard();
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
    // The file holds the records in the order they were listed, the deleted
    // ones left out.
    std::vector<Slot> written;
    const PointTable& table = base_.table();
    written.reserve(table.currentOrder().size());
    for (const Slot slot : table.currentOrder())
        if (table.store().status(slot) != 3)
            written.push_back(slot);
    baseOnDisk(written);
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
    baseOnDisk(table.rowOrder());
    offerRestore();
}

void BaseCommands::ToolButton12Click()
{
    // The open dialog's last file is offered again, and the file chosen
    // here is offered to Open base.
    importDialog_.fileName = openBaseDialog_.fileName;
    const QString path = prompts().openFileName(importDialog_);
    if (path.isEmpty())
        return;
    openBaseDialog_.fileName = path;
    importFile(path);
}

void BaseCommands::importFile(const QString& path)
{
    ImportQuestions questions;
    BaseImport import(base_.table(), importSource_, questions, importHooks);
    const std::optional<ExchangeFormat> exchange = exchangeFormatOfFile(path);
    // What the merge adds or replaces raises the table's revision: the base
    // is modified exactly when something changed.
    bool complete = false;
    ReadResult read;
    {
        const StepGroup step(history_.recorder(),
                             QStringLiteral("импорт базы ") + QFileInfo(path).fileName());
        if (exchange && *exchange != ExchangeFormat::Json) {
            ReadOptions options;
            // Columns of the open base's fields take their types.
            if (base_.table().isOpen())
                options.like = base_.table().fields();
            complete = import.run([&](PointTable& source) {
                read = readRecordsFromFile(path, *exchange, source, options);
            });
        } else {
            complete = import.run(path, format_);
        }
    }
    if (!complete) {
        prompts().message(BaseImport::failedText);
        return;
    }
    if (read.rounded > 0)
        prompts().message(QStringLiteral("Дробные числа округлены до целых: %1").arg(read.rounded));
}

void BaseCommands::exportPoints()
{
    PointTable& table = base_.table();
    if (!table.isOpen()) {
        prompts().message(QStringLiteral("База Закрыта"));
        return;
    }
    const QString path = prompts().saveFileName(exportDialog_);
    if (path.isEmpty())
        return;
    exportDialog_.fileName = path;
    // Text typed into the bound controls is part of what the user sees.
    if (writePendingText)
        writePendingText();
    const std::optional<ExchangeFormat> named = exchangeFormatOfFile(path);
    ExportOptions options;
    options.format = named == ExchangeFormat::GeoJson || named == ExchangeFormat::Json
                         ? ExchangeFormat::GeoJson
                         : ExchangeFormat::Csv;
    const std::int64_t count = exportToFile(table, path, options);
    prompts().message(
        QStringLiteral("Точек выгружено: %1. Файл %2 успешно сохранен").arg(count).arg(path));
}

} // namespace kelvora
