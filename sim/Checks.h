// Frame checks of the two frame families the simulated PLC understands.
#ifndef PLCSIM_CHECKS_H
#define PLCSIM_CHECKS_H

#include <cstddef>
#include <cstdint>

namespace plcsim {

// Modbus RTU CRC-16 (polynomial 0xA001 reflected, initial value 0xFFFF). The
// frame carries it low byte first.
inline std::uint16_t Crc16(const std::uint8_t *bytes, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// True when the last two bytes of the frame are the CRC of the bytes before.
inline bool CrcIntact(const std::uint8_t *frame, std::size_t length)
{
    if (length < 4)
        return false;
    const std::uint16_t crc = Crc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFFu) && frame[length - 1] == (crc >> 8);
}

// Descriptor frames end in the low 8 bits of the sum of all bytes before.
inline bool ByteSumIntact(const std::uint8_t *frame, std::size_t length)
{
    if (length < 2)
        return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < length; ++i)
        sum += frame[i];
    return (sum & 0xFFu) == frame[length - 1];
}

} // namespace plcsim

#endif
