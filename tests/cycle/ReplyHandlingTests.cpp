// What DataCom makes of a reply: status codes with their tags, own and
// foreign requests, retries, completion of the list entry, the host's status
// function, the poll-cycle flag and the clean-up after a request is given up.
#include "CycleFixture.h"

#include <limits>
#include <string>

using namespace cycletest;
using vtest::Hex;
using Fault = vtest::ScriptedPlc::Fault;

namespace {

class ReplyTest : public CycleTest {};

TEST_F(ReplyTest, NothingPendingChangesNothing)
{
    driver.WriteVarList.append(WriteEntry(AreaQW, 0, 1, Hex("01 00")));
    driver.ResultVar.callerTag = 9;
    driver.ResultVar.status = 55;
    word(ComInfo::retryCount) = 1;
    const QByteArray bytes = Hex("01 03 00");

    VarInfo *result = driver.DataCom(&bytes, 3);
    EXPECT_EQ(result, &driver.ResultVar);
    EXPECT_EQ(result->status, StatusOk);
    EXPECT_EQ(result->callerTag, 9);
    EXPECT_EQ(driver.WriteVarList.size(), 1);
    EXPECT_EQ(word(ComInfo::retryCount), 1);
    EXPECT_EQ(driver.commError.load(), 0);
}

TEST_F(ReplyTest, BeforeSetComInfoDataComChangesNothing)
{
    Vantrell fresh;
    ComRequest pending{};
    pending.replyLength = 8;
    fresh.RequestList.append(pending);
    fresh.ReadVarList.append(ReadEntry(AreaMW, 0, 4));

    EXPECT_EQ(fresh.DataCom(nullptr, 0)->status, StatusOk);
    EXPECT_EQ(fresh.RequestList.size(), 1);
    EXPECT_EQ(fresh.ReadVarList.size(), 1);
    EXPECT_EQ(fresh.commError.load(), 0);
    EXPECT_EQ(fresh.ResultVar.area, 0);
}

// ---------------------------------------------------------------------------
// Status codes. The pending request is a cyclic read of MW 0, 4 registers
// (13-byte reply); each case hands DataCom a reply made from the PLC's good
// one. retryLimit is 0, so every failure is final at once.

enum class Reply {
    Good,
    OtherStationByte,      // good CRC, another station in byte 0
    OtherFunction,         // good CRC, function 4 for the request's 3
    FlaggedFunction,       // good CRC, function 3 | 0x80 but the full length
    Exception,             // a whole exception reply: 01 83 02 and CRC
    ExceptionOtherStation, // the same from station 7
    Silence,               // nothing arrived
    NullSilence,           // null pointer, count 0
    NullCounted,           // null pointer, count 13
    SwappedCrc,
    CrcLowByte, // low CRC byte off by one bit
    Truncated,  // 12 bytes
    Overlong,   // 14 bytes counted
    NegativeCount,
    WrongKind, // request kind 2, good reply
};

struct StatusCase {
    const char *name;
    Reply reply;
    qint32 ownCode; // without the tag; the foreign code is 100 higher
    // A foreign request's reply is checked for its length and CRC alone: one
    // that names another station or function completes it.
    bool foreignOk = false;
};

struct TagCase {
    qint32 callerTag;
    qint32 added; // to a failure code
};

class StatusCodes : public ReplyTest,
                    public ::testing::WithParamInterface<std::tuple<StatusCase, TagCase, bool>> {};

TEST_P(StatusCodes, FamilyTagAndEffects)
{
    const StatusCase &c = std::get<0>(GetParam());
    const TagCase &tag = std::get<1>(GetParam());
    const bool own = std::get<2>(GetParam());

    plc.station(1).holdingRegisters[3000] = 0xABCD;
    VarInfo entry = ReadEntry(AreaMW, 0, 4, 1, tag.callerTag);
    entry.linkId = own ? OwnLink : OtherLink;
    entry.requestKind = c.reply == Reply::WrongKind ? 2 : 0;
    driver.ReadVarList.append(entry);
    driver.ReadVarList.append(ReadEntry(AreaQW, 0, 1));

    const QByteArray good = plcReply();
    ASSERT_EQ(good.size(), 13);
    QByteArray bytes = good;
    const QByteArray *reply = &bytes;
    qint32 received = 13;
    switch (c.reply) {
    case Reply::Good:
    case Reply::WrongKind:
        break;
    case Reply::OtherStationByte:
        bytes = vtest::WithCrc(Hex("07") + good.mid(1, 10));
        break;
    case Reply::OtherFunction:
        bytes = vtest::WithCrc(Hex("01 04") + good.mid(2, 9));
        break;
    case Reply::FlaggedFunction:
        bytes = vtest::WithCrc(Hex("01 83") + good.mid(2, 9));
        break;
    case Reply::Exception:
        bytes = vtest::WithCrc(Hex("01 83 02"));
        received = 5;
        break;
    case Reply::ExceptionOtherStation:
        bytes = vtest::WithCrc(Hex("07 83 02"));
        received = 5;
        break;
    case Reply::Silence:
        bytes.clear();
        received = 0;
        break;
    case Reply::NullSilence:
        reply = nullptr;
        received = 0;
        break;
    case Reply::NullCounted:
        reply = nullptr;
        break;
    case Reply::SwappedCrc:
        bytes[11] = good[12];
        bytes[12] = good[11];
        ASSERT_NE(bytes, good);
        break;
    case Reply::CrcLowByte:
        bytes[11] = static_cast<char>(good.at(11) ^ 0x01);
        break;
    case Reply::Truncated:
        bytes.chop(1);
        received = 12;
        break;
    case Reply::Overlong:
        bytes.append('\0');
        received = 14;
        break;
    case Reply::NegativeCount:
        received = -1;
        break;
    }

    const qint32 code = driver.DataCom(reply, received)->status;
    const bool success = own ? c.ownCode == StatusOk : c.ownCode == StatusOk || c.foreignOk;
    const qint32 expected =
        success ? (own ? StatusOk : StatusOkForeign) : c.ownCode + (own ? 0 : 100) + tag.added;
    EXPECT_EQ(code, expected);

    EXPECT_TRUE(driver.RequestList.isEmpty());
    EXPECT_EQ(driver.commError.load(), success ? 0 : 1);
    // Either way the exchange is over: the block went to the back.
    EXPECT_EQ(driver.ReadVarList.at(1).area, AreaMW);
    EXPECT_EQ(driver.ResultVar.callerTag, tag.callerTag);
    // Only a good own reply reaches the image.
    EXPECT_EQ(fetch(AreaMW, "0", 1), success && own ? Hex("CD AB") : Hex("00 00"));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StatusCodes,
    ::testing::Combine(
        ::testing::Values(
            StatusCase{"Good", Reply::Good, StatusOk},
            StatusCase{"OtherStationByte", Reply::OtherStationByte, StatusBadReply, true},
            StatusCase{"OtherFunction", Reply::OtherFunction, StatusBadReply, true},
            StatusCase{"FlaggedFunction", Reply::FlaggedFunction, StatusBadReply, true},
            StatusCase{"Exception", Reply::Exception, StatusBadLength},
            StatusCase{"ExceptionOtherStation", Reply::ExceptionOtherStation, StatusBadLength},
            StatusCase{"Silence", Reply::Silence, StatusNoReply},
            StatusCase{"NullSilence", Reply::NullSilence, StatusNoReply},
            StatusCase{"NullCounted", Reply::NullCounted, StatusBadReply},
            StatusCase{"SwappedCrc", Reply::SwappedCrc, StatusBadReply},
            StatusCase{"Truncated", Reply::Truncated, StatusBadLength},
            StatusCase{"Overlong", Reply::Overlong, StatusBadLength},
            StatusCase{"NegativeCount", Reply::NegativeCount, StatusBadLength},
            StatusCase{"CrcLowByte", Reply::CrcLowByte, StatusBadReply},
            StatusCase{"WrongKind", Reply::WrongKind, StatusBadReply}),
        ::testing::Values(TagCase{0, 0}, TagCase{5, 5}, TagCase{11, 11}, TagCase{12, 0},
                          TagCase{-1, 0}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<StatusCase, TagCase, bool>> &p) {
        const qint32 tag = std::get<1>(p.param).callerTag;
        return std::string(std::get<0>(p.param).name) + "_tag" +
               (tag < 0 ? "Minus" + std::to_string(-tag) : std::to_string(tag)) +
               (std::get<2>(p.param) ? "_own" : "_foreign");
    });

// A read of more registers than a reply's byte count can state expects a
// reply longer than any RTU reply (80,005 bytes here): even with a good CRC
// over all of it, such a reply is refused, and nothing is stored.
TEST_F(ReplyTest, ReplyLongerThanAnyRtuReplyIsABadReply)
{
    driver.OnceReadVarList.append(ReadEntry(AreaMW, 0, 40000, 1, 3));
    const ComRequest *request = driver.ComCommunication();
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(request->replyLength, 80005);
    QByteArray reply(80005, '\x11');
    reply[0] = 1;
    reply[1] = 3;
    reply = vtest::WithCrc(reply.left(80003));
    ASSERT_EQ(reply.size(), 80005);
    EXPECT_EQ(driver.DataCom(&reply, reply.size())->status, StatusBadReply + 3);
    EXPECT_EQ(fetch(AreaMW, "0", 1), Hex("00 00"));
}

// Only the bytes the reply holds count. QByteArray keeps a zero byte after
// its end; a count one beyond the bytes held must not read it, even where it
// would complete a good CRC.
TEST_F(ReplyTest, CountBeyondTheBytesHeldIsABadReply)
{
    int value = 0;
    while (value < 0x10000 && vtest::WithCrc(Hex("01 03 02") + QByteArray(1, char(value >> 8)) +
                                             QByteArray(1, char(value & 0xFF)))
                                      .at(6) != 0)
        ++value;
    ASSERT_LT(value, 0x10000);
    plc.station(1).holdingRegisters[3000] = static_cast<quint16>(value);
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 1));
    QByteArray reply = plcReply();
    ASSERT_EQ(reply.size(), 7);
    reply.chop(1);

