/*
 * Tests a map layer that paints point markers, name labels, per-pixel density shading and a search
 * circle, along with the free functions that hit-test markers and build label and tooltip text.
 * The fixture fills a PointTable with places, builds a VisiblePointIndex over it, and paints the
 * layer into a white image. Each test then checks pixel colours and the counters in lastFrame().
 * open must run before any paint, because it creates the index that paint dereferences. The
 * fixture keeps one layer across paints, so later paints can reuse state left by earlier ones.
 */
#include "pointlayer.h"
#include "pointtable.h"
#include "visiblepoints.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>

namespace kelvora {
namespace {

struct Place
{
    int x;
    int y;
    QString nameEn;
    QString nameRus;
};

class PointLayerTest : public ::testing::Test
{
protected:
    // Appends and posts one row per place, in order, so row i matches places[i] for as long as no
    // filter is set. A name field is written only when non-empty, so unnamed places leave it unset
    // and draw no label.
    void open(const std::vector<Place>& places)
    {
        table.open();
        for (const Place& place : places) {
            table.append();
            table.fieldByName(u"X").setAsInteger(place.x);
            table.fieldByName(u"Y").setAsInteger(place.y);
            if (!place.nameEn.isEmpty())
                table.fieldByName(u"NAME_EN").setAsString(place.nameEn);
            if (!place.nameRus.isEmpty())
                table.fieldByName(u"NAME_RUS").setAsString(place.nameRus);
            table.post();
        }
        // Built after every row is posted, so the index covers them all. Each open replaces the
        // previous index.
        follower = std::make_unique<VisiblePointIndex>(table);
    }
    // The whole picture of `picture` shown at `displayed`, painted over white.
    QImage paint(QSize picture, QSize displayed, const std::optional<SearchCircle>& circle = {},
                 qreal ratio = 1)
    {
        const QRect all(QPoint(0, 0), displayed);
        return paintParts(picture, displayed, {all}, circle, ratio);
    }
    // The same, painted part by part as exposures come.
    QImage paintParts(QSize picture, QSize displayed, const std::vector<QRect>& parts,
                      const std::optional<SearchCircle>& circle = {}, qreal ratio = 1)
    {
        // The image is sized in device pixels: 500x400 at ratio 2 gives 1000x800. The device pixel
        // ratio lets the layer keep painting in logical pixels.
        QImage image(displayed * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        // Each part gets its own painter and the same full view rectangle, with only the exposed
        // part changing. This mirrors a widget repainting several exposures of one view.
        for (const QRect& part : parts) {
            QPainter painter(&image);
            layer.paint(painter, table, follower->index(),
                        {picture, displayed, QRect(QPoint(0, 0), displayed), part}, circle);
        }
        return image;
    }

    PointTable table{QStringLiteral("PointTable")};
    std::unique_ptr<VisiblePointIndex> follower;
    PointLayer layer;
};

// Reddish pixels count as ordinary markers. Red-and-green-high, blue-low pixels count as the
// current marker. isWhite ignores alpha.
bool isMarker(QRgb pixel)
{
    return qRed(pixel) > 150 && qGreen(pixel) < 100 && qBlue(pixel) < 100;
}
bool isCurrentMarker(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) > 170 && qBlue(pixel) < 80;
}
bool isWhite(QRgb pixel)
{
    return (pixel & 0xFFFFFF) == 0xFFFFFF;
}

TEST_F(PointLayerTest, MarkersStandWhereThePointsAreAndNothingElsewhere)
{
    // Unnamed points, so that no label is drawn: every pixel that is not
    // white belongs to a marker.
    std::vector<Place> places;
    // A fixed seed keeps the random positions, and so every expectation, reproducible.
    std::mt19937 random(4);
    for (int i = 0; i < 40; ++i)
        places.push_back({int(random() % 1000), int(random() % 800), {}, {}});
    places.push_back({0, 0, {}, {}});
    // At 50 % this corner maps to lrint(499.5) = 500, one past the 500-pixel-wide image, so the
    // check below skips it.
    places.push_back({999, 799, {}, {}});
    open(places);
    table.setCurrentRow(3);
    const Slot current = table.slotAtRow(3);

    struct Zoom
    {
        QSize displayed;
        int radius;
    };
    for (const Zoom zoom : {Zoom{{1000, 800}, 4}, Zoom{{500, 400}, 2}, Zoom{{750, 600}, 3}}) {
        const QImage image = paint({1000, 800}, zoom.displayed);
        const double scale = zoom.displayed.width() / 1000.0;
        // Forty-two points are few enough to draw as separate markers rather than as shading, and
        // all of them lie inside the view.
        EXPECT_FALSE(layer.lastFrame().density);
        EXPECT_EQ(layer.lastFrame().inView, places.size());
        std::vector<QPoint> centres;
        for (int row = 0; row < table.visibleCount(); ++row) {
            const Place& place = places[std::size_t(row)];
            // The expected centre is the picture position scaled and rounded. At 75 %, (999, 799)
            // gives (749.25, 599.25), which rounds to (749, 599).
            const QPoint centre(int(std::lrint(place.x * scale)), int(std::lrint(place.y * scale)));
            centres.push_back(centre);
            if (!image.rect().contains(centre))
                continue; // the last pixel rounds to just past the displayed picture
            const QRgb pixel = image.pixel(centre);
            if (table.slotAtRow(row) == current)
                EXPECT_TRUE(isCurrentMarker(pixel)) << "current at " << place.x << "," << place.y;
            else
                EXPECT_TRUE(isMarker(pixel) || isCurrentMarker(pixel))
                    << "no marker at " << place.x << "," << place.y;
        }
        // At 100 % the radius is 4, so any paint must lie within 7 pixels of some centre along
        // each axis.
        const int reach = zoom.radius + 2 + 1; // the current record's, with its edge
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (isWhite(image.pixel(x, y)))
                    continue;
                // Compares distances along each axis separately, so the allowed area around each
                // centre is a square.
                const bool nearPoint =
                    std::any_of(centres.begin(), centres.end(), [&](const QPoint& c) {
                        return std::abs(c.x() - x) <= reach && std::abs(c.y() - y) <= reach;
                    });
                ASSERT_TRUE(nearPoint) << "paint at " << x << "," << y << " with no point";
            }
    }
}

TEST_F(PointLayerTest, TheFilterHidesMarkersAsItHidesRows)
{
    open({{100, 100, {}, {}}, {800, 600, {}, {}}});
    // The filter hides the row at x 800, and its marker must disappear with it.
    table.setFilter(QStringLiteral("X < 500"));
    table.setFiltered(true);
    const QImage image = paint({1000, 800}, {1000, 800});
    EXPECT_TRUE(isMarker(image.pixel(100, 100)) || isCurrentMarker(image.pixel(100, 100)));
    EXPECT_TRUE(isWhite(image.pixel(800, 600)));
}

TEST_F(PointLayerTest, NamesStandBesideTheirMarkersAndAPartPaintedAloneMatchesTheWhole)
{
    // Moscow and Khimki stand 5 and 4 pixels apart, so their markers overlap, yet all three labels
    // are still expected.
    open({{200, 200, QStringLiteral("Moscow"), QStringLiteral("Москва")},
          {205, 204, QStringLiteral("Khimki"), QString()},
          {600, 500, QStringLiteral("Tver"), QStringLiteral("Тверь")}});
    const QImage whole = paint({1000, 800}, {1000, 800});
    EXPECT_EQ(layer.lastFrame().labels, 3);
    // Text right of the lone marker, dark on its light halo.
    bool dark = false;
    // Scans a 53x20 box starting 7 pixels right of the Tver marker at (600, 500), where its label
    // text should be.
    for (int x = 607; x < 660; ++x)
        for (int y = 490; y < 510; ++y)
            dark = dark || qGray(whole.pixel(x, y)) < 80;
    EXPECT_TRUE(dark);

    // The cuts at y 203 and 503 run through the Moscow–Khimki markers and the Tver marker. The
    // stitched result must match the single paint pixel for pixel, so labels placed in one
    // exposure stay put in the next.
    const QImage parts =
        paintParts({1000, 800}, {1000, 800},
                   {QRect(0, 0, 1000, 203), QRect(0, 203, 1000, 300), QRect(0, 503, 1000, 297)});
    EXPECT_EQ(parts, whole);
}

TEST_F(PointLayerTest, ARenamedPointsLabelTakesItsNewWidth)
{
    // At 50 %: A's label, long after the rename, covers every place beside B.
    open({{20, 100, QStringLiteral("A"), {}}, {200, 100, QStringLiteral("B"), {}}});
    table.setCurrentRow(0);
    // At 50 % A sits at view (10, 50) and B at (100, 50), and both short labels fit.
    paint({1000, 200}, {500, 100});
    EXPECT_EQ(layer.lastFrame().labels, 2);

    table.edit();
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("A").repeated(60));
    table.post();
    // Row 0 is made current again, as it was before the first paint.
    table.setCurrentRow(0);
    paint({1000, 200}, {500, 100});
    // Sixty characters make A's label reach past B at every place B's label could go, so B loses
    // its label.
    EXPECT_EQ(layer.lastFrame().labels, 1);
}

