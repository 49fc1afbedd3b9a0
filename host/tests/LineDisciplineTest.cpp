// The master's line discipline on a scripted link and a clock that only
// moves when the discipline waits: what is sent when, and when a reply ends.

#include "runtime/LineDiscipline.h"
#include "FakeLink.h"

#include <gtest/gtest.h>

namespace {

using namespace hosttest;
using host::NsPerMs;

TEST(LineTiming, FrameGapIsThreePointFiveCharactersOrFixedAbove19200)
{
    // Bits per character: start + data + parity + stop.
    const struct {
        qint32 baud, dataBits;
        char parity;
        qint32 stopBits;
        double gapNs;
    } cases[] = {
        {9600, 8, 'N', 1, 3.5 * 10 / 9600 * 1e9},
        {9600, 8, 'E', 1, 3.5 * 11 / 9600 * 1e9},
        {19200, 8, 'N', 2, 3.5 * 11 / 19200 * 1e9},
        {1200, 7, 'O', 1, 3.5 * 10 / 1200 * 1e9},
        {38400, 8, 'N', 1, 1750000},
        {115200, 8, 'E', 1, 1750000},
    };
    for (const auto &c : cases) {
        const host::LineSettings line{c.baud, c.dataBits, c.parity, c.stopBits};
        EXPECT_NEAR(double(host::FrameGapNs(line)), c.gapNs, 10.0)
            << c.baud << " " << c.dataBits << c.parity << c.stopBits;
    }
}

// The frame gap is a sleep that is asked to end early, by the lateness the
// clock has learnt, and finished by watching the clock: however the learnt
// lateness moves, it must never end before the time asked, or a request
// could go out inside the gap. Waits from none (the time already past) to
// longer than any learnt lateness, in an order that drags the learning both
// ways.
TEST(LineTiming, SteadyClockNeverEndsASleepBeforeItsTime)
{
    host::SteadyClock clock;
    const qint64 waitsNs[] = {-1000000, 0, 5000, 400000, 40000, 1000, 2000000, 150000, 20000};
    for (int round = 0; round < 20; ++round) {
        for (const qint64 waitNs : waitsNs) {
            const qint64 until = clock.now() + waitNs;
            clock.sleepUntil(until);
            const qint64 ended = clock.now();
            ASSERT_GE(ended, until) << "a wait of " << waitNs << " ns in round " << round;
        }
    }
}

class LineDisciplineTest : public ::testing::Test {
protected:
    // 9600 8N1: a character takes 1.0417 ms, the frame gap 3.65 ms, which
    // Qt's millisecond waits make 4 ms.
    static constexpr qint64 CharacterNs = 1000000000LL * 10 / 9600;
    static constexpr qint64 WaitedGapNs = 4 * NsPerMs;

    FakeClock clock;
    host::LineSettings line{9600, 8, 'N', 1};
    const QByteArray request = Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B});
    const QByteArray reply = Bytes({0x01, 0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B, 0xCB, 0xF3});
    const QByteArray exception = Bytes({0x01, 0x83, 0x02, 0xC0, 0xF1});
    host::DisciplineSettings settings{true, 1000, 100, 300};
    QByteArray received;

    qint32 exchange(host::LineDiscipline &discipline, qint32 replyLength)
    {
        return discipline.exchange(request.constData(), request.size(), replyLength, received);
    }

    // After a failed link: once it works again, the next exchange opens it
    // (once) and goes through, and the link's error is gone.
    void expectOpenedAgain(ScriptedLink &link, host::LineDiscipline &discipline)
    {
        link.failReads = false;
        link.answerNext({{5 * NsPerMs, reply}});
        EXPECT_EQ(exchange(discipline, reply.size()), reply.size());
        EXPECT_EQ(link.opens, 1);
        EXPECT_TRUE(discipline.linkError().isEmpty());
    }
};