    EXPECT_EQ(driver.DataCom(&reply, 7)->status, StatusBadReply);
    EXPECT_EQ(fetch(AreaMW, "0", 1), Hex("00 00"));
}

// Silence completes only a request to station 0, even when the request
// expected nothing.
TEST_F(ReplyTest, SilenceFromAStationIsABadReplyWhenNothingWasExpected)
{
    ComRequest request{};
    request.var = ReadEntry(AreaMW, 0, 1, 2, 4);
    driver.RequestList.append(request);
    EXPECT_EQ(driver.DataCom(nullptr, 0)->status, StatusBadReply + 4);
}

// A request to station 0 expects no reply: silence completes it, any bytes
// are a wrong length; the same for a request made under another link, with
// the foreign codes.
class Broadcast : public ReplyTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(Broadcast, SilenceCompletesAndBytesAreAWrongLength)
{
    const bool write = std::get<0>(GetParam());
    const bool own = std::get<1>(GetParam());
    const auto queue = [&] {
        VarInfo entry =
            write ? WriteEntry(AreaQW, 0, 2, Hex("01 00 02 00"), 0) : ReadEntry(AreaMW, 0, 4, 0);
        entry.linkId = own ? OwnLink : OtherLink;
        if (write)
            driver.WriteVarList.append(entry);
        else
            driver.OnceReadVarList.append(entry);
    };
    const auto queueEmpty = [&] {
        return write ? driver.WriteVarList.isEmpty() : driver.OnceReadVarList.isEmpty();
    };

