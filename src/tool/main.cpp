// kelvora-base: the base files' commands without the window. Links the
// point base library only, so it runs where there is no display.
#include "basetool.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvora-base"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVORA_VERSION));
    return kelvora::runBaseTool(QCoreApplication::arguments());
}
