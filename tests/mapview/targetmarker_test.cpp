/*
 * Checks the two-frame strip that TargetMarker::frameStrip returns: a 100 by 50 image whose left
 * frame has a black ring and a red diamond on blue, and whose right frame is plain blue.
 */
#include "targetmarker.h"

#include <QImage>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(TargetMarkerStrip, ReticleOnBlueWithABlankSecondFrame)
{
    const QImage strip = TargetMarker::frameStrip();
    ASSERT_EQ(strip.size(), QSize(100, 50));
    const QRgb blue = qRgb(0, 0, 255);
    EXPECT_EQ(strip.pixel(0, 49), blue);
    EXPECT_EQ(strip.pixel(11, 30), qRgb(0, 0, 0)); // outer ring
    EXPECT_EQ(qRed(strip.pixel(25, 25)), 255);     // the diamond
    bool blank = true;
    // The second frame counts as blank only if every pixel in columns 50 to 99 is exactly blue.
    for (int y = 0; y < 50; ++y)
        for (int x = 50; x < 100; ++x)
            blank = blank && strip.pixel(x, y) == blue;
    EXPECT_TRUE(blank);
}

} // namespace
} // namespace kelvora