    queue();
    ComRequest *request = driver.ComCommunication();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->replyLength, 0);
    EXPECT_EQ(driver.DataCom(nullptr, 0)->status, own ? StatusOk : StatusOkForeign);
    EXPECT_TRUE(queueEmpty());

    queue();
    ASSERT_NE(driver.ComCommunication(), nullptr);
    const QByteArray echo = vtest::WithCrc(Hex("00 10 00 00 00 02"));
    EXPECT_EQ(driver.DataCom(&echo, echo.size())->status,
              own ? StatusBadLength : StatusForeignBadLength);
}

INSTANTIATE_TEST_SUITE_P(ReadAndWrite, Broadcast,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>> &p) {
                             return std::string(std::get<0>(p.param) ? "Write" : "Read") +
                                    (std::get<1>(p.param) ? "_own" : "_foreign");
                         });

// ---------------------------------------------------------------------------
// Retries.

class Retries : public ReplyTest, public ::testing::WithParamInterface<int> {};

// A silent station: the same request goes out retryLimit more times, then it
// is given up. Retries move no burst counter; the host hears of the failed
// one-shot read once, at the end.
TEST_P(Retries, SameFrameUntilTheLimitThenGiveUp)
{
    const int limit = GetParam();
    word(ComInfo::retryLimit) = limit;
    plc.setStationFault(1, Fault::Silence);
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 10, 2, 1, 3, 8));
    word(ComInfo::cycleDone) = 1;

    const ComRequest *first = nullptr;
    for (int attempt = 1; attempt <= limit; ++attempt) {
        const vtest::Exchange &turn = runner.step();
        ASSERT_TRUE(turn.sent);
        if (!first)
            first = &driver.RequestList.first();
        EXPECT_EQ(turn.status, StatusRetry) << "attempt " << attempt;
        EXPECT_EQ(&driver.RequestList.first(), first);
        EXPECT_EQ(turn.frame, Hex("01 03 00 05 00 02 D4 0A"));
        EXPECT_EQ(word(ComInfo::retryCount), attempt);
        EXPECT_EQ(driver.onceReadBurst, 1);
        EXPECT_EQ(driver.OnceReadVarList.size(), 1);
        EXPECT_EQ(word(ComInfo::cycleDone), 0);
        EXPECT_EQ(driver.commError.load(), 1);
    }
    EXPECT_TRUE(Callbacks().empty());

    const vtest::Exchange &last = runner.step();
    EXPECT_EQ(last.frame, Hex("01 03 00 05 00 02 D4 0A"));
    EXPECT_EQ(last.status, StatusNoReply + 3);
    EXPECT_EQ(word(ComInfo::retryCount), 0);
    EXPECT_TRUE(driver.RequestList.isEmpty());
    EXPECT_TRUE(driver.OnceReadVarList.isEmpty());
    EXPECT_EQ(driver.onceReadBurst, 1);
    EXPECT_EQ(Callbacks(), std::vector<Callback>{ExpectedCallback(3, 8, 2)});
    EXPECT_EQ(plc.requests().size(), limit + 1);
}

