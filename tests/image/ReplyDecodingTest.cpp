// Storing verified read replies into the image, in both storage forms.
#include "ImageFixture.h"

#include <QtCore/QMutexLocker>

#include <string>

namespace {

// Supplies decode(), which queues one request and decodes one reply. Tests that decode repeatedly
// clear RequestList in between, so the request just made is the only one pending.
class ReplyDecodingTest : public ImageFixture {
protected:
    // Makes the pending request of a read and decodes the reply as reply
    // handling does, with RegisterMutex held.
    void decode(qint32 areaCode, qint32 address, qint32 station, qint32 dataLength,
                const QByteArray &reply, qint32 dataOffset = 3)
    {
        ComRequest request = ComRequest();
        request.var.area = areaCode;
        request.var.address = address;
        request.var.station = station;
        request.var.count = 1; // not read: the run's length alone counts
        // The default of 3 skips the station, function and byte count that open a Modbus RTU read
        // reply.
        request.replyDataOffset = dataOffset;
        request.replyDataLength = dataLength;
        driver.RequestList.append(request);
        QMutexLocker lock(&driver.RegisterMutex);
        driver.DecodeReply(reply);
    }
};

const QByteArray Crc = Bytes({0xC1, 0xC2}); // never examined here

struct Stored {
    // For bit areas a block's key is the number of the first bit of its byte (8, 16); for word
    // areas it is the word's byte offset.
    qint32 at;        // byte of a fixed area, or key of a block
    QByteArray bytes; // fixed: the area's bytes there; block: the block's value
};

struct DecodeExample {
    const char *name;
    // Nonzero selects the block form, zero the fixed areas.
    qint32 multiStation;
    qint32 station;
    qint32 code;
    // Counted in bits for the X areas and in bytes for the W areas.
    qint32 address;
    // Length of the run in bytes for both kinds of area.
    qint32 dataLength;
    QByteArray reply;
    QList<Stored> stored;
    QByteArray fetched; // fetch of the request's units from its address
};

// The fixed form keeps the wire order 12 34, while a word block holds the host order 34 12, yet a
// fetch gives the same bytes from either. FixedQX starts at bit 16, which is byte 2, and 0xA5 read
// from its lowest bit is 1 0 1 0 0 1 0 1. In block form each word or each byte of bits gets its
// own block, so BlockMX fills keys 8 and 16.
const DecodeExample WorkedExamples[] = {
    {"FixedQX",
     0,
     1,
     AreaQX,
     16,
     2,
     Bytes({0x01, 0x01, 0x02, 0xA5, 0x3C}) + Crc,
     {{2, Bytes({0xA5, 0x3C})}},
     Bytes({1, 0, 1, 0, 0, 1, 0, 1})},
    {"FixedQW",
     0,
     1,
     AreaQW,
     10,
     4,
     Bytes({0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78}) + Crc,
     {{10, Bytes({0x12, 0x34, 0x56, 0x78})}},
     Bytes({0x34, 0x12, 0x78, 0x56})},
    {"BlockMW",
     1,
     3,
     AreaMW,
     0,
     4,
     Bytes({0x03, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78}) + Crc,
     {{0, Bytes({0x34, 0x12})}, {2, Bytes({0x78, 0x56})}},
     Bytes({0x34, 0x12, 0x78, 0x56})},
    {"BlockMX",
     1,
     3,
     AreaMX,
     8,
     2,
     Bytes({0x03, 0x01, 0x02, 0x0F, 0xF0}) + Crc,
     {{8, Bytes({0x0F})}, {16, Bytes({0xF0})}},
     Bytes({1, 1, 1, 1, 0, 0, 0, 0})},
};

class WorkedExampleTest : public ReplyDecodingTest,
                          public ::testing::WithParamInterface<DecodeExample> {};

TEST_P(WorkedExampleTest, StoresAndFetchesAsWorkedOut)
{
    const DecodeExample &e = GetParam();
    set(ComInfo::multiStation, e.multiStation);
    decode(e.code, e.address, e.station, e.dataLength, e.reply);

    for (const Stored &s : e.stored) {
        if (e.multiStation)
            EXPECT_EQ(block(e.station, e.code, s.at), s.bytes) << s.at;
        else
            EXPECT_EQ(area(e.code).mid(s.at, s.bytes.size()), s.bytes) << s.at;
    }
    // The count also catches blocks made beyond the listed ones, and in single-station mode any
    // block at all.
    EXPECT_EQ(driver.blockCache.size(), e.multiStation ? e.stored.size() : 0);

    QByteArray out;
    const bool bits = IsBitArea(e.code);
    // Fetched data has one byte per bit but two per word, so the unit count is halved for words.
    const qint32 units = bits ? e.fetched.size() : e.fetched.size() / 2;
    if (e.multiStation && bits)
        driver.blockCache.FetchBlockBits(out, e.station, e.code, e.address, units);
    else if (e.multiStation)
        driver.blockCache.FetchBlockWords(out, e.station, e.code, e.address, units);
    else if (bits)
        FetchBits(out, driver.registerImage.area(e.code), e.address, units);
    else
        FetchWords(out, driver.registerImage.area(e.code), e.address, units);
    EXPECT_EQ(out, e.fetched);
}

INSTANTIATE_TEST_SUITE_P(Replies, WorkedExampleTest, ::testing::ValuesIn(WorkedExamples),
                         [](const ::testing::TestParamInfo<DecodeExample> &param) {
                             // GoogleTest builds the test name from this, so names must be unique
                             // and use only letters, digits and underscores, with no spaces.
                             return std::string(param.param.name);
                         });

TEST_F(ReplyDecodingTest, ABitReadReplacesWholeBytes)
{
    const AreaSpan mx = driver.registerImage.area(AreaMX);
    mx.bytes[1] = 0xFF; // bits of other variables in the same byte
    // The reply byte 0x02 wins over all eight bits, unlike StoreBits, which would keep the
    // neighbours. A read brings the state of the whole byte, so the other variables there are
    // refreshed with it.
    decode(AreaMX, 8, 1, 1, Bytes({1, 1, 1, 0x02}) + Crc);
    EXPECT_EQ(mx.bytes[1], 0x02);
}

TEST_F(ReplyDecodingTest, DataGoesUnderTheRequestsStationWhateverTheReplySays)
{
    set(ComInfo::multiStation, 1);
    // The reply opens with station 9 while the request says 3. One block under 3 and a cache size
    // of 1 prove that nothing was filed under 9.
    decode(AreaQW, 4, 3, 2, Bytes({0x09, 0x03, 0x02, 0xAB, 0xCD}) + Crc);
    EXPECT_EQ(block(3, AreaQW, 4), Bytes({0xCD, 0xAB}));
    EXPECT_EQ(driver.blockCache.size(), 1);
}

TEST_F(ReplyDecodingTest, TheSettingAtDecodingChoosesTheForm)
{
    // Queued by hand because the setting has to change between queueing and decoding.
    ComRequest request = ComRequest();
    request.var.area = AreaQW;
    request.var.address = 0;
    request.var.station = 2;
    request.replyDataOffset = 3;
    request.replyDataLength = 2;
    driver.RequestList.append(request); // built in single-station mode
    set(ComInfo::multiStation, 1);
    {
        QMutexLocker lock(&driver.RegisterMutex);
        driver.DecodeReply(Bytes({2, 3, 2, 0x12, 0x34}) + Crc);
    }
    EXPECT_EQ(block(2, AreaQW, 0), Bytes({0x34, 0x12}));
    EXPECT_EQ(area(AreaQW), QByteArray(512, '\0'));
}

TEST_F(ReplyDecodingTest, MissingDataBytesAreSkippedOrLeaveEmptyBlocks)
{
    // Fixed form: the two bytes that are there are stored, the rest is left.
    const AreaSpan qw = driver.registerImage.area(AreaQW);
    qw.bytes[2] = 0x77;
    // The run claims four bytes but the reply ends after two, so bytes 2 and 3 keep 0x77 and 0.
    decode(AreaQW, 0, 1, 4, Bytes({1, 3, 4, 0x12, 0x34}));
    EXPECT_EQ(area(AreaQW).left(4), Bytes({0x12, 0x34, 0x77, 0}));

    // Block form: each unit's block is emptied; a missing one reads as zero.
    set(ComInfo::multiStation, 1);
    // A block with old contents at key 2 shows that a missing word empties it instead of leaving a
    // stale value.
    driver.blockCache.StoreBlockWords(1, AreaMW, 2, Bytes({0x11, 0x22}), 1);
    driver.RequestList.clear();
    // Three data bytes make one whole word. The lone 0x56 is half a word and is not stored.
    decode(AreaMW, 0, 1, 4, Bytes({1, 3, 4, 0x12, 0x34, 0x56}));
    EXPECT_EQ(block(1, AreaMW, 0), Bytes({0x34, 0x12}));
    // An empty value means the block exists without data; block() would return "none" if it were
    // absent.
    EXPECT_EQ(block(1, AreaMW, 2), QByteArray());
    driver.RequestList.clear();
    decode(AreaIX, 0, 1, 2, Bytes({1, 2, 2, 0x81}));
    EXPECT_EQ(block(1, AreaIX, 0), Bytes({0x81}));
    EXPECT_EQ(block(1, AreaIX, 8), QByteArray());
    QByteArray out;
    // The empty block still takes up its two output bytes, as zeros, so later words keep their
    // positions.
    driver.blockCache.FetchBlockWords(out, 1, AreaMW, 0, 2);
    EXPECT_EQ(out, Bytes({0x34, 0x12, 0, 0}));
}

TEST_F(ReplyDecodingTest, AnEmptyRunOrNoAreaStoresNothingAndMakesNoBlock)
{
    for (qint32 multi : {0, 1}) {
        set(ComInfo::multiStation, multi);
        const QList<QByteArray> before = allAreas();
        for (qint32 code : {AreaMX, AreaMW}) {
            driver.RequestList.clear();
            // The run length of 0 decides here, even though two CRC bytes follow the data offset.
            decode(code, 0, 1, 0, Bytes({1, 3, 0}) + Crc);
        }
        for (qint32 code : {-1, 6, 7}) {
            driver.RequestList.clear();
            decode(code, 0, 1, 2, Bytes({1, 3, 2, 0x12, 0x34}) + Crc);
        }
        EXPECT_EQ(allAreas(), before);
        EXPECT_EQ(driver.blockCache.size(), 0);
    }
}

TEST_F(ReplyDecodingTest, AnUnalignedBitReadIsKeptWithTheBytesOfItsBits)
{
    // Bit reads cover whole bytes; a request whose address is not the start
    // of a byte stores into the byte that holds its first bit, in both forms.
    decode(AreaQX, 12, 1, 1, Bytes({1, 1, 1, 0x5A}) + Crc);
    EXPECT_EQ(area(AreaQX).mid(1, 1), Bytes({0x5A}));
    set(ComInfo::multiStation, 1);
    driver.RequestList.clear();
    decode(AreaQX, 12, 1, 1, Bytes({1, 1, 1, 0x5A}) + Crc);
    EXPECT_EQ(block(1, AreaQX, 8), Bytes({0x5A}));
    EXPECT_EQ(driver.blockCache.size(), 1);
}

struct DecodeBoundsCase {
    const char *name;
    qint32 code;
    qint32 address;
    qint32 dataLength;
    // Position in the reply of the run's first byte; it may lie outside the reply.
    qint32 dataOffset;
    qint32 changedAt; // first changed byte of the fixed area, -1 for none
    QByteArray changed;
    QList<Stored> blocks; // every block the block form leaves
};

TEST_F(ReplyDecodingTest, RepliesAreStoredInsideTheirArea)
{
    const QByteArray reply = Bytes({1, 3, 6, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}) + Crc;
    // Bit -1 belongs to byte -1, so 0x11 is dropped and 0x22 goes to byte 0; a division rounding
    // towards zero would put 0x11 there. Offset -2 puts the run at reply positions -2..1: the
    // first word has no bytes, and the second takes 01 03 into bytes 2 and 3. In block form that
    // first word still gets an empty block, because its key is inside the area, whereas units
    // outside the area get none.
    const DecodeBoundsCase cases[] = {
        {"bits past the end", AreaQX, 4088, 3, 3, 511, Bytes({0x11}), {{4088, Bytes({0x11})}}},
        {"bits before the start", AreaIX, -1, 2, 3, 0, Bytes({0x22}), {{0, Bytes({0x22})}}},
        {"words past the end",
         AreaMW,
         8188,
         6,
         3,
         8188,
         Bytes({0x11, 0x22}),
         {{8188, Bytes({0x22, 0x11})}}},
        {"word straddling the end", AreaMW, 8189, 2, 3, -1, QByteArray(), {}},
        {"words before the start",
         AreaQW,
         -2,
         4,
         3,
         0,
         Bytes({0x33, 0x44}),
         {{0, Bytes({0x44, 0x33})}}},
        {"far beyond", AreaQW, MaxInt - 1, 6, 3, -1, QByteArray(), {}},
        {"far before", AreaMX, MinInt, 6, 3, -1, QByteArray(), {}},
        {"offset before the reply",
         AreaQW,
         0,
         4,
         -2,
         2,
         Bytes({1, 3}),
         {{0, QByteArray()}, {2, Bytes({3, 1})}}},
        {"offset beyond the reply", AreaQW, 0, 2, MaxInt, -1, QByteArray(), {{0, QByteArray()}}},
    };
    for (const DecodeBoundsCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (qint32 multi : {0, 1}) {
            Vantrell fresh;
            ComInfo record = ComInfo();
            // The driver reads its settings through the pointer it is handed, so this record has
            // to stay alive while the reply is decoded.
            record.words[ComInfo::multiStation] = multi;
            fresh.SetComInfo(&record);
            ComRequest request = ComRequest();
            request.var.area = c.code;
            request.var.address = c.address;
            request.var.station = 1;
            request.replyDataOffset = c.dataOffset;
            request.replyDataLength = c.dataLength;
            fresh.RequestList.append(request);
            fresh.DecodeReply(reply);

            for (qint32 code = 0; code < 6; ++code) {
                const AreaSpan span = fresh.registerImage.area(code);
                QByteArray expected(span.size, '\0');
                // In block form no fixed area may change, so the expected bytes stay zero for all
                // six.
                if (!multi && code == c.code && c.changedAt >= 0)
                    expected.replace(c.changedAt, c.changed.size(), c.changed);
                EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(span.bytes), span.size),
                          expected)
                    << "area " << code;
            }
            const qint32 blocks = multi ? c.blocks.size() : 0;
            // An assertion, since the loop below indexes the cache up to this count.
            ASSERT_EQ(fresh.blockCache.size(), blocks);
            for (qint32 i = 0; i < blocks; ++i) {
                // Compared by index, so the blocks must also be made in rising address order.
                EXPECT_EQ(fresh.blockCache.at(i).address, c.blocks[i].at);
                EXPECT_EQ(fresh.blockCache.at(i).bytes.toByteArray(), c.blocks[i].bytes);
            }
        }
    }
}

TEST_F(ReplyDecodingTest, AHugeRunLengthCannotGrowTheCachePastTheArea)
{
    set(ComInfo::multiStation, 1);
    // MX has 7816 bytes and each gets one block, so the area and not the run length limits the
    // loop and the memory used.
    decode(AreaMX, 0, 1, MaxInt, Bytes({1, 1, 2, 0xAA, 0xBB}) + Crc);
    EXPECT_EQ(driver.blockCache.size(), 7816);
    EXPECT_TRUE(allBlocksInside());
    EXPECT_EQ(block(1, AreaMX, 8), Bytes({0xBB}));
    EXPECT_EQ(block(1, AreaMX, 16), Bytes({0xC1})); // the CRC bytes are in the reply
    // Key 40 is data byte 5, reply position 3 + 5 = 8, past the seven bytes of this reply.
    EXPECT_EQ(block(1, AreaMX, 40), QByteArray());
}

} // namespace
