/*
 * Tests loading a MapPicture from files and bytes, and drawing, reducing and sizing a
 * RasterPicture. MapPictureTest writes each fixture into a QTemporaryDir and loads it by path, so
 * the file name's extension picks the decoder. The raster fixtures are a 16 by 16 image, red on
 * the left and blue on the right, checked within a tolerance for JPEG. Other tests cover refusing
 * corrupt, truncated, misnamed, oversized and non-regular files, and how draw maps a source
 * rectangle. They also cover the cached half and quarter copies, half-size tiles, sizes around 256
 * KiB, and building a reduced copy when no thread can start.
 */
#include "failingallocation.h"
#include "failure.h"
#include "mappicture.h"
#include "nonewthreads.h"
#include "rasterpicture.h"
#include "testpictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kelvora {
namespace {

using test::encodeGif;
using test::encodeJpeg;
using test::encodeWithQt;
using test::NoNewThreads;

const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);

// 16 x 16, red on the left half and blue on the right.
QImage halves()
{
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, x < 8 ? red : blue);
    return image;
}

// The same halves as a GIF: palette index 0 is red on the left and 1 is blue on the right; green
// and white are never used.
QByteArray gifHalves()
{
    const QRgb palette[4] = {red, blue, qRgb(0, 255, 0), qRgb(255, 255, 255)};
    QByteArray indices;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            indices.append(char(x < 8 ? 0 : 1));
    return encodeGif(16, 16, palette, indices);
}

// Compares red, green and blue each within tolerance and ignores alpha.
bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// One raster type: the extension, a factory for its bytes, and the per-channel error allowed when
// checking pixels, 12 for lossy JPEG and 0 otherwise.
struct Fixture
{
    const char* extension;
    std::function<QByteArray()> make;
    int tolerance;
};

// "jpg" and "jpeg" build identical bytes, so only the extension differs between them.
const Fixture rasterFixtures[] = {
    {"bmp", [] { return encodeWithQt(halves(), "bmp"); }, 0},
    {"ico", [] { return encodeWithQt(halves(), "ico"); }, 0},
    {"gif", gifHalves, 0},
    {"jpg", [] { return encodeJpeg(halves()); }, 12},
    {"jpeg", [] { return encodeJpeg(halves()); }, 12},
};

class MapPictureTest : public ::testing::Test
{
protected:
    // Writes bytes to name inside the temporary directory and returns the path. A failed open is
    // only recorded as a test failure, and the path is returned anyway.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Removed with its contents when the fixture is destroyed, so each test starts with an empty
    // directory.
    QTemporaryDir dir_;
};

TEST_F(MapPictureTest, DecodesEveryRasterTypeByItsExtension)
{
    for (const Fixture& f : rasterFixtures) {
        SCOPED_TRACE(f.extension);
        const QByteArray bytes = f.make();
        ASSERT_FALSE(bytes.isEmpty());
        const MapPicture picture =
            MapPicture::load(write(QStringLiteral("map.") + f.extension, bytes));
        EXPECT_EQ(picture.size(), QSize(16, 16));
        const QImage image = picture.image();
        // (2, 3) and (13, 12) lie well inside the red and blue halves, away from the edge at x = 8
        // where JPEG blurs the colours.
        EXPECT_TRUE(near(image.pixel(2, 3), red, f.tolerance));
        EXPECT_TRUE(near(image.pixel(13, 12), blue, f.tolerance));
    }
}

TEST_F(MapPictureTest, ExtensionIsCaseInsensitive)
{
    const MapPicture jpg = MapPicture::load(write(QStringLiteral("MAP.JPG"), encodeJpeg(halves())));
    EXPECT_EQ(jpg.size(), QSize(16, 16));
    const MapPicture gif = MapPicture::load(write(QStringLiteral("map.Gif"), gifHalves()));
    EXPECT_EQ(gif.size(), QSize(16, 16));
}

TEST_F(MapPictureTest, RefusesCorruptAndTruncatedFiles)
{
    for (const Fixture& f : rasterFixtures) {
        SCOPED_TRACE(f.extension);
        const QByteArray good = f.make();
        QByteArray corrupt = good;
        // Overwriting the first eight bytes destroys each format's signature at the start of the
        // file.
        for (int i = 0; i < 8; ++i)
            corrupt[i] = 'X';
        EXPECT_THROW(MapPicture::load(write(QStringLiteral("corrupt.") + f.extension, corrupt)),
                     Failure);
        // Keeps the first half of the bytes, so decoding runs out of data partway through.
        const QByteArray truncated = good.left(good.size() / 2);
        EXPECT_THROW(MapPicture::load(write(QStringLiteral("short.") + f.extension, truncated)),
                     Failure);
    }
}

