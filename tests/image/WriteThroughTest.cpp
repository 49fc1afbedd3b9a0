// Written values entering the image.
#include "ImageFixture.h"

namespace {

class WriteThroughTest : public ImageFixture {
protected:
    // Builds the write as a value. Data is in host form: one byte per bit, or two bytes per word
    // with the low byte first.
    static VarInfo write(qint32 code, qint32 address, qint32 station, qint32 count,
                         const QByteArray &data)
    {
        VarInfo var = VarInfo();
        var.requestKind = 1;
        var.area = code;
        var.address = address;
        var.station = station;
        var.count = count;
        var.data = data;
        return var;
    }
};

TEST_F(WriteThroughTest, FixedFormStoresBitsAndSwapsWords)
{
    driver.WriteThrough(write(AreaQX, 83, 1, 1, Bytes({0x01})));
    EXPECT_EQ(area(AreaQX).at(10), 0x08);
    // 0xFF is not 1, so it clears the bit set just before.
    driver.WriteThrough(write(AreaQX, 83, 1, 1, Bytes({0xFF})));
    EXPECT_EQ(area(AreaQX).at(10), 0x00);

    driver.WriteThrough(write(AreaQW, 10, 1, 1, Bytes({0x34, 0x12})));
    EXPECT_EQ(area(AreaQW).mid(10, 2), Bytes({0x12, 0x34}));

    // An offline write may carry several bits, the input areas included.
    driver.WriteThrough(write(AreaIX, 6, 1, 3, Bytes({1, 0, 1})));
    // Bits 6, 7 and 8 receive 1, 0, 1: bit 6 is 0x40 in byte 0, and bit 8 is the lowest bit of
    // byte 1.
    EXPECT_EQ(area(AreaIX).left(2), Bytes({0x40, 0x01}));
    EXPECT_EQ(driver.blockCache.size(), 0);
}

TEST_F(WriteThroughTest, BlockFormStoresUnderTheWritesStation)
{
    set(ComInfo::multiStation, 1);
    driver.WriteThrough(write(AreaQW, 10, 7, 1, Bytes({0x34, 0x12})));
    // Blocks keep the host's byte order, so nothing is swapped here.
    EXPECT_EQ(block(7, AreaQW, 10), Bytes({0x34, 0x12}));
    driver.WriteThrough(write(AreaMX, 83, 7, 1, Bytes({0x01})));
    // Bit 83 belongs to the block with key 80 and is bit 3 inside it, hence 0x08.
    EXPECT_EQ(block(7, AreaMX, 80), Bytes({0x08}));
    EXPECT_EQ(area(AreaQW), QByteArray(512, '\0'));
    EXPECT_EQ(area(AreaMX), QByteArray(7816, '\0'));
}

TEST_F(WriteThroughTest, EmptyDataChangesNothingButBitWritesStillMakeTheirBlocks)
{
    const QList<QByteArray> before = allAreas();
    driver.WriteThrough(write(AreaQX, 0, 1, 9, QByteArray()));
    driver.WriteThrough(write(AreaQW, 0, 1, 2, QByteArray()));
    EXPECT_EQ(allAreas(), before);

    set(ComInfo::multiStation, 1);
    driver.WriteThrough(write(AreaQW, 0, 1, 2, QByteArray()));
    EXPECT_EQ(driver.blockCache.size(), 0);
    driver.WriteThrough(write(AreaQX, 0, 1, 9, QByteArray()));
    // Bits 0..8 touch two bytes, so two blocks appear, keys 0 and 8, each holding four zero bytes.
    // The word write before it made none.
    EXPECT_EQ(driver.blockCache.size(), 2);
    EXPECT_EQ(block(1, AreaQX, 0), QByteArray(4, '\0'));
    EXPECT_EQ(block(1, AreaQX, 8), QByteArray(4, '\0'));
}

TEST_F(WriteThroughTest, TheSettingAtTheCallChoosesTheStoreAndEachKeepsItsContents)
{
    driver.WriteThrough(write(AreaMW, 0, 1, 1, Bytes({0x01, 0x02})));
    set(ComInfo::multiStation, 1);
    driver.WriteThrough(write(AreaMW, 0, 1, 1, Bytes({0x03, 0x04})));
    EXPECT_EQ(area(AreaMW).left(2), Bytes({0x02, 0x01}));
    EXPECT_EQ(block(1, AreaMW, 0), Bytes({0x03, 0x04}));
    set(ComInfo::multiStation, 0);
    driver.WriteThrough(write(AreaMW, 2, 1, 1, Bytes({0x05, 0x06})));
    // Bytes 0 and 1 survive from the first write, because changing the setting neither clears nor
    // copies either store.
    EXPECT_EQ(area(AreaMW).left(4), Bytes({0x02, 0x01, 0x06, 0x05}));
    EXPECT_EQ(driver.blockCache.size(), 1);
}

TEST_F(WriteThroughTest, NoAreaOrNoPlaceInsideStoresNothing)
{
    for (qint32 multi : {0, 1}) {
        set(ComInfo::multiStation, multi);
        const QList<QByteArray> before = allAreas();
        for (qint32 code : {-1, 6, 9})
            driver.WriteThrough(write(code, 0, 1, 4, Repeat(1, 8)));
        // 7816 * 8 is the first bit past the end, since the last valid one is 62527.
        driver.WriteThrough(write(AreaMX, 7816 * 8, 1, MaxInt, Repeat(1, 64)));
        driver.WriteThrough(write(AreaMW, 8189, 1, MaxInt, Repeat(1, 64)));
        // By count alone this run would reach the area, but 64 source bytes make only 32 words,
        // which end far before it.
        driver.WriteThrough(write(AreaQW, MinInt, 1, MaxInt, Repeat(1, 64)));
        EXPECT_EQ(allAreas(), before);
        EXPECT_EQ(driver.blockCache.size(), 0);
    }
}

TEST_F(WriteThroughTest, NothingHappensBeforeTheHostRecordIsKnown)
{
    // SetComInfo is not called, so there is no multiStation setting to choose a store by, and both
    // must stay as they were.
    Vantrell fresh;
    VarInfo var = write(AreaQW, 0, 1, 1, Bytes({1, 2}));
    fresh.WriteThrough(var);
    const AreaSpan qw = fresh.registerImage.area(AreaQW);
    EXPECT_EQ(qw.bytes[0], 0);
    EXPECT_EQ(qw.bytes[1], 0);
    EXPECT_EQ(fresh.blockCache.size(), 0);
}

} // namespace
