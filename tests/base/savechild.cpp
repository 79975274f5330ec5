// A child process for the crash tests: builds a base of N points, says
// "ready" on stdout, then saves it over the given file. Options after N:
// --limit=BYTES: the process may not write files larger than that, so the
// save fails part way through like a full disk; --create-folder: the
// file's folder is created first, as Save base does.
#include "atomicfile.h"
#include "basefile.h"
#include "failure.h"
#include "pointtable.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    QCoreApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int records = std::atoi(argv[2]);
    long long limitBytes = -1;
    bool createFolder = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strncmp(argv[i], "--limit=", 8) == 0)
            limitBytes = std::atoll(argv[i] + 8);
        else if (std::strcmp(argv[i], "--create-folder") == 0)
            createFolder = true;
        else
            return 2;
    }
    kelvora::PointTable table(QStringLiteral("PointTable"));
    table.open();
    kelvora::NotificationHold hold(table);
    for (int i = 0; i < records; ++i) {
        table.append();
        table.fieldByName(u"X").setAsInteger(i);
        table.fieldByName(u"Y").setAsInteger(-i);
        table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Point number %1").arg(i));
        table.post();
    }
    hold.release();
    if (limitBytes >= 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(limitBytes);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    if (createFolder && !kelvora::createDirectory(QFileInfo(path).path()))
        return 4;
    try {
        kelvora::saveToFile(table, path, kelvora::BaseFileFormat());
    } catch (const kelvora::Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.message().toUtf8().constData());
        return 1;
    }
    return 0;
}
