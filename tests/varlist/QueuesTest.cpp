// The write queue (coalescing waiting writes) and the one-shot read queue
// (converting host variables into chunked requests without duplicates).
#include "VarlistFixture.h"

#include <QtCore/QByteArray>

#include <limits>
#include <thread>
#include <vector>

namespace {

VarInfo Write(qint32 station, qint32 area, qint32 address, qint32 count, const char *data,
              qint32 tag = 0)
{
    VarInfo var = VarInfo();
    var.callerTag = tag;
    var.callerTag2 = tag + 100;
    var.requestKind = 1;
    var.station = station;
    var.area = area;
    var.address = address;
    var.count = count;
    var.label = Text("label");
    var.data = QByteArray(data);
    return var;
}

class WriteQueueTest : public VarlistFixture {
protected:
    qint32 add(const VarInfo &var, qint32 mode = 0) { return driver.AddListWriteVar(&var, mode); }

    void fillOnceReads(qint32 n)
    {
        const VarInfo read = VarInfo();
        for (qint32 i = 0; i < n; ++i)
            driver.OnceReadVarList.append(read);
    }

    QByteArray dataAt(int i) const { return driver.WriteVarList.at(i).data; }
};

TEST_F(WriteQueueTest, AnEqualWaitingWriteTakesTheNewValueInItsPlace)
{
    EXPECT_EQ(add(Write(1, AreaMW, 0, 1, "A")), 1);
    EXPECT_EQ(add(Write(1, AreaMW, 2, 1, "B")), 2);

    // Equal to B (waiting): replaced in place, every field.
    VarInfo newer = Write(1, AreaMW, 2, 1, "b", 7);
    newer.label = Text("newer");
    newer.addressText = Text("2");
    newer.linkId = 3;
    newer.auxA = 4;
    EXPECT_EQ(add(newer), 2);
    const VarInfo &b = driver.WriteVarList.at(1);
    EXPECT_EQ(b.data, QByteArray("b"));
    EXPECT_EQ(b.callerTag, 7);
    EXPECT_EQ(b.callerTag2, 107);
    EXPECT_EQ(b.label, Text("newer"));
    EXPECT_EQ(b.addressText, Text("2"));
    EXPECT_EQ(b.linkId, 3);
    EXPECT_EQ(b.auxA, 4);

    // Equal to the head, which may be on the wire: queued behind, head kept.
    EXPECT_EQ(add(Write(1, AreaMW, 0, 1, "a")), 3);
    EXPECT_EQ(dataAt(0), QByteArray("A"));
    EXPECT_EQ(dataAt(2), QByteArray("a"));
}

TEST_F(WriteQueueTest, OnlyTheFirstMatchAfterTheHeadIsReplaced)
{
    add(Write(1, AreaQW, 4, 2, "A"));
    EXPECT_EQ(add(Write(1, AreaQW, 4, 2, "B")), 2); // only the head matches: appended
    add(Write(1, AreaQW, 4, 2, "C"), 1);
    EXPECT_EQ(add(Write(1, AreaQW, 4, 2, "new")), 3);
    EXPECT_EQ(dataAt(0), QByteArray("A"));
    EXPECT_EQ(dataAt(1), QByteArray("new"));
    EXPECT_EQ(dataAt(2), QByteArray("C"));
}

TEST_F(WriteQueueTest, EveryFieldOfTheTargetMustMatch)
{
    const VarInfo others[] = {Write(2, AreaQW, 4, 2, "x"), Write(1, AreaMW, 4, 2, "x"),
                              Write(1, AreaQW, 6, 2, "x"), Write(1, AreaQW, 4, 1, "x")};
    for (const VarInfo &other : others) {
        driver.WriteVarList.clear();
        add(Write(9, AreaQX, 0, 1, "head"));
        add(Write(1, AreaQW, 4, 2, "waiting"));
        EXPECT_EQ(add(other), 3);
        EXPECT_EQ(dataAt(1), QByteArray("waiting"));
    }
}

TEST_F(WriteQueueTest, ManyOneShotReadsGateNewWritesButNotReplacements)
{
    const VarInfo head = Write(1, AreaMW, 0, 1, "head");
    const VarInfo waiting = Write(1, AreaMW, 2, 1, "old");

    fillOnceReads(254);
    add(head);
    add(waiting);
    EXPECT_EQ(add(Write(1, AreaMW, 4, 1, "new")), 3); // 254: still open

    fillOnceReads(1); // 255: closed
    EXPECT_EQ(add(Write(1, AreaMW, 6, 1, "dropped")), 3);
    EXPECT_EQ(add(Write(1, AreaMW, 2, 1, "replaced")), 3);
    EXPECT_EQ(dataAt(1), QByteArray("replaced"));
    EXPECT_EQ(add(head), 3); // equal to the head only: a new write, dropped

    // Mode 1 is never refused and never coalesces.
    EXPECT_EQ(add(Write(1, AreaMW, 2, 1, "forced"), 1), 4);
    EXPECT_EQ(dataAt(1), QByteArray("replaced"));
    EXPECT_EQ(dataAt(3), QByteArray("forced"));

    // An empty queue takes its first write even while the gate is closed.
    driver.WriteVarList.clear();
    EXPECT_EQ(add(Write(1, AreaMW, 6, 1, "first")), 1);
}

TEST_F(WriteQueueTest, WritesNeedNoHostRecordAndNullIsRefused)
{
    Vantrell fresh;
    const VarInfo var = Write(1, AreaMW, 0, 1, "x");
    EXPECT_EQ(fresh.AddListWriteVar(&var, 0), 1);
    EXPECT_EQ(fresh.AddListWriteVar(&var, 0), 2);
    EXPECT_EQ(fresh.AddListWriteVar(nullptr, 0), 0);
    EXPECT_EQ(fresh.AddListWriteVar(nullptr, 1), 0);
    EXPECT_EQ(fresh.WriteVarList.size(), 2);
}

// A host variable as the converting mode takes it.
VarInfo OnceRead(qint32 area, const char *text, qint32 count, qint32 tag = 5, qint32 tag2 = 6)
{
    VarInfo var = VarInfo();
    var.callerTag = tag;
    var.callerTag2 = tag2;
    var.label = Text("screen");
    var.addressText = Text(text);
    var.area = area;
    var.station = 9;
    var.count = count;
    var.address = -77;
    var.auxA = 11;
    var.auxB = 12;
    return var;
}

class OnceReadQueueTest : public VarlistFixture {
protected:
    OnceReadQueueTest() { set(ComInfo::defaultStation, 3); }

