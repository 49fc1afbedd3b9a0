// Which request goes out next: service order, burst counters, the pending
// request handed out again, the builders of both frame families, and entries
// for which no frame can be built.
#include "CycleFixture.h"

#include <chrono>
#include <future>
#include <string>

using namespace cycletest;
using vtest::Hex;

namespace {

class SchedulerTest : public CycleTest {
protected:
    // One letter per turn: W write, O one-shot read, R cyclic read, - nothing.
    std::string serve(int turns)
    {
        std::string order;
        for (int i = 0; i < turns; ++i) {
            const vtest::Exchange &turn = runner.step();
            if (!turn.sent) {
                order += '-';
                continue;
            }
            EXPECT_EQ(turn.status, StatusOk) << "turn " << i;
            order += "RWO"[driver.currentSource];
        }
        return order;
    }
};

TEST_F(SchedulerTest, NothingToPollReturnsNullAndCompletesTheCycle)
{
    driver.writeBurst = 3;
    driver.onceReadBurst = 2;
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(driver.ComCommunication(), nullptr);
        EXPECT_EQ(word(ComInfo::cycleDone), 1);
        EXPECT_EQ(driver.currentSource, SourceNone);
        EXPECT_EQ(driver.writeBurst, 0);
        EXPECT_EQ(driver.onceReadBurst, 0);
        EXPECT_TRUE(driver.RequestList.isEmpty());
        word(ComInfo::cycleDone) = 0;
    }
}

// The second call neither builds nor takes the list lock: it must return even
// while another thread holds ListMutex.
TEST_F(SchedulerTest, PendingRequestIsReturnedUnchangedWithoutTheListLock)
{
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 4));
    ComRequest *first = driver.ComCommunication();
    ASSERT_NE(first, nullptr);
    const QByteArray frame = first->frame;
    driver.WriteVarList.append(WriteEntry(AreaQW, 20, 1, Hex("34 12")));

    driver.ListMutex.lock();
    auto again = std::async(std::launch::async, [this] { return driver.ComCommunication(); });
    const bool returned = again.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    driver.ListMutex.unlock();
    ASSERT_TRUE(returned) << "ComCommunication waited for ListMutex";

    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(first->frame, frame);
    EXPECT_EQ(driver.RequestList.size(), 1);
    EXPECT_EQ(driver.currentSource, SourceRead);
    EXPECT_EQ(driver.writeBurst, 0);
    EXPECT_EQ(driver.WriteVarList.size(), 1);
}

TEST_F(SchedulerTest, BeforeSetComInfoNothingIsBuilt)
{
    Vantrell fresh;
    fresh.ReadVarList.append(ReadEntry(AreaMW, 0, 4));
    fresh.WriteVarList.append(WriteEntry(AreaQW, 0, 1, Hex("01 00")));
    EXPECT_EQ(fresh.ComCommunication(), nullptr);
    EXPECT_TRUE(fresh.RequestList.isEmpty());
    EXPECT_EQ(fresh.currentSource, SourceNone);
    EXPECT_EQ(fresh.writeBurst, 0);
    EXPECT_EQ(fresh.WriteVarList.size(), 1);
}

struct ServiceCase {
    const char *name;
    int writes, onceReads, cyclic;
    std::string order;
};

class ServiceOrder : public SchedulerTest, public ::testing::WithParamInterface<ServiceCase> {};

