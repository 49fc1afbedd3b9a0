#include "Host.h"

#include "Status.h"

#include <QDeadlineTimer>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
extern "C" {
void AnnotateIgnoreReadsBegin(const char *file, int line);
void AnnotateIgnoreReadsEnd(const char *file, int line);
void AnnotateIgnoreWritesBegin(const char *file, int line);
void AnnotateIgnoreWritesEnd(const char *file, int line);
}
#endif

#include <future>
#include <limits>
#include <memory>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace host {

namespace {

// The status function is a plain C function: the driver passes back
// ComInfo.callbackTag as its first argument, and the tag names the host's
// slot here.
constexpr qint32 registryBase = 0x56540000;
constexpr qint32 registrySize = 64;
std::atomic<Host *> registry[registrySize];

// The span cache holds one entry per distinct request the driver reported
// on; it is bounded so that unusual write patterns cannot make it grow.
constexpr qint32 spanCacheLimit = 4096;
constexpr qint32 linkIdOfHost = 1;
constexpr qint32 runModeOnline = 2;
constexpr qint32 runModeOffline = 1;

qint32 claimSlot(Host *host)
{
    for (qint32 slot = 0; slot < registrySize; ++slot) {
        Host *expected = nullptr;
        if (registry[slot].compare_exchange_strong(expected, host))
            return slot;
    }
    return -1;
}

// Range a request or a variable covers: bit numbers in a bit area, byte
// offsets in a word area.
struct Range {
    qint64 begin, end;
    bool overlaps(const Range &other) const { return begin < other.end && other.begin < end; }
};

Range requestRange(qint32 area, qint32 address, qint32 count, qint32 kind)
{
    if (isBitArea(area)) // a read counts bytes of eight bits, a write bits
        return {address, address + qint64(count) * (kind == 0 ? 8 : 1)};
    return {address, address + 2 * qint64(count)};
}

// QThread's finish and join happen inside Qt Core, whose own mutexes a race
// detector cannot see: freeing a joined QThread looks to it like a race with
// the thread's last steps. The join orders them; the detector is told to
// overlook the accesses of that one destruction.
void joinAndDelete(QThread *thread)
{
    thread->wait();
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    delete thread;
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
}

} // namespace

uint qHash(const Host::Span &span, uint seed)
{
    return ::qHash(quint64(quint32(span.address)) << 32 | quint32(span.count), seed) ^
           ::qHash(span.station << 16 | span.area << 8 | span.kind, seed);
}

QString ticketStateText(TicketState state)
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
    case TicketState::TimedOut:
        return QStringLiteral("timed out");
    }
    return QString();
}

Host::Host(const DriverApi &api, const HostConfig &config, std::unique_ptr<Link> line, Clock *time)
    : driver(api), settings(config), link(std::move(line)),
      ownClock(time ? nullptr : new SteadyClock), clock(time ? *time : *ownClock),
      discipline(*link, clock,
                 DisciplineSettings{config.silence, config.responseTimeoutMs, config.turnaroundMs}),
      statuses(new std::atomic<qint32>[size_t(config.variables.size())])
{
    for (qint32 i = 0; i < variableCount(); ++i)
        statuses[size_t(i)].store(NoStatus, std::memory_order_relaxed);
}

Host::~Host()
{
    stop();
    if (registrySlot >= 0) {
        driver.RegistCallBackFuncIntf(nullptr, 0);
        registry[registrySlot].store(nullptr);
    }
}

qint32 Host::loadWord(ComInfo::Word word) const
{
    return __atomic_load_n(&info.words[word], __ATOMIC_RELAXED);
}

void Host::storeWord(ComInfo::Word word, qint32 value)
{
    __atomic_store_n(&info.words[word], value, __ATOMIC_RELAXED);
}

qint32 Host::stationOf(const VariableConfig &variable) const
{
    return settings.multiStation ? variable.station : settings.station;
}

