/*
 * Paints a layer of points for a map view. Markers are premultiplied sprites blended straight into
 * a raw buffer; when the window holds too many points, it is shaded by density instead. Labels are
 * chosen by placeLabels and drawn from a cache of haloed images. The file also builds one-line
 * labels and HTML tooltips from the NAME_EN, NAME_RUS and DESC fields, and hit-tests the nearest
 * marker. LayerGeometry maps image coordinates to view pixels and back. paint resets the per-frame
 * state, picks the mode, collects and sorts points, places labels with widths cached per slot,
 * then paints the exposed area in bands through paintBand; caps on measuring and rendering per
 * frame mark the frame incomplete.
 */
#include "pointlayer.h"

#include "labelplacer.h"
#include "pointtable.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kelvora {

namespace {

const QColor markerColour(215, 48, 31);
const QColor markerEdge(255, 255, 255, 230);
const QColor currentColour(255, 212, 0);
const QColor currentEdge(20, 20, 20);
const QColor textColour(20, 20, 20);
const QColor haloColour(255, 255, 255, 215);
const QColor circleColour(30, 90, 200);

// Fewer screen pixels a point than this and markers could no longer be told
// apart: the window is shaded by density instead. Beyond the limit markers
// cost more than a frame may take, whatever the window's size.
constexpr double pixelsPerMarker = 24;
constexpr double markerLimit = 100000;
// How much of a description the tooltip shows.
constexpr qsizetype descriptionStart = 200;
constexpr qsizetype descriptionLines = 4;
// Names measured anew in one frame at most.
constexpr int measuresPerFrame = 4000;
// Names kept drawn between frames; beyond this, those not on screen go.
constexpr std::size_t labelCacheBytes = std::size_t(32) << 20;
// A layer taller than this many pixels is painted in bands.
constexpr std::int64_t bandPixels = std::int64_t(4) << 20;

// Clamps to plus or minus 2^30 before rounding, so the conversion to int cannot overflow on
// far-off points.
int clampToInt(double value)
{
    constexpr double limit = 1 << 30;
    return int(std::lrint(std::clamp(value, -limit, limit)));
}

// Empty for a negative field index, a field that is not text, or a null value.
QString storedText(const PointTable& table, int field, Slot slot)
{
    if (field < 0 || !table.store().field(field).isText() || table.store().isNull(field, slot))
        return {};
    return table.store().text(field, slot).toString();
}

// A text on one line: control characters as blanks, runs of blanks as one.
QString oneLine(const QString& text)
{
    // Most names are already so: keep them without a copy.
    bool plain = true;
    // A blank is plain only if it is not first, not last and not after another blank. Code units
    // below 0x20 or from 0x7f upward must be at least 0xa0, not whitespace and not control
    // characters. Example: "A  B" fails at its second blank and is copied.
    const QChar* chars = text.constData();
    for (qsizetype i = 0; plain && i < text.size(); ++i) {
        const char16_t c = chars[i].unicode();
        if (c == u' ')
            plain = i > 0 && i + 1 < text.size() && chars[i - 1] != u' ';
        else if (c < 0x20 || c >= 0x7f)
            plain = c >= 0xa0 && !chars[i].isSpace() && chars[i].category() != QChar::Other_Control;
    }
    if (plain)
        return text;
    // Control characters become blanks first, so simplified() both collapses them and trims the
    // ends.
    QString line = text;
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return line.simplified();
}

// s over d, both premultiplied.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d)
{
    // Red and blue are scaled together in one word, alpha and green in another. Each is divided by
    // 255 with rounding via (x + (x >> 8) + 0x80) >> 8. The second word keeps its bytes in place
    // by masking with 0xff00ff00 instead of shifting back.
    const std::uint32_t keep = 255 - (s >> 24);
    std::uint32_t rb = (d & 0x00ff00ffu) * keep;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((d >> 8) & 0x00ff00ffu) * keep;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
    return s + (rb | ag);
}

// A frame's pixels, premultiplied, as raw memory: scanLine() checks for
// sharing at every call.
struct Pixels
{
    std::uint32_t* bits;
    qsizetype stride; // in pixels
    int width;
    int height;
};

void blend(const Pixels& target, const QImage& sprite, int left, int top)
{
    // Limits the loop to sprite pixels that land inside the target. Example: left -3 skips the
    // sprite's first three columns.
    const int x0 = std::max(0, -left), y0 = std::max(0, -top);
    const int x1 = std::min(sprite.width(), target.width - left);
    const int y1 = std::min(sprite.height(), target.height - top);
    const auto* bits = reinterpret_cast<const std::uint32_t*>(sprite.constBits());
    const qsizetype stride = sprite.bytesPerLine() / 4;
    for (int y = y0; y < y1; ++y) {
        const std::uint32_t* from = bits + y * stride;
        std::uint32_t* to = target.bits + (top + y) * target.stride + left;
        for (int x = x0; x < x1; ++x) {
            // Most of a marker is opaque or lands on clear ground.
            const std::uint32_t pixel = from[x], ground = to[x];
            // A clear sprite pixel leaves the ground as it is, and an opaque pixel or clear ground
            // is copied without blending.
            if (pixel >= 0xff000000u || ground == 0)
                to[x] = pixel;
            else if (pixel != 0)
                to[x] = over(pixel, ground);
        }
    }
}

// `colour` premultiplied at the alpha alphaOf(a) for every a.
template <typename AlphaOf>
std::array<std::uint32_t, 256> shades(const QColor& colour, AlphaOf alphaOf)
{
    std::array<std::uint32_t, 256> shades{};
    for (int a = 0; a < 256; ++a) {
        QColor shade = colour;
        shade.setAlpha(alphaOf(a));
        shades[std::size_t(a)] = qPremultiply(shade.rgba());
    }
    return shades;
}

// x / 255, rounded, for x up to 255 * 255.
inline std::uint32_t div255(std::uint32_t x)
{
    // Example: 255 * 255 = 65025; adding 128 gives 65153, and (65153 + 254) >> 8 is 255.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// The text of `image` (on a clear ground) with a halo: every pixel within
// `reach` of the text shaded in the halo colour, a grey, under it. The
// largest alpha within reach is taken along rows, then along columns, over
// rows padded with clear pixels so that the loops run straight.
void addHalo(QImage& image, int reach)
{
    const int w = image.width(), h = image.height();
    auto* bits = reinterpret_cast<std::uint32_t*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / 4;
    // Rows get reach clear pixels on each side, so the maximum over a window never reads outside
    // the buffer.
    const std::size_t padded = std::size_t(w) + 2 * std::size_t(reach);
    // Text alpha with `reach` clear pixels each side and rows above and below.
    std::vector<std::uint8_t> alpha(padded * (std::size_t(h) + 2 * std::size_t(reach)));
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* line = bits + y * stride;
        std::uint8_t* out = alpha.data() + (std::size_t(y + reach)) * padded + std::size_t(reach);
        for (int x = 0; x < w; ++x)
            out[x] = std::uint8_t(line[x] >> 24);
    }
    // Along rows; `across` keeps the padding rows clear.
    std::vector<std::uint8_t> across(alpha.size());
    // Each row's maximum over padded columns x .. x + 2 * reach, which is centred on the unpadded
    // column x. It is stored from the row's start, unpadded.
    for (std::size_t y = std::size_t(reach); y < std::size_t(h + reach); ++y) {
        const std::uint8_t* row = alpha.data() + y * padded;
        std::uint8_t* out = across.data() + y * padded;
        for (std::size_t k = 0; k <= 2 * std::size_t(reach); ++k)
            for (int x = 0; x < w; ++x)
                out[x] = std::max(out[x], row[std::size_t(x) + k]);
    }
    const std::uint32_t haloAlpha = std::uint32_t(haloColour.alpha());
    const std::uint32_t haloGrey = std::uint32_t(qGray(haloColour.rgb()));
    std::vector<std::uint8_t> most(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        std::fill(most.begin(), most.end(), 0);
        // Rows y .. y + 2 * reach of the padded buffer are centred on image row y. Together with
        // the row pass, this gives the largest alpha in a square of side 2 * reach + 1.
        for (std::size_t k = 0; k <= 2 * std::size_t(reach); ++k) {
            const std::uint8_t* row = across.data() + (std::size_t(y) + k) * padded;
            for (int x = 0; x < w; ++x)
                most[std::size_t(x)] = std::max(most[std::size_t(x)], row[x]);
        }
        // The text over its halo: halo * (1 - text alpha) added to the text.
        std::uint32_t* line = bits + y * stride;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t text = line[x];
            // Example: clear text with full halo coverage gives 215 * 255 / 255 = 215; fully
            // opaque text gives 0, leaving the text unchanged.
            const std::uint32_t under =
                div255(div255(most[std::size_t(x)] * haloAlpha) * (255 - (text >> 24)));
            const std::uint32_t grey = div255(under * haloGrey);
            // The sum cannot overflow a channel: under is at most 255 minus the text alpha, grey
            // is at most under, and the text is premultiplied.
            line[x] = text + (under << 24 | grey << 16 | grey << 8 | grey);
        }
    }
}

