#ifndef VANTRELL_HOST_LINELOOP_H
#define VANTRELL_HOST_LINELOOP_H

#include "BackOff.h"
#include "Clock.h"
#include "CycleCounter.h"
#include "DriverApi.h"
#include "ExchangeObserver.h"
#include "HostConfig.h"
#include "LineDiscipline.h"
#include "Link.h"
#include "Tickets.h"
#include "VariableStatus.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <atomic>
#include <limits>
#include <vector>

namespace host {

struct Counters {
    quint64 exchanges = 0;    // requests sent and handed back to the driver
    quint64 retries = 0;      // exchanges the driver will send again (status 0)
    quint64 failures = 0;     // requests sent and given up (final failure codes)
    quint64 skipped = 0;      // requests of backed-off stations: not sent, given up at once
    quint64 cycles = 0;       // the host's passes over the cyclic list
    quint64 driverCycles = 0; // poll cycles the driver reported (ComInfo.cycleDone)
};

// The times the link went down in a run, and why the last time.
struct LinkFaults {
    quint64 count = 0;
    QString last;
};

// The communication thread's loop: the driver's next request out on the
// line, what came back into DataCom, and the result passed on to the
// variables' statuses, the screens' tickets, the station back-off, the cycle
// count and the subscribed observers.
//
// A poll cycle is the host's own pass over the cyclic list: every block
// attempted once, answered or not, so that cycles go on while a station is
// dead (the driver's cycleDone rises only after a run of exchanges without
// any failure). With a poll period, a pass starts once per period and the
// line idles in between; writes and one-shot reads queued meanwhile go at
// once.
class LineLoop {
public:
    LineLoop(const DriverApi &driver, ComInfo &info, Link &link, Clock &clock,
             const HostConfig &settings, TicketBook &tickets, VariableStatus &statuses,
             CycleCounter &cycles, BackOff &backOff);

    // Before the loop runs; the observer must outlive it.
    void addObserver(ExchangeObserver *observer);
    // Entries of the driver's cyclic list, as ReCreatReadVarList counted them.
    void setBlockCount(qint32 blocks) { blockCount = blocks; }
    // A screen queued `requests` writes or one-shot reads; with the ticket
    // lock held.
    void workQueued(qint32 requests);
    // One turn: one exchange, or an idle wait.
    void step()
    {
        if (resumeAt == NoPause || !idledBetweenPasses())
            turn();
    }

    // Any thread.
    Counters counters() const; // without cycles
    QString linkError() const;
    LinkFaults linkFaultsSeen() const;
    // What the communication thread is waiting for.
    QString activity() const;

private:
    struct Turn {
        ComRequest *request;
        qint32 station;
        bool fresh;  // newly built, not a retry of the pending request
        bool cyclic; // built from the cyclic list
        BackOff::Verdict verdict;
        qint64 workBefore; // queuedWork when ComCommunication was called
    };

    bool idledBetweenPasses();
    void turn();
    void nothingToSend();
    void keep(const ComRequest &request);
    qint32 transmit();
    // DataCom with the bytes collected, or (when they cannot be the reply,
    // MayBeTheReply) with none, so that the driver fails the exchange.
    const VarInfo &handBack(const Turn &turn, qint32 received, bool maybeReply);
    void trackWork(const Turn &turn, const VarInfo &result, qint32 status);
    void account(const VarInfo &result, qint32 status, bool transmitted);
    void settleRetries(const Turn &turn, qint32 status);
    void noteDroppedWrites(qint32 status);
    void countPass(const VarInfo &result, qint32 status, bool transmitted);
    void endPass();
    void tell(const VarInfo &result, bool transmitted, bool notSent);
    void noteLinkState();
    void noteDriverCycle();

    const DriverApi &driver;
    ComInfo &info;
    Clock &clock;
    const HostConfig &settings;
    TicketBook &tickets;
    VariableStatus &statuses;
    CycleCounter &cycles;
    BackOff &backOff;
    LineDiscipline discipline;
    std::vector<ExchangeObserver *> observers;
    std::vector<ExchangeObserver *> requestReaders; // of them, those shown each request
    qint32 blockCount = 0;

    // Communication thread only.
    SentRequest sent{};          // the request of this turn
    std::vector<char> sentFrame; // its frame's bytes; keeps its capacity
    QByteArray reply;            // keeps its capacity
    QByteArray notAReply;        // empty: handed to DataCom in place of bytes refused
    bool retrying = false;
    bool linkDown = false;    // lastLinkError is not empty
    bool linkChanged = false; // in this turn's exchange
    QString linkChange;       // what it changed to, for the observers
    bool lastBuiltCyclic = false;
    qint32 retryCountBefore = 0; // retryCount before a probe or a skip forced one try
    qint32 passDone = 0;         // blocks attempted in this pass
    bool passTransmitted = false;
    bool passStarted = false;
    qint64 passStartedAt = 0;
    // The next pass starts then (screen work goes before).
    static constexpr qint64 NoPause = std::numeric_limits<qint64>::min();
    qint64 resumeAt = NoPause;

    // Screen work the driver may still hold: a hint, so that an idle line
    // asks the driver for it. Changed with the ticket lock held; read
    // without it.
    std::atomic<qint32> outstandingWork{0};
    std::atomic<qint64> queuedWork{0}; // requests ever queued

    std::atomic<quint64> exchanges{0}, retries{0}, failures{0}, skipped{0}, driverCycles{0};

    mutable QMutex errorMutex;
    QString lastLinkError;
    quint64 linkFaults = 0;
    QString lastLinkFault;
};

} // namespace host

#endif