TEST_F(LineDisciplineTest, StaleInputIsDiscardedBeforeTheRequestGoesOut)
{
    ScriptedLink link(clock, line);
    link.stale = Bytes({0xA5, 0xA5, 0x01});
    link.answerNext({{5 * NsPerMs, reply}});
    host::LineDiscipline discipline(link, clock, settings);

    EXPECT_EQ(exchange(discipline, reply.size()), reply.size());
    EXPECT_EQ(received, reply);
    ASSERT_GE(link.log.size(), 2);
    EXPECT_EQ(link.log.mid(0, 2), (QStringList{QStringLiteral("drain"), QStringLiteral("write")}));
    EXPECT_EQ(link.written, QList<QByteArray>{request});
}

TEST_F(LineDisciplineTest, ReplyEndsWhenItsLengthIsIn)
{
    ScriptedLink link(clock, line);
    link.answerNext({{5 * NsPerMs, reply + Bytes({0x55})}});
    host::LineDiscipline discipline(link, clock, settings);

    EXPECT_EQ(exchange(discipline, reply.size()), reply.size());
    EXPECT_EQ(received, reply); // the extra byte is left for the next drain
    EXPECT_EQ(clock.time, link.writeTimes[0] + 5 * NsPerMs);
}

TEST_F(LineDisciplineTest, ShortReplyEndsAfterTheFrameGapOfSilence)
{
    // A Modbus exception reply has 5 bytes where 9 were expected.
    ScriptedLink link(clock, line);
    link.answerNext({{5 * NsPerMs, exception}});
    host::LineDiscipline discipline(link, clock, settings);

    EXPECT_EQ(exchange(discipline, reply.size()), exception.size());
    EXPECT_EQ(received, exception);
    const qint64 arrived = link.writeTimes[0] + 5 * NsPerMs;
    EXPECT_GE(clock.time - arrived, host::FrameGapNs(line));
    EXPECT_EQ(clock.time - arrived, WaitedGapNs);
}

TEST_F(LineDisciplineTest, PartsOfAReplyJoinWhileTheSilenceBetweenIsShort)
{
    const struct {
        qint64 pauseNs; // between the two parts
        qint64 floorNs; // shortest silence the link allows to end a reply
        qint32 expected;
    } cases[] = {
        {2 * NsPerMs, 0, 9},             // shorter than 3.5 characters
        {10 * NsPerMs, 0, 4},            // a new frame would start here
        {10 * NsPerMs, 20 * NsPerMs, 9}, // a network link waits longer
    };
    for (const auto &c : cases) {
        ScriptedLink link(clock, line, c.floorNs);
        link.answerNext({{5 * NsPerMs, reply.left(4)}, {5 * NsPerMs + c.pauseNs, reply.mid(4)}});
        host::LineDiscipline discipline(link, clock, settings);
        EXPECT_EQ(exchange(discipline, reply.size()), c.expected) << c.pauseNs << " " << c.floorNs;
        EXPECT_EQ(received, reply.left(c.expected));
    }
}

TEST_F(LineDisciplineTest, ReplyThatBeganBeforeTheTimeoutIsReadToItsEnd)
{
    // The time-out ends 1008.3 ms after the write; the reply begins at
    // 1006 ms and its second part follows 3.5 ms later.
    ScriptedLink link(clock, line);
    link.answerNext(
        {{1006 * NsPerMs, reply.left(4)}, {1009 * NsPerMs + NsPerMs / 2, reply.mid(4)}});
    host::LineDiscipline discipline(link, clock, settings);
    EXPECT_EQ(exchange(discipline, reply.size()), reply.size());
    EXPECT_EQ(received, reply);
}

TEST_F(LineDisciplineTest, SilentSlaveTimesOutAfterTheFrameHasLeftTheLine)
{
    ScriptedLink link(clock, line);
    host::LineDiscipline discipline(link, clock, settings);

    EXPECT_EQ(exchange(discipline, reply.size()), 0);
    EXPECT_TRUE(received.isEmpty());
    // Qt's waits are whole milliseconds, rounded up.
    const qint64 deadline = link.writeTimes[0] + 8 * CharacterNs + 1000 * NsPerMs;
    EXPECT_GE(discipline.endedAt(), deadline);
    EXPECT_LT(discipline.endedAt(), deadline + NsPerMs);
    // The late-reply watch (300 ms) follows before the exchange is handed
    // back; nothing came in it.
    EXPECT_GE(clock.time, discipline.endedAt() + 300 * NsPerMs);
    EXPECT_LT(clock.time, discipline.endedAt() + 301 * NsPerMs);
    EXPECT_EQ(discipline.lateReply(), -1);
    EXPECT_TRUE(discipline.discards().empty());
}

