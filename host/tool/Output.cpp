#include "Output.h"

#include "runtime/ModbusAddress.h"
#include "runtime/Status.h"
#include "runtime/Values.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace host {

namespace {

// Online, the image holds zeros for what was never read: those show as
// unknown ("-", null), not as the PLC's value 0.
bool ValueKnown(Host &host, qint32 index)
{
    return !host.online() || host.hasBeenRead(index);
}

// The values of a fetched variable; none (empty) for one the driver gave
// nothing for, null for one not known.
QJsonValue ValuesJson(const VariableConfig &variable, bool known, bool fetched,
                      const QByteArray &data)
{
    QJsonArray values;
    if (!known)
        return QJsonValue::Null;
    if (!fetched)
        return values;
    for (double value :
         DecodeNumbers(data, variable.area, variable.count, variable.format, variable.order))
        values.append(value);
    return values;
}

constexpr qint32 NameWidth = 16;
constexpr qint32 AddressWidth = 32;
constexpr qint32 StatusWidth = 12;
constexpr qint32 StationWidth = 3; // "247"
// Above this many values a variable shows as rows of registers.
constexpr qint32 MostValuesInOneRow = 8;
const QChar Ellipsis(0x2026);

// The text cut to the width, its end replaced by an ellipsis, so that a cut
// is never read as the whole.
QString Elided(const QString &text, qint32 width)
{
    if (text.size() <= width)
        return text;
    return width < 1 ? QString() : text.left(width - 1) + Ellipsis;
}

// Where a line of the header that is too wide breaks: at the last gap
// between its items (two spaces: "cycles 120 (9.8/s)  exchanges ...") that
// fits, so that a count keeps its name and rate; else at the last space
// that fits; -1 at neither.
qint32 BreakAt(const QString &line, qint32 width, qint32 indent)
{
    const qint32 gap = static_cast<qint32>(line.lastIndexOf(QStringLiteral("  "), width));
    if (gap > indent)
        return gap;
    const qint32 space = static_cast<qint32>(line.lastIndexOf(QLatin1Char(' '), width));
    return space > indent ? space : -1;
}

// A line of the header broken into lines of the width, the continuation
// indented; a word wider than the width is cut.
QStringList Wrapped(const QString &text, qint32 width)
{
    const QString indent(2, QLatin1Char(' '));
    QStringList lines;
    QString rest = text;
    while (rest.size() > width) {
        const qint32 space = BreakAt(rest, width, static_cast<qint32>(indent.size()));
        if (space < 0)
            break;
        lines.append(rest.left(space).trimmed());
        rest = indent + rest.mid(space).trimmed();
    }
    lines.append(Elided(rest, width));
    return lines;
}

// A column of the table: the cell, padded to its width (a wider one pushes
// the rest along), and a space.
void AppendCell(QString &text, const QString &cell, qint32 width)
{
    text += cell;
    if (cell.size() < width)
        text.resize(text.size() + width - cell.size(), QLatin1Char(' '));
    text += QLatin1Char(' ');
}

// A row of the table; a status longer than its column is cut, so that the
// values stay in theirs. A table of several stations has a column for the
// station (empty `station`: none).
QString Row(const QString &name, const QString &station, const QString &address,
            const QString &status, const QString &value)
{
    QString text;
    AppendCell(text, name, NameWidth);
    if (!station.isEmpty())
        AppendCell(text, station, StationWidth);
    AppendCell(text, address, AddressWidth);
    AppendCell(text, Elided(status, StatusWidth), StatusWidth);
    return text + value;
}

// The variable's values one by one as the row shows them; empty when none
// is known.
QStringList ValueTexts(const VariableView &variable)
{
    QStringList texts;
    if (IsBitArea(variable.area)) {
        for (double number : variable.numbers)
            texts.append(QString::number(qint32(number)));
        return texts;
    }
    texts = variable.valueText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return texts.size() == variable.numbers.size() ? texts : QStringList();
}

// Registers (or bits) per value: a 32-bit format takes two.
qint32 UnitsPerValue(const VariableView &variable)
{
    DisplayFormat format = DisplayFormat::Dec;
    return !IsBitArea(variable.area) && FormatFromName(variable.format, &format) &&
                   IsWideFormat(format)
               ? 2
               : 1;
}

// Rows of registers under the variable's row, each labelled with the
// number of its first register as the PLC's manual counts it; as many
// values to a row (a power of two) as the width takes.
QStringList RegisterRows(const VariableView &variable, const QStringList &values, qint32 width)
{
    const qint32 units = UnitsPerValue(variable);
    const qint32 lastNumber = variable.number + (values.size() - 1) * units;
    const qint32 labelWidth = static_cast<qint32>(QString::number(lastNumber).size());
    qint32 valueWidth = 1;
    for (const QString &value : values)
        valueWidth = qMax(valueWidth, static_cast<qint32>(value.size()));
    const qint32 prefix = NameWidth + 1 + labelWidth + 2;
    qint32 perRow = 16;
    while (perRow > 1 && prefix + perRow * (valueWidth + 1) - 1 > width)
        perRow /= 2;
    QStringList rows;
    for (qint32 first = 0; first < values.size(); first += perRow) {
        QString row(NameWidth + 1, QLatin1Char(' '));
        row += QString::number(variable.number + first * units).rightJustified(labelWidth) +
               QLatin1Char(' ');
        for (qint32 i = first; i < qMin(first + perRow, static_cast<qint32>(values.size())); ++i)
            row += QLatin1Char(' ') + values[i].rightJustified(valueWidth);
        rows.append(row);
    }
    return rows;
}

// The variable's row, and its registers' rows where its values are many,
// do not fit the width, or the layout asks for them; its station in a
// column of its own when byStation.
QStringList VariableRows(const VariableView &variable, const TableShape &shape, bool byStation)
{
    const QString station = byStation ? QString::number(variable.station) : QString();
    const QString note = variable.valueKnown ? QualityNote(variable) : QString();
    const QString noted =
        note.isEmpty() ? QString() : QStringLiteral("  (") + note + QLatin1Char(')');
    const QString line = Row(variable.name, station, variable.addressText, variable.statusText,
                             variable.valueText + noted);
    const QStringList values = ValueTexts(variable);
    const bool rows =
        !values.isEmpty() && (shape.layout == TableLayout::Registers ||
                              values.size() > MostValuesInOneRow || line.size() > shape.width);
    if (!rows)
        return QStringList{line};
    QStringList lines{Row(variable.name, station, variable.addressText, variable.statusText,
                          (values.size() == 1 ? QStringLiteral("1 value")
                                              : QStringLiteral("%1 values").arg(values.size())) +
                              noted)};
    lines += RegisterRows(variable, values, shape.width);
    return lines;
}

// "9.8/s"; a rate above zero that would round to 0.0 is "<0.1/s", so that
// a failure now and then is not shown as none.
QString Rate(double perSecond)
{
    if (perSecond > 0 && perSecond < 0.05)
        return QStringLiteral("<0.1/s");
    return QStringLiteral("%1/s").arg(perSecond, 0, 'f', 1);
}

// "cycles 120 (9.8/s)", or "cycles 120" while the rate is not known.
QString CountWithRate(const char *name, quint64 count, double perSecond)
{
    const QString text = QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(count);
    return perSecond < 0 ? text : text + QStringLiteral(" (") + Rate(perSecond) + QLatin1Char(')');
}

QString StationText(const StationView &station)
{
    QString text =
        QStringLiteral("station %1 %2").arg(station.station).arg(StationStateText(station.state));
    if (station.state == StationState::BackedOff)
        text += QStringLiteral(", probe in %1 s").arg(double(station.nextProbeMs) / 1e3, 0, 'f', 1);
    else if (station.goodPerSecond >= 0)
        text += QStringLiteral(", %1 good").arg(Rate(station.goodPerSecond));
    return text;
}

// A number, or null while it is not known (-1).
QJsonValue Known(double value)
{
    return value < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QJsonArray StationsJson(const LineView &view)
{
    QJsonArray stations;
    for (const StationView &station : view.stations) {
        QJsonObject entry;
        entry.insert(QStringLiteral("station"), station.station);
        entry.insert(QStringLiteral("state"), StationStateText(station.state));
        if (station.state == StationState::BackedOff) {
            entry.insert(QStringLiteral("nextProbeMs"), double(station.nextProbeMs));
            entry.insert(QStringLiteral("backOffMs"), double(station.backOffMs));
        }
        entry.insert(QStringLiteral("requestsPerSecond"), Known(station.requestsPerSecond));
        entry.insert(QStringLiteral("goodPerSecond"), Known(station.goodPerSecond));
        stations.append(entry);
    }
    return stations;
}

QByteArray Line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject OutcomeJson(const Outcome &outcome, const ReplyDiagnosis &reason)
{
    QJsonObject object;
    object.insert(QStringLiteral("state"), TicketStateText(outcome.state));
    object.insert(QStringLiteral("status"), outcome.status);
    object.insert(QStringLiteral("statusText"), StatusWithReason(outcome.status, reason));
    return object;
}

QJsonObject HealthJson(const StationHealth &station)
{
    QJsonObject object;
    object.insert(QStringLiteral("requests"), double(station.requests));
    object.insert(QStringLiteral("replies"), double(station.replies));
    object.insert(QStringLiteral("timeouts"), double(station.timeouts));
    object.insert(QStringLiteral("crcErrors"), double(station.crcErrors));
    object.insert(QStringLiteral("lengthErrors"), double(station.lengthErrors));
    object.insert(QStringLiteral("exceptions"), double(station.exceptions));
    object.insert(QStringLiteral("wrongReplies"), double(station.wrongReplies));
    object.insert(QStringLiteral("retries"), double(station.retries));
    object.insert(QStringLiteral("giveUps"), double(station.giveUps));
    object.insert(QStringLiteral("good"), double(station.good));
    object.insert(QStringLiteral("lateReplies"), double(station.lateReplies));
    object.insert(QStringLiteral("staleReplies"), double(station.staleReplies));
    object.insert(QStringLiteral("longestLateMs"), double(station.longestLateMs));
    const qint64 ago = MsSinceGood(station);
    if (ago >= 0)
        object.insert(QStringLiteral("lastGoodMsAgo"), double(ago));
    return object;
}

} // namespace

// The counts an engineer reads: the host's own cycles and exchanges and what
// failed, the first three with their rates where known. The driver's
// cycleDone count is for scripts (--json).
QString CountersText(const Counters &counters, const StationHealth &total,
                     const CounterRates &rates)
{
    return QStringLiteral("%1  %2  retries %3  %4  skipped %5  exceptions %6")
        .arg(CountWithRate("cycles", counters.cycles, rates.cycles),
             CountWithRate("exchanges", counters.exchanges, rates.exchanges))
        .arg(counters.retries)
        .arg(CountWithRate("failures", counters.failures, rates.failures))
        .arg(counters.skipped)
        .arg(total.exceptions);
}

QString RenderTable(const LineView &view, const QString &linkName, const TableShape &shape)
{
    QStringList rows;
    // The link and the counts on lines of their own, each broken to the
    // width, so that a narrow terminal does not wrap them.
    rows += Wrapped(QStringLiteral("vantrell-host  %1  %2 poll blocks")
                        .arg(view.linkError.isEmpty() ? linkName : view.linkError)
                        .arg(view.blocks),
                    shape.width);
    rows += Wrapped(CountersText(view.counters, view.total, view.rates), shape.width);
    QStringList stations;
    for (const StationView &station : view.stations)
        stations.append(StationText(station));
    if (!stations.isEmpty())
        rows += Wrapped(stations.join(QStringLiteral("  ")), shape.width);
    for (const StationView &station : view.stations) {
        if (station.health.requests > 0)
            rows += Wrapped(StationHealthText(station.station, station.health), shape.width);
    }
    // Variables of several stations may share an address: the station tells
    // them apart.
    const bool byStation = std::any_of(
        view.variables.begin(), view.variables.end(), [&view](const VariableView &variable) {
            return variable.station != view.variables.first().station;
        });
    rows.append(Row(QStringLiteral("NAME"), byStation ? QStringLiteral("STN") : QString(),
                    QStringLiteral("ADDRESS"), QStringLiteral("STATUS"), QStringLiteral("VALUE")));
    for (const VariableView &variable : view.variables)
        rows += VariableRows(variable, shape, byStation);
    // A row wider still (a long name, a very narrow terminal) is cut rather
    // than wrapped into the next.
    for (QString &row : rows)
        row = Elided(row, shape.width);
    return rows.join(QLatin1Char('\n'));
}

// A variable's value with its quality as OPC and Sparkplug consumers take
// it: the quality by name and as the OPC DA quality word, the source time
// of the value (the end of its last good read, UTC milliseconds) and its
// age; a value that was never read has neither.
QJsonObject VariableJson(const VariableView &variable)
{
    QJsonObject entry;
    entry.insert(QStringLiteral("address"), variable.addressText);
    if (!variable.valueKnown) {
        entry.insert(QStringLiteral("values"), QJsonValue::Null);
    } else {
        QJsonArray values;
        for (double value : variable.numbers)
            values.append(value);
        entry.insert(QStringLiteral("values"), values);
    }
    entry.insert(QStringLiteral("status"), variable.status);
    entry.insert(QStringLiteral("statusText"), variable.statusText);
    entry.insert(QStringLiteral("quality"), QualityName(variable.quality));
    entry.insert(QStringLiteral("qualityCode"), QualityCode(variable));
    entry.insert(QStringLiteral("timestamp"), Known(double(variable.lastGoodUtcMs)));
    entry.insert(QStringLiteral("ageMs"), Known(double(variable.ageMs)));
    return entry;
}

QByteArray CycleJson(const LineView &view, quint64 cycle)
{
    QJsonObject variables;
    for (const VariableView &variable : view.variables)
        variables.insert(variable.name, VariableJson(variable));
    QJsonObject healthOf;
    for (const StationView &station : view.stations) {
        if (station.health.requests > 0)
            healthOf.insert(QString::number(station.station), HealthJson(station.health));
    }
    QJsonObject object;
    object.insert(QStringLiteral("cycle"), double(cycle));
    object.insert(
        QStringLiteral("timestamp"),
        QDateTime::fromMSecsSinceEpoch(view.takenUtcMs, Qt::UTC).toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("exchanges"), double(view.counters.exchanges));
    object.insert(QStringLiteral("retries"), double(view.counters.retries));
    object.insert(QStringLiteral("failures"), double(view.counters.failures));
    object.insert(QStringLiteral("skipped"), double(view.counters.skipped));
    object.insert(QStringLiteral("driverCycles"), double(view.counters.driverCycles));
    object.insert(QStringLiteral("cyclesPerSecond"), Known(view.rates.cycles));
    object.insert(QStringLiteral("exchangesPerSecond"), Known(view.rates.exchanges));
    object.insert(QStringLiteral("failuresPerSecond"), Known(view.rates.failures));
    object.insert(QStringLiteral("stations"), StationsJson(view));
    object.insert(QStringLiteral("health"), healthOf);
    if (!view.linkError.isEmpty())
        object.insert(QStringLiteral("linkError"), view.linkError);
    object.insert(QStringLiteral("variables"), variables);
    return Line(object);
}

namespace {

// Neighbouring requests of a write with the same confirmation, as runs of
// Modbus numbers.
struct RequestRun {
    qint64 first;
    qint64 last;
    bool confirmed;
};

QVector<RequestRun> RequestRuns(const VariableConfig &variable, const Outcome &outcome)
{
    QVector<RequestRun> runs;
    for (const WriteChunk &chunk : outcome.chunks) {
        const qint64 first = qint64(ModbusNumber(variable.area, chunk.address)) + variable.base;
        const qint64 last = first + chunk.count - 1;
        if (!runs.isEmpty() && runs.last().confirmed == chunk.confirmed &&
            runs.last().last + 1 == first)
            runs.last().last = last;
        else
            runs.append(RequestRun{first, last, chunk.confirmed});
    }
    return runs;
}

QString RunText(const RequestRun &run)
{
    return run.first == run.last ? QString::number(run.first)
                                 : QStringLiteral("%1..%2").arg(run.first).arg(run.last);
}

bool ListsRequests(const Outcome &outcome)
{
    return outcome.state != TicketState::Done && outcome.chunks.size() > 1;
}

} // namespace

QString WriteRequestsText(const VariableConfig &variable, const Outcome &outcome)
{
    if (!ListsRequests(outcome))
        return QString();
    qint32 confirmed = 0;
    for (const WriteChunk &chunk : outcome.chunks)
        confirmed += chunk.confirmed ? 1 : 0;
    QStringList yes;
    QStringList no;
    for (const RequestRun &run : RequestRuns(variable, outcome))
        (run.confirmed ? yes : no).append(RunText(run));
    const QString table = TableText(TableOfArea(variable.area), true);
    QString text = QStringLiteral("%1 of %2 requests confirmed by the PLC")
                       .arg(confirmed)
                       .arg(outcome.chunks.size());
    if (!yes.isEmpty())
        text += QStringLiteral(": %1 %2").arg(table, yes.join(QStringLiteral(", ")));
    if (!no.isEmpty())
        text += QStringLiteral("; not confirmed: %1%2")
                    .arg(yes.isEmpty() ? table + QLatin1Char(' ') : QString(),
                         no.join(QStringLiteral(", ")));
    return text;
}

QByteArray WriteJson(const VariableConfig &variable, const QString &value, const Outcome &outcome,
                     const ReplyDiagnosis &reason, bool broadcast)
{
    QJsonObject object = OutcomeJson(outcome, reason);
    object.insert(QStringLiteral("write"), variable.name);
    object.insert(QStringLiteral("value"), value);
    if (broadcast)
        object.insert(QStringLiteral("broadcast"), true);
    if (ListsRequests(outcome)) {
        QJsonArray requests;
        for (const RequestRun &run : RequestRuns(variable, outcome)) {
            QJsonObject entry;
            entry.insert(QStringLiteral("first"), double(run.first));
            entry.insert(QStringLiteral("last"), double(run.last));
            entry.insert(QStringLiteral("confirmed"), run.confirmed);
            requests.append(entry);
        }
        object.insert(QStringLiteral("requests"), requests);
    }
    return Line(object);
}

QByteArray ReadJson(Host &host, qint32 index, const Outcome &outcome, const ReplyDiagnosis &reason)
{
    QJsonObject object = OutcomeJson(outcome, reason);
    QByteArray data;
    const bool known = ValueKnown(host, index);
    const bool fetched = known && host.fetch(index, &data);
    object.insert(QStringLiteral("read"), host.variable(index).name);
    object.insert(QStringLiteral("values"), ValuesJson(host.variable(index), known, fetched, data));
    return Line(object);
}

} // namespace host
