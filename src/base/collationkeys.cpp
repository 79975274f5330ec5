/*
 * Builds and caches collation keys per text field and collator: two big-endian 64-bit words from
 * the start of the sort key, plus a size and a digest. Most comparisons can therefore be settled
 * by integer compares, and only ties that run past the words collate the stored texts in full.
 * CollationKeys keeps a bounded set of Field entries and evicts the least recently used. Keys are
 * filled lazily through keysFor or keyOf, in parallel parts for large requests. changed, added and
 * removed reset keys or drop a Field's kept ascending order, which equalRange binary-searches.
 */
#include "collationkeys.h"

#include "workers.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelvora {

namespace {

// Below this many records the threads cost more than they save.
constexpr std::size_t parallelFrom = 16384;

// Xor-shift and multiply rounds spread each input bit over the whole word before the digest is
// folded.
std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// Reading the bytes as big-endian makes unsigned comparison of the words agree with byte-by-byte
// comparison of the sort key.
std::uint64_t bigEndianWord(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

} // namespace

CollationKey makeCollationKey(const Collator& collator, QStringView text,
                              std::vector<std::uint8_t>& buffer)
{
    // Starts with at least 256 bytes so that most keys fit on the first call.
    if (buffer.size() < 256)
        buffer.resize(256);
    std::int32_t needed = collator.sortKey(text, buffer.data(), std::int32_t(buffer.size()));
    // The buffer is grown and the key made again whenever fewer than 16 bytes would remain past
    // it, since the zero padding below needs that room.
    if (needed > std::int32_t(buffer.size()) - 16) {
        buffer.resize(std::size_t(needed) + 16);
        needed = collator.sortKey(text, buffer.data(), std::int32_t(buffer.size()));
    }
    // The key length is the returned count less one; a count of 0 or below gives an empty key.
    const std::size_t length = needed > 0 ? std::size_t(needed - 1) : 0;
    // The words read up to 16 bytes, zero past the key.
    std::memset(buffer.data() + length, 0, 16);
    CollationKey key;
    key.high = bigEndianWord(buffer.data());
    key.low = bigEndianWord(buffer.data() + 8);
    // The size is the key length plus one, capped at nullText - 1, so a made key never takes the
    // nullText value reserved for null records.
    key.size = std::uint32_t(std::min<std::size_t>(length, CollationKey::nullText - 2) + 1);
    std::uint64_t h = length;
    // Hashes the key eight bytes at a time, seeded with its length; the last word may run into the
    // zero padding.
    for (std::size_t i = 0; i < length; i += 8)
        h = mix(h ^ bigEndianWord(buffer.data() + i));
    key.digest = std::uint32_t(h ^ (h >> 32));
    return key;
}

// Field ----------------------------------------------------------------------

int CollationKeys::Field::compare(const RecordStore& store, Slot a, Slot b) const
{
    // Both slots must already have made keys; an empty or stale entry compares as whatever it
    // holds.
    const CollationKey& x = keys_[a];
    const CollationKey& y = keys_[b];
    if (x.high != y.high)
        return x.high < y.high ? -1 : 1;
    if (x.low != y.low)
        return x.low < y.low ? -1 : 1;
    // Equal words: a key that ends in them begins the other (or is equal
    // to it) and sorts first; keys that both go on are compared in full.
    if (x.inWords() || y.inWords())
        return x.size < y.size ? -1 : x.size > y.size ? 1 : 0;
    const StoredText first = store.text(field_, a);
    const StoredText second = store.text(field_, b);
    // Identical stored texts are equal without collating.
    if (first == second)
        return 0;
    Utf16Buffer firstUnits;
    Utf16Buffer secondUnits;
    return collator_->compare(first.toUtf16(firstUnits), second.toUtf16(secondUnits));
}

// A kept order counts only while it still covers exactly `records` slots.
const HugeArray<Slot>* CollationKeys::Field::ascending(std::size_t records) const
{
    return ascendingKept_ && ascending_.size() == records ? &ascending_ : nullptr;
}

// The order is expected to list the `nulls` null records first, followed by the rest ascending.
void CollationKeys::Field::keepAscending(HugeArray<Slot> order, std::size_t nulls)
{
    ascending_ = std::move(order);
    ascendingNulls_ = nulls;
    ascendingKept_ = true;
}

std::span<const Slot> CollationKeys::Field::equalRange(const RecordStore& store,
                                                       const CollationKey& key,
                                                       QStringView text) const
{
    const std::span<const Slot> order = ascending_.view();
    // A null key's range is the leading block of null records.
    if (key.isNull())
        return order.first(ascendingNulls_);
    // How a record's key compares with `key`.
    const auto compareTo = [&](Slot slot) {
        const CollationKey& other = keys_[slot];
        if (other.high != key.high)
            return other.high < key.high ? -1 : 1;
        if (other.low != key.low)
            return other.low < key.low ? -1 : 1;
        if (other.inWords() || key.inWords())
            return other.size < key.size ? -1 : other.size > key.size ? 1 : 0;
        Utf16Buffer units;
        return collator_->compare(store.text(field_, slot).toUtf16(units), text);
    };
    // Two binary searches past the nulls: the first finds the first record not below `key`, the
    // second the end of the run that compares equal to it.
    const auto begin =
        std::partition_point(order.begin() + std::ptrdiff_t(ascendingNulls_), order.end(),
                             [&](Slot slot) { return compareTo(slot) < 0; });
    const auto end =
        std::partition_point(begin, order.end(), [&](Slot slot) { return compareTo(slot) == 0; });
    return std::span<const Slot>(begin, end);
}

void CollationKeys::Field::cover(std::size_t count)
{
    const std::size_t had = keys_.size();
    // New entries are default keys, not yet made; existing keys are kept.
    if (count <= had)
        return;
    keys_.resize(count);
    std::fill(keys_.begin() + had, keys_.end(), CollationKey{});
}

void CollationKeys::Field::forget(Slot slot)
{
    if (slot < keys_.size())
        keys_[slot] = CollationKey{};
    // Any change drops the kept order, since the changed record may belong elsewhere in it.
    ascending_.release();
    ascendingKept_ = false;
}

void CollationKeys::Field::makeMissing(const RecordStore& store, std::span<const Slot> records)
{
    // keys_ is sized before the parts start, so `keys` below stays a fixed pointer while the parts
    // write through it.
    cover(store.slotCount());
    // A collator serves one thread at a time: each further part of the
    // records has its own.
    std::vector<std::unique_ptr<Collator>> clones;
    // Only batches of parallelFrom records or more are split. A clone that comes back empty just
    // leaves one part fewer.
    if (records.size() >= parallelFrom)
        for (std::size_t part = 1; part < workerCount(); ++part)
            if (std::unique_ptr<Collator> clone = collator_->clone())
                clones.push_back(std::move(clone));
    const std::size_t parts = clones.size() + 1;
    CollationKey* keys = keys_.data();
    runParts(parts, [&](std::size_t part) {
        const Collator& collator = part == 0 ? *collator_ : *clones[part - 1];
        std::vector<std::uint8_t> buffer;
        Utf16Buffer units;
        // Part p takes records [size*p/parts, size*(p+1)/parts): 20000 records in 4 parts give
        // 0-5000, 5000-10000, 10000-15000 and 15000-20000.
        const std::size_t end = records.size() * (part + 1) / parts;
        for (std::size_t i = records.size() * part / parts; i < end; ++i) {
            const Slot slot = records[i];
            CollationKey& key = keys[slot];
            // Keys already made are kept, so repeated requests over the same records cost only the
            // check.
            if (key.made())
                continue;
            if (store.isNull(field_, slot))
                key.size = CollationKey::nullText;
            else
                key = makeCollationKey(collator, store.text(field_, slot).toUtf16(units), buffer);
        }
    });
}

// CollationKeys --------------------------------------------------------------

std::shared_ptr<CollationKeys::Field>
CollationKeys::entry(int field, const std::shared_ptr<const Collator>& collator)
{
    // uses_ is a counter of lookups; each entry remembers the count at its last use for eviction.
    ++uses_;
    for (const auto& kept : fields_)
        if (kept->field_ == field && kept->collator_ == collator) {
            kept->lastUse_ = uses_;
            return kept;
        }
    // At fieldLimit entries, the one with the smallest lastUse_ is dropped; callers still holding
    // its shared_ptr keep it alive.
    if (fields_.size() >= fieldLimit) {
        const auto oldest =
            std::min_element(fields_.begin(), fields_.end(), [](const auto& a, const auto& b) {
                return a->lastUse_ < b->lastUse_;
            });
        fields_.erase(oldest);
    }
    fields_.push_back(std::make_shared<Field>(field, collator));
    fields_.back()->lastUse_ = uses_;
    return fields_.back();
}

std::shared_ptr<CollationKeys::Field>
CollationKeys::keysFor(const RecordStore& store, int field,
                       const std::shared_ptr<const Collator>& collator,
                       std::span<const Slot> records)
{
    // Finds or creates the entry, then makes keys for any of `records` still missing one.
    std::shared_ptr<Field> keys = entry(field, collator);
    keys->makeMissing(store, records);
    return keys;
}

std::shared_ptr<const CollationKeys::Field>
CollationKeys::keptOrder(int field, const std::shared_ptr<const Collator>& collator,
                         std::size_t records) const
{
    // Only the first entry for this field and collator is examined. This lookup does not count as
    // a use.
    for (const auto& kept : fields_)
        if (kept->field_ == field && kept->collator_ == collator)
            return kept->ascending(records) ? kept : nullptr;
    return nullptr;
}

CollationKey CollationKeys::keyOf(const RecordStore& store, int field,
                                  const std::shared_ptr<const Collator>& collator, Slot slot)
{
    std::shared_ptr<Field> keys = entry(field, collator);
    // A slot beyond keys_ or without a made key gets one through a one-record batch.
    if (slot >= keys->keys_.size() || !keys->keys_[slot].made())
        keys->makeMissing(store, std::span<const Slot>(&slot, 1));
    return (*keys)[slot];
}

// Every collator's entry for this field resets the slot's key and drops its kept order.
void CollationKeys::changed(int field, Slot slot)
{
    for (const auto& kept : fields_)
        if (kept->field_ == field)
            kept->forget(slot);
}

// Added records keep existing keys; only kept orders are dropped, since they no longer cover every
// slot.
void CollationKeys::added()
{
    for (const auto& kept : fields_) {
        kept->ascending_.release();
        kept->ascendingKept_ = false;
    }
}

// A removed slot is reset in the entry of every field and collator.
void CollationKeys::removed(Slot slot)
{
    for (const auto& kept : fields_)
        kept->forget(slot);
}

// Entries still held elsewhere through shared_ptr live on, but are no longer found here.
void CollationKeys::clear()
{
    fields_.clear();
}

// Counts allocated capacity rather than used size, for both keys and kept orders.
std::size_t CollationKeys::memoryBytes() const
{
    std::size_t bytes = 0;
    for (const auto& kept : fields_)
        bytes += kept->keys_.capacity() * sizeof(CollationKey) +
                 kept->ascending_.capacity() * sizeof(Slot);
    return bytes;
}

} // namespace kelvora
