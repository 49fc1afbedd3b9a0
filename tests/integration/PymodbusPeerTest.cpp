// The driver against a second, independent slave implementation: the
// pymodbus 3 serial server, serving several stations on one line, which the
// driver polls in multi-station mode.

#include "PeerFixture.h"

namespace {

using namespace integration;
using host::TicketState;

using Pymodbus = PeerTest;

// Gives three stations different values, some at the same address, so that a mix-up of stations
// shows as a wrong value. The test polls until each readable variable has been read twice, writes
// to single stations and to all of them, checks the slave's tables, and then waits for one more
// round of reads.
TEST_F(Pymodbus, StationsOnOneLineAgreeWithTheDriver)
{
    const QString device = startPymodbus({1, 5, 17});
    ASSERT_FALSE(device.isEmpty());
    setPeer(AreaIX, 0, {1, 0, 0, 1, 1, 0, 1, 0}, 1);
    setPeer(AreaIX, 8, {0, 1, 1, 1, 0, 0, 0, 1}, 5);
    setPeer(AreaQX, 0, {1, 1, 1, 0, 0, 1, 0, 1}, 5);
    setPeer(AreaQX, 16, {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0}, 17);
    // Bit 80 is "10.0" in the variable list below, as 8 is "1.0" and 16 is "2.0".
    setPeer(AreaMX, 80, {1, 0, 1, 1, 0, 1, 0, 0}, 1);
    setPeer(AreaIW, 0, {0x1111, 0xEEEE}, 17);
    setPeer(AreaQW, 0, {100, 200, 300}, 1);
    setPeer(AreaQW, 0, {500, 600, 700}, 5);
    setPeer(AreaMW, 100, {0xCAFE, 0xF00D, 1, 65535}, 17);

    host::HostConfig settings = serialConfig(device);
    settings.multiStation = true;
    settings.variables = {PlcVariable("In1", AreaIX, "0.0", 8, 1),
                          PlcVariable("In5", AreaIX, "1.0", 8, 5),
                          PlcVariable("Coils5", AreaQX, "0.0", 8, 5),
                          PlcVariable("Coils17", AreaQX, "2.0", 16, 17),
                          PlcVariable("Marks1", AreaMX, "10.0", 8, 1),
                          PlcVariable("Analog17", AreaIW, "0", 2, 17),
                          PlcVariable("Hold1", AreaQW, "0", 3, 1),
                          PlcVariable("Hold5", AreaQW, "0", 3, 5),
                          PlcVariable("Recipe17", AreaMW, "100", 4, 17),
                          PlcVariable("Everyone", AreaQW, "20", 2, 0)};
    ASSERT_TRUE(startHost(settings));

    ASSERT_TRUE(stepUntil([&] { return everyVariableRead(2); }));
    // The same address on two stations holds two values.
    EXPECT_EQ(imageValues(AreaQW, 0, 3, 1), (QVector<qint32>{100, 200, 300}));
    EXPECT_EQ(imageValues(AreaQW, 0, 3, 5), (QVector<qint32>{500, 600, 700}));

    EXPECT_EQ(writeUnits("Coils5", {0, 1, 0, 1, 0, 1, 0, 1}).state, TicketState::Done);
    // Writes three of the eight bits. The other five must keep their values, so 1 0 1 1 0 1 0 0
    // becomes 0 1 1 1 0 1 0 0.
    EXPECT_EQ(writeUnits("Marks1", {0, 1, 1}).state, TicketState::Done);
    EXPECT_EQ(writeUnits("Hold1", {0x0A0B, 0x0C0D, 0x0E0F}).state, TicketState::Done);
    // One word of three: 600 and 700 must survive next to it.
    EXPECT_EQ(writeUnits("Hold5", {0x7777}).state, TicketState::Done);
    EXPECT_EQ(writeUnits("Recipe17", {4, 3, 2, 1}).state, TicketState::Done);
    // Station 0 addresses all stations, so the words are looked for in each station's table below.
    EXPECT_EQ(writeUnits("Everyone", {0x1357, 0x2468}).state, TicketState::Done);

    EXPECT_EQ(peerValues(AreaQX, 0, 8, 5), (QVector<qint32>{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(peerValues(AreaMX, 80, 8, 1), (QVector<qint32>{0, 1, 1, 1, 0, 1, 0, 0}));
    EXPECT_EQ(peerValues(AreaQW, 0, 3, 1), (QVector<qint32>{0x0A0B, 0x0C0D, 0x0E0F}));
    EXPECT_EQ(peerValues(AreaQW, 0, 3, 5), (QVector<qint32>{0x7777, 600, 700}));
    EXPECT_EQ(peerValues(AreaMW, 100, 4, 17), (QVector<qint32>{4, 3, 2, 1}));
    for (qint32 station : {1, 5, 17})
        EXPECT_EQ(peerValues(AreaQW, 20, 2, station), (QVector<qint32>{0x1357, 0x2468})) << station;

    // A copy of the counts after the writes. Each new read passes through checkExchange, which
    // compares the image with the tables as the writes left them.
    const QVector<qint32> reads = readsOf;
    ASSERT_TRUE(stepUntil([&] {
        // Leaves out the last variable, "Everyone": its broadcast reads are never counted, so
        // waiting for it would run into the deadline. It has to stay last in the list.
        for (qint32 i = 0; i < reads.size() - 1; ++i) {
            if (readsOf.at(i) <= reads.at(i))
                return false;
        }
        return true;
    }));
    // Covers the whole run, including broadcasts, so a failed exchange shows up even if a later
    // retry succeeded.
    for (const Exchange &exchange : exchanges())
        EXPECT_EQ(exchange.status, StatusOk) << Describe(exchange).toStdString();
}

// A PLC may keep a value within its own limit and still confirm the write
// that asked for more. A write read back (WriteCheck::ReadBack) is done only
// when the PLC holds what was written; one that reads back otherwise says
// so, and the image shows what the PLC holds. A write only confirmed is done
// either way.
TEST_F(Pymodbus, AWriteReadBackIsDoneOnlyWhenThePlcHoldsWhatWasWritten)
{
    const QString device = startPymodbus({1}, {{11, 100}}); // QW byte 22 keeps at most 100
    ASSERT_FALSE(device.isEmpty());
    host::HostConfig settings = serialConfig(device);
    settings.variables = {PlcVariable("Setpoints", AreaQW, "20", 2, 1)};
    // The image shows a written value from the moment its frame is built,
    // before the PLC answers; here one the PLC never holds.
    watchImage = false;
    ASSERT_TRUE(startHost(settings));
    const qint32 at = index("Setpoints");
    const auto write = [&](qint32 first, qint32 second, host::Host::WriteCheck check) {
        QByteArray data;
        for (qint32 value : {first, second})
            data.append(char(value & 0xFF)).append(char(value >> 8));
        return settle(host->write(at, data, 2, check));
    };
    const struct {
        const char *name;
        qint32 first, second;
        host::Host::WriteCheck check;
        TicketState state;
        QVector<qint32> held;
    } cases[] = {
        {"within the limit, read back",
         50,
         70,
         host::Host::WriteCheck::ReadBack,
         TicketState::Done,
         {50, 70}},
        {"beyond the limit, read back",
         60,
         700,
         host::Host::WriteCheck::ReadBack,
         TicketState::ReadsBack,
         {60, 100}},
        {"beyond the limit, confirmed only",
         80,
         900,
         host::Host::WriteCheck::Confirm,
         TicketState::Done,
         {80, 100}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const host::Outcome outcome = write(c.first, c.second, c.check);
        EXPECT_EQ(outcome.state, c.state) << host::TicketStateText(outcome.state).toStdString();
        EXPECT_EQ(outcome.status, StatusOk);
        EXPECT_EQ(peerValues(AreaQW, 20, 2, 1), c.held);
        if (c.check == host::Host::WriteCheck::ReadBack) {
            EXPECT_EQ(imageValues(AreaQW, 20, 2, 1), c.held);
        }
    }
}

} // namespace