// The slave answers 200 ms after the time-out. Its reply must not be taken
// as the answer to the next request: the line is watched for the late-reply
// watch (300 ms here) and the late bytes are discarded before the next frame.
TEST_F(LineDisciplineTest, LateReplyIsDiscardedBeforeTheNextRequest)
{
    const QByteArray next = Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32});
    ScriptedLink link(clock, line);
    link.answerNext({{1200 * NsPerMs, reply}});
    link.answerNext({{5 * NsPerMs, next}});
    host::LineDiscipline discipline(link, clock, settings);

    EXPECT_EQ(exchange(discipline, reply.size()), 0);
    const qint64 timedOut = clock.time;
    EXPECT_EQ(exchange(discipline, next.size()), next.size());
    EXPECT_EQ(received, next);
    ASSERT_EQ(link.writeTimes.size(), 2);
    EXPECT_GE(link.writeTimes[1], link.writeTimes[0] + 1200 * NsPerMs + host::FrameGapNs(line));
    EXPECT_LE(link.writeTimes[1], timedOut + 300 * NsPerMs + 2 * WaitedGapNs);
}

// A slave that stays silent costs the late-reply watch before the next
// request, and nothing more once an exchange has succeeded again; a watch of
// 0 sends the next request after the frame gap.
TEST_F(LineDisciplineTest, GuardAfterSilenceOnlyOnce)
{
    for (const qint32 watchMs : {300, 0}) {
        settings.lateReplyWatchMs = watchMs;
        ScriptedLink link(clock, line);
        link.answerNext({});
        link.answerNext({{5 * NsPerMs, reply}});
        link.answerNext({{5 * NsPerMs, reply}});
        host::LineDiscipline discipline(link, clock, settings);

        EXPECT_EQ(exchange(discipline, reply.size()), 0);
        const qint64 timedOut = discipline.endedAt();
        EXPECT_EQ(exchange(discipline, reply.size()), reply.size());
        EXPECT_GE(link.writeTimes[1], timedOut + watchMs * NsPerMs) << watchMs;
        EXPECT_LE(link.writeTimes[1], timedOut + watchMs * NsPerMs + WaitedGapNs) << watchMs;
        const qint64 lastByte = clock.time;
        EXPECT_EQ(exchange(discipline, reply.size()), reply.size());
        EXPECT_LE(link.writeTimes[2], lastByte + WaitedGapNs);
    }
}

TEST_F(LineDisciplineTest, BroadcastWaitsTheTurnaroundAndReadsNothing)
{
    ScriptedLink link(clock, line);
    link.answerNext({{1 * NsPerMs, reply}}); // nobody should be listening for this
    host::LineDiscipline discipline(link, clock, settings);

    EXPECT_EQ(exchange(discipline, 0), 0);
    EXPECT_FALSE(link.log.contains(QStringLiteral("read")));
    EXPECT_EQ(clock.time, link.writeTimes[0] + 8 * CharacterNs + 100 * NsPerMs);
}

TEST_F(LineDisciplineTest, NextRequestWaitsForTheFrameGapUnlessSilenceIsOff)
{
    for (const bool silence : {true, false}) {
        ScriptedLink link(clock, line);
        link.answerNext({{5 * NsPerMs, reply}});
        link.answerNext({{5 * NsPerMs, reply}});
        settings.silence = silence;
        host::LineDiscipline discipline(link, clock, settings);
        ASSERT_EQ(exchange(discipline, reply.size()), reply.size());
        const qint64 lastByte = clock.time;
        ASSERT_EQ(exchange(discipline, reply.size()), reply.size());
        const qint64 pause = link.writeTimes[1] - lastByte;
        if (silence)
            EXPECT_GE(pause, host::FrameGapNs(line));
        else
            EXPECT_EQ(pause, 0);
    }
}

