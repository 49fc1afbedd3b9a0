/*
 * Turns the running line into numbered states that many readers can share, and into JSON for them.
 * A background thread waits for a poll cycle or a timeout, takes a view, feeds the trends and
 * swaps in a new state under the lock. Readers get a shared pointer, so a state they hold stays
 * valid after newer ones replace it. A client needs a full snapshot first, then deltas between two
 * states, which refer to variables by their index in that snapshot.
 */
#include "LineSampler.h"

#include "runtime/Status.h"
#include "runtime/Values.h"

#include <chrono>

namespace host {

namespace {

constexpr qint64 MinIntervalMs = 100; // at most ten states a second
constexpr qint32 MaxWaitMs = 500;     // ... and at least two
constexpr qint32 TrendPoints = 3600;  // per trend series
// An hour in milliseconds; TrendPoints spread over it come to one point a second.
constexpr qint64 TrendSpanMs = 3600 * 1000;

// A value a trend can show: a single unit, or one 32-bit value.
bool IsOneNumber(const VariableConfig &variable)
{
    // The count here is in units, so a wide value takes two: a wide format with count 2 is one
    // number, while count 4 is two numbers and gets no trend.
    return variable.count == 1 || (IsWideFormat(variable.format) && variable.count == 2);
}

// "holding registers 10..11": the address as a PLC's manual writes it.
QString ManualAddress(const VariableView &variable, bool wide)
{
    // The view's count is in values, unlike the configured one, so a wide value covers two units:
    // number 10 with count 1 gives 10..11, with count 3 it gives 10..15.
    const qint32 units = wide ? variable.count * 2 : variable.count;
    if (units <= 1)
        return QStringLiteral("%1 %2").arg(variable.table).arg(variable.number);
    // The table's plural: "coils", "holding registers", "discrete inputs".
    QString tables = variable.table;
    if (!tables.endsWith(QLatin1Char('s')))
        tables += QLatin1Char('s');
    return QStringLiteral("%1 %2..%3")
        .arg(tables)
        .arg(variable.number)
        .arg(variable.number + units - 1);
}

QJsonObject ReadingJson(const VariableView &variable)
{
    QJsonObject object;
    object.insert(QStringLiteral("value"), variable.valueText);
    // Readings with several numbers, or none, carry only their text, so a client must expect
    // "number" to be absent.
    if (variable.numbers.size() == 1) // one unit, or one 32-bit value
        object.insert(QStringLiteral("number"), variable.numbers.first());
    object.insert(QStringLiteral("status"), variable.status);
    object.insert(QStringLiteral("statusText"), variable.statusText);
    object.insert(QStringLiteral("quality"), QualityName(variable.quality));
    // A negative time means there is no good read to report, and the key is left out. Millisecond
    // times fit a double exactly, since it holds integers up to 2^53.
    if (variable.lastGoodUtcMs >= 0)
        object.insert(QStringLiteral("lastGoodMs"), double(variable.lastGoodUtcMs));
    return object;
}

QJsonArray StationsJson(const LineView &view)
{
    QJsonArray stations;
    for (const StationView &station : view.stations) {
        const StationHealth &counts = station.health;
        QJsonObject entry;
        entry.insert(QStringLiteral("station"), station.station);
        entry.insert(QStringLiteral("state"), StationStateText(station.state));
        // The back-off times are sent in this state only, so their absence is normal for other
        // stations.
        if (station.state == StationState::BackedOff) {
            entry.insert(QStringLiteral("backOffMs"), double(station.backOffMs));
            entry.insert(QStringLiteral("nextProbeMs"), double(station.nextProbeMs));
        }
        entry.insert(QStringLiteral("requests"), double(counts.requests));
        entry.insert(QStringLiteral("replies"), double(counts.replies));
        entry.insert(QStringLiteral("good"), double(counts.good));
        entry.insert(QStringLiteral("timeouts"), double(counts.timeouts));
        entry.insert(QStringLiteral("lateReplies"), double(counts.lateReplies));
        entry.insert(QStringLiteral("staleReplies"), double(counts.staleReplies));
        entry.insert(QStringLiteral("crcErrors"), double(counts.crcErrors));
        entry.insert(QStringLiteral("lengthErrors"), double(counts.lengthErrors));
        entry.insert(QStringLiteral("exceptions"), double(counts.exceptions));
        entry.insert(QStringLiteral("wrongReplies"), double(counts.wrongReplies));
        entry.insert(QStringLiteral("retries"), double(counts.retries));
        entry.insert(QStringLiteral("giveUps"), double(counts.giveUps));
        entry.insert(QStringLiteral("lossPercent"), counts.lossPercent());
        // A negative rate or age means no figure is available. Leaving the key out keeps that
        // apart from a real zero.
        if (station.requestsPerSecond >= 0)
            entry.insert(QStringLiteral("requestsPerSecond"), station.requestsPerSecond);
        if (station.lastGoodMsAgo >= 0)
            entry.insert(QStringLiteral("lastGoodMsAgo"), double(station.lastGoodMsAgo));
        stations.append(entry);
    }
    return stations;
}

QJsonObject CountersJson(const LineView &view)
{
    const Counters &counters = view.counters;
    QJsonObject object;
    object.insert(QStringLiteral("cycles"), double(view.cycles));
    object.insert(QStringLiteral("exchanges"), double(counters.exchanges));
    object.insert(QStringLiteral("retries"), double(counters.retries));
    object.insert(QStringLiteral("failures"), double(counters.failures));
    object.insert(QStringLiteral("skipped"), double(counters.skipped));
    object.insert(QStringLiteral("driverCycles"), double(counters.driverCycles));
    object.insert(QStringLiteral("timeouts"), double(view.total.timeouts));
    object.insert(QStringLiteral("lateReplies"), double(view.total.lateReplies));
    object.insert(QStringLiteral("crcErrors"), double(view.total.crcErrors));
    object.insert(QStringLiteral("exceptions"), double(view.total.exceptions));
    object.insert(QStringLiteral("blocks"), view.blocks);
    double perSecond = 0;
    // A station without a rate holds a negative number, which would lower the sum; it counts as
    // zero instead. Rates of 4, -1 and 2.5 give 6.5.
    for (const StationView &station : view.stations)
        perSecond += qMax(0.0, station.requestsPerSecond);
    object.insert(QStringLiteral("requestsPerSecond"), perSecond);
    if (!view.linkError.isEmpty())
        object.insert(QStringLiteral("linkError"), view.linkError);
    return object;
}

// The view carries its format as a name, so it is turned back into the enum first. An unknown name
// counts as not wide.
bool IsWideFormatName(const QString &name)
{
    DisplayFormat format = DisplayFormat::Dec;
    return FormatFromName(name, &format) && IsWideFormat(format);
}

} // namespace

// Hands out trend series in variable order, until TrendedVariables are used up; the rest keep -1.
// With a single value, a block and another single value, seriesOf becomes 0, -1, 1. The state
// starts as an empty object, so current() has something to return even before start().
LineSampler::LineSampler(Host &line, const LineHealth &health, TraceFeed &feed)
    : host(line), trace(feed), viewer(line, health),
      trends(TrendedVariables, TrendPoints, TrendSpanMs), state(std::make_shared<LineState>())
{
    seriesOf.fill(-1, host.variableCount());
    qint32 next = 0;
    for (qint32 i = 0; i < host.variableCount() && next < TrendedVariables; ++i) {
        if (IsOneNumber(host.variable(i)))
            seriesOf[i] = next++;
    }
}

// The thread uses this object, and destroying a std::thread that is still joinable ends the
// program, so it has to be joined first.
LineSampler::~LineSampler()
{
    stop();
}

// Takes state 0 on the caller's thread, so a real view is ready when this returns. It must come
// before the thread starts, because sample() uses viewer and trends without a lock.
void LineSampler::start()
{
    std::shared_ptr<const LineState> first = sample(0);
    {
        std::lock_guard<std::mutex> guard(lock);
        state = std::move(first);
    }
    thread = std::thread([this] { run(); });
}

// Can be called again, or without start(): join is skipped when there is no thread. The flag is
// set under the lock so that a waiter cannot miss it between its test and its sleep. The lock is
// released before the join because run() needs it to see the flag. run() tests the flag only after
// waitForCycle returns, so the join can last as long as that wait.
void LineSampler::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopRequested = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

bool LineSampler::stopping() const
{
    std::lock_guard<std::mutex> guard(lock);
    return stopRequested;
}

std::shared_ptr<const LineState> LineSampler::current() const
{
    std::lock_guard<std::mutex> guard(lock);
    return state;
}

// Returns the current state in every case, also after a timeout or a stop, so the caller must
// compare versions to learn whether it is newer. The predicate is tested before sleeping, so a
// state that is already newer returns at once.
std::shared_ptr<const LineState> LineSampler::waitNewer(quint64 version, qint32 timeoutMs) const
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                     [&] { return stopRequested || state->version > version; });
    return state;
}

