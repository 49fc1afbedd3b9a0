// Modbus RTU request frames: bytes on the wire, reply expectations, the reset
// of the host's reply counters, and the value a write puts into the image.
#include "FramesFixture.h"

#include <limits>

namespace {

const qint32 MaxInt = std::numeric_limits<qint32>::max();

enum Kind { Read, Write };

struct FrameCase {
    const char *name;
    Kind kind;
    qint32 area;
    qint32 address;
    qint32 station;
    qint32 count;
    const char *data;
    const char *frame;
    Reply reply;
};

std::ostream &operator<<(std::ostream &out, const FrameCase &c)
{
    return out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<FrameCase> &info)
{
    return info.param.name;
}

// The worked examples of the protocol description, byte for byte.
const FrameCase WorkedExamples[] = {
    {"BitReadQX", Read, AreaQX, 0, 1, 2, "", "01 01 00 00 00 10 3D C6", {7, 3, 2}},
    {"BitReadMX", Read, AreaMX, 0, 1, 1, "", "01 01 0B B8 00 08 BF CD", {6, 3, 1}},
    {"BitReadIX", Read, AreaIX, 16, 1, 1, "", "01 02 00 10 00 08 78 09", {6, 3, 1}},
    {"WordReadIW", Read, AreaIW, 4, 2, 1, "", "02 04 00 02 00 01 90 39", {7, 3, 2}},
    {"WordReadQW", Read, AreaQW, 10, 1, 2, "", "01 03 00 05 00 02 D4 0A", {9, 3, 4}},
    {"WordReadMW", Read, AreaMW, 0, 1, 4, "", "01 03 0B B8 00 04 C6 08", {13, 3, 8}},
    {"CoilWriteQX", Write, AreaQX, 3, 1, 1, "01", "01 05 00 03 FF 00 7C 3A", {8, 0, 0}},
    {"CoilWriteMX", Write, AreaMX, 0, 1, 1, "00", "01 05 0B B8 00 00 4F CB", {8, 0, 0}},
    {"RegisterWriteQW", Write, AreaQW, 20, 1, 1, "34 12", "01 06 00 0A 12 34 A4 BF", {8, 0, 0}},
    {"RegisterWriteMW",
     Write,
     AreaMW,
     0,
     1,
     2,
     "34 12 78 56",
     "01 10 0B B8 00 02 04 12 34 56 78 F1 79",
     {8, 0, 0}},
    {"BroadcastRegisterWrite",
     Write,
     AreaQW,
     0,
     0,
     2,
     "01 00 02 00",
     "00 10 00 00 00 02 04 00 01 00 02 27 52",
     {0, 0, 0}},
};

// Edge cases; their CRCs come from an independent Modbus implementation.
const FrameCase EdgeCases[] = {
    // 32 bytes are 256 bits: the quantity needs its high byte.
    {"BitRead256Bits", Read, AreaQX, 0, 1, 32, "", "01 01 00 00 01 00 3D 9A", {37, 3, 32}},
    {"BitReadLargest", Read, AreaQX, 0, 1, 8191, "", "01 01 00 00 FF F8 7C 78", {8196, 3, 8191}},
    {"BitReadNothing", Read, AreaQX, 0, 1, 0, "", "01 01 00 00 00 00 3C 0A", {5, 3, 0}},
    {"BroadcastBitRead", Read, AreaQX, 0, 0, 2, "", "00 01 00 00 00 10 3C 17", {0, 0, 0}},
    // Coil numbers are taken modulo 65536.
    {"MXLastCoil", Read, AreaMX, 62535, 1, 1, "", "01 01 FF FF 00 08 3D E8", {6, 3, 1}},
    {"MXCoilWrapsToZero", Read, AreaMX, 62536, 1, 1, "", "01 01 00 00 00 08 3D CC", {6, 3, 1}},
    // An odd byte address names the register of the even one below it.
    {"OddByteAddress", Read, AreaQW, 11, 1, 2, "", "01 03 00 05 00 02 D4 0A", {9, 3, 4}},
    {"MWRegisterWrapsToZero", Read, AreaMW, 125072, 1, 1, "", "01 03 00 00 00 01 84 0A", {7, 3, 2}},
    {"WordReadLargest",
     Read,
     AreaQW,
     0,
     1,
     65535,
     "",
     "01 03 00 00 FF FF 44 7A",
     {131075, 3, 131070}},
    {"BroadcastWordRead", Read, AreaIW, 0, 0, 1, "", "00 04 00 00 00 01 30 1B", {0, 0, 0}},
    // The highest station the station byte holds.
    {"Station255", Read, AreaQW, 0, 0xFF, 1, "", "FF 03 00 00 00 01 91 D4", {7, 3, 2}},
    // Only the value 1 switches a coil on; one coil is written whatever count says.
    {"CoilValue2IsOff", Write, AreaQX, 3, 1, 1, "02", "01 05 00 03 00 00 3D CA", {8, 0, 0}},
    {"CoilValueFFIsOff", Write, AreaQX, 3, 1, 1, "FF", "01 05 00 03 00 00 3D CA", {8, 0, 0}},
    {"CoilNoDataIsOff", Write, AreaQX, 3, 1, 1, "", "01 05 00 03 00 00 3D CA", {8, 0, 0}},
    {"CoilCountIgnored", Write, AreaQX, 3, 1, 5, "01 00", "01 05 00 03 FF 00 7C 3A", {8, 0, 0}},
    {"BroadcastCoilWrite", Write, AreaMX, 1, 0, 1, "01", "00 05 0B B9 FF 00 5E 2A", {0, 0, 0}},
    // count 1 is function 6; any other count, 0 included, function 16.
    {"RegisterWriteNone", Write, AreaQW, 0, 1, 0, "", "01 10 00 00 00 00 00 09 50", {8, 0, 0}},
    {"SingleRegisterMWOdd", Write, AreaMW, 1, 1, 1, "34 12", "01 06 0B B8 12 34 06 BC", {8, 0, 0}},
    // A register whose two bytes are not both present is sent as 0.
    {"SingleRegisterShortData", Write, AreaQW, 0, 1, 1, "34", "01 06 00 00 00 00 89 CA", {8, 0, 0}},
    {"MultipleRegistersShortData",
     Write,
     AreaQW,
     0,
     1,
     3,
     "34 12 78",
     "01 10 00 00 00 03 06 12 34 00 00 00 00 54 36",
     {8, 0, 0}},
    {"MultipleRegistersExtraData",
     Write,
     AreaQW,
     0,
     1,
     2,
     "34 12 78 56 9A BC",
     "01 10 00 00 00 02 04 12 34 56 78 88 9B",
     {8, 0, 0}},
};

class ModbusFrameTest : public FramesFixture, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ModbusFrameTest, BuildsTheFrameAndItsReply)
{
    const FrameCase &c = GetParam();
    const VarInfo var =
        Entry(c.kind == Write ? 1 : 0, c.area, c.address, c.station, c.count, Hex(c.data));
    if (c.kind == Write)
        driver.BuildModbusWrite(var);
    else
        driver.BuildModbusRead(var);

