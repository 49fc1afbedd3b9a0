// Placeholder until this room is built.
#include "driver/Vantrell.h"
#include "frames/Checksums.h"
quint16 Crc16Modbus(const quint8 *, quint16) { return 0xFFFF; }
int ByteSum(const quint8 *, quint16) { return 0; }