TEST_F(MapPictureTest, RefusesUnknownExtensionEmptyAndMissingFiles)
{
    const QByteArray jpeg = encodeJpeg(halves());
    // The content is a valid JPEG each time; only the name makes the load fail, since .txt is
    // unknown and "map" has no extension.
    EXPECT_THROW(MapPicture::load(write(QStringLiteral("map.txt"), jpeg)), Failure);
    EXPECT_THROW(MapPicture::load(write(QStringLiteral("map"), jpeg)), Failure);
    // An empty file and a path that does not exist must also give Failure rather than an empty
    // picture.
    EXPECT_THROW(MapPicture::load(write(QStringLiteral("empty.jpg"), QByteArray())), Failure);
    EXPECT_THROW(MapPicture::load(dir_.filePath(QStringLiteral("missing.jpg"))), Failure);
}

TEST_F(MapPictureTest, DecoderFollowsTheExtensionNotTheContent)
{
    // A JPEG named .bmp and a GIF named .jpg: the decoder is picked by name, so the wrong one must
    // refuse the bytes.
    EXPECT_THROW(MapPicture::load(write(QStringLiteral("map.bmp"), encodeJpeg(halves()))), Failure);
    EXPECT_THROW(MapPicture::load(write(QStringLiteral("map.jpg"), gifHalves())), Failure);
}

TEST_F(MapPictureTest, RefusesJpegLargerThanTheBoundWithoutAllocating)
{
    QByteArray jpeg = encodeJpeg(halves());
    // Patch the frame header to 60000 x 60000.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0);
    // The height is at sof + 5 and the width at sof + 7, each two bytes big-endian: 60000 is
    // 0xEA60, high byte first.
    for (int i : {5, 7}) {
        jpeg[sof + i] = char(60000 >> 8);
        jpeg[sof + i + 1] = char(60000 & 0xff);
    }
    // fromData takes the bytes plus an extension with no file, and the oversized header must still
    // be refused with Failure.
    EXPECT_THROW(MapPicture::fromData(reinterpret_cast<const unsigned char*>(jpeg.constData()),
                                      std::size_t(jpeg.size()), QStringLiteral("jpg")),
                 Failure);
}

TEST_F(MapPictureTest, DecodesGreyJpeg)
{
    QImage grey(16, 8, QImage::Format_Grayscale8);
    grey.fill(200);
    const QImage rgb = grey.convertToFormat(QImage::Format_RGB32);
    const QByteArray bytes = encodeJpeg(rgb);
    const MapPicture picture =
        MapPicture::fromData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                             std::size_t(bytes.size()), QStringLiteral("jpeg"));
    EXPECT_EQ(picture.size(), QSize(16, 8));
    // A tolerance of 3 allows for JPEG rounding of the flat level 200.
    EXPECT_TRUE(near(picture.image().pixel(5, 5), qRgb(200, 200, 200), 3));
}

TEST_F(MapPictureTest, DecodesInvertedCmykJpeg)
{
    // Red: no cyan, full magenta and yellow, no black; stored inverted.
    const unsigned char inverted[4] = {255, 0, 0, 255};
    // A 16 by 8 JPEG in which every pixel has the same inverted CMYK value.
    const QByteArray bytes = test::encodeCmykJpeg(16, 8, inverted);
    const MapPicture picture = MapPicture::load(write(QStringLiteral("cmyk.jpg"), bytes));
    EXPECT_EQ(picture.size(), QSize(16, 8));
    EXPECT_TRUE(near(picture.image().pixel(4, 4), red, 6));
}

