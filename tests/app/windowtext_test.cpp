// Every window of the program, walked control by control, in the font the
// windows are made with and in one a quarter larger: each caption shows
// whole, no two visible controls lie over each other, each window is wide
// enough for its title, and a dialog shows where its keyboard focus is.
#include "forms.h"
#include "linklabel.h"
#include "mainwindow.h"
#include "qtprompts.h"
#include "tfabout.h"
#include "tfedit.h"
#include "tfmain.h"
#include "tfsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace kelvora {
namespace {

using namespace test;

QString pathOf(const QWidget* widget)
{
    QStringList names;
    for (const QWidget* at = widget; at; at = at->isWindow() ? nullptr : at->parentWidget())
        names.prepend(at->objectName().isEmpty()
                          ? QString::fromLatin1(at->metaObject()->className())
                          : at->objectName());
    return names.join(u'/');
}

// What a caption needs and what it has, in pixels; both 0 for a control
// without a caption.
struct Room
{
    int needed = 0;
    int has = 0;
};

// The width the style leaves a push button's label, against the icon and
// text it draws there.
Room pushButtonRoom(const QPushButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (button->isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    if (button->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect contents =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    int needed = button->fontMetrics().horizontalAdvance(button->text());
    if (!button->icon().isNull())
        needed += button->iconSize().width() + 4;
    return {needed, contents.width()};
}

Room captionRoom(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || label->wordWrap())
            return {};
        return {label->sizeHint().width(), label->width()};
    }
    if (const auto* link = qobject_cast<const LinkLabel*>(widget)) {
        QFont font = link->font();
        font.setUnderline(true);
        return {QFontMetrics(font).horizontalAdvance(link->text()), link->width()};
    }
    if (const auto* push = qobject_cast<const QPushButton*>(widget))
        return push->text().isEmpty() ? Room{} : pushButtonRoom(push);
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))
        return {widget->sizeHint().width(), widget->width()};
    if (const auto* box = qobject_cast<const QGroupBox*>(widget))
        return box->title().isEmpty() ? Room{} : Room{box->minimumSizeHint().width(), box->width()};
    return {};
}

// Whichever column is sorted, the style still leaves its title room beside
// the sort marker.
void checkHeader(const QHeaderView* header, QStringList& faults)
{
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section))
            continue;
        QStyleOptionHeader option;
        option.initFrom(header);
        option.state |= QStyle::State_Horizontal;
        option.orientation = Qt::Horizontal;
        option.section = section;
        option.text = header->model()->headerData(section, Qt::Horizontal).toString();
        option.sortIndicator = QStyleOptionHeader::SortDown;
        option.rect = QRect(0, 0, header->sectionSize(section), header->height());
        const int has =
            header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
        const int needed = header->fontMetrics().horizontalAdvance(option.text);
        if (needed > has)
            faults << QStringLiteral("%1 column \"%2\": needs %3 px, has %4")
                          .arg(pathOf(header), option.text)
                          .arg(needed)
                          .arg(has);
    }
}

// Only the program's own places: the window and its plain containers. The
// inner parts of a composite control (a spin box's field, a scroll area's
// bars) are the toolkit's business.
bool isContainer(const QWidget* widget)
{
    return widget->isWindow() || qobject_cast<const QGroupBox*>(widget) ||
           widget->metaObject() == &QWidget::staticMetaObject;
}

void checkOverlaps(const QWidget* container, QStringList& faults)
{
    QList<const QWidget*> shown;
    for (const QObject* child : container->children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (!widget || widget->isWindow() || !widget->isVisibleTo(container))
            continue;
        // An empty label draws nothing.
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            label && label->text().isEmpty() && label->pixmap().isNull())
            continue;
        shown << widget;
    }
    for (int i = 0; i < shown.size(); ++i) {
        // Frames drawn edge to edge may share their outer line.
        for (int j = i + 1; j < shown.size(); ++j) {
            const QRect both = shown[i]->geometry() & shown[j]->geometry();
            if (both.width() > 1 && both.height() > 1)
                faults << QStringLiteral("%1 lies over %2")
                              .arg(pathOf(shown[i]), shown[j]->objectName());
        }
        if (isContainer(shown[i]))
            checkOverlaps(shown[i], faults);
    }
}

