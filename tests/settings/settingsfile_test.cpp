/*
 * Tests SettingsFile, which reads and writes INI-style sections and keys straight on disk without
 * a cache. The tests cover integer parsing, how reads find a key, how writes change the file while
 * keeping everything else, and how failures are reported. Each SettingsFileTest gets a fresh
 * QTemporaryDir, and entries() lists everything in it, hidden files too, so a write that leaves a
 * temporary file behind is noticed. Writes are expected to keep unknown lines, original bytes,
 * line endings, permissions and symbolic links, and to throw Failure naming the absolute path when
 * they cannot. chmod, file size limits and signals set up the failing cases.
 */
#include "failure.h"
#include "settingsfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using kelvora::Failure;
using kelvora::SettingsFile;

namespace {

// Truncate makes the given bytes the whole file, so each case starts from exactly its own
// contents.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives a marker instead of empty bytes for an unreadable file, so a missing file never equals an
// empty one.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

class SettingsFileTest : public ::testing::Test
{
protected:
    QString path() const { return dir_.filePath(QStringLiteral("settings.ini")); }
    QStringList entries() const
    {
        // Hidden is included so a dot-named temporary file left beside the settings file is listed
        // too.
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir dir_;
};

struct IntegerCase
{
    const char* text;
    std::optional<int> expected;
};

TEST(SettingsFileIntegers, DecimalAndBothHexForms)
{
    // Decimal allows a sign and leading zeros ("008" is 8, not octal). Hex comes as 0x or $ and is
    // read as 32 bits, so "$ffffffff" is -1, while decimal out of int range and hex over 32 bits
    // fail. The whole text must be one form.
    const IntegerCase cases[] = {
        {"10", 10},
        {"008", 8},
        {"-5", -5},
        {"+7", 7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$1F", 31},
        {"$ffffffff", -1},
        {"2147483647", std::numeric_limits<int>::max()},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", std::nullopt},
        {"0x100000000", std::nullopt},
        {"0x", std::nullopt}, // two characters only: not hexadecimal, not decimal
        {"$", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1F", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"true", std::nullopt},
        {"0x1G", std::nullopt},
        {"٣", std::nullopt}, // a non-ASCII digit is not a digit here
    };
    // An empty optional means parseInteger rejects the text.
    for (const IntegerCase& c : cases)
        EXPECT_EQ(SettingsFile::parseInteger(QString::fromUtf8(c.text)), c.expected) << c.text;
}

struct ReadCase
{
    const char* name;
    QByteArray file;
    const char* section;
    const char* key;
    const char* expected; // the fallback is "<none>"
};

TEST_F(SettingsFileTest, ReadsLookThroughTheFileOnDisk)
{
    // Section and key names compare without case and trimmed. The first of duplicate sections or
    // keys wins, lines before any section and lines starting with ';' are skipped, and a value
    // runs from the first '=' to the end of the line. The windows-1251 case expects the value
    // decoded in that code page.
    const ReadCase cases[] = {
        {"plain", "[base]\ncatalog=/maps\n", "base", "catalog", "/maps"},
        {"names without case", "[BaSe]\nCATALOG=/maps\n", "base", "catalog", "/maps"},
        {"trimmed", "  [ base ]  \n  catalog  =  /my maps  \n", "base", "catalog", "/my maps"},
        {"crlf", "[base]\r\ncatalog=/maps\r\n", "base", "catalog", "/maps"},
        {"byte order mark", "\xEF\xBB\xBF[base]\ncatalog=/maps\n", "base", "catalog", "/maps"},
        {"no final line break", "[base]\ncatalog=/maps", "base", "catalog", "/maps"},
        {"empty value", "[base]\ncatalog=\n", "base", "catalog", ""},
        {"missing key", "[base]\nother=1\n", "base", "catalog", "<none>"},
        {"missing section", "[system]\ncatalog=/maps\n", "base", "catalog", "<none>"},
        {"key of another section", "[base]\n[system]\ncatalog=/maps\n", "base", "catalog",
         "<none>"},
        {"key before any section", "catalog=/maps\n[base]\n", "base", "catalog", "<none>"},
        {"comment", "[base]\n;catalog=/old\ncatalog=/maps\n", "base", "catalog", "/maps"},
        {"first of duplicate sections", "[base]\ncatalog=/a\n[BASE]\ncatalog=/b\n", "base",
         "catalog", "/a"},
        {"first of duplicate keys", "[base]\ncatalog=/a\ncatalog=/b\n", "base", "catalog", "/a"},
        {"equals in the value", "[base]\ncatalog=a=b\n", "base", "catalog", "a=b"},
        {"utf-8", "[base]\ncatalog=/Карты\n", "base", "catalog", "/Карты"},
        {"windows-1251", "[base]\ncatalog=/\xCA\xE0\xF0\xF2\xFB\n", "base", "catalog", "/Карты"},
        {"mapsearch is a section and a key",
         "[system]\nmapsearch=0\n[mapsearch]\nradius=5\nmapsearch=7\n", "mapsearch", "mapsearch",
         "7"},
    };
    // Each case rewrites the file and builds a new SettingsFile on it, so no case can see an
    // earlier one.
    for (const ReadCase& c : cases) {
        writeBytes(path(), c.file);
        const SettingsFile file(path());
        EXPECT_EQ(file.readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                  QStringLiteral("<none>")),
                  QString::fromUtf8(c.expected))
            << c.name;
    }
}

TEST_F(SettingsFileTest, LongValuesAndLines)
{
    const QByteArray longValue(3000, 'a');
    const QByteArray hugeLine(300 * 1024, 'z');
    // A 300 KiB line before the key does not stop the search, and the 3000-character value comes
    // back cut to its first 2047 characters.
    writeBytes(path(), "[base]\n" + hugeLine + "\ncatalog=" + longValue + "\n");
    const SettingsFile file(path());
    EXPECT_EQ(file.readString(QStringLiteral("base"), QStringLiteral("catalog"), {}),
              QString(2047, u'a'));
}

TEST_F(SettingsFileTest, TypedReadsFallBackOnWrongForms)
{
    writeBytes(path(), "[imp]\na=true\nb=yes\nc=2\nd=0\ne=-1\n[mapsearch]\nradius=0x1F\nr2=$1F\n"
                       "r3=abc\n");
    const SettingsFile file(path());
    const QString imp = QStringLiteral("imp");
    // "true" and "yes" are not numbers, so each is checked with both defaults to show it falls
    // back. Numeric values count as true whenever they are not 0, so 2 and -1 are true and 0 is
    // false.
    EXPECT_TRUE(file.readBool(imp, QStringLiteral("a"), true));
    EXPECT_FALSE(file.readBool(imp, QStringLiteral("a"), false));
    EXPECT_TRUE(file.readBool(imp, QStringLiteral("b"), true));
    EXPECT_FALSE(file.readBool(imp, QStringLiteral("b"), false));
    EXPECT_TRUE(file.readBool(imp, QStringLiteral("c"), false));
    EXPECT_FALSE(file.readBool(imp, QStringLiteral("d"), true));
    EXPECT_TRUE(file.readBool(imp, QStringLiteral("e"), false));
    EXPECT_TRUE(file.readBool(imp, QStringLiteral("missing"), true));
    const QString map = QStringLiteral("mapsearch");
    // readInteger accepts both hex forms that parseInteger does and falls back on text it rejects.
    EXPECT_EQ(file.readInteger(map, QStringLiteral("radius"), 10), 31);
    EXPECT_EQ(file.readInteger(map, QStringLiteral("r2"), 10), 31);
    EXPECT_EQ(file.readInteger(map, QStringLiteral("r3"), 10), 10);
}

TEST_F(SettingsFileTest, NoCacheEitherWay)
{
    SettingsFile file(path());
    // Reading a missing file gives the default and must not create it.
    EXPECT_EQ(file.readInteger(QStringLiteral("s"), QStringLiteral("k"), 4), 4);
    EXPECT_FALSE(QFile::exists(path())) << "a read must not create the file";

    writeBytes(path(), "[s]\nk=5\n");
    // The same object sees a file written after it was made, its write reaches disk at once, and
    // an outside change after that is read again.
    EXPECT_EQ(file.readInteger(QStringLiteral("s"), QStringLiteral("k"), 4), 5);
    file.writeInteger(QStringLiteral("s"), QStringLiteral("k"), 6);
    EXPECT_EQ(readBytes(path()), "[s]\nk=6\n");
    writeBytes(path(), "[s]\nk=7\n");
    EXPECT_EQ(file.readInteger(QStringLiteral("s"), QStringLiteral("k"), 4), 7);
}

struct WriteCase
{
    const char* name;
    // An empty optional means no file exists before the writes; an empty byte array means an empty
    // file.
    std::optional<QByteArray> before;
    QByteArray after;
};

// Each case writes base/catalog=/maps, then system/maprefresh=1, then
// base/openwithimg=0.
TEST_F(SettingsFileTest, WritesKeepEverythingElse)
{
    // Existing keys are rewritten in place as "key=value" without the spaces, keeping the spelling
    // the file uses. New keys go after a section's last non-blank line, new sections are appended
    // at the end, a missing final line break is added and the file's own line ending is reused.
    // Only the first of duplicate sections changes, and other lines are copied byte for byte.
    const WriteCase cases[] = {
        {"no file", std::nullopt, "[base]\ncatalog=/maps\nopenwithimg=0\n[system]\nmaprefresh=1\n"},
        {"empty file", QByteArray(),
         "[base]\ncatalog=/maps\nopenwithimg=0\n[system]\nmaprefresh=1\n"},
        {"keys replaced in place, names as the file spells them",
         "; mine\n[Base]\nOpenWithImg = 1\nCatalog = /old\nextra=x\n",
         "; mine\n[Base]\nOpenWithImg=0\nCatalog=/maps\nextra=x\n[system]\nmaprefresh=1\n"},
        {"new key after the section's last line, before the blank ones",
         "[base]\nfoo=1\n\n[system]\nother=2\n",
         "[base]\nfoo=1\ncatalog=/maps\nopenwithimg=0\n\n[system]\nother=2\nmaprefresh=1\n"},
        {"unknown lines and sections kept", "junk before\n[x]\nnot a key\n[base]\n#odd\n",
         "junk before\n[x]\nnot a key\n[base]\n#odd\ncatalog=/maps\nopenwithimg=0\n[system]\n"
         "maprefresh=1\n"},
        {"no final line break", "[base]\nfoo=1",
         "[base]\nfoo=1\ncatalog=/maps\nopenwithimg=0\n[system]\nmaprefresh=1\n"},
        {"no final line break, other section", "[x]\nfoo=1",
         "[x]\nfoo=1\n[base]\ncatalog=/maps\nopenwithimg=0\n[system]\nmaprefresh=1\n"},
        {"crlf kept", "[base]\r\nfoo=1\r\n",
         "[base]\r\nfoo=1\r\ncatalog=/maps\r\nopenwithimg=0\r\n[system]\r\nmaprefresh=1\r\n"},
        {"first of duplicate sections", "[base]\ncatalog=/a\n[base]\ncatalog=/b\n",
         "[base]\ncatalog=/maps\nopenwithimg=0\n[base]\ncatalog=/b\n[system]\nmaprefresh=1\n"},
        {"windows-1251 line kept byte for byte", "[base]\nname=\xCA\xE0\n",
         "[base]\nname=\xCA\xE0\ncatalog=/maps\nopenwithimg=0\n[system]\nmaprefresh=1\n"},
    };
    for (const WriteCase& c : cases) {
        // The file is removed so the "no file" case starts with nothing on disk.
        QFile::remove(path());
        if (c.before)
            writeBytes(path(), *c.before);
        SettingsFile file(path());
        file.writeString(QStringLiteral("base"), QStringLiteral("catalog"),
                         QStringLiteral("/maps"));
        file.writeBool(QStringLiteral("system"), QStringLiteral("maprefresh"), true);
        file.writeBool(QStringLiteral("base"), QStringLiteral("openwithimg"), false);
        EXPECT_EQ(readBytes(path()), c.after) << c.name;
        // Each write must replace the file without leaving a temporary copy in the directory.
        EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.ini")})
            << c.name << ": no temporary file left";
    }
}

TEST_F(SettingsFileTest, LongLinesAreCopiedUntouched)
{
    const QByteArray hugeLine(300 * 1024, 'z');
    const QByteArray longKey = "[base]\ncatalog=" + QByteArray(200 * 1024, 'c') + "\n";
    // Huge lines around the section are copied untouched. The second write replaces the 200 KiB
    // catalog value with "/m" in place and keeps the key written before.
    writeBytes(path(), hugeLine + "\n" + longKey + "[x]\n" + hugeLine);
    SettingsFile file(path());
    file.writeBool(QStringLiteral("base"), QStringLiteral("openwithimg"), true);
    EXPECT_EQ(readBytes(path()), hugeLine + "\n" + longKey + "openwithimg=1\n[x]\n" + hugeLine);
    file.writeString(QStringLiteral("base"), QStringLiteral("catalog"), QStringLiteral("/m"));
    EXPECT_EQ(readBytes(path()),
              hugeLine + "\n[base]\ncatalog=/m\nopenwithimg=1\n[x]\n" + hugeLine);
}

TEST_F(SettingsFileTest, AValueEndsAtItsFirstLineBreak)
{
    SettingsFile file(path());
    // The value is cut at its first line break, so only "/maps" is stored and no new section or
    // key can be added through a value.
    file.writeString(QStringLiteral("base"), QStringLiteral("catalog"),
                     QStringLiteral("/maps\n[evil]\nk=1"));
    EXPECT_EQ(readBytes(path()), "[base]\ncatalog=/maps\n");
}

TEST_F(SettingsFileTest, PermissionsOfTheFileStay)
{
    writeBytes(path(), "[base]\n");
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup));
    SettingsFile file(path());
    file.writeBool(QStringLiteral("base"), QStringLiteral("k"), true);
    // Only the nine read, write and execute bits are compared, so Qt's extra user bits and any
    // special bits play no part.
    const QFileDevice::Permissions modeBits =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The write keeps the file's owner read-write, group read mode.
    EXPECT_EQ(QFile::permissions(path()) & modeBits,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
}

TEST_F(SettingsFileTest, AWriteThatCannotBeDoneFails)
{
    // Its directory is a regular file: nothing can be created there, even
    // by root.
    writeBytes(dir_.filePath(QStringLiteral("blocker")), "x");
    // A path under a regular file can never be created.
    const QString blocked = dir_.filePath(QStringLiteral("blocker/settings.ini"));
    // A settings file that is a directory cannot be read, so it is never
    // replaced.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("settings.ini")));

    // Both targets read back the default and must throw on write with the message naming the path.
    for (const QString& target : {blocked, path()}) {
        SettingsFile file(target);
        EXPECT_EQ(file.readString(QStringLiteral("base"), QStringLiteral("k"), QStringLiteral("d")),
                  QStringLiteral("d"));
        try {
            file.writeBool(QStringLiteral("base"), QStringLiteral("k"), true);
            ADD_FAILURE() << "no failure for " << target.toStdString();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Unable to write to ") + target);
        }
    }
    // The directory named like the settings file is still there, and the failed writes created
    // nothing else in the directory.
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("blocker"), QStringLiteral("settings.ini")}));
}

