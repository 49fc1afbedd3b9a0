// The driver, loaded by the host stand-in, against vantrell-plcsim, whose
// replies come from libmodbus: every area read, every writable area written,
// in both frame families and over TCP; a broadcast write.

#include "PeerFixture.h"

#include <QElapsedTimer>
#include <QSet>

namespace {

using namespace integration;
using host::TicketState;

// Chooses three things together in EveryArea: the simulator's options, the host's link settings
// and which frame checks apply. A new value needs a branch in each of them, as well as in PrintTo
// and the suite's name function.
enum class Line { ModbusPty, DescriptorPty, ModbusTcp };

QByteArray Bytes(const char *hexText)
{
    return QByteArray::fromHex(hexText);
}

// googletest finds this by argument-dependent lookup and uses it to describe the parameter in
// failure messages, so it has to stay in the namespace of Line.
void PrintTo(Line line, std::ostream *out)
{
    *out << (line == Line::ModbusPty       ? "Modbus RTU on a pseudo-terminal"
             : line == Line::DescriptorPty ? "descriptor frames on a pseudo-terminal"
                                           : "Modbus RTU over TCP");
}

class EveryArea : public PeerTest, public ::testing::WithParamInterface<Line> {
protected:
    // Needs a running simulator and comes before the host starts, so that the first poll already
    // meets these values. Bit areas are indexed by bit (16 is address "2.0"), word areas by byte
    // address (10 is the sixth register). Several words have the top bit set: 0xBEEF must come
    // back as 48879, where a sign-extended value would be -16657.
    void fillPeer()
    {
        setPeer(AreaIX, 16, {1, 0, 1, 1, 0, 0, 1, 0}, 1);
        setPeer(AreaQX, 0, {1, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1}, 1);
        setPeer(AreaMX, 0, {0, 1, 0, 1, 1, 1, 0, 1}, 1);
        setPeer(AreaIW, 4, {0xBEEF}, 1);
        setPeer(AreaQW, 10, {4660, 65535}, 1);
        setPeer(AreaMW, 0, {1, 2, 0x8000, 0x7FFF}, 1);
    }
};

TEST_P(EveryArea, ReadsAndOnlineWritesAgreeWithTheSlaveAfterEveryExchange)
{
    const Line line = GetParam();
    QString link;
    // Port 0 lets the system pick a free port, so link is known only once the simulator has
    // started.
    if (line == Line::ModbusTcp)
        link = startPlcsim({QStringLiteral("--tcp"), QStringLiteral("0")});
    else if (line == Line::DescriptorPty)
        link = startPlcsim({QStringLiteral("--pty"), QStringLiteral("--descriptor")});
    else
        link = startPlcsim({QStringLiteral("--pty")});
    ASSERT_FALSE(link.isEmpty());
    fillPeer();

    host::HostConfig settings = line == Line::ModbusTcp ? tcpConfig(link) : serialConfig(link);
    // Must match the simulator's --descriptor option: both ends have to speak the same frame
    // family.
    settings.descriptorFrames = line == Line::DescriptorPty;
    // These addresses decide the frames expected below. "2.0" is bit 2 * 8 + 0 = 16, sent as 0010;
    // byte address 10 in AreaQW is register 5, sent as 0005; AreaMX and AreaMW start at 3000, sent
    // as 0BB8.
    settings.variables = {
        PlcVariable("Inputs", AreaIX, "2.0", 8),  PlcVariable("Outputs", AreaQX, "0.0", 16),
        PlcVariable("Markers", AreaMX, "0.0", 8), PlcVariable("Analog", AreaIW, "4", 1),
        PlcVariable("Hold", AreaQW, "10", 2),     PlcVariable("Recipe", AreaMW, "0", 4)};
    ASSERT_TRUE(startHost(settings));

    ASSERT_TRUE(stepUntil([&] { return everyVariableRead(2); }));
    for (const char *name : {"Inputs", "Outputs", "Markers", "Analog", "Hold", "Recipe"})
        EXPECT_EQ(host->lastStatus(index(name)), StatusOk) << name;

    // Taken before any write is queued, so the set holds read requests only; repeated polls of a
    // block collapse into one entry.
    QSet<QByteArray> frames;
    for (const Exchange &exchange : exchanges())
        frames.insert(exchange.frame);
    if (line == Line::DescriptorPty) {
        // Length byte first, 8-bit sum of all bytes before it last.
        for (const QByteArray &frame : frames) {
            quint32 sum = 0;
            // The bound leaves out the last byte, which is the checksum itself. Only the low byte
            // of the sum is compared, so a sum of 0x1F4 would match F4.
            for (qint32 i = 0; i + 1 < frame.size(); ++i)
                sum += quint8(frame.at(i));
            EXPECT_EQ(frame.size(), 22) << Hex(frame).toStdString();
            EXPECT_EQ(quint8(frame.at(0)), frame.size()) << Hex(frame).toStdString();
            EXPECT_EQ(quint8(frame.back()), quint8(sum)) << Hex(frame).toStdString();
        }
    } else {
        // The read requests, as Modbus RTU masters put them on the line.
        for (const char *expected : {"0102001000087809", "0101000000103DC6", "01010BB80008BFCD",
                                     "010300050002D40A", "01030BB80004C608"})
            EXPECT_TRUE(frames.contains(Bytes(expected))) << expected;
    }

    // Online writes: one request per bit, one per chunk of words.
    const qint32 before = exchanges().size();
    EXPECT_EQ(writeUnits("Outputs", {0, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0}).state,
              TicketState::Done);
    EXPECT_EQ(writeUnits("Markers", {1, 0, 1, 0, 0, 0, 1, 0}).state, TicketState::Done);
    // One word against the two of the next write, to get function 6 here and function 16 there.
    // The next write replaces this value, so the final check of Hold sees only the later pair.
    EXPECT_EQ(writeUnits("Hold", {0x1234}).state, TicketState::Done);
    EXPECT_EQ(writeUnits("Hold", {0xA55A, 0x0102}).state, TicketState::Done);
    EXPECT_EQ(writeUnits("Recipe", {0xFFFF, 0, 0x00FF, 0xFF00}).state, TicketState::Done);
    // An input area cannot be written: the request is refused, adds no function code to the list
    // below, and the slave's 0xBEEF is checked to be unchanged.
    EXPECT_EQ(writeUnits("Analog", {5}).state, TicketState::Refused);

    QVector<quint8> functions;
    for (const Exchange &exchange : exchanges().mid(before)) {
        // Cyclic reads may fall between the writes and are skipped by kind. Byte 1 is the function
        // code only in RTU frames, which the TCP line carries as well.
        if (exchange.kind == 1 && line != Line::DescriptorPty)
            functions.append(quint8(exchange.frame.at(1)));
    }
    if (line != Line::DescriptorPty) {
        // Parentheses matter: this is 24 elements of value 5, one for each of the 16 bits of
        // Outputs and 8 of Markers, whereas braces would make a list of two. Then come 6 for the
        // single word and 16 for each of the two longer writes.
        QVector<quint8> expected(24, 5);
        expected << 6 << 16 << 16;
        EXPECT_EQ(functions, expected);
    }
    EXPECT_EQ(peerValues(AreaQX, 0, 16, 1),
              (QVector<qint32>{0, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0}));
    EXPECT_EQ(peerValues(AreaMX, 0, 8, 1), (QVector<qint32>{1, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(peerValues(AreaQW, 10, 2, 1), (QVector<qint32>{0xA55A, 0x0102}));
    EXPECT_EQ(peerValues(AreaMW, 0, 4, 1), (QVector<qint32>{0xFFFF, 0, 0x00FF, 0xFF00}));
    EXPECT_EQ(peerValues(AreaIW, 4, 1, 1), QVector<qint32>{0xBEEF});

    // A one-shot read fetches a value that changed in the PLC.
    setPeer(AreaIW, 4, {321}, 1);
    const host::Outcome once = settle(host->readOnce(index("Analog")));
    EXPECT_EQ(once.state, TicketState::Done);
    EXPECT_EQ(imageValues(AreaIW, 4, 1, 1), QVector<qint32>{321});

    // Polling goes on with the written values.
    const QVector<qint32> reads = readsOf;
    ASSERT_TRUE(stepUntil([&] {
        for (qint32 i = 0; i < reads.size(); ++i) {
            if (readsOf.at(i) < reads.at(i) + 2)
                return false;
        }
        return true;
    }));
    // Goes over the whole run, writes and the one-shot read included, so a single retry anywhere
    // fails the test.
    for (const Exchange &exchange : exchanges())
        EXPECT_EQ(exchange.status, StatusOk) << Describe(exchange).toStdString();
}

// The returned strings become part of the test names, where googletest accepts only letters,
// digits and underscores, hence names other than PrintTo's texts.
INSTANTIATE_TEST_SUITE_P(Lines, EveryArea,
                         ::testing::Values(Line::ModbusPty, Line::DescriptorPty, Line::ModbusTcp),
                         [](const ::testing::TestParamInfo<Line> &line) {
                             switch (line.param) {
                             case Line::ModbusPty:
                                 return "ModbusRtuOnPty";
                             case Line::DescriptorPty:
                                 return "DescriptorFramesOnPty";
                             case Line::ModbusTcp:
                                 return "ModbusRtuOverTcp";
                             }
                             return "";
                         });

// Cuts the number out of the simulator's "stats" line: it starts 9 characters after the match, the
// length of " replies=", and ends at the next space. The leading space keeps a longer key with the
// same ending from matching.
qint64 RepliesSent(host::Simulator &simulator)
{
    const QString stats = simulator.command(QStringLiteral("stats"));
    const qint32 at = stats.indexOf(QLatin1String(" replies="));
    EXPECT_GE(at, 0) << stats.toStdString();
    return stats.mid(at + 9).section(QLatin1Char(' '), 0, 0).toLongLong();
}

using Broadcast = PeerTest;

TEST_F(Broadcast, WriteReachesEveryStationAndNobodyAnswers)
{
    const QString link = startPlcsim(
        {QStringLiteral("--pty"), QStringLiteral("--stations"), QStringLiteral("1,2")}, {1, 2});
    ASSERT_FALSE(link.isEmpty());
    // The stations start with different values, neither equal to the broadcast 1 and 2, so a
    // station that missed the write would show.
    setPeer(AreaQW, 0, {7, 7}, 1);
    setPeer(AreaQW, 0, {8, 8}, 2);
    host::HostConfig settings = serialConfig(link);
    settings.multiStation = true;
    settings.turnaroundMs = 150;
    // Three variables share one address and differ in station; station 0 is the broadcast address.
    settings.variables = {PlcVariable("One", AreaQW, "0", 2, 1),
                          PlcVariable("Two", AreaQW, "0", 2, 2),
                          PlcVariable("All", AreaQW, "0", 2, 0)};
    ASSERT_TRUE(startHost(settings));
    ASSERT_TRUE(stepUntil([&] { return everyVariableRead(); }));

    // Both counts are taken just before the write. The reply count can stay equal only if no poll
    // slips in between, which the check for exactly one new exchange makes sure of.
    const qint64 replies = RepliesSent(peer);
    const qint32 before = exchanges().size();
    QElapsedTimer timer;
    timer.start();
    const host::Outcome outcome = writeUnits("All", {1, 2});
    const qint64 elapsedMs = timer.elapsed();
    EXPECT_EQ(outcome.state, TicketState::Done);
    EXPECT_EQ(outcome.status, StatusOk);
    ASSERT_EQ(exchanges().size(), before + 1);
    const Exchange &broadcast = exchanges().last();
    // Station 00, function 10 (write registers), start 0000, count 0002, 04 data bytes, the words
    // 0001 and 0002, then the CRC 2752.
    EXPECT_EQ(broadcast.frame, Bytes("00100000000204000100022752"));
    EXPECT_EQ(broadcast.replyLength, 0);
    EXPECT_TRUE(broadcast.reply.isEmpty());
    EXPECT_EQ(broadcast.status, StatusOk);
    // No reply is awaited: the host leaves the line to the slaves for the
    // turnaround delay, and none of them answers.
    EXPECT_GE(elapsedMs, settings.turnaroundMs);
    EXPECT_EQ(RepliesSent(peer), replies);
    EXPECT_EQ(peerValues(AreaQW, 0, 2, 1), (QVector<qint32>{1, 2}));
    EXPECT_EQ(peerValues(AreaQW, 0, 2, 2), (QVector<qint32>{1, 2}));

    // Both stations are read back with the broadcast values.
    const QVector<qint32> reads = readsOf;
    // Waits for a read of each station finished after the broadcast, so the image is compared once
    // it has been refreshed from the slaves. The entries follow the order of settings.variables;
    // the broadcast variable, the third, is not waited for.
    ASSERT_TRUE(
        stepUntil([&] { return readsOf.at(0) > reads.at(0) && readsOf.at(1) > reads.at(1); }));
    EXPECT_EQ(imageValues(AreaQW, 0, 2, 1), (QVector<qint32>{1, 2}));
    EXPECT_EQ(imageValues(AreaQW, 0, 2, 2), (QVector<qint32>{1, 2}));
}

} // namespace
