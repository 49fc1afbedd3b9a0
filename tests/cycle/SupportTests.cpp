// The test double itself: its CRC against published vectors, its answers to
// Modbus RTU and packed-descriptor requests, its fault switches and the loop
// runner. The other tests are only as good as this PLC.
#include "CycleFixture.h"

using namespace cycletest;
using vtest::Hex;
using vtest::WithCrc;
using Fault = vtest::ScriptedPlc::Fault;

namespace {

// Checks the two helpers the other tests build their expectations on: ModbusCrc, which yields the
// CRC as a number, and WithCrc, which appends it to a frame.
TEST(ScriptedPlcCrc, PublishedVectors)
{
    EXPECT_EQ(vtest::ModbusCrc(QByteArray("123456789")), 0x4B37); // CRC-16/MODBUS check
    // The CRC goes out low byte first: the value 0xCDC5 ends the frame as C5 CD.
    EXPECT_EQ(WithCrc(Hex("01 03 00 00 00 0A")), Hex("01 03 00 00 00 0A C5 CD"));
    EXPECT_EQ(WithCrc(Hex("01 03 0B B8 00 04")), Hex("01 03 0B B8 00 04 C6 08"));
}

struct PlcCase {
    const char *name;
    const char *request; // without CRC; a Modbus frame gets its CRC appended
    const char *reply;   // without CRC; empty: no reply
    // Needed where the frame must keep its own last bytes: descriptor requests end in an 8-bit
    // sum, and the bad-CRC case brings a wrong CRC.
    bool asGiven;        // request used as it stands (no CRC appended)
};

class ScriptedPlcAnswers : public ::testing::TestWithParam<PlcCase> {
protected:
    // Gives station 1 the values the frame cases expect. Descriptor requests meet the same tables
    // by byte address: QW address 10 is holding register 5, so it reads 12 34 56 78 just as the
    // Modbus request for register 5 does.
    ScriptedPlcAnswers()
    {
        vtest::ScriptedPlc::Station &s = plc.station(1);
        s.holdingRegisters[5] = 0x1234;
        s.holdingRegisters[6] = 0x5678;
        s.inputRegisters[2] = 0xBEEF;
        // Coils are packed lowest bit first: 0, 2, 5 and 7 make A5, and 10 to 13 are bits 2 to 5
        // of the second byte, 3C. A read of three coils sees only 0 and 2, hence 05.
        for (int bit : {0, 2, 5, 7, 10, 11, 12, 13})
            s.coils[static_cast<size_t>(bit)] = 1; // A5 3C
        // Descriptor MX address 8 starts at coil 3000 + 8, so coil 3009 is bit 1 of the reply
        // byte, 02.
        s.coils[3009] = 1;
        s.discreteInputs[17] = 1;
    }
    vtest::ScriptedPlc plc;
};

TEST_P(ScriptedPlcAnswers, LikeARealSlave)
{
    const PlcCase &c = GetParam();
    const QByteArray request = c.asGiven ? Hex(c.request) : WithCrc(Hex(c.request));
    // An empty reply must stay empty, since WithCrc would append CRC bytes even to nothing.
    // Descriptor requests, too, are answered with a Modbus-shaped reply and its CRC.
    const QByteArray expected = *c.reply ? WithCrc(Hex(c.reply)) : QByteArray();
    EXPECT_EQ(plc.answer(request).toHex(), expected.toHex());
}

// An exception reply carries the function code with its top bit set and then a reason: function 10
// with a wrong byte count (3 where two registers need 4) gives 90 03. A read of 0x7E = 126
// registers is one above the Modbus limit of 125. DescriptorBadSum repeats DescriptorReadQW with
// the sum 30 in place of 2F, so the silence can only come from the sum.
INSTANTIATE_TEST_SUITE_P(
    Frames, ScriptedPlcAnswers,
    ::testing::Values(
        PlcCase{"ReadHolding", "01 03 00 05 00 02", "01 03 04 12 34 56 78", false},
        PlcCase{"ReadInput", "01 04 00 02 00 01", "01 04 02 BE EF", false},
        PlcCase{"ReadCoils", "01 01 00 00 00 10", "01 01 02 A5 3C", false},
        PlcCase{"ReadCoilsPartialByte", "01 01 00 00 00 03", "01 01 01 05", false},
        PlcCase{"ReadDiscrete", "01 02 00 10 00 08", "01 02 01 02", false},
        PlcCase{"WriteCoil", "01 05 00 03 FF 00", "01 05 00 03 FF 00", false},
        PlcCase{"WriteCoilBadValue", "01 05 00 03 12 34", "01 85 03", false},
        PlcCase{"WriteRegister", "01 06 00 0A 12 34", "01 06 00 0A 12 34", false},
        PlcCase{"WriteRegisters", "01 10 0B B8 00 02 04 12 34 56 78", "01 10 0B B8 00 02", false},
        PlcCase{"WriteRegistersCountZero", "01 10 00 00 00 00 00", "01 90 03", false},
        PlcCase{"WriteRegistersByteCountWrong", "01 10 00 00 00 02 03 00 01 00", "01 90 03", false},
        PlcCase{"IllegalFunction", "01 07", "01 87 01", false},
        PlcCase{"BeyondTheTable", "01 03 FF FF 00 02", "01 83 02", false},
        PlcCase{"TooManyRegisters", "01 03 00 00 00 7E", "01 83 03", false},
        PlcCase{"BroadcastIsNotAnswered", "00 06 00 01 00 01", "", false},
        PlcCase{"BadCrcIsIgnored", "01 03 00 05 00 02 00 00", "", true},
        PlcCase{"DescriptorReadQW",
                "16 07 00 01 01 00 04 00 00 00 0A 00 02 00 00 00 00 00 00 00 00 2F",
                "01 03 04 12 34 56 78", true},
        PlcCase{"DescriptorReadMX",
                "16 07 00 01 01 00 02 00 00 00 08 00 01 00 00 00 00 00 00 00 00 2A", "01 01 01 02",
                true},
        PlcCase{"DescriptorReadIX",
                "16 07 00 01 01 00 00 00 00 00 10 00 01 00 00 00 00 00 00 00 00 30", "01 02 01 02",
                true},
        PlcCase{"DescriptorWriteMW",
                "1A 07 01 01 01 00 05 00 00 00 00 00 02 00 00 00 00 00 00 00 00 34 12 78 56 3F",
                "01 10 0B B8 00 02", true},
        PlcCase{"DescriptorBadSum",
                "16 07 00 01 01 00 04 00 00 00 0A 00 02 00 00 00 00 00 00 00 00 30", "", true}),
    [](const ::testing::TestParamInfo<PlcCase> &p) { return p.param.name; });

TEST(ScriptedPlc, WritesLandInTheTables)
{
    vtest::ScriptedPlc plc;
    // Both stations are named before the first frame, so that the broadcast has two to reach.
    plc.station(1);
    plc.station(2);
    plc.answer(WithCrc(Hex("01 10 0B B8 00 02 04 12 34 56 78")));
    plc.answer(WithCrc(Hex("01 05 0B B9 FF 00")));
    plc.answer(WithCrc(Hex("00 06 00 07 AB CD"))); // broadcast: every station
    // Descriptor write to station 2, area 4, byte address 0x14 = 20, which is register 10.
    plc.answer(Hex("18 07 01 01 02 00 04 00 00 00 14 00 01 00 00 00 00 00 00 00 00 34 12 82"));
    EXPECT_EQ(plc.station(1).holdingRegisters[3000], 0x1234);
    EXPECT_EQ(plc.station(1).holdingRegisters[3001], 0x5678);
    EXPECT_EQ(plc.station(1).coils[3001], 1);
    EXPECT_EQ(plc.station(1).holdingRegisters[7], 0xABCD);
    EXPECT_EQ(plc.station(2).holdingRegisters[7], 0xABCD);
    EXPECT_EQ(plc.station(2).holdingRegisters[10], 0x1234); // descriptor data low byte first
    // The broadcast counts as a request although it gets no answer.
    EXPECT_EQ(plc.requests().size(), 4);
}

// A station fault holds until the next one replaces it or clearFaults() removes it; a request
// fault strikes one numbered request only.
TEST(ScriptedPlc, FaultSwitches)
{
    vtest::ScriptedPlc plc;
    const QByteArray read = WithCrc(Hex("01 03 00 05 00 01"));
    const QByteArray good = plc.answer(read);
    ASSERT_EQ(good, WithCrc(Hex("01 03 02 00 00")));

    plc.setStationFault(1, Fault::Silence);
    EXPECT_TRUE(plc.answer(read).isEmpty());
    plc.setStationFault(1, Fault::BadCrc);
    const QByteArray bad = plc.answer(read);
    // The first five bytes are all of the reply before its CRC, so the damage is confined to the
    // CRC.
    EXPECT_EQ(bad.left(5), good.left(5));
    EXPECT_NE(bad, good);
    plc.setStationFault(1, Fault::Truncated);
    EXPECT_EQ(plc.answer(read), good.left(6));
    plc.setStationFault(1, Fault::ForeignStation);
    // The CRC is valid for the changed frame, so a driver can reject it only by looking at the
    // station byte.
    EXPECT_EQ(plc.answer(read), WithCrc(Hex("02 03 02 00 00")));
    plc.setStationFault(1, Fault::Exception);
    // A write is used here because only a write can show that a refused request leaves the table
    // unchanged.
    EXPECT_EQ(plc.answer(WithCrc(Hex("01 06 00 05 00 09"))), WithCrc(Hex("01 86 04")));
    EXPECT_EQ(plc.station(1).holdingRegisters[5], 0); // refused, not applied

    plc.clearFaults();
    // Requests are numbered from 1. With n already recorded, n + 1 is the next read and n + 2 the
    // one after it, so the silence falls between two good replies.
    plc.setRequestFault(plc.requests().size() + 2, Fault::Silence);
    EXPECT_EQ(plc.answer(read), good);
    EXPECT_TRUE(plc.answer(read).isEmpty());
    EXPECT_EQ(plc.answer(read), good);
}

TEST(ScriptedPlc, HookRunsBeforeEachAnswer)
{
    vtest::ScriptedPlc plc;
    // The second reply carries 2 in all four registers: the number counts from 1, and what the
    // hook stores already shows in the answer to that same request.
    plc.beforeAnswer = [](vtest::ScriptedPlc &p, int number, const QByteArray &) {
        for (size_t r = 0; r < 4; ++r)
            p.station(1).holdingRegisters[r] = static_cast<quint16>(number);
    };
    plc.answer(WithCrc(Hex("01 03 00 00 00 04")));
    EXPECT_EQ(plc.answer(WithCrc(Hex("01 03 00 00 00 04"))),
              WithCrc(Hex("01 03 08 00 02 00 02 00 02 00 02")));
}

// The runner on plain function pointers, as a test of the loaded library
// drives the exported functions.
Vantrell *pointerDriver = nullptr;

TEST_F(CycleTest, RunnerOnFunctionPointers)
{
    // Lambdas convert to plain function pointers only without captures, so the driver is reached
    // through this namespace-scope pointer, which must be set before the runner's first step.
    pointerDriver = &driver;
    vtest::LoopRunner byPointers(
        +[]() { return pointerDriver->ComCommunication(); },
        +[](QByteArray *reply, qint32 received) { return pointerDriver->DataCom(reply, received); },
        plc);
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 4));
    plc.setRequestFault(2, Fault::Silence);
    word(ComInfo::retryLimit) = 3;

    EXPECT_EQ(byPointers.run(3), 3);
    ASSERT_EQ(byPointers.exchanges().size(), 3u);
    EXPECT_EQ(byPointers.exchanges()[0].status, StatusOk);
    // Four registers: three header bytes, eight data bytes and two CRC bytes.
    EXPECT_EQ(byPointers.exchanges()[0].received, 13);
    // The silenced second request counts as an exchange with 0 bytes received; with the retry
    // limit at 3 it ends in a retry, and the third exchange succeeds.
    EXPECT_EQ(byPointers.exchanges()[1].status, StatusRetry);
    EXPECT_EQ(byPointers.exchanges()[1].received, 0);
    EXPECT_EQ(byPointers.exchanges()[2].status, StatusOk);

    // With nothing left to read, a step has no request to send.
    driver.ReadVarList.clear();
    EXPECT_FALSE(byPointers.step().sent);
    EXPECT_TRUE(byPointers.runUntil([this] { return word(ComInfo::cycleDone) == 1; }, 1));
}

} // namespace
