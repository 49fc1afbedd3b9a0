// Line health skips the variables' reasons on a good exchange while no
// request's failure is left to clear: a failure, and the recovery of every
// variable it covered, must still be seen, whichever request brings it.

#include "runtime/LineHealth.h"
#include "TestVariable.h"
#include "frames/Checksums.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::ReplyProblem;

// MW 0..3 and MW 4..7 (byte offsets), station 1.
host::HostConfig TwoVariables()
{
    host::HostConfig config;
    config.variables.append(PlcVariable("A", AreaMW, "0", 2));
    config.variables.append(PlcVariable("B", AreaMW, "4", 2));
    return config;
}

// A read of `words` words from MW `offset`, answered (good) or not at all.
void Exchange(host::LineHealth &health, qint32 offset, qint32 words, bool good)
{
    ComRequest request{};
    request.frameLength = 8;
    request.frame = QByteArray(8, '\0');
    request.replyLength = 5 + 2 * words;
    request.var.area = AreaMW;
    request.var.address = offset;
    request.var.count = words;
    request.var.station = 1;
    VarInfo result = request.var;
    result.status = good ? StatusOk : StatusNoReply;
    const QByteArray reply = good ? QByteArray(request.replyLength, '\0') : QByteArray();
    health.exchanged(
        host::ExchangeEvent{host::SentRequestOf(request), reply, result, 0, 1000, true});
}

TEST(LineHealthTest, ReasonsFollowFailuresAndRecoveriesOfOverlappingRequests)
{
    const host::HostConfig config = TwoVariables();
    host::LineHealth health(config);
    const ReplyProblem none = ReplyProblem::None, silent = ReplyProblem::NoReply;
    const struct {
        qint32 offset, words;
        bool good;
        ReplyProblem a, b;
    } steps[] = {
        {0, 4, true, none, none},      // the first exchange is good
        {0, 4, false, silent, silent}, // both covered
        {0, 2, true, none, silent},    // another request clears A only
        {0, 4, true, none, none},      // the failed request itself clears both
        {0, 2, true, none, none},      // nothing left to clear
        {0, 2, false, silent, none},   // a failure after a run of good ones
        {0, 4, true, none, none},      // a wider request clears it
        {4, 2, false, none, silent},   // ... and a new failure is still seen
        {4, 2, true, none, none},
    };
    qint32 step = 0;
    for (const auto &s : steps) {
        Exchange(health, s.offset, s.words, s.good);
        EXPECT_EQ(health.reason(0).problem, s.a) << "step " << step;
        EXPECT_EQ(health.reason(1).problem, s.b) << "step " << step;
        ++step;
    }
    const host::StationHealth station = health.stations().value(1);
    EXPECT_EQ(station.requests, quint64(step));
    EXPECT_EQ(station.good, 6u);
    EXPECT_EQ(station.timeouts, 3u);
    EXPECT_EQ(station.giveUps, 3u);
    EXPECT_EQ(station.replies, 6u);
    EXPECT_EQ(station.lastGoodNs, 1000);
}

// Each failed reply is counted where its diagnosis says: a reply garbled at
// the wrong baud rate or parity is a CRC error (not a length error, as its
// length would suggest), a reply cut short a length error.
TEST(LineHealthTest, GarbledRepliesCountAsCrcErrors)
{
    const host::HostConfig config = TwoVariables();
    const struct {
        QByteArray reply; // to a read of MW 0..3 (4 words: 13 bytes)
        quint64 crc, length;
        ReplyProblem problem;
    } cases[] = {
        {QByteArray("\x01\x20\x11\x00\x01\x00\x02\x33\x9A\x10", 10), 1, 0, ReplyProblem::Garbled},
        {QByteArray("\x01\x03\x08\x00", 4), 0, 1, ReplyProblem::BadLength},
    };
    for (const auto &c : cases) {
        host::LineHealth health(config);
        ComRequest request{};
        request.frameLength = 8;
        request.frame = QByteArray("\x01\x03\x00\x00\x00\x04\x00\x00", 8);
        request.replyLength = 13;
        request.var.area = AreaMW;
        request.var.count = 4;
        request.var.station = 1;
        VarInfo result = request.var;
        result.status = StatusBadLength;
        health.exchanged(
            host::ExchangeEvent{host::SentRequestOf(request), c.reply, result, 0, 1000, true});
        const host::StationHealth station = health.stations().value(1);
        EXPECT_EQ(station.crcErrors, c.crc) << c.reply.toHex().constData();
        EXPECT_EQ(station.lengthErrors, c.length) << c.reply.toHex().constData();
        EXPECT_EQ(health.reason(0).problem, c.problem) << c.reply.toHex().constData();
    }
}

} // namespace

