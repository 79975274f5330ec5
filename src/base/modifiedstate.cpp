/*
 * Tracks whether the point table changed since the last clear(). Row insertions and removals set
 * the flag at once. A row change counts only while the table was last seen in edit state. A return
 * to browse counts when the number of stored records moved after an insert or edit. lastState_ and
 * lastRecords_ hold what the last state change or reset showed, and rowChanged and stateSeen
 * compare against them. fingerprint() hashes the stored records without these signals, for changes
 * made while notifications are held.
 */
#include "modifiedstate.h"

namespace kelvora {

namespace {

constexpr std::uint64_t fnvPrime = 1099511628211ULL;

// Folds each byte into the hash by xor, then multiplication by fnvPrime; the result depends on
// byte order, so callers must mix slots and fields in a fixed order.
void mix(std::uint64_t& hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * fnvPrime;
}

} // namespace

ModifiedState::ModifiedState(PointTable& table, QObject* parent)
    : QObject(parent), table_(table), lastState_(table.state()),
      lastRecords_(table.rowOrder().size())
{
    const auto changed = [this] {
        modified_ = true;
    };
    connect(&table_, &PointTable::rowInserted, this, changed);
    connect(&table_, &PointTable::rowRemoved, this, changed);
    connect(&table_, &PointTable::rowChanged, this, &ModifiedState::rowChanged);
    connect(&table_, &PointTable::stateChanged, this, &ModifiedState::stateSeen);
    // A reset only takes a new baseline and does not set the flag, so the next state change is not
    // mistaken for a post that changed the record count.
    connect(&table_, &PointTable::reset, this, [this] {
        lastState_ = table_.state();
        lastRecords_ = table_.rowOrder().size();
    });
}

void ModifiedState::clear()
{
    modified_ = false;
    lastState_ = table_.state();
    lastRecords_ = table_.rowOrder().size();
}

void ModifiedState::rowChanged()
{
    // A post tells the row first and the state after; a cancel the other
    // way round, so a row change seen while still in edit state is a post.
    if (lastState_ == PointTable::State::Edit)
        modified_ = true;
}

void ModifiedState::stateSeen()
{
    // A record appended under a filter that hides it gives no row signal;
    // the number of stored records tells.
    const std::size_t records = table_.rowOrder().size();
    if (table_.state() == PointTable::State::Browse && records != lastRecords_ &&
        (lastState_ == PointTable::State::Insert || lastState_ == PointTable::State::Edit))
        modified_ = true;
    lastState_ = table_.state();
    lastRecords_ = records;
}

std::uint64_t ModifiedState::fingerprint() const
{
    std::uint64_t hash = 14695981039346656037ULL;
    const RecordStore& store = table_.store();
    const int fields = store.fieldCount();
    // The slot and each field's null flag are mixed along with the values, so a null integer and a
    // stored 0 hash differently, and so does a record moved to another place in the row order.
    for (const Slot slot : table_.rowOrder()) {
        mix(hash, &slot, sizeof slot);
        for (int field = 0; field < fields; ++field) {
            const bool null = store.isNull(field, slot);
            mix(hash, &null, sizeof null);
            if (null)
                continue;
            switch (store.field(field).type) {
            case FieldType::Integer: {
                const std::int32_t value = store.integer(field, slot);
                mix(hash, &value, sizeof value);
                break;
            }
            case FieldType::Boolean: {
                const bool value = store.boolean(field, slot);
                mix(hash, &value, sizeof value);
                break;
            }
            case FieldType::Float: {
                const double value = store.real(field, slot);
                mix(hash, &value, sizeof value);
                break;
            }
            case FieldType::String:
            case FieldType::Memo: {
                // Equal texts are stored alike.
                const StoredText text = store.text(field, slot);
                const std::size_t length = text.byteSize();
                const bool latin1 = text.isLatin1();
                // Length and the Latin-1 flag go in before the bytes, so texts stored in different
                // widths, or bytes split differently between neighbouring fields, do not hash
                // alike.
                mix(hash, &length, sizeof length);
                mix(hash, &latin1, sizeof latin1);
                mix(hash, text.bytes(), length);
                break;
            }
            }
        }
    }
    return hash;
}

} // namespace kelvora
