#pragma once

#include "labelplacer.h"
#include "pointindex.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

namespace kelvora {

class PointTable;

// Where the point layer is drawn, in view pixels (the picture control's
// own): the picture's native size, its displayed size, the part of it in
// the window and the part to paint now. Labels and the level of detail are
// chosen over the part in the window, so that a part painted alone matches
// the rest.
struct LayerView
{
    QSize picture;
    QSize displayed;
    QRect visible;
    QRect exposed;
};

// Image pixels to view pixels, and the markers' size, at one zoom.
class LayerGeometry
{
public:
    explicit LayerGeometry(const LayerView& view);

    // No picture, or nothing displayed.
    bool isEmpty() const { return scaleX_ <= 0 || scaleY_ <= 0; }
    double scaleX() const { return scaleX_; }
    double scaleY() const { return scaleY_; }
    // The view pixel that shows image pixel (x, y): rounded, ties to even.
    QPoint toView(std::int32_t x, std::int32_t y) const;
    // Every image pixel whose view pixel lies in `rect` widened by `margin`.
    QRect imageRect(const QRect& rect, int margin) const;
    // How far a marker reaches from its centre pixel: it grows with the zoom
    // within bounds; the current record's is larger.
    int markerRadius() const { return radius_; }
    int currentRadius() const { return radius_ + 2; }

private:
    double scaleX_ = 0;
    double scaleY_ = 0;
    int radius_ = 0;
};

// The name written beside a marker: NAME_RUS, or NAME_EN when NAME_RUS is
// empty, with line breaks and other control characters as blanks.
QString pointLabel(const QString& nameEn, const QString& nameRus);
QString pointLabel(const PointTable& table, Slot slot);

// The tooltip over a marker, as rich text: both names and the start of the
// description, each escaped; empty when the record has none of them.
QString pointTooltip(const QString& nameEn, const QString& nameRus, const QString& description);
QString pointTooltip(const PointTable& table, Slot slot);

// The record whose marker is under view pixel `at`: the nearest marker
// within its reach and 2 pixels more; of equally near ones the current
// record, then the lowest slot.
std::optional<Slot> pointAt(const PointIndex& index, const LayerView& view, QPoint at,
                            std::int64_t currentSlot);

// Draws the points of a base over its map: each record of the index as a
// small marker, the current record's larger and in another colour, names
// beside them where they fit, and the proximity search's circle. When there
// are more points in the window than can be told apart, each screen pixel
// is shaded by how many points fall on it instead. Keeps the pictures of
// markers and names from frame to frame.
class PointLayer
{
public:
    struct Frame
    {
        std::size_t inView = 0; // points in the window (markers drawn one by one only)
        bool density = false;   // shaded by screen pixel
        int labels = 0;         // names placed over the window
        // False when some names were left for the next frames to measure or
        // draw, as each costs as much as many markers: the view paints
        // again, and the names placed stay where they are.
        bool complete = true;
    };

    // Names drawn anew in one frame at most; the rest come in the next ones.
    static constexpr int newLabelsPerFrame = 200;

    // Paints onto `painter`, whose coordinates are view pixels, the records
    // of `index`, which are records of `table` (its current record is the
    // one highlighted).
    void paint(QPainter& painter, const PointTable& table, const PointIndex& index,
               const LayerView& view, const std::optional<SearchCircle>& circle);
    const Frame& lastFrame() const { return frame_; }

private:
    struct CachedLabel
    {
        QString text;
        QImage image;
        std::uint64_t used = 0;
    };
    struct Label
    {
        Slot slot;
        QRect rect;
        QString text;
    };

    void prepareStyle(const QFont& font, qreal ratio);
    const QImage& markerSprite(int radius, bool current);
    int textWidth(const QString& text);
    // The picture of a name, or none when this frame has drawn its share.
    const QImage* labelImage(Slot slot, const QString& text);
    void sortByPriority();
    void paintBand(QPainter& painter, const QRect& band, const LayerGeometry& geometry,
                   const PointIndex& index, const std::vector<IndexedPoint>& points,
                   std::int64_t current, const std::vector<Label>& labels);

    Frame frame_;
    std::uint64_t frameNumber_ = 0;
    QString styleKey_;
    QFont font_;
    qreal ratio_ = 1;
    int labelHeight_ = 0;
    int ascent_ = 0;
    std::vector<float> advances_; // by character below U+0800, negative until measured
    QHash<char16_t, float> otherAdvances_;
    std::vector<QImage> sprites_; // by radius, normal then current
    QHash<Slot, CachedLabel> labelCache_;
    std::size_t labelBytes_ = 0;
    QImage buffer_;
    int newLabels_ = 0;

    // Label widths by slot, while the index is at one generation.
    static constexpr std::uint16_t unknownWidth = 0xFFFF;
    std::vector<std::uint16_t> widths_;
    const PointIndex* widthsOf_ = nullptr;
    std::uint64_t widthsGeneration_ = 0;

    // A frame's working lists, kept for their memory.
    std::vector<IndexedPoint> points_;
    std::vector<QPoint> centres_;
    std::vector<std::uint64_t> byPriority_;
    std::vector<std::uint64_t> spare_;
    std::vector<LabelMarker> markers_;
};

} // namespace kelvora
