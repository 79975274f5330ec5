#pragma once

#include "pointindex.h"

#include <QObject>
#include <cstdint>
#include <vector>

namespace kelvora {

class PointTable;
class RecordStore;

// A stored record's X or Y as the table reads the field as an integer: null
// reads 0, a float is rounded half away from zero, a text is read as a number. `field` -1 (the
// base has no such field) reads 0.
std::int32_t storedCoordinate(const RecordStore& store, int field, Slot slot);

// The visible records of `table` (those its views list: the filter applies)
// with their X and Y, in row order.
std::vector<IndexedPoint> visiblePoints(const PointTable& table);

// A PointIndex of exactly the records a table's views list, kept up to date
// by the table's change signals: a row inserted, changed or about to be
// removed costs one index change; a reset (load, empty, filter, sort, close)
// lays the index out again from the visible records, unless no record was
// changed and the same ones are visible (a sort), when the index is kept.
// From the start of a hold of the notifications to that reset the index is
// empty.
class VisiblePointIndex : public QObject
{
    Q_OBJECT

public:
    explicit VisiblePointIndex(const PointTable& table, QObject* parent = nullptr);

    const PointIndex& index() const { return index_; }
    const PointTable& table() const { return table_; }
    // Lays the index out again from the table's visible records.
    void rebuild();

signals:
    // The indexed points changed; a view over them repaints.
    void changed();

private:
    void setAside();
    void takeBackOrRebuild();
    IndexedPoint pointAtRow(int row) const;
    void rowInserted(int row);
    void rowChanged(int row);
    void rowAboutToBeRemoved(int row);

    const PointTable& table_;
    PointIndex index_;
    // The index set aside while the table's notifications are held, with
    // the table's revisions then.
    PointIndex aside_;
    std::uint64_t asideRevision_ = 0;
    std::uint64_t asideVisibleSet_ = 0;
    int xField_ = -1;
    int yField_ = -1;
};

} // namespace kelvora
