// Modbus numbers as a PLC's manual gives them, and the driver's areas and
// address texts: the conversion both ways and the reach of each table.

#include "runtime/ModbusAddress.h"
#include "runtime/Values.h"
#include "vantrell.h"

#include <gtest/gtest.h>

namespace {

using host::ModbusTable;

TEST(ModbusAddress, DriverAddressesShowTheirModbusNumber)
{
    const struct {
        // For word areas the offset counts bytes, two to a register, so MW 8188 is register 3000 +
        // 8188 / 2 = 7094. For bit areas it counts bits: IX 21 is byte 2, bit 5.
        qint32 area, offset, base;
        const char *text;
    } cases[] = {
        {AreaQW, 20, 0, "QW 20 = holding register 10"},
        {AreaQW, 20, 1, "QW 20 = holding register 11 (base 1)"},
        {AreaMW, 0, 0, "MW 0 = holding register 3000"},
        {AreaMW, 8188, 0, "MW 8188 = holding register 7094"},
        {AreaIW, 4, 0, "IW 4 = input register 2"},
        {AreaIX, 21, 0, "IX 2.5 = discrete input 21"},
        {AreaQX, 0, 1, "QX 0.0 = coil 1 (base 1)"},
        {AreaMX, 83, 0, "MX 10.3 = coil 3083"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::DescribeAddress(c.area, c.offset, c.base), QLatin1String(c.text));
}

TEST(ModbusAddress, EveryReachableNumberComesBackToItsAddress)
{
    // The first and last unit of every area, through its Modbus number and
    // back; coils 3000..4095, which QX and MX share, go to MX.
    for (qint32 area = AreaIX; area <= AreaMW; ++area) {
        const bool bits = host::IsBitArea(area);
        // The last register starts two bytes before the end of its area, while the last bit is
        // simply the highest bit number.
        const qint32 last = bits ? host::AreaSize(area) * 8 - 1 : host::AreaSize(area) - 2;
        for (qint32 offset : {0, last}) {
            const qint32 number = host::ModbusNumber(area, offset);
            qint32 placedArea = -1, placedOffset = -1;
            QString error;
            // A count of 1 and base 0 match the plain number from ModbusNumber. The assertion
            // stops the test on a refusal, as the placed values would mean nothing then.
            ASSERT_TRUE(host::PlaceModbusNumber(host::TableOfArea(area), number, 1, 0, &placedArea,
                                                &placedOffset, &error))
                << error.toStdString();
            // Only QX can differ on the way back. Its last bit, coil 4095, returns as MX bit 4095
            // - 3000 = 1095, whereas its first bit, coil 0, lies below MX and stays in QX.
            const bool shared = area == AreaQX && number >= 3000;
            EXPECT_EQ(placedArea, shared ? AreaMX : area) << area << " " << offset;
            EXPECT_EQ(placedOffset, shared ? number - 3000 : offset) << area << " " << offset;
        }
    }
}

TEST(ModbusAddress, NumbersOutOfReachAreRefusedWithTheReach)
{
    const struct {
        ModbusTable table;
        // The number as a user would write it in the given base, which is also how the message
        // repeats it.
        qint64 number;
        qint32 count, base;
        const char *error;
    } cases[] = {
        {ModbusTable::HoldingRegister, 256, 1, 0,
         "holding register 256 is out of reach: the driver reaches holding registers 0..255 "
         "(QW) and 3000..7094 (MW)"},
        // the gap between QW and MW, and a range across it
        {ModbusTable::HoldingRegister, 2999, 1, 0, "holding register 2999 is out of reach"},
        {ModbusTable::HoldingRegister, 250, 10, 0, "holding registers 250..259 are out of reach"},
        {ModbusTable::HoldingRegister, 7095, 2, 1,
         "holding registers 7095..7096 are out of reach: the driver reaches holding registers "
         "1..256 (QW) and 3001..7095 (MW), base 1"},
        {ModbusTable::InputRegister, 256, 1, 0,
         "input register 256 is out of reach: the driver reaches input registers 0..255 (IW)"},
        {ModbusTable::DiscreteInput, 4096, 1, 0,
         "discrete input 4096 is out of reach: the driver reaches discrete inputs 0..4095 (IX)"},
        {ModbusTable::Coil, 65528, 1, 0,
         "coil 65528 is out of reach: the driver reaches coils 0..4095 (QX) and 3000..65527 "
         "(MX)"},
    };
    for (const auto &c : cases) {
        qint32 area = -1, offset = -1;
        QString error;
        // The number goes in counted from 0, and the base only shapes the message. Holding
        // register 7095 in base 1 goes in as 7094, the last one of MW, so that range is refused
        // for its second register alone.
        EXPECT_FALSE(host::PlaceModbusNumber(c.table, c.number - c.base, c.count, c.base, &area,
                                             &offset, &error));
        // Only the beginning is compared, so a case may leave out the reach that follows.
        EXPECT_TRUE(error.startsWith(QLatin1String(c.error))) << error.toStdString();
    }
}

} // namespace
