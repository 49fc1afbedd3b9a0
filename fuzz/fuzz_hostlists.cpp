// Host lists: any list of host variables (areas, stations, address texts,
// counts, null entries) with any settings goes into ReCreatReadVarList, and
// the poll list that comes out is checked:
//   - the result is the size of the list (0 when a multi-station rebuild
//     stops at an unknown area);
//   - every block is a read of a known area with the rebuild's fixed fields,
//     at most maxWords long (read as at least 1; a bit block that starts
//     inside a byte may carry that byte extra), bit blocks on byte
//     boundaries;
//   - the part inside its area of every valid variable is covered by the
//     blocks of its area (and, with several stations, of its station);
//   - single-station blocks come area by area in code order; multi-station
//     blocks are never exact duplicates.
#include "FuzzSupport.h"

#include "driver/Vantrell.h"
#include "varlist/AddressConversion.h"

#include <algorithm>
#include <map>
#include <tuple>

using namespace vfuzz;

namespace {

struct Interval {
    qint64 first, end; // bits for bit areas, bytes for word areas
};

// True when [first, end) lies inside the union of the intervals, which are
// sorted by their first position.
bool Covered(const std::vector<Interval> &intervals, qint64 first, qint64 end)
{
    qint64 reached = first;
    for (const Interval &i : intervals) {
        if (i.first > reached)
            break;
        reached = std::max(reached, i.end);
        if (reached >= end)
            return true;
    }
    return reached >= end;
}

Interval BlockSpan(const VarInfo &block)
{
    if (IsBit(block.area))
        return Interval{block.address, qint64(block.address) + 8 * qint64(block.count)};
    return Interval{block.address, qint64(block.address) + 2 * qint64(block.count)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    ComInfo info = ComInfo();
    info.words[ComInfo::maxWords] =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<qint32>(-2, 130) : Interesting(in);
    info.words[ComInfo::defaultStation] = in.ConsumeIntegralInRange<qint32>(0, 3);
    info.words[ComInfo::multiStation] = in.ConsumeBool() ? 1 : 0;
    info.words[ComInfo::descriptorFrames] = in.ConsumeIntegralInRange<qint32>(0, 1);
    info.words[ComInfo::linkId] = in.ConsumeIntegralInRange<qint32>(0, 3);
    const qint64 limit = qMax<qint32>(1, info.words[ComInfo::maxWords]);
    const bool multi = info.words[ComInfo::multiStation] != 0;

    const int n = in.ConsumeIntegralInRange<int>(0, 32);
    std::vector<HostVar> vars(static_cast<size_t>(n));
    QList<HostVar *> hostList;
    for (HostVar &var : vars) {
        var = HostVar();
        var.area = in.ConsumeBool() ? in.ConsumeIntegralInRange<quint8>(0, 6)
                                    : in.ConsumeIntegral<quint8>();
        var.station = in.ConsumeIntegralInRange<quint8>(0, 3);
        var.count = Interesting(in);
        var.addressText =
            IsLongRun(var.area, var.count, limit) ? TextNearEnd(in, var.area) : AddressText(in);
        var.label = QString::number(hostList.size());
        hostList.append(in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : &var);
    }

    Vantrell driver;
    driver.SetComInfo(&info);
    const qint32 result = driver.ReCreatReadVarList(&hostList);
    const CyclicList &blocks = driver.ReadVarList;
    if (Verbose()) {
        std::fprintf(stderr, "maxWords %d multiStation %d\n", info.words[ComInfo::maxWords],
                     info.words[ComInfo::multiStation]);
        for (const HostVar *var : hostList)
            if (var)
                std::fprintf(stderr, "var area %d station %d text '%s' count %d\n", var->area,
                             var->station, qPrintable(var->addressText), var->count);
        for (const VarInfo &block : blocks)
            std::fprintf(stderr, "block station %d area %d address %d count %d\n", block.station,
                         block.area, block.address, block.count);
    }

    // Which variables must be covered: the valid ones, and in multi-station
    // mode only those before an unknown area stops the rebuild.
    bool stopped = false;
    std::vector<const HostVar *> valid;
    for (const HostVar *var : hostList) {
        if (!var)
            continue;
        const qint32 address = PLCAddressChange(var->area, var->addressText);
        if (address < 0)
            continue;
        if (var->area > 5) {
            if (multi) {
                stopped = true;
                break;
            }
            continue;
        }
        if (var->count > 0)
            valid.push_back(var);
    }
    Require(result == (stopped ? 0 : blocks.size()), "the result is the size of the poll list");
    if (hostList.isEmpty())
        Require(blocks.isEmpty(), "an empty host list leaves an empty poll list");

    std::vector<std::tuple<qint32, qint32, qint32, qint32>> seen;
    qint32 lastArea = -1;
    for (const VarInfo &block : blocks) {
        Require(block.area >= 0 && block.area <= 5, "a block has a known area");
        Require(block.requestKind == 0 && block.callerTag == 0 && block.callerTag2 == -1 &&
                    block.auxA == 0 && block.auxB == 0 && block.data.isEmpty(),
                "a block is a plain read");
        Require(block.linkId == info.words[ComInfo::linkId] &&
                    block.linkMode == info.words[ComInfo::descriptorFrames],
                "a block carries the link it was made for");
        Require(block.address >= 0 && block.count >= 0, "a block has no negative position");
        if (IsBit(block.area)) {
            Require(block.address % 8 == 0, "a bit block starts on a byte boundary");
            // One byte more only for a block opened by a piece that starts
            // inside a byte (the label names the variable that opened it).
            const HostVar *opener = hostList.value(block.label.toInt());
            Require(opener != nullptr, "a block is labelled by the variable that opened it");
            const qint32 first = PLCAddressChange(opener->area, opener->addressText);
            const bool aligned = multi || first % 8 == 0;
            Require(block.count <= (aligned ? limit : limit + 1),
                    "a bit block is at most maxWords bytes");
        } else {
            Require(block.count <= limit, "a word block is at most maxWords words");
        }
        if (multi) {
            seen.emplace_back(block.station, block.area, block.address, block.count);
        } else {
            Require(block.station == info.words[ComInfo::defaultStation],
                    "single-station blocks read the default station");
            Require(block.area >= lastArea, "blocks come area by area in code order");
            lastArea = block.area;
        }
    }

    std::sort(seen.begin(), seen.end());
    Require(std::adjacent_find(seen.begin(), seen.end()) == seen.end(),
            "no two multi-station blocks are equal");

    // The blocks of each station and area, sorted by their start.
    std::map<std::pair<qint32, qint32>, std::vector<Interval>> spans;
    for (const VarInfo &block : blocks)
        spans[std::make_pair(multi ? block.station : 0, block.area)].push_back(BlockSpan(block));
    for (auto &group : spans)
        std::sort(group.second.begin(), group.second.end(),
                  [](const Interval &a, const Interval &b) { return a.first < b.first; });

    for (const HostVar *var : valid) {
        // The units that lie inside the area must be read: bits below the
        // area's end, whole words inside it. (Nothing beyond the area can be
        // stored, so requests for it would only cost link time.)
        const qint64 address = PLCAddressChange(var->area, var->addressText);
        const qint64 areaSize = AreaBytes[var->area];
        qint64 end = address;
        if (IsBit(var->area))
            end = std::min<qint64>(address + var->count, areaSize * 8);
        else if (address < areaSize)
            end = address + 2 * std::min<qint64>(var->count, (areaSize - address) / 2);
        if (end <= address)
            continue;
        const auto group =
            spans.find(std::make_pair(multi ? qint32(var->station) : 0, qint32(var->area)));
        Require(group != spans.end() && Covered(group->second, address, end),
                "every valid variable is covered by a block");
    }
    return 0;
}
