#ifndef VANTRELL_FRAMES_REQUESTBUILDING_H
#define VANTRELL_FRAMES_REQUESTBUILDING_H

// Steps shared by the encoders of both frame families. The encoders run on
// every exchange, so a request is made in place at the tail of RequestList
// and its frame is allocated once: no copies of the request, and none of the
// VarInfo beyond Qt's shared references.

#include "driver/Vantrell.h"
#include "frames/Checksums.h"
#include "frames/StationByte.h"

namespace RequestBuilding {

// Appends a request for var and returns it. The reply expectations start at
// 0 (no reply); the frame is sized with SizeFrame and every byte written.
inline ComRequest &AppendRequest(RequestQueue &requests, const VarInfo &var)
{
    return requests.appendFor(var);
}

// A frame buffer is made at least this large, which holds every read frame
// and the short writes, so that a buffer kept from one request serves the
// next one too.
const qint32 FrameCapacity = 32;

// Sizes the frame and returns its bytes, to be written in place. The buffer's
// capacity is reserved, so it is not given back when a later frame is
// shorter.
inline quint8 *SizeFrame(ComRequest &request, qint32 frameLength)
{
    if (request.frame.capacity() < frameLength)
        request.frame.reserve(qMax(frameLength, FrameCapacity));
    if (request.frame.size() != frameLength)
        request.frame.resize(frameLength);
    request.frameLength = frameLength;
    return reinterpret_cast<quint8 *>(request.frame.data());
}

// A request to station 0 is a broadcast: no station answers it.
inline void ExpectReply(ComRequest &request, qint32 station, qint32 length, qint32 dataOffset,
                        qint32 dataLength)
{
    if (station == 0)
        return;
    request.replyLength = length;
    request.replyDataOffset = dataOffset;
    request.replyDataLength = dataLength;
}

// One request makes up the whole exchange: the reply handling completes it on
// its first accepted reply.
inline void StartExchange(Vantrell &driver)
{
    if (!driver.hasComInfo())
        return;
    driver.setSetting(ComInfo::replyPartsDone, 0);
    driver.setSetting(ComInfo::replyParts, 1);
}

// Multi-byte fields go high byte first and hold the low bits of their value.
inline void Put16(quint8 *at, quint32 value)
{
    at[0] = static_cast<quint8>(value >> 8);
    at[1] = static_cast<quint8>(value);
}

inline void Put32(quint8 *at, quint32 value)
{
    at[0] = static_cast<quint8>(value >> 24);
    at[1] = static_cast<quint8>(value >> 16);
    at[2] = static_cast<quint8>(value >> 8);
    at[3] = static_cast<quint8>(value);
}

// Every frame closes with the checksum of all bytes before it, CRC-16 or
// 8-bit sum, however long the frame. The checksum routines count bytes in 16
// bits, but a register write queued by the host may carry up to 65535
// registers (a Modbus frame of 131,079 bytes, a descriptor frame longer
// still), so a longer frame is fed to them in pieces: a checksum of a prefix
// would make the device refuse the whole frame.
const qint32 ChecksumPiece = 0xFFFF;

inline quint16 FrameCrc(const quint8 *bytes, qint32 length)
{
    quint16 crc = 0xFFFF;
    for (; length > ChecksumPiece; length -= ChecksumPiece, bytes += ChecksumPiece)
        crc = Crc16ModbusUpdate(crc, bytes, ChecksumPiece);
    return Crc16ModbusUpdate(crc, bytes, static_cast<quint16>(length));
}

inline quint8 FrameSum(const quint8 *bytes, qint32 length)
{
    unsigned sum = 0; // only its low 8 bits are sent, so wrapping is harmless
    for (; length > ChecksumPiece; length -= ChecksumPiece, bytes += ChecksumPiece)
        sum += static_cast<unsigned>(ByteSum(bytes, ChecksumPiece));
    sum += static_cast<unsigned>(ByteSum(bytes, static_cast<quint16>(length)));
    return static_cast<quint8>(sum);
}

} // namespace RequestBuilding

#endif