TEST_F(PointLayerTest, NamesBeyondAFramesShareComeInTheNextFrames)
{
    std::vector<Place> places;
    std::mt19937 random(6);
    // 1500 labelled points are far more than the layer places in one frame.
    for (int i = 0; i < 1500; ++i)
        places.push_back(
            {int(random() % 1000), int(random() % 800), QStringLiteral("P%1").arg(i), {}});
    open(places);
    QImage image = paint({1000, 800}, {1000, 800});
    const int placed = layer.lastFrame().labels;
    ASSERT_GT(placed, PointLayer::newLabelsPerFrame);
    EXPECT_FALSE(layer.lastFrame().complete);
    int frames = 1;
    // Labels are placed over several frames. The cap of ten frames stops the loop if completion
    // never comes.
    while (!layer.lastFrame().complete && frames < 10) {
        image = paint({1000, 800}, {1000, 800});
        // The label count must not change from frame to frame, so the set of chosen labels is
        // fixed from the first frame.
        EXPECT_EQ(layer.lastFrame().labels, placed) << "labels moved between frames";
        ++frames;
    }
    // The frame count is placed divided by the per-frame share, rounded up. For example, 250
    // labels at 100 per frame gives (250 + 99) / 100 = 3.
    EXPECT_EQ(frames, (placed + PointLayer::newLabelsPerFrame - 1) / PointLayer::newLabelsPerFrame);
    // Once complete, another paint changes nothing.
    EXPECT_EQ(paint({1000, 800}, {1000, 800}), image);
}

