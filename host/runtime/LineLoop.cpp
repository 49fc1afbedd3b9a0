#include "LineLoop.h"

#include "RecordWords.h"
#include "ReplyDiagnosis.h"
#include "Status.h"

#include <cstring>
#include <limits>

namespace host {

namespace {

// The cyclic list's entries carry callerTag2 -1; the host's one-shot reads
// carry their ticket (from 1 on).
constexpr qint32 CyclicTag2 = -1;

// With nothing to poll and no poll period, the loop still waits this long
// (or until a screen queues work) before asking the driver again.
constexpr qint64 EmptyListIdleNs = 100 * NsPerMs;

bool IsCyclic(const VarInfo &entry)
{
    return entry.requestKind == 0 && entry.callerTag2 == CyclicTag2;
}

} // namespace

LineLoop::LineLoop(const DriverApi &api, ComInfo &record, Link &link, Clock &time,
                   const HostConfig &config, TicketBook &book, VariableStatus &status,
                   CycleCounter &counter, BackOff &stations)
    : driver(api), info(record), clock(time), settings(config), tickets(book), statuses(status),
      cycles(counter), backOff(stations),
      discipline(link, clock,
                 DisciplineSettings{config.silence, config.responseTimeoutMs, config.turnaroundMs,
                                    config.lateReplyWatchMs})
{
    discipline.setStopFlag(&cycles.stopFlag());
    sentFrame.resize(256); // a Modbus RTU frame's longest; grown for a longer one
}

void LineLoop::addObserver(ExchangeObserver *observer)
{
    observers.push_back(observer);
    if (observer->readsRequests())
        requestReaders.push_back(observer);
}

void LineLoop::workQueued(qint32 requests)
{
    outstandingWork.fetch_add(requests, std::memory_order_relaxed);
    queuedWork.fetch_add(requests, std::memory_order_relaxed);
}

// Between passes the line idles; a screen's work wakes it. Once the pause is
// over, the clock is not asked again until the next pass ends.
bool LineLoop::idledBetweenPasses()
{
    if (clock.now() >= resumeAt) {
        resumeAt = NoPause;
        return false;
    }
    if (outstandingWork.load(std::memory_order_relaxed) > 0)
        return false;
    clock.idleUntil(resumeAt);
    return true;
}

void LineLoop::turn()
{
    // Work queued after this moment may be missing from what the driver
    // builds now.
    const qint64 workBefore = queuedWork.load(std::memory_order_relaxed);
    ComRequest *request = driver.ComCommunication();
    if (!request) {
        nothingToSend();
        return;
    }
    const Turn current{request,
                       request->var.station,
                       !retrying,
                       IsCyclic(request->var),
                       backOff.before(request->var.station, clock),
                       workBefore};
    if (current.verdict != BackOff::Verdict::Send) {
        // A probe is one exchange, a skip none: the driver gives up at once.
        retryCountBefore = LoadWord(info, ComInfo::retryCount);
        StoreWord(info, ComInfo::retryCount, LoadWord(info, ComInfo::retryLimit));
    }
    if (current.cyclic && !passStarted) {
        passStarted = true;
        // Without a poll period the next pass follows at once.
        if (settings.pollIntervalMs > 0)
            passStartedAt = clock.now();
    }
    keep(*request);
    for (ExchangeObserver *reader : requestReaders)
        reader->sending(*request);
    const bool transmitted = current.verdict != BackOff::Verdict::Skip;
    if (!transmitted)
        reply.resize(0);
    linkChanged = false;
    const qint32 received = transmitted ? transmit() : 0;
    // A request the down link did not send: its station is unreachable (a
    // give-up backs it off), but a back-off it is in does not grow (that
    // would add to the link's reconnect delay), and a probe of it is made
    // again once the link is up.
    const bool notSent = transmitted && discipline.sentNothing();
    const bool onLine = transmitted && !notSent;
    // An exchange the stop cut short has no outcome: the request stays the
    // driver's pending one, and nothing is counted or told of it.
    if (transmitted && discipline.abandoned()) {
        retrying = true;
        return;
    }
    const VarInfo &result =
        handBack(current, received, MayBeTheReply(sent, reply.constData(), received));
    // Read once: the compiler cannot know that nothing below changes it.
    const qint32 status = result.status;
    if (notSent && backOff.isBackedOff(current.station))
        backOff.notSent(current.station, clock);
    else
        backOff.after(current.station, status, transmitted, clock);
    settleRetries(current, status);
    if (!observers.empty())
        tell(result, onLine, notSent);
    countPass(result, status, transmitted);
    noteDriverCycle();
}

// All three of the driver's lists are empty: a pass with nothing in it.
void LineLoop::nothingToSend()
{
    noteDriverCycle();
    cycles.complete();
    {
        QMutexLocker lock(&tickets.mutex());
        outstandingWork.store(0, std::memory_order_relaxed);
    }
    const qint64 period = settings.pollIntervalMs * NsPerMs;
    clock.idleUntil(clock.now() + (period > 0 ? period : EmptyListIdleNs));
}

// DataCom retires the driver's record of the request, which the observers
// read after it: its numbers, and its frame in a buffer of the loop's own.
inline void LineLoop::keep(const ComRequest &request)
{
    sent = SentRequestOf(request);
    if (size_t(sent.frameLength) > sentFrame.size())
        sentFrame.resize(size_t(sent.frameLength));
    if (sent.frameLength > 0)
        std::memcpy(sentFrame.data(), sent.frame, size_t(sent.frameLength));
    sent.frame = sentFrame.data();
}

inline qint32 LineLoop::transmit()
{
    const qint32 replyLength = qBound(0, sent.replyLength, 65535);
    const qint32 received = discipline.exchange(sent.frame, sent.frameLength, replyLength, reply);
    linkChanged = discipline.linkError().isEmpty() == linkDown;
    if (linkChanged || (linkDown && discipline.linkError() != lastLinkError))
        noteLinkState();
    return received;
}

// DataCom and what its result settles, as one step for the screens.
inline const VarInfo &LineLoop::handBack(const Turn &current, qint32 received, bool maybeReply)
{
    QMutexLocker lock(&tickets.mutex());
    tickets.beginExchange();
    const VarInfo &result = *driver.DataCom(maybeReply ? &reply : &notAReply, received);
    const qint32 status = result.status;
    retrying = status == StatusRetry;
    trackWork(current, result, status);
    account(result, status, current.verdict != BackOff::Verdict::Skip);
    return result;
}

// Keeps the hint of screen work the driver holds. The driver serves writes,
// then one-shot reads, before the cyclic list, and a cyclic turn starts their
// bursts afresh: two cyclic requests built in a row mean both queues were
// empty in between, unless a screen queued more meanwhile.
inline void LineLoop::trackWork(const Turn &current, const VarInfo &result, qint32 status)
{
    if (current.fresh) {
        if (current.cyclic && lastBuiltCyclic &&
            queuedWork.load(std::memory_order_relaxed) == current.workBefore)
            outstandingWork.store(0, std::memory_order_relaxed);
        lastBuiltCyclic = current.cyclic;
    }
    if (status == StatusRetry)
        return;
    if (!current.cyclic && outstandingWork.load(std::memory_order_relaxed) > 0)
        outstandingWork.fetch_sub(1, std::memory_order_relaxed);
    // A request given up in single-station mode clears both queues.
    if (!settings.multiStation && DropsQueuedWork(result))
        outstandingWork.store(0, std::memory_order_relaxed);
}

inline void LineLoop::account(const VarInfo &result, qint32 status, bool transmitted)
{
    if (!transmitted)
        skipped.fetch_add(1, std::memory_order_relaxed);
    else
        exchanges.fetch_add(1, std::memory_order_relaxed);
    if (status == StatusRetry) {
        retries.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (transmitted && IsFinalFailure(status))
        failures.fetch_add(1, std::memory_order_relaxed);
    statuses.attribute(ScopeOf(result), status, discipline.endedAt(), cycles.count());
    tickets.settleAfter(result);
    if (!tickets.droppedWrites().empty())
        noteDroppedWrites(status);
}

// A write dropped unsent leaves the driver's image holding what was to be
// written: its variable's range counts a failed write, so that its value is
// not shown as the PLC's until it is read again.
void LineLoop::noteDroppedWrites(qint32 status)
{
    for (qint32 index : tickets.droppedWrites()) {
        const VariableConfig &variable = settings.variables.at(index);
        const RequestScope written{variable.area, variable.offset,
                                   settings.multiStation ? variable.station : settings.station,
                                   variable.count, 1};
        statuses.attribute(written, status, 0, 0);
    }
}

// The driver resets retryCount only when it gives a request up; reset after
// each success, it counts the retries of one request.
inline void LineLoop::settleRetries(const Turn &current, qint32 status)
{
    if (!IsSuccess(status))
        return;
    if (settings.retriesPerRequest)
        StoreWord(info, ComInfo::retryCount, 0);
    else if (current.verdict == BackOff::Verdict::Probe)
        StoreWord(info, ComInfo::retryCount, retryCountBefore);
}

inline void LineLoop::countPass(const VarInfo &result, qint32 status, bool transmitted)
{
    if (status == StatusRetry || !IsCyclic(result) || blockCount <= 0)
        return;
    passTransmitted = passTransmitted || transmitted;
    if (++passDone >= blockCount)
        endPass();
}

inline void LineLoop::endPass()
{
    cycles.complete();
    resumeAt =
        settings.pollIntervalMs > 0 ? passStartedAt + settings.pollIntervalMs * NsPerMs : NoPause;
    // A pass of backed-off stations only sent nothing: wait for a probe.
    // (Only then are the stations looked through: a pass may be a single
    // exchange.)
    if (!passTransmitted) {
        const qint64 probe = backOff.nextProbe();
        if (probe != std::numeric_limits<qint64>::max())
            resumeAt = qMax(resumeAt, probe);
    }
    passDone = 0;
    passStarted = false;
    passTransmitted = false;
}

// The link's state as the screens read it: why it is down (and when it is
// tried again), or nothing; a new fault is counted.
void LineLoop::noteLinkState()
{
    const bool down = !discipline.linkError().isEmpty();
    QMutexLocker lock(&errorMutex);
    lastLinkError = discipline.linkError();
    if (down && !linkDown) {
        ++linkFaults;
        lastLinkFault = lastLinkError;
    }
    linkDown = down;
    linkChange = down ? QStringLiteral("link down: ") + lastLinkError : QStringLiteral("link up");
}

inline void LineLoop::tell(const VarInfo &result, bool transmitted, bool notSent)
{
    ExchangeEvent event{sent,
                        reply,
                        result,
                        discipline.sentAt(),
                        discipline.endedAt(),
                        transmitted,
                        transmitted ? &discipline.discards() : nullptr,
                        transmitted ? discipline.lateReply() : -1,
                        transmitted ? discipline.wireFrames() : nullptr};
    event.linkDown = notSent;
    if (linkChanged)
        event.linkChange = &linkChange;
    for (ExchangeObserver *observer : observers)
        observer->exchanged(event);
    if (!transmitted || discipline.discards().empty())
        return;
    for (const Discard &discard : discipline.discards()) {
        for (ExchangeObserver *observer : observers)
            observer->discarded(discard);
    }
}

inline void LineLoop::noteDriverCycle()
{
    // The driver raises cycleDone when a run of exchanges without a failure
    // has covered its list; the host counts it and lowers it again.
    if (LoadWord(info, ComInfo::cycleDone) != 1)
        return;
    StoreWord(info, ComInfo::cycleDone, 0);
    driverCycles.fetch_add(1, std::memory_order_relaxed);
}

Counters LineLoop::counters() const
{
    Counters counters;
    counters.exchanges = exchanges.load(std::memory_order_relaxed);
    counters.retries = retries.load(std::memory_order_relaxed);
    counters.failures = failures.load(std::memory_order_relaxed);
    counters.skipped = skipped.load(std::memory_order_relaxed);
    counters.driverCycles = driverCycles.load(std::memory_order_relaxed);
    return counters;
}

QString LineLoop::linkError() const
{
    QMutexLocker lock(&errorMutex);
    return lastLinkError;
}

LinkFaults LineLoop::linkFaultsSeen() const
{
    QMutexLocker lock(&errorMutex);
    return LinkFaults{linkFaults, lastLinkFault};
}

QString LineLoop::activity() const
{
    return QString::fromLatin1(discipline.activity());
}

} // namespace host
