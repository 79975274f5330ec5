#include "sortorder.h"

#include "collator.h"
#include "fieldcomparison.h"
#include "workers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvora {

namespace {

bool isCollatedText(const KeyComparison& comparison, std::size_t key)
{
    return comparison.collator(key) != nullptr;
}

// Appends `block` to `order`, reversed when asked.
void appendBlock(HugeArray<Slot>& order, std::vector<Slot>& block, bool reversed)
{
    if (reversed)
        std::reverse(block.begin(), block.end());
    order.append(block.data(), block.size());
}

// Sorts 64-bit keys, sixteen bits a pass from the lowest; passes whose
// digit is the same in every key are skipped.
void radixSort(std::vector<std::uint64_t>& keys)
{
    if (keys.size() < 4096) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    std::vector<std::uint64_t> other(keys.size());
    std::vector<std::uint32_t> counts(4 * 65536);
    for (std::uint64_t key : keys)
        for (int pass = 0; pass < 4; ++pass)
            ++counts[std::size_t(pass) * 65536 + ((key >> (16 * pass)) & 0xFFFF)];
    for (int pass = 0; pass < 4; ++pass) {
        std::uint32_t* count = counts.data() + std::size_t(pass) * 65536;
        const unsigned shift = unsigned(16 * pass);
        if (count[(keys[0] >> shift) & 0xFFFF] == keys.size())
            continue;
        std::uint32_t sum = 0;
        for (std::size_t digit = 0; digit < 65536; ++digit) {
            const std::uint32_t here = count[digit];
            count[digit] = sum;
            sum += here;
        }
        for (std::uint64_t key : keys)
            other[count[(key >> shift) & 0xFFFF]++] = key;
        keys.swap(other);
    }
}

// One integer or boolean field: records packed into 64-bit keys (non-null
// flag, value, slot) sorted as numbers.
HugeArray<Slot> sortPacked(const RecordStore& store, std::span<const Slot> records,
                           const KeyField& key)
{
    std::vector<std::uint64_t> packed(records.size());
    const bool boolean = key.type == FieldType::Boolean;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Slot slot = records[i];
        Q_ASSERT(slot < 0x80000000u);
        std::uint64_t value = slot;
        if (!store.isNull(key.field, slot)) {
            const std::uint32_t biased =
                boolean ? std::uint32_t(store.boolean(key.field, slot))
                        : std::uint32_t(store.integer(key.field, slot)) ^ 0x80000000u;
            value |= (std::uint64_t(1) << 63) | (std::uint64_t(biased) << 31);
        }
        packed[i] = value;
    }
    radixSort(packed);
    const bool descending = key.options.testFlag(CompareOption::Descending);
    const auto firstValue = std::partition_point(packed.begin(), packed.end(),
                                                 [](std::uint64_t v) { return (v >> 63) == 0; });
    HugeArray<Slot> order;
    order.reserve(records.size());
    std::vector<Slot> block;
    for (auto part : {std::pair(packed.begin(), firstValue), std::pair(firstValue, packed.end())}) {
        block.clear();
        for (auto it = part.first; it != part.second; ++it)
            block.push_back(Slot(*it & 0x7FFFFFFFu));
        appendBlock(order, block, descending);
    }
    return order;
}

// Below this many records one thread sorts faster.
constexpr std::size_t parallelFrom = 65536;

struct Item
{
    std::uint64_t high;
    std::uint64_t low;
    Slot slot;
    std::uint32_t size; // the key's, as kept
};

bool byWords(const Item& a, const Item& b)
{
    if (a.high != b.high)
        return a.high < b.high;
    if (a.low != b.low)
        return a.low < b.low;
    return a.slot < b.slot;
}

// The range of records of part `part` of `parts`.
std::span<const Slot> partOf(std::span<const Slot> records, std::size_t part, std::size_t parts)
{
    const std::size_t begin = records.size() * part / parts;
    return records.subspan(begin, records.size() * (part + 1) / parts - begin);
}

