/*
 * Converts texts between UTF-16 and the record store's byte form, and answers questions about
 * stored text without always decoding it. StoredText is a view over stored bytes: it counts code
 * units, decodes to UTF-16 or QString, and compares, all from the bytes. HeldText wraps either a
 * StoredText or a UTF-16 view and reads only as much of a stored text as a length or prefix
 * question needs. On the write path, storedForm computes the byte size and form first, and
 * encodeStored must then write exactly that many bytes in that form. isPlainUtf8 checks stored
 * bytes for a lone surrogate.
 */
#include "storedtext.h"

#include <algorithm>
#include <cstring>

namespace kelvora {

namespace {

// UTF-16 high and low surrogate ranges; one of each, in order, is a single code point above
// 0xFFFF.
bool isHigh(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLow(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

qsizetype StoredText::size() const
{
    // Latin-1 keeps one byte per code unit. For UTF-8, "é" is C3 A9 and counts 1, because A9 is a
    // continuation byte; F0 9F 98 80 counts 2.
    if (latin1_)
        return qsizetype(size_);
    // One code unit for each byte that starts a character, two for the
    // four-byte ones.
    qsizetype units = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        const std::uint8_t b = bytes_[i];
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

std::size_t StoredText::utf8ToUtf16(char16_t* out, std::size_t limit) const
{
    std::size_t count = 0;
    std::size_t i = 0;
    // The lead byte sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. A lone surrogate was written as three bytes, so it comes back as the same
    // single unit.
    while (i < size_ && count < limit) {
        const unsigned b = bytes_[i];
        if (b < 0x80) {
            out[count++] = char16_t(b);
            i += 1;
        } else if (b < 0xE0) {
            out[count++] = char16_t((b & 0x1F) << 6 | (bytes_[i + 1] & 0x3F));
            i += 2;
        } else if (b < 0xF0) {
            out[count++] =
                char16_t((b & 0x0F) << 12 | (bytes_[i + 1] & 0x3F) << 6 | (bytes_[i + 2] & 0x3F));
            i += 3;
        } else {
            // Subtracting 0x10000 leaves 20 bits, split ten and ten; U+1F600 gives c = 0xF600, so
            // 0xD83D then 0xDE00.
            const char32_t c = char32_t((b & 0x07) << 18 | (bytes_[i + 1] & 0x3F) << 12 |
                                        (bytes_[i + 2] & 0x3F) << 6 | (bytes_[i + 3] & 0x3F)) -
                               0x10000;
            out[count++] = char16_t(0xD800 + (c >> 10));
            // When the limit falls between the two halves, only the high surrogate is written.
            if (count < limit)
                out[count++] = char16_t(0xDC00 + (c & 0x3FF));
            i += 4;
        }
    }
    return count;
}

QStringView StoredText::toUtf16(Utf16Buffer& buffer) const
{
    // Sizing by bytes is enough, because a text never has more code units than bytes.
    buffer.resize(qsizetype(size_));
    const std::size_t count = toUtf16(buffer.data(), size_);
    return QStringView(buffer.data(), qsizetype(count));
}

QString StoredText::toString() const
{
    if (latin1_)
        return QString::fromLatin1(reinterpret_cast<const char*>(bytes_), qsizetype(size_));
    QString text(qsizetype(size_), Qt::Uninitialized);
    const std::size_t count = toUtf16(reinterpret_cast<char16_t*>(text.data()), size_);
    text.truncate(qsizetype(count));
    return text;
}

bool operator==(const StoredText& a, const StoredText& b)
{
    // Byte equality suffices because each text has exactly one stored form; at size zero memcmp is
    // skipped, so an empty text's pointer is never read.
    return a.latin1_ == b.latin1_ && a.size_ == b.size_ &&
           (a.size_ == 0 || std::memcmp(a.bytes_, b.bytes_, a.size_) == 0);
}

bool operator==(const StoredText& a, QStringView b)
{
    // A view with more units than this text has bytes cannot match, so it is rejected before any
    // decoding.
    if (std::size_t(b.size()) > a.size_)
        return false;
    if (a.latin1_) {
        if (std::size_t(b.size()) != a.size_)
            return false;
        for (std::size_t i = 0; i < a.size_; ++i)
            if (a.bytes_[i] != b[qsizetype(i)].unicode())
                return false;
        return true;
    }
    // UTF-8 text is decoded in full and then compared as UTF-16.
    Utf16Buffer buffer;
    return a.toUtf16(buffer) == b;
}

bool HeldText::longerThan(qsizetype units) const
{
    if (!isStored_)
        return utf16_.size() > units;
    // Any stored text, even an empty one, counts as longer than a negative count.
    if (units < 0)
        return true;
    // A code unit takes one to three bytes, so the byte count bounds the
    // count of code units on both sides.
    const std::size_t bytes = stored_.byteSize();
    // With 10 bytes and units = 4, neither bound decides, so the code units are counted; only this
    // middle case is linear in the text.
    if (bytes <= std::size_t(units))
        return false;
    if (bytes > std::size_t(units) * 3)
        return true;
    return stored_.size() > units;
}

QString HeldText::left(qsizetype count) const
{
    if (count <= 0)
        return {};
    if (!isStored_)
        return utf16_.first(std::min(count, utf16_.size())).toString();
    // At most `count` units come from at most that many bytes, so the allocation never needs to
    // exceed the byte size.
    const std::size_t limit = std::min(std::size_t(count), stored_.byteSize());
    QString text(qsizetype(limit), Qt::Uninitialized);
    const std::size_t written = stored_.toUtf16(reinterpret_cast<char16_t*>(text.data()), limit);
    text.truncate(qsizetype(written));
    return text;
}

StoredForm storedForm(QStringView text)
{
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const std::size_t count = std::size_t(text.size());
    char16_t high = 0;
    // The OR of all units stays below 0x100 only if every unit does, which makes the text Latin-1.
    for (std::size_t i = 0; i < count; ++i)
        high |= units[i];
    if (high < 0x100)
        return {count, true};
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (isHigh(c) && i + 1 < count && isLow(units[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return {bytes, false};
}

void encodeStored(QStringView text, StoredForm form, std::uint8_t* out)
{
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const std::size_t count = std::size_t(text.size());
    if (form.latin1) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = std::uint8_t(units[i]);
        return;
    }
    // The byte counts written here must match storedForm's, which sized `out`.
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            *out++ = std::uint8_t(c);
        } else if (c < 0x800) {
            *out++ = std::uint8_t(0xC0 | c >> 6);
            *out++ = std::uint8_t(0x80 | (c & 0x3F));
        } else if (isHigh(c) && i + 1 < count && isLow(units[i + 1])) {
            const char32_t code = 0x10000 + (char32_t(c - 0xD800) << 10) + (units[++i] - 0xDC00);
            *out++ = std::uint8_t(0xF0 | code >> 18);
            *out++ = std::uint8_t(0x80 | ((code >> 12) & 0x3F));
            *out++ = std::uint8_t(0x80 | ((code >> 6) & 0x3F));
            *out++ = std::uint8_t(0x80 | (code & 0x3F));
        } else {
            *out++ = std::uint8_t(0xE0 | c >> 12);
            *out++ = std::uint8_t(0x80 | ((c >> 6) & 0x3F));
            *out++ = std::uint8_t(0x80 | (c & 0x3F));
        }
    }
}

bool isPlainUtf8(const std::uint8_t* bytes, std::size_t size)
{
    // A surrogate's three bytes begin ED A0..ED BF.
    for (const std::uint8_t* at = bytes; size > 0;) {
        // In well-formed UTF-8, ED is followed by 80..9F, so a next byte of A0 or above marks an
        // encoded surrogate. The check `skipped < size` makes sure that next byte exists.
        const auto* found = static_cast<const std::uint8_t*>(std::memchr(at, 0xED, size));
        if (!found)
            return true;
        const std::size_t skipped = std::size_t(found - at) + 1;
        if (skipped < size && found[1] >= 0xA0)
            return false;
        at = found + 1;
        size -= skipped;
    }
    return true;
}

} // namespace kelvora