INSTANTIATE_TEST_SUITE_P(Limits, Retries, ::testing::Values(0, 1, 2));

// Failures of different requests add up: a success does not reset the count.
TEST_F(ReplyTest, SuccessDoesNotResetTheFailureCount)
{
    word(ComInfo::retryLimit) = 1;
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 4));
    driver.ReadVarList.append(ReadEntry(AreaQW, 0, 1));
    plc.setRequestFault(1, Fault::BadCrc);
    plc.setRequestFault(3, Fault::BadCrc);

    EXPECT_EQ(runner.step().status, StatusRetry);
    EXPECT_EQ(driver.commError.load(), 1);
    EXPECT_EQ(runner.step().status, StatusOk);
    EXPECT_EQ(word(ComInfo::retryCount), 1);
    EXPECT_EQ(driver.commError.load(), 0);
    EXPECT_EQ(runner.step().status, StatusBadReply); // second request, first failure
    EXPECT_EQ(word(ComInfo::retryCount), 0);
}

// ---------------------------------------------------------------------------
// Own and foreign requests, the status function.

TEST_F(ReplyTest, ForeignReplyIsNotStoredAndLeavesCycleAndHostAlone)
{
    VarInfo entry = ReadEntry(AreaQW, 10, 2, 1, 3, 4);
    entry.linkId = OtherLink;
    driver.OnceReadVarList.append(entry);
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 1));
    plc.station(1).holdingRegisters[5] = 0x1234;
    driver.cycleCount = 1;
    word(ComInfo::cycleDone) = 0;

    EXPECT_EQ(runner.step().status, StatusOkForeign);
    EXPECT_EQ(fetch(AreaQW, "10", 1), Hex("00 00"));
    EXPECT_EQ(driver.cycleCount, 1);
    EXPECT_EQ(word(ComInfo::cycleDone), 0);
    EXPECT_TRUE(Callbacks().empty());
    EXPECT_TRUE(driver.OnceReadVarList.isEmpty());
    EXPECT_EQ(driver.ResultVar.callerTag, 3);
}

// The host hears of a one-shot read when its last queued entry is done, with
// ComInfo.callbackTag (not the registration argument) first.
TEST_F(ReplyTest, CallbackComesWithTheLastEntryOfAHostRequest)
{
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 0, 1, 1, 3, 9));
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 2, 1, 1, 4, 9));
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 4, 1, 1, 3, 9));

    runner.step();
    EXPECT_TRUE(Callbacks().empty());
    runner.step();
    runner.step();
    EXPECT_EQ(Callbacks(),
              (std::vector<Callback>{ExpectedCallback(4, 9, 1), ExpectedCallback(3, 9, 1)}));
}

TEST_F(ReplyTest, NoStatusFunctionRegistered)
{
    driver.RegistCallBackFuncIntf(nullptr, 0);
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 0, 1, 1, 3, 9));
    EXPECT_EQ(runner.step().status, StatusOk);
    EXPECT_TRUE(driver.OnceReadVarList.isEmpty());
}

// A failed one-shot read whose host request has another entry queued makes no
// call; with one station the whole queue is then dropped.
TEST_F(ReplyTest, FailedOnceReadWithAQueuedDuplicate)
{
    plc.setStationFault(1, Fault::Silence);
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 0, 1, 1, 3, 9));
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 2, 1, 1, 3, 9));

    EXPECT_EQ(runner.step().status, StatusNoReply + 3);
    EXPECT_TRUE(Callbacks().empty());
    EXPECT_TRUE(driver.OnceReadVarList.isEmpty());
}

// ---------------------------------------------------------------------------
// Clean-up after a request is given up.

TEST_F(ReplyTest, SingleStationFailureDropsBothQueues)
{
    plc.setStationFault(1, Fault::Silence);
    for (int i = 0; i < 3; ++i) {
        driver.WriteVarList.append(WriteEntry(AreaQW, 2 * i, 1, Hex("01 00")));
        driver.OnceReadVarList.append(ReadEntry(AreaQW, 2 * i, 1));
        driver.ReadVarList.append(ReadEntry(AreaMW, 2 * i, 1));
    }
    EXPECT_EQ(runner.step().status, StatusNoReply);
    EXPECT_TRUE(driver.WriteVarList.isEmpty());
    EXPECT_TRUE(driver.OnceReadVarList.isEmpty());
    EXPECT_EQ(driver.ReadVarList.size(), 3);
}

class MultiStationPruning : public ReplyTest,
                            public ::testing::WithParamInterface<RequestSource> {};

