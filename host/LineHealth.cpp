/*
 * Keeps tallies of line exchanges for each station and the latest failure reason for each
 * variable, and turns them into text for display. exchanged() takes one finished exchange, files
 * it through note() and only then counts it as seen, so whoever waits for that count finds the
 * tallies already updated. Readers get a copy made under the mutex, and the totals and text are
 * worked out from such copies.
 */
#include "LineHealth.h"

#include "Status.h"

#include <QDeadlineTimer>
#include <QStringList>

#include <chrono>

namespace host {

double StationHealth::lossPercent() const
{
    // Before the first request the loss is 0, which avoids a division by zero; 3 errors in 200
    // requests give 1.5.
    return requests == 0 ? 0.0 : 100.0 * double(errors()) / double(requests);
}

LineHealth::LineHealth(const HostConfig &config) : reasons(config) {}

void LineHealth::exchanged(const ExchangeEvent &event)
{
    // note() takes the mutex itself, so it has to finish before the lock below is taken.
    note(event);
    QMutexLocker lock(&mutex);
    ++seen;
    seenMore.wakeAll();
}

void LineHealth::waitUntilSeen(quint64 exchanges, qint32 timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&mutex);
    // The count is tested before each wait, so a number already reached returns at once. Nothing
    // tells the caller whether the count or the deadline ended the wait.
    while (seen < exchanges && !deadline.hasExpired())
        seenMore.wait(&mutex, deadline);
}

void LineHealth::note(const ExchangeEvent &event)
{
    // No station is charged for a request that never went out, though exchanged() still counts the
    // event as seen.
    if (!event.transmitted)
        return;
    const bool good = isSuccess(event.result.status);
    const bool answered = event.request.replyLength > 0; // station 0 is not answered
    const ReplyDiagnosis diagnosis =
        good || !answered ? ReplyDiagnosis() : diagnoseReply(event.request, event.reply);
    VarInfo covered = event.request.var;
    // The status field of this copy carries the packed diagnosis, or -1 after a good exchange, and
    // reason() unpacks it again. The event keeps its real status.
    covered.status = good ? -1 : diagnosis.packed();
    reasons.attribute(covered);

    QMutexLocker lock(&mutex);
    // The first transmitted request to a station creates its entry here, so stations never
    // addressed do not appear in the map.
    StationHealth &station = perStation[expectedStation(event.request)];
    ++station.requests;
    // Whatever bytes arrive count as a reply, damaged ones included, so replies can exceed good.
    if (answered && !event.reply.isEmpty())
        ++station.replies;
    if (good) {
        ++station.good;
        station.lastGoodNs = event.endedNs;
        return;
    }
    (event.result.status == StatusRetry ? station.retries : station.giveUps) += 1;
    // The failure is already in retries or giveUps; this files the same exchange again by cause,
    // so the two groups overlap.
    switch (diagnosis.problem) {
    case ReplyProblem::NoReply:
        ++station.timeouts;
        break;
    case ReplyProblem::Exception:
        ++station.exceptions;
        break;
    case ReplyProblem::OtherStation:
    case ReplyProblem::OtherFunction:
        ++station.wrongReplies;
        break;
    case ReplyProblem::BadCrc:
        ++station.crcErrors;
        break;
    case ReplyProblem::BadLength:
    case ReplyProblem::Echo:
        ++station.lengthErrors;
        break;
    case ReplyProblem::None:
        break;
    }
}

QMap<qint32, StationHealth> LineHealth::stations() const
{
    QMutexLocker lock(&mutex);
    return perStation;
}

StationHealth LineHealth::total() const
{
    StationHealth sum;
    // stations() is called once, so the sums come from a single snapshot even while exchanges go
    // on.
    for (const StationHealth &station : stations()) {
        sum.requests += station.requests;
        sum.replies += station.replies;
        sum.timeouts += station.timeouts;
        sum.crcErrors += station.crcErrors;
        sum.lengthErrors += station.lengthErrors;
        sum.exceptions += station.exceptions;
        sum.wrongReplies += station.wrongReplies;
        sum.retries += station.retries;
        sum.giveUps += station.giveUps;
        sum.good += station.good;
        // Times are not added up: the total takes the latest good exchange of the stations.
        sum.lastGoodNs = qMax(sum.lastGoodNs, station.lastGoodNs);
    }
    return sum;
}

ReplyDiagnosis LineHealth::reason(qint32 index) const
{
    return ReplyDiagnosis::unpacked(reasons.lastStatus(index));
}

QString statusWithReason(qint32 status, const ReplyDiagnosis &reason)
{
    // Without a diagnosis the plain status text is the best description there is.
    if (isSuccess(status) || reason.problem == ReplyProblem::None)
        return statusText(status);
    return status == StatusRetry ? QStringLiteral("retry: %1").arg(reason.text()) : reason.text();
}

qint64 msSinceGood(const StationHealth &station)
{
    if (station.lastGoodNs < 0)
        return -1;
    // The age is right only if lastGoodNs was also read from the steady clock, whose epoch is
    // arbitrary.
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    // A stamp later than now gives 0, not a negative age that would read as never. Fractions are
    // cut: 1999999 ns is 1 ms.
    return qMax<qint64>(0, now - station.lastGoodNs) / 1000000;
}

QString stationHealthText(qint32 station, const StationHealth &health)
{
    const qint64 ago = msSinceGood(health);
    // Each arg() fills the lowest marker left, so the calls must keep the order of the numbers. An
    // age of 2300 ms reads as 2.3 s ago.
    return QStringLiteral("station %1: %2 requests, %3 replies, %4 time-outs, %5 CRC, %6 length, "
                          "%7 exceptions, %8 wrong, %9 retries, %10 give-ups; last good %11")
        .arg(station)
        .arg(health.requests)
        .arg(health.replies)
        .arg(health.timeouts)
        .arg(health.crcErrors)
        .arg(health.lengthErrors)
        .arg(health.exceptions)
        .arg(health.wrongReplies)
        .arg(health.retries)
        .arg(health.giveUps)
        .arg(ago < 0 ? QStringLiteral("never")
                     : QStringLiteral("%1 s ago").arg(double(ago) / 1000.0, 0, 'f', 1));
}

QString healthSummary(const LineHealth &health)
{
    QStringList lines;
    const QMap<qint32, StationHealth> stations = health.stations();
    // QMap iterates by ascending key, so the lines are ordered by station number; with no stations
    // the result is empty.
    for (auto it = stations.begin(); it != stations.end(); ++it) {
        const StationHealth &s = it.value();
        lines.append(QStringLiteral("station %1: %2 frames sent, %3 received, %4 errors "
                                    "(%5 time-outs, %6 CRC, %7 length, %8 exceptions, %9 wrong "
                                    "replies), %10% loss")
                         .arg(it.key())
                         .arg(s.requests)
                         .arg(s.replies)
                         .arg(s.errors())
                         .arg(s.timeouts)
                         .arg(s.crcErrors)
                         .arg(s.lengthErrors)
                         .arg(s.exceptions)
                         .arg(s.wrongReplies)
                         .arg(s.lossPercent(), 0, 'f', 1));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace host
