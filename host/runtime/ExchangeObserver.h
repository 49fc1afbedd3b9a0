#ifndef VANTRELL_HOST_EXCHANGEOBSERVER_H
#define VANTRELL_HOST_EXCHANGEOBSERVER_H

#include "SentRequest.h"

#include <QByteArray>

namespace host {

// One exchange of the line loop, as the driver and the line saw it.
struct ExchangeEvent {
    const SentRequest &request; // as ComCommunication handed it out
    const QByteArray &reply;    // the bytes handed to DataCom (all of them)
    const VarInfo &result;      // ResultVar after DataCom; result.status is the outcome
    qint64 sentNs;              // the last request byte left (monotonic clock)
    qint64 endedNs;             // the reply was complete, or the wait for it ended
    bool transmitted;           // false: nothing went on the line for it
};

// Subscribers to the line loop (a frame trace, health counters). Called on the
// communication thread, outside every lock, after DataCom has returned; a
// subscriber must be quick and must not call back into the host's loop.
class ExchangeObserver {
public:
    virtual ~ExchangeObserver() = default;
    virtual void exchanged(const ExchangeEvent &event) = 0;
    // An observer that needs more of a request than the event carries (the
    // text of a descriptor request's address, say) says so once: it is then
    // shown each request before it goes out, while the driver's record of
    // it is at hand.
    virtual bool readsRequests() const { return false; }
    virtual void sending(const ComRequest &request) { Q_UNUSED(request); }
    // Bytes that arrived while the line was watched for a late reply, and
    // were thrown away.
    virtual void discarded(const char *bytes, qint32 size, qint64 atNs)
    {
        Q_UNUSED(bytes);
        Q_UNUSED(size);
        Q_UNUSED(atNs);
    }
};

} // namespace host

#endif
