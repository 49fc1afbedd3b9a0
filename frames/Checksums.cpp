// The two checksums of the frame families. The CRC runs over every request
// built and every reply received, so it is table-driven: one lookup per byte
// instead of eight shift-and-test steps.
#include "frames/Checksums.h"

namespace {

struct CrcTable {
    quint16 entries[256];
};

// Entry i is the register after the eight bit steps of the byte i, starting
// from 0; the byte-wise step is then crc >> 8 ^ entry[(crc ^ byte) & 0xFF].
constexpr CrcTable MakeCrcTable()
{
    CrcTable table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table.entries[i] = static_cast<quint16>(crc);
    }
    return table;
}

constexpr CrcTable Crc16Table = MakeCrcTable();

} // namespace

quint16 Crc16ModbusUpdate(quint16 crc, const quint8 *bytes, quint16 length)
{
    unsigned value = crc;
    for (const quint8 *end = bytes + length; bytes != end; ++bytes)
        value = (value >> 8) ^ Crc16Table.entries[(value ^ *bytes) & 0xFFu];
    return static_cast<quint16>(value);
}

quint16 Crc16Modbus(const quint8 *bytes, quint16 length)
{
    return Crc16ModbusUpdate(0xFFFF, bytes, length);
}

int ByteSum(const quint8 *bytes, quint16 length)
{
    int sum = 0;
    for (const quint8 *end = bytes + length; bytes != end; ++bytes)
        sum += *bytes;
    return sum;
}
