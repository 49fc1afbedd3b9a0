// The host loading the built libvantrell.so and polling vantrell-plcsim
// over a pseudo-terminal or TCP: values of all six areas arrive in the
// image, writes and one-shot reads reach the PLC, faults show as statuses.

#include "EndToEnd.h"
#include "runtime/Status.h"

namespace {

using namespace hosttest;
using host::TicketState;

// The station text is appended to each command as it stands, so it needs its own leading blank, as
// in " @1". A failed ASSERT leaves only this function, not the calling test.
void SetUpPlc(host::Simulator &simulator, const QString &station = QString())
{
    const char *commands[] = {"set input 3 1 0", "set coil 5 1",    "set coil 3010 1",
                              "set ireg 1 77",   "set hreg 0 4660", "set hreg 3000 1234 65534"};
    for (const char *command : commands)
        ASSERT_EQ(simulator.command(QLatin1String(command) + station), QStringLiteral("OK"))
            << command;
}

// The addresses match the registers that SetUpPlc fills. Bit addresses are byte.bit and the M
// areas start at 3000, so Mark "1.2" is coil 3000 + 1 * 8 + 2 = 3010. Word addresses count bytes,
// so Analog "2" is input register 2 / 2 = 1.
QVector<host::VariableConfig> AllAreaVariables()
{
    return {PlcVariable("In", AreaIX, "0.3", 2),   PlcVariable("Out", AreaQX, "0.5", 1),
            PlcVariable("Mark", AreaMX, "1.2", 1), PlcVariable("Analog", AreaIW, "2", 1),
            PlcVariable("Hold", AreaQW, "0", 1),   PlcVariable("Recipe", AreaMW, "0", 2)};
}

// The parameter chooses the framing: true runs the same checks with descriptor frames, false
// without them.
class AllAreas : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(AllAreas, ValuesWritesAndOneShotReadsThroughTheDriver)
{
    const bool descriptor = GetParam();
    QStringList arguments{QStringLiteral("--pty"), QStringLiteral("--control")};
    if (descriptor)
        arguments.append(QStringLiteral("--descriptor"));
    const QString pty = startSimulator(arguments);
    ASSERT_FALSE(pty.isEmpty());
    SetUpPlc(simulator);
    host::HostConfig hostConfig = serialConfig(pty);
    // Must agree with the simulator's --descriptor argument above, or the two sides would use
    // different framing.
    hostConfig.descriptorFrames = descriptor;
    hostConfig.variables = AllAreaVariables();
    ASSERT_TRUE(startHost(hostConfig));

    ASSERT_TRUE(waitUntil([&] { return host->counters().cycles >= 2; }));
    // The second value is the input next to 0.3, which SetUpPlc set to 0, so a reply with shifted
    // bits would show up here.
    EXPECT_EQ(values("In"), (QVector<qint32>{1, 0}));
    EXPECT_EQ(values("Out"), QVector<qint32>{1});
    EXPECT_EQ(values("Mark"), QVector<qint32>{1});
    EXPECT_EQ(values("Analog"), QVector<qint32>{77});
    EXPECT_EQ(values("Hold"), QVector<qint32>{4660});
    EXPECT_EQ(values("Recipe"), (QVector<qint32>{1234, 65534}));
    for (const char *name : {"In", "Out", "Mark", "Analog", "Hold", "Recipe"})
        EXPECT_EQ(status(name), StatusOk) << name;

    // Each write waits for its ticket, so the simulator can be asked straight afterwards. 0x5678
    // reads back as 22136, and -8 as the unsigned 16-bit value 65536 - 8 = 65528.
    EXPECT_EQ(write("Hold", "0x5678").state, TicketState::Done);
    EXPECT_EQ(write("Mark", "0").state, TicketState::Done);
    EXPECT_EQ(write("Recipe", "7,-8").state, TicketState::Done);
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 0 1")), QStringLiteral("OK 22136"));
    EXPECT_EQ(simulator.command(QStringLiteral("get coil 3010 1")), QStringLiteral("OK 0"));
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 3000 2")), QStringLiteral("OK 7 65528"));
    // The input areas cannot be written online.
    EXPECT_EQ(write("Analog", "1").state, TicketState::Refused);

