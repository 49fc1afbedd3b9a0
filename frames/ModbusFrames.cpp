// Modbus RTU request frames. The six PLC areas map onto the four Modbus
// tables: IX onto the discrete inputs, QX and MX onto the coils (MX from coil
// 3000 on), IW onto the input registers, QW and MW onto the holding registers
// (MW from register 3000 on). Word areas are addressed in bytes, two per
// register, so the register number is the byte address halved (toward zero:
// an odd byte address names the register of the even one below it). Numbers
// and quantities go high byte first as their low 16 bits; the CRC closes
// every frame, low byte first.
#include "frames/ModbusFrames.h"

#include "frames/AreaFacts.h"
#include "frames/Checksums.h"
#include "frames/FrameEncoding.h"

using namespace FrameEncoding;

namespace {

// The read functions of the areas: ModbusReadFunction (frames/AreaFacts.h).
enum FunctionCode : quint8 {
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleRegisters = 16
};

// Frames of functions 1 to 6 are eight bytes long; function 16 carries
// 9 + 2 x count bytes.
const qint32 ShortFrame = 8;
const qint32 MultipleWriteOverhead = 9;
// Reads are answered with station, function, byte count, data and CRC; the
// three writes with eight bytes (an echo, or station, function, start and
// quantity).
const qint32 ReadReplyOverhead = 5;
const qint32 ReadReplyDataOffset = 3;
const qint32 WriteReplyLength = 8;

// The quantity fields hold 16 bits. A count they cannot state (below 0, or a
// bit read beyond 65535 bits, or more than 65535 registers) gets no frame: a
// truncated quantity would ask the PLC for something other than the reply
// the request expects, and a register write of a host's huge count would
// need a frame of gigabytes.
const qint32 MaxQuantity = 0xFFFF;
const qint32 MaxBitReadBytes = MaxQuantity / 8;

// The CRC of the frame's first `length` bytes after them, low byte first.
void PutCrc(quint8 *frame, qint32 length)
{
    const quint16 crc = Crc16Modbus(frame, length);
    frame[length] = static_cast<quint8>(crc);
    frame[length + 1] = static_cast<quint8>(crc >> 8);
}

quint32 CoilNumber(const VarInfo &var)
{
    return static_cast<quint32>(var.address) + ModbusFirstNumber(var.area);
}

quint32 RegisterNumber(const VarInfo &var)
{
    return static_cast<quint32>(var.address / 2) + ModbusFirstNumber(var.area);
}

// Builds an eight-byte frame: station, function, two 16-bit fields, CRC of
// bytes 0-5 in bytes 6-7.
void EncodeShortFrame(ComRequest &request, const VarInfo &var, quint8 function, quint32 number,
                      quint32 value)
{
    quint8 *frame = SizeFrame(request, ShortFrame);
    frame[0] = static_cast<quint8>(var.station);
    frame[1] = function;
    Put16(frame + 2, number);
    Put16(frame + 4, value);
    PutCrc(frame, 6);
}

// Function 16: the values go high byte first, each register from its two
// bytes of data (low byte first), or 0 when data lacks one of them.
void EncodeMultipleRegisters(ComRequest &request, const VarInfo &var, quint32 first)
{
    const quint8 *data = reinterpret_cast<const quint8 *>(var.data.constData());
    const qint32 present = qMin(var.count, var.data.size() / 2);
    const qint32 valueBytes = 2 * var.count;
    quint8 *frame = SizeFrame(request, MultipleWriteOverhead + valueBytes);
    frame[0] = static_cast<quint8>(var.station);
    frame[1] = WriteMultipleRegisters;
    Put16(frame + 2, first);
    Put16(frame + 4, static_cast<quint32>(var.count));
    // Correct for up to 127 registers; the producers keep requests that short.
    frame[6] = static_cast<quint8>(valueBytes);
    quint8 *values = frame + 7;
    for (qint32 i = 0; i < present; ++i) {
        values[2 * i] = data[2 * i + 1];
        values[2 * i + 1] = data[2 * i];
    }
    for (qint32 i = 2 * present; i < valueBytes; ++i)
        values[i] = 0;
    PutCrc(frame, 7 + valueBytes);
}

} // namespace

// One coil per request, whatever count holds: the write path queues one entry
// per bit. Only the value 1 switches the coil on. IX has no write function.
bool EncodeModbusCoilWrite(const VarInfo &var, ComRequest &request)
{
    if (!IsBitArea(var.area) || !IsWritableArea(var.area) || !FrameCanAddress(var))
        return false;
    const bool on = !var.data.isEmpty() && var.data.at(0) == 1;
    ExpectReply(request, var.station, WriteReplyLength, 0, 0);
    EncodeShortFrame(request, var, WriteSingleCoil, CoilNumber(var), on ? 0xFF00u : 0u);
    return true;
}

// Function 6 for exactly one register, function 16 for any other count (0
// included). data holds the host's order, low byte first; the wire wants the
// high byte first. A register whose two bytes are not both in data is sent as
// 0, so the frame never depends on what lies beyond data. IW has no write
// function.
bool EncodeModbusRegisterWrite(const VarInfo &var, ComRequest &request)
{
    if (!IsWordArea(var.area) || !IsWritableArea(var.area) || !FrameCanAddress(var) ||
        var.count < 0 || var.count > MaxQuantity)
        return false;
    const quint32 first = RegisterNumber(var);
    ExpectReply(request, var.station, WriteReplyLength, 0, 0);
    if (var.count == 1) {
        const quint8 *data = reinterpret_cast<const quint8 *>(var.data.constData());
        const quint32 value =
            var.data.size() >= 2 ? static_cast<quint32>(data[1] << 8 | data[0]) : 0;
        EncodeShortFrame(request, var, WriteSingleRegister, first, value);
    } else {
        EncodeMultipleRegisters(request, var, first);
    }
    return true;
}

// count is in bytes of eight bits; the frame asks for count x 8 bits.
bool EncodeModbusBitRead(const VarInfo &var, ComRequest &request)
{
    if (!IsBitArea(var.area) || !FrameCanAddress(var) || var.count < 0 ||
        var.count > MaxBitReadBytes)
        return false;
    ExpectReply(request, var.station, var.count + ReadReplyOverhead, ReadReplyDataOffset,
                var.count);
    EncodeShortFrame(request, var, ModbusReadFunction(var.area), CoilNumber(var),
                     static_cast<quint32>(var.count) * 8);
    return true;
}

bool EncodeModbusWordRead(const VarInfo &var, ComRequest &request)
{
    if (!IsWordArea(var.area) || !FrameCanAddress(var) || var.count < 0 || var.count > MaxQuantity)
        return false;
    ExpectReply(request, var.station, 2 * var.count + ReadReplyOverhead, ReadReplyDataOffset,
                2 * var.count);
    EncodeShortFrame(request, var, ModbusReadFunction(var.area), RegisterNumber(var),
                     static_cast<quint32>(var.count));
    return true;
}
