/*
 * Imports by loading the file into the source table, lifting the destination's filter, and passing
 * each source record through decide before putting the filter back and reattaching the views.
 * decide looks the record's name up in the destination and compares coordinates. By the Choices
 * read through the hook and the answers from Questions, it then skips the record, deletes the
 * destination's match and copies, or copies it alongside. walk calls next only after a skip. The
 * question texts are built from Point values read from the current record of either table.
 */
#include "baseimport.h"

#include "basefile.h"
#include "pointtable.h"

#include <QVariant>
#include <cstdint>
#include <exception>
#include <utility>

namespace kelvora {

const QString BaseImport::failedText = QStringLiteral("Неправильный формат, Импорт не произведен");

namespace {

const QString lineBreak = QStringLiteral("\r\n");
const QString nameField = QStringLiteral("NAME_EN");
// Composite locate key, matched against the list of name, X and Y in decide.
const QString positionKey = QStringLiteral("NAME_EN;X;Y");

QString number(const std::optional<int>& value)
{
    // An absent coordinate prints as nothing, so a point with x 5 and null y shows "5 x " after
    // the label.
    return value ? QString::number(*value) : QString();
}

QString coordinates(const BaseImport::Point& point)
{
    return QStringLiteral("Координаты: ") + number(point.x) + QStringLiteral(" x ") +
           number(point.y);
}

// A null name is looked for as null.
QVariant nameValue(PointTable& table)
{
    const Field name = table.fieldByName(nameField);
    return name.isNull() ? QVariant() : QVariant(name.asString());
}

} // namespace

BaseImport::BaseImport(PointTable& destination, PointTable& source, Questions& questions,
                       Hooks hooks)
    : destination_(destination), source_(source), questions_(questions), hooks_(std::move(hooks))
{}

QString BaseImport::replaceQuestion(const Point& existing, const Point& imported)
{
    return QStringLiteral("В Базе есть точка с таким же наименованием ORIGIN: ") + lineBreak +
           existing.nameEn + lineBreak + QStringLiteral("Наименование RUS: ") + existing.nameRus +
           lineBreak + coordinates(existing) + lineBreak + lineBreak +
           QStringLiteral("Импортируемая точка:") + lineBreak +
           QStringLiteral("Наименование RUS: ") + imported.nameRus + lineBreak +
           coordinates(imported) + lineBreak + lineBreak +
           QStringLiteral("Заменить? (Yes= Заменить, No = Добавить, Ignore=пропустить)");
}

QString BaseImport::addQuestion(const Point& imported)
{
    return QStringLiteral("Добавить точку?") + lineBreak + coordinates(imported) + lineBreak +
           QStringLiteral("Наименование ORIGIN: ") + imported.nameEn + lineBreak +
           QStringLiteral("Наименование RUS: ") + imported.nameRus;
}

BaseImport::Point BaseImport::currentPoint(PointTable& table)
{
    Point point;
    point.nameEn = table.fieldByName(nameField).asString();
    point.nameRus = table.fieldByName(QStringLiteral("NAME_RUS")).asString();
    const Field x = table.fieldByName(QStringLiteral("X"));
    const Field y = table.fieldByName(QStringLiteral("Y"));
    // Left unset when null, so the questions show an empty coordinate rather than a number.
    if (!x.isNull())
        point.x = x.asInteger();
    if (!y.isNull())
        point.y = y.asInteger();
    return point;
}

BaseImport::Choices BaseImport::choices() const
{
    // Without a choices hook every choice is off: a name found elsewhere is skipped, and an absent
    // name is asked about.
    return hooks_.choices ? hooks_.choices() : Choices{};
}

void BaseImport::copy()
{
    source_.copyRecords(&source_, &destination_, 1);
}

bool BaseImport::decide()
{
    const QVariant name = nameValue(source_);
    // locate makes the destination's first name match current. A match standing at the same X and
    // Y is the same point, so the record is skipped.
    if (destination_.locate(nameField, name)) {
        const std::int32_t x = source_.fieldByName(QStringLiteral("X")).asInteger();
        const std::int32_t y = source_.fieldByName(QStringLiteral("Y")).asInteger();
        if (destination_.fieldByName(QStringLiteral("X")).asInteger() == x &&
            destination_.fieldByName(QStringLiteral("Y")).asInteger() == y)
            return false;
        // Another record with this name may stand exactly here even though the first match does
        // not; that too counts as already present.
        if (destination_.locate(positionKey, QVariantList{name, x, y}))
            return false;

        // An unnamed point meets unnamed points only where it stands; an
        // unnamed point elsewhere is another point, never one to replace.
        if (!name.isNull()) {
            // The name is there, but elsewhere; its first match is current.
            const Choices now = choices();
            // Skip also covers NameRule::None and NameRule::Next when diffPoint is off, so such a
            // record is passed over.
            ReplaceAnswer answer = ReplaceAnswer::Skip;
            if (now.diffPoint) {
                answer = questions_.askReplace(
                    replaceQuestion(currentPoint(destination_), currentPoint(source_)));
            } else if (now.names == NameRule::Replace) {
                answer = ReplaceAnswer::Replace;
            } else if (now.names == NameRule::Add) {
                answer = ReplaceAnswer::Add;
            }
            if (answer == ReplaceAnswer::Skip)
                return false;
            // Replace removes the destination's current record, the first name match, before the
            // copy; Add keeps both points.
            if (answer == ReplaceAnswer::Replace)
                destination_.deleteRecord();
            copy();
            return true;
        }
    }

    // Reached when the name is absent, or when an unnamed record meets unnamed points elsewhere.
    // noQuestion adds without asking; otherwise only a Yes adds.
    if (!choices().noQuestion && !questions_.askAdd(addQuestion(currentPoint(source_))))
        return false;
    copy();
    return true;
}

void BaseImport::walk()
{
    if (!source_.isOpen())
        source_.open();
    if (hooks_.setMaximum)
        hooks_.setMaximum(source_.recordCount());
    source_.first();
    int examined = 0;
    while (!source_.eof()) {
        if (!decide())
            source_.next();
        // Without a display the count stands for the position.
        const int position = hooks_.advance ? hooks_.advance() : ++examined;
        if (position % 10 == 0 && hooks_.repaint)
            hooks_.repaint();
    }
    // An exception from decide skips these steps, leaving the source loaded.
    source_.empty();
    source_.close();
}

bool BaseImport::run(const QString& fileName, const BaseFileFormat& format)
{
    if (hooks_.started)
        hooks_.started();
    bool complete = true;
    bool lifted = false;
    try {
        // Closed first so the load starts from a closed table.
        source_.close();
        loadFromFile(source_, fileName, format);
        if (hooks_.detach)
            hooks_.detach();
        // The look-ups must see every point of the open base: a filter in
        // force would make a hidden namesake absent and a visible one the
        // one replaced.
        if (destination_.filterInForce()) {
            destination_.setFiltered(false);
            lifted = true;
        }
        walk();
    } catch (const std::exception&) {
        complete = false;
    }
    // The filter is put back only if this run lifted it. A failure while putting it back also
    // makes the run incomplete.
    if (lifted) {
        try {
            restoreFilter();
        } catch (const std::exception&) {
            complete = false;
        }
    }
    // Attached again after a failure too, even one before the detach.
    if (hooks_.attach)
        hooks_.attach();
    if (hooks_.finished)
        hooks_.finished();
    return complete;
}

void BaseImport::restoreFilter()
{
    // Taken before refiltering, since refiltering moves the current row. A negative slot means no
    // record was current.
    const std::int64_t current = destination_.currentSlot();
    destination_.setFiltered(true);
    // The record the import left current stays so when the filter shows it;
    // otherwise the first shown record is current, as after any filtering.
    if (current >= 0) {
        const int row = destination_.rowOfSlot(Slot(current));
        // A negative row means the filter hides that record.
        if (row >= 0)
            destination_.setCurrentRow(row);
    }
}

} // namespace kelvora
