// Packed-descriptor frames: the description of a request behind a length
// byte, closed by an 8-bit sum, with Modbus-shaped reply expectations.
#include "FramesFixture.h"

#include <limits>
#include <random>

namespace {

const qint32 MaxInt = std::numeric_limits<qint32>::max();

enum Kind { Read, Write };

struct DescriptorCase {
    const char *name;
    Kind kind;
    qint32 callerTag;
    qint32 requestKind;
    qint32 linkId;
    qint32 station;
    qint32 area;
    qint32 address;
    qint32 count;
    qint32 auxA;
    qint32 auxB;
    const char *data;
    const char *frame;
    Reply reply;
};

std::ostream &operator<<(std::ostream &out, const DescriptorCase &c)
{
    return out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<DescriptorCase> &info)
{
    return info.param.name;
}

const DescriptorCase WorkedExamples[] = {
    {"ReadQW",
     Read,
     7,
     0,
     1,
     1,
     AreaQW,
     10,
     2,
     0,
     0,
     "",
     "16 07 00 01 01 00 04 00 00 00 0A 00 02 00 00 00 00 00 00 00 00 2F",
     {9, 3, 4}},
    {"ReadQX",
     Read,
     7,
     0,
     1,
     1,
     AreaQX,
     0,
     2,
     0,
     0,
     "",
     "16 07 00 01 01 00 01 00 00 00 00 00 02 00 00 00 00 00 00 00 00 22",
     {7, 3, 2}},
    {"WriteQW",
     Write,
     7,
     1,
     1,
     1,
     AreaQW,
     20,
     1,
     0,
     0,
     "34 12",
     "18 07 01 01 01 00 04 00 00 00 14 00 01 00 00 00 00 00 00 00 00 34 12 81",
     {8, 0, 0}},
    {"WriteQX",
     Write,
     7,
     1,
     1,
     1,
     AreaQX,
     3,
     1,
     0,
     0,
     "01",
     "17 07 01 01 01 00 01 00 00 00 03 00 01 00 00 00 00 00 00 00 00 01 27",
     {8, 0, 0}},
    {"WriteMW",
     Write,
     7,
     1,
     1,
     1,
     AreaMW,
     0,
     2,
     0,
     0,
     "34 12 78 56",
     "1A 07 01 01 01 00 05 00 00 00 00 00 02 00 00 00 00 00 00 00 00 34 12 78 56 3F",
     {8, 0, 0}},
};

const DescriptorCase EdgeCases[] = {
    // Every field holds the low bits of its value, high byte first (the
    // station excepted: one that does not fit its byte gets no frame).
    {"FieldsCutToTheirWidths",
     Read,
     0x1AB,
     0x100,
     0x203,
     0x04,
     0x10004,
     0x12345678,
     2,
     -2,
     0x01020304,
     "",
     "16 AB 00 03 04 00 04 12 34 56 78 00 02 FF FF FF FE 01 02 03 04 E7",
     {9, 3, 4}},
    // The address goes out as the driver holds it: no MX offset, no halving.
    {"MXAddressUnchanged",
     Read,
     7,
     0,
     1,
     1,
     AreaMX,
     0,
     1,
     0,
     0,
     "",
     "16 07 00 01 01 00 02 00 00 00 00 00 01 00 00 00 00 00 00 00 00 22",
     {6, 3, 1}},
    // The bytes add up to 0x123; the checksum is its low 8 bits.
    {"ChecksumLow8Bits",
     Read,
     0xFF,
     0,
     0,
     0x0E,
     AreaIX,
     0,
     0,
     0,
     0,
     "",
     "16 FF 00 00 0E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 23",
     {5, 3, 0}},
    // An unknown area code is encoded and answered in the shape of a word read.
    {"ReadUnknownArea",
     Read,
     7,
     0,
     1,
     1,
     6,
     0,
     3,
     0,
     0,
     "",
     "16 07 00 01 01 00 06 00 00 00 00 00 03 00 00 00 00 00 00 00 00 28",
     {11, 3, 6}},
    {"BroadcastRead",
     Read,
     7,
     0,
     1,
     0,
     AreaQW,
     10,
     2,
     0,
     0,
     "",
     "16 07 00 01 00 00 04 00 00 00 0A 00 02 00 00 00 00 00 00 00 00 2E",
     {0, 0, 0}},
    {"WriteWithoutData",
     Write,
     7,
     1,
     1,
     1,
     AreaQW,
     0,
     1,
     0,
     0,
     "",
     "16 07 01 01 01 00 04 00 00 00 00 00 01 00 00 00 00 00 00 00 00 25",
     {8, 0, 0}},
    // A write's count only fills its 16-bit field; the frame carries data.
    {"WriteHugeCount",
     Write,
     7,
     1,
     1,
     1,
     AreaQW,
     0,
     MaxInt,
     0,
     0,
     "34 12",
     "18 07 01 01 01 00 04 00 00 00 00 FF FF 00 00 00 00 00 00 00 00 34 12 6A",
     {8, 0, 0}},
    {"WriteUnknownArea",
     Write,
     7,
     1,
     1,
     1,
     6,
     5,
     1,
     0,
     0,
     "01",
     "17 07 01 01 01 00 06 00 00 00 05 00 01 00 00 00 00 00 00 00 00 01 2E",
     {8, 0, 0}},
    {"BroadcastWrite",
     Write,
     7,
     1,
     1,
     0,
     AreaQW,
     20,
     1,
     0,
     0,
     "34 12",
     "18 07 01 01 00 00 04 00 00 00 14 00 01 00 00 00 00 00 00 00 00 34 12 80",
     {0, 0, 0}},
};

VarInfo EntryOf(const DescriptorCase &c)
{
    VarInfo var = Entry(c.requestKind, c.area, c.address, c.station, c.count, Hex(c.data));
    var.callerTag = c.callerTag;
    var.linkMode = 1;
    var.linkId = c.linkId;
    var.auxA = c.auxA;
    var.auxB = c.auxB;
    return var;
}

class DescriptorFrameTest : public FramesFixture,
                            public ::testing::WithParamInterface<DescriptorCase> {};

// The descriptor write, too, resets the reply counters: it completes on its
// one reply whatever an earlier exchange left in the host's record.
TEST_P(DescriptorFrameTest, BuildsTheFrameAndItsReply)
{
    const DescriptorCase &c = GetParam();
    const VarInfo var = EntryOf(c);
    if (c.kind == Write)
        driver.BuildDescriptorWrite(var);
    else
        driver.BuildDescriptorRead(var);

    const ComRequest &request = built();
    EXPECT_EQ(ToHex(request.frame), ToHex(Hex(c.frame)));
    EXPECT_EQ(request.frameLength, request.frame.size());
    EXPECT_EQ(ReplyOf(request), c.reply);
    ExpectFullCopy(request.var, var);
    expectOneExchange();
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, DescriptorFrameTest, ::testing::ValuesIn(WorkedExamples),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(EdgeCases, DescriptorFrameTest, ::testing::ValuesIn(EdgeCases), CaseName);

using DescriptorEncoderTest = FramesFixture;

quint8 SumOfAllButLast(const QByteArray &frame)
{
    unsigned sum = 0;
    for (qint32 i = 0; i + 1 < frame.size(); ++i)
        sum += static_cast<quint8>(frame.at(i));
    return static_cast<quint8>(sum);
}

// A read frame is 22 bytes whatever the area and count; the reply is that of
// a bit read for the bit areas and that of a word read for every other code.
TEST_F(DescriptorEncoderTest, ReadFramesAre22BytesWithRepliesByArea)
{
    for (qint32 area : {-1, 0, 1, 2, 3, 4, 5, 6, 0x10001}) {
        for (qint32 count : {0, 1, 125, 65535}) {
            driver.RequestList.clear();
            driver.BuildDescriptorRead(Entry(0, area, 8, 3, count));
            const ComRequest &request = built();
            ASSERT_EQ(request.frame.size(), 22);
            EXPECT_EQ(request.frame.at(0), 0x16);
            EXPECT_EQ(static_cast<quint8>(request.frame.at(21)), SumOfAllButLast(request.frame));
            const qint32 data = area >= 0 && area <= 2 ? count : 2 * count;
            EXPECT_EQ(ReplyOf(request), (Reply{data + 5, 3, data}))
                << "area " << area << " count " << count;
        }
    }
}

// A read count the 16-bit field cannot state would be answered with another
// count than the reply expects: such a read gets no frame.
TEST_F(DescriptorEncoderTest, ReadCountsBeyondTheFieldBuildNothing)
{
    for (qint32 count : {-1, 65536, MaxInt})
        driver.BuildDescriptorRead(Entry(0, AreaQW, 0, 1, count));
    expectNothingBuilt();
}

// The station byte holds 0..255; a number cut to 8 bits would name another
// device (256 would broadcast). Such a request gets no frame, and a write,
// never sent, leaves the image alone.
TEST_F(DescriptorEncoderTest, StationsBeyondTheByteBuildNothing)
{
    for (qint32 station : {-1, 256, 0x101}) {
        driver.BuildDescriptorRead(Entry(0, AreaQW, 0, station, 1));
        driver.BuildDescriptorWrite(Entry(1, AreaQW, 20, station, 1, Hex("34 12")));
    }
    expectNothingBuilt();
    EXPECT_EQ(area(AreaQW).mid(20, 2), Hex("00 00"));
}

// A start before the area (a negative address) names a place the host never
// named: such a request gets no frame in any area, and a write, never sent,
// leaves the image alone.
TEST_F(DescriptorEncoderTest, StartsBeforeTheAreaBuildNothing)
{
    for (qint32 code : {qint32(AreaQX), qint32(AreaMX), qint32(AreaQW), qint32(AreaMW), 6})
        for (qint32 address : {-1, -8, -2147483647 - 1}) {
            driver.BuildDescriptorRead(Entry(0, code, address, 1, 1));
            driver.BuildDescriptorWrite(Entry(1, code, address, 1, 126, QByteArray(252, '\x01')));
        }
    expectNothingBuilt();
    for (qint32 code : {AreaQX, AreaMX, AreaQW, AreaMW})
        EXPECT_EQ(area(code), QByteArray(AreaSize(code), '\0')) << code;
}

// Beyond 233 data bytes the length byte holds only the low 8 bits of the
// length; the frame and its checksum still cover every byte, also beyond the
// 65535 bytes one 16-bit length can count (frames of 70,000 and 80,009 bytes).
TEST_F(DescriptorEncoderTest, LongWritesKeepLow8BitsOfTheirLength)
{
    for (qint32 n : {240, 70000 - 22, 80009 - 22}) {
        driver.RequestList.clear();
        // Irregular bytes: a periodic pattern could hide a skipped stretch.
        std::mt19937 random(static_cast<unsigned>(n));
        QByteArray data;
        for (qint32 i = 0; i < n; ++i)
            data.append(static_cast<char>(random()));
        driver.BuildDescriptorWrite(Entry(1, AreaMW, 0, 1, n / 2, data));
        const ComRequest &request = built();
        ASSERT_EQ(request.frame.size(), 22 + n);
        EXPECT_EQ(request.frameLength, 22 + n);
        EXPECT_EQ(static_cast<quint8>(request.frame.at(0)), (22 + n) & 0xFF);
        EXPECT_EQ(request.frame.mid(21, n), data);
        EXPECT_EQ(static_cast<quint8>(request.frame.at(21 + n)), SumOfAllButLast(request.frame))
            << n;
    }
}

// The image shows a descriptor write at once, whatever the last exchange did.
TEST_F(DescriptorEncoderTest, WriteAlwaysGoesThroughToTheImage)
{
    driver.commError = 1;
    driver.BuildDescriptorWrite(Entry(1, AreaQW, 20, 1, 1, Hex("34 12")));
    EXPECT_EQ(area(AreaQW).mid(20, 2), Hex("12 34"));
    driver.commError = 0;
    driver.BuildDescriptorWrite(Entry(1, AreaQX, 83, 1, 1, Hex("01")));
    EXPECT_EQ(area(AreaQX).at(10), 0x08);
    EXPECT_EQ(driver.RequestList.size(), 2);

    driver.BuildDescriptorRead(Entry(0, AreaQW, 40, 1, 1));
    EXPECT_EQ(area(AreaQW).mid(40, 2), Hex("00 00"));
}

} // namespace
