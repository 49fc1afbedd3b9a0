#ifndef VANTRELL_FRAMES_CHECKSUMS_H
#define VANTRELL_FRAMES_CHECKSUMS_H

#include <QtCore/qglobal.h>

// Modbus RTU CRC-16 (reflected polynomial 0xA001, initial 0xFFFF, no final
// XOR) of the first length bytes; frames carry it low byte first.
quint16 Crc16Modbus(const quint8 *bytes, quint16 length);

// Arithmetic sum of the first length bytes; packed-descriptor frames send its
// low 8 bits as their checksum.
int ByteSum(const quint8 *bytes, quint16 length);

#endif