    qint32 add(VarInfo &var, qint32 mode = 0) { return driver.AddListOnceReadVar(&var, mode); }
    std::vector<Target> queue() const { return Targets(driver.OnceReadVarList); }

    void fill(qint32 n)
    {
        VarInfo filler = VarInfo();
        filler.area = AreaIW;
        for (qint32 i = 0; i < n; ++i)
            add(filler, 1);
    }

    static void expectUntouched(const VarInfo &var, const VarInfo &original)
    {
        EXPECT_EQ(var.station, original.station);
        EXPECT_EQ(var.address, original.address);
        EXPECT_EQ(var.count, original.count);
        EXPECT_EQ(var.auxA, original.auxA);
        EXPECT_EQ(var.auxB, original.auxB);
    }
};

TEST_F(OnceReadQueueTest, BitVariablesBecomeWholeBytes)
{
    VarInfo var = OnceRead(AreaMX, "1.3", 20);
    EXPECT_EQ(add(var), 1);
    EXPECT_EQ(queue(), (std::vector<Target>{{3, AreaMX, 8, 3}}));
    EXPECT_EQ(var.address, 8);
    EXPECT_EQ(var.count, 3);
    EXPECT_EQ(var.station, 3);
    EXPECT_EQ(var.auxA, 0);
    EXPECT_EQ(var.auxB, 0);

    const VarInfo &entry = driver.OnceReadVarList.at(0);
    EXPECT_EQ(entry.callerTag, 5);
    EXPECT_EQ(entry.callerTag2, 6);
    EXPECT_EQ(entry.label, Text("screen"));
    EXPECT_EQ(entry.addressText, Text("1.3"));
    EXPECT_EQ(entry.auxA, 0);
}

TEST_F(OnceReadQueueTest, LongVariablesAreChunkedAndNotQueuedTwice)
{
    const VarInfo original = OnceRead(AreaMW, "200", 25);
    VarInfo var = original;
    EXPECT_EQ(add(var), 3);
    const std::vector<Target> chunks{
        {3, AreaMW, 200, 10}, {3, AreaMW, 220, 10}, {3, AreaMW, 240, 5}};
    EXPECT_EQ(queue(), chunks);
    EXPECT_EQ(var.address, 240);
    EXPECT_EQ(var.count, 5);

    VarInfo again = original;
    EXPECT_EQ(add(again), 3);

    // The record changed by the first call now asks for 5 words at 200.
    EXPECT_EQ(add(var), 4);
    EXPECT_EQ(queue().back(), (Target{3, AreaMW, 200, 5}));

    // Another host request for the same data is queued in full.
    VarInfo otherTag = OnceRead(AreaMW, "200", 25, 50, 6);
    VarInfo otherTag2 = OnceRead(AreaMW, "200", 25, 5, 60);
    EXPECT_EQ(add(otherTag), 7);
    EXPECT_EQ(add(otherTag2), 10);
}

TEST_F(OnceReadQueueTest, RefusedVariablesQueueNothing)
{
    fill(2);
    // An invalid address or a negative count: refused before the record is
    // touched.
    const VarInfo untouched[] = {OnceRead(AreaQX, "3", 8), OnceRead(AreaMW, "-4", 1),
                                 OnceRead(AreaMW, "0", -1),
                                 OnceRead(AreaIX, "0.0", std::numeric_limits<qint32>::min())};
    for (const VarInfo &original : untouched) {
        VarInfo var = original;
        EXPECT_EQ(add(var), 0);
        expectUntouched(var, original);
    }

    // An unknown area: refused after the record got its station and zero
    // auxiliary words, whatever its count.
    for (qint32 multiStation : {0, 1}) {
        set(ComInfo::multiStation, multiStation);
        for (qint32 area : {7, -1, 6}) {
            VarInfo var = OnceRead(area, "10", area == 6 ? -1 : 1);
            EXPECT_EQ(add(var), 0) << area;
            EXPECT_EQ(var.auxA, 0);
            EXPECT_EQ(var.auxB, 0);
            EXPECT_EQ(var.station, multiStation ? 9 : 3);
            EXPECT_EQ(var.address, -77);
        }
    }
    EXPECT_EQ(driver.OnceReadVarList.size(), 2);
}

TEST_F(OnceReadQueueTest, ZeroWordsQueueNothingButReportTheSize)
{
    fill(2);
    VarInfo var = OnceRead(AreaMW, "40", 0);
    EXPECT_EQ(add(var), 2);
    EXPECT_EQ(var.address, 40);
    EXPECT_EQ(var.count, 0);
}

// With several stations the caller's station is kept, and the same read of
// another station is no duplicate.
TEST_F(OnceReadQueueTest, SeveralStationsKeepTheCallersStation)
{
    set(ComInfo::multiStation, 1);
    VarInfo var = OnceRead(AreaQW, "8", 2);
    EXPECT_EQ(add(var), 1);
    VarInfo other = OnceRead(AreaQW, "8", 2);
    other.station = 4;
    EXPECT_EQ(add(other), 2);
    EXPECT_EQ(queue(), (std::vector<Target>{{9, AreaQW, 8, 2}, {4, AreaQW, 8, 2}}));
}

TEST_F(OnceReadQueueTest, TheConvertingModeStopsAt1024Entries)
{
    fill(1022);
    VarInfo var = OnceRead(AreaMW, "0", 30); // three chunks; room for two
    EXPECT_EQ(add(var), 1024);
    EXPECT_EQ(queue().at(1022), (Target{3, AreaMW, 0, 10}));
    EXPECT_EQ(queue().at(1023), (Target{3, AreaMW, 20, 10}));
    EXPECT_EQ(var.address, 40); // the last chunk, although it was dropped
    EXPECT_EQ(var.count, 10);

    VarInfo more = OnceRead(AreaMW, "100", 1);
    EXPECT_EQ(add(more), 1024);
    EXPECT_EQ(more.address, 100);
    EXPECT_EQ(more.count, 1);

    // Mode 1 appends whatever the size, without conversion or duplicate test.
    VarInfo raw = OnceRead(AreaMW, "not converted", 25);
    EXPECT_EQ(add(raw, 1), 1025);
    EXPECT_EQ(add(raw, 1), 1026);
    EXPECT_EQ(queue().back(), (Target{9, AreaMW, -77, 25}));
    EXPECT_EQ(raw.auxA, 11);
}

TEST_F(OnceReadQueueTest, ALimitBelowOneMeansOneWordChunks)
{
    for (qint32 limit : {0, -1}) {
        driver.OnceReadVarList.clear();
        set(ComInfo::maxWords, limit);
        VarInfo words = OnceRead(AreaQW, "10", 2);
        VarInfo bits = OnceRead(AreaQX, "0.4", 8);
        EXPECT_EQ(add(words), 2);
        EXPECT_EQ(add(bits), 4);
        EXPECT_EQ(
            queue(),
            (std::vector<Target>{
                {3, AreaQW, 10, 1}, {3, AreaQW, 12, 1}, {3, AreaQX, 0, 1}, {3, AreaQX, 8, 1}}));
    }
}

TEST_F(OnceReadQueueTest, HugeVariablesStopAtTheAreaEnd)
{
    set(ComInfo::maxWords, 1);
    VarInfo var = OnceRead(AreaMW, "8182", std::numeric_limits<qint32>::max());
    EXPECT_EQ(add(var), 4); // chunks at 8182, 8184, 8186, 8188
    EXPECT_EQ(queue().back(), (Target{3, AreaMW, 8188, 1}));
    EXPECT_EQ(var.address, 8188);
    EXPECT_EQ(var.count, 1);

    VarInfo beyond = OnceRead(AreaMW, "2147483640", std::numeric_limits<qint32>::max());
    EXPECT_EQ(add(beyond), 4); // nothing begins inside the area
    EXPECT_EQ(queue().size(), 4u);
}

TEST_F(OnceReadQueueTest, WithoutAHostRecordOnlyMode1Works)
{
    Vantrell fresh;
    const VarInfo original = OnceRead(AreaMW, "0", 1);
    VarInfo var = original;
    EXPECT_EQ(fresh.AddListOnceReadVar(&var, 0), 0);
    expectUntouched(var, original);
    EXPECT_EQ(fresh.AddListOnceReadVar(&var, 1), 1);
    EXPECT_EQ(fresh.AddListOnceReadVar(nullptr, 0), 0);
    EXPECT_EQ(fresh.AddListOnceReadVar(nullptr, 1), 0);
    EXPECT_EQ(fresh.OnceReadVarList.size(), 1);
}

// Host threads queue at the same time: no entry is lost or torn, and every
// waiting write ends with the newest value its thread wrote.
TEST_F(OnceReadQueueTest, ConcurrentCallersKeepTheQueuesConsistent)
{
    const int threads = 4;
    const int targets = 10;
    const int rounds = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int r = 0; r < rounds; ++r) {
                for (int i = 0; i < targets; ++i) {
                    const QByteArray value = QByteArray::number(r);
                    const VarInfo write = Write(t + 1, AreaMW, 2 * i, 1, value.constData());
                    driver.AddListWriteVar(&write, 0);
                }
                VarInfo read = OnceRead(AreaMW, "0", 1, t, r);
                driver.AddListOnceReadVar(&read, 0);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    EXPECT_EQ(driver.OnceReadVarList.size(), threads * rounds);
    // Each target is queued once, plus at most one more for the write that
    // was the head when its equal arrived.
    EXPECT_GE(driver.WriteVarList.size(), threads * targets);
    EXPECT_LE(driver.WriteVarList.size(), threads * targets + 1);
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < targets; ++i) {
            int last = -1;
            for (int e = 0; e < driver.WriteVarList.size(); ++e) {
                const VarInfo &entry = driver.WriteVarList.at(e);
                if (entry.station == t + 1 && entry.address == 2 * i)
                    last = e;
            }
            ASSERT_GE(last, 0);
            EXPECT_EQ(driver.WriteVarList.at(last).data, QByteArray::number(rounds - 1))
                << "station " << t + 1 << " address " << 2 * i;
        }
    }
}

} // namespace
