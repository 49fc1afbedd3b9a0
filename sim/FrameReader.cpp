#include "FrameReader.h"

#include "Checks.h"
#include "Modbus.h"

#include <limits>

namespace plcsim {

namespace {

constexpr std::size_t NeedMore = 0;
constexpr std::size_t UntilSilence = std::numeric_limits<std::size_t>::max();
// Longer than any request either family can express.
constexpr std::size_t BufferLimit = 512;
constexpr std::size_t DescriptorHeader = 22;
// Transaction id, protocol id, length (of the unit id and the PDU), unit id.
constexpr std::size_t MbapHeader = 7;
constexpr std::size_t MbapLengthAt = 4;
// A PDU holds at most 253 bytes, and the unit id comes on top.
constexpr std::size_t MbapLengthLimit = 254;

} // namespace

std::size_t RtuRequestLength(const std::vector<std::uint8_t> &bytes)
{
    if (bytes.size() < 2)
        return NeedMore;
    switch (static_cast<FunctionCode>(bytes[1])) {
    case FunctionCode::ReadCoils:
    case FunctionCode::ReadDiscreteInputs:
    case FunctionCode::ReadHoldingRegisters:
    case FunctionCode::ReadInputRegisters:
    case FunctionCode::WriteSingleCoil:
    case FunctionCode::WriteSingleRegister:
        return 8;
    case FunctionCode::ReadExceptionStatus:
    case FunctionCode::GetCommEventCounter:
    case FunctionCode::GetCommEventLog:
    case FunctionCode::ReportServerId:
        return 4;
    case FunctionCode::WriteMultipleCoils:
    case FunctionCode::WriteMultipleRegisters: // ... quantity, byte count, data, CRC
        return bytes.size() < 7 ? NeedMore : 9u + bytes[6];
    case FunctionCode::MaskWriteRegister:
        return 10;
    case FunctionCode::ReadWriteMultipleRegisters:
        // read start, read quantity, write start, write quantity, byte count
        return bytes.size() < 11 ? NeedMore : 13u + bytes[10];
    }
    return UntilSilence;
}

namespace {

std::size_t MbapLength(const std::vector<std::uint8_t> &bytes)
{
    if (bytes.size() < MbapLengthAt + 2)
        return NeedMore;
    const std::size_t length = std::size_t(bytes[MbapLengthAt]) << 8 | bytes[MbapLengthAt + 1];
    // A unit id and a function code at least; a wrong length cannot be framed.
    if (length < 2 || length > MbapLengthLimit)
        return UntilSilence;
    return MbapLengthAt + 2 + length;
}

} // namespace

std::size_t FrameReader::expectedLength() const
{
    switch (framing_) {
    case Framing::Rtu:
        return RtuRequestLength(buffer_);
    case Framing::Mbap:
        return MbapLength(buffer_);
    case Framing::Descriptor:
        break;
    }
    if (buffer_.empty())
        return NeedMore;
    return buffer_[0] < DescriptorHeader ? UntilSilence : buffer_[0];
}

bool FrameReader::pending() const
{
    if (framing_ != Framing::Mbap)
        return !buffer_.empty();
    return expectedLength() == UntilSilence;
}

bool FrameReader::intact(const std::uint8_t *bytes, std::size_t length) const
{
    switch (framing_) {
    case Framing::Rtu:
        return CrcIntact(bytes, length);
    case Framing::Mbap: // protocol id 0 is Modbus
        return length >= MbapHeader && bytes[2] == 0 && bytes[3] == 0;
    case Framing::Descriptor:
        break;
    }
    return length >= DescriptorHeader && bytes[0] == length && ByteSumIntact(bytes, length);
}

void FrameReader::receive(const std::uint8_t *bytes, std::size_t length, std::vector<Frame> &frames)
{
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    for (;;) {
        const std::size_t expected = expectedLength();
        if (expected == NeedMore || buffer_.size() < expected)
            break;
        if (expected == UntilSilence) {
            if (buffer_.size() > BufferLimit) {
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
    if (!pending())
        return;
    // Only a frame whose length its function code does not tell can end on
    // silence; anything else buffered here was cut short.
    Frame frame;
    frame.intact = framing_ != Framing::Mbap && expectedLength() == UntilSilence &&
                   intact(buffer_.data(), buffer_.size());
    frame.bytes.swap(buffer_);
    frames.push_back(std::move(frame));
}

} // namespace plcsim
