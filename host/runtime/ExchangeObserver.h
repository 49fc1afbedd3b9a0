#ifndef VANTRELL_HOST_EXCHANGEOBSERVER_H
#define VANTRELL_HOST_EXCHANGEOBSERVER_H

#include "SentRequest.h"

#include <QByteArray>

#include <vector>

namespace host {

// Bytes the line discipline threw away in an exchange.
struct Discard {
    enum Kind {
        Late, // the reply of this exchange's request, after its time-out
        Stale // bytes that began before this request could have been answered
    };
    Kind kind;
    QByteArray bytes;
    qint64 atNs;   // the first of them arrived (monotonic clock)
    qint64 lateNs; // Late: how long after the request left they began
};

// What a link that frames the driver's RTU frames anew (Modbus TCP: MBAP
// header and PDU, no CRC) put on the wire and took off it in an exchange.
struct WireFrames {
    QByteArray sent;     // the request as it went out
    QByteArray received; // the answer as it came in; empty when none did
    // Whole messages of other transactions or units thrown away meanwhile.
    std::vector<QByteArray> thrown;
};

// One exchange of the line loop, as the driver and the line saw it.
struct ExchangeEvent {
    const SentRequest &request; // as ComCommunication handed it out
    const QByteArray &reply;    // the bytes handed to DataCom (all of them)
    const VarInfo &result;      // ResultVar after DataCom; result.status is the outcome
    qint64 sentNs;              // the last request byte left (monotonic clock)
    qint64 endedNs;             // the reply was complete, or the wait for it ended
    bool transmitted;           // false: nothing went on the line for it
    // What the discipline threw away meanwhile, in the order it came; null
    // or empty: nothing.
    const std::vector<Discard> *discards = nullptr;
    // The reply came, but after the time-out: how long after the request
    // left it began; -1 when no late reply was seen.
    qint64 lateNs = -1;
    // The bytes on the wire, where they are not the driver's frames; null
    // on a serial line and RTU over TCP.
    const WireFrames *wire = nullptr;
    // Nothing was sent because the link was down (transmitted is false).
    bool linkDown = false;
    // The link went down or came up in this exchange: what the line says of
    // it ("link down: ...", "link up"); null when it did not.
    const QString *linkChange = nullptr;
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
    // Bytes the exchange just told of threw away (a late reply after its
    // time-out, a stale reply before its reply), each told after it.
    virtual void discarded(const Discard &discard) { Q_UNUSED(discard); }
};

} // namespace host

#endif