TEST_F(SettingsFileTest, ReadOnlyAndLinkedFilesStayAsTheUserMadeThem)
{
    const QByteArray before = "[base]\nk=0\n";
    const QByteArray after = "[base]\nk=1\n";
    // Returns the Failure message, or an empty string when the write succeeded.
    const auto write = [](const QString& target) {
        try {
            SettingsFile(target).writeBool(QStringLiteral("base"), QStringLiteral("k"), true);
        } catch (const Failure& failure) {
            return failure.message();
        }
        return QString();
    };

    // Read-only, also for root.
    writeBytes(path(), before);
    // Mode 0444 makes the file read-only; the write must fail and leave its bytes as they were.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0444), 0);
    EXPECT_EQ(write(path()), QStringLiteral("Unable to write to ") + path());
    EXPECT_EQ(readBytes(path()), before);
    QFile::remove(path());

    // A link to the real file, and a link to a file not made yet.
    const QString real = dir_.filePath(QStringLiteral("real.ini"));
    writeBytes(real, before);
    // Writing through a link changes the file it points to and leaves the link a link.
    ASSERT_TRUE(QFile::link(real, path()));
    EXPECT_EQ(write(path()), QString());
    EXPECT_EQ(QFileInfo(path()).symLinkTarget(), real);
    EXPECT_EQ(readBytes(real), after);
    QFile::remove(path());
    QFile::remove(real);
    // A link to a file that does not exist yet: the write creates the target and the link stays.
    ASSERT_TRUE(QFile::link(real, path()));
    EXPECT_EQ(write(path()), QString());
    EXPECT_EQ(QFileInfo(path()).symLinkTarget(), real);
    EXPECT_EQ(readBytes(real), "[base]\nk=1\n");
    // Only the target and the link remain, with no temporary file beside them.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("real.ini"), QStringLiteral("settings.ini")}));
}

