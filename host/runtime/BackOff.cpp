/*
 * Decides for each station whether its next request goes out, from how its last exchange ended.
 * The outcome reaches change(), which starts, lengthens or ends a back-off; while one lasts,
 * probeOrSkip() answers for the station. The probe time drives this: it is a moment to wait for,
 * or the largest qint64 while a probe is under way, until change() or notSent() settles it.
 */
#include "BackOff.h"

#include "Status.h"

#include <limits>

namespace host {

QString StationStateText(StationState state)
{
    switch (state) {
    case StationState::Ok:
        return QStringLiteral("ok");
    case StationState::Failing:
        return QStringLiteral("failing");
    case StationState::BackedOff:
        return QStringLiteral("backed off");
    }
    return QString();
}

// A limit below the first time is raised to it, so doubling cannot shorten a back-off.
BackOff::BackOff(qint64 first, qint64 limit) : firstNs(first), limitNs(qMax(first, limit)) {}

BackOff::Verdict BackOff::probeOrSkip(Station &entry, Clock &clock)
{
    if (clock.now() < entry.probeAt)
        return Verdict::Skip;
    // One probe at a time: the other requests of the station wait for its end.
    QMutexLocker locker(&lock);
    entry.probeAt = std::numeric_limits<qint64>::max();
    return Verdict::Probe;
}

void BackOff::change(Station &entry, qint32 status, Clock &clock)
{
    const bool good = IsSuccess(status);
    const bool silent = !good && firstNs > 0 && IsNoReply(status);
    const qint64 now = silent ? clock.now() : 0;
    QMutexLocker locker(&lock);
    entry.seen = true;
    entry.lastStatus = status;
    if (good) {
        entry.state = StationState::Ok;
        entry.delayNs = 0;
    } else if (silent) {
        // Given up in silence (a retry is status 0, not a final code).
        entry.delayNs = entry.delayNs == 0 ? firstNs : qMin(2 * entry.delayNs, limitNs);
        // With a first time of 1 s and a limit of 5 s, silences in a row give 1, 2, 4, 5 and 5 s.
        entry.state = StationState::BackedOff;
        entry.probeAt = now + entry.delayNs;
    } else {
        // Retried, or answered wrongly: alive, not backed off.
        entry.state = StationState::Failing;
        // The next silence then starts from the first time again.
        entry.delayNs = 0;
    }
}

qint64 BackOff::nextProbe() const
{
    QMutexLocker locker(&lock);
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const Station &entry : stations) {
        if (entry.state == StationState::BackedOff)
            earliest = qMin(earliest, entry.probeAt);
    }
    return earliest;
}

// Only a probe under way is made due again; left at the largest time, the station would be skipped
// for good.
void BackOff::notSent(qint32 station, Clock &clock)
{
    if (!valid(station))
        return;
    QMutexLocker locker(&lock);
    Station &entry = stations[station];
    if (entry.state == StationState::BackedOff &&
        entry.probeAt == std::numeric_limits<qint64>::max())
        entry.probeAt = clock.now();
}

bool BackOff::isBackedOff(qint32 station) const
{
    if (!valid(station))
        return false;
    QMutexLocker locker(&lock);
    return stations[station].state == StationState::BackedOff;
}

QVector<StationReport> BackOff::report(qint64 now) const
{
    QMutexLocker locker(&lock);
    QVector<StationReport> result;
    for (qint32 station = 1; station < StationCount; ++station) {
        const Station &entry = stations[station];
        if (!entry.seen)
            continue;
        StationReport line;
        line.station = station;
        line.state = entry.state;
        line.lastStatus = entry.lastStatus;
        line.backOffNs = entry.delayNs;
        // An overdue probe keeps the default 0, and one under way is reported as 0 too, not as a
        // huge remaining time.
        if (entry.state == StationState::BackedOff && entry.probeAt > now)
            line.nextProbeInNs =
                entry.probeAt == std::numeric_limits<qint64>::max() ? 0 : entry.probeAt - now;
        result.append(line);
    }
    return result;
}

} // namespace host
