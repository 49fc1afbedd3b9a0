#include "Plc.h"

#include "Checks.h"
#include "FrameReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace plcsim {

namespace {

std::uint32_t BigEndian(const std::vector<std::uint8_t> &bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

void AppendWord(std::vector<std::uint8_t> &frame, std::uint32_t value)
{
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value));
}

void AppendCrc(std::vector<std::uint8_t> &frame)
{
    const std::uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFu));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// Descriptor frame fields (all multi-byte fields high byte first).
constexpr std::size_t DescriptorHeader = 22;
constexpr std::size_t KindAt = 2, StationAt = 4, AreaAt = 5, AddressAt = 7, CountAt = 11,
                      DataAt = 21;
constexpr std::uint32_t KindRead = 0, KindWrite = 1;

// MBAP header fields: transaction id, protocol id, length, unit id.
constexpr std::size_t MbapLengthAt = 4, MbapUnitAt = 6;
// The exception of a request whose length or counts are wrong.
constexpr int IllegalDataValue = 3;
// A Modbus TCP device addressed as itself rather than through a gateway.
constexpr std::uint8_t MbapOwnUnit = 0xFF;

} // namespace

Request ModbusRequest(const std::vector<std::uint8_t> &frame)
{
    Request request;
    request.modbus = frame;
    request.station = frame[0];
    return request;
}

Request MbapRequest(const std::vector<std::uint8_t> &frame, int ownStation)
{
    Request request;
    request.modbus.assign(frame.begin() + MbapUnitAt, frame.end());
    request.station = frame[MbapUnitAt] == MbapOwnUnit ? ownStation : frame[MbapUnitAt];
    request.modbus[0] = static_cast<std::uint8_t>(request.station);
    AppendCrc(request.modbus);
    return request;
}

std::vector<std::uint8_t> MbapReply(const std::vector<std::uint8_t> &request,
                                    const std::vector<std::uint8_t> &rtuReply)
{
    // The reply echoes the request's header: transaction, protocol, unit.
    std::vector<std::uint8_t> reply(request.begin(), request.begin() + MbapLengthAt);
    const std::size_t unitAndPdu = rtuReply.size() - 2;
    AppendWord(reply, static_cast<std::uint32_t>(unitAndPdu));
    reply.push_back(request[MbapUnitAt]);
    reply.insert(reply.end(), rtuReply.begin() + 1,
                 rtuReply.begin() + static_cast<long>(unitAndPdu));
    return reply;
}

// The Modbus function a master would use for a read or a write of an area.
FunctionCode DescriptorFunction(std::uint32_t kind, Area area, std::uint32_t count)
{
    const bool bitArea = IsBitArea(area);
    if (kind == KindRead)
        return area == Area::IX   ? FunctionCode::ReadDiscreteInputs
               : area == Area::IW ? FunctionCode::ReadInputRegisters
               : bitArea          ? FunctionCode::ReadCoils
                                  : FunctionCode::ReadHoldingRegisters;
    if (bitArea)
        return count == 1 ? FunctionCode::WriteSingleCoil : FunctionCode::WriteMultipleCoils;
    return count == 1 ? FunctionCode::WriteSingleRegister : FunctionCode::WriteMultipleRegisters;
}

// What follows the start address in the Modbus request: the value of a single
// write, the quantity and packed data of a multiple write, the quantity of a
// read. Descriptor data carries a bit per byte and words low byte first.
void AppendModbusBody(FunctionCode function, const std::uint8_t *data, std::uint32_t count,
                      bool bitArea, Request &request)
{
    std::vector<std::uint8_t> &out = request.modbus;
    switch (function) {
    case FunctionCode::WriteSingleCoil:
        out.push_back(data[0] == 1 ? 0xFF : 0x00); // only 1 sets a bit
        out.push_back(0x00);
        break;
    case FunctionCode::WriteSingleRegister:
        out.push_back(data[1]);
        out.push_back(data[0]);
        break;
    case FunctionCode::WriteMultipleCoils: {
        AppendWord(out, count);
        const std::size_t packed = (count + 7) / 8;
        out.push_back(static_cast<std::uint8_t>(packed));
        out.resize(out.size() + packed, 0);
        for (std::uint32_t i = 0; i < count; ++i)
            if (data[i] == 1)
                out[7 + i / 8] = static_cast<std::uint8_t>(out[7 + i / 8] | (1u << (i % 8)));
        break;
    }
    case FunctionCode::WriteMultipleRegisters:
        AppendWord(out, count);
        out.push_back(static_cast<std::uint8_t>(2 * count));
        for (std::uint32_t i = 0; i < count; ++i) {
            out.push_back(data[2 * i + 1]);
            out.push_back(data[2 * i]);
        }
        break;
    default: { // the four reads: a bit area counts its read in bytes of 8 bits
        const std::uint32_t quantity = bitArea ? count * 8 : count;
        if (quantity > 0xFFFF)
            request.exceptionCode = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        AppendWord(out, quantity & 0xFFFFu);
        break;
    }
    }
}

