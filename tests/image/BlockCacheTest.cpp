// The block cache of multi-station mode.
#include "ImageFixture.h"

#include <algorithm>
#include <iterator>

namespace {

class BlockCacheTest : public ImageFixture {
protected:
    BlockCache &cache = driver.blockCache;
};

TEST_F(BlockCacheTest, BlocksKeepTheOrderOfCreationAndStartAsFourZeroBytes)
{
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.FindOrAddBlock(1, AreaMW, 10), 0);
    EXPECT_EQ(cache.FindOrAddBlock(2, AreaMW, 10), 1); // another station, another block
    EXPECT_EQ(cache.FindOrAddBlock(1, AreaQW, 10), 2); // another area
    EXPECT_EQ(cache.FindOrAddBlock(1, AreaMW, 12), 3); // another key
    EXPECT_EQ(cache.FindOrAddBlock(1, AreaMW, 10), 0); // found, nothing added
    EXPECT_EQ(cache.size(), 4);

    const DataBlock &b = cache.at(1);
    EXPECT_EQ(b.station, 2);
    EXPECT_EQ(b.area, AreaMW);
    EXPECT_EQ(b.address, 10);
    EXPECT_EQ(b.bytes.toByteArray(), QByteArray(4, '\0'));
}

TEST_F(BlockCacheTest, KeysThatDifferInOneFieldAreDifferentBlocks)
{
    // Stations at the edges of every range a key's station is kept in (a
    // host names one byte, a caller any 32-bit number), each with the same
    // areas and keys, among them odd word keys and the last keys of the
    // areas: every combination is a block of its own, found again as made.
    const qint32 stations[] = {0,     1,       255,    8190, 8191,  8192,  8191 + 8192,
                               65536, 1 << 19, MaxInt, -1,   -8191, MinInt};
    const qint32 keys[][2] = {{AreaMW, 0}, {AreaMW, 1}, {AreaMW, 8188},     {AreaIW, 0},
                              {AreaMX, 0}, {AreaMX, 8}, {AreaMX, 7815 * 8}, {AreaIX, 0}};
    qint32 next = 0;
    for (int pass = 0; pass < 2; ++pass) {
        next = 0;
        for (qint32 station : stations)
            for (const auto &key : keys) {
                ASSERT_EQ(cache.FindOrAddBlock(station, key[0], key[1]), next++)
                    << station << " " << key[0] << " " << key[1];
                const DataBlock &b = cache.at(next - 1);
                ASSERT_EQ(b.station, station);
                ASSERT_EQ(b.area, key[0]);
                ASSERT_EQ(b.address, key[1]);
            }
    }
    EXPECT_EQ(cache.size(), next);
}

TEST_F(BlockCacheTest, IndexesStayValidAsTheCacheGrows)
{
    // Enough blocks of many stations to grow the index many times over.
    const qint32 stations = 64;
    const qint32 keys = 4000;
    for (qint32 s = 0; s < stations; ++s)
        for (qint32 k = 0; k < keys; ++k)
            ASSERT_EQ(cache.FindOrAddBlock(s - 32, AreaMX, 8 * k), s * keys + k);
    ASSERT_EQ(cache.size(), stations * keys);
    for (qint32 s = 0; s < stations; ++s)
        for (qint32 k = 0; k < keys; k += 7) {
            const qint32 index = s * keys + k;
            ASSERT_EQ(cache.FindOrAddBlock(s - 32, AreaMX, 8 * k), index);
            ASSERT_EQ(cache.at(index).station, s - 32);
            ASSERT_EQ(cache.at(index).address, 8 * k);
        }
    EXPECT_EQ(cache.size(), stations * keys);
}

TEST_F(BlockCacheTest, ARunFindsTheBlocksThereAreAndMakesTheOthersInOrder)
{
    // Blocks looked up one by one, then a run of 120 words over them that
    // starts inside a group of eight words, crosses many groups and needs a
    // larger index than the one it starts with: the run finds the four
    // blocks there are, makes the others in the order of their keys, and
    // every block holds its own word.
    const qint32 made[] = {6, 14, 30, 200};
    for (qint32 i = 0; i < 4; ++i)
        ASSERT_EQ(cache.FindOrAddBlock(7, AreaMW, made[i]), i);
    QByteArray values;
    for (int i = 0; i < 240; ++i)
        values.append(static_cast<char>(i));
    cache.StoreBlockWords(7, AreaMW, 2, values, 120);
    EXPECT_EQ(cache.size(), 120);

    qint32 next = 4;
    for (qint32 w = 0; w < 120; ++w) {
        const qint32 key = 2 + 2 * w;
        const qint32 *known = std::find(std::begin(made), std::end(made), key);
        const qint32 expected = known != std::end(made) ? qint32(known - made) : next++;
        ASSERT_EQ(cache.FindOrAddBlock(7, AreaMW, key), expected) << key;
        ASSERT_EQ(block(7, AreaMW, key), Bytes({2 * w, 2 * w + 1})) << key;
    }
    QByteArray out;
    cache.FetchBlockWords(out, 7, AreaMW, 2, 120);
    EXPECT_EQ(out, values);
    EXPECT_EQ(cache.size(), 120);

    // The same run of another station is that station's own.
    out.clear();
    cache.FetchBlockWords(out, 8, AreaMW, 2, 120);
    EXPECT_EQ(out, QByteArray(240, '\0'));
    EXPECT_EQ(cache.size(), 240);
}

