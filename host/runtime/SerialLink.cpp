#include "Link.h"

#include <QSerialPort>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace host {

namespace {

// The exchanges' system calls, each giving a count or the negated error
// number, so that the callers tell the cases apart without errno.
long ReadSome(int handle, char *buffer, size_t size)
{
    const ssize_t got = ::read(handle, buffer, size);
    return got < 0 ? -errno : long(got);
}

long WriteSome(int handle, const char *data, size_t size)
{
    const ssize_t wrote = ::write(handle, data, size);
    return wrote < 0 ? -errno : long(wrote);
}

// Throws away what the line received and nobody read.
void FlushInput(int handle)
{
    while (tcflush(handle, TCIFLUSH) != 0 && errno == EINTR) {
    }
}

long PollOne(pollfd *fd, int timeoutMs)
{
    const int ready = ::poll(fd, 1, timeoutMs);
    return ready < 0 ? -errno : ready;
}

QSerialPort::Parity ParityOf(char parity)
{
    switch (parity) {
    case 'E':
        return QSerialPort::EvenParity;
    case 'O':
        return QSerialPort::OddParity;
    default:
        return QSerialPort::NoParity;
    }
}

class SystemPortControl : public PortControl {
public:
    int setRs485(int handle, const Rs485Settings &rs485) override
    {
        serial_rs485 mode{};
        mode.flags = SER_RS485_ENABLED |
                     (rs485.rtsHighOnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND);
        mode.delay_rts_before_send = quint32(rs485.delayBeforeSendMs);
        mode.delay_rts_after_send = quint32(rs485.delayAfterSendMs);
        return ioctl(handle, TIOCSRS485, &mode) == 0 ? 0 : errno;
    }
    int setRts(int handle, bool high) override
    {
        const int bits = TIOCM_RTS;
        return ioctl(handle, high ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : errno;
    }
    int drainOutput(int handle) override { return tcdrain(handle) == 0 ? 0 : errno; }
};

// Linux numbers the far ends of pseudo-terminals with majors 136..143
// (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
// Known from the device's name (a link to it counts as it), before the
// port is opened: the line discipline asks once.
bool IsPseudoTerminal(const QString &device)
{
    struct stat status {};
    if (stat(device.toLocal8Bit().constData(), &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const unsigned int kind = major(status.st_rdev);
    return kind >= 136 && kind <= 143;
}

void SleepMs(qint32 ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class SerialLink : public Link {
public:
    SerialLink(const SerialSettings &serial, PortControl *portControl)
        : settings(serial), control(portControl ? *portControl : systemControl),
          pseudoTerminal(IsPseudoTerminal(serial.device))
    {
    }
    ~SerialLink() override { close(); }

    bool open(QString *error) override
    {
        close();
        port.reset(new QSerialPort);
        port->setPortName(settings.device);
        if (!port->open(QIODevice::ReadWrite)) {
            *error = QStringLiteral("cannot open serial port %1: %2")
                         .arg(settings.device, port->errorString());
            port.reset();
            return false;
        }
        descriptor = int(port->handle());
        if (!setUpLine(error)) {
            close();
            return false;
        }
        if (!setUpRs485(error)) {
            close();
            return false;
        }
        return true;
    }

    void close() override
    {
        if (port && port->isOpen())
            port->close();
        port.reset();
        descriptor = -1;
    }

    bool isOpen() const override { return port != nullptr; }

    // The exchanges themselves work on the port's descriptor: Qt opened and
    // set up the line, and with no event loop in this thread it never reads
    // or writes behind our back. Qt's buffered path (ring buffer, signals,
    // notifiers) would cost more than the whole exchange otherwise does.
    bool drain() override
    {
        FlushInput(handle());
        return true;
    }

    bool write(const char *data, qint32 size) override
    {
        return settings.rs485.mode != Rs485Settings::Mode::Rts ? writeAll(data, size)
                                                               : writeWithRts(data, size);
    }

    // With RTS toggled by the host, the driver is enabled for the frame only.
    bool writeWithRts(const char *data, qint32 size)
    {
        const Rs485Settings &rs485 = settings.rs485;
        if (control.setRts(handle(), rs485.rtsHighOnSend) != 0)
            return fail();
        SleepMs(rs485.delayBeforeSendMs);
        const bool sent = writeAll(data, size) && control.drainOutput(handle()) == 0;
        SleepMs(rs485.delayAfterSendMs);
        const bool released = control.setRts(handle(), !rs485.rtsHighOnSend) == 0;
        return sent && released ? true : fail();
    }

    // A frame is short: the system takes it whole, as a rule.
    bool writeAll(const char *data, qint32 size)
    {
        const long wrote = size > 0 ? WriteSome(handle(), data, size_t(size)) : 0;
        return wrote == size || writeRest(data, size, wrote);
    }

    // After a first write that took `wrote` (its result).
    bool writeRest(const char *data, qint32 size, long wrote)
    {
        qint32 done = 0;
        for (;;) {
            if (wrote > 0) {
                done += qint32(wrote);
            } else if (wrote == -EAGAIN) {
                pollfd ready{handle(), POLLOUT, 0};
                if (PollOne(&ready, WriteTimeoutMs) <= 0)
                    return fail();
            } else if (wrote < 0 && wrote != -EINTR) {
                return fail();
            }
            if (done >= size)
                return true;
            wrote = WriteSome(handle(), data + done, size_t(size - done));
        }
    }

    qint32 read(char *buffer, qint32 capacity, qint32 timeoutMs) override
    {
        pollfd ready{handle(), POLLIN, 0};
        long events = 0;
        do {
            events = PollOne(&ready, timeoutMs);
        } while (events == -EINTR);
        if (events == 0)
            return 0;
        const long got = events > 0 && (ready.revents & POLLIN)
                             ? ReadSome(handle(), buffer, size_t(capacity))
                             : -EIO;
        if (got > 0)
            return qint32(got);
        if (got == -EAGAIN || got == -EINTR)
            return 0;
        // Hang-up, error, or end of file: the device has gone.
        fail();
        return -1;
    }

    QString name() const override { return settings.device; }
    LineSettings line() const override { return settings.line; }
    qint64 replySilenceFloorNs() const override { return 0; }
    QStringList openWarnings() const override { return warnings; }
    bool paced() const override { return !pseudoTerminal; }

private:
    static constexpr int WriteTimeoutMs = 2000;

    // Kept from open(): asking Qt for it is a call per use.
    int handle() const { return descriptor; }

    // The line's character format, each part on its own: a part the port
    // refuses is left as the port has it, with a warning that names it, so
    // that a virtual port (a pseudo-terminal, which carries no parity, or a
    // device server's driver that knows only some rates) still works. Only a
    // port that takes no setting at all is an error.
    bool setUpLine(QString *error)
    {
        const LineSettings &line = settings.line;
        const QString parity = line.parity == 'E'   ? QStringLiteral("even")
                               : line.parity == 'O' ? QStringLiteral("odd")
                                                    : QStringLiteral("none");
        const struct {
            bool taken;
            QString what;
        } parts[] = {
            {port->setBaudRate(line.baud), QStringLiteral("%1 baud").arg(line.baud)},
            {port->setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)),
             QStringLiteral("%1 data bits").arg(line.dataBits)},
            {port->setParity(ParityOf(line.parity)), QStringLiteral("parity %1").arg(parity)},
            {port->setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop),
             QStringLiteral("%1 stop bits").arg(line.stopBits)},
            {port->setFlowControl(QSerialPort::NoFlowControl), QStringLiteral("no flow control")}};
        QStringList refused;
        for (const auto &part : parts) {
            if (!part.taken)
                refused.append(part.what);
        }
        warnings.clear();
        if (refused.isEmpty())
            return true;
        const QString reason = port->errorString();
        port->clearError();
        if (size_t(refused.size()) == std::size(parts)) {
            *error = QStringLiteral("cannot set %1 to %2 baud %3%4%5: %6")
                         .arg(settings.device)
                         .arg(line.baud)
                         .arg(line.dataBits)
                         .arg(QChar::fromLatin1(line.parity))
                         .arg(line.stopBits)
                         .arg(reason);
            return false;
        }
        warnings.append(QStringLiteral("%1 refuses %2 (%3): opened as it allows%4")
                            .arg(settings.device, refused.join(QStringLiteral(", ")), reason,
                                 pseudoTerminal
                                     ? QStringLiteral("; a pseudo-terminal carries no parity")
                                     : QString()));
        return true;
    }

    // A port that refuses the RS-485 setting is an error that names it.
    bool setUpRs485(QString *error)
    {
        const Rs485Settings &rs485 = settings.rs485;
        int refused = 0;
        const char *call = "";
        if (rs485.mode == Rs485Settings::Mode::Kernel) {
            refused = control.setRs485(handle(), rs485);
            call = "kernel\": the port refuses RS-485 mode (TIOCSRS485";
        } else if (rs485.mode == Rs485Settings::Mode::Rts) {
            refused = control.setRts(handle(), !rs485.rtsHighOnSend);
            call = "rts\": the port refuses to set RTS (TIOCMBIC/TIOCMBIS";
        }
        if (refused == 0)
            return true;
        *error = QStringLiteral("link.rs485.mode \"%1: %2) on %3; use mode \"rts\" or \"kernel\" "
                                "as the port allows, or \"off\" for an adapter that switches "
                                "direction itself")
                     .arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(refused)),
                          settings.device);
        return false;
    }

    bool fail()
    {
        close();
        return false;
    }

    SerialSettings settings;
    SystemPortControl systemControl;
    PortControl &control;
    std::unique_ptr<QSerialPort> port;
    int descriptor = -1;
    QStringList warnings; // of the last open
    const bool pseudoTerminal;
};

} // namespace

std::unique_ptr<Link> MakeSerialLink(const SerialSettings &settings, PortControl *control)
{
    return std::unique_ptr<Link>(new SerialLink(settings, control));
}

} // namespace host
