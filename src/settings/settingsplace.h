#pragma once

#include <QString>

namespace kelvora {

// Where a run keeps its settings file and, unless the user picks another,
// its bases. A copy of the program in a folder the user can write to is
// portable: both stay beside the executable. An installed program keeps
// them in the user's folders, never beside an executable in a system folder.
struct SettingsPlace
{
    QString settingsFile;  // the settings file's full path
    QString basesFolder;   // the default of the bases folder, without a trailing "/"
    QString homeFolder;    // where a blank bases folder points, ending in "/"
    QString journalFolder; // the recovery journals: always in the user's data folder
    bool portable = false;
};

// `exeDir` ends in "/"; `configFolder` and `dataFolder` are the user's
// configuration and data folders of the program.
SettingsPlace settingsPlace(const QString& exeDir, bool exeDirWritable, const QString& configFolder,
                            const QString& dataFolder);

// Whether a file can be made in `folder`: tried, not judged by its mode
// bits, which say nothing of a read-only file system or of what a
// superuser may do.
bool folderWritable(const QString& folder);

// The place of this run: the executable's folder when it is writable, else
// QStandardPaths' configuration and data folders of the application.
SettingsPlace settingsPlaceOfRun(const QString& exeDir);

} // namespace kelvora
