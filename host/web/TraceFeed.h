#ifndef VANTRELL_HOST_WEB_TRACEFEED_H
#define VANTRELL_HOST_WEB_TRACEFEED_H

#include "runtime/ExchangeObserver.h"
#include "runtime/FrameText.h"

#include <QMutex>
#include <QString>
#include <QVector>

#include <deque>
#include <mutex>
#include <vector>

namespace host {

// The frame trace for the web view: the same lines as --trace, the last few
// thousand kept, each numbered so that every stream knows what it has sent.
//
// The communication thread only copies each exchange's bytes into a buffer
// of fixed size (a mutex held for that copy, never for anything the web side
// does); the web side swaps the buffer out and composes the lines on its own
// thread. Exchanges that find the buffer full are counted, not waited for.
class TraceFeed : public ExchangeObserver {
public:
    struct Line {
        quint64 seq = 0;     // 1, 2, ...: the line's number since the start
        qint32 station = -1; // of the request; -1: bytes of no request
        QString direction;   // TX, RX or --
        QString text;        // as --trace writes it
    };

    // Exchanges captured between two compositions: at ten a second, enough
    // for a line at 20,000 exchanges a second.
    static constexpr qint32 CaptureSlots = 2048;

    // descriptorFrames: the requests are described from the driver's record
    // (a descriptor frame does not carry the address text).
    TraceFeed(bool descriptorFrames, qint32 keep);

    // Communication thread.
    void exchanged(const ExchangeEvent &event) override;
    bool readsRequests() const override { return describesRecords; }
    void sending(const ComRequest &request) override;
    void discarded(const Discard &discard) override;

    // Web side: the captured exchanges composed into lines.
    void compose();
    // The lines after `seq`, at most `max` of the newest; *skipped counts the
    // lines after `seq` that are not given (no longer kept, or over `max`).
    QVector<Line> since(quint64 seq, qint32 max, quint64 *skipped) const;
    quint64 lastSeq() const;
    // Exchanges that found the capture buffer full, in all.
    quint64 overflowed() const;

private:
    // A frame is at most 256 bytes (RTU) or 260 (Modbus TCP); more than
    // that in a reply is cut, and the line says so.
    static constexpr qint32 MaxBytes = 264;
    struct Captured {
        bool discardedOnly = false; // late or stale bytes, no exchange
        Discard::Kind discardKind = Discard::Late;
        qint64 lateNs = -1;
        SentRequest request{};
        qint32 status = 0;
        qint64 sentNs = 0, endedNs = 0;
        bool transmitted = false;
        qint32 replySize = 0; // as received, perhaps more than kept
        char frame[MaxBytes];
        char reply[MaxBytes];
        QString requestText; // descriptor frames only
        bool onWire = false; // Modbus TCP: the messages as they were on the wire
        WireFrames wire;
    };

    Captured *nextSlot();
    void append(qint32 station, const TraceLine &line);

    const bool describesRecords;
    const qint32 keep;
    const qint64 startNs;

    // The communication thread fills `filling`; compose() swaps it with
    // `composing` (both of CaptureSlots entries) under the mutex.
    mutable QMutex captureLock;
    std::vector<Captured> filling;
    qint32 filled = 0;
    quint64 overflow = 0;       // in all
    quint64 overflowNoted = 0;  // ... of which compose() has told
    QString pendingRequestText; // communication thread only
    std::vector<Captured> composing;

    mutable std::mutex linesLock;
    std::deque<Line> lines;
    quint64 last = 0;
};

} // namespace host

#endif