// The faults of one shown top-level window.
QStringList faultsOf(QWidget* window)
{
    QStringList faults;
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (const QWidget* widget : all) {
        if (widget->isWindow() || !widget->isVisibleTo(window))
            continue;
        const Room room = captionRoom(widget);
        if (room.needed > room.has)
            faults << QStringLiteral("%1: caption needs %2 px, has %3")
                          .arg(pathOf(widget))
                          .arg(room.needed)
                          .arg(room.has);
        if (const auto* header = qobject_cast<const QHeaderView*>(widget);
            header && header->orientation() == Qt::Horizontal && header->model())
            checkHeader(header, faults);
    }
    checkOverlaps(window, faults);

    // A title bar holds an icon and three buttons beside the title, which
    // is mostly drawn in bold.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics titleFont(bold);
    const int titleNeeds =
        titleFont.horizontalAdvance(window->windowTitle()) + 6 * titleFont.height();
    if (window->width() < titleNeeds)
        faults << QStringLiteral("%1: title \"%2\" needs %3 px, the window is %4")
                      .arg(pathOf(window), window->windowTitle())
                      .arg(titleNeeds)
                      .arg(window->width());

    // The focus mark of a button is drawn only while the window says that
    // the keyboard moved the focus.
    if (qobject_cast<QDialog*>(window) && !qobject_cast<QMessageBox*>(window) &&
        qobject_cast<QAbstractButton*>(window->focusWidget()) &&
        !window->testAttribute(Qt::WA_KeyboardFocusChange))
        faults << QStringLiteral("%1: %2 has the focus but shows no focus mark")
                      .arg(pathOf(window), window->focusWidget()->objectName());
    return faults;
}

// Gives each font the window's controls set for themselves a size `factor`
// times as large, as a desktop with larger text would; the others follow
// the application's font.
void scaleFonts(QWidget* window, double factor)
{
    QList<QWidget*> sized;
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    for (QWidget* widget : all)
        if (widget->testAttribute(Qt::WA_SetFont) &&
            (widget->font().resolveMask() & QFont::SizeResolved))
            sized << widget;
    QList<qreal> sizes;
    for (const QWidget* widget : sized)
        sizes << widget->font().pointSizeF();
    for (int i = 0; i < sized.size(); ++i) {
        QFont font = sized[i]->font();
        font.setPointSizeF(sizes[i] * factor);
        sized[i]->setFont(font);
    }
}

// Passes when `faults` is empty, and lists them when not.
::testing::AssertionResult none(const QStringList& faults)
{
    if (faults.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
}

class WindowText : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override
    {
        applicationFont_ = QApplication::font();
        if (GetParam() != 1.0) {
            QFont larger = applicationFont_;
            larger.setPointSizeF(larger.pointSizeF() * GetParam());
            QApplication::setFont(larger);
        }
        forms_ = std::make_unique<Forms>();
        for (QWidget* window : windows())
            if (GetParam() != 1.0)
                scaleFonts(window, GetParam());
        Fsettings->BASEOPENWITHIMG()->setChecked(false);
    }

    void TearDown() override
    {
        forms_.reset();
        QApplication::setFont(applicationFont_);
    }

    static QList<QWidget*> windows() { return {Fmain, Fsettings, Fedit, Fabout}; }

    // Shows `window`, makes it the active one and returns its faults.
    static QStringList walk(QWidget* window)
    {
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QApplication::processEvents();
        return faultsOf(window);
    }

    // The faults of the box that `show` brings up through the desktop's
    // prompts; the box is closed as soon as it has been walked.
    static QStringList walkBox(const std::function<void(QtPrompts&)>& show)
    {
        QStringList faults{QStringLiteral("no box was shown")};
        QTimer::singleShot(0, [&faults] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            faults = faultsOf(box);
            box->close();
        });
        QtPrompts desktop;
        show(desktop);
        return faults;
    }

    // A picture file as wide as a large map and a few pixels high.
    QString widePicture()
    {
        QImage image(16000, 4, QImage::Format_RGB888);
        image.fill(Qt::darkGreen);
        const QString path = dir_.filePath(QStringLiteral("wide.bmp"));
        EXPECT_TRUE(image.save(path, "BMP"));
        return path;
    }

    ScopedPrompts scripted_;
    QFont applicationFont_;
    std::unique_ptr<Forms> forms_;
    QTemporaryDir dir_;
};

