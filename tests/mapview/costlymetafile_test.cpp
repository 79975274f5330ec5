// Metafiles that cost the raster engine far more than their size: a pen
// as wide as the coordinates allow, outlines crossing every row many times,
// dashes by the million, huge letters, run-length bitmaps of a billion
// pixels. Each renders or is refused with a Failure, in bounded time.
#include "drawingcost.h"
#include "failure.h"
#include "mappicture.h"
#include "metafilerenderer.h"
#include "testpictures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using test::Bytes;
using test::EmfBuilder;
using test::WmfBuilder;

enum : std::uint32_t {
    emfPolygon = 3,
    emfPolyline = 4,
    emfMoveTo = 27,
    emfSelectObject = 37,
    emfCreatePen = 38,
    emfLineTo = 54,
    emfExtTextOutW = 84,
    emfExtCreateFont = 82,
    emfPolyline16 = 87,
    emfStretchDiBits = 81,
};

// Hundredths of a millimetre for `pixels` at 96 to the inch.
int hundredths(int pixels)
{
    return int(std::lround(pixels * 2540.0 / 96));
}

// An EMF of `size` x `size` pixels with a pen of `style` and `width`
// selected.
EmfBuilder withPen(int size, std::uint32_t style, std::int32_t width)
{
    EmfBuilder emf(0, 0, hundredths(size), hundredths(size), 2);
    emf.record(emfCreatePen, {1, std::int32_t(style), width, 0, 0});
    emf.record(emfSelectObject, {1});
    return emf;
}

// A polyline of 16-bit points going up and down across the picture.
QByteArray zigzag16(int size, int vertices)
{
    Bytes points;
    points.i32(0).i32(0).i32(size).i32(size).u32(std::uint32_t(vertices));
    for (int i = 0; i < vertices; ++i)
        points.i16(i * size / vertices).i16(i % 2 ? size : 0);
    return points.data();
}

QByteArray widePenZigzag(int size, std::int32_t width, int vertices)
{
    EmfBuilder emf = withPen(size, 0, width);
    emf.recordBytes(emfPolyline16, zigzag16(size, vertices));
    return emf.finish();
}

// A wavy line across the picture.
QByteArray wave(int size, std::int32_t width, int vertices)
{
    EmfBuilder emf = withPen(size, 0, width);
    Bytes points;
    points.i32(0).i32(0).i32(size).i32(size).u32(std::uint32_t(vertices));
    for (int i = 0; i < vertices; ++i)
        points.i16(i * size / vertices).i16(int(size / 2 + size / 3 * std::sin(i / 50.0)));
    emf.recordBytes(emfPolyline16, points.data());
    return emf.finish();
}

// A filled polygon whose edges all run from the top to the bottom.
QByteArray zigzagPolygon(int size, int vertices)
{
    EmfBuilder emf(0, 0, hundredths(size), hundredths(size), 1);
    Bytes points;
    points.i32(0).i32(0).i32(size).i32(size).u32(std::uint32_t(vertices));
    for (int i = 0; i < vertices; ++i)
        points.i32(i * size / vertices).i32(i % 2 ? size : 0);
    emf.recordBytes(emfPolygon, points.data());
    return emf.finish();
}

// A WMF poly-polygon of `count` vertices in one ring, as the picture
// fuzzer found it: every edge crosses most rows.
QByteArray wmfPolyPolygon(int size, int count)
{
    WmfBuilder wmf(0, 0, std::int16_t(size), std::int16_t(size), 96, 1);
    Bytes params;
    params.u16(1).u16(unsigned(count));
    for (int i = 0; i < count; ++i)
        params.i16((i * 7919) % size).i16(i % 2 ? size - 1 : 0);
    wmf.recordBytes(0x0538, params.data());
    return wmf.finish();
}

QByteArray dashedLines(int size, int lines, int width)
{
    EmfBuilder emf = withPen(size, 1, width); // dashed
    for (int i = 0; i < lines; ++i) {
        emf.record(emfMoveTo, {-1'000'000, i % size});
        emf.record(emfLineTo, {1'000'000, (i * 13) % size});
    }
    return emf.finish();
}

QByteArray hugeLetters(int size, int strings, int height)
{
    EmfBuilder emf(0, 0, hundredths(size), hundredths(size), 2);
    Bytes font;
    font.u32(1).i32(-height).i32(0).i32(0).i32(0).i32(400).u8(0).u8(0).u8(0).u8(1).u32(0);
    emf.recordBytes(emfExtCreateFont, font.data());
    emf.record(emfSelectObject, {1});
    for (int i = 0; i < strings; ++i) {
        Bytes text;
        text.i32(0).i32(0).i32(size).i32(size).u32(1).u32(0).u32(0);
        text.i32(0).i32(size / 2).u32(40).u32(76).u32(0).i32(0).i32(0).i32(0).i32(0).u32(0);
        for (int k = 0; k < 40; ++k)
            text.u16('W');
        emf.recordBytes(emfExtTextOutW, text.data());
    }
    return emf.finish();
}

// A stretched bitmap whose run-length bits claim `side` x `side` pixels.
QByteArray runLengthGiant(int size, int side)
{
    EmfBuilder emf(0, 0, hundredths(size), hundredths(size), 1);
    Bytes header;
    header.u32(40).i32(side).i32(side).u16(1).u16(8).u32(1).u32(0).i32(0).i32(0).u32(2).u32(0);
    header.u32(0x000000ff).u32(0x0000ff00);
    Bytes bits;
    // Enough bytes for the pixels claimed, as a run-length code may claim.
    for (int i = 0; i < side * qint64(side) / 1024 / 2 + 1; ++i)
        bits.u8(255).u8(1); // runs of 255 pixels
    bits.u8(0).u8(1);       // end of bitmap
    Bytes record;
    record.i32(0).i32(0).i32(size).i32(size); // bounds
    record.i32(0).i32(0).i32(0).i32(0).i32(side).i32(side);
    const std::uint32_t offBmi = 80;
    record.u32(offBmi).u32(std::uint32_t(header.size()));
    record.u32(offBmi + std::uint32_t(header.size())).u32(std::uint32_t(bits.size()));
    record.u32(0).u32(0x00CC0020).i32(size).i32(size);
    record.raw(header.data()).raw(bits.data());
    emf.recordBytes(emfStretchDiBits, record.data());
    return emf.finish();
}

