#ifndef VANTRELL_HOST_BACKOFF_H
#define VANTRELL_HOST_BACKOFF_H

#include "Clock.h"
#include "Status.h"

#include <QMutex>
#include <QString>
#include <QVector>

namespace host {

enum class StationState {
    Ok,       // its last exchange succeeded
    Failing,  // its last exchange failed; it is being retried, or it answered wrongly
    BackedOff // gave no answer: skipped until its next probe
};

QString StationStateText(StationState state);

struct StationReport {
    qint32 station = 0;
    StationState state = StationState::Ok;
    qint64 nextProbeInNs = 0; // backed off: time until the probe, 0 when it is due
    qint64 backOffNs = 0;     // backed off: the back-off time it is in
    qint32 lastStatus = -1;   // the driver's status of its last exchange
};

// Dead-station back-off. A station whose request was given up without any
// answer is left alone for the back-off time: its requests are not sent, the
// driver hears "no reply" for them at once, and the rest of the line keeps
// its pace. When the time is up, one real exchange probes it; a success ends
// the back-off, a failure doubles the time up to the limit. A station that
// answers, even wrongly (a bad CRC, an exception), is alive and is not
// backed off.
class BackOff {
public:
    enum class Verdict {
        Send,  // an ordinary exchange, with the driver's retries
        Probe, // one real exchange for a backed-off station, no retries
        Skip   // nothing on the line; "no reply" for the driver at once
    };

    // firstNs 0 switches the back-off off.
    BackOff(qint64 firstNs, qint64 limitNs);

    // Communication thread: before and after each exchange of a station.
    // The clock is read only for a station that is or becomes backed off.
    // Inline, for the common case: a station that is fine and stays so.
    Verdict before(qint32 station, Clock &clock)
    {
        return valid(station) && stations[station].state == StationState::BackedOff
                   ? probeOrSkip(stations[station], clock)
                   : Verdict::Send;
    }
    void after(qint32 station, qint32 status, bool transmitted, Clock &clock)
    {
        // A skipped request says nothing new about its station; another
        // success after a success changes nothing.
        if (valid(station) && transmitted &&
            !(IsSuccess(status) && stations[station].lastStatus == status))
            change(stations[station], status, clock);
    }
    // The earliest probe due of all backed-off stations (max when none is).
    qint64 nextProbe() const;

    // Any thread.
    bool isBackedOff(qint32 station) const;
    // A request that went nowhere (the link was down): a probe it was is
    // made again at the station's next request.
    void notSent(qint32 station, Clock &clock);
    QVector<StationReport> report(qint64 now) const;

private:
    static constexpr qint32 StationCount = 248; // 0 broadcasts, 1..247

    struct Station {
        bool seen = false;
        StationState state = StationState::Ok;
        qint64 delayNs = 0; // back-off time of the current back-off, 0 when not backed off
        qint64 probeAt = 0;
        qint32 lastStatus = -1;
    };

    static bool valid(qint32 station) { return station > 0 && station < StationCount; }
    Verdict probeOrSkip(Station &entry, Clock &clock);
    void change(Station &entry, qint32 status, Clock &clock);

    const qint64 firstNs;
    const qint64 limitNs;
    // The stations are written by the communication thread alone, with the
    // lock held; that thread reads them without it, the others with it.
    mutable QMutex lock;
    Station stations[StationCount];
};

} // namespace host

#endif
