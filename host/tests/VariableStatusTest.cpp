// Attributing each result to the variables its request covers: a variable
// shows the last result whose request overlapped it, exactly as a comparison
// with every variable finds, for bit and word areas, reads (bytes of eight
// bits) and writes (bits), one station and several; a variable over several
// blocks takes the newest of theirs, and ranges met for the first time keep
// the results of the others.
#include "runtime/VariableStatus.h"
#include "FakeDriver.h"
#include "TestVariable.h"
#include "runtime/HostConfig.h"
#include "runtime/Status.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace host;
using hosttest::MakeResult;

// Units a request or variable covers, the plain way.
void Covers(qint32 area, qint32 address, qint32 count, bool bitsAsBytes, qint64 *begin, qint64 *end)
{
    *begin = address;
    if (IsBitArea(area))
        *end = address + qint64(count) * (bitsAsBytes ? 8 : 1);
    else
        *end = address + 2 * qint64(count);
}

TEST(VariableStatusTest, ResultsReachExactlyTheVariablesTheirRequestsOverlap)
{
    for (const bool multi : {false, true}) {
        for (quint32 seed = 1; seed <= 10; ++seed) {
            SCOPED_TRACE(std::string(multi ? "multi" : "single") + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            const auto pick = [&random](qint32 low, qint32 high) {
                return std::uniform_int_distribution<qint32>(low, high)(random);
            };
            HostConfig config;
            config.multiStation = multi;
            for (qint32 i = 0; i < 300; ++i) {
                VariableConfig variable;
                variable.area = pick(0, 5);
                variable.station = pick(1, 3);
                variable.offset = pick(0, 80);
                // Mostly short, now and then one that spans many others.
                variable.count = pick(0, 9) == 0 ? pick(10, 60) : pick(1, 4);
                config.variables.append(variable);
            }
            VariableStatus statuses(config);
            std::vector<qint32> expected(size_t(config.variables.size()), NoStatus);
            for (qint32 status = 1; status <= 400; ++status) {
                VarInfo result = VarInfo();
                result.status = status;
                result.requestKind = pick(0, 1);
                result.area = pick(-1, 6);
                result.station = pick(0, 4);
                result.address = pick(0, 90);
                result.count = pick(0, 6);
                statuses.attribute(result);
                qint64 begin, end;
                Covers(result.area, result.address, result.count, result.requestKind == 0, &begin,
                       &end);
                for (qint32 i = 0; i < config.variables.size(); ++i) {
                    const VariableConfig &v = config.variables.at(i);
                    qint64 vBegin, vEnd;
                    Covers(v.area, v.offset, v.count, false, &vBegin, &vEnd);
                    if (v.area == result.area && (!multi || v.station == result.station) &&
                        vBegin < end && begin < vEnd)
                        expected[size_t(i)] = status;
                }
                for (qint32 i = 0; i < config.variables.size(); ++i)
                    ASSERT_EQ(statuses.lastStatus(i), expected[size_t(i)])
                        << "variable " << i << " after result " << status;
            }
        }
    }
}

TEST(VariableStatusTest, AVariableOverTwoBlocksShowsTheNewerOfTheirResults)
{
    HostConfig config;
    config.variables = {PlcVariable("Wide", AreaMW, "0", 4), PlcVariable("First", AreaMW, "0", 1),
                        PlcVariable("Second", AreaMW, "4", 1)};
    // The blocks: words 0-1 and words 2-3.
    const VarInfo first = MakeResult(StatusOk, AreaMW, 0, 2, 0);
    const VarInfo second = MakeResult(StatusOk, AreaMW, 4, 2, 0);
    struct Case {
        const char *name;
        std::vector<std::pair<VarInfo, qint32>> results; // block, status, in order
        qint32 wide, firstStatus, secondStatus;
        bool wideRead, secondRead;
    };
    const std::vector<Case> cases = {
        {"second fails last",
         {{first, StatusOk}, {second, StatusNoReply}},
         StatusNoReply,
         StatusOk,
         StatusNoReply,
         true,
         false},
        {"first succeeds last",
         {{second, StatusNoReply}, {first, StatusOk}},
         StatusOk,
         StatusOk,
         StatusNoReply,
         true,
         false},
        {"retried, then given up",
         {{second, StatusOk}, {first, StatusRetry}, {first, StatusBadReply}},
         StatusBadReply,
         StatusBadReply,
         StatusOk,
         true,
         true},
        {"only failures",
         {{first, StatusNoReply}, {second, StatusRetry}},
         StatusRetry,
         StatusNoReply,
         StatusRetry,
         false,
         false},
        {"a pass later",
         {{first, StatusNoReply}, {second, StatusOk}, {first, StatusOk}},
         StatusOk,
         StatusOk,
         StatusOk,
         true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VariableStatus statuses(config);
        for (const auto &result : c.results) {
            VarInfo copy = result.first;
            copy.status = result.second;
            statuses.attribute(copy);
        }
        EXPECT_EQ(statuses.lastStatus(0), c.wide);
        EXPECT_EQ(statuses.lastStatus(1), c.firstStatus);
        EXPECT_EQ(statuses.lastStatus(2), c.secondStatus);
        EXPECT_EQ(statuses.hasBeenRead(0), c.wideRead);
        EXPECT_EQ(statuses.hasBeenRead(2), c.secondRead);
    }
}

TEST(VariableStatusTest, OneBlockFeedsEveryVariableItCoversAndNoOther)
{
    // As on one station with many variables: the words of one block again
    // and again, and one word past it.
    HostConfig config;
    constexpr qint32 perWord = 50;
    for (qint32 i = 0; i < 33 * perWord; ++i)
        config.variables.append(PlcVariable("V", AreaMW, std::to_string(2 * (i % 33)).c_str(), 1));
    VariableStatus statuses(config);
    statuses.attribute(MakeResult(StatusOk, AreaMW, 0, 32, 0));
    // A write of words 10-11 fails afterwards: those alone change.
    statuses.attribute(MakeResult(StatusBadReply, AreaMW, 20, 2, 1));
    for (qint32 i = 0; i < config.variables.size(); ++i) {
        const qint32 word = i % 33;
        const qint32 want = word == 32                 ? NoStatus
                            : word == 10 || word == 11 ? StatusBadReply
                                                       : StatusOk;
        ASSERT_EQ(statuses.lastStatus(i), want) << "variable " << i;
        ASSERT_EQ(statuses.hasBeenRead(i), word != 32) << "variable " << i;
    }
}

TEST(VariableStatusTest, RangesMetLaterKeepTheResultsOfTheEarlierOnes)
{
    // Each new range is put into the index among the others: before, after
    // and across them, in bit and word areas and on other stations.
    HostConfig config;
    config.multiStation = true;
    config.variables = {PlcVariable("Low", AreaMW, "0", 1), PlcVariable("Mid", AreaMW, "20", 2),
                        PlcVariable("High", AreaMW, "100", 1),
                        PlcVariable("Bits", AreaMX, "1.0", 8),
                        PlcVariable("Other", AreaMW, "20", 1, 2)};
    VariableStatus statuses(config);
    const std::vector<std::pair<VarInfo, std::vector<qint32>>> steps = {
        // result, then every variable's status after it
        {MakeResult(StatusOk, AreaMW, 100, 1, 0),
         {NoStatus, NoStatus, StatusOk, NoStatus, NoStatus}},
        {MakeResult(StatusNoReply, AreaMW, 20, 2, 0),
         {NoStatus, StatusNoReply, StatusOk, NoStatus, NoStatus}},
        {MakeResult(StatusOk, AreaMW, 0, 1, 0),
         {StatusOk, StatusNoReply, StatusOk, NoStatus, NoStatus}},
        {MakeResult(StatusBadLength, AreaMX, 8, 1, 0),
         {StatusOk, StatusNoReply, StatusOk, StatusBadLength, NoStatus}},
        {MakeResult(StatusOk, AreaMW, 20, 1, 0, -1, 2),
         {StatusOk, StatusNoReply, StatusOk, StatusBadLength, StatusOk}},
        // Across the first three, then the middle one's own range again.
        {MakeResult(StatusBadReply, AreaMW, 0, 51, 1),
         {StatusBadReply, StatusBadReply, StatusBadReply, StatusBadLength, StatusOk}},
        {MakeResult(StatusOk, AreaMW, 22, 1, 0),
         {StatusBadReply, StatusOk, StatusBadReply, StatusBadLength, StatusOk}},
        {MakeResult(StatusNoReply, AreaMW, 20, 2, 0),
         {StatusBadReply, StatusNoReply, StatusBadReply, StatusBadLength, StatusOk}},
    };
    for (size_t step = 0; step < steps.size(); ++step) {
        statuses.attribute(steps[step].first);
        for (qint32 i = 0; i < config.variables.size(); ++i)
            EXPECT_EQ(statuses.lastStatus(i), steps[step].second[size_t(i)])
                << "variable " << i << " after step " << step;
    }
    EXPECT_TRUE(statuses.hasBeenRead(0));
    EXPECT_TRUE(statuses.hasBeenRead(1)); // its second word was read
    EXPECT_FALSE(statuses.hasBeenRead(3));
}

} // namespace

namespace {

// A variable is as well read as its worst unit: it is read once every unit
// has had a good read, failed while the newest read of any unit was given
// up, and as old as its least recently read unit. A write given up after a
// unit's last good read leaves the image holding what was to be written;
// a confirmed write or a good read after it do not.
TEST(VariableStatusTest, AVariableIsAsWellReadAsItsWorstUnit)
{
    struct Exchange {
        qint32 kind, byteOffset, words, status;
        qint64 endedNs;
    };
    struct Case {
        const char *what;
        std::vector<Exchange> exchanges;
        bool read, readFailed;
        qint64 goodNs;
        qint32 status;
        bool unconfirmed = false; // a write given up since the last good read
    };
    const Case cases[] = {
        {"one block", {{0, 0, 4, StatusOk, 10}}, true, false, 10, StatusOk},
        {"two blocks: the older",
         {{0, 0, 2, StatusOk, 10}, {0, 4, 2, StatusOk, 20}},
         true,
         false,
         10,
         StatusOk},
        {"half of it read", {{0, 0, 2, StatusOk, 10}}, false, false, 0, StatusOk},
        {"half of it read, the rest failed",
         {{0, 0, 2, StatusOk, 10}, {0, 4, 2, StatusNoReply, 20}},
         false,
         true,
         0,
         StatusNoReply},
        {"a later one-shot read of a part failed",
         {{0, 0, 4, StatusOk, 10}, {0, 0, 1, StatusNoReply, 20}},
         true,
         true,
         10,
         StatusNoReply},
        {"a failed part read again in its block",
         {{0, 0, 1, StatusNoReply, 10}, {0, 0, 4, StatusOk, 20}},
         true,
         false,
         20,
         StatusOk},
        {"a part read again later: the rest is older",
         {{0, 0, 4, StatusOk, 10}, {0, 0, 1, StatusOk, 30}},
         true,
         false,
         10,
         StatusOk},
        {"a retry is no failure",
         {{0, 0, 4, StatusOk, 10}, {0, 0, 4, StatusRetry, 20}},
         true,
         false,
         10,
         StatusRetry},
        {"a failed write after a good read",
         {{0, 0, 4, StatusOk, 10}, {1, 0, 4, StatusBadReply, 20}},
         true,
         false,
         10,
         StatusBadReply,
         true},
        {"a failed write to a part, then a good read",
         {{0, 0, 4, StatusOk, 10}, {1, 2, 1, StatusNoReply, 20}, {0, 0, 4, StatusOk, 30}},
         true,
         false,
         30,
         StatusOk},
        {"a confirmed write after a good read",
         {{0, 0, 4, StatusOk, 10}, {1, 0, 4, StatusOk, 20}},
         true,
         false,
         10,
         StatusOk},
        {"a variable no exchange reached", {{0, 20, 4, StatusOk, 10}}, false, false, 0, NoStatus},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        HostConfig config;
        config.variables = {PlcVariable("V", AreaMW, "0", 4)};
        VariableStatus statuses(config);
        for (const Exchange &exchange : test.exchanges) {
            // One exchange a pass: its pass is its time's tens, from 0.
            const quint64 pass = quint64(exchange.endedNs / 10 - 1);
            const VarInfo result = MakeResult(exchange.status, AreaMW, exchange.byteOffset,
                                              exchange.words, exchange.kind);
            statuses.attribute(ScopeOf(result), exchange.status, exchange.endedNs, pass);
        }
        const ReadState state = statuses.readState(0);
        EXPECT_EQ(state.read, test.read);
        EXPECT_EQ(state.readFailed, test.readFailed);
        EXPECT_EQ(state.unconfirmedWrite, test.unconfirmed);
        EXPECT_EQ(state.status, test.status);
        EXPECT_EQ(state.status, statuses.lastStatus(0));
        if (test.read) {
            EXPECT_EQ(state.goodNs, test.goodNs);
            EXPECT_EQ(state.goodPass, quint64(test.goodNs / 10 - 1));
        }
    }
}

} // namespace