// Orders the runs of items that agree on both words and whose keys go on by
// their whole keys. Mostly a run is one text repeated, in slot order
// already, which the cores find out between them (the texts are read
// ahead, as they lie anywhere in memory); the rest is sorted through the
// collator, on this thread.
void orderRuns(const RecordStore& store, const CollationKeys::Field& keys, std::span<Item> items)
{
    struct Run
    {
        std::size_t begin;
        std::size_t end;
        std::size_t member; // of its first item in `members`
    };
    std::vector<Run> runs;
    std::vector<Slot> members; // the runs' items, one run after the other
    for (std::size_t run = 0; run < items.size();) {
        std::size_t end = run + 1;
        while (end < items.size() && items[end].high == items[run].high &&
               items[end].low == items[run].low)
            ++end;
        // Equal words are equal keys when the words hold them all.
        const bool settled =
            end - run == 1 ||
            std::all_of(items.begin() + std::ptrdiff_t(run), items.begin() + std::ptrdiff_t(end),
                        [](const Item& item) { return CollationKey::inWords(item.size); });
        if (!settled) {
            runs.push_back(Run{run, end, members.size()});
            for (std::size_t i = run; i < end; ++i)
                members.push_back(items[i].slot);
        }
        run = end;
    }
    std::vector<std::uint8_t> repeated(runs.size());
    const std::size_t parts = runs.size() < 4096 ? 1 : workerCount();
    runParts(parts, [&](std::size_t part) {
        constexpr std::size_t soon = 16;
        constexpr std::size_t sooner = 8;
        const std::size_t last = runs.size() * (part + 1) / parts;
        for (std::size_t r = runs.size() * part / parts; r < last; ++r) {
            std::size_t at = runs[r].member;
            const StoredText text = store.text(keys.field(), members[at]);
            bool same = true;
            for (std::size_t i = runs[r].begin; i < runs[r].end && same; ++i, ++at) {
                if (at + soon < members.size())
                    store.prefetchText(keys.field(), members[at + soon], members[at + sooner]);
                same = store.text(keys.field(), members[at]) == text;
            }
            repeated[r] = same;
        }
    });
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (!repeated[r])
            std::sort(items.begin() + std::ptrdiff_t(runs[r].begin),
                      items.begin() + std::ptrdiff_t(runs[r].end),
                      [&](const Item& a, const Item& b) {
                          const int result = keys.compare(store, a.slot, b.slot);
                          return result != 0 ? result < 0 : a.slot < b.slot;
                      });
}

// The records in ascending order of their keys, nulls first, ties by slot.
// Many records are laid out by the top 16 bits of their keys into buckets,
// each small enough to be sorted in the cache; the cores share the passes
// over the records and the buckets.
HugeArray<Slot> sortAscending(const RecordStore& store, std::span<const Slot> records,
                              const CollationKeys::Field& keys, std::size_t& nullCount)
{
    constexpr std::size_t buckets = 65536;
    const std::size_t parts = records.size() < parallelFrom ? 1 : workerCount();
    std::vector<std::vector<Slot>> nulls(parts);
    HugeArray<Item> items;
    std::vector<std::uint32_t> bucketStart(buckets + 1);
    if (parts == 1) {
        items.reserve(records.size());
        for (const Slot slot : records) {
            const CollationKey& key = keys[slot];
            if (key.isNull())
                nulls[0].push_back(slot);
            else
                items.push_back(Item{key.high, key.low, slot, key.size});
        }
        std::sort(items.begin(), items.end(), byWords);
    } else {
        // Where each part's items of each bucket go: the parts in turn
        // within a bucket.
        std::vector<std::vector<std::uint32_t>> next(parts, std::vector<std::uint32_t>(buckets));
        runParts(parts, [&](std::size_t part) {
            std::vector<std::uint32_t>& count = next[part];
            for (const Slot slot : partOf(records, part, parts)) {
                const CollationKey& key = keys[slot];
                if (key.isNull())
                    nulls[part].push_back(slot);
                else
                    ++count[key.high >> 48];
            }
        });
        std::uint32_t total = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            bucketStart[b] = total;
            for (std::size_t part = 0; part < parts; ++part) {
                const std::uint32_t count = next[part][b];
                next[part][b] = total;
                total += count;
            }
        }
        bucketStart[buckets] = total;
        items.resize(total);
        runParts(parts, [&](std::size_t part) {
            std::vector<std::uint32_t>& at = next[part];
            for (const Slot slot : partOf(records, part, parts)) {
                const CollationKey& key = keys[slot];
                if (!key.isNull())
                    items[at[key.high >> 48]++] = Item{key.high, key.low, slot, key.size};
            }
        });
        // The buckets shared out by the number of items.
        std::vector<std::size_t> firstBucket(parts + 1, buckets);
        firstBucket[0] = 0;
        for (std::size_t part = 1, b = 0; part < parts; ++part) {
            while (b < buckets && bucketStart[b] < total * part / parts)
                ++b;
            firstBucket[part] = b;
        }
        runParts(parts, [&](std::size_t part) {
            for (std::size_t b = firstBucket[part]; b < firstBucket[part + 1]; ++b)
                if (bucketStart[b + 1] - bucketStart[b] > 1)
                    std::sort(items.begin() + bucketStart[b], items.begin() + bucketStart[b + 1],
                              byWords);
        });
    }
    orderRuns(store, keys, std::span<Item>(items.data(), items.size()));
    HugeArray<Slot> order;
    order.reserve(records.size());
    for (const std::vector<Slot>& part : nulls)
        order.append(part.data(), part.size());
    std::sort(order.begin(), order.end());
    nullCount = order.size();
    order.resize(nullCount + items.size());
    Slot* to = order.data() + nullCount;
    for (const Item& item : items)
        *to++ = item.slot;
    return order;
}

