#pragma once

#include <QBuffer>
#include <algorithm>

namespace kelvora::test {

// A buffer that fails once `limit` bytes have gone through it: a write
// takes what still fits and then fails, as a full disk does, and a read
// fails once that many bytes have been read, as a failing disk does.
class FailDevice : public QBuffer
{
public:
    explicit FailDevice(qint64 limit) : limit_(limit) {}

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        const qint64 room = std::max<qint64>(0, limit_ - written_);
        if (room == 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 wrote = QBuffer::writeData(data, std::min(length, room));
        written_ += std::max<qint64>(0, wrote);
        return wrote;
    }

    qint64 readData(char* data, qint64 length) override
    {
        const qint64 left = std::max<qint64>(0, limit_ - read_);
        if (left == 0) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 got = QBuffer::readData(data, std::min(length, left));
        read_ += std::max<qint64>(0, got);
        return got;
    }

private:
    qint64 limit_;
    qint64 written_ = 0;
    qint64 read_ = 0;
};

} // namespace kelvora::test