struct NameFields
{
    // Looked up by name once per call; storedText treats a negative index as no field.
    explicit NameFields(const PointTable& table)
        : en(table.fieldIndex(u"NAME_EN")), rus(table.fieldIndex(u"NAME_RUS")),
          desc(table.fieldIndex(u"DESC"))
    {}
    int en, rus, desc;
};

// The Russian name is used unless it is empty after oneLine; then the English name is used.
QString labelOf(const PointTable& table, const NameFields& fields, Slot slot)
{
    const QString rus = oneLine(storedText(table, fields.rus, slot));
    return rus.isEmpty() ? oneLine(storedText(table, fields.en, slot)) : rus;
}

} // namespace

// Geometry ------------------------------------------------------------------

LayerGeometry::LayerGeometry(const LayerView& view)
{
    // For any empty size, the scales and radius keep their initial values.
    if (view.picture.width() <= 0 || view.picture.height() <= 0 || view.displayed.width() <= 0 ||
        view.displayed.height() <= 0)
        return;
    scaleX_ = double(view.displayed.width()) / view.picture.width();
    scaleY_ = double(view.displayed.height()) / view.picture.height();
    // 4 pixels at 100 %, never less than 2 nor more than 8.
    radius_ = std::clamp(int(std::lrint(4 * std::min(scaleX_, scaleY_))), 2, 8);
}

