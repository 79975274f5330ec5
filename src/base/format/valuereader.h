/*
 * Reads tagged values from a ByteReader: a one-byte tag selects an 8-, 16- or 32-bit integer, a
 * 64-bit integer, an 80-bit extended real, a truth value, or text as 8-bit Windows-1251, UTF-8 or
 * little-endian UTF-16 with a one- or four-byte length. Text is returned either as UTF-16 appended
 * to a caller's vector or in the StoredText form. Both text paths grow the caller's vector and
 * advance a caller-held `used` count. The scratch_, units_ and names_ buffers are members reused
 * across calls, so repeated reads stop allocating once they have grown.
 */
#pragma once

#include "basereader.h"
#include "extendedfloat.h"
#include "storedtext.h"
#include "windows1251.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvora::basefile {

// Decodes the tagged values of a base file.
class ValueReader
{
public:
    explicit ValueReader(ByteReader& in) : in_(in) {}

    // Reads the tag itself; integerAfter serves callers that have already taken the tag, as real()
    // does for the integer tags.
    std::int64_t integer() { return integerAfter(in_.byte()); }
    // Integers are little-endian two's complement, sign-extended to 64 bits: tagInt16 with bytes
    // FE FF gives 0xFFFE, read as int16 -2. Any other tag, tagInt64 included, is refused with
    // DatabaseError.
    std::int64_t integerAfter(std::uint8_t tag)
    {
        std::uint8_t bytes[4];
        switch (tag) {
        case tagInt8:
            return std::int8_t(in_.byte());
        case tagInt16:
            in_.read(bytes, 2);
            return std::int16_t(std::uint16_t(bytes[0] | bytes[1] << 8));
        case tagInt32:
            in_.read(bytes, 4);
            return std::int32_t(std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24);
        default:
            throw DatabaseError(badValueMessage);
        }
    }

    // Consumes one tag byte; every tag other than tagTrue, valid or not, reads as false.
    bool boolean() { return in_.byte() == tagTrue; }

    double real()
    {
        // Takes an extended real, a 64-bit integer or any tag integerAfter takes; 64-bit integers
        // above 2^53 in magnitude are rounded by the conversion to double.
        const std::uint8_t tag = in_.byte();
        if (tag == tagExtended) {
            std::uint8_t bytes[10];
            in_.read(bytes, 10);
            return extendedToDouble(bytes);
        }
        if (tag == tagInt64) {
            std::uint8_t bytes[8];
            in_.read(bytes, 8);
            std::uint64_t raw = 0;
            // Builds the little-endian value from the last byte down: bytes 01 00 00 00 00 00 00
            // 00 give 1.
            for (int i = 7; i >= 0; --i)
                raw = raw << 8 | bytes[i];
            return double(std::int64_t(raw));
        }
        return double(integerAfter(tag));
    }

    // Reads a text value and appends its characters to `out`; returns how
    // many were appended.
    std::size_t text(std::vector<char16_t>& out, std::size_t& used)
    {
        // Short strings carry a one-byte length of at most 255 bytes, the other forms a 32-bit
        // little-endian one; for tagWideString the length counts UTF-16 units, not bytes.
        const std::uint8_t tag = in_.byte();
        std::uint32_t length = 0;
        switch (tag) {
        case tagString:
            length = in_.byte();
            return eightBit(length, out, used);
        case tagLongString:
            length = length32();
            return eightBit(length, out, used);
        case tagUtf8String: {
            length = length32();
            in_.require(length);
            const std::uint8_t* bytes = in_.view(length, scratch_);
            return utf8(bytes, length, out, used);
        }
        case tagWideString:
            return wide(length32(), out, used);
        default:
            throw DatabaseError(badValueMessage);
        }
    }

