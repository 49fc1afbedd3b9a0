// The two checksums of the frame families. The CRC runs over every request
// built and every reply received, so it is table-driven, two bytes a step:
// the CRC is linear over XOR, so the eight bit steps of two bytes come down
// to two table lookups.
#include "frames/Checksums.h"

namespace {

// Entries are 16-bit values held in 32 bits, which spares the loop a
// zero-extension per step.
struct CrcTables {
    quint32 one[256]; // the register after the eight bit steps of byte i, from 0
    quint32 two[256]; // ... after sixteen bit steps of the low byte i followed by 0
};

// one[i] is the classic byte-wise table: crc >> 8 ^ one[(crc ^ byte) & 0xFF]
// is one byte's step. For two bytes b0, b1, with x = crc ^ (b0 | b1 << 8),
// the register becomes two[x & 0xFF] ^ one[x >> 8].
constexpr CrcTables MakeCrcTables()
{
    CrcTables tables{};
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

constexpr CrcTables Crc16Tables = MakeCrcTables();

} // namespace

quint16 Crc16ModbusUpdate(quint16 crc, const quint8 *bytes, quint16 length)
{
    quint32 value = crc;
    const quint8 *const pairsEnd = bytes + (length & ~1u);
    for (; bytes != pairsEnd; bytes += 2) {
        const quint32 x = value ^ (quint32(bytes[0]) | quint32(bytes[1]) << 8);
        value = Crc16Tables.two[x & 0xFFu] ^ Crc16Tables.one[x >> 8];
    }
    if ((length & 1u) != 0)
        value = (value >> 8) ^ Crc16Tables.one[(value ^ *bytes) & 0xFFu];
    return static_cast<quint16>(value);
}

int ByteSum(const quint8 *bytes, quint16 length)
{
    int sum = 0;
    for (const quint8 *end = bytes + length; bytes != end; ++bytes)
        sum += *bytes;
    return sum;
}

namespace {

const qint32 ChecksumPiece = 0xFFFF;

} // namespace

quint16 FrameCrc(const quint8 *bytes, qint32 length)
{
    quint16 crc = 0xFFFF;
    for (; length > ChecksumPiece; length -= ChecksumPiece, bytes += ChecksumPiece)
        crc = Crc16ModbusUpdate(crc, bytes, ChecksumPiece);
    return Crc16ModbusUpdate(crc, bytes, static_cast<quint16>(length));
}

quint8 FrameSum(const quint8 *bytes, qint32 length)
{
    unsigned sum = 0; // only its low 8 bits are sent, so wrapping is harmless
    for (; length > ChecksumPiece; length -= ChecksumPiece, bytes += ChecksumPiece)
        sum += static_cast<unsigned>(ByteSum(bytes, ChecksumPiece));
    sum += static_cast<unsigned>(ByteSum(bytes, static_cast<quint16>(length)));
    return static_cast<quint8>(sum);
}
