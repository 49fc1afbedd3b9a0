#include "Link.h"

#include <QSerialPort>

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

    void drain() override { port->clear(QSerialPort::Input); }

    bool write(const char *data, qint32 size) override
    {
        if (port->write(data, size) != size)
            return fail();
        // Without an event loop the bytes leave Qt's buffer only when
        // pushed; a full driver queue is waited out.
        port->flush();
        while (port->bytesToWrite() > 0) {
            if (!port->waitForBytesWritten(writeTimeoutMs))
                return fail();
        }
        return true;
    }

    qint32 read(char *buffer, qint32 capacity, qint32 timeoutMs) override
    {
        if (port->bytesAvailable() == 0 && !port->waitForReadyRead(timeoutMs)) {
            if (port->error() == QSerialPort::TimeoutError) {
                port->clearError();
                return 0;
            }
            fail();
            return -1;
        }
        const qint64 got = port->read(buffer, capacity);
        if (got < 0) {
            fail();
            return -1;
        }
        return static_cast<qint32>(got);
    }

    QString name() const override { return settings.device; }
    LineSettings line() const override { return settings.line; }
    qint64 replySilenceFloorNs() const override { return 0; }

private:
    static constexpr int writeTimeoutMs = 2000;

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
