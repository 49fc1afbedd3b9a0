// The program against peers that never stop sending: a station that is
// silent for one request and then floods its pseudo-terminal, a Modbus TCP
// server that streams answers with the transaction id of an earlier request,
// and an RTU-over-TCP device server that floods the connection. Each run
// must end at its limit (--seconds) or within a second of SIGTERM, name the
// flood, and give its summary.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A hostile peer on its own thread, serving one descriptor at a time: it
// reads the first request, stays silent for `silenceMs`, then sends its
// stream without pause (reading whatever the host sends meanwhile) until the
// other side goes or the test ends.
class FloodingPeer {
public:
    // The bytes to send next, given the request's first bytes.
    using Stream = std::function<QByteArray(const QByteArray &request)>;

    FloodingPeer(qint32 silenceMs, Stream stream) : silence(silenceMs), next(std::move(stream)) {}
    ~FloodingPeer()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        if (listener >= 0)
            ::close(listener);
        if (master >= 0)
            ::close(master);
    }

    // A pseudo-terminal; its device path.
    QString startPty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return QString();
        const QString device = QString::fromLocal8Bit(ptsname(master));
        worker = std::thread([this] { serve(master); });
        return device;
    }

    // A TCP server on 127.0.0.1; its port. Connections are served in turn.
    quint16 startTcp()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return 0;
        worker = std::thread([this] {
            while (!stop) {
                pollfd ready{listener, POLLIN, 0};
                if (::poll(&ready, 1, 50) <= 0)
                    continue;
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0)
                    continue;
                fcntl(connection, F_SETFL, O_NONBLOCK);
                serve(connection);
                ::close(connection);
            }
        });
        return ntohs(address.sin_port);
    }

private:
    void serve(int handle)
    {
        QByteArray request;
        char buffer[512];
        // The first request.
        while (!stop && request.isEmpty()) {
            pollfd ready{handle, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0) {
                const ssize_t got = ::read(handle, buffer, sizeof buffer);
                if (got <= 0 && errno != EAGAIN)
                    return;
                if (got > 0)
                    request = QByteArray(buffer, int(got));
            }
        }
        // Silent for one request: the peer's own behaviour, not a wait for
        // the host.
        pollfd quiet{handle, 0, 0};
        ::poll(&quiet, 1, silence);
        QByteArray pending;
        while (!stop) {
            if (pending.isEmpty())
                pending = next(request);
            pollfd ready{handle, POLLIN | POLLOUT, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            if (ready.revents & POLLIN) {
                const ssize_t got = ::read(handle, buffer, sizeof buffer);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EIO))
                    return;
                if (got > 0)
                    request = QByteArray(buffer, int(got));
            }
            if (ready.revents & POLLOUT) {
                const ssize_t wrote = ::write(handle, pending.constData(), size_t(pending.size()));
                if (wrote < 0 && errno != EAGAIN)
                    return;
                if (wrote > 0)
                    pending.remove(0, int(wrote));
            }
            // A pseudo-terminal whose other side is closed (the host opens it
            // again) hangs up until then; a connection is gone.
            if (ready.revents & (POLLHUP | POLLERR) && !(ready.revents & POLLOUT)) {
                if (master < 0)
                    return;
                ::poll(nullptr, 0, 10);
            }
        }
    }

    const qint32 silence;
    const Stream next;
    std::atomic<bool> stop{false};
    int master = -1;
    int listener = -1;
    std::thread worker;
};

QByteArray Garbage(const QByteArray &)
{
    return QByteArray(64 * 1024, char(0xA5));
}

// Answers of a holding-register read with the transaction id of the request
// before the one received: each a well-formed ADU that is not the answer.
QByteArray StaleAnswers(const QByteArray &request)
{
    QByteArray answers;
    if (request.size() < 7)
        return Garbage(request);
    const quint16 stale = quint16((quint8(request.at(0)) << 8 | quint8(request.at(1))) - 1);
    const QByteArray adu = QByteArray::fromHex("000000000007010304000a000b");
    for (int i = 0; i < 4096; ++i) {
        QByteArray one = adu;
        one[0] = char(stale >> 8);
        one[1] = char(stale & 0xFF);
        one[6] = request.at(6);
        answers += one;
    }
    return answers;
}

enum class Peer { PtyFloodAfterSilence, ModbusTcpStaleIds, RtuOverTcpFlood };
enum class End { Seconds, Terminate };

struct Case {
    const char *name;
    Peer peer;
    End end;
};

