/*
 * Builds the about and help dialog: three group boxes holding a banner painted in code, a bold
 * release label, two bold links, and panels of plain-text help lines. The helpers below create
 * each named group box, label and link under its parent. Each box then gets an Anchors object with
 * its design size, and each child is placed at a design rectangle or point with the edges it
 * keeps. Inner boxes are anchored before the box that holds them, and the dialog's own Anchors
 * places the three outer boxes last; the window is then centred on the primary screen.
 */
#include "tfabout.h"

#include "anchors.h"
#include "linklabel.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace kelvora {

// Shared by the dialog's link labels: the web address is both the text and the target of the first
// link, and the mail address is the text of the second, whose target adds a mailto: prefix.
const QString TFabout::webAddress = QStringLiteral("https://kelvora.example");
const QString TFabout::mailAddress = QStringLiteral("team@kelvora.example");
const QString TFabout::releaseDate = QStringLiteral("01.12.2026");

namespace {

// Each helper here gives the new control a parent, so the parent's destruction deletes it; the
// object name is built from the Latin-1 string passed in.
QGroupBox* groupBox(QWidget* parent, const char* name, const QString& title)
{
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// A transparent plain-text label; spaces are kept as written, so the help
// lines stay aligned under each other.
QLabel* label(QWidget* parent, const char* name, const QStringList& lines, bool bold = false)
{
    auto* control = new QLabel(parent);
    control->setObjectName(QString::fromLatin1(name));
    // Plain text, so characters that rich text would read as markup are shown as typed.
    control->setTextFormat(Qt::PlainText);
    control->setAutoFillBackground(false);
    // The bold font is a copy of the label's inherited one, so only the weight differs from the
    // dialog's 8-point font.
    if (bold) {
        QFont font = control->font();
        font.setBold(true);
        control->setFont(font);
    }
    // The lines become one text joined by newlines; an empty list, as Label9 gets, gives an empty
    // label.
    control->setText(lines.join(QLatin1Char('\n')));
    return control;
}

LinkLabel* link(QWidget* parent, const char* name, const QString& text, const QString& target)
{
    // Unlike label(), the shown text and the target are separate, and a link is always bold.
    auto* control = new LinkLabel(text, target, parent);
    control->setObjectName(QString::fromLatin1(name));
    QFont font = control->font();
    font.setBold(true);
    control->setFont(font);
    return control;
}

// The windows' boxes hold their captions and help lines whole: the design
// is the least, and a box grows to the right as its lines need.
Anchors* boxAnchors(QGroupBox* box, QSize design)
{
    // Every box in the dialog is anchored through here, so all of them share the AtLeastDesign
    // sizing.
    return new Anchors(box, design, Anchors::Sizing::AtLeastDesign);
}

} // namespace

QPixmap TFabout::bannerPicture()
{
    // The pixmap is 300 by 120, the same as the rectangle Image2 is placed in; its pixels start
    // undefined, so the gradient fill over the whole rectangle has to come before anything else is
    // drawn.
    QPixmap picture(300, 120);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sea(0, 0, 300, 120);
    sea.setColorAt(0, QColor(0x1d, 0x4e, 0x6f));
    sea.setColorAt(1, QColor(0x3a, 0x86, 0x9c));
    painter.fillRect(picture.rect(), sea);

    // A coast line and a few grid lines, like a chart.
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // Vertical lines at x = 25, 75 and so on up to 275 (six lines), and horizontal ones at y = 20,
    // 60 and 100, in white at alpha 40 so the gradient shows through.
    for (int x = 25; x < 300; x += 50)
        painter.drawLine(x, 0, x, 120);
    for (int y = 20; y < 120; y += 40)
        painter.drawLine(0, y, 300, y);
    QPainterPath land;
    // The land starts at the bottom-left corner, runs along two curves to the right edge at y =
    // 78, and closes back along the bottom edge.
    land.moveTo(0, 120);
    land.cubicTo(40, 80, 90, 110, 130, 86);
    land.cubicTo(170, 62, 230, 104, 300, 78);
    land.lineTo(300, 120);
    land.closeSubpath();
    painter.fillPath(land, QColor(0xc9, 0xb7, 0x7c));

    // A map pin.
    QPainterPath pin;
    // A teardrop with its tip at (40, 78) and its top near y = 22, drawn as two curves mirrored
    // about x = 40.
    pin.moveTo(40, 78);
    pin.cubicTo(22, 54, 22, 26, 40, 22);
    pin.cubicTo(58, 26, 58, 54, 40, 78);
    painter.fillPath(pin, QColor(0xd6, 0x3b, 0x2f));
    // The pen is cleared so the white dot at (40, 40) with radius 7 has no outline; it stays
    // cleared until the text below sets a white pen.
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(40, 40), 7, 7);

