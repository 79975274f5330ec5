// The JPEG decode band by band: bands in order with their pixels, the reduced
// copies built along, progressive files, a stop at every band boundary and
// failures part way; the load that runs it on a worker thread; and the map
// control drawing a picture still being decoded.
#include "failure.h"
#include "jpegdecoder.h"
#include "mapimage.h"
#include "mappicture.h"
#include "nonewthreads.h"
#include "pictureload.h"
#include "rasterpicture.h"
#include "testpictures.h"

#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <stop_token>
#include <vector>

namespace kelvora {
namespace {

using test::detailed;
using test::encodeJpeg;
using test::JpegLayout;

// Gives a byte array's contents as the unsigned bytes the decoder and libjpeg take; the pointer is
// good only while `data` lives unchanged.
const unsigned char* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// The library's plain decode of a whole file, nothing of ours in between.
QImage referenceDecode(const QByteArray& jpeg)
{
    // The library's standard error manager ends the program on a damaged file instead of throwing,
    // so this is only given files the tests encoded themselves.
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytesOf(jpeg), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Four bytes a pixel in blue, green, red, alpha order, the fourth filled opaque, so each row
    // can be read straight into a Format_RGB32 scan line and compared byte for byte by rowsEqual.
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    QImage out(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    // output_scanline counts the rows read so far, so it is both the loop's end test and the image
    // row the next scanline goes into.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Our whole decode, as the program's synchronous open does it.
QImage ourDecode(const QByteArray& jpeg)
{
    // The MapPicture is a temporary that dies at the end of the statement; copy() gives the caller
    // pixels of its own.
    return MapPicture::fromData(bytesOf(jpeg), std::size_t(jpeg.size()), QStringLiteral("jpg"))
        .image()
        .copy();
}

// Compares rows from `from` up to but not including `to`, width times four bytes each, so any
// padding past a row's pixels is left out; both images must have the same width and four bytes a
// pixel, and an empty range is equal.
bool rowsEqual(const QImage& a, const QImage& b, int from, int to)
{
    for (int y = from; y < to; ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

// Records what a decode reports and checks each band as it comes, on the
// decoding thread: the band follows the one before, its rows hold their
// final pixels, and so do the rows of every reduced copy they complete.
class Recorder : public DecodeProgress
{
public:
    // The reduced copies of the finished picture are built once here, from a copy of `expected`,
    // to be compared with the copies the decode builds as it goes.
    Recorder(const RasterPicture& picture, const QImage& expected)
        : picture_(picture), expected_(expected), expectedCopies_(RasterPicture(expected.copy()))
    {}

    void rowsDecoded(int rows) override
    {
        // Where this band starts: row 0 for the first, else the end of the band before. With a
        // height of 203, each band must end bandRows further on, the last one clipped to 203.
        const int from = bands.empty() ? 0 : bands.back();
        bands.push_back(rows);
        EXPECT_TRUE(rows == std::min(from + JpegDecoder::bandRows, expected_.height()))
            << "band after " << from << " ends at " << rows;
        EXPECT_TRUE(rowsEqual(picture_.image(), expected_, from, rows)) << "rows " << from;
        // Checked after the band's own rows, since a reduced row is only final once the rows it is
        // built from are.
        checkCopies(rows);
        // Gets the count of bands so far, starting at 1, which is what StopAtEveryBandBoundary
        // compares with the band it stops after.
        if (onBand)
            onBand(int(bands.size()));
    }

    // Coarse pictures are kept in the order they came; onCoarse lets a test look at the state, or
    // ask for a stop, at that moment.
    void coarseDecoded(QImage coarse) override
    {
        coarses.push_back(coarse);
        if (onCoarse)
            onCoarse();
    }

    std::vector<int> bands;
    std::vector<QImage> coarses;
    std::function<void(int)> onBand;
    std::function<void()> onCoarse;

private:
    // Walks the reduction plan in order, keeping for the full picture and for each copy built so
    // far how many rows are final; index 0 of `ready` and `heights` is the full picture.
    void checkCopies(int rows)
    {
        std::vector<int> ready(1, rows);
        std::vector<int> heights(1, expected_.height());
        for (const ReductionStep& step : RasterPicture::reductionPlan(expected_.size())) {
            // A step reads from the full picture when its source is 0, and otherwise from the copy
            // built by the step just before it, the last entry in `ready`.
            const std::size_t source = step.source == 0 ? 0 : ready.size() - 1;
            // How many rows of this copy the ready rows of its source complete, given the step's
            // ratio and the copy's height.
            const int done =
                reducedRowsReady(ready[source], heights[source], step.step, step.height);
            ready.push_back(done);
            heights.push_back(step.height);
            // The copy at 1 / 2^level of the full size: level 2 is the quarter.
            const QImage* copy = picture_.reduced(1 << step.level);
            const QImage* wanted = expectedCopies_.reduced(1 << step.level);
            ASSERT_NE(copy, nullptr);
            ASSERT_NE(wanted, nullptr);
            // Only the rows already final are compared; the rest may not be built yet.
            EXPECT_TRUE(rowsEqual(*copy, *wanted, 0, done))
                << "copy 1/" << (1 << step.level) << " after row " << rows;
        }
    }

    // Held by reference: the decoder that owns the picture must outlive the Recorder.
    const RasterPicture& picture_;
    QImage expected_;
    RasterPicture expectedCopies_;
};

struct JpegCase
{
    const char* name;
    std::function<QByteArray()> make;
};

// Grey pixels, so the encoder writes a picture with one component.
QImage greyDetailed(int width, int height)
{
    return detailed(width, height).convertToFormat(QImage::Format_Grayscale8);
}

// Sizes that are no multiple of a band or of a block, and a band's worth.
const JpegCase plainCases[] = {
    {"baseline 300 x 203",
     [] {
         return encodeJpeg(detailed(300, 203), 90);
     }},
    {"progressive 300 x 203",
     [] {
         return encodeJpeg(detailed(300, 203), 90, JpegLayout::Progressive);
     }},
    {"grey baseline 129 x 77",
     [] {
         return encodeJpeg(greyDetailed(129, 77), 90);
     }},
    {"grey progressive 129 x 77",
     [] {
         return encodeJpeg(greyDetailed(129, 77), 90, JpegLayout::Progressive);
     }},
    {"progressive 16 x 16",
     [] {
         return encodeJpeg(detailed(16, 16), 90, JpegLayout::Progressive);
     }},
    {"progressive 1 x 1",
     [] {
         // A single pixel: one band and less than one block.
         return encodeJpeg(detailed(1, 1), 90, JpegLayout::Progressive);
     }},
};

TEST(JpegBands, ComeInOrderWithTheLibrarysPixelsAndTheirReducedRows)
{
    for (const JpegCase& c : plainCases) {
        SCOPED_TRACE(c.name);
        const QByteArray jpeg = c.make();
        const QImage expected = referenceDecode(jpeg);
        // Opening reads the header, so the picture's size is known before any row is decoded.
        auto decoder = JpegDecoder::open(bytesOf(jpeg), std::size_t(jpeg.size()));
        ASSERT_EQ(decoder->picture()->size(), expected.size()); // known from the header
        Recorder recorder(*decoder->picture(), expected);
        // An empty stop token never asks for a stop; run returns true when the picture was decoded
        // to its end.
        EXPECT_TRUE(decoder->run({}, &recorder));
        ASSERT_FALSE(recorder.bands.empty());
        // The bands checked one by one in rowsDecoded must end exactly at the picture's height.
        EXPECT_EQ(recorder.bands.back(), expected.height());
    }
}

TEST(JpegBands, ProgressiveFilesDecodeExactlyAsTheirBaselineTwin)
{
    // The one ink value for each of the four channels that encodeCmykJpeg fills the picture with.
    const unsigned char cmyk[4] = {10, 200, 60, 30};
    const struct
    {
        const char* name;
        std::function<QByteArray(JpegLayout)> make;
    } cases[] = {
        {"colour",
         [](JpegLayout l) {
             return encodeJpeg(detailed(333, 170), 85, l);
         }},
        {"grey",
         [](JpegLayout l) {
             return encodeJpeg(greyDetailed(70, 333), 85, l);
         }},
        {"cmyk",
         [&cmyk](JpegLayout l) {
             return test::encodeCmykJpeg(40, 37, cmyk, l);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both layouts decoded by our code; the test asks for the same bytes, not merely close
        // ones.
        const QImage baseline = ourDecode(c.make(JpegLayout::Baseline));
        const QImage progressive = ourDecode(c.make(JpegLayout::Progressive));
        ASSERT_EQ(progressive.size(), baseline.size());
        EXPECT_TRUE(rowsEqual(progressive, baseline, 0, baseline.height()));
    }
}

// The first scan shows a coarse picture before the rest is read: one pixel
// for each 8 x 8 block, close to the block's colour.
TEST(JpegBands, AProgressiveFileShowsItsFirstScanBeforeAnyRow)
{
    // Blocks of one colour each, so that a block's DC is its colour.
    QImage tiles(64, 48, QImage::Format_RGB32);
    // Tiles of 16 x 16, each made of four whole 8 x 8 blocks: red steps 0, 70, 140, 210 across,
    // green 0, 100, 200 down, blue always 90.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            tiles.setPixel(x, y, qRgb((x / 16) * 70, (y / 16) * 100, 90));
    const QByteArray jpeg = encodeJpeg(tiles, 95, JpegLayout::Progressive);
    auto decoder = JpegDecoder::open(bytesOf(jpeg), std::size_t(jpeg.size()));
    Recorder recorder(*decoder->picture(), referenceDecode(jpeg));
    // The first coarse picture must come before any band of rows has been reported.
    recorder.onCoarse = [&] {
        EXPECT_TRUE(recorder.bands.empty());
    };
    EXPECT_TRUE(decoder->run({}, &recorder));
    ASSERT_FALSE(recorder.coarses.empty());
    const QImage& first = recorder.coarses.front();
    // One pixel for each 8 x 8 block: 64 / 8 by 48 / 8.
    EXPECT_EQ(first.size(), QSize(8, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const QRgb got = first.pixel(x, y);
            // Each coarse pixel is compared with the centre of its block, within 8 levels in each
            // channel.
            const QRgb want = tiles.pixel(x * 8 + 4, y * 8 + 4);
            EXPECT_NEAR(qRed(got), qRed(want), 8) << x << "," << y;
            EXPECT_NEAR(qGreen(got), qGreen(want), 8) << x << "," << y;
            EXPECT_NEAR(qBlue(got), qBlue(want), 8) << x << "," << y;
        }
}

TEST(JpegBands, ReducedCopiesEqualThoseBuiltFromTheFinishedPicture)
{
    // A single pixel, sizes under a block, odd sizes, and two long thin shapes, each way round.
    const QSize sizes[] = {{1, 1}, {7, 5}, {300, 203}, {513, 129}, {1000, 17}, {17, 1000}};
    for (const JpegLayout layout : {JpegLayout::Baseline, JpegLayout::Progressive}) {
        for (const QSize size : sizes) {
            SCOPED_TRACE(QStringLiteral("%1 x %2, %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(layout == JpegLayout::Baseline ? "baseline" : "progressive")
                             .toStdString());
            const QByteArray jpeg = encodeJpeg(detailed(size.width(), size.height()), 90, layout);
            const MapPicture decoded = MapPicture::fromData(bytesOf(jpeg), std::size_t(jpeg.size()),
                                                            QStringLiteral("jpg"));
            // A RasterPicture built from the finished image makes its reduced copies from the
            // whole picture at once; the decoder's copies, built band by band, must equal them
            // exactly.
            const RasterPicture rebuilt(decoded.image().copy());
            auto decoder = JpegDecoder::open(bytesOf(jpeg), std::size_t(jpeg.size()));
            // Run with no stop token and no progress reports.
            ASSERT_TRUE(decoder->run());
            const RasterPicture& picture = *decoder->picture();
            const auto plan = RasterPicture::reductionPlan(size);
            ASSERT_FALSE(plan.empty());
            // Every plan ends at a copy of one pixel, whatever the size.
            EXPECT_EQ(plan.back().width, 1);
            EXPECT_EQ(plan.back().height, 1);
            for (const ReductionStep& step : plan) {
                const QImage* ours = picture.reduced(1 << step.level);
                const QImage* wanted = rebuilt.reduced(1 << step.level);
                ASSERT_NE(ours, nullptr) << step.level;
                ASSERT_NE(wanted, nullptr) << step.level;
                EXPECT_EQ(*ours, *wanted) << "1/" << (1 << step.level);
            }
        }
    }
}

// A stop asked for after any band ends the decode at that band's end: the
// run says it stopped, nothing more is reported and nothing leaks.
TEST(JpegBands, StopAtEveryBandBoundary)
{
    // Cyan-free, full magenta and yellow, no black: the ink values for the CMYK case.
    const unsigned char cmyk[4] = {0, 255, 255, 0};
    const JpegCase cases[] = {
        {"baseline",
         [] {
             return encodeJpeg(detailed(40, 150), 90);
         }},
        {"progressive",
         [] {
             return encodeJpeg(detailed(40, 150), 90, JpegLayout::Progressive);
         }},
        {"cmyk progressive",
         [&cmyk] {
             return test::encodeCmykJpeg(24, 70, cmyk, JpegLayout::Progressive);
         }},
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray jpeg = c.make();
        const QImage expected = ourDecode(jpeg);
        // The number of bands, rounded up: a height that is no multiple of bandRows still has a
        // last, shorter band.
        const int bands = (expected.height() + JpegDecoder::bandRows - 1) / JpegDecoder::bandRows;
        // A new decoder for each band to stop after, since a stopped decoder is not run again.
        for (int stopAfter = 1; stopAfter <= bands; ++stopAfter) {
            auto decoder = JpegDecoder::open(bytesOf(jpeg), std::size_t(jpeg.size()));
            Recorder recorder(*decoder->picture(), expected);
            std::stop_source stop;
            recorder.onBand = [&](int band) {
                if (band == stopAfter)
                    stop.request_stop();
            };
            // The last band ends the picture: a stop asked for then comes too late.
            EXPECT_EQ(decoder->run(stop.get_token(), &recorder), stopAfter == bands) << stopAfter;
            // A stop asked for during a band's report takes effect before the next band: no more
            // bands are reported.
            EXPECT_EQ(int(recorder.bands.size()), stopAfter);
        }
    }
}

TEST(JpegBands, StopWhileAProgressiveFileIsStillReadInScans)
{
    const QByteArray jpeg = encodeJpeg(detailed(64, 64), 90, JpegLayout::Progressive);
    auto decoder = JpegDecoder::open(bytesOf(jpeg), std::size_t(jpeg.size()));
    Recorder recorder(*decoder->picture(), referenceDecode(jpeg));
    std::stop_source stop;
    // Asking for a stop at the first coarse picture, while the scans are still being read, before
    // any row is reported.
    recorder.onCoarse = [&] {
        stop.request_stop();
    };
    // The run reports the stop by returning false, not by throwing.
    EXPECT_FALSE(decoder->run(stop.get_token(), &recorder));
    EXPECT_EQ(recorder.coarses.size(), 1u);
    EXPECT_TRUE(recorder.bands.empty());
}

// A file whose header is sound but whose data fails part way: cut short, or
// with a second frame header in the middle of its data.
QByteArray cutShort(const QByteArray& jpeg, double kept)
{
    // Keeps the first `kept` share of the bytes, rounded down: 0.6 of a 10000-byte file keeps
    // 6000.
    return jpeg.left(qsizetype(double(jpeg.size()) * kept));
}

QByteArray secondFrameInside(const QByteArray& jpeg, double at)
{
    // The header near the start stays whole, so opening succeeds and the failure only comes during
    // the run.
    QByteArray damaged = jpeg;
    const qsizetype where = qsizetype(double(jpeg.size()) * at);
    // The length is given because the bytes hold zeros, which would otherwise end the string
    // early.
    const QByteArray frame(
        "\xff\xc0\x00\x11\x08\x00\x10\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
    // Overwrites as many bytes as the frame holds at `where`, so the file keeps its length.
    damaged.replace(where, frame.size(), frame);
    return damaged;
}

TEST(JpegBands, AFailurePartWayIsThrownAfterTheBandsBeforeIt)
{
    const QImage image = detailed(96, 400);
    const QByteArray baseline = encodeJpeg(image, 90);
    const QByteArray progressive = encodeJpeg(image, 90, JpegLayout::Progressive);
    const struct
    {
        const char* name;
        QByteArray data;
        bool bandsFirst; // a baseline file fails among its bands
    } cases[] = {
        {"baseline cut at 60 %", cutShort(baseline, 0.6), true},
        {"baseline with a frame header at 50 %", secondFrameInside(baseline, 0.5), true},
        {"progressive cut at 60 %", cutShort(progressive, 0.6), false},
        {"progressive with a frame header at 50 %", secondFrameInside(progressive, 0.5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = JpegDecoder::open(bytesOf(c.data), std::size_t(c.data.size()));
        std::vector<int> bands;
        int coarse = 0;
        // Only counts reports: the pixels of a damaged file have no reference to be checked
        // against.
        struct Count : DecodeProgress
        {
            std::vector<int>& bands;
            int& coarse;
            Count(std::vector<int>& b, int& c) : bands(b), coarse(c) {}
            void rowsDecoded(int rows) override { bands.push_back(rows); }
            void coarseDecoded(QImage) override { ++coarse; }
        } count(bands, coarse);
        try {
            // A damaged file must end the run with a Failure; a run that returns is itself a test
            // failure.
            decoder->run({}, &count);
            ADD_FAILURE() << "decoded";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Damaged JPEG picture"));
        }
        // A baseline file reports its bands before the damage; a progressive one fails while its
        // scans are read, after at least one coarse picture.
        if (c.bandsFirst)
            EXPECT_FALSE(bands.empty());
        else
            EXPECT_GE(coarse, 1);
    }
}

class PictureLoadTest : public ::testing::Test
{
protected:
    // The QFile is closed when it goes out of scope here, so the bytes are on disk before the path
    // is used; a failed open is reported but the path is still returned.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Runs the event loop until `load` has finished or failed.
    static bool waitForEnd(PictureLoad& load)
    {
        // Signals from the worker arrive through the event loop, so it must run while waiting;
        // false after 20 seconds without an end.
        return QTest::qWaitFor([&] { return !load.isDecoding(); }, 20000);
    }

    // The directory and every file written into it are removed with the fixture.
    QTemporaryDir dir_;
};

TEST_F(PictureLoadTest, TheSizeIsKnownAtOnceAndTheRowsArriveInOrder)
{
    for (const JpegLayout layout : {JpegLayout::Baseline, JpegLayout::Progressive}) {
        SCOPED_TRACE(layout == JpegLayout::Baseline ? "baseline" : "progressive");
        const QByteArray jpeg = encodeJpeg(detailed(300, 1200), 90, layout);
        const QString path = write(QStringLiteral("map.jpg"), jpeg);
        // The constructor reads the header at once, which gives the size, and leaves the rows to
        // be decoded on the worker.
        PictureLoad load(path);
        EXPECT_EQ(load.picture().size(), QSize(300, 1200));
        EXPECT_TRUE(load.isDecoding());
        // Made before waiting, so a finished signal sent during the wait is counted.
        QSignalSpy finished(&load, &PictureLoad::finished);
        int decodedTo = 0;
        bool ordered = true;
        QObject::connect(&load, &PictureLoad::areaDecoded, [&](const QRect& area) {
            // Rows follow each other; a coarse picture covers all that is left.
            ordered = ordered && area.top() == decodedTo && area.left() == 0 && area.width() == 300;
            // An area ending at row 1200 while the picture is not complete is a coarse picture:
            // decodedTo stays put, so the band that follows must still start where the rows ended.
            if (area.bottom() + 1 < 1200 || load.picture().isComplete())
                decodedTo = area.bottom() + 1;
        });
        ASSERT_TRUE(waitForEnd(load));
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(ordered);
        EXPECT_EQ(decodedTo, 1200);
        EXPECT_TRUE(load.picture().isComplete());
        // The picture decoded on the worker must match the library's own decode exactly.
        EXPECT_EQ(load.picture().image(), referenceDecode(jpeg));
    }
}

TEST_F(PictureLoadTest, AFailurePartWayLeavesNoPicture)
{
    const QByteArray jpeg = cutShort(encodeJpeg(detailed(200, 900), 90), 0.7);
    PictureLoad load(write(QStringLiteral("short.jpg"), jpeg));
    MapImage map;
    // The map is given the picture before the failure, to see what it shows afterwards.
    map.setPicture(load.picture());
    map.resize(200, 900);
    QSignalSpy failed(&load, &PictureLoad::failed);
    ASSERT_TRUE(waitForEnd(load));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("Damaged JPEG picture"));
    EXPECT_TRUE(load.picture().isNull());
    EXPECT_TRUE(map.picture().isNull()); // copies share it
    const QImage shown = map.grab().toImage();
    // Where the picture would be, the map shows its own background.
    EXPECT_EQ(shown.pixel(10, 10), map.palette().window().color().rgb());
}

TEST_F(PictureLoadTest, HeaderFailuresAreThrownAtOnce)
{
    // A file named as text, a JPEG cut to 40 bytes, and a path with no file: each must throw from
    // the constructor.
    const QByteArray jpeg = encodeJpeg(detailed(16, 16));
    const QString paths[] = {write(QStringLiteral("a.txt"), jpeg),
                             write(QStringLiteral("b.jpg"), jpeg.left(40)),
                             dir_.filePath(QStringLiteral("missing.jpg"))};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW({ PictureLoad load(path); }, Failure);
    }
}

TEST_F(PictureLoadTest, OtherTypesAreWholeAtOnce)
{
    PictureLoad load(write(QStringLiteral("map.bmp"), test::encodeWithQt(detailed(30, 20), "bmp")));
    // A bitmap is decoded whole in the constructor, with no worker.
    EXPECT_FALSE(load.isDecoding());
    EXPECT_TRUE(load.picture().isComplete());
    EXPECT_EQ(load.picture().size(), QSize(30, 20));
}

// Destroying the load (another picture opened, the program closed) after
// any number of deliveries stops the worker cleanly.
TEST_F(PictureLoadTest, DestroyedAfterAnyDelivery)
{
    for (const JpegLayout layout : {JpegLayout::Baseline, JpegLayout::Progressive}) {
        const QString path =
            write(QStringLiteral("map.jpg"), encodeJpeg(detailed(64, 800), 90, layout));
        // Each round waits for one more delivery before destroying the load; the loop ends with
        // the first round whose load had already finished, so every delivery count up to the whole
        // decode is tried.
        for (int deliveries = 0;; ++deliveries) {
            auto load = std::make_unique<PictureLoad>(path);
            int seen = 0;
            QObject::connect(load.get(), &PictureLoad::areaDecoded, [&] { ++seen; });
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return seen >= deliveries || !load->isDecoding(); }, 20000));
            // Read before the reset, as the load cannot be asked once destroyed.
            const bool ended = !load->isDecoding();
            // Destroys the load while its worker may still be decoding.
            load.reset();
            QCoreApplication::processEvents(); // nothing posted may arrive now
            if (ended)
                break;
        }
    }
}

TEST_F(PictureLoadTest, WithoutAThreadTheDecodeIsDoneAtOnce)
{
    const QByteArray jpeg = encodeJpeg(detailed(100, 100), 90, JpegLayout::Progressive);
    const QString path = write(QStringLiteral("map.jpg"), jpeg);
    // Keeps new threads from starting while it lives, so the load cannot start its worker.
    const test::NoNewThreads noThreads;
    if (!test::NoNewThreads::inForce())
        GTEST_SKIP() << "this system starts threads with any stack size";
    // With no worker the whole decode runs inside the constructor, so it is complete before the
    // next line.
    PictureLoad load(path);
    EXPECT_FALSE(load.isDecoding());
    EXPECT_TRUE(load.picture().isComplete());
    EXPECT_EQ(load.picture().image(), referenceDecode(jpeg));
}

// A picture prepared for decoding, all of one colour, whose rows are
// declared ready as a decoder would.
struct PartlyDecoded
{
    // `picture` is declared before `builder` and so made first; the builder's initializer needs
    // it.
    PartlyDecoded(QSize size, QRgb colour)
        : picture(
              std::make_shared<RasterPicture>(size.width(), size.height(), QImage::Format_RGB32)),
          builder(picture->prepareForDecoding())
    {
        // Every row is filled before any is declared ready, so each ready row already holds its
        // final pixels.
        const PixelRows rows = picture->pixelRows();
        for (int y = 0; y < size.height(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(rows.row(y)), size.width(), colour);
    }

    void ready(int rows)
    {
        // The reduced copies are advanced before the rows are declared ready, the order a decoder
        // uses.
        builder.advance(rows);
        picture->setReadyRows(rows);
    }

    std::shared_ptr<RasterPicture> picture;
    ReductionBuilder builder;
};

TEST(MapImageDecoding, UndecodedRowsShowTheBackgroundOrTheCoarsePicture)
{
    const QRgb green = qRgb(20, 160, 40);
    const QRgb brown = qRgb(120, 80, 20);
    // 1:1 and a quarter, where the rows come from a reduced copy.
    for (const int side : {256, 64}) {
        SCOPED_TRACE(side);
        PartlyDecoded decoding(QSize(256, 256), green);
        decoding.ready(96);
        RasterPicture* raster = decoding.picture.get();
        MapImage map;
        map.setPicture(MapPicture(decoding.picture));
        map.resize(side, side);
        const QRgb background = map.palette().window().color().rgb();
        // Row 96 of the picture at the view's scale: 96 at 256, 24 at 64; the checks sit two
        // pixels either side of it.
        const int seam = 96 * side / 256;
        QImage shown = map.grab().toImage();
        EXPECT_EQ(shown.pixel(side / 2, seam - 2), green);
        EXPECT_EQ(shown.pixel(side / 2, seam + 2), background);

        QImage coarse(32, 32, QImage::Format_RGB32);
        coarse.fill(brown);
        // The coarse picture is stretched over the rows not yet decoded; the decoded rows stay as
        // they are.
        raster->setCoarse(coarse);
        shown = map.grab().toImage();
        EXPECT_EQ(shown.pixel(side / 2, seam - 2), green);
        EXPECT_EQ(shown.pixel(side / 2, side - 2), brown);

        decoding.ready(256);
        EXPECT_TRUE(raster->coarse().isNull()); // not kept once whole
        shown = map.grab().toImage();
        EXPECT_EQ(shown.pixel(side / 2, side - 2), green);
    }
}

// Records the rectangles it is asked to paint.
class PaintRecorder : public MapImage
{
public:
    QRegion painted;

protected:
    // Adds each region asked for before painting as usual, so a test can see what was repainted.
    void paintEvent(QPaintEvent* event) override
    {
        painted += event->region();
        MapImage::paintEvent(event);
    }
};

TEST(MapImageDecoding, AFinishedBandRepaintsThePartOfTheViewItCovers)
{
    PartlyDecoded decoding(QSize(400, 400), qRgb(1, 2, 3));
    // No rows ready: nothing decoded yet.
    decoding.ready(0);
    PaintRecorder map;
    map.setPicture(MapPicture(decoding.picture));
    map.resize(200, 200); // at 50 %
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    QCoreApplication::processEvents();
    // Cleared after the first full paint of the shown window, so only what follows is recorded.
    map.painted = QRegion();
    // Picture rows 100 to 159 of 400, at 50 %, are view rows 50 to 79.
    map.updatePictureArea(QRect(0, 100, 400, 60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !map.painted.isEmpty(); }, 5000));
    EXPECT_TRUE(map.painted.contains(QRect(0, 50, 200, 30)));
    // A few rows of margin are allowed next to the band; further out nothing may be repainted.
    EXPECT_FALSE(map.painted.intersects(QRect(0, 0, 200, 45)));
    EXPECT_FALSE(map.painted.intersects(QRect(0, 85, 200, 115)));
}

} // namespace
} // namespace kelvora