// Station 3 stays silent: its queued work goes, the other stations' work stays
// in order, the cyclic list keeps every block.
TEST_P(MultiStationPruning, OnlyTheFailedStationsWorkGoes)
{
    word(ComInfo::multiStation) = 1;
    const RequestSource source = GetParam();
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 1, source == SourceRead ? 3 : 1));
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 1, 2));
    if (source == SourceWrite)
        driver.WriteVarList.append(WriteEntry(AreaQW, 100, 1, Hex("01 00"), 3));
    if (source == SourceOnceRead)
        driver.OnceReadVarList.append(ReadEntry(AreaQW, 100, 1, 3));

    ComRequest *request = driver.ComCommunication();
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(driver.currentSource, source);
    // The host queues more work while the request is out.
    for (qint32 station : {3, 1, 3, 2})
        driver.WriteVarList.append(WriteEntry(AreaQW, 2 * station, 1, Hex("01 00"), station));
    for (qint32 station : {2, 3, 1, 3})
        driver.OnceReadVarList.append(ReadEntry(AreaQW, 2 * station, 1, station));

    EXPECT_EQ(driver.DataCom(nullptr, 0)->status, StatusNoReply);
    EXPECT_EQ(driver.ResultVar.station, 3);
    EXPECT_EQ(Stations(driver.WriteVarList), (std::vector<qint32>{1, 2}));
    EXPECT_EQ(Stations(driver.OnceReadVarList), (std::vector<qint32>{2, 1}));
    EXPECT_EQ(driver.ReadVarList.size(), 2);
}

// A rebuild from an empty host list while a cyclic request of station 3 is
// out leaves no entry to retire, so ResultVar still names the station of the
// exchange before (2): the failed request's own station decides what goes.
TEST_F(ReplyTest, PruningWithNoEntryLeftUsesTheRequestsStation)
{
    word(ComInfo::multiStation) = 1;
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 1, 2));
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 1, 3));
    EXPECT_EQ(runner.step().status, StatusOk);
    ASSERT_EQ(driver.ResultVar.station, 2);

    ASSERT_NE(driver.ComCommunication(), nullptr);
    const QList<HostVar *> empty;
    driver.ReCreatReadVarList(&empty);
    for (qint32 station : {2, 3})
        driver.WriteVarList.append(WriteEntry(AreaQW, 0, 1, Hex("01 00"), station));
    EXPECT_EQ(driver.DataCom(nullptr, 0)->status, StatusNoReply);
    EXPECT_EQ(Stations(driver.WriteVarList), (std::vector<qint32>{2}));
}

INSTANTIATE_TEST_SUITE_P(Sources, MultiStationPruning,
                         ::testing::Values(SourceRead, SourceWrite, SourceOnceRead),
                         [](const ::testing::TestParamInfo<RequestSource> &p) {
                             return p.param == SourceRead    ? "Cyclic"
                                    : p.param == SourceWrite ? "Write"
                                                             : "OnceRead";
                         });

// ---------------------------------------------------------------------------
// The poll cycle.

TEST_F(ReplyTest, CycleCompletesAfterOneMoreExchangeThanBlocks)
{
    for (int i = 0; i < 3; ++i)
        driver.ReadVarList.append(ReadEntry(AreaMW, 2 * i, 1));
    for (int exchange = 1; exchange <= 3; ++exchange) {
        EXPECT_EQ(runner.step().status, StatusOk);
        EXPECT_EQ(word(ComInfo::cycleDone), 0) << "exchange " << exchange;
        EXPECT_EQ(driver.cycleCount, exchange);
    }
    EXPECT_EQ(runner.step().status, StatusOk);
    EXPECT_EQ(word(ComInfo::cycleDone), 1);
    EXPECT_EQ(driver.cycleCount, 0);
}

// Writes count toward the cycle as well; a failure starts it again.
TEST_F(ReplyTest, FailureRestartsTheCycleCount)
{
    word(ComInfo::retryLimit) = 5;
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 1));
    driver.ReadVarList.append(ReadEntry(AreaMW, 2, 1));
    driver.WriteVarList.append(WriteEntry(AreaQW, 0, 1, Hex("01 00")));
    plc.setRequestFault(3, Fault::Truncated);

    EXPECT_EQ(runner.step().status, StatusOk); // the write
    EXPECT_EQ(runner.step().status, StatusOk);
    EXPECT_EQ(driver.cycleCount, 2);
    EXPECT_EQ(runner.step().status, StatusRetry);
    EXPECT_EQ(driver.cycleCount, 0);
    EXPECT_TRUE(runner.runUntil([this] { return word(ComInfo::cycleDone) == 1; }, 10));
    EXPECT_EQ(runner.exchanges().size(), 6u); // the retry and two more, then the third
}

