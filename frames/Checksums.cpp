// The two checksums of the frame families.
#include "frames/Checksums.h"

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