TEST_F(LineDisciplineTest, FailedLinkIsOpenedAgainForTheNextExchange)
{
    ScriptedLink link(clock, line);
    link.failReads = true;
    host::LineDiscipline discipline(link, clock, settings);
    EXPECT_EQ(exchange(discipline, reply.size()), 0);
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(discipline.linkError().isEmpty());
    expectOpenedAgain(link, discipline);
}

// The link fails while the line is watched for a late reply (a device server
// that drops the connection): the exchange ends there, nothing more is asked
// of the closed link, and the next exchange opens it again.
TEST_F(LineDisciplineTest, LinkThatFailsDuringTheLateReplyWatchIsLeftAloneUntilOpenedAgain)
{
    ScriptedLink link(clock, line);
    link.answerNext({});
    // Reads fail once the time-out (1 s after the request) is over.
    link.failReadsFrom = clock.time + 1100 * NsPerMs;
    host::LineDiscipline discipline(link, clock, settings);
    EXPECT_EQ(exchange(discipline, reply.size()), 0);
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(link.log.last(), QStringLiteral("read"));
    EXPECT_EQ(link.written.size(), 1);
    EXPECT_FALSE(discipline.linkError().isEmpty());

    link.failReadsFrom = -1;
    link.log.clear();
    expectOpenedAgain(link, discipline);
}

TEST_F(LineDisciplineTest, LinkThatStaysDownReceivesNothingAndWaitsOutTheTimeout)
{
    ScriptedLink link(clock, line);
    link.close();
    link.openSucceeds = false;
    host::LineDiscipline discipline(link, clock, settings);
    const qint64 start = clock.time;
    EXPECT_EQ(exchange(discipline, reply.size()), 0);
    EXPECT_TRUE(link.written.isEmpty());
    EXPECT_EQ(clock.time - start, 1000 * NsPerMs);
}

// A link that cannot be opened is tried again after 1 s, then 2 s, 4 s, ...
// A link that stays down is tried again after 0.25 s, doubling to 1 s: not
// at every request, and a server that is back is found within a second.
TEST_F(LineDisciplineTest, LinkThatStaysDownIsOpenedAgainAfterABackOff)
{
    ScriptedLink link(clock, line);
    link.close();
    link.openSucceeds = false;
    // Each exchange waits out a time-out of 100 ms while the link is down.
    host::DisciplineSettings shortWait = settings;
    shortWait.responseTimeoutMs = 100;
    host::LineDiscipline discipline(link, clock, shortWait);
    QVector<qint64> opensAt; // ms from the start
    const qint64 start = clock.time;
    for (qint32 i = 0; i < 37; ++i) {
        const qint32 before = link.opens;
        const qint64 at = clock.time;
        exchange(discipline, reply.size());
        EXPECT_TRUE(discipline.sentNothing());
        if (link.opens > before)
            opensAt.append((at - start) / NsPerMs);
    }
    EXPECT_EQ(opensAt, (QVector<qint64>{0, 300, 800, 1800, 2800}));
    EXPECT_TRUE(link.written.isEmpty());
    // Once it opens, the next exchange goes out at once.
    link.openSucceeds = true;
    clock.time += 1000 * NsPerMs;
    link.answerNext({{5 * NsPerMs, reply}});
    EXPECT_EQ(exchange(discipline, reply.size()), reply.size());
    EXPECT_FALSE(discipline.sentNothing());
    EXPECT_TRUE(discipline.linkError().isEmpty());
}

// A framed link (Modbus TCP) hands out whole replies: the reply ends with
// the first one, there is no frame gap and no late-reply watch, and a time-out
// closes the connection, which may be open on this side only.
TEST_F(LineDisciplineTest, FramedLinkEndsTheReplyWithItsFrameAndReconnectsAfterATimeout)
{
    struct FramedLink : ScriptedLink {
        using ScriptedLink::ScriptedLink;
        bool framed() const override { return true; }
    } link(clock, line);
    host::LineDiscipline discipline(link, clock, settings);
    link.answerNext({{2 * NsPerMs, exception}});
    EXPECT_EQ(exchange(discipline, reply.size()), exception.size());
    EXPECT_EQ(clock.time - link.writeTimes[0], 2 * NsPerMs);

    link.answerNext({});
    EXPECT_EQ(exchange(discipline, reply.size()), 0);
    EXPECT_FALSE(link.isOpen());
    const qint64 timedOut = clock.time;
    link.answerNext({{2 * NsPerMs, reply}});
    EXPECT_EQ(exchange(discipline, reply.size()), reply.size());
    EXPECT_EQ(link.opens, 1);
    EXPECT_EQ(link.writeTimes[2], timedOut);
}