// Every exchange completes; the letters show which list each turn served.
TEST_P(ServiceOrder, FiveOfAQueueThenTheCyclicList)
{
    const ServiceCase &c = GetParam();
    for (int i = 0; i < c.writes; ++i)
        driver.WriteVarList.append(WriteEntry(AreaQW, 2 * i, 1, Hex("00 00")));
    for (int i = 0; i < c.onceReads; ++i)
        driver.OnceReadVarList.append(ReadEntry(AreaQW, 200 + 2 * i, 1, 1, 0, i));
    for (int i = 0; i < c.cyclic; ++i)
        driver.ReadVarList.append(ReadEntry(AreaMW, 2 * i, 1));

    EXPECT_EQ(serve(static_cast<int>(c.order.size())), c.order);

    // Each queue was served first in, first out.
    std::vector<qint32> writes, onceReads;
    for (const vtest::Exchange &turn : runner.exchanges()) {
        if (turn.sent && turn.result.requestKind == 1)
            writes.push_back(turn.result.address);
        else if (turn.sent && turn.result.area == AreaQW)
            onceReads.push_back(turn.result.address);
    }
    for (size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(writes[i], static_cast<qint32>(2 * i));
    for (size_t i = 0; i < onceReads.size(); ++i)
        EXPECT_EQ(onceReads[i], static_cast<qint32>(200 + 2 * i));
}

INSTANTIATE_TEST_SUITE_P(Queues, ServiceOrder,
                         ::testing::Values(
                             // Call 6 finds the write burst used up and nothing else: null, and
                             // the counters start again.
                             ServiceCase{"SixWritesOnly", 6, 0, 0, "WWWWW-W-"},
                             ServiceCase{"AllThreeLists", 12, 12, 2,
                                         "WWWWWOOOOOR"
                                         "WWWWWOOOOOR"
                                         "WWOOR"},
                             ServiceCase{"WritesAndCyclic", 7, 0, 1, "WWWWWRWWRR"},
                             ServiceCase{"OnceReadsAndCyclic", 0, 7, 1, "OOOOOROORR"},
                             ServiceCase{"CyclicOnly", 0, 0, 3, "RRRR"}),
                         [](const ::testing::TestParamInfo<ServiceCase> &p) {
                             return p.param.name;
                         });

struct BuilderCase {
    const char *name;
    qint32 descriptorFrames;
    RequestSource source;
    VarInfo entry;
    const char *frame;
    qint32 replyLength;
};

class Builders : public SchedulerTest, public ::testing::WithParamInterface<BuilderCase> {};

// The frame family follows descriptorFrames and the builder gets the head of
// the chosen list; the PLC's answer completes the exchange whatever the
// host's record held in replyParts before.
TEST_P(Builders, FamilyAndHeadEntry)
{
    const BuilderCase &c = GetParam();
    word(ComInfo::descriptorFrames) = c.descriptorFrames;
    word(ComInfo::replyParts) = 3;
    word(ComInfo::replyPartsDone) = 3;
    // The list the case builds from, whatever its type.
    const auto onList = [&](auto action) {
        if (c.source == SourceWrite)
            return action(driver.WriteVarList);
        if (c.source == SourceOnceRead)
            return action(driver.OnceReadVarList);
        return action(driver.ReadVarList);
    };
    VarInfo second = c.entry;
    second.address += 40;
    onList([&](auto &list) {
        list.append(c.entry);
        list.append(second);
    });

    const vtest::Exchange &turn = runner.step();
    ASSERT_TRUE(turn.sent);
    EXPECT_EQ(turn.frame.toHex(), Hex(c.frame).toHex());
    EXPECT_EQ(turn.replyLength, c.replyLength);
    EXPECT_EQ(driver.currentSource, c.source);
    EXPECT_EQ(turn.status, StatusOk);
    EXPECT_EQ(turn.result.address, c.entry.address);
    // Retired or moved behind.
    EXPECT_EQ(onList([](const auto &list) { return list.isEmpty() ? -1 : list.first().address; }),
              second.address);
}

VarInfo Tagged(VarInfo var, qint32 callerTag)
{
    var.callerTag = callerTag;
    return var;
}

INSTANTIATE_TEST_SUITE_P(
    Families, Builders,
    ::testing::Values(
        BuilderCase{"ModbusWrite", 0, SourceWrite, WriteEntry(AreaQW, 20, 1, Hex("34 12")),
                    "01 06 00 0A 12 34 A4 BF", 8},
        BuilderCase{"ModbusOnceRead", 0, SourceOnceRead, ReadEntry(AreaQW, 10, 2),
                    "01 03 00 05 00 02 D4 0A", 9},
        BuilderCase{"ModbusCyclicRead", 0, SourceRead, ReadEntry(AreaMW, 0, 4),
                    "01 03 0B B8 00 04 C6 08", 13},
        BuilderCase{"DescriptorWrite", 1, SourceWrite,
                    Tagged(WriteEntry(AreaQW, 20, 1, Hex("34 12")), 7),
                    "18 07 01 01 01 00 04 00 00 00 14 00 01 00 00 00 00 00 00 00 00 34 12 81", 8},
        BuilderCase{"DescriptorOnceRead", 1, SourceOnceRead, Tagged(ReadEntry(AreaQW, 10, 2), 7),
                    "16 07 00 01 01 00 04 00 00 00 0A 00 02 00 00 00 00 00 00 00 00 2F", 9},
        BuilderCase{"DescriptorCyclicRead", 1, SourceRead, Tagged(ReadEntry(AreaQX, 0, 2), 7),
                    "16 07 00 01 01 00 01 00 00 00 00 00 02 00 00 00 00 00 00 00 00 22", 7}),
    [](const ::testing::TestParamInfo<BuilderCase> &p) { return p.param.name; });

// The road of one cyclic read and of one write, through the PLC and back into
// the image.
TEST_F(SchedulerTest, CyclicReadLandsInTheImage)
{
    plc.station(1).holdingRegisters[3000] = 0x1122;
    plc.station(1).holdingRegisters[3001] = 0x3344;
    plc.station(1).holdingRegisters[3002] = 0x5566;
    plc.station(1).holdingRegisters[3003] = 0x7788;
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 4));

    const vtest::Exchange &turn = runner.step();
    EXPECT_EQ(turn.status, StatusOk);
    EXPECT_EQ(turn.received, 13);
    EXPECT_EQ(fetch(AreaMW, "0", 4), Hex("22 11 44 33 66 55 88 77"));
    EXPECT_EQ(turn.result.area, AreaMW);
    EXPECT_EQ(turn.result.count, 4);
    EXPECT_EQ(driver.ReadVarList.size(), 1);
}

