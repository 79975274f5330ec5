#pragma once

#include "rasterpicture.h"

#include <QImage>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <stop_token>

namespace kelvora {

struct JpegDecodeState;

// What a decode reports as it goes, on the thread that runs it.
class DecodeProgress
{
public:
    virtual ~DecodeProgress() = default;
    // Rows [0, rows) of the picture, and the rows of its reduced copies made
    // from them, are final.
    virtual void rowsDecoded(int rows) = 0;
    // A coarse picture of the whole (a progressive file's first scan), one
    // pixel for each 8 x 8 block of the picture.
    virtual void coarseDecoded(QImage coarse) = 0;
};

// Decodes a JPEG (baseline, progressive, grey, RGB and CMYK/YCCK) straight
// into one RasterPicture buffer, band by band, building the picture's
// reduced copies from each band as it is finished. The header is read when
// the decoder is opened, so the picture's size is known at once; the pixels
// follow in run(), which may be called on another thread.
class JpegDecoder
{
public:
    // Rows decoded between two looks at the stop request and two reports.
    static constexpr int bandRows = 16;

    // Reads the header of a JPEG held in memory (which must outlive the
    // decoder) or in `file` (which the decoder closes; it is read in small
    // pieces, so a large map needs no second buffer the size of its file)
    // and makes the picture for it. Throws Failure when the data is not a JPEG, its header is
    // damaged, the picture is too large or its memory is refused.
    static std::unique_ptr<JpegDecoder> open(const unsigned char* data, std::size_t size);
    static std::unique_ptr<JpegDecoder> open(std::FILE* file);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // The picture being filled, prepared for drawing while it is: no row
    // counts as ready until whoever draws it says so.
    const std::shared_ptr<RasterPicture>& picture() const;

    // Decodes the pixels, reporting each finished band to `progress` (when
    // given). Returns true when the picture is whole, false when `stop` was
    // requested, which is looked at between bands. Throws Failure when the
    // data turns out damaged or cut short, or memory is refused. Either way
    // the library's memory and the file are given back before it returns.
    // Runs once, on one thread at a time.
    bool run(std::stop_token stop = {}, DecodeProgress* progress = nullptr);

private:
    JpegDecoder();
    void readHeader();

    std::unique_ptr<JpegDecodeState> state_;
};

} // namespace kelvora