TEST_F(PointLayerTest, ThePointsOfAFittedBigMapAreShadedByScreenPixel)
{
    // 30,000 points in the left half of a 16000-pixel map fitted to 400
    // pixels: too many to tell apart, so every pixel a point falls on is
    // shaded and every other pixel is left alone.
    std::mt19937 random(9);
    table.open();
    // Columns 0 and 1 of each bulk record receive the coordinates. finish and a fresh index must
    // follow before painting.
    BulkLoad bulk(table, 30000);
    std::set<std::pair<int, int>> hit;
    // At 0.025 view pixels per picture pixel, x below 8000 rounds to at most lrint(199.975) = 200,
    // which keeps every point in the left half.
    const double scale = 400.0 / 16000;
    std::size_t onScreen = 0;
    for (int i = 0; i < 30000; ++i) {
        const Slot slot = bulk.addRecord(0);
        const int x = int(random() % 8000), y = int(random() % 16000);
        bulk.setInteger(0, slot, x);
        bulk.setInteger(1, slot, y);
        const int px = int(std::lrint(x * scale)), py = int(std::lrint(y * scale));
        hit.insert({px, py});
        // The bottom pixels round to just past the displayed picture.
        onScreen += px < 400 && py < 400;
    }
    bulk.finish();
    follower = std::make_unique<VisiblePointIndex>(table);

    const QImage image = paint({16000, 16000}, {400, 400});
    ASSERT_TRUE(layer.lastFrame().density);
    // inView counts only points whose rounded pixel is on screen, not every loaded record.
    EXPECT_EQ(layer.lastFrame().inView, onScreen);
    // The first record is current after a load.
    const QPoint current(int(std::lrint(table.fieldByName(u"X").asInteger() * scale)),
                         int(std::lrint(table.fieldByName(u"Y").asInteger() * scale)));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            // The current record still draws a full marker, which is excluded here and checked on
            // its own below.
            if (std::abs(x - current.x()) <= 5 && std::abs(y - current.y()) <= 5)
                continue; // the current record's marker
            const QRgb pixel = image.pixel(x, y);
            if (hit.count({x, y}))
                ASSERT_TRUE(qRed(pixel) > qGreen(pixel) + 60) << x << "," << y;
            else
                ASSERT_TRUE(isWhite(pixel)) << x << "," << y;
        }
    EXPECT_TRUE(isCurrentMarker(image.pixel(current)));
}

