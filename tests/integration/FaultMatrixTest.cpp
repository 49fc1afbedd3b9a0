// The fault matrix: one row per kind of fault a line shows, each against a
// real peer (the simulated PLC's fault injection, or a scripted slave for
// what it cannot do), over a pseudo-terminal or TCP. Station 1 is sound,
// station 2 has the fault; each has two poll blocks of the same shape
// (holding registers 0..1 and 50..51) and a register that is written while
// the line runs. Every row checks that
//  - no read taken as good put a value into the image that the PLC did not
//    hold, and no variable the line view calls good shows another value
//    than the PLC's (checked after every exchange and at the end);
//  - what the user reads for the faulty station names the fault;
//  - every write asked for was either confirmed by the PLC's reply (and is
//    in its tables) or reported failed, none left open, none reported done
//    that the PLC's own log does not have.
// How fast the sound station is polled meanwhile is measured in bench/.

#include "PeerFixture.h"

#include "runtime/LineHealth.h"
#include "runtime/LineView.h"

#include <QElapsedTimer>
#include <QSet>

#include <map>
#include <string>

namespace {

using namespace integration;
using host::TicketState;

enum class Peer { Plcsim, Scripted };
enum class Line { Pty, Tcp };

struct Row {
    const char *name;
    Peer peer;
    Line line;
    // Plcsim: a --fault rule for station 2; Scripted: its --fault kind.
    const char *fault;
    // What the faulty station's variables (or the link) must say at some
    // time, one of these.
    QStringList shown;
    qint32 retryLimit = 2;
    // The fault holds up the sound station as well: a server that never
    // answers, or the simulated PLC, which serves its stations one after
    // the other and so answers station 1 only after station 2's late reply.
    bool wholeLine = false;
};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

const QString NoReply = QStringLiteral("no reply");
const QString TooLate = QStringLiteral("reply too late");

class FaultMatrix : public PeerTest, public ::testing::WithParamInterface<Row> {
protected:
    // The scripted slave on a pseudo-terminal or TCP port of its own.
    QString startScripted(const Row &row)
    {
        peerStations = {1, 2};
        // "late:MS": a late reply by that many milliseconds.
        const QString kind = QString::fromLatin1(row.fault).section(QLatin1Char(':'), 0, 0);
        const QString lateMs = QString::fromLatin1(row.fault).section(QLatin1Char(':'), 1);
        QStringList arguments{QStringLiteral(SCRIPTED_PEER),
                              row.line == Line::Tcp ? QStringLiteral("--tcp")
                                                    : QStringLiteral("--pty"),
                              QStringLiteral("--stations"),
                              QStringLiteral("1,2"),
                              QStringLiteral("--fault"),
                              kind,
                              QStringLiteral("--fault-station"),
                              row.wholeLine ? QStringLiteral("0") : QStringLiteral("2")};
        if (!lateMs.isEmpty())
            arguments << QStringLiteral("--late-ms") << lateMs;
        QString link;
        QString error;
        if (!peer.start(QStringLiteral(PYTHON_PATH), arguments, &link, &error))
            ADD_FAILURE() << error.toStdString();
        return link;
    }

    QString startPeer(const Row &row)
    {
        if (row.peer == Peer::Scripted)
            return startScripted(row);
        QStringList arguments{QStringLiteral("--stations"), QStringLiteral("1,2")};
        if (row.line == Line::Tcp)
            arguments << QStringLiteral("--tcp") << QStringLiteral("0");
        else
            arguments << QStringLiteral("--pty");
        if (*row.fault) {
            arguments.append(QStringLiteral("--fault"));
            arguments.append(QLatin1String(row.fault));
        }
        return startPlcsim(arguments, {1, 2});
    }

