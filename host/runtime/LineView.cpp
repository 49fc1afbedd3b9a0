#include "LineView.h"

#include "ModbusAddress.h"
#include "Status.h"
#include "Values.h"

#include <QDateTime>

namespace host {

namespace {

// Rates are counted over at least this long, and samples are kept no closer
// than RateStepNs, so that a viewer asked a thousand times a second keeps a
// short history.
constexpr qint64 RateWindowNs = 1000 * NsPerMs;
constexpr qint64 RateStepNs = 100 * NsPerMs;
// The line's counters: over the last few seconds (RecentRates), never over
// less than a second.
constexpr qint64 CounterWindowNs = 5000 * NsPerMs;
constexpr qint64 ShortestRateSpanNs = 1000 * NsPerMs;

double PerSecond(quint64 before, quint64 now, qint64 spanNs)
{
    return double(now - before) * 1e9 / double(spanNs);
}

// The quality of a variable whose reads are in `state`, with `cycles` passes
// of the cyclic list completed: the last completed one is number cycles-1
// (counted from 0), and a good read in it or later is fresh.
Quality QualityOf(bool online, const ReadState &state, quint64 cycles)
{
    if (!online)
        return Quality::Good;
    if (state.readFailed || state.unconfirmedWrite)
        return Quality::Failed;
    if (!state.read)
        return Quality::NeverRead;
    return state.goodPass + 1 < cycles ? Quality::Stale : Quality::Good;
}

qint64 EndOf(const VariableConfig &variable)
{
    return variable.offset + qint64(variable.count) * (IsBitArea(variable.area) ? 1 : 2);
}

// Whether a write under way covers part of the variable: the driver's image
// took it when it was queued, before the PLC confirmed it.
bool BeingWritten(const Host &host, qint32 index, const std::vector<qint32> &writing)
{
    const VariableConfig &variable = host.variable(index);
    for (qint32 written : writing) {
        const VariableConfig &target = host.variable(written);
        if (host.station(written) == host.station(index) && target.area == variable.area &&
            target.offset < EndOf(variable) && variable.offset < EndOf(target))
            return true;
    }
    return false;
}

QString Seconds(qint64 ms)
{
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

} // namespace

QString QualityName(Quality quality)
{
    switch (quality) {
    case Quality::Good:
        return QStringLiteral("good");
    case Quality::Stale:
        return QStringLiteral("stale");
    case Quality::Failed:
        return QStringLiteral("failed");
    case Quality::NeverRead:
        break;
    }
    return QStringLiteral("never read");
}

bool ReadingChanged(const VariableView &before, const VariableView &now)
{
    return before.quality != now.quality || before.status != now.status ||
           before.valueText != now.valueText || before.numbers != now.numbers;
}

QString QualityNote(const VariableView &variable)
{
    switch (variable.quality) {
    case Quality::Good:
        return QString();
    case Quality::Stale:
        if (variable.writePending)
            return QStringLiteral("being written, not yet confirmed");
        return QStringLiteral("stale %1").arg(Seconds(variable.ageMs));
    case Quality::Failed:
        if (variable.unconfirmedWrite)
            return QStringLiteral("failed: a write to it was not confirmed");
        return variable.ageMs < 0
                   ? QStringLiteral("failed, never read")
                   : QStringLiteral("failed, last good %1 ago").arg(Seconds(variable.ageMs));
    case Quality::NeverRead:
        break;
    }
    return QStringLiteral("never read");
}

qint32 QualityCode(const VariableView &variable)
{
    switch (variable.quality) {
    case Quality::Good:
        return 192;
    case Quality::Stale:
        return 68;
    case Quality::Failed:
        return variable.ageMs < 0 ? 24 : 20;
    case Quality::NeverRead:
        break;
    }
    return 32;
}

CounterRates RatesOver(const Counters &before, const Counters &now, qint64 spanNs)
{
    CounterRates rates;
    if (spanNs < ShortestRateSpanNs)
        return rates;
    rates.cycles = PerSecond(before.cycles, now.cycles, spanNs);
    rates.exchanges = PerSecond(before.exchanges, now.exchanges, spanNs);
    rates.failures = PerSecond(before.failures, now.failures, spanNs);
    return rates;
}

// Readings are kept no closer than RateStepNs, so that a screen that looks
// a thousand times a second keeps a short history; the rates are counted
// from the newest one at least the window old.
CounterRates RecentRates::add(qint64 atNs, const Counters &counters)
{
    if (readings.empty() || atNs - readings.back().atNs >= RateStepNs)
        readings.push_back(Reading{atNs, counters});
    while (readings.size() > 1 && atNs - readings[1].atNs >= CounterWindowNs)
        readings.pop_front();
    return RatesOver(readings.front().counters, counters, atNs - readings.front().atNs);
}

LineViewer::LineViewer(const Host &viewed, const LineHealth &lineHealth)
    : host(viewed), health(lineHealth)
{
}

LineView LineViewer::take()
{
    LineView view;
    // The passes first: a read that lands while the snapshot is taken only
    // makes a value fresher than its quality says.
    view.counters = host.counters();
    view.cycles = view.counters.cycles;
    view.takenUtcMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 nowNs = host.now();
    view.rates = counterRates.add(nowNs, view.counters);
    view.total = health.total();
    view.blocks = host.blockCount();
    view.online = host.online();
    view.linkError = host.linkError();

    const qint32 count = host.variableCount();
    view.variables.resize(count);
    const std::vector<qint32> writing = host.writesPending();
    std::vector<bool> known(static_cast<size_t>(count));
    for (qint32 i = 0; i < count; ++i) {
        const VariableConfig &config = host.variable(i);
        VariableView &variable = view.variables[i];
        const ReadState state = host.readState(i);
        variable.name = config.name;
        variable.station = host.station(i);
        variable.area = config.area;
        variable.areaName = AreaName(config.area);
        variable.address = config.address;
        variable.table = TableText(TableOfArea(config.area));
        variable.base = config.base;
        variable.number = ModbusNumber(config.area, config.offset) + config.base;
        variable.addressText = host.addressText(i);
        variable.format = FormatName(config.format);
        variable.count = config.count;
        variable.status = state.status;
        variable.statusText = StatusWithReason(state.status, health.reason(i));
        variable.quality = QualityOf(view.online, state, view.cycles);
        variable.writePending = view.online && BeingWritten(host, i, writing);
        if (variable.writePending && variable.quality == Quality::Good)
            variable.quality = Quality::Stale;
        variable.unconfirmedWrite = view.online && state.unconfirmedWrite;
        if (view.online && state.read) {
            variable.ageMs = qMax<qint64>(0, nowNs - state.goodNs) / NsPerMs;
            variable.lastGoodUtcMs = view.takenUtcMs - variable.ageMs;
        }
        known[size_t(i)] = !view.online || state.read;
    }
    const FetchedValues fetched(host, known);
    QByteArray data;
    for (qint32 i = 0; i < count; ++i) {
        const VariableConfig &config = host.variable(i);
        VariableView &variable = view.variables[i];
        if (!known[size_t(i)]) {
            variable.valueText = QStringLiteral("-");
            continue;
        }
        variable.valueKnown = true;
        if (!fetched.data(i, &data)) {
            variable.valueText = QStringLiteral("?");
            continue;
        }
        variable.numbers =
            DecodeNumbers(data, config.area, config.count, config.format, config.order);
        variable.valueText =
            FormatValues(data, config.area, config.count, config.format, config.order);
    }

    const QMap<qint32, StationHealth> healthOf = health.stations();
    std::map<qint32, StationView> stations;
    for (auto it = healthOf.begin(); it != healthOf.end(); ++it) {
        StationView &station = stations[it.key()];
        station.station = it.key();
        station.health = it.value();
        station.lastGoodMsAgo = MsSinceGood(it.value());
    }
    for (const StationReport &report : host.stations()) {
        StationView &station = stations[report.station];
        station.station = report.station;
        station.state = report.state;
        station.backOffMs = report.backOffNs / NsPerMs;
        station.nextProbeMs = report.nextProbeInNs / NsPerMs;
    }
    for (const auto &entry : stations)
        view.stations.append(entry.second);
    rate(nowNs, view.stations);
    return view;
}

// The rates against the newest sample that is at least a second old (or the
// oldest there is, while the viewer is younger than that).
void LineViewer::rate(qint64 nowNs, QVector<StationView> &stations)
{
    if (history.empty() || nowNs - history.back().atNs >= RateStepNs) {
        Sample sample{nowNs, {}};
        for (const StationView &station : stations)
            sample.stations[station.station] = station.health;
        history.push_back(std::move(sample));
    }
    while (history.size() > 1 && nowNs - history[1].atNs >= RateWindowNs)
        history.pop_front();
    const Sample &base = history.front();
    const double seconds = double(nowNs - base.atNs) / 1e9;
    if (nowNs - base.atNs < RateWindowNs)
        return;
    for (StationView &station : stations) {
        const auto was = base.stations.find(station.station);
        const StationHealth before = was == base.stations.end() ? StationHealth() : was->second;
        station.requestsPerSecond = double(station.health.requests - before.requests) / seconds;
        station.goodPerSecond = double(station.health.good - before.good) / seconds;
    }
}

} // namespace host