// Loads `path` on a thread of its own. A load still running after five
// seconds is hung; a reader blocked on a FIFO is then let go by opening and
// closing the FIFO's other end.
QString loadOutcome(const QString& path)
{
    // std::launch::async runs the load on a new thread, so wait_for can bound how long the test
    // waits.
    auto done = std::async(std::launch::async, [path] {
        try {
            MapPicture::load(path);
            return QStringLiteral("loaded");
        } catch (const Failure&) {
            return QStringLiteral("refused");
        }
    });
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return done.get();
    // Opening the FIFO for writing without blocking and then closing it gives a blocked reader
    // end-of-file. For a path that is not a FIFO, the open may fail and nothing more is done.
    const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    // The future's destructor would block anyway, so the thread is joined here; its result is
    // discarded and the load is reported as hung.
    done.wait();
    return QStringLiteral("hung");
}

// Only regular files are read: a FIFO or a device would block or never end.
TEST_F(MapPictureTest, RefusesWhatIsNotARegularFile)
{
    // Each maker creates a non-regular entry at the path and reports success; device() returns a
    // maker that links the path to the given device.
    const auto fifo = [](const QString& path) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    const auto device = [](const char* target) {
        return [target](const QString& path) {
            return QFile::link(QString::fromLatin1(target), path);
        };
    };
    const auto directory = [](const QString& path) {
        return QDir().mkdir(path);
    };
    const struct
    {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"fifo.jpg", fifo},
        {"fifo.bmp", fifo},
        {"fifo.gif", fifo},
        {"fifo.emf", fifo},
        {"zero.jpg", device("/dev/zero")},
        {"zero.bmp", device("/dev/zero")},
        {"null.ico", device("/dev/null")},
        {"folder.jpg", directory},
        {"folder.wmf", directory},
    };
    // Every entry must be refused with Failure within five seconds; "hung" or "loaded" fails the
    // check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.make(path));
        EXPECT_EQ(loadOutcome(path), QStringLiteral("refused"));
    }
}

TEST(MapPictureEmpty, IsZeroSizedAndDrawsNothing)
{
    // A default MapPicture is null with size 0 by 0, and drawing it must leave the green target
    // untouched.
    const MapPicture empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.size(), QSize(0, 0));
    QImage target(4, 4, QImage::Format_RGB32);
    target.fill(Qt::green);
    QPainter painter(&target);
    empty.draw(painter, QRectF(0, 0, 4, 4), QRectF(0, 0, 4, 4));
    painter.end();
    EXPECT_EQ(target.pixel(1, 1), qRgb(0, 255, 0));
}

