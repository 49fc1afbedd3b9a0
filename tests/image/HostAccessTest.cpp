// GetRegisterData and SetRegisterData: the host's reads and writes of PLC
// data, online and offline, in both storage forms.
#include "ImageFixture.h"

#include <QtCore/QMutexLocker>

#include <atomic>
#include <thread>

namespace {

// Drives the driver's two host entry points and compares the returned code with what reached the
// output, the fixed image, the block cache or the write queue. The get and put helpers turn plain
// text into the pointer arguments, while the constructor and set() fix the host settings that the
// next call acts on. Without online(), a put goes straight into storage; after it, a put becomes
// entries in WriteVarList and reaches storage at once only while commError is set. The
// multiStation setting chooses between the fixed image and blocks kept per station, so a test has
// to change it before the call it is meant to affect.
class HostAccessTest : public ImageFixture {
protected:
    // The link id 42 and default station 9 come back in the queued writes. Station 9 differs from
    // the stations passed to put, so a test can tell which of the two was used.
    HostAccessTest()
    {
        set(ComInfo::descriptorFrames, 0);
        set(ComInfo::linkId, 42);
        set(ComInfo::defaultStation, 9);
    }

    // The output is passed on as it is, not cleared. A test can preset it to prove that a call
    // wrote nothing, and must clear it itself before reusing it. The result is 1 for an accepted
    // request and 0 for a refused one.
    qint32 get(qint32 code, const char *text, qint32 station, QByteArray &out, qint32 count)
    {
        const QString address = QString::fromLatin1(text);
        return driver.GetRegisterData(code, &address, station, &out, count);
    }

    // Offline the result is 1 for accepted and 0 for refused. In the online tests it equals the
    // number of entries then in WriteVarList, so it adds up over successive calls: one word write
    // gives 1, and two bits after it give 3.
    qint32 put(qint32 code, const char *text, qint32 station, const QByteArray &data, qint32 count,
               qint32 tag = 5, qint32 tag2 = 6)
    {
        const QString label = QString::fromLatin1("Pump");
        const QString address = QString::fromLatin1(text);
        return driver.SetRegisterData(&label, code, &address, station, &data, count, tag, tag2);
    }

    void online() { set(ComInfo::runMode, 2); }

