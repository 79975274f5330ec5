/*
 * Turns device-independent bitmap data into QImages by wrapping it in a bitmap file and letting
 * Qt's bmp reader decode it. readInfo parses the info header into a DibInfo that gives the lengths
 * of the header, colour masks and colour table. bitsFit caps how many pixels the bit data may
 * claim. fileHeader copies the header and table, turning 16-bit palette indices into colours when
 * a lookup is given, and build puts the 14-byte file header in front. decodeBitmap16 works apart
 * from these: it reads a small bitmap structure and fills the image's rows itself.
 */
#include "dibdecoder.h"

#include "rasterpicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelvora {

namespace {

struct DibInfo
{
    std::uint32_t headerSize = 0;
    qint64 width = 0;
    qint64 height = 0;
    int bitCount = 0;
    std::uint32_t compression = 0;
    std::size_t maskBytes = 0;  // colour masks right after the header
    std::size_t colors = 0;     // colour table entries after the masks
    std::size_t entryBytes = 0; // the size of one
    std::size_t tableBytes = 0; // masks and colour table
};

// The reader is taken by value, so parsing does not move the caller's position. A 12-byte header
// holds 16-bit sizes; a header of 40 to 124 bytes holds signed 32-bit sizes, and the 12 skipped
// bytes are the image size and the two resolutions before the used-colour count.
bool readInfo(ByteReader in, DibInfo& info, bool paletteIndices)
{
    info.headerSize = in.u32();
    if (!in.ok())
        return false;
    std::uint32_t colorsUsed = 0;
    if (info.headerSize == 12) {
        info.width = in.u16();
        info.height = in.u16();
        in.u16();
        info.bitCount = in.u16();
    } else if (info.headerSize >= 40 && info.headerSize <= 124) {
        info.width = in.i32();
        info.height = in.i32();
        in.u16();
        info.bitCount = in.u16();
        info.compression = in.u32();
        in.skip(12);
        colorsUsed = in.u32();
    } else {
        return false;
    }
    // A negative height (a top-down bitmap) stays allowed; only its magnitude counts toward the
    // pixel limit.
    if (!in.ok() || info.width <= 0 || info.height == 0)
        return false;
    const qint64 h = std::llabs(info.height);
    if (info.width * h > RasterPicture::maxPixels)
        return false;
    switch (info.bitCount) {
    case 1:
    case 4:
    case 8:
        // For example, an 8-bit bitmap claiming 0 or 300 colours gets a 256-entry table.
        if (colorsUsed == 0 || colorsUsed > (1u << info.bitCount))
            colorsUsed = 1u << info.bitCount;
        break;
    case 16:
    case 24:
    case 32:
        // Direct-colour bitmaps may carry an optional table of up to 256 entries.
        if (colorsUsed > 256)
            return false;
        break;
    default:
        return false;
    }
    info.colors = colorsUsed;
    // With a palette lookup each table entry is a 2-byte index; otherwise a 12-byte header has
    // 3-byte entries and larger headers have 4-byte entries.
    info.entryBytes = paletteIndices ? 2 : info.headerSize == 12 ? 3 : 4;
    // Three colour masks follow a plain header for bit-field bitmaps.
    if (info.headerSize == 40 && (info.compression == 3 || info.compression == 6))
        info.maskBytes = info.compression == 3 ? 12 : 16;
    // For example, with 8 bits, a 40-byte header, plain compression and a lookup: 256 × 2 = 512
    // table bytes.
    info.tableBytes = info.maskBytes + info.colors * info.entryBytes;
    return true;
}

qint64 rawBitsBytes(const DibInfo& info)
{
    // Each row is padded to a multiple of 4 bytes. For example, 10 pixels at 24 bits are 240 bits,
    // and (240 + 31) / 32 × 4 gives 32 bytes a row.
    return (info.width * info.bitCount + 31) / 32 * 4 * std::llabs(info.height);
}

// Uncompressed bits must all be present; compressed ones may not claim more
// pixels than a run-length code could plausibly expand its bytes to, so that
// a few bytes cannot make us allocate a huge bitmap.
bool bitsFit(const DibInfo& info, std::size_t bitsBytes)
{
    if (info.compression == 0 || info.compression == 3 || info.compression == 6)
        return qint64(bitsBytes) >= rawBitsBytes(info);
    // For example, 100 bytes of compressed bits may claim at most 1,048,576 pixels, since 100 ×
    // 1024 is below that floor.
    const qint64 pixels = info.width * std::llabs(info.height);
    return pixels <= std::max<qint64>(qint64(1) << 20, qint64(bitsBytes) * 1024);
}

QImage readBmp(const QByteArray& file)
{
    // QBuffer needs a modifiable array, hence the copy; the format is fixed to bmp so that nothing
    // else is guessed from the bytes.
    QByteArray bytes = file;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    RasterPicture::allowLargeQtImages();
    QImageReader reader(&buffer, "bmp");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    return image;
}

void putU16(QByteArray& out, std::uint32_t v)
{
    // Little-endian, as the bitmap file header stores its numbers.
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void putU32(QByteArray& out, std::uint32_t v)
{
    putU16(out, v & 0xffff);
    putU16(out, v >> 16);
}

// The header, masks and colour table as a bitmap file holds them: palette
// indices become the palette's colours. `header` holds all of them.
QByteArray fileHeader(ByteReader header, const DibInfo& info,
                      const DibDecoder::PaletteLookup* palette)
{
    const char* bytes = reinterpret_cast<const char*>(header.data());
    // Without a lookup the header, masks and table are copied as they are.
    if (!palette)
        return QByteArray(bytes, qsizetype(info.tableBytes + info.headerSize));
    QByteArray out(bytes, qsizetype(info.headerSize + info.maskBytes));
    header.seek(info.headerSize + info.maskBytes);
    // Each 2-byte index becomes blue, green and red, plus a zero fourth byte unless the header is
    // the 12-byte kind, so each entry has the size the bmp reader expects for that header.
    for (std::size_t i = 0; i < info.colors; ++i) {
        const QRgb color = (*palette)(header.u16());
        out.append(char(qBlue(color)));
        out.append(char(qGreen(color)));
        out.append(char(qRed(color)));
        if (info.headerSize != 12)
            out.append('\0');
    }
    return out;
}

QImage build(const QByteArray& header, const unsigned char* bits, std::size_t bitsBytes)
{
    const std::size_t headerBytes = std::size_t(header.size());
    QByteArray file;
    file.reserve(qsizetype(14 + headerBytes + bitsBytes));
    // The file header holds the signature, the total file size, four reserved zero bytes, then the
    // offset of the bits, which follow the header and table directly.
    file.append("BM", 2);
    putU32(file, std::uint32_t(14 + headerBytes + bitsBytes));
    putU32(file, 0);
    putU32(file, std::uint32_t(14 + headerBytes));
    file.append(header);
    file.append(reinterpret_cast<const char*>(bits), qsizetype(bitsBytes));
    return readBmp(file);
}

} // namespace

QImage DibDecoder::decode(ByteReader header, ByteReader bits, const PaletteLookup* palette)
{
    DibInfo info;
    if (!header.ok() || !bits.ok() || !readInfo(header, info, palette != nullptr))
        return {};
    // The header must hold all the masks and the whole colour table that readInfo computed, so
    // fileHeader reads nothing past its end.
    if (header.size() < info.headerSize + info.tableBytes)
        return {};
    if (!bitsFit(info, bits.size()))
        return {};
    return build(fileHeader(header, info, palette), bits.data(), bits.size());
}

bool DibDecoder::fits(ByteReader header, std::size_t bitsBytes)
{
    DibInfo info;
    // Makes the same checks as decode, with table entries at their plain size.
    return header.ok() && readInfo(header, info, false) &&
           header.size() >= info.headerSize + info.tableBytes && bitsFit(info, bitsBytes);
}

qint64 DibDecoder::pixels(ByteReader header)
{
    DibInfo info;
    if (!header.ok() || !readInfo(header, info, false))
        return 0;
    return info.width * std::llabs(info.height);
}

QImage DibDecoder::decodePacked(ByteReader packed, const PaletteLookup* palette)
{
    DibInfo info;
    if (!packed.ok() || !readInfo(packed, info, palette != nullptr))
        return {};
    const std::size_t head = info.headerSize + info.tableBytes;
    if (packed.size() < head)
        return {};
    // Packed data holds the header and table followed by the bits in one buffer; it is split at
    // the end of the table.
    return decode(packed.slice(0, head), packed.slice(head, packed.size() - head), palette);
}

QImage DibDecoder::decodeBitmap16(ByteReader in, QRgb zero, QRgb one)
{
    in.i16(); // type
    const qint64 width = in.i16(), height = in.i16(), widthBytes = in.i16();
    const int planes = in.u8(), bitsPixel = in.u8();
    if (!in.ok() || width <= 0 || height <= 0 || planes != 1 ||
        (bitsPixel != 1 && bitsPixel != 24 && bitsPixel != 32))
        return {};
    // Each row's declared byte width must cover its pixels; for example, 10 pixels at 24 bits need
    // at least 30 bytes.
    if (widthBytes < (width * bitsPixel + 7) / 8 || width * height > RasterPicture::maxPixels)
        return {};
    const std::size_t bytes = std::size_t(widthBytes * height);
    // Some writers keep the structure's 4-byte pointer field ahead of the
    // bits.
    if (in.remaining() == bytes + 4)
        in.skip(4);
    if (!in.has(bytes))
        return {};
    QImage image(int(width), int(height),
                 bitsPixel == 1 ? QImage::Format_Mono : QImage::Format_RGB32);
    // A null image means Qt could not allocate it.
    if (image.isNull())
        return {};
    const unsigned char* row = in.data() + in.pos();
    const int step = bitsPixel / 8;
    for (int y = 0; y < image.height(); ++y, row += widthBytes) {
        if (bitsPixel == 1) {
            // 1-bit rows copy straight into the Mono scanline, whose bits run most significant
            // first; stepping the row pointer by widthBytes skips the source's row padding.
            std::memcpy(image.scanLine(y), row, std::size_t(width + 7) / 8);
            continue;
        }
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const unsigned char* p = row + x * step;
            // Colour pixels are stored as blue, green, red; a 32-bit pixel's fourth byte is
            // ignored.
            out[x] = qRgb(p[2], p[1], p[0]);
        }
    }
    if (bitsPixel == 1)
        image.setColorTable({zero, one});
    return image;
}

} // namespace kelvora