// Needs no lock: the constructor fills seriesOf before the thread exists, and it is only read
// afterwards.
qint32 LineSampler::trendSeries(qint32 variable) const
{
    return variable >= 0 && variable < seriesOf.size() ? seriesOf.at(variable) : -1;
}

void LineSampler::run()
{
    quint64 seenCycles = host.counters().cycles;
    quint64 version = 0;
    auto lastSample = std::chrono::steady_clock::now();
    for (;;) {
        // Returns after a new cycle or after MaxWaitMs, so states keep coming when the line
        // completes no cycles.
        seenCycles = host.waitForCycle(seenCycles, MaxWaitMs);
        {
            // Holds back fast cycles: one that ends 30 ms after the last sample waits another 70
            // ms, one after 250 ms goes straight on. Waiting on the condition variable rather than
            // sleeping lets stop() cut this short. The flag is tested even when the time has
            // already passed.
            std::unique_lock<std::mutex> guard(lock);
            if (changed.wait_until(guard, lastSample + std::chrono::milliseconds(MinIntervalMs),
                                   [&] { return stopRequested; }))
                return;
        }
        // Noted before the work, so the time spent sampling counts towards the interval.
        lastSample = std::chrono::steady_clock::now();
        trace.compose();
        // Built outside the lock, so readers are not held up while the view is taken. Versions
        // from here start at 1, after the 0 of start().
        std::shared_ptr<LineState> next = sample(++version);
        {
            std::lock_guard<std::mutex> guard(lock);
            state = std::move(next);
        }
        changed.notify_all();
    }
}

