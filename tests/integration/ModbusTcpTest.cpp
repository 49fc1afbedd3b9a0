// The Modbus TCP link against three servers: vantrell-plcsim --modbus-tcp,
// pymodbus's and libmodbus's own. The driver's RTU frames travel as MBAP and
// PDU, the answers come back as RTU replies with their CRC; values reach the
// image, writes reach the server, exceptions come back as the driver sees
// them, and a server that is restarted is found again.

#include "PeerFixture.h"
#include "runtime/Status.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using namespace integration;

// Starts a server that announces "TCP 127.0.0.1:PORT"; the address.
QString StartServer(host::Simulator &server, const QString &program, const QStringList &arguments)
{
    QString address;
    QString error;
    if (!server.start(program, arguments, &address, &error))
        ADD_FAILURE() << error.toStdString();
    return address;
}

class TcpPeerTest : public PeerTest {
protected:
    static host::HostConfig modbusTcpConfig(const QString &address)
    {
        host::HostConfig result = tcpConfig(address);
        result.linkType = host::LinkType::ModbusTcp;
        result.responseTimeoutMs = 500;
        return result;
    }

    // Turns of the host's loop without the fixture's checks against the
    // server's tables (while the server is away, or has no control channel).
    bool runUntil(const std::function<bool()> &condition)
    {
        QDeadlineTimer deadline(DeadlineMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            host->step();
        }
        return true;
    }
};

struct Peer {
    const char *name;
    bool plcsim; // vantrell-plcsim (else pymodbus) with a control channel
};

class ModbusTcp : public TcpPeerTest, public ::testing::WithParamInterface<Peer> {
protected:
    QString start(const QString &port)
    {
        if (GetParam().plcsim)
            return startPlcsim({QStringLiteral("--modbus-tcp"), port, QStringLiteral("--stations"),
                                QStringLiteral("1,2")},
                               {1, 2});
        peerStations = {1, 2};
        return StartServer(peer, QStringLiteral(PYTHON_PATH),
                           {QStringLiteral(PYMODBUS_TCP_SERVER), QStringLiteral("--port"), port,
                            QStringLiteral("--stations"), QStringLiteral("1,2")});
    }
};

