/*
 * Does the map view's arithmetic and builds its texts. Every scaling between view and image pixels
 * goes through scaleRounded, which multiplies in 64 bits and rounds through roundHalfEven, so both
 * directions round ties to even and saturate at the int range. The zoom and fit sizes, the
 * centring scroll position and the marker offset serve a zoom or a go-to; the filter, question and
 * label texts serve a map press. One table of picture types drives both the open dialog's filter
 * and givenFileKind, so a type added there is offered and recognised alike.
 */
#include "mapgeometry.h"

#include "failure.h"

#include <QFileInfo>
#include <QStringList>
#include <cmath>
#include <limits>

namespace kelvora {
namespace {

// Subtracted by markerOffset, so the point lies 25 pixels right of or below the marker's top-left.
constexpr int markerHalf = 25;

} // namespace

int roundHalfEven(long double value)
{
    // Both saturation tests are false for NaN, so it is rejected here before the cast.
    if (std::isnan(value))
        throw Failure(QStringLiteral("Invalid floating point operation"));
    // nearbyint rounds ties to even in the default rounding mode.
    const long double rounded = std::nearbyint(value);
    // Infinities and huge values saturate: 3e9 gives INT_MAX.
    if (rounded >= static_cast<long double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (rounded <= static_cast<long double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

int scaleRounded(std::int64_t a, std::int64_t b, std::int64_t divisor)
{
    if (divisor == 0)
        throw Failure(QStringLiteral("Floating point division by zero"));
    // The product is formed in 64 bits before the division: scaleRounded(50000, 50000, 10) needs
    // 2.5e9. Ties go to even: (5, 1, 2) gives 2, (3, 5, 2) gives 8.
    return roundHalfEven(static_cast<long double>(a * b) / static_cast<long double>(divisor));
}

int viewToImage(int view, int pictureExtent, int viewExtent)
{
    // View pixel 100 of a 4000-pixel picture shown at 1000 gives image pixel 400.
    return scaleRounded(view, pictureExtent, viewExtent);
}

int imageToView(int image, int pictureExtent, int viewExtent)
{
    return scaleRounded(image, viewExtent, pictureExtent);
}

QSize zoomHalf(QSize picture)
{
    // A width of 5 gives 2 and 7 gives 4, both ties rounding to even.
    return {roundHalfEven(picture.width() / 2.0L), roundHalfEven(picture.height() / 2.0L)};
}

QSize zoomThreeQuarters(QSize picture)
{
    // Width 10 gives 2.5 * 3 = 7.5, rounded to 8.
    return {roundHalfEven(picture.width() / 4.0L * 3), roundHalfEven(picture.height() / 4.0L * 3)};
}

std::optional<QSize> fitSize(QSize picture, QSize client, QSize outer)
{
    const int picW = picture.width();
    const int picH = picture.height();
    if (picH <= 0 || picW <= 0)
        return std::nullopt;
    // A 1000 x 500 picture (0.5) in an 800 x 600 client (0.75) takes the width branch: an outer
    // width of 804 gives 800 x 400.
    const long double pictureRatio = static_cast<long double>(picH) / picW;
    // A client area with no width has an infinite ratio: the width branch.
    const long double clientRatio = client.width() > 0
                                        ? static_cast<long double>(client.height()) / client.width()
                                        : std::numeric_limits<long double>::infinity();
    if (pictureRatio >= clientRatio) {
        const int viewH = outer.height() - 4;
        return QSize(scaleRounded(picW, viewH, picH), viewH);
    }
    const int viewW = outer.width() - 4;
    return QSize(viewW, scaleRounded(picH, viewW, picW));
}

int centredPosition(int v, int clientExtent)
{
    // centredPosition(500, 301) is 349.5, rounded to 350.
    return roundHalfEven(static_cast<long double>(v) - clientExtent / 2.0L);
}

int markerOffset(const AxisPlacement& axis)
{
    // At position 0 the view point is its client coordinate; otherwise the go-to centred it. A
    // picture narrower than the client also meets the end test below, with the same result.
    int offset = axis.position <= 0 ? axis.point - markerHalf : axis.client / 2 - markerHalf;
    // Range 1000, client 400, point 900: the position is clamped to 600, 400 + 600 >= 999, so the
    // offset is 900 - 600 - 25 = 275.
    if (static_cast<std::int64_t>(axis.client) + axis.position >=
        static_cast<std::int64_t>(axis.range) - 1)
        offset = axis.point - axis.position - markerHalf;
    return offset;
}

QString proximityFilterText(int ix, int iy, int radius)
{
    const QString x = QString::number(ix);
    const QString y = QString::number(iy);
    // Squared in 64 bits, so a radius of 50000 does not overflow.
    const QString r2 = QString::number(static_cast<std::int64_t>(radius) * radius);
    return QStringLiteral("(X-") + x + QStringLiteral(")*(X-") + x + QStringLiteral(")+(Y-") + y +
           QStringLiteral(")*(Y-") + y + QStringLiteral(")<=") + r2;
}

QString addPointQuestion(int ix, int iy)
{
    return QStringLiteral("Хотите добавить в базу точку ") + QString::number(ix) +
           QStringLiteral(" x ") + QString::number(iy) + QStringLiteral("?");
}

QString sizeLabel(int width, int height)
{
    return QString::number(width) + QStringLiteral(" x ") + QString::number(height);
}

QString sameNamedBasePath(const QString& picturePath, bool besidePicture,
                          const QString& directoryText, const QString& exeDir)
{
    // With no slash, slash + 1 is 0: the file name is the whole path and the beside-picture
    // directory is empty, so it falls to exeDir.
    const qsizetype slash = picturePath.lastIndexOf(QLatin1Char('/'));
    const QString fileName = picturePath.mid(slash + 1);
    QString dir = besidePicture ? picturePath.left(slash + 1) : directoryText;

    // The extension with its dot, as it ends the name; the base name stops at
    // its first occurrence (a.jpg.jpg gives a).
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    QString base = fileName;
    if (dot >= 0)
        base = fileName.left(fileName.indexOf(fileName.mid(dot)));

    // Blank means only characters at or below 0x20; an empty directory text is blank.
    bool blank = true;
    for (const QChar c : dir)
        if (c.unicode() > 0x20) {
            blank = false;
            break;
        }
    if (blank) {
        dir = exeDir;
        if (dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
    }
    // One slash separates the directory from the name, whether or not the text ended in one.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + base + QStringLiteral(".Lorvet");
}

namespace {

struct PictureType
{
    const char* description;
    const char* extension;
};
constexpr PictureType pictureTypes[] = {
    {"CompuServe GIF Image", "gif"},
    {"JPEG Image File", "jpg"},
    {"JPEG Image File", "jpeg"},
    {"Bitmaps", "bmp"},
    {"Icons", "ico"},
    {"Enhanced Metafiles", "emf"},
    {"Metafiles", "wmf"},
};

} // namespace

GivenFile givenFileKind(const QString& path)
{
    // suffix() is the text after the last dot, so "a.tar.JPG" matches jpg.
    const QString suffix = QFileInfo(path).suffix();
    for (const PictureType& type : pictureTypes)
        if (suffix.compare(QLatin1String(type.extension), Qt::CaseInsensitive) == 0)
            return GivenFile::Picture;
    if (suffix.compare(QLatin1String("Lorvet"), Qt::CaseInsensitive) == 0)
        return GivenFile::Base;
    return GivenFile::Unknown;
}

QString fileMissingText(const QString& path)
{
    return QStringLiteral("Файл %1 не найден").arg(path);
}

QString fileUnreadableText(const QString& path)
{
    return QStringLiteral("Файл %1 не удается прочитать").arg(path);
}

QString unknownFileText(const QString& path)
{
    return QStringLiteral("Файл %1 не открыт: открываются только картинки (bmp, ico, gif, jpg, "
                          "jpeg, wmf, emf) и базы (*.Lorvet)")
        .arg(path);
}

QString pictureFailedText(const QString& path, const QString& reason)
{
    return QStringLiteral("Картинка %1 не открыта: файл поврежден или его формат не "
                          "поддерживается (%2)")
        .arg(path, reason);
}

QString openPictureFilter()
{
    const auto& types = pictureTypes;
    QStringList patterns;
    for (const PictureType& type : types)
        patterns << QStringLiteral("*.") + QLatin1String(type.extension);
    const QString all = patterns.join(QLatin1Char(';'));
    // For the first two types: "All (*.gif;*.jpg)|*.gif;*.jpg|CompuServe GIF Image
    // (*.gif)|*.gif|...".
    QString filter = QStringLiteral("All (") + all + QStringLiteral(")|") + all;
    for (const PictureType& type : types) {
        const QString pattern = QStringLiteral("*.") + QLatin1String(type.extension);
        filter += QLatin1Char('|') + QLatin1String(type.description) + QStringLiteral(" (") +
                  pattern + QStringLiteral(")|") + pattern;
    }
    return filter;
}

} // namespace kelvora
