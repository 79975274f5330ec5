// A child process for the journal's crash test: the program's windows,
// offscreen, open a base and make a stream of changes through the table the
// grid edits and the undo and redo buttons. It says where the journals are
// kept, then "done <n> <digest>" after each change has returned, the digest
// of the records then. The stream is the same for the same seed.
#include "forms.h"
#include "scriptedprompts.h"
#include "tabledigest.h"
#include "testpoints.h"
#include "tfmain.h"

#include <QApplication>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace kelvora;

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    nameApplication();
    ScriptedPrompts prompts;
    setPrompts(&prompts);
    const QString base = QString::fromLocal8Bit(argv[1]);
    std::mt19937 random(unsigned(std::atoi(argv[2])));
    const int count = std::atoi(argv[3]);

    const Forms forms;
    BaseCommands& commands = Fmain->baseCommands();
    commands.openBaseFile(base);
    PointTable& table = commands.base().table();
    if (table.recordCount() == 0)
        return 3;
    auto* undo = Fmain->findChild<QToolButton*>(QStringLiteral("UndoButton"));
    auto* redo = Fmain->findChild<QToolButton*>(QStringLiteral("RedoButton"));
    if (!undo || !redo)
        return 4;
    std::printf("journal %s\n", commands.journal().folder().toLocal8Bit().constData());
    std::printf("done 0 %s\n", test::tableDigest(table).constData());
    std::fflush(stdout);

    const auto below = [&](int n) {
        return int(random() % unsigned(n));
    };
    for (int n = 1; n <= count; ++n) {
        const int kind = below(10);
        if (kind < 2 || table.visibleCount() == 0) {
            test::addPoint(table, {below(5000), below(5000), QStringLiteral("N%1").arg(n),
                                   QStringLiteral("Точка %1").arg(n)});
        } else if (kind == 2) {
            table.setCurrentRow(below(table.visibleCount()));
            table.deleteRecord();
        } else if (kind == 3) {
            undo->click();
        } else if (kind == 4) {
            redo->click();
        } else {
            table.setCurrentRow(below(table.visibleCount()));
            table.edit();
            if (below(2))
                table.fieldByName(u"NAME_RUS").setAsString(QStringLiteral("Правка %1").arg(n));
            else
                table.fieldByName(u"X").setAsInteger(below(5000));
            table.post();
        }
        std::printf("done %d %s\n", n, test::tableDigest(table).constData());
        std::fflush(stdout);
    }
    return 0;
}
