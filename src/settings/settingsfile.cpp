#include "settingsfile.h"

#include "atomicfile.h"
#include "failure.h"
#include "filedescriptor.h"
#include "windows1251.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvora {

namespace {

// Bytes of one line looked at; the rest of a longer line is only copied.
// Bounds memory whatever the file holds.
constexpr qint64 kHeadLimit = 64 * 1024;
constexpr qsizetype kStringLimit = 2047;

struct Line
{
    enum class Kind { Other, Blank, Section, Key };
    Kind kind = Kind::Other;
    QString name;
    QString value;
};

QString decode(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return fromWindows1251(bytes);
    return text;
}

Line parse(QByteArray head, bool firstLine)
{
    if (firstLine && head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    const QString text = decode(head).trimmed();
    Line line;
    if (text.isEmpty()) {
        line.kind = Line::Kind::Blank;
    } else if (text.startsWith(u'[')) {
        line.kind = Line::Kind::Section;
        const qsizetype close = text.indexOf(u']');
        line.name = text.mid(1, close < 0 ? -1 : close - 1).trimmed();
    } else if (!text.startsWith(u';')) {
        const qsizetype equals = text.indexOf(u'=');
        if (equals > 0) {
            line.kind = Line::Kind::Key;
            line.name = text.left(equals).trimmed();
            line.value = text.mid(equals + 1).trimmed();
        }
    }
    return line;
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Reads at most kHeadLimit bytes of a line, up to and with its line break,
// into one buffer kept from line to line (reading a line into a fresh
// array would allocate the whole limit for every line).
class ChunkReader
{
public:
    explicit ChunkReader(QFile& file) : file_(file), buffer_(kHeadLimit + 1) {}

    // The next chunk, empty at the end of the file or on an error.
    QByteArrayView next()
    {
        const qint64 read = file_.readLine(buffer_.data(), qint64(buffer_.size()));
        return read > 0 ? QByteArrayView(buffer_.data(), qsizetype(read)) : QByteArrayView();
    }

private:
    QFile& file_;
    std::vector<char> buffer_;
};

// Reads a file line by line, giving at most kHeadLimit bytes of each line
// without its line break.
class LineScanner
{
public:
    explicit LineScanner(QFile& file) : file_(file), chunks_(file) {}

    bool next(QByteArray& head)
    {
        if (file_.atEnd())
            return false;
        const QByteArrayView first = chunks_.next();
        if (first.isEmpty())
            return false;
        head = first.toByteArray();
        bool complete = head.endsWith('\n');
        if (lines_ == 0 && !complete && file_.atEnd() && head.size() < kHeadLimit)
            loneLineCr_ = head.endsWith('\r');
        while (!complete && !file_.atEnd()) {
            const QByteArrayView rest = chunks_.next();
            if (rest.isEmpty())
                break;
            complete = rest.endsWith('\n');
        }
        if (head.endsWith('\n')) {
            head.chop(1);
            crlf_ = lines_ == 0 ? head.endsWith('\r') : crlf_;
            if (head.endsWith('\r'))
                head.chop(1);
        }
        ++lines_;
        return true;
    }

    qint64 lines() const { return lines_; }
    bool firstLineCrlf() const { return crlf_; }
    // The same, as seen after a first write has ended a file of one line
    // without a line break with "\n".
    bool firstLineCrlfLater() const { return crlf_ || loneLineCr_; }

private:
    QFile& file_;
    ChunkReader chunks_;
    qint64 lines_ = 0;
    bool crlf_ = false;
    bool loneLineCr_ = false;
};

// One key of a write: where it goes in the present file and what it becomes.
struct KeyPlan
{
    QString key;
    QByteArray value;
    qsizetype lastEntry = 0; // the write that gives its final value and line break
    qint64 fileLine = -1;    // the line of the key, replaced
    QString fileName;        // its name as the file spells it
};

// One section of a write. New keys go after its last line that is not blank,
// in the order they are first written; a section the file lacks goes at the
// end, in that order too.
struct SectionPlan
{
    QString name;
    qsizetype firstEntry = 0;
    bool found = false;
    qint64 insertAfter = -1;
    std::vector<KeyPlan> keys;
};

enum class Presence { Missing, Regular, Unreadable };

// Opens the file only when it is a regular one, like a base file: a FIFO
// or a device would block the read or feed it without end.
Presence openForReading(const QString& fileName, QFile& file)
{
    FileDescriptor fd(
        ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? Presence::Missing : Presence::Unreadable;
    struct stat info
    {
    };
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Presence::Unreadable;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return Presence::Unreadable;
    fd.release();
    return Presence::Regular;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

std::optional<std::uint64_t> parseDigits(QStringView digits, int base)
{
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (QChar c : digits) {
        int digit = -1;
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * std::uint64_t(base) + std::uint64_t(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return value;
}

} // namespace

SettingsFile::SettingsFile(QString fileName) : fileName_(std::move(fileName)) {}

std::optional<int> SettingsFile::parseInteger(const QString& text)
{
    QStringView rest(text);
    bool negative = false;
    if (rest.startsWith(u'-') || rest.startsWith(u'+')) {
        negative = rest.front() == u'-';
        rest = rest.mid(1);
    }
    if (rest.startsWith(u'$') ||
        (rest.size() > 2 && (rest.startsWith(u"0x") || rest.startsWith(u"0X")))) {
        // Hexadecimal spans the 32 bits, so "$FFFFFFFF" is -1.
        const auto value = parseDigits(rest.mid(rest.front() == u'$' ? 1 : 2), 16);
        if (!value)
            return std::nullopt;
        const auto bits = std::int32_t(std::uint32_t(*value));
        if (negative && bits == std::numeric_limits<std::int32_t>::min())
            return std::nullopt;
        return negative ? -bits : bits;
    }
    const auto value = parseDigits(rest, 10);
    if (!value)
        return std::nullopt;
    const std::int64_t signedValue = negative ? -std::int64_t(*value) : std::int64_t(*value);
    if (signedValue < std::numeric_limits<int>::min() ||
        signedValue > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(signedValue);
}

std::optional<QString> SettingsFile::lookup(const QString& section, const QString& key) const
{
    QFile file;
    if (openForReading(fileName_, file) != Presence::Regular)
        return std::nullopt;
    LineScanner scanner(file);
    QByteArray head;
    bool inSection = false;
    while (scanner.next(head)) {
        const Line line = parse(head, scanner.lines() == 1);
        if (line.kind == Line::Kind::Section) {
            if (inSection)
                return std::nullopt;
            inSection = sameName(line.name, section);
        } else if (inSection && line.kind == Line::Kind::Key && sameName(line.name, key)) {
            return line.value.left(kStringLimit);
        }
    }
    return std::nullopt;
}

QString SettingsFile::readString(const QString& section, const QString& key,
                                 const QString& fallback) const
{
    return lookup(section, key).value_or(fallback);
}

int SettingsFile::readInteger(const QString& section, const QString& key, int fallback) const
{
    const auto text = lookup(section, key);
    if (!text)
        return fallback;
    return parseInteger(*text).value_or(fallback);
}

bool SettingsFile::readBool(const QString& section, const QString& key, bool fallback) const
{
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

bool SettingsFile::contains(const QString& section, const QString& key) const
{
    return lookup(section, key).has_value();
}

QString SettingsFile::writeFailureText() const
{
    return QStringLiteral("Unable to write to %1").arg(QFileInfo(fileName_).absoluteFilePath());
}

void SettingsFile::failWrite() const
{
    throw Failure(writeFailureText());
}

void SettingsWrites::setString(const QString& section, const QString& key, const QString& value)
{
    entries_.push_back({section, key, value});
}

void SettingsWrites::setInteger(const QString& section, const QString& key, int value)
{
    setString(section, key, QString::number(value));
}

void SettingsWrites::setBool(const QString& section, const QString& key, bool value)
{
    setString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void SettingsFile::writeString(const QString& section, const QString& key, const QString& value)
{
    SettingsWrites writes;
    writes.setString(section, key, value);
    write(writes);
}

void SettingsFile::writeInteger(const QString& section, const QString& key, int value)
{
    SettingsWrites writes;
    writes.setInteger(section, key, value);
    write(writes);
}

void SettingsFile::writeBool(const QString& section, const QString& key, bool value)
{
    SettingsWrites writes;
    writes.setBool(section, key, value);
    write(writes);
}

// The file is read once to place every key and copied once into its
// replacement. Each key lands where writing the values one by one would put
// it, so the bytes are those of single writes in the same order.
void SettingsFile::write(const SettingsWrites& writes)
{
    const std::vector<SettingsWrites::Entry>& entries = writes.entries();
    if (entries.empty())
        return;
    std::vector<SectionPlan> sections;
    for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
        const SettingsWrites::Entry& entry = entries[std::size_t(i)];
        auto section = std::find_if(sections.begin(), sections.end(), [&](const SectionPlan& s) {
            return sameName(s.name, entry.section);
        });
        if (section == sections.end()) {
            sections.push_back({entry.section, i, false, -1, {}});
            section = sections.end() - 1;
        }
        auto key = std::find_if(section->keys.begin(), section->keys.end(),
                                [&](const KeyPlan& k) { return sameName(k.key, entry.key); });
        if (key == section->keys.end()) {
            section->keys.push_back({entry.key, {}, 0, -1, {}});
            key = section->keys.end() - 1;
        }
        QString stored = entry.value;
        for (qsizetype c = 0; c < stored.size(); ++c) {
            if (stored.at(c) == u'\n' || stored.at(c) == u'\r') {
                stored.truncate(c);
                break;
            }
        }
        key->value = stored.toUtf8();
        key->lastEntry = i;
    }

    QFile in;
    const Presence presence = openForReading(fileName_, in);
    if (presence == Presence::Unreadable)
        failWrite(); // never replace a file that could not be read
    const bool exists = presence == Presence::Regular;

    bool crlfFirst = false;
    bool crlfLater = false;
    if (exists) {
        LineScanner scanner(in);
        QByteArray head;
        SectionPlan* current = nullptr;
        while (scanner.next(head)) {
            const qint64 index = scanner.lines() - 1;
            const Line line = parse(head, index == 0);
            if (line.kind == Line::Kind::Section) {
                // Only the first section of a name counts.
                current = nullptr;
                for (SectionPlan& section : sections) {
                    if (!section.found && sameName(line.name, section.name)) {
                        section.found = true;
                        section.insertAfter = index;
                        current = &section;
                        break;
                    }
                }
            } else if (current) {
                if (line.kind != Line::Kind::Blank)
                    current->insertAfter = index;
                if (line.kind != Line::Kind::Key)
                    continue;
                for (KeyPlan& key : current->keys) {
                    if (key.fileLine < 0 && sameName(line.name, key.key)) {
                        key.fileLine = index;
                        key.fileName = line.name;
                        break;
                    }
                }
            }
        }
        if (in.error() != QFileDevice::NoError)
            failWrite();
        crlfFirst = scanner.firstLineCrlf();
        crlfLater = scanner.firstLineCrlfLater();
        in.seek(0);
    }

    // A write after the first sees the line break the first one may have
    // ended the file's first line with.
    const auto eolOf = [&](qsizetype entry) {
        return (entry == 0 ? crlfFirst : crlfLater) ? QByteArrayLiteral("\r\n")
                                                    : QByteArrayLiteral("\n");
    };
    const auto lineOf = [&](const KeyPlan& key) {
        return (key.fileLine >= 0 ? key.fileName : key.key).toUtf8() + '=' + key.value +
               eolOf(key.lastEntry);
    };
    // A line without a line break is ended by the first write that adds a
    // line after it.
    const QByteArray endOfLast = eolOf(0);

    std::map<qint64, const KeyPlan*> replaced;
    std::map<qint64, const SectionPlan*> insertions;
    for (const SectionPlan& section : sections) {
        bool newKeys = false;
        for (const KeyPlan& key : section.keys) {
            if (key.fileLine >= 0)
                replaced.emplace(key.fileLine, &key);
            else
                newKeys = true;
        }
        if (section.found && newKeys)
            insertions.emplace(section.insertAfter, &section);
    }

    AtomicFile out(fileName_, [this](AtomicFile::Step, int) {
        return std::make_exception_ptr(Failure(writeFailureText()));
    });
    bool ok = true;
    bool inputAtLineStart = true;
    bool outputAtLineStart = true;
    const auto put = [&](QByteArrayView bytes) {
        ok = ok && writeAll(out.fd(), bytes);
        if (!bytes.isEmpty())
            outputAtLineStart = bytes.endsWith('\n');
    };
    const auto emitNewKeys = [&](const SectionPlan& section) {
        for (const KeyPlan& key : section.keys) {
            if (key.fileLine < 0)
                put(lineOf(key));
        }
    };

    qint64 index = 0;
    ChunkReader chunks(in);
    while (ok && exists && !in.atEnd()) {
        const QByteArrayView chunk = chunks.next();
        if (chunk.isEmpty()) {
            ok = false;
            break;
        }
        const auto key = replaced.find(index);
        if (key == replaced.end())
            put(chunk);
        else if (inputAtLineStart)
            put(lineOf(*key->second));
        inputAtLineStart = chunk.endsWith('\n');
        if (inputAtLineStart || in.atEnd()) {
            const auto section = insertions.find(index);
            if (section != insertions.end()) {
                if (!outputAtLineStart)
                    put(endOfLast);
                emitNewKeys(*section->second);
            }
            ++index;
        }
    }
    for (const SectionPlan& section : sections) {
        if (section.found)
            continue;
        if (!outputAtLineStart)
            put(endOfLast);
        put('[' + section.name.toUtf8() + ']' + eolOf(section.firstEntry));
        emitNewKeys(section);
    }
    ok = ok && in.error() == QFileDevice::NoError;
    if (!ok)
        failWrite();
    out.commit();
}

} // namespace kelvora
