#include "VariableStatus.h"

#include <algorithm>

namespace host {

namespace {

// Stations a group may have: a HostVar carries its station in one byte.
constexpr qint32 StationCount = 256;
constexpr qint32 AreaCount = 6;

struct Range {
    qint64 begin, end;
};

// Range a request or a variable covers: bit numbers in a bit area, byte
// offsets in a word area.
Range RequestRange(qint32 area, qint32 address, qint32 count, qint32 kind)
{
    if (IsBitArea(area)) // a read counts bytes of eight bits, a write bits
        return {address, address + qint64(count) * (kind == 0 ? 8 : 1)};
    return {address, address + 2 * qint64(count)};
}

} // namespace

VariableStatus::VariableStatus(const HostConfig &config)
    : multiStation(config.multiStation),
      groups(size_t((config.multiStation ? StationCount : 1) * AreaCount))
{
    spans.reserve(size_t(config.variables.size()));
    for (const VariableConfig &variable : config.variables) {
        const Range range = RequestRange(variable.area, variable.offset, variable.count, 1);
        spans.push_back(Span{groupOf(variable.station, variable.area), range.begin, range.end});
    }
}

qint32 VariableStatus::groupOf(qint32 station, qint32 area) const
{
    if (area < 0 || area >= AreaCount)
        return -1;
    if (!multiStation)
        return area;
    if (station < 0 || station >= StationCount)
        return -1;
    return station * AreaCount + area;
}

VariableStatus::Result *VariableStatus::lookUp(const RequestScope &request)
{
    const qint32 group = groupOf(request.station, request.area);
    if (group < 0)
        return nullptr;
    const Range range =
        RequestRange(request.area, request.address, request.count, request.requestKind);
    const Key key(group, range.begin, range.end);
    const auto found = positionOf.find(key);
    if (found == positionOf.end())
        return &addRange(key, request);
    expected = found->second + 1;
    return arrival[found->second].result;
}

// A range not seen before: its result is added to the store and to the index
// of its group, whose ranges stay sorted by their first unit.
VariableStatus::Result &VariableStatus::addRange(const Key &key, const RequestScope &request)
{
    store.emplace_back();
    Result &result = store.back();
    positionOf.emplace(key, arrival.size());
    arrival.push_back(Known{request, &result});
    expected = arrival.size();

    QMutexLocker lock(&indexLock);
    std::vector<Indexed> &index = groups[size_t(std::get<0>(key))];
    const qint64 begin = std::get<1>(key);
    auto at =
        std::upper_bound(index.begin(), index.end(), begin,
                         [](qint64 first, const Indexed &entry) { return first < entry.begin; });
    at = index.insert(at, Indexed{begin, std::get<2>(key), std::get<2>(key), &result});
    for (auto it = at; it != index.end(); ++it)
        it->reach = it == index.begin() ? it->end : std::max(it->end, (it - 1)->reach);
    return result;
}

template <typename Visit> void VariableStatus::overlapping(const Span &span, Visit visit) const
{
    const std::vector<Indexed> &index = groups[size_t(span.group)];
    // The ranges that begin before the variable ends, walked back from the
    // last; once no earlier one reaches into the variable, none is left.
    auto it = std::lower_bound(index.begin(), index.end(), span.end,
                               [](const Indexed &entry, qint64 end) { return entry.begin < end; });
    while (it != index.begin()) {
        --it;
        if (it->reach <= span.begin)
            break;
        if (it->end > span.begin)
            visit(*it);
    }
}

qint32 VariableStatus::lastStatus(qint32 index) const
{
    const Span &span = spans[size_t(index)];
    if (span.group < 0)
        return NoStatus;
    quint64 newest = 0;
    qint32 status = NoStatus;
    QMutexLocker lock(&indexLock);
    overlapping(span, [&](const Indexed &entry) {
        const quint64 order = entry.result->order.load(std::memory_order_acquire);
        if (order > newest) {
            newest = order;
            status = entry.result->status.load(std::memory_order_relaxed);
        }
    });
    return status;
}

bool VariableStatus::hasBeenRead(qint32 index) const
{
    const Span &span = spans[size_t(index)];
    if (span.group < 0)
        return false;
    bool read = false;
    QMutexLocker lock(&indexLock);
    overlapping(span, [&](const Indexed &entry) {
        read = read || entry.result->read.load(std::memory_order_acquire);
    });
    return read;
}

namespace {

// One range's reads, clipped to the variable it overlaps.
struct Covering {
    qint64 begin, end;
    quint64 readOrder;
    qint32 readStatus;
    bool read;
    qint64 goodNs;
    quint64 goodPass;
    quint64 goodOrder;
    quint64 writeOrder;
    qint32 writeStatus;
};

} // namespace

// A variable is as well read as its worst unit: one read of many blocks
// (or of a block and a one-shot read) is fresh only where every part of it
// is. Each unit counts its newest read (for the failure) and its last good
// one (for the time); the pieces between the ranges' ends are the units that
// share them.
ReadState VariableStatus::readState(qint32 index) const
{
    ReadState state;
    const Span &span = spans[size_t(index)];
    if (span.group < 0)
        return state;
    std::vector<Covering> covering;
    quint64 newest = 0;
    {
        QMutexLocker lock(&indexLock);
        overlapping(span, [&](const Indexed &entry) {
            const Result &result = *entry.result;
            const quint64 order = result.order.load(std::memory_order_acquire);
            if (order > newest) {
                newest = order;
                state.status = result.status.load(std::memory_order_relaxed);
            }
            const quint64 readOrder = result.readOrder.load(std::memory_order_acquire);
            covering.push_back(Covering{std::max(entry.begin, span.begin),
                                        std::min(entry.end, span.end), readOrder,
                                        result.readStatus.load(std::memory_order_relaxed),
                                        result.read.load(std::memory_order_acquire),
                                        result.goodNs.load(std::memory_order_relaxed),
                                        result.goodPass.load(std::memory_order_relaxed),
                                        result.goodOrder.load(std::memory_order_relaxed),
                                        result.writeOrder.load(std::memory_order_acquire),
                                        result.writeStatus.load(std::memory_order_relaxed)});
        });
    }
    if (covering.empty() || span.end <= span.begin)
        return state;
    std::vector<qint64> cuts{span.begin, span.end};
    for (const Covering &range : covering) {
        cuts.push_back(range.begin);
        cuts.push_back(range.end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    state.read = true;
    bool first = true;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const qint64 unit = cuts[i];
        quint64 newestRead = 0;
        qint32 newestStatus = NoStatus;
        bool read = false;
        qint64 goodNs = 0;
        quint64 goodPass = 0;
        quint64 goodOrder = 0;
        quint64 newestWrite = 0;
        qint32 writeStatus = NoStatus;
        for (const Covering &range : covering) {
            if (range.begin > unit || range.end <= unit)
                continue;
            goodOrder = std::max(goodOrder, range.goodOrder);
            if (range.writeOrder > newestWrite) {
                newestWrite = range.writeOrder;
                writeStatus = range.writeStatus;
            }
            if (range.readOrder > newestRead) {
                newestRead = range.readOrder;
                newestStatus = range.readStatus;
            }
            if (range.read) {
                goodNs = read ? std::max(goodNs, range.goodNs) : range.goodNs;
                goodPass = read ? std::max(goodPass, range.goodPass) : range.goodPass;
                read = true;
            }
        }
        state.readFailed = state.readFailed || IsFinalFailure(newestStatus);
        state.unconfirmedWrite =
            state.unconfirmedWrite || (newestWrite > goodOrder && IsFinalFailure(writeStatus));
        if (!read) {
            state.read = false;
            continue;
        }
        state.goodNs = first ? goodNs : std::min(state.goodNs, goodNs);
        state.goodPass = first ? goodPass : std::min(state.goodPass, goodPass);
        first = false;
    }
    return state;
}

} // namespace host
