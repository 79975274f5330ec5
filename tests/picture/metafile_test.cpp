/*
 * Builds enhanced and 16-bit metafiles byte by byte with the test builders, decodes them through
 * MapPicture::fromData or MetafileRenderer, and checks chosen pixels of the rendered image. Each
 * test builds its records and then calls finish() to get the bytes it decodes. Most tests start
 * with the same setup records, a red brush and, where it is used, a null pen. Tables of cases
 * (shapes, strokes, clips, blits, bitmaps, damaged records) are walked in loops under
 * SCOPED_TRACE, so a failure names its case. Decoding failures are expected to throw Failure,
 * while damaged single records are expected to be skipped.
 */
#include "failure.h"
#include "mappicture.h"
#include "metafilerenderer.h"
#include "testpictures.h"

#include <QFile>
#include <QImage>
#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace kelvora {
namespace {

using test::Bytes;
using test::EmfBuilder;
using test::WmfBuilder;

// Expected pixel colours; white is what the tests expect wherever nothing was drawn.
const QRgb red = qRgb(255, 0, 0);
const QRgb green = qRgb(0, 255, 0);
const QRgb blue = qRgb(0, 0, 255);
const QRgb yellow = qRgb(255, 255, 0);
const QRgb white = qRgb(255, 255, 255);

// The extension string is what tells the loader which kind of metafile the bytes hold here; the
// "upper-case" case expects "EMF" to load like "emf".
MapPicture fromBytes(const QByteArray& bytes, const char* extension)
{
    return MapPicture::fromData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                std::size_t(bytes.size()), QString::fromLatin1(extension));
}

// Compares each colour channel on its own and ignores alpha, so smoothed or scaled pixels still
// match; with the default 40, qRgb(230, 20, 10) counts as red, but with a tolerance of 8 it does
// not.
bool near(QRgb a, QRgb b, int tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// 2 x 2: green and yellow on top, blue below.
QByteArray quadDib()
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, green);
    image.setPixel(1, 0, yellow);
    image.setPixel(0, 1, blue);
    image.setPixel(1, 1, blue);
    return test::packedDib(image);
}

// A red square on the left half, the bitmap stretched over the right half.
QByteArray wmfSquareAndBitmap()
{
    // In this builder's records the coordinates run in reverse, as the window-extent comment shows
    // (y before x), so the rectangle's four values are bottom, right, top, left.
    WmfBuilder wmf(0, 0, 100, 50, 96, 4);
    wmf.record(0x02FC, {0, 0x00FF, 0x0000, 0}); // solid red brush
    wmf.record(0x012D, {0});
    wmf.record(0x02FA, {5, 0, 0, 0, 0}); // null pen
    wmf.record(0x012D, {1});
    wmf.record(0x041B, {50, 50, 0, 0}); // rectangle 0,0 - 50,50
    Bytes stretch;
    // After the raster operation and a zero word: source height 2, width 2, source y 0, x 0,
    // destination height 50, width 50, y 0, x 50, so each source pixel covers a 25 x 25 cell of
    // the right half.
    stretch.u32(0x00CC0020).u16(0).i16(2).i16(2).i16(0).i16(0).i16(50).i16(50).i16(0).i16(50);
    stretch.raw(quadDib());
    wmf.recordBytes(0x0F43, stretch.data());
    return wmf.finish();
}

// The same picture through an anisotropic window of 1000 x 500 units.
QByteArray wmfScaledWindow()
{
    // Ten window units to a frame pixel: the rectangle's bottom and right of 500 land at 50
    // pixels, so 25,25 is inside it and 75,25 is not.
    WmfBuilder wmf(0, 0, 100, 50, 96, 2);
    wmf.record(0x0103, {8}); // anisotropic
    wmf.record(0x020B, {0, 0});
    wmf.record(0x020C, {500, 1000}); // window extent y, x
    wmf.record(0x02FC, {0, 0x00FF, 0x0000, 0});
    wmf.record(0x012D, {0});
    wmf.record(0x041B, {500, 500, 0, 0});
    return wmf.finish();
}

QByteArray emfSquareAndBitmap()
{
    // These frame bounds are expected to give the same 100 x 50 size as the 16-bit picture, as the
    // first test asserts for both.
    EmfBuilder emf(0, 0, 2646, 1323, 3);
    emf.record(39, {1, 0, 0x0000FF, 0}); // brush 1: solid red
    emf.record(37, {1});
    emf.record(37, {std::int32_t(0x80000008)}); // stock null pen
    emf.record(43, {0, 0, 50, 50});
    const QByteArray dib = quadDib();
    Bytes stretch;
    stretch.i32(50).i32(0).i32(100).i32(50); // bounds
    stretch.i32(50).i32(0).i32(0).i32(0).i32(2).i32(2);
    // Header offset 80 is the 8-byte record header plus 72 bytes of fixed fields (eighteen 4-byte
    // values); the bits follow a 40-byte header at 120, so the bit count is the packed bitmap's
    // size less 40.
    stretch.u32(80).u32(40).u32(120).u32(std::uint32_t(dib.size() - 40));
    stretch.u32(0).u32(0x00CC0020).i32(50).i32(50);
    stretch.raw(dib);
    emf.recordBytes(81, stretch.data());
    return emf.finish();
}

// Text "WW" at the top left in 20-pixel black letters.
QByteArray wmfText()
{
    WmfBuilder wmf(0, 0, 100, 50, 96, 1);
    Bytes font;
    // A negative height of 20 asks for a character height of 20 units; the name that follows is
    // ended by the single zero byte.
    font.i16(-20).i16(0).i16(0).i16(0).i16(700).u8(0).u8(0).u8(0).u8(0).u32(0).raw("Sans");
    font.u8(0);
    wmf.recordBytes(0x02FB, font.data());
    wmf.record(0x012D, {0});
    wmf.record(0x0102, {1}); // transparent background
    // A character count of 2, then both letters packed into one word with the first in the low
    // byte, then y 5 and x 5 in the reversed order.
    wmf.record(0x0521, {2, 'W' | ('W' << 8), 5, 5});
    return wmf.finish();
}

QByteArray emfText()
{
    EmfBuilder emf(0, 0, 2646, 1323, 2);
    Bytes font;
    // The face name takes 32 UTF-16 units: the four letters, then 28 zeros from the loop below.
    font.u32(1).i32(-20).i32(0).i32(0).i32(0).i32(700).u8(0).u8(0).u8(0).u8(1).u32(0);
    for (char c : QByteArray("Sans"))
        font.u16(unsigned(c));
    for (int i = 4; i < 32; ++i)
        font.u16(0);
    emf.recordBytes(82, font.data());
    emf.record(37, {1});
    emf.record(18, {1});
    Bytes text;
    text.i32(0).i32(0).i32(100).i32(50).u32(1).u32(0).u32(0); // bounds, mode, scales
    // String offset 76 is the 8-byte record header plus 68 bytes of fields before the characters:
    // 16 bounds, 4 mode, 8 scales, 8 reference point, 4 count, 4 offset, 4 options, 16 rectangle
    // and 4 for the spacing offset.
    text.i32(5).i32(5).u32(2).u32(76).u32(0).i32(0).i32(0).i32(0).i32(0).u32(0);
    text.u16('W').u16('W');
    emf.recordBytes(84, text.data());
    return emf.finish();
}

