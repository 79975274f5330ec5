// Writes the starting inputs of the metafile and picture fuzzers: small
// well-formed files of every picture type and metafiles that use every
// record the renderer plays, so that mutation starts from deep inside the
// players instead of at their header checks. Each file starts with the byte
// the fuzzer reads to pick the kind or extension.
//
//   kelvora_fuzz_seeds <directory>   writes <directory>/metafile and /picture
#include "testpictures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using kelvora::test::Bytes;
using kelvora::test::EmfBuilder;
using kelvora::test::WmfBuilder;

// The picture fuzzer's extensions, in its order.
enum PictureKind : unsigned char { Bmp, Ico, Gif, Jpg, JpegUpper, Wmf, Emf };

// Channels step by 40, 60 and 20 per column or row, wrapping at 256, so neighbouring pixels always
// differ in the sizes used here.
QImage sample(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 40 % 256, y * 60 % 256, (x + y) * 20 % 256));
    return image;
}

// A bottom-up device-independent bitmap of `bits` per pixel with a colour
// table for the palette depths; `compression` 1 is run-length coded 8-bit.
QByteArray dib(int bits, int width, int height, unsigned compression = 0)
{
    // Depths 1, 4 and 8 get full tables of 2, 16 and 256 entries; 16 and 32 bits get no table.
    const int colours = bits <= 8 ? 1 << bits : 0;
    // Rows are padded to a multiple of four bytes; for example, 9 pixels at 1 bit is 9 bits, which
    // rounds up to 32 bits, a stride of 4.
    const int stride = (width * bits + 31) / 32 * 4;
    Bytes pixels;
    // Each row is one run: a count equal to width, then colour index y % colours, then the 0 0
    // end-of-line pair; the final 0 1 ends the bitmap. Because y % colours needs a table, this
    // only works for depths of 8 or less.
    if (compression == 1) {
        for (int y = 0; y < height; ++y)
            pixels.u8(unsigned(width)).u8(unsigned(y % colours)).u8(0).u8(0);
        pixels.u8(0).u8(1);
    } else {
        // Uncompressed pixels are filled with i * 37 % 256 for every byte, padding included, so
        // the values vary across each row.
        for (int i = 0; i < stride * height; ++i)
            pixels.u8(unsigned(i * 37 % 256));
    }
    Bytes b;
    // The 40-byte info header: size, width, a positive height for bottom-up rows, one plane, the
    // bit count and the compression.
    b.u32(40).i32(width).i32(height).u16(1).u16(unsigned(bits)).u32(compression);
    // Then the pixel byte count, 3780 pixels per metre both ways, the number of colours used, and
    // zero important colours.
    b.u32(std::uint32_t(pixels.size())).i32(3780).i32(3780).u32(std::uint32_t(colours)).u32(0);
    // Table entries are written blue, green, red, then a zero reserved byte.
    for (int i = 0; i < colours; ++i)
        b.u8(unsigned(i * 50 % 256)).u8(unsigned(i * 90 % 256)).u8(unsigned(i * 20 % 256)).u8(0);
    // The pixels follow the table directly and no 14-byte file header is written, which makes a
    // packed DIB as metafile records embed them.
    b.raw(pixels.data());
    return b.data();
}

// One bitmap of each kind: a DIB packed from sample(3, 2), then 1, 4 and 8 bits, run-length 8
// bits, 16 and 32 bits. Callers index into this list: [0] is the packed sample and [3] is the
// plain 8-bit dib(8, 4, 4).
std::vector<QByteArray> dibs()
{
    return {kelvora::test::packedDib(sample(3, 2)),
            dib(1, 9, 3),
            dib(4, 5, 3),
            dib(8, 4, 4),
            dib(8, 4, 4, 1),
            dib(16, 3, 3),
            dib(32, 2, 2)};
}