    // A value the line view calls good is one the PLC holds (or held a
    // moment ago: it may have been written since); true when it is good.
    bool expectGoodIsThePlcs(const host::VariableView &variable)
    {
        if (variable.quality != host::Quality::Good)
            return false;
        const host::VariableConfig &declared = host->variable(host->find(variable.name));
        QVector<qint32> shown;
        for (double number : variable.numbers)
            shown.append(qint32(number));
        const QVector<qint32> held =
            peerValues(declared.area, declared.offset, declared.count, variable.station);
        QVector<QVector<qint32>> &history = heldOf[variable.name];
        if (history.isEmpty() || history.last() != held)
            history.append(held);
        QStringList heldText;
        for (qint32 unit : held)
            heldText.append(QString::number(unit));
        EXPECT_TRUE(history.contains(shown))
            << variable.name.toStdString() << " shown as good: " << variable.valueText.toStdString()
            << ", the PLC holds " << heldText.join(QLatin1Char(' ')).toStdString();
        return true;
    }
    std::map<QString, QVector<QVector<qint32>>> heldOf; // what each variable's PLC data was

    // The registers a write job puts its numbers in, by station.
    static constexpr qint32 WrittenRegister = 100;
};

TEST_P(FaultMatrix, NoWrongValueTheFaultNamedEveryWriteAccountedFor)
{
    const Row row = GetParam();
    const QString link = startPeer(row);
    ASSERT_FALSE(link.isEmpty());
    for (qint32 station : {1, 2}) {
        setPeer(AreaQW, 0, {station * 1000 + 1, station * 1000 + 2}, station);
        setPeer(AreaQW, 100, {station * 1000 + 51, station * 1000 + 52}, station);
    }
    host::HostConfig settings = row.line == Line::Tcp ? tcpConfig(link) : serialConfig(link);
    settings.multiStation = true;
    settings.responseTimeoutMs = 200;
    settings.retryLimit = row.retryLimit;
    settings.pollIntervalMs = 10;
    for (qint32 station : {1, 2}) {
        const std::string tag = std::to_string(station);
        settings.variables.append(PlcVariable(("A" + tag).c_str(), AreaQW, "0", 2, station));
        settings.variables.append(PlcVariable(("B" + tag).c_str(), AreaQW, "100", 2, station));
        settings.variables.append(PlcVariable(("W" + tag).c_str(), AreaQW, "200", 1, station));
    }
    // The driver's image takes a write when it is queued, and keeps it when
    // the write fails: the image may hold what the PLC never held. What is
    // watched here is what a user is shown as good.
    watchImage = false;
    ASSERT_TRUE(startHost(settings));
    host::LineHealth health(settings);
    host->addExchangeObserver(&health);
    host::LineViewer viewer(*host, health);

    // Writes: one to each station every 150 ms, each a number of its own.
    struct Asked {
        qint32 station, value, ticket;
        host::Outcome outcome;
        bool settled;
    };
    std::vector<Asked> asked;
    QSet<QString> said; // what the faulty station's variables and the link said
    QElapsedTimer clock;
    clock.start();
    qint64 nextWrite = 0;
    qint32 value = 1;
    const auto look = [&] {
        const host::LineView view = viewer.take();
        for (const host::VariableView &variable : view.variables) {
            if (variable.station == 2)
                said.insert(variable.statusText);
            expectGoodIsThePlcs(variable);
        }
        if (!view.linkError.isEmpty())
            said.insert(view.linkError);
        for (Asked &write : asked) {
            if (write.settled)
                continue;
            write.outcome = host->wait(write.ticket, 0);
            write.settled = write.outcome.state != TicketState::TimedOut;
        }
        if (clock.elapsed() >= nextWrite && clock.elapsed() < 2000) {
            nextWrite += 150;
            for (qint32 station : {1, 2}) {
                const qint32 number = value++;
                QByteArray data;
                data.append(char(number & 0xFF));
                data.append(char(number >> 8));
                asked.push_back({station, number,
                                 host->write(index(station == 1 ? "W1" : "W2"), data, 1),
                                 host::Outcome(), false});
            }
        }
    };
    // About 2.5 s of the line, with writes in its first 2 s; the sound
    // station polled all the while unless the fault takes the whole line.
    const bool ran = stepUntil([&] {
        look();
        return clock.elapsed() >= 2500;
    });
    ASSERT_TRUE(ran);
    // Every write settles: confirmed or failed, none left open.
    ASSERT_TRUE(stepUntil([&] {
        look();
        for (const Asked &write : asked) {
            if (!write.settled)
                return false;
        }
        return true;
    }));

    // At the end, too: every value called good is the PLC's.
    qint32 goodShown = 0;
    for (const host::VariableView &variable : viewer.take().variables)
        goodShown += expectGoodIsThePlcs(variable) ? 1 : 0;
    if (!row.wholeLine) {
        EXPECT_GE(readsOf.at(index("A1")), 5) << "the sound station was polled";
        EXPECT_GE(goodShown, 3);
    }

    // The fault is named.
    bool named = false;
    for (const QString &text : said) {
        for (const QString &fragment : row.shown)
            named = named || text.contains(fragment);
    }
    EXPECT_TRUE(named) << "shown: "
                       << QStringList(said.values()).join(QStringLiteral(" | ")).toStdString();

    // The writes against what the PLC holds: a confirmed write is the last
    // value it took or was overwritten by a later one to the same register.
    std::map<qint32, qint32> lastConfirmed;
    qint32 confirmed = 0;
    qint32 failed = 0;
    for (const Asked &write : asked) {
        if (write.outcome.state == TicketState::Done) {
            ++confirmed;
            lastConfirmed[write.station] = write.value;
        } else {
            ++failed;
        }
    }
    for (const auto &entry : lastConfirmed) {
        const qint32 held = peerValues(AreaQW, 2 * WrittenRegister, 1, entry.first).value(0, -1);
        EXPECT_GE(held, entry.second)
            << "station " << entry.first << ": a write confirmed is not in the PLC";
    }
    if (row.peer == Peer::Scripted) {
        // The scripted slave's own log of the writes it carried out. A write
        // the driver replaced in its queue by a newer one of the same
        // variable never goes out; it is done when that newer one is.
        const QStringList log =
            peer.command(QStringLiteral("writes")).mid(3).split(QLatin1Char(','));
        const auto arrived = [&](const Asked &write) {
            return log.contains(QStringLiteral("%1:%2=%3")
                                    .arg(write.station)
                                    .arg(WrittenRegister)
                                    .arg(write.value));
        };
        for (size_t i = 0; i < asked.size(); ++i) {
            const Asked &write = asked[i];
            if (write.outcome.state != TicketState::Done || arrived(write))
                continue;
            bool replaced = false;
            for (size_t later = i + 1; later < asked.size() && !replaced; ++later)
                replaced = asked[later].station == write.station &&
                           asked[later].outcome.state == TicketState::Done && arrived(asked[later]);
            EXPECT_TRUE(replaced) << "write " << write.value << " to station " << write.station
                                  << " done, not in the slave's log "
                                  << log.join(QLatin1Char(',')).toStdString();
        }
    }
    RecordProperty("writesAsked", qint32(asked.size()));
    RecordProperty("writesConfirmed", confirmed);
    RecordProperty("writesFailed", failed);
    EXPECT_EQ(confirmed + failed, qint32(asked.size()));
}

// What the user sees for each fault, as the table, --json and the results
// say it.
const QStringList BadCrc{QStringLiteral("bad CRC"), QStringLiteral("reply of")};

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrix,
    ::testing::Values(
        Row{"NoFault", Peer::Plcsim, Line::Pty, "", {QStringLiteral("ok")}},
        Row{"DeadStation", Peer::Plcsim, Line::Pty, "silent:station=2", {NoReply}},
        // Replies after the 200 ms time-out, within the watch (200 ms more).
        Row{"SlowAfterTheTimeout", Peer::Plcsim, Line::Pty, "late:ms=300:station=2", {TooLate}},
        // The report's case: retryLimit 0, two blocks of the same shape.
        Row{"SlowPlcOfTheReport", Peer::Plcsim, Line::Pty, "late:ms=300:station=2", {TooLate}, 0},
        // After the watch, and after twice the watch: waited out before
        // the station's next block goes out.
        Row{"SlowAfterTheWatch",
            Peer::Plcsim,
            Line::Pty,
            "late:ms=450:station=2",
            {TooLate, NoReply},
            2,
            true},
        Row{"SlowAfterTwiceTheWatch",
            Peer::Plcsim,
            Line::Pty,
            "late:ms=650:station=2",
            {TooLate, NoReply},
            2,
            true},
        // The same from a slave that is a device of its own: station 1
        // answers meanwhile. A reply later than the watch falls into the
        // next exchange (a retry, which it answers as well, or station 1's,
        // which it spoils: a reply from another station), as on a real bus.
        Row{"SlowDeviceAfterTheTimeout", Peer::Scripted, Line::Pty, "late:300", {TooLate}},
        Row{"SlowDeviceAfterTheWatch",
            Peer::Scripted,
            Line::Pty,
            "late:450",
            {TooLate, NoReply},
            2,
            true},
        Row{"SlowDeviceAfterTwiceTheWatch",
            Peer::Scripted,
            Line::Pty,
            "late:650",
            {TooLate, NoReply},
            2,
            true},
        Row{"BitNoise", Peer::Plcsim, Line::Pty, "bad-crc:every=2:station=2", BadCrc},
        Row{"ExceptionReply",
            Peer::Plcsim,
            Line::Pty,
            "exception:code=2:station=2",
            {QStringLiteral("exception 02 illegal data address")}},
        Row{"StrayBytesBefore",
            Peer::Plcsim,
            Line::Pty,
            "stray:at=before:n=3:station=2",
            {QStringLiteral("reply of"), QStringLiteral("bad CRC"),
             QStringLiteral("another station")}},
        Row{"ReplyForAnotherStation",
            Peer::Scripted,
            Line::Pty,
            "other-station",
            {QStringLiteral("reply from another station")}},
        Row{"ReplyForAnotherFunction",
            Peer::Scripted,
            Line::Pty,
            "other-function",
            {QStringLiteral("reply for another function")}},
        Row{"EchoOfTheRequest",
            Peer::Scripted,
            Line::Pty,
            "echo",
            {QStringLiteral("the request came back"), QStringLiteral("reply of")}},
        Row{"ShortReply", Peer::Scripted, Line::Pty, "short", {QStringLiteral("reply of")}},
        // The host reads the length it expects: the CRC is then wrong.
        Row{"LongReply", Peer::Scripted, Line::Pty, "long", BadCrc},
        Row{"ReplySplitAcrossManyReads",
            Peer::Scripted,
            Line::Pty,
            "split",
            {QStringLiteral("ok")}},
        Row{"FloodOfBytes",
            Peer::Scripted,
            Line::Pty,
            "flood",
            {QStringLiteral("line flooded"), QStringLiteral("reply of"), QStringLiteral("bad CRC")},
            2,
            true},
        Row{"DeadStationOverTcp", Peer::Plcsim, Line::Tcp, "silent:station=2", {NoReply}},
        Row{"SlowStationOverTcp", Peer::Plcsim, Line::Tcp, "late:ms=300:station=2", {TooLate}},
        Row{"TcpServerThatNeverAnswers",
            Peer::Scripted,
            Line::Tcp,
            "tcp-silent",
            {NoReply},
            2,
            true},
        Row{"TcpServerResetsMidFrame",
            Peer::Scripted,
            Line::Tcp,
            "tcp-reset",
            {QStringLiteral("failed"), QStringLiteral("reply of"), NoReply}},
        Row{"TcpServerRestarts",
            Peer::Scripted,
            Line::Tcp,
            "tcp-restart",
            {QStringLiteral("failed"), NoReply},
            2,
            true}),
    [](const ::testing::TestParamInfo<Row> &row) { return std::string(row.param.name); });

} // namespace