QByteArray fromFile(const char* name)
{
    QFile file(QStringLiteral(KELVORA_TEST_DATA_DIR "/metafile/fuzz/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().mid(1) : QByteArray();
}

// Loads the bytes as a picture file would be; the failure's message, or
// empty when it loaded.
QString load(const QByteArray& bytes, const char* extension, MapPicture* loaded = nullptr)
{
    try {
        const MapPicture picture =
            MapPicture::fromData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 std::size_t(bytes.size()), QString::fromLatin1(extension));
        if (loaded)
            *loaded = picture;
        return {};
    } catch (const Failure& failure) {
        return failure.message();
    }
}

const QString tooCostly = QStringLiteral("Metafile too costly to draw");

TEST(CostlyMetafile, RendersOrIsRefusedInBoundedTime)
{
    const struct
    {
        const char* name;
        std::function<QByteArray()> bytes;
        const char* extension;
        bool refused;
    } cases[] = {
        // 6 s, and half an hour, before the pen was bounded.
        {"wide pen, 380 bytes", [] { return fromFile("wide-pen-380"); }, "emf", false},
        {"wide pen, 9 KB", [] { return fromFile("wide-pen-9k"); }, "emf", true},
        {"pen of 200 pixels along 1000 points", [] { return widePenZigzag(1000, 200, 1000); },
         "emf", true},
        // 6.7 s in the picture fuzzer.
        {"poly-polygon of 20,000 points", [] { return wmfPolyPolygon(2000, 20000); }, "wmf", true},
        {"polygon of 400 edges over every row", [] { return zigzagPolygon(1000, 400); }, "emf",
         true},
        {"dashed lines two million pixels long", [] { return dashedLines(1000, 2000, 2); }, "emf",
         true},
        {"letters 10,000 pixels high", [] { return hugeLetters(1000, 200, 10000); }, "emf", true},
        {"run-length bitmap of 22000 x 22000", [] { return runLengthGiant(1000, 22000); }, "emf",
         true},
        // Ordinary drawings stay well inside the budget.
        {"pen of 3 pixels along a wave of 2000 points", [] { return wave(1000, 3, 2000); }, "emf",
         false},
        {"polygon of 8 edges over every row", [] { return zigzagPolygon(1000, 8); }, "emf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.bytes();
        ASSERT_FALSE(bytes.isEmpty());
        QElapsedTimer clock;
        clock.start();
        MapPicture picture;
        const QString failure = load(bytes, c.extension, &picture);
        // Only against a freeze: each took from seconds to hours before.
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(failure, c.refused ? tooCostly : QString());
        EXPECT_EQ(picture.isNull(), c.refused);
    }
}

// A pen wider than twice the picture's diagonal covers all of it from any
// point of it: drawing it narrower changes no pixel.
TEST(CostlyMetafile, APenIsCutToWhatChangesThePicture)
{
    constexpr int size = 200;
    const int widest = int(std::ceil(2 * std::hypot(size, size)));
    const auto dot = [&](std::int32_t width, QPoint at) {
        EmfBuilder emf = withPen(size, 0, width);
        Bytes points;
        points.i32(0).i32(0).i32(size).i32(size).u32(2);
        points.i16(at.x()).i16(at.y()).i16(at.x() + 1).i16(at.y());
        emf.recordBytes(emfPolyline16, points.data());
        MapPicture picture;
        EXPECT_EQ(load(emf.finish(), "emf", &picture), QString());
        return picture.image().copy(); // the picture's own pixels go with it
    };
    for (const QPoint at : {QPoint(0, 0), QPoint(199, 199), QPoint(100, 3)}) {
        const QImage atLimit = dot(widest, at);
        EXPECT_EQ(dot(widest + 500, at), atLimit);
        EXPECT_EQ(dot(0x7fffffff, at), atLimit);
        EXPECT_EQ(atLimit.pixel(0, 0), qRgb(0, 0, 0));
        EXPECT_EQ(atLimit.pixel(size - 1, size - 1), qRgb(0, 0, 0));
    }
}

TEST(DrawingCost, GrowsWithWhatTheEngineWalks)
{
    const QRect clip(0, 0, 1000, 1000);
    const auto filled = [&](const QPolygonF& polygon) {
        DrawingCost cost(clip);
        QPainterPath path;
        path.addPolygon(polygon);
        cost.fill(path);
        return cost.steps();
    };
    const auto zigzag = [](int vertices, double dy) {
        QPolygonF polygon;
        for (int i = 0; i < vertices; ++i)
            polygon << QPointF(i * 1000.0 / vertices, i % 2 ? dy : 0);
        return polygon;
    };
    // Edges crossing every row cost about the square of their number; the
    // same edges kept to a few rows cost far less.
    EXPECT_GT(filled(zigzag(100, 1000)), 30 * filled(zigzag(10, 1000)));
    EXPECT_LT(100 * filled(zigzag(100, 4)), filled(zigzag(100, 1000)));
    // Above or below the clip, an outline costs next to nothing.
    QPolygonF above = zigzag(100, 1000);
    above.translate(0, -5000);
    EXPECT_LT(filled(above), 1000);
}

} // namespace
} // namespace kelvora
