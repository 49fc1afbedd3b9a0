#include "frames/FrameEncoding.h"

namespace FrameEncoding {

quint8 *SizeFrame(ComRequest &request, qint32 frameLength)
{
    // A buffer of the right size (a record kept from a request of the same
    // length: every read, most writes) has the capacity too.
    if (request.frame.size() != frameLength) {
        if (request.frame.capacity() < frameLength)
            request.frame.reserve(qMax(frameLength, FrameCapacity));
        request.frame.resize(frameLength);
    }
    request.frameLength = frameLength;
    return reinterpret_cast<quint8 *>(request.frame.data());
}

} // namespace FrameEncoding