// A station that times out and then never falls silent: the late-reply
// watch ends at its bound (more than FloodBytes, or one longest frame past
// its end), the next request is not sent, the flood is named, and the link
// is closed and left for the back-off before it is opened again.
TEST_F(LineDisciplineTest, FloodDuringTheLateReplyWatchEndsAtItsBound)
{
    const qint64 watchEndNs = 300 * NsPerMs;
    const qint64 boundNs = watchEndNs + host::LongestRtuFrame * CharacterNs + WaitedGapNs;
    const struct {
        const char *what;
        qint32 partBytes;
        qint64 everyNs; // under the frame gap: the line never falls silent
        qint64 untilNs; // when the watch must have ended, from the time-out (the
                        // flood begins 92 ms after it)
    } cases[] = {
        {"fast: the byte bound", 64, 1 * NsPerMs, 120 * NsPerMs},
        {"slow: the time bound", 1, 3 * NsPerMs, boundNs + 3 * NsPerMs},
    };
    for (const auto &c : cases) {
        ScriptedLink link(clock, line);
        QList<Part> flood;
        for (qint64 at = 1100 * NsPerMs; at < 20000 * NsPerMs; at += c.everyNs)
            flood.append(Part{at, QByteArray(c.partBytes, char(0xA5))});
        link.answerNext(flood);
        host::LineDiscipline discipline(link, clock, settings);
        EXPECT_EQ(exchange(discipline, reply.size()), 0) << c.what;
        // The watch follows the time-out within the same exchange.
        const qint64 timedOut = discipline.endedAt();
        EXPECT_LE(clock.time - timedOut, c.untilNs) << c.what;
        EXPECT_EQ(link.written.size(), 1) << c.what;
        EXPECT_TRUE(discipline.linkError().contains(QStringLiteral("line flooded: ")))
            << c.what << " " << discipline.linkError().toStdString();
        EXPECT_FALSE(link.isOpen()) << c.what;
        // Within the back-off the link stays closed; after it, it is opened.
        exchange(discipline, reply.size());
        EXPECT_EQ(link.opens, 0) << c.what;
        clock.time += 1000 * NsPerMs;
        exchange(discipline, reply.size());
        EXPECT_EQ(link.opens, 1) << c.what;
    }
}

// A stop requested while an exchange waits (for a reply, during the
// late-reply watch, while the link is down, after a broadcast) cuts it short
// within one wait slice, and the exchange says it has no outcome.
TEST_F(LineDisciplineTest, StopCutsEveryWaitShort)
{
    const struct {
        const char *what;
        bool linkDown;
        bool afterSilence; // the stop comes in the watch after a time-out
        qint32 replyLength;
    } cases[] = {
        {"waiting for a reply", false, false, 9},
        {"watching for a late reply", false, true, 9},
        {"link down", true, false, 9},
        {"broadcast turnaround", false, false, 0},
    };
    for (const auto &c : cases) {
        settings.lateReplyWatchMs = 5000;
        settings.turnaroundMs = 5000;
        settings.responseTimeoutMs = 5000;
        ScriptedLink link(clock, line);
        std::atomic<bool> stop{false};
        host::LineDiscipline discipline(link, clock, settings);
        discipline.setStopFlag(&stop);
        if (c.afterSilence) {
            EXPECT_EQ(exchange(discipline, c.replyLength), 0) << c.what;
            EXPECT_FALSE(discipline.abandoned()) << c.what;
        }
        if (c.linkDown) {
            link.close();
            link.openSucceeds = false;
        }
        stop = true;
        const qint64 start = clock.time;
        EXPECT_EQ(exchange(discipline, c.replyLength), 0) << c.what;
        EXPECT_TRUE(discipline.abandoned()) << c.what;
        EXPECT_LE(clock.time - start, (host::LineDiscipline::StopCheckMs + 10) * NsPerMs) << c.what;
    }
}

} // namespace

