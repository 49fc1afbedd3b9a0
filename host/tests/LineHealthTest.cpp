// Line health skips the variables' reasons on a good exchange while no
// request's failure is left to clear: a failure, and the recovery of every
// variable it covered, must still be seen, whichever request brings it.

#include "runtime/LineHealth.h"
#include "TestVariable.h"

#include <gtest/gtest.h>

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

} // namespace