bool Host::setUp(QString *error)
{
    if (registrySlot < 0)
        registrySlot = claimSlot(this);
    if (registrySlot < 0) {
        *error = QStringLiteral("too many hosts in one process");
        return false;
    }
    storeWord(ComInfo::maxWords, settings.maxWords);
    storeWord(ComInfo::defaultStation, settings.station);
    storeWord(ComInfo::retryLimit, settings.retryLimit);
    storeWord(ComInfo::retryCount, 0);
    storeWord(ComInfo::multiStation, settings.multiStation ? 1 : 0);
    storeWord(ComInfo::descriptorFrames, settings.descriptorFrames ? 1 : 0);
    storeWord(ComInfo::linkId, linkIdOfHost);
    storeWord(ComInfo::runMode, settings.online ? runModeOnline : runModeOffline);
    storeWord(ComInfo::cycleDone, 0);
    storeWord(ComInfo::callbackTag, registryBase + registrySlot);
    driver.SetComInfo(&info);
    driver.RegistCallBackFuncIntf(&Host::statusFunction, 0);

    hostVarStore.clear();
    hostVarStore.reserve(variableCount());
    for (const VariableConfig &variable : settings.variables) {
        QString text = variable.address;
        const qint32 converted = driver.PLCAddressChangeIntef(quint32(variable.area), &text);
        if (converted != variable.offset) {
            *error = QStringLiteral("variable %1: the driver reads %2 address '%3' as %4, not %5")
                         .arg(variable.name, areaName(variable.area), variable.address)
                         .arg(converted)
                         .arg(variable.offset);
            return false;
        }
        HostVar record{};
        record.area = quint8(variable.area);
        record.station = quint8(stationOf(variable));
        record.addressText = variable.address;
        record.label = variable.name;
        record.count = variable.count;
        hostVarStore.append(record);
    }
    hostVars.clear();
    for (HostVar &record : hostVarStore)
        hostVars.append(&record);
    blocks = driver.ReCreatReadVarList(&hostVars);
    return true;
}

bool Host::openLink(QString *error)
{
    return link->open(error);
}

bool Host::start(QString *error)
{
    // The link is opened by the thread that will use it.
    auto opened = std::make_shared<std::promise<QString>>();
    std::future<QString> result = opened->get_future();
    stopping = false;
    thread = QThread::create([this, opened] {
#if defined(__linux__)
        // The frame gap before each request is a sleep. Linux lets a sleep
        // run up to the thread's timer slack (50 us by default) past its
        // end, which on a fast line stretches every exchange by a few per
        // cent; the gap is timed as exactly as the system can.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        QString problem;
        const bool ok = link->open(&problem);
        opened->set_value(ok ? QString() : problem);
        if (!ok)
            return;
        while (!stopping.load(std::memory_order_relaxed))
            step();
        link->close();
        // The last thing the thread does: stop() takes this lock after the
        // join, which makes the hand-over visible to race detectors as well
        // (QThread's own join happens inside Qt, out of their sight).
        QMutexLocker lock(&cycleMutex);
    });
    thread->start();
    *error = result.get();
    if (error->isEmpty())
        return true;
    joinAndDelete(thread);
    thread = nullptr;
    return false;
}

void Host::stop()
{
    {
        QMutexLocker lock(&cycleMutex);
        stopping = true;
        cycleChanged.wakeAll();
    }
    clock.wake();
    if (thread) {
        joinAndDelete(thread);
        thread = nullptr;
        QMutexLocker lock(&cycleMutex);
    }
}

void Host::step()
{
    ComRequest *request = driver.ComCommunication();
    if (!request) {
        noteCycle();
        clock.idleUntil(clock.now() + settings.pollIntervalMs * nsPerMs);
        return;
    }
    const qint32 frameLength = qBound(0, request->frameLength, request->frame.size());
    const qint32 replyLength = qBound(0, request->replyLength, 65535);
    const qint32 received =
        discipline.exchange(request->frame.constData(), frameLength, replyLength, reply);
    if (discipline.linkError().isEmpty() != lastLinkError.isEmpty()) {
        QMutexLocker lock(&errorMutex);
        lastLinkError = discipline.linkError();
    }
    {
        QMutexLocker lock(&queueMutex);
        completionCount = 0;
        const VarInfo *result = driver.DataCom(&reply, received);
        afterReply(*result);
    }
    noteCycle();
}

void Host::statusFunction(qint32 callbackTag, qint32, qint32 callerTag2, qint32 outcome)
{
    const qint32 slot = callbackTag - registryBase;
    if (slot < 0 || slot >= registrySize)
        return;
    Host *host = registry[slot].load(std::memory_order_acquire);
    // Called inside DataCom on the communication thread: only note it.
    if (host &&
        host->completionCount < qint32(sizeof host->completions / sizeof host->completions[0]))
        host->completions[host->completionCount++] = Completion{callerTag2, outcome};
}

