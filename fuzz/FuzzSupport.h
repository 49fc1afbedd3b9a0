#ifndef VANTRELL_FUZZ_FUZZSUPPORT_H
#define VANTRELL_FUZZ_FUZZSUPPORT_H

// Shared by the fuzz targets: drawing driver arguments from the fuzzer's
// bytes, and the invariants every target checks after each call. A broken
// invariant prints what broke and aborts, which libFuzzer reports as a crash
// and saves the input.

#include "ReferenceCrc.h"
#include "StatusRule.h"
#include "driver/Vantrell.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vfuzz {

[[noreturn]] inline void Fail(const char *what)
{
    std::fprintf(stderr, "vantrell fuzz invariant broken: %s\n", what);
    std::abort();
}

inline void Require(bool holds, const char *what)
{
    if (!holds)
        Fail(what);
}

// VANTRELL_FUZZ_VERBOSE=1 makes a target print what it did, for the triage
// of a saved input.
inline bool Verbose()
{
    static const bool verbose = std::getenv("VANTRELL_FUZZ_VERBOSE") != nullptr;
    return verbose;
}

inline void RequireEqual(qint64 actual, qint64 expected, const char *what)
{
    if (actual != expected) {
        std::fprintf(stderr, "vantrell fuzz: got %lld, expected %lld\n",
                     static_cast<long long>(actual), static_cast<long long>(expected));
        Fail(what);
    }
}

// The status codes DataCom may leave in ResultVar: retry, success, foreign
// success, and the six failure families of eleven or twelve codes each.
using vtest::IsDefinedStatus;

// Overwrites the last two bytes with the CRC of the ones before them.
inline void FixCrc(QByteArray &bytes)
{
    if (bytes.size() < 2)
        return;
    const quint16 crc = vtest::ModbusCrc(bytes, bytes.size() - 2);
    bytes[bytes.size() - 2] = static_cast<char>(crc & 0xFF);
    bytes[bytes.size() - 1] = static_cast<char>(crc >> 8);
}

const qint32 AreaBytes[6] = {512, 512, 7816, 512, 512, 8190};

inline bool IsBit(qint32 area)
{
    return area >= 0 && area <= 2;
}
inline bool IsWord(qint32 area)
{
    return area >= 3 && area <= 5;
}

// ---- Drawing arguments -------------------------------------------------

// Integers that sit on the edges the driver must handle: area ends, the
// 16-bit quantity fields, the 32-bit range.
inline qint32 Interesting(FuzzedDataProvider &in)
{
    static const qint32 values[] = {
        0,       1,       2,           7,       8,       9,      15,     16,     125,   126,  127,
        128,     255,     256,         511,     512,     4095,   4096,   4097,   7815,  7816, 8188,
        8189,    8190,    8191,        62527,   62528,   65535,  65536,  -1,     -2,    -8,   -4096,
        INT_MAX, INT_MIN, INT_MAX - 7, 1 << 28, 1 << 30, 0x7FFF, 0x8000, -65536, 100000};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return values[in.ConsumeIntegralInRange<size_t>(0, sizeof values / sizeof *values - 1)];
    case 1:
        return in.ConsumeIntegralInRange<qint32>(-16, 300);
    case 2:
        return in.ConsumeIntegralInRange<qint32>(0, 70000);
    default:
        return in.ConsumeIntegral<qint32>();
    }
}

// An address a little before or after the end of the area (bit number or
// byte offset), where a run of units leaves the area.
inline qint32 NearAreaEnd(FuzzedDataProvider &in, qint32 area)
{
    static const qint32 sizes[6] = {512, 512, 7816, 512, 512, 8190};
    const qint32 end = area >= 0 && area <= 5 ? (area <= 2 ? sizes[area] * 8 : sizes[area]) : 512;
    return end + in.ConsumeIntegralInRange<qint32>(-40, 3);
}

// Area codes: the six areas, their neighbours and wild values.
inline qint32 AreaCode(FuzzedDataProvider &in)
{
    static const qint32 codes[] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, -1, 6, 7, 255, INT_MIN};
    if (in.ConsumeBool())
        return codes[in.ConsumeIntegralInRange<size_t>(0, sizeof codes / sizeof *codes - 1)];
    return in.ConsumeIntegral<qint32>();
}

inline QByteArray Bytes(FuzzedDataProvider &in, size_t most)
{
    const std::string bytes = in.ConsumeRandomLengthString(most);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

// An address text: mostly well formed ("byte.bit" or a decimal number, both
// with edge values), sometimes any text at all.
inline QString AddressText(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return QString::number(Interesting(in)) + QLatin1Char('.') +
               QString::number(Interesting(in));
    case 1:
        return QString::number(Interesting(in));
    case 2:
        return QString::number(in.ConsumeIntegralInRange<int>(0, 1000)) + QLatin1Char('.') +
               QString::number(in.ConsumeIntegralInRange<int>(0, 9));
    default:
        return QString::fromLatin1(Bytes(in, 24));
    }
}