    // A copy of the write queue as it is now.
    QList<VarInfo> queued() const
    {
        // Walks the queue without taking ListMutex, so use it only where no other thread is
        // queuing. Later changes to the queue do not show in the copy.
        QList<VarInfo> copy;
        for (const VarInfo &var : driver.WriteVarList)
            copy.append(var);
        return copy;
    }
};

// -- GetRegisterData --------------------------------------------------------

TEST_F(HostAccessTest, GetReadsTheUnitsAtTheConvertedAddress)
{
    driver.registerImage.area(AreaQX).bytes[1] = 0x14; // bits 10 and 12
    QByteArray out;
    // The text "1.2" is byte 1, bit 2, which is bit 1 * 8 + 2 = 10. Three units are bits 10, 11
    // and 12, and each comes out as a byte of its own.
    EXPECT_EQ(get(AreaQX, "1.2", 0, out, 3), 1);
    EXPECT_EQ(out, Bytes({1, 0, 1}));

    // The image holds a word with its high byte first and the host gets the low byte first, so
    // 0x12 0x34 must come out as 0x34 0x12.
    driver.registerImage.area(AreaMW).bytes[100] = 0x12;
    driver.registerImage.area(AreaMW).bytes[101] = 0x34;
    out.clear();
    EXPECT_EQ(get(AreaMW, "100", 0, out, 1), 1);
    EXPECT_EQ(out, Bytes({0x34, 0x12}));
}

TEST_F(HostAccessTest, GetRefusesAddressesThatDoNotConvertAndLeavesTheOutput)
{
    QByteArray out = Bytes({7, 7});
    EXPECT_EQ(get(AreaQX, "3", 0, out, 3), 0); // no full stop
    EXPECT_EQ(get(AreaMX, "-1.2", 0, out, 3), 0);
    EXPECT_EQ(get(AreaMW, "-4", 0, out, 1), 0);
    EXPECT_EQ(out, Bytes({7, 7}));

    set(ComInfo::multiStation, 1);
    EXPECT_EQ(get(AreaQX, "3", 0, out, 3), 0);
    // The address is refused before any lookup. Otherwise a bad request would leave an empty block
    // behind.
    EXPECT_EQ(driver.blockCache.size(), 0);
}

TEST_F(HostAccessTest, GetWithNoCountOrNoAreaSucceedsAndWritesNothing)
{
    for (qint32 multi : {0, 1}) {
        set(ComInfo::multiStation, multi);
        QByteArray out = Bytes({7, 7});
        EXPECT_EQ(get(AreaQW, "0", 0, out, 0), 1);
        EXPECT_EQ(get(AreaQW, "0", 0, out, -3), 1);
        // Codes 7 and -1 name no area. That counts as success with nothing to read, unlike an
        // address that does not convert, which gives 0.
        EXPECT_EQ(get(7, "0", 0, out, 2), 1);
        EXPECT_EQ(get(-1, "0", 0, out, 2), 1);
        EXPECT_EQ(out, Bytes({7, 7}));
        EXPECT_EQ(driver.blockCache.size(), 0);
    }
}

TEST_F(HostAccessTest, GetUsesTheStationOnlyInTheBlockForm)
{
    // Byte 1 is the low byte of word 0 in the image, so it is the first byte of the output. The
    // fixed form must give it for each station in the list.
    driver.registerImage.area(AreaIW).bytes[1] = 0x55;
    for (qint32 station : {0, 1, 9, 200}) {
        QByteArray out;
        EXPECT_EQ(get(AreaIW, "0", station, out, 1), 1);
        EXPECT_EQ(out, Bytes({0x55, 0})) << station;
    }

    set(ComInfo::multiStation, 1);
    driver.blockCache.StoreBlockWords(4, AreaIW, 0, Bytes({0x11, 0x22}), 1);
    QByteArray out;
    EXPECT_EQ(get(AreaIW, "0", 4, out, 1), 1);
    EXPECT_EQ(out, Bytes({0x11, 0x22}));
    out.clear();
    EXPECT_EQ(get(AreaIW, "0", 5, out, 1), 1); // station 5 has no value yet
    EXPECT_EQ(out, Bytes({0, 0}));
    // The read itself made this block. It still has its four initial zero bytes, although the
    // fetch returned only one word of two.
    EXPECT_EQ(block(5, AreaIW, 0), QByteArray(4, '\0'));
}

TEST_F(HostAccessTest, GetOfAHugeCountStopsAtTheEndOfTheArea)
{
    QByteArray out;
    EXPECT_EQ(get(AreaMW, "8000", 0, out, MaxInt), 1);
    // MW has 8190 bytes, so from 8000 there are 190 left, or 95 words.
    EXPECT_EQ(out.size(), 190);
    out.clear();
    EXPECT_EQ(get(AreaQX, "511.0", 0, out, MaxInt), 1);
    // QX has 512 bytes. Bit 511 * 8 = 4088 is the first of its last eight, and each bit gives one
    // output byte.
    EXPECT_EQ(out.size(), 8);
    out.clear();
    // An address close to the largest integer combined with the largest count must end in an empty
    // output, not wrap round into the area.
    EXPECT_EQ(get(AreaQW, "2147483646", 0, out, MaxInt), 1);
    EXPECT_TRUE(out.isEmpty());

    set(ComInfo::multiStation, 1);
    out.clear();
    EXPECT_EQ(get(AreaMX, "7800.0", 3, out, MaxInt), 1);
    // MX ends after byte 7815, so bytes 7800 to 7815 remain: 16 bytes with 8 bits each, and one
    // block for each byte.
    EXPECT_EQ(out.size(), 16 * 8);
    EXPECT_EQ(driver.blockCache.size(), 16);
    EXPECT_TRUE(allBlocksInside());
}

// -- Missing pointers and a missing host record -----------------------------

TEST_F(HostAccessTest, NullPointersAreInvalidAddressesAndChangeNothing)
{
    const QString text = QString::fromLatin1("0");
    const QString label = QString::fromLatin1("x");
    QByteArray out = Bytes({7});
    const QByteArray data = Bytes({1, 2});
    // Run mode 0 writes directly and 2 queues, so the null checks have to hold on both paths. Each
    // call below has just one null pointer, which makes that pointer the reason for the refusal.
    for (qint32 run : {0, 2}) {
        set(ComInfo::runMode, run);
        const QList<QByteArray> before = allAreas();
        EXPECT_EQ(driver.GetRegisterData(AreaQW, nullptr, 0, &out, 1), 0);
        EXPECT_EQ(driver.GetRegisterData(AreaQW, &text, 0, nullptr, 1), 0);
        EXPECT_EQ(driver.SetRegisterData(nullptr, AreaQW, &text, 0, &data, 1, 0, 0), 0);
        EXPECT_EQ(driver.SetRegisterData(&label, AreaQW, nullptr, 0, &data, 1, 0, 0), 0);
        EXPECT_EQ(driver.SetRegisterData(&label, AreaQW, &text, 0, nullptr, 1, 0, 0), 0);
        EXPECT_EQ(out, Bytes({7}));
        EXPECT_EQ(allAreas(), before);
        EXPECT_TRUE(driver.WriteVarList.isEmpty());
    }
}

TEST_F(HostAccessTest, NothingHappensBeforeTheHostRecordIsKnown)
{
    // A separate driver is needed here because the fixture's own already has its host record. Even
    // a valid address then gives 0.
    Vantrell fresh;
    const QString text = QString::fromLatin1("0");
    const QString label = QString::fromLatin1("x");
    QByteArray out = Bytes({7});
    const QByteArray data = Bytes({1, 2});
    EXPECT_EQ(fresh.GetRegisterData(AreaQW, &text, 0, &out, 1), 0);
    EXPECT_EQ(fresh.SetRegisterData(&label, AreaQW, &text, 0, &data, 1, 0, 0), 0);
    EXPECT_EQ(out, Bytes({7}));
    EXPECT_EQ(fresh.registerImage.area(AreaQW).bytes[0], 0);
    EXPECT_TRUE(fresh.WriteVarList.isEmpty());
}

// -- SetRegisterData offline -------------------------------------------------

TEST_F(HostAccessTest, OfflineWritesGoStraightIntoTheImage)
{
    EXPECT_EQ(put(AreaMW, "0", 0, Bytes({0x34, 0x12, 0x78, 0x56}), 2), 1);
    EXPECT_EQ(area(AreaMW).left(4), Bytes({0x12, 0x34, 0x56, 0x78}));
    QByteArray out;
    get(AreaMW, "0", 0, out, 2);
    EXPECT_EQ(out, Bytes({0x34, 0x12, 0x78, 0x56}));

    // The input areas are writable offline, several bits at once.
    EXPECT_EQ(put(AreaIX, "0.6", 0, Bytes({1, 0, 1}), 3), 1);
    // Bits 6, 7 and 8 receive 1, 0 and 1. The run crosses a byte border: bit 6 sets 0x40 in byte 0
    // and bit 8 sets 0x01 in byte 1.
    EXPECT_EQ(area(AreaIX).left(2), Bytes({0x40, 0x01}));
    EXPECT_EQ(put(AreaIW, "2", 0, Bytes({0xCD, 0xAB}), 1), 1);
    EXPECT_EQ(area(AreaIW).mid(2, 2), Bytes({0xAB, 0xCD}));

    // Units without data are skipped, and nothing is sent.
    EXPECT_EQ(put(AreaMW, "0", 0, Bytes({0x11}), 2), 1);
    // One source byte is not a whole word, so the first word is left alone too, not half written.
    // Online writes differ: they fill the gap with zeros.
    EXPECT_EQ(area(AreaMW).left(4), Bytes({0x12, 0x34, 0x56, 0x78}));
    EXPECT_TRUE(driver.WriteVarList.isEmpty());
}

TEST_F(HostAccessTest, OfflineWritesInTheBlockFormUseTheStationArgument)
{
    set(ComInfo::multiStation, 1);
    // Station 3 is used here and not the default station 9, and the fixed image stays zero.
    EXPECT_EQ(put(AreaQW, "10", 3, Bytes({0x34, 0x12}), 1), 1);
    EXPECT_EQ(block(3, AreaQW, 10), Bytes({0x34, 0x12}));
    EXPECT_EQ(area(AreaQW), QByteArray(512, '\0'));
}

TEST_F(HostAccessTest, OfflineWritesRefuseBadAddressesAndIgnoreNoArea)
{
    const QList<QByteArray> before = allAreas();
    EXPECT_EQ(put(AreaQX, "12", 0, Bytes({1}), 1), 0);
    EXPECT_EQ(put(AreaQW, "-2", 0, Bytes({1, 1}), 1), 0);
    EXPECT_EQ(put(7, "0", 0, Bytes({1, 1}), 1), 1);
    // A word at 8189 would need byte 8190, which is outside MW, and 7816.0 is the first bit after
    // MX. Both calls succeed but store nothing.
    EXPECT_EQ(put(AreaMW, "8189", 0, Repeat(1, 64), MaxInt), 1);
    EXPECT_EQ(put(AreaMX, "7816.0", 0, Repeat(1, 64), MaxInt), 1);
    EXPECT_EQ(allAreas(), before);
}

// -- SetRegisterData online -------------------------------------------------

TEST_F(HostAccessTest, OnlineWordWritesAreQueuedInChunksOfMaxWords)
{
    online();
    set(ComInfo::maxWords, 2);
    set(ComInfo::descriptorFrames, 1);
    const QByteArray data = Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Five words at two per write give three writes. Each full one moves the address by 2 * 2 = 4
    // bytes, from 100 to 104 to 108, and the last carries the one word left.
    EXPECT_EQ(put(AreaQW, "100", 3, data, 5, 21, 22), 3);

    const QList<VarInfo> writes = queued();
    ASSERT_EQ(writes.size(), 3);
    const qint32 addresses[] = {100, 104, 108};
    const qint32 counts[] = {2, 2, 1};
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        const VarInfo &w = writes[j];
        EXPECT_EQ(w.callerTag, 21);
        EXPECT_EQ(w.callerTag2, 22);
        EXPECT_EQ(w.requestKind, 1);
        EXPECT_EQ(w.linkMode, 1);
        EXPECT_EQ(w.linkId, 42);
        EXPECT_EQ(w.status, 0);
        EXPECT_EQ(w.label, QString::fromLatin1("Pump"));
        // The text stays the caller's own in each chunk; only the numeric address moves on.
        EXPECT_EQ(w.addressText, QString::fromLatin1("100"));
        EXPECT_EQ(w.area, AreaQW);
        EXPECT_EQ(w.address, addresses[j]);
        EXPECT_EQ(w.station, 9); // single-station mode: defaultStation
        EXPECT_EQ(w.count, counts[j]);
        EXPECT_EQ(w.auxA, 0);
        EXPECT_EQ(w.auxB, 0);
        EXPECT_EQ(w.data, data.mid(4 * j, 2 * counts[j]));
    }
}