// Reads and writes of the six areas become the Modbus requests that a
// Modbus master would send for them: bit areas count a read in bytes of 8
// bits and a write in bits of one data byte each; word areas address bytes
// (the register is the byte address / 2) and carry write data low byte
// first. MX and MW lie 3000 coils or registers above QX and QW.
bool TranslateDescriptor(const std::vector<std::uint8_t> &frame, Request &request)
{
    const std::size_t dataLength = frame.size() - DescriptorHeader;
    const std::uint32_t kind = frame[KindAt];
    const std::uint32_t areaNumber = BigEndian(frame, AreaAt, 2);
    const std::uint32_t address = BigEndian(frame, AddressAt, 4);
    const std::uint32_t count = BigEndian(frame, CountAt, 2);
    if (areaNumber >= AreaCount || kind > KindWrite)
        return false;
    const Area area = static_cast<Area>(areaNumber);
    const bool bitArea = IsBitArea(area);
    if (kind == KindRead ? dataLength != 0 : dataLength != (bitArea ? count : 2 * count))
        return false;

    request = Request();
    request.station = frame[StationAt];
    const std::uint64_t start =
        std::uint64_t(bitArea ? address : address / 2) + (IsMarkerArea(area) ? MarkerOffset : 0);
    const FunctionCode function = DescriptorFunction(kind, area, count);
    // Inputs cannot be written, and no Modbus number lies beyond 65535.
    if ((kind == KindWrite && IsInputArea(area)) || start > 0xFFFF)
        request.exceptionCode = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;

    request.modbus.push_back(static_cast<std::uint8_t>(request.station));
    request.modbus.push_back(Code(function));
    AppendWord(request.modbus, static_cast<std::uint32_t>(start & 0xFFFFu));
    AppendModbusBody(function, frame.data() + DataAt, count, bitArea, request);
    AppendCrc(request.modbus);
    return true;
}

Plc::Plc(const std::vector<int> &stations)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    replyEnd_ = pair[0];
    engineEnd_ = pair[1];
    fcntl(replyEnd_, F_SETFL, fcntl(replyEnd_, F_GETFL) | O_NONBLOCK);

    // The device name is never opened: the context writes to the pair.
    context_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    if (context_ == nullptr || modbus_set_socket(context_, engineEnd_) != 0)
        throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
    // Before some exception replies libmodbus waits out the response time-out
    // to let a garbled request drain off a real line; here the framing has
    // already ended the request, so that wait would only delay the reply.
    modbus_set_response_timeout(context_, 0, 1);
    for (int station : stations) {
        modbus_mapping_t *map = modbus_mapping_new(CoilCount, DiscreteInputCount,
                                                   HoldingRegisterCount, InputRegisterCount);
        if (map == nullptr)
            throw std::runtime_error(std::string("libmodbus mapping: ") + modbus_strerror(errno));
        maps_[station] = map;
    }
    firstStation_ = stations.front();
}

Plc::~Plc()
{
    for (auto &entry : maps_)
        modbus_mapping_free(entry.second);
    if (context_ != nullptr)
        modbus_free(context_);
    close(replyEnd_);
    close(engineEnd_);
}

std::vector<std::uint8_t> Plc::takeReply()
{
    std::vector<std::uint8_t> reply;
    std::uint8_t chunk[512];
    for (;;) {
        const ssize_t got = read(replyEnd_, chunk, sizeof chunk);
        if (got <= 0)
            return reply;
        reply.insert(reply.end(), chunk, chunk + got);
    }
}

