/*
 * Opens a map picture: anything but a JPEG is loaded whole in the constructor, while a JPEG has
 * its header read at once and its pixels decoded on a jthread. The worker reports through
 * Progress, which posts each report as a queued call to the load's thread; deliverRows,
 * deliverCoarse and deliverEnd then update the shared raster and emit the signals. decoding_ gates
 * those deliveries, so a report still queued after cancel() or the end does nothing.
 */
#include "pictureload.h"

#include "failure.h"
#include "guard.h"
#include "jpegdecoder.h"
#include "rasterpicture.h"

#include <QFileInfo>
#include <QImage>
#include <QMetaObject>
#include <system_error>

namespace kelvora {

namespace {

PictureLoad::BandHook& bandHook()
{
    static PictureLoad::BandHook hook;
    return hook;
}

} // namespace

void PictureLoad::setBandHook(BandHook hook)
{
    bandHook() = std::move(hook);
}

// The worker's reports, posted to the load's thread. Bands are coalesced:
// while one delivery is on its way, later bands only raise the row count it
// will read.
class PictureLoad::Progress : public DecodeProgress
{
public:
    // The hook is copied here, so setting a new one leaves a running decode's hook unchanged.
    Progress(PictureLoad* load, std::stop_token stop)
        : load_(load), stop_(std::move(stop)), hook_(bandHook())
    {}

    void rowsDecoded(int rows) override
    {
        // A hook that blocks also holds back the report of these rows.
        if (hook_)
            hook_(rows, stop_);
        load_->decodedRows_.store(rows, std::memory_order_release);
        // exchange returns the old flag: bands of 16, 32 and 48 rows finished before a delivery
        // runs post one call, which reads 48.
        if (!load_->rowsPosted_.exchange(true, std::memory_order_acq_rel))
            QMetaObject::invokeMethod(
                load_, [load = load_] { load->deliverRows(); }, Qt::QueuedConnection);
    }

    void coarseDecoded(QImage coarse) override
    {
        QMetaObject::invokeMethod(
            load_, [load = load_, coarse = std::move(coarse)] { load->deliverCoarse(coarse); },
            Qt::QueuedConnection);
    }

    // Posted once by a run that was not cancelled, after its last pixel write.
    void ended(bool ok, const QString& message)
    {
        QMetaObject::invokeMethod(
            load_, [load = load_, ok, message] { load->deliverEnd(ok, message); },
            Qt::QueuedConnection);
    }

private:
    PictureLoad* load_;
    std::stop_token stop_;
    PictureLoad::BandHook hook_;
};

PictureLoad::PictureLoad(const QString& path, QObject* parent) : QObject(parent)
{
    // Not a JPEG: no decoder or worker, so decoding_ stays false.
    if (!isJpegExtension(QFileInfo(path).suffix())) {
        picture_ = MapPicture::load(path);
        return;
    }
    // A Failure from open leaves the constructor before any thread exists.
    decoder_ = JpegDecoder::open(openPictureFile(path));
    raster_ = decoder_->picture();
    picture_ = MapPicture(raster_);
    decoding_ = true;
    try {
        worker_ = std::jthread([this](std::stop_token stop) {
            Progress progress(this, stop);
            bool ok = false;
            QString message;
            try {
                if (!decoder_->run(std::move(stop), &progress))
                    return; // cancelled: nothing more is reported
                ok = true;
            } catch (const Failure& failure) {
                message = failure.message();
            } catch (...) {
                // The thread function lets no exception escape; anything but Failure becomes a
                // fixed message.
                message = QStringLiteral("Damaged JPEG picture");
            }
            progress.ended(ok, message);
        });
    } catch (const std::system_error&) {
        // No thread: the decode is done here, and the picture is whole or
        // not at all when the constructor returns.
        decoding_ = false;
        // A Failure from this run leaves the constructor, so no load is made.
        decoder_->run();
        decoder_.reset();
        // No delivery will ever come, so every row is marked ready here.
        raster_->setReadyRows(raster_->size().height());
    }
}

PictureLoad::~PictureLoad()
{
    cancel();
}

void PictureLoad::cancel()
{
    join();
    // Reports already queued then find decoding_ false and return.
    decoding_ = false;
}

void PictureLoad::join()
{
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    decoder_.reset();
}

void PictureLoad::deliverRows()
{
    guarded([&] {
        // Cleared before the count is read, so a band finished meanwhile
        // posts another delivery.
        rowsPosted_.store(false, std::memory_order_release);
        const int rows = decodedRows_.load(std::memory_order_acquire);
        // A delivery whose rows are already shown, or one after the end, is dropped.
        if (!decoding_ || rows <= shownRows_)
            return;
        raster_->setReadyRows(rows);
        // With 32 rows shown and 48 decoded, the area is rows 32 to 47.
        const QRect area(0, shownRows_, raster_->size().width(), rows - shownRows_);
        shownRows_ = rows;
        emit areaDecoded(area);
    });
}

void PictureLoad::deliverCoarse(const QImage& coarse)
{
    guarded([&] {
        if (!decoding_)
            return;
        raster_->setCoarse(coarse);
        const QSize size = raster_->size();
        emit areaDecoded(QRect(0, shownRows_, size.width(), size.height() - shownRows_));
    });
}

void PictureLoad::deliverEnd(bool ok, const QString& message)
{
    guarded([&] {
        if (!decoding_)
            return;
        // The worker posts this last; it has written its last pixel.
        join();
        decoding_ = false;
        const QSize size = raster_->size();
        if (ok) {
            // Rows finished after the last delivery are marked here; a rows delivery still queued
            // then finds decoding_ false.
            raster_->setReadyRows(size.height());
            if (size.height() > shownRows_) {
                const QRect area(0, shownRows_, size.width(), size.height() - shownRows_);
                shownRows_ = size.height();
                emit areaDecoded(area);
            }
            emit finished();
            return;
        }
        // The whole picture is repainted empty before failed is emitted.
        raster_->discard();
        emit areaDecoded(QRect(QPoint(0, 0), size));
        emit failed(message);
    });
}

} // namespace kelvora