TEST_P(WindowText, MainWindow)
{
    TFmain& main = *Fmain;
    main.setWindowState(Qt::WindowNoState);
    main.resize(TFmain::restoredWidth, TFmain::restoredHeight);
    EXPECT_TRUE(none(walk(&main)));

    // The widest texts its labels take: a large map with a press at its
    // far end, the largest radius, and the import's caption beside its
    // progress bar.
    scripted_.chooseFile(widePicture());
    main.mapCommands().ToolButton1Click();
    ASSERT_EQ(IMGMAP()->pictureSize(), QSize(16000, 4));
    QTest::mouseClick(IMGMAP(), Qt::MiddleButton, Qt::NoModifier, QPoint(15999, 3));
    TrackBar1()->setValue(100);
    DBMAP()->titleClick(0, false);
    EXPECT_TRUE(none(walk(&main)));

    Label4()->setText(QStringLiteral("Импорт данных"));
    ProgressBar1()->show();
    EXPECT_TRUE(none(walk(&main)));
}

TEST_P(WindowText, SettingsWindow)
{
    Fsettings->IMPDIFFPOINT()->setChecked(false);
    EXPECT_TRUE(none(walk(Fsettings)));
    Fsettings->close();
}

TEST_P(WindowText, EditWindow)
{
    Fmain->pointTable().open();
    Fmain->pointTable().append();
    EXPECT_TRUE(none(walk(Fedit)));
    Fedit->reject();
}

TEST_P(WindowText, AboutWindow)
{
    EXPECT_TRUE(none(walk(Fabout)));
    Fabout->close();
}

TEST_P(WindowText, MessageAndQuestionBoxes)
{
    const auto deleteQuestion = [](QtPrompts& desktop) {
        Prompts::Question question;
        question.text = QStringLiteral("Уверены, что хотите удалить?");
        desktop.ask(question);
    };
    const auto replaceQuestion = [](QtPrompts& desktop) {
        Prompts::Question question;
        question.text = QStringLiteral("Заменить?");
        question.buttons = {Prompts::Button::Yes, Prompts::Button::No, Prompts::Button::Ignore};
        desktop.ask(question);
    };
    EXPECT_TRUE(
        none(walkBox([](QtPrompts& desktop) { desktop.message(QStringLiteral("База Закрыта")); })));
    EXPECT_TRUE(none(walkBox([](QtPrompts& desktop) {
        desktop.error(QStringLiteral("Unable to write to settings.ini"));
    })));
    EXPECT_TRUE(none(walkBox(deleteQuestion)));
    EXPECT_TRUE(none(walkBox(replaceQuestion)));
}

// Qt's window systems append a display name set by the program to every
// title that does not already end with it ("Настройки — Kelvora"); the
// program sets none, so that titles reach the title bar as written.
TEST(ApplicationTitle, IsTheNameWithNoDisplayNameOfItsOwn)
{
    nameApplication();
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Kelvora"));
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Kelvora"));
    // Unset, the display name follows the name.
    QApplication::setApplicationName(QStringLiteral("Probe"));
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Probe"));
    nameApplication();
}

INSTANTIATE_TEST_SUITE_P(Fonts, WindowText, ::testing::Values(1.0, 1.25), [](const auto& info) {
    return std::string(info.param == 1.0 ? "AsMade" : "QuarterLarger");
});

} // namespace
} // namespace kelvora