    // Reads a text value into `out` from `used` on in its stored form
    // (StoredText), cut to `limit` UTF-16 code units; returns its size in
    // bytes and tells whether it is Latin-1.
    std::size_t storedText(std::vector<std::uint8_t>& out, std::size_t& used, std::size_t limit,
                           bool& latin1)
    {
        const std::uint8_t tag = in_.byte();
        std::uint32_t length = 0;
        std::size_t unitCount = 0; // of the UTF-16 form in units_
        switch (tag) {
        case tagString:
        case tagLongString: {
            length = tag == tagString ? in_.byte() : length32();
            in_.require(length);
            const std::uint8_t* bytes = in_.view(length, scratch_);
            std::uint8_t high = 0;
            for (std::uint32_t i = 0; i < length; ++i)
                high |= bytes[i];
            // Only when no byte has its high bit set: ASCII bytes are the same in Windows-1251 and
            // in the stored form, so they are copied and cut to `limit` bytes, one byte per unit.
            if (high < 0x80) {
                // ASCII is its own stored form.
                const std::size_t kept = std::min<std::size_t>(length, limit);
                grow(out, used + kept);
                if (kept > 0)
                    std::memcpy(out.data() + used, bytes, kept);
                used += kept;
                latin1 = true;
                return kept;
            }
            // 8-bit text with high bytes is decoded through Windows-1251 into units_ from its
            // start and finished after the switch.
            eightBit(bytes, length, units_, unitCount);
            break;
        }
        case tagUtf8String: {
            length = length32();
            in_.require(length);
            const std::uint8_t* bytes = in_.view(length, scratch_);
            std::size_t units = 0;
            // The UTF-8 bytes are kept only if the whole text fits `limit`; longer text goes
            // through UTF-16 in units_ so that it can be cut at a unit count.
            if (plainUtf8(bytes, length, units, latin1) && units <= limit) {
                // Well-formed UTF-8 is kept as it is, or as Latin-1 when
                // every character fits.
                if (length == 0) {
                    // An empty text is reported as Latin-1 without touching `out`.
                    latin1 = true;
                    return 0;
                }
                // `length` bytes suffice for either branch: the Latin-1 form takes one byte per
                // character, never more than its UTF-8.
                grow(out, used + length);
                std::uint8_t* to = out.data() + used;
                if (!latin1) {
                    std::memcpy(to, bytes, length);
                    used += length;
                    return length;
                }
                // plainUtf8 has checked every pair, so each lead here is C2 or C3 and its next
                // byte exists: C3 A9 folds to (3 << 6) | 0x29 = E9.
                for (std::uint32_t i = 0; i < length; ++i) {
                    const std::uint8_t b = bytes[i];
                    if (b < 0x80) {
                        *to++ = b;
                    } else {
                        *to++ = std::uint8_t((b & 0x1F) << 6 | (bytes[i + 1] & 0x3F));
                        ++i;
                    }
                }
                // The Latin-1 form holds `units` bytes, one per character, since every character
                // here is a single unit.
                used += units;
                return units;
            }
            // Malformed or four-byte UTF-8, or text over the limit, is decoded in full into
            // units_.
            utf8(bytes, length, units_, unitCount);
            break;
        }
        case tagWideString:
            wide(length32(), units_, unitCount);
            break;
        default:
            throw DatabaseError(badValueMessage);
        }
        // The three non-ASCII paths meet here: the UTF-16 in units_ is cut to `limit` units,
        // measured by storedForm, and encoded at the end of `out`.
        const QStringView text(units_.data(), qsizetype(std::min(unitCount, limit)));
        const StoredForm form = storedForm(text);
        grow(out, used + form.bytes);
        encodeStored(text, form, out.data() + used);
        used += form.bytes;
        latin1 = form.latin1;
        return form.bytes;
    }

    // Decodes into names_ from its start each time; the QString copies the units, so names_ is
    // free for the next call.
    QString text()
    {
        std::size_t used = 0;
        const std::size_t count = text(names_, used);
        return QString(reinterpret_cast<const QChar*>(names_.data()), qsizetype(count));
    }

private:
    // Little-endian: bytes 10 00 00 00 give 16.
    std::uint32_t length32()
    {
        std::uint8_t bytes[4];
        in_.read(bytes, 4);
        return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
               std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    }

    // A count no decoding can produce, since decodeUtf8 writes at most one unit per input byte.
    static constexpr std::size_t invalidUtf8 = ~std::size_t(0);

    // Decodes UTF-8 into `out` from `used` on; returns the code units written.
    std::size_t utf8(const std::uint8_t* bytes, std::uint32_t length, std::vector<char16_t>& out,
                     std::size_t& used)
    {
        // Room for the larger of the fast path's one unit per byte and the decoder's own worst
        // case, so either can write without checking.
        const std::size_t at = used;
        grow(out, used + std::max<std::size_t>(
                             length, std::size_t(utf8_.requiredSpace(qsizetype(length)))));
        // The fast path writes into `out` before it knows the text is well formed; on failure the
        // general decoder overwrites the same range from `at`.
        const std::size_t fast = decodeUtf8(bytes, length, out.data() + at);
        if (fast != invalidUtf8) {
            used = at + fast;
            return fast;
        }
        QChar* begin = reinterpret_cast<QChar*>(out.data() + at);
        QChar* end = utf8_.appendToBuffer(
            begin, QByteArrayView(reinterpret_cast<const char*>(bytes), qsizetype(length)));
        used = at + std::size_t(end - begin);
        return used - at;
    }