namespace {

// A time-out whose reply came after it is a slow station, not a silent one:
// its variables say "reply too late" with the lateness and the time-out to
// raise, and it counts as a late reply, not as a time-out; stale replies
// thrown away count for the station whose request met them. The summary
// says what to raise.
TEST(LineHealthTest, LateAndStaleRepliesAreNamedAndCountedApart)
{
    host::HostConfig config = TwoVariables();
    config.responseTimeoutMs = 200;
    host::LineHealth health(config);
    ComRequest request{};
    request.frameLength = 8;
    request.frame = QByteArray(8, '\0');
    request.replyLength = 9;
    request.var.area = AreaMW;
    request.var.address = 0;
    request.var.count = 2;
    request.var.station = 1;
    VarInfo failed = request.var;
    failed.status = StatusNoReply;
    VarInfo ok = request.var;
    ok.status = StatusOk;
    const host::SentRequest sent = host::SentRequestOf(request);
    const std::vector<host::Discard> late{
        {host::Discard::Late, QByteArray(9, '\0'), 0, 312 * 1000000LL}};
    health.exchanged(host::ExchangeEvent{sent, QByteArray(), failed, 0, 200000000, true, &late,
                                         312 * 1000000LL});
    const host::ReplyDiagnosis reason = health.reason(0);
    EXPECT_EQ(reason.problem, ReplyProblem::TooLate);
    EXPECT_EQ(host::StatusWithReason(StatusNoReply, reason),
              QString::fromUtf8("reply too late (312 ms after the request; responseTimeoutMs "
                                "200) \u2014 raise responseTimeoutMs"));
    // A silent one, then a good one that met a stale reply first.
    health.exchanged(host::ExchangeEvent{sent, QByteArray(), failed, 0, 200000000, true});
    const std::vector<host::Discard> stale{{host::Discard::Stale, QByteArray(9, '\0'), 0, -1}};
    health.exchanged(host::ExchangeEvent{sent, QByteArray(9, '\0'), ok, 0, 1000000, true, &stale});
    const host::StationHealth station = health.stations().value(1);
    EXPECT_EQ(station.requests, 3u);
    EXPECT_EQ(station.lateReplies, 1u);
    EXPECT_EQ(station.timeouts, 1u);
    EXPECT_EQ(station.staleReplies, 1u);
    EXPECT_EQ(station.longestLateMs, 312);
    EXPECT_EQ(station.good, 1u);
    EXPECT_EQ(health.reason(0).problem, ReplyProblem::None);
    const QString summary = host::HealthSummary(health);
    EXPECT_TRUE(summary.contains(QStringLiteral("; 1 late (up to 312 ms), 1 stale")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString::fromUtf8(
        "station 1: replies came too late (up to 312 ms after the request; responseTimeoutMs "
        "200) \u2014 raise responseTimeoutMs above 312")))
        << summary.toStdString();
}

} // namespace

namespace {

// The bytes with their Modbus CRC (low byte first).
QByteArray WithCrc(QByteArray bytes)
{
    const quint16 crc = Crc16Modbus(reinterpret_cast<const quint8 *>(bytes.constData()),
                                    static_cast<qint32>(bytes.size()));
    bytes.append(char(crc & 0xFF));
    bytes.append(char(crc >> 8));
    return bytes;
}

// The loss of the exit summary counts the requests that got no usable reply;
// an exception reply is the PLC's answer, named apart with its code, so a
// station that refuses every request is not shown as a dead line.
TEST(LineHealthTest, LossCountsOnlyRequestsWithoutAUsableReply)
{
    const QByteArray good = WithCrc(QByteArray("\x01\x03\x04\x00\x07\x00\x08", 7));
    const QByteArray refused = WithCrc(QByteArray("\x01\x83\x02", 3));
    const QByteArray badValue = WithCrc(QByteArray("\x01\x83\x03", 3));
    const QByteArray badCrc("\x01\x03\x04\x00\x07\x00\x08\x00\x00", 9);
    const QByteArray otherStation = WithCrc(QByteArray("\x02\x03\x04\x00\x07\x00\x08", 7));
    const QByteArray none;
    const struct {
        const char *name;
        std::vector<QByteArray> replies; // to reads of MW 0..1, station 1
        const char *summary;
    } cases[] = {
        {"every reply an exception",
         {refused, refused, refused, refused},
         "station 1: 4 frames sent, 4 received, 0 lost (0 time-outs, 0 CRC, 0 length, 0 wrong "
         "replies), 0.0% loss, 4 exception replies (the last: exception 02 illegal data "
         "address)"},
        {"one exception",
         {good, refused},
         "station 1: 2 frames sent, 2 received, 0 lost (0 time-outs, 0 CRC, 0 length, 0 wrong "
         "replies), 0.0% loss, 1 exception reply (exception 02 illegal data address)"},
        {"silent",
         {none, none, none, none},
         "station 1: 4 frames sent, 0 received, 4 lost (4 time-outs, 0 CRC, 0 length, 0 wrong "
         "replies), 100.0% loss, 0 exception replies"},
        {"exceptions among losses",
         {good, refused, badValue, badCrc, otherStation, none, good, good},
         "station 1: 8 frames sent, 7 received, 3 lost (1 time-outs, 1 CRC, 0 length, 1 wrong "
         "replies), 37.5% loss, 2 exception replies (the last: exception 03 illegal data "
         "value)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host::LineHealth health(TwoVariables());
        ComRequest request{};
        request.frame = WithCrc(QByteArray("\x01\x03\x00\x00\x00\x02", 6));
        request.frameLength = 8;
        request.replyLength = 9;
        request.var.area = AreaMW;
        request.var.count = 2;
        request.var.station = 1;
        for (const QByteArray &reply : c.replies) {
            VarInfo result = request.var;
            result.status = reply == good ? StatusOk : StatusBadLength;
            health.exchanged(
                host::ExchangeEvent{host::SentRequestOf(request), reply, result, 0, 1000, true});
        }
        EXPECT_EQ(host::HealthSummary(health).toStdString(), c.summary);
    }
}

} // namespace