TEST_F(SchedulerTest, WriteReachesThePlcAndLeavesItsQueue)
{
    driver.WriteVarList.append(WriteEntry(AreaQW, 20, 1, Hex("34 12"), 1, 6));

    const vtest::Exchange &turn = runner.step();
    EXPECT_EQ(turn.status, StatusOk);
    EXPECT_EQ(plc.station(1).holdingRegisters[10], 0x1234);
    EXPECT_TRUE(driver.WriteVarList.isEmpty());
    // ResultVar holds the write's fields, without its data.
    EXPECT_EQ(turn.result.requestKind, 1);
    EXPECT_EQ(turn.result.callerTag, 6);
    EXPECT_EQ(turn.result.address, 20);
    EXPECT_EQ(turn.result.label, QString::fromLatin1("var"));
    EXPECT_TRUE(turn.result.data.isEmpty());
}

// Entries for which the Modbus builders make no frame leave their queue in
// the same turn (a cyclic one goes to the back), so they block nothing.
struct UnbuildableWrite {
    const char *name;
    VarInfo entry;
};

class UnbuildableWrites : public SchedulerTest,
                          public ::testing::WithParamInterface<UnbuildableWrite> {};

TEST_P(UnbuildableWrites, LeaveTheQueueAndCountAsATurn)
{
    driver.WriteVarList.append(GetParam().entry);
    driver.WriteVarList.append(WriteEntry(AreaQW, 20, 1, Hex("34 12")));

    EXPECT_EQ(driver.ComCommunication(), nullptr);
    EXPECT_EQ(driver.writeBurst, 1);
    EXPECT_EQ(driver.currentSource, SourceWrite);
    ASSERT_EQ(driver.WriteVarList.size(), 1);
    EXPECT_EQ(driver.WriteVarList.first().address, 20);

    EXPECT_EQ(runner.step().status, StatusOk);
    EXPECT_EQ(plc.station(1).holdingRegisters[10], 0x1234);
}

INSTANTIATE_TEST_SUITE_P(
    Mended, UnbuildableWrites,
    ::testing::Values(UnbuildableWrite{"InputBits", WriteEntry(AreaIX, 3, 1, Hex("01"))},
                      UnbuildableWrite{"InputWords", WriteEntry(AreaIW, 4, 1, Hex("01 00"))},
                      UnbuildableWrite{"AreaSeven", WriteEntry(7, 0, 1, Hex("01 00"))},
                      UnbuildableWrite{"NegativeCount", WriteEntry(AreaQW, 0, -1, QByteArray())}),
    [](const ::testing::TestParamInfo<UnbuildableWrite> &p) { return p.param.name; });

TEST_F(SchedulerTest, UnbuildableCyclicEntryMovesBehindTheOthers)
{
    driver.ReadVarList.append(ReadEntry(6, 0, 1));
    driver.ReadVarList.append(ReadEntry(AreaMW, 0, 4));
    driver.writeBurst = 2;

    EXPECT_EQ(driver.ComCommunication(), nullptr);
    EXPECT_EQ(driver.writeBurst, 0);
    ASSERT_EQ(driver.ReadVarList.size(), 2);
    EXPECT_EQ(driver.ReadVarList.at(0).area, AreaMW);
    EXPECT_EQ(driver.ReadVarList.at(1).area, 6);

    EXPECT_EQ(runner.step().status, StatusOk);
    EXPECT_EQ(runner.last().frame, Hex("01 03 0B B8 00 04 C6 08"));
}