// Walks the rectangle with both edges included, because bottom() and right() are the last row and
// column; it stops at the first pixel with grey level below 80, and an empty rectangle gives
// false.
bool hasDarkPixel(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 80)
                return true;
    return false;
}

// One named picture maker and the extension passed to the loader with its bytes.
struct Case
{
    const char* name;
    const char* extension;
    QByteArray (*make)();
};

const Case squareAndBitmap[] = {
    {"wmf", "wmf", wmfSquareAndBitmap},
    {"emf", "emf", emfSquareAndBitmap},
    {"upper-case", "EMF", emfSquareAndBitmap},
};

// 25,25 lies in the red square; 60,8 and 90,8 fall in the stretched top-left and top-right source
// pixels, and 75,42 in the blue bottom row.
TEST(Metafile, DrawsShapesAndStretchedBitmapsAtTheFrameSize)
{
    for (const Case& c : squareAndBitmap) {
        SCOPED_TRACE(c.name);
        const MapPicture picture = fromBytes(c.make(), c.extension);
        ASSERT_EQ(picture.size(), QSize(100, 50));
        const QImage image = picture.image();
        EXPECT_TRUE(near(image.pixel(25, 25), red));
        EXPECT_TRUE(near(image.pixel(60, 8), green));
        EXPECT_TRUE(near(image.pixel(90, 8), yellow));
        EXPECT_TRUE(near(image.pixel(75, 42), blue));
    }
}

// Exact equality is checked because an unscaled copy leaves no blended pixels: 10,11 shows the
// copy is one row high and 12,10 shows it is two pixels wide.
TEST(Metafile, CopiesABitmapPartUnscaled)
{
    // The bottom row of the 2 x 2 bitmap (blue) to 10,10, one to one.
    WmfBuilder wmf(0, 0, 100, 50, 96, 0);
    Bytes copy;
    copy.u16(0).u16(2).u16(0).i16(0).i16(0).i16(1).i16(2).i16(10).i16(10).raw(quadDib());
    wmf.recordBytes(0x0D33, copy.data());
    const QImage image = fromBytes(wmf.finish(), "wmf").image();
    EXPECT_EQ(image.pixel(10, 10), blue);
    EXPECT_EQ(image.pixel(11, 10), blue);
    EXPECT_EQ(image.pixel(10, 11), white);
    EXPECT_EQ(image.pixel(12, 10), white);
}

// Exact colours here, because the 1000 x 500 window divides evenly onto the 100 x 50 frame.
TEST(Metafile, MapsTheWindowOntoTheFrame)
{
    const QImage image = fromBytes(wmfScaledWindow(), "wmf").image();
    EXPECT_EQ(image.pixel(25, 25), red);
    EXPECT_EQ(image.pixel(75, 25), white);
}

// Text written at 5,5 must leave a dark pixel near the top left, and the lower right must stay
// free of dark pixels.
TEST(Metafile, DrawsText)
{
    for (const Case& c : {Case{"wmf", "wmf", wmfText}, Case{"emf", "emf", emfText}}) {
        SCOPED_TRACE(c.name);
        const QImage image = fromBytes(c.make(), c.extension).image();
        EXPECT_TRUE(hasDarkPixel(image, QRect(5, 5, 30, 20)));
        EXPECT_FALSE(hasDarkPixel(image, QRect(60, 30, 40, 20)));
    }
}

// An enhanced-metafile path bracket around `figure`, then filled.
void emfFilledPath(EmfBuilder& e, void (*figure)(EmfBuilder&))
{
    e.record(59, {}); // begin path
    figure(e);
    e.record(61, {}); // close figure
    e.record(60, {}); // end path
    // Fills the path just closed; the four values are the frame bounds.
    e.record(62, {0, 0, 100, 50});
}

// Points and their type bytes as a 16-bit poly-draw record holds them.
QByteArray polyDraw16(std::initializer_list<std::array<int, 3>> points)
{
    Bytes b;
    // Bounds, then the point count at byte offset 16 (the damaged-record case patches it there),
    // then all points as 16-bit pairs, then one type byte per point.
    b.i32(0).i32(0).i32(100).i32(50).u32(std::uint32_t(points.size()));
    for (const auto& p : points)
        b.i16(p[0]).i16(p[1]);
    for (const auto& p : points)
        b.u8(unsigned(p[2]));
    return b.data();
}

// One shape in a red brush and no pen, as both kinds of metafile record it
// (some only the enhanced kind has).
struct ShapeCase
{
    // The wmf maker is null for shapes that only the enhanced form records; the inside point must
    // come out red and the outside point white.
    const char* name;
    void (*wmf)(WmfBuilder&);
    void (*emf)(EmfBuilder&);
    QPoint inside;
    QPoint outside;
};

// Packs 16-bit values, the point format of the enhanced polygon records used below.
Bytes shorts(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.i16(v);
    return b;
}