void Host::afterReply(const VarInfo &result)
{
    exchanges.fetch_add(1, std::memory_order_relaxed);
    const qint32 status = result.status;
    if (status == StatusRetry) {
        retries.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (isFinalFailure(status))
        failures.fetch_add(1, std::memory_order_relaxed);
    attribute(result);
    if (!tickets.isEmpty())
        settleTickets(result);
}

const QVector<qint32> &Host::variablesIn(const Span &span)
{
    auto it = spanVariables.constFind(span);
    if (it != spanVariables.constEnd())
        return *it;
    if (spanVariables.size() >= spanCacheLimit)
        spanVariables.clear();
    QVector<qint32> covered;
    const Range request = requestRange(span.area, span.address, span.count, span.kind);
    for (qint32 i = 0; i < variableCount(); ++i) {
        const VariableConfig &variable = settings.variables.at(i);
        if (variable.area != span.area ||
            (settings.multiStation && variable.station != span.station))
            continue;
        if (request.overlaps(requestRange(variable.area, variable.offset, variable.count, 1)))
            covered.append(i);
    }
    return *spanVariables.insert(span, covered);
}

void Host::attribute(const VarInfo &result)
{
    const Span span{settings.multiStation ? result.station : 0, result.area, result.address,
                    result.count, result.requestKind};
    for (qint32 index : variablesIn(span))
        statuses[size_t(index)].store(result.status, std::memory_order_relaxed);
}

void Host::settle(Ticket &ticket, TicketState state, qint32 status)
{
    ticket.outcome = Outcome{state, status};
}

void Host::settleTickets(const VarInfo &result)
{
    const qint32 status = result.status;
    bool changed = false;
    // One-shot reads: the status function reported the last part of one.
    for (qint32 i = 0; i < completionCount; ++i) {
        auto it = tickets.find(completions[i].callerTag2);
        if (it != tickets.end() && !it->write && it->outcome.state == TicketState::Pending) {
            settle(*it, completions[i].outcome == 1 ? TicketState::Done : TicketState::Failed,
                   status);
            changed = true;
        }
    }
    // Writes: every request of one is confirmed on its own; a newer write of
    // the same variable makes older ones that still wait moot.
    if (result.requestKind == 1 && result.callerTag == 0) {
        auto it = tickets.find(result.callerTag2);
        if (it != tickets.end() && it->write && it->outcome.state == TicketState::Pending) {
            if (!isSuccess(status))
                settle(*it, TicketState::Failed, status);
            else if (--it->partsLeft <= 0)
                settle(*it, TicketState::Done, status);
            if (it->outcome.state != TicketState::Pending) {
                const Ticket &finished = *it;
                for (Ticket &older : tickets) {
                    if (older.write && older.outcome.state == TicketState::Pending &&
                        older.variable == finished.variable && older.order < finished.order)
                        settle(older, finished.outcome.state, status);
                }
            }
            changed = true;
        }
    }
    // A request given up makes the driver clear its write and one-shot
    // queues (in multi-station mode those of the failed station).
    if (isFinalFailure(status)) {
        for (Ticket &ticket : tickets) {
            if (ticket.outcome.state == TicketState::Pending &&
                (!settings.multiStation || ticket.station == result.station)) {
                settle(ticket, TicketState::Dropped, status);
                changed = true;
            }
        }
    }
    if (changed)
        ticketsSettled.wakeAll();
}

void Host::noteCycle()
{
    // The driver raises cycleDone when a poll cycle is complete; the host
    // counts it and lowers it again to see the next one.
    if (loadWord(ComInfo::cycleDone) != 1)
        return;
    storeWord(ComInfo::cycleDone, 0);
    QMutexLocker lock(&cycleMutex);
    ++cycles;
    // Readers are woken only when a cycle they wait for is complete; the
    // table of a screen refreshes far less often than cycles complete.
    if (cycles >= wakeAt) {
        wakeAt = std::numeric_limits<quint64>::max();
        cycleChanged.wakeAll();
    }
    while (holdEachCycle && released < cycles && !stopping)
        cycleChanged.wait(&cycleMutex);
}

qint32 Host::find(const QString &name) const
{
    for (qint32 i = 0; i < variableCount(); ++i) {
        if (settings.variables.at(i).name == name)
            return i;
    }
    return -1;
}

bool Host::fetch(qint32 index, QByteArray *hostData) const
{
    const VariableConfig &variable = settings.variables.at(index);
    QString address = variable.address;
    const qint32 units = variable.count * (isBitArea(variable.area) ? 1 : 2);
    if (hostData->size() != units)
        hostData->fill('\0', units);
    return driver.GetRegisterData(0, variable.area, &address, stationOf(variable), hostData,
                                  variable.count) == 1;
}

qint32 Host::newTicket(bool isWrite, qint32 index, qint32 parts)
{
    const qint32 id = nextTicket;
    nextTicket = nextTicket == std::numeric_limits<qint32>::max() ? 1 : nextTicket + 1;
    Ticket ticket;
    ticket.write = isWrite;
    ticket.variable = index;
    ticket.station = stationOf(settings.variables.at(index));
    ticket.partsLeft = parts;
    ticket.order = ++ticketOrder;
    tickets.insert(id, ticket);
    return id;
}

qint32 Host::write(qint32 index, const QByteArray &hostData, qint32 count)
{
    const VariableConfig &variable = settings.variables.at(index);
    // SetRegisterData queues one request per bit, or per maxWords words.
    const qint32 parts =
        isBitArea(variable.area) ? count : (count + settings.maxWords - 1) / settings.maxWords;
    QString label = variable.name;
    QString address = variable.address;
    QByteArray data = hostData;
    qint32 id = 0;
    {
        QMutexLocker lock(&queueMutex);
        id = newTicket(true, index, parts);
        const qint32 queued = driver.SetRegisterData(&label, variable.area, &address,
                                                     stationOf(variable), &data, count, 0, id);
        Ticket &ticket = tickets[id];
        if (!settings.online)
            settle(ticket, queued == 1 ? TicketState::Done : TicketState::Refused, StatusOk);
        else if (queued == 0)
            settle(ticket, TicketState::Refused, NoStatus);
    }
    clock.wake();
    return id;
}

qint32 Host::readOnce(qint32 index)
{
    const VariableConfig &variable = settings.variables.at(index);
    VarInfo request{};
    request.callerTag = 0;
    request.requestKind = 0;
    request.linkMode = loadWord(ComInfo::descriptorFrames);
    request.linkId = loadWord(ComInfo::linkId);
    request.label = variable.name;
    request.addressText = variable.address;
    request.area = variable.area;
    request.station = stationOf(variable);
    request.count = variable.count;
    qint32 id = 0;
    {
        QMutexLocker lock(&queueMutex);
        id = newTicket(false, index, 1);
        request.callerTag2 = id;
        if (driver.AddListOnceReadVar(&request, 0) == 0)
            settle(tickets[id], TicketState::Refused, NoStatus);
    }
    clock.wake();
    return id;
}

Outcome Host::wait(qint32 ticket, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&queueMutex);
    for (;;) {
        auto it = tickets.find(ticket);
        if (it == tickets.end())
            return Outcome{TicketState::TimedOut, NoStatus};
        if (it->outcome.state != TicketState::Pending) {
            const Outcome outcome = it->outcome;
            tickets.erase(it);
            return outcome;
        }
        if (!ticketsSettled.wait(&queueMutex, deadline) && deadline.hasExpired())
            return Outcome{TicketState::TimedOut, NoStatus};
    }
}