    const ComRequest &request = built();
    EXPECT_EQ(ToHex(request.frame), ToHex(Hex(c.frame)));
    EXPECT_EQ(request.frameLength, request.frame.size());
    EXPECT_EQ(ReplyOf(request), c.reply);
    ExpectFullCopy(request.var, var);
    expectOneExchange();
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, ModbusFrameTest, ::testing::ValuesIn(WorkedExamples),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(EdgeCases, ModbusFrameTest, ::testing::ValuesIn(EdgeCases), CaseName);

struct NoFrameCase {
    const char *name;
    Kind kind;
    qint32 area;
    qint32 count;
    qint32 station = 1;
    qint32 address = 0;
};

std::ostream &operator<<(std::ostream &out, const NoFrameCase &c)
{
    return out << c.name;
}

// Requests no frame can carry: unknown areas, the input areas as write
// targets, counts the 16-bit quantity fields cannot state, and stations the
// station byte cannot hold (cut to 8 bits, 256 would be a broadcast), and
// starts before the area (cut to 16 bits, bit -1 would be coil 65535, byte
// offset -8 register 65532, and -3 halved toward zero register 2999 of MW).
const NoFrameCase NoFrameCases[] = {
    {"ReadAreaAbove", Read, 6, 1},
    {"ReadAreaBelow", Read, -1, 1},
    {"WriteAreaAbove", Write, 6, 1},
    {"WriteIX", Write, AreaIX, 1},
    {"WriteIW", Write, AreaIW, 1},
    {"RegisterWriteNegativeCount", Write, AreaQW, -1},
    {"RegisterWriteBeyond16Bits", Write, AreaMW, 65536},
    {"RegisterWriteHugeCount", Write, AreaQW, MaxInt},
    {"BitReadNegativeCount", Read, AreaQX, -1},
    {"BitReadBeyond16BitQuantity", Read, AreaMX, 8192},
    {"BitReadHugeCount", Read, AreaIX, MaxInt},
    {"WordReadNegativeCount", Read, AreaQW, -2},
    {"WordReadBeyond16Bits", Read, AreaIW, 65536},
    {"WordReadHugeCount", Read, AreaMW, MaxInt},
    {"ReadStation256", Read, AreaQW, 1, 256},
    {"ReadStationNegative", Read, AreaIX, 1, -1},
    {"WriteStation256", Write, AreaQW, 1, 256},
    {"CoilWriteStation257", Write, AreaQX, 1, 257},
    {"BitReadBeforeTheArea", Read, AreaQX, 1, 1, -1},
    {"MXBitReadBeforeTheArea", Read, AreaMX, 1, 1, -8},
    {"WordReadBeforeTheArea", Read, AreaMW, 1, 1, -3},
    {"OddWordReadBeforeTheArea", Read, AreaIW, 1, 1, -1},
    {"CoilWriteBeforeTheArea", Write, AreaQX, 1, 1, -1},
    {"RegisterWriteBeforeTheArea", Write, AreaQW, 1, 1, -2},
    {"RegistersWriteBeforeTheArea", Write, AreaQW, 126, 1, -8},
    {"FarBeforeTheArea", Read, AreaMW, 1, 1, -2147483647 - 1},
};

class ModbusNoFrameTest : public FramesFixture,
                          public ::testing::WithParamInterface<NoFrameCase> {};

TEST_P(ModbusNoFrameTest, BuildsNothingAndLeavesTheCountersAlone)
{
    const NoFrameCase &c = GetParam();
    const VarInfo var = Entry(c.kind == Write ? 1 : 0, c.area, c.address, c.station, c.count,
                              QByteArray(252, '\x01'));
    if (c.kind == Write)
        driver.BuildModbusWrite(var);
    else
        driver.BuildModbusRead(var);
    expectNothingBuilt();
    // A write that is not sent stays out of the image.
    if (c.address < 0 && IsWritableArea(c.area)) {
        EXPECT_EQ(area(c.area), QByteArray(AreaSize(c.area), '\0'));
    }
}

std::string NoFrameName(const ::testing::TestParamInfo<NoFrameCase> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Refused, ModbusNoFrameTest, ::testing::ValuesIn(NoFrameCases),
                         NoFrameName);

using ModbusEncoderTest = FramesFixture;

// A builder run before the host's record is known (the scheduler never does,
// a tool may) still builds its request and touches no record.
TEST(FramesWithoutRecord, BuildAndLeaveTheExchangeCountersAlone)
{
    Vantrell driver;
    driver.BuildModbusRead(Entry(0, AreaQW, 10, 1, 2));
    driver.BuildDescriptorRead(Entry(0, AreaQW, 10, 1, 2));
    driver.BuildModbusWrite(Entry(1, AreaQW, 20, 1, 1, Hex("34 12")));
    ASSERT_EQ(driver.RequestList.size(), 3);
    EXPECT_EQ(ToHex(driver.RequestList.at(0).frame), ToHex(Hex("01 03 00 05 00 02 D4 0A")));
    EXPECT_EQ(driver.RequestList.at(1).frameLength, 22);
    EXPECT_EQ(ToHex(driver.RequestList.at(2).frame), ToHex(Hex("01 06 00 0A 12 34 A4 BF")));
}

// Each encoder knows only its own areas, also when called directly.
TEST_F(ModbusEncoderTest, EncodersRefuseAreasOutsideTheirTables)
{
    driver.BuildModbusCoilWrite(Entry(1, AreaIX, 0, 1, 1, Hex("01")));
    driver.BuildModbusCoilWrite(Entry(1, AreaQW, 0, 1, 1, Hex("01")));
    driver.BuildModbusRegisterWrite(Entry(1, AreaIW, 0, 1, 1, Hex("34 12")));
    driver.BuildModbusRegisterWrite(Entry(1, AreaMX, 0, 1, 1, Hex("34 12")));
    driver.BuildModbusBitRead(Entry(0, AreaQW, 0, 1, 1));
    driver.BuildModbusWordRead(Entry(0, AreaQX, 0, 1, 1));
    driver.BuildModbusWordRead(Entry(0, 6, 0, 1, 1));
    // ... and the stations the station byte holds.
    driver.BuildModbusCoilWrite(Entry(1, AreaQX, 0, 256, 1, Hex("01")));
    driver.BuildModbusRegisterWrite(Entry(1, AreaQW, 0, -1, 1, Hex("34 12")));
    expectNothingBuilt();
}

// Register i of the frame: bytes 7 + 2i and 8 + 2i.
quint16 FrameRegister(const QByteArray &frame, qint32 i)
{
    const qint32 at = 7 + 2 * i;
    return static_cast<quint16>(static_cast<quint8>(frame.at(at)) << 8 |
                                static_cast<quint8>(frame.at(at + 1)));
}

quint16 FrameCrcField(const QByteArray &frame)
{
    const qint32 at = frame.size() - 2;
    return static_cast<quint16>(static_cast<quint8>(frame.at(at + 1)) << 8 |
                                static_cast<quint8>(frame.at(at)));
}

// Beyond 127 registers the byte count holds only its low 8 bits; the frame is
// otherwise complete, up to the largest quantity of 65535 registers. In a
// frame longer than 65535 bytes the CRC still covers every byte before it,
// more than one 16-bit length can count: frames of 70,001 bytes (a function
// 16 frame has an odd length), 80,009 and the longest, 131,079.
TEST_F(ModbusEncoderTest, LongRegisterWritesAreCompleteFrames)
{
    struct LongCase {
        qint32 count;
        const char *header;
    };
    const LongCase cases[] = {{128, "01 10 00 00 00 80 00"},
                              {34996, "01 10 00 00 88 B4 68"},
                              {40000, "01 10 00 00 9C 40 80"},
                              {65535, "01 10 00 00 FF FF FE"}};
    for (const LongCase &c : cases) {
        driver.RequestList.clear();
        QByteArray data;
        for (qint32 i = 0; i < c.count; ++i) {
            data.append(static_cast<char>(i));      // low byte
            data.append(static_cast<char>(i >> 8)); // high byte
        }
        driver.BuildModbusWrite(Entry(1, AreaQW, 0, 1, c.count, data));

        const ComRequest &request = built();
        const QByteArray &frame = request.frame;
        ASSERT_EQ(frame.size(), 9 + 2 * c.count) << c.count;
        EXPECT_EQ(request.frameLength, frame.size());
        EXPECT_EQ(ToHex(frame.left(7)), ToHex(Hex(c.header)));
        for (qint32 i : {0, 1, 127, c.count - 1})
            EXPECT_EQ(FrameRegister(frame, i), static_cast<quint16>(i)) << i;
        const quint8 *bytes = reinterpret_cast<const quint8 *>(frame.constData());
        EXPECT_EQ(FrameCrcField(frame),
                  vtest::ModbusCrc(bytes, static_cast<size_t>(frame.size() - 2)))
            << c.count;
        EXPECT_EQ(ReplyOf(request), (Reply{8, 0, 0}));
    }
}

// The written value enters the image when its frame is built, while the link
// works; after a failed exchange SetRegisterData has stored it already.
TEST_F(ModbusEncoderTest, WriteThroughOnlyWhileTheLinkWorks)
{
    const VarInfo value = Entry(1, AreaQW, 10, 1, 1, Hex("34 12"));
    driver.commError = 1;
    driver.BuildModbusWrite(value);
    EXPECT_EQ(driver.RequestList.size(), 1);
    EXPECT_EQ(area(AreaQW).mid(10, 2), Hex("00 00"));

    driver.RequestList.clear();
    driver.commError = 0;
    driver.BuildModbusWrite(value);
    EXPECT_EQ(driver.RequestList.size(), 1);
    EXPECT_EQ(area(AreaQW).mid(10, 2), Hex("12 34"));

    driver.BuildModbusCoilWrite(Entry(1, AreaQX, 83, 1, 1, Hex("01")));
    EXPECT_EQ(area(AreaQX).at(10), 0) << "only the entry operation writes through";
}

// A write that gets no frame is still offered to the image while the link
// works, as every write is.
TEST_F(ModbusEncoderTest, UnbuiltWriteIsOfferedToTheImage)
{
    const VarInfo input = Entry(1, AreaIW, 4, 1, 1, Hex("34 12"));
    driver.commError = 1;
    driver.BuildModbusWrite(input);
    EXPECT_EQ(area(AreaIW).mid(4, 2), Hex("00 00"));

    driver.commError = 0;
    driver.BuildModbusWrite(input);
    expectNothingBuilt();
    EXPECT_EQ(area(AreaIW).mid(4, 2), Hex("12 34"));
}

} // namespace