QPoint LayerGeometry::toView(std::int32_t x, std::int32_t y) const
{
    return {clampToInt(x * scaleX_), clampToInt(y * scaleY_)};
}

QRect LayerGeometry::imageRect(const QRect& rect, int margin) const
{
    const auto low = [](double v) {
        return clampToInt(std::floor(v));
    };
    const auto high = [](double v) {
        return clampToInt(std::ceil(v));
    };
    // Widens by the margin plus half a pixel before dividing, then floors the low side and ceils
    // the high side. Any image point whose rounded view position falls in the rect is then
    // included. Example: scale 2 and left 10 give floor(9.5 / 2) = 4.
    return QRect(QPoint(low((rect.left() - margin - 0.5) / scaleX_),
                        low((rect.top() - margin - 0.5) / scaleY_)),
                 QPoint(high((rect.right() + margin + 0.5) / scaleX_),
                        high((rect.bottom() + margin + 0.5) / scaleY_)));
}

// Texts -----------------------------------------------------------------------

QString pointLabel(const QString& nameEn, const QString& nameRus)
{
    const QString rus = oneLine(nameRus);
    return rus.isEmpty() ? oneLine(nameEn) : rus;
}

QString pointLabel(const PointTable& table, Slot slot)
{
    return labelOf(table, NameFields(table), slot);
}

QString pointTooltip(const QString& nameEn, const QString& nameRus, const QString& description)
{
    // Each non-empty name becomes a bold line, HTML-escaped.
    QStringList lines;
    for (const QString& name : {nameEn, nameRus})
        if (const QString line = oneLine(name); !line.isEmpty())
            lines << QStringLiteral("<b>") + line.toHtmlEscaped() + QStringLiteral("</b>");

    QString start = description.left(descriptionStart);
    bool cut = description.size() > descriptionStart;
    if (cut) {
        // At a word's end when there is one in the second half.
        const qsizetype blank = start.lastIndexOf(QChar(u' '));
        if (blank > descriptionStart / 2)
            start.truncate(blank);
    }
    QStringList descriptionText;
    for (const QString& line : start.split(QChar(u'\n'))) {
        // A fifth line marks the text as cut, so an ellipsis follows the fourth.
        if (descriptionText.size() == descriptionLines) {
            cut = true;
            break;
        }
        descriptionText << oneLine(line);
    }
    // Trailing empty lines are dropped, so the ellipsis lands on text.
    while (!descriptionText.isEmpty() && descriptionText.last().isEmpty())
        descriptionText.removeLast();
    if (!descriptionText.isEmpty()) {
        if (cut)
            descriptionText.last() += QChar(u'…');
        for (const QString& line : descriptionText)
            lines << line.toHtmlEscaped();
    }
    // Empty when there are neither names nor description.
    return lines.isEmpty() ? QString()
                           : QStringLiteral("<qt>") + lines.join(QStringLiteral("<br>")) +
                                 QStringLiteral("</qt>");
}

