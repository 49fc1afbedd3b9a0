#ifndef VANTRELL_FRAMES_MODBUSFRAMES_H
#define VANTRELL_FRAMES_MODBUSFRAMES_H

// Modbus RTU request frames. Each encoder turns one VarInfo into one frame:
// it fills request's frame, frameLength and reply expectations and returns
// true, or returns false when var gets no frame (an area without that
// function, a station or count its fields cannot state); request.var is the
// caller's to fill. The encoders keep no state and read nothing else.

#include "vantrell.h"

// Function 5, one coil of QX or MX: on for a first data byte of 1.
bool EncodeModbusCoilWrite(const VarInfo &var, ComRequest &request);
// Function 6 for one register of QW or MW, function 16 for any other count.
bool EncodeModbusRegisterWrite(const VarInfo &var, ComRequest &request);
// Function 2 (IX) or 1 (QX, MX) for count bytes of bits.
bool EncodeModbusBitRead(const VarInfo &var, ComRequest &request);
// Function 4 (IW) or 3 (QW, MW) for count registers.
bool EncodeModbusWordRead(const VarInfo &var, ComRequest &request);

#endif
