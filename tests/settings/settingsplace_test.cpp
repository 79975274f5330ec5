#include "settingsfile.h"
#include "settingsplace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kelvora {
namespace {

// A portable copy keeps everything beside itself; an installed one, whose
// folder the user cannot write to, keeps everything in the user's folders.
TEST(SettingsPlace, BesideTheExecutableOnlyWhenItsFolderIsWritable)
{
    const QString exe = QStringLiteral("/opt/kelvora/");
    const QString config = QStringLiteral("/home/u/.config/Kelvora");
    const QString data = QStringLiteral("/home/u/.local/share/Kelvora");

    const SettingsPlace portable = settingsPlace(exe, true, config, data);
    EXPECT_TRUE(portable.portable);
    EXPECT_EQ(portable.settingsFile, QStringLiteral("/opt/kelvora/settings.ini"));
    EXPECT_EQ(portable.basesFolder, QStringLiteral("/opt/kelvora/bases"));
    EXPECT_EQ(portable.homeFolder, exe);

    const SettingsPlace installed = settingsPlace(exe, false, config, data);
    EXPECT_FALSE(installed.portable);
    EXPECT_EQ(installed.settingsFile, QStringLiteral("/home/u/.config/Kelvora/settings.ini"));
    EXPECT_EQ(installed.basesFolder, QStringLiteral("/home/u/.local/share/Kelvora/bases"));
    EXPECT_EQ(installed.homeFolder, QStringLiteral("/home/u/.local/share/Kelvora/"));
}

TEST(SettingsPlace, AWritableFolderIsOneAFileCanBeMadeIn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(folderWritable(dir.path()));
    EXPECT_TRUE(folderWritable(dir.path() + u'/'));
    // The probe leaves nothing behind.
    EXPECT_TRUE(QDir(dir.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_FALSE(folderWritable(dir.filePath(QStringLiteral("missing"))));

    // A "folder" under a regular file: no file can be made there, not even
    // by the superuser.
    const QString file = dir.filePath(QStringLiteral("plain"));
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(folderWritable(file));
    EXPECT_FALSE(folderWritable(file + QStringLiteral("/sub")));

    // A folder without write permission stands in for an installed program's.
    const QString readOnly = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkdir(readOnly));
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    // The superuser writes through mode bits: there the check is moot.
    const bool superuser = geteuid() == 0;
    if (!superuser) {
        EXPECT_FALSE(folderWritable(readOnly));
    }
    const SettingsPlace place =
        settingsPlace(readOnly + u'/', folderWritable(readOnly),
                      dir.filePath(QStringLiteral("config")), dir.filePath(QStringLiteral("data")));
    if (!superuser) {
        EXPECT_EQ(place.settingsFile, dir.filePath(QStringLiteral("config/settings.ini")));
    }
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The user's configuration folder need not be there before the first save.
TEST(SettingsPlace, TheFirstSaveMakesTheSettingsFolder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("config/Kelvora/settings.ini"));
    SettingsFile settings(file);
    settings.setMakesFolder(true);
    settings.writeString(QStringLiteral("base"), QStringLiteral("catalog"), QStringLiteral("x"));
    EXPECT_EQ(
        SettingsFile(file).readString(QStringLiteral("base"), QStringLiteral("catalog"), QString()),
        QStringLiteral("x"));
}

} // namespace
} // namespace kelvora
