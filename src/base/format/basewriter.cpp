// Writing a base: the table's definitions and its records in the current
// order.
#include "basefile.h"
#include "basetags.h"
#include "extendedfloat.h"
#include "failure.h"
#include "pointtable.h"

#include <QIODevice>
#include <QStringEncoder>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvora {

using namespace basefile;

namespace {

// Collects the stream's bytes in a buffer of the format's size and writes it to the device when it
// is full and on flush(). Each value is a tag byte followed by its bytes, with lengths and
// multi-byte integers little-endian. Bytes still in the buffer reach the device only through
// flush(), so writing must end with it.
class Writer
{
public:
    Writer(QIODevice& device, std::size_t bufferSize)
        : device_(device), buffer_(new std::uint8_t[bufferSize]), capacity_(bufferSize)
    {}

    void byte(std::uint8_t value)
    {
        if (used_ == capacity_)
            flush();
        buffer_[used_++] = value;
    }
    void bytes(const void* data, std::size_t count)
    {
        const auto* from = static_cast<const std::uint8_t*>(data);
        while (count > 0) {
            if (used_ == capacity_)
                flush();
            const std::size_t chunk = std::min(count, capacity_ - used_);
            std::memcpy(buffer_.get() + used_, from, chunk);
            used_ += chunk;
            from += chunk;
            count -= chunk;
        }
    }

    void integer(std::int64_t value)
    {
        // The smallest tag that holds the value is chosen: 100 takes 2 bytes, 300 becomes tagInt16
        // then 0x2C 0x01, and 40000 takes tagInt32 and four bytes.
        if (value >= -128 && value <= 127) {
            std::uint8_t out[2] = {tagInt8, std::uint8_t(value)};
            bytes(out, 2);
        } else if (value >= -32768 && value <= 32767) {
            std::uint8_t out[3] = {tagInt16, std::uint8_t(value), std::uint8_t(value >> 8)};
            bytes(out, 3);
        } else {
            byte(tagInt32);
            length32(std::uint32_t(value));
        }
    }
    void boolean(bool value) { byte(value ? tagTrue : tagFalse); }
    void real(double value)
    {
        std::uint8_t out[11];
        out[0] = tagExtended;
        // An extended value is the tag and ten bytes.
        doubleToExtended(value, out + 1);
        bytes(out, 11);
    }

    // ASCII text is written as it is, anything else as UTF-8.
    void text(QStringView value)
    {
        const char16_t* chars = reinterpret_cast<const char16_t*>(value.utf16());
        const std::size_t count = std::size_t(value.size());
        char16_t high = 0;
        // ORing every UTF-16 unit gives a value below 0x80 only when all units are ASCII.
        for (std::size_t i = 0; i < count; ++i)
            high |= chars[i];
        if (high < 0x80) {
            // Up to 255 characters fit the one-byte length of tagString; longer ASCII text takes
            // tagLongString with a four-byte length.
            if (count <= 255) {
                byte(tagString);
                byte(std::uint8_t(count));
            } else {
                byte(tagLongString);
                length32(std::uint32_t(count));
            }
            std::size_t done = 0;
            // ASCII characters are narrowed one by one straight into the buffer, flushing when it
            // fills, so no temporary copy is made.
            while (done < count) {
                if (used_ == capacity_)
                    flush();
                const std::size_t chunk = std::min(count - done, capacity_ - used_);
                std::uint8_t* to = buffer_.get() + used_;
                for (std::size_t i = 0; i < chunk; ++i)
                    to[i] = std::uint8_t(chars[done + i]);
                used_ += chunk;
                done += chunk;
            }
            return;
        }
        const std::size_t space = std::size_t(utf8_.requiredSpace(value.size()));
        // The scratch buffer grows to at least the encoder's bound and at least doubles, so a run
        // of ever longer texts does not resize it each time.
        if (utf8Scratch_.size() < space)
            utf8Scratch_.resize(std::max(space, utf8Scratch_.size() * 2));
        char* end = utf8_.appendToBuffer(utf8Scratch_.data(), value);
        const std::size_t length = std::size_t(end - utf8Scratch_.data());
        byte(tagUtf8String);
        length32(std::uint32_t(length));
        bytes(utf8Scratch_.data(), length);
    }

