#ifndef VANTRELL_FRAMES_FRAMEENCODING_H
#define VANTRELL_FRAMES_FRAMEENCODING_H

// Steps shared by the encoders of both frame families. An encoder runs on
// every exchange and writes into a request record kept from an earlier
// exchange, so the frame buffer is sized in place, not made anew.

#include "vantrell.h"

#include "frames/AreaFacts.h"
#include "frames/StationByte.h"

namespace FrameEncoding {

// A frame buffer is made at least this large, which holds every read frame
// and the short writes, so that a buffer kept from one request serves the
// next one too.
const qint32 FrameCapacity = 32;

// Sizes the frame and returns its bytes, to be written in place; the buffer
// may still hold a retired request's bytes, so the encoder writes every one.
// The buffer's capacity is reserved, so it is not given back when a later
// frame is shorter. A buffer of the right size (a record kept from a request
// of the same length: every read, most writes) has the capacity too, and is
// taken inline; ResizeFrame, out of line, does the rest.
quint8 *ResizeFrame(ComRequest &request, qint32 frameLength);

inline quint8 *SizeFrame(ComRequest &request, qint32 frameLength)
{
    if (request.frame.size() != frameLength)
        return ResizeFrame(request, frameLength);
    request.frameLength = frameLength;
    return reinterpret_cast<quint8 *>(request.frame.data());
}

// A frame can name the request's target: a station the station byte holds
// and a start inside the area (StationFits, StartsBeforeArea). A request that
// fails either is never sent, and a write of it never enters the image.
inline bool FrameCanAddress(const VarInfo &var)
{
    return StationFits(var.station) && !StartsBeforeArea(var.address);
}

// The reply the request waits for. A request to station 0 is a broadcast: no
// station answers it.
inline void ExpectReply(ComRequest &request, qint32 station, qint32 length, qint32 dataOffset,
                        qint32 dataLength)
{
    const bool answered = station != 0;
    request.replyLength = answered ? length : 0;
    request.replyDataOffset = answered ? dataOffset : 0;
    request.replyDataLength = answered ? dataLength : 0;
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

} // namespace FrameEncoding

#endif
