/*
 * Keeps a table's records column by column: each field has its own arrays indexed by slot, with a
 * null marker per value, and all text lives in one shared byte block reached through 64-bit refs
 * that pack an offset, a size and a Latin-1 bit. Slots are the record numbers; a slot whose
 * status_ entry is freeStatus holds no record and waits on freeSlots_ for reuseSlot, claimSlots or
 * spareSlots. Text writes go through placeText, which overwrites in place when the new text fits
 * and otherwise appends, counting the old bytes as dead. compactText rewrites the block once dead
 * bytes grow large, so pointers into it last only until the next text write.
 */
#include "recordstore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace kelvora {

// Replaces the field set and drops every slot: each column starts empty, so records must be added
// again before any read.
void RecordStore::setFields(std::vector<FieldDef> fields)
{
    fields_ = std::move(fields);
    columns_.clear();
    columns_.resize(fields_.size());
    status_.release();
    freeSlots_.release();
    bytes_.release();
    deadBytes_ = 0;
}

// Drops every record but keeps the fields and their columns, so addSlot starts again at slot 0.
void RecordStore::clear()
{
    for (Column& column : columns_) {
        column.ints.release();
        column.reals.release();
        column.flags.release();
        column.texts.release();
    }
    status_.release();
    freeSlots_.release();
    bytes_.release();
    deadBytes_ = 0;
}

// Reserves only the arrays each field type uses: flags for Integer, Float and Boolean, values for
// Integer and Float, and refs for text.
void RecordStore::reserve(std::size_t records)
{
    status_.reserve(records);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        Column& column = columns_[i];
        switch (fields_[i].type) {
        case FieldType::Integer:
            column.ints.reserve(records);
            column.flags.reserve(records);
            break;
        case FieldType::Float:
            column.reals.reserve(records);
            column.flags.reserve(records);
            break;
        case FieldType::Boolean:
            column.flags.reserve(records);
            break;
        case FieldType::String:
        case FieldType::Memo:
            column.texts.reserve(records);
            break;
        }
    }
}

// The new slot is numbered by the current status_ size and starts with status 0 and every field
// null: ints and reals 0 with flag 1, Boolean at booleanNull, text at nullRef.
Slot RecordStore::addSlot()
{
    const Slot slot = Slot(status_.size());
    status_.push_back(0);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        Column& column = columns_[i];
        switch (fields_[i].type) {
        case FieldType::Integer:
            column.ints.push_back(0);
            column.flags.push_back(1);
            break;
        case FieldType::Float:
            column.reals.push_back(0);
            column.flags.push_back(1);
            break;
        case FieldType::Boolean:
            column.flags.push_back(booleanNull);
            break;
        case FieldType::String:
        case FieldType::Memo:
            column.texts.push_back(nullRef);
            break;
        }
    }
    return slot;
}

// Takes the most recently freed slot first (last in, first out), else appends one; the slot comes
// back with status 0 and every field null.
Slot RecordStore::reuseSlot()
{
    if (freeSlots_.empty())
        return addSlot();
    const Slot slot = freeSlots_.back();
    freeSlots_.pop_back();
    status_[slot] = 0;
    for (int field = 0; field < fieldCount(); ++field)
        setNull(field, slot);
    return slot;
}

// Nulls each field first so its text bytes are counted as dead, then marks the slot free and
// stacks it for reuse.
void RecordStore::freeSlot(Slot slot)
{
    for (int field = 0; field < fieldCount(); ++field)
        setNull(field, slot);
    status_[slot] = freeStatus;
    freeSlots_.push_back(slot);
}

void RecordStore::claimSlots(std::span<const Slot> taken)
{
    if (taken.empty())
        return;
    // Marks the taken slots live and removes them from the free list in one pass, keeping the
    // order of the rest; each taken slot must be below the slot count, and its values stay as
    // freeSlot left them, all null.
    std::vector<bool> claimed(status_.size());
    for (const Slot slot : taken) {
        claimed[slot] = true;
        status_[slot] = 0;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < freeSlots_.size(); ++i)
        if (!claimed[freeSlots_[i]])
            freeSlots_[kept++] = freeSlots_[i];
    freeSlots_.resize(kept);
}

// Lists free slots from the top of the stack down without taking them off; if there are too few,
// new slots are added and freed, so they join the free list too. Example: with free slots 4 and 9
// (9 pushed last) and a count of 3, it returns 9, 4 and a new slot at the current end.
std::vector<Slot> RecordStore::spareSlots(std::size_t count)
{
    std::vector<Slot> spare;
    spare.reserve(count);
    for (std::size_t i = freeSlots_.size(); i > 0 && spare.size() < count; --i)
        spare.push_back(freeSlots_[i - 1]);
    while (spare.size() < count) {
        const Slot slot = addSlot();
        freeSlot(slot);
        spare.push_back(slot);
    }
    return spare;
}

