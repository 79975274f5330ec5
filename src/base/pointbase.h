#pragma once

#include "pointtable.h"

#include <QObject>
#include <QString>
#include <cstdint>

namespace kelvora {

// The open base as a document: the point table PointTable, the base file it
// belongs to, and whether it has changed since it was last loaded, opened
// empty or saved. A change is what raises the table's revision (a post, a
// delete, a load, emptying, closing); a record in edit or insert state with
// a field written counts too, as the user's change not yet stored. Free of
// widgets: the commands, undo and a recovery journal build on it, and a tool
// without windows can use it as it is.
class PointBase : public QObject
{
    Q_OBJECT

public:
    explicit PointBase(QObject* parent = nullptr);

    PointTable& table() { return table_; }
    const PointTable& table() const { return table_; }

    // The full path of the base file; empty when there is none.
    const QString& fileName() const { return fileName_; }
    void setFileName(const QString& fileName);

    // The table's revision, and the one it had when the base was last
    // marked clean.
    std::uint64_t revision() const { return table_.revision(); }
    std::uint64_t cleanRevision() const { return cleanRevision_; }

    bool isModified() const { return revision() != cleanRevision_ || hasPendingChange(); }
    // A written record in edit or insert state: not stored yet, but it is
    // the user's change all the same.
    bool hasPendingChange() const { return table_.recordWritten(); }
    // After a load, an empty open or a save: what the table holds now is
    // what the file holds.
    void markClean();

signals:
    void modifiedChanged(bool modified);
    void fileNameChanged(const QString& fileName);
    // markClean() was called: what the table holds is what the file holds.
    void markedClean();

private:
    void checkModified();

    PointTable table_{QStringLiteral("PointTable")};
    QString fileName_;
    std::uint64_t cleanRevision_ = 0;
    bool modified_ = false; // as last told
};

} // namespace kelvora
