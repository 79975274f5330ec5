/*
 * Checks the about window built by TFabout: a fixed-size tool window with only a close box, group
 * boxes and plain-text labels at their designed places that widen only as far as their text needs,
 * a banner picture, and two link labels that end at a fixed inset from their box's right edge. It
 * also checks LinkLabel on its own: a pointing cursor and opening happen only over the text, and
 * only some target forms are opened. Opening a link is observed through the texts that
 * ScopedPrompts records under its Link kind. Each test builds a fresh fixture, so no window state
 * carries from one test to the next.
 */
#include "linklabel.h"
#include "scriptedprompts.h"
#include "tfabout.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

// Each test gets its own window. The prompt recorder is declared before the window, so it is
// constructed first and destroyed last, and it exists for the window's whole life.
class AboutWindow : public ::testing::Test
{
protected:
    // Sends the press straight to the widget with sendEvent, so the handler runs before this
    // returns and nothing waits in the event queue. The same button is passed as both the event's
    // button and its held-buttons state, which is what a real press reports.
    static void press(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), widget->mapToGlobal(QPointF(at)),
                          button, button, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
    static void move(QWidget* widget, QPoint at)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    ScopedPrompts scripted_;
    TFabout about_;
};

TEST_F(AboutWindow, IsAFixedToolWindowWithOnlyACloseBox)
{
    // The window type is compared after masking with WindowType_Mask, because the flags also carry
    // hint bits that would spoil a plain equality.
    EXPECT_EQ(about_.windowTitle(), QStringLiteral("О программе / Помощь"));
    // The designed size, wider only as far as the desktop font's lines need.
    EXPECT_GE(about_.width(), 680);
    // Only the height is exact. The width may grow with the desktop font, so it is checked only
    // from below.
    EXPECT_EQ(about_.height(), 397);
    // Equal minimum, maximum and current sizes mean the user cannot resize the window.
    EXPECT_EQ(about_.minimumSize(), about_.size());
    EXPECT_EQ(about_.maximumSize(), about_.size());
    const Qt::WindowFlags flags = about_.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
}

TEST_F(AboutWindow, GroupBoxesStandAtTheirPlacesWithTheirTitles)
{
    struct Box
    {
        QGroupBox* box;
        QWidget* parent;
        QRect place;
        QString title;
    };
    // Places are relative to each box's parent widget. Boxes 3 to 5 sit inside GroupBox2, so their
    // coordinates are measured from that box, not from the window.
    const Box boxes[] = {
        {about_.GroupBox1, &about_, QRect(8, 0, 329, 185), QStringLiteral("О программе")},
        {about_.GroupBox2, &about_, QRect(344, 8, 329, 385), QStringLiteral("Краткая помощь")},
        {about_.GroupBox3, about_.GroupBox2, QRect(8, 16, 313, 121),
         QStringLiteral("Перемещение по карте")},
        {about_.GroupBox4, about_.GroupBox2, QRect(8, 144, 313, 73), QStringLiteral("Действия")},
        {about_.GroupBox5, about_.GroupBox2, QRect(8, 224, 313, 137),
         QStringLiteral("Горячие клавиши")},
        {about_.GroupBox6, &about_, QRect(8, 192, 329, 201),
         QStringLiteral("Правила добавления точек в базу")},
    };
    for (const Box& b : boxes) {
        ASSERT_NE(b.box, nullptr);
        EXPECT_EQ(b.box->parentWidget(), b.parent) << b.box->objectName().toStdString();
        SCOPED_TRACE(b.box->objectName().toStdString());
        // Boxes keep their places and heights and widen only to hold their
        // lines whole; the right column moves over by what the left one grew.
        const int leftGrow = about_.GroupBox1->width() - 329;
        // Only GroupBox2 moves sideways, because it is the only right-column box placed in window
        // coordinates. The nested boxes move along with it, and GroupBox6 is in the left column.
        // For example, if GroupBox1 grew to 349, then leftGrow is 20 and GroupBox2 is expected at
        // (364, 8).
        const int shift = b.box == about_.GroupBox2 ? leftGrow : 0;
        EXPECT_EQ(b.box->pos(), b.place.topLeft() + QPoint(shift, 0));
        EXPECT_EQ(b.box->height(), b.place.height());
        EXPECT_GE(b.box->width(), b.place.width());
        for (QWidget* child : b.box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Nested group boxes are checked by their actual width, which is already bounded from
            // below. Other children are checked by sizeHint, which is the width their text needs,
            // so this proves each line fits inside the box.
            const int width =
                qobject_cast<QGroupBox*>(child) ? child->width() : child->sizeHint().width();
            EXPECT_LE(child->x() + width, b.box->width()) << child->objectName().toStdString();
        }
        EXPECT_EQ(b.box->title(), b.title);
    }
    // right() + 1 is the first pixel past the box, and a 7-pixel margin must follow it. At the
    // designed sizes this gives 344 + 329 + 7 = 680, the smallest window width allowed above.
    EXPECT_EQ(about_.GroupBox2->geometry().right() + 1 + 7, about_.width());
}

