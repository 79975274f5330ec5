// The one main of every test executable: a QApplication for widget tests
// (under the offscreen platform, set by CTest), then GoogleTest.
#include "scriptedprompts.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The user's own folders are never written by a test: journals and
    // anything else kept in the data folder go to one of the run's own.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    QApplication application(argc, argv);
    // As the program names itself: a name and no display name.
    QApplication::setApplicationName(QStringLiteral("Kelvora"));
    // Tests pin the locale so that they do not depend on the machine's.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    kelvora::ScriptedPrompts prompts;
    kelvora::setPrompts(&prompts);

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
