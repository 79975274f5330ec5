#pragma once

#include <QRectF>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdio>
#include <memory>

class QImage;
class QPainter;

namespace kelvora {

class RasterPicture;

// Whether `extension` (without its dot, any letter case) names a JPEG.
bool isJpegExtension(const QString& extension);
// Opens a picture file for reading: only a regular file, opened without
// waiting, so that a FIFO or a device cannot hang the program. Throws Failure.
std::FILE* openPictureFile(const QString& path);

// A map picture as loaded from a file: its native size in pixels and the
// means to draw any part of it scaled. Copies share the decoded pixels. The
// default picture is empty (0 x 0). A picture still being decoded
// (PictureLoad) draws the rows decoded so far and, for a progressive JPEG,
// its first scan under the rest.
class MapPicture
{
public:
    MapPicture() = default;
    // The picture whose pixels `raster` holds, shared.
    explicit MapPicture(std::shared_ptr<const RasterPicture> raster);

    // Loads `path`, choosing the decoder by the extension (without its dot,
    // any letter case): bmp, ico, gif, jpg, jpeg, wmf, emf. Throws Failure
    // for any other extension, an unreadable file, a file its decoder
    // rejects and a picture too large to hold; the caller keeps its picture.
    static MapPicture load(const QString& path);
    // The same for bytes already in memory, with the extension given apart.
    // A metafile is drawn at `metafileDpi` pixels to the inch (the screen's
    // when 0), so its size and its drawing's work budget follow it.
    static MapPicture fromData(const unsigned char* data, std::size_t size,
                               const QString& extension, double metafileDpi = 0);

    // Empty: never loaded, or its decode failed.
    bool isNull() const;
    // Whether every row is decoded; the empty picture is.
    bool isComplete() const;
    QSize size() const;
    // Whether some pixels may be partly or wholly transparent.
    bool hasAlphaChannel() const;

    // Draws the `source` rectangle of the picture (picture pixels) scaled to
    // `target` (painter coordinates). Cheap at any zoom: only target pixels
    // are computed, from a reduced copy when the zoom is below one half.
    void draw(QPainter& painter, const QRectF& target, const QRectF& source) const;

    // The full-size pixels (RGB32 or premultiplied ARGB32), valid while this
    // picture or a copy of it lives; a null image for the empty picture.
    QImage image() const;

private:
    std::shared_ptr<const RasterPicture> raster_;
};

} // namespace kelvora