    // The title starts at x = 68, right of the pin, and its 226-pixel box ends at 294, inside the
    // 300-pixel picture.
    QFont title = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    title.setStyleHint(QFont::SansSerif);
    title.setBold(true);
    title.setPixelSize(40);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRect(68, 14, 226, 52), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Kelvora"));
    // Copied from the title so it keeps the same family and style hint; only the weight and the
    // size change.
    QFont subtitle = title;
    subtitle.setBold(false);
    subtitle.setPixelSize(13);
    painter.setFont(subtitle);
    painter.drawText(QRect(70, 62, 226, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("точки на карте"));
    return picture;
}

TFabout::TFabout(QWidget* parent) : QDialog(parent)
{
    // The font and the fixed size are set before any child exists, so the children inherit the
    // 8-point font.
    setObjectName(QStringLiteral("Fabout"));
    setWindowTitle(QStringLiteral("О программе / Помощь"));
    // Tool plus CustomizeWindowHint with only the title and close hints leaves no minimise or
    // maximise box.
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);
    setFixedSize(clientWidth, clientHeight);

    // Edge sets for Anchors::add: left keeps the top and left edges, right keeps top and right,
    // both keeps top, left and right.
    constexpr Qt::Edges left = Qt::TopEdge | Qt::LeftEdge;
    constexpr Qt::Edges right = Qt::TopEdge | Qt::RightEdge;
    constexpr Qt::Edges both = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge;

    GroupBox1 = groupBox(this, "GroupBox1", QStringLiteral("О программе"));
    Image2 = new QLabel(GroupBox1);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(bannerPicture());
    Label4 = label(GroupBox1, "Label4",
                   {QStringLiteral("Relese Date :"), releaseDate, QStringLiteral("V1.0")}, true);
    Label1 = label(GroupBox1, "Label1", {QStringLiteral("Inet:")}, true);
    LinkLabel1 = link(GroupBox1, "LinkLabel1", webAddress, webAddress);
    Label2 = label(GroupBox1, "Label2", {QStringLiteral("E-Mail:")}, true);
    // The target gets the mailto: scheme so that following the link starts a new mail rather than
    // opening a web page; the shown text stays the bare address.
    LinkLabel2 =
        link(GroupBox1, "LinkLabel2", mailAddress, QStringLiteral("mailto:") + mailAddress);
    // The links end where the design ends them and grow to the left.
    Anchors* box = boxAnchors(GroupBox1, QSize(329, 185));
    box->add(Image2, QRect(15, 13, 300, 120), left);
    box->add(Label4, QRect(16, 136, 79, 39), left);
    // Both links end at x = 313 (160 + 153 for LinkLabel1, 232 + 81 for LinkLabel2), 16 pixels
    // short of the 329-pixel box; the captions Label1 at x = 128 and Label2 at x = 117 sit just
    // left of their links.
    box->add(Label1, QPoint(128, 136));
    box->add(LinkLabel1, QRect(160, 136, 153, 17), right);
    box->add(Label2, QPoint(117, 152));
    box->add(LinkLabel2, QRect(232, 152, 81, 17), right);

    GroupBox2 = groupBox(this, "GroupBox2", QStringLiteral("Краткая помощь"));
    GroupBox3 = groupBox(GroupBox2, "GroupBox3", QStringLiteral("Перемещение по карте"));
    // Continuation lines start with spaces so that, in the plain text format, they line up under
    // the text after the first line's lead-in.
    Label3 = label(GroupBox3, "Label3",
                   {QStringLiteral("[Ctrl] + Клавишими 1-9 на цифровой части "),
                    QStringLiteral("           (при включенном NUM Lock)")});
    Label5 = label(GroupBox3, "Label5",
                   {QStringLiteral("Мышкой: Нажмите левую кнопку, "),
                    QStringLiteral("                и, удерживая, переместите в другую точку")});
    Label7 = label(GroupBox3, "Label7",
                   {QStringLiteral("Двойной клик по карте, если не в режиме 100% - "),
                    QStringLiteral("               Увеличение, перемещение в указанную точку")});
    Label8 = label(GroupBox3, "Label8",
                   {QStringLiteral("Поиск точки из базы - F3 или двойной клик по записи")});
    box = boxAnchors(GroupBox3, QSize(313, 121));
    box->add(Label3, QPoint(8, 16));
    box->add(Label5, QPoint(8, 43));
    box->add(Label7, QPoint(8, 70));
    box->add(Label8, QPoint(8, 98));