TEST_F(BlockCacheTest, WordsAreHeldInHostOrder)
{
    cache.StoreBlockWords(3, AreaQW, 10, Bytes({0x34, 0x12, 0x78, 0x56}), 2);
    EXPECT_EQ(block(3, AreaQW, 10), Bytes({0x34, 0x12}));
    EXPECT_EQ(block(3, AreaQW, 12), Bytes({0x78, 0x56}));

    QByteArray out;
    cache.FetchBlockWords(out, 3, AreaQW, 10, 2);
    EXPECT_EQ(out, Bytes({0x34, 0x12, 0x78, 0x56}));

    // Another station sees its own (new, zero) blocks.
    out.clear();
    cache.FetchBlockWords(out, 4, AreaQW, 10, 1);
    EXPECT_EQ(out, Bytes({0, 0}));
    EXPECT_EQ(block(4, AreaQW, 10), QByteArray(4, '\0'));
}

TEST_F(BlockCacheTest, WordStoresSkipWordsWithoutSourceBytesBeforeAnyLookup)
{
    cache.StoreBlockWords(1, AreaMW, 0, Bytes({0x34, 0x12, 0x99}), 2);
    EXPECT_EQ(cache.size(), 1);
    EXPECT_EQ(block(1, AreaMW, 0), Bytes({0x34, 0x12}));
    EXPECT_EQ(block(1, AreaMW, 2), QByteArray("none"));
}

TEST_F(BlockCacheTest, BitsArePackedIntoOneByteBlockPerByte)
{
    cache.StoreBlockBits(1, AreaQX, 83, Bytes({1}), 1);
    EXPECT_EQ(block(1, AreaQX, 80), Bytes({0x08}));
    cache.StoreBlockBits(1, AreaQX, 83, Bytes({0xFF}), 1);
    EXPECT_EQ(block(1, AreaQX, 80), Bytes({0x00}));

    cache.StoreBlockBits(1, AreaQX, 6, Bytes({1, 1, 0, 1}), 4); // bits 6..9
    EXPECT_EQ(block(1, AreaQX, 0), Bytes({0xC0}));
    EXPECT_EQ(block(1, AreaQX, 8), Bytes({0x02}));

    QByteArray out;
    cache.FetchBlockBits(out, 1, AreaQX, 4, 8);
    EXPECT_EQ(out, Bytes({0, 0, 1, 1, 0, 1, 0, 0}));
}

TEST_F(BlockCacheTest, BitStoresLookUpEveryBitEvenWithoutSourceBytes)
{
    cache.StoreBlockBits(1, AreaMX, 0, Bytes({1}), 17);
    EXPECT_EQ(cache.size(), 3);
    EXPECT_EQ(block(1, AreaMX, 0), Bytes({0x01}));
    EXPECT_EQ(block(1, AreaMX, 8), QByteArray(4, '\0'));
    EXPECT_EQ(block(1, AreaMX, 16), QByteArray(4, '\0'));
}

TEST_F(BlockCacheTest, ABitStoreLeavesExactlyOneByteAndSkipsAnEmptyBlock)
{
    // A word store into a bit area's block cannot happen, so make the
    // several-byte block a fresh one: four zero bytes.
    const qint32 fresh = cache.FindOrAddBlock(1, AreaQX, 8);
    cache.StoreBlockBits(1, AreaQX, 9, Bytes({1}), 1);
    EXPECT_EQ(cache.at(fresh).bytes.toByteArray(), Bytes({0x02}));

    const qint32 empty = cache.FindOrAddBlock(1, AreaQX, 16);
    cache.at(empty).bytes.clear();
    cache.StoreBlockBits(1, AreaQX, 16, Bytes({1}), 1);
    EXPECT_TRUE(cache.at(empty).bytes.isEmpty());
    QByteArray out;
    cache.FetchBlockBits(out, 1, AreaQX, 16, 1);
    EXPECT_EQ(out, Bytes({0}));
}

