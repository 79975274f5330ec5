#include "jpegdecoder.h"

#include "failure.h"
#include "jpegcoefficients.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <jerror.h>
#include <limits>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvora {

namespace {

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are silent, except that a file ending early is refused: the
// library would otherwise pad the missing part with grey.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        onError(cinfo);
}

// Fresh memory costs the kernel far more than decoding into it does; asking
// it for the pages on a second thread, ahead of the rows, overlaps the two.
// The content is not touched, so the decoder may catch up at any time. How
// far ahead it may go is raised as the decode goes on.
class Populator
{
public:
    ~Populator() { stop(); }

    // Starts asking for the pages of [begin, begin + bytes), up to `limit`
    // bytes in for now. Without a thread the decoder takes the pages itself.
    void start(unsigned char* begin, std::size_t bytes, std::size_t limit)
    {
        if (bytes < 2 * chunk)
            return;
        limit_.store(limit);
        try {
            thread_ = std::jthread([this, begin, bytes] { work(begin, bytes); });
        } catch (const std::system_error&) {
        }
    }

    void allow(std::size_t limit)
    {
        if (!thread_.joinable() || limit <= limit_.load(std::memory_order_relaxed))
            return;
        limit_.store(limit);
        limit_.notify_one();
    }

    void stop()
    {
        if (!thread_.joinable())
            return;
        stopping_.store(true);
        limit_.store(std::numeric_limits<std::size_t>::max());
        limit_.notify_one();
        thread_.join();
    }

private:
    static constexpr std::size_t chunk = std::size_t(16) << 20;

    void work(unsigned char* begin, std::size_t bytes)
    {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        auto* start =
            reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(begin) / page * page);
        const std::size_t total = bytes + std::size_t(begin - start);
        std::size_t at = 0;
        while (at < total && !stopping_.load()) {
            const std::size_t limit = limit_.load();
            if (at >= limit) {
                limit_.wait(limit);
                continue;
            }
            const std::size_t length = std::min({chunk, total - at, limit - at});
            if (madvise(start + at, length, MADV_POPULATE_WRITE) != 0)
                return;
            at += length;
        }
    }

    std::atomic<std::size_t> limit_{0};
    std::atomic<bool> stopping_{false};
    std::jthread thread_;
};

// How far ahead of the rows written the pages of a progressive picture may
// be asked for while its coefficients are still held.
constexpr std::size_t populateAhead = std::size_t(64) << 20;

void convertCmykRow(const JSAMPLE* cmyk, std::uint32_t* out, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        const unsigned r = (c * k + 127) / 255;
        const unsigned g = (m * k + 127) / 255;
        const unsigned b = (y * k + 127) / 255;
        out[x] = 0xff000000u | (r << 16) | (g << 8) | b;
    }
}

} // namespace

struct JpegDecodeState
{
    JpegDecodeState()
    {
        // Zeroed so that destroying is safe even when creating failed.
        std::memset(&cinfo, 0, sizeof cinfo);
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = onError;
        err.pub.emit_message = onMessage;
        cinfo.client_data = &coefficients;
    }
    ~JpegDecodeState() { finish(); }

    // Gives back the library's memory and the file.
    void finish()
    {
        populate.stop();
        if (created) {
            jpeg_destroy_decompress(&cinfo);
            created = false;
        }
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
    }

    jpeg_decompress_struct cinfo;
    ErrorManager err;
    bool created = false;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = nullptr;

    std::shared_ptr<RasterPicture> picture;
    PixelRows rows;
    ReductionBuilder reductions;
    CoefficientStore coefficients;
    std::vector<JSAMPLE> cmykRow;
    bool cmyk = false;
    bool inverted = false;
    bool multiScan = false;
    bool tooLarge = false;

    std::stop_token stop;
    DecodeProgress* progress = nullptr;
    bool stopped = false;
    bool damaged = false;
    bool ran = false;
    // Declared after the picture so that it ends before the picture goes.
    Populator populate;
};

