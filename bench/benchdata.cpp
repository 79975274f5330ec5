/*
 * Generates the benchmarks' fixed input and reads this process's memory use. points() builds one
 * vector per count from a fixed-seed Mersenne Twister and keeps it in a function-local map, and
 * fillTable() streams that vector into a table through a bulk load. jpegMap() writes a noisy
 * gradient with libjpeg into a per-run temporary directory, once per size and mode. The memory
 * functions read and reset the kernel's /proc counters for this process.
 */
#include "benchdata.h"

#include "pointtable.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <map>
#include <random>

namespace benchdata {
namespace {

QString randomName(std::mt19937& random)
{
    static const QString latin =
        QStringLiteral("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QString cyrillic =
        QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ");
    // One alphabet per name, so no name mixes scripts; each alphabet's blank can still land inside
    // a name.
    const QString& letters = random() % 2 ? latin : cyrillic;
    // random() % 26 gives 0 to 25, so lengths run from 5 to 30.
    const int length = 5 + int(random() % 26);
    QString name(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        name[i] = letters[int(random() % unsigned(letters.size()))];
    // Leading blanks would only make sorting results harder to read.
    if (name[0] == QLatin1Char(' '))
        name[0] = letters[0];
    return name;
}

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

const std::vector<Point>& points(int count)
{
    static std::map<int, std::vector<Point>> made;
    // try_emplace adds an empty vector only for a new count, and std::map references stay valid
    // across later insertions, so returned references last the whole run.
    auto [it, fresh] = made.try_emplace(count);
    if (!fresh)
        return it->second;
    std::vector<Point>& result = it->second;
    result.resize(std::size_t(count));
    // A fresh generator with the same seed on every call, and point i never depends on count, so
    // points(n) equals the first n points of any larger count.
    std::mt19937 random(20261210u);
    for (int i = 0; i < count; ++i) {
        Point& p = result[std::size_t(i)];
        p.x = std::int32_t(random() % 16000);
        p.y = std::int32_t(random() % 16000);
        // About one name in eight copies an earlier point's; the i > 0 test keeps the modulo from
        // dividing by zero.
        if (i > 0 && random() % 8 == 0)
            p.nameEn = result[random() % unsigned(i)].nameEn;
        else
            p.nameEn = randomName(random);
        p.hasNameRus = random() % 20 != 0;
        if (p.hasNameRus)
            p.nameRus = randomName(random);
        // Chosen by index, not by a draw: points 0, 10, 20 and so on get a description.
        p.hasDesc = i % 10 == 0;
        if (p.hasDesc)
            p.desc = randomName(random) + QLatin1Char(' ') + randomName(random);
        p.obr = random() % 3 == 0;
    }
    return result;
}

void fillTable(kelvora::PointTable& table, int count)
{
    const std::vector<Point>& source = points(count);
    if (!table.isOpen())
        table.open();
    // Fields left unset for a point (NAME_RUS, DESC) stay null in the table.
    kelvora::BulkLoad bulk(table, std::size_t(count));
    const int x = table.fieldIndex(u"X");
    const int y = table.fieldIndex(u"Y");
    const int nameEn = table.fieldIndex(u"NAME_EN");
    const int nameRus = table.fieldIndex(u"NAME_RUS");
    const int desc = table.fieldIndex(u"DESC");
    const int obr = table.fieldIndex(u"OBR");
    for (const Point& p : source) {
        const kelvora::Slot slot = bulk.addRecord(0);
        bulk.setInteger(x, slot, p.x);
        bulk.setInteger(y, slot, p.y);
        bulk.setText(nameEn, slot, p.nameEn);
        if (p.hasNameRus)
            bulk.setText(nameRus, slot, p.nameRus);
        if (p.hasDesc)
            bulk.setText(desc, slot, p.desc);
        bulk.setBoolean(obr, slot, p.obr);
    }
    bulk.finish();
}

QString jpegMap(int side, bool progressive)
{
    static std::map<std::pair<int, bool>, QString> made;
    if (auto it = made.find({side, progressive}); it != made.end())
        return it->second;
    const QString path = workDir().filePath(
        QStringLiteral("map%1%2.jpg").arg(side).arg(progressive ? QStringLiteral("p") : QString()));
    FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb");
    // Aborts rather than return a path to a file that was never made.
    if (!out)
        std::abort();
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // libjpeg's standard error manager ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(side);
    cinfo.image_height = JDIMENSION(side);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Seeded by side, so both modes of one side hold the same pixels.
    std::minstd_rand random{unsigned(side)};
    // One RGB row is refilled and written per scanline: 48,000 bytes at side 16000.
    std::vector<JSAMPLE> row(std::size_t(side) * 3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const unsigned noise = random() & 63;
            // The & 0xff wraps rather than clamps: at side 1000, x 999 gives 254, and noise 10
            // makes 264, stored as 8.
            row[std::size_t(x) * 3] = JSAMPLE((x * 255 / side + noise) & 0xff);
            row[std::size_t(x) * 3 + 1] = JSAMPLE((y * 255 / side + noise) & 0xff);
            row[std::size_t(x) * 3 + 2] = JSAMPLE(((x + y) * 127 / side + noise * 2) & 0xff);
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
    // The path is cached only after the file is complete.
    made[{side, progressive}] = path;
    return path;
}

namespace {

// A size line of /proc/self/status ("VmRSS:", "VmHWM:") in bytes.
std::int64_t statusBytes(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    const std::size_t length = std::strlen(field);
    // When the field is absent, kib stays -1 and the result is -1024; a failed open returns -1.
    std::int64_t kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0) {
            // strtoll skips the blanks after the colon and stops at the " kB" suffix.
            kib = std::strtoll(line + length, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib * 1024;
}

} // namespace

std::int64_t residentBytes()
{
    return statusBytes("VmRSS:");
}

std::int64_t peakResidentBytes()
{
    return statusBytes("VmHWM:");
}

void resetPeakResident()
{
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        // On Linux, writing 5 to clear_refs resets VmHWM to the current resident size; a failed
        // open is ignored.
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

void postImportedPoints(kelvora::PointTable& table, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        table.append();
        // X cycles through 0 to 15999 while Y counts whole rows: i 1000000 gives X 8000, Y 62.
        table.fieldByName(u"X").setAsInteger(i % 16000);
        table.fieldByName(u"Y").setAsInteger(i / 16000);
        table.fieldByName(u"NAME_EN").setAsString(QStringLiteral("Imported %1").arg(i));
        table.post();
    }
}

} // namespace benchdata