TEST_F(SchedulerTest, UnbuildableOnceReadIsReportedAsFailedUnlessMoreOfItIsQueued)
{
    driver.OnceReadVarList.append(ReadEntry(9, 0, 1, 1, 3, 4));
    driver.OnceReadVarList.append(ReadEntry(8, 0, 1, 1, 3, 4)); // same host request
    driver.OnceReadVarList.append(ReadEntry(AreaQW, 10, 2, 1, 5, 6));

    EXPECT_EQ(driver.ComCommunication(), nullptr);
    EXPECT_TRUE(Callbacks().empty());
    EXPECT_EQ(driver.ComCommunication(), nullptr);
    EXPECT_EQ(Callbacks(), std::vector<Callback>{ExpectedCallback(3, 4, 2)});
    EXPECT_EQ(driver.onceReadBurst, 2);
    ASSERT_EQ(driver.OnceReadVarList.size(), 1);

    EXPECT_EQ(runner.step().status, StatusOk);
    EXPECT_EQ(runner.last().result.address, 10);
    EXPECT_EQ(Callbacks().size(), 2u);
}

// A one-shot read that ends in failure, whether no frame could be built for
// it or its exchange was given up, is reported to the host only when it was
// made under the current link: another link's entry leaves quietly both ways.
TEST_F(SchedulerTest, FailedOnceReadIsReportedOnlyForTheCurrentLink)
{
    struct Case {
        const char *name;
        qint32 area; // 9: no frame can be built
        qint32 linkId;
        std::vector<Callback> expected;
    };
    const Case cases[] = {
        {"unbuildable, own", 9, OwnLink, {ExpectedCallback(3, 4, 2)}},
        {"unbuildable, another link's", 9, OtherLink, {}},
        {"given up, own", AreaQW, OwnLink, {ExpectedCallback(3, 4, 2)}},
        {"given up, another link's", AreaQW, OtherLink, {}},
    };
    plc.setStationFault(1, vtest::ScriptedPlc::Fault::Silence);
    for (const Case &c : cases) {
        Callbacks().clear();
        VarInfo entry = ReadEntry(c.area, 10, 1, 1, 3, 4);
        entry.linkId = c.linkId;
        driver.OnceReadVarList.append(entry);
        runner.step();
        EXPECT_TRUE(driver.OnceReadVarList.isEmpty()) << c.name;
        EXPECT_TRUE(driver.RequestList.isEmpty()) << c.name;
        EXPECT_EQ(Callbacks(), c.expected) << c.name;
    }
}

// The descriptor family encodes every area code, so nothing is retired there.
TEST_F(SchedulerTest, DescriptorFramesAreBuiltForAnyArea)
{
    word(ComInfo::descriptorFrames) = 1;
    driver.ReadVarList.append(ReadEntry(6, 0, 1));
    ComRequest *request = driver.ComCommunication();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->frameLength, 22);
    EXPECT_EQ(driver.ReadVarList.size(), 1);
}

} // namespace

