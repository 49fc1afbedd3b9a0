#include "Scan.h"

#include "frames/Checksums.h"
#include "runtime/Clock.h"
#include "runtime/LineTiming.h"
#include "runtime/ReplyDiagnosis.h"

#include <QElapsedTimer>
#include <QThread>

namespace host {

namespace {

// A read of one holding register: station, 3, address 0, count 1, CRC.
constexpr qint32 RequestLength = 8;
// Its reply: station, 3, byte count 2, the value, CRC; an exception has 5.
constexpr qint32 ReplyLength = 7;
constexpr qint32 ExceptionLength = 5;
constexpr qint32 SlaveTurnaroundMs = 20;

QByteArray ProbeFrame(qint32 station)
{
    QByteArray frame;
    frame.append(char(station));
    frame.append("\x03\x00\x00\x00\x01", 5);
    const quint16 crc = Crc16Modbus(reinterpret_cast<const quint8 *>(frame.constData()), 6);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// What came back to a probe of `station`: an answer, or nothing (none, or
// bytes that are not its answer).
bool ReadAnswer(const QByteArray &reply, qint32 station, ScanAnswer *answer)
{
    if (reply.size() < ExceptionLength || quint8(reply.at(0)) != station)
        return false;
    const qint32 function = quint8(reply.at(1));
    if (function == 0x83 && CrcIntact(reply, ExceptionLength)) {
        const qint32 code = quint8(reply.at(2));
        // A gateway says so of a unit it cannot reach: no device answered.
        if (code == 0x0A || code == 0x0B)
            return false;
        answer->exception = true;
        answer->value = code;
        return true;
    }
    if (function != 3 || reply.size() < ReplyLength || quint8(reply.at(2)) != 2 ||
        !CrcIntact(reply, ReplyLength))
        return false;
    answer->exception = false;
    answer->value = quint8(reply.at(3)) << 8 | quint8(reply.at(4));
    return true;
}

// One probe: the request, then what arrives. Nothing within answerWithinMs
// is silence, the common case of a scan; an answer once begun has the time
// of a whole reply on the line and a margin more to be complete.
QByteArray Probe(Link &link, qint32 station, qint32 answerWithinMs, qint32 replyMs)
{
    QByteArray reply;
    if (!link.drain())
        return reply;
    const QByteArray frame = ProbeFrame(station);
    if (!link.write(frame.constData(), frame.size()))
        return reply;
    QElapsedTimer clock;
    clock.start();
    char buffer[64];
    qint64 deadline = answerWithinMs;
    while (reply.size() < ReplyLength) {
        const qint64 left = deadline - clock.elapsed();
        // An exception is whole at five bytes; a moment more shows whether
        // a longer reply goes on.
        if (left <= 0 || (reply.size() >= ExceptionLength && (quint8(reply.at(1)) & 0x80) != 0))
            break;
        const qint32 got = link.read(buffer, qint32(sizeof buffer), qint32(left));
        if (got <= 0)
            break;
        if (reply.isEmpty())
            deadline = clock.elapsed() + replyMs;
        reply.append(buffer, got);
    }
    return reply;
}

// A reply on the line at the baud rate, and as much again for a slow UART
// or a device server's network.
qint32 ReplyTimeMs(const LineSettings &line)
{
    return static_cast<qint32>(2 * CharacterTimeNs(line) * ReplyLength / NsPerMs) + 10;
}

} // namespace

bool ParseNumberList(const QString &text, qint32 low, qint32 high, QVector<qint32> *numbers,
                     QString *error)
{
    numbers->clear();
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QStringList ends = item.split(QLatin1Char(':'));
        bool firstOk = false;
        bool lastOk = false;
        const qint32 first = ends.first().toInt(&firstOk);
        const qint32 last = ends.size() == 2 ? ends.last().toInt(&lastOk) : first;
        if (ends.size() > 2 || !firstOk || (ends.size() == 2 && !lastOk) || first < low ||
            last > high || last < first) {
            *error = QStringLiteral("'%1' is not a number or range FIRST:LAST in %2..%3")
                         .arg(item)
                         .arg(low)
                         .arg(high);
            return false;
        }
        for (qint32 number = first; number <= last; ++number) {
            if (!numbers->contains(number))
                numbers->append(number);
        }
    }
    return true;
}

bool ParseParityList(const QString &text, QVector<char> *parities, QString *error)
{
    parities->clear();
    for (const QString &item : text.split(QLatin1Char(','))) {
        const char parity = item == QLatin1String("none")   ? 'N'
                            : item == QLatin1String("even") ? 'E'
                            : item == QLatin1String("odd")  ? 'O'
                                                            : 0;
        if (parity == 0) {
            *error = QStringLiteral("'%1' is not one of none, even, odd").arg(item);
            return false;
        }
        if (!parities->contains(parity))
            parities->append(parity);
    }
    return true;
}

qint32 ProbeTimeoutMs(const ScanPlan &plan, qint32 baud, LinkType link)
{
    if (plan.timeoutMs > 0)
        return plan.timeoutMs;
    LineSettings line;
    line.baud = baud;
    line.parity = 'E';
    const qint32 characters = RequestLength + (link == LinkType::Serial ? 1 : ReplyLength);
    const qint64 onLineNs = CharacterTimeNs(line) * characters;
    return static_cast<qint32>(onLineNs / NsPerMs) + 1 + SlaveTurnaroundMs;
}

bool RunScan(const HostConfig &config, const ScanPlan &plan, const LinkMaker &makeLink,
             const ScanReport &report, QString *error)
{
    // Modbus TCP has no line: one pass over the units.
    const bool line = config.linkType != LinkType::ModbusTcp;
    const QVector<qint32> bauds = line ? plan.bauds : QVector<qint32>{config.tcp.line.baud};
    const QVector<char> parities = line ? plan.parities : QVector<char>{'N'};
    const qint32 total = qint32(bauds.size() * parities.size() * plan.stations.size());
    qint32 done = 0;
    QStringList warned;
    const auto warnOnce = [&](const QString &warning) {
        if (!warned.contains(warning)) {
            warned.append(warning);
            report.warning(warning);
        }
    };
    for (const qint32 baud : bauds) {
        for (const char parity : parities) {
            HostConfig settings = config;
            LineSettings &lineSettings =
                settings.linkType == LinkType::Serial ? settings.serial.line : settings.tcp.line;
            lineSettings.baud = baud;
            lineSettings.parity = parity;
            std::unique_ptr<Link> link = makeLink(settings);
            if (!link->open(error))
                return false;
            for (const QString &warning : link->openWarnings())
                warnOnce(warning);
            // A pseudo-terminal delivers the bytes whatever the settings:
            // every combination reaches a PLC behind it.
            if (config.linkType == LinkType::Serial && !link->paced() &&
                bauds.size() * parities.size() > 1)
                warnOnce(QStringLiteral("%1 is a pseudo-terminal, which carries no baud rate or "
                                        "parity: a station answers at every combination, and "
                                        "the one found is the first tried, not necessarily the "
                                        "PLC's")
                             .arg(link->name()));
            const qint32 timeoutMs = ProbeTimeoutMs(plan, baud, config.linkType);
            const qint32 replyMs = ReplyTimeMs(lineSettings);
            const qint64 gapNs = FrameGapNs(lineSettings);
            for (const qint32 station : plan.stations) {
                if (report.stopped())
                    return true;
                report.progress(done, total, double(total - done) * timeoutMs / 1000.0);
                ++done;
                if (!link->isOpen() && !link->open(error))
                    return false;
                const QByteArray reply = Probe(*link, station, timeoutMs, replyMs);
                ScanAnswer answer;
                answer.station = station;
                answer.baud = baud;
                answer.parity = parity;
                if (ReadAnswer(reply, station, &answer)) {
                    report.found(answer);
                    if (!plan.all)
                        return true;
                }
                // The silence that ends a frame before the next request; a
                // probe that met silence has waited it out already.
                if (!reply.isEmpty())
                    QThread::usleep(static_cast<unsigned long>(gapNs / 1000));
            }
        }
    }
    report.progress(done, total, 0);
    return true;
}

QString ScanAnswerText(const ScanAnswer &answer, LinkType link)
{
    const QString where = link == LinkType::ModbusTcp
                              ? QStringLiteral("unit %1").arg(answer.station)
                              : QStringLiteral("station %1 at %2 baud, parity %3")
                                    .arg(answer.station)
                                    .arg(answer.baud)
                                    .arg(answer.parity == 'E'   ? QStringLiteral("even")
                                         : answer.parity == 'O' ? QStringLiteral("odd")
                                                                : QStringLiteral("none"));
    if (answer.exception)
        return QStringLiteral("%1: exception %2 %3 to holding register 0")
            .arg(where,
                 QString::number(answer.value, 16).toUpper().rightJustified(2, QLatin1Char('0')),
                 ExceptionName(answer.value));
    return QStringLiteral("%1: holding register 0 = %2").arg(where).arg(answer.value);
}

} // namespace host