// Only one thread may be in here at a time, as it changes trends and uses viewer unlocked. A point
// without a last good time falls back to the time of the view.
std::shared_ptr<LineState> LineSampler::sample(quint64 version)
{
    auto next = std::make_shared<LineState>();
    next->version = version;
    next->view = viewer.take();
    // The view's index is used for seriesOf too, so the view must list the variables in the host's
    // order and hold no more of them than at construction.
    for (qint32 i = 0; i < next->view.variables.size(); ++i) {
        const VariableView &variable = next->view.variables.at(i);
        // A trend shows the values the PLC gave, at the time it gave them.
        if (seriesOf.at(i) >= 0 && variable.quality == Quality::Good && !variable.numbers.isEmpty())
            trends.add(seriesOf.at(i),
                       variable.lastGoodUtcMs >= 0 ? variable.lastGoodUtcMs : next->view.takenUtcMs,
                       variable.numbers.first());
    }
    return next;
}

// The full picture for a new client. Names, addresses and formats are sent only here, and a
// variable's place in the array is the index that deltas use. When the view is offline, input
// areas are marked writable too.
QJsonObject SnapshotJson(const LineSampler &sampler, const LineState &state)
{
    const LineView &view = state.view;
    QJsonArray variables;
    for (qint32 i = 0; i < view.variables.size(); ++i) {
        const VariableView &variable = view.variables.at(i);
        const bool wide = IsWideFormatName(variable.format);
        QJsonObject entry = ReadingJson(variable);
        entry.insert(QStringLiteral("name"), variable.name);
        entry.insert(QStringLiteral("station"), variable.station);
        entry.insert(QStringLiteral("address"),
                     QStringLiteral("%1 %2").arg(variable.areaName, variable.address));
        entry.insert(QStringLiteral("manual"), ManualAddress(variable, wide));
        entry.insert(QStringLiteral("format"), variable.format);
        entry.insert(QStringLiteral("count"), variable.count);
        entry.insert(QStringLiteral("bits"), IsBitArea(variable.area));
        // Modbus has no function that writes the input areas.
        entry.insert(QStringLiteral("writable"),
                     !view.online || (variable.area != AreaIX && variable.area != AreaIW));
        entry.insert(QStringLiteral("trend"), sampler.trendSeries(i) >= 0);
        variables.append(entry);
    }
    QJsonObject object;
    object.insert(QStringLiteral("version"), double(state.version));
    object.insert(QStringLiteral("timeMs"), double(view.takenUtcMs));
    object.insert(QStringLiteral("online"), view.online);
    object.insert(QStringLiteral("variables"), variables);
    object.insert(QStringLiteral("stations"), StationsJson(view));
    object.insert(QStringLiteral("counters"), CountersJson(view));
    return object;
}

