/*
 * Runs the driver's host against a peer server and holds the two against each other after every
 * turn. A start function launches the peer and notes its stations; startHost then loads the
 * driver, puts the recording observer between it and the host, and keeps the image as it stands
 * before the first turn. From there step drives everything: one turn of the host, a check of each
 * new exchange, then a check of the image. The waiting helpers are built on step, so a test that
 * waits through them is checked all the way. The server's side of each comparison comes as text
 * over its control channel.
 */
#include "PeerFixture.h"

#include "runtime/Values.h"

#include <QDeadlineTimer>

namespace integration {

namespace {

QString StationSuffix(qint32 station)
{
    return QStringLiteral(" @%1").arg(station);
}

// Bit areas are addressed by bit number here but by byte and bit in the driver's text: 10 becomes
// "1.2". Word areas keep their byte offset as a plain number.
QString AddressText(qint32 area, qint32 address)
{
    return host::IsBitArea(area) ? QStringLiteral("%1.%2").arg(address / 8).arg(address % 8)
                                 : QString::number(address);
}

QString ValuesText(const QVector<qint32> &values)
{
    QStringList parts;
    for (qint32 value : values)
        parts.append(QString::number(value));
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Word addresses count bytes while registers count words, hence the halving. The M areas share a
// table with the Q areas and start at 3000, so MW 8 is holding register 3004 and MX 5 is coil
// 3005.
TableRange TableRangeOf(qint32 area, qint32 address)
{
    switch (area) {
    case AreaIX:
        return {"input", address};
    case AreaQX:
        return {"coil", address};
    case AreaMX:
        return {"coil", 3000 + address};
    case AreaIW:
        return {"ireg", address / 2};
    case AreaQW:
        return {"hreg", address / 2};
    default:
        return {"hreg", 3000 + address / 2};
    }
}

QVector<qint32> UnitsOf(const QByteArray &hostData, qint32 area, qint32 count)
{
    return host::DecodeValues(hostData, area, count, host::DisplayFormat::Dec);
}

// A failed start is recorded as a test failure but does not end the test, so the caller has to
// look at the returned address before going on.
QString PeerTest::startPlcsim(QStringList arguments, const QVector<qint32> &stations)
{
    // Kept for checkExchange, which looks for a broadcast write on each of these stations.
    peerStations = stations;
    arguments.append(QStringLiteral("--control"));
    QString link;
    QString error;
    if (!peer.start(QStringLiteral(PLCSIM_PATH), arguments, &link, &error))
        ADD_FAILURE() << error.toStdString();
    return link;
}

// The server opens end A of the relay and the caller gets the name of end B for the host. The
// limits go to the server as REGISTER=VALUE and stay here too, so that checkExchange can expect
// the limited value.
QString PeerTest::startPymodbus(const QVector<qint32> &stations,
                                const QHash<qint32, qint32> &limits, qint32 baud)
{
    peerStations = stations;
    peerLimits = limits;
    QString error;
    if (!relay.open(&error)) {
        ADD_FAILURE() << error.toStdString();
        return QString();
    }
    QStringList numbers;
    for (qint32 station : stations)
        numbers.append(QString::number(station));
    QStringList arguments{QStringLiteral(PYMODBUS_SERVER),
                          QStringLiteral("--device"),
                          relay.device(PtyRelay::A),
                          QStringLiteral("--stations"),
                          numbers.join(QLatin1Char(',')),
                          QStringLiteral("--baud"),
                          QString::number(baud)};
    for (auto it = limits.constBegin(); it != limits.constEnd(); ++it)
        arguments << QStringLiteral("--limit")
                  << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    QString link;
    if (!peer.start(QStringLiteral(PYTHON_PATH), arguments, &link, &error)) {
        ADD_FAILURE() << error.toStdString();
        return QString();
    }
    return relay.device(PtyRelay::B);
}

void PeerTest::tell(const QString &line)
{
    EXPECT_EQ(peer.command(line), QStringLiteral("OK")) << line.toStdString();
}

// The values 1234 and 5678 for MW 0 of station 1 travel as "set hreg 3000 1234 5678 @1".
void PeerTest::setPeer(qint32 area, qint32 address, const QVector<qint32> &values, qint32 station)
{
    const TableRange range = TableRangeOf(area, address);
    tell(QStringLiteral("set %1 %2 %3")
             .arg(QLatin1String(range.table))
             .arg(range.first)
             .arg(ValuesText(values)) +
         StationSuffix(station));
}

// The answer is "OK" followed by the values, so the loop starts at word 1. Any other answer is a
// test failure and gives an empty vector.
QVector<qint32> PeerTest::peerValues(qint32 area, qint32 address, qint32 count, qint32 station)
{
    const TableRange range = TableRangeOf(area, address);
    const QString line =
        QStringLiteral("get %1 %2 %3").arg(QLatin1String(range.table)).arg(range.first).arg(count) +
        StationSuffix(station);
    const QString answer = peer.command(line);
    QStringList words = answer.split(QLatin1Char(' '));
    if (words.value(0) != QLatin1String("OK")) {
        ADD_FAILURE() << line.toStdString() << " -> " << answer.toStdString();
        return {};
    }
    QVector<qint32> values;
    for (qint32 i = 1; i < words.size(); ++i)
        values.append(words.at(i).toInt());
    return values;
}

// Asks the real driver directly, by the same address text and station a variable would use, so the
// result is what the driver's image holds now.
QVector<qint32> PeerTest::imageValues(qint32 area, qint32 address, qint32 count, qint32 station)
{
    QString text = AddressText(area, address);
    QByteArray data;
    EXPECT_EQ(observer->real().GetRegisterData(0, area, &text, station, &data, count), 1);
    return UnitsOf(data, area, count);
}

host::HostConfig PeerTest::serialConfig(const QString &device)
{
    host::HostConfig result;
    result.serial.device = device;
    result.serial.line.baud = 115200;
    result.retryLimit = 2;
    result.responseTimeoutMs = 2000; // generous: the slaves answer at once unless told not to
    result.turnaroundMs = 100;
    result.pollIntervalMs = 10;
    return result;
}

// Takes the timings from serialConfig and splits HOST:PORT at the colon.
host::HostConfig PeerTest::tcpConfig(const QString &address)
{
    host::HostConfig result = serialConfig(QString());
    result.linkType = host::LinkType::Tcp;
    result.tcp.host = address.section(QLatin1Char(':'), 0, 0);
    result.tcp.port = quint16(address.section(QLatin1Char(':'), 1).toUInt());
    result.tcp.line.baud = 115200;
    return result;
}

bool PeerTest::startHost(const host::HostConfig &hostConfig)
{
    config = hostConfig;
    QString error;
    if (!library.load(QStringLiteral(DRIVER_PATH), &error)) {
        ADD_FAILURE() << error.toStdString();
        return false;
    }
    // The host gets the observer's table of functions, so the observer must exist first.
    observer.reset(new ObservedDriver(library.api()));
    host.reset(new host::Host(observer->api(), config, host::MakeLink(config)));
    if (!host->setUp(&error) || !host->openLink(&error)) {
        ADD_FAILURE() << error.toStdString();
        return false;
    }
    // These lists run parallel to config.variables and start afresh with each host.
    readsOf.fill(0, config.variables.size());
    heldBefore.fill({}, config.variables.size());
    baseline.clear();
    for (const host::VariableConfig &v : config.variables)
        baseline.append(imageValues(v.area, v.offset, v.count,
                                    config.multiStation ? v.station : config.station));
    return true;
}

// Exchanges are compared with the server's present tables, so they are checked right after the
// turn that made them, before a later write can change the values. The checked counter lives on
// between turns, so none is compared twice.
void PeerTest::step()
{
    host->step();
    const QVector<Exchange> &log = exchanges();
    for (; checked < log.size(); ++checked)
        checkExchange(log.at(checked));
    if (watchImage)
        checkImage();
}

// The condition is tested before the deadline, so one that already holds succeeds without a turn.
// A recorded failure ends the wait early instead of letting it run to the limit.
bool PeerTest::stepUntil(const std::function<bool()> &condition, qint32 limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired() || HasFailure())
            return false;
        step();
    }
    return true;
}

// Waiting for 0 ms only polls the ticket, and TimedOut then means still pending; the turns in
// between carry the write out. A caller that gets TimedOut back knows the wait was given up.
host::Outcome PeerTest::settle(qint32 ticket)
{
    host::Outcome outcome;
    stepUntil([&] {
        outcome = host->wait(ticket, 0);
        return outcome.state != host::TicketState::TimedOut;
    });
    return outcome;
}

// A bit takes one byte, a word two with the low byte first: 777 goes out as 09 03. The count
// passed on is in units, not bytes.
host::Outcome PeerTest::writeUnits(const char *name, const QVector<qint32> &values)
{
    const qint32 at = index(name);
    QByteArray data;
    for (qint32 value : values) {
        data.append(char(value & 0xFF));
        if (!host::IsBitArea(config.variables.at(at).area))
            data.append(char((value >> 8) & 0xFF));
    }
    return settle(host->write(at, data, values.size()));
}

// An unknown name is a test failure, yet gives 0 so that callers can still index with it.
qint32 PeerTest::index(const char *name) const
{
    const qint32 at = host->find(QLatin1String(name));
    EXPECT_GE(at, 0) << name;
    return qMax(at, 0);
}

bool PeerTest::everyVariableRead(qint32 times) const
{
    for (qint32 i = 0; i < readsOf.size(); ++i) {
        // A broadcast read has no answer to count.
        const bool broadcast = config.multiStation && config.variables.at(i).station == 0;
        if (!broadcast && readsOf.at(i) < times)
            return false;
    }
    return true;
}

void PeerTest::checkExchange(const Exchange &exchange)
{
    // Only a successful exchange has a result to compare.
    if (exchange.status != StatusOk)
        return;
    const bool bits = host::IsBitArea(exchange.area);
    if (exchange.kind == 0) {
        if (exchange.station == 0)
            return; // a broadcast read has no answer and stores nothing
        // The answer came from the station asked, for this request.
        EXPECT_EQ(quint8(exchange.reply.at(0)), quint8(exchange.station))
            << Describe(exchange).toStdString();
        // A bit read counts bytes, so a count of 2 covers 16 bits; a word read counts words.
        const qint32 units = bits ? exchange.count * 8 : exchange.count;
        EXPECT_EQ(imageValues(exchange.area, exchange.address, units, exchange.station),
                  peerValues(exchange.area, exchange.address, units, exchange.station))
            << Describe(exchange).toStdString();
        // The end is exclusive and in address steps: two words from address 0 end at 4. A variable
        // counts as read only when it lies wholly inside, as one word at offset 2 does.
        const qint64 end = exchange.address + qint64(units) * (bits ? 1 : 2);
        for (qint32 i = 0; i < config.variables.size(); ++i) {
            const host::VariableConfig &v = config.variables.at(i);
            const qint64 variableEnd = v.offset + qint64(v.count) * (bits ? 1 : 2);
            if (v.area == exchange.area &&
                (!config.multiStation || v.station == exchange.station) &&
                v.offset >= exchange.address && variableEnd <= end)
                ++readsOf[i];
        }
        return;
    }
    // Unlike a read, a bit write counts single bits, so its count is used as it is.
    QVector<qint32> written = UnitsOf(exchange.data, exchange.area, exchange.count);
    // A register the slave keeps within a limit holds at most that.
    if (!bits) {
        // Limits are keyed by register number, not by driver address. With a limit of 100, a
        // written 777 is expected back as 100; without one the value is its own limit.
        const TableRange range = TableRangeOf(exchange.area, exchange.address);
        for (qint32 i = 0; i < written.size(); ++i)
            written[i] = qMin(written[i], peerLimits.value(range.first + i, written[i]));
    }
    const QVector<qint32> stations =
        exchange.station == 0 ? peerStations : QVector<qint32>{exchange.station};
    for (qint32 station : stations)
        EXPECT_EQ(peerValues(exchange.area, exchange.address, exchange.count, station), written)
            << "station " << station << ": " << Describe(exchange).toStdString();
}

void PeerTest::checkImage()
{
    for (qint32 i = 0; i < config.variables.size(); ++i) {
        const host::VariableConfig &v = config.variables.at(i);
        const qint32 station = config.multiStation ? v.station : config.station;
        if (station == 0)
            continue; // broadcast: no station to compare with
        // The server is asked before the image is read, so a value fetched in this very turn is
        // already in the history. Only changes are appended.
        const QVector<qint32> held = peerValues(v.area, v.offset, v.count, station);
        QVector<QVector<qint32>> &history = heldBefore[i];
        if (history.isEmpty() || history.last() != held)
            history.append(held);
        // The image may lag behind the PLC until the next poll, but it never
        // shows a value that the PLC did not hold.
        const QVector<qint32> image = imageValues(v.area, v.offset, v.count, station);
        if (image != baseline.at(i) && !history.contains(image))
            ADD_FAILURE() << v.name.toStdString() << " shows " << ValuesText(image).toStdString()
                          << ", the slave holds " << ValuesText(held).toStdString()
                          << "; last exchange "
                          << (exchanges().isEmpty() ? std::string("none")
                                                    : Describe(exchanges().last()).toStdString());
    }
}

// The host calls the driver through the observer, so it goes first; the server stops once nobody
// talks to it.
void PeerTest::TearDown()
{
    host.reset();
    observer.reset();
    peer.stop();
}

} // namespace integration
