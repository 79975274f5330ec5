#pragma once

#include "basetags.h"
#include "failure.h"

#include <QIODevice>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvora::basefile {

// Reads the bytes of a device through a buffer. It knows how many bytes
// the device holds, so that no length read from them is trusted beyond
// their end: the device must not be sequential.
class ByteReader
{
public:
    // Reads from the device's present position to its end.
    ByteReader(QIODevice& device, std::size_t bufferSize)
        : device_(device), buffer_(new std::uint8_t[bufferSize]), capacity_(bufferSize)
    {
        if (device.isSequential())
            throw DatabaseError(readErrorMessage);
        const qint64 size = device.size() - device.pos();
        size_ = size > 0 ? std::uint64_t(size) : 0;
    }

    // How many bytes it reads.
    std::uint64_t size() const { return size_; }
    std::uint64_t remaining() const
    {
        const std::uint64_t at = start_ + std::uint64_t(pos_ - buffer_.get());
        return at >= size_ ? 0 : size_ - at;
    }

    // Throws "Stream read error" at the end of the bytes.
    std::uint8_t byte()
    {
        if (pos_ == end_)
            refill();
        return *pos_++;
    }
    // The next byte without consuming it.
    std::uint8_t peek()
    {
        if (pos_ == end_)
            refill();
        return *pos_;
    }
    bool atEnd()
    {
        if (pos_ != end_)
            return false;
        return !tryRefill();
    }

    void read(void* out, std::size_t count)
    {
        auto* to = static_cast<std::uint8_t*>(out);
        while (count > 0) {
            if (pos_ == end_)
                refill();
            const std::size_t chunk = std::min(count, std::size_t(end_ - pos_));
            std::memcpy(to, pos_, chunk);
            pos_ += chunk;
            to += chunk;
            count -= chunk;
        }
    }

    // `count` bytes, from the buffer when they lie in it, else copied into
    // `scratch`. The length must have been checked against remaining().
    const std::uint8_t* view(std::size_t count, std::vector<std::uint8_t>& scratch)
    {
        if (std::size_t(end_ - pos_) >= count) {
            const std::uint8_t* at = pos_;
            pos_ += count;
            return at;
        }
        if (scratch.size() < count)
            scratch.resize(count);
        read(scratch.data(), count);
        return scratch.data();
    }

    // Fails before anything is allocated for a length beyond the end.
    void require(std::uint64_t count) const
    {
        if (count > remaining())
            throw DatabaseError(readErrorMessage);
    }

private:
    bool tryRefill()
    {
        start_ += std::uint64_t(end_ - buffer_.get());
        pos_ = end_ = buffer_.get();
        const qint64 got = device_.read(reinterpret_cast<char*>(buffer_.get()), qint64(capacity_));
        if (got < 0)
            throw DatabaseError(readErrorMessage);
        end_ = buffer_.get() + got;
        return got > 0;
    }
    void refill()
    {
        if (!tryRefill())
            throw DatabaseError(readErrorMessage);
    }

    QIODevice& device_;
    std::uint64_t size_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_;
    std::uint8_t* pos_ = buffer_.get();
    std::uint8_t* end_ = buffer_.get();
    std::uint64_t start_ = 0; // offset of the buffer's first byte
};

} // namespace kelvora::basefile