// Sends full readings only for variables that changed. Those read again with the same result are
// packed into runs that carry just the new time.
QJsonObject DeltaJson(const LineState &before, const LineState &after)
{
    const QVector<VariableView> &was = before.view.variables;
    const QVector<VariableView> &now = after.view.variables;
    QJsonObject variables;
    QJsonArray refreshed; // [first, last, time of the read] of each run read again
    qint32 runStart = -1;
    qint64 runTime = -1;
    // Goes one step past the end, where nothing counts as read again, so that a run reaching the
    // last variable is closed too.
    for (qint32 i = 0; i <= now.size(); ++i) {
        const bool both = i < now.size() && i < was.size();
        // A variable the earlier state did not have counts as changed, so its reading is sent.
        const bool changed = i < now.size() && (!both || ReadingChanged(was.at(i), now.at(i)));
        const bool again = both && !changed && now.at(i).lastGoodUtcMs != was.at(i).lastGoodUtcMs;
        const qint64 time = again ? now.at(i).lastGoodUtcMs : -1;
        // Closing comes before opening, so one step can end a run and start the next when only the
        // time differs. If 0 to 2 were read again at 1000 and 3 at 1200, this gives [0, 2, 1000]
        // and [3, 3, 1200].
        if (runStart >= 0 && (!again || time != runTime)) {
            refreshed.append(QJsonArray{runStart, i - 1, double(runTime)});
            runStart = -1;
        }
        if (again && runStart < 0) {
            runStart = i;
            runTime = time;
        }
        if (changed)
            variables.insert(QString::number(i), ReadingJson(now.at(i)));
    }
    QJsonObject object;
    object.insert(QStringLiteral("version"), double(after.version));
    object.insert(QStringLiteral("timeMs"), double(after.view.takenUtcMs));
    object.insert(QStringLiteral("variables"), variables);
    if (!refreshed.isEmpty())
        object.insert(QStringLiteral("refreshed"), refreshed);
    // Compared as finished JSON, so one different figure sends the whole array again; a missing
    // key means nothing changed.
    const QJsonArray stations = StationsJson(after.view);
    if (stations != StationsJson(before.view))
        object.insert(QStringLiteral("stations"), stations);
    const QJsonObject counters = CountersJson(after.view);
    if (counters != CountersJson(before.view))
        object.insert(QStringLiteral("counters"), counters);
    return object;
}

} // namespace host