    // Reads `length` UTF-16 code units (little-endian) into `out`.
    std::size_t wide(std::uint32_t length, std::vector<char16_t>& out, std::size_t& used)
    {
        // The byte count is formed in 64 bits, so a 32-bit length cannot wrap when doubled before
        // the check.
        in_.require(std::uint64_t(length) * 2);
        const std::uint8_t* bytes = in_.view(std::size_t(length) * 2, scratch_);
        grow(out, used + length);
        char16_t* to = out.data() + used;
        for (std::uint32_t i = 0; i < length; ++i)
            to[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
        used += length;
        return length;
    }

    // Whether the bytes are the well-formed UTF-8 that decodeUtf8 takes, so
    // that they are already the stored form; counts their code units and
    // tells whether every character fits Latin-1.
    static bool plainUtf8(const std::uint8_t* in, std::size_t length, std::size_t& units,
                          bool& latin1)
    {
        std::size_t count = 0;
        unsigned leads = 0; // of the characters above ASCII
        std::size_t i = 0;
        while (i < length) {
            const unsigned b = in[i];
            if (b < 0x80) {
                ++i;
            } else if ((b & 0xE0) == 0xC0) {
                // Leads C0 and C1 would be overlong encodings of ASCII and are refused, as in
                // decodeUtf8.
                if (i + 1 >= length || (in[i + 1] & 0xC0) != 0x80 || b < 0xC2)
                    return false;
                // OR-ing the leads gathers their bits; any lead other than C2 or C3, whether a
                // two-byte lead from C4 up or any three-byte lead, sets one of the bits 3C tested
                // below.
                leads |= b;
                i += 2;
            } else if ((b & 0xF0) == 0xE0) {
                if (i + 2 >= length || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80)
                    return false;
                const unsigned c = (b & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F);
                // Overlong three-byte forms below U+0800 and encoded surrogates are refused;
                // four-byte leads fall to the last branch.
                if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                    return false;
                leads |= b;
                i += 3;
            } else {
                return false;
            }
            // Each accepted character is one UTF-16 unit, since no four-byte form gets this far.
            ++count;
        }
        units = count;
        // Only C2 and C3 lead characters up to U+00FF.
        latin1 = (leads & 0x3C) == 0;
        return true;
    }

    // Well-formed UTF-8 of one to three bytes a character, the whole of
    // ordinary text; anything else (four-byte forms, malformed bytes) is
    // left to the general decoder. Returns the characters written.
    static std::size_t decodeUtf8(const std::uint8_t* in, std::size_t length, char16_t* out)
    {
        std::size_t count = 0;
        std::size_t i = 0;
        while (i < length) {
            const unsigned b = in[i];
            if (b < 0x80) {
                out[count++] = char16_t(b);
                ++i;
            } else if ((b & 0xE0) == 0xC0) {
                if (i + 1 >= length || (in[i + 1] & 0xC0) != 0x80 || b < 0xC2)
                    return invalidUtf8;
                // Two-byte form: C3 A9 gives (3 << 6) | 0x29 = U+00E9.
                out[count++] = char16_t((b & 0x1F) << 6 | (in[i + 1] & 0x3F));
                i += 2;
            } else if ((b & 0xF0) == 0xE0) {
                if (i + 2 >= length || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80)
                    return invalidUtf8;
                // Three-byte form: E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = U+20AC.
                const unsigned c = (b & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F);
                if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                    return invalidUtf8;
                out[count++] = char16_t(c);
                i += 3;
            } else {
                return invalidUtf8;
            }
        }
        return count;
    }

    // `out.size()` serves as capacity while the caller's `used` marks the filled part; growth at
    // least doubles, so many appends cost amortized linear time, and the vector never shrinks.
    template <typename T> static void grow(std::vector<T>& out, std::size_t size)
    {
        if (out.size() < size)
            out.resize(std::max(size, out.size() * 2));
    }

    std::size_t eightBit(std::uint32_t length, std::vector<char16_t>& out, std::size_t& used)
    {
        in_.require(length);
        return eightBit(in_.view(length, scratch_), length, out, used);
    }

    std::size_t eightBit(const std::uint8_t* bytes, std::uint32_t length,
                         std::vector<char16_t>& out, std::size_t& used)
    {
        std::uint8_t high = 0;
        for (std::uint32_t i = 0; i < length; ++i)
            high |= bytes[i];
        // Any high byte sends the whole text to the Windows-1251 decoder; pure ASCII is widened
        // byte by byte, which gives the same characters.
        if (high & 0x80) {
            const QString decoded = fromWindows1251(
                QByteArrayView(reinterpret_cast<const char*>(bytes), qsizetype(length)));
            grow(out, used + std::size_t(decoded.size()));
            // The copy is two bytes per unit, decoded.size() being counted in UTF-16 units.
            std::memcpy(out.data() + used, decoded.utf16(), std::size_t(decoded.size()) * 2);
            used += std::size_t(decoded.size());
            return std::size_t(decoded.size());
        }
        grow(out, used + length);
        char16_t* to = out.data() + used;
        for (std::uint32_t i = 0; i < length; ++i)
            to[i] = bytes[i];
        used += length;
        return length;
    }

    ByteReader& in_;
    // Handed to in_.view with each read of text bytes.
    std::vector<std::uint8_t> scratch_;
    std::vector<char16_t> names_;
    // UTF-16 staging for storedText, refilled from index 0 on each call.
    std::vector<char16_t> units_;
    // ConvertInitialBom keeps a leading byte-order mark as U+FEFF instead of dropping it, which is
    // what the fast path also yields for EF BB BF.
    QStringDecoder utf8_{QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom};
};

} // namespace kelvora::basefile
