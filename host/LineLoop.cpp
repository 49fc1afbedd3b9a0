#include "LineLoop.h"

#include "RecordWords.h"
#include "Status.h"

namespace host {

LineLoop::LineLoop(const DriverApi &api, ComInfo &record, Link &link, Clock &time,
                   const HostConfig &config, TicketBook &book, VariableStatus &status,
                   CycleCounter &counter)
    : driver(api), info(record), clock(time), settings(config), tickets(book), statuses(status),
      cycles(counter),
      discipline(link, clock,
                 DisciplineSettings{config.silence, config.responseTimeoutMs, config.turnaroundMs})
{
    discipline.setObservers(&observers);
}

void LineLoop::addObserver(ExchangeObserver *observer)
{
    observers.append(observer);
}

void LineLoop::step()
{
    ComRequest *request = driver.ComCommunication();
    if (!request) {
        noteCycle();
        clock.idleUntil(clock.now() + settings.pollIntervalMs * nsPerMs);
        return;
    }
    const qint32 received = transmit(*request);
    // The request is retired by DataCom: the observers get a copy.
    const ComRequest sent = observers.isEmpty() ? ComRequest() : *request;
    const VarInfo &result = handBack(received);
    if (!observers.isEmpty())
        tell(sent, result, true);
    noteCycle();
}

qint32 LineLoop::transmit(const ComRequest &request)
{
    const qint32 frameLength = qBound(0, request.frameLength, request.frame.size());
    const qint32 replyLength = qBound(0, request.replyLength, 65535);
    const qint32 received =
        discipline.exchange(request.frame.constData(), frameLength, replyLength, reply);
    if (discipline.linkError().isEmpty() != lastLinkError.isEmpty()) {
        QMutexLocker lock(&errorMutex);
        lastLinkError = discipline.linkError();
    }
    return received;
}

// DataCom and what its result settles, as one step for the screens.
const VarInfo &LineLoop::handBack(qint32 received)
{
    QMutexLocker lock(&tickets.mutex());
    tickets.beginExchange();
    const VarInfo &result = *driver.DataCom(&reply, received);
    account(result);
    return result;
}

void LineLoop::account(const VarInfo &result)
{
    exchanges.fetch_add(1, std::memory_order_relaxed);
    if (result.status == StatusRetry) {
        retries.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (isFinalFailure(result.status))
        failures.fetch_add(1, std::memory_order_relaxed);
    statuses.attribute(result);
    tickets.settleAfter(result);
}

void LineLoop::tell(const ComRequest &request, const VarInfo &result, bool transmitted)
{
    const ExchangeEvent event{request,    reply, result, discipline.sentAt(), discipline.endedAt(),
                              transmitted};
    for (ExchangeObserver *observer : observers)
        observer->exchanged(event);
}

void LineLoop::noteCycle()
{
    // The driver raises cycleDone when a poll cycle is complete; the host
    // counts it and lowers it again to see the next one.
    if (loadWord(info, ComInfo::cycleDone) != 1)
        return;
    storeWord(info, ComInfo::cycleDone, 0);
    cycles.complete();
}

Counters LineLoop::counters() const
{
    Counters counters;
    counters.exchanges = exchanges.load(std::memory_order_relaxed);
    counters.retries = retries.load(std::memory_order_relaxed);
    counters.failures = failures.load(std::memory_order_relaxed);
    return counters;
}

QString LineLoop::linkError() const
{
    QMutexLocker lock(&errorMutex);
    return lastLinkError;
}

} // namespace host
