#include "Tickets.h"

#include "Status.h"

#include <QDeadlineTimer>

#include <limits>

namespace host {

QString TicketStateText(TicketState state)
{
    switch (state) {
    case TicketState::Pending:
        return QStringLiteral("pending");
    case TicketState::Done:
        return QStringLiteral("done");
    case TicketState::Failed:
        return QStringLiteral("failed");
    case TicketState::Dropped:
        return QStringLiteral("dropped");
    case TicketState::Refused:
        return QStringLiteral("refused");
    case TicketState::BackedOff:
        return QStringLiteral("station backed off");
    case TicketState::TimedOut:
        return QStringLiteral("timed out");
    }
    return QString();
}

qint32 TicketBook::open(bool isWrite, qint32 variable, qint32 station, qint32 parts)
{
    const qint32 id = nextTicket;
    nextTicket = nextTicket == std::numeric_limits<qint32>::max() ? 1 : nextTicket + 1;
    Ticket ticket;
    ticket.write = isWrite;
    ticket.variable = variable;
    ticket.station = station;
    ticket.partsLeft = parts;
    ticket.order = ++ticketOrder;
    tickets.insert(id, ticket);
    return id;
}

void TicketBook::settle(qint32 ticket, TicketState state, qint32 status)
{
    auto it = tickets.find(ticket);
    if (it != tickets.end())
        it->outcome = Outcome{state, status};
}

void TicketBook::settlePending(qint32 ticket, TicketState state, qint32 status)
{
    auto it = tickets.find(ticket);
    if (it != tickets.end() && it->outcome.state == TicketState::Pending) {
        it->outcome = Outcome{state, status};
        settled.wakeAll();
    }
}

void TicketBook::noteCompletion(qint32 callerTag2, qint32 outcome)
{
    if (completionCount < qint32(sizeof completions / sizeof completions[0]))
        completions[completionCount++] = Completion{callerTag2, outcome};
}

void TicketBook::settleTickets(const VarInfo &result)
{
    bool changed = settleOnceReads(result.status);
    changed = settleWrite(result) || changed;
    // A request given up makes the driver clear its write and one-shot
    // queues (in multi-station mode those of the failed station); a request
    // the PLC refused leaves them.
    if (DropsQueuedWork(result))
        changed = dropQueued(result.station, result.status) || changed;
    if (changed)
        settled.wakeAll();
}

// One-shot reads: the status function reported the last part of one.
bool TicketBook::settleOnceReads(qint32 status)
{
    bool changed = false;
    for (qint32 i = 0; i < completionCount; ++i) {
        auto it = tickets.find(completions[i].callerTag2);
        if (it == tickets.end() || it->write || it->outcome.state != TicketState::Pending)
            continue;
        it->outcome =
            Outcome{completions[i].outcome == 1 ? TicketState::Done : TicketState::Failed, status};
        changed = true;
    }
    return changed;
}

// Writes: every request of one is confirmed on its own.
bool TicketBook::settleWrite(const VarInfo &result)
{
    if (result.requestKind != 1 || result.callerTag != 0)
        return false;
    auto it = tickets.find(result.callerTag2);
    if (it == tickets.end() || !it->write || it->outcome.state != TicketState::Pending)
        return false;
    if (!IsSuccess(result.status))
        it->outcome = Outcome{TicketState::Failed, result.status};
    else if (--it->partsLeft <= 0)
        it->outcome = Outcome{TicketState::Done, result.status};
    if (it->outcome.state != TicketState::Pending)
        settleOlderWrites(*it, result.status);
    return true;
}

// A newer write of the same variable makes older ones that still wait moot:
// the driver replaced them in its queue.
void TicketBook::settleOlderWrites(const Ticket &finished, qint32 status)
{
    for (Ticket &older : tickets) {
        if (older.write && older.outcome.state == TicketState::Pending &&
            older.variable == finished.variable && older.order < finished.order)
            older.outcome = Outcome{finished.outcome.state, status};
    }
}

bool TicketBook::dropQueued(qint32 station, qint32 status)
{
    bool changed = false;
    for (Ticket &ticket : tickets) {
        if (ticket.outcome.state == TicketState::Pending &&
            (!multiStation || ticket.station == station)) {
            ticket.outcome = Outcome{TicketState::Dropped, status};
            changed = true;
        }
    }
    return changed;
}

Outcome TicketBook::wait(qint32 ticket, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&lock);
    for (;;) {
        auto it = tickets.find(ticket);
        if (it == tickets.end())
            return Outcome{TicketState::TimedOut, NoStatus};
        if (it->outcome.state != TicketState::Pending) {
            const Outcome outcome = it->outcome;
            tickets.erase(it);
            return outcome;
        }
        if (!settled.wait(&lock, deadline) && deadline.hasExpired())
            return Outcome{TicketState::TimedOut, NoStatus};
    }
}

void TicketBook::forget(qint32 ticket)
{
    QMutexLocker locker(&lock);
    tickets.remove(ticket);
}

} // namespace host
