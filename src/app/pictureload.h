#pragma once

#include "mappicture.h"

#include <QObject>
#include <QRect>
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace kelvora {

class JpegDecoder;
class RasterPicture;

// Opening a map picture without waiting for its pixels. A JPEG's header is
// read at once, so its size is known and its picture can be shown; its
// pixels are decoded on a worker thread, which writes only the picture's
// pixel buffers and reports finished bands to this object's thread (the
// user-interface thread), where the picture is told which rows it may draw.
// Other picture types are decoded at once. Destroying the load, or cancel(),
// stops the decode at the next band boundary and waits for the worker.
class PictureLoad : public QObject
{
    Q_OBJECT

public:
    // Opens `path` as MapPicture::load does. Throws the same Failures for
    // everything found before the pixels (extension, file, header, size,
    // memory); a JPEG whose worker thread cannot start is decoded here.
    explicit PictureLoad(const QString& path, QObject* parent = nullptr);
    ~PictureLoad() override;

    // The picture, of its full size from the start; its undecoded rows are
    // not drawn.
    const MapPicture& picture() const { return picture_; }
    // Whether the pixels are still being decoded.
    bool isDecoding() const { return decoding_; }
    // Stops the decode and waits for the worker; the rows decoded so far
    // stay. Nothing more is reported.
    void cancel();

    // Called on the worker after each band with the rows finished so far,
    // before they are reported; a test holds a decode part way with it, and
    // must give way when the stop is requested. Set it while no load runs.
    using BandHook = std::function<void(int rows, const std::stop_token& stop)>;
    static void setBandHook(BandHook hook);

signals:
    // The part of the picture (in picture pixels) that now draws differently:
    // rows newly decoded, or the whole undecoded part when a coarse picture
    // of it came.
    void areaDecoded(const QRect& area);
    // Every row is decoded.
    void finished();
    // The decode failed part way with `message`; the picture is now empty.
    void failed(const QString& message);

private:
    class Progress;

    void deliverRows();
    void deliverCoarse(const QImage& coarse);
    void deliverEnd(bool ok, const QString& message);
    void join();

    MapPicture picture_;
    std::shared_ptr<RasterPicture> raster_;
    std::unique_ptr<JpegDecoder> decoder_;
    bool decoding_ = false;
    int shownRows_ = 0;
    // Written by the worker, read here: the rows finished, and whether a
    // delivery of them is on its way.
    std::atomic<int> decodedRows_{0};
    std::atomic<bool> rowsPosted_{false};
    // Last, so that it is joined before anything it uses goes.
    std::jthread worker_;
};

} // namespace kelvora