TEST_F(HostAccessTest, OnlineBitWritesAreQueuedOneBitEach)
{
    online();
    set(ComInfo::multiStation, 1);
    EXPECT_EQ(put(AreaQX, "2.0", 4, Bytes({1, 0, 7}), 3), 3);
    const QList<VarInfo> writes = queued();
    ASSERT_EQ(writes.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].address, 16 + i);
        EXPECT_EQ(writes[i].count, 1);
        EXPECT_EQ(writes[i].station, 4); // multi-station mode: the argument
        EXPECT_EQ(writes[i].area, AreaQX);
        // The data byte is queued as the caller gave it, so 7 stays 7 and is not reduced to 1.
        EXPECT_EQ(writes[i].data, QByteArray(1, "\x01\x00\x07"[i]));
    }
}

TEST_F(HostAccessTest, OnlineWritesPadShortDataWithZeros)
{
    online();
    EXPECT_EQ(put(AreaQW, "0", 0, Bytes({0x11, 0x22, 0x33}), 2), 1);
    EXPECT_EQ(put(AreaMX, "0.0", 0, Bytes({1}), 2), 3);
    const QList<VarInfo> writes = queued();
    ASSERT_EQ(writes.size(), 3);
    EXPECT_EQ(writes[0].data, Bytes({0x11, 0x22, 0x33, 0}));
    EXPECT_EQ(writes[1].data, Bytes({1}));
    EXPECT_EQ(writes[2].data, Bytes({0}));
}

