#ifndef VANTRELL_HOST_STATUS_H
#define VANTRELL_HOST_STATUS_H

#include "vantrell.h"

#include <QString>

namespace host {

// No exchange of the variable has ended yet.
constexpr qint32 NoStatus = -1;

// 1 and 100 are successes; 0 asks for a retry; every other code is a final
// failure (its family's base code plus the item's tag).
// Inline: the line loop asks these several times per exchange.
inline bool IsSuccess(qint32 status)
{
    return status == StatusOk || status == StatusOkForeign;
}
inline bool IsFinalFailure(qint32 status)
{
    return status != StatusRetry && status != NoStatus && !IsSuccess(status);
}
// The PLC refused the request with an exception reply: the driver ended that
// request alone (a bad-length code) with the exception code as the one byte
// of ResultVar.data, and kept the queued work of every other request.
inline bool IsRefusal(const VarInfo &result)
{
    return IsFinalFailure(result.status) && result.data.size() == 1;
}
// A request given up: the driver dropped the queued writes and one-shot reads
// (in multi-station mode those of the request's station).
inline bool DropsQueuedWork(const VarInfo &result)
{
    return IsFinalFailure(result.status) && !IsRefusal(result);
}
// A final failure because nothing came back (own or other link).
bool IsNoReply(qint32 status);
// Short text of a status code, e.g. "ok", "no reply", "bad length +3".
QString StatusText(qint32 status);

} // namespace host

#endif
