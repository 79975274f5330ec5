// The main window while a JPEG map is still being decoded: the picture's
// size at once, the map usable meanwhile, another open or closing stopping
// the decode, and a decode failing part way.
#include "basefile.h"
#include "mainwindow.h"
#include "pictureload.h"
#include "testpictures.h"
#include "testpoints.h"
#include "tfsettings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRadioButton>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace kelvora {
namespace {

using namespace test;

// Holds every decode at its first band ending at or past `holdAt` rows
// until released or stopped; a hold that neither ends within the bound
// counts as a hang.
class DecodeHold
{
public:
    DecodeHold()
    {
        PictureLoad::setBandHook([this](int rows, const std::stop_token& stop) {
            if (rows < holdAt.load())
                return;
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            std::stop_callback wake(stop, [this] {
                std::lock_guard inner(mutex_);
                changed_.notify_all();
            });
            if (!changed_.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return released_ || stop.stop_requested(); }))
                hung_ = true;
            else if (stop.stop_requested())
                ++stopped_;
        });
    }
    ~DecodeHold() { PictureLoad::setBandHook({}); }

    // Waits until a decode is held, then delivers the bands reported
    // before it to the window.
    bool waitHeld(int count = 1)
    {
        const bool ok = QTest::qWaitFor(
            [&] {
                std::lock_guard lock(mutex_);
                return held_ >= count;
            },
            30000);
        QCoreApplication::processEvents();
        return ok;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int stopped() const
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    bool hung() const
    {
        std::lock_guard lock(mutex_);
        return hung_;
    }

    std::atomic<int> holdAt{INT_MAX};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    int stopped_ = 0;
    bool released_ = false;
    bool hung_ = false;
};

class MapDecode : public ::testing::Test, public MainWindowHarness
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        Fsettings->BASEOPENWITHIMG()->setChecked(true);
        Fsettings->BASEPATHISPICT()->setChecked(true);
        Fsettings->MAPREFRESH()->setChecked(false);
        // The window's map area must be shorter than the rows the tests
        // hold a decode at.
        ASSERT_LT(ScrollBox1()->viewport()->height(), 900);
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A base of `count` points beside the pictures.
    void writeBase(const QString& name, int count)
    {
        PointTable source(QStringLiteral("source"));
        fillNumbered(source, count);
        saveToFile(source, dir_.filePath(name), BaseFileFormat());
    }

    void open(const QString& path)
    {
        scripted_.chooseFile(path);
        main_->mapCommands().ToolButton1Click();
    }

    bool waitForDecodeEnd()
    {
        return QTest::qWaitFor([&] { return !main_->mapCommands().pictureDecoding(); }, 30000);
    }

    // The map as drawn, at the shown size.
    QImage shown() const { return IMGMAP()->grab().toImage(); }
    QRgb background() const { return IMGMAP()->palette().window().color().rgb(); }
    bool rowIsBackground(const QImage& image, int y) const
    {
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background())
                return false;
        return true;
    }

    QStringList errors() const { return scripted_.textsOf(ScriptedPrompts::Kind::Error); }

    QTemporaryDir dir_;
};

// The size and the scroll range come from the header; zoom, go-to and a
// right press work while the rows arrive, the undecoded part showing the
// background; the base of the same name opens once the visible part is
// drawn, and the search filter set meanwhile applies to it.
TEST_F(MapDecode, TheMapIsUsableWhileItFillsIn)
{
    DecodeHold hold;
    hold.holdAt = 1024;
    const QByteArray jpeg = encodeJpeg(detailed(640, 3000), 90);
    writeBase(QStringLiteral("big.Lorvet"), 40); // points (i, 10 i)
    open(write(QStringLiteral("big.jpg"), jpeg));

    EXPECT_EQ(Label3()->text(), QStringLiteral("640 x 3000"));
    EXPECT_EQ(IMGMAP()->size(), QSize(640, 3000));
    EXPECT_EQ(scrollMaximum().y(), 3000 - ScrollBox1()->viewport()->height());
    ASSERT_TRUE(hold.waitHeld());
    ASSERT_TRUE(main_->mapCommands().pictureDecoding());
    // The visible part is drawn, so the base has been opened.
    EXPECT_TRUE(main_->pointTable().isOpen());
    EXPECT_EQ(main_->pointBase().fileName(), dir_.filePath(QStringLiteral("big.Lorvet")));

    const QImage partly = shown();
    EXPECT_FALSE(rowIsBackground(partly, 10));
    EXPECT_TRUE(rowIsBackground(partly, 2000));

    ToolButton2()->click(); // 50 %
    EXPECT_EQ(IMGMAP()->size(), QSize(320, 1500));
    EXPECT_TRUE(rowIsBackground(shown(), 1000));
    main_->mapCommands().GoToPoint(300, 2800);
    EXPECT_TRUE(TARGET()->isVisible());
    // A right press at view (10, 100) is image (20, 200): point 20 alone.
    TrackBar1()->setValue(10);
    MAPSEARCH()->click();
    QTest::mousePress(IMGMAP(), Qt::RightButton, Qt::NoModifier, QPoint(10, 100));
    QTest::mouseRelease(IMGMAP(), Qt::RightButton, Qt::NoModifier, QPoint(10, 100));
    EXPECT_EQ(Label4()->text(), QStringLiteral("20 x 200"));
    EXPECT_EQ(main_->pointTable().recordCount(), 1);
    EXPECT_TRUE(main_->mapCommands().pictureDecoding());

    hold.release();
    ASSERT_TRUE(waitForDecodeEnd());
    EXPECT_FALSE(hold.hung());
    EXPECT_TRUE(IMGMAP()->picture().isComplete());
    EXPECT_EQ(IMGMAP()->size(), QSize(320, 1500)); // the zoom chosen meanwhile stays
    EXPECT_FALSE(rowIsBackground(shown(), 1400));
    EXPECT_EQ(main_->pointTable().recordCount(), 1);
    EXPECT_TRUE(errors().isEmpty());
}

