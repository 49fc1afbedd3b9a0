#include "Host.h"

#include "ModbusAddress.h"
#include "RecordWords.h"
#include "Status.h"
#include "ThreadSanitizer.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <tuple>

#include <chrono>
#include <future>
#include <memory>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace host {

namespace {

// The status function is a plain C function: the driver passes back
// ComInfo.callbackTag as its first argument, and the tag names the host's
// slot here.
constexpr qint32 RegistryBase = 0x56540000;
constexpr qint32 RegistrySize = 64;
std::atomic<TicketBook *> registry[RegistrySize];

constexpr qint32 LinkIdOfHost = 1;
constexpr qint32 RunModeOnline = 2;
constexpr qint32 RunModeOffline = 1;

qint32 ClaimSlot(TicketBook *book)
{
    for (qint32 slot = 0; slot < RegistrySize; ++slot) {
        TicketBook *expected = nullptr;
        if (registry[slot].compare_exchange_strong(expected, book))
            return slot;
    }
    return -1;
}

// QThread's finish and join happen inside Qt Core, whose own mutexes a race
// detector cannot see: freeing a joined QThread looks to it like a race with
// the thread's last steps. The join orders them; the detector is told to
// overlook the accesses of that one destruction.
void JoinAndDelete(QThread *thread)
{
    thread->wait();
#if VANTRELL_THREAD_SANITIZER
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    delete thread;
#if VANTRELL_THREAD_SANITIZER
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
}

} // namespace

Host::Host(const DriverApi &api, const HostConfig &config, std::unique_ptr<Link> line, Clock *time)
    : driver(api), settings(config), link(std::move(line)),
      ownClock(time ? nullptr : new SteadyClock), clock(time ? *time : *ownClock),
      tickets(config.multiStation), statuses(settings),
      backOff(qint64(config.backOffMs) * NsPerMs, qint64(config.backOffMaxMs) * NsPerMs),
      loop(driver, info, *link, clock, settings, tickets, statuses, cycles, backOff)
{
    fetchOrder.resize(size_t(variableCount()));
    for (qint32 i = 0; i < variableCount(); ++i)
        fetchOrder[size_t(i)] = i;
    const auto place = [this](qint32 index) {
        const VariableConfig &variable = settings.variables.at(index);
        return std::make_tuple(stationOf(variable), variable.area, variable.offset, index);
    };
    std::sort(fetchOrder.begin(), fetchOrder.end(),
              [&place](qint32 a, qint32 b) { return place(a) < place(b); });
}

Host::~Host()
{
    stop();
    if (registrySlot >= 0) {
        driver.RegistCallBackFuncIntf(nullptr, 0);
        registry[registrySlot].store(nullptr);
    }
}

qint32 Host::stationOf(const VariableConfig &variable) const
{
    return settings.multiStation ? variable.station : settings.station;
}

bool Host::setUp(QString *error)
{
    if (registrySlot < 0)
        registrySlot = ClaimSlot(&tickets);
    if (registrySlot < 0) {
        *error = QStringLiteral("too many hosts in one process");
        return false;
    }
    storeSettings();
    driver.SetComInfo(&info);
    driver.RegistCallBackFuncIntf(&Host::statusFunction, 0);
    if (!buildHostVars(error))
        return false;
    blocks = driver.ReCreatReadVarList(&hostVars);
    loop.setBlockCount(blocks);
    return true;
}

void Host::storeSettings()
{
    StoreWord(info, ComInfo::maxWords, settings.maxWords);
    StoreWord(info, ComInfo::defaultStation, settings.station);
    StoreWord(info, ComInfo::retryLimit, settings.retryLimit);
    StoreWord(info, ComInfo::retryCount, 0);
    StoreWord(info, ComInfo::multiStation, settings.multiStation ? 1 : 0);
    StoreWord(info, ComInfo::descriptorFrames, settings.descriptorFrames ? 1 : 0);
    StoreWord(info, ComInfo::linkId, LinkIdOfHost);
    StoreWord(info, ComInfo::runMode, settings.online ? RunModeOnline : RunModeOffline);
    StoreWord(info, ComInfo::cycleDone, 0);
    StoreWord(info, ComInfo::callbackTag, RegistryBase + registrySlot);
}

