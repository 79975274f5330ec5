/*
 * Loads a map picture from a file or from bytes, picking the decoder by the file extension. JPEG
 * goes through JpegDecoder, fed by a FILE when loading by path. BMP, ICO and GIF go through Qt's
 * readers after a structure check. WMF and EMF are rendered onto white at a given or screen DPI.
 * load opens only regular files, maps them when it can or else reads them whole, then hands the
 * bytes to fromData; the result shares one RasterPicture, and the accessors treat a missing one as
 * an empty, complete picture.
 */
#include "mappicture.h"

#include "bytereader.h"
#include "dibdecoder.h"
#include "failure.h"
#include "jpegdecoder.h"
#include "metafilerenderer.h"
#include "rasterpicture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvora {

namespace {

// Screens exist only under a QGuiApplication; a plain core application, or one without a primary
// screen, gets 96.
double screenDpi()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            return screen->logicalDotsPerInchX();
    }
    return 96.0;
}

// Qt's readers accept some damaged files (a GIF without its signature, a
// bitmap or GIF cut short comes out partly grey); refuse those first.
void checkStructure(const unsigned char* data, std::size_t size, const QString& ext)
{
    ByteReader in(data, size);
    bool ok = true;
    // A GIF needs one of the two signatures, at least 14 bytes, and 0x3b as its last byte, so a
    // file cut short fails the last test.
    if (ext == QLatin1String("gif")) {
        ok = size >= 14 &&
             (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0) &&
             data[size - 1] == 0x3b;
    } else if (ext == QLatin1String("ico")) {
        // The three 16-bit words must read 0, 1 and a nonzero count; in.ok() then refuses a file
        // too short to hold them.
        ok = in.u16() == 0 && in.u16() == 1 && in.u16() > 0 && in.ok();
    } else if (ext == QLatin1String("bmp")) {
        ok = size >= 2 && data[0] == 'B' && data[1] == 'M';
        // Moves the reader from the start to offset 10, where the 32-bit offset of the pixel bits
        // lies.
        in.skip(10);
        const std::uint32_t bitsAt = in.u32();
        // The bits must start past the 14-byte file header and inside the file; for bitsAt 54 and
        // size 1000, fits checks the 40 header bytes against the 946 bytes left.
        ok = ok && in.ok() && bitsAt > 14 && bitsAt < size &&
             DibDecoder::fits(in.slice(14, bitsAt - 14), size - bitsAt);
    }
    if (!ok)
        throw Failure(QStringLiteral("Damaged picture"));
}

RasterPicture readWithQt(const unsigned char* data, std::size_t size, const char* format)
{
    // Qt's default limit would refuse the large maps we exist for; our own
    // pixel bound still applies.
    RasterPicture::allowLargeQtImages();
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Both switches force the format named by the extension, so content of another type fails
    // canRead instead of being read as it.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead())
        throw Failure(QStringLiteral("Not a picture of its type"));
    // An icon holds several pictures: take the largest.
    int best = 0;
    // Starting below zero lets a first image of area 0 still be taken; on equal areas the earlier
    // index stays, and the loop ends at the first jump that fails.
    qint64 bestArea = -1;
    const int count = reader.imageCount();
    if (count > 1) {
        for (int i = 0; i < count && reader.jumpToImage(i); ++i) {
            const QSize s = reader.size();
            if (qint64(s.width()) * s.height() > bestArea) {
                bestArea = qint64(s.width()) * s.height();
                best = i;
            }
        }
        reader.jumpToImage(best);
    }
    const QSize s = reader.size();
    // Checked before read() so an oversized picture is refused before its pixels are allocated; an
    // invalid size skips the check and leaves it to read().
    if (s.isValid() && qint64(s.width()) * s.height() > RasterPicture::maxPixels)
        throw Failure(QStringLiteral("Picture too large"));
    QImage image = reader.read();
    if (image.isNull())
        throw Failure(QStringLiteral("Damaged picture"));
    return RasterPicture(std::move(image));
}

RasterPicture renderMetafile(const unsigned char* data, std::size_t size,
                             MetafileRenderer::Kind kind, double dpi)
{
    // A dpi of zero or less means the screen's.
    const MetafileRenderer renderer(kind, data, size, dpi > 0 ? dpi : screenDpi());
    const QSize s = renderer.size();
    RasterPicture picture(s.width(), s.height(), QImage::Format_RGB32);
    // White first, as the drawing need not cover every pixel.
    picture.image().fill(Qt::white);
    QPainter painter(&picture.image());
    renderer.render(painter, QRectF(QPointF(0, 0), QSizeF(s)));
    painter.end();
    return picture;
}

