#ifndef VANTRELL_HOST_TICKETS_H
#define VANTRELL_HOST_TICKETS_H

#include "vantrell.h"

#include <QHash>
#include <QMutex>

#include <QString>
#include <QVector>
#include <QWaitCondition>
#include <vector>

namespace host {

// What became of a write or a one-shot read asked for by a screen.
enum class TicketState {
    Pending,
    Done,      // confirmed by the PLC (or stored locally, offline)
    Failed,    // given up after its retries; status holds the code
    Dropped,   // cleared from the driver's queue after another exchange failed
    Refused,   // the driver queued nothing (input area online, queue full)
    BackedOff, // not queued: the station gave no answer and is backed off
    TimedOut,  // no outcome before the caller's deadline
    // A write asked to be read back (WriteCheck::ReadBack), confirmed by the
    // PLC, then:
    NotReadBack, // the read of the range written failed; status holds its code
    ReadsBack    // the range read back holds other values than were written
};

// One request of a write as the driver queues it: one bit, or a chunk of at
// most maxWords words, named by its first unit (bit number or byte offset).
struct WriteChunk {
    qint32 address = 0;
    qint32 count = 0;
    bool confirmed = false; // the PLC confirmed it, or a newer write of it
};

struct Outcome {
    TicketState state = TicketState::Pending;
    qint32 status = -1;
    QVector<WriteChunk> chunks; // a write's requests, each confirmed or not
};

// The driver appends a write only while fewer one-shot reads than this wait
// in its queue; beyond, it drops the write and says so only through a queue
// size that did not grow.
constexpr qint32 WriteGateOnceReads = 255;
// The driver's one-shot read queue holds this many requests; it drops the
// requests of a read beyond, again with only a queue size to show for it.
constexpr qint32 OnceReadQueueLimit = 1024;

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

    // With mutex() held. A write is done when each of its chunks is
    // confirmed; a one-shot read when the driver reports its last part.
    qint32 openWrite(qint32 variable, qint32 station, qint32 area,
                     const QVector<WriteChunk> &chunks);
    qint32 openRead(qint32 variable, qint32 station);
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
        if (!dropped.empty())
            dropped.clear();
        if (!tickets.isEmpty())
            settleTickets(result);
    }
    // The variables whose writes the last settleAfter dropped unsent: the
    // driver's image took them when they were queued.
    const std::vector<qint32> &droppedWrites() const { return dropped; }

    // The one-shot read requests the host has in the driver's queue: `parts`
    // more for a station before they are queued, fewer when the queueing was
    // refused. With mutex() held.
    void onceReadsQueued(qint32 station, qint32 parts);
    // Whether the driver would drop a new write (WriteGateOnceReads), or
    // requests of a one-shot read of `parts` requests (OnceReadQueueLimit).
    bool writeGateClosed() const { return onceReadParts >= WriteGateOnceReads; }
    bool onceReadsFit(qint32 parts) const { return onceReadParts + parts <= OnceReadQueueLimit; }

    // Any thread; they take mutex().
    Outcome wait(qint32 ticket, qint32 timeoutMs);
    void forget(qint32 ticket);
    // The variables with a write not yet settled: the driver's image holds
    // what is being written to them, which the PLC has not confirmed.
    std::vector<qint32> writesPending() const;

private:
    struct Ticket {
        bool write = false;
        qint32 variable = -1;
        qint32 station = 0;
        qint32 area = -1;
        QVector<WriteChunk> chunks; // a write's; it is done when all are confirmed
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
    bool confirmChunk(Ticket &ticket, const VarInfo &result);
    bool dropQueued(qint32 station, qint32 status);
    void countOnceReads(const VarInfo &result);
    qint32 open(bool isWrite, qint32 variable, qint32 station);

    const bool multiStation;
    mutable QMutex lock;
    QWaitCondition settled;
    QHash<qint32, Ticket> tickets;
    qint32 nextTicket = 1;
    qint64 ticketOrder = 0;
    std::vector<qint32> dropped;
    Completion completions[8];
    qint32 completionCount = 0;
    // The host's one-shot read requests in the driver's queue, by station
    // (the driver prunes a failed station's alone in multi-station mode).
    QHash<qint32, qint32> onceReadsByStation;
    qint32 onceReadParts = 0;
};

} // namespace host

#endif
