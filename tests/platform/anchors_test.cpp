#include "anchors.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(Anchors, KeepDistancesAndStretch)
{
    QWidget container;
    container.resize(300, 200);
    QWidget fixed(&container);
    QWidget right(&container);
    QWidget wide(&container);
    QWidget all(&container);
    QWidget foot(&container);
    Anchors anchors(&container, QSize(300, 200));
    container.show(); // a hidden widget holds its resize events back
    anchors.add(&fixed, QRect(10, 10, 50, 20));
    anchors.add(&right, QRect(240, 10, 50, 20), Qt::TopEdge | Qt::RightEdge);
    anchors.add(&wide, QRect(10, 40, 280, 20), Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);
    anchors.add(&all, QRect(10, 70, 280, 80),
                Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    anchors.add(&foot, QRect(0, 160, 300, 40), Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);

    container.resize(400, 260);
    EXPECT_EQ(fixed.geometry(), QRect(10, 10, 50, 20));
    EXPECT_EQ(right.geometry(), QRect(340, 10, 50, 20));
    EXPECT_EQ(wide.geometry(), QRect(10, 40, 380, 20));
    EXPECT_EQ(all.geometry(), QRect(10, 70, 380, 140));
    EXPECT_EQ(foot.geometry(), QRect(0, 220, 400, 40));

    // Shrunk past its margins a stretched child keeps no negative size.
    container.resize(10, 10);
    EXPECT_EQ(all.width(), 0);
    EXPECT_EQ(all.height(), 0);
}

// A small dialog drawn for a narrow font: a caption, a field after it, a
// check box at the right, a stretching memo-like field and an OK button.
class GrowingWindow : public ::testing::Test
{
protected:
    static constexpr Qt::Edges left = Qt::TopEdge | Qt::LeftEdge;
    static constexpr Qt::Edges right = Qt::TopEdge | Qt::RightEdge;
    static constexpr Qt::Edges both = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge;

    void build(const QString& caption)
    {
        label.setText(caption);
        anchors.add(&label, QPoint(8, 12));
        anchors.add(&field, QRect(60, 8, 100, 21), left);
        anchors.add(&flag, QRect(200, 8, 92, 17), right);
        anchors.add(&wide, QRect(8, 40, 284, 21), both);
        anchors.add(&ok, QRect(217, 70, 75, 25), right);
    }

    QWidget window;
    QLabel label{&window};
    QLineEdit field{&window};
    QCheckBox flag{QStringLiteral("Flag"), &window};
    QLineEdit wide{&window};
    QPushButton ok{QStringLiteral("OK"), &window};
    Anchors anchors{&window, QSize(300, 100), Anchors::Sizing::AtLeastDesign};
};

TEST_F(GrowingWindow, KeepsTheDesignWhenTheCaptionsFit)
{
    build(QStringLiteral("X:"));
    ASSERT_LT(label.sizeHint().width(), 52);
    ASSERT_LE(flag.sizeHint().width(), 92);
    EXPECT_EQ(window.width(), 300);
    EXPECT_EQ(window.minimumWidth(), window.maximumWidth());
    EXPECT_EQ(field.geometry(), QRect(60, 8, 100, 21));
    EXPECT_EQ(flag.geometry(), QRect(200, 8, 92, 17));
    EXPECT_EQ(wide.geometry(), QRect(8, 40, 284, 21));
    EXPECT_EQ(ok.geometry(), QRect(217, 70, 75, 25));
}

TEST_F(GrowingWindow, AWideCaptionPushesItsRowAndTheWindowGrows)
{
    build(QStringLiteral("A caption far wider than the design left room for:"));
    const int caption = label.sizeHint().width();
    ASSERT_GT(8 + caption + 4, 60);
    // The field moves to just after the caption, the check box after the
    // field (keeping its designed gap) and the window grows by what passes
    // its right margin; the field keeps its width.
    EXPECT_EQ(field.geometry(), QRect(8 + caption + 4, 8, 100, 21));
    EXPECT_EQ(flag.x(), field.geometry().right() + 1 + 40);
    EXPECT_EQ(window.width() - flag.geometry().right() - 1, 8);
    EXPECT_EQ(window.minimumWidth(), window.maximumWidth());
    // What is anchored to the right follows the window's new edge.
    EXPECT_EQ(wide.geometry(), QRect(8, 40, window.width() - 16, 21));
    EXPECT_EQ(ok.geometry(), QRect(window.width() - 83, 70, 75, 25));
    // The caption is at least as wide as its text, and level with its field.
    EXPECT_GE(label.width(), caption);
    EXPECT_NEAR(label.geometry().center().y(), 18, 2);
}

TEST(Anchors, ARightAnchoredCaptionGrowsToTheLeftUpToTheCaptionBeforeIt)
{
    QWidget window;
    QLabel caption(QStringLiteral("Inet:"), &window);
    QCheckBox flag(QStringLiteral("A longer flag"), &window);
    Anchors anchors(&window, QSize(300, 40), Anchors::Sizing::AtLeastDesign);
    anchors.add(&caption, QPoint(8, 8));
    anchors.add(&flag, QRect(200, 8, 92, 17), Qt::TopEdge | Qt::RightEdge);
    ASSERT_GT(flag.sizeHint().width(), 92);
    ASSERT_LT(8 + caption.sizeHint().width() + 4 + flag.sizeHint().width(), 292);
    EXPECT_EQ(window.width(), 300);
    EXPECT_EQ(flag.geometry().right(), 291);
    EXPECT_EQ(flag.width(), flag.sizeHint().width());

    // Once it reaches the caption the window grows instead.
    flag.setText(QStringLiteral("A flag caption that takes far more room than the window has"));
    anchors.apply();
    EXPECT_EQ(flag.x(), caption.geometry().right() + 1 + 4);
    EXPECT_EQ(window.width(), flag.geometry().right() + 1 + 8);
}

TEST_F(GrowingWindow, ALargerFontRefitsFromTheDesign)
{
    build(QStringLiteral("Name:"));
    const int before = window.width();
    QFont larger = window.font();
    larger.setPointSizeF(larger.pointSizeF() * 3);
    window.setFont(larger);
    EXPECT_GE(field.x(), 8 + label.sizeHint().width());
    EXPECT_GE(flag.width(), flag.sizeHint().width());
    EXPECT_GT(window.width(), before);
    // And back: the design is the least, not a record of the largest.
    larger.setPointSizeF(larger.pointSizeF() / 3);
    window.setFont(larger);
    EXPECT_EQ(window.width(), before);
}

TEST(Anchors, TextSetLaterIsHeldWhole)
{
    QWidget panel;
    panel.resize(200, 40);
    QLabel caption(&panel);
    QWidget bar(&panel);
    Anchors anchors(&panel, QSize(200, 40));
    anchors.add(&caption, QRect(8, 8, 40, 16));
    anchors.add(&bar, QRect(52, 8, 140, 17), Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);
    panel.show();
    caption.setText(QStringLiteral("Much longer than forty pixels"));
    QCoreApplication::processEvents(); // the label asks its parent for room
    EXPECT_GE(caption.width(), caption.sizeHint().width());
    // The bar after it gives way, keeping its right edge.
    EXPECT_EQ(bar.x(), caption.geometry().right() + 1 + 4);
    EXPECT_EQ(bar.geometry().right(), 191);
}

TEST(Anchors, WidestTextIsKeptBeforeItIsShown)
{
    QWidget panel;
    panel.resize(200, 40);
    QLabel radius(QStringLiteral("Radius: 1"), &panel);
    QWidget bar(&panel);
    Anchors anchors(&panel, QSize(200, 40));
    anchors.add(&radius, QPoint(8, 8), Qt::TopEdge | Qt::LeftEdge,
                {QStringLiteral("Radius: 100000")});
    anchors.add(&bar, QRect(40, 8, 150, 17), Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);
    const int x = bar.x();
    radius.setText(QStringLiteral("Radius: 100000"));
    EXPECT_GE(radius.width(), radius.sizeHint().width());
    anchors.apply();
    EXPECT_EQ(bar.x(), x); // nothing moves as the number grows
}

TEST(Anchors, BoxesThatEndTogetherGrowTogether)
{
    QWidget window;
    QGroupBox top(QStringLiteral("Top"), &window);
    QGroupBox bottom(QStringLiteral("Bottom"), &window);
    QLabel line(QStringLiteral("A line of help far wider than its box was drawn for"), &bottom);
    Anchors inner(&bottom, QSize(100, 50), Anchors::Sizing::AtLeastDesign);
    inner.add(&line, QPoint(8, 16));
    Anchors outer(&window, QSize(220, 130), Anchors::Sizing::AtLeastDesign);
    outer.add(&top, QRect(8, 8, 100, 50), Qt::TopEdge | Qt::LeftEdge);
    outer.add(&bottom, QRect(8, 64, 100, 50), Qt::TopEdge | Qt::LeftEdge);
    EXPECT_GE(bottom.width(), 8 + line.sizeHint().width() + 8);
    EXPECT_EQ(top.width(), bottom.width());
    EXPECT_GE(line.width(), line.sizeHint().width());
}

TEST(Anchors, StackedCaptionsDoNotOverlap)
{
    QWidget panel;
    QLabel upper(QStringLiteral("Upper"), &panel);
    QLabel lower(QStringLiteral("Lower"), &panel);
    QFont tall = panel.font();
    tall.setPixelSize(24);
    panel.setFont(tall);
    Anchors anchors(&panel, QSize(200, 60));
    // Drawn 13 pixels apart, a line of the design's font.
    anchors.add(&upper, QPoint(8, 8));
    anchors.add(&lower, QPoint(8, 21));
    ASSERT_GT(upper.height(), 13);
    EXPECT_GT(lower.y(), upper.geometry().bottom());
}

} // namespace
} // namespace kelvora