// One collated text field: the ascending order, kept with the keys, or
// turned round block by block for descending.
HugeArray<Slot> sortText(const RecordStore& store, std::span<const Slot> records,
                         const KeyField& key, const std::shared_ptr<const Collator>& collator,
                         CollationKeys& cache)
{
    const std::shared_ptr<CollationKeys::Field> keys =
        cache.keysFor(store, key.field, collator, records);
    const HugeArray<Slot>* ascending = keys->ascending(records.size());
    if (!ascending) {
        std::size_t nulls = 0;
        HugeArray<Slot> order = sortAscending(store, records, *keys, nulls);
        keys->keepAscending(std::move(order), nulls);
        ascending = keys->ascending(records.size());
    }
    HugeArray<Slot> order;
    order.resize(ascending->size());
    const std::span<const Slot> from = ascending->view();
    if (!key.options.testFlag(CompareOption::Descending)) {
        std::copy(from.begin(), from.end(), order.begin());
        return order;
    }
    // Nulls stay first; each block is reversed, ties included.
    const std::size_t nulls = keys->ascendingNulls();
    std::reverse_copy(from.begin(), from.begin() + std::ptrdiff_t(nulls), order.begin());
    std::reverse_copy(from.begin() + std::ptrdiff_t(nulls), from.end(),
                      order.begin() + std::ptrdiff_t(nulls));
    return order;
}

// Any list of fields: a comparator over records.
HugeArray<Slot> sortGeneral(const RecordStore& store, std::span<const Slot> records,
                            const KeyComparison& comparison, CollationKeys& cache)
{
    std::vector<std::shared_ptr<CollationKeys::Field>> keys(comparison.size());
    std::vector<KeyField> plain = comparison.keys();
    for (std::size_t k = 0; k < comparison.size(); ++k) {
        plain[k].options &= ~(CompareOptions(CompareOption::Partial) | CompareOption::SkipNull);
        if (isCollatedText(comparison, k))
            keys[k] = cache.keysFor(store, plain[k].field, comparison.sharedCollator(k), records);
    }
    const bool tiesReversed = plain[0].options.testFlag(CompareOption::Descending);
    std::vector<Slot> sorted(records.begin(), records.end());
    Utf16Buffer first;
    Utf16Buffer second;
    std::sort(sorted.begin(), sorted.end(), [&](Slot a, Slot b) {
        for (std::size_t k = 0; k < plain.size(); ++k) {
            int result = 0;
            if (keys[k]) {
                const bool nullA = (*keys[k])[a].isNull();
                const bool nullB = (*keys[k])[b].isNull();
                if (nullA || nullB) {
                    result = int(!nullA) - int(!nullB);
                } else {
                    result = keys[k]->compare(store, a, b);
                    if (plain[k].options.testFlag(CompareOption::Descending))
                        result = -result;
                }
            } else {
                const int field = plain[k].field;
                result = compareField(plain[k], FieldValue::stored(store, field, a, first),
                                      FieldValue::stored(store, field, b, second), nullptr);
            }
            if (result != 0)
                return result < 0;
        }
        return tiesReversed ? a > b : a < b;
    });
    HugeArray<Slot> order;
    order.append(sorted.data(), sorted.size());
    return order;
}

} // namespace

HugeArray<Slot> buildSortOrder(const RecordStore& store, std::span<const Slot> records,
                               const KeyComparison& comparison, CollationKeys* keys)
{
    CollationKeys ownKeys;
    CollationKeys& cache = keys ? *keys : ownKeys;
    if (comparison.size() == 1) {
        const KeyField& key = comparison.keys()[0];
        if (key.type == FieldType::Integer || key.type == FieldType::Boolean)
            return sortPacked(store, records, key);
        if (isCollatedText(comparison, 0))
            return sortText(store, records, key, comparison.sharedCollator(0), cache);
    }
    return sortGeneral(store, records, comparison, cache);
}

} // namespace kelvora