    // The register goes from 77 to 99 before the one-shot read is queued, so once that read is
    // done the image must hold the new value.
    ASSERT_EQ(simulator.command(QStringLiteral("set ireg 1 99")), QStringLiteral("OK"));
    const host::Outcome read =
        host->wait(host->readOnce(host->find(QStringLiteral("Analog"))), DeadlineMs);
    EXPECT_EQ(read.state, TicketState::Done);
    EXPECT_EQ(read.status, StatusOk);
    EXPECT_EQ(values("Analog"), QVector<qint32>{99});
    // The refused write to Analog does not count as a failure.
    EXPECT_EQ(host->counters().failures, 0u);
}

// Without the name function the two runs would be called 0 and 1. GoogleTest needs these names to
// be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Frames, AllAreas, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &frames) {
                             return frames.param ? "Descriptor" : "Modbus";
                         });

TEST_F(EndToEnd, RawFramesOverTcp)
{
    const QString address =
        startSimulator({QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--control")});
    // Checked first because the text is split at the colon below: "localhost:5020" gives the host
    // "localhost" and the port 5020.
    ASSERT_TRUE(address.contains(QLatin1Char(':')));
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 3004 321")), QStringLiteral("OK"));
    host::HostConfig hostConfig;
    hostConfig.linkType = host::LinkType::Tcp;
    hostConfig.tcp.host = address.section(QLatin1Char(':'), 0, 0);
    hostConfig.tcp.port = quint16(address.section(QLatin1Char(':'), 1).toUInt());
    // Byte address 8 is word 4 of the area, so Word reads holding register 3000 + 8 / 2 = 3004,
    // which was set above. Coil "2.0" is coil 2 * 8 + 0 = 16.
    hostConfig.variables = {PlcVariable("Word", AreaMW, "8", 1),
                            PlcVariable("Coil", AreaQX, "2.0", 1)};
    ASSERT_TRUE(startHost(hostConfig));

    // Waits for a good status and not for a cycle count, so the value is compared only after a
    // successful read.
    ASSERT_TRUE(waitUntil([&] { return status("Word") == StatusOk; }));
    EXPECT_EQ(values("Word"), QVector<qint32>{321});
    EXPECT_EQ(write("Coil", "1").state, TicketState::Done);
    EXPECT_EQ(simulator.command(QStringLiteral("get coil 16 1")), QStringLiteral("OK 1"));
}

TEST_F(EndToEnd, FailingStationsShowTheirStatusWhileOthersWork)
{
    // Station 2 answers with exception replies (5 bytes), station 3 not at
    // all; station 1 is sound.
    const QString pty = startSimulator(
        {QStringLiteral("--pty"), QStringLiteral("--control"), QStringLiteral("--stations"),
         QStringLiteral("1,2,3"), QStringLiteral("--fault"), QStringLiteral("exception:station=2"),
         QStringLiteral("--fault"), QStringLiteral("silent:station=3")});
    ASSERT_FALSE(pty.isEmpty());
    // The suffix @1 directs the command to station 1, as the simulator plays three stations here.
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 3000 11 @1")), QStringLiteral("OK"));
    host::HostConfig hostConfig = serialConfig(pty);
    hostConfig.multiStation = true;
    // One retry and a short time-out keep the rounds with the silent station brief, while still
    // producing the retries counted below.
    hostConfig.retryLimit = 1;
    hostConfig.responseTimeoutMs = 100;
    hostConfig.variables = {PlcVariable("One", AreaMW, "0", 1, 1),
                            PlcVariable("Two", AreaMW, "0", 1, 2),
                            PlcVariable("Three", AreaMW, "0", 1, 3)};
    ASSERT_TRUE(startHost(hostConfig));

    ASSERT_TRUE(waitUntil([&] {
        // A good reply for one register has 7 bytes: station, function, byte count, two data bytes
        // and two CRC bytes. The 5-byte exception reply therefore shows as a bad length, and
        // silence has a status of its own. All three must hold in the same check.
        return status("One") == StatusOk && status("Two") == StatusBadLength &&
               status("Three") == StatusNoReply;
    })) << status("One")
        << " " << status("Two") << " " << status("Three");
    EXPECT_EQ(values("One"), QVector<qint32>{11});
    const host::Counters counters = host->counters();
    EXPECT_GT(counters.retries, 0u);
    EXPECT_GT(counters.failures, 0u);

    // A write to the sound station completes although the others keep
    // failing; one to the silent station, backed off by now, fails at once.
    EXPECT_EQ(write("One", "12").state, TicketState::Done);
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 3000 1 @1")), QStringLiteral("OK 12"));
    const host::Outcome silent = write("Three", "5");
    // This relies on the wait above, which lets station 3 fail before the write is queued. The
    // outcome still carries a final failure status, so the caller learns more than that the write
    // was held back.
    EXPECT_EQ(silent.state, TicketState::BackedOff)
        << host::TicketStateText(silent.state).toStdString();
    EXPECT_TRUE(host::IsFinalFailure(silent.status)) << silent.status;
}

} // namespace

namespace {

// The host's count of the one-shot reads it has in the driver's queue is the
// driver's own: a bit variable that straddles a byte is read as two bytes,
// with maxWords 1 as two requests. With one write already waiting (so that a
// dropped write would leave the queue size as it was, not at 0), 127 such
// reads (254 requests) let the next write through, and one more (256) makes
// the host refuse the next at once; likewise a read the one-shot queue has no
// room for. No exchange runs: the host is set up but not started.
TEST_F(EndToEnd, WritesAreRefusedWhereTheDriversWriteGateCloses)
{
    host::HostConfig hostConfig = serialConfig(QStringLiteral("/dev/null"));
    hostConfig.maxWords = 1;
    hostConfig.variables = {
        PlcVariable("Bits", AreaQX, "0.6", 4), PlcVariable("Level", AreaMW, "0", 1),
        PlcVariable("Other", AreaMW, "10", 1), PlcVariable("Third", AreaMW, "20", 1)};
    config = hostConfig;
    QString error;
    ASSERT_TRUE(driver.load(QStringLiteral(DRIVER_PATH), &error)) << error.toStdString();
    host.reset(new host::Host(driver.api(), config, host::MakeLink(config)));
    ASSERT_TRUE(host->setUp(&error)) << error.toStdString();

    const qint32 waiting = host->write(2, QByteArray(2, '\1'), 1);
    for (qint32 i = 0; i < 127; ++i)
        host->readOnce(0);
    const qint32 through = host->write(1, QByteArray(2, '\1'), 1);
    host->readOnce(0);
    const qint32 refused = host->write(3, QByteArray(2, '\1'), 1);
    EXPECT_EQ(host->wait(waiting, 0).state, TicketState::TimedOut);
    EXPECT_EQ(host->wait(through, 0).state, TicketState::TimedOut);
    EXPECT_EQ(host->wait(refused, 0).state, TicketState::Refused);

    // The one-shot read queue itself holds 1024 requests: 256 are queued,
    // 384 reads more fill it, and the next is refused.
    qint32 last = 0;
    for (qint32 i = 0; i < 384; ++i)
        last = host->readOnce(0);
    EXPECT_EQ(host->wait(last, 0).state, TicketState::TimedOut);
    EXPECT_EQ(host->wait(host->readOnce(0), 0).state, TicketState::Refused);
}

} // namespace