// Every fourth column white, the rest black.
RasterPicture stripes(int width, int height)
{
    // Any four-column block is one quarter white, so its average is 255 / 4, about 64.
    RasterPicture picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.image().setPixel(x, y, x % 4 == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return picture;
}

TEST(RasterPictureDraw, DrawsTheSourceRectangleAtFullSize)
{
    // Pixel (x, y) is (6x, 6y, 0), so each drawn pixel reveals its source position.
    RasterPicture picture(40, 40, QImage::Format_RGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            picture.image().setPixel(x, y, qRgb(x * 6, y * 6, 0));
    QImage target(20, 20, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    picture.draw(painter, QRectF(0, 0, 20, 20), QRectF(10, 15, 20, 20));
    painter.end();
    // Target (0, 0) shows source (10, 15), which is 60, 90, 0; target (19, 19) shows source (29,
    // 34).
    EXPECT_EQ(target.pixel(0, 0), qRgb(60, 90, 0));
    EXPECT_EQ(target.pixel(19, 19), qRgb(29 * 6, 34 * 6, 0));
}

TEST(RasterPictureDraw, SmallZoomsAverageFromAReducedCopy)
{
    // Drawing 64 pixels into 16 is a reduction by 4.
    const RasterPicture picture = stripes(64, 64);
    QImage target(16, 16, QImage::Format_RGB32);
    QPainter painter(&target);
    picture.draw(painter, QRectF(0, 0, 16, 16), QRectF(0, 0, 64, 64));
    painter.end();
    // A quarter of each 4 x 4 block is white.
    const int grey = qRed(target.pixel(8, 8));
    EXPECT_NEAR(grey, 64, 3);
    // The quarter copy is 64 / 4 = 16 pixels each way.
    const QImage* quarter = picture.reduced(4);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(quarter->size(), QSize(16, 16));
    EXPECT_EQ(picture.reduced(4), quarter); // built once
}

TEST(RasterPictureDraw, HalfZoomAveragesPairs)
{
    // A checkerboard of 200 and 0: every 2 by 2 block holds two of each, so its mean is 100.
    RasterPicture picture(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            picture.image().setPixel(x, y, (x + y) % 2 ? qRgb(200, 200, 200) : qRgb(0, 0, 0));
    QImage target(4, 4, QImage::Format_RGB32);
    QPainter painter(&target);
    picture.draw(painter, QRectF(0, 0, 4, 4), QRectF(0, 0, 8, 8));
    painter.end();
    EXPECT_NEAR(qRed(target.pixel(1, 1)), 100, 8);
}

// The copy at half holds each 2 x 2 block's mean, rounded half up, channel
// by channel (alpha too, for premultiplied pixels); the blocks at an odd
// right or bottom edge average the pixels they have.
TEST(RasterPictureDraw, TheCopyAtHalfHoldsTheRoundedMeanOfEachBlock)
{
    // Runs once opaque and once premultiplied, so alpha is averaged as well.
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        RasterPicture picture(9, 7, format);
        std::mt19937 random(3);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                // Premultiplied colour channels may not exceed alpha, so each is drawn from 0 to
                // alpha; opaque pixels use alpha 255.
                const int alpha = format == QImage::Format_RGB32 ? 255 : int(random() % 256);
                const auto below = [&] {
                    return alpha == 0 ? 0 : int(random() % unsigned(alpha + 1));
                };
                const int r = below(), g = below(), b = below();
                picture.image().setPixel(x, y, qRgba(r, g, b, alpha));
            }
        const QImage* half = picture.reduced(2);
        ASSERT_NE(half, nullptr);
        // 9 by 7 halves to 5 by 4, rounding up so the odd last column and row get blocks of their
        // own.
        ASSERT_EQ(half->size(), QSize(5, 4));
        for (int oy = 0; oy < 4; ++oy)
            for (int ox = 0; ox < 5; ++ox) {
                int sum[4] = {0, 0, 0, 0};
                int n = 0;
                // Blocks are clipped at 7 rows and 9 columns; for example, the block at (4, 3)
                // covers only pixel (8, 6), so n is 1.
                for (int y = 2 * oy; y < std::min(7, 2 * oy + 2); ++y)
                    for (int x = 2 * ox; x < std::min(9, 2 * ox + 2); ++x) {
                        const auto p =
                            reinterpret_cast<const quint32*>(picture.image().constScanLine(y))[x];
                        for (int c = 0; c < 4; ++c)
                            sum[c] += int((p >> (8 * c)) & 0xff);
                        ++n;
                    }
                quint32 expected = 0;
                for (int c = 0; c < 4; ++c)
                    expected |= quint32((sum[c] + n / 2) / n) << (8 * c);
                EXPECT_EQ(reinterpret_cast<const quint32*>(half->constScanLine(oy))[ox], expected)
                    << format << " at " << ox << ',' << oy;
            }
    }
}

// At exactly half the copy at half is shown as it stands, pixel for pixel,
// rather than the whole picture scaled again at every paint.
TEST(RasterPictureDraw, HalfZoomShowsTheCopyAtHalf)
{
    RasterPicture picture(64, 48, QImage::Format_RGB32);
    std::mt19937 random(5);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.image().setPixel(x, y, qRgb(int(random() % 256), int(random() % 256), 0));
    QImage target(24, 16, QImage::Format_RGB32);
    QPainter painter(&target);
    // The source (8, 12), 48 by 32, drawn into 24 by 16 is exactly half, so the target must equal
    // the half copy taken from (4, 6).
    picture.draw(painter, QRectF(0, 0, 24, 16), QRectF(8, 12, 48, 32));
    painter.end();
    const QImage* half = picture.reduced(2);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(target, half->copy(4, 6, 24, 16));
}

// Windows across tile borders and up to the picture's odd edges, drawn at
// exactly half from tiles made as they are shown, and again once the tiles
// are kept: pixel for pixel the copy at half.
TEST(RasterPictureDraw, HalfZoomTilesMatchTheCopyAtHalf)
{
    // 1501 by 1103 gives odd edges; the half copy is 751 by 552.
    RasterPicture picture(1501, 1103, QImage::Format_RGB32);
    std::mt19937 random(11);
    for (int y = 0; y < picture.size().height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.image().scanLine(y));
        for (int x = 0; x < picture.size().width(); ++x)
            row[x] = qRgb(int(random() % 256), int(random() % 256), int(random() % 256));
    }
    struct Window
    {
        int x, y, width, height; // at half size
    };
    // Some windows straddle tile borders, some end at the copy's edges, and the last one covers
    // the whole half copy.
    const Window windows[] = {{0, 0, 300, 200},     {250, 240, 20, 40}, {200, 100, 400, 300},
                              {500, 400, 251, 152}, {700, 500, 51, 52}, {0, 0, 751, 552}};
    // The copy at half of a twin, so that the picture drawn keeps none.
    const RasterPicture twin(picture.image().copy());
    const QImage reference = twin.reduced(2)->copy();
    // Pass 0 draws from tiles made as they are needed; pass 1 must give the same pixels from the
    // tiles kept.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Window& w : windows) {
            QImage target(w.width, w.height, QImage::Format_RGB32);
            target.fill(Qt::black);
            QPainter painter(&target);
            picture.draw(painter, QRectF(0, 0, w.width, w.height),
                         QRectF(2 * w.x, 2 * w.y, 2 * w.width, 2 * w.height));
            painter.end();
            // Only the part inside the half copy is compared; for example, {500, 400, 251, 152}
            // ends at exactly 751 by 552.
            const QRect inside = QRect(w.x, w.y, w.width, w.height) & reference.rect();
            EXPECT_EQ(target.copy(inside.translated(-w.x, -w.y)), reference.copy(inside))
                << "pass " << pass << " at " << w.x << ',' << w.y;
        }
        // Checked after both passes, so the count must not grow when the same windows are drawn
        // again.
        EXPECT_EQ(picture.halfTilesKept(), 9u); // 3 x 3 tiles, each made once
    }
}

