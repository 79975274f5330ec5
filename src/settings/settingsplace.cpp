/*
 * Works out where a run keeps its settings file, bases, home and journal folders.
 * settingsPlaceOfRun first tries to create a file beside the executable, then hands that result
 * and the standard user folders to settingsPlace, which uses the executable's folder for
 * everything when writable, else the configuration folder for settings and the data folder for
 * home and bases.
 */
#include "settingsplace.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace kelvora {

namespace {

QString withSlash(const QString& folder)
{
    // For example, "/opt/k" and "/opt/k/" both give "/opt/k/", so names appended after it join
    // correctly.
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

} // namespace

SettingsPlace settingsPlace(const QString& exeDir, bool exeDirWritable, const QString& configFolder,
                            const QString& dataFolder)
{
    SettingsPlace place;
    place.portable = exeDirWritable;
    // For example, with an unwritable exeDir and configFolder "/home/u/.config/k", the file
    // becomes "/home/u/.config/k/settings.ini".
    const QString settingsHome = exeDirWritable ? withSlash(exeDir) : withSlash(configFolder);
    place.homeFolder = exeDirWritable ? withSlash(exeDir) : withSlash(dataFolder);
    place.settingsFile = settingsHome + QStringLiteral("settings.ini");
    place.basesFolder = place.homeFolder + QStringLiteral("bases");
    // Kept apart from a portable copy: they belong to the user, not to it.
    place.journalFolder = withSlash(dataFolder) + QStringLiteral("journal");
    return place;
}

bool folderWritable(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    // The temporary probe is removed when it goes out of scope; open() succeeds only when a file
    // can really be created here.
    QTemporaryFile probe(withSlash(folder) + QStringLiteral(".kelvora-probe-XXXXXX"));
    return probe.open();
}

SettingsPlace settingsPlaceOfRun(const QString& exeDir)
{
    return settingsPlace(exeDir, folderWritable(exeDir),
                         QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
                         QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

} // namespace kelvora
