#ifndef VANTRELL_TESTS_STATUSRULE_H
#define VANTRELL_TESTS_STATUSRULE_H

// The status codes DataCom gives, as docs/INTEGRATION.md ("Status codes" and
// the retryCount word) states them, for the oracles that predict them (the
// fault soak, the reply fuzzer): one row per outcome of the reply check, with
// its code for a request of the current link and for one of an earlier link,
// and whether the entry's tag is added.

#include "vantrell.h"

namespace vtest {

// Refused: a whole exception reply to the request of the current link.
enum class ReplyOutcome { Good, BadReply, NoReply, BadLength, Refused };

struct StatusRow {
    ReplyOutcome outcome;
    qint32 own;
    qint32 foreign;
    bool tagged;  // the entry's tag is added
    bool retried; // sent again while the failure count allows
};

constexpr StatusRow StatusTable[] = {
    {ReplyOutcome::Good, StatusOk, StatusOkForeign, false, false},
    {ReplyOutcome::BadReply, StatusBadReply, StatusForeignBadReply, true, true},
    {ReplyOutcome::NoReply, StatusNoReply, StatusForeignNoReply, true, true},
    {ReplyOutcome::BadLength, StatusBadLength, StatusForeignBadLength, true, true},
    {ReplyOutcome::Refused, StatusBadLength, StatusForeignBadLength, true, false},
};

// The highest tag a failure code carries: an entry's callerTag 0..11 is
// added to it, any other callerTag adds 0.
constexpr qint32 LargestTag = 11;

inline qint32 ResultTag(const VarInfo &var)
{
    return var.callerTag >= 0 && var.callerTag <= LargestTag ? var.callerTag : 0;
}

inline const StatusRow &RowOf(ReplyOutcome outcome)
{
    for (const StatusRow &row : StatusTable) {
        if (row.outcome == outcome)
            return row;
    }
    return StatusTable[0];
}

// The code of an outcome for the entry `var`, of the current link or not.
inline qint32 StatusOf(ReplyOutcome outcome, const VarInfo &var, bool own)
{
    const StatusRow &row = RowOf(outcome);
    return (own ? row.own : row.foreign) + (row.tagged ? ResultTag(var) : 0);
}

// What DataCom returns: StatusRetry for a failure that is sent again while
// the failures counted, this one included, are at most retryLimit (a
// negative retryCount counts as none), else the outcome's code.
inline qint32 StatusAfter(ReplyOutcome outcome, const VarInfo &var, bool own, const ComInfo &info)
{
    const qint64 failures = qint64(qMax(0, info.words[ComInfo::retryCount])) + 1;
    if (RowOf(outcome).retried && failures <= info.words[ComInfo::retryLimit])
        return StatusRetry;
    return StatusOf(outcome, var, own);
}

// Every code DataCom may give: StatusRetry or a row's code with any tag.
inline bool IsDefinedStatus(qint32 code)
{
    if (code == StatusRetry)
        return true;
    for (const StatusRow &row : StatusTable) {
        const qint32 spread = row.tagged ? LargestTag : 0;
        if ((code >= row.own && code <= row.own + spread) ||
            (code >= row.foreign && code <= row.foreign + spread))
            return true;
    }
    return false;
}

} // namespace vtest

#endif
