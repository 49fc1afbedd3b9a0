#include "varlist/Queues.h"

#include "frames/AreaFacts.h"
#include "varlist/AddressConversion.h"

namespace {

// While this many one-shot reads wait, new writes are dropped: a link that
// has fallen that far behind must not pile up writes as well.
const qint32 OnceReadsGatingWrites = 255;
// The converting mode never lets the one-shot queue grow beyond this.
const qint32 OnceReadLimit = 1024;

bool SameTarget(const VarInfo &a, const VarInfo &b)
{
    return a.station == b.station && a.area == b.area && a.address == b.address &&
           a.count == b.count;
}

// One-shot reads are also told apart by the host request that asked for them.
bool SameOnceRead(const VarInfo &a, const VarInfo &b)
{
    return a.callerTag == b.callerTag && a.callerTag2 == b.callerTag2 && SameTarget(a, b);
}

bool Queued(const QList<VarInfo> &queue, const VarInfo &var)
{
    for (const VarInfo &entry : queue) {
        if (SameOnceRead(entry, var))
            return true;
    }
    return false;
}

} // namespace

void EnqueueWrite(WriteQueue &writes, const VarInfo &var, qint32 mode, qint32 onceReadsWaiting)
{
    if (mode == AppendMode || writes.isEmpty()) {
        writes.append(var);
        return;
    }
    // The first write still waiting for the same target takes the newer
    // value in its place in the queue. The head is left alone: it may be on
    // the wire, and the value sent must stay the value confirmed.
    const qint32 waiting = writes.firstWaiting(var);
    if (waiting > 0) {
        writes.replace(waiting, var);
        return;
    }
    if (onceReadsWaiting < OnceReadsGatingWrites)
        writes.append(var);
}

bool PrepareOnceRead(VarInfo &var, const ListSettings &settings, ChunkPlan &plan)
{
    const qint32 converted = PLCAddressChange(static_cast<quint32>(var.area), var.addressText);
    if (converted < 0)
        return false;
    const bool knownArea = IsKnownArea(var.area);
    if (knownArea && var.count < 0)
        return false; // no length to read; the record stays as it was
    var.auxA = 0;
    var.auxB = 0;
    if (!settings.multiStation)
        var.station = settings.defaultStation;
    if (!knownArea)
        return false;

    const RequestUnits units = ReadUnits(var.area, converted, var.count);
    var.address = static_cast<qint32>(units.address);
    var.count = static_cast<qint32>(units.count);
    const qint64 limit = settings.requestLimit;
    plan = PlanChunks(var.area, units.address, units.count, limit, StepOf(var.area, limit));
    return true;
}

void EnqueueOnceReads(QList<VarInfo> &onceReads, VarInfo &var, const ChunkPlan &plan)
{
    for (qint64 k = 0; k < plan.chunks; ++k) {
        if (onceReads.size() >= OnceReadLimit) {
            // Full: no later chunk can be queued. The record still ends as
            // the last chunk, as if each had been offered.
            k = plan.chunks - 1;
            var.address = plan.address(k);
            var.count = plan.size(k);
            break;
        }
        var.address = plan.address(k);
        var.count = plan.size(k);
        if (!Queued(onceReads, var))
            onceReads.append(var);
    }
}
