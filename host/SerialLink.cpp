#include "Link.h"

#include <QSerialPort>

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace host {

namespace {

QSerialPort::Parity parityOf(char parity)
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

class SerialLink : public Link {
public:
    explicit SerialLink(const SerialSettings &serial) : settings(serial) {}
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
        const LineSettings &line = settings.line;
        const bool configured =
            port->setBaudRate(line.baud) &&
            port->setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)) &&
            port->setParity(parityOf(line.parity)) &&
            port->setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
            port->setFlowControl(QSerialPort::NoFlowControl);
        if (!configured) {
            *error = QStringLiteral("cannot set %1 to %2 baud %3%4%5: %6")
                         .arg(settings.device)
                         .arg(line.baud)
                         .arg(line.dataBits)
                         .arg(QChar::fromLatin1(line.parity))
                         .arg(line.stopBits)
                         .arg(port->errorString());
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
    }

    bool isOpen() const override { return port != nullptr; }

    // The exchanges themselves work on the port's descriptor: Qt opened and
    // set up the line, and with no event loop in this thread it never reads
    // or writes behind our back. Qt's buffered path (ring buffer, signals,
    // notifiers) would cost more than the whole exchange otherwise does.
    void drain() override { tcflush(handle(), TCIFLUSH); }

    bool write(const char *data, qint32 size) override
    {
        qint32 done = 0;
        while (done < size) {
            const ssize_t wrote = ::write(handle(), data + done, size_t(size - done));
            if (wrote > 0) {
                done += qint32(wrote);
            } else if (wrote < 0 && errno == EAGAIN) {
                pollfd ready{handle(), POLLOUT, 0};
                if (poll(&ready, 1, writeTimeoutMs) <= 0)
                    return fail();
            } else if (wrote < 0 && errno != EINTR) {
                return fail();
            }
        }
        return true;
    }

    qint32 read(char *buffer, qint32 capacity, qint32 timeoutMs) override
    {
        pollfd ready{handle(), POLLIN, 0};
        int events = 0;
        do {
            events = poll(&ready, 1, timeoutMs);
        } while (events < 0 && errno == EINTR);
        if (events == 0)
            return 0;
        const ssize_t got = events > 0 && (ready.revents & POLLIN)
                                ? ::read(handle(), buffer, size_t(capacity))
                                : -1;
        if (got > 0)
            return qint32(got);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        // Hang-up, error, or end of file: the device has gone.
        fail();
        return -1;
    }

    QString name() const override { return settings.device; }
    LineSettings line() const override { return settings.line; }
    qint64 replySilenceFloorNs() const override { return 0; }

private:
    static constexpr int writeTimeoutMs = 2000;

    int handle() const { return int(port->handle()); }

    bool fail()
    {
        close();
        return false;
    }

    SerialSettings settings;
    std::unique_ptr<QSerialPort> port;
};

} // namespace

std::unique_ptr<Link> makeSerialLink(const SerialSettings &settings)
{
    return std::unique_ptr<Link>(new SerialLink(settings));
}

} // namespace host
