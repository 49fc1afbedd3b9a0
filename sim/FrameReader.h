// Cuts the byte stream of the line into request frames.
//
// A frame ends when the bytes received reach the length that its first bytes
// imply (the function code for Modbus RTU, the length byte for descriptor
// frames, the length field of the MBAP header for Modbus TCP), or when the
// line falls silent for the frame gap. Bytes left over after a complete
// frame start the next one, so back-to-back requests are all served; bytes
// that cannot be framed are dropped at the next silence. A TCP stream may
// pause inside a frame, so an MBAP frame waits for the rest of its bytes
// however long the pause; only one whose length field is wrong is dropped.
#ifndef PLCSIM_FRAMEREADER_H
#define PLCSIM_FRAMEREADER_H

#include <cstdint>
#include <vector>

namespace plcsim {

enum class Framing { Rtu, Descriptor, Mbap };

struct Frame {
    std::vector<std::uint8_t> bytes;
    bool intact = false; // complete, with a good CRC, checksum or MBAP header
};

// The length of a Modbus RTU request (station, PDU, CRC) that its function
// code and byte count imply: 0 while too few of its bytes are in to tell,
// SIZE_MAX for a function whose requests nothing but silence ends.
std::size_t RtuRequestLength(const std::vector<std::uint8_t> &bytes);

class FrameReader {
public:
    explicit FrameReader(Framing framing) : framing_(framing) {}

    void receive(const std::uint8_t *bytes, std::size_t length, std::vector<Frame> &frames);
    // The line has been silent for the frame gap: whatever is buffered ends.
    void silence(std::vector<Frame> &frames);
    // Bytes that the frame gap would end.
    bool pending() const;
    void clear() { buffer_.clear(); }

private:
    std::size_t expectedLength() const;
    bool intact(const std::uint8_t *bytes, std::size_t length) const;

    Framing framing_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace plcsim

#endif
