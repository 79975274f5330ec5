// The map's picture control: what it draws over its background, and that a
// failed draw neither crosses into Qt nor comes back at every paint.
#include "failingallocation.h"
#include "failure.h"
#include "mapimage.h"
#include "mappicture.h"
#include "nonewthreads.h"
#include "scriptedprompts.h"
#include "testpictures.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <thread>

namespace kelvora {
namespace {

using test::encodeWithQt;
using test::NoNewThreads;

TEST(MapImagePaint, DrawsASmallZoomWhenNoThreadCanStart)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: a reduced copy is built on the calling thread alone";
    const QRgb green = qRgb(20, 120, 40);
    QImage image(512, 512, QImage::Format_RGB32);
    image.fill(green);
    const QByteArray bmp = encodeWithQt(image, "bmp");
    MapImage map;
    map.setPicture(MapPicture::fromData(reinterpret_cast<const unsigned char*>(bmp.constData()),
                                        std::size_t(bmp.size()), QStringLiteral("bmp")));
    map.resize(128, 128); // a quarter: drawn from a reduced copy
    const NoNewThreads noThreads;
    if (!NoNewThreads::inForce())
        GTEST_SKIP() << "this system starts threads with any stack size";
    QImage shown;
    EXPECT_NO_THROW(shown = map.grab().toImage());
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixel(64, 64), green);
}

// A 32-bit bitmap of one colour: with `alphaMask` a version 5 header whose
// masks give the fourth byte as alpha, without it the plain header, whose
// fourth byte means nothing.
QByteArray bitmap32(int width, int height, QRgb color, bool alphaMask)
{
    const int header = alphaMask ? 124 : 40;
    const int bits = width * height * 4;
    test::Bytes out;
    out.u8('B')
        .u8('M')
        .u32(std::uint32_t(14 + header + bits))
        .u32(0)
        .u32(std::uint32_t(14 + header));
    out.u32(std::uint32_t(header)).i32(width).i32(height).u16(1).u16(32);
    out.u32(alphaMask ? 3 : 0).u32(std::uint32_t(bits)).i32(2835).i32(2835).u32(0).u32(0);
    if (alphaMask) {
        out.u32(0x00ff0000).u32(0x0000ff00).u32(0x000000ff).u32(0xff000000);
        out.u32(0x73524742); // sRGB
        for (int i = 0; i < 12; ++i)
            out.u32(0); // end points and gamma
        out.u32(4).u32(0).u32(0).u32(0);
    }
    for (int i = 0; i < width * height; ++i)
        out.u8(qBlue(color)).u8(qGreen(color)).u8(qRed(color)).u8(qAlpha(color));
    return out.data();
}

struct AlphaCase
{
    const char* name;
    QRgb stored; // the pixel as the file holds it, alpha in its top byte
    bool alphaMask;
    int coverage; // how much of the stored colour shows, of 255
};

void PrintTo(const AlphaCase& c, std::ostream* out)
{
    *out << c.name;
}

class MapImageAlpha : public ::testing::TestWithParam<AlphaCase>
{
};

