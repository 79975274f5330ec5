#include "qtprompts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace kelvora {

namespace {

QWidget* dialogParent()
{
    return QApplication::activeWindow();
}

QMessageBox::Icon toQt(Prompts::Icon icon)
{
    switch (icon) {
    case Prompts::Icon::Information:
        return QMessageBox::Information;
    case Prompts::Icon::Question:
        return QMessageBox::Question;
    case Prompts::Icon::Warning:
        return QMessageBox::Warning;
    case Prompts::Icon::Error:
        return QMessageBox::Critical;
    case Prompts::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// A question box whose close box presses no button: Qt's own box would
// press its escape button, and then "No" and a closed box could not be told
// apart.
class QuestionBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

    void setEscape(QAbstractButton* button) { escape_ = button; }
    bool closedByCloseBox() const { return closed_; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Cancel)) {
            if (escape_)
                escape_->click();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        closed_ = true;
        QDialog::closeEvent(event);
    }

private:
    QAbstractButton* escape_ = nullptr;
    bool closed_ = false;
};

// A window manager draws the title beside the window's icon and its
// buttons and cuts what does not fit: a box, sized by Qt to its text and
// buttons, is made wide enough for its title there as well.
void keepTitleWhole(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont font = box.font();
    font.setBold(true); // title bars mostly draw their titles in bold
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void showPlain(const QString& text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, QMessageBox::NoButton,
                    dialogParent());
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    keepTitleWhole(box);
    box.exec();
}

// The extension of a filter's first pattern "*.ext", or empty.
QString suffixOfFilter(const QString& filter)
{
    QString patterns = filter.mid(filter.lastIndexOf(QLatin1Char('(')) + 1);
    if (patterns.endsWith(QLatin1Char(')')))
        patterns.chop(1);
    const QString first = patterns.section(QLatin1Char(' '), 0, 0).trimmed();
    if (!first.startsWith(QLatin1String("*.")))
        return {};
    const QString suffix = first.mid(2);
    return suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?')) ? QString()
                                                                                  : suffix;
}

QString fileDialog(const Prompts::FileRequest& request, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(dialogParent(), request.title, request.directory);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(nameFiltersOf(request.filter));
    dialog.setDefaultSuffix(request.defaultExtension);
    // A name typed without an extension takes the one of the chosen filter.
    if (mode == QFileDialog::AcceptSave)
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog, &request](const QString& filter) {
                             const QString suffix = suffixOfFilter(filter);
                             dialog.setDefaultSuffix(suffix.isEmpty() ? request.defaultExtension
                                                                      : suffix);
                         });
    // A save dialog keeps Qt's own question before an existing file is chosen.
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace

void QtPrompts::message(const QString& text)
{
    showPlain(text, QMessageBox::NoIcon);
}

void QtPrompts::error(const QString& text)
{
    showPlain(text, QMessageBox::Critical);
}

Prompts::Button QtPrompts::ask(const Question& question)
{
    QuestionBox box(toQt(question.icon), question.title, question.text, QMessageBox::NoButton,
                    dialogParent());
    QHash<QAbstractButton*, Button> buttons;
    for (Button button : question.buttons) {
        QPushButton* pushButton = box.addButton(buttonCaption(button), QMessageBox::ActionRole);
        buttons.insert(pushButton, button);
        if (button == question.defaultButton)
            box.setDefaultButton(pushButton);
        if (button == question.escapeButton)
            box.setEscape(pushButton);
    }
    keepTitleWhole(box);
    box.exec();
    if (box.closedByCloseBox() && !box.clickedButton())
        return Button::None;
    return buttons.value(box.clickedButton(), Button::None);
}

QString QtPrompts::openFileName(const FileRequest& request)
{
    return fileDialog(request, QFileDialog::AcceptOpen);
}

QString QtPrompts::saveFileName(const FileRequest& request)
{
    return fileDialog(request, QFileDialog::AcceptSave);
}

QString QtPrompts::browseFolder(const FolderRequest& request)
{
    QFileDialog dialog(dialogParent(), request.title, request.startDirectory);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!request.position.isNull())
        dialog.move(request.position);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool QtPrompts::openLink(const QString& target)
{
    return QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

void QtPrompts::showModal(QDialog& dialog)
{
    dialog.exec();
}

} // namespace kelvora
