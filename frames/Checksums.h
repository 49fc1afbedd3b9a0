#ifndef VANTRELL_FRAMES_CHECKSUMS_H
#define VANTRELL_FRAMES_CHECKSUMS_H

#include <QtCore/qglobal.h>

// The Modbus RTU CRC-16 carried on over further bytes from the register crc,
// so that a run longer than 65535 bytes can be fed in pieces.
quint16 Crc16ModbusUpdate(quint16 crc, const quint8 *bytes, quint16 length);

// Modbus RTU CRC-16 (reflected polynomial 0xA001, initial 0xFFFF, no final
// XOR) of the first length bytes; frames carry it low byte first.
inline quint16 Crc16Modbus(const quint8 *bytes, quint16 length)
{
    return Crc16ModbusUpdate(0xFFFF, bytes, length);
}

// Arithmetic sum of the first length bytes; packed-descriptor frames send its
// low 8 bits as their checksum.
int ByteSum(const quint8 *bytes, quint16 length);

// The checksums of a whole frame of any length: the CRC-16, and the low 8
// bits of the byte sum. Every frame closes with the checksum of all bytes
// before it, however long the frame. The routines above count bytes in 16
// bits, but a register write queued by the host may carry up to 65535
// registers (a Modbus frame of 131,079 bytes, a descriptor frame longer
// still), so a longer frame is fed to them in pieces: a checksum of a prefix
// would make the device refuse the whole frame.
quint16 FrameCrc(const quint8 *bytes, qint32 length);
quint8 FrameSum(const quint8 *bytes, qint32 length);

#endif
