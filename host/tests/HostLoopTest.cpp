// The host's communication loop and screen access against a driver double:
// what the host hands the driver, how it counts, and how the screens learn
// what became of their writes and one-shot reads.

#include "FakeDriver.h"
#include "FakeLink.h"
#include "ReferenceCrc.h"
#include "TestVariable.h"
#include "runtime/Host.h"
#include "runtime/LineHealth.h"
#include "runtime/LineView.h"
#include "runtime/Status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace hosttest;
using host::NsPerMs;
using host::TicketState;

class HostLoopTest : public ::testing::Test {
protected:
    HostLoopTest()
    {
        config.maxWords = 2;
        config.station = 3;
        config.retryLimit = 2;
        config.responseTimeoutMs = 100;
        config.turnaroundMs = 20;
        config.pollIntervalMs = 50;
        config.silence = false;
        config.variables = {
            PlcVariable("Speed", AreaMW, "0", 2), PlcVariable("Level", AreaMW, "10", 1),
            PlcVariable("Lamp", AreaQX, "1.2", 3), PlcVariable("Far", AreaMW, "100", 1)};
    }

    // Builds and sets up the host; the scripted link stays reachable.
    std::unique_ptr<host::Host> makeHost()
    {
        auto scripted = std::unique_ptr<ScriptedLink>(new ScriptedLink(clock, config.serial.line));
        link = scripted.get();
        std::unique_ptr<host::Host> result(
            new host::Host(driver.api(), config, std::move(scripted), &clock));
        QString error;
        EXPECT_TRUE(result->setUp(&error)) << error.toStdString();
        return result;
    }

    // One exchange per result, each answered with a short reply.
    void exchange(host::Host &host, const QList<VarInfo> &results)
    {
        for (const VarInfo &result : results) {
            driver.requests.append(MakeRequest(request, 5));
            driver.results.append(result);
            link->answerNext({{NsPerMs, Bytes({1, 2, 3, 4, 5})}});
            host.step();
        }
    }

    qint32 word(host::Host &host, ComInfo::Word at) { return host.record().words[at]; }

    // A request of the cyclic list (or a write) for a station.
    ComRequest stationRequest(qint32 station, qint32 kind = 0, qint32 callerTag2 = -1)
    {
        ComRequest result = MakeRequest(request, 7);
        result.var.station = station;
        result.var.requestKind = kind;
        result.var.callerTag2 = callerTag2;
        return result;
    }

    // Steps until the driver has handed out every scripted result.
    void drain(host::Host &host)
    {
        for (qint32 i = 0; i < 100 && !driver.results.isEmpty(); ++i)
            host.step();
        EXPECT_TRUE(driver.results.isEmpty());
    }

    FakeDriver driver;
    FakeClock clock;
    host::HostConfig config;
    ScriptedLink *link = nullptr;
    const QByteArray request = Bytes({0x03, 0x03, 0x00, 0x00, 0x00, 0x01, 0x85, 0xE8});
};

TEST_F(HostLoopTest, SetUpHandsTheDriverTheRecordTheStatusFunctionAndTheVariables)
{
    config.descriptorFrames = true;
    auto host = makeHost();
    ASSERT_EQ(driver.info, &host->record());
    EXPECT_EQ(driver.status, &host::Host::statusFunction);
    EXPECT_EQ(word(*host, ComInfo::maxWords), 2);
    EXPECT_EQ(word(*host, ComInfo::defaultStation), 3);
    EXPECT_EQ(word(*host, ComInfo::retryLimit), 2);
    EXPECT_EQ(word(*host, ComInfo::multiStation), 0);
    EXPECT_EQ(word(*host, ComInfo::descriptorFrames), 1);
    EXPECT_EQ(word(*host, ComInfo::runMode), 2);
    EXPECT_NE(word(*host, ComInfo::callbackTag), 0);

    ASSERT_EQ(driver.hostVars.size(), 4);
    const HostVar &lamp = driver.hostVars[2];
    EXPECT_EQ(lamp.area, AreaQX);
    EXPECT_EQ(lamp.station, 3); // single-station: the default station
    EXPECT_EQ(lamp.addressText, QStringLiteral("1.2"));
    EXPECT_EQ(lamp.label, QStringLiteral("Lamp"));
    EXPECT_EQ(lamp.count, 3);
}

TEST_F(HostLoopTest, MultiStationVariablesCarryTheirOwnStations)
{
    config.multiStation = true;
    config.variables = {PlcVariable("A", AreaMW, "0", 1, 7), PlcVariable("B", AreaIX, "0.0", 1, 9)};
    auto host = makeHost();
    ASSERT_EQ(driver.hostVars.size(), 2);
    EXPECT_EQ(driver.hostVars[0].station, 7);
    EXPECT_EQ(driver.hostVars[1].station, 9);
    EXPECT_EQ(word(*host, ComInfo::multiStation), 1);
}

TEST_F(HostLoopTest, NothingToSendIdlesForThePollIntervalAndCountsTheCycle)
{
    auto host = makeHost();
    host->step();
    EXPECT_EQ(clock.idles, QVector<qint64>{50 * NsPerMs});
    EXPECT_TRUE(link->log.isEmpty());
    EXPECT_TRUE(driver.replies.isEmpty());
    EXPECT_EQ(host->counters().cycles, 1u);
    EXPECT_EQ(word(*host, ComInfo::cycleDone), 0); // lowered to see the next one
}

