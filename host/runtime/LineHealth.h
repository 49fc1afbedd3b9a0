#ifndef VANTRELL_HOST_LINEHEALTH_H
#define VANTRELL_HOST_LINEHEALTH_H

#include "ExchangeObserver.h"
#include "HostConfig.h"
#include "ReplyDiagnosis.h"
#include "VariableStatus.h"

#include <QMap>
#include <QMutex>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <unordered_set>

namespace host {

// How the exchanges with one station went.
struct StationHealth {
    quint64 requests = 0;     // requests that went on the line
    quint64 replies = 0;      // of them, ones that got bytes back
    quint64 timeouts = 0;     // ... that got nothing back, not even late
    quint64 lateReplies = 0;  // ... whose reply came after the time-out
    quint64 staleReplies = 0; // ... met with another request's late reply, thrown away
    qint64 longestLateMs = 0; // the latest reply seen, ms after its request
    quint64 crcErrors = 0;    // ... whose reply had the length but not the CRC
    quint64 lengthErrors = 0; // ... whose reply was too short or too long
    quint64 exceptions = 0;   // ... answered with an exception
    qint32 lastException = 0; // the code of the newest exception reply; 0: none
    quint64 wrongReplies = 0; // ... answered by another station or for another function
    quint64 retries = 0;      // failed exchanges the driver sends again
    quint64 giveUps = 0;      // failed exchanges the driver gave up
    quint64 good = 0;         // requests that ended well
    qint64 lastGoodNs = -1;   // end of the last good exchange (monotonic), -1: none yet

    // Requests that got no usable reply: none, a late one, or bytes the
    // request cannot take (bad CRC or length, another station's). An
    // exception reply is an answer, the PLC refusing the request: not lost.
    quint64 lost() const { return requests - good - exceptions; }
    // The share of the requests that were lost, in percent.
    double lossPercent() const;
};

// Watches the line loop: health per station, and for every variable the
// reason its last exchange failed (exceptions and wrong answers by name).
class LineHealth : public ExchangeObserver {
public:
    explicit LineHealth(const HostConfig &config);

    // Communication thread.
    void exchanged(const ExchangeEvent &event) override;

    // Any thread.
    QMap<qint32, StationHealth> stations() const;
    StationHealth total() const;
    // Why the variable's last exchange failed; problem None after a good one.
    ReplyDiagnosis reason(qint32 index) const;
    // The line loop settles a screen's ticket before it tells its observers:
    // waits (at most timeoutMs) until `exchanges` exchanges have been seen,
    // so that the reason of a settled ticket is known.
    void waitUntilSeen(quint64 exchanges, qint32 timeoutMs) const;
    // The line's response time-out, which a late reply is measured against.
    qint32 responseTimeout() const { return responseTimeoutMs; }

private:
    // What a request covers: the variables whose reasons its result sets.
    struct ScopeHash {
        size_t operator()(const RequestScope &scope) const;
    };
    static constexpr qint32 StationCount = 256; // a request's station is one byte

    // One station's counts: written by the communication thread alone, read
    // by any as a whole (the version is odd while they change). A station
    // with no requests has not been heard of.
    struct Tally {
        std::atomic<quint32> version{0};
        std::atomic<quint64> requests{0}, replies{0}, timeouts{0}, crcErrors{0}, lengthErrors{0},
            exceptions{0}, wrongReplies{0}, retries{0}, giveUps{0}, good{0}, lateReplies{0},
            staleReplies{0};
        std::atomic<qint64> longestLateMs{0};
        std::atomic<qint32> lastException{0};
        std::atomic<qint64> lastGoodNs{-1};

        StationHealth read() const;
    };

    Tally &opened(const ExchangeEvent &event);
    static void close(Tally &tally);
    void countGood(const ExchangeEvent &event);
    void countReason(const ExchangeEvent &event);
    void countFailed(const ExchangeEvent &event);
    void wakeWaiters();
    void noteReason(const RequestScope &request, bool good, const ReplyDiagnosis &diagnosis);
    void countFailure(Tally &tally, qint32 status, const ReplyDiagnosis &diagnosis);
    static void countStale(Tally &tally, const ExchangeEvent &event);

    const qint32 responseTimeoutMs;
    Tally perStation[StationCount];
    // Exchanges seen; waitUntilSeen's callers are woken only while there are
    // some.
    std::atomic<quint64> seen{0};
    mutable std::atomic<qint32> waiting{0};
    mutable QMutex mutex; // around the waits
    mutable QWaitCondition seenMore;
    VariableStatus reasons; // packed diagnoses in place of statuses
    // Communication thread: the requests whose last result was a failure.
    // Every variable with a reason is covered by one of them, so while there
    // are none, a good exchange has no reason to clear.
    std::unordered_set<RequestScope, ScopeHash> failed;
};

// The status of a variable as a person reads it: the driver's status, with
// the reason when the exchange failed, e.g. "exception 02 illegal data
// address" or "retry: no reply — check ...".
QString StatusWithReason(qint32 status, const ReplyDiagnosis &reason);

// Milliseconds since the station's last good exchange; -1 when none yet.
qint64 MsSinceGood(const StationHealth &station);
// One line of the live table: "station 1: 42 requests, 40 replies, ...".
QString StationHealthText(qint32 station, const StationHealth &health);

// The summary at the end of a run, like a poll tool's statistics: frames
// sent and received, the requests lost and why, the loss, and the exception
// replies apart (the PLC answered), per station; for a station that
// answered after the time-out, how late, and that responseTimeoutMs must
// be raised.
QString HealthSummary(const LineHealth &health);

} // namespace host

#endif
