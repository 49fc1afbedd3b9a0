// Address texts to numbers: "byte.bit" in the bit areas, a decimal byte
// offset in every other area.
#include "VarlistFixture.h"

#include "varlist/AddressConversion.h"

#include <limits>

namespace {

struct Row {
    const char *text;
    qint32 result;
};

// The result is byte * 8 + bit, so "2.5" gives 21. The bit is not limited to 7 ("0.15" gives 15),
// a third part is ignored, and an empty or unreadable part counts as 0. Text without a dot gives
// -1, the same value as "0.-1".
const Row BitRows[] = {
    {"0.0", 0},    {"2.5", 21}, {"10.7", 87}, {"3", -1}, {"", -1},   {"1.8", 16},  {"0.15", 15},
    {"1.2.3", 10}, {".4", 4},   {"5.", 40},   {".", 0},  {"a.b", 0}, {"-1.2", -6}, {"0.-1", -1},
};

// The whole text must be a number: "12.5" gives 0, not 12.
const Row WordRows[] = {
    {"100", 100}, {"0", 0}, {"12.5", 0}, {"abc", 0}, {"", 0}, {"-4", -4},
};

TEST(AddressConversion, BitAreasReadByteDotBit)
{
    for (quint32 area : {0u, 1u, 2u}) {
        for (const Row &row : BitRows) {
            SCOPED_TRACE(testing::Message() << "area " << area << " text '" << row.text << "'");
            EXPECT_EQ(PLCAddressChange(area, Text(row.text)), row.result);
        }
    }
}

TEST(AddressConversion, EveryOtherCodeReadsADecimalOffset)
{
    // The area code compares as unsigned: -1 arrives as 0xFFFFFFFF.
    const quint32 codes[] = {3u, 4u, 5u, 6u, 255u, 0xFFFFFFFFu, 0x80000000u};
    for (quint32 area : codes) {
        for (const Row &row : WordRows) {
            SCOPED_TRACE(testing::Message() << "area " << area << " text '" << row.text << "'");
            EXPECT_EQ(PLCAddressChange(area, Text(row.text)), row.result);
        }
        // The same text gives 21 in the bit areas.
        EXPECT_EQ(PLCAddressChange(area, Text("2.5")), 0) << area;
    }
}

TEST(AddressConversion, OutOfRangeNumbersAndWrappingSums)
{
    const qint32 intMin = std::numeric_limits<qint32>::min();
    const qint32 intMax = std::numeric_limits<qint32>::max();
    // A part beyond 32 bits converts to 0; byte * 8 + bit wraps as 32-bit
    // integers do.
    const Row bitRows[] = {
        {"99999999999.1", 1},    {"1.99999999999", 8},     {"268435456.0", intMin},
        {"536870912.0", 0},      {"2147483647.7", -1},     {"268435455.7", intMax},
        {"268435455.8", intMin}, {"-268435456.0", intMin},
    };
    // 268435456 * 8 is 2^31, which wraps to the minimum, and 536870912 * 8 is 2^32, which wraps to
    // 0.
    for (const Row &row : bitRows)
        EXPECT_EQ(PLCAddressChange(AreaMX, Text(row.text)), row.result) << row.text;

    // No factor of 8 applies here, so the full 32-bit range is usable; one past the maximum gives
    // 0 and is not clamped.
    const Row wordRows[] = {{"2147483647", intMax}, {"2147483648", 0}, {"-2147483648", intMin}};
    for (const Row &row : wordRows)
        EXPECT_EQ(PLCAddressChange(AreaMW, Text(row.text)), row.result) << row.text;
}

TEST(AddressConversion, NumbersReadAsQtReadsThem)
{
    // Every part is read as QString::toInt reads it in base 10.
    const char *texts[] = {"7",    "007", "123456789",   "1234567890", "+5", " 5", "5 ", "-0",
                           "0x10", "1e3", "99999999999", "2147483647", "٣",  "５", "1٣"};
    for (const char *utf8 : texts) {
        const QString number = QString::fromUtf8(utf8);
        // The expected value comes from Qt itself, so the test follows whatever toInt accepts; a
        // failed conversion gives 0.
        const qint32 expected = number.toInt(nullptr, 10);
        EXPECT_EQ(PLCAddressChange(AreaQW, number), expected) << utf8;
        // The product is formed unsigned because signed overflow is undefined: 2147483647 wraps to
        // -8. The empty bit part adds 0, so "7." gives 56.
        EXPECT_EQ(PLCAddressChange(AreaIX, number + QLatin1Char('.')),
                  qint32(quint32(expected) * 8u))
            << utf8;
        // Here the number is the bit part and ".9" is ignored: "1.7.9" gives 15.
        EXPECT_EQ(PLCAddressChange(AreaIX, Text("1.") + number + Text(".9")),
                  qint32(8u + quint32(expected)))
            << utf8;
    }
}

} // namespace