// The rebuild replaces the cyclic list while a request of the old one is out:
// the reply still lands where the request said, and completes the head of
// the new list.
TEST_F(ReplyTest, RebuildWhileACyclicRequestIsPending)
{
    word(ComInfo::maxWords) = 2;
    plc.station(1).holdingRegisters[3000] = 0x0102;
    auto hostVar = [](quint8 area, const char *address) {
        HostVar var{};
        var.area = area;
        var.addressText = QString::fromLatin1(address);
        var.label = QString::fromLatin1("v");
        var.count = 1;
        return var;
    };
    HostVar oldVars[] = {hostVar(AreaMW, "0"), hostVar(AreaMW, "100")};
    HostVar newVars[] = {hostVar(AreaQW, "10"), hostVar(AreaQW, "50"), hostVar(AreaQW, "90")};
    QList<HostVar *> oldList{&oldVars[0], &oldVars[1]};
    QList<HostVar *> newList{&newVars[0], &newVars[1], &newVars[2]};
    ASSERT_EQ(driver.ReCreatReadVarList(&oldList), 2);

    const QByteArray reply = plcReply();
    ASSERT_EQ(driver.ReCreatReadVarList(&newList), 3);
    EXPECT_EQ(word(ComInfo::cycleDone), 0);

    EXPECT_EQ(driver.DataCom(&reply, reply.size())->status, StatusOk);
    EXPECT_EQ(fetch(AreaMW, "0", 1), Hex("02 01"));
    EXPECT_EQ(driver.ResultVar.area, AreaQW);
    EXPECT_EQ(driver.ResultVar.address, 10);
    EXPECT_EQ(Addresses(driver.ReadVarList), (std::vector<qint32>{50, 90, 10}));
    EXPECT_EQ(driver.cycleCount, 1);
}

// An exchange of several replies completes only with the last of them.
TEST_F(ReplyTest, ReplyPartsBelowTheTotalLeaveTheEntryInPlace)
{
    driver.WriteVarList.append(WriteEntry(AreaQW, 20, 1, Hex("34 12"), 1, 6));
    const QByteArray reply = plcReply();
    word(ComInfo::replyParts) = 2;
    driver.ResultVar.callerTag = 99;

    EXPECT_EQ(driver.DataCom(&reply, reply.size())->status, StatusOk);
    EXPECT_EQ(word(ComInfo::replyPartsDone), 1);
    EXPECT_TRUE(driver.RequestList.isEmpty());
    EXPECT_EQ(driver.WriteVarList.size(), 1);
    EXPECT_EQ(driver.ResultVar.callerTag, 99);
}

// The host's count of parts may hold anything: at its largest value the next
// part is one more than any total, so it completes the exchange, and the
// count wraps.
TEST_F(ReplyTest, ReplyPartsCountedFromTheLargestValueCompleteTheExchange)
{
    driver.WriteVarList.append(WriteEntry(AreaQW, 20, 1, Hex("34 12"), 1, 6));
    const QByteArray reply = plcReply();
    word(ComInfo::replyParts) = std::numeric_limits<qint32>::max();
    word(ComInfo::replyPartsDone) = std::numeric_limits<qint32>::max();

    EXPECT_EQ(driver.DataCom(&reply, reply.size())->status, StatusOk);
    EXPECT_EQ(word(ComInfo::replyPartsDone), std::numeric_limits<qint32>::min());
    EXPECT_TRUE(driver.WriteVarList.isEmpty());
    EXPECT_EQ(driver.ResultVar.callerTag, 6);
}

// ---------------------------------------------------------------------------
// A reply must name its request's station and function. The pending request
// is for station 2; the reply handed in is the PLC's good one, spoilt as the
// row says (its CRC made good again). retryLimit is 1: a refused reply is
// retried like a damaged one, and the good reply then completes the request.

enum class Spoil {
    OtherStation,  // station 1's late reply in the shape of station 2's
    OtherFunction, // another function of the same reply length
    OtherWrite,    // a write confirmed under the other write function of its kind
    Exception,     // 02, function | 0x80, exception 02: the PLC refuses
};

struct HeaderCase {
    const char *name;
    bool descriptor;
    bool multiStation;
    bool write;
    Spoil spoil;
    qint32 status; // of the spoilt reply
};

class ReplyHeader : public ReplyTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ReplyHeader, ReplyOfAnotherStationOrFunctionIsNotStored)
{
    const HeaderCase &c = GetParam();
    word(ComInfo::descriptorFrames) = c.descriptor ? 1 : 0;
    word(ComInfo::multiStation) = c.multiStation ? 1 : 0;
    word(ComInfo::defaultStation) = 2;
    word(ComInfo::retryLimit) = 1;
    plc.station(2).holdingRegisters[0] = 0x1234;
    plc.station(2).holdingRegisters[1] = 0x5678;
    if (c.write)
        driver.WriteVarList.append(WriteEntry(AreaQW, 20, 1, Hex("CD AB"), 2, 4));
    else
        driver.ReadVarList.append(ReadEntry(AreaQW, 0, 2, 2, 4));

