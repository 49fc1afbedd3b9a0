// Cuts the byte stream of the line into request frames.
//
// A frame ends when the bytes received reach the length that its first bytes
// imply (the function code for Modbus RTU, the length byte for descriptor
// frames), or when the line falls silent for the frame gap. Bytes left over
// after a complete frame start the next one, so back-to-back requests are
// all served; bytes that cannot be framed are dropped at the next silence.
#ifndef PLCSIM_FRAMEREADER_H
#define PLCSIM_FRAMEREADER_H

#include <cstdint>
#include <vector>

namespace plcsim {

struct Frame {
    std::vector<std::uint8_t> bytes;
    bool intact = false; // complete, with a good CRC or checksum
};

class FrameReader {
public:
    explicit FrameReader(bool descriptor) : descriptor_(descriptor) {}

    void receive(const std::uint8_t *bytes, std::size_t length, std::vector<Frame> &frames);
    // The line has been silent for the frame gap: whatever is buffered ends.
    void silence(std::vector<Frame> &frames);
    bool pending() const { return !buffer_.empty(); }
    void clear() { buffer_.clear(); }

private:
    std::size_t expectedLength() const;
    bool intact(const std::uint8_t *bytes, std::size_t length) const;

    bool descriptor_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace plcsim

#endif
