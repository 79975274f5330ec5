// kelvora_bigmap OUTDIR [COUNT]: writes the benchmarks' 16000 x 16000 map as
// OUTDIR/bigmap.jpg and, beside it, bigmap.Lorvet with their first COUNT
// points (default 1,000,000), for looking at the program with a big base:
//   scripts/xsession.sh OUTDIR/shots OUTDIR/bigmap.jpg
#include "basefile.h"
#include "benchdata.h"
#include "pointtable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvora_bigmap OUTDIR [COUNT]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const QString picture = out.filePath(QStringLiteral("bigmap.jpg"));
    QFile::remove(picture);
    if (!QFile::copy(benchdata::jpegMap(16000), picture)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(picture));
        return 1;
    }
    kelvora::PointTable table(QStringLiteral("PointTable"));
    benchdata::fillTable(table, count);
    kelvora::saveToFile(table, out.filePath(QStringLiteral("bigmap.Lorvet")),
                        kelvora::BaseFileFormat());
    std::printf("%s with %d points beside it\n", qPrintable(picture), count);
    return 0;
}