const ShapeCase shapes[] = {
    {"ellipse",
     [](WmfBuilder& w) {
         // Reversed order gives the box 10..90 x 10..40, the same box the enhanced record names;
         // 12,12 lies inside the box but outside the curve.
         w.record(0x0418, {40, 90, 10, 10});
     },
     [](EmfBuilder& e) {
         e.record(42, {10, 10, 90, 40});
     },
     {50, 25},
     {12, 12}},
    {"polygon",
     [](WmfBuilder& w) {
         // A point count of 3, then the triangle (10,10), (90,10), (10,40).
         w.record(0x0324, {3, 10, 10, 90, 10, 10, 40});
     },
     [](EmfBuilder& e) {
         Bytes b;
         // Bounds, a point count of 3, then the three points as 16-bit pairs.
         b.i32(10).i32(10).i32(90).i32(40).u32(3).raw(shorts({10, 10, 90, 10, 10, 40}).data());
         e.recordBytes(86, b.data());
     },
     {20, 15},
     {80, 35}},
    {"poly-polygon",
     [](WmfBuilder& w) {
         // Two polygons of 4 points each: a square 5..30 and a quadrilateral 60..90 x 20..45;
         // 50,10 lies between them.
         w.record(0x0538, {2, 4, 4, 5, 5, 30, 5, 30, 30, 5, 30, 60, 20, 90, 20, 90, 45, 60, 45});
     },
     [](EmfBuilder& e) {
         Bytes b;
         // Bounds, 2 polygons, 8 points in all, then the count of each polygon before the shared
         // point list.
         b.i32(5).i32(5).i32(90).i32(45).u32(2).u32(8).u32(4).u32(4);
         b.raw(shorts({5, 5, 30, 5, 30, 30, 5, 30, 60, 20, 90, 20, 90, 45, 60, 45}).data());
         e.recordBytes(91, b.data());
     },
     {70, 30},
     {50, 10}},
    {"round rectangle",
     [](WmfBuilder& w) {
         // Reversed: 20 x 20 corners, bottom 45, right 95, top 5, left 5; 6,6 lies in the cut-off
         // corner.
         w.record(0x061C, {20, 20, 45, 95, 5, 5});
     },
     [](EmfBuilder& e) {
         e.record(44, {5, 5, 95, 45, 20, 20});
     },
     {50, 25},
     {6, 6}},
    {"pie",
     [](WmfBuilder& w) {
         w.record(0x081A, {5, 50, 25, 90, 45, 90, 5, 10});
     },
     [](EmfBuilder& e) {
         // Box 10..90 x 5..45 around 50,25, radials to (90,25) and (50,5): drawn counterclockwise,
         // this is the upper-right quarter, which holds 65,18 but not 35,35.
         e.record(47, {10, 5, 90, 45, 90, 25, 50, 5});
     },
     {65, 18},
     {35, 35}},
    {"chord",
     [](WmfBuilder& w) {
         w.record(0x0830, {25, 10, 25, 90, 45, 90, 5, 10});
     },
     [](EmfBuilder& e) {
         // From the right point (90,25) to the left (10,25) counterclockwise is the top half, so
         // 50,12 is inside and 50,38 is not.
         e.record(46, {10, 5, 90, 45, 90, 25, 10, 25});
     },
     {50, 12},
     {50, 38}},
    {"clockwise chord",
     nullptr,
     [](EmfBuilder& e) {
         // The case name calls this setting clockwise; the same chord then takes the bottom half,
         // so the inside and outside points swap.
         e.record(57, {2});
         e.record(46, {10, 5, 90, 45, 90, 25, 10, 25});
     },
     {50, 38},
     {50, 12}},
    {"arc to in a path",
     nullptr,
     [](EmfBuilder& e) {
         emfFilledPath(e, [](EmfBuilder& f) {
             // Starting the figure at the box centre makes the filled path match the pie above,
             // which needs the arc-to to draw a line from there to the arc start.
             f.record(27, {50, 25});
             f.record(55, {10, 5, 90, 45, 90, 25, 50, 5});
         });
     },
     {65, 18},
     {35, 35}},
    {"angle arc in a path",
     nullptr,
     [](EmfBuilder& e) {
         emfFilledPath(e, [](EmfBuilder& f) {
             f.record(27, {50, 25});
             Bytes b;
             // Centre 50,25, radius 20, from 90 degrees (top, 50,5) sweeping 90 to the left point
             // 30,25; with the lines from the centre this fills the upper-left quarter, which
             // holds 40,15 but not 60,15.
             b.i32(50).i32(25).u32(20).u32(0x42b40000).u32(0x42b40000); // 90 and 90 degrees
             f.recordBytes(41, b.data());
         });
     },
     {40, 15},
     {60, 15}},
    {"poly-draw in a path",
     nullptr,
     [](EmfBuilder& e) {
         emfFilledPath(e, [](EmfBuilder& f) {
             // The triangle (10,10), (90,10), (90,40): 70,20 lies above its diagonal, 20,35 below.
             f.recordBytes(92, polyDraw16({{10, 10, 6}, {90, 10, 2}, {90, 40, 3}}));
         });
     },
     {70, 20},
     {20, 35}},
};

TEST(Metafile, DrawsEachShapeWhereItsRecordSays)
{
    // The enhanced picture is always checked; the 16-bit one only when the case gives a maker,
    // since some records exist only in the enhanced kind.
    for (const ShapeCase& c : shapes) {
        SCOPED_TRACE(c.name);
        WmfBuilder wmf(0, 0, 100, 50, 96, 2);
        wmf.record(0x02FC, {0, 0x00FF, 0x0000, 0});
        wmf.record(0x012D, {0});
        wmf.record(0x02FA, {5, 0, 0, 0, 0});
        wmf.record(0x012D, {1});
        EmfBuilder emf(0, 0, 2646, 1323, 2);
        emf.record(39, {1, 0, 0x0000FF, 0});
        emf.record(37, {1});
        emf.record(37, {std::int32_t(0x80000008)});
        c.emf(emf);
        std::vector<QImage> images{fromBytes(emf.finish(), "emf").image()};
        if (c.wmf) {
            c.wmf(wmf);
            images.push_back(fromBytes(wmf.finish(), "wmf").image());
        }
        for (const QImage& image : images) {
            EXPECT_TRUE(near(image.pixel(c.inside), red));
            EXPECT_EQ(image.pixel(c.outside), white);
        }
    }
}

TEST(Metafile, FrameSizeFollowsInchAndResolution)
{
    // 2 x 1 inches at 1440 units to the inch, played at 96 dpi.
    WmfBuilder wmf(0, 0, 2880, 1440, 1440, 0);
    const QByteArray bytes = wmf.finish();
    const MetafileRenderer renderer(MetafileRenderer::Kind::Wmf,
                                    reinterpret_cast<const unsigned char*>(bytes.constData()),
                                    std::size_t(bytes.size()), 96);
    EXPECT_EQ(renderer.size(), QSize(192, 96));
    const MetafileRenderer at300(MetafileRenderer::Kind::Wmf,
                                 reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 std::size_t(bytes.size()), 300);
    EXPECT_EQ(at300.size(), QSize(600, 300));
}

TEST(Metafile, RefusesCorruptTruncatedAndOversizedFiles)
{
    // Each good picture is refused when cut in half, when only its first 10 bytes remain, and when
    // two bytes of its header are overwritten.
    for (const Case& c : squareAndBitmap) {
        SCOPED_TRACE(c.name);
        const QByteArray good = c.make();
        EXPECT_THROW(fromBytes(good.left(good.size() / 2), c.extension), Failure);
        EXPECT_THROW(fromBytes(good.left(10), c.extension), Failure);
        QByteArray corrupt = good;
        // The placeable header's key is kept but the record header broken;
        // for the enhanced kind the signature.
        const int at = c.extension[0] == 'w' ? 24 : 40;
        corrupt[at] = 'X';
        corrupt[at + 1] = 'X';
        EXPECT_THROW(fromBytes(corrupt, c.extension), Failure);
    }
    // A zero-width frame.
    WmfBuilder empty(0, 0, 0, 50, 96, 0);
    EXPECT_THROW(fromBytes(empty.finish(), "wmf"), Failure);
    // 64000 units at one unit to the inch, which is 6,144,000 pixels a side at 96 dpi; the test
    // expects that to be refused.
    WmfBuilder huge(-32000, -32000, 32000, 32000, 1, 0);
    EXPECT_THROW(fromBytes(huge.finish(), "wmf"), Failure);
}

