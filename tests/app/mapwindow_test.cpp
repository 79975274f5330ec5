/*
 * Drives the main window's map commands through MainWindowHarness and checks the picture, zoom,
 * scroll position, marker, labels and point table they touch. Pictures are written as BMP into a
 * temporary folder and picked through scripted prompts. The prompts also answer questions and,
 * through whileModal, answer the point edit window. With BASEOPENWITHIMG and BASEPATHISPICT
 * checked, an open also opens the base of the picture's name beside it. Most tests keep one order:
 * open a picture, fill the table, set zoom and mode, then press on the map.
 */
#include "basecommands.h"
#include "basefile.h"
#include "directoryedit.h"
#include "mainwindow.h"
#include "testpoints.h"
#include "tfedit.h"
#include "tfsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using namespace test;

// Fixture shared by every map test here; the parameterised suites below derive from it, so they
// get the same settings and edit-window answer.
class MapWindow : public ::testing::Test, public MainWindowHarness
{
protected:
    // Runs before each test's first open, so every picture opened afterwards brings its same-named
    // base from the picture's own folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        Fsettings->BASEOPENWITHIMG()->setChecked(true);
        Fsettings->BASEPATHISPICT()->setChecked(true);
        Fsettings->MAPREFRESH()->setChecked(false);
        // The edit window answered by the test: OK posts the record (after
        // giving it a name), Cancel drops it.
        scripted_.whileModal = [this](QDialog& dialog) {
            // Only the point edit window is answered here; any other modal dialog returns
            // untouched.
            if (&dialog != Fedit)
                return;
            PointTable& table = main_->pointTable();
            // editOk is read at the moment the edit window shows, so a test sets it before the
            // press that adds a point.
            if (editOk) {
                table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("New"));
                table.post();
            } else {
                table.cancel();
            }
        };
    }

    // Writes a uniformly filled RGB32 picture of the given size as BMP and returns its path.
    QString writePicture(const QString& name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(20, 120, 40));
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(image.save(path, "BMP"));
        return path;
    }

    // Opens a picture through the tool bar command.
    void openPicture(QSize size, const QString& name = QStringLiteral("map.bmp"))
    {
        // chooseFile sets the answer for the next file dialog, which ToolButton1Click then shows.
        scripted_.chooseFile(writePicture(name, size));
        main_->mapCommands().ToolButton1Click();
        // A failing ASSERT here ends only this helper, not the calling test.
        ASSERT_EQ(IMGMAP()->pictureSize(), size);
    }

    // Adds `count` points (i, 10 * i) and makes the first current.
    void addPoints(int count)
    {
        fillNumbered(main_->pointTable(), count);
        // Making the first record current gives later checks of the current record a known start.
        main_->pointTable().first();
    }

    void rightPress(QPoint at)
    {
        QTest::mousePress(IMGMAP(), Qt::RightButton, Qt::NoModifier, at);
        QTest::mouseRelease(IMGMAP(), Qt::RightButton, Qt::NoModifier, at);
    }

    // Only Message-kind prompts count, so questions and errors shown meanwhile leave this empty.
    QStringList messages() const { return scripted_.textsOf(ScriptedPrompts::Kind::Message); }

    // Defaults to posting; the add tests set it per case.
    bool editOk = true;
    QTemporaryDir dir_;
};

