#ifndef VANTRELL_HOST_HOST_H
#define VANTRELL_HOST_HOST_H

#include "BackOff.h"
#include "Clock.h"
#include "CycleCounter.h"
#include "DriverApi.h"
#include "ExchangeObserver.h"
#include "HostConfig.h"
#include "LineLoop.h"
#include "Link.h"
#include "Tickets.h"
#include "VariableStatus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace host {

// The host runtime: it owns the driver's settings record and the variable
// list, registers its status function, runs the communication thread, and
// gives any number of screen threads access to the PLC data. The jobs are
// its parts: the line loop (LineLoop), the screens' tickets (TicketBook), the
// variables' statuses (VariableStatus), the cycle count (CycleCounter) and
// the dead-station back-off (BackOff).
//
// Locks. The driver's list lock is taken inside every AddList/SetRegister
// call and inside DataCom, and the driver calls the status function with it
// held. The ticket book's lock is taken around each of those calls (screen
// threads queueing work, the communication thread handing back a reply), so
// the order is always ticket lock, then driver list lock; the status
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
    // Subscribes to every exchange of the line loop; before start(). The
    // observer must outlive the host's thread.
    void addExchangeObserver(ExchangeObserver *observer) { loop.addObserver(observer); }
    // Starts the communication thread, which opens the link; false (with the
    // reason) when the link cannot be opened. While it is being opened,
    // `cancelled` (if given) is asked every StopCheckMs: once it says so,
    // start() returns true at once, and the thread is left to the stop that
    // follows.
    bool start(QString *error, const std::function<bool()> &cancelled = nullptr);
    // Asks the communication thread to stop and waits for it, at most
    // deadlineMs (-1: as long as it takes); false when it is still running
    // then (busyWith() says why): the process must end without destroying
    // the host.
    bool stop(qint32 deadlineMs = -1);
    // What the communication thread is waiting for.
    QString busyWith() const
    {
        return opening.load() ? QStringLiteral("opening the link") : loop.activity();
    }

    // The loop without the thread, for tests: open the link, then one turn
    // of the loop per step().
    bool openLink(QString *error);
    void step() { loop.step(); }

    // Screen access; any thread.
    qint32 variableCount() const { return static_cast<qint32>(settings.variables.size()); }
    const VariableConfig &variable(qint32 index) const { return settings.variables.at(index); }
    // The station the variable is read from (the line's in single-station
    // mode).
    qint32 station(qint32 index) const { return stationOf(settings.variables.at(index)); }
    qint32 find(const QString &name) const; // -1 when unknown
    // The variable's address as tables show it, the driver's and the Modbus
    // number (worked out for all variables at the first call).
    const QString &addressText(qint32 index) const;
    // The variable's data from the driver's image, host side; or that of
    // `count` units (bits or words) from its first address.
    bool fetch(qint32 index, QByteArray *hostData) const;
    bool fetch(qint32 index, QByteArray *hostData, qint32 count) const;
    // Queue a write of `count` units (from the variable's first address) or
    // a one-shot read. The ticket is then waited for: wait() hands out the
    // outcome once there is one and lets the ticket go; a ticket still
    // pending at the time-out stays until waited for again or forgotten.
    // A write is done when the PLC confirmed each of its requests; with
    // WriteCheck::ReadBack, only once the range written has then been read
    // back from the PLC and holds the values written (the waiting caller
    // queues the read). Offline nothing reaches a PLC: a write is done once
    // the image holds it, and there is nothing to read back.
    enum class WriteCheck { Confirm, ReadBack };
    qint32 write(qint32 index, const QByteArray &hostData, qint32 count,
                 WriteCheck check = WriteCheck::Confirm);
    qint32 readOnce(qint32 index) { return readOnce(index, variable(index).count); }
    Outcome wait(qint32 ticket, qint32 timeoutMs);
    void forget(qint32 ticket);

    qint32 lastStatus(qint32 index) const { return statuses.lastStatus(index); }
    // False until a read covering the variable succeeded.
    bool hasBeenRead(qint32 index) const { return statuses.hasBeenRead(index); }
    // Its last status and how its reads went, in one look.
    ReadState readState(qint32 index) const { return statuses.readState(index); }
    // The communication thread's clock (monotonic ns), which read times
    // are taken on.
    qint64 now() const { return clock.now(); }
    // The variables with a write under way (queued or sent, not settled).
    std::vector<qint32> writesPending() const { return tickets.writesPending(); }
    // Every station exchanged with so far: ok, failing or backed off.
    QVector<StationReport> stations() const { return backOff.report(clock.now()); }
    Counters counters() const;
    qint32 blockCount() const { return blocks; }
    bool online() const { return settings.online; }
    QString linkError() const { return loop.linkError(); }
    LinkFaults linkFaults() const { return loop.linkFaultsSeen(); }
    // What the link's first open could not set up as asked (after start()
    // or openLink()).
    QStringList linkWarnings() const { return warningsOfOpen; }
    // Waits until more than `seen` poll cycles have completed (or the time
    // is up, or the host stops); the number completed.
    quint64 waitForCycle(quint64 seen, qint32 timeoutMs)
    {
        return cycles.waitForCycle(seen, timeoutMs);
    }
    // When set, the communication thread stops at the end of each poll cycle
    // until releaseCycle(that cycle) is called, so that a reader sees every
    // cycle (one JSON object each, for scripts).
    void setHoldEachCycle(bool hold) { cycles.setHoldEachCycle(hold); }
    void releaseCycle(quint64 cycle) { cycles.releaseCycle(cycle); }

    ComInfo &record() { return info; }
    static void statusFunction(qint32 callbackTag, qint32 callerTag, qint32 callerTag2,
                               qint32 outcome);