// Inkscape counts the 22-byte placeable header in the header's size field
// and so claims more words than the records hold; its records end with a
// proper end record all the same. A file cut before that end is still
// refused.
TEST(Metafile, OpensAWmfWhoseSizeFieldCountsThePlaceableHeader)
{
    QFile file(QStringLiteral(KELVORA_TEST_DATA_DIR "/interop/inkscape-map.wmf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Reads three little-endian bytes six bytes into the record header, just after the 22-byte
    // placeable header; the field counts 16-bit words, so doubling it gives bytes.
    const std::size_t sizeField = std::size_t(std::uint8_t(bytes[22 + 6])) |
                                  std::size_t(std::uint8_t(bytes[22 + 7])) << 8 |
                                  std::size_t(std::uint8_t(bytes[22 + 8])) << 16;
    // Guards the premise: the doubled size equals the whole file, placeable header included.
    ASSERT_EQ(sizeField * 2, std::size_t(bytes.size())) << "not the fixture described";

    const MapPicture picture =
        MapPicture::fromData(data, std::size_t(bytes.size()), QStringLiteral("wmf"), 96);
    ASSERT_EQ(picture.size(), QSize(120, 80));
    const QImage image = picture.image();
    EXPECT_TRUE(near(image.pixel(30, 25), red));
    EXPECT_TRUE(near(image.pixel(90, 55), blue));
    EXPECT_TRUE(near(image.pixel(5, 70), white));

    // Without its end record the same records are a cut file.
    EXPECT_THROW(
        MapPicture::fromData(data, std::size_t(bytes.size()) - 6, QStringLiteral("wmf"), 96),
        Failure);
}

TEST(Metafile, SkipsDamagedRecordsAndKeepsWhatCameBefore)
{
    QByteArray bytes = wmfSquareAndBitmap();
    // Make the bitmap's header claim a picture far larger than its bits.
    const qsizetype dib = bytes.indexOf(QByteArray("\x28\0\0\0\x02\0\0\0", 8));
    // indexOf gives -1 when the pattern is missing, so the assert stops the test before it writes
    // at a bad index.
    ASSERT_GT(dib, 0);
    bytes[dib + 4] = char(0x7f);
    bytes[dib + 5] = char(0x7f);
    // The red square drawn before the damaged record survives, and the bitmap's half stays white:
    // only the damaged record was dropped.
    const QImage image = fromBytes(bytes, "wmf").image();
    EXPECT_TRUE(near(image.pixel(25, 25), red));
    EXPECT_EQ(image.pixel(75, 25), white);
}

// Drawing with a 4-pixel black pen that goes on from where the figures
// leave the current position.
struct StrokeCase
{
    // Points that must have a dark pixel next to them, and points that must not.
    const char* name;
    void (*emf)(EmfBuilder&);
    std::vector<QPoint> dark;
    std::vector<QPoint> light;
};

// Start and sweep are taken as raw 32-bit patterns, so callers can pass the bits of a float.
Bytes angleArc(int x, int y, int radius, std::uint32_t startBits, std::uint32_t sweepBits)
{
    Bytes b;
    b.i32(x).i32(y).u32(std::uint32_t(radius)).u32(startBits).u32(sweepBits);
    return b;
}

const StrokeCase strokes[] = {
    {"angle arc",
     [](EmfBuilder& e) {
         // From 70,25 the half circle around 50,25 runs counterclockwise over 50,5 to 30,25, and
         // the last record draws down to 30,48; so 30,40 is dark, while the lower half (50,45) is
         // never drawn.
         e.record(27, {70, 25});
         e.recordBytes(41, angleArc(50, 25, 20, 0, 0x43340000).data()); // 0 and 180 degrees
         e.record(54, {30, 48});
     },
     {{50, 5}, {30, 40}},
     {{50, 45}, {70, 40}}},
    {"arc to",
     [](EmfBuilder& e) {
         e.record(27, {10, 45});
         // Box centre 50,25, radius 20, from radial 70,25 to 30,25: the arc-to first draws a line
         // from 10,45 to 70,25, passing 40,35, then the top half over 50,5, ending at 30,25.
         e.record(55, {30, 5, 70, 45, 70, 25, 30, 25});
         e.record(54, {30, 48});
     },
     {{40, 35}, {50, 5}, {30, 40}},
     {{50, 45}, {70, 40}}},
    {"clockwise arc to",
     [](EmfBuilder& e) {
         e.record(57, {2});
         e.record(27, {10, 45});
         e.record(55, {30, 5, 70, 45, 70, 25, 30, 25});
         // Clockwise, the arc runs through the bottom, 50,45, and the line up to 30,10 passes
         // 30,15; the top, 50,5, stays light.
         e.record(54, {30, 10});
     },
     {{50, 45}, {30, 15}},
     {{50, 5}}},
    {"poly-draw",
     [](EmfBuilder& e) {
         // The dark diagonal through 25,25 shows that the third point's type closes the figure
         // back to 10,10; the later points at y 40 make the dark 65,40, and the last record
         // reaches 90,10 through 90,25.
         e.recordBytes(
             92,
             polyDraw16(
                 {{10, 10, 6}, {40, 10, 2}, {40, 40, 3}, {60, 40, 4}, {80, 40, 4}, {90, 40, 4}}));
         e.record(54, {90, 10});
     },
     {{25, 10}, {25, 25}, {65, 40}, {90, 25}},
     {{25, 40}, {60, 25}}},
    {"poly-draw of 32-bit points",
     [](EmfBuilder& e) {
         Bytes b;
         // The 32-bit form: bounds, a count of 2, the points as 32-bit pairs, then the two type
         // bytes; the line runs along y 25.
         b.i32(0).i32(0).i32(100).i32(50).u32(2);
         b.i32(10).i32(25).i32(90).i32(25).u8(6).u8(2);
         e.recordBytes(56, b.data());
     },
     {{50, 25}},
     {{50, 10}}},
    {"poly-draw with a Bézier short of points draws nothing",
     [](EmfBuilder& e) {
         // The two points after the line are too few to finish a curve, and the light points show
         // the whole record is dropped: no line to 40,40, and the current position stays at 10,10
         // for the line to 90,10.
         e.record(27, {10, 10});
         e.recordBytes(92, polyDraw16({{40, 40, 2}, {60, 40, 4}, {80, 40, 4}}));
         e.record(54, {90, 10});
     },
     {{50, 10}},
     {{25, 25}, {70, 40}}},
};

TEST(Metafile, FiguresDrawOnFromTheCurrentPositionAndMoveIt)
{
    for (const StrokeCase& c : strokes) {
        SCOPED_TRACE(c.name);
        EmfBuilder emf(0, 0, 2646, 1323, 2);
        emf.record(38, {1, 0, 4, 0, 0}); // black pen 4 wide
        emf.record(37, {1});
        c.emf(emf);
        const QImage image = fromBytes(emf.finish(), "emf").image();
        // Dark points need a hit in a 3 x 3 square, while light points must be clear in a wider 5
        // x 5 square, because the pen is 4 wide.
        for (const QPoint& p : c.dark)
            EXPECT_TRUE(hasDarkPixel(image, QRect(p - QPoint(1, 1), QSize(3, 3))))
                << p.x() << "," << p.y();
        for (const QPoint& p : c.light)
            EXPECT_FALSE(hasDarkPixel(image, QRect(p - QPoint(2, 2), QSize(5, 5))))
                << p.x() << "," << p.y();
    }
}

// Clipping set up by `emf` or `wmf`, then the whole frame filled red.
struct ClipCase
{
    // Either maker may be null; exactly one is set per case, and the loop picks the picture kind
    // by the enhanced one.
    const char* name;
    void (*emf)(EmfBuilder&);
    void (*wmf)(WmfBuilder&);
    std::vector<QPoint> red;
    std::vector<QPoint> white;
};

// A region of device rectangles (left, top, right, bottom) and its mode.
QByteArray region(int mode, std::initializer_list<std::array<int, 4>> rects)
{
    // A 32-byte region header plus 16 bytes per rectangle; the first two values are that total
    // size and the combine mode, and the bounds are fixed to the frame. One rectangle gives 48
    // bytes.
    const auto count = std::uint32_t(rects.size());
    Bytes b;
    b.u32(32 + 16 * count).u32(std::uint32_t(mode));
    b.u32(32).u32(1).u32(count).u32(16 * count).i32(0).i32(0).i32(100).i32(50);
    for (const auto& r : rects)
        b.i32(r[0]).i32(r[1]).i32(r[2]).i32(r[3]);
    return b.data();
}

// The region modes match the case names: 1 and, 2 or, 3 xor, 4 less, and 5 for the first region,
// which replaces any clip.
const ClipCase clips[] = {
    {"region",
     [](EmfBuilder& e) {
         // Clip 10..40 in device pixels: 39,39 is inside, while 40,20 is white, so the right edge
         // is exclusive.
         e.recordBytes(75, region(5, {{10, 10, 40, 40}}));
     },
     nullptr,
     {{20, 20}, {39, 39}},
     {{60, 20}, {5, 5}, {40, 20}}},
    {"region of two rectangles",
     [](EmfBuilder& e) {
         e.recordBytes(75, region(5, {{0, 0, 20, 50}, {80, 0, 100, 50}}));
     },
     nullptr,
     {{10, 25}, {90, 25}},
     {{50, 25}}},
    {"region and rectangle",
     [](EmfBuilder& e) {
         // Logical 0..500 is device 0..50 at ten to one; intersected with 25..100, only 25..50
         // stays red.
         e.record(30, {0, 0, 500, 500}); // logical: the left half
         e.recordBytes(75, region(1, {{25, 0, 100, 50}}));
     },
     nullptr,
     {{35, 25}},
     {{10, 25}, {75, 25}}},
    {"region or region",
     [](EmfBuilder& e) {
         e.recordBytes(75, region(5, {{0, 0, 20, 50}}));
         e.recordBytes(75, region(2, {{80, 0, 100, 50}}));
     },
     nullptr,
     {{10, 25}, {90, 25}},
     {{50, 25}}},
    {"region xor region",
     [](EmfBuilder& e) {
         e.recordBytes(75, region(5, {{0, 0, 60, 50}}));
         // Xor of 0..60 and 40..100 leaves 0..40 and 60..100.
         e.recordBytes(75, region(3, {{40, 0, 100, 50}}));
     },
     nullptr,
     {{20, 25}, {80, 25}},
     {{50, 25}}},
    {"region less region",
     [](EmfBuilder& e) {
         e.recordBytes(75, region(5, {{0, 0, 100, 50}}));
         e.recordBytes(75, region(4, {{40, 0, 60, 50}}));
     },
     nullptr,
     {{20, 25}, {80, 25}},
     {{50, 25}}},
    {"excluded rectangle",
     [](EmfBuilder& e) {
         // Logical 400..600 is device 40..60, which stays white.
         e.record(29, {400, 0, 600, 500});
     },
     nullptr,
     {{20, 25}, {80, 25}},
     {{50, 25}}},
    {"offset region",
     [](EmfBuilder& e) {
         e.recordBytes(75, region(5, {{0, 0, 20, 50}}));
         // 600 logical units are 60 device pixels, which moves the clip from 0..20 to 60..80.
         e.record(26, {600, 0}); // logical
     },
     nullptr,
     {{70, 25}},
     {{10, 25}, {50, 25}}},
    {"region reset",
     [](EmfBuilder& e) {
         e.recordBytes(75, region(5, {{0, 0, 20, 50}}));
         // A region record with no region bytes; the expected all-red frame requires the clip to
         // be cleared, not emptied.
         e.record(75, {0, 5});
     },
     nullptr,
     {{10, 25}, {50, 25}},
     {}},
    {"region undone by restoring",
     [](EmfBuilder& e) {
         e.record(33, {});
         e.recordBytes(75, region(5, {{0, 0, 20, 50}}));
         // Restores the state saved before the region was set, so the clip is gone again.
         e.record(34, {-1});
     },
     nullptr,
     {{10, 25}, {50, 25}},
     {}},
    {"wmf excluded rectangle",
     nullptr,
     [](WmfBuilder& w) {
         // Reversed: bottom 50, right 60, top 0, left 40.
         w.record(0x0415, {50, 60, 0, 40});
     },
     {{20, 25}, {80, 25}},
     {{50, 25}}},
    {"wmf offset rectangle",
     nullptr,
     [](WmfBuilder& w) {
         // A clip 0..20 wide, which the next record, y first, moves 60 to the right, to 60..80.
         w.record(0x0416, {50, 20, 0, 0});
         w.record(0x0220, {0, 60});
     },
     {{70, 25}},
     {{10, 25}}},
};

TEST(Metafile, ClipsToRegionsAndRectangles)
{
    for (const ClipCase& c : clips) {
        SCOPED_TRACE(c.name);
        QImage image;
        if (c.emf) {
            // Ten logical units to a device unit, so that region rectangles
            // show they are taken in device units.
            EmfBuilder emf(0, 0, 2646, 1323, 2);
            emf.record(17, {8});
            emf.record(9, {1000, 500});
            emf.record(11, {100, 50});
            emf.record(39, {1, 0, 0x0000FF, 0});
            emf.record(37, {1});
            emf.record(37, {std::int32_t(0x80000008)});
            c.emf(emf);
            // 1000 x 500 logical units are the whole 100 x 50 frame under this mapping.
            emf.record(43, {0, 0, 1000, 500});
            image = fromBytes(emf.finish(), "emf").image();
        } else {
            WmfBuilder wmf(0, 0, 100, 50, 96, 2);
            wmf.record(0x02FC, {0, 0x00FF, 0x0000, 0});
            wmf.record(0x012D, {0});
            wmf.record(0x02FA, {5, 0, 0, 0, 0});
            wmf.record(0x012D, {1});
            c.wmf(wmf);
            // Bottom 50, right 100: the whole frame.
            wmf.record(0x041B, {50, 100, 0, 0});
            image = fromBytes(wmf.finish(), "wmf").image();
        }
        for (const QPoint& p : c.red)
            EXPECT_EQ(image.pixel(p), red) << p.x() << "," << p.y();
        for (const QPoint& p : c.white)
            EXPECT_EQ(image.pixel(p), white) << p.x() << "," << p.y();
    }
}

// A device-dependent bitmap of 16-bit metafiles, rows top down.
QByteArray bitmap16(int width, int height, int bitsPixel, const QByteArray& bits,
                    bool pointerField = false)
{
    // Rows are padded to whole 16-bit words: 2 pixels at 24 bits is 48 bits, which is 6 bytes; 2
    // pixels at 1 bit is 2 bytes.
    const int widthBytes = (width * bitsPixel + 15) / 16 * 2;
    Bytes b;
    // With pointerField set, 4 zero bytes come before the bits; one blit case expects the decoder
    // to accept that layout.
    b.i16(0).i16(width).i16(height).i16(widthBytes).u8(1).u8(unsigned(bitsPixel));
    if (pointerField)
        b.u32(0);
    b.raw(bits);
    return b.data();
}

// 2 x 2 colours in 24 bits: green and yellow on top, blue and red below.
QByteArray bitmap16Colors()
{
    Bytes bits;
    bits.u8(0).u8(255).u8(0).u8(0).u8(255).u8(255);
    bits.u8(255).u8(0).u8(0).u8(0).u8(0).u8(255);
    return bitmap16(2, 2, 24, bits.data());
}

struct BlitCase
{
    const char* name;
    void (*wmf)(WmfBuilder&);
    std::vector<std::pair<QPoint, QRgb>> expected;
};

const BlitCase blits[] = {
    {"monochrome bitmap in the text and background colours",
     [](WmfBuilder& w) {
         w.record(0x0209, {0, 0x00FF}); // text blue
         w.record(0x0201, {0xFFFF, 0}); // background yellow
         Bytes b;
         // Reversed: source y 0, x 0, height 2, width 2, destination y 10, x 10, so 12,10 keeps
         // the red ground.
         b.u32(0x00CC0020).i16(0).i16(0).i16(2).i16(2).i16(10).i16(10);
         b.raw(bitmap16(2, 2, 1, QByteArray("\x40\0\x80\0", 4)));
         w.recordBytes(0x0922, b.data());
     },
     {{{10, 10}, blue}, {{11, 10}, yellow}, {{10, 11}, yellow}, {{11, 11}, blue}, {{12, 10}, red}}},
    {"colour bitmap stretched",
     [](WmfBuilder& w) {
         Bytes b;
         // The destination is 50..100 x 0..50, so 25,25 keeps its red.
         b.u32(0x00CC0020).i16(2).i16(2).i16(0).i16(0).i16(50).i16(50).i16(0).i16(50);
         b.raw(bitmap16Colors());
         w.recordBytes(0x0B23, b.data());
     },
     {{{60, 10}, green}, {{90, 10}, yellow}, {{60, 40}, blue}, {{90, 40}, red}, {{25, 25}, red}}},
    {"colour bitmap after a pointer field",
     [](WmfBuilder& w) {
         Bytes bits;
         bits.u8(255).u8(0).u8(0).u8(0).u8(255).u8(0);
         Bytes b;
         // Height 1, width 2, so the one row lands on 10,10 and 11,10.
         b.u32(0x00CC0020).i16(0).i16(0).i16(1).i16(2).i16(10).i16(10);
         b.raw(bitmap16(2, 1, 24, bits.data(), true));
         w.recordBytes(0x0922, b.data());
     },
     {{{10, 10}, blue}, {{11, 10}, green}}},
    {"pattern fill without a bitmap",
     [](WmfBuilder& w) {
         w.record(0x02FC, {0, 0xFF00, 0x0000, 0}); // brush 2: green
         w.record(0x012D, {2});
         Bytes b;
         // The bitmap-less form carries one more zero word than the form at 723; the destination
         // 10,10, 30 wide and 20 high, covers 10..39 x 10..29.
         b.u32(0x00F00021).i16(0).i16(0).i16(0).i16(20).i16(30).i16(10).i16(10);
         w.recordBytes(0x0922, b.data());
     },
     {{{20, 20}, green}, {{39, 29}, green}, {{45, 20}, red}, {{20, 35}, red}}},
    {"stretched fill without a bitmap",
     [](WmfBuilder& w) {
         Bytes b;
         // The same area; the case expects this raster operation to give black.
         b.u32(0x00000042).i16(7).i16(7).i16(0).i16(0).i16(0).i16(20).i16(30).i16(10).i16(10);
         w.recordBytes(0x0B23, b.data());
     },
     {{{20, 20}, qRgb(0, 0, 0)}, {{45, 20}, red}, {{20, 35}, red}}},
    {"bitmap blit without a bitmap",
     [](WmfBuilder& w) {
         Bytes b;
         // Expected to paint the area white.
         b.u32(0x00FF0062).i16(0).i16(0).i16(0).i16(20).i16(30).i16(10).i16(10);
         w.recordBytes(0x0940, b.data());
     },
     {{{20, 20}, white}, {{39, 29}, white}, {{45, 20}, red}, {{20, 35}, red}}},
    {"bitmap stretch without a bitmap",
     [](WmfBuilder& w) {
         Bytes b;
         b.u32(0x00000042).i16(7).i16(7).i16(0).i16(0).i16(0).i16(20).i16(30).i16(10).i16(10);
         w.recordBytes(0x0B41, b.data());
     },
     {{{20, 20}, qRgb(0, 0, 0)}, {{45, 20}, red}, {{20, 35}, red}}},
};

TEST(Metafile, BlitsOldBitmapsAndFillsWithoutOne)
{
    for (const BlitCase& c : blits) {
        SCOPED_TRACE(c.name);
        // On a red ground, so that what a blit leaves shows.
        WmfBuilder wmf(0, 0, 100, 50, 96, 3);
        wmf.record(0x02FC, {0, 0x00FF, 0x0000, 0});
        wmf.record(0x012D, {0});
        wmf.record(0x02FA, {5, 0, 0, 0, 0});
        wmf.record(0x012D, {1});
        // Fills the frame red before the case's records.
        wmf.record(0x041B, {50, 100, 0, 0});
        c.wmf(wmf);
        const QImage image = fromBytes(wmf.finish(), "wmf").image();
        for (const auto& [p, color] : c.expected)
            EXPECT_TRUE(near(image.pixel(p), color, 8)) << p.x() << "," << p.y();
    }
}

// A bitmap with a plain header, the given masks or colour table, and bits.
struct Dib
{
    // bitsAt is where the pixel bits start within bytes: after the 40-byte header and the table.
    QByteArray bytes;
    std::uint32_t bitsAt;
};

Dib dib(int width, int height, int bitCount, std::uint32_t compression, std::uint32_t colorsUsed,
        const QByteArray& table, const QByteArray& bits)
{
    Bytes b;
    // A positive height stores the rows bottom up, so the first row of bits is the bottom row
    // shown, while DibCase rows list the top first.
    b.u32(40).i32(width).i32(height).u16(1).u16(unsigned(bitCount)).u32(compression);
    b.u32(std::uint32_t(bits.size())).i32(3780).i32(3780).u32(colorsUsed).u32(0);
    b.raw(table).raw(bits);
    return {b.data(), std::uint32_t(40 + table.size())};
}

QByteArray rgbTable(std::initializer_list<QRgb> colors)
{
    Bytes b;
    for (QRgb c : colors)
        b.u8(unsigned(qBlue(c))).u8(unsigned(qGreen(c))).u8(unsigned(qRed(c))).u8(0);
    return b.data();
}

// 16-bit palette indices, used with usage 1 in place of colours.
QByteArray indexTable(std::initializer_list<unsigned> indices)
{
    Bytes b;
    for (unsigned i : indices)
        b.u16(i);
    return b.data();
}

QByteArray bytes(std::initializer_list<unsigned> values)
{
    Bytes b;
    for (unsigned v : values)
        b.u8(v);
    return b.data();
}

QByteArray words(std::initializer_list<std::uint32_t> values)
{
    Bytes b;
    for (std::uint32_t v : values)
        b.u32(v);
    return b.data();
}

// A bitmap of two rows and what it shows, top row first; drawn over the
// whole frame, with the palette records given before it.
struct DibCase
{
    // usage is passed through to both records; the palette makers run before the bitmap record and
    // may be null.
    const char* name;
    Dib (*make)();
    std::uint32_t usage;
    std::vector<std::vector<QRgb>> rows;
    void (*emfPalette)(EmfBuilder&);
    void (*wmfPalette)(WmfBuilder&);
};

// What the test expects for an index beyond the default palette.
const QRgb grey = qRgb(0x80, 0x80, 0x80);

// Yellow and blue as a palette of both metafile kinds.
QByteArray logPalette()
{
    Bytes b;
    // Version 0x300, 2 entries of red, green, blue and a flag byte: yellow, then blue.
    b.u16(0x300).u16(2).u8(255).u8(255).u8(0).u8(0).u8(0).u8(0).u8(255).u8(0);
    return b.data();
}

const DibCase dibs[] = {
    {"1-bit",
     [] {
         // Rows are padded to 4 bytes; the bottom row 0x80 gives indices 1 and 0 (blue, red), and
         // the top row 0x40 gives red, blue.
         return dib(2, 2, 1, 0, 0, rgbTable({red, blue}), bytes({0x80, 0, 0, 0, 0x40, 0, 0, 0}));
     },
     0,
     {{red, blue}, {blue, red}},
     nullptr,
     nullptr},
    {"4-bit with three colours",
     [] {
         // Three colours used; the bottom byte 0x20 is blue, red and the top byte 0x01 is red,
         // green.
         return dib(2, 2, 4, 0, 3, rgbTable({red, green, blue}),
                    bytes({0x20, 0, 0, 0, 0x01, 0, 0, 0}));
     },
     0,
     {{red, green}, {blue, red}},
     nullptr,
     nullptr},
    {"8-bit",
     [] {
         // 256 black entries, except green at 5 and yellow at 200.
         QByteArray table = rgbTable({qRgb(0, 0, 0)}).repeated(256);
         table.replace(5 * 4, 4, rgbTable({green}));
         table.replace(200 * 4, 4, rgbTable({yellow}));
         return dib(2, 2, 8, 0, 0, table, bytes({200, 5, 0, 0, 5, 200, 0, 0}));
     },
     0,
     {{green, yellow}, {yellow, green}},
     nullptr,
     nullptr},
    {"8-bit run-length coded",
     [] {
         // Run-length: 2 of blue, 2 of red, end of line; then 4 literal pixels red, green, blue,
         // green, and the end of the bitmap.
         return dib(4, 2, 8, 1, 3, rgbTable({red, green, blue}),
                    bytes({2, 2, 2, 0, 0, 0, 0, 4, 0, 1, 2, 1, 0, 1}));
     },
     0,
     {{red, green, blue, green}, {blue, blue, red, red}},
     nullptr,
     nullptr},
    {"4-bit run-length coded",
     [] {
         // A run of 4 alternating blue and green, end of line, then 4 literal pixels red, green,
         // blue, red, and the end.
         return dib(4, 2, 4, 2, 3, rgbTable({red, green, blue}),
                    bytes({4, 0x21, 0, 0, 0, 4, 0x01, 0x20, 0, 1}));
     },
     0,
     {{red, green, blue, red}, {blue, green, blue, green}},
     nullptr,
     nullptr},
    {"16-bit",
     [] {
         // Five bits per channel: 0x7FFF is white and 0x001F blue on the bottom row, 0x7C00 red
         // and 0x03E0 green on top.
         return dib(2, 2, 16, 0, 0, {}, words({0x001F7FFF, 0x03E07C00}));
     },
     0,
     {{red, green}, {white, blue}},
     nullptr,
     nullptr},
    {"16-bit bit fields",
     [] {
         // The three masks go where the table would be, giving a 5-6-5 split: 0xF800 is red.
         return dib(2, 2, 16, 3, 0, words({0xF800, 0x07E0, 0x001F}),
                    words({0x001FFFFF, 0x07E0F800}));
     },
     0,
     {{red, green}, {white, blue}},
     nullptr,
     nullptr},
    {"32-bit bit fields",
     [] {
         // Red in the low byte and blue in the third: 0x0000FFFF is yellow.
         return dib(2, 2, 32, 3, 0, words({0x000000FF, 0x0000FF00, 0x00FF0000}),
                    words({0x00FF0000, 0x0000FFFF, 0x000000FF, 0x0000FF00}));
     },
     0,
     {{red, green}, {blue, yellow}},
     nullptr,
     nullptr},
    {"palette indices into the selected palette",
     [] {
         // The table's entries 1 and 0 name the palette's blue and yellow, so bit value 0 shows
         // blue and bit value 1 shows yellow.
         return dib(2, 2, 8, 0, 2, indexTable({1, 0}), bytes({0, 1, 0, 0, 1, 0, 0, 0}));
     },
     1,
     {{yellow, blue}, {blue, yellow}},
     [](EmfBuilder& e) {
         Bytes b;
         b.u32(1).raw(logPalette());
         e.recordBytes(49, b.data());
         e.record(48, {1});
     },
     [](WmfBuilder& w) {
         w.recordBytes(0x00F7, logPalette());
         w.record(0x0234, {0});
     }},
    {"palette indices into the default palette",
     [] {
         // The expectations give index 13 red, 16 blue, and 300, past the default palette, grey.
         return dib(2, 2, 8, 0, 3, indexTable({13, 16, 300}), bytes({2, 0, 0, 0, 0, 1, 0, 0}));
     },
     1,
     {{red, blue}, {grey, red}},
     nullptr,
     nullptr},
    {"palette indices past a damaged palette",
     [] {
         // The palette claims 3 entries but holds one; the expected colours are those of the
         // default palette, so the damaged palette is not used.
         return dib(2, 2, 8, 0, 2, indexTable({13, 16}), bytes({1, 0, 0, 0, 0, 1, 0, 0}));
     },
     1,
     {{red, blue}, {blue, red}},
     [](EmfBuilder& e) {
         Bytes b;
         b.u32(1).u16(0x300).u16(3).u32(0x00FFFF);
         e.recordBytes(49, b.data());
         e.record(48, {1});
     },
     [](WmfBuilder& w) {
         w.recordBytes(0x00F7, Bytes().u16(0x300).u16(3).u32(0x00FFFF).data());
         w.record(0x0234, {0});
     }},
};

TEST(Metafile, DecodesEveryKindOfBitmap)
{
    for (const DibCase& c : dibs) {
        SCOPED_TRACE(c.name);
        const auto [bitmap, bitsAt] = c.make();
        // Every case's rows have the same width as its first row.
        const int width = int(c.rows.front().size());
        EmfBuilder emf(0, 0, 2646, 1323, 2);
        if (c.emfPalette)
            c.emfPalette(emf);
        Bytes stretch;
        stretch.i32(0).i32(0).i32(100).i32(50);
        stretch.i32(0).i32(0).i32(0).i32(0).i32(width).i32(2);
        // Offset 80 is again the record header plus 72 bytes of fixed fields; the table sits
        // inside the header part, so the bits start at 80 + bitsAt.
        stretch.u32(80).u32(bitsAt).u32(80 + bitsAt).u32(std::uint32_t(bitmap.size()) - bitsAt);
        stretch.u32(c.usage).u32(0x00CC0020).i32(100).i32(50);
        stretch.raw(bitmap);
        emf.recordBytes(81, stretch.data());

        WmfBuilder wmf(0, 0, 100, 50, 96, 1);
        if (c.wmfPalette)
            c.wmfPalette(wmf);
        Bytes dibStretch;
        // Reversed: raster operation, usage, source height 2, width, source y, x, then destination
        // height 50, width 100, y 0, x 0.
        dibStretch.u32(0x00CC0020).u16(c.usage).i16(2).i16(width).i16(0).i16(0);
        dibStretch.i16(50).i16(100).i16(0).i16(0).raw(bitmap);
        wmf.recordBytes(0x0F43, dibStretch.data());

        for (const QImage& image :
             {fromBytes(emf.finish(), "emf").image(), fromBytes(wmf.finish(), "wmf").image()}) {
            for (int row = 0; row < 2; ++row) {
                for (int col = 0; col < width; ++col) {
                    // The centre of each stretched cell: x is 25 and 75 for width 2, and 12, 37,
                    // 62, 87 for width 4; y is 12 and 37.
                    const QPoint at((2 * col + 1) * 50 / width, 12 + 25 * row);
                    EXPECT_TRUE(
                        near(image.pixel(at), c.rows[std::size_t(row)][std::size_t(col)], 12))
                        << "pixel " << col << "," << row << " " << std::hex << image.pixel(at);
                }
            }
        }
    }
}

// A damaged record amid drawing that fills the frame red: it is skipped, so
// the frame stays red all over.
struct DamagedCase
{
    const char* name;
    void (*emf)(EmfBuilder&);
    void (*wmf)(WmfBuilder&);
};

// Fills the frame with the red brush, the same fill the clip test ends with.
void emfRedFrame(EmfBuilder& e)
{
    e.record(43, {0, 0, 100, 50});
}

void wmfRedFrame(WmfBuilder& w)
{
    w.record(0x041B, {50, 100, 0, 0});
}

const DamagedCase damaged[] = {
    {"region counting more rectangles than it holds",
     [](EmfBuilder& e) {
         QByteArray r = region(5, {{0, 0, 20, 50}});
         // Byte 16 is the rectangle count, raised from 1 to 2 while only one rectangle is held.
         r[16] = 2;
         e.recordBytes(75, r);
         emfRedFrame(e);
     },
     nullptr},
    {"region header longer than the region",
     [](EmfBuilder& e) {
         QByteArray r = region(5, {{0, 0, 20, 50}});
         // The region header size at offset 8 becomes 0x03E8 = 1000 bytes, while the region holds
         // 48.
         r[8] = char(0xe8);
         r[9] = 0x03;
         e.recordBytes(75, r);
         emfRedFrame(e);
     },
     nullptr},
    {"region longer than its record",
     [](EmfBuilder& e) {
         QByteArray r = region(5, {{0, 0, 20, 50}});
         // The total size goes from 0x30 = 48 to 0x1030 = 4144 bytes.
         r[1] = 0x10;
         e.recordBytes(75, r);
         emfRedFrame(e);
     },
     nullptr},
    {"excluded rectangle cut short",
     [](EmfBuilder& e) {
         // Two of the four values.
         e.record(29, {0, 0});
         emfRedFrame(e);
     },
     [](WmfBuilder& w) {
         w.record(0x0415, {50, 60});
         wmfRedFrame(w);
     }},
    {"poly-draw counting more points than it holds",
     [](EmfBuilder& e) {
         QByteArray r = polyDraw16({{0, 0, 6}, {100, 50, 2}});
         // The count becomes 0x00100002 = 1,048,578 points, while the record holds 2.
         r[18] = 0x10;
         e.recordBytes(92, r);
         emfRedFrame(e);
     },
     nullptr},
    {"old bitmap with fewer rows than it says", nullptr,
     [](WmfBuilder& w) {
         wmfRedFrame(w);
         Bytes b;
         b.u32(0x00CC0020).i16(0).i16(0).i16(40).i16(40).i16(5).i16(5);
         QByteArray bitmap = bitmap16Colors();
         // The height field at offset 4 claims 40 rows, while the bits hold 2; drawn at 5,5 at 40
         // x 40, the bitmap would cover 10,10 and 20,20.
         bitmap[4] = 40;
         w.recordBytes(0x0922, b.raw(bitmap).data());
     }},
    {"old bitmap of a depth without colours", nullptr,
     [](WmfBuilder& w) {
         wmfRedFrame(w);
         Bytes b;
         b.u32(0x00CC0020).i16(0).i16(0).i16(40).i16(40).i16(5).i16(5);
         w.recordBytes(0x0922, b.raw(bitmap16(2, 2, 8, QByteArray(4, '\x07'))).data());
     }},
};

TEST(Metafile, SkipsEachDamagedRecordAndDrawsOn)
{
    for (const DamagedCase& c : damaged) {
        SCOPED_TRACE(c.name);
        std::vector<QImage> images;
        if (c.emf) {
            EmfBuilder emf(0, 0, 2646, 1323, 2);
            emf.record(39, {1, 0, 0x0000FF, 0});
            emf.record(37, {1});
            emf.record(37, {std::int32_t(0x80000008)});
            c.emf(emf);
            images.push_back(fromBytes(emf.finish(), "emf").image());
        }
        if (c.wmf) {
            WmfBuilder wmf(0, 0, 100, 50, 96, 2);
            wmf.record(0x02FC, {0, 0x00FF, 0x0000, 0});
            wmf.record(0x012D, {0});
            wmf.record(0x02FA, {5, 0, 0, 0, 0});
            wmf.record(0x012D, {1});
            c.wmf(wmf);
            images.push_back(fromBytes(wmf.finish(), "wmf").image());
        }
        for (const QImage& image : images) {
            // Points spread over the frame, two of them inside the area the damaged old bitmaps
            // would cover.
            for (const QPoint p : {QPoint(10, 10), QPoint(20, 20), QPoint(50, 25), QPoint(90, 40)})
                EXPECT_EQ(image.pixel(p), red) << p.x() << "," << p.y();
        }
    }
}

} // namespace
} // namespace kelvora