    // A stored text, written as text() writes its UTF-16 form: ASCII as it
    // is, anything else as UTF-8, which the stored bytes mostly are already.
    void storedText(const StoredText& value)
    {
        const std::uint8_t* from = value.bytes();
        const std::size_t count = value.byteSize();
        if (value.isLatin1()) {
            std::uint8_t high = 0;
            for (std::size_t i = 0; i < count; ++i)
                high |= from[i];
            if (high < 0x80) {
                if (count <= 255) {
                    byte(tagString);
                    byte(std::uint8_t(count));
                } else {
                    byte(tagLongString);
                    length32(std::uint32_t(count));
                }
                bytes(from, count);
                return;
            }
            // Latin-1 letters above ASCII take two bytes in UTF-8.
            if (utf8Scratch_.size() < count * 2)
                utf8Scratch_.resize(std::max(count * 2, utf8Scratch_.size() * 2));
            std::size_t length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t b = from[i];
                if (b < 0x80) {
                    utf8Scratch_[length++] = char(b);
                } else {
                    // A Latin-1 byte above ASCII becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
                    utf8Scratch_[length++] = char(0xC0 | b >> 6);
                    utf8Scratch_[length++] = char(0x80 | (b & 0x3F));
                }
            }
            byte(tagUtf8String);
            length32(std::uint32_t(length));
            bytes(utf8Scratch_.data(), length);
            return;
        }
        // Stored bytes that are not Latin-1 are written unchanged when isPlainUtf8 accepts them;
        // otherwise they go back to UTF-16 and through text().
        if (isPlainUtf8(from, count)) {
            byte(tagUtf8String);
            length32(std::uint32_t(count));
            bytes(from, count);
            return;
        }
        // A lone surrogate: the encoder decides what becomes of it.
        Utf16Buffer units;
        text(value.toUtf16(units));
    }

    void flush()
    {
        std::size_t done = 0;
        // A device write may take fewer bytes than offered, so this loops until all are written; a
        // return of 0 or less is a write error.
        while (done < used_) {
            const qint64 wrote = device_.write(reinterpret_cast<const char*>(buffer_.get()) + done,
                                               qint64(used_ - done));
            if (wrote <= 0)
                throw DatabaseError(writeErrorMessage);
            done += std::size_t(wrote);
        }
        used_ = 0;
    }

private:
    void length32(std::uint32_t value)
    {
        std::uint8_t out[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                               std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
        bytes(out, 4);
    }

    QIODevice& device_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::vector<char> utf8Scratch_;
    QStringEncoder utf8_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

void writeTable(const PointTable& table, Writer& out)
{
    // The layout is what the loader reads at currentVersion: signature, version, definitions list,
    // empty index list, then the records list.
    out.bytes("TPF0", 4);
    out.integer(currentVersion);

    out.byte(tagList);
    for (const FieldDef& def : table.fields()) {
        // Each definition is written with all ten values of the current version, kind and default
        // expression included, in the order the loader reads them.
        out.text(def.name);
        out.text(def.typeName.isEmpty() ? defaultTypeName(def.type) : def.typeName);
        out.integer(def.size);
        out.text(def.displayName());
        out.text(def.editMask);
        out.integer(def.effectiveDisplayWidth());
        out.boolean(def.required);
        out.boolean(def.readOnly);
        out.text(def.kind.isEmpty() ? QStringLiteral("Data") : def.kind);
        out.text(def.defaultExpression);
    }
    out.byte(tagEnd);

    // No index definitions.
    out.byte(tagList);
    out.byte(tagEnd);

    const RecordStore& store = table.store();
    const int fields = table.fieldCount();
    out.byte(tagList);
    for (const Slot slot : table.currentOrder()) {
        const std::uint8_t status = store.status(slot);
        // Status 3 marks a deleted record, which is never written.
        if (status == 3)
            continue;
        // Each record is a list of its status and one null flag per field; no older versions are
        // written, so the end tag follows the values directly.
        out.byte(tagList);
        out.integer(status);
        for (int field = 0; field < fields; ++field) {
            if (store.isNull(field, slot)) {
                // tagTrue marks a null field with nothing after it; tagFalse is followed by the
                // value.
                out.byte(tagTrue);
                continue;
            }
            out.byte(tagFalse);
            switch (store.field(field).type) {
            case FieldType::Integer:
                out.integer(store.integer(field, slot));
                break;
            case FieldType::Boolean:
                out.boolean(store.boolean(field, slot));
                break;
            case FieldType::Float:
                out.real(store.real(field, slot));
                break;
            case FieldType::String:
            case FieldType::Memo:
                out.storedText(store.text(field, slot));
                break;
            }
        }
        out.byte(tagEnd);
    }
    out.byte(tagEnd);
    // The final flush sends the remaining buffered bytes; without it, a table whose bytes fit in
    // one buffer would write nothing.
    out.flush();
}

} // namespace

void writeBase(const PointTable& table, QIODevice& device, const BaseFileFormat& format)
{
    // The closed check comes before the Writer is built, so a closed table fails without
    // allocating the buffer or writing a byte.
    if (!table.isOpen())
        throw DatabaseError(closedMessage);
    Writer out(device, std::size_t(format.bufferSize()));
    writeTable(table, out);
}

} // namespace kelvora
