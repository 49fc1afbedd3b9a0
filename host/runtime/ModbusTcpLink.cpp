#include "Link.h"

#include "frames/Checksums.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

namespace host {

namespace {

// MBAP header: transaction id, protocol id (0), length of what follows (unit
// id and PDU), unit id.
constexpr qint32 MbapSize = 7;
constexpr qint32 LengthAt = 4;
constexpr qint32 UnitAt = 6;
// A PDU has a function code and at most 252 bytes of data.
constexpr qint32 LengthLimit = 254;
// An RTU frame: station, PDU, CRC.
constexpr qint32 CrcSize = 2;

quint16 BigEndian(const QByteArray &bytes, qint32 at)
{
    return quint16(quint8(bytes.at(at)) << 8 | quint8(bytes.at(at + 1)));
}

void AppendBigEndian(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}

// Modbus TCP to a server: the driver builds RTU frames, which travel as the
// MBAP header and the PDU (the station is the unit id, the CRC stays home),
// and each answer comes back as the RTU reply the driver checks, with a CRC
// of its own. The transaction id ties an answer to its request: an answer to
// an earlier request (one that came after its time-out) or from another unit
// is thrown away, so no late-reply watch is needed.
class ModbusTcpLink : public Link {
public:
    explicit ModbusTcpLink(const TcpSettings &tcp) : settings(tcp) {}
    ~ModbusTcpLink() override { close(); }

    bool open(QString *error) override
    {
        close();
        problem.clear();
        socket = ConnectTcp(settings, QStringLiteral("Modbus TCP server ") + name(), error);
        return socket != nullptr;
    }

    void close() override
    {
        if (socket) {
            socket->abort();
            socket.reset();
        }
        inbound.clear();
        answer.clear();
    }

    bool isOpen() const override { return socket != nullptr; }

    bool drain() override
    {
        inbound.clear();
        answer.clear();
        qint64 thrown = 0;
        QElapsedTimer since;
        since.start();
        while (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0)) {
            thrown += socket->readAll().size();
            if (thrown > FloodBytes)
                return flooded(thrown, since.nsecsElapsed());
        }
        return socket->state() == QAbstractSocket::ConnectedState || fail();
    }

    bool write(const char *data, qint32 size) override
    {
        if (size < 1 + 1 + CrcSize)
            return fail();
        station = data[0];
        expectedUnit = settings.unit >= 0 ? quint8(settings.unit) : quint8(station);
        expectedTransaction = ++transaction;
        const qint32 pduSize = size - 1 - CrcSize;
        QByteArray adu;
        adu.reserve(MbapSize + pduSize);
        AppendBigEndian(adu, expectedTransaction);
        AppendBigEndian(adu, 0);
        AppendBigEndian(adu, quint16(1 + pduSize));
        adu.append(char(expectedUnit));
        adu.append(data + 1, pduSize);
        wire.sent = adu;
        wire.received.clear();
        wire.thrown.clear();
        if (socket->write(adu) != adu.size())
            return fail();
        while (socket->bytesToWrite() > 0) {
            if (!socket->waitForBytesWritten(WriteTimeoutMs))
                return fail();
        }
        thrownSinceWrite = 0;
        sinceWrite.start();
        return true;
    }

    qint32 read(char *buffer, qint32 capacity, qint32 timeoutMs) override
    {
        QDeadlineTimer deadline(timeoutMs);
        while (answer.isEmpty()) {
            const qint32 taken = takeAnswer();
            if (taken < 0 || (taken == 0 && thrownSinceWrite > FloodBytes)) {
                problem = taken < 0 ? QStringLiteral("the server's stream is not Modbus TCP")
                                    : FloodText(thrownSinceWrite, sinceWrite.nsecsElapsed()) +
                                          QStringLiteral(" of answers to other requests");
                fail();
                return -1;
            }
            // A stream of answers to other requests ends the wait at its
            // time-out like silence does.
            if (taken == 0 && deadline.hasExpired())
                return 0;
            if (taken == 0 && !receive(qint32(qMax<qint64>(0, deadline.remainingTime()))))
                return socket ? 0 : -1;
        }
        const qint32 got = qMin(capacity, qint32(answer.size()));
        std::copy(answer.constData(), answer.constData() + got, buffer);
        answer.remove(0, got);
        return got;
    }

    QString failure() const override { return problem; }
    QString name() const override
    {
        return QStringLiteral("%1:%2").arg(settings.host).arg(settings.port);
    }
    LineSettings line() const override { return settings.line; }
    qint64 replySilenceFloorNs() const override { return 0; }
    bool framed() const override { return true; }
    const WireFrames *wireFrames() const override { return &wire; }

private:
    static constexpr int WriteTimeoutMs = 2000;

    // The next whole ADU of the stream, if it is in: 1 when it answers the
    // request (now in `answer` as an RTU reply), 0 when more must come or an
    // ADU was thrown away, -1 when the stream is not Modbus TCP.
    qint32 takeAnswer()
    {
        while (inbound.size() >= MbapSize) {
            const qint32 length = BigEndian(inbound, LengthAt);
            if (BigEndian(inbound, 2) != 0 || length < 2 || length > LengthLimit)
                return -1;
            if (inbound.size() < LengthAt + 2 + length)
                return 0;
            const QByteArray adu = inbound.left(LengthAt + 2 + length);
            inbound.remove(0, adu.size());
            if (BigEndian(adu, 0) != expectedTransaction ||
                quint8(adu.at(UnitAt)) != expectedUnit) {
                thrownSinceWrite += adu.size();
                wire.thrown.push_back(adu);
                continue; // late, or not ours
            }
            wire.received = adu;
            answer = adu.mid(UnitAt);
            // The driver checks the reply's station against its request's.
            answer[0] = station;
            const quint16 crc = Crc16Modbus(reinterpret_cast<const quint8 *>(answer.constData()),
                                            qint32(answer.size()));
            answer.append(char(crc & 0xFF));
            answer.append(char(crc >> 8));
            return 1;
        }
        return 0;
    }

    // Waits up to timeoutMs for more of the stream; false when nothing came
    // (the socket is gone when the connection failed).
    bool receive(qint32 timeoutMs)
    {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(timeoutMs)) {
            if (socket->state() != QAbstractSocket::ConnectedState ||
                socket->error() != QAbstractSocket::SocketTimeoutError)
                fail();
            return false;
        }
        inbound.append(socket->readAll());
        return true;
    }

    bool flooded(qint64 bytes, qint64 ns)
    {
        problem = FloodText(bytes, ns);
        return fail();
    }

    bool fail()
    {
        close();
        return false;
    }

    TcpSettings settings;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray inbound; // bytes of the stream not yet taken as ADUs
    QByteArray answer;  // the RTU reply not yet handed out
    quint16 transaction = 0;
    quint16 expectedTransaction = 0;
    quint8 expectedUnit = 0;
    char station = 0; // of the request, as the driver sent it
    WireFrames wire;  // of the last exchange
    // ADU bytes of other transactions or units since the request went out.
    qint64 thrownSinceWrite = 0;
    QElapsedTimer sinceWrite;
    QString problem; // failure()
};

} // namespace

std::unique_ptr<Link> MakeModbusTcpLink(const TcpSettings &settings)
{
    return std::unique_ptr<Link>(new ModbusTcpLink(settings));
}

} // namespace host
