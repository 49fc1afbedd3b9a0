#include "ScriptedPlc.h"

#include <cctype>
#include <stdexcept>

namespace vtest {

// Spaces are dropped before the digits are paired, so "1 2" is the single byte 0x12. Any other
// character, tabs included, throws, and so does an odd number of digits.
QByteArray Hex(const char *text)
{
    QByteArray digits;
    for (const char *p = text; *p; ++p) {
        if (std::isxdigit(static_cast<unsigned char>(*p)))
            digits.append(*p);
        else if (*p != ' ')
            throw std::invalid_argument("hex: not a hex digit");
    }
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("hex: odd number of digits");
    return QByteArray::fromHex(digits);
}

namespace {

enum ExceptionCode : quint8 { IllegalFunction = 1, IllegalAddress = 2, IllegalValue = 3 };

quint8 ByteAt(const QByteArray &bytes, int index)
{
    // Where char is signed, a byte of 0x80 or more would come out negative without this cast and
    // spoil the shifts and comparisons built on it.
    return static_cast<quint8>(bytes.at(index));
}

int Be16(const QByteArray &bytes, int index)
{
    // High byte first: 0x0B 0xB8 gives 3000.
    return (ByteAt(bytes, index) << 8) | ByteAt(bytes, index + 1);
}

qint64 Be32(const QByteArray &bytes, int index)
{
    const quint32 value = (quint32(ByteAt(bytes, index)) << 24) |
                          (quint32(ByteAt(bytes, index + 1)) << 16) |
                          (quint32(ByteAt(bytes, index + 2)) << 8) | ByteAt(bytes, index + 3);
    // The value is read as signed, so FF FF FF FF becomes -1 and not 4294967295.
    return static_cast<qint32>(value);
}

void PutByte(QByteArray &out, int value)
{
    out.append(static_cast<char>(value & 0xFF));
}

void Put16(QByteArray &out, int value)
{
    PutByte(out, value >> 8);
    PutByte(out, value);
}

QByteArray ExceptionBody(int stationId, int function, quint8 code)
{
    QByteArray body;
    PutByte(body, stationId);
    PutByte(body, function | 0x80);
    PutByte(body, code);
    return body;
}

bool InTable(qint64 first, qint64 count)
{
    // The 64-bit sum cannot wrap for the 32-bit addresses used here. First 65535 with count 1
    // fits, with count 2 it does not; a count of 0 passes.
    return first >= 0 && count >= 0 && first + count <= ScriptedPlc::TableSize;
}

QByteArray PackBits(const std::vector<quint8> &table, qint64 first, qint64 bits)
{
    // Rounds up to whole bytes: 10 bits take 2 bytes, and the unused high bits stay 0. The first
    // bit goes into the lowest bit of the first byte, so bit 9 lands in byte 1 under mask 0x02.
    // Callers check the range first.
    QByteArray data(static_cast<int>((bits + 7) / 8), '\0');
    for (qint64 i = 0; i < bits; ++i)
        if (table[static_cast<size_t>(first + i)])
            data[static_cast<int>(i / 8)] =
                static_cast<char>(ByteAt(data, static_cast<int>(i / 8)) | (1 << (i % 8)));
    return data;
}

QByteArray ReadBitsBody(int stationId, int function, const std::vector<quint8> &table, qint64 first,
                        qint64 bits)
{
    QByteArray body;
    PutByte(body, stationId);
    PutByte(body, function);
    const QByteArray data = PackBits(table, first, bits);
    PutByte(body, data.size());
    body.append(data);
    return body;
}

QByteArray ReadWordsBody(int stationId, int function, const std::vector<quint16> &table,
                         qint64 first, qint64 count)
{
    QByteArray body;
    PutByte(body, stationId);
    PutByte(body, function);
    PutByte(body, static_cast<int>(2 * count));
    for (qint64 i = 0; i < count; ++i)
        Put16(body, table[static_cast<size_t>(first + i)]);
    return body;
}

// One Modbus RTU request (CRC already checked and removed) executed on one
// station's tables: the reply body without CRC.
QByteArray ExecuteModbus(ScriptedPlc::Station &s, const QByteArray &pdu)
{
    // IsModbusFrame asks for at least 4 bytes, so these two exist once the CRC is gone.
    const int stationId = ByteAt(pdu, 0);
    const int function = ByteAt(pdu, 1);
    // These requests are a station, a function and two 16-bit fields. Checking the length here
    // lets their cases read offsets 2 to 5 without further tests.
    const bool fixedLength = function >= 1 && function <= 6;
    if (fixedLength && pdu.size() != 6)
        return ExceptionBody(stationId, function, IllegalValue);

    switch (function) {
    case 1:
    case 2: {
        const int first = Be16(pdu, 2), quantity = Be16(pdu, 4);
        // The quantity is judged before the address, so a request wrong in both gets code 3. 2000
        // bits pack into 250 bytes, which the one-byte count can hold.
        if (quantity < 1 || quantity > 2000)
            return ExceptionBody(stationId, function, IllegalValue);
        if (!InTable(first, quantity))
            return ExceptionBody(stationId, function, IllegalAddress);
        return ReadBitsBody(stationId, function, function == 1 ? s.coils : s.discreteInputs, first,
                            quantity);
    }
    case 3:
    case 4: {
        const int first = Be16(pdu, 2), quantity = Be16(pdu, 4);
        if (quantity < 1 || quantity > 125)
            return ExceptionBody(stationId, function, IllegalValue);
        if (!InTable(first, quantity))
            return ExceptionBody(stationId, function, IllegalAddress);
        return ReadWordsBody(stationId, function,
                             function == 3 ? s.holdingRegisters : s.inputRegisters, first,
                             quantity);
    }
    case 5: {
        const int value = Be16(pdu, 4);
        if (value != 0xFF00 && value != 0x0000)
            return ExceptionBody(stationId, function, IllegalValue);
        // A 16-bit address cannot exceed 65535, the last table entry, so no range check is needed.
        // The reply echoes the request.
        s.coils[static_cast<size_t>(Be16(pdu, 2))] = value == 0xFF00 ? 1 : 0;
        return pdu;
    }
    case 6:
        s.holdingRegisters[static_cast<size_t>(Be16(pdu, 2))] = static_cast<quint16>(Be16(pdu, 4));
        return pdu;
    case 16: {
        // The byte count sits at offset 6, so the length must be checked before it is read.
        if (pdu.size() < 7)
            return ExceptionBody(stationId, function, IllegalValue);
        const int first = Be16(pdu, 2), quantity = Be16(pdu, 4), byteCount = ByteAt(pdu, 6);
        // Both lengths must agree with the quantity: 2 registers need a byte count of 4 and 11
        // bytes in all.
        if (quantity < 1 || quantity > 123 || byteCount != 2 * quantity ||
            pdu.size() != 7 + byteCount)
            return ExceptionBody(stationId, function, IllegalValue);
        if (!InTable(first, quantity))
            return ExceptionBody(stationId, function, IllegalAddress);
        // All checks are done by now, so a refused write leaves the registers untouched.
        for (int i = 0; i < quantity; ++i)
            s.holdingRegisters[static_cast<size_t>(first + i)] =
                static_cast<quint16>(Be16(pdu, 7 + 2 * i));
        return pdu.left(6);
    }
    default:
        return ExceptionBody(stationId, function, IllegalFunction);
    }
}

bool IsModbusFrame(const QByteArray &frame)
{
    // The size test comes first because the CRC is read from the last two bytes, low byte first.
    return frame.size() >= 4 &&
           ModbusCrc(frame.left(frame.size() - 2)) ==
               (ByteAt(frame, frame.size() - 2) | (ByteAt(frame, frame.size() - 1) << 8));
}

bool IsDescriptorFrame(const QByteArray &frame)
{
    // 22 bytes are a 21-byte header and the sum, with no data. Only the low 8 bits of the length
    // are compared, so a 278-byte frame starts with 22.
    if (frame.size() < 22 || ByteAt(frame, 0) != (frame.size() & 0xFF))
        return false;
    int sum = 0;
    for (int i = 0; i < frame.size() - 1; ++i)
        sum += ByteAt(frame, i);
    return (sum & 0xFF) == ByteAt(frame, frame.size() - 1);
}

// A descriptor request, decoded.
struct Descriptor {
    int kind;
    int stationId;
    int area;
    // Counts bits in the bit areas and bytes in the word areas.
    qint64 address;
    // The unit depends on the request: bytes when reading a bit area, bits when writing one, words
    // in the word areas.
    int count;
    QByteArray data;
};

Descriptor ParseDescriptor(const QByteArray &frame)
{
    Descriptor d;
    d.kind = ByteAt(frame, 2);
    d.stationId = ByteAt(frame, 4);
    d.area = Be16(frame, 5);
    d.address = Be32(frame, 7);
    d.count = Be16(frame, 11);
    // Leaves out the 21 header bytes and the closing sum: a 25-byte frame carries 3 data bytes.
    d.data = frame.mid(21, frame.size() - 22);
    return d;
}

bool IsBitArea(int area)
{
    return area <= 2;
}

// Where an area lives in the Modbus tables: the read function of its table
// and the first Modbus number (bit areas count bits, word areas registers).
int ReadFunction(int area)
{
    static const int functions[] = {2, 1, 1, 4, 3, 3};
    return area >= 0 && area <= 5 ? functions[area] : 3;
}

qint64 FirstNumber(const Descriptor &d)
{
    switch (d.area) {
    case 0:
    case 1:
        return d.address;
    case 2:
        return 3000 + d.address;
    case 3:
    case 4:
        return d.address / 2;
    case 5:
        // Two byte addresses share a register: 10 and 11 both give 3005.
        return 3000 + d.address / 2;
    default:
        return 0;
    }
}

// The function a descriptor request is answered with (and refused under).
int DescriptorFunction(const Descriptor &d)
{
    return d.kind == 1 ? (IsBitArea(d.area) ? 15 : 16) : ReadFunction(d.area);
}

QByteArray ExecuteDescriptor(ScriptedPlc::Station &s, const Descriptor &d)
{
    const int function = DescriptorFunction(d);
    if (d.kind != 0 && d.kind != 1)
        return ExceptionBody(d.stationId, 0x03, IllegalFunction);
    const bool known = d.area >= 0 && d.area <= 5;
    const qint64 first = FirstNumber(d);

    if (d.kind == 0) {
        if (!known) // read as zero words
            return ReadWordsBody(d.stationId, function, std::vector<quint16>(d.count), 0, d.count);
        if (IsBitArea(d.area)) {
            const qint64 bits = 8 * qint64(d.count);
            if (!InTable(first, bits))
                return ExceptionBody(d.stationId, function, IllegalAddress);
            return ReadBitsBody(d.stationId, function, d.area == 0 ? s.discreteInputs : s.coils,
                                first, bits);
        }
        if (!InTable(first, d.count))
            return ExceptionBody(d.stationId, function, IllegalAddress);
        return ReadWordsBody(d.stationId, function,
                             d.area == 3 ? s.inputRegisters : s.holdingRegisters, first, d.count);
    }

    // Writes: the input areas cannot be written.
    if (d.area == 0 || d.area == 3)
        return ExceptionBody(d.stationId, function, IllegalAddress);
    if (known && IsBitArea(d.area)) {
        const int bits = qMin(d.count, d.data.size());
        if (!InTable(first, bits))
            return ExceptionBody(d.stationId, function, IllegalAddress);
        for (int i = 0; i < bits; ++i)
            s.coils[static_cast<size_t>(first + i)] = ByteAt(d.data, i) == 1 ? 1 : 0;
    } else if (known) {
        const int words = qMin(d.count, d.data.size() / 2);
        if (!InTable(first, words))
            return ExceptionBody(d.stationId, function, IllegalAddress);
        for (int i = 0; i < words; ++i)
            s.holdingRegisters[static_cast<size_t>(first + i)] =
                static_cast<quint16>(ByteAt(d.data, 2 * i) | (ByteAt(d.data, 2 * i + 1) << 8));
    }
    QByteArray body;
    PutByte(body, d.stationId);
    PutByte(body, function);
    Put16(body, static_cast<int>(first & 0xFFFF));
    Put16(body, d.count);
    return body;
}

} // namespace

ScriptedPlc::Station::Station()
    : coils(TableSize), discreteInputs(TableSize), inputRegisters(TableSize),
      holdingRegisters(TableSize)
{
}

ScriptedPlc::Station &ScriptedPlc::station(int id)
{
    // Looking up a new id creates its station, and from then on broadcasts reach it too. Map
    // references stay valid when further stations are added.
    return stations[id];
}

void ScriptedPlc::setStationFault(int stationId, Fault fault)
{
    stationFaults[stationId] = fault;
}

void ScriptedPlc::setRequestFault(int requestNumber, Fault fault)
{
    // The number counts every frame received, ignored noise included, and clearFaults() does not
    // restart it.
    requestFaults[requestNumber] = fault;
}

void ScriptedPlc::clearFaults()
{
    stationFaults.clear();
    requestFaults.clear();
}

ScriptedPlc::Fault ScriptedPlc::faultFor(int stationId) const
{
    const auto request = requestFaults.find(received.size());
    // An entry of None also ends the search, so it shields one request from its station's fault.
    if (request != requestFaults.end())
        return request->second;
    const auto perStation = stationFaults.find(stationId);
    return perStation != stationFaults.end() ? perStation->second : Fault::None;
}

QByteArray ScriptedPlc::answer(const QByteArray &request)
{
    received.append(request);
    // The hook runs before the fault lookup and the execution, so tables and faults it changes
    // already apply to this request.
    if (beforeAnswer)
        beforeAnswer(*this, received.size(), request);
    if (IsDescriptorFrame(request))
        return answerDescriptor(request);
    if (IsModbusFrame(request))
        return answerModbus(request);
    return QByteArray(); // line noise: a slave ignores it
}

QByteArray ScriptedPlc::answerModbus(const QByteArray &request)
{
    const QByteArray pdu = request.left(request.size() - 2);
    const int stationId = ByteAt(pdu, 0);
    const Fault fault = faultFor(stationId);
    // Returning before the execution keeps the tables unchanged.
    if (fault == Fault::Exception)
        return stationId == 0 ? QByteArray()
                              : WithCrc(ExceptionBody(stationId, ByteAt(pdu, 1), exceptionCode));
    if (stationId == 0) {
        const int function = ByteAt(pdu, 1);
        // Only stations already created receive the write, and their replies are discarded. Faults
        // other than Exception have no effect on a broadcast.
        if (function == 5 || function == 6 || function == 16)
            for (auto &entry : stations)
                ExecuteModbus(entry.second, pdu);
        return QByteArray();
    }
    // The request is executed before the fault is applied, so a write takes effect even if its
    // reply is lost or damaged.
    return applyFault(fault, stationId, WithCrc(ExecuteModbus(station(stationId), pdu)));
}

QByteArray ScriptedPlc::answerDescriptor(const QByteArray &request)
{
    const Descriptor d = ParseDescriptor(request);
    const Fault fault = faultFor(d.stationId);
    if (fault == Fault::Exception)
        return d.stationId == 0
                   ? QByteArray()
                   : WithCrc(ExceptionBody(d.stationId, DescriptorFunction(d), exceptionCode));
    if (d.stationId == 0) {
        if (d.kind == 1)
            for (auto &entry : stations)
                ExecuteDescriptor(entry.second, d);
        return QByteArray();
    }
    return applyFault(fault, d.stationId, WithCrc(ExecuteDescriptor(station(d.stationId), d)));
}

QByteArray ScriptedPlc::applyFault(Fault fault, int stationId, QByteArray reply) const
{
    switch (fault) {
    case Fault::Silence:
        return QByteArray();
    case Fault::BadCrc:
        // Inverting the CRC's high byte is certain to break the match.
        reply[reply.size() - 1] = static_cast<char>(ByteAt(reply, reply.size() - 1) ^ 0xFF);
        return reply;
    case Fault::Truncated:
        reply.chop(1);
        return reply;
    case Fault::ForeignStation:
        // The old CRC must go before the station byte changes. Station 17 then answers as 18 with
        // a matching CRC, and 255 wraps to 0.
        reply.chop(2);
        reply[0] = static_cast<char>((stationId + 1) & 0xFF);
        return WithCrc(reply);
    default:
        return reply;
    }
}

} // namespace vtest
