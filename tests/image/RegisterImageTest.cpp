// The fixed areas of the single-station image and their four operations.
#include "ImageFixture.h"

namespace {

using RegisterImageTest = ImageFixture;

// Walks the six valid codes in order, checking the span, AreaSize and the contents against one
// table, so the two sources of a size cannot drift apart. A new area needs an entry here, and the
// bound 6 used by the loops in these tests moves with it.
TEST_F(RegisterImageTest, AreasHaveExactSizesAndStartZero)
{
    const qint32 sizes[] = {512, 512, 7816, 512, 512, 8190};
    for (qint32 code = 0; code < 6; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(driver.registerImage.area(code).size, sizes[code]);
        EXPECT_EQ(AreaSize(code), sizes[code]);
        EXPECT_EQ(area(code), QByteArray(sizes[code], '\0'));
    }
    // Codes on both sides of 0..5 must give a null pointer with size 0 instead of indexing past
    // the table. The store and fetch functions depend on that pair to do nothing.
    for (qint32 code : {-1, 6, MaxInt}) {
        EXPECT_EQ(driver.registerImage.area(code).bytes, nullptr);
        EXPECT_EQ(driver.registerImage.area(code).size, 0);
        EXPECT_EQ(AreaSize(code), 0);
    }
}

TEST_F(RegisterImageTest, BitKLivesInBitKMod8OfByteKDiv8)
{
    const AreaSpan qx = driver.registerImage.area(AreaQX);
    // Bit 83 lies in byte 83 / 8 = 10 at position 83 % 8 = 3, counted from the lowest bit, hence
    // the mask 0x08.
    StoreBits(qx, 83, Bytes({1}), 1);
    EXPECT_EQ(qx.bytes[10], 0x08);
    QByteArray expected(512, '\0');
    expected[10] = 0x08;
    EXPECT_EQ(area(AreaQX), expected);

    // Only the value 1 sets a bit; anything else clears it.
    for (int value : {0xFF, 0, 2}) {
        // The bit is set again before each value; otherwise it would already be 0 after the first
        // pass and the clearing would go unseen.
        StoreBits(qx, 83, Bytes({1}), 1);
        StoreBits(qx, 83, Bytes({value}), 1);
        EXPECT_EQ(qx.bytes[10], 0) << value;
    }

    // 0x05 has bits 0 and 2 set. A fetch gives one output byte per bit, lowest bit first.
    qx.bytes[0] = 0x05;
    QByteArray out;
    FetchBits(out, qx, 0, 8);
    EXPECT_EQ(out, Bytes({1, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(RegisterImageTest, BitsRunAcrossBytesAndKeepTheirNeighbours)
{
    const AreaSpan mx = driver.registerImage.area(AreaMX);
    mx.bytes[100] = static_cast<quint8>(0x81);        // bits 800 and 807 belong to other variables
    // The six source bytes split three and three over bytes 100 and 101. Byte 100 keeps bit 800
    // (0x01) and gains 805 (0x20) and 807 (0x80), making 0xA1; byte 101 gets 0x01 + 0x04 = 0x05.
    StoreBits(mx, 805, Bytes({1, 0, 1, 1, 0, 1}), 6); // bits 805..810
    EXPECT_EQ(mx.bytes[100], 0xA1);                   // 805 set, 806 clear, 807 set
    EXPECT_EQ(mx.bytes[101], 0x05);                   // 808 set, 809 clear, 810 set

    QByteArray out;
    // Nine bits from 803 cover 803..811, so the stored run is read with two clear bits ahead of it
    // and one behind.
    FetchBits(out, mx, 803, 9);
    EXPECT_EQ(out, Bytes({0, 0, 1, 0, 1, 1, 0, 1, 0}));
}

TEST_F(RegisterImageTest, WordAreasHoldHighByteFirstAndTheHostLowByteFirst)
{
    const AreaSpan qw = driver.registerImage.area(AreaQW);
    qw.bytes[10] = 0x12;
    qw.bytes[11] = 0x34;
    QByteArray out;
    FetchWords(out, qw, 10, 1);
    EXPECT_EQ(out, Bytes({0x34, 0x12}));

    // Each word is swapped on its own: the host's 34 12 becomes 12 34 and 78 56 becomes 56 78,
    // while the order of the words stays.
    StoreWords(qw, 20, Bytes({0x34, 0x12, 0x78, 0x56}), 2);
    EXPECT_EQ(area(AreaQW).mid(20, 4), Bytes({0x12, 0x34, 0x56, 0x78}));

    // An odd offset is used as it stands.
    StoreWords(qw, 31, Bytes({0xCD, 0xAB}), 1);
    // The word at offset 31 fills bytes 31 and 32. Rounding the offset down to 30 would shift AB
    // CD one byte to the left.
    EXPECT_EQ(area(AreaQW).mid(30, 4), Bytes({0, 0xAB, 0xCD, 0}));
    out.clear();
    FetchWords(out, qw, 31, 1);
    EXPECT_EQ(out, Bytes({0xCD, 0xAB}));
}

TEST_F(RegisterImageTest, UnitsWithoutSourceBytesAreLeftAlone)
{
    const AreaSpan mw = driver.registerImage.area(AreaMW);
    // The 0xEE filler makes a skipped word distinguishable from one overwritten with zeros.
    StoreWords(mw, 0, Repeat(0xEE, 4), 2);
    StoreWords(mw, 0, Bytes({0x34, 0x12, 0x99}), 2); // a final odd byte is no word
    EXPECT_EQ(area(AreaMW).left(4), Bytes({0x12, 0x34, 0xEE, 0xEE}));

    const AreaSpan ix = driver.registerImage.area(AreaIX);
    ix.bytes[0] = 0x0F;
    // Bit 0 is cleared and bit 1 set from the source, while bits 2 and 3 keep their ones, so 0x0F
    // becomes 0x0E.
    StoreBits(ix, 0, Bytes({0, 1}), 4); // bits 2 and 3 have no source byte
    EXPECT_EQ(ix.bytes[0], 0x0E);

    StoreBits(ix, 0, QByteArray(), 8);
    StoreWords(mw, 0, QByteArray(), 2);
    EXPECT_EQ(ix.bytes[0], 0x0E);
    EXPECT_EQ(area(AreaMW).left(2), Bytes({0x12, 0x34}));
}

TEST_F(RegisterImageTest, OutputIsLengthenedButNeverShortened)
{
    const AreaSpan qx = driver.registerImage.area(AreaQX);
    qx.bytes[0] = 0x01;
    // Only the first two of the ten bytes are replaced. A caller that wants nothing but the
    // fetched units has to clear the buffer first.
    QByteArray out = Repeat(0xAA, 10);
    FetchBits(out, qx, 0, 2);
    EXPECT_EQ(out, Bytes({1, 0}) + Repeat(0xAA, 8));

    const AreaSpan iw = driver.registerImage.area(AreaIW);
    iw.bytes[1] = 0x77;
    // Two words need four bytes, so the one-byte buffer grows and its 0x55 is overwritten. Area
    // bytes 00 77 arrive as 77 00.
    out = Bytes({0x55});
    FetchWords(out, iw, 0, 2);
    EXPECT_EQ(out, Bytes({0x77, 0, 0, 0}));

    // MinInt is included because negating it or multiplying it by a unit size overflows.
    for (qint32 count : {0, -1, MinInt}) {
        out = Repeat(0xAA, 3);
        FetchBits(out, qx, 0, count);
        FetchWords(out, iw, 0, count);
        EXPECT_EQ(out, Repeat(0xAA, 3)) << count;
    }
}

TEST_F(RegisterImageTest, NoAreaSelectsNothing)
{
    // Code 6 is the first one past the table, so this span has null bytes and size 0.
    const AreaSpan none = driver.registerImage.area(6);
    const QList<QByteArray> before = allAreas();
    StoreBits(none, 0, Repeat(1, 8), 8);
    StoreWords(none, 0, Repeat(1, 8), 4);
    QByteArray out = Bytes({9});
    FetchBits(out, none, 0, 8);
    FetchWords(out, none, 0, 4);
    EXPECT_EQ(out, Bytes({9}));
    EXPECT_EQ(allAreas(), before);
}

// Requests that reach past an area, start before it, or are huge: only the
// units inside are stored, nothing else in the image changes.
struct StoreBoundsCase {
    const char *name;
    // Picks StoreWords with byte addresses when true, StoreBits with bit addresses when false.
    bool words;
    qint32 code;
    qint32 address;
    qint32 count;
    // Bytes of source data, which may be far fewer than the count asks for.
    int sourceSize;
    qint32 changedAt;   // first changed byte of the area, -1 for none
    QByteArray changed; // its new bytes
};

TEST_F(RegisterImageTest, StoresStayInsideTheirArea)
{
    // Dropped units still use up their source bytes. Bits from -5 lose source positions 0..4, and
    // positions 5..9 land in bits 0..4, giving 0x1F. Words from -1 lose the first word whole, even
    // its half at byte 0, so source bytes 3 and 4 go to bytes 1 and 2 as 04 03. Bits from 4090
    // have six places left, bits 2..7 of byte 511, giving 0xFC.
    const StoreBoundsCase cases[] = {
        {"bits past the end", false, AreaQX, 4090, 100, 100, 511, Bytes({0xFC})},
        {"bits before the start", false, AreaQX, -5, 10, 10, 0, Bytes({0x1F})},
        {"last bit, huge count", false, AreaIX, 4095, MaxInt, 16, 511, Bytes({0x80})},
        {"last MX bit", false, AreaMX, 7816 * 8 - 1, 2, 2, 7815, Bytes({0x80})},
        {"bits far beyond", false, AreaMX, MaxInt, MaxInt, 16, -1, QByteArray()},
        {"bits far before", false, AreaMX, MinInt, MaxInt, 16, -1, QByteArray()},
        {"last whole word", true, AreaMW, 8188, 2, 4, 8188, Bytes({0x02, 0x01})},
        {"word straddling the end", true, AreaMW, 8189, 1, 2, -1, QByteArray()},
        {"word straddling the start", true, AreaQW, -1, 2, 4, 1, Bytes({0x04, 0x03})},
        {"last word, huge count", true, AreaIW, 510, MaxInt, 1000, 510, Bytes({0x02, 0x01})},
        {"words far beyond", true, AreaQW, MaxInt - 1, MaxInt, 4, -1, QByteArray()},
        {"words far before", true, AreaQW, MinInt, MaxInt, 4, -1, QByteArray()},
    };
    for (const StoreBoundsCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new driver per case starts with zeroed areas, so the expected image is zeros plus the
        // one change.
        Vantrell fresh;
        const AreaSpan span = fresh.registerImage.area(c.code);
        QByteArray source(c.sourceSize, '\x01');
        // Words get the rising values 1, 2, 3 and so on, so the stored bytes reveal which source
        // word landed there. Bits keep the value 1, the one value that sets a bit.
        for (int i = 0; c.words && i < source.size(); ++i)
            source[i] = static_cast<char>(i + 1);
        if (c.words)
            StoreWords(span, c.address, source, c.count);
        else
            StoreBits(span, c.address, source, c.count);

        // All six areas are compared, so a store that spills into another area fails too.
        for (qint32 code = 0; code < 6; ++code) {
            const AreaSpan other = fresh.registerImage.area(code);
            QByteArray expected(other.size, '\0');
            if (code == c.code && c.changedAt >= 0)
                expected.replace(c.changedAt, c.changed.size(), c.changed);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(other.bytes), other.size), expected)
                << "area " << code;
        }
    }
}

// Fetches of the same kinds: units outside the area are not written, and the
// output never grows past the area's size.
struct FetchBoundsCase {
    const char *name;
    bool words;
    qint32 code;
    qint32 address;
    qint32 count;
    int outSize;         // size of the output afterwards (it starts empty)
    // It is -1 where the output stays empty.
    qint32 firstWritten; // first output byte taken from the area
};

TEST_F(RegisterImageTest, FetchesStayInsideTheirArea)
{
    // Positions follow the request, not the area: bits from -3 with count 5 give three zeros and
    // then bits 0 and 1. With -1000000 the first bit inside would belong at position 1000000,
    // beyond the 4096 an output for QX may hold, so the output stays empty.
    const FetchBoundsCase cases[] = {
        {"bits past the end", false, AreaQX, 4090, MaxInt, 6, 0},
        {"whole MX", false, AreaMX, 0, MaxInt, 7816 * 8, 0},
        {"bits before the start", false, AreaQX, -3, 5, 5, 3},
        {"bits far beyond", false, AreaQX, MaxInt, MaxInt, 0, -1},
        {"bits far before", false, AreaQX, MinInt, MaxInt, 0, -1},
        {"output would pass the area", false, AreaQX, -1000000, 2000000, 0, -1},
        {"last whole word", true, AreaMW, 8188, 5, 2, 0},
        {"whole QW", true, AreaQW, 0, MaxInt, 512, 0},
        {"word straddling the end", true, AreaMW, 8189, 1, 0, -1},
        {"words before the start", true, AreaMW, -2, 3, 6, 2},
        {"words far beyond", true, AreaIW, MaxInt - 1, MaxInt, 0, -1},
        {"words far before", true, AreaIW, MinInt, MaxInt, 0, -1},
    };
    for (const FetchBoundsCase &c : cases) {
        SCOPED_TRACE(c.name);
        Vantrell fresh;
        const AreaSpan span = fresh.registerImage.area(c.code);
        // With the area all ones, a zero in the output can only come from a skipped position.
        std::fill(span.bytes, span.bytes + span.size, quint8(0xFF));
        QByteArray out;
        if (c.words)
            FetchWords(out, span, c.address, c.count);
        else
            FetchBits(out, span, c.address, c.count);
        ASSERT_EQ(out.size(), c.outSize);
        // A bit takes a whole output byte, so bit areas allow eight times their size.
        EXPECT_LE(out.size(), c.words ? span.size : span.size * 8);
        // Skipped positions before the first unit inside hold zero; the
        // units inside hold the area's (all ones) data.
        const char inside = c.words ? '\xFF' : '\x01';
        for (int i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < c.firstWritten ? '\0' : inside) << i;
    }
}

} // namespace