// A 16-bit font body: height -12, width 0, escapement 900, orientation 0, weight 700, then italic,
// underline and strike-out bytes set to 1 and a charset byte.
QByteArray wmfFont()
{
    Bytes font;
    // The zero word fills the four precision, quality and pitch bytes.
    font.i16(-12).i16(0).i16(900).i16(0).i16(700).u8(1).u8(1).u8(1).u8(204).u32(0).raw("Sans");
    // The face name needs its terminating zero byte, added here after "Sans".
    font.u8(0);
    return font.data();
}

// Builds a 100 by 50 WMF that runs state, object, drawing and bitmap records in one file, so a
// mutation of any record reaches a player that already holds the earlier state.
QByteArray wmfEverything()
{
    WmfBuilder w(0, 0, 100, 50, 96, 8);
    w.record(0x001E, {});                      // save
    w.record(0x0102, {1}).record(0x0103, {8}); // background mode, anisotropic
    w.record(0x0104, {13}).record(0x0106, {2}).record(0x0107, {3});
    w.record(0x012E, {24}).record(0x0201, {0x00FF, 0}).record(0x0209, {0, 0x00FF});
    w.record(0x020B, {0, 0}).record(0x020C, {50, 100}).record(0x020D, {0, 0});
    w.record(0x020E, {50, 100}).record(0x020F, {1, 1}).record(0x0211, {1, 1});
    w.record(0x0410, {1, 1, 1, 1}).record(0x0412, {2, 2, 2, 2});
    w.record(0x02FA, {0, 2, 0, 0x00FF, 0}); // pen
    w.record(0x02FC, {2, 0xFF00, 0, 3});    // hatched brush
    w.recordBytes(0x02FB, wmfFont());
    Bytes palette;
    // A palette body: a 0x0300 word, a count of 2, and two 32-bit entries.
    palette.u16(0x0300).u16(2).u32(0x000000FF).u32(0x0000FF00);
    w.recordBytes(0x00F7, palette.data());
    Bytes pattern;
    // Two words, then the 8-bit bitmap from dib(8, 4, 4) with its colour table.
    pattern.u16(5).u16(0).raw(dib(8, 4, 4));
    w.recordBytes(0x0142, pattern.data());
    // A 22-byte body filled with 0x01 bytes, written raw instead of as 16-bit parameters.
    w.recordBytes(0x06FF, QByteArray(22, '\1'));
    // Names slots 0 to 5, one record per slot.
    for (int slot = 0; slot < 6; ++slot)
        w.record(0x012D, {slot});
    w.record(0x0035, {});
    w.record(0x0214, {10, 10}).record(0x0213, {20, 30}).record(0x041F, {0x00FF, 0, 5, 5});
    // These records lead with a point count: 3 points follow as 6 coordinates.
    w.record(0x0324, {3, 10, 10, 90, 10, 10, 40}).record(0x0325, {3, 1, 1, 50, 40, 99, 1});
    // Two groups of 3 points each, so 12 coordinates follow the counts.
    w.record(0x0538, {2, 3, 3, 5, 5, 30, 5, 30, 30, 60, 20, 90, 20, 90, 45});
    w.record(0x041B, {40, 90, 10, 10}).record(0x0418, {40, 90, 10, 10});
    w.record(0x061C, {20, 20, 45, 95, 5, 5});
    w.record(0x0817, {5, 50, 25, 90, 45, 90, 5, 10}).record(0x081A, {5, 50, 25, 90, 45, 90, 5, 10});
    w.record(0x0830, {25, 10, 25, 90, 45, 90, 5, 10});
    w.record(0x0416, {45, 95, 2, 2}).record(0x0415, {10, 10, 0, 0});
    // A character count of 2, then 'W' in the low byte and 'a' in the high byte of one word.
    w.record(0x0521, {2, 'W' | ('a' << 8), 5, 5});
    // 'X' and 'y' share one word, low byte first; 'z' fills the next word alone.
    w.record(0x0A32, {20, 5, 3, 6, 0, 0, 40, 99, 'X' | ('y' << 8), 'z', 4, 4, 4});
    w.record(0x061D, {0x0021, 0x00F0, 10, 10, 0, 0}); // pattern fill
    // Each bitmap from dibs() follows the same fixed parameter block, so every depth and the
    // run-length coding reach the bitmap decoder through this one record type.
    const std::vector<QByteArray> bitmaps = dibs();
    for (const QByteArray& bitmap : bitmaps) {
        Bytes stretch;
        // The 32-bit code 0x00CC0020 leads, as in the other copies below, followed by ten 16-bit
        // values.
        stretch.u32(0x00CC0020).u16(0).i16(2).i16(2).i16(0).i16(0).i16(20).i16(20).i16(0).i16(50);
        w.recordBytes(0x0F43, stretch.raw(bitmap).data());
    }
    Bytes stretchBlt;
    stretchBlt.u32(0x00CC0020).i16(2).i16(2).i16(0).i16(0).i16(10).i16(10).i16(30).i16(60);
    // bitmaps[3] is dib(8, 4, 4), the plain 8-bit bitmap.
    w.recordBytes(0x0B41, stretchBlt.raw(bitmaps[3]).data());
    Bytes bitBlt;
    bitBlt.u32(0x00CC0020).i16(0).i16(0).i16(2).i16(2).i16(5).i16(70);
    // bitmaps[0] is the sample packed by packedDib.
    w.recordBytes(0x0940, bitBlt.raw(bitmaps[0]).data());
    Bytes ropOnly;
    // No bitmap follows: this record has a different 32-bit code and seven coordinates only.
    ropOnly.u32(0x00550009).i16(0).i16(0).i16(0).i16(8).i16(8).i16(1).i16(1);
    w.recordBytes(0x0940, ropOnly.data());
    Bytes toDevice;
    // bitmaps[0] again, after a header of three words and six coordinates.
    toDevice.u16(0).u16(2).u16(0).i16(0).i16(0).i16(2).i16(3).i16(40).i16(80);
    w.recordBytes(0x0D33, toDevice.raw(bitmaps[0]).data());
    Bytes bitmap16; // an old blit with a device-dependent bitmap
    bitmap16.u32(0x00CC0020).i16(0).i16(0).i16(2).i16(8).i16(3).i16(3);
    // The bitmap fields are followed by four bytes of bits written as two alternating 16-bit
    // patterns.
    bitmap16.i16(0).i16(8).i16(2).i16(2).u8(1).u8(1).u32(0).u16(0xA5A5).u16(0x5A5A);
    w.recordBytes(0x0922, bitmap16.data());
    w.record(0x01F0, {2}).record(0x0127, {-1});
    return w.finish();
}

