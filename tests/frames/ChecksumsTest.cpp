// The two checksums against independently known values.
#include "frames/Checksums.h"

#include "FramesFixture.h"

#include <random>
#include <vector>

namespace {

// The pointer is valid only while the byte array lives and stays unmodified.
const quint8 *Raw(const QByteArray &bytes)
{
    return reinterpret_cast<const quint8 *>(bytes.constData());
}

// The length is cut to 16 bits, so this helper is for arrays of at most 65535 bytes.
quint16 Crc(const QByteArray &bytes)
{
    return Crc16Modbus(Raw(bytes), static_cast<quint16>(bytes.size()));
}

struct CrcVector {
    const char *bytes;
    // As a number, not in wire order; with no bytes it is the start value 0xFFFF.
    quint16 crc;
};

// The CRC-16/MODBUS check value of "123456789", and request frames of the
// Modbus serial-line documentation and of common Modbus tools.
const CrcVector KnownCrcs[] = {
    {"313233343536373839", 0x4B37},
    {"01 03 00 00 00 0A", 0xCDC5},
    {"01 03 00 00 00 01", 0x0A84},
    {"11 03 00 6B 00 03", 0x8776},
    {"", 0xFFFF},
};

TEST(Crc16Modbus, MatchesKnownVectors)
{
    for (const CrcVector &v : KnownCrcs)
        EXPECT_EQ(Crc(Hex(v.bytes)), v.crc) << v.bytes;
}

TEST(Crc16Modbus, AgreesWithTheReferenceCrc)
{
    // A fixed seed repeats the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random(12345);
    std::vector<quint8> bytes;
    for (int length = 0; length < 600; ++length) {
        bytes.resize(static_cast<size_t>(length));
        for (quint8 &b : bytes)
            b = static_cast<quint8>(random());
        EXPECT_EQ(Crc16Modbus(bytes.data(), static_cast<quint16>(length)),
                  vtest::ModbusCrc(bytes.data(), bytes.size()))
            << "length " << length;
    }
    // Every single byte value, so that each table entry is checked.
    for (int value = 0; value < 256; ++value) {
        const std::vector<quint8> one(1, static_cast<quint8>(value));
        EXPECT_EQ(Crc16Modbus(one.data(), 1), vtest::ModbusCrc(one.data(), one.size())) << value;
    }
}

// Runs past 16 bits of length, up to the longest register write (9 + 2 x
// 65535 bytes), as the frames that carry them need.
TEST(Crc16Modbus, RunsOverFramesLongerThanSixteenBitsCount)
{
    std::vector<quint8> bytes(9 + 2 * 0xFFFF);
    std::mt19937 random(99);
    for (quint8 &b : bytes)
        b = static_cast<quint8>(random());
    for (const qint32 length : {0xFFFE, 0xFFFF, 0x10000, 0x10001, 0x10002, qint32(bytes.size())})
        EXPECT_EQ(Crc16Modbus(bytes.data(), length), vtest::ModbusCrc(bytes.data(), size_t(length)))
            << length;
}

TEST(ByteSum, AddsEveryByteWithoutTruncating)
{
    const QByteArray digits("123456789");
    EXPECT_EQ(ByteSum(Raw(digits), 9), 477);
    EXPECT_EQ(ByteSum(nullptr, 0), 0);
    const QByteArray ones(0xFFFF, static_cast<char>(0xFF));
    EXPECT_EQ(ByteSum(Raw(ones), 0xFFFF), 0xFFFF * 0xFF);
    const QByteArray longer(9 + 2 * 0xFFFF, static_cast<char>(0xFF));
    EXPECT_EQ(ByteSum(Raw(longer), longer.size()), qint64(longer.size()) * 0xFF);
    EXPECT_EQ(ByteSum(Raw(digits), 4), 0x31 + 0x32 + 0x33 + 0x34);
}

} // namespace
