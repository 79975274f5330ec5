// The point layer in the main window: drawn over the map at every zoom,
// following the grid's records and cursor; a click on a marker selects its
// record, a drag still pans; F9 and the settings key.
#include "mainwindow.h"
#include "settingsfile.h"
#include "testpoints.h"
#include "tfsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <cmath>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using namespace test;

class PointLayerWindow : public ::testing::Test, public MainWindowHarness
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // A picture without a base beside it: the table opens empty.
        Fsettings->BASEOPENWITHIMG()->setChecked(true);
        Fsettings->BASEPATHISPICT()->setChecked(true);
    }

    void openPicture(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(230, 230, 230));
        const QString path = dir_.filePath(QStringLiteral("map.bmp"));
        ASSERT_TRUE(image.save(path, "BMP"));
        scripted_.chooseFile(path);
        main_->mapCommands().ToolButton1Click();
        ASSERT_EQ(IMGMAP()->pictureSize(), size);
        ASSERT_TRUE(main_->pointTable().isOpen());
    }

    // The map control's pixels in `rect` as painted now.
    static QImage shot(const QRect& rect)
    {
        QCoreApplication::processEvents();
        return IMGMAP()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Whether the layer draws anything within `reach` of view pixel `at`:
    // the control painted with the layer against it painted without.
    static bool drawnNear(QPoint at, int reach)
    {
        const QRect rect(at - QPoint(reach, reach), QSize(2 * reach + 1, 2 * reach + 1));
        const QImage with = shot(rect);
        MAPPOINTS()->setChecked(false);
        const QImage without = shot(rect);
        MAPPOINTS()->setChecked(true);
        return with != without;
    }

    static QPoint viewOf(QPoint image)
    {
        const QSize native = IMGMAP()->pictureSize();
        const QSize shown = IMGMAP()->size();
        return {int(std::lround(double(image.x()) * shown.width() / native.width())),
                int(std::lround(double(image.y()) * shown.height() / native.height()))};
    }

    // Scrolls so that image point `at` is in the middle of the map area.
    static void bringIntoView(QPoint at)
    {
        const QPoint view = viewOf(at);
        const QSize client = ScrollBox1()->viewport()->size();
        setScroll(view - QPoint(client.width() / 2, client.height() / 2));
    }

    static bool gridShowsRow(int row)
    {
        const QRect cell = DBMAP()->visualRect(DBMAP()->model()->index(row, 0));
        return DBMAP()->viewport()->rect().intersects(cell);
    }

    QTemporaryDir dir_;
};

struct ZoomCase
{
    const char* name;
    const char* button;
    void (MapCommands::*command)();
};

void PrintTo(const ZoomCase& c, std::ostream* out)
{
    *out << c.name;
}

class PointLayerZoom : public PointLayerWindow, public ::testing::WithParamInterface<ZoomCase>
{
};

// Unnamed points, so that only markers are drawn: one far from the others,
// which a right press then filters out of the grid and off the map.
TEST_P(PointLayerZoom, DrawsTheListedRecordsWhereTheyAre)
{
    openPicture(QSize(2000, 1600));
    fill(main_->pointTable(), {{400, 300}, {1600, 1200}, {1640, 1240}});
    main_->pointTable().first();
    toolButton(GetParam().button)->setChecked(true);
    (main_->mapCommands().*GetParam().command)();

    const QPoint empty(1000, 800);
    for (const QPoint at : {QPoint(400, 300), QPoint(1600, 1200), empty}) {
        bringIntoView(at);
        SCOPED_TRACE(at.x());
        EXPECT_EQ(drawnNear(viewOf(at), 1), at != empty);
    }

    // A search round the pair leaves the lone point out of the grid and of
    // the map.
    TrackBar1()->setValue(100);
    bringIntoView({1600, 1200});
    QTest::mouseClick(IMGMAP(), Qt::RightButton, Qt::NoModifier, viewOf({1620, 1220}));
    ASSERT_EQ(main_->pointTable().recordCount(), 2);
    EXPECT_TRUE(drawnNear(viewOf({1600, 1200}), 1));
    bringIntoView({400, 300});
    EXPECT_FALSE(drawnNear(viewOf({400, 300}), 1));
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, PointLayerZoom,
    ::testing::Values(ZoomCase{"Full", "ToolButton3", &MapCommands::ToolButton3Click},
                      ZoomCase{"Half", "ToolButton2", &MapCommands::ToolButton2Click},
                      ZoomCase{"ThreeQuarters", "ToolButton4", &MapCommands::ToolButton4Click},
                      ZoomCase{"Fit", "ToolButton5", &MapCommands::ToolButton5Click}),
    [](const auto& info) { return std::string(info.param.name); });

