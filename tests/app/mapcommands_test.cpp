// The map commands against a viewport of exact sizes, without a window.
#include "basecommands.h"
#include "mapcommands.h"
#include "mappicture.h"
#include "mapviewport.h"
#include "pointbase.h"
#include "scriptedprompts.h"
#include "testpoints.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using Kind = ScriptedPrompts::Kind;

// A map area of a given client size without scroll bars of its own: the
// range is the shown size, positions are clamped to it.
class FakeViewport : public MapViewport
{
public:
    // pictureSize() reports this field. Tests assign it directly to give the view a loaded picture
    // of that size, and setPicture overwrites it with the picture's own size. Left at 0 x 0,
    // GoToPoint finds no picture.
    QSize picture{0, 0}; // none
    // The size the picture is drawn at. With client it bounds the scroll range in
    // setScrollPosition: 652 wide in an 800 client leaves a range of 0.
    QSize shown{652, 560};
    // outerSize() is this size plus 4 each way, and fit sizes the picture from that outer size
    // less 4.
    QSize client{800, 600};
    // The scroll position. It is clamped only when set through setScrollPosition or setViewSize;
    // tests also assign it directly.
    QPoint position;
    // The scroll step read through scrollIncrement. MAPSPDClick sets it and the keypad steps move
    // by it.
    int increment = 16;
    // While true, zoomDown reports Zoom::Full whatever zoom holds.
    bool full = true;
    // The radius the right-press search uses. At 10 the filter compares squared distances with
    // 100.
    int radius = 10;
    bool adding = false;
    // Returned by settings(). Tests switch refresh, openBaseWithPicture and basePathIsPicture on
    // it.
    MapSettings choices;
    // The last label text set by a press: the pressed spot in picture pixels.
    QString pressText;
    // What was done to the marker, in order: "hide", "show x,y", "reset".
    QStringList marker;
    // Counts repaintArea calls, so a test can tell whether GoToPoint repainted first.
    int areaRepaints = 0;
    // Run by editRecord in place of the edit window. Tests post or cancel the record being edited
    // here.
    std::function<void()> whileEditing;
    // The record the point layer shows at a view pixel; the pixels asked.
    std::function<std::optional<Slot>(QPoint)> pointUnder;
    // Mutable because pointAt is const and still has to record each pixel asked.
    mutable QList<QPoint> pointsAsked;
    // The last picture handed to setPicture, returned by shownPicture.
    MapPicture pictureShown;
    // Read only while full is false. putZoomDown keeps the two fields in step.
    Zoom zoom = Zoom::Full;

