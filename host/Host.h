#ifndef VANTRELL_HOST_HOST_H
#define VANTRELL_HOST_HOST_H

#include "Clock.h"
#include "DriverApi.h"
#include "HostConfig.h"
#include "LineDiscipline.h"
#include "Link.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class QThread;

namespace host {

struct Counters {
    quint64 exchanges = 0; // requests sent and handed back to the driver
    quint64 retries = 0;   // exchanges the driver will send again (status 0)
    quint64 failures = 0;  // exchanges given up (final failure codes)
    quint64 cycles = 0;    // completed poll cycles (ComInfo.cycleDone)
};

// What became of a write or a one-shot read asked for by a screen.
enum class TicketState {
    Pending,
    Done,    // confirmed by the PLC (or stored locally, offline)
    Failed,  // given up after its retries; status holds the code
    Dropped, // cleared from the driver's queue after another exchange failed
    Refused, // the driver queued nothing (input area online, queue full)
    TimedOut // no outcome before the caller's deadline
};

struct Outcome {
    TicketState state = TicketState::Pending;
    qint32 status = -1;
};

QString ticketStateText(TicketState state);

// The host runtime: it owns the driver's settings record and the variable
// list, registers its status function, runs the communication thread, and
// gives any number of screen threads access to the PLC data.
//
// Locks. The driver's list lock is taken inside every AddList/SetRegister
// call and inside DataCom, and the driver calls the status function with it
// held. The host's queue lock is taken around each of those calls (screen
// threads queueing work, the communication thread handing back a reply), so
// the order is always host queue lock, then driver list lock; the status
// function takes no lock at all: it only notes the completion for the
// communication thread, which is inside DataCom at that moment.
class Host {
public:
    // The link is used by the communication thread only. Without a clock the
    // host keeps real time.
    Host(const DriverApi &api, const HostConfig &config, std::unique_ptr<Link> link,
         Clock *clock = nullptr);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Hands the driver the settings record, the status function and the
    // variables. Checks every address with the driver's conversion.
    bool setUp(QString *error);
    // Starts the communication thread, which opens the link; false (with the
    // reason) when the link cannot be opened.
    bool start(QString *error);
    void stop();

    // The loop without the thread, for tests: open the link, then one turn
    // of the loop per step().
    bool openLink(QString *error);
    void step();

    // Screen access; any thread.
    qint32 variableCount() const { return static_cast<qint32>(settings.variables.size()); }
    const VariableConfig &variable(qint32 index) const { return settings.variables.at(index); }
    qint32 find(const QString &name) const; // -1 when unknown
    // The variable's data from the driver's image, host side.
    bool fetch(qint32 index, QByteArray *hostData) const;
    // Queue a write of `count` units (from the variable's first address) or
    // a one-shot read. The ticket is then waited for: wait() hands out the
    // outcome once there is one and lets the ticket go; a ticket still
    // pending at the time-out stays until waited for again or forgotten.
    qint32 write(qint32 index, const QByteArray &hostData, qint32 count);
    qint32 readOnce(qint32 index);
    Outcome wait(qint32 ticket, qint32 timeoutMs);
    void forget(qint32 ticket);

    qint32 lastStatus(qint32 index) const;
    Counters counters() const;
    qint32 blockCount() const { return blocks; }
    QString linkError() const;
    // Waits until more than `seen` poll cycles have completed (or the time
    // is up, or the host stops); the number completed.
    quint64 waitForCycle(quint64 seen, qint32 timeoutMs);
    // When set, the communication thread stops at the end of each poll cycle
    // until releaseCycle(that cycle) is called, so that a reader sees every
    // cycle (one JSON object each, for scripts).
    void setHoldEachCycle(bool hold);
    void releaseCycle(quint64 cycle);

    ComInfo &record() { return info; }
    static void statusFunction(qint32 callbackTag, qint32 callerTag, qint32 callerTag2,
                               qint32 outcome);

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
    // A request the driver reported on, as far as the variables are concerned.
    struct Span {
        qint32 station, area, address, count, kind;
        bool operator==(const Span &other) const
        {
            return station == other.station && area == other.area && address == other.address &&
                   count == other.count && kind == other.kind;
        }
    };
    friend uint qHash(const Span &span, uint seed);

    void run();
    void afterReply(const VarInfo &result);
    void noteCycle();
    void attribute(const VarInfo &result);
    const QVector<qint32> &variablesIn(const Span &span);
    void settleTickets(const VarInfo &result);
    void settle(Ticket &ticket, TicketState state, qint32 status);
    qint32 stationOf(const VariableConfig &variable) const;
    qint32 newTicket(bool isWrite, qint32 index, qint32 parts);
    qint32 loadWord(ComInfo::Word word) const;
    void storeWord(ComInfo::Word word, qint32 value);

    const DriverApi driver;
    const HostConfig settings;
    std::unique_ptr<Link> link;
    std::unique_ptr<SteadyClock> ownClock;
    Clock &clock;
    LineDiscipline discipline;

    ComInfo info{};
    qint32 registrySlot = -1;
    QVector<HostVar> hostVarStore;
    QList<HostVar *> hostVars;
    qint32 blocks = 0;

    // Communication thread only.
    QByteArray reply;
    QHash<Span, QVector<qint32>> spanVariables;
    Completion completions[8];
    qint32 completionCount = 0;

    std::unique_ptr<std::atomic<qint32>[]> statuses;
    std::atomic<quint64> exchanges{0}, retries{0}, failures{0};

    mutable QMutex queueMutex; // tickets; held around the driver's queue calls and DataCom
    QWaitCondition ticketsSettled;
    QHash<qint32, Ticket> tickets;
    qint32 nextTicket = 1;
    qint64 ticketOrder = 0;

    mutable QMutex cycleMutex; // cycles, hold, release, stopping
    QWaitCondition cycleChanged;
    quint64 cycles = 0;
    quint64 wakeAt = 0; // lowest cycle count a reader waits for
    quint64 released = 0;
    bool holdEachCycle = false;
    std::atomic<bool> stopping{false};

    mutable QMutex errorMutex;
    QString lastLinkError;

    QThread *thread = nullptr;
};

} // namespace host

#endif