// An address text for the area that lies near the area's end.
inline QString TextNearEnd(FuzzedDataProvider &in, qint32 area)
{
    const qint32 address = NearAreaEnd(in, area);
    if (IsBit(area))
        return QString::number(address / 8) + QLatin1Char('.') + QString::number(address % 8);
    return QString::number(address);
}

// A variable or request of more than this many requests' worth of units
// (maxWords words, or maxWords bytes of bits, each) is drawn near the end of
// its area: cut there, it takes the paths of a long run without making
// thousands of blocks or queue entries, which would only repeat them.
const qint64 LongRunRequests = 64;

inline bool IsLongRun(qint32 area, qint64 count, qint64 maxWords)
{
    const qint64 limit = qMax<qint64>(1, maxWords);
    return count > LongRunRequests * (IsBit(area) ? 8 * limit : limit);
}

inline VarInfo AnyVarInfo(FuzzedDataProvider &in)
{
    VarInfo var = VarInfo();
    var.callerTag = in.ConsumeBool() ? in.ConsumeIntegralInRange<qint32>(-2, 14) : Interesting(in);
    var.callerTag2 = in.ConsumeIntegralInRange<qint32>(-2, 3);
    var.requestKind = in.ConsumeIntegralInRange<qint32>(-1, 2);
    var.linkMode = in.ConsumeIntegralInRange<qint32>(0, 1);
    var.linkId = in.ConsumeIntegralInRange<qint32>(0, 2);
    var.status = in.ConsumeIntegral<qint32>();
    var.label = QStringLiteral("fuzz");
    var.addressText = AddressText(in);
    var.area = AreaCode(in);
    var.address = in.ConsumeBool() ? NearAreaEnd(in, var.area) : Interesting(in);
    var.station = in.ConsumeIntegralInRange<qint32>(0, 3);
    var.count = Interesting(in);
    var.auxA = in.ConsumeIntegral<qint32>();
    var.auxB = in.ConsumeIntegral<qint32>();
    var.data = Bytes(in, 64);
    return var;
}

// ---- Invariants on the driver's state ----------------------------------

// Which bytes of which area (and, in the block form, which keys of which
// station) one call may change. Bounds are in bytes of the area for the
// fixed form and in key positions (bit numbers / byte offsets) for blocks.
struct Allowed {
    qint32 area = -1;
    qint32 station = 0;
    qint64 firstByte = 0, endByte = 0; // fixed form
    qint64 firstKey = 0, endKey = 0;   // block form

    bool byte(qint32 code, qint64 at) const
    {
        return code == area && at >= firstByte && at < endByte;
    }
    bool key(qint32 blockStation, qint32 code, qint64 at) const
    {
        return code == area && blockStation == station && at >= firstKey && at < endKey;
    }
};

// Units [address, address + count) of an area: bits or words.
inline Allowed Range(qint32 area, qint32 station, qint64 address, qint64 count)
{
    Allowed allowed;
    if (count <= 0 || !(IsBit(area) || IsWord(area)))
        return allowed;
    allowed.area = area;
    allowed.station = station;
    if (IsBit(area)) {
        allowed.firstByte = address >= 0 ? address / 8 : -((-address + 7) / 8);
        allowed.endByte = (address + count + 7) / 8;
        allowed.firstKey = allowed.firstByte * 8;
        allowed.endKey = allowed.endByte * 8;
    } else {
        allowed.firstByte = allowed.firstKey = address;
        allowed.endByte = allowed.endKey = address + 2 * count;
    }
    return allowed;
}

// What a call may change at most: nothing, or one range.
inline Allowed Nothing()
{
    return Allowed();
}

struct BlockCopy {
    qint32 station, area, address, size;
    quint8 b0, b1;
    bool operator==(const BlockCopy &o) const
    {
        return station == o.station && area == o.area && address == o.address && size == o.size &&
               b0 == o.b0 && b1 == o.b1;
    }
};

// A copy of everything a store could touch: the six fixed areas, the state
// behind them in the driver object (an overrun of MW would land there,
// unseen by AddressSanitizer because it stays inside the object), and the
// block cache. A check compares all of it with the driver after a call: the
// copy and the comparison are plain memory runs (a few microseconds for the
// whole image), and only where they differ does the check look at each
// byte or block to see whether the call was allowed to change it. The copy
// keeps its buffers from one call to the next.
class ImageShadow {
public:
    ImageShadow() = default;
    explicit ImageShadow(Vantrell &driver) { take(driver); }

    void take(Vantrell &driver)
    {
        for (qint32 code = 0; code < 6; ++code) {
            const AreaSpan span = driver.registerImage.area(code);
            Require(span.size == AreaBytes[code], "an area has its exact size");
            areas[code].resize(static_cast<size_t>(span.size));
            std::memcpy(areas[code].data(), span.bytes, static_cast<size_t>(span.size));
        }
        flash = {driver.flashArgs[0], driver.flashArgs[1], driver.flashArgs[2]};
        const qint32 n = driver.blockCache.size();
        blocks.clear();
        if (n > 0)
            blocks.insert(blocks.end(), &driver.blockCache.at(0), &driver.blockCache.at(0) + n);
    }