TEST_F(AboutWindow, EveryLabelHoldsItsTextLineByLineAtItsPlace)
{
    struct Text
    {
        QLabel* label;
        QWidget* parent;
        QPoint at;
        bool bold;
        QStringList lines;
    };
    // A double quote, used to build the lines that quote a name.
    const QString q = QStringLiteral("\"");
    // Runs of leading or inner spaces are built with an explicit count, because the labels are
    // plain text and every space must match. Label9 expects a single empty line, which is what an
    // empty text gives after splitting.
    const Text texts[] = {
        {about_.Label4,
         about_.GroupBox1,
         {16, 136},
         true,
         {QStringLiteral("Relese Date :"), QStringLiteral("01.12.2026"), QStringLiteral("V1.0")}},
        {about_.Label1, about_.GroupBox1, {128, 136}, true, {QStringLiteral("Inet:")}},
        {about_.Label2, about_.GroupBox1, {117, 152}, true, {QStringLiteral("E-Mail:")}},
        {about_.Label3,
         about_.GroupBox3,
         {8, 16},
         false,
         {QStringLiteral("[Ctrl] + Клавишими 1-9 на цифровой части "),
          QString(11, QLatin1Char(' ')) + QStringLiteral("(при включенном NUM Lock)")}},
        {about_.Label5,
         about_.GroupBox3,
         {8, 43},
         false,
         {QStringLiteral("Мышкой: Нажмите левую кнопку, "),
          QString(16, QLatin1Char(' ')) +
              QStringLiteral("и, удерживая, переместите в другую точку")}},
        {about_.Label7,
         about_.GroupBox3,
         {8, 70},
         false,
         {QStringLiteral("Двойной клик по карте, если не в режиме 100% - "),
          QString(15, QLatin1Char(' ')) +
              QStringLiteral("Увеличение, перемещение в указанную точку")}},
        {about_.Label8,
         about_.GroupBox3,
         {8, 98},
         false,
         {QStringLiteral("Поиск точки из базы - F3 или двойной клик по записи")}},
        {about_.Label6,
         about_.GroupBox4,
         {8, 16},
         false,
         {QStringLiteral("Добавить точку: левой кнопкой мыши"),
          QStringLiteral("Поиск по базе:") + QString(3, QLatin1Char(' ')) +
              QStringLiteral("просто набирайте слово в том поле, "),
          QString(29, QLatin1Char(' ')) + QStringLiteral("в котором вы хотите найти"),
          QStringLiteral("Сортировка:") + QString(8, QLatin1Char(' ')) +
              QStringLiteral("Нажмите на заголовке поля")}},
        {about_.Label9, about_.GroupBox4, {8, 32}, false, {QString()}},
        {about_.Label10,
         about_.GroupBox5,
         {8, 16},
         false,
         {QStringLiteral("[Ctrl] + NUM 1-9") + QString(2, QLatin1Char(' ')) +
              QStringLiteral("+ (NUM Lock ON) - передвижение по карте"),
          QStringLiteral("F1 - Вызов этой справки"),
          QStringLiteral("F3 - Режим поиск ближайщих точек (Фильтр)"),
          QStringLiteral("F4 - Режим добавления точек"), QStringLiteral("F5 - Сброс фильтров"),
          QStringLiteral("F6 - Редактирование точки"),
          QStringLiteral("F7 - Поиск точки на карте из текущей записи"),
          QStringLiteral("F8 - Удаление точки"), QStringLiteral("F10 - Настройки")}},
        {about_.Label11,
         about_.GroupBox6,
         {8, 16},
         false,
         {QStringLiteral("1. Если название определяет точное место на карте, "),
          QString(4, QLatin1Char(' ')) +
              QStringLiteral("то указывайте точку центра значка условного обозначения"),
          QString(4, QLatin1Char(' ')) +
              QStringLiteral("(Пример : город, с указанным местоположением)"),
          QStringLiteral("2. Если точного местоположения нет, то указывайте точку"),
          QString(4, QLatin1Char(' ')) +
              QStringLiteral("левого нижнего угла первого символа названия"),
          QString(4, QLatin1Char(' ')) + QStringLiteral("(пример: Название моря, острова)"),
          QStringLiteral("3. Если название населенного пункта совпадает "),
          QString(4, QLatin1Char(' ')) + QStringLiteral("с названием местности или государства,"),
          QString(4, QLatin1Char(' ')) + QStringLiteral("то запись следует делать так:"),
          QString(4, QLatin1Char(' ')) + QStringLiteral("Наименование ORIGIN: ") + q +
              QStringLiteral("Название города, city") + q,
          QString(4, QLatin1Char(' ')) + QStringLiteral("Наименование RUS: ") + q +
              QStringLiteral("Название города") + q,
          QString(4, QLatin1Char(' ')) + QStringLiteral("Пример: Остров - ") + q +
              QStringLiteral("Schallsea") + q + QStringLiteral(","),
          QString(20, QLatin1Char(' ')) + QStringLiteral("город") + QString(3, QLatin1Char(' ')) +
              QStringLiteral("-") + QString(2, QLatin1Char(' ')) + q +
              QStringLiteral("Schallsea, city") + q}},
    };
    for (const Text& t : texts) {
        ASSERT_NE(t.label, nullptr);
        const std::string name = t.label->objectName().toStdString();
        EXPECT_EQ(t.label->parentWidget(), t.parent) << name;
        EXPECT_EQ(t.label->pos(), t.at) << name;
        EXPECT_EQ(t.label->font().bold(), t.bold) << name;
        EXPECT_EQ(t.label->textFormat(), Qt::PlainText) << name;
        EXPECT_FALSE(t.label->autoFillBackground()) << name;
        // Splitting keeps empty parts. A trailing newline would therefore add an extra empty line,
        // and the count check below would catch it.
        const QStringList lines = t.label->text().split(QLatin1Char('\n'));
        // A wrong line count ends the test here, before the loop can index past the shorter list.
        ASSERT_EQ(lines.size(), t.lines.size()) << name;
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], t.lines[i]) << name << " line " << i + 1;
    }
    // Label4 holds three lines, so it must be at least this large to show all of them.
    EXPECT_GE(about_.Label4->width(), 79);
    EXPECT_GE(about_.Label4->height(), 39);
}

