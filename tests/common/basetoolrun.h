#pragma once

// Runs the built kelvora-base, whose path the test target defines as
// KELVORA_BASE_TOOL, and collects what it wrote.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kelvora::test {

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline ToolRun runBaseTool(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Names sort as in a Russian desktop session; ICU needs no system locale.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_COLLATE"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KELVORA_BASE_TOOL), arguments);
    ToolRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("kelvora-base did not end normally");
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace kelvora::test
