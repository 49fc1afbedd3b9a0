#include "VariableStatus.h"

#include "Status.h"

#include <algorithm>

namespace host {

namespace {

// Stations a group may have: a HostVar carries its station in one byte.
constexpr qint32 stationCount = 256;
constexpr qint32 areaCount = 6;

struct Range {
    qint64 begin, end;
};

// Range a request or a variable covers: bit numbers in a bit area, byte
// offsets in a word area.
Range requestRange(qint32 area, qint32 address, qint32 count, qint32 kind)
{
    if (isBitArea(area)) // a read counts bytes of eight bits, a write bits
        return {address, address + qint64(count) * (kind == 0 ? 8 : 1)};
    return {address, address + 2 * qint64(count)};
}

} // namespace

VariableStatus::VariableStatus(const HostConfig &config)
    : multiStation(config.multiStation),
      groups(size_t((config.multiStation ? stationCount : 1) * areaCount)),
      statuses(new std::atomic<qint32>[size_t(config.variables.size())]),
      read(new std::atomic<bool>[size_t(config.variables.size())])
{
    for (qint32 i = 0; i < config.variables.size(); ++i) {
        statuses[size_t(i)].store(NoStatus, std::memory_order_relaxed);
        read[size_t(i)].store(false, std::memory_order_relaxed);
        const VariableConfig &variable = config.variables.at(i);
        const qint32 group = groupOf(variable.station, variable.area);
        if (group < 0)
            continue;
        const Range range = requestRange(variable.area, variable.offset, variable.count, 1);
        groups[size_t(group)].push_back(Covered{range.begin, range.end, range.end, i});
    }
    // Slots in the index's order; a variable no group holds comes after.
    slotOf.assign(size_t(config.variables.size()), -1);
    qint32 next = 0;
    for (std::vector<Covered> &group : groups) {
        std::stable_sort(group.begin(), group.end(),
                         [](const Covered &a, const Covered &b) { return a.begin < b.begin; });
        for (size_t k = 0; k < group.size(); ++k) {
            if (k > 0)
                group[k].reach = std::max(group[k].end, group[k - 1].reach);
            slotOf[size_t(group[k].slot)] = next;
            group[k].slot = next++;
        }
    }
    for (qint32 &slot : slotOf) {
        if (slot < 0)
            slot = next++;
    }
}

qint32 VariableStatus::groupOf(qint32 station, qint32 area) const
{
    if (area < 0 || area >= areaCount)
        return -1;
    if (!multiStation)
        return area;
    if (station < 0 || station >= stationCount)
        return -1;
    return station * areaCount + area;
}

void VariableStatus::attribute(const VarInfo &result)
{
    const qint32 group = groupOf(result.station, result.area);
    if (group < 0)
        return;
    const std::vector<Covered> &covered = groups[size_t(group)];
    const Range request =
        requestRange(result.area, result.address, result.count, result.requestKind);
    const bool goodRead = result.requestKind == 0 && isSuccess(result.status);
    // The variables that begin before the request ends, walked back from the
    // last; once no earlier one reaches into the request, none is left.
    auto it = std::lower_bound(covered.begin(), covered.end(), request.end,
                               [](const Covered &c, qint64 end) { return c.begin < end; });
    while (it != covered.begin()) {
        --it;
        if (it->reach <= request.begin)
            break;
        if (it->end <= request.begin)
            continue;
        statuses[size_t(it->slot)].store(result.status, std::memory_order_relaxed);
        if (goodRead)
            read[size_t(it->slot)].store(true, std::memory_order_relaxed);
    }
}

qint32 VariableStatus::lastStatus(qint32 index) const
{
    return statuses[size_t(slotOf[size_t(index)])].load(std::memory_order_relaxed);
}

bool VariableStatus::hasBeenRead(qint32 index) const
{
    return read[size_t(slotOf[size_t(index)])].load(std::memory_order_relaxed);
}

} // namespace host
