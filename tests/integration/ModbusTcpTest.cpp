// The Modbus TCP link against three servers: vantrell-plcsim --modbus-tcp,
// pymodbus's and libmodbus's own. The driver's RTU frames travel as MBAP and
// PDU, the answers come back as RTU replies with their CRC; values reach the
// image, writes reach the server, exceptions come back as the driver sees
// them, and a server that is restarted is found again.

#include "PeerFixture.h"
#include "ScanRun.h"
#include "runtime/FrameText.h"
#include "runtime/Status.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

// A scan of a gateway lists the units behind it: the gateway's own answer
// for a unit it cannot reach (exception 0x0B) is no station, while a unit
// that refuses the register (exception 02) is one.
TEST_F(TcpPeerTest, ScanOfAGatewayListsTheUnitsBehindIt)
{
    peerStations = {0, 7, 255};
    const QString address = StartServer(
        peer, QStringLiteral(PYTHON_PATH),
        {QStringLiteral(PYMODBUS_TCP_SERVER), QStringLiteral("--port"), QStringLiteral("0"),
         QStringLiteral("--stations"), QStringLiteral("0,7,255"), QStringLiteral("--gateway")});
    ASSERT_FALSE(address.isEmpty());
    setPeer(AreaQW, 0, {1111}, 0);
    setPeer(AreaQW, 0, {777}, 7);
    setPeer(AreaQW, 0, {2222}, 255);
    host::ScanPlan plan;
    QString error;
    ASSERT_TRUE(host::ParseNumberList(QStringLiteral("0:255"), 0, 255, &plan.stations, &error));
    plan.timeoutMs = 2000;
    plan.all = true;
    QVector<QPair<qint32, qint32>> found;
    for (const host::ScanAnswer &answer :
         hosttest::ScanAnswers(modbusTcpConfig(address), plan, host::MakeLink)) {
        EXPECT_FALSE(answer.exception) << answer.station;
        found.append({answer.station, answer.value});
    }
    EXPECT_EQ(found, (QVector<QPair<qint32, qint32>>{{0, 1111}, {7, 777}, {255, 2222}}));
}

// A Modbus TCP server of one exchange on raw sockets, which keeps the bytes
// it read and wrote: it answers first with a message of the previous
// transaction (as a reply that came late), then with the right one.
class RecordingServer {
public:
    bool listen()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return false;
        port = ntohs(address.sin_port);
        Bound(listener);
        thread = std::thread([this] { serve(); });
        return true;
    }
    ~RecordingServer()
    {
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            ::close(listener);
    }
    quint16 port = 0;
    QByteArray request;       // as read
    QByteArray stale, answer; // as written

private:
    // Every wait of the server ends within 5 s (accept and read alike), so
    // that a host that never comes cannot hold the test.
    static void Bound(int handle)
    {
        const timeval limit{5, 0};
        ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    void serve()
    {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        Bound(client);
        char buffer[12];
        qint32 got = 0;
        while (got < 12) {
            const ssize_t n = ::read(client, buffer + got, size_t(12 - got));
            if (n <= 0)
                break;
            got += qint32(n);
        }
        request = QByteArray(buffer, got);
        if (got == 12) {
            // Read of one holding register: the reply carries 2 bytes.
            const char id0 = buffer[0], id1 = buffer[1], unit = buffer[6];
            stale = QByteArray("\0\0\0\0\0\x05", 6) + unit + QByteArray("\x03\x02\x00\x07", 4);
            stale[0] = id0;
            stale[1] = char(id1 - 1);
            answer = QByteArray("\0\0\0\0\0\x05", 6) + unit + QByteArray("\x03\x02\x00\x09", 4);
            answer[0] = id0;
            answer[1] = id1;
            const QByteArray both = stale + answer;
            if (::write(client, both.constData(), size_t(both.size())) != both.size())
                answer.clear();
            // Held open until the host has read it all and closes.
            while (::read(client, buffer, sizeof buffer) > 0) {
            }
        }
        ::close(client);
    }

    int listener = -1;
    std::thread thread;
};

// Keeps the trace lines of every exchange.
struct TraceLines : host::ExchangeObserver {
    void exchanged(const host::ExchangeEvent &event) override
    {
        for (const host::TraceLine &line :
             host::TraceLinesOf(event, host::DescribeModbusRequest(QByteArray(
                                           event.request.frame, event.request.frameLength))))
            lines.append(line);
    }
    QVector<host::TraceLine> lines;
};

using WireTrace = TcpPeerTest;

// The trace of a Modbus TCP exchange shows the messages as the server read
// and wrote them: MBAP header and PDU, no CRC; a message of another
// transaction is named as such.
TEST_F(WireTrace, ShowsTheMbapHeaderAndThePduAsOnTheWire)
{
    RecordingServer server;
    ASSERT_TRUE(server.listen());
    host::HostConfig settings = modbusTcpConfig(QStringLiteral("127.0.0.1:%1").arg(server.port));
    settings.variables = {PlcVariable("A", AreaQW, "0", 1)};
    watchImage = false;
    TraceLines trace;
    ASSERT_TRUE(startHost(settings));
    host->addExchangeObserver(&trace);
    ASSERT_TRUE(runUntil([&] { return host->hasBeenRead(index("A")); }));
    EXPECT_EQ(imageValues(AreaQW, 0, 1, 1), QVector<qint32>{9});
    host.reset(); // the connection closes, the server ends
    ASSERT_GE(trace.lines.size(), 3);
    const host::TraceLine &sent = trace.lines.at(0);
    EXPECT_STREQ(sent.direction, "TX");
    EXPECT_EQ(sent.bytes, server.request);
    const qint32 transaction = quint8(server.request.at(0)) << 8 | quint8(server.request.at(1));
    EXPECT_EQ(sent.summary, QStringLiteral("transaction %1, length 6, unit 1: station 1 read "
                                           "holding registers 0..0")
                                .arg(transaction));
    const host::TraceLine &thrown = trace.lines.at(1);
    EXPECT_EQ(thrown.bytes, server.stale);
    EXPECT_TRUE(thrown.summary.endsWith(
        QStringLiteral("transaction %1 is not the request's %2, thrown away")
            .arg(transaction - 1)
            .arg(transaction)))
        << thrown.summary.toStdString();
    const host::TraceLine &received = trace.lines.at(2);
    EXPECT_EQ(received.bytes, server.answer);
    EXPECT_FALSE(received.summary.contains(QStringLiteral("CRC")))
        << received.summary.toStdString();
    EXPECT_TRUE(received.summary.startsWith(
        QStringLiteral("transaction %1, length 5, unit 1: ").arg(transaction)))
        << received.summary.toStdString();
}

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