TEST_F(AboutWindow, TheBannerIsOurOwnPictureAtItsPlace)
{
    ASSERT_NE(about_.Image2, nullptr);
    EXPECT_EQ(about_.Image2->parentWidget(), about_.GroupBox1);
    EXPECT_EQ(about_.Image2->geometry(), QRect(15, 13, 300, 120));
    const QPixmap banner = about_.Image2->pixmap();
    ASSERT_FALSE(banner.isNull());
    // The pixmap's own size equals the label's geometry, so the banner is shown at one-to-one
    // scale.
    EXPECT_EQ(banner.size(), QSize(300, 120));
    const QImage image = banner.toImage();
    // Not one flat colour: the name and the artwork are drawn on it.
    EXPECT_NE(image.pixel(5, 5), image.pixel(5, 115));
}

TEST_F(AboutWindow, LinksShowTheirAddressesAndEndAtTheirPlaces)
{
    ASSERT_NE(about_.LinkLabel1, nullptr);
    ASSERT_NE(about_.LinkLabel2, nullptr);
    // The shown text is the bare address. For mail, the target adds the mailto scheme in front of
    // it.
    EXPECT_EQ(about_.LinkLabel1->text(), QStringLiteral("https://kelvora.example"));
    EXPECT_EQ(about_.LinkLabel1->target(), QStringLiteral("https://kelvora.example"));
    EXPECT_EQ(about_.LinkLabel2->text(), QStringLiteral("team@kelvora.example"));
    EXPECT_EQ(about_.LinkLabel2->target(), QStringLiteral("mailto:team@kelvora.example"));
    for (LinkLabel* link : {about_.LinkLabel1, about_.LinkLabel2}) {
        EXPECT_EQ(link->parentWidget(), about_.GroupBox1);
        EXPECT_TRUE(link->font().bold());
        // Both end 16 pixels inside the box, as designed, and grow to the left.
        EXPECT_EQ(link->geometry().right(), about_.GroupBox1->width() - 17);
        EXPECT_EQ(link->height(), 17);
        // The whole link text is inside the label.
        const QFontMetrics metrics(link->font());
        // linkRect must span at least the font's advance for the whole text, so no part of the
        // text falls outside the clickable area.
        EXPECT_GE(link->linkRect().width(), metrics.horizontalAdvance(link->text()));
    }
    // Each link shares a row with its caption label (136 and 152) and starts to the right of it.
    EXPECT_EQ(about_.LinkLabel1->y(), 136);
    EXPECT_GT(about_.LinkLabel1->x(), about_.Label1->geometry().right());
    EXPECT_EQ(about_.LinkLabel2->y(), 152);
    EXPECT_GT(about_.LinkLabel2->x(), about_.Label2->geometry().right());
}