TEST_F(PointLayerTest, TheSearchCircleIsDrawnAtItsRadius)
{
    open({});
    // Radius 100 image pixels round (500, 400), at 50 %: 50 view pixels.
    const QImage image = paint({1000, 800}, {500, 400}, SearchCircle{{500, 400}, 100});
    const auto bluish = [](QRgb p) {
        return qBlue(p) > qRed(p) + 40;
    };
    EXPECT_TRUE(bluish(image.pixel(300, 200)));                           // the ring
    EXPECT_TRUE(bluish(image.pixel(250, 150)));                           // the ring
    EXPECT_FALSE(isWhite(image.pixel(250, 200)));                         // inside, tinted
    EXPECT_TRUE(isWhite(image.pixel(310, 200)));                          // outside
    EXPECT_TRUE(isWhite(paint({1000, 800}, {500, 400}).pixel(250, 200))); // not asked
}

TEST_F(PointLayerTest, OnADoubleDensityScreenMarkersLandOnTheirDevicePixels)
{
    open({{300, 200, {}, {}}, {700, 500, {}, {}}});
    table.setCurrentRow(0);
    // At ratio 2 the image holds 1000x800 device pixels. Point (300, 200) shows at logical (150,
    // 100), which is device pixel (300, 200) again.
    const QImage image = paint({1000, 800}, {500, 400}, {}, 2);
    EXPECT_TRUE(isCurrentMarker(image.pixel(300, 200)));
    EXPECT_TRUE(isMarker(image.pixel(700, 500)));
    // Device pixel (350, 250) is logical (175, 125), with no point near it.
    EXPECT_TRUE(isWhite(image.pixel(350, 250)));
}