// Every exchange is checked against the server's tables by the fixture.
TEST_P(ModbusTcp, ReadsWritesAndARestartedServer)
{
    const QString address = start(QStringLiteral("0"));
    ASSERT_FALSE(address.isEmpty());
    setPeer(AreaMW, 0, {1234, 5678}, 1);
    setPeer(AreaMW, 0, {42}, 2);
    setPeer(AreaQX, 0, {1, 0, 1}, 2);
    host::HostConfig settings = modbusTcpConfig(address);
    settings.multiStation = true;
    settings.variables = {PlcVariable("Pair", AreaMW, "0", 2, 1),
                          PlcVariable("Other", AreaMW, "0", 1, 2),
                          PlcVariable("Bits", AreaQX, "0.0", 3, 2)};
    ASSERT_TRUE(startHost(settings));
    ASSERT_TRUE(stepUntil([&] { return everyVariableRead(2); }));
    EXPECT_EQ(imageValues(AreaMW, 0, 2, 1), (QVector<qint32>{1234, 5678}));
    EXPECT_EQ(imageValues(AreaQX, 0, 3, 2), (QVector<qint32>{1, 0, 1}));
    EXPECT_EQ(writeUnits("Other", {777}).state, host::TicketState::Done);
    EXPECT_EQ(peerValues(AreaMW, 0, 1, 2), QVector<qint32>{777});

    // The server goes away and comes back on the same port: the host
    // reconnects (after its back-off) and reads again.
    peer.stop();
    const QString port = address.section(QLatin1Char(':'), 1);
    ASSERT_TRUE(runUntil([&] { return !host->linkError().isEmpty(); }));
    ASSERT_FALSE(start(port).isEmpty());
    setPeer(AreaMW, 0, {4321, 8765}, 1);
    watchImage = false; // the new server's tables start afresh
    ASSERT_TRUE(stepUntil([&] {
        return imageValues(AreaMW, 0, 2, 1) == QVector<qint32>{4321, 8765};
    }));
    EXPECT_TRUE(host->linkError().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, ModbusTcp,
                         ::testing::Values(Peer{"Plcsim", true}, Peer{"Pymodbus", false}),
                         [](const ::testing::TestParamInfo<Peer> &peer) {
                             return std::string(peer.param.name);
                         });

using LibmodbusTcp = TcpPeerTest;

// libmodbus's server has no control channel: its registers hold n * 7 + 1.
// An exception (a register past its table) comes back to the driver as the
// 5-byte reply it is, and a restart is survived.
TEST_F(LibmodbusTcp, ReadsItsTablesAndSurvivesARestart)
{
    host::Simulator server;
    const QString address =
        StartServer(server, QStringLiteral(LIBMODBUS_TCP_SERVER), {QStringLiteral("0")});
    ASSERT_FALSE(address.isEmpty());
    watchImage = false;
    host::HostConfig settings = modbusTcpConfig(address);
    settings.retryLimit = 0;
    settings.variables = {PlcVariable("Low", AreaQW, "20", 3), PlcVariable("High", AreaMW, "0", 2),
                          PlcVariable("Past", AreaMW, "8000", 1)};
    ASSERT_TRUE(startHost(settings));
    const qint32 past = index("Past");
    ASSERT_TRUE(runUntil([&] {
        return host->hasBeenRead(index("Low")) && host->hasBeenRead(index("High")) &&
               host->lastStatus(past) != host::NoStatus;
    }));
    EXPECT_EQ(imageValues(AreaQW, 20, 3, 1), (QVector<qint32>{71, 78, 85}));
    EXPECT_EQ(imageValues(AreaMW, 0, 2, 1), (QVector<qint32>{3000 * 7 + 1, 3001 * 7 + 1}));
    // Register 7000 is beyond the server's 7000: exception 2, five bytes.
    EXPECT_EQ(host->lastStatus(past), StatusBadLength);
    bool exceptionSeen = false;
    for (const Exchange &exchange : exchanges()) {
        if (exchange.reply.size() == 5 && quint8(exchange.reply.at(1)) == 0x83) {
            exceptionSeen = true;
            EXPECT_EQ(exchange.reply.at(2), 2);
        }
    }
    EXPECT_TRUE(exceptionSeen);

    server.stop();
    const QString port = address.section(QLatin1Char(':'), 1);
    ASSERT_TRUE(runUntil([&] { return !host->linkError().isEmpty(); }));
    ASSERT_FALSE(StartServer(server, QStringLiteral(LIBMODBUS_TCP_SERVER), {port}).isEmpty());
    const qint32 before = exchanges().size();
    ASSERT_TRUE(runUntil(
        [&] { return exchanges().size() > before && exchanges().last().status == StatusOk; }));
    EXPECT_TRUE(host->linkError().isEmpty());
}

struct UnitCase {
    const char *name;
    qint32 unit;
    qint32 value; // at register 0 of that unit; -1: the gateway has no such unit
};

class GatewayUnits : public TcpPeerTest, public ::testing::WithParamInterface<UnitCase> {};

// A device that wants unit 0 or 255 is reached with the one unit id on every
// request, while the driver keeps its station; a unit the gateway does not
// have is answered with exception 0x0B, which comes back as it is.
TEST_P(GatewayUnits, UnitIdOnTheWireAndTheGatewaysAnswer)
{
    const UnitCase &unit = GetParam();
    peerStations = {0, 255};
    const QString address = StartServer(
        peer, QStringLiteral(PYTHON_PATH),
        {QStringLiteral(PYMODBUS_TCP_SERVER), QStringLiteral("--port"), QStringLiteral("0"),
         QStringLiteral("--stations"), QStringLiteral("0,255"), QStringLiteral("--gateway")});
    ASSERT_FALSE(address.isEmpty());
    setPeer(AreaMW, 0, {1111}, 0);
    setPeer(AreaMW, 0, {2222}, 255);
    host::HostConfig settings = modbusTcpConfig(address);
    settings.tcp.unit = unit.unit;
    settings.retryLimit = 0;
    settings.variables = {PlcVariable("A", AreaMW, "0", 1)};
    watchImage = false; // the server's unit is not the driver's station
    ASSERT_TRUE(startHost(settings));
    if (unit.value >= 0) {
        ASSERT_TRUE(runUntil([&] { return host->hasBeenRead(index("A")); }));
        EXPECT_EQ(imageValues(AreaMW, 0, 1, 1), QVector<qint32>{unit.value});
        return;
    }
    ASSERT_TRUE(
        runUntil([&] { return !exchanges().isEmpty() && !exchanges().last().reply.isEmpty(); }));
    const QByteArray reply = exchanges().last().reply;
    ASSERT_GE(reply.size(), 3);
    EXPECT_EQ(quint8(reply.at(0)), 1); // the driver's station, as it asked
    EXPECT_EQ(quint8(reply.at(1)), 0x83);
    EXPECT_EQ(quint8(reply.at(2)), 0x0B);
    EXPECT_FALSE(host->hasBeenRead(index("A")));
}

INSTANTIATE_TEST_SUITE_P(Pymodbus, GatewayUnits,
                         ::testing::Values(UnitCase{"Unit255", 255, 2222},
                                           UnitCase{"Unit0", 0, 1111},
                                           UnitCase{"UnknownUnit9", 9, -1}),
                         [](const ::testing::TestParamInfo<UnitCase> &unit) {
                             return std::string(unit.param.name);
                         });

using HalfOpen = TcpPeerTest;

// A server that takes the connection and never answers, as one that is gone
// behind a connection still open on this side: every response time-out makes
// the host connect again.
TEST_F(HalfOpen, ConnectionIsMadeAgainAfterEachTimeout)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    host::HostConfig settings =
        modbusTcpConfig(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    settings.responseTimeoutMs = 50;
    settings.retryLimit = 3;
    settings.backOffMs = 0;
    settings.variables = {PlcVariable("A", AreaMW, "0", 1)};
    watchImage = false;
    ASSERT_TRUE(startHost(settings));
    ASSERT_TRUE(runUntil([&] { return exchanges().size() >= 4; }));
    qint32 connections = 0;
    while (silent.waitForNewConnection(0) && silent.hasPendingConnections()) {
        while (QTcpSocket *socket = silent.nextPendingConnection()) {
            ++connections;
            delete socket;
        }
    }
    // The first connection, and one after each of the first three time-outs.
    EXPECT_GE(connections, 4);
    for (const Exchange &exchange : exchanges())
        EXPECT_TRUE(exchange.reply.isEmpty());
}

} // namespace