QString pointTooltip(const PointTable& table, Slot slot)
{
    const NameFields fields(table);
    return pointTooltip(storedText(table, fields.en, slot), storedText(table, fields.rus, slot),
                        storedText(table, fields.desc, slot));
}

// Hit test --------------------------------------------------------------------

std::optional<Slot> pointAt(const PointIndex& index, const LayerView& view, QPoint at,
                            std::int64_t currentSlot)
{
    const LayerGeometry geometry(view);
    if (geometry.isEmpty())
        return std::nullopt;
    constexpr int slack = 2;
    std::optional<Slot> best;
    std::int64_t bestDistance = 0;
    bool bestIsCurrent = false;
    // The search rectangle uses the current marker's radius so that the current marker is always
    // found.
    const QRect near = geometry.imageRect(QRect(at, at), geometry.currentRadius() + slack);
    index.forEachIn(near, [&](const IndexedPoint& point) {
        const QPoint centre = geometry.toView(point.x, point.y);
        const std::int64_t dx = centre.x() - at.x(), dy = centre.y() - at.y();
        // Squared distance in 64 bits, so it cannot overflow for clamped view coordinates.
        const std::int64_t distance = dx * dx + dy * dy;
        const bool isCurrent = std::int64_t(point.slot) == currentSlot;
        const std::int64_t reach =
            (isCurrent ? geometry.currentRadius() : geometry.markerRadius()) + slack;
        if (distance > reach * reach)
            return;
        // The closer point wins. At equal distance the current record wins; otherwise the lower
        // slot wins, unless the best so far is the current record.
        const bool better =
            !best || distance < bestDistance ||
            (distance == bestDistance && (isCurrent || (!bestIsCurrent && point.slot < *best)));
        if (better) {
            best = point.slot;
            bestDistance = distance;
            bestIsCurrent = isCurrent;
        }
    });
    return best;
}

// Painting --------------------------------------------------------------------

void PointLayer::prepareStyle(const QFont& font, qreal ratio)
{
    // An unchanged font and pixel ratio return early, keeping every cache.
    const QString key = font.key() + QLatin1Char('@') + QString::number(ratio);
    if (key == styleKey_)
        return;
    styleKey_ = key;
    font_ = font;
    // Drawn as measured: advances added up, without kerning.
    font_.setKerning(false);
    ratio_ = ratio;
    const QFontMetricsF metrics(font_);
    // Two extra pixels leave room for the halo above and below, as textWidth does at the sides.
    labelHeight_ = int(std::ceil(metrics.height())) + 2;
    ascent_ = int(std::ceil(metrics.ascent()));
    // Advances for the first 0x800 code units sit in a table, with -1 meaning unmeasured; other
    // code units go to a hash.
    advances_.assign(0x800, -1.0f);
    otherAdvances_.clear();
    // Sprites, advances and label images all depend on the font and ratio.
    sprites_.clear();
    labelCache_.clear();
    labelBytes_ = 0;
}

const QImage& PointLayer::markerSprite(int radius, bool current)
{
    // Example: radius 4 for the current record gives index 9.
    const std::size_t at = std::size_t(radius) * 2 + (current ? 1 : 0);
    if (sprites_.size() <= at)
        sprites_.resize(at + 1);
    QImage& sprite = sprites_[at];
    if (sprite.isNull()) {
        // A disc with an edge of another colour, so that it shows on light
        // and dark ground alike; centred on the middle pixel.
        const int side = 2 * (radius + 1) + 1;
        sprite = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        sprite.fill(Qt::transparent);
        QPainter painter(&sprite);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QPointF middle(side / 2.0, side / 2.0);
        painter.setBrush(current ? currentEdge : markerEdge);
        painter.drawEllipse(middle, radius + 1.0, radius + 1.0);
        painter.setBrush(current ? currentColour : markerColour);
        painter.drawEllipse(middle, radius + 0.0, radius + 0.0);
    }
    return sprite;
}