// Integer and Float mark null with a nonzero flag; Boolean keeps null as the flag value
// booleanNull beside 0 and 1; text is null when its ref is nullRef.
bool RecordStore::isNull(int field, Slot slot) const
{
    const Column& column = columns_[field];
    switch (fields_[field].type) {
    case FieldType::Integer:
    case FieldType::Float:
        return column.flags[slot] != 0;
    case FieldType::Boolean:
        return column.flags[slot] == booleanNull;
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    return column.texts[slot] == nullRef;
}

StoredText RecordStore::text(int field, Slot slot) const
{
    const std::uint64_t ref = columns_[field].texts[slot];
    if (ref == nullRef)
        return {};
    // A short text keeps its size in the ref's size bits; when those bits read longSize, the true
    // length sits in the 8 bytes just before the offset.
    const std::uint64_t at = ref & offsetMask;
    std::uint64_t size = (ref >> offsetBits) & longSize;
    if (size == longSize)
        std::memcpy(&size, bytes_.data() + at - 8, 8);
    return StoredText(bytes_.data() + at, std::size_t(size), (ref & latin1Bit) != 0);
}

// Integers widen to 64 bits; text is copied out into a QString.
FieldValue RecordStore::value(int field, Slot slot) const
{
    if (isNull(field, slot))
        return {};
    switch (fields_[std::size_t(field)].type) {
    case FieldType::Integer:
        return std::int64_t(integer(field, slot));
    case FieldType::Boolean:
        return FieldValue(std::in_place_type<bool>, boolean(field, slot));
    case FieldType::Float:
        return FieldValue(std::in_place_type<double>, real(field, slot));
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    return text(field, slot).toString();
}

// Meant for scans: the ref of `soon` is brought in ahead of use, along with the text bytes of
// `sooner`.
void RecordStore::prefetchText(int field, Slot soon, Slot sooner) const
{
    const Column& column = columns_[field];
    __builtin_prefetch(column.texts.data() + soon);
    // Fetched by an earlier call, so this read costs no wait. Address
    // arithmetic only: a null text's offset points nowhere in particular.
    const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
    __builtin_prefetch(reinterpret_cast<const void*>(base + (column.texts[sooner] & offsetMask)));
}

// For text, the old bytes are counted dead before the ref goes null; the block is not shrunk here.
void RecordStore::setNull(int field, Slot slot)
{
    Column& column = columns_[field];
    switch (fields_[field].type) {
    case FieldType::Integer:
        column.ints[slot] = 0;
        column.flags[slot] = 1;
        return;
    case FieldType::Float:
        column.reals[slot] = 0;
        column.flags[slot] = 1;
        return;
    case FieldType::Boolean:
        column.flags[slot] = booleanNull;
        return;
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    freeText(column.texts[slot]);
    column.texts[slot] = nullRef;
}

// A value write clears the null flag; setBoolean needs no separate step, as writing 0 or 1
// replaces booleanNull.
void RecordStore::setInteger(int field, Slot slot, std::int32_t value)
{
    columns_[field].ints[slot] = value;
    columns_[field].flags[slot] = 0;
}

void RecordStore::setBoolean(int field, Slot slot, bool value)
{
    columns_[field].flags[slot] = value ? 1 : 0;
}

void RecordStore::setReal(int field, Slot slot, double value)
{
    columns_[field].reals[slot] = value;
    columns_[field].flags[slot] = 0;
}

void RecordStore::setText(int field, Slot slot, QStringView value)
{
    // The stored form (Latin-1 or not, and its byte count) is worked out first, so placeText can
    // reserve exactly that room before encoding.
    const StoredForm form = storedForm(value);
    encodeStored(value, form, placeText(field, slot, form.bytes, form.latin1));
}

void RecordStore::setText(int field, Slot slot, const StoredText& value)
{
    const std::uint8_t* from = value.bytes();
    std::vector<std::uint8_t> copy;
    if (value.byteSize() > 0 && from >= bytes_.data() && from < bytes_.data() + bytes_.size()) {
        // Placing the text may move or pack the block it lies in.
        copy.assign(from, from + value.byteSize());
        from = copy.data();
    }
    std::uint8_t* to = placeText(field, slot, value.byteSize(), value.isLatin1());
    if (value.byteSize() > 0)
        std::memcpy(to, from, value.byteSize());
}

// Only counts the bytes as dead and leaves the ref to the caller; a long text adds its 8-byte
// length prefix as well.
void RecordStore::freeText(std::uint64_t ref)
{
    if (ref == nullRef)
        return;
    const std::uint64_t size = (ref >> offsetBits) & longSize;
    if (size == longSize) {
        std::uint64_t longLength = 0;
        std::memcpy(&longLength, bytes_.data() + (ref & offsetMask) - 8, 8);
        deadBytes_ += std::size_t(longLength) + 8;
    } else {
        deadBytes_ += std::size_t(size);
    }
}

std::uint8_t* RecordStore::placeText(int field, Slot slot, std::size_t size, bool latin1)
{
    std::uint64_t& ref = columns_[field].texts[slot];
    const std::uint64_t form = latin1 ? latin1Bit : 0;
    if (ref != nullRef) {
        const std::uint64_t old = (ref >> offsetBits) & longSize;
        // Only short texts are rewritten in place, and a long one always moves. Example: a 10-byte
        // text rewritten with 6 bytes keeps its offset and adds 4 dead bytes.
        if (old != longSize && size <= old) {
            // Overwrite in place: edits that shorten a text leave no garbage behind.
            deadBytes_ += std::size_t(old - size);
            ref = form | std::uint64_t(size) << offsetBits | (ref & offsetMask);
            return bytes_.data() + (ref & offsetMask);
        }
        freeText(ref);
    }
    // Cleared before a possible compaction so the old text, already counted dead, is not copied
    // into the packed block.
    ref = nullRef;
    // Compacts only when dead bytes pass 1 MiB and half the block, so small edits do not rewrite
    // the whole block each time.
    if (deadBytes_ > (std::size_t(1) << 20) && deadBytes_ > bytes_.size() / 2)
        compactText();
    // A text of longSize bytes or more gets an 8-byte length prefix and longSize in its size bits.
    const bool isLong = size >= longSize;
    const std::size_t needed = size + (isLong ? 8 : 0);
    // The offset must fit under offsetMask; a write that would grow the block past it fails with
    // bad_alloc instead.
    if (bytes_.size() + needed > offsetMask)
        throw std::bad_alloc();
    // Growing may move the block, so earlier pointers and StoredText views into it go stale.
    bytes_.resize(bytes_.size() + needed);
    std::uint8_t* at = bytes_.data() + bytes_.size() - needed;
    if (isLong) {
        const std::uint64_t length = size;
        std::memcpy(at, &length, 8);
        at += 8;
    }
    const std::uint64_t offset = std::uint64_t(at - bytes_.data());
    ref = form | (isLong ? longSize : std::uint64_t(size)) << offsetBits | offset;
    return at;
}

// Copies each live text, prefix included, into a new block in field-then-slot order and repoints
// its ref; free slots are skipped because their refs are null. Slack left by in-place shortening
// is not copied, which is why dead bytes reset to zero.
void RecordStore::compactText()
{
    HugeArray<std::uint8_t> packed;
    packed.reserve(bytes_.size() - deadBytes_);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!fields_[i].isText())
            continue;
        Column& column = columns_[i];
        for (std::size_t slot = 0; slot < status_.size(); ++slot) {
            std::uint64_t& ref = column.texts[slot];
            if (ref == nullRef)
                continue;
            std::uint64_t at = ref & offsetMask;
            std::uint64_t size = (ref >> offsetBits) & longSize;
            if (size == longSize) {
                std::memcpy(&size, bytes_.data() + at - 8, 8);
                at -= 8;
                size += 8;
            }
            // The new offset skips the copied prefix, so for a long text it points 8 bytes past
            // where its copy begins in the packed block.
            const std::uint64_t moved = packed.size() + ((ref & offsetMask) - at);
            packed.append(bytes_.data() + at, std::size_t(size));
            ref = (ref & ~offsetMask) | moved;
        }
    }
    bytes_.swap(packed);
    deadBytes_ = 0;
}

// Counted by capacity, so reserved but unused room is included; each ref counts as 8 bytes, each
// int as 4, each real as 8 and each flag as 1.
std::size_t RecordStore::memoryBytes() const
{
    std::size_t bytes = status_.capacity() + bytes_.capacity();
    for (const Column& column : columns_)
        bytes += column.ints.capacity() * 4 + column.reals.capacity() * 8 +
                 column.flags.capacity() + column.texts.capacity() * 8;
    return bytes;
}

} // namespace kelvora
