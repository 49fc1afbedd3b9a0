// The write queue and the one-shot read queue. The scheduler works on the
// head of each queue, and reply handling removes the head when its exchange
// is over; these functions only add to the queues or update waiting entries.
#include "driver/Vantrell.h"

#include "varlist/AddressConversion.h"
#include "varlist/RequestUnits.h"

#include <QtCore/QMutexLocker>

namespace {

// While this many one-shot reads wait, new writes are dropped: a link that
// has fallen that far behind must not pile up writes as well.
const qint32 OnceReadsGatingWrites = 255;
// The converting mode never lets the one-shot queue grow beyond this.
const qint32 OnceReadLimit = 1024;

const qint32 AppendMode = 1;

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

qint32 Vantrell::AddListWriteVar(const VarInfo *var, qint32 mode)
{
    if (!var)
        return 0;
    QMutexLocker lock(&ListMutex);
    if (mode == AppendMode || WriteVarList.isEmpty()) {
        WriteVarList.append(*var);
        return WriteVarList.size();
    }

    // A write still waiting for the same target takes the newer value in its
    // place in the queue. The head is left alone: it may be on the wire, and
    // the value sent must stay the value confirmed.
    for (qint32 i = 1; i < WriteVarList.size(); ++i) {
        if (SameTarget(WriteVarList.at(i), *var)) {
            WriteVarList[i] = *var;
            return WriteVarList.size();
        }
    }
    if (OnceReadVarList.size() < OnceReadsGatingWrites)
        WriteVarList.append(*var);
    return WriteVarList.size();
}

qint32 Vantrell::AddListOnceReadVar(VarInfo *var, qint32 mode)
{
    if (!var)
        return 0;
    if (mode == AppendMode) {
        QMutexLocker lock(&ListMutex);
        OnceReadVarList.append(*var);
        return OnceReadVarList.size();
    }
    if (!hasComInfo())
        return 0;

    // The record describes a host variable. Its address and units are
    // prepared, in the caller's record, before the lock is taken.
    const qint32 converted = PLCAddressChange(static_cast<quint32>(var->area), var->addressText);
    if (converted < 0)
        return 0;
    const bool knownArea = IsKnownArea(var->area);
    if (knownArea && var->count < 0)
        return 0; // no length to read; the record stays as it was
    var->auxA = 0;
    var->auxB = 0;
    if (setting(ComInfo::multiStation) == 0)
        var->station = setting(ComInfo::defaultStation);
    if (!knownArea)
        return 0;

    const RequestUnits units = ReadUnits(var->area, converted, var->count);
    var->address = static_cast<qint32>(units.address);
    var->count = static_cast<qint32>(units.count);
    const qint64 limit = requestLimit();
    const ChunkPlan plan =
        PlanChunks(var->area, units.address, units.count, limit, StepOf(var->area, limit));

    QMutexLocker lock(&ListMutex);
    for (qint64 k = 0; k < plan.chunks; ++k) {
        if (OnceReadVarList.size() >= OnceReadLimit) {
            // Full: no later chunk can be queued. The record still ends as
            // the last chunk, as if each had been offered.
            k = plan.chunks - 1;
            var->address = plan.address(k);
            var->count = plan.size(k);
            break;
        }
        var->address = plan.address(k);
        var->count = plan.size(k);
        if (!Queued(OnceReadVarList, *var))
            OnceReadVarList.append(*var);
    }
    return OnceReadVarList.size();
}