    GroupBox4 = groupBox(GroupBox2, "GroupBox4", QStringLiteral("Действия"));
    Label6 = label(GroupBox4, "Label6",
                   {QStringLiteral("Добавить точку: левой кнопкой мыши"),
                    QStringLiteral("Поиск по базе:   просто набирайте слово в том поле, "),
                    QStringLiteral("                             в котором вы хотите найти"),
                    QStringLiteral("Сортировка:        Нажмите на заголовке поля")});
    Label9 = label(GroupBox4, "Label9", {});
    box = boxAnchors(GroupBox4, QSize(313, 73));
    box->add(Label6, QPoint(8, 16));
    box->add(Label9, QPoint(8, 32));

    GroupBox5 = groupBox(GroupBox2, "GroupBox5", QStringLiteral("Горячие клавиши"));
    Label10 =
        label(GroupBox5, "Label10",
              {QStringLiteral("[Ctrl] + NUM 1-9  + (NUM Lock ON) - передвижение по карте"),
               QStringLiteral("F1 - Вызов этой справки"),
               QStringLiteral("F3 - Режим поиск ближайщих точек (Фильтр)"),
               QStringLiteral("F4 - Режим добавления точек"), QStringLiteral("F5 - Сброс фильтров"),
               QStringLiteral("F6 - Редактирование точки"),
               QStringLiteral("F7 - Поиск точки на карте из текущей записи"),
               QStringLiteral("F8 - Удаление точки"), QStringLiteral("F10 - Настройки")});
    box = boxAnchors(GroupBox5, QSize(313, 137));
    box->add(Label10, QPoint(8, 16));

    // The three panels of the right column keep one width.
    box = boxAnchors(GroupBox2, QSize(329, 385));
    // Each panel is 313 wide, 8 pixels in from either side of the 329-pixel box; stacked at y =
    // 16, 144 and 224 with heights 121, 73 and 137, they leave 7-pixel gaps (137 to 144, 217 to
    // 224) and end at 361 of 385.
    box->add(GroupBox3, QRect(8, 16, 313, 121), both);
    box->add(GroupBox4, QRect(8, 144, 313, 73), both);
    box->add(GroupBox5, QRect(8, 224, 313, 137), both);

    GroupBox6 = groupBox(this, "GroupBox6", QStringLiteral("Правила добавления точек в базу"));
    Label11 = label(GroupBox6, "Label11",
                    {QStringLiteral("1. Если название определяет точное место на карте, "),
                     QStringLiteral("    то указывайте точку центра значка условного обозначения"),
                     QStringLiteral("    (Пример : город, с указанным местоположением)"),
                     QStringLiteral("2. Если точного местоположения нет, то указывайте точку"),
                     QStringLiteral("    левого нижнего угла первого символа названия"),
                     QStringLiteral("    (пример: Название моря, острова)"),
                     QStringLiteral("3. Если название населенного пункта совпадает "),
                     QStringLiteral("    с названием местности или государства,"),
                     QStringLiteral("    то запись следует делать так:"),
                     QStringLiteral("    Наименование ORIGIN: \"Название города, city\""),
                     QStringLiteral("    Наименование RUS: \"Название города\""),
                     QStringLiteral("    Пример: Остров - \"Schallsea\","),
                     QStringLiteral("                    город   -  \"Schallsea, city\"")});
    box = boxAnchors(GroupBox6, QSize(329, 201));
    box->add(Label11, QPoint(8, 16));

    // The left column's two boxes keep one width, and the right column moves
    // over by what the left one grew; the window grows by as much.
    auto* window =
        new Anchors(this, QSize(clientWidth, clientHeight), Anchors::Sizing::AtLeastDesign);
    // Design columns: the left one runs from x = 8 to 337 and the right one from 344 to 673, 7
    // pixels short of the 680-pixel client; both end at y = 393, 4 pixels above the 397-pixel
    // bottom.
    window->add(GroupBox1, QRect(8, 0, 329, 185), left);
    window->add(GroupBox6, QRect(8, 192, 329, 201), left);
    window->add(GroupBox2, QRect(344, 8, 329, 385), right);
    // primaryScreen() may return null, and then the window keeps its default place; rect() is
    // local, so the move puts the dialog's centre on the centre of the screen's available area.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace kelvora
