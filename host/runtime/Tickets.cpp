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
    case TicketState::NotReadBack:
        return QStringLiteral("confirmed, but not read back");
    case TicketState::ReadsBack:
        return QStringLiteral("confirmed, but reads back other values");
    }
    return QString();
}

qint32 TicketBook::open(bool isWrite, qint32 variable, qint32 station)
{
    const qint32 id = nextTicket;
    nextTicket = nextTicket == std::numeric_limits<qint32>::max() ? 1 : nextTicket + 1;
    Ticket ticket;
    ticket.write = isWrite;
    ticket.variable = variable;
    ticket.station = station;
    ticket.order = ++ticketOrder;
    tickets.insert(id, ticket);
    return id;
}

qint32 TicketBook::openWrite(qint32 variable, qint32 station, qint32 area,
                             const QVector<WriteChunk> &chunks)
{
    const qint32 id = open(true, variable, station);
    Ticket &ticket = tickets[id];
    ticket.area = area;
    ticket.chunks = chunks;
    return id;
}

qint32 TicketBook::openRead(qint32 variable, qint32 station)
{
    return open(false, variable, station);
}

void TicketBook::onceReadsQueued(qint32 station, qint32 parts)
{
    onceReadsByStation[station] += parts;
    onceReadParts += parts;
}

// Every one-shot read request that ends leaves the driver's queue, and a
// request given up empties it (in multi-station mode of the failed station's
// requests only).
void TicketBook::countOnceReads(const VarInfo &result)
{
    if (onceReadParts == 0)
        return;
    if (IsFinalFailure(result.status)) {
        if (!multiStation) {
            onceReadsByStation.clear();
            onceReadParts = 0;
            return;
        }
        onceReadParts -= onceReadsByStation.take(result.station);
        return;
    }
    if (result.requestKind != 0 || result.callerTag2 < 1)
        return; // a write, or an entry of the cyclic list
    auto it = onceReadsByStation.find(result.station);
    if (it != onceReadsByStation.end() && it.value() > 0) {
        --it.value();
        --onceReadParts;
    }
}

std::vector<qint32> TicketBook::writesPending() const
{
    QMutexLocker locker(&lock);
    std::vector<qint32> variables;
    for (const Ticket &ticket : tickets) {
        if (ticket.write && ticket.outcome.state == TicketState::Pending)
            variables.push_back(ticket.variable);
    }
    return variables;
}

void TicketBook::settle(qint32 ticket, TicketState state, qint32 status)
{
    auto it = tickets.find(ticket);
    if (it != tickets.end())
        it->outcome = Outcome{state, status, {}};
}

void TicketBook::settlePending(qint32 ticket, TicketState state, qint32 status)
{
    auto it = tickets.find(ticket);
    if (it != tickets.end() && it->outcome.state == TicketState::Pending) {
        it->outcome = Outcome{state, status, {}};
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
    countOnceReads(result);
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
        it->outcome = Outcome{
            completions[i].outcome == 1 ? TicketState::Done : TicketState::Failed, status, {}};
        changed = true;
    }
    return changed;
}

// Writes: every request of one is confirmed on its own, and the write is done
// when none of its requests is still queued.
bool TicketBook::settleWrite(const VarInfo &result)
{
    if (result.requestKind != 1 || result.callerTag != 0)
        return false;
    auto it = tickets.find(result.callerTag2);
    if (it == tickets.end() || !it->write || it->outcome.state != TicketState::Pending)
        return false;
    if (!IsSuccess(result.status)) {
        it->outcome.state = TicketState::Failed;
        it->outcome.status = result.status;
        return true;
    }
    confirmChunk(*it, result);
    // The driver replaces a waiting write of the same request (station,
    // area, first unit and count) by a newer one in its place. An older
    // write that still waits for that request lost it to this one, which the
    // PLC has now confirmed: the older one's value there is overtaken, not
    // lost. Its other requests are still its own to be confirmed.
    const Ticket &newer = *it;
    for (Ticket &older : tickets) {
        if (older.write && older.outcome.state == TicketState::Pending &&
            older.order < newer.order && older.station == newer.station && older.area == newer.area)
            confirmChunk(older, result);
    }
    return true;
}

// Marks the chunk the result names confirmed; a ticket whose chunks are all
// confirmed is done.
bool TicketBook::confirmChunk(Ticket &ticket, const VarInfo &result)
{
    bool found = false;
    bool allConfirmed = true;
    for (WriteChunk &chunk : ticket.chunks) {
        if (!chunk.confirmed && chunk.address == result.address && chunk.count == result.count) {
            chunk.confirmed = true;
            found = true;
        }
        allConfirmed = allConfirmed && chunk.confirmed;
    }
    if (found && allConfirmed)
        ticket.outcome = Outcome{TicketState::Done, result.status, {}};
    return found;
}

bool TicketBook::dropQueued(qint32 station, qint32 status)
{
    bool changed = false;
    for (Ticket &ticket : tickets) {
        if (ticket.outcome.state == TicketState::Pending &&
            (!multiStation || ticket.station == station)) {
            ticket.outcome = Outcome{TicketState::Dropped, status, {}};
            if (ticket.write)
                dropped.push_back(ticket.variable);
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
            return Outcome{TicketState::TimedOut, NoStatus, {}};
        if (it->outcome.state != TicketState::Pending) {
            Outcome outcome = it->outcome;
            outcome.chunks = it->chunks;
            tickets.erase(it);
            return outcome;
        }
        if (!settled.wait(&lock, deadline) && deadline.hasExpired()) {
            // Still pending: what of a write the PLC confirmed so far.
            const auto pending = tickets.constFind(ticket);
            return Outcome{TicketState::TimedOut, NoStatus,
                           pending != tickets.constEnd() ? pending->chunks : QVector<WriteChunk>()};
        }
    }
}

void TicketBook::forget(qint32 ticket)
{
    QMutexLocker locker(&lock);
    tickets.remove(ticket);
}

} // namespace host
