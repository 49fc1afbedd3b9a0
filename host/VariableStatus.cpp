#include "VariableStatus.h"

#include "Status.h"

namespace host {

namespace {

// The span cache holds one entry per distinct request the driver reported
// on; it is bounded so that unusual write patterns cannot make it grow.
constexpr qint32 spanCacheLimit = 4096;

// Range a request or a variable covers: bit numbers in a bit area, byte
// offsets in a word area.
struct Range {
    qint64 begin, end;
    bool overlaps(const Range &other) const { return begin < other.end && other.begin < end; }
};

Range requestRange(qint32 area, qint32 address, qint32 count, qint32 kind)
{
    if (isBitArea(area)) // a read counts bytes of eight bits, a write bits
        return {address, address + qint64(count) * (kind == 0 ? 8 : 1)};
    return {address, address + 2 * qint64(count)};
}

} // namespace

uint qHash(const VariableStatus::Span &span, uint seed)
{
    return ::qHash(quint64(quint32(span.address)) << 32 | quint32(span.count), seed) ^
           ::qHash(span.station << 16 | span.area << 8 | span.kind, seed);
}

VariableStatus::VariableStatus(const HostConfig &config)
    : settings(config), statuses(new std::atomic<qint32>[size_t(config.variables.size())])
{
    for (qint32 i = 0; i < config.variables.size(); ++i)
        statuses[size_t(i)].store(NoStatus, std::memory_order_relaxed);
}

const QVector<qint32> &VariableStatus::variablesIn(const Span &span)
{
    auto it = spanVariables.constFind(span);
    if (it != spanVariables.constEnd())
        return *it;
    if (spanVariables.size() >= spanCacheLimit)
        spanVariables.clear();
    QVector<qint32> covered;
    const Range request = requestRange(span.area, span.address, span.count, span.kind);
    for (qint32 i = 0; i < settings.variables.size(); ++i) {
        const VariableConfig &variable = settings.variables.at(i);
        if (variable.area != span.area ||
            (settings.multiStation && variable.station != span.station))
            continue;
        if (request.overlaps(requestRange(variable.area, variable.offset, variable.count, 1)))
            covered.append(i);
    }
    return *spanVariables.insert(span, covered);
}

void VariableStatus::attribute(const VarInfo &result)
{
    const Span span{settings.multiStation ? result.station : 0, result.area, result.address,
                    result.count, result.requestKind};
    for (qint32 index : variablesIn(span))
        statuses[size_t(index)].store(result.status, std::memory_order_relaxed);
}

qint32 VariableStatus::lastStatus(qint32 index) const
{
    return statuses[size_t(index)].load(std::memory_order_relaxed);
}

} // namespace host
