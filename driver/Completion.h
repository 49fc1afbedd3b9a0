#ifndef VANTRELL_DRIVER_COMPLETION_H
#define VANTRELL_DRIVER_COMPLETION_H

#include "driver/Vantrell.h"

// Last argument of the host's status function.
enum CallbackOutcome { OutcomeSuccess = 1, OutcomeFailure = 2 };

// An entry or request is the current link's own when it was made under the
// link the host's record names now; another link's is foreign: its reply is
// never stored and the host's status function never hears of it.
inline bool IsOwn(const Vantrell &driver, const VarInfo &var)
{
    return var.linkId == driver.setting(ComInfo::linkId);
}

// Tells the host that the one-shot read at the head of OnceReadVarList is
// finished, unless another queued entry (index 1 onwards) carries the same
// callerTag and callerTag2: one host request may have been cut into several
// entries, and the host hears of it once, when the last of them is done.
// The caller holds ListMutex and has made sure the list is not empty.
void NotifyOnceReadDone(Vantrell &driver, qint32 outcome);

#endif
