#ifndef VANTRELL_FRAMES_CHECKSUMS_H
#define VANTRELL_FRAMES_CHECKSUMS_H

#include <QtCore/qglobal.h>

namespace CrcSteps {

// The CRC runs over every request built and every reply received, so it is
// table-driven, two bytes a step: the CRC is linear over XOR, so the eight bit
// steps of two bytes come down to two table lookups. Entries are 16-bit
// values held in 32 bits, which spares the loop a zero-extension per step.
struct Tables {
    quint32 one[256]; // the register after the eight bit steps of byte i, from 0
    quint32 two[256]; // ... after sixteen bit steps of the low byte i followed by 0
};

// one[i] is the classic byte-wise table: crc >> 8 ^ one[(crc ^ byte) & 0xFF]
// is one byte's step. For two bytes b0, b1, with x = crc ^ (b0 | b1 << 8),
// the register becomes two[x & 0xFF] ^ one[x >> 8].
constexpr Tables MakeTables()
{
    Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        tables.one[i] = crc;
    }
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned first = tables.one[i];
        tables.two[i] = (first >> 8) ^ tables.one[first & 0xFFu];
    }
    return tables;
}

inline constexpr Tables Modbus = MakeTables();

} // namespace CrcSteps

// The Modbus RTU CRC-16 carried on over further bytes from the register crc,
// so that a run longer than 65535 bytes can be fed in pieces. Inline, as it
// runs over every request and every reply.
inline quint16 Crc16ModbusUpdate(quint16 crc, const quint8 *bytes, quint16 length)
{
    const CrcSteps::Tables &tables = CrcSteps::Modbus;
    quint32 value = crc;
    const quint8 *const pairsEnd = bytes + (length & ~1u);
    for (; bytes != pairsEnd; bytes += 2) {
        const quint32 x = value ^ (quint32(bytes[0]) | quint32(bytes[1]) << 8);
        value = tables.two[x & 0xFFu] ^ tables.one[x >> 8];
    }
    if ((length & 1u) != 0)
        value = (value >> 8) ^ tables.one[(value ^ *bytes) & 0xFFu];
    return static_cast<quint16>(value);
}

// Modbus RTU CRC-16 (reflected polynomial 0xA001, initial 0xFFFF, no final
// XOR) of the first length bytes; frames carry it low byte first.
inline quint16 Crc16Modbus(const quint8 *bytes, quint16 length)
{
    return Crc16ModbusUpdate(0xFFFF, bytes, length);
}

// Arithmetic sum of the first length bytes; packed-descriptor frames send its
// low 8 bits as their checksum.
int ByteSum(const quint8 *bytes, quint16 length);

// The checksums of a whole frame of any length: the CRC-16, and the low 8
// bits of the byte sum. Every frame closes with the checksum of all bytes
// before it, however long the frame. The routines above count bytes in 16
// bits, but a register write queued by the host may carry up to 65535
// registers (a Modbus frame of 131,079 bytes, a descriptor frame longer
// still), so a longer frame is fed to them in pieces: a checksum of a prefix
// would make the device refuse the whole frame.
quint16 FrameCrc(const quint8 *bytes, qint32 length);
quint8 FrameSum(const quint8 *bytes, qint32 length);

#endif
