// Packed-descriptor frames: the numeric description of one request behind a
// length byte, closed by the low 8 bits of the sum of all bytes before it.
// Area code and address go out exactly as the driver holds them (no function
// codes, no halving, no offsets): the device at the other end interprets
// them. Multi-byte fields go high byte first and hold the low bits of their
// value; write data follow unchanged, in the host's order. The replies have
// the shape of Modbus RTU replies to the request of the same kind.
//
//   0      frame length, checksum included (low 8 bits)
//   1      callerTag        2      requestKind     3     linkId
//   4      station          5-6    area            7-10  address
//   11-12  count            13-16  auxA            17-20 auxB
//   21...  write data       last   checksum
#include "frames/DescriptorFrames.h"

#include "frames/AreaFacts.h"
#include "frames/Checksums.h"
#include "frames/FrameEncoding.h"

#include <cstring>

using namespace FrameEncoding;

namespace {

const qint32 HeaderLength = 21;
const qint32 ReadFrameLength = HeaderLength + 1;
const qint32 ReadReplyOverhead = 5;
const qint32 ReadReplyDataOffset = 3;
const qint32 WriteReplyLength = 8;
// The count field holds 16 bits. A read whose count it cannot state gets no
// frame: the device would answer a different count than the reply expected.
const qint32 MaxReadCount = 0xFFFF;

void WriteHeader(quint8 *frame, qint32 frameLength, const VarInfo &var)
{
    frame[0] = static_cast<quint8>(frameLength);
    frame[1] = static_cast<quint8>(var.callerTag);
    frame[2] = static_cast<quint8>(var.requestKind);
    frame[3] = static_cast<quint8>(var.linkId);
    frame[4] = static_cast<quint8>(var.station);
    Put16(frame + 5, static_cast<quint32>(var.area));
    Put32(frame + 7, static_cast<quint32>(var.address));
    Put16(frame + 11, static_cast<quint32>(var.count));
    Put32(frame + 13, static_cast<quint32>(var.auxA));
    Put32(frame + 17, static_cast<quint32>(var.auxB));
}

} // namespace

// A read frame is 22 bytes for every area and count. A bit area is answered
// with count bytes; a word area, and an area code outside 0..5 too, with two
// bytes per unit. The device interprets an unknown code and answers in the
// read-reply shape; the reply decoding stores nothing for such a code, so the
// exchange completes without putting data anywhere.
bool EncodeDescriptorRead(const VarInfo &var, ComRequest &request)
{
    if (!FrameCanAddress(var) || var.count < 0 || var.count > MaxReadCount)
        return false;
    quint8 *frame = SizeFrame(request, ReadFrameLength);
    WriteHeader(frame, ReadFrameLength, var);
    frame[HeaderLength] = static_cast<quint8>(ByteSum(frame, HeaderLength));
    const qint32 dataLength = IsBitArea(var.area) ? var.count : 2 * var.count;
    ExpectReply(request, var.station, dataLength + ReadReplyOverhead, ReadReplyDataOffset,
                dataLength);
    return true;
}

// Any area is encoded; the write is answered with eight bytes.
bool EncodeDescriptorWrite(const VarInfo &var, ComRequest &request)
{
    if (!FrameCanAddress(var))
        return false;
    const qint32 frameLength = HeaderLength + var.data.size() + 1;
    quint8 *frame = SizeFrame(request, frameLength);
    WriteHeader(frame, frameLength, var);
    if (!var.data.isEmpty())
        std::memcpy(frame + HeaderLength, var.data.constData(),
                    static_cast<size_t>(var.data.size()));
    frame[frameLength - 1] = static_cast<quint8>(ByteSum(frame, frameLength - 1));
    ExpectReply(request, var.station, WriteReplyLength, 0, 0);
    return true;
}