private:
    friend class FetchedValues;

    void storeSettings();
    bool buildHostVars(QString *error);
    void runThread(std::promise<QString> &opened);
    qint32 stationOf(const VariableConfig &variable) const;
    QVector<WriteChunk> writeChunks(const VariableConfig &variable, qint32 count) const;
    qint32 onceReadParts(const VariableConfig &variable, qint32 count) const;
    bool refuseBackedOff(qint32 ticket, qint32 station);
    qint32 readOnce(qint32 index, qint32 count);

    // A write to be read back once confirmed: what was written, and the
    // one-shot read of its range once queued.
    struct ReadBack {
        qint32 variable = -1;
        qint32 count = 0;
        QByteArray written;
        Outcome confirmed; // the write's own outcome
        qint32 readTicket = 0;
    };
    Outcome waitReadBack(qint32 ticket, ReadBack check, qint32 timeoutMs);
    bool readsBackAsWritten(const ReadBack &check) const;

    const DriverApi driver;
    const HostConfig settings;
    QStringList warningsOfOpen;
    std::unique_ptr<Link> link;
    std::unique_ptr<SteadyClock> ownClock;
    Clock &clock;

    // The variables by station, area and first unit: neighbours side by
    // side, for FetchedValues.
    std::vector<qint32> fetchOrder;
    mutable std::once_flag addressesOnce;
    mutable QVector<QString> addresses;

    ComInfo info{};
    qint32 registrySlot = -1;
    QVector<HostVar> hostVarStore;
    QList<HostVar *> hostVars;
    qint32 blocks = 0;

    QMutex queueingMutex; // a screen's queueing of work; taken before the book's
    QMutex readBackMutex; // guards readBacks
    QHash<qint32, ReadBack> readBacks;
    TicketBook tickets;
    VariableStatus statuses;
    CycleCounter cycles;
    BackOff backOff;
    LineLoop loop;

    QThread *thread = nullptr;
    std::atomic<bool> opening{false}; // the thread opens the link before its loop
};

// The data of many variables, each as Host::fetch() gives it. Neighbouring
// variables of one station and area are fetched together, in runs of a few
// hundred units: the driver's image lock is taken a few times, each briefly,
// instead of once for every variable, so that a table of 100,000 variables
// does not keep the communication thread from it (it takes the lock for every
// reply).
class FetchedValues {
public:
    // Fetches the variables whose `wanted` entry is true.
    FetchedValues(const Host &host, const std::vector<bool> &wanted);
    // False for a variable not wanted, or one the driver gave nothing for.
    bool data(qint32 index, QByteArray *hostData) const;

private:
    bool continuesRun(const VariableConfig &lead, const VariableConfig &variable,
                      qint64 *end) const;

    const Host &host;
    QByteArray fetched;           // the runs, back to back
    std::vector<qint32> startsAt; // where each variable's data begins in it; -1: none
};

} // namespace host

#endif