    QSize pictureSize() const override { return picture; }
    QSize viewSize() const override { return shown; }
    // Keeps only the picture's size and the picture itself; the drawn size in shown is left as it
    // was.
    void setPicture(const MapPicture& picture) override
    {
        this->picture = picture.size();
        pictureShown = picture;
    }
    // Passing the current position back through setScrollPosition re-clamps it to the range of the
    // new size, as a scroll bar does when its range shrinks.
    void setViewSize(QSize size) override
    {
        shown = size;
        setScrollPosition(Qt::Horizontal, position.x());
        setScrollPosition(Qt::Vertical, position.y());
    }
    QSize clientSize() const override { return client; }
    QSize outerSize() const override { return client + QSize(4, 4); }
    int scrollPosition(Qt::Orientation axis) const override
    {
        return axis == Qt::Horizontal ? position.x() : position.y();
    }
    // The range runs from 0 to the drawn size less the client size, and is 0 when the picture
    // fits. A 3000 x 3000 picture in an 800 x 600 client allows 0..2200 across and 0..2400 down.
    void setScrollPosition(Qt::Orientation axis, int at) override
    {
        if (axis == Qt::Horizontal)
            position.setX(std::clamp(at, 0, std::max(0, shown.width() - client.width())));
        else
            position.setY(std::clamp(at, 0, std::max(0, shown.height() - client.height())));
    }
    int scrollIncrement() const override { return increment; }
    void setScrollIncrement(int step) override { increment = step; }
    void repaintArea() override { ++areaRepaints; }
    void repaintPicture() override {}
    void hideMarker() override { marker << QStringLiteral("hide"); }
    void showMarker(QPoint at) override
    {
        marker << QStringLiteral("show %1,%2").arg(at.x()).arg(at.y());
    }
    void resetMarker() override { marker << QStringLiteral("reset"); }
    void setPressText(const QString& text) override { pressText = text; }
    int searchRadius() const override { return radius; }
    bool addMode() const override { return adding; }
    bool fullSizeDown() const override { return full; }
    void putFullSizeDown() override { full = true; }
    MapSettings settings() const override { return choices; }
    MapPicture shownPicture() const override { return pictureShown; }
    // The button down is Full whenever full is set, so a stale zoom value is never reported.
    Zoom zoomDown() const override { return full ? Zoom::Full : zoom; }
    void putZoomDown(Zoom down) override
    {
        zoom = down;
        full = down == Zoom::Full;
    }
    void updatePictureArea(const QRect&) override {}
    // Calls the hook synchronously, so whatever it posts or cancels is done before the map command
    // goes on.
    void editRecord() override
    {
        if (whileEditing)
            whileEditing();
    }
    // Records every pixel asked, in order. With no hook set, no record lies under any pixel.
    std::optional<Slot> pointAt(QPoint at) const override
    {
        pointsAsked << at;
        return pointUnder ? pointUnder(at) : std::nullopt;
    }
};

// The members are built in the order declared: base, then table and baseCommands on it, then the
// viewport, and last map on baseCommands and the viewport.
class MapCommandsTest : public ::testing::Test
{
protected:
    // A picture of `size` at 100 %.
    void showPicture(QSize size)
    {
        // The fields are assigned directly, so the scroll position is not re-clamped to the new
        // range.
        view.picture = size;
        view.shown = size;
    }

    ScopedPrompts scripted;
    PointBase base;
    PointTable& table = base.table();
    BaseCommands baseCommands{base};
    FakeViewport view;
    MapCommands map{baseCommands, view};
};

// point is in picture pixels and position is the scroll position expected afterwards.
// markerInClient is where the marker should appear relative to the client's top-left corner.
struct GoToCase
{
    const char* name;
    QSize picture;
    QSize shown;
    int clientWidth;
    QPoint point;
    QPoint position;
    QPoint markerInClient;
};

void PrintTo(const GoToCase& c, std::ostream* out)
{
    *out << c.name;
}

class GoTo : public MapCommandsTest, public ::testing::WithParamInterface<GoToCase>
{
};