TEST_F(PointLayerTest, PointAtFindsTheMarkerUnderAPixel)
{
    // Two markers on one spot, one beside it, one alone.
    open({{500, 400, {}, {}}, {500, 400, {}, {}}, {504, 400, {}, {}}, {100, 100, {}, {}}});
    const Slot first = table.slotAtRow(0), second = table.slotAtRow(1), beside = table.slotAtRow(2),
               alone = table.slotAtRow(3);
    struct Case
    {
        QSize displayed;
        QPoint at;
        // -1 means no record is current; otherwise it holds the slot's value.
        std::int64_t current;
        std::optional<Slot> expected;
    };
    const Case cases[] = {
        // At 100 % a marker reaches 4 pixels, and a click 2 more.
        {{1000, 800}, {100, 100}, -1, alone},
        {{1000, 800}, {106, 100}, -1, alone},
        {{1000, 800}, {107, 100}, -1, std::nullopt},
        {{1000, 800}, {104, 104}, -1, alone},
        {{1000, 800}, {105, 105}, -1, std::nullopt},
        // Equally near: the lower slot, unless the other is current.
        {{1000, 800}, {500, 400}, -1, first},
        {{1000, 800}, {500, 400}, std::int64_t(second), second},
        // Nearer wins over current.
        {{1000, 800}, {504, 400}, std::int64_t(first), beside},
        // The current marker reaches 2 pixels further.
        {{1000, 800}, {108, 100}, std::int64_t(alone), alone},
        // At 50 % the alone point is at view (50, 50) and reaches 2 + 2.
        {{500, 400}, {54, 50}, -1, alone},
        {{500, 400}, {55, 50}, -1, std::nullopt},
        // No picture: nothing is hit.
        {{0, 0}, {100, 100}, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        // pointAt is given only the picture and displayed sizes, with empty rectangles for the
        // view and the part.
        const LayerView view{{1000, 800}, c.displayed, {}, {}};
        EXPECT_EQ(pointAt(follower->index(), view, c.at, c.current), c.expected)
            << c.at.x() << "," << c.at.y() << " at " << c.displayed.width();
    }
}

TEST(PointTexts, TheLabelIsTheRussianNameElseTheOriginName)
{
    struct Case
    {
        QString en, rus, label;
    };
    // A name of only whitespace counts as absent, and a CRLF line break collapses to one space.
    const Case cases[] = {
        {QStringLiteral("Moscow"), QStringLiteral("Москва"), QStringLiteral("Москва")},
        {QStringLiteral("Moscow"), QString(), QStringLiteral("Moscow")},
        {QStringLiteral("Moscow"), QStringLiteral("  \t"), QStringLiteral("Moscow")},
        {QStringLiteral("Two\r\nlines"), QString(), QStringLiteral("Two lines")},
        {QString(), QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pointLabel(c.en, c.rus), c.label) << c.en.toStdString();
}

TEST(PointTexts, TheTooltipHasBothNamesAndTheStartOfTheDescriptionEscaped)
{
    // Both names are HTML-escaped, set in bold, and joined with the description by <br> inside
    // <qt>. Empty input gives an empty string rather than an empty <qt> block.
    EXPECT_EQ(pointTooltip(QStringLiteral("A<b>&"), QStringLiteral("Б"), QStringLiteral("Под <i>")),
              QStringLiteral("<qt><b>A&lt;b&gt;&amp;</b><br><b>Б</b><br>Под &lt;i&gt;</qt>"));
    EXPECT_EQ(pointTooltip(QString(), QString(), QString()), QString());
    EXPECT_EQ(pointTooltip(QString(), QStringLiteral("Б"), QString()),
              QStringLiteral("<qt><b>Б</b></qt>"));

    // A long description is cut at a word's end; many lines after four.
    const QString words = QStringLiteral("слово ").repeated(60);
    const QString cut = pointTooltip(QStringLiteral("A"), QString(), words);
    // Sixty repeats of one word must end on a whole word plus an ellipsis and stay within 230
    // characters.
    EXPECT_TRUE(cut.endsWith(QStringLiteral("слово…</qt>"))) << cut.toStdString();
    EXPECT_LE(cut.size(), 230);
    const QString lines =
        pointTooltip(QStringLiteral("A"), QString(), QStringLiteral("1\n2\n3\n4\n5\n6"));
    // Lines past the fourth are dropped and an ellipsis marks the cut.
    EXPECT_EQ(lines, QStringLiteral("<qt><b>A</b><br>1<br>2<br>3<br>4…</qt>"));
}

TEST(PointTexts, ReadFromTheRecordUnderTheMarker)
{
    PointTable table(QStringLiteral("PointTable"));
    table.open();
    table.append();
    table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Tver"));
    table.fieldByName(u"DESC").setAsString(QStringLiteral("On the Volga"));
    table.post();
    const Slot slot = table.slotAtRow(0);
    // These overloads read the names and DESC from the record in the given slot. Fields that were
    // never set behave like empty strings.
    EXPECT_EQ(pointLabel(table, slot), QStringLiteral("Tver"));
    EXPECT_EQ(pointTooltip(table, slot), QStringLiteral("<qt><b>Tver</b><br>On the Volga</qt>"));
}

} // namespace
} // namespace kelvora
