#include "FrameReader.h"

#include "Checks.h"

#include <limits>

namespace plcsim {

namespace {

constexpr std::size_t needMore = 0;
constexpr std::size_t untilSilence = std::numeric_limits<std::size_t>::max();
// Longer than any request either family can express.
constexpr std::size_t bufferLimit = 512;
constexpr std::size_t descriptorHeader = 22;

// Length of a Modbus RTU request as implied by its function code.
std::size_t modbusRequestLength(const std::vector<std::uint8_t> &bytes)
{
    if (bytes.size() < 2)
        return needMore;
    switch (bytes[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return 8;
    case 7:
    case 11:
    case 12:
    case 17:
        return 4;
    case 15:
    case 16: // ... quantity, byte count, data, CRC
        return bytes.size() < 7 ? needMore : 9u + bytes[6];
    case 22:
        return 10;
    case 23: // read start, read quantity, write start, write quantity, byte count
        return bytes.size() < 11 ? needMore : 13u + bytes[10];
    default:
        return untilSilence;
    }
}

} // namespace

std::size_t FrameReader::expectedLength() const
{
    if (!descriptor_)
        return modbusRequestLength(buffer_);
    if (buffer_.empty())
        return needMore;
    return buffer_[0] < descriptorHeader ? untilSilence : buffer_[0];
}

bool FrameReader::intact(const std::uint8_t *bytes, std::size_t length) const
{
    if (descriptor_)
        return length >= descriptorHeader && bytes[0] == length && byteSumIntact(bytes, length);
    return crcIntact(bytes, length);
}

void FrameReader::receive(const std::uint8_t *bytes, std::size_t length, std::vector<Frame> &frames)
{
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    for (;;) {
        const std::size_t expected = expectedLength();
        if (expected == needMore || buffer_.size() < expected)
            break;
        if (expected == untilSilence) {
            if (buffer_.size() > bufferLimit) {
                frames.push_back(Frame{buffer_, false});
                buffer_.clear();
            }
            break;
        }
        Frame frame;
        frame.bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<long>(expected));
        frame.intact = intact(frame.bytes.data(), expected);
        frames.push_back(std::move(frame));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(expected));
    }
}

void FrameReader::silence(std::vector<Frame> &frames)
{
    if (buffer_.empty())
        return;
    // Only a frame whose length its function code does not tell can end on
    // silence; anything else buffered here was cut short.
    Frame frame;
    frame.intact = expectedLength() == untilSilence && intact(buffer_.data(), buffer_.size());
    frame.bytes.swap(buffer_);
    frames.push_back(std::move(frame));
}

} // namespace plcsim