namespace {

// Requests that start before their area (a host's negative address, or a
// one-shot bit read whose address was never converted, -1) would name places
// the host never named: cut to 16 bits, bit -1 is coil 65535 and byte offset
// -8 register 65532; a descriptor device would be sent the negative address.
// In both frame families and both storage forms they get no frame, leave
// their list as unbuildable entries do (a one-shot read reported as failed),
// send nothing and leave the image as it was; the entry behind them is
// served next. A start inside the area whose run passes the end is sent.
struct BeforeAreaCase {
    const char *name;
    qint32 source;
    VarInfo entry;
};

void PrintTo(const BeforeAreaCase &c, std::ostream *os)
{
    *os << c.name;
}

QByteArray Pattern(int n, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes.append(static_cast<char>(seed + 3 * i));
    return bytes;
}

const BeforeAreaCase BeforeAreaCases[] = {
    {"WordsWrite", SourceWrite, WriteEntry(AreaQW, -8, 126, Pattern(80, 1))},
    {"OddWordWrite", SourceWrite, WriteEntry(AreaMW, -1, 1, Hex("34 12"))},
    {"CoilWrite", SourceWrite, WriteEntry(AreaQX, -1, 1, Hex("01"))},
    {"BitOnceRead", SourceOnceRead, ReadEntry(AreaQX, -1, 1, 1, 3, 4)},
    {"WordOnceRead", SourceOnceRead, ReadEntry(AreaMW, -3, 2, 1, 3, 4)},
    {"CyclicWordRead", SourceRead, ReadEntry(AreaIW, -2, 2)},
};

class StartBeforeArea
    : public SchedulerTest,
      public ::testing::WithParamInterface<std::tuple<BeforeAreaCase, bool, qint32>> {
protected:
    // Every byte of the image of station 1 in the storage form that serves.
    QList<QByteArray> image()
    {
        QList<QByteArray> all;
        for (qint32 area = AreaIX; area <= AreaMW; ++area) {
            const qint32 units = area <= AreaMX ? AreaSize(area) * 8 : AreaSize(area) / 2;
            all.append(fetch(area, area <= AreaMX ? "0.0" : "0", units));
        }
        return all;
    }
};

TEST_P(StartBeforeArea, BuildsNoFrameAndLeavesItsListAndTheImage)
{
    const BeforeAreaCase &c = std::get<0>(GetParam());
    word(ComInfo::descriptorFrames) = std::get<1>(GetParam()) ? 1 : 0;
    word(ComInfo::multiStation) = std::get<2>(GetParam());
    // Values in the image to be kept: written to the PLC and read back.
    driver.WriteVarList.append(WriteEntry(AreaQW, 0, 40, Pattern(80, 100)));
    driver.WriteVarList.append(WriteEntry(AreaMW, 0, 2, Pattern(4, 50)));
    driver.WriteVarList.append(WriteEntry(AreaQX, 0, 1, Hex("01")));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(runner.step().status, StatusOk) << i;
    const QList<QByteArray> before = image();
    const int sent = plc.requests().size();

    const VarInfo next = ReadEntry(AreaQW, 0, 2, 1, 5, 6);
    switch (c.source) {
    case SourceWrite:
        driver.WriteVarList.append(c.entry);
        driver.WriteVarList.append(WriteEntry(AreaQW, 200, 1, Hex("34 12")));
        break;
    case SourceOnceRead:
        driver.OnceReadVarList.append(c.entry);
        driver.OnceReadVarList.append(next);
        break;
    default:
        driver.ReadVarList.append(c.entry);
        driver.ReadVarList.append(next);
        break;
    }

    EXPECT_EQ(driver.ComCommunication(), nullptr);
    EXPECT_EQ(driver.currentSource, c.source);
    EXPECT_EQ(plc.requests().size(), sent);
    EXPECT_EQ(image(), before);
    const std::vector<Callback> failed{ExpectedCallback(3, 4, 2)};
    EXPECT_EQ(Callbacks(), c.source == SourceOnceRead ? failed : std::vector<Callback>());

    // The entry behind it goes out next, and the one before the area never.
    const vtest::Exchange &turn = runner.step();
    EXPECT_EQ(turn.status, StatusOk);
    EXPECT_EQ(turn.result.address, c.source == SourceWrite ? 200 : 0);
    EXPECT_EQ(plc.requests().size(), sent + 1);
    if (c.source == SourceRead) {
        ASSERT_EQ(driver.ReadVarList.size(), 2);
        EXPECT_EQ(driver.ReadVarList.at(0).address, c.entry.address);
    } else {
        EXPECT_TRUE(driver.WriteVarList.isEmpty());
        EXPECT_TRUE(driver.OnceReadVarList.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mended, StartBeforeArea,
    ::testing::Combine(::testing::ValuesIn(BeforeAreaCases), ::testing::Bool(),
                       ::testing::Values(0, 1)),
    [](const ::testing::TestParamInfo<std::tuple<BeforeAreaCase, bool, qint32>> &p) {
        return std::string(std::get<0>(p.param).name) +
               (std::get<1>(p.param) ? "Descriptor" : "Modbus") +
               (std::get<2>(p.param) != 0 ? "SeveralStations" : "OneStation");
    });

// A start inside the area whose run passes its end is sent as it is; the
// image keeps the words inside.
class StartInsideArea : public SchedulerTest,
                        public ::testing::WithParamInterface<std::tuple<bool, qint32>> {};

TEST_P(StartInsideArea, ARunPassingTheEndIsSent)
{
    word(ComInfo::descriptorFrames) = std::get<0>(GetParam()) ? 1 : 0;
    word(ComInfo::multiStation) = std::get<1>(GetParam());
    driver.WriteVarList.append(WriteEntry(AreaQW, 508, 4, Pattern(8, 9)));
    EXPECT_EQ(runner.step().status, StatusOk);
    EXPECT_EQ(plc.station(1).holdingRegisters[254], 0x0C09);
    EXPECT_EQ(plc.station(1).holdingRegisters[257], 0x1E1B);
    EXPECT_EQ(fetch(AreaQW, "508", 2), Pattern(4, 9));
}

INSTANTIATE_TEST_SUITE_P(Families, StartInsideArea,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1)));

} // namespace