    const QByteArray good = plcReply();
    ASSERT_GE(good.size(), 5);
    QByteArray body = good.left(good.size() - 2);
    switch (c.spoil) {
    case Spoil::OtherStation:
        body[0] = 1;
        break;
    case Spoil::OtherFunction:
        body[1] = c.write ? 3 : 4;
        break;
    case Spoil::OtherWrite:
        body[1] = static_cast<char>(good.at(1) == 6 ? 16 : 6);
        break;
    case Spoil::Exception:
        body = Hex("02") + QByteArray(1, static_cast<char>(good.at(1) | 0x80)) + Hex("02");
        break;
    }
    const QByteArray spoilt = vtest::WithCrc(body);

    const VarInfo *result = driver.DataCom(&spoilt, spoilt.size());
    EXPECT_EQ(result->status, c.status);
    // Nothing of a reply that answers another request reaches the image,
    // under no station.
    if (!c.write) {
        for (qint32 station : {1, 2})
            EXPECT_EQ(fetch(AreaQW, "0", 2, station), Hex("00 00 00 00")) << station;
    }

    if (c.status == StatusRetry) {
        ASSERT_EQ(driver.RequestList.size(), 1);
        EXPECT_EQ(driver.DataCom(&good, good.size())->status, StatusOk);
        if (!c.write) {
            EXPECT_EQ(fetch(AreaQW, "0", 2, 2), Hex("34 12 78 56"));
        }
    }
    EXPECT_TRUE(driver.RequestList.isEmpty());
    // The write left its queue once, done or refused.
    EXPECT_TRUE(driver.WriteVarList.isEmpty());
    // Only a refusal leaves its exception code in ResultVar.
    EXPECT_EQ(driver.ResultVar.data, c.spoil == Spoil::Exception ? Hex("02") : QByteArray());
}

const HeaderCase HeaderCases[] = {
    {"ModbusReadOtherStation", false, false, false, Spoil::OtherStation, StatusRetry},
    {"ModbusReadOtherStationBlocks", false, true, false, Spoil::OtherStation, StatusRetry},
    {"ModbusReadOtherFunction", false, false, false, Spoil::OtherFunction, StatusRetry},
    {"ModbusReadOtherFunctionBlocks", false, true, false, Spoil::OtherFunction, StatusRetry},
    {"ModbusWriteOtherStation", false, false, true, Spoil::OtherStation, StatusRetry},
    {"ModbusWriteOtherFunction", false, false, true, Spoil::OtherFunction, StatusRetry},
    {"ModbusWriteOtherWrite", false, false, true, Spoil::OtherWrite, StatusRetry},
    {"DescriptorReadOtherStation", true, false, false, Spoil::OtherStation, StatusRetry},
    {"DescriptorReadOtherStationBlocks", true, true, false, Spoil::OtherStation, StatusRetry},
    {"DescriptorReadOtherFunction", true, false, false, Spoil::OtherFunction, StatusRetry},
    {"DescriptorReadOtherFunctionBlocks", true, true, false, Spoil::OtherFunction, StatusRetry},
    {"DescriptorWriteOtherStation", true, false, true, Spoil::OtherStation, StatusRetry},
    {"DescriptorWriteOtherFunction", true, false, true, Spoil::OtherFunction, StatusRetry},
    // The descriptor device chooses between the single and the multiple write.
    {"DescriptorWriteOtherWrite", true, false, true, Spoil::OtherWrite, StatusOk},
    {"ModbusReadException", false, false, false, Spoil::Exception, StatusBadLength + 4},
    {"ModbusReadExceptionBlocks", false, true, false, Spoil::Exception, StatusBadLength + 4},
    {"ModbusWriteException", false, false, true, Spoil::Exception, StatusBadLength + 4},
    {"DescriptorReadException", true, false, false, Spoil::Exception, StatusBadLength + 4},
    {"DescriptorReadExceptionBlocks", true, true, false, Spoil::Exception, StatusBadLength + 4},
    {"DescriptorWriteException", true, false, true, Spoil::Exception, StatusBadLength + 4},
};

INSTANTIATE_TEST_SUITE_P(Families, ReplyHeader, ::testing::ValuesIn(HeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase> &p) {
                             return std::string(p.param.name);
                         });