TEST_F(SettingsFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    const QByteArray before = "[base]\n" + QByteArray(20000, ';') + "\n";
    writeBytes(path(), before);
    struct sigaction ignore
    {
    }, previous{};
    // SIGXFSZ is ignored so exceeding the file size limit makes the write call fail with an error
    // instead of ending the process.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{}, limited{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limited = saved;
    // A soft limit of 8192 bytes is below the 20 KB the file needs, so writing the new copy fails
    // partway.
    limited.rlim_cur = 8192;
    setrlimit(RLIMIT_FSIZE, &limited);
    QString message;
    try {
        SettingsFile(path()).writeBool(QStringLiteral("base"), QStringLiteral("k"), true);
    } catch (const Failure& failure) {
        message = failure.message();
    }
    // The limit and the signal handler are restored before any check, so the following tests run
    // without them.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(message, QStringLiteral("Unable to write to ") + path());
    // After the failed write the old contents are intact and no partial temporary file is left.
    EXPECT_EQ(readBytes(path()), before);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.ini")});
}

TEST_F(SettingsFileTest, TheMessageNamesTheFullPath)
{
    const QString relative = QStringLiteral("no-such-dir-here/settings.ini");
    SettingsFile file(relative);
    try {
        file.writeBool(QStringLiteral("base"), QStringLiteral("k"), true);
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        // The relative path is reported resolved against the current directory, as an absolute
        // path.
        EXPECT_EQ(failure.message(), QStringLiteral("Unable to write to ") +
                                         QDir::current().absoluteFilePath(relative));
    }
}

} // namespace