// The driver's variable records, each address checked against the driver's
// own conversion.
bool Host::buildHostVars(QString *error)
{
    hostVarStore.clear();
    hostVarStore.reserve(variableCount());
    for (const VariableConfig &variable : settings.variables) {
        QString text = variable.address;
        const qint32 converted = driver.PLCAddressChangeIntef(quint32(variable.area), &text);
        if (converted != variable.offset) {
            *error = QStringLiteral("variable %1: the driver reads %2 address '%3' as %4, not %5")
                         .arg(variable.name, AreaName(variable.area), variable.address)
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
    // Station 0 is a broadcast, which no station answers: its variables are
    // written, never polled.
    hostVars.clear();
    for (HostVar &record : hostVarStore) {
        if (record.station != 0)
            hostVars.append(&record);
    }
    return true;
}

bool Host::openLink(QString *error)
{
    const bool ok = link->open(error);
    warningsOfOpen = link->openWarnings();
    return ok;
}

bool Host::start(QString *error, const std::function<bool()> &cancelled)
{
    // The link is opened by the thread that will use it.
    auto opened = std::make_shared<std::promise<QString>>();
    std::future<QString> result = opened->get_future();
    cycles.requestStop(false);
    thread = QThread::create([this, opened] { runThread(*opened); });
    thread->start();
    // Opening a link may take the whole connect time-out; a stop asked for
    // meanwhile is left to stop().
    while (cancelled && result.wait_for(std::chrono::milliseconds(LineDiscipline::StopCheckMs)) !=
                            std::future_status::ready) {
        if (cancelled()) {
            error->clear();
            return true;
        }
    }
    *error = result.get();
    if (error->isEmpty())
        return true;
    JoinAndDelete(thread);
    thread = nullptr;
    return false;
}

void Host::runThread(std::promise<QString> &opened)
{
#if defined(__linux__)
    // The frame gap before each request is a sleep. Linux lets a sleep run up
    // to the thread's timer slack (50 us by default) past its end, which on a
    // fast line stretches every exchange by a few per cent; the gap is timed
    // as exactly as the system can.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    QString problem;
    opening.store(true);
    const bool ok = link->open(&problem);
    opening.store(false);
    // Written before the opener is told, read by it only after.
    warningsOfOpen = link->openWarnings();
    opened.set_value(ok ? QString() : problem);
    if (!ok)
        return;
    while (!cycles.stopRequested())
        loop.step();
    link->close();
    // The last thing the thread does: stop() synchronises after the join,
    // which makes the hand-over visible to race detectors as well (QThread's
    // own join happens inside Qt, out of their sight).
    cycles.synchronise();
}

bool Host::stop(qint32 deadlineMs)
{
    cycles.requestStop(true);
    clock.wake();
    if (thread && deadlineMs >= 0 && !thread->wait(QDeadlineTimer(deadlineMs)))
        return false;
    if (thread) {
        JoinAndDelete(thread);
        thread = nullptr;
        cycles.synchronise();
    }
    return true;
}

void Host::statusFunction(qint32 callbackTag, qint32, qint32 callerTag2, qint32 outcome)
{
    const qint32 slot = callbackTag - RegistryBase;
    if (slot < 0 || slot >= RegistrySize)
        return;
    TicketBook *book = registry[slot].load(std::memory_order_acquire);
    // Called inside DataCom on the communication thread: only note it.
    if (book)
        book->noteCompletion(callerTag2, outcome);
}

qint32 Host::find(const QString &name) const
{
    for (qint32 i = 0; i < variableCount(); ++i) {
        if (settings.variables.at(i).name == name)
            return i;
    }
    return -1;
}

const QString &Host::addressText(qint32 index) const
{
    std::call_once(addressesOnce, [this] {
        addresses.reserve(variableCount());
        for (const VariableConfig &variable : settings.variables)
            addresses.append(DescribeAddress(variable.area, variable.offset, variable.base));
    });
    return addresses.at(index);
}

bool Host::fetch(qint32 index, QByteArray *hostData) const
{
    return fetch(index, hostData, settings.variables.at(index).count);
}

bool Host::fetch(qint32 index, QByteArray *hostData, qint32 count) const
{
    const VariableConfig &variable = settings.variables.at(index);
    QString address = variable.address;
    const qint32 units = count * (IsBitArea(variable.area) ? 1 : 2);
    if (hostData->size() != units)
        hostData->fill('\0', units);
    return driver.GetRegisterData(0, variable.area, &address, stationOf(variable), hostData,
                                  count) == 1;
}

// The requests SetRegisterData queues for a write of `count` units from the
// variable's first unit: one per bit, or one per maxWords words.
QVector<WriteChunk> Host::writeChunks(const VariableConfig &variable, qint32 count) const
{
    QVector<WriteChunk> chunks;
    const bool bits = IsBitArea(variable.area);
    const qint32 length = bits ? 1 : qMax(1, settings.maxWords);
    for (qint32 done = 0; done < count; done += length) {
        WriteChunk chunk;
        chunk.address = variable.offset + (bits ? done : 2 * done);
        chunk.count = qMin(length, count - done);
        chunks.append(chunk);
    }
    return chunks;
}

// The requests AddListOnceReadVar queues for a variable: bit areas read whole
// bytes from the byte of the first bit, in chunks of maxWords bytes; word
// areas chunks of maxWords words.
qint32 Host::onceReadParts(const VariableConfig &variable, qint32 count) const
{
    const qint64 units =
        IsBitArea(variable.area) ? (variable.offset % 8 + qint64(count) + 7) / 8 : count;
    const qint64 length = qMax(1, settings.maxWords);
    return qint32((units + length - 1) / length);
}

qint32 Host::write(qint32 index, const QByteArray &hostData, qint32 count, WriteCheck check)
{
    const VariableConfig &variable = settings.variables.at(index);
    const QVector<WriteChunk> chunks = writeChunks(variable, count);
    QString label = variable.name;
    QString address = variable.address;
    QByteArray data = hostData;
    // One screen queues at a time, so that no one-shot read can close the
    // driver's write gate between the look at it and the queueing.
    QMutexLocker queueing(&queueingMutex);
    // The ticket is open before the first part can be sent. The book's lock
    // is not held while the parts are queued: a large write takes a while,
    // and the communication thread needs the lock for every exchange.
    qint32 id = 0;
    {
        QMutexLocker lock(&tickets.mutex());
        id = tickets.openWrite(index, stationOf(variable), variable.area, chunks);
        if (settings.online && refuseBackedOff(id, stationOf(variable)))
            return id;
        // The driver would drop the write and say so only by a queue size
        // that did not grow: refused now, not after the time-out.
        if (settings.online && tickets.writeGateClosed()) {
            tickets.settle(id, TicketState::Refused, NoStatus);
            return id;
        }
    }
    if (check == WriteCheck::ReadBack && settings.online) {
        ReadBack readBack;
        readBack.variable = index;
        readBack.count = count;
        readBack.written = hostData;
        QMutexLocker lock(&readBackMutex);
        readBacks.insert(id, readBack);
    }
    const qint32 queued = driver.SetRegisterData(&label, variable.area, &address,
                                                 stationOf(variable), &data, count, 0, id);
    {
        QMutexLocker lock(&tickets.mutex());
        if (!settings.online)
            tickets.settlePending(id, queued == 1 ? TicketState::Done : TicketState::Refused,
                                  StatusOk);
        else if (queued == 0)
            tickets.settlePending(id, TicketState::Refused, NoStatus);
        else
            loop.workQueued(chunks.size());
    }
    clock.wake();
    return id;
}

qint32 Host::readOnce(qint32 index, qint32 count)
{
    const VariableConfig &variable = settings.variables.at(index);
    VarInfo request{};
    request.callerTag = 0;
    request.requestKind = 0;
    request.linkMode = LoadWord(info, ComInfo::descriptorFrames);
    request.linkId = LoadWord(info, ComInfo::linkId);
    request.label = variable.name;
    request.addressText = variable.address;
    request.area = variable.area;
    request.station = stationOf(variable);
    request.count = count;
    const qint32 parts = onceReadParts(variable, count);
    QMutexLocker queueing(&queueingMutex);
    qint32 id = 0;
    {
        QMutexLocker lock(&tickets.mutex());
        id = tickets.openRead(index, request.station);
        if (refuseBackedOff(id, request.station))
            return id;
        // The driver would drop the requests beyond its queue's size.
        if (!tickets.onceReadsFit(parts)) {
            tickets.settle(id, TicketState::Refused, NoStatus);
            return id;
        }
        // Counted before they are queued, so that none can end uncounted.
        tickets.onceReadsQueued(request.station, parts);
    }
    request.callerTag2 = id;
    const qint32 queued = driver.AddListOnceReadVar(&request, 0);
    {
        QMutexLocker lock(&tickets.mutex());
        if (queued == 0) {
            tickets.onceReadsQueued(request.station, -parts);
            tickets.settlePending(id, TicketState::Refused, NoStatus);
        } else {
            loop.workQueued(1);
        }
    }
    clock.wake();
    return id;
}

Outcome Host::wait(qint32 ticket, qint32 timeoutMs)
{
    ReadBack check;
    {
        QMutexLocker lock(&readBackMutex);
        const auto it = readBacks.constFind(ticket);
        if (it == readBacks.constEnd())
            return tickets.wait(ticket, timeoutMs);
        check = it.value();
    }
    return waitReadBack(ticket, check, timeoutMs);
}

// A write to be read back: first its confirmation, then the one-shot read of
// the range written, queued here once the PLC confirmed the write, then the
// comparison. A time-out on the way keeps the step reached for the next
// wait().
Outcome Host::waitReadBack(qint32 ticket, ReadBack check, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    if (check.readTicket == 0) {
        check.confirmed = tickets.wait(ticket, timeoutMs);
        if (check.confirmed.state == TicketState::TimedOut)
            return check.confirmed;
        if (check.confirmed.state != TicketState::Done) {
            QMutexLocker lock(&readBackMutex);
            readBacks.remove(ticket);
            return check.confirmed;
        }
        check.readTicket = readOnce(check.variable, check.count);
        QMutexLocker lock(&readBackMutex);
        readBacks.insert(ticket, check);
    }
    const Outcome read =
        tickets.wait(check.readTicket, qint32(qMax<qint64>(0, deadline.remainingTime())));
    if (read.state == TicketState::TimedOut)
        return Outcome{TicketState::TimedOut, NoStatus, check.confirmed.chunks};
    {
        QMutexLocker lock(&readBackMutex);
        readBacks.remove(ticket);
    }
    Outcome outcome = check.confirmed;
    if (read.state != TicketState::Done) {
        outcome.state = TicketState::NotReadBack;
        outcome.status = read.status;
    } else if (!readsBackAsWritten(check)) {
        outcome.state = TicketState::ReadsBack;
    }
    return outcome;
}

// The image holds what the read back brought: each bit as written (1 sets
// it, anything else clears it), each word byte for byte.
bool Host::readsBackAsWritten(const ReadBack &check) const
{
    QByteArray now;
    if (!fetch(check.variable, &now, check.count))
        return false;
    if (!IsBitArea(variable(check.variable).area))
        return now == check.written.left(now.size());
    for (qint32 i = 0; i < now.size(); ++i) {
        const bool on = i < check.written.size() && check.written.at(i) == 1;
        if ((now.at(i) == 1) != on)
            return false;
    }
    return true;
}

void Host::forget(qint32 ticket)
{
    {
        QMutexLocker lock(&readBackMutex);
        const auto it = readBacks.constFind(ticket);
        if (it != readBacks.constEnd()) {
            if (it->readTicket != 0)
                tickets.forget(it->readTicket);
            readBacks.erase(it);
        }
    }
    tickets.forget(ticket);
}

// Work for a station that gave no answer would only wait for its give-up and
// then be dropped: it fails at once, and says why. With the ticket lock held.
bool Host::refuseBackedOff(qint32 ticket, qint32 station)
{
    if (!backOff.isBackedOff(station))
        return false;
    tickets.settle(ticket, TicketState::BackedOff, StatusNoReply);
    return true;
}

Counters Host::counters() const
{
    Counters counters = loop.counters();
    counters.cycles = cycles.count();
    return counters;
}

namespace {

// Host data of a run: a bit takes one byte and one unit of the offset (its bit
// number), a word two bytes and two units (its byte offset). So a run's data
// lies at its offsets, counted from its first.
constexpr qint64 RunBytes = 512;

qint64 BytesOf(const VariableConfig &variable)
{
    return qint64(variable.count) * (IsBitArea(variable.area) ? 1 : 2);
}

// A variable a run may hold: in one of the six areas, at an offset and with a
// count the image can take.
bool JoinsRuns(const VariableConfig &variable)
{
    return IsKnownArea(variable.area) && variable.offset >= 0 && variable.count >= 0;
}

} // namespace

FetchedValues::FetchedValues(const Host &owner, const std::vector<bool> &wanted)
    : host(owner), startsAt(size_t(owner.variableCount()), -1)
{
    const std::vector<qint32> &order = host.fetchOrder;
    std::vector<qint32> members;
    QByteArray piece;
    size_t next = 0;
    while (next < order.size()) {
        const qint32 first = order[next++];
        if (!wanted[size_t(first)])
            continue;
        const VariableConfig &lead = host.variable(first);
        qint64 end = lead.offset + BytesOf(lead);
        members.assign(1, first);
        // A run goes on over variables that begin inside it (or right after
        // it) in the same station and area, word for word, and as long as it
        // stays short; the first one always counts. Any other variable is a
        // run of its own.
        const bool joinable = JoinsRuns(lead);
        for (; joinable && next < order.size(); ++next) {
            const qint32 index = order[next];
            const VariableConfig &variable = host.variable(index);
            if (!wanted[size_t(index)])
                continue;
            if (!continuesRun(lead, variable, &end))
                break;
            members.push_back(index);
        }
        const qint64 bytes = end - lead.offset;
        const qint32 count =
            members.size() == 1 ? lead.count : qint32(IsBitArea(lead.area) ? bytes : bytes / 2);
        if (!host.fetch(first, &piece, count))
            continue;
        const qint32 base = qint32(fetched.size());
        fetched.append(piece);
        for (qint32 index : members)
            startsAt[size_t(index)] = base + (host.variable(index).offset - lead.offset);
    }
}

// Whether `variable` extends the run that `lead` began and that reaches up to
// `*end`; if so, `*end` moves to the end of the two.
bool FetchedValues::continuesRun(const VariableConfig &lead, const VariableConfig &variable,
                                 qint64 *end) const
{
    const qint64 reach = qMax(*end, variable.offset + BytesOf(variable));
    const bool joins = JoinsRuns(variable) && host.stationOf(variable) == host.stationOf(lead) &&
                       variable.area == lead.area && variable.offset <= *end &&
                       (IsBitArea(lead.area) || (variable.offset - lead.offset) % 2 == 0) &&
                       reach - lead.offset <= RunBytes;
    if (joins)
        *end = reach;
    return joins;
}

bool FetchedValues::data(qint32 index, QByteArray *hostData) const
{
    const qint32 at = startsAt[size_t(index)];
    if (at < 0)
        return false;
    const qint32 bytes = qint32(qMax<qint64>(0, BytesOf(host.variable(index))));
    hostData->resize(bytes);
    std::memcpy(hostData->data(), fetched.constData() + at, size_t(bytes));
    return true;
}

} // namespace host
