#include "LineHealth.h"

#include "Status.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QStringList>

#include <chrono>

namespace host {

double StationHealth::lossPercent() const
{
    return requests == 0 ? 0.0 : 100.0 * double(lost()) / double(requests);
}

LineHealth::LineHealth(const HostConfig &config)
    : responseTimeoutMs(config.responseTimeoutMs), reasons(config)
{
}

size_t LineHealth::ScopeHash::operator()(const RequestScope &scope) const
{
    return qHash(qint64(scope.address) << 32 | quint32(scope.count),
                 uint(scope.station << 8 | scope.area << 1 | scope.requestKind));
}

namespace {

// The communication thread is the only writer: no read-modify-write needed.
// A count is stored with release and read with acquire, so that a reader
// who sees it also sees the odd version that came before it (no fences:
// race detectors do not follow them).
template <typename T> void Bump(std::atomic<T> &counter)
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

} // namespace

// The counts every exchange that went out changes; the version is odd until
// the caller has counted how it ended and closes the tally.
inline LineHealth::Tally &LineHealth::opened(const ExchangeEvent &event)
{
    Tally &tally = perStation[ExpectedStation(event.request)];
    tally.version.store(tally.version.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    Bump(tally.requests);
    if (event.request.replyLength > 0 && !event.reply.isEmpty())
        Bump(tally.replies);
    return tally;
}

inline void LineHealth::close(Tally &tally)
{
    tally.version.store(tally.version.load(std::memory_order_relaxed) + 1,
                        std::memory_order_release);
}

// The common case first: a good exchange while no failure is left to
// clear; the rest in functions of their own.
void LineHealth::exchanged(const ExchangeEvent &event)
{
    if (event.linkDown)
        noteReason(event.request.scope, false, ReplyDiagnosis{ReplyProblem::LinkDown, 0, 0, 0});
    if (event.transmitted) {
        if (IsSuccess(event.result.status) && failed.empty() &&
            (!event.discards || event.discards->empty()))
            countGood(event);
        else
            countReason(event);
    }
    // Sequentially consistent with the waiter's count and check: either
    // this sees the waiter, or the waiter sees this exchange.
    seen.fetch_add(1);
    if (waiting.load() > 0)
        wakeWaiters();
}

void LineHealth::wakeWaiters()
{
    QMutexLocker lock(&mutex);
    seenMore.wakeAll();
}

void LineHealth::countReason(const ExchangeEvent &event)
{
    if (event.discards && !event.discards->empty())
        countStale(perStation[ExpectedStation(event.request)], event);
    if (!IsSuccess(event.result.status)) {
        countFailed(event);
        return;
    }
    noteReason(event.request.scope, true, ReplyDiagnosis());
    countGood(event);
}

inline void LineHealth::countGood(const ExchangeEvent &event)
{
    Tally &tally = opened(event);
    Bump(tally.good);
    tally.lastGoodNs.store(event.endedNs, std::memory_order_release);
    close(tally);
}

inline void LineHealth::countFailed(const ExchangeEvent &event)
{
    ReplyDiagnosis diagnosis;
    // Station 0 is not answered: nothing to diagnose. A reply seen only
    // after the time-out is a slow station, not a silent one.
    if (event.request.replyLength > 0 && event.reply.isEmpty() && event.lateNs >= 0) {
        diagnosis.problem = ReplyProblem::TooLate;
        diagnosis.code = qint32(qMin<qint64>(event.lateNs / 1000000, 0xFFFFFF));
    } else if (event.request.replyLength > 0) {
        diagnosis = DiagnoseReply(event.request, event.reply);
    }
    noteReason(event.request.scope, false, diagnosis);
    Tally &tally = opened(event);
    countFailure(tally, event.result.status, diagnosis);
    close(tally);
}

void LineHealth::waitUntilSeen(quint64 exchanges, qint32 timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&mutex);
    waiting.fetch_add(1);
    while (seen.load() < exchanges && !deadline.hasExpired())
        seenMore.wait(&mutex, deadline);
    waiting.fetch_sub(1);
}

// Not called for a good exchange while no request's failure is left to clear.
void LineHealth::noteReason(const RequestScope &request, bool good, const ReplyDiagnosis &diagnosis)
{
    if (good)
        failed.erase(request);
    else
        failed.insert(request);
    reasons.attribute(request, good ? -1 : diagnosis.packed());
}

void LineHealth::countFailure(Tally &tally, qint32 status, const ReplyDiagnosis &diagnosis)
{
    Bump(status == StatusRetry ? tally.retries : tally.giveUps);
    switch (diagnosis.problem) {
    case ReplyProblem::NoReply:
        Bump(tally.timeouts);
        break;
    case ReplyProblem::TooLate:
        Bump(tally.lateReplies);
        if (diagnosis.code > tally.longestLateMs.load(std::memory_order_relaxed))
            tally.longestLateMs.store(diagnosis.code, std::memory_order_release);
        break;
    case ReplyProblem::Exception:
        tally.lastException.store(diagnosis.code, std::memory_order_release);
        Bump(tally.exceptions);
        break;
    case ReplyProblem::OtherStation:
    case ReplyProblem::OtherFunction:
    case ReplyProblem::WrongConfirmation:
        Bump(tally.wrongReplies);
        break;
    case ReplyProblem::BadCrc:
    case ReplyProblem::Garbled:
        Bump(tally.crcErrors);
        break;
    case ReplyProblem::BadLength:
    case ReplyProblem::Echo:
        Bump(tally.lengthErrors);
        break;
    case ReplyProblem::None:
    case ReplyProblem::LinkDown: // not counted: nothing was sent
        break;
    }
}

// Replies thrown away before an exchange's own reply: stale ones, and the
// late reply of the station's earlier silent request, waited out before
// this one was sent. They count for the station whose request met them; a
// tally of its own, as the exchange's is opened later.
void LineHealth::countStale(Tally &tally, const ExchangeEvent &event)
{
    quint64 stale = 0;
    quint64 late = 0;
    qint64 longestMs = 0;
    for (const Discard &discard : *event.discards) {
        if (discard.kind == Discard::Stale) {
            ++stale;
        } else if (event.lateNs < 0) {
            ++late;
            longestMs = qMax(longestMs, discard.lateNs / 1000000);
        }
    }
    if (stale == 0 && late == 0)
        return;
    tally.version.store(tally.version.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    tally.staleReplies.store(tally.staleReplies.load(std::memory_order_relaxed) + stale,
                             std::memory_order_release);
    tally.lateReplies.store(tally.lateReplies.load(std::memory_order_relaxed) + late,
                            std::memory_order_release);
    if (longestMs > tally.longestLateMs.load(std::memory_order_relaxed))
        tally.longestLateMs.store(longestMs, std::memory_order_release);
    close(tally);
}

// A copy taken while no exchange changes it: tried again if one did.
StationHealth LineHealth::Tally::read() const
{
    const auto load = [](const std::atomic<quint64> &counter) {
        return counter.load(std::memory_order_acquire);
    };
    for (;;) {
        const quint32 before = version.load(std::memory_order_acquire);
        StationHealth health;
        health.requests = load(requests);
        health.replies = load(replies);
        health.timeouts = load(timeouts);
        health.crcErrors = load(crcErrors);
        health.lengthErrors = load(lengthErrors);
        health.exceptions = load(exceptions);
        health.wrongReplies = load(wrongReplies);
        health.retries = load(retries);
        health.giveUps = load(giveUps);
        health.good = load(good);
        health.lateReplies = load(lateReplies);
        health.staleReplies = load(staleReplies);
        health.longestLateMs = longestLateMs.load(std::memory_order_acquire);
        health.lastException = lastException.load(std::memory_order_acquire);
        health.lastGoodNs = lastGoodNs.load(std::memory_order_acquire);
        if (before % 2 == 0 && version.load(std::memory_order_relaxed) == before)
            return health;
    }
}

QMap<qint32, StationHealth> LineHealth::stations() const
{
    QMap<qint32, StationHealth> result;
    for (qint32 station = 0; station < StationCount; ++station) {
        if (perStation[station].requests.load(std::memory_order_acquire) > 0)
            result.insert(station, perStation[station].read());
    }
    return result;
}

StationHealth LineHealth::total() const
{
    StationHealth sum;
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
        sum.lateReplies += station.lateReplies;
        sum.staleReplies += station.staleReplies;
        sum.longestLateMs = qMax(sum.longestLateMs, station.longestLateMs);
        // Of the last station, by number, that had one: the total's only
        // use is its count.
        if (station.lastException != 0)
            sum.lastException = station.lastException;
        sum.lastGoodNs = qMax(sum.lastGoodNs, station.lastGoodNs);
    }
    return sum;
}

ReplyDiagnosis LineHealth::reason(qint32 index) const
{
    ReplyDiagnosis diagnosis = ReplyDiagnosis::unpacked(reasons.lastStatus(index));
    if (diagnosis.problem == ReplyProblem::TooLate)
        diagnosis.expected = responseTimeoutMs;
    return diagnosis;
}

QString StatusWithReason(qint32 status, const ReplyDiagnosis &reason)
{
    if (IsSuccess(status) || reason.problem == ReplyProblem::None)
        return StatusText(status);
    return status == StatusRetry ? QStringLiteral("retry: %1").arg(reason.text()) : reason.text();
}

qint64 MsSinceGood(const StationHealth &station)
{
    if (station.lastGoodNs < 0)
        return -1;
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return qMax<qint64>(0, now - station.lastGoodNs) / 1000000;
}

namespace {

// Replies after the time-out, and other requests' replies thrown away, where
// there were any: "; 3 late (up to 312 ms), 1 stale".
QString LateText(const StationHealth &health)
{
    if (health.lateReplies == 0 && health.staleReplies == 0)
        return QString();
    return QStringLiteral("; %1 late (up to %2 ms), %3 stale")
        .arg(health.lateReplies)
        .arg(health.longestLateMs)
        .arg(health.staleReplies);
}

// The exception replies, named apart from the loss: ", 0 exception
// replies", ", 1 exception reply (exception 02 illegal data address)",
// ", 12 exception replies (the last: exception 02 illegal data address)".
QString ExceptionsText(const StationHealth &health)
{
    if (health.exceptions == 0)
        return QStringLiteral(", 0 exception replies");
    const QString last = ReplyDiagnosis{ReplyProblem::Exception, health.lastException, 0, 0}.text();
    return health.exceptions == 1 ? QStringLiteral(", 1 exception reply (%1)").arg(last)
                                  : QStringLiteral(", %1 exception replies (the last: %2)")
                                        .arg(health.exceptions)
                                        .arg(last);
}

} // namespace

QString StationHealthText(qint32 station, const StationHealth &health)
{
    const qint64 ago = MsSinceGood(health);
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
                            : QStringLiteral("%1 s ago").arg(double(ago) / 1000.0, 0, 'f', 1)) +
           LateText(health);
}