namespace {

// On a line that carries bytes at its baud rate, a reply cannot begin before
// the request's characters have been sent and the slave has seen the
// 3.5-character silence after them (at 9600 8N1 and 8 bytes: 8.3 + 3.6 ms
// after the write began). Bytes that begin earlier are another request's
// late reply: thrown away to their end, and the real reply is still waited
// for. A pseudo-terminal carries bytes at once, and there a quick reply is
// the reply.
TEST_F(LineDisciplineTest, AReplyThatBeginsBeforeTheRequestCouldBeAnsweredIsStale)
{
    const QByteArray real = Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32});
    const struct {
        const char *what;
        bool paced;
        qint64 firstAfterNs;
        bool stale;
    } cases[] = {
        {"paced, 2 ms after the write", true, 2 * NsPerMs, true},
        {"paced, just before it could be answered", true, 11 * NsPerMs, true},
        {"paced, once it could be answered", true, 13 * NsPerMs, false},
        {"pseudo-terminal, 2 ms after the write", false, 2 * NsPerMs, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLink link(clock, line);
        link.pacedLine = c.paced;
        link.answerNext({{c.firstAfterNs, reply}, {300 * NsPerMs, real}});
        host::LineDiscipline discipline(link, clock, settings);
        const qint64 start = clock.time;
        const qint32 got = exchange(discipline, real.size());
        ASSERT_EQ(got, real.size());
        EXPECT_EQ(received, c.stale ? real : reply);
        ASSERT_EQ(discipline.discards().size(), c.stale ? 1u : 0u);
        if (c.stale) {
            EXPECT_EQ(discipline.discards()[0].kind, host::Discard::Stale);
            EXPECT_EQ(discipline.discards()[0].bytes, reply);
            EXPECT_GE(clock.time, start + 300 * NsPerMs);
        }
        EXPECT_EQ(discipline.lateReply(), -1);
    }
}

// A stale reply on a paced line is the late reply of the request that went
// without one: its station is learnt late by that much, and its next silent
// exchange waits that out.
TEST_F(LineDisciplineTest, AStaleReplyTeachesTheWatchOfTheStationThatWasLate)
{
    ScriptedLink link(clock, line);
    link.pacedLine = true;
    // Station 1 is silent within time-out and watch (1.3 s); its reply
    // comes 1.5 s after its request, 2 ms into the next request's.
    link.answerNext({});
    host::LineDiscipline discipline(link, clock, settings);
    ASSERT_EQ(exchange(discipline, reply.size()), 0);
    EXPECT_EQ(discipline.lateReply(), -1);
    const qint64 firstSent = discipline.sentAt();
    const QByteArray real = Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32});
    link.answerNext({{2 * NsPerMs, reply}, {20 * NsPerMs, real}});
    ASSERT_EQ(exchange(discipline, real.size()), real.size());
    EXPECT_EQ(received, real);
    ASSERT_EQ(discipline.discards().size(), 1u);
    const qint64 lateness = discipline.discards()[0].atNs - firstSent;
    EXPECT_EQ(discipline.learntLateness(1), lateness);
    // Its next late reply, as late, is waited out within that exchange.
    link.answerNext({{lateness, reply}});
    EXPECT_EQ(exchange(discipline, reply.size()), 0);
    EXPECT_GE(discipline.lateReply(), lateness - 10 * NsPerMs);
    ASSERT_EQ(discipline.discards().size(), 1u);
    EXPECT_EQ(discipline.discards()[0].kind, host::Discard::Late);
}