TEST_F(MapWindow, OpeningAPictureOpensTheBaseOfTheSameName)
{
    // A base beside the picture with one point in it.
    {
        PointTable source(QStringLiteral("source"));
        source.open();
        source.append();
        source.fieldByName(u"X").setAsInteger(7);
        source.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Saved"));
        source.post();
        saveToFile(source, dir_.filePath(QStringLiteral("a.Lorvet")), BaseFileFormat());
    }
    // The double extension still maps to a.Lorvet, the base written above.
    openPicture(QSize(120, 90), QStringLiteral("a.bmp.bmp"));
    ASSERT_FALSE(scripted_.shown().isEmpty());
    // The first prompt shown is the open-file dialog, whose filter starts with the all-pictures
    // entry.
    EXPECT_EQ(scripted_.shown().first().file.filter.left(5), QStringLiteral("All ("));
    EXPECT_EQ(Label3()->text(), QStringLiteral("120 x 90"));
    // An open resets the zoom to full size, so the map is the picture's own 120 x 90.
    EXPECT_TRUE(ToolButton3()->isChecked());
    EXPECT_EQ(IMGMAP()->size(), QSize(120, 90));
    EXPECT_EQ(main_->pointBase().fileName(), dir_.filePath(QStringLiteral("a.Lorvet")));
    ASSERT_TRUE(main_->pointTable().isOpen());
    EXPECT_EQ(main_->pointTable().recordCount(), 1);
    EXPECT_EQ(main_->pointTable().fieldByName(u"NAME_EN").asString(), QStringLiteral("Saved"));

    // No base of that name: an empty open table, the path kept for a save.
    openPicture(QSize(40, 30), QStringLiteral("other.bmp"));
    EXPECT_EQ(main_->pointBase().fileName(), dir_.filePath(QStringLiteral("other.Lorvet")));
    EXPECT_TRUE(main_->pointTable().isOpen());
    EXPECT_EQ(main_->pointTable().recordCount(), 0);
    EXPECT_TRUE(messages().isEmpty());
}

// A same-named base that is there but did not load is never written over;
// a missing one keeps its path, so that the first save creates it.
TEST_F(MapWindow, ASameNamedBaseThatDidNotLoadIsNotSavedOver)
{
    const QString base = dir_.filePath(QStringLiteral("b.Lorvet"));
    {
        QFile out(base);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a base at all");
    }
    openPicture(QSize(40, 30), QStringLiteral("b.bmp"));
    PointTable& table = main_->pointTable();
    ASSERT_TRUE(table.isOpen());
    EXPECT_EQ(table.recordCount(), 0);
    // With the path cleared, the table is empty and open but has no file behind it.
    EXPECT_TRUE(main_->pointBase().fileName().isEmpty());
    table.append();
    table.fieldByName(u"X").setAsInteger(5);
    table.post();
    // This base command must leave the unreadable file byte for byte as it was.
    main_->baseCommands().ToolButton6Click();
    QFile in(base);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), QByteArray("not a base at all"));
    EXPECT_TRUE(messages().isEmpty());
}