int PointLayer::textWidth(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // Metrics are created only when some advance is still unmeasured.
    std::optional<QFontMetricsF> metrics;
    double width = 0;
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        float* known = code < advances_.size() ? &advances_[code] : nullptr;
        if (known && *known >= 0) {
            width += *known;
            continue;
        }
        auto other = otherAdvances_.constFind(code);
        // Code units that have a table entry are never stored in the hash.
        if (!known && other != otherAdvances_.constEnd()) {
            width += *other;
            continue;
        }
        if (!metrics)
            metrics.emplace(font_);
        const float advance = float(metrics->horizontalAdvance(c));
        if (known)
            *known = advance;
        else
            otherAdvances_.insert(code, advance);
        width += advance;
    }
    // A pixel of halo on each side.
    return int(std::ceil(width)) + 2;
}

const QImage* PointLayer::labelImage(Slot slot, const QString& text)
{
    // A cached image is reused only when its text still matches; marking it used keeps it through
    // eviction.
    auto cached = labelCache_.find(slot);
    if (cached != labelCache_.end() && cached->text == text) {
        cached->used = frameNumber_;
        return &cached->image;
    }
    // Once the frame's quota of new images is spent, the label is skipped and the frame is flagged
    // incomplete.
    if (newLabels_ == newLabelsPerFrame) {
        frame_.complete = false;
        return nullptr;
    }
    ++newLabels_;
    const QSize size(textWidth(text), labelHeight_);
    // Sized in device pixels. Example: 50 by 18 at ratio 2 gives 100 by 36.
    QImage image((QSizeF(size) * ratio_).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio_);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font_);
        painter.setPen(textColour);
        // One pixel in from the corner, leaving room for the halo.
        painter.drawText(QPointF(1, 1 + ascent_), text);
    }
    addHalo(image, std::max(1, int(std::lrint(ratio_))));
    // When an entry is replaced, its old bytes leave the total.
    if (cached != labelCache_.end())
        labelBytes_ -= std::size_t(cached->image.sizeInBytes());
    labelBytes_ += std::size_t(image.sizeInBytes());
    CachedLabel& entry = labelCache_[slot];
    entry = {text, std::move(image), frameNumber_};
    return &entry.image;
}

void PointLayer::sortByPriority()
{
    // By the priority in the upper half: slots are unique, so the order is
    // total, and three counting passes beat a comparison sort here.
    spare_.resize(byPriority_.size());
    // A stable radix sort on bits 32 to 63, in 11-bit digits at shifts 32, 43 and 54. The lower
    // half holds the index into points_. Each pass swaps, so the result always ends in
    // byPriority_.
    for (int shift = 32; shift < 64; shift += 11) {
        std::uint32_t counts[2048] = {};
        for (const std::uint64_t key : byPriority_)
            ++counts[(key >> shift) & 2047];
        std::uint32_t sum = 0;
        for (std::uint32_t& count : counts)
            sum += std::exchange(count, sum);
        for (const std::uint64_t key : byPriority_)
            spare_[counts[(key >> shift) & 2047]++] = key;
        byPriority_.swap(spare_);
    }
}

