// The third peer: a Qt SerialBus RTU master (QModbusRtuSerialMaster) reading
// the same four holding registers (3000..3003 of station 1) in a loop, the
// next request sent when the reply of the last one has been handled, as a Qt
// application would. Qt's master keeps the Modbus RTU inter-frame silence.
//
//   vantrell-bench-qt-master DEVICE BAUD --seconds S [--warmup S]
//
// Prints one JSON object: exchanges, failures, seconds and the CPU seconds
// (user + system) of the process in the window after the warm-up.
#include <QCoreApplication>
#include <QModbusDataUnit>
#include <QModbusReply>
#include <QModbusRtuSerialMaster>
#include <QSerialPort>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

// User and system time are added, so time the kernel spends on the serial port for this process
// counts too.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        // Microseconds become a fraction: 2 s and 500000 us give 2.5.
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The steady clock has an arbitrary origin, so only differences between two calls mean anything;
// setting the system time cannot distort them.
double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Loop : public QObject {
public:
    Loop(QModbusClient &client, double warmup, double seconds)
        : master(client), warmUntil(WallSeconds() + warmup), measureFor(seconds)
    {
    }

    // Sends one request and arranges for handle() to run once it is finished; handle() calls back
    // here, which keeps a single request outstanding.
    void next()
    {
        QModbusReply *reply =
            master.sendReadRequest(QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 3000, 4), 1);
        if (!reply) {
            ++failures;
            QCoreApplication::exit(1);
            return;
        }
        // A reply that is already finished will not emit finished() again, so connecting to it
        // would leave the loop waiting forever.
        if (reply->isFinished()) {
            handle(reply);
            return;
        }
        connect(reply, &QModbusReply::finished, this, [this, reply] { handle(reply); });
    }

private:
    void handle(QModbusReply *reply)
    {
        // A reply without an error must also carry all four registers to count as an exchange.
        const bool good =
            reply->error() == QModbusDevice::NoError && reply->result().valueCount() == 4;
        // Deletion waits for the event loop because this may be running inside the reply's own
        // finished() signal.
        reply->deleteLater();
        const double now = WallSeconds();
        // The reply that ends the warm-up only opens the window and is not counted, nor are
        // failures before it. With a warm-up of 1 s and replies at 0.99 s and 1.01 s, counting
        // begins with the reply after 1.01 s.
        if (start < 0 && now >= warmUntil) {
            start = now;
            cpuBefore = CpuSeconds();
        } else if (start >= 0) {
            if (good)
                ++exchanges;
            else
                ++failures;
            // Checked only when a reply is handled, so the window can overrun; the real length is
            // printed for computing rates.
            if (now - start >= measureFor) {
                std::printf("{\"exchanges\": %ld, \"failures\": %ld, \"seconds\": %.6f, "
                            "\"cpu\": %.6f}\n",
                            exchanges, failures, now - start, CpuSeconds() - cpuBefore);
                QCoreApplication::exit(failures == 0 ? 0 : 1);
                return;
            }
        }
        next();
    }

    QModbusClient &master;
    const double warmUntil;
    const double measureFor;
    // Negative until the warm-up is over; handle() uses the sign to tell the two phases apart.
    double start = -1;
    double cpuBefore = 0;
    long exchanges = 0;
    long failures = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    double seconds = -1;
    double warmup = 1;
    // Options come in name and value pairs after DEVICE and BAUD; a last name without a value is
    // ignored.
    for (qint32 i = 3; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--seconds"))
            seconds = args.at(i + 1).toDouble();
        else if (args.at(i) == QLatin1String("--warmup"))
            warmup = args.at(i + 1).toDouble();
    }
    // Text that is not a number converts to 0, so a malformed --seconds is rejected here as well.
    if (args.size() < 5 || seconds <= 0) {
        std::fprintf(stderr, "usage: vantrell-bench-qt-master DEVICE BAUD --seconds S "
                             "[--warmup S]\n");
        return 2;
    }
    QModbusRtuSerialMaster master;
    master.setConnectionParameter(QModbusDevice::SerialPortNameParameter, args.at(1));
    master.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, args.at(2).toInt());
    master.setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    master.setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
    master.setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    master.setTimeout(1000);
    // Without retries, a lost reply shows up as one failure instead of a longer exchange.
    master.setNumberOfRetries(0);
    if (!master.connectDevice()) {
        std::fprintf(stderr, "vantrell-bench-qt-master: cannot open %s: %s\n",
                     args.at(1).toLocal8Bit().constData(),
                     master.errorString().toLocal8Bit().constData());
        return 1;
    }
    Loop loop(master, warmup, seconds);
    loop.next();
    const int status = application.exec();
    master.disconnectDevice();
    return status;
}
