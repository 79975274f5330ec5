#pragma once

#include "collator.h"
#include "hugearray.h"
#include "recordstore.h"

#include <QStringView>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kelvora {

// A text's sort key as it is kept: its first 16 bytes as two big-endian
// words (zero past the key's end; keys hold no zero byte, so a shorter key
// sorts first), its length and a digest of all of it. Texts whose keys
// differ in the words compare by them; keys that agree there and are longer
// are compared in full through the collator.
struct CollationKey
{
    static constexpr std::uint32_t notMade = 0;
    static constexpr std::uint32_t nullText = 0xFFFFFFFFu;

    std::uint64_t high = 0; // key bytes 0 to 7
    std::uint64_t low = 0;  // key bytes 8 to 15
    // notMade, nullText, or the key's length in bytes (without its final 0)
    // plus one, at most nullText - 1.
    std::uint32_t size = notMade;
    std::uint32_t digest = 0;

    bool made() const { return size != notMade; }
    bool isNull() const { return size == nullText; }
    // Whether the words hold the whole key (of a key of `size`).
    static bool inWords(std::uint32_t size) { return size <= 17; }
    bool inWords() const { return inWords(size); }
};

// Makes the key of `text` under `collator`; `buffer` is scratch kept from
// call to call.
CollationKey makeCollationKey(const Collator& collator, QStringView text,
                              std::vector<std::uint8_t>& buffer);

// The sort keys of a table's text fields under the collations they were
// asked for, made once per record and kept until the record's text changes:
// sorting and the locate index share them. A field's keys cost 24 bytes a
// record, and its ascending order, once made, 4 more; at most `fieldLimit`
// fields are kept, the longest unused going first.
class CollationKeys
{
public:
    static constexpr std::size_t fieldLimit = 4;

    // The keys of one field under one collation, by slot.
    class Field
    {
    public:
        Field(int field, std::shared_ptr<const Collator> collator)
            : field_(field), collator_(std::move(collator))
        {}

        int field() const { return field_; }
        const Collator& collator() const { return *collator_; }
        const std::shared_ptr<const Collator>& sharedCollator() const { return collator_; }
        const CollationKey& operator[](Slot slot) const { return keys_[slot]; }

        // Orders two records whose keys are made and not null as their
        // whole keys do: -1, 0 or +1.
        int compare(const RecordStore& store, Slot a, Slot b) const;

        // The records in ascending order of their keys, nulls first, ties
        // by slot, as kept from the last sort over all of them (`records`
        // of them); null when there is none.
        const HugeArray<Slot>* ascending(std::size_t records) const;
        std::size_t ascendingNulls() const { return ascendingNulls_; }
        void keepAscending(HugeArray<Slot> order, std::size_t nulls);
        // The records of the kept ascending order whose key equals `key`,
        // the key of `text` (a null key: the null texts); they stand
        // together there.
        std::span<const Slot> equalRange(const RecordStore& store, const CollationKey& key,
                                         QStringView text) const;

    private:
        friend class CollationKeys;

        void makeMissing(const RecordStore& store, std::span<const Slot> records);
        void cover(std::size_t count);
        void forget(Slot slot);

        int field_;
        std::shared_ptr<const Collator> collator_;
        HugeArray<CollationKey> keys_;
        HugeArray<Slot> ascending_;
        std::size_t ascendingNulls_ = 0;
        bool ascendingKept_ = false;
        std::uint64_t lastUse_ = 0;
    };

    // The keys of `field` under `collator`, made for each record of
    // `records` that has none (split over the cores when many are missing).
    std::shared_ptr<Field> keysFor(const RecordStore& store, int field,
                                   const std::shared_ptr<const Collator>& collator,
                                   std::span<const Slot> records);
    // The keys of `field` under `collator` when an ascending order of all
    // `records` records is kept with them, else null.
    std::shared_ptr<const Field> keptOrder(int field,
                                           const std::shared_ptr<const Collator>& collator,
                                           std::size_t records) const;
    // One record's key, made when it has none.
    CollationKey keyOf(const RecordStore& store, int field,
                       const std::shared_ptr<const Collator>& collator, Slot slot);

    // The text of `field` of `slot` changed.
    void changed(int field, Slot slot);
    // A record was added or removed (`slot` freed): kept orders no longer
    // hold every record.
    void added();
    void removed(Slot slot);
    // Every record or the field set was replaced.
    void clear();

    // Bytes held, for measuring.
    std::size_t memoryBytes() const;

private:
    std::shared_ptr<Field> entry(int field, const std::shared_ptr<const Collator>& collator);

    std::vector<std::shared_ptr<Field>> fields_;
    std::uint64_t uses_ = 0;
};

} // namespace kelvora
