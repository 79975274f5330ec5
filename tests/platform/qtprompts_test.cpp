/*
 * Drives the real QtPrompts dialogs inside a running QApplication. Before each blocking call a
 * test arms a zero-delay timer. The timer fires in the dialog's own modal loop, finds the dialog
 * as the active modal widget, inspects or dismisses it, and so lets the call return. The timer has
 * to be armed first, because the call does not return until its dialog closes. The tests cover how
 * closing and Escape map to buttons, the box's captions, title and default button, and which file
 * dialog confirms replacing a file.
 */
#include "qtprompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace kelvora {
namespace {

// Acts on the question box once it is shown, so the test never waits on it.
void whenShown(std::function<void(QMessageBox&)> action)
{
    // With a delay of 0 the lambda runs the next time events are processed, which is inside the
    // modal loop of the dialog the following call opens.
    QTimer::singleShot(0, [action] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The test fails here if the modal widget at that moment is not a message box.
        ASSERT_NE(box, nullptr);
        action(*box);
    });
}

// The question has three buttons and only its text set, so its title, default and escape buttons
// come from QtPrompts.
Prompts::Question replaceQuestion()
{
    Prompts::Question question;
    question.text = QStringLiteral("Заменить?");
    question.buttons = {Prompts::Button::Yes, Prompts::Button::No, Prompts::Button::Ignore};
    return question;
}

TEST(QtPrompts, TheCloseBoxPressesNoButtonButEscapePressesTheEscapeButton)
{
    QtPrompts prompts;
    whenShown([](QMessageBox& box) { box.close(); });
    // Closing the window with close() gives None, which is none of the three buttons.
    EXPECT_EQ(prompts.ask(replaceQuestion()), Prompts::Button::None);

    whenShown([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    // Escape gives No, so among Yes, No and Ignore it is No that QtPrompts makes the escape
    // button.
    EXPECT_EQ(prompts.ask(replaceQuestion()), Prompts::Button::No);
}

TEST(QtPrompts, ShowsTheCaptionsTitleAndDefaultButton)
{
    QtPrompts prompts;
    QStringList captions;
    QString title;
    QString defaultCaption;
    whenShown([&](QMessageBox& box) {
        // Captions are read from the live box and sorted afterwards, because QMessageBox orders
        // its buttons by platform.
        for (QAbstractButton* button : box.buttons())
            captions << button->text();
        title = box.windowTitle();
        defaultCaption = box.defaultButton()->text();
        // Return presses the default button, which closes the box and gives the Yes checked below.
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_EQ(prompts.ask(replaceQuestion()), Prompts::Button::Yes);
    captions.sort();
    EXPECT_EQ(captions, (QStringList{"Ignore", "No", "Yes"}));
    // With no title set on the question, the box's title is Confirm.
    EXPECT_EQ(title, QStringLiteral("Confirm"));
    EXPECT_EQ(defaultCaption, QStringLiteral("Yes"));
}

// The desktop's save dialog asks before it replaces a file; the open
// dialog has nothing to replace.
TEST(QtPrompts, OnlyTheSaveDialogConfirmsReplacingAFile)
{
    QtPrompts prompts;
    // Shows a dialog through `show`, rejects it at once and reports whether it would confirm a
    // replace; nullopt means no file dialog was modal.
    const auto confirms = [](std::function<QString()> show) {
        std::optional<bool> asks;
        QTimer::singleShot(0, [&asks] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // `asks` stays empty when the modal widget is not a QFileDialog, so the caller gets
            // nullopt.
            if (!dialog)
                return;
            // Confirming needs both the save accept mode and the DontConfirmOverwrite option left
            // off.
            asks = !dialog->testOption(QFileDialog::DontConfirmOverwrite) &&
                   dialog->acceptMode() == QFileDialog::AcceptSave;
            // reject() closes the dialog as cancelled, so show() must return an empty name.
            dialog->reject();
        });
        EXPECT_EQ(show(), QString());
        return asks;
    };
    Prompts::FileRequest request;
    request.filter = QStringLiteral("Файлы базы Kelvora (*.Lorvet)|*.Lorvet");
    // Both calls get the same request, so any difference comes only from which call built the
    // dialog.
    EXPECT_EQ(confirms([&] { return prompts.saveFileName(request); }), std::optional<bool>(true));
    EXPECT_EQ(confirms([&] { return prompts.openFileName(request); }), std::optional<bool>(false));
}

} // namespace
} // namespace kelvora