TEST(RasterPictureSize, RefusesEmptyAndOversizedPictures)
{
    // A zero width and a 65536 by 65536 size must both throw Failure at construction.
    EXPECT_THROW(RasterPicture(0, 10, QImage::Format_RGB32), Failure);
    EXPECT_THROW(RasterPicture(65536, 65536, QImage::Format_RGB32), Failure);
}

// A picture's pixels are one block, a heap block up to the mapped sizes:
// one whose rounded size reaches them is still freed as heap memory (a leak
// check shows one given back the wrong way).
TEST(RasterPictureSize, PicturesAroundTheMappedSizesAreDrawnAndFreed)
{
    // At 4 bytes a pixel these sizes are 262080, 262092, 262140, 262144 and 263168 bytes: just
    // below, at and above 262144.
    const QSize sizes[] = {{3, 21840}, {21841, 3}, {5, 13107}, {256, 256}, {257, 256}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(size.width() * size.height() * 4);
        RasterPicture picture(size.width(), size.height(), QImage::Format_RGB32);
        picture.image().fill(blue);
        // The target is half size, rounded down; for example, 3 by 21840 becomes 1 by 10920.
        QImage target(size / 2, QImage::Format_RGB32);
        target.fill(Qt::black);
        QPainter painter(&target);
        picture.draw(painter, QRectF(QPointF(0, 0), QSizeF(target.size())),
                     QRectF(QPointF(0, 0), QSizeF(size)));
        painter.end();
        EXPECT_EQ(target.pixel(target.width() - 1, target.height() - 1), blue);
    }
}

// A reduced copy of 128 rows is built on two or more threads; when they
// cannot start, the calling thread does their share.
TEST(RasterPictureThreads, AReducedCopyIsBuiltWhenNoThreadCanStart)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: a reduced copy is built on the calling thread alone";
    // The reference copy is built before NoNewThreads exists, so it may use threads.
    const RasterPicture reference = stripes(512, 512);
    const QImage* expected = reference.reduced(4);
    ASSERT_NE(expected, nullptr);
    const RasterPicture picture = stripes(512, 512);
    const NoNewThreads noThreads;
    // Skipped where NoNewThreads cannot keep threads from starting, since the test would then
    // prove nothing.
    if (!NoNewThreads::inForce())
        GTEST_SKIP() << "this system starts threads with any stack size";
    const QImage* reduced = nullptr;
    EXPECT_NO_THROW(reduced = picture.reduced(4));
    ASSERT_NE(reduced, nullptr);
    // The copy built on the calling thread alone must equal the one built with threads.
    EXPECT_EQ(*reduced, *expected);
}

} // namespace
} // namespace kelvora
