#ifndef VANTRELL_DRIVER_COMPLETION_H
#define VANTRELL_DRIVER_COMPLETION_H

// Retiring the entry a request was built from, for the scheduler (an entry no
// frame can be built for) and the reply handling (a finished exchange).

#include "driver/Vantrell.h"

#include "varlist/RecordCopy.h"

// Last argument of the host's status function.
enum CallbackOutcome { OutcomeSuccess = 1, OutcomeFailure = 2 };

// An entry or request is the current link's own when it was made under the
// link the host's record names now; another link's is foreign: its reply is
// never stored and the host's status function never hears of it.
inline bool IsOwn(const VarInfo &var, const ComInfo *info)
{
    return var.linkId == HostRecord::Load(info, ComInfo::linkId);
}

inline bool IsOwn(const Vantrell &driver, const VarInfo &var)
{
    return IsOwn(var, driver.comInfo.load(std::memory_order_acquire));
}

// What QByteArray::clear() leaves: the null array.
extern const QByteArray NullData;

// The result copy of a VarInfo: every field but data, which becomes null.
inline void ResultCopy(VarInfo &target, const VarInfo &source)
{
    CopyNumbers(target, source);
    AssignShared(target.label, source.label);
    AssignShared(target.addressText, source.addressText);
    AssignShared(target.data, NullData);
}

// RetireHead for a write or a one-shot read (driver/Completion.cpp).
bool RetireQueuedHead(Vantrell &driver, qint32 outcome, bool report);

// Retires the head entry of the list the pending request was taken from
// (currentSource): a write or one-shot read leaves its queue, a cyclic entry
// goes to the back of the cyclic list, so that the next turn serves the next
// block. A one-shot read made under the current link is reported to the host
// with the outcome (NotifyOnceReadDone). With report set, ResultVar takes the
// entry's result copy first. The entry is the head of its list as it is now:
// a rebuild of the cyclic list while a request was pending makes it the head
// of the new list. Returns false when the list held no entry. The caller
// holds ListMutex. Inline for the cyclic entry, the turn of most exchanges.
inline bool RetireHead(Vantrell &driver, qint32 outcome, bool report)
{
    if (driver.currentSource != SourceRead)
        return RetireQueuedHead(driver, outcome, report);
    CyclicList &list = driver.ReadVarList;
    if (list.isEmpty())
        return false;
    if (report)
        ResultCopy(driver.ResultVar, list.first());
    list.move(0, list.size() - 1);
    return true;
}

// Tells the host that the one-shot read at the head of OnceReadVarList is
// finished, unless another queued entry (index 1 onwards) carries the same
// callerTag and callerTag2: one host request may have been cut into several
// entries, and the host hears of it once, when the last of them is done.
// The caller holds ListMutex and has made sure the list is not empty.
void NotifyOnceReadDone(Vantrell &driver, qint32 outcome);

#endif
