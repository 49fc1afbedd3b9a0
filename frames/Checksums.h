#ifndef VANTRELL_FRAMES_CHECKSUMS_H
#define VANTRELL_FRAMES_CHECKSUMS_H

#include <QtCore/qglobal.h>

namespace CrcSteps {

// The CRC runs over every request built and every reply received, so it is
// table-driven, four bytes a step: the CRC is linear over XOR, so the 32 bit
// steps of four bytes come down to four table lookups, one per byte, each
// table holding a byte's effect after a further 0, 1, 2 or 3 zero bytes. A
// run that is not a multiple of four ends with a two-byte and a one-byte
// step. Entries are 16-bit values held in 32 bits, which spares the loop a
// zero-extension per lookup. (Byte by byte, a cyclic read of four registers
// took 45 instructions more on x86-64 and 50 on i386, which would put the
// driver above its goal of 0.6 times libmodbus's master loop.)
struct Tables {
    // after[k][i]: the register after the bit steps of byte i (from 0)
    // followed by k zero bytes.
    quint32 after[4][256];
};

// after[0] is the classic byte-wise table: crc >> 8 ^ after[0][(crc ^ byte) &
// 0xFF] is one byte's step; a zero byte more is the same step with byte 0.
// For four bytes b0..b3, with x = crc ^ (b0 | b1 << 8 | b2 << 16 | b3 << 24),
// the register becomes after[3][x & 0xFF] ^ after[2][x >> 8 & 0xFF] ^
// after[1][x >> 16 & 0xFF] ^ after[0][x >> 24].
constexpr Tables MakeTables()
{
    Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        tables.after[0][i] = crc;
    }
    for (int k = 1; k < 4; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned before = tables.after[k - 1][i];
            tables.after[k][i] = (before >> 8) ^ tables.after[0][before & 0xFFu];
        }
    }
    return tables;
}

inline constexpr Tables Modbus = MakeTables();

// The register after four bytes, given low byte first in fourBytes.
inline quint32 Quad(quint32 crc, quint32 fourBytes)
{
    const quint32 x = crc ^ fourBytes;
    return Modbus.after[3][x & 0xFFu] ^ Modbus.after[2][(x >> 8) & 0xFFu] ^
           Modbus.after[1][(x >> 16) & 0xFFu] ^ Modbus.after[0][x >> 24];
}

// The register after two bytes, given low byte first in twoBytes (< 0x10000).
inline quint32 Pair(quint32 crc, quint32 twoBytes)
{
    const quint32 x = crc ^ twoBytes;
    return Modbus.after[1][x & 0xFFu] ^ Modbus.after[0][x >> 8];
}

inline quint32 Single(quint32 crc, quint32 byte)
{
    return (crc >> 8) ^ Modbus.after[0][(crc ^ byte) & 0xFFu];
}

} // namespace CrcSteps

// Modbus RTU CRC-16 (reflected polynomial 0xA001, initial 0xFFFF, no final
// XOR) of the first length bytes; frames carry it low byte first. Every frame
// closes with the checksum of all bytes before it, however long: a register
// write the host queued may carry up to 65535 registers (a frame of 131,079
// bytes). Inline, as it runs over every request and every reply.
inline quint16 Crc16Modbus(const quint8 *bytes, qint32 length)
{
    const size_t count = length > 0 ? size_t(length) : 0;
    quint32 value = 0xFFFFu;
    const quint8 *const quadsEnd = bytes + (count & ~size_t(3));
    for (; bytes != quadsEnd; bytes += 4)
        value = CrcSteps::Quad(value, quint32(bytes[0]) | quint32(bytes[1]) << 8 |
                                          quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24);
    if ((count & 2u) != 0) {
        value = CrcSteps::Pair(value, quint32(bytes[0]) | quint32(bytes[1]) << 8);
        bytes += 2;
    }
    if ((count & 1u) != 0)
        value = CrcSteps::Single(value, *bytes);
    return static_cast<quint16>(value);
}

// Arithmetic sum of the first length bytes; packed-descriptor frames send its
// low 8 bits as their checksum.
qint64 ByteSum(const quint8 *bytes, qint32 length);

#endif