class HostilePeer : public ::testing::TestWithParam<Case> {
protected:
    QString settingsFor(Peer peer, const QString &where)
    {
        QString link;
        switch (peer) {
        case Peer::PtyFloodAfterSilence:
            link =
                QStringLiteral(R"({"type": "serial", "device": "%1", "baud": 115200})").arg(where);
            break;
        case Peer::ModbusTcpStaleIds:
            link = QStringLiteral(R"({"type": "modbustcp", "host": "127.0.0.1", "port": %1})")
                       .arg(where);
            break;
        case Peer::RtuOverTcpFlood:
            link = QStringLiteral(R"({"type": "rtuovertcp", "host": "127.0.0.1", "port": %1})")
                       .arg(where);
            break;
        }
        // The late-reply watch outlasts the peer's silence, so that a flood
        // after silence begins inside it.
        const QString json =
            QStringLiteral(R"({"link": %1, "driver": "%2", "responseTimeoutMs": 100,
                "lateReplyWatchMs": 2000, "retryLimit": 0,
                "variables": [{"name": "Level", "area": "MW", "address": "0", "count": 2}]})")
                .arg(link, QStringLiteral(DRIVER_PATH));
        const QString path = dir.filePath(QStringLiteral("hostile.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json.toUtf8());
        return path;
    }

    QTemporaryDir dir;
};

TEST_P(HostilePeer, RunEndsInTimeAndNamesTheFlood)
{
    const Case c = GetParam();
    FloodingPeer peer(c.peer == Peer::PtyFloodAfterSilence ? 300 : 0,
                      c.peer == Peer::ModbusTcpStaleIds ? StaleAnswers : Garbage);
    const QString where =
        c.peer == Peer::PtyFloodAfterSilence ? peer.startPty() : QString::number(peer.startTcp());
    ASSERT_FALSE(where.isEmpty() || where == QLatin1String("0"));
    QStringList arguments{settingsFor(c.peer, where), QStringLiteral("--json")};
    if (c.end == End::Seconds)
        arguments << QStringLiteral("--seconds") << QStringLiteral("2");

    QProcess host;
    host.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    host.start(QStringLiteral(HOST_PATH), arguments);
    ASSERT_TRUE(host.waitForStarted());
    // The bound: the limit and one second for the end; a flooded line
    // that holds the program fails here.
    qint64 boundMs = 3000;
    if (c.end == End::Terminate) {
        // Once the host has seen the flood (its JSON lines name the link's
        // fault) and the peer still floods.
        QDeadlineTimer flooding(5000);
        QByteArray out;
        while (!out.contains("line flooded: ") && !flooding.hasExpired()) {
            host.waitForReadyRead(50);
            out += host.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("line flooded: ")) << out.right(2000).toStdString();
        ::kill(pid_t(host.processId()), SIGTERM);
        clock.restart();
        boundMs = 1000;
    }
    const bool finished = host.waitForFinished(int(boundMs) + 2000);
    const qint64 tookMs = clock.elapsed();
    if (!finished) {
        host.kill();
        host.waitForFinished();
    }
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    ASSERT_TRUE(finished) << "still running after " << tookMs << " ms\n" << err.toStdString();
    EXPECT_LE(tookMs, boundMs) << err.toStdString();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    // A run to its limit whose variable was never read says so (7); one
    // ended by a signal is done (0).
    EXPECT_EQ(host.exitCode(), c.end == End::Seconds ? 7 : 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("line flooded: "))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("exchanges"))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeer,
    ::testing::Values(Case{"PtyFloodAfterSilenceSeconds", Peer::PtyFloodAfterSilence, End::Seconds},
                      Case{"PtyFloodAfterSilenceTerm", Peer::PtyFloodAfterSilence, End::Terminate},
                      Case{"ModbusTcpStaleIdsSeconds", Peer::ModbusTcpStaleIds, End::Seconds},
                      Case{"ModbusTcpStaleIdsTerm", Peer::ModbusTcpStaleIds, End::Terminate},
                      Case{"RtuOverTcpFloodSeconds", Peer::RtuOverTcpFlood, End::Seconds},
                      Case{"RtuOverTcpFloodTerm", Peer::RtuOverTcpFlood, End::Terminate}),
    [](const ::testing::TestParamInfo<Case> &run) { return std::string(run.param.name); });

// Whether a connection from this machine to 127.0.0.1:port waits for its
// answer (SYN_SENT in /proc/net/tcp) from a local port not in `others`.
bool ConnectionPending(quint16 port, const std::vector<quint16> &others)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString remote = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4 || fields[3] != "02" ||
            !QString::fromLatin1(fields[2]).endsWith(remote))
            continue;
        const quint16 local =
            quint16(fields[1].mid(fields[1].indexOf(':') + 1).toUShort(nullptr, 16));
        if (std::find(others.begin(), others.end(), local) == others.end())
            return true;
    }
    return false;
}

// A stop that cannot end in order: the Modbus TCP server's port takes no
// more connections (its backlog is full, so the system drops the host's
// SYN), and the host's first connection attempt hangs for its whole connect
// time-out. SIGTERM then ends the program within a second, after the stop's
// deadline, with a message that names what the line waits for and exit
// status 6.
TEST(StopDeadline, SignalWhileTheConnectionHangsEndsTheProgramWithinASecond)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    const quint16 port = ntohs(address.sin_port);
    std::vector<int> fillers;
    std::vector<quint16> fillerPorts;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr *>(&address), size);
        sockaddr_in local{};
        socklen_t localSize = sizeof local;
        ::getsockname(fillers.back(), reinterpret_cast<sockaddr *>(&local), &localSize);
        fillerPorts.push_back(ntohs(local.sin_port));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stuck.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral(R"({"link": {"type": "modbustcp", "host": "127.0.0.1", "port": %1},
            "driver": "%2", "variables": [{"name": "Level", "area": "MW", "address": "0"}]})")
                .arg(port)
                .arg(QStringLiteral(DRIVER_PATH))
                .toUtf8());
    }
    QProcess host;
    host.setStandardInputFile(QProcess::nullDevice());
    host.start(QStringLiteral(HOST_PATH), {path});
    ASSERT_TRUE(host.waitForStarted());
    QDeadlineTimer connecting(10000);
    while (!ConnectionPending(port, fillerPorts) && !connecting.hasExpired())
        host.waitForFinished(10);
    ASSERT_TRUE(ConnectionPending(port, fillerPorts)) << "the host is not connecting";
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(host.processId()), SIGTERM);
    const bool finished = host.waitForFinished(5000);
    const qint64 tookMs = clock.elapsed();
    if (!finished) {
        host.kill();
        host.waitForFinished();
    }
    for (int filler : fillers)
        ::close(filler);
    ::close(listener);
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    ASSERT_TRUE(finished) << err.toStdString();
    EXPECT_LE(tookMs, 1000) << err.toStdString();
    EXPECT_EQ(host.exitCode(), 6) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("the line did not stop within 700 ms: it is opening "
                                            "the link")))
        << err.toStdString();
}

} // namespace
