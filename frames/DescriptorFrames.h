#ifndef VANTRELL_FRAMES_DESCRIPTORFRAMES_H
#define VANTRELL_FRAMES_DESCRIPTORFRAMES_H

// Packed-descriptor request frames. As the Modbus encoders: each fills
// request's frame, frameLength and reply expectations for var and returns
// true, or returns false when var gets no frame; request.var is the caller's.

#include "vantrell.h"

bool EncodeDescriptorRead(const VarInfo &var, ComRequest &request);
bool EncodeDescriptorWrite(const VarInfo &var, ComRequest &request);

#endif