// The face name takes 32 UTF-16 units: the five letters of Serif widened one per unit, then 27
// zero units.
QByteArray emfFont()
{
    Bytes font;
    font.u32(3).i32(-14).i32(0).i32(450).i32(0).i32(400).u8(1).u8(0).u8(1).u8(1).u32(0);
    for (char c : QByteArray("Serif"))
        font.u16(unsigned(c));
    for (int i = 5; i < 32; ++i)
        font.u16(0);
    return font.data();
}

// Writes each value through Bytes::i32, for bounds rectangles and 32-bit point lists.
QByteArray points32(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.i32(v);
    return b.data();
}

// Writes each value through Bytes::i16, for the 16-bit point forms.
QByteArray points16(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.i16(v);
    return b.data();
}

// Writes each float's bit pattern as an unsigned 32-bit word; memcpy copies the bits without the
// aliasing of a pointer cast.
QByteArray floats(std::initializer_list<float> values)
{
    Bytes b;
    for (float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        b.u32(bits);
    }
    return b.data();
}

// Builds the EMF seed: a 2646 by 1323 frame in hundredths of a millimetre, 100 by 50 pixels at 96
// to the inch, matching the WMF's extents.
QByteArray emfEverything()
{
    EmfBuilder e(0, 0, 2646, 1323, 8);
    e.record(17, {8}).record(9, {100, 50}).record(10, {0, 0}).record(11, {100, 50});
    e.record(12, {0, 0}).record(31, {1, 1, 1, 1}).record(32, {2, 2, 2, 2});
    e.record(18, {1}).record(19, {2}).record(22, {24}).record(24, {0xFF}).record(25, {0xFF00});
    e.record(33, {});
    // world holds six floats: type 35 gets them alone, then type 36 gets the same bytes with a 4
    // appended.
    Bytes world;
    world.raw(floats({1, 0.1f, 0, 1, 2, 3}));
    e.recordBytes(35, world.data());
    world.u32(4);
    e.recordBytes(36, world.data());
    e.record(38, {1, 1, 2, 0, 0xFF});
    e.record(95, {2, 0, 0, 0, 0, 0x00010000, 3, 0, 0xFF00, 0, 0});
    e.record(39, {3, 0, 0xFF, 0}).record(39, {4, 2, 0xFF0000, 3});
    // dib(4, 5, 3) has a 104-byte header: 40 bytes plus 16 colour entries of 4.
    const QByteArray patternBits = dib(4, 5, 3);
    Bytes pattern;
    // The offsets put that header at 32 and the bits right after it at 32 + 104 = 136.
    pattern.u32(5).u32(0).u32(32).u32(40 + 16 * 4).u32(32 + 40 + 16 * 4);
    // The bit count is the DIB's size minus its 104-byte header.
    pattern.u32(std::uint32_t(patternBits.size() - 40 - 16 * 4)).raw(patternBits);
    e.recordBytes(94, pattern.data());
    e.recordBytes(82, emfFont());
    // Plain slot numbers and values with the top bit set, each in its own type-37 record.
    for (std::int32_t object : {1, 2, 3, 5, 6, std::int32_t(0x80000000), std::int32_t(0x80000005),
                                std::int32_t(0x8000000A)})
        e.record(37, {object});
    e.record(15, {5, 5, 0xFF}).record(27, {1, 1}).record(54, {20, 20});
    e.record(30, {0, 0, 90, 45}).record(75, {0, 5});
    // bounds is the 0, 0, 100, 50 rectangle that starts each variable-length record below.
    const QByteArray bounds = points32({0, 0, 100, 50});
    // Types 2 to 6 each get a count of 4 and the same four 32-bit points; types 85 to 89 repeat
    // them as 16-bit points.
    for (std::uint32_t type : {2u, 3u, 4u, 5u, 6u}) {
        Bytes b;
        b.raw(bounds).u32(4).raw(points32({10, 10, 90, 10, 50, 40, 10, 30}));
        e.recordBytes(type, b.data());
    }
    for (std::uint32_t type : {85u, 86u, 87u, 88u, 89u}) {
        Bytes b;
        b.raw(bounds).u32(4).raw(points16({10, 10, 90, 10, 50, 40, 10, 30}));
        e.recordBytes(type, b.data());
    }
    // Two groups whose point counts 3 and 3 add up to the stated total of 6; types 90 and 91 below
    // are the 16-bit form.
    for (std::uint32_t type : {7u, 8u}) {
        Bytes b;
        b.raw(bounds).u32(2).u32(6).u32(3).u32(3);
        b.raw(points32({5, 5, 30, 5, 30, 30, 60, 20, 90, 20, 90, 45}));
        e.recordBytes(type, b.data());
    }
    for (std::uint32_t type : {90u, 91u}) {
        Bytes b;
        b.raw(bounds).u32(2).u32(6).u32(3).u32(3);
        b.raw(points16({5, 5, 30, 5, 30, 30, 60, 20, 90, 20, 90, 45}));
        e.recordBytes(type, b.data());
    }
    e.record(43, {10, 10, 90, 40}).record(42, {10, 10, 90, 40}).record(44, {5, 5, 95, 45, 20, 20});
    // Types 45 to 47 share one list of eight coordinates.
    for (std::uint32_t type : {45u, 46u, 47u})
        e.record(type, {10, 5, 90, 45, 90, 25, 50, 5});
    e.record(59, {}).record(27, {10, 10}).record(54, {50, 40}).record(54, {90, 10});
    e.record(61, {}).record(60, {});
    // Types 62 to 64 carry only the bounds rectangle.
    for (std::uint32_t type : {62u, 63u, 64u})
        e.recordBytes(type, bounds);
    e.record(59, {}).record(54, {1, 1}).record(68, {});
    Bytes textW;
    // After bounds and three 32-bit fields, the text part starts at byte 36 of the record.
    textW.raw(bounds).u32(1).u32(0).u32(0);
    // The reference point (5, 5) and 3 characters follow. The string offset 76 is 8 record-header
    // bytes, plus 16 for bounds, 12 for the three fields, 8 for the point and 4 bytes each for the
    // count, offset and options, plus the 16-byte rectangle and the 4-byte spacing offset.
    textW.i32(5).i32(5).u32(3).u32(76).u32(4).raw(points32({0, 0, 60, 20})).u32(0);
    // Three UTF-16 units, one non-ASCII, then a zero unit that pads the 6 bytes to 8.
    textW.u16(0x0416).u16('b').u16('c').u16(0);
    e.recordBytes(84, textW.data());
    Bytes textA;
    // The same layout with options 0 and an empty rectangle, holding three single-byte characters
    // instead.
    textA.raw(bounds).u32(1).u32(0).u32(0);
    textA.i32(5).i32(25).u32(3).u32(76).u32(0).raw(points32({0, 0, 0, 0})).u32(84);
    textA.raw(QByteArray("\xC0\xE1\xE2\0", 4)).raw(points32({6, 6, 6}));
    e.recordBytes(83, textA.data());
    for (const QByteArray& bitmap : dibs()) {
        // bitmap.at(14) is the low byte of the bit count, 14 bytes into the 40-byte header. Depths
        // up to 8 add 4 << bits bytes of table; for example, 8 bits gives 40 + 1024.
        const std::uint32_t header = bitmap.at(14) <= 8 ? 40u + (4u << bitmap.at(14)) : 40u;
        Bytes stretch;
        // A 2 by 2 source stretched to 50 by 50 at the destination (50, 0).
        stretch.raw(bounds).i32(50).i32(0).i32(0).i32(0).i32(2).i32(2);
        // Offset 80 is the record's size after its fixed fields: 8 + 16 for bounds + 24 for six
        // coordinates + 28 for the seven fields and destination size that follow.
        stretch.u32(80).u32(header).u32(80 + header).u32(std::uint32_t(bitmap.size()) - header);
        stretch.u32(0).u32(0x00CC0020).i32(50).i32(50).raw(bitmap);
        e.recordBytes(81, stretch.data());
        Bytes toDevice;
        // The fixed part of this record is 4 bytes shorter than the stretch record's, so the
        // bitmap header lands at 76.
        toDevice.raw(bounds).i32(60).i32(10).i32(0).i32(0).i32(2).i32(2);
        toDevice.u32(76).u32(header).u32(76 + header).u32(std::uint32_t(bitmap.size()) - header);
        // The trailing 2 is the number of scan lines, matching the bitmaps' two-row source size.
        toDevice.u32(0).u32(0).u32(2).raw(bitmap);
        e.recordBytes(80, toDevice.data());
        for (std::uint32_t type : {76u, 77u}) {
            // The 77 form carries a source width and height beyond the 76 form, which moves its
            // bitmap 8 bytes later, from 100 to 108.
            const std::uint32_t at = type == 76 ? 100 : 108;
            Bytes blt;
            blt.raw(bounds).i32(70).i32(20).i32(20).i32(20).u32(0x00CC0020).i32(0).i32(0);
            blt.raw(floats({1, 0, 0, 1, 0, 0})).u32(0xFFFFFF).u32(0);
            blt.u32(at).u32(header).u32(at + header).u32(std::uint32_t(bitmap.size()) - header);
            if (type == 77)
                blt.i32(2).i32(2);
            e.recordBytes(type, blt.raw(bitmap).data());
        }
    }
    Bytes patBlt; // a blit with no source: a fill of the destination
    patBlt.raw(bounds).i32(0).i32(0).i32(10).i32(10).u32(0x00F00021).i32(0).i32(0);
    // With no source, the background, usage and all four offset and size fields are zero.
    patBlt.raw(floats({1, 0, 0, 1, 0, 0})).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    e.recordBytes(76, patBlt.data());
    e.record(40, {2}).record(34, {-1});
    return e.finish();
}