// Once a station's late reply has been seen in the watch, its watch covers
// that lateness with a margin: a later reply beyond the set watch is waited
// out too, while another station keeps the set watch. After eight exchanges
// of its own without a late reply the learnt lateness is halved.
TEST_F(LineDisciplineTest, TheWatchLearnsHowLateAStationAnswersAndForgetsItSlowly)
{
    QByteArray other = request;
    other[0] = 2; // the discipline knows a station by the frame's first byte
    ScriptedLink link(clock, line);
    host::LineDiscipline discipline(link, clock, settings);
    const auto late = [&](const QByteArray &frame, qint64 afterNs) {
        link.answerNext({{afterNs, reply}});
        EXPECT_EQ(discipline.exchange(frame.constData(), frame.size(), reply.size(), received), 0);
        return discipline.lateReply();
    };
    const qint64 requestNs = 8 * CharacterNs;
    // Within the set watch (1 s time-out + 300 ms): seen, and learnt.
    const qint64 first = late(request, 1200 * NsPerMs);
    EXPECT_NEAR(double(first), double(1200 * NsPerMs - requestNs), 1e6);
    EXPECT_EQ(discipline.learntLateness(1), first);
    // Beyond the set watch, within the learnt one: seen.
    EXPECT_NEAR(double(late(request, 1450 * NsPerMs)), double(1450 * NsPerMs - requestNs), 1e6);
    const qint64 learnt = discipline.learntLateness(1);
    EXPECT_GT(learnt, first);
    // Station 2 has not been seen late: the same lateness is past its watch.
    EXPECT_EQ(late(other, 1450 * NsPerMs), -1);
    EXPECT_EQ(discipline.learntLateness(2), 0);
    // Fast again: halved after eight exchanges.
    for (qint32 i = 0; i < 8; ++i) {
        EXPECT_EQ(discipline.learntLateness(1), learnt) << i;
        link.answerNext({{5 * NsPerMs, reply}});
        ASSERT_EQ(exchange(discipline, reply.size()), reply.size());
    }
    EXPECT_EQ(discipline.learntLateness(1), learnt / 2);
}

} // namespace

namespace {

// Station 1 goes silent for request A; its late reply, of the shape B's
// reply has, comes 1.5 s after A, past the watch (1 s time-out + 300 ms).
// A different request to the same station waits until that reply could no
// longer begin and throws it away; B's own reply is taken. A retry of A and
// a request to another station are not held back.
TEST_F(LineDisciplineTest, ADifferentRequestToASilentStationWaitsOutItsLateReply)
{
    const QByteArray requestB = Bytes({0x01, 0x03, 0x00, 0x32, 0x00, 0x02, 0x65, 0xC4});
    const QByteArray requestOther = Bytes({0x02, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x38});
    const QByteArray replyB = Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32});
    const struct {
        const char *what;
        QByteArray next;
        bool heldOff;
    } cases[] = {
        {"another block of the station", requestB, true},
        {"the same request again", request, false},
        {"another station", requestOther, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLink link(clock, line);
        host::LineDiscipline discipline(link, clock, settings);
        link.answerNext({{1500 * NsPerMs, reply}});
        ASSERT_EQ(exchange(discipline, reply.size()), 0);
        EXPECT_EQ(discipline.lateReply(), -1);
        const qint64 silentWrite = link.writeTimes[0];
        link.answerNext({{5 * NsPerMs, replyB}});
        const qint32 got =
            discipline.exchange(c.next.constData(), c.next.size(), replyB.size(), received);
        ASSERT_EQ(link.writeTimes.size(), 2);
        if (c.heldOff) {
            EXPECT_EQ(got, replyB.size());
            EXPECT_EQ(received, replyB);
            EXPECT_GE(link.writeTimes[1], silentWrite + 1500 * NsPerMs);
            ASSERT_EQ(discipline.discards().size(), 1u);
            EXPECT_EQ(discipline.discards()[0].kind, host::Discard::Late);
            EXPECT_EQ(discipline.discards()[0].bytes, reply);
            EXPECT_GT(discipline.learntLateness(1), 1400 * NsPerMs);
        } else {
            // Sent at once after the watch: the late reply is what comes.
            EXPECT_LT(link.writeTimes[1], silentWrite + 1400 * NsPerMs);
            EXPECT_TRUE(discipline.discards().empty());
        }
    }
}

} // namespace
