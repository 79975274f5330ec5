/*
 * Reads and writes a point table as a tagged binary stream: a four-byte signature, a version
 * number, a list of field definitions, a list of index definitions, then a list of records. On
 * load, a buffered Reader checks every length against the file size, ValueReader decodes the
 * tagged integers, 80-bit floats and texts, and Loader rebuilds the fields and bulk-loads the
 * records into the table's store. On save, writeTable streams fields and records through a
 * buffered Writer into an AtomicFile that is committed only after the last flush. saveToFile and
 * loadFromFile hold the table's notifications for the whole operation and release them whether it
 * succeeds or throws.
 */
#include "basefile.h"

#include "atomicfile.h"
#include "failure.h"
#include "filedescriptor.h"
#include "pointtable.h"
#include "windows1251.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvora {

namespace {

// Texts of the DatabaseError thrown here; one message covers many causes, so any short read or
// unexpected end of file reports the same "Stream read error".
const QString closedMessage = QStringLiteral("Cannot perform this operation on a closed dataset");
const QString readErrorMessage = QStringLiteral("Stream read error");
const QString writeErrorMessage = QStringLiteral("Stream write error");
const QString badValueMessage = QStringLiteral("Invalid property value");
const QString badSizeMessage = QStringLiteral("Invalid field size");
const QString noFieldMessage = QStringLiteral("There must be at least one field");

// The version writeTable stamps. A loaded file with a lower version skips what came later: index
// definitions below 200, record status lists below 230, null flags below 249, field kind below
// 250, default expression below 251.
constexpr int currentVersion = 251;

// The one-byte prefix of each value in the stream. A list opens with tagList and closes with
// tagEnd. tagTrue and tagFalse serve both as boolean values and as the per-cell null flags.
enum Tag : std::uint8_t {
    tagEnd = 0x00,
    tagList = 0x01,
    tagInt8 = 0x02,
    tagInt16 = 0x03,
    tagInt32 = 0x04,
    tagExtended = 0x05,
    tagString = 0x06,
    tagFalse = 0x08,
    tagTrue = 0x09,
    tagLongString = 0x0C,
    tagWideString = 0x12,
    tagInt64 = 0x13,
    tagUtf8String = 0x14,
};

// How a value of a field is written in the data section.
enum class ValueKind { Integer, Boolean, Float, Currency, Date, Text };

// Pairs a type name found in a file with how its values are read (kind) and the FieldType the
// table holds them in. Many names fold onto one held type; for example "BCD" is held as Float and
// read with Currency rounding.
struct TypeInfo
{
    const char16_t* name;
    ValueKind kind;
    // Decides the store column a field gets, and whether readDefinition demands a zero size.
    FieldType held;
};

// The accepted type names; the other names a file may carry are refused.
constexpr TypeInfo acceptedTypes[] = {
    {u"SmallInt", ValueKind::Integer, FieldType::Integer},
    {u"Integer", ValueKind::Integer, FieldType::Integer},
    {u"Word", ValueKind::Integer, FieldType::Integer},
    {u"AutoInc", ValueKind::Integer, FieldType::Integer},
    {u"Boolean", ValueKind::Boolean, FieldType::Boolean},
    {u"Float", ValueKind::Float, FieldType::Float},
    {u"LargeInt", ValueKind::Float, FieldType::Float},
    {u"Currency", ValueKind::Currency, FieldType::Float},
    {u"BCD", ValueKind::Currency, FieldType::Float},
    {u"Date", ValueKind::Date, FieldType::Float},
    {u"Time", ValueKind::Date, FieldType::Float},
    {u"DateTime", ValueKind::Date, FieldType::Float},
    {u"String", ValueKind::Text, FieldType::String},
    {u"FixedChar", ValueKind::Text, FieldType::String},
    {u"Memo", ValueKind::Text, FieldType::Memo},
    {u"Bytes", ValueKind::Text, FieldType::Memo},
    {u"VarBytes", ValueKind::Text, FieldType::Memo},
    {u"Blob", ValueKind::Text, FieldType::Memo},
    {u"Graphic", ValueKind::Text, FieldType::Memo},
    {u"FmtMemo", ValueKind::Text, FieldType::Memo},
    {u"ParadoxOle", ValueKind::Text, FieldType::Memo},
    {u"dBaseOle", ValueKind::Text, FieldType::Memo},
    {u"TypedBinary", ValueKind::Text, FieldType::Memo},
    {u"ADT", ValueKind::Text, FieldType::Memo},
    {u"Array", ValueKind::Text, FieldType::Memo},
    {u"HugeBlob", ValueKind::Text, FieldType::Memo},
    {u"HugeClob", ValueKind::Text, FieldType::Memo},
    {u"SQLTimeStamp", ValueKind::Text, FieldType::Memo},
    {u"FMTBcdField", ValueKind::Text, FieldType::Memo},
};

// Exact, case-sensitive linear search. A null result makes readDefinition throw "Unknown field
// type".
const TypeInfo* acceptedType(QStringView name)
{
    for (const TypeInfo& type : acceptedTypes)
        if (name == QStringView(type.name))
            return &type;
    return nullptr;
}

// Kinds kept as read; readDefinition replaces any other kind text with "Data" instead of failing.
const char16_t* const fieldKinds[] = {u"Data", u"Calculated", u"Lookup", u"InternalCalc",
                                      u"Aggregate"};

// The type name written when a field's typeName is empty. Memo leaves the switch and shares the
// final return.
QString defaultTypeName(FieldType type)
{
    switch (type) {
    case FieldType::Integer:
        return QStringLiteral("Integer");
    case FieldType::Boolean:
        return QStringLiteral("Boolean");
    case FieldType::Float:
        return QStringLiteral("Float");
    case FieldType::String:
        return QStringLiteral("String");
    case FieldType::Memo:
        break;
    }
    return QStringLiteral("Memo");
}

// Chooses how a loaded field's values are decoded. A type name "Date" on a Float field gives Date,
// so zero reads as null. The same name on an Integer field falls back to Integer.
ValueKind valueKindOf(const FieldDef& def)
{
    // A type name that does not match how the field is held gives way to the held type.
    if (const TypeInfo* type = acceptedType(def.typeName); type && type->held == def.type)
        return type->kind;
    switch (def.type) {
    case FieldType::Integer:
        return ValueKind::Integer;
    case FieldType::Boolean:
        return ValueKind::Boolean;
    case FieldType::Float:
        return ValueKind::Float;
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    return ValueKind::Text;
}

QString systemError(int error)
{
    // Text of an errno value through the local 8-bit codec, appended to open and create failures.
    return QString::fromLocal8Bit(std::strerror(error));
}

QString fullName(const QString& fileName)
{
    // Absolute path with native separators, used only in messages.
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

// Extended floats ----------------------------------------------------------

// The 80-bit extended value, rounded to the nearest double (ties to even),
// subnormal results included.
double extendedToDouble(const std::uint8_t* bytes)
{
    // Bytes 0..7 hold the 64-bit mantissa with an explicit leading bit, copied in host order.
    // Bytes 8..9 hold the sign and the 15-bit exponent, low byte first.
    std::uint64_t mantissa = 0;
    std::memcpy(&mantissa, bytes, 8);
    const unsigned signExponent = unsigned(bytes[8]) | unsigned(bytes[9]) << 8;
    const std::uint64_t sign = std::uint64_t(signExponent & 0x8000u) << 48;
    const int exponent = int(signExponent & 0x7FFFu);

    std::uint64_t bits = 0;
    // An all-ones exponent gives infinity when the fraction below the explicit bit is zero.
    // Otherwise it gives a quiet NaN that keeps the top 52 of those 63 fraction bits.
    if (exponent == 0x7FFF) {
        const std::uint64_t fraction = mantissa & 0x7FFFFFFFFFFFFFFFull;
        bits = sign | 0x7FF0000000000000ull;
        if (fraction != 0)
            bits |= 0x0008000000000000ull | (fraction >> 11);
    } else if (mantissa == 0) {
        // A zero mantissa is a signed zero, whatever the exponent.
        bits = sign;
    } else {
        // value = mantissa * 2^(e - 16383 - 63); exponent 0 is denormal (e = 1).
        int e = exponent == 0 ? 1 : exponent;
        // Normalizes so the leading one sits at bit 63, lowering e by the shift. A denormal
        // extended value uses e = 1 first.
        const int shiftLeft = std::countl_zero(mantissa);
        mantissa <<= shiftLeft;
        e -= shiftLeft;
        int unbiased = e - 16383; // the exponent of the leading bit
        // Too large for a double: infinity with the sign kept.
        if (unbiased > 1023) {
            bits = sign | 0x7FF0000000000000ull;
        } else {
            // The number of mantissa bits that survive. It is 53 for a normal result and 52 at
            // unbiased -1023. It falls to 1 at -1074 and 0 at -1075. Below that it is negative and
            // kept stays 0, so the value rounds to a signed zero.
            const int keep = unbiased >= -1022 ? 53 : 1075 + unbiased;
            std::uint64_t kept = 0;
            if (keep == 0) {
                // Just above half the smallest subnormal rounds up; exactly half is a tie to 0.
                kept = (mantissa << 1) != 0 ? 1 : 0;
            } else if (keep > 0) {
                // Round half to even on the bits cut off. With keep 53 the shift is 11: a rest
                // above 1024 rounds up, and a rest of exactly 1024 rounds up only when kept is
                // odd.
                const int shift = 64 - keep;
                kept = mantissa >> shift;
                const std::uint64_t rest = mantissa & ((std::uint64_t(1) << shift) - 1);
                const std::uint64_t half = std::uint64_t(1) << (shift - 1);
                if (rest > half || (rest == half && (kept & 1)))
                    ++kept;
            }
            if (unbiased >= -1022) {
                // Rounding can carry kept to 2^53, one bit too wide. Halving it raises the
                // exponent, which can then overflow to infinity at the next check.
                if (kept == (std::uint64_t(1) << 53)) {
                    kept >>= 1;
                    ++unbiased;
                }
                if (unbiased > 1023)
                    bits = sign | 0x7FF0000000000000ull;
                else
                    bits =
                        sign | std::uint64_t(unbiased + 1023) << 52 | (kept & 0xFFFFFFFFFFFFFull);
            } else {
                // In units of the smallest subnormal; a carry into bit 52 is the smallest normal.
                bits = sign | kept;
            }
        }
    }
    double value = 0;
    // memcpy moves the bit pattern into a double without aliasing the types.
    std::memcpy(&value, &bits, 8);
    return value;
}

// Every double is exactly an extended value.
void doubleToExtended(double value, std::uint8_t* bytes)
{
    // The inverse of extendedToDouble, with the same byte layout: mantissa in host order in bytes
    // 0..7, sign and exponent in bytes 8..9.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    const unsigned sign = (bits >> 63) ? 0x8000u : 0u;
    const int exponent = int((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    std::uint64_t mantissa = 0;
    unsigned signExponent = sign;
    // Infinity and NaN keep their fraction under the explicit leading bit, with an all-ones
    // exponent.
    if (exponent == 0x7FF) {
        mantissa = 0x8000000000000000ull | fraction << 11;
        signExponent |= 0x7FFF;
    } else if (exponent == 0) {
        // A subnormal double equals fraction × 2^-1074, so its leading bit has exponent 63 -
        // shiftLeft - 1074. For fraction 1, shiftLeft is 63 and the stored exponent is -1074 +
        // 16383 = 15309. A zero leaves the mantissa and exponent at 0 with only the sign.
        if (fraction != 0) {
            const int shiftLeft = std::countl_zero(fraction);
            mantissa = fraction << shiftLeft;
            signExponent |= unsigned(63 - shiftLeft - 1074 + 16383);
        }
    } else {
        // Normal doubles set the explicit leading bit, put the 52 fraction bits at the top, and
        // rebias the exponent from 1023 to 16383.
        mantissa = 0x8000000000000000ull | fraction << 11;
        signExponent |= unsigned(exponent - 1023 + 16383);
    }
    std::memcpy(bytes, &mantissa, 8);
    bytes[8] = std::uint8_t(signExponent);
    bytes[9] = std::uint8_t(signExponent >> 8);
}

// Reading ---------------------------------------------------------------------

// A buffered reader that knows the file's size, so that no length read from
// the file is trusted beyond its end.
class Reader
{
public:
    // One buffer of bufferSize bytes is allocated here and reused for the whole file. fileSize is
    // the size known at open, and it bounds every length check.
    Reader(int fd, std::uint64_t fileSize, std::size_t bufferSize)
        : fd_(fd), fileSize_(fileSize), buffer_(new std::uint8_t[bufferSize]), capacity_(bufferSize)
    {}

    std::uint64_t fileSize() const { return fileSize_; }
    std::uint64_t remaining() const
    {
        // The absolute offset of the next byte is start_ plus the position inside the buffer. Past
        // the known size the result is 0, never a wrapped value.
        const std::uint64_t at = start_ + std::uint64_t(pos_ - buffer_.get());
        return at >= fileSize_ ? 0 : fileSize_ - at;
    }

    // Throws "Stream read error" at the end of the file.
    std::uint8_t byte()
    {
        // refill throws at end of file, so byte and peek never return a byte beyond the data.
        if (pos_ == end_)
            refill();
        return *pos_++;
    }
    // The next byte without consuming it.
    std::uint8_t peek()
    {
        if (pos_ == end_)
            refill();
        return *pos_;
    }
    // Refills only when the buffer is used up. A true result means the file gave no more bytes and
    // the buffer is left empty.
    bool atEnd()
    {
        if (pos_ != end_)
            return false;
        return !tryRefill();
    }

    // Loops over refills, so counts larger than the buffer are copied piece by piece. If the file
    // ends first it throws with part of `out` already written.
    void read(void* out, std::size_t count)
    {
        auto* to = static_cast<std::uint8_t*>(out);
        while (count > 0) {
            if (pos_ == end_)
                refill();
            const std::size_t chunk = std::min(count, std::size_t(end_ - pos_));
            std::memcpy(to, pos_, chunk);
            pos_ += chunk;
            to += chunk;
            count -= chunk;
        }
    }

    // `count` bytes, from the buffer when they lie in it, else copied into
    // `scratch`. The length must have been checked against remaining().
    const std::uint8_t* view(std::size_t count, std::vector<std::uint8_t>& scratch)
    {
        // Returns a pointer into the buffer when the whole run is there. The pointer stays valid
        // only until a later read refills the buffer.
        if (std::size_t(end_ - pos_) >= count) {
            const std::uint8_t* at = pos_;
            pos_ += count;
            return at;
        }
        // scratch grows but never shrinks, so one vector serves every value that straddles a
        // refill.
        if (scratch.size() < count)
            scratch.resize(count);
        read(scratch.data(), count);
        return scratch.data();
    }

    // Fails before anything is allocated for a length beyond the file.
    void require(std::uint64_t count) const
    {
        if (count > remaining())
            throw DatabaseError(readErrorMessage);
    }

private:
    bool tryRefill()
    {
        // start_ advances by the bytes of the old buffer before they are overwritten; this keeps
        // remaining() exact.
        start_ += std::uint64_t(end_ - buffer_.get());
        pos_ = end_ = buffer_.get();
        for (;;) {
            const ssize_t got = ::read(fd_, buffer_.get(), capacity_);
            // A signal interrupting the read is retried. Any other error throws. Zero bytes means
            // end of file.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw DatabaseError(readErrorMessage);
            end_ = buffer_.get() + got;
            return got > 0;
        }
    }
    void refill()
    {
        if (!tryRefill())
            throw DatabaseError(readErrorMessage);
    }

    int fd_;
    std::uint64_t fileSize_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_;
    // pos_ and end_ are initialized from buffer_, which relies on buffer_ being declared above
    // them.
    std::uint8_t* pos_ = buffer_.get();
    std::uint8_t* end_ = buffer_.get();
    std::uint64_t start_ = 0; // file offset of the buffer's first byte
};

// Decodes the tagged values of a base file.
class ValueReader
{
public:
    // The decode buffers below are members, so their capacity is reused from value to value across
    // a whole load.
    explicit ValueReader(Reader& in) : in_(in) {}

    Reader& input() { return in_; }

    std::int64_t integer() { return integerAfter(in_.byte()); }
    // Only 8-, 16- and 32-bit forms are accepted, each sign-extended from little-endian bytes. For
    // example, tagInt16 with bytes FE FF gives -2. Any other tag, tagInt64 included, throws
    // badValueMessage.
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

    // Consumes one byte. Only tagTrue reads true; tagFalse and any other byte read false.
    bool boolean() { return in_.byte() == tagTrue; }

    // Accepts an extended float, a 64-bit integer, or any form integerAfter takes. A 64-bit
    // integer beyond 2^53 loses low bits in the double.
    double real()
    {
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
            // Assembled from the last byte down, so bytes[0] is the lowest byte.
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
            // When the OR of all bytes stays below 0x80, the text is pure ASCII and one byte is
            // one UTF-16 unit, so cutting at `limit` bytes cuts at `limit` characters.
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
            // 8-bit text with high bytes is decoded as Windows-1251 into units_ and takes the
            // general path.
            eightBit(bytes, length, units_, unitCount);
            break;
        }
        case tagUtf8String: {
            length = length32();
            in_.require(length);
            const std::uint8_t* bytes = in_.view(length, scratch_);
            std::size_t units = 0;
            // The direct path is taken only when the whole text fits the limit. A longer text is
            // decoded and cut to `limit` units below.
            if (plainUtf8(bytes, length, units, latin1) && units <= limit) {
                // Well-formed UTF-8 is kept as it is, or as Latin-1 when
                // every character fits.
                if (length == 0) {
                    // Empty UTF-8 appends nothing and reports zero bytes.
                    latin1 = true;
                    return 0;
                }
                grow(out, used + length);
                std::uint8_t* to = out.data() + used;
                if (!latin1) {
                    std::memcpy(to, bytes, length);
                    used += length;
                    return length;
                }
                // Every two-byte sequence here has lead C2 or C3, so it collapses to one byte. For
                // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. The bytes written equal `units`,
                // fewer than the `length` reserved by grow.
                for (std::uint32_t i = 0; i < length; ++i) {
                    const std::uint8_t b = bytes[i];
                    if (b < 0x80) {
                        *to++ = b;
                    } else {
                        *to++ = std::uint8_t((b & 0x1F) << 6 | (bytes[i + 1] & 0x3F));
                        ++i;
                    }
                }
                used += units;
                return units;
            }
            // Malformed UTF-8, four-byte forms, or over-limit text go through the general UTF-8
            // decoder into units_.
            utf8(bytes, length, units_, unitCount);
            break;
        }
        case tagWideString:
            wide(length32(), units_, unitCount);
            break;
        default:
            throw DatabaseError(badValueMessage);
        }
        // The UTF-16 units are cut at `limit`. storedForm then sizes the stored bytes and reports
        // the Latin-1 flag, and encodeStored writes them from `used` on.
        const QStringView text(units_.data(), qsizetype(std::min(unitCount, limit)));
        const StoredForm form = storedForm(text);
        grow(out, used + form.bytes);
        encodeStored(text, form, out.data() + used);
        used += form.bytes;
        latin1 = form.latin1;
        return form.bytes;
    }

    // Used for names and other definition texts. It decodes into names_ from offset 0 each time;
    // the QString built from it copies the units.
    QString text()
    {
        std::size_t used = 0;
        const std::size_t count = text(names_, used);
        return QString(reinterpret_cast<const QChar*>(names_.data()), qsizetype(count));
    }

private:
    // Little-endian, unsigned.
    std::uint32_t length32()
    {
        std::uint8_t bytes[4];
        in_.read(bytes, 4);
        return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
               std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    }

    // A sentinel no real result reaches, because a count never exceeds the input length.
    static constexpr std::size_t invalidUtf8 = ~std::size_t(0);

    // Decodes UTF-8 into `out` from `used` on; returns the code units written.
    std::size_t utf8(const std::uint8_t* bytes, std::uint32_t length, std::vector<char16_t>& out,
                     std::size_t& used)
    {
        const std::size_t at = used;
        // Reserves at least `length` units, enough for the fast path since each byte yields at
        // most one unit. It also reserves the Qt decoder's requiredSpace for the fallback.
        grow(out, used + std::max<std::size_t>(
                             length, std::size_t(utf8_.requiredSpace(qsizetype(length)))));
        const std::size_t fast = decodeUtf8(bytes, length, out.data() + at);
        if (fast != invalidUtf8) {
            used = at + fast;
            return fast;
        }
        // The fallback overwrites from `at` whatever the fast path left half-written. The decoder
        // is stateless and keeps a leading byte-order mark as a character.
        QChar* begin = reinterpret_cast<QChar*>(out.data() + at);
        QChar* end = utf8_.appendToBuffer(
            begin, QByteArrayView(reinterpret_cast<const char*>(bytes), qsizetype(length)));
        used = at + std::size_t(end - begin);
        return used - at;
    }

    // Reads `length` UTF-16 code units (little-endian) into `out`.
    std::size_t wide(std::uint32_t length, std::vector<char16_t>& out, std::size_t& used)
    {
        // The 64-bit multiply keeps length × 2 from wrapping before the check.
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
                // A lead below C2 would be an overlong two-byte form and is refused.
                if (i + 1 >= length || (in[i + 1] & 0xC0) != 0x80 || b < 0xC2)
                    return false;
                leads |= b;
                i += 2;
            } else if ((b & 0xF0) == 0xE0) {
                if (i + 2 >= length || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80)
                    return false;
                const unsigned c = (b & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F);
                // Overlong three-byte forms and encoded surrogates are refused.
                if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                    return false;
                leads |= b;
                i += 3;
            } else {
                return false;
            }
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
                out[count++] = char16_t((b & 0x1F) << 6 | (in[i + 1] & 0x3F));
                i += 2;
            } else if ((b & 0xF0) == 0xE0) {
                if (i + 2 >= length || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80)
                    return invalidUtf8;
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

    // Grows by at least doubling so repeated appends stay amortized. It never shrinks, so size()
    // is capacity and `used` tracks the content.
    template <typename T> static void grow(std::vector<T>& out, std::size_t size)
    {
        if (out.size() < size)
            out.resize(std::max(size, out.size() * 2));
    }

    // Checks the length against the file before taking a view of it.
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
        // A single byte at 0x80 or above sends the whole text through the Windows-1251 decoder.
        // Otherwise the bytes widen one to one.
        if (high & 0x80) {
            const QString decoded = fromWindows1251(
                QByteArrayView(reinterpret_cast<const char*>(bytes), qsizetype(length)));
            grow(out, used + std::size_t(decoded.size()));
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

    Reader& in_;
    // scratch_ holds byte runs that straddle a refill, names_ holds the units of text(), and
    // units_ stages the UTF-16 form for storedText.
    std::vector<std::uint8_t> scratch_;
    std::vector<char16_t> names_;
    std::vector<char16_t> units_;
    QStringDecoder utf8_{QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom};
};

// One field's value of a record as read, before it is stored. textAt and textBytes index the
// Loader's text_ and are valid only until the next record resets textUsed_.
struct Cell
{
    bool null = true;
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    bool latin1 = true;
    std::size_t textAt = 0;
    std::size_t textBytes = 0;
};

// Per-field reading instructions built once per load from the table's fields; size is the String
// limit.
struct FieldPlan
{
    ValueKind kind;
    FieldType held;
    int size;
};

// readHeader must come before readBody. Only readBody changes the table: it replaces the fields
// when definitions are present and then bulk-loads the records.
class Loader
{
public:
    Loader(PointTable& table, Reader& in) : table_(table), in_(in), values_(in) {}

    // Reads the signature and version; nothing of the table is touched.
    void readHeader()
    {
        std::uint8_t signature[4];
        in_.read(signature, 4);
        if (std::memcmp(signature, "TPF0", 4) != 0)
            throw DatabaseError(QStringLiteral("Invalid stream format"));
        // A file with no version number starts its definitions list right after the signature. It
        // is read as version 100, so everything gated at 200 and above is skipped.
        if (in_.peek() == tagList) {
            version_ = 100;
            return;
        }
        version_ = values_.integer();
    }

    void readBody()
    {
        readDefinitions();
        if (version_ >= 200)
            readIndexDefinitions();
        readData();
    }

private:
    void expectList()
    {
        if (in_.byte() != tagList)
            throw DatabaseError(badValueMessage);
    }
    // Consumes the end of a list when it is next.
    bool listEnds()
    {
        if (in_.peek() != tagEnd)
            return false;
        in_.byte();
        return true;
    }

    void readDefinitions()
    {
        // The table is closed and its fields cleared only once the list proves non-empty. An empty
        // list keeps the current fields and open state, and readData loads into them.
        expectList();
        bool started = false;
        bool firstSizeFault = false;
        std::vector<FieldDef> defs;
        FieldNameSet names;
        try {
            while (!listEnds()) {
                if (!started) {
                    started = true;
                    table_.close();
                    table_.setFields({});
                }
                FieldDef def = readDefinition(names, firstSizeFault);
                defs.push_back(std::move(def));
            }
        } catch (const DatabaseError&) {
            // On failure, the definitions read so far are installed and the table reopened, so it
            // stays usable with a partial field set. With none read, the error becomes
            // badSizeMessage when the first definition had a bad size, else noFieldMessage.
            if (started && defs.empty())
                throw DatabaseError(firstSizeFault ? badSizeMessage : noFieldMessage);
            if (started) {
                table_.setFields(std::move(defs));
                table_.open();
            }
            throw;
        }
        if (started) {
            table_.setFields(std::move(defs));
            table_.open();
        }
    }

    FieldDef readDefinition(FieldNameSet& names, bool& sizeFault)
    {
        // The values are read in fixed order before anything is validated, so a rejected
        // definition has already been consumed from the stream.
        const QString name = values_.text();
        const QString typeName = values_.text();
        const std::int64_t size = values_.integer();
        const QString displayName = values_.text();
        const QString editMask = values_.text();
        const std::int64_t width = values_.integer();
        const bool required = values_.boolean();
        const bool readOnly = values_.boolean();
        QString kind = QStringLiteral("Data");
        if (version_ >= 250)
            kind = values_.text();
        QString defaultExpression;
        if (version_ >= 251)
            defaultExpression = values_.text();

        const TypeInfo* type = acceptedType(typeName);
        if (!type)
            throw DatabaseError(QStringLiteral("Unknown field type (%1)").arg(typeName));
        bool knownKind = false;
        // An unknown kind only clears knownKind; the field is then stored with kind "Data".
        for (const char16_t* known : fieldKinds)
            knownKind = knownKind || kind == QStringView(known);
        if (name.isEmpty())
            throw DatabaseError(QStringLiteral("Field name missing"));
        if (!names.insert(name))
            throw DatabaseError(QStringLiteral("A component named %1 already exists").arg(name));
        // Integer and Boolean fields need size 0; other fields need a size of zero or more. An
        // Integer field of size 4 throws badSizeMessage. integer() never yields more than 32 bits,
        // so int(size) below is exact.
        const bool fixedSize = type->held == FieldType::Integer || type->held == FieldType::Boolean;
        if ((fixedSize && size != 0) || size < 0) {
            sizeFault = true;
            throw DatabaseError(badSizeMessage);
        }

        FieldDef def;
        def.name = name;
        def.type = type->held;
        def.typeName = typeName;
        def.size = int(size);
        def.required = required;
        def.kind = knownKind ? kind : QStringLiteral("Data");
        def.displayLabel = displayName;
        def.editMask = editMask;
        def.readOnly = readOnly;
        def.displayWidth = int(width);
        def.defaultExpression = defaultExpression;
        return def;
    }

    // Each entry is three texts and four booleans, read and discarded up to the list's end.
    void readIndexDefinitions()
    {
        expectList();
        while (!listEnds()) {
            // Seven values; the point tables keep no index definitions.
            values_.text();
            values_.text();
            values_.text();
            for (int i = 0; i < 4; ++i)
                values_.boolean();
        }
    }

    void readData()
    {
        // Fails when an empty definitions list met a closed table.
        if (!table_.isOpen())
            throw DatabaseError(closedMessage);
        // A pending edit is cancelled and the sort order dropped before records are added in bulk.
        if (table_.state() != PointTable::State::Browse)
            table_.cancel();
        table_.dropSortOrder();

        plan_.clear();
        // A rough per-record size, used only to guess the record count for beginBulkLoad. If it
        // comes to 40 for a 1,000,000-byte file, 25,000 records are expected and 25,500 reserved.
        std::size_t recordBytes = 1 + sizeof(Slot) + sizeof(std::uint32_t);
        for (const FieldDef& def : table_.fields()) {
            plan_.push_back({valueKindOf(def), def.type, def.size});
            switch (def.type) {
            case FieldType::Integer:
                recordBytes += 5;
                break;
            case FieldType::Float:
                recordBytes += 9;
                break;
            case FieldType::Boolean:
                recordBytes += 1;
                break;
            case FieldType::String:
            case FieldType::Memo:
                recordBytes += 12;
                break;
            }
        }
        // One cell per field for the record and for the dropped older versions, reset on each
        // load.
        cells_.assign(plan_.size(), Cell{});
        dropped_.assign(plan_.size(), Cell{});

        expectList();
        const std::size_t expected = std::size_t(in_.fileSize() / recordBytes);
        table_.beginBulkLoad(expected + expected / 50);
        try {
            readRecords();
        } catch (...) {
            try {
                table_.endBulkLoad();
            } catch (...) {
                // The first failure is the one reported.
            }
            throw;
        }
        table_.endBulkLoad();
    }

    void readRecords()
    {
        RecordStore& store = table_.bulkStore();
        for (;;) {
            std::int64_t status = 0;
            // From version 230, each record is its own list: a status of 0..254 and its cells,
            // then older versions as an integer plus cells, then tagEnd. Earlier files have bare
            // cell groups with status 0.
            if (version_ >= 230) {
                const std::uint8_t tag = in_.byte();
                if (tag == tagEnd)
                    return;
                if (tag != tagList)
                    throw DatabaseError(badValueMessage);
                status = values_.integer();
                if (status < 0 || status > 254)
                    throw DatabaseError(badValueMessage);
                // Text space is reused per record; the offsets in cells_ stay meaningful only
                // until the next record.
                textUsed_ = 0;
                readCells(cells_, textUsed_);
                // Older versions of the same record follow; the first is the record.
                while (!listEnds()) {
                    values_.integer();
                    // Their texts go after the record's and are dropped with them.
                    std::size_t droppedUsed = textUsed_;
                    readCells(dropped_, droppedUsed);
                }
            } else {
                if (listEnds())
                    return;
                textUsed_ = 0;
                readCells(cells_, textUsed_);
            }

            // The slot takes the status as a byte, which the range check above keeps exact. Null
            // cells set nothing on the slot.
            const Slot slot = table_.bulkAddRecord(std::uint8_t(status));
            for (std::size_t i = 0; i < plan_.size(); ++i) {
                const Cell& cell = cells_[i];
                if (cell.null)
                    continue;
                const int field = int(i);
                switch (plan_[i].held) {
                case FieldType::Integer:
                    // Integer fields are read only by integer(), which yields at most 32 bits, so
                    // the narrowing is exact.
                    store.setInteger(field, slot, std::int32_t(cell.integer));
                    break;
                case FieldType::Boolean:
                    store.setBoolean(field, slot, cell.boolean);
                    break;
                case FieldType::Float:
                    store.setReal(field, slot, cell.real);
                    break;
                case FieldType::String:
                case FieldType::Memo:
                    store.setText(
                        field, slot,
                        StoredText(text_.data() + cell.textAt, cell.textBytes, cell.latin1));
                    break;
                }
            }
        }
    }

    // Reads one status-and-values group's per-field items, converted as the
    // fields require.
    void readCells(std::vector<Cell>& cells, std::size_t& used)
    {
        // Before version 249 there are no null flags, and every cell carries a value.
        const bool nullFlags = version_ >= 249;
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            Cell& cell = cells[i];
            const FieldPlan& plan = plan_[i];
            // A tagTrue flag marks a null cell, and no value follows it.
            cell.null = nullFlags && values_.boolean();
            if (cell.null)
                continue;
            // The value kind always matches the type the field is held in.
            switch (plan.kind) {
            case ValueKind::Integer:
                cell.integer = values_.integer();
                break;
            case ValueKind::Boolean:
                cell.boolean = values_.boolean();
                break;
            case ValueKind::Float:
            case ValueKind::Currency:
            case ValueKind::Date: {
                double value = values_.real();
                // Beyond 1e14 a double has no fourth decimal to round.
                if (plan.kind == ValueKind::Currency && std::fabs(value) < 1e14)
                    value = std::round(value * 10000.0) / 10000.0;
                cell.real = value;
                // A zero date is loaded as null.
                if (plan.kind == ValueKind::Date && value == 0)
                    cell.null = true;
                break;
            }
            case ValueKind::Text: {
                const std::size_t at = used;
                // A String field with a positive size is cut to that many UTF-16 units. Memos and
                // zero-size strings are unlimited.
                const std::size_t limit = plan.held == FieldType::String && plan.size > 0
                                              ? std::size_t(plan.size)
                                              : std::size_t(-1);
                const std::size_t bytes = values_.storedText(text_, used, limit, cell.latin1);
                cell.textAt = at;
                cell.textBytes = bytes;
                // An empty memo becomes null; an empty string stays a non-null value.
                if (plan.held == FieldType::Memo && bytes == 0)
                    cell.null = true;
                break;
            }
            }
        }
    }

    PointTable& table_;
    Reader& in_;
    ValueReader values_;
    // Replaced by readHeader.
    std::int64_t version_ = currentVersion;
    std::vector<FieldPlan> plan_;
    std::vector<Cell> cells_;
    std::vector<Cell> dropped_;
    std::vector<std::uint8_t> text_;
    std::size_t textUsed_ = 0;
};

// Writing -----------------------------------------------------------------------

class Writer
{
public:
    // There is no destructor of its own, so bytes still in the buffer reach the file only through
    // flush.
    Writer(int fd, std::size_t bufferSize)
        : fd_(fd), buffer_(new std::uint8_t[bufferSize]), capacity_(bufferSize)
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

    // Uses the smallest tag that holds the value. For example, 100 takes two bytes, 200 becomes
    // tagInt16 C8 00, and 100000 needs tagInt32.
    void integer(std::int64_t value)
    {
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
    // Every double is written as an 11-byte extended value, exact by doubleToExtended.
    void real(double value)
    {
        std::uint8_t out[11];
        out[0] = tagExtended;
        doubleToExtended(value, out + 1);
        bytes(out, 11);
    }

    // ASCII text is written as it is, anything else as UTF-8.
    void text(QStringView value)
    {
        const char16_t* chars = reinterpret_cast<const char16_t*>(value.utf16());
        const std::size_t count = std::size_t(value.size());
        char16_t high = 0;
        for (std::size_t i = 0; i < count; ++i)
            high |= chars[i];
        // ASCII up to 255 characters gets tagString with a one-byte length; longer ASCII gets
        // tagLongString. The units are narrowed straight into the buffer in chunks, flushing
        // between them.
        if (high < 0x80) {
            if (count <= 255) {
                byte(tagString);
                byte(std::uint8_t(count));
            } else {
                byte(tagLongString);
                length32(std::uint32_t(count));
            }
            std::size_t done = 0;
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
        // Non-ASCII text is encoded into utf8Scratch_, which only grows, and written with its byte
        // length.
        const std::size_t space = std::size_t(utf8_.requiredSpace(value.size()));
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
        // A pure ASCII Latin-1 text is written as text() would. Otherwise each byte of 0x80 or
        // above becomes two UTF-8 bytes; for example, 0xE9 gives C3 A9.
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
                    utf8Scratch_[length++] = char(0xC0 | b >> 6);
                    utf8Scratch_[length++] = char(0x80 | (b & 0x3F));
                }
            }
            byte(tagUtf8String);
            length32(std::uint32_t(length));
            bytes(utf8Scratch_.data(), length);
            return;
        }
        // Stored bytes that are already acceptable UTF-8 are written unchanged.
        if (isPlainUtf8(from, count)) {
            byte(tagUtf8String);
            length32(std::uint32_t(count));
            bytes(from, count);
            return;
        }
        // A lone surrogate: the encoder decides what becomes of it.
        Utf16Buffer units;
        // Anything else is expanded to UTF-16 and written by text().
        text(value.toUtf16(units));
    }

    // Handles partial writes by looping. An interrupted write is retried; zero bytes or an error
    // throws writeErrorMessage.
    void flush()
    {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t wrote = ::write(fd_, buffer_.get() + done, used_ - done);
            if (wrote < 0 && errno == EINTR)
                continue;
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

    int fd_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::vector<char> utf8Scratch_;
    QStringEncoder utf8_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

// Mirrors what Loader reads at currentVersion: signature, version, ten values per field, an empty
// index list, then one list per record holding its status and a null flag plus value for each
// field.
void writeTable(const PointTable& table, Writer& out)
{
    out.bytes("TPF0", 4);
    out.integer(currentVersion);

    out.byte(tagList);
    for (const FieldDef& def : table.fields()) {
        out.text(def.name);
        // An empty type name is written as the held type's default name, so an untyped Memo field
        // is saved as "Memo".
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
    // Records go out in the table's current order. Those with status 3 are left out entirely.
    for (const Slot slot : table.currentOrder()) {
        const std::uint8_t status = store.status(slot);
        if (status == 3)
            continue;
        out.byte(tagList);
        out.integer(status);
        for (int field = 0; field < fields; ++field) {
            if (store.isNull(field, slot)) {
                // Null cells carry only the tagTrue flag, matching readCells.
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
    // The final flush pushes the tail of the buffer before saveToFile commits the file.
    out.flush();
}

} // namespace

// A fixed set of flags, independent of any other state of the format.
BaseFileFormat::Settings BaseFileFormat::settings() const
{
    return Setting::SaveData | Setting::SaveBlobs | Setting::SaveNonVisible | Setting::SaveDef |
           Setting::SaveIndexDef | Setting::SaveFieldKind | Setting::SaveFiltered |
           Setting::SaveUsingIndex | Setting::SaveIgnoreRange | Setting::SaveIgnoreMasterDetail |
           Setting::LoadDef | Setting::LoadFromStart | Setting::LoadData | Setting::LoadBlobs |
           Setting::LoadNonVisible | Setting::LoadIndexDef | Setting::LoadFieldKind;
}

void saveToFile(PointTable& table, const QString& fileName, const BaseFileFormat& format)
{
    if (!table.isOpen())
        throw DatabaseError(closedMessage);
    const QString shownName = fullName(fileName);
    // The factory turns AtomicFile failures into DatabaseError: failures in the Write step become
    // writeErrorMessage, and all others become "Cannot create file" with the path and the system
    // reason.
    AtomicFile file(fileName, [&shownName](AtomicFile::Step step, int error) {
        if (step == AtomicFile::Step::Write)
            return std::make_exception_ptr(DatabaseError(writeErrorMessage));
        return std::make_exception_ptr(DatabaseError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(shownName, systemError(error))));
    });

    table.holdNotifications();
    // The filter is turned off during the write so every record is saved, and it is restored
    // afterward.
    const bool wasFiltered = table.filtered();
    try {
        if (wasFiltered)
            table.setFiltered(false);
        Writer out(file.fd(), std::size_t(format.bufferSize()));
        writeTable(table, out);
        file.commit();
    } catch (...) {
        // On failure the filter is restored as far as possible and notifications are released
        // before rethrowing.
        if (wasFiltered) {
            try {
                table.setFiltered(true);
            } catch (...) {
                // The save's own failure is the one reported.
            }
        }
        table.releaseNotifications();
        throw;
    }
    // Restoring the filter can still throw after the file is committed; notifications are released
    // either way.
    try {
        if (wasFiltered)
            table.setFiltered(true);
    } catch (...) {
        table.releaseNotifications();
        throw;
    }
    table.releaseNotifications();
}

void loadFromFile(PointTable& table, const QString& fileName, const BaseFileFormat& format)
{
    // Encodes the name into the local 8-bit form the system open call takes.
    const QByteArray path = QFile::encodeName(fileName);
    // Non-blocking, so that a pipe or device cannot hang the open; only
    // regular files are read.
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    int error = 0;
    // info is read only after fstat succeeds. A directory reports EISDIR and any other non-regular
    // file reports EINVAL, both as "Cannot open file" with the reason.
    if (fd.get() < 0)
        error = errno;
    else if (::fstat(fd.get(), &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    if (error != 0)
        throw DatabaseError(QStringLiteral("Cannot open file \"%1\". %2")
                                .arg(fullName(fileName), systemError(error)));

    // The Reader is bounded by the size seen at open; a file that grows later is read only that
    // far.
    Reader in(fd.get(), std::uint64_t(info.st_size), std::size_t(format.bufferSize()));
    Loader loader(table, in);
    // The header is read before notifications are held, so a bad signature throws with the table
    // untouched.
    loader.readHeader();

    table.holdNotifications();
    try {
        loader.readBody();
    } catch (...) {
        table.releaseNotifications();
        throw;
    }
    table.releaseNotifications();
}

void openAfterFailedLoad(PointTable& table)
{
    // A failed load that left no fields gets the point fields. Fields installed by a partial load
    // are kept, and the table is opened in both cases.
    if (table.fieldCount() == 0) {
        table.close();
        table.setFields(pointFields());
    }
    table.open();
}

} // namespace kelvora