// In every case the marker is shown 25 pixels up and to the left of the point's view pixel. For
// Centred that is (975, 675) in the picture, or (375, 275) in the client scrolled to (600, 400).
TEST_P(GoTo, CentresAsFarAsTheRangeAllowsAndPlacesTheMarker)
{
    const GoToCase& c = GetParam();
    view.picture = c.picture;
    view.shown = c.shown;
    view.client.setWidth(c.clientWidth);
    map.GoToPoint(c.point.x(), c.point.y());
    EXPECT_EQ(view.position, c.position);
    // The marker is recorded in view coordinates: its place in the client plus the scroll
    // position.
    const QPoint marker = c.markerInClient + c.position;
    EXPECT_EQ(view.marker,
              QStringList({QStringLiteral("hide"),
                           QStringLiteral("show %1,%2").arg(marker.x()).arg(marker.y())}));
    EXPECT_EQ(map.blinkCount(), 0);
    // GoToPoint shows no prompt when a picture is present.
    EXPECT_TRUE(scripted.shown().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Places, GoTo,
    ::testing::Values(
        GoToCase{"Centred", {2000, 1500}, {2000, 1500}, 800, {1000, 700}, {600, 400}, {375, 275}},
        GoToCase{"NearTheEnds", {2000, 1500}, {2000, 1500}, 800, {1900, 100}, {1200, 0}, {675, 75}},
        // 1001 - 400.5 = 600.5 rounds to 600; the marker from the client's middle.
        GoToCase{"OddClient", {2000, 1500}, {2000, 1500}, 801, {1001, 700}, {600, 400}, {375, 275}},
        GoToCase{"HalfSize", {2000, 1500}, {1000, 750}, 800, {1001, 0}, {100, 0}, {375, -25}},
        GoToCase{"SmallPicture", {300, 200}, {300, 200}, 800, {100, 50}, {0, 0}, {75, 25}},
        GoToCase{"Origin", {2000, 1500}, {2000, 1500}, 800, {0, 0}, {0, 0}, {-25, -25}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MapCommandsTest, GoToWithoutAPictureSaysSoAndLeavesTheMarkerHidden)
{
    // With the default 0 x 0 picture, GoToPoint shows exactly one message and only hides the
    // marker.
    map.GoToPoint(10, 10);
    EXPECT_EQ(scripted.textsOf(Kind::Message), QStringList{QStringLiteral("Поиск не удаля!")});
    EXPECT_EQ(view.marker, QStringList{QStringLiteral("hide")});
}

TEST_F(MapCommandsTest, GoToRepaintsFirstOnlyWhenTheSettingAsks)
{
    showPicture({2000, 1500});
    map.GoToPoint(10, 10);
    EXPECT_EQ(view.areaRepaints, 0);
    view.choices.refresh = true;
    map.GoToPoint(10, 10);
    // Only the call made with refresh set repaints the area, and it repaints once.
    EXPECT_EQ(view.areaRepaints, 1);
}

TEST_F(MapCommandsTest, TheNinthFrameChangeEndsTheMarkerAndARestartCountsAgain)
{
    showPicture({400, 300});
    map.GoToPoint(100, 100);
    view.marker.clear();
    // The first eight frame changes leave the marker alone, the ninth resets it, and the tenth to
    // twelfth add nothing more.
    for (int change = 1; change <= 12; ++change) {
        map.TARGETFrameChanged();
        EXPECT_EQ(view.marker.size(), change >= 9 ? 1 : 0) << change;
    }
    EXPECT_EQ(view.marker, QStringList{QStringLiteral("reset")});
    map.GoToPoint(100, 100);
    // A new GoToPoint starts the count of frame changes from 0 again.
    EXPECT_EQ(map.blinkCount(), 0);
}

TEST_F(MapCommandsTest, ALeftDragPansAtTheReleaseWithinTheRange)
{
    showPicture({3000, 3000});
    view.position = {1000, 1000};
    map.IMGMAPMouseDown(Qt::LeftButton, Qt::NoModifier, 1100, 1100);
    EXPECT_EQ(view.position, QPoint(1000, 1000));
    // A press only labels the spot at 100 % and does not move the view; the pan waits for the
    // release.
    EXPECT_EQ(view.pressText, QStringLiteral("1100 x 1100"));
    map.IMGMAPMouseUp(Qt::LeftButton, 1130, 1080);
    // The pan is the press less the release: (1100 - 1130, 1100 - 1080) = (-30, +20), taking
    // (1000, 1000) to (970, 1020).
    EXPECT_EQ(view.position, QPoint(970, 1020));

    view.position = {10, 2395};
    map.IMGMAPMouseDown(Qt::LeftButton, Qt::NoModifier, 1100, 1100);
    map.IMGMAPMouseUp(Qt::LeftButton, 1130, 1080);
    // The same pan from (10, 2395) gives (-20, 2415), clamped to (0, 2400) because the vertical
    // range is 3000 - 600 = 2400.
    EXPECT_EQ(view.position, QPoint(0, 2400));
    // Another button's release pans nothing.
    map.IMGMAPMouseDown(Qt::LeftButton, Qt::NoModifier, 0, 0);
    map.IMGMAPMouseUp(Qt::RightButton, 500, 500);
    EXPECT_EQ(view.position, QPoint(0, 2400));
}

struct ClickCase
{
    const char* name;
    // The press is always at (1100, 1100), and the view starts scrolled to (1000, 1000).
    QPoint release; // the press is at (1100, 1100)
    QPoint position;
    bool selects;
};

void PrintTo(const ClickCase& c, std::ostream* out)
{
    *out << c.name;
}

class MapClick : public MapCommandsTest, public ::testing::WithParamInterface<ClickCase>
{
};

// A left release near its press makes the record of the marker under the
// press current; it still pans by the distance moved, as every left release
// does.
TEST_P(MapClick, SelectsOnlyWithoutADrag)
{
    const ClickCase& c = GetParam();
    showPicture({3000, 3000});
    test::fillNumbered(table, 4);
    table.first();
    // The slot of row 2 is taken after first() has made row 0 current, so a selection shows as the
    // current row moving from 0 to 2.
    const Slot third = table.slotAtRow(2);
    view.pointUnder = [third](QPoint at) -> std::optional<Slot> {
        // Only the press pixel has a record under it, so a selection proves the lookup used the
        // press and not the release.
        if (at == QPoint(1100, 1100))
            return third;
        return std::nullopt;
    };
    view.position = {1000, 1000};
    map.IMGMAPMouseDown(Qt::LeftButton, Qt::NoModifier, 1100, 1100);
    map.IMGMAPMouseUp(Qt::LeftButton, c.release.x(), c.release.y());
    EXPECT_EQ(view.position, c.position);
    EXPECT_EQ(table.currentRow(), c.selects ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, MapClick,
    ::testing::Values(ClickCase{"AtThePress", {1100, 1100}, {1000, 1000}, true},
                      ClickCase{"WithinTheSlop", {1102, 1098}, {998, 1002}, true},
                      ClickCase{"ADragAcross", {1103, 1100}, {997, 1000}, false},
                      ClickCase{"ALongDrag", {1130, 1080}, {970, 1020}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MapCommandsTest, NoSelectionWithoutAMarkerOrAfterADoubleClick)
{
    view.picture = {2000, 1500};
    view.shown = {1000, 750};
    view.full = false;
    // At half size, full is cleared so that the zoom reported is not Full.
    test::fillNumbered(table, 3);
    table.first();
    map.IMGMAPMouseDown(Qt::LeftButton, Qt::NoModifier, 300, 200);
    map.IMGMAPMouseUp(Qt::LeftButton, 300, 200);
    // The lookup is asked once, with the view pixel of the press and not with picture coordinates.
    EXPECT_EQ(view.pointsAsked, QList<QPoint>{QPoint(300, 200)});
    EXPECT_EQ(table.currentRow(), 0);

    // The release that ends a double click only ends it.
    const Slot last = table.slotAtRow(2);
    view.pointUnder = [last](QPoint) -> std::optional<Slot> {
        return last;
    };
    view.pointsAsked.clear();
    // After IMGMAPDblClick the next release asks the point layer nothing, although every pixel now
    // has a record under it.
    map.IMGMAPDblClick();
    map.IMGMAPMouseDown(Qt::LeftButton, Qt::NoModifier, 302, 201);
    map.IMGMAPMouseUp(Qt::LeftButton, 302, 201);
    EXPECT_TRUE(view.pointsAsked.isEmpty());
    EXPECT_EQ(table.currentRow(), 0);
}

// At 50 % of 2000 x 1500, a double click on view pixel (300, 200) goes to
// 100 % and centres image point (600, 400); its second press leaves the
// label and its release does not pan.
TEST_F(MapCommandsTest, ADoubleClickAtHalfGoesToTheSpotAtFullSize)
{
    view.picture = {2000, 1500};
    view.shown = {1000, 750};
    view.full = false;
    map.IMGMAPMouseDown(Qt::LeftButton, Qt::NoModifier, 300, 200);
    map.IMGMAPMouseUp(Qt::LeftButton, 300, 200);
    map.IMGMAPDblClick();
    EXPECT_TRUE(map.mapDblClicked());
    EXPECT_TRUE(view.full);
    EXPECT_EQ(view.shown, QSize(2000, 1500));
    // The scroll is the image point less half the 800 x 600 client: 600 - 400 = 200 and 400 - 300
    // = 100.
    EXPECT_EQ(view.position, QPoint(200, 100));
    map.IMGMAPMouseDown(Qt::LeftButton, Qt::NoModifier, 302, 201);
    EXPECT_EQ(view.pressText, QStringLiteral("600 x 400"));
    map.IMGMAPMouseUp(Qt::LeftButton, 350, 260);
    EXPECT_EQ(view.position, QPoint(200, 100));
    // The release ends the double-click state, so later releases pan again.
    EXPECT_FALSE(map.mapDblClicked());

    // At 100 % a double click does nothing.
    view.marker.clear();
    map.IMGMAPDblClick();
    EXPECT_FALSE(map.mapDblClicked());
    EXPECT_TRUE(view.marker.isEmpty());
}

TEST_F(MapCommandsTest, KeypadStepsUseTheSpeedButtonsIncrement)
{
    showPicture({950, 700});
    view.position = {100, 50};
    // 100 + 128 = 228 is clamped to 150, the range of 950 drawn in an 800 client. The vertical
    // range is 700 - 600 = 100.
    map.MAPSPDClick(128);
    map.scrollStepRight();
    EXPECT_EQ(view.position, QPoint(150, 50));
    map.MAPSPDClick(8);
    // With a step of 8, up takes y from 50 to 42 and left takes x from 150 to 142; down then
    // brings y back to 50.
    map.scrollStepUp();
    map.scrollStepLeft();
    EXPECT_EQ(view.position, QPoint(142, 42));
    map.scrollStepDown();
    EXPECT_EQ(view.position, QPoint(142, 50));
}

TEST_F(MapCommandsTest, ZoomsHideTheMarkerAndSizeThePicture)
{
    showPicture({101, 103});
    map.ToolButton2Click();
    // Half of 101 x 103 is drawn at 50 x 52, three quarters at 76 x 77, and full size at 101 x 103
    // again.
    EXPECT_EQ(view.shown, QSize(50, 52));
    map.ToolButton4Click();
    EXPECT_EQ(view.shown, QSize(76, 77));
    map.ToolButton3Click();
    EXPECT_EQ(view.shown, QSize(101, 103));
    // Each of the three zoom buttons hides the marker once.
    EXPECT_EQ(view.marker, QStringList(3, QStringLiteral("hide")));

    // Fit: a wide picture fills the outer width less 4, a tall one the height.
    view.client = {600, 400};
    showPicture({1000, 500});
    map.ToolButton5Click();
    // The outer width 604 less 4 is 600, a scale of 0.6, so 1000 x 500 becomes 600 x 300. The tall
    // picture uses the outer height 404 less 4, 400, and so becomes 200 x 400.
    EXPECT_EQ(view.shown, QSize(600, 300));
    showPicture({500, 1000});
    map.ToolButton5Click();
    EXPECT_EQ(view.shown, QSize(200, 400));
    // Without a picture fit changes nothing.
    view.picture = {};
    map.ToolButton5Click();
    EXPECT_EQ(view.shown, QSize(200, 400));
}

TEST_F(MapCommandsTest, ARightPressFiltersAroundTheSpotAndTheMiddleOnlyLabels)
{
    view.picture = {1000, 800};
    view.shown = {500, 400};
    test::fillNumbered(table, 3);
    map.IMGMAPMouseDown(Qt::MiddleButton, Qt::NoModifier, 7, 9);
    // At half size the view pixel (7, 9) is labelled as picture pixel (14, 18). A middle press
    // filters nothing.
    EXPECT_EQ(view.pressText, QStringLiteral("14 x 18"));
    EXPECT_FALSE(table.filtered());
    map.IMGMAPMouseDown(Qt::RightButton, Qt::NoModifier, 50, 20);
    EXPECT_EQ(view.pressText, QStringLiteral("100 x 40"));
    // The filter keeps the points within the search radius of the picture spot, comparing squared
    // distances with 10 squared.
    EXPECT_EQ(table.filter(), QStringLiteral("(X-100)*(X-100)+(Y-40)*(Y-40)<=100"));
    EXPECT_TRUE(table.filtered());
    // The refresh button clears both the filter text and the filtered flag.
    map.MAPSEARCHREFRESHClick();
    EXPECT_FALSE(table.filtered());
    EXPECT_TRUE(table.filter().isEmpty());
    EXPECT_TRUE(scripted.shown().isEmpty());
}

// The circle shows the search of the last right press for as long as its
// filter is the one in force.
TEST_F(MapCommandsTest, TheSearchCircleLastsAsLongAsItsFilter)
{
    view.picture = {1000, 800};
    view.shown = {500, 400};
    view.radius = 25;
    test::fillNumbered(table, 3);
    EXPECT_FALSE(map.searchCircle());
    map.IMGMAPMouseDown(Qt::RightButton, Qt::NoModifier, 50, 20);
    ASSERT_TRUE(map.searchCircle());
    EXPECT_EQ(map.searchCircle()->centre, QPoint(100, 40));
    EXPECT_EQ(map.searchCircle()->radius, 25);
    // The radius chosen later does not change the search made.
    view.radius = 60;
    EXPECT_EQ(map.searchCircle()->radius, 25);

    // The circle is reported only while the table is filtered with the very filter text the right
    // press set, so switching the filter off and on again brings it back.
    table.setFiltered(false);
    EXPECT_FALSE(map.searchCircle());
    table.setFiltered(true);
    EXPECT_TRUE(map.searchCircle());
    table.setFilter(QStringLiteral("X > 1"));
    // Any other filter text ends the circle for good, even if filtering stays on.
    EXPECT_FALSE(map.searchCircle());
    map.IMGMAPMouseDown(Qt::RightButton, Qt::NoModifier, 50, 20);
    map.MAPSEARCHREFRESHClick();
    EXPECT_FALSE(map.searchCircle());

    // In add mode the filter, and so the circle, lasts while the new point
    // is edited, and ends with it.
    view.adding = true;
    bool circleWhileEditing = false;
    // Yes answers the add question. The edit hook then cancels the new record, which ends the
    // filter and the circle with it.
    scripted.answer(Prompts::Button::Yes);
    view.whileEditing = [&] {
        circleWhileEditing = map.searchCircle().has_value();
        table.cancel();
    };
    map.IMGMAPMouseDown(Qt::RightButton, Qt::NoModifier, 50, 20);
    EXPECT_TRUE(circleWhileEditing);
    EXPECT_FALSE(map.searchCircle());
}

struct AddCase
{
    // answer is given to the add question, post says whether the edit window posts the new record,
    // and records and current are the count and the current name expected at the end.
    const char* name;
    Prompts::Button answer;
    bool post;
    int records;
    const char* current;
};

void PrintTo(const AddCase& c, std::ostream* out)
{
    *out << c.name;
}

class MapAdd : public MapCommandsTest, public ::testing::WithParamInterface<AddCase>
{
};

// In add mode a right press asks, adds through the edit window, and ends on
// the whole list with the new point current, or the point the filter found.
TEST_P(MapAdd, AsksAddsAndReturnsToTheWholeList)
{
    const AddCase& c = GetParam();
    showPicture({1000, 800});
    test::fillNumbered(table, 5);
    table.first();
    view.adding = true;
    view.whileEditing = [&] {
        // At 100 % the press (3, 30) is the picture spot, so the new record starts in insert state
        // at X 3, Y 30 with OBR false.
        ASSERT_EQ(table.state(), PointTable::State::Insert);
        EXPECT_EQ(table.fieldByName(u"X").asInteger(), 3);
        EXPECT_EQ(table.fieldByName(u"Y").asInteger(), 30);
        EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
        EXPECT_TRUE(table.filtered()); // the nearby points stay listed meanwhile
        if (c.post) {
            table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("New"));
            table.post();
        } else {
            table.cancel();
        }
    };
    scripted.answer(c.answer);
    map.IMGMAPMouseDown(Qt::RightButton, Qt::NoModifier, 3, 30);
    EXPECT_EQ(scripted.textsOf(Kind::Question),
              QStringList{QStringLiteral("Хотите добавить в базу точку 3 x 30?")});
    // Every answer ends unfiltered: after a post the new record is current, otherwise the record
    // named P3.
    EXPECT_FALSE(table.filtered());
    EXPECT_EQ(table.recordCount(), c.records);
    EXPECT_EQ(test::nameAt(table), QString::fromLatin1(c.current));
}

INSTANTIATE_TEST_SUITE_P(Answers, MapAdd,
                         ::testing::Values(AddCase{"YesOk", Prompts::Button::Yes, true, 6, "New"},
                                           AddCase{"YesCancel", Prompts::Button::Yes, false, 5,
                                                   "P3"},
                                           AddCase{"No", Prompts::Button::No, true, 5, "P3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening a picture closes the base, shows the picture at 100 % and opens
// the base of the same name beside it, or an empty one to be saved there.
TEST_F(MapCommandsTest, OpeningAPictureOpensTheBaseBesideIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("a.bmp"));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(picture, "BMP"));
    {
        PointTable saved(QStringLiteral("T"));
        test::fillNumbered(saved, 2);
        // A two-record base saved under the picture's name beside it is the base the picture
        // should open.
        saveToFile(saved, dir.filePath(QStringLiteral("a.Lorvet")), BaseFileFormat());
    }
    test::fillNumbered(table, 4);
    // The four records present are marked clean, so the base being closed has no unsaved changes.
    base.markClean();
    view.full = false;
    view.shown = {10, 10};
    view.choices.openBaseWithPicture = true;
    view.choices.basePathIsPicture = true;

    scripted.chooseFile(picture);
    map.ToolButton1Click();
    EXPECT_EQ(view.picture, QSize(40, 30));
    EXPECT_EQ(view.shown, QSize(40, 30));
    EXPECT_TRUE(view.full);
    EXPECT_EQ(base.fileName(), dir.filePath(QStringLiteral("a.Lorvet")));
    EXPECT_EQ(table.recordCount(), 2);
    EXPECT_FALSE(base.isModified());
    // The picture dialog keeps the file chosen last.
    EXPECT_EQ(map.openPictureDialog().fileName, picture);

    // No base beside it: the table opens empty and keeps the path.
    QFile::remove(dir.filePath(QStringLiteral("a.Lorvet")));
    scripted.chooseFile(picture);
    map.ToolButton1Click();
    EXPECT_TRUE(table.isOpen());
    EXPECT_EQ(table.recordCount(), 0);
    // The base file name is still derived from the picture even though nothing was loaded.
    EXPECT_EQ(base.fileName(), dir.filePath(QStringLiteral("a.Lorvet")));

    // Without the setting the base stays closed and has no file.
    view.choices.openBaseWithPicture = false;
    scripted.chooseFile(picture);
    map.ToolButton1Click();
    EXPECT_FALSE(table.isOpen());
    EXPECT_TRUE(base.fileName().isEmpty());
    // Neither opening a picture without its base nor leaving the base closed shows any message.
    EXPECT_TRUE(scripted.textsOf(Kind::Message).isEmpty());
}

} // namespace
} // namespace kelvora