// Returns true only if the file opens and the write reports file.size() + 1 bytes, the kind prefix
// included.
bool write(const QString& path, unsigned char kind, const QByteArray& file)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return out.write(QByteArray(1, char(kind)) + file) == file.size() + 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means wrong usage, 1 means a directory or file could not be made or a seed came
    // out empty, and 0 means success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString metafiles = root + QStringLiteral("/metafile/");
    const QString pictures = root + QStringLiteral("/picture/");
    if (!QDir().mkpath(metafiles) || !QDir().mkpath(pictures))
        return 1;

    const QByteArray wmf = wmfEverything();
    const QByteArray emf = emfEverything();
    // Four entries for a 3 by 2 GIF whose indices 0 1 2 3 2 1 use each of them.
    const QRgb palette[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)};
    // One CMYK value for every pixel of the two 9 by 9 CMYK JPEGs.
    const unsigned char cmyk[4] = {10, 200, 30, 0};
    QImage indexed = sample(6, 5).convertToFormat(QImage::Format_Indexed8);
    QImage alpha = sample(4, 4).convertToFormat(QImage::Format_ARGB32);
    // One pixel with alpha 0 gives the ICO encoder a transparent pixel to store.
    alpha.setPixel(0, 0, qRgba(1, 2, 3, 0));

    // The metafile seeds use kind bytes 0 and 1, not PictureKind values; the same two files are
    // written again below under Wmf and Emf.
    bool ok = write(metafiles + QStringLiteral("everything.wmf"), 0, wmf) &&
              write(metafiles + QStringLiteral("everything.emf"), 1, emf);
    // JpegUpper goes with cmyk.JPEG, the one upper-case extension.
    const struct
    {
        const char* name;
        PictureKind kind;
        QByteArray file;
    } files[] = {
        {"rgb.bmp", Bmp, kelvora::test::encodeWithQt(sample(5, 3), "bmp")},
        {"indexed.bmp", Bmp, kelvora::test::encodeWithQt(indexed, "bmp")},
        {"alpha.ico", Ico, kelvora::test::encodeWithQt(alpha, "ico")},
        {"rgb.ico", Ico, kelvora::test::encodeWithQt(sample(16, 16), "ico")},
        {"four.gif", Gif, kelvora::test::encodeGif(3, 2, palette, QByteArray("\0\1\2\3\2\1", 6))},
        {"rgb.jpg", Jpg, kelvora::test::encodeJpeg(sample(17, 9), 80)},
        {"grey.jpg", Jpg,
         kelvora::test::encodeJpeg(sample(8, 8).convertToFormat(QImage::Format_Grayscale8), 50)},
        {"cmyk.JPEG", JpegUpper, kelvora::test::encodeCmykJpeg(9, 9, cmyk)},
        {"progressive.jpg", Jpg,
         kelvora::test::encodeJpeg(sample(21, 18), 80, kelvora::test::JpegLayout::Progressive)},
        {"cmyk-progressive.jpg", Jpg,
         kelvora::test::encodeCmykJpeg(9, 9, cmyk, kelvora::test::JpegLayout::Progressive)},
        {"everything.wmf", Wmf, wmf},
        {"everything.emf", Emf, emf},
    };
    // The && short-circuits, so writing stops at the first failure, and an empty encoder result
    // counts as a failure.
    for (const auto& f : files)
        ok = ok && !f.file.isEmpty() &&
             write(pictures + QString::fromLatin1(f.name), f.kind, f.file);
    return ok ? 0 : 1;
}