// The current record's marker is the larger one, and moves with the grid's
// cursor.
TEST_F(PointLayerWindow, TheCurrentMarkerFollowsTheGridsCursor)
{
    openPicture(QSize(1000, 800));
    fill(main_->pointTable(), {{300, 300}, {600, 300}});
    PointTable& table = main_->pointTable();
    table.first();
    // A ring just beyond an ordinary marker's reach, within the current one's.
    const auto ringDrawn = [](QPoint centre) {
        bringIntoView(centre);
        const QImage with = shot(QRect(centre - QPoint(7, 7), QSize(15, 15)));
        MAPPOINTS()->setChecked(false);
        const QImage without = shot(QRect(centre - QPoint(7, 7), QSize(15, 15)));
        MAPPOINTS()->setChecked(true);
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 15; ++x) {
                const int dx = x - 7, dy = y - 7;
                const int distance = dx * dx + dy * dy;
                if (distance >= 37 && distance <= 46 && with.pixel(x, y) != without.pixel(x, y))
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(ringDrawn({300, 300}));
    EXPECT_FALSE(ringDrawn({600, 300}));
    table.setCurrentRow(1);
    EXPECT_FALSE(ringDrawn({300, 300}));
    EXPECT_TRUE(ringDrawn({600, 300}));
}

// Points (i, 10 * i) named "P<i>": markers 10 pixels apart down a long
// picture, and far more rows than the grid shows.
class PointLayerClicks : public PointLayerWindow
{
protected:
    void SetUp() override
    {
        PointLayerWindow::SetUp();
        openPicture(QSize(1000, 10000));
        fillNumbered(main_->pointTable(), 1000);
        main_->pointTable().first();
        bringIntoView({700, 7000});
        QCoreApplication::processEvents();
    }
};

TEST_F(PointLayerClicks, AClickOnAMarkerMakesItsRecordCurrentAndTheGridScrollsToIt)
{
    ASSERT_FALSE(gridShowsRow(700));
    const QPoint start = scroll();
    QTest::mouseClick(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(701, 7001));
    EXPECT_EQ(main_->pointTable().currentRow(), 700);
    EXPECT_EQ(nameAt(main_->pointTable()), QStringLiteral("P700"));
    EXPECT_EQ(DBMAP()->currentIndex().row(), 700);
    EXPECT_TRUE(gridShowsRow(700));
    EXPECT_EQ(scroll(), start);

    // Between two markers, out of reach of both: nothing changes.
    QTest::mouseClick(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(720, 7045));
    EXPECT_EQ(main_->pointTable().currentRow(), 700);
    EXPECT_TRUE(scripted_.texts().isEmpty());
}

TEST_F(PointLayerClicks, ADragFromAMarkerPansAsBeforeAndSelectsNothing)
{
    const QPoint start = scroll();
    QTest::mousePress(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 7000));
    QTest::mouseRelease(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(730, 6980));
    EXPECT_EQ(scroll(), start + QPoint(-30, 20));
    EXPECT_EQ(main_->pointTable().currentRow(), 0);
}

TEST_F(PointLayerClicks, WithTheLayerHiddenAClickSelectsNothing)
{
    press(Qt::Key_F9);
    ASSERT_FALSE(MAPPOINTS()->isChecked());
    QTest::mouseClick(IMGMAP(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 7000));
    EXPECT_EQ(main_->pointTable().currentRow(), 0);
}

TEST_F(PointLayerClicks, HoveringAMarkerShowsBothNamesAndTheDescription)
{
    PointTable& table = main_->pointTable();
    table.setCurrentRow(700);
    table.edit();
    table.fieldByName(u"NAME_RUS").setAsString(QStringLiteral("Семисотая"));
    table.fieldByName(u"DESC").setAsString(QStringLiteral("Колодец у дороги"));
    table.post();
    table.first();

    const auto hover = [](QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, IMGMAP()->mapToGlobal(at));
        QApplication::sendEvent(IMGMAP(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Out of reach of every marker first: a tooltip fades rather than goes.
    EXPECT_TRUE(hover({720, 7045}).isEmpty());
    const QString text = hover({700, 7001});
    EXPECT_TRUE(text.contains(QStringLiteral("P700"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Семисотая"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Колодец у дороги"))) << text.toStdString();
    QToolTip::hideText();
}

// F9 toggles the layer once, whichever control has the focus; the grid,
// which has it here, does nothing with the key.
TEST_F(PointLayerWindow, F9TogglesTheLayer)
{
    EXPECT_TRUE(MAPPOINTS()->isChecked());
    EXPECT_TRUE(MAPPOINTS()->isCheckable());
    fillNumbered(main_->pointTable(), 30);
    main_->pointTable().setCurrentRow(5);
    DBMAP()->setFocus();
    ASSERT_EQ(main_->focusWidget(), DBMAP());
    press(Qt::Key_F9);
    EXPECT_FALSE(MAPPOINTS()->isChecked());
    EXPECT_EQ(main_->pointTable().currentRow(), 5);
    press(Qt::Key_F9);
    EXPECT_TRUE(MAPPOINTS()->isChecked());
    EXPECT_TRUE(scripted_.shown().isEmpty());
}

// The settings window stores the real window's toggle in its own section
// and the next start restores it.
TEST_F(PointLayerWindow, TheToggleIsKeptInTheSettingsFile)
{
    SettingsFile file(dir_.filePath(QStringLiteral("settings.ini")));
    {
        TFsettings window(file, main_->settingsControls());
        window.FSOkClick();
        QFile written(file.fileName());
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_FALSE(written.readAll().contains("pointlayer"));
        press(Qt::Key_F9);
        window.FSOkClick();
    }
    QFile written(file.fileName());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().endsWith("[pointlayer]\nvisible=0\n"));

    press(Qt::Key_F9);
    ASSERT_TRUE(MAPPOINTS()->isChecked());
    const TFsettings restored(file, main_->settingsControls());
    EXPECT_FALSE(MAPPOINTS()->isChecked());
}

} // namespace
} // namespace kelvora