TEST_F(HostLoopTest, EachExchangeHandsWhatArrivedToTheDriver)
{
    auto host = makeHost();
    const QByteArray reply = Bytes({0x03, 0x03, 0x02, 0x12, 0x34, 0x41, 0x2B});
    driver.requests.append(MakeRequest(request, reply.size()));
    link->answerNext({{2 * NsPerMs, reply}});
    host->step();
    EXPECT_EQ(link->written, QList<QByteArray>{request});
    EXPECT_EQ(driver.replies, QList<QByteArray>{reply});

    // A broadcast: nothing is read, DataCom hears of 0 bytes after the turnaround.
    driver.requests.append(MakeRequest(Bytes({0x00, 0x06, 0x00, 0x01, 0x00, 0x05, 0x18, 0x18}), 0));
    const qint64 before = clock.time;
    host->step();
    ASSERT_EQ(driver.replies.size(), 2);
    EXPECT_TRUE(driver.replies[1].isEmpty());
    EXPECT_GE(clock.time - before, 20 * NsPerMs);
    EXPECT_EQ(host->counters().exchanges, 2u);
}

// Bytes that cannot be the reply never reach the driver: the read request
// heard back from the line, and a write's confirmation of another value. The
// driver is handed none of them and fails the exchange; a genuine reply of
// the same length is handed over whole.
TEST_F(HostLoopTest, BytesThatAreNotTheReplyAreKeptFromTheDriver)
{
    auto host = makeHost();
    // A read of 24 coils: its reply is eight bytes, as long as the request.
    const QByteArray coilRead = vtest::WithCrc({0x03, 0x01, 0x00, 0x00, 0x00, 0x18});
    const QByteArray coilData = vtest::WithCrc({0x03, 0x01, 0x03, 0xA5, 0x00, 0x0F});
    const QByteArray write = vtest::WithCrc({0x03, 0x06, 0x00, 0x0A, 0x12, 0x34});
    const QByteArray otherValue = vtest::WithCrc({0x03, 0x06, 0x00, 0x0A, 0x12, 0x35});
    const struct {
        const char *name;
        QByteArray frame;
        qint32 kind;
        QByteArray answer;
        bool handed;
    } cases[] = {
        {"read echoed", coilRead, 0, coilRead, false},
        {"read answered", coilRead, 0, coilData, true},
        {"write confirmed", write, 1, write, true},
        {"write confirmed with another value", write, 1, otherValue, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ComRequest sent = MakeRequest(c.frame, 8);
        sent.var.requestKind = c.kind;
        driver.requests.append(sent);
        link->answerNext({{NsPerMs, c.answer}});
        host->step();
        ASSERT_FALSE(driver.replies.isEmpty());
        EXPECT_EQ(driver.replies.last(), c.handed ? c.answer : QByteArray());
    }
}

TEST_F(HostLoopTest, CountersAndVariableStatusesFollowTheResults)
{
    auto host = makeHost();
    exchange(*host, {MakeResult(StatusRetry, AreaMW, 0, 6),
                     MakeResult(StatusNoReply, AreaMW, 0, 6), // bytes 0..11: Speed, Level
                     MakeResult(StatusOk, AreaQX, 8, 1)});    // bits 8..15: Lamp
    const host::Counters counters = host->counters();
    EXPECT_EQ(counters.exchanges, 3u);
    EXPECT_EQ(counters.retries, 1u);
    EXPECT_EQ(counters.failures, 1u);
    EXPECT_EQ(host->lastStatus(host->find(QStringLiteral("Speed"))), StatusNoReply);
    EXPECT_EQ(host->lastStatus(host->find(QStringLiteral("Level"))), StatusNoReply);
    EXPECT_EQ(host->lastStatus(host->find(QStringLiteral("Lamp"))), StatusOk);
    EXPECT_EQ(host->lastStatus(host->find(QStringLiteral("Far"))), host::NoStatus);

    // A write of one bit reaches only the variable holding it.
    exchange(*host, {MakeResult(StatusBadReply + 2, AreaQX, 12, 1, 1)});
    EXPECT_EQ(host->lastStatus(host->find(QStringLiteral("Lamp"))), StatusBadReply + 2);
    EXPECT_EQ(host::StatusText(StatusBadReply + 2), QStringLiteral("bad reply +2"));
}

// A cycle is the host's pass over the cyclic list, every block attempted
// once: it goes on while a block fails. The driver's cycleDone, which a
// failure resets, is counted beside it.
TEST_F(HostLoopTest, CyclesCountThePassesOverTheCyclicListAnsweredOrNot)
{
    driver.blocks = 2;
    config.pollIntervalMs = 0;
    auto host = makeHost();
    driver.duringDataCom = [&] {
        if (driver.resultVar.status == StatusOk && driver.resultVar.area == AreaQX)
            driver.info->words[ComInfo::cycleDone] = 1;
    };
    exchange(*host,
             {MakeResult(StatusOk, AreaMW, 0, 6), MakeResult(StatusOk, AreaQX, 8, 1),
              MakeResult(StatusNoReply, AreaMW, 0, 6), MakeResult(StatusBadLength, AreaQX, 8, 1),
              MakeResult(StatusRetry, AreaMW, 0, 6), MakeResult(StatusOk, AreaMW, 0, 6)});
    EXPECT_EQ(host->counters().cycles, 2u);
    EXPECT_EQ(host->counters().driverCycles, 1u);
    EXPECT_EQ(word(*host, ComInfo::cycleDone), 0);
    // Writes and one-shot reads are not blocks of the pass.
    exchange(*host, {MakeResult(StatusOk, AreaQX, 10, 1, 1, 7),
                     MakeResult(StatusOk, AreaMW, 100, 1, 0, 8)});
    EXPECT_EQ(host->counters().cycles, 2u);
    exchange(*host, {MakeResult(StatusOk, AreaQX, 8, 1)});
    EXPECT_EQ(host->counters().cycles, 3u);
}

TEST_F(HostLoopTest, WriteIsDoneWhenEveryRequestOfItIsConfirmed)
{
    auto host = makeHost();
    const qint32 lamp = host->find(QStringLiteral("Lamp"));
    const qint32 ticket = host->write(lamp, Bytes({1, 0, 1}), 3);
    ASSERT_EQ(driver.writes.size(), 1);
    const VarInfo &queued = driver.writes[0];
    EXPECT_EQ(queued.label, QStringLiteral("Lamp"));
    EXPECT_EQ(queued.area, AreaQX);
    EXPECT_EQ(queued.addressText, QStringLiteral("1.2"));
    EXPECT_EQ(queued.station, 3);
    EXPECT_EQ(queued.data, Bytes({1, 0, 1}));
    EXPECT_EQ(queued.count, 3);
    EXPECT_EQ(queued.callerTag, 0);
    EXPECT_EQ(queued.callerTag2, ticket);

    // One request per bit: the third confirmation completes the write.
    exchange(*host,
             {MakeResult(1, AreaQX, 10, 1, 1, ticket), MakeResult(1, AreaQX, 11, 1, 1, ticket)});
    EXPECT_EQ(host->wait(ticket, 0).state, TicketState::TimedOut);
    exchange(*host, {MakeResult(1, AreaQX, 12, 1, 1, ticket)});
    const host::Outcome outcome = host->wait(ticket, 0);
    EXPECT_EQ(outcome.state, TicketState::Done);
    EXPECT_EQ(outcome.status, StatusOk);
}

TEST_F(HostLoopTest, NewerWriteOfTheSameVariableSettlesTheOlderOne)
{
    auto host = makeHost();
    const qint32 speed = host->find(QStringLiteral("Speed"));
    const qint32 older = host->write(speed, Bytes({1, 0, 2, 0}), 2);
    const qint32 newer = host->write(speed, Bytes({3, 0, 4, 0}), 2);
    // The driver replaced the waiting write with the newer one.
    exchange(*host, {MakeResult(1, AreaMW, 0, 2, 1, newer)});
    EXPECT_EQ(host->wait(newer, 0).state, TicketState::Done);
    EXPECT_EQ(host->wait(older, 0).state, TicketState::Done);
}

// The driver replaces a waiting request of a write by the same request of a
// newer one. A newer write that takes the place of one request of an older,
// longer one settles only that request of it: the older write is done when
// its own other requests are confirmed too, not before.
TEST_F(HostLoopTest, AWriteOvertakenInPartWaitsForItsOtherRequests)
{
    auto host = makeHost();
    const qint32 speed = host->find(QStringLiteral("Speed")); // MW 0, maxWords 2
    const qint32 longer = host->write(speed, Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5, 0}), 5);
    const qint32 shorter = host->write(speed, Bytes({6, 0, 7, 0}), 2);
    // Requests (0, 2), (4, 2), (8, 1); the newer write took (0, 2).
    exchange(*host, {MakeResult(1, AreaMW, 0, 2, 1, shorter)});
    EXPECT_EQ(host->wait(shorter, 0).state, TicketState::Done);
    EXPECT_EQ(host->wait(longer, 0).state, TicketState::TimedOut);
    exchange(*host, {MakeResult(1, AreaMW, 4, 2, 1, longer)});
    EXPECT_EQ(host->wait(longer, 0).state, TicketState::TimedOut);
    exchange(*host, {MakeResult(1, AreaMW, 8, 1, 1, longer)});
    EXPECT_EQ(host->wait(longer, 0).state, TicketState::Done);
}