    // Checks that the driver changed nothing but what `allowed` names, and
    // made new blocks only for keys that `madeKeys` names.
    void check(Vantrell &driver, const Allowed &allowed, const Allowed &madeKeys) const
    {
        for (qint32 code = 0; code < 6; ++code) {
            const AreaSpan span = driver.registerImage.area(code);
            Require(span.size == AreaBytes[code], "an area keeps its exact size");
            const std::vector<quint8> &old = areas[code];
            if (std::memcmp(old.data(), span.bytes, old.size()) == 0)
                continue;
            for (qint32 i = 0; i < span.size; ++i)
                if (old[static_cast<size_t>(i)] != span.bytes[i] && !allowed.byte(code, i))
                    Fail("an image byte outside the call's range changed");
        }
        Require(flash[0] == driver.flashArgs[0] && flash[1] == driver.flashArgs[1] &&
                    flash[2] == driver.flashArgs[2],
                "the state behind the image is untouched");

        const qint32 n = driver.blockCache.size();
        const qint32 old = static_cast<qint32>(blocks.size());
        Require(n >= old, "the block cache never shrinks");
        // Old blocks: one run compared, each block only where the run differs
        // (bytes of padding may differ without a field changing).
        if (old > 0 && std::memcmp(blocks.data(), &driver.blockCache.at(0),
                                   sizeof(DataBlock) * static_cast<size_t>(old)) != 0) {
            for (qint32 i = 0; i < old; ++i) {
                const BlockCopy was = Copy(blocks[static_cast<size_t>(i)]);
                const BlockCopy now = Copy(driver.blockCache.at(i));
                if (was == now)
                    continue;
                Require(was.station == now.station && was.area == now.area &&
                            was.address == now.address,
                        "blocks keep their keys and order");
                CheckBlock(now);
                Require(allowed.key(now.station, now.area, now.address),
                        "a block outside the call's range changed");
            }
        }
        for (qint32 i = old; i < n; ++i) {
            const BlockCopy now = Copy(driver.blockCache.at(i));
            CheckBlock(now);
            Require(madeKeys.key(now.station, now.area, now.address) ||
                        allowed.key(now.station, now.area, now.address),
                    "a block was made outside the call's range");
        }
    }

    const std::vector<quint8> &area(qint32 code) const { return areas[code]; }
    const std::vector<DataBlock> &blockCopies() const { return blocks; }

    static BlockCopy Copy(const DataBlock &block)
    {
        return BlockCopy{block.station,      block.area,        block.address,
                         block.bytes.size(), block.bytes.at(0), block.bytes.at(1)};
    }

    static void CheckBlock(const BlockCopy &block)
    {
        Require(block.area >= 0 && block.area <= 5, "a block has a known area");
        const qint64 size = AreaBytes[block.area];
        if (IsBit(block.area))
            Require(block.address >= 0 && block.address % 8 == 0 && block.address < size * 8,
                    "a bit block is keyed by a byte inside its area");
        else
            Require(block.address >= 0 && block.address + 1 < size,
                    "a word block is keyed by a word inside its area");
        Require(block.size == 0 || block.size == 1 || block.size == 2 || block.size == 4,
                "a block holds nothing, a byte, a word or a fresh value");
    }

private:
    std::array<std::vector<quint8>, 6> areas;
    std::array<qint32, 3> flash{};
    std::vector<DataBlock> blocks;
};

// The pending request, if any, is the only one: the driver builds a request
// only while none is pending.
inline void CheckRequests(const Vantrell &driver)
{
    Require(driver.RequestList.size() <= 1, "RequestList holds at most one request");
    if (driver.RequestList.isEmpty())
        return;
    const ComRequest &request = driver.RequestList.first();
    Require(request.frameLength == request.frame.size(), "frameLength is the frame's size");
    Require(request.replyLength >= 0 && request.replyDataOffset >= 0 &&
                request.replyDataLength >= 0,
            "reply expectations are not negative");
    if (request.var.station == 0)
        Require(request.replyLength == 0 && request.replyDataOffset == 0 &&
                    request.replyDataLength == 0,
                "a broadcast expects no reply");
    else
        Require(request.replyDataOffset + request.replyDataLength <= request.replyLength,
                "the data run lies inside the expected reply");
}

// The byte range a good reply to the pending request may store into.
inline Allowed DecodeRange(const Vantrell &driver)
{
    if (driver.RequestList.isEmpty())
        return Nothing();
    const ComRequest &request = driver.RequestList.first();
    const VarInfo &var = request.var;
    if (IsBit(var.area)) {
        // Bit replies replace whole bytes from the byte of the first bit.
        const qint64 address = var.address;
        const qint64 firstByte = address >= 0 ? address / 8 : -((-address + 7) / 8);
        return Range(var.area, var.station, firstByte * 8, qint64(request.replyDataLength) * 8);
    }
    return Range(var.area, var.station, var.address, (qint64(request.replyDataLength) + 1) / 2);
}

// The range a write-through of var may change: its units, with or without
// data (a bit store in the block form makes blocks for units without data).
inline Allowed WriteRange(const VarInfo &var)
{
    return Range(var.area, var.station, var.address, var.count);
}

} // namespace vfuzz

#endif
