/*
 * Feeds damaged picture bytes of each listed extension to MapPicture::fromData and checks that
 * every load either throws Failure or yields a whole picture. Each Type entry builds a small
 * intact file: Qt-encoded BMP and ICO, a GIF, JPEGs at two qualities, and WMF and EMF metafiles
 * with two rectangle records each. The parameterised BadPicture suite runs each test once per
 * entry. Damage comes from cutting the file at every offset, from seeded random byte overwrites,
 * and from empty or random input. A last test patches header sizes to huge values and expects
 * Failure before any pixels exist.
 */
#include "failure.h"
#include "mappicture.h"
#include "testpictures.h"

#include <QImage>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace kelvora {
namespace {

using test::Bytes;
using test::EmfBuilder;
using test::WmfBuilder;

// Builds a 16 by 16 RGB32 checkerboard: pixels where x + y is odd are red, so (0, 0) is blue and
// (1, 0) is red.
QImage checker()
{
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

// The indices cycle 0, 1, 2 over the 256 pixels, so only red, blue and green appear; the fourth
// palette entry is never referenced.
QByteArray gif()
{
    const QRgb palette[4] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(0, 0, 0)};
    QByteArray indices;
    for (int i = 0; i < 256; ++i)
        indices.append(char(i % 3));
    return test::encodeGif(16, 16, palette, indices);
}

QByteArray wmf()
{
    // A frame of 100 by 100 units at 96 units to the inch.
    WmfBuilder file(0, 0, 100, 100, 96, 0);
    file.record(0x041B, {80, 80, 10, 10}); // a rectangle
    file.record(0x041B, {90, 90, 50, 50});
    return file.finish();
}

QByteArray emf()
{
    // 2646 hundredths of a millimetre is about 100 pixels at 96 to the inch: 2646 * 96 / 2540 ≈
    // 100.01.
    EmfBuilder file(0, 0, 2646, 2646, 1);
    file.record(43, {10, 10, 80, 80}); // a rectangle
    file.record(43, {50, 50, 90, 90});
    return file.finish();
}

// One picture type: the extension passed to fromData, which picks the decoder, and a factory that
// builds an intact file of that type.
struct Type
{
    const char* extension;
    std::function<QByteArray()> make;
};

// The parameter list for BadPicture; "jpg" and "jpeg" also differ in encoding quality, so the two
// files are not identical.
const Type types[] = {
    {"bmp",
     [] {
         return test::encodeWithQt(checker(), "bmp");
     }},
    {"ico",
     [] {
         return test::encodeWithQt(checker(), "ico");
     }},
    {"gif", gif},
    {"jpg",
     [] {
         return test::encodeJpeg(checker());
     }},
    {"jpeg",
     [] {
         return test::encodeJpeg(checker(), 50);
     }},
    {"wmf", wmf},
    {"emf", emf},
};

// A load of damaged bytes either throws Failure or gives a whole picture;
// anything else (another exception, an empty picture) is a fault.
::testing::AssertionResult failsCleanly(const QByteArray& bytes, const char* extension)
{
    // Returning an AssertionResult instead of asserting here lets each caller add its cut offset
    // or round number to the failure message.
    try {
        const MapPicture picture =
            MapPicture::fromData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 std::size_t(bytes.size()), QString::fromLatin1(extension));
        // A picture counts as whole only if it is non-null, has a non-empty size and has a
        // non-null image.
        if (picture.isNull() || picture.size().isEmpty() || picture.image().isNull())
            return ::testing::AssertionFailure() << "an empty picture was accepted";
        // The decoded pixels must also match the reported size exactly, so a header size that
        // disagrees with the pixels is a fault.
        if (picture.image().size() != picture.size())
            return ::testing::AssertionFailure() << "pixels and size disagree";
        return ::testing::AssertionSuccess();
    } catch (const Failure&) {
        return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "unexpected exception: " << e.what();
    }
}

// Empty fixture; it only sets Type as the parameter, so TEST_P bodies can call GetParam().
class BadPicture : public ::testing::TestWithParam<Type>
{
};

// This test gives the others their meaning: if the intact file failed to load, damaged copies
// being refused would prove nothing.
TEST_P(BadPicture, TheIntactFileLoads)
{
    const QByteArray good = GetParam().make();
    const MapPicture picture =
        MapPicture::fromData(reinterpret_cast<const unsigned char*>(good.constData()),
                             std::size_t(good.size()), QString::fromLatin1(GetParam().extension));
    EXPECT_FALSE(picture.size().isEmpty());
}

TEST_P(BadPicture, TruncatedAtEveryOffset)
{
    const QByteArray good = GetParam().make();
    // Covers every proper prefix, from the empty file at cut 0 to the file missing only its last
    // byte.
    for (qsizetype cut = 0; cut < good.size(); ++cut)
        EXPECT_TRUE(failsCleanly(good.left(cut), GetParam().extension)) << "cut at " << cut;
}

