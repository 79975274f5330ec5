/*
 * Keeps PointBase's modified flag in step with the table. Each record change, reset, field write
 * or state change rechecks isModified(), and modifiedChanged is emitted only when the answer
 * flips.
 */
#include "pointbase.h"

namespace kelvora {

PointBase::PointBase(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("PointBase"));
    const auto check = [this] {
        checkModified();
    };
    connect(&table_, &PointTable::recordAdded, this, check);
    connect(&table_, &PointTable::recordChanged, this, check);
    connect(&table_, &PointTable::recordRemoved, this, check);
    connect(&table_, &PointTable::recordsReset, this, check);
    // A field written or an edit ended; held notifications end with these.
    connect(&table_, &PointTable::currentFieldChanged, this, check);
    connect(&table_, &PointTable::stateChanged, this, check);
}

void PointBase::setFileName(const QString& fileName)
{
    if (fileName == fileName_)
        return;
    fileName_ = fileName;
    emit fileNameChanged(fileName_);
}

void PointBase::markClean()
{
    // With the revision taken here, isModified becomes false unless a written record is still
    // pending, so modifiedChanged(false) goes out when it applies.
    cleanRevision_ = revision();
    checkModified();
    emit markedClean();
}

void PointBase::checkModified()
{
    const bool modified = isModified();
    if (modified == modified_)
        return;
    modified_ = modified;
    emit modifiedChanged(modified_);
}

} // namespace kelvora
