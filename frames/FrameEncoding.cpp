/*
 * Resizes a request's reused frame buffer when the new frame's length differs.
 */
#include "frames/FrameEncoding.h"

namespace FrameEncoding {

quint8 *ResizeFrame(ComRequest &request, qint32 frameLength)
{
    // An 8-byte first frame reserves 32, so a 22-byte one then fits without reallocation.
    if (request.frame.capacity() < frameLength)
        request.frame.reserve(qMax(frameLength, FrameCapacity));
    request.frame.resize(frameLength);
    request.frameLength = frameLength;
    return reinterpret_cast<quint8 *>(request.frame.data());
}

} // namespace FrameEncoding