// libmodbus takes a request for what its function code and counts say,
// whatever its length: a shorter one would be served from the memory after
// it (a function 16 that promises 246 data bytes and brings none would fill
// the registers from the heap, and a read would hand them out). A request is
// served only when its length is the one its function implies; one whose
// function the engine does not know needs the station, the function, the
// two bytes the engine reads after it and the CRC.
namespace {
bool FitsItsFunction(const std::vector<std::uint8_t> &request)
{
    const std::size_t implied = RtuRequestLength(request);
    return implied == std::numeric_limits<std::size_t>::max() ? request.size() >= 6
                                                              : request.size() == implied;
}
} // namespace

std::vector<std::uint8_t> Plc::serve(const Request &request)
{
    if (request.exceptionCode != 0)
        return refuse(request, request.exceptionCode);
    // Too short to name its function: nothing to answer.
    if (request.modbus.size() < 4)
        return {};
    if (!FitsItsFunction(request.modbus))
        return refuse(request, IllegalDataValue);
    const int length = static_cast<int>(request.modbus.size());
    if (request.station == 0) {
        for (auto &entry : maps_) {
            modbus_reply(context_, request.modbus.data(), length, entry.second);
            takeReply(); // a broadcast is never answered
        }
        return {};
    }
    modbus_set_slave(context_, request.station);
    modbus_reply(context_, request.modbus.data(), length, maps_.at(request.station));
    return takeReply();
}

std::vector<std::uint8_t> Plc::refuse(const Request &request, int code)
{
    if (request.station == 0)
        return {};
    modbus_set_slave(context_, request.station);
    modbus_reply_exception(context_, request.modbus.data(), static_cast<unsigned>(code));
    return takeReply();
}

Plc::TableView Plc::tableOf(int station, Table table) const
{
    TableView view;
    const auto found = maps_.find(station);
    if (found == maps_.end())
        return view;
    modbus_mapping_t *map = found->second;
    switch (table) {
    case Table::Coil:
        view.bits = map->tab_bits;
        view.size = map->nb_bits;
        break;
    case Table::Input:
        view.bits = map->tab_input_bits;
        view.size = map->nb_input_bits;
        break;
    case Table::HoldingRegister:
        view.words = map->tab_registers;
        view.size = map->nb_registers;
        break;
    case Table::InputRegister:
        view.words = map->tab_input_registers;
        view.size = map->nb_input_registers;
        break;
    }
    return view;
}

bool Plc::get(int station, Table table, long address, long count, std::vector<unsigned> &values)
{
    const TableView view = tableOf(station, table);
    if (address < 0 || count < 1 || count > view.size || address > view.size - count)
        return false;
    values.clear();
    for (long i = address; i < address + count; ++i)
        values.push_back(view.bits != nullptr ? view.bits[i] : view.words[i]);
    return true;
}

bool Plc::set(int station, Table table, long address, const std::vector<unsigned> &values)
{
    const TableView view = tableOf(station, table);
    const long count = static_cast<long>(values.size());
    if (address < 0 || count < 1 || count > view.size || address > view.size - count)
        return false;
    for (long i = 0; i < count; ++i) {
        const unsigned value = values[static_cast<std::size_t>(i)];
        if (view.bits != nullptr)
            view.bits[address + i] = value != 0 ? 1 : 0;
        else
            view.words[address + i] = static_cast<std::uint16_t>(value);
    }
    return true;
}

void Plc::tick(std::uint64_t tickNumber)
{
    const std::uint64_t seconds = tickNumber / 4;
    const std::uint64_t phase = tickNumber % 200;
    for (auto &entry : maps_) {
        modbus_mapping_t *map = entry.second;
        map->tab_input_registers[0] = static_cast<std::uint16_t>(tickNumber);
        map->tab_input_registers[1] = static_cast<std::uint16_t>(seconds);
        map->tab_input_registers[2] =
            static_cast<std::uint16_t>(phase <= 100 ? phase : 200 - phase);
        for (std::uint64_t bit = 0; bit < 8; ++bit)
            map->tab_input_bits[bit] = bit == tickNumber % 8 ? 1 : 0;
        map->tab_input_bits[8] = static_cast<std::uint8_t>(seconds % 2);
    }
}

} // namespace plcsim
