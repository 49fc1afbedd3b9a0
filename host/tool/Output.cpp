#include "Output.h"

#include "runtime/Status.h"
#include "runtime/Values.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <vector>

namespace host {

namespace {

// Online, the image holds zeros for what was never read: those show as
// unknown ("-", null), not as the PLC's value 0.
bool ValueKnown(Host &host, qint32 index)
{
    return !host.online() || host.hasBeenRead(index);
}

// Whose values a table shows: every variable's value known.
std::vector<bool> KnownValues(Host &host)
{
    std::vector<bool> known(size_t(host.variableCount()));
    for (qint32 i = 0; i < host.variableCount(); ++i)
        known[size_t(i)] = ValueKnown(host, i);
    return known;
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

QString ValueText(const VariableConfig &variable, bool known, bool fetched, const QByteArray &data)
{
    if (!known)
        return QStringLiteral("-");
    if (!fetched)
        return QStringLiteral("?");
    return FormatValues(data, variable.area, variable.count, variable.format, variable.order);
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

void AppendRow(QString &text, const QString &name, const QString &address, const QString &status,
               const QString &value)
{
    AppendCell(text, name, 16);
    AppendCell(text, address, 32);
    AppendCell(text, status, 12);
    text += value;
}

QString StationText(const StationReport &station)
{
    QString text =
        QStringLiteral("station %1 %2").arg(station.station).arg(StationStateText(station.state));
    if (station.state == StationState::BackedOff)
        text +=
            QStringLiteral(", probe in %1 s").arg(double(station.nextProbeInNs) / 1e9, 0, 'f', 1);
    return text;
}

QJsonArray StationsJson(Host &host)
{
    QJsonArray stations;
    for (const StationReport &station : host.stations()) {
        QJsonObject entry;
        entry.insert(QStringLiteral("station"), station.station);
        entry.insert(QStringLiteral("state"), StationStateText(station.state));
        if (station.state == StationState::BackedOff)
            entry.insert(QStringLiteral("nextProbeMs"), double(station.nextProbeInNs / NsPerMs));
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
    const qint64 ago = MsSinceGood(station);
    if (ago >= 0)
        object.insert(QStringLiteral("lastGoodMsAgo"), double(ago));
    return object;
}

} // namespace

QString CountersText(const Counters &counters, const StationHealth &total)
{
    return QStringLiteral("cycles %1  exchanges %2  retries %3  failures %4  skipped %5  "
                          "driverCycles %6  exceptions %7")
        .arg(counters.cycles)
        .arg(counters.exchanges)
        .arg(counters.retries)
        .arg(counters.failures)
        .arg(counters.skipped)
        .arg(counters.driverCycles)
        .arg(total.exceptions);
}

QString RenderTable(Host &host, const LineHealth &health, const QString &linkName)
{
    QStringList rows;
    const QString linkError = host.linkError();
    rows.append(QStringLiteral("vantrell-host  %1  %2 poll blocks  %3")
                    .arg(linkError.isEmpty() ? linkName : linkError)
                    .arg(host.blockCount())
                    .arg(CountersText(host.counters(), health.total())));
    QStringList stations;
    for (const StationReport &station : host.stations())
        stations.append(StationText(station));
    if (!stations.isEmpty())
        rows.append(stations.join(QStringLiteral("  ")));
    const QMap<qint32, StationHealth> healthOf = health.stations();
    for (auto it = healthOf.begin(); it != healthOf.end(); ++it)
        rows.append(StationHealthText(it.key(), it.value()));
    QString text = rows.join(QLatin1Char('\n'));
    text += QLatin1Char('\n');
    AppendRow(text, QStringLiteral("NAME"), QStringLiteral("ADDRESS"), QStringLiteral("STATUS"),
              QStringLiteral("VALUE"));
    const std::vector<bool> known = KnownValues(host);
    const FetchedValues fetched(host, known);
    QByteArray data;
    // Neighbouring rows mostly share their status: its text is made once.
    qint32 status = 0;
    qint32 reason = 0;
    QString statusCell;
    for (qint32 i = 0; i < host.variableCount(); ++i) {
        const VariableConfig &variable = host.variable(i);
        const ReplyDiagnosis diagnosis = health.reason(i);
        if (i == 0 || host.lastStatus(i) != status || diagnosis.packed() != reason) {
            status = host.lastStatus(i);
            reason = diagnosis.packed();
            statusCell = StatusWithReason(status, diagnosis);
        }
        text += QLatin1Char('\n');
        AppendRow(text, variable.name, host.addressText(i), statusCell,
                  ValueText(variable, known[size_t(i)], fetched.data(i, &data), data));
    }
    return text;
}

QByteArray CycleJson(Host &host, const LineHealth &health, quint64 cycle)
{
    const Counters counters = host.counters();
    const std::vector<bool> known = KnownValues(host);
    const FetchedValues fetched(host, known);
    QByteArray data;
    QJsonObject variables;
    for (qint32 i = 0; i < host.variableCount(); ++i) {
        QJsonObject entry;
        const VariableConfig &variable = host.variable(i);
        entry.insert(QStringLiteral("address"), host.addressText(i));
        const bool got = fetched.data(i, &data);
        entry.insert(QStringLiteral("values"), ValuesJson(variable, known[size_t(i)], got, data));
        entry.insert(QStringLiteral("status"), host.lastStatus(i));
        entry.insert(QStringLiteral("statusText"),
                     StatusWithReason(host.lastStatus(i), health.reason(i)));
        variables.insert(variable.name, entry);
    }
    QJsonObject healthOf;
    const QMap<qint32, StationHealth> perStation = health.stations();
    for (auto it = perStation.begin(); it != perStation.end(); ++it)
        healthOf.insert(QString::number(it.key()), HealthJson(it.value()));
    QJsonObject object;
    object.insert(QStringLiteral("cycle"), double(cycle));
    object.insert(QStringLiteral("timestamp"),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("exchanges"), double(counters.exchanges));
    object.insert(QStringLiteral("retries"), double(counters.retries));
    object.insert(QStringLiteral("failures"), double(counters.failures));
    object.insert(QStringLiteral("skipped"), double(counters.skipped));
    object.insert(QStringLiteral("driverCycles"), double(counters.driverCycles));
    object.insert(QStringLiteral("stations"), StationsJson(host));
    object.insert(QStringLiteral("health"), healthOf);
    const QString linkError = host.linkError();
    if (!linkError.isEmpty())
        object.insert(QStringLiteral("linkError"), linkError);
    object.insert(QStringLiteral("variables"), variables);
    return Line(object);
}

QByteArray WriteJson(const QString &name, const QString &value, const Outcome &outcome,
                     const ReplyDiagnosis &reason)
{
    QJsonObject object = OutcomeJson(outcome, reason);
    object.insert(QStringLiteral("write"), name);
    object.insert(QStringLiteral("value"), value);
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
