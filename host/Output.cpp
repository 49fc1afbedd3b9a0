#include "Output.h"

#include "Status.h"
#include "Values.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace host {

namespace {

// Online, the image holds zeros for what was never read: those show as
// unknown ("-", null), not as the PLC's value 0.
bool valueKnown(Host &host, qint32 index)
{
    return !host.online() || host.hasBeenRead(index);
}

QJsonValue valuesJson(Host &host, qint32 index)
{
    const VariableConfig &variable = host.variable(index);
    QByteArray data;
    QJsonArray values;
    if (!valueKnown(host, index))
        return QJsonValue::Null;
    if (!host.fetch(index, &data))
        return values;
    for (double value :
         decodeNumbers(data, variable.area, variable.count, variable.format, variable.order))
        values.append(value);
    return values;
}

QString valueText(Host &host, qint32 index, QByteArray &data)
{
    const VariableConfig &variable = host.variable(index);
    if (!valueKnown(host, index))
        return QStringLiteral("-");
    if (!host.fetch(index, &data))
        return QStringLiteral("?");
    return formatValues(data, variable.area, variable.count, variable.format, variable.order);
}

QString stationText(const StationReport &station)
{
    QString text =
        QStringLiteral("station %1 %2").arg(station.station).arg(stationStateText(station.state));
    if (station.state == StationState::BackedOff)
        text +=
            QStringLiteral(", probe in %1 s").arg(double(station.nextProbeInNs) / 1e9, 0, 'f', 1);
    return text;
}

QJsonArray stationsJson(Host &host)
{
    QJsonArray stations;
    for (const StationReport &station : host.stations()) {
        QJsonObject entry;
        entry.insert(QStringLiteral("station"), station.station);
        entry.insert(QStringLiteral("state"), stationStateText(station.state));
        if (station.state == StationState::BackedOff)
            entry.insert(QStringLiteral("nextProbeMs"), double(station.nextProbeInNs / nsPerMs));
        stations.append(entry);
    }
    return stations;
}

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject outcomeJson(const Outcome &outcome, const ReplyDiagnosis &reason)
{
    QJsonObject object;
    object.insert(QStringLiteral("state"), ticketStateText(outcome.state));
    object.insert(QStringLiteral("status"), outcome.status);
    object.insert(QStringLiteral("statusText"), statusWithReason(outcome.status, reason));
    return object;
}

QJsonObject healthJson(const StationHealth &station)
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
    const qint64 ago = msSinceGood(station);
    if (ago >= 0)
        object.insert(QStringLiteral("lastGoodMsAgo"), double(ago));
    return object;
}

} // namespace

QString countersText(const Counters &counters, const StationHealth &total)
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

QString renderTable(Host &host, const LineHealth &health, const QString &linkName)
{
    QStringList rows;
    const QString linkError = host.linkError();
    rows.append(QStringLiteral("vantrell-host  %1  %2 poll blocks  %3")
                    .arg(linkError.isEmpty() ? linkName : linkError)
                    .arg(host.blockCount())
                    .arg(countersText(host.counters(), health.total())));
    QStringList stations;
    for (const StationReport &station : host.stations())
        stations.append(stationText(station));
    if (!stations.isEmpty())
        rows.append(stations.join(QStringLiteral("  ")));
    const QMap<qint32, StationHealth> healthOf = health.stations();
    for (auto it = healthOf.begin(); it != healthOf.end(); ++it)
        rows.append(stationHealthText(it.key(), it.value()));
    rows.append(QStringLiteral("%1 %2 %3 %4")
                    .arg(QStringLiteral("NAME"), -16)
                    .arg(QStringLiteral("ADDRESS"), -32)
                    .arg(QStringLiteral("STATUS"), -12)
                    .arg(QStringLiteral("VALUE")));
    QByteArray data;
    for (qint32 i = 0; i < host.variableCount(); ++i) {
        const VariableConfig &variable = host.variable(i);
        const QString value = valueText(host, i, data);
        rows.append(QStringLiteral("%1 %2 %3 %4")
                        .arg(variable.name, -16)
                        .arg(describeAddress(variable.area, variable.offset, variable.base), -32)
                        .arg(statusWithReason(host.lastStatus(i), health.reason(i)), -12)
                        .arg(value));
    }
    return rows.join(QLatin1Char('\n'));
}

QByteArray cycleJson(Host &host, const LineHealth &health, quint64 cycle)
{
    const Counters counters = host.counters();
    QJsonObject variables;
    for (qint32 i = 0; i < host.variableCount(); ++i) {
        QJsonObject entry;
        const VariableConfig &variable = host.variable(i);
        entry.insert(QStringLiteral("address"),
                     describeAddress(variable.area, variable.offset, variable.base));
        entry.insert(QStringLiteral("values"), valuesJson(host, i));
        entry.insert(QStringLiteral("status"), host.lastStatus(i));
        entry.insert(QStringLiteral("statusText"),
                     statusWithReason(host.lastStatus(i), health.reason(i)));
        variables.insert(variable.name, entry);
    }
    QJsonObject healthOf;
    const QMap<qint32, StationHealth> perStation = health.stations();
    for (auto it = perStation.begin(); it != perStation.end(); ++it)
        healthOf.insert(QString::number(it.key()), healthJson(it.value()));
    QJsonObject object;
    object.insert(QStringLiteral("cycle"), double(cycle));
    object.insert(QStringLiteral("timestamp"),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("exchanges"), double(counters.exchanges));
    object.insert(QStringLiteral("retries"), double(counters.retries));
    object.insert(QStringLiteral("failures"), double(counters.failures));
    object.insert(QStringLiteral("skipped"), double(counters.skipped));
    object.insert(QStringLiteral("driverCycles"), double(counters.driverCycles));
    object.insert(QStringLiteral("stations"), stationsJson(host));
    object.insert(QStringLiteral("health"), healthOf);
    const QString linkError = host.linkError();
    if (!linkError.isEmpty())
        object.insert(QStringLiteral("linkError"), linkError);
    object.insert(QStringLiteral("variables"), variables);
    return line(object);
}

QByteArray writeJson(const QString &name, const QString &value, const Outcome &outcome,
                     const ReplyDiagnosis &reason)
{
    QJsonObject object = outcomeJson(outcome, reason);
    object.insert(QStringLiteral("write"), name);
    object.insert(QStringLiteral("value"), value);
    return line(object);
}

QByteArray readJson(Host &host, qint32 index, const Outcome &outcome, const ReplyDiagnosis &reason)
{
    QJsonObject object = outcomeJson(outcome, reason);
    object.insert(QStringLiteral("read"), host.variable(index).name);
    object.insert(QStringLiteral("values"), valuesJson(host, index));
    return line(object);
}

} // namespace host