void PointLayer::paint(QPainter& painter, const PointTable& table, const PointIndex& index,
                       const LayerView& view, const std::optional<SearchCircle>& circle)
{
    frame_ = {};
    frame_.complete = true;
    ++frameNumber_;
    const LayerGeometry geometry(view);
    if (geometry.isEmpty())
        return;
    const QRect picture(QPoint(0, 0), view.displayed);
    // Only the exposed part is painted; visible, which always contains exposed, is where labels
    // and markers are chosen.
    const QRect exposed = view.exposed & picture;
    if (exposed.isEmpty())
        return;
    const QRect visible = (view.visible & picture) | exposed;
    prepareStyle(painter.font(), painter.device() ? painter.device()->devicePixelRatio() : 1.0);

    painter.save();
    painter.setClipRect(exposed, Qt::IntersectClip);
    if (circle) {
        const QPoint centre = geometry.toView(circle->centre.x(), circle->centre.y());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(circleColour, 1.5));
        QColor fill = circleColour;
        fill.setAlpha(40);
        painter.setBrush(fill);
        // Centred on the pixel, with each radius at least half a pixel so that it still shows.
        painter.drawEllipse(QPointF(centre.x() + 0.5, centre.y() + 0.5),
                            std::max(0.5, circle->radius * geometry.scaleX()),
                            std::max(0.5, circle->radius * geometry.scaleY()));
    }

    const std::int64_t tableCurrent = table.currentSlot();
    // The table's current slot counts only if the index holds it.
    const std::int64_t current =
        tableCurrent >= 0 && index.contains(Slot(tableCurrent)) ? tableCurrent : -1;
    const int reach = geometry.currentRadius() + 1;
    const QRect around = geometry.imageRect(visible, reach);
    const double area = double(visible.width()) * visible.height();
    // Example: 800 by 600 gives 480000 / 24 = 20000, so an estimate of 25000 points switches to
    // density shading.
    frame_.density =
        double(index.estimateIn(around)) > std::min(area / pixelsPerMarker, markerLimit);

    // The points of the window in the index's order, which keeps the
    // buffer's memory warm while drawing; the current record is drawn last,
    // on top. Labels choose first for the current record, then by slot.
    points_.clear();
    if (frame_.density) {
        // In density mode only the current record gets a marker; paintBand counts the rest as it
        // shades.
        if (current >= 0)
            points_.push_back(index.point(Slot(current)));
    } else {
        index.forEachIn(around, [&](const IndexedPoint& point) { points_.push_back(point); });
        frame_.inView = points_.size();
    }
    byPriority_.clear();
    centres_.resize(points_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) {
        centres_[i] = geometry.toView(points_[i].x, points_[i].y);
        if (!visible.contains(centres_[i]))
            continue;
        const bool isCurrent = std::int64_t(points_[i].slot) == current;
        // The current record's key is 0 in the upper half, and every other slot's is slot + 1, so
        // the current record sorts first. Points outside visible get no key and no label, but are
        // still drawn.
        byPriority_.push_back((isCurrent ? 0 : std::uint64_t(points_[i].slot) + 1) << 32 | i);
    }
    sortByPriority();
    markers_.clear();
    for (const std::uint64_t key : byPriority_) {
        const std::size_t i = std::uint32_t(key);
        const bool isCurrent = std::int64_t(points_[i].slot) == current;
        markers_.push_back(
            {centres_[i], isCurrent ? geometry.currentRadius() : geometry.markerRadius()});
    }

    // Widths hold while the index has not changed: any change to a record
    // reaches it.
    if (&index != widthsOf_ || index.generation() != widthsGeneration_) {
        widthsOf_ = &index;
        widthsGeneration_ = index.generation();
        // A different index or a new generation clears all the widths.
        std::fill(widths_.begin(), widths_.end(), unknownWidth);
    }
    const NameFields fields(table);
    int measured = 0;
    const auto placed = placeLabels(markers_, labelHeight_, 4, visible, [&](std::size_t marker) {
        const Slot slot = points_[std::uint32_t(byPriority_[marker])].slot;
        // Grows at least by doubling, so that new slots do not cause a resize each time.
        if (slot >= widths_.size())
            widths_.resize(std::max<std::size_t>(std::size_t(slot) + 1, widths_.size() * 2),
                           unknownWidth);
        if (widths_[slot] == unknownWidth) {
            // Reading a name costs a few misses of the cache; a frame reads
            // its share and leaves the rest of the labels to the next.
            if (measured == measuresPerFrame) {
                frame_.complete = false;
                // -1 leaves this marker unlabelled for this frame.
                return -1;
            }
            ++measured;
            // Capped below unknownWidth so that the sentinel stays distinct from any real width.
            widths_[slot] = std::uint16_t(
                std::min<int>(textWidth(labelOf(table, fields, slot)), unknownWidth - 1));
        }
        return int(widths_[slot]);
    });
    std::vector<Label> labels;
    labels.reserve(placed.size());
    for (const PlacedLabel& label : placed) {
        const Slot slot = points_[std::uint32_t(byPriority_[label.marker])].slot;
        labels.push_back({slot, label.rect, labelOf(table, fields, slot)});
    }
    frame_.labels = int(labels.size());
    // Reset before the bands, so labelImage counts only this frame's new images.
    newLabels_ = 0;

    const std::int64_t rowsPerBand =
        std::max<std::int64_t>(1, bandPixels / std::max(1, exposed.width()));
    for (int top = exposed.top(); top <= exposed.bottom(); top += int(rowsPerBand)) {
        const int bottom = int(std::min<std::int64_t>(exposed.bottom(), top + rowsPerBand - 1));
        paintBand(painter, QRect(QPoint(exposed.left(), top), QPoint(exposed.right(), bottom)),
                  geometry, index, points_, current, labels);
    }
    painter.restore();
    // Only entries not used this frame are evicted, so the total can stay above the limit.
    if (labelBytes_ > labelCacheBytes) {
        for (auto it = labelCache_.begin(); it != labelCache_.end();) {
            if (it->used == frameNumber_) {
                ++it;
                continue;
            }
            labelBytes_ -= std::size_t(it->image.sizeInBytes());
            it = labelCache_.erase(it);
        }
    }
}