void Host::forget(qint32 ticket)
{
    QMutexLocker lock(&queueMutex);
    tickets.remove(ticket);
}

qint32 Host::lastStatus(qint32 index) const
{
    return statuses[size_t(index)].load(std::memory_order_relaxed);
}

Counters Host::counters() const
{
    Counters counters;
    counters.exchanges = exchanges.load(std::memory_order_relaxed);
    counters.retries = retries.load(std::memory_order_relaxed);
    counters.failures = failures.load(std::memory_order_relaxed);
    QMutexLocker lock(&cycleMutex);
    counters.cycles = cycles;
    return counters;
}

QString Host::linkError() const
{
    QMutexLocker lock(&errorMutex);
    return lastLinkError;
}

quint64 Host::waitForCycle(quint64 seen, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&cycleMutex);
    while (cycles <= seen && !stopping) {
        wakeAt = qMin(wakeAt, seen + 1);
        if (!cycleChanged.wait(&cycleMutex, deadline) && deadline.hasExpired())
            break;
    }
    return cycles;
}

void Host::setHoldEachCycle(bool hold)
{
    QMutexLocker lock(&cycleMutex);
    holdEachCycle = hold;
    cycleChanged.wakeAll();
}

void Host::releaseCycle(quint64 cycle)
{
    QMutexLocker lock(&cycleMutex);
    released = qMax(released, cycle);
    cycleChanged.wakeAll();
}

} // namespace host