TEST_F(HostAccessTest, OnlineWordWritesTreatMaxWordsBelowOneAsOne)
{
    online();
    for (qint32 limit : {0, -5}) {
        // Without this the second round would add to the three writes of the first, and put would
        // return 6.
        driver.WriteVarList.clear();
        set(ComInfo::maxWords, limit);
        EXPECT_EQ(put(AreaMW, "10", 0, Bytes({1, 2, 3, 4, 5, 6}), 3), 3);
        const QList<VarInfo> writes = queued();
        ASSERT_EQ(writes.size(), 3);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(writes[j].address, 10 + 2 * j);
            EXPECT_EQ(writes[j].count, 1);
            EXPECT_EQ(writes[j].data, Bytes({1 + 2 * j, 2 + 2 * j}));
        }
    }
}

TEST_F(HostAccessTest, OnlineWritesOfInputsNoAreaOrNoCountQueueNothing)
{
    online();
    const QList<QByteArray> before = allAreas();
    // Online the input areas are refused, although offline they can be written. The bit area gets
    // an address with a full stop, so that the area and not the text is what stops it.
    for (qint32 code : {qint32(AreaIX), qint32(AreaIW), 6, -1})
        EXPECT_EQ(put(code, code == AreaIX ? "0.0" : "0", 0, Bytes({1, 1}), 1), 0) << code;
    EXPECT_EQ(put(AreaQW, "0", 0, Bytes({1, 1}), 0), 0);
    EXPECT_EQ(put(AreaQX, "0.0", 0, Bytes({1}), -1), 0);
    EXPECT_EQ(put(AreaQX, "0", 0, Bytes({1}), 1), 0); // does not convert
    EXPECT_TRUE(driver.WriteVarList.isEmpty());
    EXPECT_EQ(allAreas(), before);
}

