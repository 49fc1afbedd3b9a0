// Faults against the simulated PLC: a silent station is retried and given up
// with the queues cleaned as the driver's rules say; replies that are
// corrupted, refused, late, broken up or surrounded by stray bytes never put
// a wrong value into the image.

#include "PeerFixture.h"

#include <QSet>

namespace {

using namespace integration;
using host::TicketState;

struct Sent {
    qint32 station;
    qint32 kind;
    qint32 status;
    bool operator==(const Sent &other) const
    {
        return station == other.station && kind == other.kind && status == other.status;
    }
};

std::ostream &operator<<(std::ostream &out, const Sent &sent)
{
    return out << "{station " << sent.station << (sent.kind == 1 ? " write" : " read") << " -> "
               << sent.status << "}";
}

QVector<Sent> Summary(const QVector<Exchange> &exchanges)
{
    QVector<Sent> result;
    for (const Exchange &exchange : exchanges)
        result.append({exchange.station, exchange.kind, exchange.status});
    return result;
}

// Queues a one-shot read through the driver's own export, so that it carries
// a tag of its own (the host's screens always use tag 0).
void QueueTaggedRead(const host::DriverApi &driver, qint32 area, const char *address, qint32 count,
                     qint32 tag)
{
    VarInfo request{};
    request.callerTag = tag;
    request.callerTag2 = 1000 + tag;
    request.linkId = 1;
    request.area = area;
    request.addressText = QLatin1String(address);
    request.count = count;
    request.station = 1;
    EXPECT_GT(driver.AddListOnceReadVar(&request, 0), 0);
}

using SilentStation = PeerTest;

TEST_F(SilentStation, AloneIsRetriedThenGivenUpWithBothQueuesCleared)
{
    const QString link =
        startPlcsim({QStringLiteral("--pty"), QStringLiteral("--fault"), QStringLiteral("silent")});
    ASSERT_FALSE(link.isEmpty());
    watchImage = false; // nothing answers; write-through alone fills the image
    host::HostConfig settings = serialConfig(link);
    settings.retryLimit = 2;
    settings.responseTimeoutMs = 300; // nobody ever answers in time here
    settings.backOffMs = 0;           // every request tried with its retries
    settings.variables = {PlcVariable("A", AreaMW, "0", 1), PlcVariable("B", AreaMW, "2", 1)};
    ASSERT_TRUE(startHost(settings));
    const QByteArray cyclic = QByteArray::fromHex("01030BB80002");

    // One-shot reads: the tagged one goes first, is sent three times and
    // given up with "no reply" plus its tag; the queue behind it is cleared.
    QueueTaggedRead(observer->real(), AreaMW, "2", 1, 5);
    const qint32 later = host->readOnce(index("A"));
    ASSERT_TRUE(stepUntil([&] { return exchanges().size() == 3; }));
    EXPECT_EQ(Summary(exchanges()),
              (QVector<Sent>{{1, 0, 0}, {1, 0, 0}, {1, 0, StatusNoReply + 5}}));
    for (const Exchange &exchange : exchanges())
        EXPECT_EQ(exchange.frame, exchanges().first().frame);
    EXPECT_EQ(exchanges().first().frame.left(6), QByteArray::fromHex("01030BB90001"));
    EXPECT_EQ(host->wait(later, 0).state, TicketState::Dropped);

    // Writes queued right after the give-up: the first one fails the same
    // way (the failure count started again), the second is never sent.
    const qint32 first = host->write(index("A"), QByteArray::fromHex("0500"), 1);
    const qint32 second = host->write(index("B"), QByteArray::fromHex("0600"), 1);
    ASSERT_TRUE(stepUntil([&] { return exchanges().size() == 6; }));
    EXPECT_EQ(Summary(exchanges().mid(3)),
              (QVector<Sent>{{1, 1, 0}, {1, 1, 0}, {1, 1, StatusNoReply}}));
    EXPECT_EQ(exchanges().at(3).frame.left(6), QByteArray::fromHex("01060BB80005"));
    const host::Outcome failed = host->wait(first, 0);
    EXPECT_EQ(failed.state, TicketState::Failed);
    EXPECT_EQ(failed.status, StatusNoReply);
    EXPECT_EQ(host->wait(second, 0).state, TicketState::Dropped);

    // The cyclic list stays: polling goes on, retried and given up in turn.
    ASSERT_TRUE(stepUntil([&] { return exchanges().size() == 10; }));
    EXPECT_EQ(Summary(exchanges().mid(6, 3)),
              (QVector<Sent>{{1, 0, 0}, {1, 0, 0}, {1, 0, StatusNoReply}}));
    for (const Exchange &exchange : exchanges().mid(6))
        EXPECT_EQ(exchange.frame.left(6), cyclic) << Describe(exchange).toStdString();
    EXPECT_EQ(peerValues(AreaMW, 0, 2, 1), (QVector<qint32>{0, 0}));
}

TEST_F(SilentStation, AmongSeveralLosesOnlyItsOwnQueuedWork)
{
    const QString link =
        startPlcsim({QStringLiteral("--pty"), QStringLiteral("--stations"), QStringLiteral("1,2,3"),
                     QStringLiteral("--fault"), QStringLiteral("silent:station=2")},
                    {1, 2, 3});
    ASSERT_FALSE(link.isEmpty());
    setPeer(AreaQW, 0, {11}, 1);
    setPeer(AreaQW, 0, {33}, 3);
    watchImage = false; // the silent station's image takes unconfirmed writes
    host::HostConfig settings = serialConfig(link);
    settings.multiStation = true;
    settings.retryLimit = 2;
    settings.responseTimeoutMs = 600;
    settings.variables = {
        PlcVariable("One", AreaQW, "0", 1, 1), PlcVariable("Two", AreaQW, "0", 1, 2),
        PlcVariable("Three", AreaQW, "0", 1, 3), PlcVariable("TwoToo", AreaMW, "0", 1, 2)};
    ASSERT_TRUE(startHost(settings));

    // Queued before the first exchange, in this order.
    const qint32 writeTwo = host->write(index("Two"), QByteArray::fromHex("1500"), 1);
    const qint32 writeOne = host->write(index("One"), QByteArray::fromHex("0c00"), 1);
    const qint32 writeTwoToo = host->write(index("TwoToo"), QByteArray::fromHex("1600"), 1);
    const qint32 writeThree = host->write(index("Three"), QByteArray::fromHex("2200"), 1);
    const qint32 readTwoToo = host->readOnce(index("TwoToo"));
    const qint32 readOne = host->readOnce(index("One"));
    const qint32 readThree = host->readOnce(index("Three"));

    ASSERT_TRUE(stepUntil([&] { return exchanges().size() >= 7; }));
    EXPECT_EQ(Summary(exchanges().mid(0, 7)),
              (QVector<Sent>{{2, 1, 0},
                             {2, 1, 0},
                             {2, 1, StatusNoReply}, // given up
                             {1, 1, StatusOk},
                             {3, 1, StatusOk}, // other stations' writes
                             {1, 0, StatusOk},
                             {3, 0, StatusOk}})); // and one-shot reads
    const host::Outcome failed = host->wait(writeTwo, 0);
    EXPECT_EQ(failed.state, TicketState::Failed);
    EXPECT_EQ(failed.status, StatusNoReply);
    EXPECT_EQ(host->wait(writeTwoToo, 0).state, TicketState::Dropped);
    EXPECT_EQ(host->wait(readTwoToo, 0).state, TicketState::Dropped);
    for (qint32 ticket : {writeOne, writeThree, readOne, readThree})
        EXPECT_EQ(host->wait(ticket, 0).state, TicketState::Done) << ticket;
    EXPECT_EQ(peerValues(AreaQW, 0, 1, 1), QVector<qint32>{12});
    EXPECT_EQ(peerValues(AreaQW, 0, 1, 3), QVector<qint32>{34});
    EXPECT_EQ(peerValues(AreaMW, 0, 1, 2), QVector<qint32>{0});
    // Nothing more was sent to the silent station but its cyclic reads.
    for (const Exchange &exchange : exchanges().mid(3)) {
        if (exchange.station == 2) {
            EXPECT_EQ(exchange.kind, 0) << Describe(exchange).toStdString();
        }
    }

    // The sound stations keep being polled between the silent one's tries.
    const QVector<qint32> reads = readsOf;
    ASSERT_TRUE(stepUntil(
        [&] { return readsOf.at(0) >= reads.at(0) + 2 && readsOf.at(2) >= reads.at(2) + 2; }));
    EXPECT_EQ(imageValues(AreaQW, 0, 1, 1), QVector<qint32>{12});
    EXPECT_EQ(imageValues(AreaQW, 0, 1, 3), QVector<qint32>{34});
    for (const Exchange &exchange : exchanges().mid(7)) {
        if (exchange.station == 2) {
            EXPECT_TRUE(exchange.status == StatusRetry || exchange.status == StatusNoReply)
                << Describe(exchange).toStdString();
        } else {
            EXPECT_EQ(exchange.status, StatusOk) << Describe(exchange).toStdString();
        }
    }
    EXPECT_EQ(host->lastStatus(index("One")), StatusOk);
    EXPECT_EQ(host->lastStatus(index("Three")), StatusOk);
}

struct Fault {
    const char *name;
    const char *option;
    const char *counter;      // the simulator's count of this fault
    QVector<qint32> failures; // final codes (retry limit 0) it may cause
    bool alwaysSeen;          // whether the first of them must show
    qint32 timeoutMs;         // the host's response time-out
};

void PrintTo(const Fault &fault, std::ostream *out)
{
    *out << fault.name << " (" << fault.option << ")";
}

qint64 FaultsApplied(host::Simulator &simulator, const char *counter)
{
    const QString stats = simulator.command(QStringLiteral("stats"));
    const QString key = QStringLiteral(" %1=").arg(QLatin1String(counter));
    const qint32 at = stats.indexOf(key);
    EXPECT_GE(at, 0) << stats.toStdString();
    return stats.mid(at + key.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
}

class BadReplies : public PeerTest, public ::testing::WithParamInterface<Fault> {};

// Every block has a 7-byte reply, so that a reply taken for another
// request's would fit it: only the checks keep it out of the image.
TEST_P(BadReplies, NeverPutAWrongValueIntoTheImage)
{
    const Fault fault = GetParam();
    const QString link = startPlcsim(
        {QStringLiteral("--pty"), QStringLiteral("--fault"), QLatin1String(fault.option)});
    ASSERT_FALSE(link.isEmpty());
    setPeer(AreaQX, 0, {1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0}, 1);
    setPeer(AreaIW, 0, {2222}, 1);
    setPeer(AreaQW, 0, {1111}, 1);
    setPeer(AreaMW, 0, {3333}, 1);
    host::HostConfig settings = serialConfig(link);
    settings.retryLimit = 0; // every failure is final and shows its code
    settings.backOffMs = 0;  // and a station silent once is not held off
    settings.responseTimeoutMs = fault.timeoutMs;
    settings.variables = {
        PlcVariable("Bits", AreaQX, "0.0", 16), PlcVariable("Analog", AreaIW, "0", 1),
        PlcVariable("Hold", AreaQW, "0", 1), PlcVariable("Recipe", AreaMW, "0", 1)};
    ASSERT_TRUE(startHost(settings));

    ASSERT_TRUE(stepUntil([&] { return everyVariableRead(4); }));
    QSet<qint32> seen;
    for (const Exchange &exchange : exchanges())
        seen.insert(exchange.status);
    for (qint32 code : seen)
        EXPECT_TRUE(code == StatusOk || fault.failures.contains(code)) << "status " << code;
    // The fault did happen, and was seen as the failure it is.
    EXPECT_GT(FaultsApplied(peer, fault.counter), 0);
    if (fault.alwaysSeen) {
        EXPECT_TRUE(seen.contains(fault.failures.first()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadReplies,
    ::testing::Values(
        Fault{"CorruptedCrc", "bad-crc:every=3", "bad-crc", {StatusBadReply}, true, 1000},
        Fault{"ExceptionReply",
              "exception:code=2:every=3",
              "exception",
              {StatusBadLength},
              true,
              1000},
        // Answered after the host's time-out (300 ms), within its watch for a
        // late reply (the time-out): a reply of the length the next
        // request's reply has, which must not be taken for it.
        Fault{"LateReply",
              "late:ms=380:every=3",
              "late",
              {StatusNoReply, StatusBadReply, StatusBadLength},
              true,
              300},
        Fault{"StrayBytesBefore",
              "stray:at=before:n=3:every=3",
              "stray",
              {StatusBadReply},
              true,
              1000},
        // Drained before the next request goes out (or spoiling its reply).
        Fault{"StrayBytesAfter",
              "stray:at=after:n=3:every=3",
              "stray",
              {StatusBadReply},
              false,
              1000},
        // The rest comes after the host has ended the reply on silence.
        Fault{"ReplyBrokenByAPause",
              "pause:ms=100:every=3",
              "pause",
              {StatusBadLength, StatusBadReply},
              true,
              1000}),
    [](const ::testing::TestParamInfo<Fault> &fault) { return std::string(fault.param.name); });

} // namespace
