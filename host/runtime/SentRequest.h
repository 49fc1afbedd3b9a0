#ifndef VANTRELL_HOST_SENTREQUEST_H
#define VANTRELL_HOST_SENTREQUEST_H

#include "vantrell.h"

#include <QtGlobal>

#include <cstring>

namespace host {

// The variables a request is for, as the driver's entry names them (in the
// order of VarInfo's fields, which keeps the copies short).
struct RequestScope {
    qint32 area, address, station, count, requestKind;

    // Five numbers without padding: compared as 20 bytes, in three words.
    bool operator==(const RequestScope &other) const
    {
        return std::memcmp(this, &other, sizeof *this) == 0;
    }
};

static_assert(sizeof(RequestScope) == 5 * sizeof(qint32), "RequestScope has no padding");

inline RequestScope ScopeOf(const VarInfo &var)
{
    return RequestScope{var.area, var.address, var.station, var.count, var.requestKind};
}

// What the host keeps of a request it sent: DataCom retires the driver's
// record of it, and the line loop's observers read it afterwards. The plain
// numbers of the entry, and the frame's bytes, which the loop holds in a
// buffer of its own.
struct SentRequest {
    RequestScope scope;
    qint32 linkMode;    // 0: a Modbus frame; else a descriptor frame
    qint32 frameLength; // of frame
    qint32 replyLength; // as the driver built it; 0: no reply expected
    const char *frame;
};

// The request as the driver handed it out, its frame still in the driver's
// record (only as long as that lives).
inline SentRequest SentRequestOf(const ComRequest &request)
{
    const VarInfo &var = request.var;
    return SentRequest{ScopeOf(var), var.linkMode,
                       qBound(0, request.frameLength, static_cast<qint32>(request.frame.size())),
                       request.replyLength, request.frame.constData()};
}

} // namespace host

#endif