// A write that fails says which of its requests the PLC confirmed.
TEST_F(HostLoopTest, AFailedWriteTellsWhichOfItsRequestsWereConfirmed)
{
    auto host = makeHost();
    const qint32 ticket = host->write(0, Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5, 0}), 5);
    exchange(*host, {MakeResult(1, AreaMW, 0, 2, 1, ticket),
                     MakeResult(StatusNoReply, AreaMW, 4, 2, 1, ticket, 3)});
    const host::Outcome outcome = host->wait(ticket, 0);
    EXPECT_EQ(outcome.state, TicketState::Failed);
    EXPECT_EQ(outcome.status, StatusNoReply);
    ASSERT_EQ(outcome.chunks.size(), 3);
    const qint32 addresses[] = {0, 4, 8};
    const qint32 counts[] = {2, 2, 1};
    for (qint32 i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome.chunks[i].address, addresses[i]) << i;
        EXPECT_EQ(outcome.chunks[i].count, counts[i]) << i;
        EXPECT_EQ(outcome.chunks[i].confirmed, i == 0) << i;
    }
}

// With 255 one-shot reads waiting the driver drops a new write, and a queue
// size that did not grow is the only sign of it: the host refuses the write
// at once instead of waiting out its time-out. The write goes to the driver
// again once a read has left its queue, or a request given up has emptied it
// (in multi-station mode, the failed station's reads only).
TEST_F(HostLoopTest, AWriteIsRefusedAtOnceWhileOneShotReadsFillTheDriversQueue)
{
    struct Case {
        const char *name;
        bool multi;
        VarInfo ending; // the result of the exchange that ends
        bool reopens;
    };
    const Case cases[] = {
        {"a read ends", false, MakeResult(StatusOk, AreaMW, 2, 1, 0, 1, 2), true},
        {"a poll is given up", false, MakeResult(StatusNoReply, AreaMW, 0, 1, 0, -1, 1), true},
        {"a poll succeeds", false, MakeResult(StatusOk, AreaMW, 0, 1, 0, -1, 1), false},
        {"the reads' station fails", true, MakeResult(StatusNoReply, AreaMW, 2, 1, 1, 7, 2), true},
        {"another station fails", true, MakeResult(StatusNoReply, AreaMW, 0, 1, 0, -1, 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        config.multiStation = c.multi;
        config.station = 2;
        config.variables = {PlcVariable("A", AreaMW, "0", 1, 1),
                            PlcVariable("B", AreaMW, "2", 1, 2)};
        auto host = makeHost();
        for (qint32 i = 0; i < host::WriteGateOnceReads; ++i)
            host->readOnce(1);
        driver.writes.clear();
        const qint32 refused = host->write(1, Bytes({1, 0}), 1);
        EXPECT_EQ(host->wait(refused, 0).state, TicketState::Refused);
        EXPECT_TRUE(driver.writes.isEmpty());

        exchange(*host, {c.ending});
        const qint32 ticket = host->write(1, Bytes({1, 0}), 1);
        EXPECT_EQ(host->wait(ticket, 0).state,
                  c.reopens ? TicketState::TimedOut : TicketState::Refused);
        EXPECT_EQ(driver.writes.size(), c.reopens ? 1 : 0);
    }
}

// A write to be read back: the one-shot read of the range written is queued
// only once the PLC confirmed the write, by the caller that waits; the write
// is done when the image then holds what was written, and says what went
// wrong otherwise. A time-out on the way keeps the step reached.
TEST_F(HostLoopTest, AWriteReadBackIsDoneWhenThePlcHoldsWhatWasWritten)
{
    struct Case {
        const char *name;
        qint32 readOutcome; // of the status function: 1 done, 2 failed
        QByteArray image;   // what the read back put into the image
        TicketState state;
        qint32 status;
    };
    const Case cases[] = {
        {"as written", 1, Bytes({5, 0, 6, 0}), TicketState::Done, StatusOk},
        {"other values", 1, Bytes({5, 0, 9, 0}), TicketState::ReadsBack, StatusOk},
        {"read failed", 2, QByteArray(), TicketState::NotReadBack, StatusNoReply},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto host = makeHost();
        driver.onceReads.clear();
        const qint32 speed = host->find(QStringLiteral("Speed")); // MW 0, 2 words
        const qint32 ticket =
            host->write(speed, Bytes({5, 0, 6, 0}), 2, host::Host::WriteCheck::ReadBack);
        EXPECT_EQ(host->wait(ticket, 0).state, TicketState::TimedOut);
        EXPECT_TRUE(driver.onceReads.isEmpty()) << "read back before the PLC confirmed";

        exchange(*host, {MakeResult(1, AreaMW, 0, 2, 1, ticket)});
        EXPECT_EQ(host->wait(ticket, 0).state, TicketState::TimedOut);
        ASSERT_EQ(driver.onceReads.size(), 1);
        const VarInfo read = driver.onceReads.first();
        EXPECT_EQ(read.addressText, QStringLiteral("0"));
        EXPECT_EQ(read.count, 2);
        EXPECT_EQ(host->wait(ticket, 0).state, TicketState::TimedOut);
        EXPECT_EQ(driver.onceReads.size(), 1) << "the read back is queued once";

        driver.image = c.image;
        driver.duringDataCom = [&] {
            driver.status(driver.info->words[ComInfo::callbackTag], 0, read.callerTag2,
                          c.readOutcome);
        };
        exchange(*host, {MakeResult(c.status, AreaMW, 0, 2, 0, read.callerTag2)});
        driver.duringDataCom = nullptr;
        const host::Outcome outcome = host->wait(ticket, 0);
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.status, c.status);
    }
}

// The driver's one-shot read queue holds 1024 requests and drops any beyond
// without a word: the host refuses a read that would not fit at once.
TEST_F(HostLoopTest, AOneShotReadBeyondTheDriversQueueIsRefusedAtOnce)
{
    auto host = makeHost();
    const qint32 far = host->find(QStringLiteral("Far")); // one request each
    for (qint32 i = 0; i < host::OnceReadQueueLimit; ++i)
        host->readOnce(far);
    ASSERT_EQ(driver.onceReads.size(), host::OnceReadQueueLimit);
    const qint32 ticket = host->readOnce(far);
    EXPECT_EQ(host->wait(ticket, 0).state, TicketState::Refused);
    EXPECT_EQ(driver.onceReads.size(), host::OnceReadQueueLimit);
}

// A screen's large write takes the driver a while to queue; the
// communication thread must go on exchanging meanwhile, and may already
// confirm the parts sent.
TEST_F(HostLoopTest, ExchangesGoOnWhileAWriteIsBeingQueued)
{
    auto host = makeHost();
    bool exchanged = false;
    std::future<void> step;
    driver.duringSetRegisterData = [&](const VarInfo &queued) {
        const qint32 tag = queued.callerTag2;
        step = std::async(std::launch::async,
                          [&, tag] { exchange(*host, {MakeResult(1, AreaMW, 10, 1, 1, tag)}); });
        exchanged = step.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    const qint32 ticket = host->write(host->find(QStringLiteral("Level")), Bytes({5, 0}), 1);
    step.wait();
    EXPECT_TRUE(exchanged) << "the exchange waited for the write to be queued";
    EXPECT_EQ(host->wait(ticket, 0).state, TicketState::Done);
}

TEST_F(HostLoopTest, WriteThatQueuesNothingIsRefusedAndOfflineIsDoneAtOnce)
{
    for (const bool online : {true, false}) {
        config.online = online;
        driver.setRegisterResult = online ? 0 : 1;
        auto host = makeHost();
        const qint32 ticket = host->write(host->find(QStringLiteral("Level")), Bytes({5, 0}), 1);
        EXPECT_EQ(host->wait(ticket, 0).state, online ? TicketState::Refused : TicketState::Done);
        EXPECT_EQ(word(*host, ComInfo::runMode), online ? 2 : 1);
        EXPECT_TRUE(link->written.isEmpty());
    }
}

TEST_F(HostLoopTest, OneShotReadEndsWithTheOutcomeOfTheStatusFunction)
{
    auto host = makeHost();
    const qint32 far = host->find(QStringLiteral("Far"));
    for (const qint32 outcome : {1, 2}) {
        const qint32 ticket = host->readOnce(far);
        const VarInfo &queued = driver.onceReads.last();
        EXPECT_EQ(queued.callerTag, 0);
        EXPECT_EQ(queued.callerTag2, ticket);
        EXPECT_EQ(queued.requestKind, 0);
        EXPECT_EQ(queued.area, AreaMW);
        EXPECT_EQ(queued.addressText, QStringLiteral("100"));
        EXPECT_EQ(queued.count, 1);
        EXPECT_EQ(queued.station, 3);
        driver.duringDataCom = [&] {
            driver.status(driver.info->words[ComInfo::callbackTag], 0, ticket, outcome);
        };
        const qint32 status = outcome == 1 ? StatusOk : StatusNoReply;
        exchange(*host, {MakeResult(status, AreaMW, 100, 1, 0, ticket)});
        const host::Outcome result = host->wait(ticket, 0);
        EXPECT_EQ(result.state, outcome == 1 ? TicketState::Done : TicketState::Failed);
        EXPECT_EQ(result.status, status);
    }
}

TEST_F(HostLoopTest, FinalFailureDropsTheQueuedWorkTheDriverClears)
{
    // Single-station, the driver clears both queues; multi-station, only
    // the entries of the failed station.
    for (const bool multi : {false, true}) {
        config.multiStation = multi;
        config.variables = {PlcVariable("A", AreaMW, "0", 1, 1),
                            PlcVariable("B", AreaMW, "2", 1, 2)};
        auto host = makeHost();
        const qint32 write = host->write(0, Bytes({1, 0}), 1);
        const qint32 read = host->readOnce(1);
        exchange(*host, {MakeResult(StatusNoReply, AreaMW, 4, 1, 0, -1, multi ? 2 : 3)});
        EXPECT_EQ(host->wait(read, 0).state, TicketState::Dropped) << multi;
        EXPECT_EQ(host->wait(write, 0).state, multi ? TicketState::TimedOut : TicketState::Dropped)
            << multi;
    }
}

// What a subscriber to the line loop hears: each exchange with its frame, the
// bytes handed to DataCom and the driver's verdict, and, with the exchange
// whose reply came late, the late bytes thrown away.
struct RecordingObserver : host::ExchangeObserver {
    struct Seen {
        QByteArray frame, reply;
        qint32 status;
        qint64 sentNs, endedNs;
        bool transmitted;
        qint64 lateNs;
    };
    void exchanged(const host::ExchangeEvent &event) override
    {
        seen.append(Seen{QByteArray(event.request.frame, event.request.frameLength), event.reply,
                         event.result.status, event.sentNs, event.endedNs, event.transmitted,
                         event.lateNs});
        if (event.discards) {
            for (const host::Discard &discard : *event.discards)
                thrownAway.append(discard.bytes);
        }
    }
    QList<Seen> seen;
    QByteArray thrownAway;
};

TEST_F(HostLoopTest, ObserversHearEveryExchangeAndTheLateBytesThrownAway)
{
    config.lateReplyWatchMs = 100;
    auto host = makeHost();
    RecordingObserver observer;
    host->addExchangeObserver(&observer);
    const QByteArray reply = Bytes({0x03, 0x03, 0x02, 0x12, 0x34, 0x41, 0x2B});
    // A silent exchange whose reply turns up late, then a good one.
    driver.requests = {MakeRequest(request, reply.size()), MakeRequest(request, reply.size())};
    driver.results = {MakeResult(StatusRetry, AreaMW, 0, 1), MakeResult(StatusOk, AreaMW, 0, 1)};
    link->answerNext({{150 * NsPerMs, reply}});
    link->answerNext({{3 * NsPerMs, reply}});
    host->step();
    host->step();
    ASSERT_EQ(observer.seen.size(), 2);
    EXPECT_EQ(observer.seen[0].frame, request);
    EXPECT_TRUE(observer.seen[0].reply.isEmpty());
    EXPECT_EQ(observer.seen[0].status, StatusRetry);
    EXPECT_GE(observer.seen[0].endedNs - observer.seen[0].sentNs, 100 * NsPerMs);
    EXPECT_EQ(observer.seen[1].reply, reply);
    EXPECT_EQ(observer.seen[1].status, StatusOk);
    EXPECT_TRUE(observer.seen[1].transmitted);
    EXPECT_EQ(observer.thrownAway, reply);
    // The silent exchange was told with its late reply's lateness: from the
    // request's last byte to the reply 150 ms after the write.
    const qint64 requestNs = qint64(request.size()) * 1000000000 * 10 / config.serial.line.baud;
    EXPECT_NEAR(double(observer.seen[0].lateNs), double(150 * NsPerMs - requestNs), 2e6);
    EXPECT_EQ(observer.seen[1].lateNs, -1);
}

// Station 3 stays silent, station 4 answers. Once a request of station 3 is
// given up, its requests go nowhere near the line until a probe is due; the
// probe is one exchange, and its failure doubles the back-off up to the limit.
TEST_F(HostLoopTest, SilentStationIsBackedOffAndProbed)
{
    config.multiStation = true;
    config.backOffMs = 1000;
    config.backOffMaxMs = 2500;
    config.pollIntervalMs = 0;
    config.variables = {PlcVariable("Dead", AreaMW, "0", 1, 3),
                        PlcVariable("Live", AreaMW, "0", 1, 4)};
    driver.blocks = 2;
    auto host = makeHost();
    QVector<qint32> retryCountAtDataCom;
    driver.duringDataCom = [&] {
        retryCountAtDataCom.append(driver.info->words[ComInfo::retryCount]);
    };
    const auto stationState = [&](qint32 station) {
        for (const host::StationReport &report : host->stations())
            if (report.station == station)
                return report;
        return host::StationReport{};
    };
    const VarInfo dead = MakeResult(StatusNoReply, AreaMW, 0, 1, 0, -1, 3);
    const VarInfo deadRetry = MakeResult(StatusRetry, AreaMW, 0, 1, 0, -1, 3);
    const VarInfo live = MakeResult(StatusOk, AreaMW, 0, 1, 0, -1, 4);

    // Retried twice, then given up: backed off for 1 s.
    driver.requests = {stationRequest(3), stationRequest(4)};
    driver.results = {deadRetry, deadRetry, dead, live};
    link->answerNext({});
    link->answerNext({});
    link->answerNext({});
    link->answerNext({{NsPerMs, Bytes({4, 3, 2, 0, 0, 0, 0})}});
    drain(*host);
    EXPECT_EQ(link->written.size(), 4);
    EXPECT_EQ(stationState(3).state, host::StationState::BackedOff);
    EXPECT_GT(stationState(3).nextProbeInNs, 900 * NsPerMs);
    EXPECT_LE(stationState(3).nextProbeInNs, 1000 * NsPerMs);
    EXPECT_EQ(stationState(4).state, host::StationState::Ok);

    // Backed off: its request is not sent, the driver hears of no reply and
    // gives it up at once; the live station is served as before. A write
    // for the dead station fails at once.
    const qint32 ticket = host->write(0, Bytes({1, 0}), 1);
    EXPECT_EQ(host->wait(ticket, 0).state, host::TicketState::BackedOff);
    EXPECT_TRUE(driver.writes.isEmpty());
    driver.requests = {stationRequest(3), stationRequest(4)};
    driver.results = {dead, live};
    link->answerNext({{NsPerMs, Bytes({4, 3, 2, 0, 0, 0, 0})}});
    drain(*host);
    EXPECT_EQ(link->written.size(), 5);
    EXPECT_TRUE(driver.replies[4].isEmpty());
    EXPECT_EQ(retryCountAtDataCom[4], config.retryLimit);
    EXPECT_EQ(host->counters().skipped, 1u);

    // The probes: one exchange each (retryCount at the limit), failed, so
    // the back-off grows to 2 s and then stops at the limit of 2.5 s.
    for (const qint64 nextMs : {2000, 2500, 2500}) {
        clock.time += stationState(3).nextProbeInNs;
        driver.requests = {stationRequest(3), stationRequest(4)};
        driver.results = {dead, live};
        link->answerNext({});
        link->answerNext({{NsPerMs, Bytes({4, 3, 2, 0, 0, 0, 0})}});
        const qint32 sent = link->written.size();
        drain(*host);
        EXPECT_EQ(link->written.size(), sent + 2);
        EXPECT_EQ(retryCountAtDataCom[retryCountAtDataCom.size() - 2], config.retryLimit);
        EXPECT_GT(stationState(3).nextProbeInNs, (nextMs - 100) * NsPerMs);
        EXPECT_LE(stationState(3).nextProbeInNs, nextMs * NsPerMs);
    }
    // A pass of backed-off stations only waits for the next probe.
    driver.requests = {stationRequest(3), stationRequest(3)};
    driver.results = {dead, dead};
    drain(*host);
    const qint64 probeIn = stationState(3).nextProbeInNs;
    const qint64 before = clock.time;
    host->step();
    EXPECT_EQ(clock.time - before, probeIn);
    // An answered probe ends the back-off.
    driver.requests = {stationRequest(3)};
    driver.results = {MakeResult(StatusOk, AreaMW, 0, 1, 0, -1, 3)};
    link->answerNext({{NsPerMs, Bytes({3, 3, 2, 0, 0, 0, 0})}});
    drain(*host);
    EXPECT_EQ(stationState(3).state, host::StationState::Ok);
    EXPECT_EQ(word(*host, ComInfo::retryCount), 0);
}

// Keeps what the loop says of the link and of each exchange.
struct LinkWatch : host::ExchangeObserver {
    void exchanged(const host::ExchangeEvent &event) override
    {
        if (event.linkChange != nullptr)
            changes.append(*event.linkChange);
        notSent += event.linkDown ? 1 : 0;
    }
    QStringList changes;
    qint32 notSent = 0;
};

// While the link is down nothing is sent: the requests say so, the
// station's back-off does not grow (it would add to the reconnect delay),
// and once the link opens again the station is probed at once. The link's
// state goes to the observers when it changes.
TEST_F(HostLoopTest, LinkDownSendsNothingAndLeavesTheBackOffAsItWas)
{
    config.backOffMs = 1000;
    config.backOffMaxMs = 8000;
    config.pollIntervalMs = 0;
    config.variables = {PlcVariable("Speed", AreaMW, "0", 1)};
    driver.blocks = 1;
    auto host = makeHost();
    LinkWatch watch;
    host::LineHealth health(config);
    host->addExchangeObserver(&watch);
    host->addExchangeObserver(&health);
    const auto station = [&] {
        const QVector<host::StationReport> reports = host->stations();
        return reports.isEmpty() ? host::StationReport{} : reports.first();
    };
    // The request of Speed (MW 0, one word).
    ComRequest speed = stationRequest(3);
    speed.var.area = AreaMW;
    speed.var.count = 1;
    const VarInfo dead = MakeResult(StatusNoReply, AreaMW, 0, 1, 0, -1, 3);
    const VarInfo retry = MakeResult(StatusRetry, AreaMW, 0, 1, 0, -1, 3);
    // Given up in silence: backed off for 1 s. Then the link fails and
    // cannot be opened again.
    driver.requests = {speed};
    driver.results = {retry, retry, dead};
    link->answerNext({});
    link->answerNext({});
    link->answerNext({});
    drain(*host);
    ASSERT_EQ(station().state, host::StationState::BackedOff);
    link->failReads = true;
    link->openSucceeds = false;
    clock.time += station().nextProbeInNs;
    driver.requests = {speed};
    driver.results = {dead};
    link->answerNext({});
    drain(*host);
    const qint32 written = link->written.size();
    // The probes the down link cannot send: nothing written, the back-off
    // stays at its first time and the probe stays due.
    for (qint32 i = 0; i < 5; ++i) {
        clock.time += 300 * NsPerMs;
        driver.requests = {speed};
        driver.results = {dead};
        drain(*host);
    }
    EXPECT_EQ(link->written.size(), written);
    EXPECT_GE(watch.notSent, 1);
    EXPECT_EQ(station().state, host::StationState::BackedOff);
    EXPECT_LE(station().nextProbeInNs, 0);
    EXPECT_EQ(health.reason(0).problem, host::ReplyProblem::LinkDown);
    EXPECT_FALSE(host->linkError().isEmpty());
    ASSERT_EQ(watch.changes.size(), 1) << watch.changes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(watch.changes.first().startsWith(QStringLiteral("link down: ")));
    // The link opens again within a second: the probe goes out at once and
    // its answer ends the back-off.
    link->failReads = false;
    link->openSucceeds = true;
    clock.time += 1000 * NsPerMs;
    driver.requests = {speed};
    driver.results = {MakeResult(StatusOk, AreaMW, 0, 1, 0, -1, 3)};
    link->answerNext({{NsPerMs, Bytes({3, 3, 2, 0, 0, 0, 0})}});
    drain(*host);
    EXPECT_EQ(link->written.size(), written + 1);
    EXPECT_EQ(station().state, host::StationState::Ok);
    EXPECT_TRUE(host->linkError().isEmpty());
    EXPECT_EQ(watch.changes.last(), QStringLiteral("link up"));
}

TEST_F(HostLoopTest, BackOffSwitchedOffKeepsSendingWithRetries)
{
    config.backOffMs = 0;
    config.pollIntervalMs = 0;
    driver.blocks = 1;
    auto host = makeHost();
    for (int round = 0; round < 2; ++round) {
        driver.requests = {stationRequest(3)};
        driver.results = {MakeResult(StatusRetry, AreaMW, 0, 1, 0, -1, 3),
                          MakeResult(StatusNoReply, AreaMW, 0, 1, 0, -1, 3)};
        drain(*host);
    }
    EXPECT_EQ(link->written.size(), 4);
    EXPECT_EQ(host->stations().value(0).state, host::StationState::Failing);
}

// The driver resets retryCount only when it gives a request up; the host
// resets it after every success unless told to let failures accumulate.
TEST_F(HostLoopTest, RetryCountIsResetAfterEachSuccessUnlessItAccumulates)
{
    for (const bool perRequest : {true, false}) {
        config.retriesPerRequest = perRequest;
        auto host = makeHost();
        driver.duringDataCom = [&] {
            if (driver.resultVar.status == StatusRetry)
                ++driver.info->words[ComInfo::retryCount];
        };
        exchange(*host,
                 {MakeResult(StatusRetry, AreaMW, 0, 6), MakeResult(StatusOk, AreaMW, 0, 6)});
        EXPECT_EQ(word(*host, ComInfo::retryCount), perRequest ? 0 : 1) << perRequest;
    }
}

// The cyclic list is served once per poll period; a write queued while the
// line idles goes out at once.
TEST_F(HostLoopTest, PollPeriodSpacesThePassesAndWritesGoAtOnce)
{
    driver.blocks = 2;
    auto host = makeHost();
    const QByteArray answer = Bytes({3, 3, 2, 0, 0, 0, 0});
    const auto pass = [&] {
        driver.requests = {stationRequest(3), stationRequest(3)};
        driver.results = {MakeResult(StatusOk, AreaMW, 0, 6), MakeResult(StatusOk, AreaQX, 8, 1)};
        link->answerNext({{NsPerMs, answer}});
        link->answerNext({{NsPerMs, answer}});
        drain(*host);
    };
    pass();
    const qint32 ticket = host->write(1, Bytes({5, 0}), 1);
    driver.requests = {stationRequest(3, 1, ticket)};
    driver.results = {MakeResult(StatusOk, AreaMW, 10, 1, 1, ticket)};
    link->answerNext({{NsPerMs, answer}});
    drain(*host);
    EXPECT_EQ(host->wait(ticket, 0).state, host::TicketState::Done);
    pass();
    pass();
    ASSERT_EQ(link->writeTimes.size(), 7);
    const qint64 start = link->writeTimes[0];
    EXPECT_LT(link->writeTimes[2] - start, 10 * NsPerMs); // the write
    EXPECT_EQ(link->writeTimes[3] - start, 50 * NsPerMs);
    EXPECT_EQ(link->writeTimes[5] - start, 100 * NsPerMs);
    EXPECT_EQ(host->counters().cycles, 3u);
}

TEST_F(HostLoopTest, HeldCyclesAreSeenOneByOne)
{
    auto host = makeHost();
    host->setHoldEachCycle(true);
    QString error;
    ASSERT_TRUE(host->start(&error)) << error.toStdString();
    quint64 seen = 0;
    for (int i = 0; i < 5; ++i) {
        const quint64 cycle = host->waitForCycle(seen, 10000);
        ASSERT_EQ(cycle, seen + 1);
        seen = cycle;
        host->releaseCycle(cycle);
    }
    host->stop();
}

} // namespace

// Every value carries its quality: good while the last completed pass (or
// the one in progress) read it well; failed, keeping the last good value,
// once its newest read was given up; stale, with its age, when a completed
// pass went by without refreshing it; never read, without a value, until it
// was. The read times are those of the host's clock, and a snapshot's
// wall-clock time less the age is the read's.
TEST_F(HostLoopTest, EveryValueCarriesItsQualityAndAge)
{
    using host::Quality;
    driver.blocks = 3;
    config.pollIntervalMs = 0;
    config.variables = {PlcVariable("A", AreaMW, "0", 1), PlcVariable("B", AreaMW, "10", 1),
                        PlcVariable("C", AreaMW, "40", 1)};
    driver.image = QByteArray("\x07\x00", 2);
    auto host = makeHost();
    const host::LineHealth health(config);
    host::LineViewer viewer(*host, health);
    const auto result = [](qint32 status, qint32 offset) {
        return MakeResult(status, AreaMW, offset, 1);
    };
    struct Pass {
        qint32 a, b;           // B's block left out of the pass: -1 (A's read again instead)
        Quality wantA, wantB;  // C never answers
        qint64 bReadPassesAgo; // B's last good read ended this many passes back; -1: never
    };
    const Pass passes[] = {
        {StatusOk, StatusOk, Quality::Good, Quality::Good, 0},
        {StatusOk, StatusNoReply, Quality::Good, Quality::Failed, 1},
        {StatusOk, StatusOk, Quality::Good, Quality::Good, 0},
        {StatusOk, -1, Quality::Good, Quality::Stale, 1},
        {StatusOk, -1, Quality::Good, Quality::Stale, 2},
        {StatusOk, StatusOk, Quality::Good, Quality::Good, 0},
    };
    host::LineView view = viewer.take();
    for (const host::VariableView &variable : view.variables) {
        EXPECT_EQ(variable.quality, Quality::NeverRead);
        EXPECT_FALSE(variable.valueKnown);
        EXPECT_EQ(variable.valueText, QStringLiteral("-"));
        EXPECT_EQ(host::QualityCode(variable), 32);
    }
    std::vector<qint64> passEnds;
    for (size_t i = 0; i < sizeof passes / sizeof passes[0]; ++i) {
        const Pass &pass = passes[i];
        SCOPED_TRACE("pass " + std::to_string(i));
        exchange(*host, {result(pass.a, 0), pass.b < 0 ? result(StatusOk, 0) : result(pass.b, 10),
                         result(StatusNoReply, 40)});
        ASSERT_EQ(host->counters().cycles, i + 1);
        passEnds.push_back(clock.time);
        clock.time += 250 * NsPerMs; // the snapshot a while later
        view = viewer.take();
        ASSERT_EQ(view.variables.size(), 3);
        const host::VariableView &a = view.variables[0];
        const host::VariableView &b = view.variables[1];
        const host::VariableView &c = view.variables[2];
        EXPECT_EQ(a.quality, pass.wantA);
        EXPECT_EQ(b.quality, pass.wantB);
        EXPECT_EQ(c.quality, Quality::Failed);
        // The last good value is kept, whatever became of the reads since.
        EXPECT_EQ(b.valueText, QStringLiteral("7"));
        EXPECT_EQ(b.numbers, QVector<double>{7});
        // B's read ended one exchange before the pass did (C's came last).
        const size_t readPass = passEnds.size() - 1 - size_t(pass.bReadPassesAgo);
        EXPECT_GE(b.ageMs, (clock.time - passEnds[readPass]) / NsPerMs);
        EXPECT_LE(b.ageMs, (clock.time - passEnds[readPass]) / NsPerMs + 10);
        EXPECT_EQ(b.lastGoodUtcMs, view.takenUtcMs - b.ageMs);
        const QString note = host::QualityNote(b);
        switch (pass.wantB) {
        case Quality::Good:
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
            EXPECT_EQ(host::QualityCode(b), 192);
            break;
        case Quality::Stale:
            EXPECT_EQ(note, QStringLiteral("stale %1 s").arg(double(b.ageMs) / 1000, 0, 'f', 1));
            EXPECT_EQ(host::QualityCode(b), 68);
            break;
        default:
            EXPECT_EQ(note, QStringLiteral("failed, last good %1 s ago")
                                .arg(double(b.ageMs) / 1000, 0, 'f', 1));
            EXPECT_EQ(host::QualityCode(b), 20);
        }
        // C never had a value: none is made up for it.
        EXPECT_FALSE(c.valueKnown);
        EXPECT_TRUE(c.numbers.isEmpty());
        EXPECT_EQ(c.ageMs, -1);
        EXPECT_EQ(c.lastGoodUtcMs, -1);
        EXPECT_EQ(host::QualityNote(c), QStringLiteral("failed, never read"));
        EXPECT_EQ(host::QualityCode(c), 24);
    }
}
