/*
 * Carries a serial line's traffic over a TCP socket with blocking calls, each bounded by a
 * timeout. open() creates the socket and close() destroys it, so a non-null socket is what "open"
 * means. An error during drain, write or read goes through fail(), which closes the link, and the
 * caller has to open it again before the next transfer.
 */
#include "Link.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace host {

namespace {

// A network delivers one frame in one or more segments, with gaps that say
// nothing about the serial line behind the device server; a reply is ended
// by silence only after this long.
constexpr qint64 NetworkSilenceFloorNs = 20 * 1000000;

// drain, write and read use the socket without a null check, so they need a successful open()
// first. The socket belongs to the thread that called open(), and Qt wants it used from there.
class TcpLink : public Link {
public:
    explicit TcpLink(const TcpSettings &tcp) : settings(tcp) {}
    ~TcpLink() override { close(); }

    bool open(QString *error) override
    {
        close();
        problem.clear();
        socket = ConnectTcp(settings, name(), error);
        return socket != nullptr;
    }

    void close() override
    {
        // abort() drops unsent bytes and closes at once, with no wait for the peer. Closing twice
        // is harmless.
        if (socket) {
            socket->abort();
            socket.reset();
        }
    }

    bool isOpen() const override { return socket != nullptr; }

    bool drain() override
    {
        char scratch[256];
        qint64 thrown = 0;
        QElapsedTimer since;
        since.start();
        // Bytes in Qt's buffer, then whatever the system still holds.
        while (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0)) {
            const qint64 got = socket->read(scratch, sizeof scratch);
            if (got <= 0)
                break;
            // The total is limited because a peer that keeps sending would otherwise hold this
            // loop forever.
            thrown += got;
            if (thrown > FloodBytes) {
                problem = FloodText(thrown, since.nsecsElapsed());
                return fail();
            }
        }
        return socket->state() == QAbstractSocket::ConnectedState || fail();
    }

    bool write(const char *data, qint32 size) override
    {
        if (socket->write(data, size) != size)
            return fail();
        socket->flush();
        // The timeout applies to each wait, so a slow write that still makes progress may last
        // longer than WriteTimeoutMs in total.
        while (socket->bytesToWrite() > 0) {
            if (!socket->waitForBytesWritten(WriteTimeoutMs))
                return fail();
        }
        return true;
    }

    qint32 read(char *buffer, qint32 capacity, qint32 timeoutMs) override
    {
        // Bytes already buffered are returned without waiting. Silence on a live connection gives
        // 0, while a lost connection gives -1 and closes the link.
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(timeoutMs)) {
            if (socket->state() == QAbstractSocket::ConnectedState &&
                socket->error() == QAbstractSocket::SocketTimeoutError)
                return 0;
            fail();
            return -1;
        }
        const qint64 got = socket->read(buffer, capacity);
        if (got < 0) {
            fail();
            return -1;
        }
        return static_cast<qint32>(got);
    }

    QString failure() const override { return problem; }
    QString name() const override
    {
        return QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    }
    LineSettings line() const override { return settings.line; }
    qint64 replySilenceFloorNs() const override { return NetworkSilenceFloorNs; }

private:
    static constexpr int WriteTimeoutMs = 2000;

    bool fail()
    {
        close();
        return false;
    }

    TcpSettings settings;
    std::unique_ptr<QTcpSocket> socket;
    // Set by a flood in drain() and kept through close(), so it can be read after the link is
    // gone; open() clears it.
    QString problem; // failure()
};

} // namespace

std::unique_ptr<QTcpSocket> ConnectTcp(const TcpSettings &settings, const QString &what,
                                       QString *error)
{
    std::unique_ptr<QTcpSocket> socket(new QTcpSocket);
    socket->connectToHost(settings.host, settings.port);
    if (!socket->waitForConnected(settings.connectTimeoutMs)) {
        *error = QStringLiteral("cannot connect to %1: %2").arg(what, socket->errorString());
        return nullptr;
    }
    // Turns off Nagle's algorithm, so that a small frame is sent without waiting for earlier data
    // to be acknowledged.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

std::unique_ptr<Link> MakeTcpLink(const TcpSettings &settings)
{
    return std::unique_ptr<Link>(new TcpLink(settings));
}

} // namespace host