// Opening another picture stops the decode still running; nothing of it
// arrives afterwards, and the second picture is whole.
TEST_F(MapDecode, AnotherOpenStopsTheDecode)
{
    DecodeHold hold;
    hold.holdAt = 1024;
    open(write(QStringLiteral("first.jpg"), encodeJpeg(detailed(640, 3000), 90)));
    ASSERT_TRUE(hold.waitHeld());

    hold.holdAt = INT_MAX; // the second runs through
    const QByteArray second = encodeJpeg(detailed(300, 200), 90, JpegLayout::Progressive);
    open(write(QStringLiteral("second.jpg"), second));
    EXPECT_EQ(hold.stopped(), 1);
    EXPECT_EQ(Label3()->text(), QStringLiteral("300 x 200"));
    ASSERT_TRUE(waitForDecodeEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(IMGMAP()->picture().size(), QSize(300, 200));
    EXPECT_TRUE(IMGMAP()->picture().isComplete());
    EXPECT_EQ(main_->pointBase().fileName(), dir_.filePath(QStringLiteral("second.Lorvet")));
    EXPECT_FALSE(hold.hung());
    EXPECT_TRUE(errors().isEmpty());
}

// A file cut short fails part way: its message in the error box, and the
// map as an undecodable picture leaves it, the picture before with its
// zoom; the base of the same name is closed unless it was changed meanwhile.
struct FailCase
{
    const char* name;
    bool editBase;
};

class MapDecodeFailure : public MapDecode, public ::testing::WithParamInterface<FailCase>
{
};

TEST_P(MapDecodeFailure, LeavesThePictureBefore)
{
    const FailCase c = GetParam();
    open(write(QStringLiteral("before.bmp"), encodeWithQt(detailed(500, 400), "bmp")));
    ToolButton2()->click();
    ASSERT_EQ(IMGMAP()->size(), QSize(250, 200));

    DecodeHold hold;
    hold.holdAt = 1024;
    writeBase(QStringLiteral("short.Lorvet"), 5);
    QByteArray jpeg = encodeJpeg(detailed(640, 3000), 90);
    jpeg.truncate(jpeg.size() * 8 / 10);
    open(write(QStringLiteral("short.jpg"), jpeg));
    ASSERT_TRUE(hold.waitHeld());
    EXPECT_EQ(Label3()->text(), QStringLiteral("640 x 3000"));
    ASSERT_TRUE(main_->pointTable().isOpen());
    if (c.editBase) {
        PointTable& table = main_->pointTable();
        table.append();
        table.fieldByName(u"X").setAsInteger(7);
        table.post();
    }
    hold.release();
    ASSERT_TRUE(waitForDecodeEnd());

    EXPECT_EQ(errors(),
              QStringList{QStringLiteral("Картинка %1 не открыта: файл поврежден или его "
                                         "формат не поддерживается (Damaged JPEG picture)")
                              .arg(dir_.filePath(QStringLiteral("short.jpg")))});
    EXPECT_EQ(IMGMAP()->picture().size(), QSize(500, 400));
    EXPECT_TRUE(IMGMAP()->picture().isComplete());
    EXPECT_EQ(Label3()->text(), QStringLiteral("500 x 400"));
    EXPECT_EQ(IMGMAP()->size(), QSize(250, 200));
    EXPECT_TRUE(ToolButton2()->isChecked());
    EXPECT_FALSE(rowIsBackground(shown(), 150));
    if (c.editBase) {
        EXPECT_TRUE(main_->pointTable().isOpen());
        EXPECT_EQ(main_->pointTable().recordCount(), 6);
        EXPECT_EQ(main_->pointBase().fileName(), dir_.filePath(QStringLiteral("short.Lorvet")));
    } else {
        EXPECT_FALSE(main_->pointTable().isOpen());
        EXPECT_TRUE(main_->pointBase().fileName().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Bases, MapDecodeFailure,
                         ::testing::Values(FailCase{"unchanged", false}, FailCase{"edited", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing the window stops the decode at once; the windows then go with
// nothing left running.
TEST_F(MapDecode, ClosingStopsTheDecode)
{
    DecodeHold hold;
    hold.holdAt = 1024;
    open(write(QStringLiteral("big.jpg"), encodeJpeg(detailed(640, 3000), 90)));
    ASSERT_TRUE(hold.waitHeld());
    EXPECT_TRUE(main_->close());
    EXPECT_EQ(hold.stopped(), 1);
    EXPECT_FALSE(main_->mapCommands().pictureDecoding());
    QCoreApplication::processEvents();
    forms_.reset();
    EXPECT_FALSE(hold.hung());
}

// The windows going while a decode runs (the program ending) stop it too.
TEST_F(MapDecode, TheWindowGoingStopsTheDecode)
{
    DecodeHold hold;
    hold.holdAt = 1024;
    open(write(QStringLiteral("big.jpg"),
               encodeJpeg(detailed(640, 3000), 90, JpegLayout::Progressive)));
    ASSERT_TRUE(hold.waitHeld());
    forms_.reset();
    EXPECT_EQ(hold.stopped(), 1);
    EXPECT_FALSE(hold.hung());
}

} // namespace
} // namespace kelvora
