// Names of the Modbus protocol and of the driver's areas, as the simulated
// PLC meets them in frames.
#ifndef PLCSIM_MODBUS_H
#define PLCSIM_MODBUS_H

#include <cstdint>

namespace plcsim {

enum class FunctionCode : std::uint8_t {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    ReadExceptionStatus = 7,
    GetCommEventCounter = 11,
    GetCommEventLog = 12,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
    ReportServerId = 17,
    MaskWriteRegister = 22,
    ReadWriteMultipleRegisters = 23,
};

constexpr std::uint8_t Code(FunctionCode function)
{
    return static_cast<std::uint8_t>(function);
}

// An exception reply carries the request's function code with this bit set.
constexpr std::uint8_t ExceptionFlag = 0x80;

// The driver's six areas by the numbers that descriptor frames carry.
enum class Area : std::uint32_t { IX, QX, MX, IW, QW, MW };
constexpr std::uint32_t AreaCount = 6;

constexpr bool IsBitArea(Area area)
{
    return area == Area::IX || area == Area::QX || area == Area::MX;
}

constexpr bool IsInputArea(Area area)
{
    return area == Area::IX || area == Area::IW;
}

// MX lies above QX among the coils and MW above QW among the holding
// registers, from number 3000 on.
constexpr std::uint32_t MarkerOffset = 3000;

constexpr bool IsMarkerArea(Area area)
{
    return area == Area::MX || area == Area::MW;
}

} // namespace plcsim

#endif