void PointLayer::paintBand(QPainter& painter, const QRect& band, const LayerGeometry& geometry,
                           const PointIndex& index, const std::vector<IndexedPoint>& points,
                           std::int64_t current, const std::vector<Label>& labels)
{
    const QSize size(int(std::ceil(band.width() * ratio_)), int(std::ceil(band.height() * ratio_)));
    // The buffer is reallocated only when the band's size in device pixels changes.
    if (buffer_.size() != size)
        buffer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    buffer_.setDevicePixelRatio(ratio_);
    buffer_.fill(Qt::transparent);
    const double scaleX = geometry.scaleX() * ratio_, scaleY = geometry.scaleY() * ratio_;
    // Points map by the scale times the ratio, minus the band's origin in device pixels.
    const long originX = std::lrint(band.left() * ratio_),
               originY = std::lrint(band.top() * ratio_);
    const Pixels pixels{reinterpret_cast<std::uint32_t*>(buffer_.bits()),
                        buffer_.bytesPerLine() / 4, size.width(), size.height()};

    if (frame_.density) {
        // Each point makes its pixel more opaque: the first by 40 % of the
        // way, each further one by 40 % of what is left. The alpha is the
        // count, so one pass does it.
        static const std::array<std::uint32_t, 256> shade =
            shades(markerColour, [](int a) { return 255 - int(std::lrint(0.6 * (255 - a))); });
        std::size_t count = 0;
        index.forEachIn(geometry.imageRect(band, 0), [&](const IndexedPoint& point) {
            const long x = std::lrint(point.x * scaleX) - originX;
            const long y = std::lrint(point.y * scaleY) - originY;
            if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height)
                return;
            std::uint32_t& pixel = pixels.bits[y * pixels.stride + x];
            pixel = shade[pixel >> 24];
            ++count;
        });
        frame_.inView += count;
    }

    // Copies rather than references: markerSprite may resize sprites_, which would leave the first
    // reference dangling.
    const QImage marker =
        markerSprite(std::max(1, int(std::lrint(geometry.markerRadius() * ratio_))), false);
    const QImage currentMarker =
        markerSprite(std::max(1, int(std::lrint(geometry.currentRadius() * ratio_))), true);
    const auto drawMarker = [&](const IndexedPoint& point, const QImage& sprite) {
        // Offsets the sprite so that its middle pixel lands on the point.
        const int middle = sprite.width() / 2;
        const long x = std::lrint(point.x * scaleX) - originX - middle;
        const long y = std::lrint(point.y * scaleY) - originY - middle;
        if (x < pixels.width && y < pixels.height && x + sprite.width() > 0 &&
            y + sprite.height() > 0)
            blend(pixels, sprite, int(x), int(y));
    };
    // The current record is drawn after all others, on top.
    const IndexedPoint* currentPoint = nullptr;
    for (const IndexedPoint& point : points) {
        if (std::int64_t(point.slot) == current)
            currentPoint = &point;
        else
            drawMarker(point, marker);
    }
    if (currentPoint)
        drawMarker(*currentPoint, currentMarker);

    bool anyLabel = false;
    // A painter is opened on the buffer only when some label touches this band.
    for (const Label& label : labels)
        anyLabel = anyLabel || label.rect.intersects(band);
    if (anyLabel) {
        QPainter onBuffer(&buffer_);
        for (const Label& label : labels) {
            if (!label.rect.intersects(band))
                continue;
            // A null image means the new-label quota was reached; that label is skipped for this
            // frame.
            if (const QImage* image = labelImage(label.slot, label.text))
                onBuffer.drawImage(label.rect.topLeft() - band.topLeft(), *image);
        }
    }
    painter.drawImage(band.topLeft(), buffer_);
}

} // namespace kelvora
