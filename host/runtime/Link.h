#ifndef VANTRELL_HOST_LINK_H
#define VANTRELL_HOST_LINK_H

#include "ExchangeObserver.h"
#include "LineTiming.h"

#include <QString>
#include <QStringList>

#include <memory>

class QTcpSocket;

namespace host {

// Input that nobody asked for is bounded: a peer that never stops sending
// (a babbling station, a wrong device on the line, a server streaming
// answers to other requests) is a fault of the line, not a loop of the
// master. While stale input is thrown away, more than FloodBytes (two of the
// longest RTU frames: a late reply is one) is a flood.
constexpr qint32 LongestRtuFrame = 256;
constexpr qint32 FloodBytes = 2 * LongestRtuFrame;

// The fault as messages name it.
inline QString FloodText(qint64 bytes, qint64 ns)
{
    return QStringLiteral("line flooded: %1 bytes in %2 ms").arg(bytes).arg(ns / 1000000);
}

// One communication link, used by the communication thread only. Qt's port
// objects are made in open() so that they belong to the thread that uses
// them, and destroyed in close().
class Link {
public:
    virtual ~Link() = default;
    virtual bool open(QString *error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Discards whatever input is waiting (stale or stray bytes), at most
    // FloodBytes of it; false when the link failed or was flooded (it is
    // closed then).
    virtual bool drain() = 0;
    // Hands all bytes to the operating system; false when the link failed.
    virtual bool write(const char *data, qint32 size) = 0;
    // Reads what is available, waiting at most timeoutMs for the first byte:
    // the number of bytes read, 0 when nothing came in time, -1 when the link
    // failed (it is closed then).
    virtual qint32 read(char *buffer, qint32 capacity, qint32 timeoutMs) = 0;
    // Why the link last failed when the peer is to blame (FloodText), else
    // empty; cleared by open().
    virtual QString failure() const { return QString(); }
    // Text for messages, e.g. "/dev/ttyUSB0" or "10.0.0.5:4001".
    virtual QString name() const = 0;
    // The serial line's character format, which sets the frame timing (for
    // TCP: the line behind the device server).
    virtual LineSettings line() const = 0;
    // Shortest silence that may end a reply on this link: 0 on a serial
    // line; a network may deliver one frame in segments with gaps between.
    virtual qint64 replySilenceFloorNs() const = 0;
    // A protocol that frames and numbers its messages (Modbus TCP): read()
    // hands out a reply whole, a late answer to an earlier request is
    // recognised and thrown away by the link, and the line needs no silence
    // between frames. A time-out on such a link may mean a connection that is
    // open on this side only, and the connection is made again.
    virtual bool framed() const { return false; }
    // A link that frames the driver's frames anew: what was on the wire in
    // the last exchange (after write() and read()); null for the others.
    virtual const WireFrames *wireFrames() const { return nullptr; }
    // What the last open() could not set up as asked and worked around (a
    // pseudo-terminal refuses parity), a message each; said to the user.
    virtual QStringList openWarnings() const { return QStringList(); }
    // The link carries bytes at the line's baud rate, each taking its
    // character time (a real serial port): a reply can then not begin
    // before the request has been sent. A pseudo-terminal or a network
    // delivers at once, and a peer on one may answer sooner.
    virtual bool paced() const { return false; }
};

// Direction control of an RS-485 line. An adapter that switches direction
// itself needs none (Off). Kernel hands it to the port's driver (Linux
// TIOCSRS485: RTS at the sending level while a frame goes out, with delays
// before and after); Rts has the host raise RTS, send, wait until the last
// bit has left, and drop it again.
struct Rs485Settings {
    enum class Mode { Off, Kernel, Rts };
    Mode mode = Mode::Off;
    bool rtsHighOnSend = true;
    qint32 delayBeforeSendMs = 0;
    qint32 delayAfterSendMs = 0;
};

struct SerialSettings {
    QString device;
    LineSettings line;
    Rs485Settings rs485;
};

// The serial port's control calls, behind an interface so that a test sees
// what reaches the port (a pseudo-terminal refuses them all). Each gives 0
// or the errno of the refusal.
class PortControl {
public:
    virtual ~PortControl() = default;
    virtual int setRs485(int handle, const Rs485Settings &settings) = 0;
    virtual int setRts(int handle, bool high) = 0;
    // Returns when every byte written has left the port.
    virtual int drainOutput(int handle) = 0;
};

struct TcpSettings {
    QString host;
    quint16 port = 0;
    LineSettings line;
    qint32 connectTimeoutMs = 3000;
    // Modbus TCP: the unit id every request carries instead of its station,
    // for a device that answers only unit 0 or 255; -1: the station.
    qint32 unit = -1;
};

// A serial device through Qt SerialPort: a USB RS-485 adapter, a UART, or a
// pseudo-terminal.
// Without a control, the system's own calls.
std::unique_ptr<Link> MakeSerialLink(const SerialSettings &settings,
                                     PortControl *control = nullptr);
// Raw RTU frames over TCP, as serial device servers carry them.
std::unique_ptr<Link> MakeTcpLink(const TcpSettings &settings);
// The connection of a TCP link: connected, without Nagle's delay (frames are
// small and every one waits for its answer), or null with the reason in
// *error, which names the peer as `what`.
std::unique_ptr<QTcpSocket> ConnectTcp(const TcpSettings &settings, const QString &what,
                                       QString *error);
// Modbus TCP (MBAP header, unit id = station) to a server or a gateway.
std::unique_ptr<Link> MakeModbusTcpLink(const TcpSettings &settings);

} // namespace host

#endif
