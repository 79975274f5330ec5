/*
 * Plays Windows metafile records onto a MetafileContext. Both play and windowFrame walk the same
 * stream: each record is a 32-bit length in 16-bit words, a 16-bit function number, then its
 * parameters. The walk stops at Eof, at a length below three words, or at a record that runs past
 * the end. play hands each record's parameters, as a reader of their own, to playRecord.
 * playRecord decodes the fixed layout, tests the reader once and calls the matching context
 * method; unknown functions are skipped. Each object-creating record adds exactly one object, so
 * the slots that SelectObject and DeleteObject name stay in step. windowFrame only looks for the
 * first window extent and the origin set before it.
 */
#include "wmfplayer.h"

#include "dibdecoder.h"
#include "metafilecontext.h"

#include <QPolygonF>
#include <vector>

namespace kelvora {

namespace {

// Record functions.
enum : std::uint16_t {
    Eof = 0x0000,
    SaveDc = 0x001E,
    RealizePalette = 0x0035,
    CreatePalette = 0x00F7,
    SetBkMode = 0x0102,
    SetMapMode = 0x0103,
    SetRop2 = 0x0104,
    SetPolyFillMode = 0x0106,
    SetStretchBltMode = 0x0107,
    RestoreDc = 0x0127,
    SelectObject = 0x012D,
    SetTextAlign = 0x012E,
    DibCreatePatternBrush = 0x0142,
    DeleteObject = 0x01F0,
    CreatePatternBrush = 0x01F9,
    SetBkColor = 0x0201,
    SetTextColor = 0x0209,
    SetWindowOrg = 0x020B,
    SetWindowExt = 0x020C,
    SetViewportOrg = 0x020D,
    SetViewportExt = 0x020E,
    OffsetWindowOrg = 0x020F,
    OffsetViewportOrg = 0x0211,
    LineTo = 0x0213,
    MoveTo = 0x0214,
    OffsetClipRgn = 0x0220,
    SelectPalette = 0x0234,
    CreatePenIndirect = 0x02FA,
    CreateFontIndirect = 0x02FB,
    CreateBrushIndirect = 0x02FC,
    Polygon = 0x0324,
    Polyline = 0x0325,
    ScaleWindowExt = 0x0410,
    ScaleViewportExt = 0x0412,
    ExcludeClipRect = 0x0415,
    IntersectClipRect = 0x0416,
    Ellipse = 0x0418,
    Rectangle = 0x041B,
    SetPixel = 0x041F,
    TextOut = 0x0521,
    PolyPolygon = 0x0538,
    RoundRect = 0x061C,
    PatBlt = 0x061D,
    CreateRegion = 0x06FF,
    Arc = 0x0817,
    Pie = 0x081A,
    Chord = 0x0830,
    BitBlt = 0x0922,
    DibBitBlt = 0x0940,
    ExtTextOut = 0x0A32,
    StretchBlt = 0x0B23,
    DibStretchBlt = 0x0B41,
    SetDibToDev = 0x0D33,
    StretchDib = 0x0F43,
};

// Reads a point stored y first and returns it as (x, y). A short reader gives zeros and is left
// failed, so callers test ok() afterwards.
QPointF yx(ByteReader& in)
{
    const double y = in.i16();
    const double x = in.i16();
    return QPointF(x, y);
}

// The window and viewport records: one point, y first, handed to `set`.
void playPoint(ByteReader& in, MetafileContext& dc, void (MetafileContext::*set)(double, double))
{
    const QPointF p = yx(in);
    if (in.ok())
        (dc.*set)(p.x(), p.y());
}

// Rectangles are stored bottom, right, top, left.
QRectF rectBrtl(ByteReader& in)
{
    // The initializers of one declaration run in order, which fixes the read order. Example: words
    // 10, 20, 0, 5 give the rectangle from (5, 0) to (20, 10).
    const double bottom = in.i16(), right = in.i16(), top = in.i16(), left = in.i16();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Reads `count` points stored x first, unlike yx. When fewer than count * 4 bytes remain, it reads
// nothing and returns an empty polygon without failing the reader, so callers must compare the
// size with count.
QPolygonF points(ByteReader& in, std::size_t count)
{
    QPolygonF result;
    if (!in.has(count * 4))
        return result;
    result.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i) {
        const double x = in.i16();
        const double y = in.i16();
        result.append(QPointF(x, y));
    }
    return result;
}

// A packed bitmap; `usage` 1 says its colour table holds palette indices.
QImage packedBitmap(ByteReader packed, std::uint16_t usage, MetafileContext& dc)
{
    // A few bytes of run-length code may stand for many pixels.
    dc.spendOnBitmap(double(DibDecoder::pixels(packed)));
    // The palette lookup is passed only for usage 1, so a colour table of plain colours never
    // consults the palette.
    const DibDecoder::PaletteLookup palette = [&dc](std::uint32_t i) {
        return dc.paletteColor(i);
    };
    return DibDecoder::decodePacked(packed, usage == 1 ? &palette : nullptr);
}

// The blits, with a bitmap of either kind or none. Their parameters come in
// reverse order of the call: raster operation, the source's size (for a
// stretch) and origin, the destination's size and origin, then the bitmap.
// A blit without a bitmap has a reserved word after the source origin, and
// its record is exactly as long as its function number says.
void blit(std::uint16_t function, ByteReader in, MetafileContext& dc)
{
    // Only the three stretch functions carry a source size; the others take the destination's.
    const bool stretch =
        function == StretchBlt || function == DibStretchBlt || function == StretchDib;
    // StretchDib always carries a bitmap. For the others, parameters exactly twice the high byte
    // long leave no room for one. Example: BitBlt, 0x0922, gives 18 bytes: raster operation 4,
    // source origin 4, reserved 2, destination size 4 and destination origin 4.
    const bool withoutBitmap =
        function != StretchDib && in.size() == std::size_t(function >> 8) * 2;
    const std::uint32_t rop = in.u32();
    // Only StretchDib has the colour usage word, and it comes before the sizes.
    const std::uint16_t usage = function == StretchDib ? in.u16() : 0;
    double srcW = 0, srcH = 0;
    if (stretch) {
        srcH = in.i16();
        srcW = in.i16();
    }
    const QPointF src = yx(in);
    // Skipping the reserved word here keeps the destination fields in line when there is no
    // bitmap.
    if (withoutBitmap)
        in.u16();
    const double dstH = in.i16(), dstW = in.i16();
    const QPointF dst = yx(in);
    // This one test covers every fixed read above; a short record draws nothing.
    if (!in.ok())
        return;
    // Without a stretch, the source is as large as the destination.
    if (!stretch) {
        srcW = dstW;
        srcH = dstH;
    }
    const QRectF target(dst.x(), dst.y(), dstW, dstH);
    if (withoutBitmap) {
        // A blit with no bitmap still reaches the context, with its raster operation and a null
        // image.
        dc.bitBlt(target, QImage(), QRectF(), rop);
        return;
    }
    // The bitmap is everything after the fixed fields.
    const ByteReader bitmap = in.slice(in.pos(), in.remaining());
    double srcY = src.y();
    QImage image;
    if (function == BitBlt || function == StretchBlt) {
        // A monochrome bitmap takes the text and background colours.
        image = DibDecoder::decodeBitmap16(bitmap, dc.textColor().rgb(), dc.bkColor().rgb());
    } else {
        // For StretchDib, the signed height at byte 8 of the packed bitmap is positive when rows
        // are stored bottom-up. Example: with 100 rows, a source top of 10 and a height of 20, the
        // rows taken start at 70.
        image = packedBitmap(bitmap, usage, dc);
        // The source of a bottom-up bitmap counts from its last row.
        if (function == StretchDib && !image.isNull() && bitmap.slice(8, 4).i32() > 0)
            srcY = image.height() - srcY - srcH;
    }
    // A bitmap that fails to decode draws nothing, unlike a blit that has no bitmap at all.
    if (!image.isNull())
        dc.bitBlt(target, image, QRectF(src.x(), srcY, srcW, srcH), rop);
}

// Decodes one record, with `in` holding only its parameters, and calls the context. Drawing cases
// test ok() before acting. The single-field setters pass whatever was read, which is zero when the
// record is short.
void playRecord(std::uint16_t function, ByteReader in, MetafileContext& dc)
{
    switch (function) {
    case SaveDc:
        dc.save();
        break;
    case RestoreDc:
        dc.restore(in.i16());
        break;
    case SetBkMode:
        dc.setBkMode(in.u16());
        break;
    case SetMapMode:
        dc.setMapMode(in.u16());
        break;
    case SetPolyFillMode:
        dc.setPolyFillMode(in.u16());
        break;
    case SetTextAlign:
        dc.setTextAlign(in.u16());
        break;
    case SetBkColor:
        dc.setBkColor(MetafileContext::colorRef(in.u32()));
        break;
    case SetTextColor:
        dc.setTextColor(MetafileContext::colorRef(in.u32()));
        break;
    case SetWindowOrg:
        playPoint(in, dc, &MetafileContext::setWindowOrg);
        break;
    case SetWindowExt:
        playPoint(in, dc, &MetafileContext::setWindowExt);
        break;
    case SetViewportOrg:
        playPoint(in, dc, &MetafileContext::setViewportOrg);
        break;
    case SetViewportExt:
        playPoint(in, dc, &MetafileContext::setViewportExt);
        break;
    case OffsetWindowOrg:
        playPoint(in, dc, &MetafileContext::offsetWindowOrg);
        break;
    case OffsetViewportOrg:
        playPoint(in, dc, &MetafileContext::offsetViewportOrg);
        break;
    case ScaleWindowExt:
    case ScaleViewportExt: {
        // Stored y denominator first. Example: words 1, 2, 3, 4 give yDen 1, yNum 2, xDen 3 and
        // xNum 4.
        const double yDen = in.i16(), yNum = in.i16(), xDen = in.i16(), xNum = in.i16();
        if (!in.ok())
            break;
        if (function == ScaleWindowExt)
            dc.scaleWindowExt(xNum, xDen, yNum, yDen);
        else
            dc.scaleViewportExt(xNum, xDen, yNum, yDen);
        break;
    }
    case MoveTo: {
        const QPointF p = yx(in);
        if (in.ok())
            dc.moveTo(p);
        break;
    }
    case LineTo: {
        const QPointF p = yx(in);
        if (in.ok())
            dc.lineTo(p);
        break;
    }
    case SetPixel: {
        const QColor color = MetafileContext::colorRef(in.u32());
        const QPointF p = yx(in);
        if (in.ok())
            dc.setPixel(p, color);
        break;
    }
    case Polygon:
    case Polyline: {
        const std::size_t count = in.u16();
        const QPolygonF poly = points(in, count);
        // A short point list reads nothing, so the size check catches it as well as ok() does.
        if (!in.ok() || std::size_t(poly.size()) != count)
            break;
        if (function == Polygon)
            dc.polygon(poly);
        else
            dc.polyline(poly);
        break;
    }
    case PolyPolygon: {
        // All counts come before any point. Checking the total once means no later points() call
        // can come up short, so each polygon gets exactly its count. With zero polygons, an empty
        // list is still passed.
        const std::size_t polys = in.u16();
        if (!in.has(polys * 2))
            break;
        std::vector<std::size_t> counts(polys);
        std::size_t total = 0;
        for (std::size_t& c : counts) {
            c = in.u16();
            total += c;
        }
        if (!in.has(total * 4))
            break;
        std::vector<QPolygonF> list;
        list.reserve(polys);
        for (std::size_t c : counts)
            list.push_back(points(in, c));
        dc.polyPolygon(list);
        break;
    }
    case Rectangle: {
        const QRectF r = rectBrtl(in);
        if (in.ok())
            dc.rectangle(r);
        break;
    }
    case Ellipse: {
        const QRectF r = rectBrtl(in);
        if (in.ok())
            dc.ellipse(r);
        break;
    }
    case IntersectClipRect: {
        const QRectF r = rectBrtl(in);
        if (in.ok())
            dc.intersectClip(r);
        break;
    }
    case ExcludeClipRect: {
        const QRectF r = rectBrtl(in);
        if (in.ok())
            dc.excludeClip(r);
        break;
    }
    case OffsetClipRgn: {
        const QPointF by = yx(in);
        if (in.ok())
            dc.offsetClip(by.x(), by.y());
        break;
    }
    case RoundRect: {
        // The corner's height and width come before the rectangle.
        const double h = in.i16(), w = in.i16();
        const QRectF r = rectBrtl(in);
        if (in.ok())
            dc.roundRect(r, w, h);
        break;
    }
    case Arc:
    case Pie:
    case Chord: {
        // End point, then start point, then the bounding rectangle: the reverse of the call's
        // order.
        const QPointF end = yx(in);
        const QPointF start = yx(in);
        const QRectF r = rectBrtl(in);
        if (!in.ok())
            break;
        dc.arc(r, start, end,
               function == Arc   ? MetafileContext::ArcKind::Arc
               : function == Pie ? MetafileContext::ArcKind::Pie
                                 : MetafileContext::ArcKind::Chord);
        break;
    }
    case TextOut: {
        // The string is padded to a whole word and the position follows it. Example: a length of 5
        // takes 6 bytes plus 4 for the position. has() is also false after any failed read, so
        // this check covers the length field too.
        const std::size_t length = in.u16();
        if (!in.has((length + 1) / 2 * 2 + 4))
            break;
        // Only `length` bytes are copied, never the padding byte.
        const QByteArray bytes(reinterpret_cast<const char*>(in.data() + in.pos()),
                               qsizetype(length));
        in.skip((length + 1) / 2 * 2);
        const QPointF p = yx(in);
        if (in.ok())
            dc.textOut(p, dc.decodeText(bytes), 0, nullptr);
        break;
    }
    case ExtTextOut: {
        // Here the position comes first and the string follows the optional rectangle. Nothing
        // after the string is read.
        const QPointF p = yx(in);
        const std::size_t length = in.u16();
        const std::uint16_t options = in.u16();
        QRectF rect;
        bool hasRect = false;
        // Either of these two option bits puts a rectangle before the string, stored left, top,
        // right, bottom, unlike rectBrtl.
        if (options & 0x0006) {
            const double left = in.i16(), top = in.i16(), right = in.i16(), bottom = in.i16();
            rect = QRectF(QPointF(left, top), QPointF(right, bottom));
            hasRect = true;
        }
        // A failed fixed read above also makes has() false, so this one test covers those fields.
        if (!in.has(length))
            break;
        const QByteArray bytes(reinterpret_cast<const char*>(in.data() + in.pos()),
                               qsizetype(length));
        // The options go to the context with the rectangle, or with null when the record has none.
        dc.textOut(p, dc.decodeText(bytes), options, hasRect ? &rect : nullptr);
        break;
    }
    case CreatePenIndirect: {
        // The width is a pair of which only the first value is used. The pen is added even when
        // the record is short, with zeroed fields.
        const std::uint16_t style = in.u16();
        const double width = in.i16();
        in.i16();
        const std::uint32_t color = in.u32();
        MetafileContext::Object object;
        object.type = MetafileContext::Object::Pen;
        object.pen = MetafileContext::makePen(style, width, MetafileContext::colorRef(color));
        dc.addObject(object);
        break;
    }
    case CreateBrushIndirect: {
        const std::uint16_t style = in.u16();
        const std::uint32_t color = in.u32();
        const std::uint16_t hatch = in.u16();
        MetafileContext::Object object;
        object.type = MetafileContext::Object::Brush;
        object.brush = MetafileContext::makeBrush(style, MetafileContext::colorRef(color), hatch);
        dc.addObject(object);
        break;
    }
    case DibCreatePatternBrush: {
        const std::uint16_t style = in.u16();
        const std::uint16_t usage = in.u16();
        MetafileContext::Object object;
        object.type = MetafileContext::Object::Brush;
        // A plain pattern brush's bitmap always holds colours.
        const QImage pattern =
            packedBitmap(in.slice(in.pos(), in.remaining()), style == 3 ? 0 : usage, dc);
        // A bitmap that fails to decode still yields a brush, plain grey, so the slot is filled.
        object.brush = pattern.isNull() ? QBrush(Qt::gray) : QBrush(pattern);
        dc.addObject(object);
        break;
    }
    case CreateFontIndirect: {
        // Width and orientation are read only to step past them. The four skipped bytes after the
        // flags and charset are not used.
        const double height = in.i16();
        in.i16(); // width
        const double escapement = in.i16();
        in.i16(); // orientation
        const int weight = in.i16();
        const bool italic = in.u8();
        const bool underline = in.u8();
        const bool strikeOut = in.u8();
        const int charset = in.u8();
        in.skip(4);
        QByteArray face;
        // The face name stops at its terminating zero, at 32 bytes or at the record's end,
        // whichever comes first, and is taken as Latin-1.
        while (in.has(1) && face.size() < 32) {
            const char c = char(in.u8());
            if (c == 0)
                break;
            face.append(c);
        }
        dc.addObject(MetafileContext::makeFont(height, escapement, weight, italic, underline,
                                               strikeOut, charset, QString::fromLatin1(face)));
        break;
    }
    case CreatePalette: {
        MetafileContext::Object palette = MetafileContext::readPalette(in);
        // A damaged one still takes its slot.
        if (palette.type == MetafileContext::Object::None)
            palette.type = MetafileContext::Object::Other;
        dc.addObject(palette);
        break;
    }
    case SelectPalette:
        dc.selectPalette(in.u16());
        break;
    case CreatePatternBrush:
    case CreateRegion: {
        // Kept as placeholders so that later objects land in their slots.
        MetafileContext::Object object;
        object.type = MetafileContext::Object::Other;
        dc.addObject(object);
        break;
    }
    case SelectObject:
        dc.selectObject(in.u16());
        break;
    case DeleteObject:
        dc.deleteObject(in.u16());
        break;
    case PatBlt: {
        // A pattern fill goes through the same call as a BitBlt without a bitmap; its size is read
        // height first.
        const std::uint32_t rop = in.u32();
        const double h = in.i16(), w = in.i16();
        const QPointF p = yx(in);
        if (in.ok())
            dc.bitBlt(QRectF(p.x(), p.y(), w, h), QImage(), QRectF(), rop);
        break;
    }
    case SetDibToDev: {
        const std::uint16_t usage = in.u16();
        in.u16(); // scan count
        in.u16(); // start scan
        // The source size is taken to equal the destination size.
        const double srcY = in.i16(), srcX = in.i16(), h = in.i16(), w = in.i16();
        const QPointF p = yx(in);
        if (!in.ok())
            break;
        const QImage image = packedBitmap(in.slice(in.pos(), in.remaining()), usage, dc);
        if (image.isNull())
            break;
        // The signed stored height at byte 8 of the packed bitmap; positive means bottom-up, so
        // the source top counts from the last row. Example: with 64 rows, srcY 0 and h 16, the top
        // is 48.
        const std::int32_t storedHeight = std::int32_t(in.slice(in.pos() + 8, 4).u32());
        const double top = storedHeight > 0 ? image.height() - srcY - h : srcY;
        // The raster operation is fixed, because this record carries none.
        dc.bitBlt(QRectF(p.x(), p.y(), w, h), image, QRectF(srcX, top, w, h), 0x00CC0020);
        break;
    }
    case BitBlt:
    case StretchBlt:
    case DibBitBlt:
    case DibStretchBlt:
    case StretchDib:
        blit(function, in, dc);
        break;
    // Functions not listed are skipped, among them SetRop2, SetStretchBltMode and RealizePalette.
    default:
        break;
    }
}

} // namespace

// Scans the records without drawing for the first SetWindowExt whose point reads whole. It returns
// the frame that extent spans from the latest SetWindowOrg before it, which defaults to (0, 0).
// The result is an empty rectangle when the stream ends first. Example: origin (10, 20), then
// extent 300 by 200, gives the rectangle at (10, 20) of size 300 by 200.
QRectF WmfPlayer::windowFrame(ByteReader records)
{
    QPointF origin(0, 0);
    while (records.has(6)) {
        const std::size_t at = records.pos();
        const std::uint32_t words = records.u32();
        const std::uint16_t function = records.u16();
        // The length counts words including the six header bytes, so fewer than three cannot hold
        // the header. Comparing against size minus `at`, rather than adding, keeps the bound from
        // overflowing.
        if (words < 3 || function == Eof || std::size_t(words) * 2 > records.size() - at)
            break;
        // The parameters get their own reader, so a record's reads can never run into the next
        // record.
        ByteReader params = records.slice(at + 6, std::size_t(words) * 2 - 6);
        if (function == SetWindowOrg)
            origin = yx(params);
        else if (function == SetWindowExt) {
            const QPointF ext = yx(params);
            if (params.ok())
                return QRectF(origin, QSizeF(ext.x(), ext.y()));
        }
        // The next record is found from the length alone, whatever the parameters held.
        records.seek(at + std::size_t(words) * 2);
    }
    return QRectF();
}

// Uses the same framing as windowFrame. A record whose own fields fail affects only itself.
void WmfPlayer::play(ByteReader records, MetafileContext& dc)
{
    while (records.has(6)) {
        const std::size_t at = records.pos();
        const std::uint32_t words = records.u32();
        const std::uint16_t function = records.u16();
        if (words < 3 || function == Eof || std::size_t(words) * 2 > records.size() - at)
            break;
        playRecord(function, records.slice(at + 6, std::size_t(words) * 2 - 6), dc);
        records.seek(at + std::size_t(words) * 2);
    }
}

} // namespace kelvora