TEST_F(AboutWindow, OnlyAPressOnTheLinkTextOpensItsTarget)
{
    // Presses on the plain caption labels must not record any link.
    about_.show();
    press(about_.Label1, QPoint(3, 5));
    press(about_.Label2, QPoint(3, 5));
    EXPECT_TRUE(scripted_.textsOf(ScriptedPrompts::Kind::Link).isEmpty());

    press(about_.LinkLabel1, about_.LinkLabel1->linkRect().center());
    // A right-button press over the text also opens the target, so any button counts.
    press(about_.LinkLabel2, about_.LinkLabel2->linkRect().center(), Qt::RightButton);
    // Both targets are recorded in press order, and the mail target keeps its scheme.
    EXPECT_EQ(scripted_.textsOf(ScriptedPrompts::Kind::Link),
              QStringList({QStringLiteral("https://kelvora.example"),
                           QStringLiteral("mailto:team@kelvora.example")}));
}

TEST(LinkLabel, PointsAndOpensOverItsTextOnly)
{
    ScopedPrompts scripted;
    // A two-letter text in a 200-pixel label ends well before x = 150, so x = 180 is surely beside
    // the text.
    LinkLabel link(QStringLiteral("ab"), QStringLiteral("https://a.example"));
    link.resize(200, 17);
    ASSERT_LT(link.linkRect().right(), 150);

    QMouseEvent over(QEvent::MouseMove, QPointF(link.linkRect().center()),
                     QPointF(link.linkRect().center()), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&link, &over);
    // Moving over the text switches to a pointing hand, and moving beside it switches back to an
    // arrow.
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    QMouseEvent beside(QEvent::MouseMove, QPointF(180, 8), QPointF(180, 8), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&link, &beside);
    EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);

    QMouseEvent pressBeside(QEvent::MouseButtonPress, QPointF(180, 8), QPointF(180, 8),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&link, &pressBeside);
    // A press beside the text records nothing, even though it is inside the label.
    EXPECT_TRUE(scripted.textsOf(ScriptedPrompts::Kind::Link).isEmpty());
}

TEST(LinkLabel, HandsOverOnlyWebAndMailTargets)
{
    struct Case
    {
        QString target;
        bool opened;
    };
    // Cases with a scheme followed by "//", and the mailto form, are opened. A bare address, a
    // bare host name, a scheme with one slash and an empty target are not.
    const Case cases[] = {
        {QStringLiteral("https://kelvora.example"), true},
        {QStringLiteral("ftp://kelvora.example/file"), true},
        {QStringLiteral("mailto:team@kelvora.example"), true},
        {QStringLiteral("team@kelvora.example"), false},
        {QStringLiteral("kelvora.example"), false},
        {QStringLiteral("http:/kelvora.example"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case keeps the count to that case's press alone.
        ScopedPrompts scripted;
        LinkLabel link(QStringLiteral("link"), c.target);
        link.resize(100, 17);
        // A left press near the label's left edge, where a short text begins. The expected count
        // is 1 only for the targets marked as opened.
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 5), QPointF(2, 5), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&link, &event);
        EXPECT_EQ(scripted.textsOf(ScriptedPrompts::Kind::Link).size(), c.opened ? 1 : 0)
            << c.target.toStdString();
    }
}

} // namespace
} // namespace kelvora
