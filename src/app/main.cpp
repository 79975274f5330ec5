#include "forms.h"
#include "guard.h"
#include "mapcommands.h"
#include "qtprompts.h"
#include "tfmain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    kelvora::nameApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kelvora: отметка названных мест на картинке карты."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("files"),
        QStringLiteral("Картинки (bmp, ico, gif, jpg, jpeg, wmf, emf) и базы (*.Lorvet), "
                       "открываемые по порядку, как из окна."),
        QStringLiteral("[КАРТИНКА | БАЗА]..."));
    parser.process(application);
    const QStringList files = parser.positionalArguments();

    kelvora::QtPrompts prompts;
    kelvora::setPrompts(&prompts);

    const kelvora::Forms forms;
    kelvora::Fmain->show();
    // From the event loop, over the window shown, so that questions and
    // messages have a window to stand on: first the unsaved changes a crash
    // left, then the files asked for.
    QTimer::singleShot(0, kelvora::Fmain, [files] {
        kelvora::guarded([] { kelvora::Fmain->baseCommands().offerRestoreAtStart(); });
        if (!files.isEmpty())
            kelvora::guarded([&] { kelvora::Fmain->mapCommands().openFiles(files); });
    });
    // Closing the main window, the last one shown, ends the loop.
    return QApplication::exec();
}
