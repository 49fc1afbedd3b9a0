#ifndef VANTRELL_FRAMES_CHECKSUMS_H
#define VANTRELL_FRAMES_CHECKSUMS_H

#include <QtCore/qglobal.h>

// Modbus RTU CRC-16 (reflected polynomial 0xA001, initial 0xFFFF, no final
// XOR) of the first length bytes; frames carry it low byte first.
quint16 Crc16Modbus(const quint8 *bytes, quint16 length);

// The same CRC carried on over further bytes: Crc16Modbus(b, n) equals
// Crc16ModbusUpdate(0xFFFF, b, n), so a run longer than 65535 bytes can be
// fed in pieces.
quint16 Crc16ModbusUpdate(quint16 crc, const quint8 *bytes, quint16 length);

// Arithmetic sum of the first length bytes; packed-descriptor frames send its
// low 8 bits as their checksum.
int ByteSum(const quint8 *bytes, quint16 length);

#endif
