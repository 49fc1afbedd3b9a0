#ifndef VANTRELL_HOST_TICKETS_H
#define VANTRELL_HOST_TICKETS_H

#include "vantrell.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

namespace host {

// What became of a write or a one-shot read asked for by a screen.
enum class TicketState {
    Pending,
    Done,      // confirmed by the PLC (or stored locally, offline)
    Failed,    // given up after its retries; status holds the code
    Dropped,   // cleared from the driver's queue after another exchange failed
    Refused,   // the driver queued nothing (input area online, queue full)
    BackedOff, // not queued: the station gave no answer and is backed off
    TimedOut   // no outcome before the caller's deadline
};

struct Outcome {
    TicketState state = TicketState::Pending;
    qint32 status = -1;
};

QString TicketStateText(TicketState state);

// The screens' writes and one-shot reads, one ticket each, from the moment
// they are queued until their outcome has been handed out.
//
// The book's lock is held around DataCom, so that the outcome of an exchange
// and the tickets it settles are one step for the screens that wait. It is
// not held while work is queued: a ticket is opened first, and its parts may
// be sent and settle it while the rest is still being queued.
class TicketBook {
public:
    explicit TicketBook(bool perStation) : multiStation(perStation) {}

    QMutex &mutex() const { return lock; }

    // With mutex() held.
    qint32 open(bool isWrite, qint32 variable, qint32 station, qint32 parts);
    void settle(qint32 ticket, TicketState state, qint32 status);
    // Settles a ticket that no exchange has settled yet.
    void settlePending(qint32 ticket, TicketState state, qint32 status);
    // Before each DataCom: forget the completions of the last one.
    void beginExchange() { completionCount = 0; }
    // A one-shot read reported by the driver's status function (inside DataCom).
    void noteCompletion(qint32 callerTag2, qint32 outcome);
    // After DataCom: the tickets its result settles.
    void settleAfter(const VarInfo &result)
    {
        if (!tickets.isEmpty())
            settleTickets(result);
    }

    // Any thread; they take mutex().
    Outcome wait(qint32 ticket, qint32 timeoutMs);
    void forget(qint32 ticket);

private:
    struct Ticket {
        bool write = false;
        qint32 variable = -1;
        qint32 station = 0;
        qint32 partsLeft = 0; // write requests still to be confirmed
        qint64 order = 0;
        Outcome outcome;
    };
    struct Completion {
        qint32 callerTag2;
        qint32 outcome;
    };

    void settleTickets(const VarInfo &result);
    bool settleOnceReads(qint32 status);
    bool settleWrite(const VarInfo &result);
    void settleOlderWrites(const Ticket &finished, qint32 status);
    bool dropQueued(qint32 station, qint32 status);

    const bool multiStation;
    mutable QMutex lock;
    QWaitCondition settled;
    QHash<qint32, Ticket> tickets;
    qint32 nextTicket = 1;
    qint64 ticketOrder = 0;
    Completion completions[8];
    qint32 completionCount = 0;
};

} // namespace host

#endif
