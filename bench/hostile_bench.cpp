// The worst cases of hostile and huge input: a description of a million
// characters without blanks becoming current under the memo, the grid and
// the edit window; metafiles whose drawing costs far more than their size
// (a pen four million pixels wide, a poly-polygon of 20,000 points); a base
// file of 100,000 field definitions. Each ends in what the user waits for:
// the controls redrawn, the picture drawn or refused, the base loaded.
#include "basefile.h"
#include "datasource.h"
#include "dbmemo.h"
#include "failure.h"
#include "mappicture.h"
#include "pointgrid.h"
#include "pointtable.h"
#include "tfedit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

namespace kelvora {
namespace {

// Little-endian values, as both metafile kinds and base files store them.
struct Bytes
{
    QByteArray data;
    Bytes& u8(unsigned v)
    {
        data.append(char(v & 0xff));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Bytes& i16(int v) { return u16(unsigned(v) & 0xffff); }
    Bytes& i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    Bytes& raw(const QByteArray& bytes)
    {
        data += bytes;
        return *this;
    }
};

// An EMF of `size` pixels square at 96 to the inch holding `records`.
QByteArray emf(int size, const QByteArray& records, int recordCount)
{
    const int frame = int(std::lround(size * 2540.0 / 96));
    Bytes eof;
    eof.u32(14).u32(20).u32(0).u32(16).u32(20);
    Bytes out;
    out.u32(1).u32(88).i32(0).i32(0).i32(size).i32(size);
    out.i32(0).i32(0).i32(frame).i32(frame);
    out.u32(0x464D4520).u32(0x10000).u32(std::uint32_t(88 + records.size() + eof.data.size()));
    out.u32(std::uint32_t(recordCount + 2)).u16(2).u16(0).u32(0).u32(0).u32(0);
    out.i32(960).i32(960).i32(254).i32(254);
    return out.raw(records).raw(eof.data).data;
}

// The pen of the 380-byte EMF that froze the program for seconds: four
// million pixels wide, along a line up and down the picture.
QByteArray widePen(int vertices)
{
    constexpr int size = 1000;
    Bytes records;
    records.u32(38).u32(28).u32(1).u32(0).i32(4'000'000).i32(0).u32(0); // create pen
    records.u32(37).u32(12).u32(1);                                     // select it
    records.u32(87).u32(std::uint32_t(28 + 4 * vertices));              // 16-bit polyline
    records.i32(0).i32(0).i32(size).i32(size).u32(std::uint32_t(vertices));
    for (int i = 0; i < vertices; ++i)
        records.i16(i * size / vertices).i16(i % 2 ? size : 0);
    return emf(size, records.data, 3);
}

// A WMF poly-polygon whose edges cross most rows, as the picture fuzzer
// found one.
QByteArray polyPolygon(int points)
{
    constexpr int size = 2000;
    Bytes placeable;
    placeable.u32(0x9AC6CDD7).u16(0).i16(0).i16(0).i16(size).i16(size).u16(96).u32(0);
    unsigned checksum = 0;
    for (int i = 0; i < 20; i += 2)
        checksum ^=
            unsigned(uchar(placeable.data[i])) | (unsigned(uchar(placeable.data[i + 1])) << 8);
    placeable.u16(checksum);
    Bytes records;
    records.u32(std::uint32_t(3 + 2 + 2 * points)).u16(0x0538).u16(1).u16(unsigned(points));
    for (int i = 0; i < points; ++i)
        records.i16((i * 7919) % size).i16(i % 2 ? size - 1 : 0);
    records.u32(3).u16(0);
    Bytes out;
    out.raw(placeable.data).u16(1).u16(9).u16(0x0300);
    out.u32(std::uint32_t(9 + records.data.size() / 2)).u16(1).u32(0).u16(0);
    return out.raw(records.data).data;
}

void loadMetafile(benchmark::State& state, const QByteArray& bytes, const char* extension)
{
    bool refused = false;
    for (auto _ : state) {
        try {
            const MapPicture picture =
                MapPicture::fromData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                     std::size_t(bytes.size()), QString::fromLatin1(extension));
            benchmark::DoNotOptimize(picture.size());
        } catch (const Failure&) {
            refused = true;
        }
    }
    state.counters["file_bytes"] = double(bytes.size());
    state.counters["refused"] = refused ? 1 : 0;
}

void BM_WidePenEmf(benchmark::State& state)
{
    loadMetafile(state, widePen(int(state.range(0))), "emf");
}
// 51 points make the 380-byte file, 2200 the 9 KB one.
BENCHMARK(BM_WidePenEmf)->Arg(51)->Arg(1000)->Arg(2200)->Unit(benchmark::kMillisecond);

void BM_WmfPolyPolygon(benchmark::State& state)
{
    loadMetafile(state, polyPolygon(int(state.range(0))), "wmf");
}
BENCHMARK(BM_WmfPolyPolygon)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A filled polygon of `vertices` whose edges all run from the top of a
// 1000-pixel picture to its bottom: the costliest outline for its size.
QByteArray zigzagPolygon(int vertices)
{
    constexpr int size = 1000;
    Bytes records;
    records.u32(3).u32(std::uint32_t(28 + 8 * vertices));
    records.i32(0).i32(0).i32(size).i32(size).u32(std::uint32_t(vertices));
    for (int i = 0; i < vertices; ++i)
        records.i32(i * size / vertices).i32(i % 2 ? size : 0);
    return emf(size, records.data, 1);
}

bool draws(const QByteArray& bytes)
{
    try {
        MapPicture::fromData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                             std::size_t(bytes.size()), QStringLiteral("emf"));
        return true;
    } catch (const Failure&) {
        return false;
    }
}

// The zigzag with the most edges that still draws: the longest a drawing
// within the budget takes, for the costliest kind of outline.
void BM_ZigzagAtTheBudget(benchmark::State& state)
{
    int drawn = 2, refused = 4000;
    while (refused - drawn > 1) {
        const int middle = (drawn + refused) / 2;
        (draws(zigzagPolygon(middle)) ? drawn : refused) = middle;
    }
    state.counters["edges"] = drawn;
    loadMetafile(state, zigzagPolygon(drawn), "emf");
}
BENCHMARK(BM_ZigzagAtTheBudget)->Unit(benchmark::kMillisecond);

// An EMF that draws nothing on a picture of `side` pixels square: the
// picture's own memory and its white, which no budget covers.
void BM_BlankEmf(benchmark::State& state)
{
    loadMetafile(state, emf(int(state.range(0)), QByteArray(), 0), "emf");
}
BENCHMARK(BM_BlankEmf)->Arg(1000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

QByteArray text(const QByteArray& ascii)
{
    return char(0x06) + QByteArray(1, char(ascii.size())) + ascii;
}

// A base of `count` integer fields and one record.
QByteArray manyFields(int count)
{
    QByteArray bytes = QByteArray::fromHex("54504630 03FB00 01");
    for (int i = 0; i < count; ++i) {
        const QByteArray name = text("F" + QByteArray::number(i));
        bytes += name + text("Integer") + QByteArray::fromHex("0200") + name +
                 QByteArray::fromHex("0600 020A 0808") + text("Data") + QByteArray::fromHex("0600");
    }
    bytes += QByteArray::fromHex("00 0100 01 01 0200");
    for (int i = 0; i < count; ++i)
        bytes += QByteArray::fromHex("08 0201");
    return bytes + QByteArray::fromHex("00 00");
}

void BM_LoadManyFieldDefinitions(benchmark::State& state)
{
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/hostile-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("fields.Lorvet"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(manyFields(int(state.range(0)))) < 0) {
        state.SkipWithError("cannot write the base");
        return;
    }
    file.close();
    PointTable table(QStringLiteral("PointTable"));
    for (auto _ : state) {
        table.close();
        loadFromFile(table, path, BaseFileFormat());
        benchmark::DoNotOptimize(table.fieldCount());
    }
    if (table.fieldCount() != state.range(0))
        state.SkipWithError("wrong field count");
}
BENCHMARK(BM_LoadManyFieldDefinitions)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The description and both names of the middle one of three points hold
// `length` characters without a blank; making that point current redraws
// the memo under the grid, the grid and the open edit window.
void BM_LongDescriptionBecomesCurrent(benchmark::State& state)
{
    const qsizetype length = state.range(0);
    PointTable table(QStringLiteral("PointTable"));
    std::vector<FieldDef> fields = pointFields();
    fields[2] = FieldDef::memo(QStringLiteral("NAME_EN"));
    table.setFields(fields);
    table.open();
    const QString long_(length, u'x');
    for (int i = 0; i < 3; ++i) {
        table.append();
        table.fieldByName(u"X").setAsInteger(i);
        if (i == 1) {
            table.fieldByName(u"NAME_EN").setAsString(long_);
            table.fieldByName(u"DESC").setAsString(long_);
        }
        table.post();
    }
    DataSource source;
    source.attach(table);
    DBMemo memo(source, QStringLiteral("DESC"));
    memo.resize(305, 65);
    memo.show();
    PointGrid grid(source);
    grid.resize(305, 305);
    grid.show();
    TFedit dialog(source);
    dialog.show();
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        table.setCurrentRow(0);
        QApplication::processEvents();
        state.ResumeTiming();
        table.setCurrentRow(1);
        memo.repaint();
        grid.viewport()->repaint();
        dialog.repaint();
        QApplication::processEvents();
    }
    if (table.fieldByName(u"DESC").asString().size() != length)
        state.SkipWithError("the description changed");
}
BENCHMARK(BM_LongDescriptionBecomesCurrent)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvora

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
