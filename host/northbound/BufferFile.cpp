/*
 * Turns the unsent records of a ForwardStore into lines of text and back, so that they outlive the
 * program. SaveRecords() drains the store through RecordJson(), one compact JSON object a line;
 * LoadRecords() reads the lines through RecordOf(), pushes them back in the same order and removes
 * the file. Nothing here locks the store, so the caller must be its only user meanwhile.
 */
#include "BufferFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace host {

namespace {

QJsonObject RecordJson(const HostConfig &config, const Record &record)
{
    QJsonArray changes;
    for (const Change &change : record.changes) {
        QJsonArray numbers;
        for (double number : change.state.numbers)
            numbers.append(number);
        changes.append(
            QJsonObject{{QStringLiteral("name"), config.variables.at(change.variable).name},
                        {QStringLiteral("known"), change.state.valueKnown},
                        {QStringLiteral("numbers"), numbers},
                        {QStringLiteral("quality"), qint32(change.state.quality)},
                        {QStringLiteral("code"), change.state.qualityCode},
                        {QStringLiteral("lastGood"), double(change.state.lastGoodUtcMs)}});
    }
    return QJsonObject{{QStringLiteral("station"), record.station},
                       {QStringLiteral("time"), double(record.timeMs)},
                       {QStringLiteral("changes"), changes}};
}

// A record as history (no session): every change of a variable still there.
Record RecordOf(const HostConfig &config, const QJsonObject &object)
{
    // Kind and session are not in the file and keep their defaults; it is session -1 that makes
    // the sender treat the record as history.
    Record record;
    record.station = object.value(QStringLiteral("station")).toInt();
    record.timeMs = qint64(object.value(QStringLiteral("time")).toDouble());
    for (const QJsonValue &item : object.value(QStringLiteral("changes")).toArray()) {
        const QJsonObject change = item.toObject();
        const QString name = change.value(QStringLiteral("name")).toString();
        qint32 index = -1;
        for (qint32 i = 0; i < config.variables.size() && index < 0; ++i)
            index = config.variables.at(i).name == name ? i : -1;
        // A missing or non-numeric quality becomes -1 and fails the range check below, so the cast
        // to Quality gets only values from Good to NeverRead.
        const qint32 quality = change.value(QStringLiteral("quality")).toInt(-1);
        // A variable since moved to another station is dropped too, because the record names a
        // single station for all its changes.
        if (index < 0 || StationOf(config, config.variables.at(index)) != record.station ||
            quality < qint32(Quality::Good) || quality > qint32(Quality::NeverRead))
            continue;
        Reading reading;
        reading.valueKnown = change.value(QStringLiteral("known")).toBool();
        for (const QJsonValue &number : change.value(QStringLiteral("numbers")).toArray())
            reading.numbers.append(number.toDouble());
        reading.quality = static_cast<Quality>(quality);
        reading.qualityCode = change.value(QStringLiteral("code")).toInt();
        reading.lastGoodUtcMs = qint64(change.value(QStringLiteral("lastGood")).toDouble());
        record.changes.push_back(Change{index, reading});
    }
    return record;
}

} // namespace

bool SaveRecords(const QString &path, const HostConfig &config, ForwardStore *store, QString *error)
{
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed save
    // leaves an older file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Records leave the store as they are written, so a failed commit() leaves it empty and the
    // caller can only report the loss.
    for (; !store->empty(); store->pop())
        file.write(
            QJsonDocument(RecordJson(config, store->front())).toJson(QJsonDocument::Compact) +
            '\n');
    if (!file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

qint64 LoadRecords(const QString &path, const HostConfig &config, ForwardStore *store,
                   QSet<qint32> *stations, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return -1;
    }
    qint64 changes = 0;
    while (!file.atEnd()) {
        const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
        if (!line.isObject())
            continue; // a line cut short: the rest is still good
        Record record = RecordOf(config, line.object());
        changes += qint64(record.changes.size());
        // A record whose variables have all been left out must not mark its station as known or
        // take a place in the store.
        if (record.changes.empty())
            continue;
        stations->insert(record.station);
        store->push(std::move(record));
    }
    file.close();
    // Removed only after the last line is read. When that fails the records are in the store all
    // the same, and only the result says -1.
    if (!file.remove()) {
        *error = QStringLiteral("%1: %2 (its changes would be sent again at the next start)")
                     .arg(path, file.errorString());
        return -1;
    }
    return changes;
}

} // namespace host
