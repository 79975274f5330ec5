/*
 * Reads each visible record's X and Y as integers and keeps a PointIndex of them in step with the
 * table. visiblePoints lays out all visible rows at once: straight from the integer columns when
 * both fields are integers, and through storedCoordinate otherwise. VisiblePointIndex builds from
 * it, then follows the row signals one change at a time. Around a notification hold it sets the
 * index aside and takes it back only when the table's revisions and the X and Y field indexes are
 * unchanged.
 */
#include "visiblepoints.h"

#include "pointtable.h"

#include <cmath>

namespace kelvora {

std::int32_t storedCoordinate(const RecordStore& store, int field, Slot slot)
{
    // A missing field and a null both read 0, before the field's type is looked at.
    if (field < 0 || store.isNull(field, slot))
        return 0;
    switch (store.field(field).type) {
    case FieldType::Integer:
        return store.integer(field, slot);
    case FieldType::Boolean:
        return store.boolean(field, slot) ? 1 : 0;
    case FieldType::Float:
        // For example, 2.5 reads 3 and -2.5 reads -3.
        return std::int32_t(std::llround(store.real(field, slot)));
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    // Texts are trimmed before reading; one that is not a whole number reads 0.
    return store.text(field, slot).toString().trimmed().toInt();
}

std::vector<IndexedPoint> visiblePoints(const PointTable& table)
{
    std::vector<IndexedPoint> points(std::size_t(table.visibleCount()));
    // An empty result returns before any field lookup.
    if (points.empty())
        return points;
    const RecordStore& store = table.store();
    const int xField = table.fieldIndex(u"X");
    const int yField = table.fieldIndex(u"Y");
    const bool integers = xField >= 0 && yField >= 0 &&
                          store.field(xField).type == FieldType::Integer &&
                          store.field(yField).type == FieldType::Integer;
    // Integer columns read 0 for null, as the table does.
    const std::int32_t* xs = integers ? store.integerColumn(xField) : nullptr;
    const std::int32_t* ys = integers ? store.integerColumn(yField) : nullptr;
    for (int row = 0; row < int(points.size()); ++row) {
        const Slot slot = table.slotAtRow(row);
        IndexedPoint& point = points[std::size_t(row)];
        point.slot = slot;
        // The fast path reads the raw columns; a boolean, float, text or missing field goes
        // through storedCoordinate for each record.
        point.x = integers ? xs[slot] : storedCoordinate(store, xField, slot);
        point.y = integers ? ys[slot] : storedCoordinate(store, yField, slot);
    }
    return points;
}

VisiblePointIndex::VisiblePointIndex(const PointTable& table, QObject* parent)
    : QObject(parent), table_(table)
{
    connect(&table, &PointTable::aboutToReset, this, &VisiblePointIndex::setAside);
    connect(&table, &PointTable::reset, this, &VisiblePointIndex::takeBackOrRebuild);
    connect(&table, &PointTable::rowInserted, this, &VisiblePointIndex::rowInserted);
    connect(&table, &PointTable::rowChanged, this, &VisiblePointIndex::rowChanged);
    connect(&table, &PointTable::rowAboutToBeRemoved, this,
            &VisiblePointIndex::rowAboutToBeRemoved);
    rebuild();
}

void VisiblePointIndex::rebuild()
{
    // The field indexes are cached for pointAtRow and compared in takeBackOrRebuild.
    xField_ = table_.fieldIndex(u"X");
    yField_ = table_.fieldIndex(u"Y");
    index_.assign(visiblePoints(table_));
    emit changed();
}

void VisiblePointIndex::setAside()
{
    // While notifications are held the table may free and reuse slots
    // unseen; the index names none until the reset that ends the hold.
    aside_ = std::move(index_);
    index_ = PointIndex();
    // The revisions are noted so that the reset can tell a pure reordering from a change.
    asideRevision_ = table_.revision();
    asideVisibleSet_ = table_.visibleSetRevision();
    emit changed();
}

void VisiblePointIndex::takeBackOrRebuild()
{
    // A sort only reorders the rows: no record moved, came or went, so the
    // index laid out before it still holds.
    const bool kept = table_.revision() == asideRevision_ &&
                      table_.visibleSetRevision() == asideVisibleSet_ &&
                      table_.fieldIndex(u"X") == xField_ && table_.fieldIndex(u"Y") == yField_;
    // Any change of the records, the visible set or the positions of the X and Y fields discards
    // the saved index and lays it out anew.
    if (!kept) {
        aside_ = PointIndex();
        rebuild();
        return;
    }
    index_ = std::move(aside_);
    aside_ = PointIndex();
    emit changed();
}

IndexedPoint VisiblePointIndex::pointAtRow(int row) const
{
    // Uses the cached field indexes, which hold until the next rebuild.
    const Slot slot = table_.slotAtRow(row);
    return {storedCoordinate(table_.store(), xField_, slot),
            storedCoordinate(table_.store(), yField_, slot), slot};
}

void VisiblePointIndex::rowInserted(int row)
{
    index_.place(pointAtRow(row));
    emit changed();
}

void VisiblePointIndex::rowChanged(int row)
{
    index_.place(pointAtRow(row));
    emit changed();
}

void VisiblePointIndex::rowAboutToBeRemoved(int row)
{
    // The row still names its record here; after the removal it would not.
    index_.remove(table_.slotAtRow(row));
    emit changed();
}

} // namespace kelvora