// The PLC refuses one input register of the poll list (exception 02) on
// every poll, while the screens write a new variable every third exchange and
// ask for one one-shot read: each refusal ends only its own request, at once,
// and no write or one-shot read is lost.
TEST_F(ReplyTest, RefusedBlockCostsTheQueuesNothing)
{
    word(ComInfo::retryLimit) = 2;
    plc.exceptionCode = 2;
    plc.beforeAnswer = [](vtest::ScriptedPlc &p, int n, const QByteArray &request) {
        if (request.at(1) == 4)
            p.setRequestFault(n, Fault::Exception);
    };
    driver.ReadVarList.append(ReadEntry(AreaQW, 0, 2));
    driver.ReadVarList.append(ReadEntry(AreaIW, 0, 1));
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 40, 1, 1, 3, 8));
    plc.station(1).holdingRegisters[20] = 0x4242;

    int writes = 0, writesDone = 0, refusals = 0;
    for (int n = 1; n <= 60; ++n) {
        if (n % 3 == 0) {
            const QString label = QString::fromLatin1("w");
            const QString address = QString::number(2 * writes);
            QByteArray value;
            value.append(static_cast<char>(writes));
            value.append('\x01');
            ASSERT_GT(driver.SetRegisterData(&label, AreaMW, &address, 1, &value, 1, 0, writes), 0);
            ++writes;
        }
        const vtest::Exchange &turn = runner.step();
        ASSERT_TRUE(turn.sent);
        EXPECT_NE(turn.status, StatusRetry) << "exchange " << n;
        if (turn.result.area == AreaIW) {
            EXPECT_EQ(turn.status, StatusBadLength);
            EXPECT_EQ(turn.result.data, Hex("02"));
            ++refusals;
        } else {
            EXPECT_EQ(turn.status, StatusOk) << "exchange " << n;
            writesDone += turn.result.requestKind == 1;
        }
    }
    while (!driver.WriteVarList.isEmpty() && runner.step().sent)
        writesDone += runner.last().result.requestKind == 1 && runner.last().status == StatusOk;

    EXPECT_EQ(writesDone, writes);
    for (int k = 0; k < writes; ++k)
        EXPECT_EQ(plc.station(1).holdingRegisters[static_cast<size_t>(3000 + k)], 0x0100 + k) << k;
    EXPECT_GT(refusals, 5);
    EXPECT_EQ(Callbacks(), std::vector<Callback>{ExpectedCallback(3, 8, 1)});
    EXPECT_EQ(fetch(AreaQW, "40", 1), Hex("42 42"));
    EXPECT_TRUE(driver.OnceReadVarList.isEmpty());
}

// A refused one-shot read is reported as failed at once; its duplicate rule
// and the rest of the queue stay as after any other end.
TEST_F(ReplyTest, RefusedOnceReadIsReportedAsFailed)
{
    word(ComInfo::retryLimit) = 3;
    word(ComInfo::retryCount) = 2;
    plc.setStationFault(1, Fault::Exception);
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 0, 1, 1, 3, 9));
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 2, 1, 1, 5, 9));
    driver.WriteVarList.append(WriteEntry(AreaQW, 4, 1, Hex("01 00")));
    driver.currentSource = SourceOnceRead;
    driver.writeBurst = 5; // the write waits for the next turn of the cyclic list

    EXPECT_EQ(runner.step().status, StatusBadLength + 3);
    EXPECT_EQ(Callbacks(), std::vector<Callback>{ExpectedCallback(3, 9, 2)});
    EXPECT_EQ(Addresses(driver.OnceReadVarList), std::vector<qint32>{2});
    EXPECT_EQ(driver.WriteVarList.size(), 1);
    EXPECT_EQ(plc.requests().size(), 1);
    // A final failure: the failure count starts afresh, the cycle restarts.
    EXPECT_EQ(word(ComInfo::retryCount), 0);
    EXPECT_EQ(word(ComInfo::cycleDone), 0);
    EXPECT_EQ(driver.commError.load(), 1);
}

// The failure count is the host's word and may hold anything: a negative
// count counts as none so far, the largest gives the request up at once.
struct CountCase {
    const char *name;
    qint32 retryCount;
    qint32 retryLimit;
    int transmissions; // until the request is given up
};

class RetryCountFromHost : public ReplyTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(RetryCountFromHost, EveryValueEndsInAGiveUp)
{
    const CountCase &c = GetParam();
    word(ComInfo::retryCount) = c.retryCount;
    word(ComInfo::retryLimit) = c.retryLimit;
    plc.setStationFault(1, Fault::Silence);
    driver.WriteVarList.append(WriteEntry(AreaQW, 0, 1, Hex("01 00")));

    int sent = 0;
    qint32 status = StatusRetry;
    while (status == StatusRetry && sent < 10) {
        status = runner.step().status;
        ++sent;
    }
    EXPECT_EQ(status, StatusNoReply);
    EXPECT_EQ(sent, c.transmissions);
    EXPECT_EQ(word(ComInfo::retryCount), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RetryCountFromHost,
    ::testing::Values(CountCase{"Zero", 0, 2, 3}, CountCase{"MinusOne", -1, 2, 3},
                      CountCase{"Lowest", std::numeric_limits<qint32>::min(), 2, 3},
                      CountCase{"Highest", std::numeric_limits<qint32>::max(), 2, 1},
                      CountCase{"HighestWithHighestLimit", std::numeric_limits<qint32>::max(),
                                std::numeric_limits<qint32>::max(), 1},
                      CountCase{"AtTheLimit", 2, 2, 1}),
    [](const ::testing::TestParamInfo<CountCase> &p) { return std::string(p.param.name); });

} // namespace