TEST_F(HostAccessTest, OnlineWritesQueueOnlyWhatBeginsInsideTheArea)
{
    online();
    set(ComInfo::maxWords, 2);
    // Bits 62526 and 62527 are the last two of MX.
    EXPECT_EQ(put(AreaMX, "7815.6", 0, Repeat(1, 5), 5), 2);
    ASSERT_EQ(queued().size(), 2);
    EXPECT_EQ(queued()[1].address, 7816 * 8 - 1);

    // The chunk at 8188 begins inside MW (and is queued whole); the chunk at
    // 8192 does not.
    driver.WriteVarList.clear();
    EXPECT_EQ(put(AreaMW, "8188", 0, Repeat(1, 8), 4), 1);
    ASSERT_EQ(queued().size(), 1);
    EXPECT_EQ(queued()[0].address, 8188);
    EXPECT_EQ(queued()[0].count, 2);

    driver.WriteVarList.clear();
    EXPECT_EQ(put(AreaMW, "8189", 0, Repeat(1, 8), 4), 0);
    EXPECT_EQ(put(AreaQX, "512.0", 0, Repeat(1, 8), 8), 0);
    EXPECT_EQ(put(AreaQW, "2147483647", 0, Repeat(1, 8), MaxInt), 0);
    EXPECT_TRUE(driver.WriteVarList.isEmpty());
}