namespace {

using State = JpegDecodeState;

// The steps below call the library; only trivially destructible locals live
// in their frames, because an error leaves them by longjmp. Failures of our
// own code between library calls leave them as exceptions.

void headerSteps(State* s)
{
    jpeg_decompress_struct* cinfo = &s->cinfo;
    if (s->file)
        jpeg_stdio_src(cinfo, s->file);
    else
        jpeg_mem_src(cinfo, s->data, static_cast<unsigned long>(s->size));
    jpeg_read_header(cinfo, TRUE);
    s->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = s->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    if (qint64(cinfo->image_width) * qint64(cinfo->image_height) > RasterPicture::maxPixels) {
        s->tooLarge = true;
        return;
    }
    // Files of several scans are read whole into their coefficients before
    // the pixels are made; buffered mode lets them be looked at between scans.
    s->multiScan = jpeg_has_multiple_scans(cinfo);
    cinfo->buffered_image = s->multiScan ? TRUE : FALSE;
    jpeg_calc_output_dimensions(cinfo);
}

bool readHeaderGuarded(State* s)
{
    if (setjmp(s->err.jump))
        return false;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    headerSteps(s);
    return true;
}

void reportCoarse(State* s)
{
    QImage coarse = s->coefficients.coarsePicture(&s->cinfo);
    if (!coarse.isNull())
        s->progress->coarseDecoded(std::move(coarse));
}

// Reads every scan into the coefficients, showing the picture after each
// scan that brings DC coefficients (the first one always does).
void consumeScans(State* s)
{
    jpeg_decompress_struct* cinfo = &s->cinfo;
    for (;;) {
        const int status = jpeg_consume_input(cinfo);
        if (status == JPEG_REACHED_EOI)
            return;
        if (status == JPEG_SUSPENDED) {
            s->damaged = true;
            return;
        }
        if (status == JPEG_SCAN_COMPLETED && cinfo->Ss == 0 && s->progress)
            reportCoarse(s);
        if (s->stop.stop_requested()) {
            s->stopped = true;
            return;
        }
    }
}

// Makes the pixels band by band, each band's reduced rows right after it.
void outputBands(State* s)
{
    jpeg_decompress_struct* cinfo = &s->cinfo;
    const JDIMENSION height = cinfo->output_height;
    JSAMPROW rows[JpegDecoder::bandRows];
    while (cinfo->output_scanline < height) {
        const JDIMENSION end =
            std::min<JDIMENSION>(height, cinfo->output_scanline + JpegDecoder::bandRows);
        while (cinfo->output_scanline < end) {
            const JDIMENSION line = cinfo->output_scanline;
            JDIMENSION read = 0;
            if (s->cmyk) {
                rows[0] = s->cmykRow.data();
                read = jpeg_read_scanlines(cinfo, rows, 1);
                if (read == 1)
                    convertCmykRow(rows[0],
                                   reinterpret_cast<std::uint32_t*>(s->rows.row(int(line))),
                                   cinfo->output_width, s->inverted);
            } else {
                const JDIMENSION count = end - line;
                for (JDIMENSION i = 0; i < count; ++i)
                    rows[i] = s->rows.row(int(line + i));
                read = jpeg_read_scanlines(cinfo, rows, count);
            }
            if (read == 0) {
                s->damaged = true;
                return;
            }
        }
        s->reductions.advance(int(end));
        if (s->multiScan)
            s->populate.allow(std::size_t(s->rows.stride) * end + populateAhead);
        if (s->progress)
            s->progress->rowsDecoded(int(end));
        if (end < height && s->stop.stop_requested()) {
            s->stopped = true;
            return;
        }
    }
}

void decodeSteps(State* s)
{
    jpeg_decompress_struct* cinfo = &s->cinfo;
    const std::size_t bytes = std::size_t(s->rows.stride) * std::size_t(s->rows.height);
    if (s->multiScan)
        s->coefficients.install(cinfo);
    jpeg_start_decompress(cinfo);
    s->inverted = cinfo->saw_Adobe_marker;
    if (!s->multiScan) {
        s->populate.start(s->rows.bits, bytes, bytes);
        outputBands(s);
        if (s->stopped || s->damaged)
            return;
        jpeg_finish_decompress(cinfo);
        return;
    }
    consumeScans(s);
    if (s->stopped || s->damaged)
        return;
    // While the pixels are made, the coefficients behind them go.
    s->coefficients.releaseBehind();
    s->populate.start(s->rows.bits, bytes, populateAhead);
    jpeg_start_output(cinfo, cinfo->input_scan_number);
    outputBands(s);
    if (s->stopped || s->damaged)
        return;
    jpeg_finish_output(cinfo);
    jpeg_finish_decompress(cinfo);
}

bool decodeGuarded(State* s)
{
    if (setjmp(s->err.jump))
        return false;
    decodeSteps(s);
    return true;
}

} // namespace

JpegDecoder::JpegDecoder() : state_(std::make_unique<JpegDecodeState>()) {}

JpegDecoder::~JpegDecoder() = default;

void JpegDecoder::readHeader()
{
    JpegDecodeState& s = *state_;
    const bool ok = readHeaderGuarded(&s);
    if (s.tooLarge) {
        s.finish();
        throw Failure(QStringLiteral("Picture too large"));
    }
    if (!ok) {
        s.finish();
        throw Failure(QStringLiteral("Damaged JPEG picture"));
    }
    try {
        s.picture = std::make_shared<RasterPicture>(
            int(s.cinfo.output_width), int(s.cinfo.output_height), QImage::Format_RGB32);
        s.reductions = s.picture->prepareForDecoding();
        s.rows = s.picture->pixelRows();
        if (s.cmyk)
            s.cmykRow.resize(std::size_t(s.cinfo.output_width) * 4);
    } catch (const std::bad_alloc&) {
        s.finish();
        throw Failure(QStringLiteral("Out of memory for the picture"));
    } catch (...) {
        s.finish();
        throw;
    }
}

std::unique_ptr<JpegDecoder> JpegDecoder::open(const unsigned char* data, std::size_t size)
{
    if (size < 4)
        throw Failure(QStringLiteral("Not a JPEG picture"));
    std::unique_ptr<JpegDecoder> decoder(new JpegDecoder);
    decoder->state_->data = data;
    decoder->state_->size = size;
    decoder->readHeader();
    return decoder;
}

std::unique_ptr<JpegDecoder> JpegDecoder::open(std::FILE* file)
{
    std::unique_ptr<JpegDecoder> decoder;
    try {
        decoder.reset(new JpegDecoder);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    decoder->state_->file = file;
    decoder->readHeader();
    return decoder;
}

const std::shared_ptr<RasterPicture>& JpegDecoder::picture() const
{
    return state_->picture;
}

bool JpegDecoder::run(std::stop_token stop, DecodeProgress* progress)
{
    JpegDecodeState& s = *state_;
    if (s.ran || !s.created)
        throw Failure(QStringLiteral("Damaged JPEG picture"));
    s.ran = true;
    s.stop = std::move(stop);
    s.progress = progress;
    bool ok = false;
    try {
        ok = decodeGuarded(&s);
    } catch (...) {
        s.finish();
        throw;
    }
    const bool outOfMemory = s.coefficients.outOfMemory();
    s.finish();
    if (outOfMemory)
        throw Failure(QStringLiteral("Out of memory for the picture"));
    if (!ok || s.damaged)
        throw Failure(QStringLiteral("Damaged JPEG picture"));
    return !s.stopped;
}

} // namespace kelvora