QString HealthSummary(const LineHealth &health)
{
    QStringList lines;
    const QMap<qint32, StationHealth> stations = health.stations();
    for (auto it = stations.begin(); it != stations.end(); ++it) {
        const StationHealth &s = it.value();
        lines.append(QStringLiteral("station %1: %2 frames sent, %3 received, %4 lost "
                                    "(%5 time-outs, %6 CRC, %7 length, %8 wrong replies), "
                                    "%9% loss")
                         .arg(it.key())
                         .arg(s.requests)
                         .arg(s.replies)
                         .arg(s.lost())
                         .arg(s.timeouts)
                         .arg(s.crcErrors)
                         .arg(s.lengthErrors)
                         .arg(s.wrongReplies)
                         .arg(s.lossPercent(), 0, 'f', 1) +
                     ExceptionsText(s) + LateText(s));
        // A station that answers, only slower than the time-out allows,
        // is mended by a longer time-out, not by the wiring.
        if (s.lateReplies > 0)
            lines.append(QString::fromUtf8("station %1: replies came too late (up to %2 ms after "
                                           "the request; responseTimeoutMs %3) \u2014 raise "
                                           "responseTimeoutMs above %2")
                             .arg(it.key())
                             .arg(s.longestLateMs)
                             .arg(health.responseTimeout()));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace host