TEST_F(HostAccessTest, OnlineWritesOfHugeCountsStayWithinTheArea)
{
    online();
    set(ComInfo::maxWords, 100);
    // QW has 256 words. Chunks of 100 begin at bytes 0, 200 and 400, and the next would begin at
    // 600, past the end at 512. The third keeps its full 100 words, because only the start of a
    // chunk is held to the area.
    EXPECT_EQ(put(AreaQW, "0", 0, QByteArray(), MaxInt), 3);
    QList<VarInfo> writes = queued();
    ASSERT_EQ(writes.size(), 3);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(writes[j].address, 200 * j);
        EXPECT_EQ(writes[j].count, 100);
        EXPECT_EQ(writes[j].data, QByteArray(200, '\0'));
    }

    // A maxWords beyond the area cannot make a chunk longer than the area.
    driver.WriteVarList.clear();
    set(ComInfo::maxWords, MaxInt);
    EXPECT_EQ(put(AreaMW, "0", 0, Bytes({1, 2}), MaxInt), 1);
    writes = queued();
    ASSERT_EQ(writes.size(), 1);
    // The 8190 bytes of MW make 4095 words, which caps the chunk.
    EXPECT_EQ(writes[0].count, 4095);
    EXPECT_EQ(writes[0].data, Bytes({1, 2}) + QByteArray(8188, '\0'));

    driver.WriteVarList.clear();
    EXPECT_EQ(put(AreaQX, "0.0", 0, QByteArray(), MaxInt), 4096);
    EXPECT_EQ(queued().last().address, 4095);
}

TEST_F(HostAccessTest, OnlineWritesEnterTheImageAtOnceOnlyWhileTheLinkFails)
{
    online();
    EXPECT_EQ(put(AreaQW, "0", 0, Bytes({0x34, 0x12}), 1), 1);
    EXPECT_EQ(put(AreaQX, "0.0", 0, Bytes({1}), 1), 2);
    EXPECT_EQ(area(AreaQW).left(2), Bytes({0, 0}));
    EXPECT_EQ(area(AreaQX).at(0), 0);

    driver.commError = 1;
    set(ComInfo::maxWords, 1);
    // With one word per write this adds two entries to the two already queued, and both words must
    // reach the image.
    EXPECT_EQ(put(AreaQW, "4", 0, Bytes({0x34, 0x12, 0x78, 0x56}), 2), 4);
    EXPECT_EQ(put(AreaQX, "0.1", 0, Bytes({1}), 1), 5);
    EXPECT_EQ(area(AreaQW).mid(4, 4), Bytes({0x12, 0x34, 0x56, 0x78}));
    // Only bit 1 is set. Bit 0 was queued while the link worked, so it is still just waiting and
    // has not been stored.
    EXPECT_EQ(area(AreaQX).at(0), 0x02);

    // In the block form the queued write's station keys the blocks.
    set(ComInfo::multiStation, 1);
    EXPECT_EQ(put(AreaMW, "0", 8, Bytes({0x01, 0x02}), 1), 6);
    EXPECT_EQ(block(8, AreaMW, 0), Bytes({0x01, 0x02}));
}