// Opens `path` for reading when it is a regular file and returns the
// descriptor, which the caller closes. The open does not wait, so a FIFO or
// a device cannot hang it, and nothing but a regular file is then read:
// anything else could block or never end.
int openRegularFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw Failure(QStringLiteral("Cannot open the picture file"));
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // A non-regular file gets flags -1 and is closed; a regular one has O_NONBLOCK cleared so its
    // reads wait normally.
    const int flags = regular ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        throw Failure(QStringLiteral("Cannot open the picture file"));
    }
    return fd;
}

std::shared_ptr<const RasterPicture> decodeWhole(JpegDecoder& decoder)
{
    // The result is ignored: with the default stop token no stop is ever requested, so run returns
    // true or throws.
    decoder.run();
    const std::shared_ptr<RasterPicture>& picture = decoder.picture();
    // Nothing draws during this decode, so every row is marked ready at once.
    picture->setReadyRows(picture->size().height());
    return picture;
}

} // namespace

bool isJpegExtension(const QString& extension)
{
    return extension.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 ||
           extension.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0;
}

std::FILE* openPictureFile(const QString& path)
{
    const int fd = openRegularFile(path);
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        throw Failure(QStringLiteral("Cannot open the picture file"));
    }
    return file;
}

MapPicture::MapPicture(std::shared_ptr<const RasterPicture> raster) : raster_(std::move(raster)) {}

MapPicture MapPicture::load(const QString& path)
{
    const QString extension = QFileInfo(path).suffix();
    const QString lower = extension.toLower();
    if (isJpegExtension(extension)) {
        MapPicture picture;
        // The decoder closes the FILE and ends with this statement; the picture lives on through
        // the shared pointer.
        picture.raster_ = decodeWhole(*JpegDecoder::open(openPictureFile(path)));
        return picture;
    }
    const int fd = openRegularFile(path);
    QFile file;
    // AutoCloseHandle hands the descriptor to QFile, so it is closed by hand only when the open
    // fails.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Failure(QStringLiteral("Cannot open the picture file"));
    }
    const qint64 size = file.size();
    // A zero size would also give no mapping; a negative one comes from a failed size query.
    if (size <= 0)
        throw Failure(QStringLiteral("Empty picture file"));
    // The mapping lasts while the file is open, and fromData finishes decoding before returning;
    // when mapping fails, the whole file is read into memory instead.
    if (uchar* mapped = file.map(0, size))
        return fromData(mapped, std::size_t(size), extension);
    const QByteArray bytes = file.readAll();
    return fromData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                    std::size_t(bytes.size()), extension);
}

MapPicture MapPicture::fromData(const unsigned char* data, std::size_t size,
                                const QString& extension, double metafileDpi)
{
    const QString ext = extension.toLower();
    MapPicture picture;
    if (isJpegExtension(ext))
        picture.raster_ = decodeWhole(*JpegDecoder::open(data, size));
    else if (ext == QLatin1String("bmp") || ext == QLatin1String("ico") ||
             ext == QLatin1String("gif")) {
        checkStructure(data, size, ext);
        picture.raster_ =
            std::make_shared<RasterPicture>(readWithQt(data, size, ext.toLatin1().constData()));
    } else if (ext == QLatin1String("wmf"))
        picture.raster_ = std::make_shared<RasterPicture>(
            renderMetafile(data, size, MetafileRenderer::Kind::Wmf, metafileDpi));
    else if (ext == QLatin1String("emf"))
        picture.raster_ = std::make_shared<RasterPicture>(
            renderMetafile(data, size, MetafileRenderer::Kind::Emf, metafileDpi));
    else
        throw Failure(QStringLiteral("Unknown picture type"));
    return picture;
}

bool MapPicture::isNull() const
{
    return !raster_ || raster_->image().isNull();
}

bool MapPicture::isComplete() const
{
    // No raster counts as complete, as there is nothing left to decode.
    return !raster_ || raster_->isComplete();
}

QSize MapPicture::size() const
{
    return raster_ ? raster_->size() : QSize(0, 0);
}

bool MapPicture::hasAlphaChannel() const
{
    return raster_ && raster_->image().hasAlphaChannel();
}

void MapPicture::draw(QPainter& painter, const QRectF& target, const QRectF& source) const
{
    if (raster_)
        raster_->draw(painter, target, source);
}

QImage MapPicture::image() const
{
    return raster_ ? raster_->image() : QImage();
}

} // namespace kelvora
