// The station search on a line whose settings are not known: the wire model
// it is tested on, then the search itself, started at a wrong baud rate and
// parity, as an engineer starts one.

#include "ScanRun.h"
#include "UartWire.h"

#include "frames/Checksums.h"
#include "runtime/ReplyDiagnosis.h"

#include <gtest/gtest.h>

namespace {

using host::LineSettings;
using hosttest::ReceivedAs;

LineSettings Format(qint32 baud, char parity, qint32 stopBits = 1, qint32 dataBits = 8)
{
    LineSettings line;
    line.baud = baud;
    line.parity = parity;
    line.stopBits = stopBits;
    line.dataBits = dataBits;
    return line;
}

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Vectors worked out bit by bit, independently of the code.
TEST(UartWire, ReceiverMakesOfTheBitsWhatItsSettingsSay)
{
    const struct {
        const char *name;
        LineSettings sender;
        LineSettings receiver;
        QByteArray sent;
        QByteArray received;
    } cases[] = {
        {"same 8N1", Format(9600, 'N'), Format(9600, 'N'), Hex("0003ff55a5"), Hex("0003ff55a5")},
        {"same 8E1", Format(19200, 'E'), Format(19200, 'E'), Hex("0103000000"), Hex("0103000000")},
        {"same 8O2", Format(9600, 'O', 2), Format(9600, 'O', 2), Hex("7e81"), Hex("7e81")},
        {"same 7E1", Format(9600, 'E', 1, 7), Format(9600, 'E', 1, 7), Hex("3a30"), Hex("3a30")},
        // The receiver takes the parity bit for the stop bit: a character
        // with an even number of ones has parity bit 0, a framing error.
        {"8E1 read as 8N1", Format(9600, 'E'), Format(9600, 'N'), Hex("010307"), Hex("0107")},
        // 8N1 read as 8E1: the stop bit is the parity bit, the next start
        // bit the stop bit. Alone, 0x01 (one one and parity 1) passes.
        {"8N1 read as 8E1", Format(9600, 'N'), Format(9600, 'E'), Hex("01"), Hex("01")},
        {"8N1 read as 8E1, back to back", Format(9600, 'N'), Format(9600, 'E'), Hex("0101"),
         Hex("")},
        // Twice as fast: every sample lands on every second bit; zeros
        // become 0xF8, the classic sign of a receiver at half the rate.
        {"19200 read at 9600", Format(19200, 'N'), Format(9600, 'N'), Hex("00"), Hex("f8")},
        // Half as fast: 0x55's first half makes 0x66 with a low stop bit
        // (thrown away), its second half a character 0xE6 of its own.
        {"9600 read at 19200", Format(9600, 'N'), Format(19200, 'N'), Hex("55"), Hex("e6")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReceivedAs(c.sent, c.sender, c.receiver).toHex(), c.received.toHex()) << c.name;
}

// The time a station has to begin its answer: the request's 8 characters of
// 11 bits and one more at the baud rate, and 20 ms; over TCP, where the
// answer comes whole, the reply's 7 as well; a time-out given wins.
TEST(Scan, ProbeTimeOutCoversTheFramesOnTheLineAndTheSlave)
{
    host::ScanPlan plan;
    const struct {
        qint32 baud;
        host::LinkType link;
        qint32 givenMs;
        qint32 timeoutMs;
    } cases[] = {
        {19200, host::LinkType::Serial, 0, 26},    // 99 bits: 5.2 ms
        {9600, host::LinkType::Serial, 0, 31},     // 10.3 ms
        {115200, host::LinkType::Serial, 0, 21},   // 0.9 ms
        {19200, host::LinkType::ModbusTcp, 0, 29}, // 165 bits: 8.6 ms
        {9600, host::LinkType::Tcp, 0, 38},        // 17.2 ms
        {19200, host::LinkType::Serial, 10, 10},
    };
    for (const auto &c : cases) {
        plan.timeoutMs = c.givenMs;
        EXPECT_EQ(host::ProbeTimeoutMs(plan, c.baud, c.link), c.timeoutMs) << c.baud;
    }
}

// One station at a character format of its own, on a line the scan opens
// at the settings it tries: each transmission goes through the wire model
// in both directions. The station answers a read of holding registers
// whose CRC is intact with one value, as a PLC does; what it heard is kept.
class EmulatedLine : public host::Link {
public:
    EmulatedLine(const LineSettings &master, const LineSettings &plc, qint32 station, quint16 value,
                 QVector<QByteArray> *heard)
        : masterLine(master), plcLine(plc), plcStation(station), plcValue(value), log(*heard)
    {
    }

    bool open(QString *) override { return up = true; }
    void close() override { up = false; }
    bool isOpen() const override { return up; }
    bool drain() override
    {
        pending.clear();
        return true;
    }
    bool write(const char *data, qint32 size) override
    {
        const QByteArray request = ReceivedAs(QByteArray(data, size), masterLine, plcLine);
        log.append(request);
        if (request.size() == 8 && quint8(request.at(0)) == plcStation && request.at(1) == 3 &&
            host::CrcIntact(request, 8))
            pending = ReceivedAs(reply(), plcLine, masterLine);
        return true;
    }
    qint32 read(char *buffer, qint32 capacity, qint32) override
    {
        const qint32 size = qMin(capacity, qint32(pending.size()));
        memcpy(buffer, pending.constData(), size_t(size));
        pending.remove(0, size);
        return size;
    }
    QString name() const override { return QStringLiteral("emulated line"); }
    LineSettings line() const override { return masterLine; }
    qint64 replySilenceFloorNs() const override { return 0; }
    bool paced() const override { return true; }

private:
    QByteArray reply() const
    {
        QByteArray frame;
        frame.append(char(plcStation));
        frame.append("\x03\x02", 2);
        frame.append(char(plcValue >> 8));
        frame.append(char(plcValue & 0xFF));
        const quint16 crc =
            Crc16Modbus(reinterpret_cast<const quint8 *>(frame.constData()), frame.size());
        frame.append(char(crc & 0xFF));
        frame.append(char(crc >> 8));
        return frame;
    }

    LineSettings masterLine;
    LineSettings plcLine;
    qint32 plcStation;
    quint16 plcValue;
    QVector<QByteArray> &log;
    QByteArray pending;
    bool up = false;
};

// The PLC is at 9600 baud, odd parity, station 17; the host starts at the
// Modbus serial-line convention (19200 baud, even parity). The scan of every combination finds
// that one and no other, though at the wrong settings the PLC heard bytes:
// garbled ones, not silence.
TEST(Scan, FindsTheStationAtItsSettingsOnAGarblingLine)
{
    const LineSettings plc = Format(9600, 'O');
    host::HostConfig config;
    config.linkType = host::LinkType::Serial;
    config.serial.device = QStringLiteral("emulated");
    config.serial.line = Format(19200, 'E');
    host::ScanPlan plan;
    for (qint32 station = 1; station <= 20; ++station)
        plan.stations.append(station);
    plan.bauds = {19200, 9600};
    plan.parities = {'E', 'N', 'O'};
    plan.timeoutMs = 1;
    plan.all = true;

    QVector<QByteArray> heard;
    QVector<LineSettings> opened;
    const host::LinkMaker makeLink = [&](const host::HostConfig &settings) {
        opened.append(settings.serial.line);
        return std::unique_ptr<host::Link>(
            new EmulatedLine(settings.serial.line, plc, 17, 4321, &heard));
    };
    QStringList warnings;
    const QVector<host::ScanAnswer> answers =
        hosttest::ScanAnswers(config, plan, makeLink, &warnings);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();

    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.at(0).station, 17);
    EXPECT_EQ(answers.at(0).baud, 9600);
    EXPECT_EQ(answers.at(0).parity, 'O');
    EXPECT_FALSE(answers.at(0).exception);
    EXPECT_EQ(answers.at(0).value, 4321);
    EXPECT_EQ(opened.size(), 6);
    ASSERT_EQ(heard.size(), 6 * 20);
    // At the five wrong combinations the PLC heard bytes of the probes, and
    // none of them was a request.
    qint32 bytesHeard = 0;
    for (qint32 probe = 0; probe < 5 * 20; ++probe) {
        const QByteArray &request = heard.at(probe);
        bytesHeard += qint32(request.size());
        EXPECT_FALSE(request.size() == 8 && host::CrcIntact(request, 8)) << request.toHex().data();
    }
    EXPECT_GT(bytesHeard, 0);
}

} // namespace