// A picture with an alpha channel shows over the map control's own
// background, as its transparent parts would on the desktop; the screen
// under the control (black here) never shows through.
TEST_P(MapImageAlpha, ShowsOverTheControlsBackground)
{
    const AlphaCase& c = GetParam();
    const QByteArray bmp = bitmap32(8, 8, c.stored, c.alphaMask);
    MapImage map;
    map.setPicture(MapPicture::fromData(reinterpret_cast<const unsigned char*>(bmp.constData()),
                                        std::size_t(bmp.size()), QStringLiteral("bmp")));
    map.resize(16, 16);
    QImage screen(16, 16, QImage::Format_RGB32);
    screen.fill(Qt::black);
    map.render(&screen, QPoint(), QRegion(), QWidget::DrawChildren);

    const QColor under = map.palette().window().color();
    const auto blend = [&c](int stored, int background) {
        return (stored * c.coverage + background * (255 - c.coverage) + 127) / 255;
    };
    const QColor shown = screen.pixelColor(8, 8);
    EXPECT_NEAR(shown.red(), blend(qRed(c.stored), under.red()), 2);
    EXPECT_NEAR(shown.green(), blend(qGreen(c.stored), under.green()), 2);
    EXPECT_NEAR(shown.blue(), blend(qBlue(c.stored), under.blue()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, MapImageAlpha,
    ::testing::Values(AlphaCase{"HalfTransparent", qRgba(200, 40, 20, 128), true, 128},
                      AlphaCase{"Transparent", qRgba(200, 40, 20, 0), true, 0},
                      AlphaCase{"Opaque", qRgba(200, 40, 20, 255), true, 255},
                      // Without masks the fourth byte is no alpha.
                      AlphaCase{"PlainHeader", qRgba(200, 40, 20, 128), false, 255}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure while the map is painted does not cross into Qt: the paint
// leaves the picture undrawn and the error box comes after it, once.
TEST(MapImagePaint, AFailedDrawIsReportedOnceAfterThePaint)
{
    ScopedPrompts script;
    const QRgb green = qRgb(20, 120, 40);
    // 65 rows: the half-size copy's 33 rows are reduced on this thread, its
    // last (of one row of the picture) by the general reduction with one
    // row of sums of 2474 pixels, a size no other allocation here takes.
    QImage image(4948, 65, QImage::Format_RGB32);
    image.fill(green);
    const QByteArray bmp = encodeWithQt(image, "bmp");
    MapImage map;
    map.setPicture(MapPicture::fromData(reinterpret_cast<const unsigned char*>(bmp.constData()),
                                        std::size_t(bmp.size()), QStringLiteral("bmp")));
    map.resize(1237, 16); // a quarter: the half-size copy is built first
    QImage shown;
    {
        const test::FailingAllocation failing(2474 * sizeof(std::uint64_t));
        EXPECT_NO_THROW(shown = map.grab().toImage());
        EXPECT_GE(failing.failures(), 1);
        EXPECT_TRUE(script.textsOf(ScriptedPrompts::Kind::Error).isEmpty()); // not inside the paint
        EXPECT_NO_THROW(map.grab());
    }
    ASSERT_FALSE(shown.isNull());
    EXPECT_NE(shown.pixel(600, 8), green);
    QCoreApplication::processEvents();
    EXPECT_EQ(script.textsOf(ScriptedPrompts::Kind::Error),
              QStringList{QStringLiteral("Out of memory.")});
    // Not tried again on the next paint, so no second box.
    map.grab();
    QCoreApplication::processEvents();
    EXPECT_EQ(script.textsOf(ScriptedPrompts::Kind::Error).size(), 1);
    // A new picture is drawn again.
    map.setPicture(MapPicture::fromData(reinterpret_cast<const unsigned char*>(bmp.constData()),
                                        std::size_t(bmp.size()), QStringLiteral("bmp")));
    EXPECT_EQ(map.grab().toImage().pixel(600, 8), green);
    script.clear();
}

// The same for what is drawn over the picture: a throwing overlay leaves
// the picture drawn, is reported once after the paint and tried again only
// when set again.
TEST(MapImagePaint, AFailedOverlayIsReportedOnceAndTriedAgainWhenSet)
{
    ScopedPrompts script;
    MapImage map;
    map.resize(40, 30);
    int calls = 0;
    const auto failing = [&calls](QPainter&, const QRect&, const QRect&) {
        ++calls;
        throw Failure(QStringLiteral("Слой не нарисован"));
    };
    map.setOverlay(failing);
    EXPECT_NO_THROW(map.grab());
    EXPECT_TRUE(script.textsOf(ScriptedPrompts::Kind::Error).isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(script.textsOf(ScriptedPrompts::Kind::Error),
              QStringList{QStringLiteral("Слой не нарисован.")});
    map.grab();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(script.textsOf(ScriptedPrompts::Kind::Error).size(), 1);

    QRect given;
    map.setOverlay([&given](QPainter& painter, const QRect&, const QRect& exposed) {
        given = exposed;
        painter.fillRect(exposed, Qt::red);
    });
    EXPECT_EQ(map.grab().toImage().pixel(20, 15), qRgb(255, 0, 0));
    EXPECT_EQ(given, QRect(0, 0, 40, 30));
    script.clear();
}

} // namespace
} // namespace kelvora
