// How the host keeps a real line moving when stations fail, against the
// simulated PLC: a silent station is backed off and probed while the live one
// is polled at its pace, a line that loses one reply in 25 gives nothing up,
// and the poll period spaces the passes over the cyclic list.

#include "PeerFixture.h"

#include <QElapsedTimer>

namespace {

using namespace integration;

// What the line loop reported of each exchange.
struct LineLog : host::ExchangeObserver {
    struct Entry {
        qint32 station;
        qint32 address;
        bool transmitted;
        qint32 status;
        qint64 sentNs;
    };
    void exchanged(const host::ExchangeEvent &event) override
    {
        entries.append(Entry{event.request.scope.station, event.request.scope.address,
                             event.transmitted, event.result.status, event.sentNs});
    }
    QVector<Entry> sentTo(qint32 station) const
    {
        QVector<Entry> result;
        for (const Entry &entry : entries) {
            if (entry.station == station && entry.transmitted)
                result.append(entry);
        }
        return result;
    }
    QVector<Entry> entries;
};

qint64 PeerCount(host::Simulator &simulator, const char *counter)
{
    const QString stats = simulator.command(QStringLiteral("stats"));
    const QString key = QStringLiteral(" %1=").arg(QLatin1String(counter));
    const qint32 at = stats.indexOf(key);
    EXPECT_GE(at, 0) << stats.toStdString();
    return stats.mid(at + key.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
}

using DeadStation = PeerTest;

TEST_F(DeadStation, IsBackedOffAndProbedWhileTheLiveOneKeepsItsPace)
{
    const QString link =
        startPlcsim({QStringLiteral("--pty"), QStringLiteral("--stations"), QStringLiteral("1,2"),
                     QStringLiteral("--fault"), QStringLiteral("silent:station=2")},
                    {1, 2});
    ASSERT_FALSE(link.isEmpty());
    watchImage = false; // the write puts its value into the dead station's image
    host::HostConfig settings = serialConfig(link);
    settings.multiStation = true;
    settings.retryLimit = 1;
    settings.responseTimeoutMs = 100;
    settings.pollIntervalMs = 0;
    settings.backOffMs = 300;
    settings.backOffMaxMs = 1200;
    settings.variables = {PlcVariable("Live", AreaMW, "0", 1, 1),
                          PlcVariable("Dead", AreaMW, "0", 1, 2)};
    ASSERT_TRUE(startHost(settings));
    LineLog log;
    host->addExchangeObserver(&log);
    const qint32 dead = index("Dead");
    const qint32 write = host->write(dead, QByteArray::fromHex("0100"), 1);

    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(stepUntil([&] { return elapsed.elapsed() > 4000; }));

    // The dead station on the line: the write queued for it and its retry,
    // then one probe after each back-off time, 0.3 s doubling to the limit.
    const QVector<LineLog::Entry> tries = log.sentTo(2);
    ASSERT_GE(tries.size(), 5);
    EXPECT_EQ(PeerCount(peer, "silent"), tries.size()); // what the slave received
    EXPECT_EQ(tries[0].status, StatusRetry);
    const qint64 backOffs[] = {300, 600, 1200, 1200};
    for (qint32 i = 2; i < tries.size(); ++i) {
        const qint64 gapMs = (tries[i].sentNs - tries[i - 1].sentNs) / host::NsPerMs;
        EXPECT_GE(gapMs, backOffs[qMin(i - 2, 3)]) << "probe " << i - 1;
        EXPECT_EQ(tries[i].status, StatusNoReply) << "one try per probe";
    }
    for (const LineLog::Entry &entry : log.entries) {
        if (entry.station == 2 && !entry.transmitted) {
            EXPECT_EQ(entry.status, StatusNoReply);
        }
    }
    // The write went first and was the request given up; the live station
    // was read all along, and the dead one shows as backed off.
    EXPECT_EQ(tries[0].address, 0);
    EXPECT_EQ(host->wait(write, 0).state, host::TicketState::Failed);
    EXPECT_GT(log.sentTo(1).size(), 10 * tries.size());
    EXPECT_EQ(host->lastStatus(index("Live")), StatusOk);
    EXPECT_FALSE(host->hasBeenRead(dead));
    const QVector<host::StationReport> stations = host->stations();
    ASSERT_EQ(stations.size(), 2);
    EXPECT_EQ(stations[0].state, host::StationState::Ok);
    EXPECT_EQ(stations[1].state, host::StationState::BackedOff);
    EXPECT_LE(stations[1].nextProbeInNs, 1200 * host::NsPerMs);
    EXPECT_EQ(host->wait(host->readOnce(dead), 0).state, host::TicketState::BackedOff);
}

using LossyLine = PeerTest;

// One reply in 25 lost: with retries counted per request, every loss is
// retried and none ends in a give-up (which would drop queued writes).
TEST_F(LossyLine, LosingOneReplyIn25GivesNothingUp)
{
    const QString link = startPlcsim(
        {QStringLiteral("--pty"), QStringLiteral("--fault"), QStringLiteral("silent:every=25")});
    ASSERT_FALSE(link.isEmpty());
    host::HostConfig settings = serialConfig(link);
    settings.retryLimit = 2;
    settings.responseTimeoutMs = 50;
    settings.pollIntervalMs = 0;
    settings.variables = {PlcVariable("A", AreaMW, "0", 2), PlcVariable("B", AreaQW, "0", 1),
                          PlcVariable("C", AreaQX, "0.0", 8)};
    ASSERT_TRUE(startHost(settings));
    ASSERT_TRUE(stepUntil([&] { return exchanges().size() >= 600; }, 60000));
    EXPECT_GE(PeerCount(peer, "silent"), 20);
    const host::Counters counters = host->counters();
    EXPECT_GE(counters.retries, 20u);
    EXPECT_EQ(counters.failures, 0u);
    for (const Exchange &exchange : exchanges())
        EXPECT_TRUE(exchange.status == StatusOk || exchange.status == StatusRetry)
            << Describe(exchange).toStdString();
}

using PollPeriod = PeerTest;

// The cyclic list is served once per period, however fast the slave answers.
TEST_F(PollPeriod, SpacesThePassesOverTheCyclicList)
{
    const QString link = startPlcsim({QStringLiteral("--pty")});
    ASSERT_FALSE(link.isEmpty());
    host::HostConfig settings = serialConfig(link);
    settings.pollIntervalMs = 150;
    settings.variables = {PlcVariable("A", AreaMW, "0", 1), PlcVariable("B", AreaQW, "0", 1)};
    ASSERT_TRUE(startHost(settings));
    ASSERT_EQ(host->blockCount(), 2);
    LineLog log;
    host->addExchangeObserver(&log);
    ASSERT_TRUE(stepUntil([&] { return host->counters().cycles >= 6; }));
    ASSERT_GE(log.entries.size(), 12);
    // Two exchanges a pass, each pass begun a period after the one before.
    EXPECT_EQ(log.entries.size(), 2 * qint32(host->counters().cycles));
    for (qint32 i = 2; i + 1 < log.entries.size(); i += 2) {
        EXPECT_EQ(log.entries[i].address, log.entries[0].address);
        const qint64 gapNs = log.entries[i].sentNs - log.entries[i - 2].sentNs;
        EXPECT_GE(gapNs, 149 * host::NsPerMs) << "pass " << i / 2;
    }
}

} // namespace
