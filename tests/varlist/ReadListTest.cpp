// The cyclic read list: merging the host's variables into poll blocks
// (single station) or into per-station chunks (several stations).
#include "VarlistFixture.h"

#include "varlist/AddressConversion.h"

#include <QtCore/QByteArray>

#include <algorithm>
#include <limits>
#include <random>
#include <tuple>

namespace {

const qint32 IntMax = std::numeric_limits<qint32>::max();

bool IsBit(qint32 area)
{
    return area <= AreaMX;
}

class ReadListTest : public VarlistFixture {
protected:
    // Puts an entry in the list that a rebuild must discard.
    void prefill()
    {
        VarInfo stale = VarInfo();
        stale.label = Text("stale");
        driver.AddListReadVar(&stale);
    }
};

TEST_F(ReadListTest, SingleStationMergesBitsIntoByteBlocks)
{
    set(ComInfo::maxWords, 2); // 16 bits per request
    set(ComInfo::defaultStation, 4);
    set(ComInfo::descriptorFrames, 1);
    set(ComInfo::linkId, 7);
    host(AreaQX, "0.3", 1, 9, "first");
    host(AreaQX, "0.5", 2, 9, "inside");
    host(AreaQX, "1.7", 1, 9, "stretch");
    host(AreaQX, "3.0", 4, 9, "next");

    // 0.5 lies inside the first byte, 1.7 stretches the block to two bytes,
    // 3.0 would span 28 bits and opens a block of its own.
    EXPECT_EQ(rebuild(), 2);
    EXPECT_EQ(readList(), (std::vector<Target>{{4, AreaQX, 0, 2}, {4, AreaQX, 24, 1}}));

    const VarInfo &block = driver.ReadVarList.at(0);
    EXPECT_EQ(block.callerTag, 0);
    EXPECT_EQ(block.callerTag2, -1);
    EXPECT_EQ(block.requestKind, 0);
    EXPECT_EQ(block.linkMode, 1);
    EXPECT_EQ(block.linkId, 7);
    EXPECT_EQ(block.status, 0);
    EXPECT_EQ(block.label, Text("first"));
    EXPECT_EQ(block.addressText, Text("0.3"));
    EXPECT_EQ(block.auxA, 0);
    EXPECT_EQ(block.auxB, 0);
    EXPECT_TRUE(block.data.isEmpty());
    EXPECT_EQ(driver.ReadVarList.at(1).label, Text("next"));
}

TEST_F(ReadListTest, SingleStationSortsMergesAndCutsWords)
{
    host(AreaMW, "0", 2);
    host(AreaMW, "4", 1);
    host(AreaMW, "2", 1);
    host(AreaMW, "30", 2);
    host(AreaMW, "100", 25); // cut at byte offsets 100, 120 and 140

    EXPECT_EQ(rebuild(), 5);
    EXPECT_EQ(readList(), (std::vector<Target>{{1, AreaMW, 0, 3},
                                               {1, AreaMW, 30, 2},
                                               {1, AreaMW, 100, 10},
                                               {1, AreaMW, 120, 10},
                                               {1, AreaMW, 140, 5}}));
}

TEST_F(ReadListTest, SingleStationBridgesGapsAndRoundsOddSpans)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, qint32>> vars; // MW offset text, words
        std::vector<Target> blocks;
    };
    const Case cases[] = {
        // 0..1 and 18..19 span exactly 10 words: one block across the gap.
        {"gap fits", {{"0", 1}, {"18", 1}}, {{1, AreaMW, 0, 10}}},
        {"gap one word too wide", {{"0", 1}, {"20", 1}}, {{1, AreaMW, 0, 1}, {1, AreaMW, 20, 1}}},
        // Bytes 0..4 are 2.5 words: the block reads 3.
        {"odd offset", {{"0", 1}, {"3", 1}}, {{1, AreaMW, 0, 3}}},
        {"zero-length opener", {{"8", 0}, {"8", 2}}, {{1, AreaMW, 8, 2}}},
        // A chunk never joins the block before it once that block is full.
        {"chunks of a long variable",
         {{"0", 15}, {"20", 1}},
         {{1, AreaMW, 0, 10}, {1, AreaMW, 20, 5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hostList.clear();
        for (const auto &v : c.vars)
            host(AreaMW, v.first, v.second);
        EXPECT_EQ(rebuild(), qint32(c.blocks.size()));
        EXPECT_EQ(readList(), c.blocks);
    }
}

TEST_F(ReadListTest, AreasComeInCodeOrder)
{
    host(AreaMW, "0", 1);
    host(AreaIX, "0.0", 1);
    host(AreaQW, "0", 1);
    host(AreaMX, "0.0", 1);
    host(AreaIW, "0", 1);
    host(AreaQX, "0.0", 1);
    host(AreaIX, "1.0", 1); // merges with the first IX block, not listed after MW
    EXPECT_EQ(rebuild(), 6);
    EXPECT_EQ(readList(), (std::vector<Target>{{1, AreaIX, 0, 2},
                                               {1, AreaQX, 0, 1},
                                               {1, AreaMX, 0, 1},
                                               {1, AreaIW, 0, 1},
                                               {1, AreaQW, 0, 1},
                                               {1, AreaMW, 0, 1}}));
}

TEST_F(ReadListTest, ExactlyOneRequestLongStaysOneBlock)
{
    struct Case {
        quint8 area;
        const char *text;
        qint32 count;
        std::vector<Target> blocks;
    };
    const Case cases[] = {
        {AreaQX, "0.0", 80, {{1, AreaQX, 0, 10}}},
        {AreaQX, "0.0", 81, {{1, AreaQX, 0, 10}, {1, AreaQX, 80, 1}}},
        {AreaMW, "6", 10, {{1, AreaMW, 6, 10}}},
        {AreaMW, "6", 11, {{1, AreaMW, 6, 10}, {1, AreaMW, 26, 1}}},
        // Off a byte boundary the bits of one full request touch one byte
        // more.
        {AreaQX, "0.3", 80, {{1, AreaQX, 0, 11}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " x " << c.count);
        hostList.clear();
        host(c.area, c.text, c.count);
        EXPECT_EQ(rebuild(), qint32(c.blocks.size()));
        EXPECT_EQ(readList(), c.blocks);
    }
}

TEST_F(ReadListTest, TheOpeningVariableLabelsTheBlock)
{
    host(AreaMW, "4", 1, 0, "later address");
    host(AreaMW, "0", 1, 0, "opener");
    host(AreaMW, "0", 1, 0, "same address, listed after");
    host(AreaMW, "40", 1, 0, "new block");
    host(AreaMW, "40", 2, 0, "same address, listed after");
    ASSERT_EQ(rebuild(), 2);
    EXPECT_EQ(driver.ReadVarList.at(0).label, Text("opener"));
    EXPECT_EQ(driver.ReadVarList.at(0).addressText, Text("0"));
    EXPECT_EQ(driver.ReadVarList.at(0).count, 3);
    EXPECT_EQ(driver.ReadVarList.at(1).label, Text("new block"));
    EXPECT_EQ(driver.ReadVarList.at(1).count, 2);

    // Many variables at one address, and blocks that each open at an address
    // shared with later-listed variables: the earliest listed opens each one.
    set(ComInfo::maxWords, 1);
    hostList.clear();
    const QByteArray labels[] = {"first", "second", "third"};
    for (const QByteArray &label : labels) {
        for (int offset = 0; offset < 64; offset += 2)
            host(AreaQW, QByteArray::number(offset).constData(), 1, 0, label.constData());
    }
    ASSERT_EQ(rebuild(), 32);
    for (const VarInfo &block : driver.ReadVarList)
        ASSERT_EQ(block.label, Text("first")) << block.address;
}

TEST_F(ReadListTest, MultiStationChunksEachVariableAndDropsExactDuplicates)
{
    set(ComInfo::multiStation, 1);
    set(ComInfo::defaultStation, 9); // not used with several stations
    host(AreaMW, "200", 25, 2, "tank");
    EXPECT_EQ(rebuild(), 3);
    const std::vector<Target> tank{{2, AreaMW, 200, 10}, {2, AreaMW, 220, 10}, {2, AreaMW, 240, 5}};
    EXPECT_EQ(readList(), tank);
    EXPECT_EQ(driver.ReadVarList.at(2).label, Text("tank"));
    EXPECT_EQ(driver.ReadVarList.at(2).addressText, Text("200"));
    EXPECT_EQ(driver.ReadVarList.at(2).callerTag2, -1);

    host(AreaMW, "200", 25, 2, "tank again");
    EXPECT_EQ(rebuild(), 3);
    host(AreaMW, "200", 5, 2, "overlap");
    host(AreaQW, "200", 5, 2, "other area");
    host(AreaMW, "200", 25, 3, "other station");
    EXPECT_EQ(rebuild(), 8);
    std::vector<Target> expected = tank;
    expected.push_back({2, AreaMW, 200, 5});
    expected.push_back({2, AreaQW, 200, 5});
    for (Target t : tank) {
        t.station = 3;
        expected.push_back(t);
    }
    EXPECT_EQ(readList(), expected);
    EXPECT_EQ(driver.ReadVarList.at(3).label, Text("overlap"));
}

TEST_F(ReadListTest, MultiStationBitVariablesReadWholeBytes)
{
    set(ComInfo::multiStation, 1);
    host(AreaMX, "1.3", 20, 5); // bits 11..30: bytes 1..3
    host(AreaIX, "0.0", 0, 5);  // nothing to read
    host(AreaQX, "0.1", 0, 5);  // off a byte boundary even no bits touch one byte
    host(AreaQX, "2.0", 81, 5); // 11 bytes, cut after 10
    EXPECT_EQ(rebuild(), 4);
    EXPECT_EQ(readList(),
              (std::vector<Target>{
                  {5, AreaMX, 8, 3}, {5, AreaQX, 0, 1}, {5, AreaQX, 16, 10}, {5, AreaQX, 96, 1}}));
}

TEST_F(ReadListTest, InvalidAddressesLeaveAnEmptyListAndANewCycle)
{
    for (qint32 multi : {0, 1}) {
        SCOPED_TRACE(multi);
        set(ComInfo::multiStation, multi);
        hostList.clear();
        host(AreaIX, "3", 1); // no full stop
        host(AreaMX, "-1.2", 1);
        host(AreaMW, "-4", 1);
        prefill();
        driver.cycleCount = 5;
        set(ComInfo::cycleDone, 1);
        EXPECT_EQ(rebuild(), 0);
        EXPECT_TRUE(driver.ReadVarList.isEmpty());
        EXPECT_EQ(driver.cycleCount, 0);
        EXPECT_EQ(word(ComInfo::cycleDone), 0);
    }
}

TEST_F(ReadListTest, AnEmptyHostListKeepsTheCycleState)
{
    for (qint32 multi : {0, 1}) {
        set(ComInfo::multiStation, multi);
        prefill();
        driver.cycleCount = 5;
        set(ComInfo::cycleDone, 1);
        EXPECT_EQ(rebuild(), 0);
        EXPECT_TRUE(driver.ReadVarList.isEmpty());
        EXPECT_EQ(driver.cycleCount, 5);
        EXPECT_EQ(word(ComInfo::cycleDone), 1);
    }
}

TEST_F(ReadListTest, AnUnknownAreaIsSkippedWithOneStationAndStopsWithSeveral)
{
    host(AreaMW, "0", 1, 1);
    host(6, "10", 1, 1);
    host(AreaMW, "20", 1, 1);
    EXPECT_EQ(rebuild(), 2);
    EXPECT_EQ(readList(), (std::vector<Target>{{1, AreaMW, 0, 1}, {1, AreaMW, 20, 1}}));

    // Several stations: the rebuild ends at the unknown area, keeps what it
    // has built and reports 0. A negative address is skipped before the area
    // is looked at, so it does not stop the rebuild.
    set(ComInfo::multiStation, 1);
    hostList.clear();
    host(AreaMW, "0", 1, 1);
    host(200, "-4", 1, 1);
    host(AreaMW, "10", 1, 1);
    host(255, "10", 1, 1);
    host(AreaMW, "20", 1, 1);
    EXPECT_EQ(rebuild(), 0);
    EXPECT_EQ(readList(), (std::vector<Target>{{1, AreaMW, 0, 1}, {1, AreaMW, 10, 1}}));
    EXPECT_EQ(driver.cycleCount, 0);
}

TEST_F(ReadListTest, ALimitBelowOneMeansOneWordRequests)
{
    // One station: bit blocks are cut at 8 bits, but an unaligned piece still
    // touches two bytes. Several stations: requests of one byte each.
    const std::vector<Target> single{
        {1, AreaQX, 0, 2}, {1, AreaMW, 0, 1}, {1, AreaMW, 2, 1}, {1, AreaMW, 4, 1}};
    const std::vector<Target> multi{{1, AreaMW, 0, 1},
                                    {1, AreaMW, 2, 1},
                                    {1, AreaMW, 4, 1},
                                    {1, AreaQX, 0, 1},
                                    {1, AreaQX, 8, 1}};
    for (qint32 limit : {0, -1, std::numeric_limits<qint32>::min()}) {
        for (qint32 multiStation : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "maxWords " << limit << " multi " << multiStation);
            set(ComInfo::maxWords, limit);
            set(ComInfo::multiStation, multiStation);
            hostList.clear();
            host(AreaMW, "0", 3, 1);
            host(AreaQX, "0.4", 8, 1);
            const std::vector<Target> &expected = multiStation ? multi : single;
            EXPECT_EQ(rebuild(), qint32(expected.size()));
            EXPECT_EQ(readList(), expected);
        }
    }
}

TEST_F(ReadListTest, NegativeCountsAndNullEntriesAreSkipped)
{
    for (qint32 multiStation : {0, 1}) {
        SCOPED_TRACE(multiStation);
        set(ComInfo::multiStation, multiStation);
        hostList.clear();
        host(AreaMW, "0", -1, 1);
        hostList.append(nullptr);
        host(AreaMW, "10", 1, 1);
        host(AreaMX, "0.0", std::numeric_limits<qint32>::min(), 1);
        hostList.append(nullptr);
        EXPECT_EQ(rebuild(), 1);
        EXPECT_EQ(readList(), (std::vector<Target>{{1, AreaMW, 10, 1}}));
    }
}

TEST_F(ReadListTest, NoHostListOrNoHostRecordChangesNothing)
{
    prefill();
    driver.cycleCount = 5;
    set(ComInfo::cycleDone, 1);
    EXPECT_EQ(driver.ReCreatReadVarList(nullptr), 0);
    EXPECT_EQ(driver.ReadVarList.size(), 1);
    EXPECT_EQ(driver.cycleCount, 5);
    EXPECT_EQ(word(ComInfo::cycleDone), 1);

    Vantrell fresh; // SetComInfo never called
    host(AreaMW, "0", 1);
    VarInfo stale = VarInfo();
    EXPECT_EQ(fresh.AddListReadVar(&stale), 1);
    EXPECT_EQ(fresh.ReCreatReadVarList(&hostList), 0);
    EXPECT_EQ(fresh.ReadVarList.size(), 1);
}

TEST_F(ReadListTest, AddListReadVarAppendsAnExactCopyUntilTheNextRebuild)
{
    VarInfo var = VarInfo();
    var.callerTag = 3;
    var.callerTag2 = 4;
    var.area = 9; // not checked
    var.address = -5;
    var.count = 77;
    var.label = Text("mine");
    var.data = QByteArray("\x01\x02", 2);
    EXPECT_EQ(driver.AddListReadVar(&var), 1);
    EXPECT_EQ(driver.AddListReadVar(&var), 2);
    const VarInfo &copy = driver.ReadVarList.at(1);
    EXPECT_EQ(copy.callerTag, 3);
    EXPECT_EQ(copy.callerTag2, 4);
    EXPECT_EQ(copy.area, 9);
    EXPECT_EQ(copy.address, -5);
    EXPECT_EQ(copy.count, 77);
    EXPECT_EQ(copy.label, Text("mine"));
    EXPECT_EQ(copy.data, var.data);
    EXPECT_EQ(driver.AddListReadVar(nullptr), 0);
    EXPECT_EQ(driver.ReadVarList.size(), 2);

    host(AreaMW, "0", 1);
    EXPECT_EQ(rebuild(), 1);
    EXPECT_EQ(driver.ReadVarList.at(0).callerTag, 0);
}

TEST_F(ReadListTest, HugeAddressesAndCountsStayInRange)
{
    // Chunks are produced only where they begin inside their area, so a huge
    // count with a small request limit ends at the area's end instead of
    // making hundreds of millions of requests; block ends are computed
    // without overflow.
    set(ComInfo::maxWords, 1);
    host(AreaMW, "8184", IntMax, 1);        // words at 8184, 8186, 8188 are the last
    host(AreaQX, "511.0", IntMax, 1);       // byte 511 is the last
    host(AreaMX, "268435455.7", IntMax, 1); // far beyond the area: no chunk
    host(AreaIW, "2147483647", IntMax, 1);
    for (qint32 multiStation : {0, 1}) {
        SCOPED_TRACE(multiStation);
        set(ComInfo::multiStation, multiStation);
        rebuild();
        const std::vector<Target> expected{
            {1, AreaQX, 4088, 1}, {1, AreaMW, 8184, 1}, {1, AreaMW, 8186, 1}, {1, AreaMW, 8188, 1}};
        std::vector<Target> list = readList();
        std::sort(list.begin(), list.end(), [](const Target &a, const Target &b) {
            return std::tie(a.area, a.address) < std::tie(b.area, b.address);
        });
        EXPECT_EQ(list, expected);
    }

    // One request may be as long as the host says; block ends beyond the
    // 32-bit range are computed without overflow. Variables that begin beyond
    // their area give no block at all.
    hostList.clear();
    set(ComInfo::maxWords, IntMax);
    host(AreaMW, "8188", IntMax, 1);
    host(AreaMW, "2147483647", 1, 1);
    host(AreaQX, "511.0", IntMax, 1);
    host(AreaQX, "268435455.0", IntMax, 1);
    set(ComInfo::multiStation, 0);
    EXPECT_EQ(rebuild(), 2);
    EXPECT_EQ(readList(),
              (std::vector<Target>{{1, AreaQX, 4088, 268435456}, {1, AreaMW, 8188, IntMax}}));
}

// Random host lists with one station: every variable is read by a block of
// its area, no block is longer than one request (an unaligned bit chunk may
// touch one byte more), and each area's blocks come in ascending order after
// the blocks of the areas before it.
TEST_F(ReadListTest, RandomListsAreCoveredByOrderedBlocks)
{
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        const qint32 limit = 1 + qint32(random() % 12);
        set(ComInfo::maxWords, limit);
        hostList.clear();
        hostStore.clear();
        const int n = 1 + int(random() % 40);
        for (int i = 0; i < n; ++i) {
            const quint8 area = quint8(random() % 6);
            const qint32 count = qint32(random() % 40);
            QByteArray text = IsBit(area) ? QByteArray::number(uint(random() % 40)) + '.' +
                                                QByteArray::number(uint(random() % 8))
                                          : QByteArray::number(uint(random() % 160));
            host(area, text.constData(), count, 0);
        }
        rebuild();
        SCOPED_TRACE(testing::Message() << "round " << round);

        const CyclicList &list = driver.ReadVarList;
        for (int i = 1; i < list.size(); ++i) {
            const VarInfo &a = list.at(i - 1);
            const VarInfo &b = list.at(i);
            ASSERT_TRUE(a.area < b.area || (a.area == b.area && a.address <= b.address)) << i;
        }
        for (const VarInfo &block : list) {
            ASSERT_LE(block.count, limit + (IsBit(block.area) ? 1 : 0));
            if (IsBit(block.area)) {
                ASSERT_EQ(block.address % 8, 0);
            }
        }
        for (const HostVar *var : hostList) {
            const qint64 first = PLCAddressChange(var->area, var->addressText);
            const bool bits = IsBit(var->area);
            const qint64 unit = bits ? 1 : 2; // positions per counted unit
            for (qint64 u = 0; u < var->count; ++u) {
                const qint64 position = first + unit * u; // bit, or first byte of a word
                const bool covered = std::any_of(list.begin(), list.end(), [&](const VarInfo &b) {
                    const qint64 end = b.address + (bits ? 8 : 2) * qint64(b.count);
                    return b.area == var->area && position >= b.address && position + unit <= end;
                });
                ASSERT_TRUE(covered) << "area " << int(var->area) << " text "
                                     << var->addressText.toStdString() << " unit " << u;
            }
        }
    }
}

// With several stations the duplicate test compares each chunk with every
// request in the list, as a host integrator would check it by hand: the
// driver must keep exactly that result however it finds duplicates.
TEST_F(ReadListTest, RandomMultiStationListsKeepTheFirstOfEqualRequests)
{
    set(ComInfo::multiStation, 1);
    std::mt19937 random(77);
    for (int round = 0; round < 100; ++round) {
        const qint32 limit = 1 + qint32(random() % 6);
        set(ComInfo::maxWords, limit);
        hostList.clear();
        hostStore.clear();
        std::vector<Target> expected;
        const int n = 1 + int(random() % 60);
        for (int i = 0; i < n; ++i) {
            const quint8 area = quint8(3 + random() % 3);
            const quint8 station = quint8(random() % 3);
            const qint32 address = 2 * qint32(random() % 8);
            const qint32 count = qint32(random() % 14);
            host(area, QByteArray::number(address).constData(), count, station);
            for (qint32 k = 0; k * limit < count; ++k) {
                const Target chunk{station, area, address + 2 * limit * k,
                                   qMin(limit, count - k * limit)};
                if (std::find(expected.begin(), expected.end(), chunk) == expected.end())
                    expected.push_back(chunk);
            }
        }
        EXPECT_EQ(rebuild(), qint32(expected.size())) << round;
        ASSERT_EQ(readList(), expected) << round;
    }
}

} // namespace