// A same-named base whose first field fails gives the empty point base.
TEST_F(MapWindow, ASameNamedBaseFailingInItsFirstFieldGivesTheEmptyPointBase)
{
    {
        QFile out(dir_.filePath(QStringLiteral("c.Lorvet")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Version 251, a first field of an unknown type.
        out.write(QByteArray::fromHex("54504630 03FB00 01 060158 060447756964 0200 060158 0600 "
                                      "020A 0808 060444617461 0600 00 0100 0100"));
    }
    openPicture(QSize(40, 30), QStringLiteral("c.bmp"));
    PointTable& table = main_->pointTable();
    ASSERT_TRUE(table.isOpen());
    // The fallback table still has every field of pointFields, so points can be added at once.
    EXPECT_EQ(table.fieldCount(), int(pointFields().size()));
    EXPECT_EQ(table.recordCount(), 0);
    addPoints(1);
    EXPECT_EQ(table.recordCount(), 1);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(MapWindow, AnUndecodablePictureClosesTheTableAndKeepsTheOldPicture)
{
    openPicture(QSize(60, 50));
    main_->pointTable().open();
    QFile text(dir_.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    scripted_.chooseFile(text.fileName());
    main_->mapCommands().ToolButton1Click();
    // The failed open leaves the 60 x 50 picture shown.
    EXPECT_EQ(IMGMAP()->pictureSize(), QSize(60, 50));
    EXPECT_FALSE(main_->pointTable().isOpen());
    // The table is closed and the base path is cleared, so no save can land on the old base.
    EXPECT_TRUE(main_->pointBase().fileName().isEmpty());
    EXPECT_TRUE(messages().isEmpty());

    // A cancelled dialog changes nothing.
    main_->pointTable().open();
    // No file is queued, so the dialog returns nothing and the open table stays open.
    main_->mapCommands().ToolButton1Click();
    EXPECT_TRUE(main_->pointTable().isOpen());
}

TEST_F(MapWindow, ZoomCommandsResizeThePictureAndHideTheMarker)
{
    openPicture(QSize(101, 103));
    main_->mapCommands().ToolButton2Click();
    // 101 x 103 halves to 50 x 52 with half-to-even rounding. The scrolled content follows, so the
    // scroll range does too.
    EXPECT_EQ(IMGMAP()->size(), QSize(50, 52));
    EXPECT_EQ(mapContent()->size(), QSize(50, 52));
    main_->mapCommands().ToolButton4Click();
    // Three quarters of 101 x 103 is 75.75 x 77.25, shown as 76 x 77.
    EXPECT_EQ(IMGMAP()->size(), QSize(76, 77));
    main_->mapCommands().GoToPoint(10, 10);
    EXPECT_TRUE(TARGET()->isVisible());
    // Returning to full size hides the marker shown by GoToPoint and stops its blinking.
    main_->mapCommands().ToolButton3Click();
    EXPECT_EQ(IMGMAP()->size(), QSize(101, 103));
    EXPECT_FALSE(TARGET()->isVisible());
    EXPECT_FALSE(TARGET()->isRunning());

    // Fit fills the area's outer height less 4 for a tall picture.
    openPicture(QSize(100, 5000));
    main_->mapCommands().ToolButton5Click();
    const int height = ScrollBox1()->height() - 4;
    EXPECT_EQ(IMGMAP()->height(), height);
    // For a viewport 404 high, the height is 400 and the width 100 x 400 / 5000 = 8.
    EXPECT_EQ(IMGMAP()->width(), qRound(100.0 * height / 5000));
}

TEST_F(MapWindow, LeftDragPansByTheDraggedDistanceWithinTheRange)
{
    openPicture(QSize(3000, 3000));
    setScroll({1000, 1000});
    QTest::mousePress(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(1100, 1100));
    EXPECT_EQ(scroll(), QPoint(1000, 1000)); // nothing moves while held
    QTest::mouseRelease(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(1130, 1080));
    // The release is 30 right and 20 up from the press, so the view moves the other way: 1000 - 30
    // = 970 and 1000 + 20 = 1020.
    EXPECT_EQ(scroll(), QPoint(970, 1020));

    setScroll({10, scrollMaximum().y() - 5});
    QTest::mousePress(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(1100, 1100));
    QTest::mouseRelease(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(1130, 1080));
    // From x 10 the same drag would reach -20 and is held at 0. From 5 short of the bottom it
    // would pass the end and stops at the maximum.
    EXPECT_EQ(scroll(), QPoint(0, scrollMaximum().y()));
}

TEST_F(MapWindow, KeypadStepUsesTheSpeedButtonsIncrement)
{
    openPicture(QSize(100, 100));
    const QSize client = ScrollBox1()->viewport()->size();
    // Widening the map by hand past the viewport gives a horizontal range without a large picture;
    // the content is resized to match.
    IMGMAP()->resize(client.width() + 150, client.height() + 150);
    mapContent()->resize(IMGMAP()->size());
    MAPSPD128()->setChecked(true);
    ASSERT_EQ(scrollMaximum().x(), mapContent()->width() - ScrollBox1()->viewport()->width());
    setScroll({100, 0});
    main_->FormKeyDown(Qt::Key_6, Qt::ControlModifier | Qt::KeypadModifier);
    // MAPSPD128 makes the Ctrl+keypad-6 step 128, so 100 becomes 228, capped at the range's end.
    EXPECT_EQ(scroll().x(), std::min(228, scrollMaximum().x()));
}

TEST_F(MapWindow, DoubleClickAtHalfGoesToTheSpotAtFullSizeWithoutPanning)
{
    openPicture(QSize(2000, 1500));
    // Checking the button before calling the command does what a user's click does, since click()
    // checks it first.
    ToolButton2()->setChecked(true);
    main_->mapCommands().ToolButton2Click();
    ASSERT_EQ(IMGMAP()->size(), QSize(1000, 750));
    setScroll({0, 0});

    QWidget* map = IMGMAP();
    QTest::mousePress(map, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseRelease(map, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    // At 50 % the view point (300, 200) is the image point (600, 400).
    EXPECT_EQ(Label4()->text(), QStringLiteral("600 x 400"));
    // The second press of the pair arrives as a double click.
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(302, 201),
                       map->mapToGlobal(QPointF(302, 201)), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(map, &second);
    EXPECT_TRUE(main_->mapCommands().mapDblClicked());
    EXPECT_TRUE(ToolButton3()->isChecked());
    EXPECT_EQ(IMGMAP()->size(), QSize(2000, 1500));
    // The label keeps the first press's spot, not the (302, 201) of the double click.
    EXPECT_EQ(Label4()->text(), QStringLiteral("600 x 400"));
    const QSize client = ScrollBox1()->viewport()->size();
    // The expected scroll centres the image point in the viewport, rounded, then clamped to the
    // range.
    const QPoint centred(std::clamp(qRound(600 - client.width() / 2.0), 0, scrollMaximum().x()),
                         std::clamp(qRound(400 - client.height() / 2.0), 0, scrollMaximum().y()));
    EXPECT_EQ(scroll(), centred);
    EXPECT_TRUE(TARGET()->isVisible());
    // The marker stands over the image point, which is at full size now.
    EXPECT_NEAR(TARGET()->geometry().center().x(), 600, 1);
    EXPECT_NEAR(TARGET()->geometry().center().y(), 400, 1);

    // The release ending the double click must not pan as a drag, and it clears mapDblClicked.
    QTest::mouseRelease(map, Qt::LeftButton, Qt::NoModifier, QPoint(350, 260));
    EXPECT_EQ(scroll(), centred);
    EXPECT_FALSE(main_->mapCommands().mapDblClicked());
}

// A double click at 50 % on a picture that fits the map area there but not
// at 100 %: the zoom brings the scroll bars, and the spot is centred and
// clamped with the client size and range they leave.
struct BarsCase
{
    const char* name;
    QSizeF picture; // in client sizes of the map area at 50 %
    QPointF spot;   // in parts of the picture
};

// gtest prints each case by its name in failure messages.
void PrintTo(const BarsCase& c, std::ostream* out)
{
    *out << c.name;
}

class MapDoubleClickBars : public MapWindow, public ::testing::WithParamInterface<BarsCase>
{
};

TEST_P(MapDoubleClickBars, CentresWithTheScrollBarsOfTheNewZoom)
{
    const BarsCase& c = GetParam();
    // Processing events first lets the layout settle before the viewport size is read.
    QCoreApplication::processEvents();
    const QSize client = ScrollBox1()->viewport()->size();
    // Even sizes, so that 50 % is exact and a view pixel is two image pixels.
    const QSize picture(2 * int(client.width() * c.picture.width() / 2),
                        2 * int(client.height() * c.picture.height() / 2));
    openPicture(picture);
    ToolButton2()->setChecked(true);
    main_->mapCommands().ToolButton2Click();
    QCoreApplication::processEvents();
    // The picture is at most 0.9 of the client at 50 %, so no bars exist before the zoom.
    ASSERT_EQ(scrollMaximum(), QPoint(0, 0)) << "the picture fits at 50 %";

    QWidget* map = IMGMAP();
    // The spot in view pixels at 50 % is half the picture times its fraction.
    const QPoint at(int(picture.width() * c.spot.x() / 2), int(picture.height() * c.spot.y() / 2));
    QTest::mouseClick(map, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(at), map->mapToGlobal(QPointF(at)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(map, &second);
    QTest::mouseRelease(map, Qt::LeftButton, Qt::NoModifier, at);
    // Read before the queued events run, to prove the centring is done while the double click
    // itself is handled.
    const QPoint during = scroll();
    QCoreApplication::processEvents();
    ASSERT_EQ(IMGMAP()->size(), picture);

    // The image point is twice the view point; at 100 % it is its view
    // point. Halves round to even.
    const QSize now = ScrollBox1()->viewport()->size();
    const auto centred = [](int point, int client, int most) {
        // nearbyint rounds halves to even in the default rounding mode, matching the window's
        // rounding: 1000 - 400.5 = 599.5 gives 600.
        return std::clamp(int(std::nearbyint(point - client / 2.0)), 0, most);
    };
    const QPoint expected(centred(2 * at.x(), now.width(), scrollMaximum().x()),
                          centred(2 * at.y(), now.height(), scrollMaximum().y()));
    EXPECT_EQ(during, expected) << "while the double click is handled";
    EXPECT_EQ(scroll(), expected);
    // The marker over the spot, within the rounding of a marker placed from
    // the client area's middle.
    EXPECT_NEAR(TARGET()->geometry().center().x(), 2 * at.x(), 2);
    EXPECT_NEAR(TARGET()->geometry().center().y(), 2 * at.y(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, MapDoubleClickBars,
    ::testing::Values(BarsCase{"BothBarsNearTheFarCorner", {1.6, 1.6}, {0.95, 0.95}},
                      BarsCase{"BothBarsInTheMiddle", {1.8, 1.8}, {0.5, 0.5}},
                      BarsCase{"OnlyTheHorizontalBar", {1.6, 0.5}, {0.9, 0.5}},
                      BarsCase{"OnlyTheVerticalBar", {0.5, 1.6}, {0.5, 0.9}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DoubleClickCase
{
    const char* name;
    Qt::MouseButton button;
    bool zooms;
};

class MapDoubleClick : public MapWindow, public ::testing::WithParamInterface<DoubleClickCase>
{
};

// Only the left button's double click zooms; another button's second press
// stays a press at the zoom in force.
TEST_P(MapDoubleClick, OnlyTheLeftButtonZooms)
{
    const DoubleClickCase& c = GetParam();
    openPicture(QSize(2000, 1500));
    ToolButton2()->setChecked(true);
    main_->mapCommands().ToolButton2Click();
    setScroll({0, 0});
    // A search radius of 10 gives the squared bound 100 in the filter expected below.
    TrackBar1()->setValue(10);

    QWidget* map = IMGMAP();
    QTest::mousePress(map, c.button, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseRelease(map, c.button, Qt::NoModifier, QPoint(300, 200));
    // For the buttons that do not zoom, this press counts at 50 %, so (302, 201) is image (604,
    // 402).
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(302, 201),
                       map->mapToGlobal(QPointF(302, 201)), c.button, c.button, Qt::NoModifier);
    QApplication::sendEvent(map, &second);
    QTest::mouseRelease(map, c.button, Qt::NoModifier, QPoint(302, 201));

    EXPECT_EQ(ToolButton3()->isChecked(), c.zooms);
    EXPECT_EQ(ToolButton2()->isChecked(), !c.zooms);
    EXPECT_EQ(IMGMAP()->size(), c.zooms ? QSize(2000, 1500) : QSize(1000, 750));
    EXPECT_EQ(Label4()->text(),
              c.zooms ? QStringLiteral("600 x 400") : QStringLiteral("604 x 402"));
    // Only the right button filters around the spot, since this test leaves the mode at search.
    EXPECT_EQ(main_->pointTable().filter(),
              c.button == Qt::RightButton ? QStringLiteral("(X-604)*(X-604)+(Y-402)*(Y-402)<=100")
                                          : QString());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MapDoubleClick,
                         ::testing::Values(DoubleClickCase{"Left", Qt::LeftButton, true},
                                           DoubleClickCase{"Right", Qt::RightButton, false},
                                           DoubleClickCase{"Middle", Qt::MiddleButton, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MapWindow, RightPressInSearchModeFiltersAroundTheSpot)
{
    openPicture(QSize(1000, 800));
    main_->mapCommands().ToolButton2Click();
    addPoints(5);
    TrackBar1()->setValue(10);
    rightPress({50, 20});
    // At 50 % the view point (50, 20) is the image point (100, 40).
    EXPECT_EQ(Label4()->text(), QStringLiteral("100 x 40"));
    EXPECT_EQ(main_->pointTable().filter(), QStringLiteral("(X-100)*(X-100)+(Y-40)*(Y-40)<=100"));
    EXPECT_TRUE(main_->pointTable().filtered());
    // The points added lie at (i, 10 i) for i up to 4; the nearest, (4, 40), is 96 from the spot,
    // so none is within 10.
    EXPECT_EQ(main_->pointTable().recordCount(), 0);

    // The filter stays for the next base until cleared; the points added
    // above are dropped.
    scripted_.answer(Prompts::Button::No);
    openPicture(QSize(1000, 800), QStringLiteral("next.bmp"));
    EXPECT_TRUE(main_->pointTable().filtered());
    // MAPSEARCHREFRESH is what clears the filter and shows every record again.
    main_->mapCommands().MAPSEARCHREFRESHClick();
    EXPECT_FALSE(main_->pointTable().filtered());
    EXPECT_TRUE(main_->pointTable().filter().isEmpty());

    // A middle press only updates the label.
    QTest::mousePress(IMGMAP(), Qt::MiddleButton, Qt::NoModifier, QPoint(7, 9));
    QTest::mouseRelease(IMGMAP(), Qt::MiddleButton, Qt::NoModifier, QPoint(7, 9));
    EXPECT_EQ(Label4()->text(), QStringLiteral("7 x 9"));
    EXPECT_FALSE(main_->pointTable().filtered());
}

struct AddCase
{
    const char* what;
    Prompts::Button answer;
    bool editOk;
    int records;
    const char* currentName;
};

class MapAdd : public MapWindow, public ::testing::WithParamInterface<AddCase>
{
};

TEST_P(MapAdd, AddModeAsksAddsAndReturnsToTheWholeList)
{
    const AddCase& c = GetParam();
    openPicture(QSize(1000, 800));
    addPoints(5);
    MAPSEARCHEDIT()->setChecked(true);
    TrackBar1()->setValue(10);
    editOk = c.editOk;
    scripted_.answer(c.answer);
    // At full size the view spot is the image spot (3, 30), which is P3's point (i, 10 i) for i =
    // 3.
    rightPress({3, 30}); // point P3 lies there

    ASSERT_FALSE(scripted_.shown().isEmpty());
    const auto& asked = scripted_.shown().last();
    EXPECT_EQ(asked.kind, ScriptedPrompts::Kind::Question);
    EXPECT_EQ(asked.question.text, QStringLiteral("Хотите добавить в базу точку 3 x 30?"));
    PointTable& table = main_->pointTable();
    EXPECT_FALSE(table.filtered());
    EXPECT_TRUE(table.filter().isEmpty());
    EXPECT_EQ(table.recordCount(), c.records);
    EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), QString::fromUtf8(c.currentName));
    // The spot's X and Y hold in every case: the new point is given them, and otherwise P3, the
    // only point within 10 of the spot, stays current.
    EXPECT_EQ(table.fieldByName(u"X").asInteger(), 3);
    EXPECT_EQ(table.fieldByName(u"Y").asInteger(), 30);
    if (c.records == 6) {
        // Only a posted new point is checked; its OBR reads false.
        EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, MapAdd,
                         ::testing::Values(AddCase{"YesOk", Prompts::Button::Yes, true, 6, "New"},
                                           AddCase{"YesCancel", Prompts::Button::Yes, false, 5,
                                                   "P3"},
                                           AddCase{"No", Prompts::Button::No, true, 5, "P3"}),
                         [](const auto& info) { return std::string(info.param.what); });

// Map adds with a right press in add mode; Popup adds through N1Click.
enum class Adder { Map, Popup };

struct NewPointCase
{
    const char* name;
    Adder adder;
    bool sorted; // by NAME_EN, where "New" sorts before "P0"
    bool twin;   // an older point with the new one's X, Y and names
};

class NewPoint : public MapWindow, public ::testing::WithParamInterface<NewPointCase>
{
};

TEST_P(NewPoint, IsCurrentAfterTheAdd)
{
    const NewPointCase& c = GetParam();
    openPicture(QSize(1000, 800));
    addPoints(5);
    PointTable& table = main_->pointTable();
    if (c.twin) {
        table.append();
        // The Popup twin leaves X and Y empty because a popup-added point has no coordinates
        // either.
        if (c.adder == Adder::Map) {
            table.fieldByName(u"X").setAsInteger(3);
            table.fieldByName(u"Y").setAsInteger(30);
        }
        table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("New"));
        table.fieldByName(u"OBR").setAsBoolean(true);
        table.post();
    }
    if (c.sorted) {
        table.setSortFields(QStringLiteral("NAME_EN"));
        table.sort();
    }
    table.first();
    if (c.adder == Adder::Map) {
        MAPSEARCHEDIT()->setChecked(true);
        TrackBar1()->setValue(10);
        scripted_.answer(Prompts::Button::Yes);
        rightPress({3, 30});
    } else {
        main_->N1Click();
    }

    // The twin is a sixth record, so the add makes seven.
    ASSERT_EQ(table.recordCount(), c.twin ? 7 : 6);
    EXPECT_EQ(table.fieldByName(u"NAME_EN").asString(), QStringLiteral("New"));
    ASSERT_FALSE(table.fieldByName(u"OBR").isNull());
    // OBR tells the new point, false, from the twin, true, which shares its name and position.
    EXPECT_FALSE(table.fieldByName(u"OBR").asBoolean()); // not the twin
    EXPECT_EQ(table.fieldByName(u"X").isNull(), c.adder == Adder::Popup);
    // The grid's current row must follow the table's current record after the add.
    EXPECT_EQ(DBMAP()->currentIndex().row(), table.currentRow());
}

INSTANTIATE_TEST_SUITE_P(Adds, NewPoint,
                         ::testing::Values(NewPointCase{"MapSorted", Adder::Map, true, false},
                                           NewPointCase{"MapTwin", Adder::Map, false, true},
                                           NewPointCase{"MapSortedTwin", Adder::Map, true, true},
                                           NewPointCase{"PopupUnsorted", Adder::Popup, false,
                                                        false},
                                           NewPointCase{"PopupSorted", Adder::Popup, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MapWindow, AddModeRefusesAClosedTable)
{
    openPicture(QSize(100, 100));
    main_->pointTable().close();
    MAPSEARCHEDIT()->setChecked(true);
    rightPress({5, 5});
    // The refusal is the only Message-kind prompt shown.
    EXPECT_EQ(messages(), QStringList{QStringLiteral("База Закрыта")});
    // The table still reports a filter after the refused press.
    EXPECT_TRUE(main_->pointTable().filtered());
}

// What examples/README.md says of the example map.
TEST_F(MapWindow, TheExampleMapOpensWithItsBaseWhenTheBaseFolderIsThePictures)
{
    // KELVORA_EXAMPLES_DIR comes from the build as the folder of example files.
    const QString examples = QStringLiteral(KELVORA_EXAMPLES_DIR);
    const QString picture = examples + QStringLiteral("/isle-of-kelvora.jpg");
    PointTable& table = main_->pointTable();

    // The first-start base folder, beside the program, has no such base.
    Fsettings->BASEPATHSPECIAL()->setChecked(true);
    // The base folder is the program's folder plus bases.
    Fsettings->DirectoryEdit1()->setText(main_->exeDir() + QStringLiteral("bases"));
    // The base opens once the visible part of the map is decoded.
    const auto waitForDecode = [&] {
        return QTest::qWaitFor([&] { return !main_->mapCommands().pictureDecoding(); }, 30000);
    };
    scripted_.chooseFile(picture);
    main_->mapCommands().ToolButton1Click();
    // The size is known from the header before the decode ends.
    ASSERT_EQ(IMGMAP()->pictureSize(), QSize(1400, 1000));
    ASSERT_TRUE(waitForDecode());
    ASSERT_TRUE(table.isOpen());
    // That folder has no base of the map's name, so the table opens empty.
    EXPECT_EQ(table.recordCount(), 0);

    // With BASEPATHISPICT checked again, the same open looks beside the example picture.
    Fsettings->BASEPATHISPICT()->setChecked(true);
    scripted_.chooseFile(picture);
    main_->mapCommands().ToolButton1Click();
    ASSERT_TRUE(waitForDecode());
    EXPECT_EQ(main_->pointBase().fileName(), examples + QStringLiteral("/isle-of-kelvora.Lorvet"));
    // The example base beside the picture holds six points.
    EXPECT_EQ(table.recordCount(), 6);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(MapWindow, GoToPointWithoutAPictureFails)
{
    // With no picture open, GoToPoint reports its message instead of showing the marker.
    main_->mapCommands().GoToPoint(10, 10);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("Поиск не удаля!")});
    EXPECT_FALSE(TARGET()->isVisible());
}

TEST_F(MapWindow, MarkerBlinksFiveTimesAndHidesAtTheNinthChange)
{
    openPicture(QSize(400, 300));
    main_->mapCommands().GoToPoint(100, 100);
    TargetMarker* marker = TARGET();
    ASSERT_TRUE(marker->isVisible());
    ASSERT_TRUE(marker->isRunning());
    EXPECT_EQ(main_->mapCommands().blinkCount(), 0);
    // GoToPoint(100, 100) on a 400 x 300 picture puts the marker's corner 25 up and left, at (75,
    // 75).
    EXPECT_EQ(marker->pos(), QPoint(75, 75)); // a small picture: no scrolling
    QList<int> frames;
    for (int tick = 0; tick < 8; ++tick) {
        // Ticking by hand drives the blink without waiting for the timer; each tick flips the
        // frame.
        marker->tick();
        frames << marker->frame();
        ASSERT_TRUE(marker->isVisible()) << tick;
    }
    EXPECT_EQ(frames, (QList<int>{1, 0, 1, 0, 1, 0, 1, 0}));
    // The ninth change hides the marker, stops it and leaves frame 0.
    marker->tick();
    EXPECT_FALSE(marker->isVisible());
    EXPECT_FALSE(marker->isRunning());
    EXPECT_EQ(marker->frame(), 0);
    // At least nine, since the real timer may add ticks of its own while the loop runs.
    EXPECT_GE(main_->mapCommands().blinkCount(), 9);

    // The real timer does the same within about a second.
    main_->mapCommands().GoToPoint(200, 150);
    EXPECT_TRUE(marker->isVisible());
    // Up to five seconds is allowed for the timer-driven blink to finish and hide the marker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !marker->isVisible(); }, 5000));
    EXPECT_FALSE(marker->isRunning());
}

} // namespace
} // namespace kelvora