TEST_P(BadPicture, RandomByteFlips)
{
    const QByteArray good = GetParam().make();
    // The fixed seed makes a failing round repeat identically on every run.
    std::mt19937 random(20261210);
    for (int round = 0; round < 400; ++round) {
        QByteArray bad = good;
        // Each round makes one to four overwrites. A random byte can equal the one it replaces, so
        // a round may leave the file intact, which failsCleanly also accepts.
        const int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i)
            bad[qsizetype(random() % std::uint32_t(bad.size()))] = char(random() & 0xff);
        EXPECT_TRUE(failsCleanly(bad, GetParam().extension)) << "round " << round;
    }
}

TEST_P(BadPicture, JunkAndEmptyFilesFail)
{
    std::mt19937 random(7);
    // 4096 random bytes from a fixed seed; unlike the damaged files above, these inputs must
    // throw, and a whole picture is not accepted.
    QByteArray junk(4096, '\0');
    for (char& c : junk)
        c = char(random() & 0xff);
    // The empty file, a single zero byte and the junk must each throw Failure for every extension.
    for (const QByteArray& bytes : {QByteArray(), QByteArray(1, '\0'), junk}) {
        EXPECT_THROW(MapPicture::fromData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                          std::size_t(bytes.size()),
                                          QString::fromLatin1(GetParam().extension)),
                     Failure);
    }
}

// Names each instance after its extension, so a failing case shows, for example, the gif entry in
// its test name.
INSTANTIATE_TEST_SUITE_P(EveryType, BadPicture, ::testing::ValuesIn(types),
                         [](const auto& info) { return std::string(info.param.extension); });

// Writes value over four bytes at `at`, least significant byte first; the caller must keep at + 4
// within bytes.
void putLe32(QByteArray& bytes, qsizetype at, std::uint32_t value)
{
    qToLittleEndian(value, bytes.data() + at);
}

// The big-endian 16-bit counterpart, the byte order of JPEG marker segments.
void putBe16(QByteArray& bytes, qsizetype at, std::uint16_t value)
{
    qToBigEndian(value, bytes.data() + at);
}

// Headers that claim a huge picture are refused before the pixels are
// allocated, with a Failure like any picture that cannot be decoded.
TEST(HugePicture, HeadersClaimingHugeSizesFailLikeUndecodablePictures)
{
    // A BMP's 14-byte file header is followed by the 40-byte info header, whose width and height
    // are at offsets 18 and 22; both are set to 100000.
    QByteArray bmp = test::encodeWithQt(checker(), "bmp");
    putLe32(bmp, 18, 100000);
    putLe32(bmp, 22, 100000);

    QByteArray jpeg = test::encodeJpeg(checker());
    // After the SOF0 marker FF C0 come a two-byte length and a one-byte precision, so the height
    // is at +5 and the width at +7.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0);
    putBe16(jpeg, sof + 5, 65535); // the most a frame header holds
    putBe16(jpeg, sof + 7, 65535);

    // The GIF logical screen width and height are little-endian words at offsets 6 and 8, right
    // after the six-byte signature.
    QByteArray gifBytes = gif();
    for (qsizetype at : {6, 8}) // the logical screen
        qToLittleEndian(std::uint16_t(65535), gifBytes.data() + at);
    // The first ',' byte is taken as the image descriptor; its left and top words come first, so
    // its width and height are at +5 and +7.
    const qsizetype descriptor = gifBytes.indexOf(',');
    ASSERT_GT(descriptor, 0);
    for (qsizetype at : {5, 7}) // the image's own size
        qToLittleEndian(std::uint16_t(65535), gifBytes.data() + descriptor + at);

    // 100000 pixels at 96 to the inch, in hundredths of a millimetre.
    const int hundredths = 100000 * 2540 / 96;
    // hundredths comes to 2645833, a frame of about 100000 pixels each way at 96 to the inch.
    EmfBuilder emfFile(0, 0, hundredths, hundredths, 1);
    emfFile.record(43, {10, 10, 80, 80});
    WmfBuilder wmfFile(0, 0, 30000, 30000, 28, 0); // 30000 units at 28 to the inch: 100000 pixels
    wmfFile.record(0x041B, {80, 80, 10, 10});

    // Each patched file is paired with the extension that selects its decoder.
    const struct
    {
        const char* extension;
        QByteArray bytes;
    } cases[] = {
        {"bmp", bmp},
        {"jpg", jpeg},
        {"gif", gifBytes},
        {"emf", emfFile.finish()},
        {"wmf", wmfFile.finish()},
    };
    // Each oversized header must throw Failure, the same refusal as an undecodable picture;
    // SCOPED_TRACE names the extension when one does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_THROW(MapPicture::fromData(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                          std::size_t(c.bytes.size()),
                                          QString::fromLatin1(c.extension)),
                     Failure);
    }
}

} // namespace
} // namespace kelvora