TEST_F(BlockCacheTest, FetchesMakeBlocksOnceAndReadMissingValuesAsZero)
{
    QByteArray out = Repeat(0xAA, 10);
    cache.FetchBlockBits(out, 5, AreaIX, 0, 2);
    EXPECT_EQ(out, Bytes({0, 0}) + Repeat(0xAA, 8));
    EXPECT_EQ(cache.size(), 1);
    EXPECT_EQ(block(5, AreaIX, 0), QByteArray(4, '\0'));
    cache.FetchBlockBits(out, 5, AreaIX, 0, 8);
    EXPECT_EQ(cache.size(), 1);

    // A word block holding one byte reads as zero.
    const qint32 index = cache.FindOrAddBlock(5, AreaIW, 0);
    cache.at(index).bytes.setByte(0x42);
    out.clear();
    cache.FetchBlockWords(out, 5, AreaIW, 0, 1);
    EXPECT_EQ(out, Bytes({0, 0}));
}

TEST_F(BlockCacheTest, NoAreaAndNoKeyOutsideAnAreaMakesABlock)
{
    for (qint32 code : {-1, 6, 100}) {
        EXPECT_EQ(cache.FindOrAddBlock(1, code, 0), -1);
        QByteArray out = Bytes({7});
        cache.StoreBlockBits(1, code, 0, Repeat(1, 8), 8);
        cache.StoreBlockWords(1, code, 0, Repeat(1, 8), 4);
        cache.FetchBlockBits(out, 1, code, 0, 8);
        cache.FetchBlockWords(out, 1, code, 0, 4);
        EXPECT_EQ(out, Bytes({7}));
    }
    EXPECT_EQ(cache.FindOrAddBlock(1, AreaMX, 7816 * 8), -1);
    EXPECT_EQ(cache.FindOrAddBlock(1, AreaMX, -8), -1);
    EXPECT_EQ(cache.FindOrAddBlock(1, AreaMW, 8189), -1); // its second byte is outside
    EXPECT_EQ(cache.FindOrAddBlock(1, AreaMW, 8188), 0);
    EXPECT_EQ(cache.size(), 1);
}

// Block-form requests past or before an area, or huge: blocks only for the
// keys inside, output within the area's size.
struct BlockBoundsCase {
    const char *name;
    bool words;
    qint32 code;
    qint32 address;
    qint32 count;
    qint32 fetchBlocks; // blocks a fetch leaves
    int outSize;        // output of the fetch
    qint32 storeBlocks; // blocks a store leaves
};

TEST_F(BlockCacheTest, BlockOperationsStayInsideTheirArea)
{
    const BlockBoundsCase cases[] = {
        {"bits past the end", false, AreaQX, 4090, MaxInt, 1, 6, 1},
        {"whole MX", false, AreaMX, 0, MaxInt, 7816, 7816 * 8, 7816},
        {"bits before the start", false, AreaQX, -3, 5, 1, 5, 1},
        {"bits far beyond", false, AreaQX, MaxInt, MaxInt, 0, 0, 0},
        {"bits far before", false, AreaQX, MinInt, MaxInt, 0, 0, 0},
        // A store has no output: every bit of the area is stored.
        {"output would pass the area", false, AreaQX, -1000000, 2000000, 0, 0, 512},
        {"last whole word", true, AreaMW, 8188, 5, 1, 2, 1},
        {"whole QW", true, AreaQW, 0, MaxInt, 256, 512, 256},
        {"odd offsets to the end", true, AreaIW, 1, MaxInt, 255, 510, 255},
        {"word straddling the end", true, AreaMW, 8189, 1, 0, 0, 0},
        {"words before the start", true, AreaMW, -2, 3, 2, 6, 2},
        {"words far beyond", true, AreaIW, MaxInt - 1, MaxInt, 0, 0, 0},
        {"words far before", true, AreaIW, MinInt, MaxInt, 0, 0, 0},
    };
    for (const BlockBoundsCase &c : cases) {
        SCOPED_TRACE(c.name);
        {
            Vantrell fresh;
            QByteArray out;
            if (c.words)
                fresh.blockCache.FetchBlockWords(out, 1, c.code, c.address, c.count);
            else
                fresh.blockCache.FetchBlockBits(out, 1, c.code, c.address, c.count);
            EXPECT_EQ(fresh.blockCache.size(), c.fetchBlocks);
            EXPECT_EQ(out.size(), c.outSize);
            EXPECT_EQ(out, QByteArray(c.outSize, '\0'));
        }
        {
            // Stores with a full source: the same blocks, all written.
            cache = BlockCache();
            BlockCache &stored = cache;
            const QByteArray source(c.words ? 2 * 8192 : 1100000, '\x01');
            if (c.words)
                stored.StoreBlockWords(1, c.code, c.address, source, c.count);
            else
                stored.StoreBlockBits(1, c.code, c.address, source, c.count);
            EXPECT_EQ(stored.size(), c.storeBlocks);
            EXPECT_TRUE(allBlocksInside());
            for (qint32 i = 0; i < stored.size(); ++i)
                EXPECT_EQ(stored.at(i).bytes.size(), c.words ? 2 : 1);
        }
    }
}

} // namespace