// A write for a station the station byte cannot hold is queued like any
// other, but no frame can carry it: it is never sent, so it never enters the
// image, neither when it is queued while the link fails nor when its turn
// comes while the link works, in both frame families and storage forms. The
// highest station the byte holds is the boundary.
TEST_F(HostAccessTest, WritesNoFrameCanAddressStayOutOfTheImage)
{
    struct Case {
        qint32 station;
        bool blockForm; // else the fixed form, with the station as default
    };
    online();
    const QList<QByteArray> untouched = allAreas();
    for (qint32 descriptors : {0, 1}) {
        for (int linkFailed : {0, 1}) {
            for (const Case &c : {Case{256, false}, Case{-1, true}, Case{256, true}}) {
                SCOPED_TRACE(testing::Message() << "descriptors " << descriptors << ", failed "
                                                << linkFailed << ", station " << c.station
                                                << (c.blockForm ? " (blocks)" : " (fixed)"));
                set(ComInfo::descriptorFrames, descriptors);
                set(ComInfo::multiStation, c.blockForm ? 1 : 0);
                set(ComInfo::defaultStation, c.blockForm ? 9 : c.station);
                driver.commError = static_cast<quint8>(linkFailed);
                driver.writeBurst = 0; // both writes get their turn
                EXPECT_EQ(put(AreaQW, "0", c.station, Bytes({0x34, 0x12}), 1), 1);
                EXPECT_EQ(put(AreaMX, "0.0", c.station, Bytes({1}), 1), 2);
                // One turn for each of the two queued writes. Each turn yields no request, yet the
                // queue ends empty, so a write that cannot be sent is dropped and does not block
                // those behind it.
                for (int turn = 0; turn < 2; ++turn)
                    EXPECT_EQ(driver.ComCommunication(), nullptr);
                EXPECT_TRUE(driver.WriteVarList.isEmpty());
                EXPECT_EQ(allAreas(), untouched);
                EXPECT_EQ(driver.blockCache.size(), 0);
            }
        }
    }

    set(ComInfo::descriptorFrames, 0);
    // Storage is still in the block form from the last case above, which is why the stored word is
    // looked for in a block of station 255.
    driver.commError = 1;
    EXPECT_EQ(put(AreaQW, "0", 255, Bytes({0x34, 0x12}), 1), 1);
    EXPECT_EQ(block(255, AreaQW, 0), Bytes({0x34, 0x12}));
    ASSERT_NE(driver.ComCommunication(), nullptr);
    EXPECT_EQ(driver.RequestList.first().frame.at(0), '\xFF');
}

// -- Concurrency -------------------------------------------------------------

TEST_F(HostAccessTest, AFetchNeverSeesHalfOfAWrite)
{
    const int rounds = 20000;
    std::atomic<bool> torn(false);
    std::thread writer([&] {
        for (int i = 0; i < rounds; ++i) {
            // All four bytes of a write are equal, so a read that mixes two writes shows up as two
            // different words. The zeros read before the first write pass as well.
            const char v = static_cast<char>(i);
            put(AreaMW, "0", 0, QByteArray(4, v), 2);
        }
    });
    for (int i = 0; i < rounds && !torn; ++i) {
        QByteArray out;
        get(AreaMW, "0", 0, out, 2);
        if (out[0] != out[2] || out[1] != out[3])
            torn = true;
    }
    // The writer uses this function's locals by reference, so it has to finish before they go out
    // of scope, even when the loop above stopped early.
    writer.join();
    EXPECT_FALSE(torn);
}

TEST_F(HostAccessTest, OnlineWritesAndFrameBuildingTakeTheLocksInOneOrder)
{
    // While the link fails, SetRegisterData queues (ListMutex) and stores
    // (RegisterMutex); a frame builder stores while holding ListMutex. Taken
    // in opposite orders the two would deadlock.
    online();
    driver.commError = 1;
    const int rounds = 5000;
    std::thread host([&] {
        for (int i = 0; i < rounds; ++i)
            put(AreaQW, "0", 0, Bytes({1, 2}), 1);
    });
    VarInfo var = VarInfo();
    var.area = AreaQW;
    var.count = 1;
    var.data = Bytes({3, 4});
    for (int i = 0; i < rounds; ++i) {
        // WriteThrough is called with ListMutex already held, as a frame builder would, and takes
        // the image lock inside it.
        QMutexLocker lock(&driver.ListMutex);
        driver.WriteThrough(var);
    }
    // A deadlock would show as a test that hangs, not as a failed check. The join also makes it
    // possible to read the queue below without a lock.
    host.join();
    EXPECT_EQ(driver.WriteVarList.size(), 2); // the head and one waiting, coalesced
}

} // namespace
