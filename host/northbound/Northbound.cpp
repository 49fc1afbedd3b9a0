/*
 * Publishes the line's variables to an MQTT broker, as Sparkplug or plain JSON, and passes on
 * writes that arrive from it. One thread, run(), drives it: each pass serves the connection,
 * handles queued commands, samples the line when due, and sends the resulting records from the
 * store while a connection is live. The client's callbacks only set flags, count or queue
 * messages, and run() acts on them after loop() returns. The mutex guards the stopping flag and
 * the counters; the other working state belongs to run() from the moment start() launches it until
 * stop() has joined it.
 */
#include "Northbound.h"

#include "BufferFile.h"
#include "SparkplugPayload.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace host {

namespace {

// Messages handed to the connection and not yet written out: past this the
// changes wait in the store, so that a broker that stops reading holds
// only a bounded amount of memory in the client library.
constexpr qint64 MaxInFlight = 256;
// Reconnection attempts, doubling from the first to the last.
constexpr qint64 FirstRetryMs = 250;
// Delays run 250, 500, 1000, 2000, 4000 ms and stay there until a connection is accepted.
constexpr qint64 LastRetryMs = 4000;
// How long a clean stop waits for its goodbye to be written.
constexpr qint64 GoodbyeMs = 2000;
constexpr size_t RememberedIds = 1024;

// Deadlines and retries are counted on this clock; WallMs() gives the times that are published.
qint64 NowMs()
{
    return MonotonicNowNs() / NsPerMs;
}

qint64 WallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QByteArray Compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A command's number as a value of the variable's format, for the parser
// of --write: an integer type takes integers only.
bool ValueText(const VariableConfig &variable, const CommandMetric &metric, QString *text)
{
    if (!metric.number)
        return false;
    const MetricType type = TypeOf(variable);
    // A float is written with 17 significant digits, enough to get the same double back from the
    // text.
    if (type == MetricType::Float) {
        *text = QString::number(metric.value, 'g', 17);
        return true;
    }
    // As 32-bit two's complement, -5 arrives as 4294967291; the casts below make it -5 again
    // before the check for whole numbers.
    double value = metric.value;
    // Signed types travel as their two's complement in 32 bits.
    if (metric.integer && (type == MetricType::Int16 || type == MetricType::Int32))
        value = double(qint32(quint32(metric.raw)));
    if (std::floor(value) != value)
        return false;
    *text = QString::number(qint64(value));
    return true;
}

} // namespace

Northbound::Northbound(Host &lineHost, const HostConfig &lineConfig, const LineHealth &lineHealth,
                       const NorthboundSettings &given, std::function<void(const QString &)> say)
    : host(lineHost), config(lineConfig), health(lineHealth), settings(given), log(std::move(say)),
      viewer(lineHost, lineHealth), detector(lineConfig), store(given.bufferValues)
{
}

Northbound::~Northbound()
{
    stop();
}

// False only when the client cannot be set up. A broker that is away is no failure here, since
// connecting is left to run(); nor is an unreadable buffer file, which is only logged.
bool Northbound::start(QString *error)
{
    MqttClient::Callbacks callbacks;
    // Runs inside loop(): it only notes the answer, and run() then calls cameOnline() or
    // wentOffline().
    callbacks.connected = [this](bool accepted, const QString &reason) {
        connecting = false;
        if (accepted)
            onlineNow = true;
        else
            lostReason = reason; // e.g. Connection Refused: not authorised.
    };
    callbacks.disconnected = [this](const QString &reason) {
        connecting = false;
        // A refused connection has said why already.
        if (lostReason.isEmpty())
            lostReason = reason.isEmpty() ? QStringLiteral("connection lost") : reason;
    };
    // Held at 0, since cameOnline() zeroes the count and a report for a message of an earlier
    // connection may still come in.
    callbacks.published = [this] { inFlight = qMax<qint64>(0, inFlight - 1); };
    // Commands are handled once loop() has returned: the library holds its
    // locks around its callbacks, and answering publishes.
    callbacks.message = [this](const QByteArray &topic, const QByteArray &payload, bool retained) {
        arrived.push_back({topic, payload, retained});
    };
    client.reset(new MqttClient(settings, callbacks));
    if (!client->prepare(error))
        return false;
    // Done after prepare(), so that a refused set-up leaves the file in place, and before the
    // thread starts, so that store and known need no lock.
    if (!settings.bufferFile.isEmpty()) {
        QString problem;
        // Their stations are born at the first connection, so that their
        // history has a device to go to.
        const qint64 kept = LoadRecords(settings.bufferFile, config, &store, &known, &problem);
        if (kept < 0)
            log(QStringLiteral("mqtt.bufferFile %1").arg(problem));
        else if (kept > 0)
            log(QStringLiteral("mqtt: %1 changes of the last run from %2, to be sent as history")
                    .arg(kept)
                    .arg(settings.bufferFile));
    }
    writer.reset(new WriteRunner(host, config, health));
    thread = std::thread([this] { run(); });
    return true;
}

// Ends the thread and waits for it; a second call, or one without a successful start(), returns at
// once. The destructor relies on that after an explicit stop().
void Northbound::stop()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (stopping || !thread.joinable())
            return;
        stopping = true;
    }
    // Notified and joined without the mutex: run() needs it to see stopping, so holding it through
    // join() would lock both up.
    wake.notify_all();
    thread.join();
    // Only after the join, as run() takes results from the writer until it ends.
    writer.reset();
}

// Callable from another thread: buffered and dropped are copies that run() makes at the start of
// each pass, so they may lag the store by one pass.
NorthboundCounters Northbound::counters() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return totals;
}

// The order within a pass matters: coming online precedes the commands, a lost connection is
// settled before sampling so that new records get the right session, and births go out before
// forward() sends changes that refer to them.
void Northbound::run()
{
    for (;;) {
        {
            // Held only for this block: publish() takes the same mutex later in the pass, and the
            // break releases it before sayGoodbye().
            std::unique_lock<std::mutex> lock(mutex);
            totals.buffered = store.changes();
            totals.dropped = store.dropped();
            if (stopping)
                break;
            if (!connecting && !live) {
                // Nothing to serve: wait for the next sample or attempt.
                const qint64 until = qMin(nextSampleMs, nextAttemptMs) - NowMs();
                // A sample due in 400 ms and an attempt in 120 give 120, capped to 50; the pass
                // then finds nothing due and waits again.
                if (until > 0)
                    wake.wait_for(lock, std::chrono::milliseconds(qMin<qint64>(until, 50)));
            }
        }
        const qint64 now = NowMs();
        connectIfDue(now);
        if (connecting || live) {
            // Until the next sample (traffic ends it sooner): the thread
            // wakes no more often than it samples, and a stop waits at
            // most one interval for it.
            const qint32 slice = qint32(qBound<qint64>(0, nextSampleMs - now, settings.intervalMs));
            // A callback may have given the precise reason during loop(); the general one is used
            // only when there is none.
            if (!client->loop(slice) && lostReason.isEmpty())
                lostReason = QStringLiteral("connection lost");
        }
        if (connecting && !onlineNow && NowMs() > connectDeadlineMs)
            lostReason = QStringLiteral("no answer to the connection request");
        if (onlineNow)
            cameOnline();
        for (const Incoming &message : arrived)
            onMessage(message.topic, message.payload, message.retained);
        arrived.clear();
        if (!lostReason.isEmpty())
            wentOffline(lostReason, NowMs());
        if (NowMs() >= nextSampleMs) {
            // Counted from now, not from the missed time, so a long pass is followed by one sample
            // and not by a burst.
            nextSampleMs = NowMs() + settings.intervalMs;
            sample();
            noteDrops();
        }
        // A flag, so several requests in one pass give a single set of births; one still pending
        // when the connection drops waits for the next.
        if (live && rebirthAsked) {
            rebirthAsked = false;
            sendBirths();
        }
        if (live) {
            // Finished writes are answered ahead of queued changes; while offline they are not
            // taken from the writer.
            for (const WriteDone &done : writer->takeDone())
                answer(done);
            forward();
        }
    }
    // The goodbye needs the connection; what is still in the store then goes to the file, unsent.
    sayGoodbye();
    keepForNextRun();
}

void Northbound::keepForNextRun()
{
    if (settings.bufferFile.isEmpty() || store.empty())
        return;
    const qint64 changes = store.changes();
    QString problem;
    if (SaveRecords(settings.bufferFile, config, &store, &problem))
        log(QStringLiteral("mqtt: %1 changes not yet published kept in %2 for the next run")
                .arg(changes)
                .arg(settings.bufferFile));
    else
        log(QStringLiteral("mqtt.bufferFile %1: %2 changes lost").arg(problem).arg(changes));
}

void Northbound::connectIfDue(qint64 nowMs)
{
    if (live || connecting || nowMs < nextAttemptMs)
        return;
    // Each connection is a new session of the edge node: its will is the
    // death certificate of its own bdSeq.
    bdSeq = (bdSeq + 1) % 256;
    // The broker publishes this by itself when the connection breaks. The JSON one is retained, so
    // that it replaces the retained "online" of sendBirths(); the Sparkplug one is not.
    const QByteArray willTopic = settings.scheme == TopicScheme::Sparkplug
                                     ? sparkplugTopic("NDEATH")
                                     : (settings.prefix + QStringLiteral("/status")).toUtf8();
    const QByteArray will = settings.scheme == TopicScheme::Sparkplug
                                ? NodeDeathPayload(bdSeq, WallMs())
                                : QByteArray("offline");
    QString problem;
    if (client->connect(willTopic, will, settings.scheme == TopicScheme::Json, &problem)) {
        connecting = true;
        // The broker gets one keep-alive period to answer: 30 s gives 30000 ms.
        connectDeadlineMs = nowMs + 1000 * qint64(settings.keepAliveS);
        return;
    }
    wentOffline(problem, nowMs);
}

void Northbound::cameOnline()
{
    onlineNow = false;
    live = true;
    retryDelayMs = 0;
    ++session;
    inFlight = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++totals.connections;
    }
    if (!lastProblem.isEmpty() || session == 0)
        log(QStringLiteral("mqtt: connected to %1").arg(settings.url));
    lastProblem.clear();
    if (settings.scheme == TopicScheme::Sparkplug) {
        client->subscribe(sparkplugTopic("NCMD"), 0);
        client->subscribe(sparkplugTopic("DCMD") + "/+", 0);
    } else {
        client->subscribe((settings.prefix + QStringLiteral("/+/+/set")).toUtf8(), 0);
    }
    // Births come before anything in the store, because Sparkplug history is sent only for devices
    // born in this session.
    sendBirths();
}

// The reason is a copy: it is often lostReason, which is cleared here.
void Northbound::wentOffline(QString reason, qint64 nowMs)
{
    lostReason.clear();
    if (live || connecting)
        client->disconnect();
    live = false;
    connecting = false;
    onlineNow = false;
    // Every device must be born again in the next session; an empty set also tells sendBirths()
    // that this is not a rebirth.
    born.clear();
    retryDelayMs = retryDelayMs == 0 ? FirstRetryMs : qMin(retryDelayMs * 2, LastRetryMs);
    nextAttemptMs = nowMs + retryDelayMs;
    const QString problem =
        QStringLiteral("mqtt: %1: %2; changes are kept until it is back").arg(settings.url, reason);
    // A broker that stays away gives one log line, not one per attempt, as long as the reason is
    // the same.
    if (problem != lastProblem)
        log(problem);
    lastProblem = problem;
}

// Runs with or without a broker, so changes made while it is away collect in the store under
// session -1.
void Northbound::sample()
{
    const LineView now = viewer.take();
    for (Record &record : detector.compare(now, live ? session : -1)) {
        if (record.kind == RecordKind::Birth)
            known.insert(record.station);
        store.push(std::move(record));
    }
}

// Said once each time the buffer overflows, not at every change dropped.
void Northbound::noteDrops()
{
    if (store.empty())
        droppingSaid = false;
    if (droppingSaid || store.dropped() == droppedBefore)
        return;
    droppingSaid = true;
    droppedBefore = store.dropped();
    log(QStringLiteral("mqtt: %1 is not taking the changes: the buffer (mqtt.bufferValues %2) "
                       "is full, the oldest are dropped (%3 so far)")
            .arg(settings.url)
            .arg(settings.bufferValues)
            .arg(store.dropped()));
}

// The limit is checked between records: with 255 in flight, a JSON data record of 40 changes still
// goes out whole and makes 295.
void Northbound::forward()
{
    while (live && !store.empty() && inFlight < MaxInFlight) {
        send(store.front());
        store.pop();
    }
}

// Counts 0 to 255 and starts over. Called only while a message is being built, so a skipped record
// uses no number.
quint64 Northbound::nextSeq()
{
    const quint64 given = seq;
    seq = (seq + 1) % 256;
    return given;
}

// The births of a session: the node, then every station that has been
// alive, with what the line holds now. A station that has died meanwhile
// is born with its values stale, so that its history can follow, and then
// dies again (its death is queued behind the history).
void Northbound::sendBirths()
{
    // The last compared snapshot, not a fresh one: the next compare() then finds the changes made
    // since these births.
    const LineView &now = detector.last();
    const qint64 timeMs = WallMs();
    // The node's birth takes 0, and the messages that follow count on from there: 1, 2, and so on.
    seq = 0;
    if (settings.scheme == TopicScheme::Sparkplug)
        publish(sparkplugTopic("NBIRTH"), NodeBirthPayload(bdSeq, nextSeq(), timeMs), 0, false);
    else
        publish((settings.prefix + QStringLiteral("/status")).toUtf8(), "online", 1, true);
    const bool rebirth = !born.isEmpty();
    for (auto it = detector.stations().begin(); it != detector.stations().end(); ++it) {
        const qint32 station = it.key();
        if (!known.contains(station))
            continue;
        Record birth{RecordKind::Birth, station, session, timeMs, {}};
        for (qint32 index : it.value())
            birth.changes.push_back(Change{index, ReadingOf(now.variables.at(index))});
        send(birth);
        // On a rebirth the death goes out at once. After a new connection it waits in the store
        // behind the history, because Sparkplug history of a device no longer born would be
        // skipped.
        if (!detector.wasAlive(station) && !rebirth)
            store.push(Record{RecordKind::Death, station, session, timeMs, {}});
        else if (!detector.wasAlive(station))
            send(Record{RecordKind::Death, station, session, timeMs, {}});
    }
}

void Northbound::send(const Record &record)
{
    // In session 3, records of session 2 and those made offline with -1 are both history.
    const bool history = record.session != session;
    if (settings.scheme == TopicScheme::Sparkplug)
        sendSparkplug(record, history);
    else
        sendJson(record, history);
}

void Northbound::sendSparkplug(const Record &record, bool history)
{
    const qint32 station = record.station;
    if (history) {
        // Whatever the record was, consumers get it as history of a device
        // born in this session.
        if (born.contains(station) && !record.changes.empty())
            publish(sparkplugTopic("DDATA", station),
                    DeviceDataPayload(config, record.changes, true, nextSeq(), record.timeMs), 0,
                    false);
        return;
    }
    // Without a birth in this session, deaths and changes are passed over: Sparkplug consumers
    // know a device only from its birth.
    switch (record.kind) {
    case RecordKind::Birth:
        born.insert(station);
        publish(
            sparkplugTopic("DBIRTH", station),
            DeviceBirthPayload(config, record.changes, settings.writable, nextSeq(), record.timeMs),
            0, false);
        break;
    case RecordKind::Death:
        if (born.remove(station))
            publish(sparkplugTopic("DDEATH", station), DeviceDeathPayload(nextSeq(), record.timeMs),
                    0, false);
        break;
    case RecordKind::Data:
        if (born.contains(station))
            publish(sparkplugTopic("DDATA", station),
                    DeviceDataPayload(config, record.changes, false, nextSeq(), record.timeMs), 0,
                    false);
        break;
    }
}

void Northbound::sendJson(const Record &record, bool history)
{
    const qint32 station = record.station;
    // Births and deaths set the retained status and then go on to publish their values; a death
    // made by sendBirths() carries none and changes the status only.
    if (!history && record.kind != RecordKind::Data) {
        const bool alive = record.kind == RecordKind::Birth;
        if (alive)
            born.insert(station);
        else
            born.remove(station);
        publish(jsonTopic(station, QStringLiteral("status")), alive ? "alive" : "dead", 1, true);
    }
    for (const Change &change : record.changes) {
        const VariableConfig &variable = config.variables.at(change.variable);
        // History is not retained: the retained message is the newest value.
        publish(jsonTopic(station, variable.name), jsonValue(variable, change.state, history), 1,
                !history);
    }
}

void Northbound::publish(const QByteArray &topic, const QByteArray &payload, qint32 qos,
                         bool retain)
{
    if (!client->publish(topic, payload, qos, retain))
        return;
    ++inFlight;
    std::lock_guard<std::mutex> guard(mutex);
    ++totals.published;
}

QByteArray Northbound::sparkplugTopic(const char *type, qint32 station) const
{
    // Group plant, node line1, type DDATA and station 3 give spBv1.0/plant/DDATA/line1/station3;
    // for the node's own messages the device part is left out.
    QString topic =
        QStringLiteral("spBv1.0/%1/%2/%3").arg(settings.group, QLatin1String(type), settings.node);
    if (station > 0)
        topic += QLatin1Char('/') + deviceId(station);
    return topic.toUtf8();
}

QByteArray Northbound::jsonTopic(qint32 station, const QString &name) const
{
    // All places are filled in one step, so a %1 inside a variable's name stays as it is.
    return QStringLiteral("%1/%2/%3").arg(settings.prefix, deviceId(station), name).toUtf8();
}

QByteArray Northbound::jsonValue(const VariableConfig &variable, const Reading &state,
                                 bool historical) const
{
    QJsonObject object;
    QJsonValue value = QJsonValue::Null;
    // A variable of one value gives a bare number, one of several an array: 7 or [7,8,9]. An
    // unknown value stays null.
    if (state.valueKnown && !state.numbers.isEmpty() && ValueCount(variable) == 1) {
        value = state.numbers.first();
    } else if (state.valueKnown && !state.numbers.isEmpty()) {
        QJsonArray values;
        for (double number : state.numbers)
            values.append(number);
        value = values;
    }
    object.insert(QStringLiteral("value"), value);
    object.insert(QStringLiteral("quality"), QualityName(state.quality));
    object.insert(QStringLiteral("qualityCode"), state.qualityCode);
    if (state.lastGoodUtcMs > 0)
        object.insert(QStringLiteral("timestamp"),
                      QDateTime::fromMSecsSinceEpoch(state.lastGoodUtcMs, Qt::UTC)
                          .toString(Qt::ISODateWithMs));
    if (historical)
        object.insert(QStringLiteral("historical"), true);
    return Compact(object);
}

QString Northbound::deviceId(qint32 station) const
{
    return QStringLiteral("station%1").arg(station);
}

// Accepts only the exact text deviceId() makes: station07 reads as 7, but 7 gives station7, so the
// result is -1.
qint32 Northbound::stationOfDevice(const QString &device) const
{
    if (!device.startsWith(QLatin1String("station")))
        return -1;
    bool ok = false;
    const qint32 station = device.mid(7).toInt(&ok);
    return ok && detector.stations().contains(station) && deviceId(station) == device ? station
                                                                                      : -1;
}

qint32 Northbound::variableNamed(const QString &name) const
{
    for (qint32 i = 0; i < config.variables.size(); ++i) {
        if (config.variables.at(i).name == name)
            return i;
    }
    return -1;
}

void Northbound::onMessage(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    // A retained command would be carried out again at every connection.
    if (retained) {
        log(QStringLiteral("mqtt: %1: a retained command is not carried out")
                .arg(QString::fromUtf8(topic)));
        std::lock_guard<std::mutex> guard(mutex);
        ++totals.refused;
        return;
    }
    if (settings.scheme == TopicScheme::Json) {
        onJsonSet(topic, payload);
        return;
    }
    // A topic spBv1.0/group/NCMD/node has four parts, a DCMD a fifth for the device; other topics
    // are ignored.
    const QList<QByteArray> parts = topic.split('/');
    if (parts.size() == 4 && parts.at(2) == "NCMD")
        onNodeCommand(payload);
    else if (parts.size() == 5 && parts.at(2) == "DCMD")
        onDeviceCommand(stationOfDevice(QString::fromUtf8(parts.at(4))), payload);
}

void Northbound::onNodeCommand(const QByteArray &payload)
{
    std::vector<CommandMetric> metrics;
    if (!ReadCommand(payload, &metrics))
        return;
    for (const CommandMetric &metric : metrics) {
        if (metric.name == QLatin1String("Node Control/Rebirth") && metric.boolean &&
            metric.value != 0)
            rebirthAsked = true;
    }
}

// A DCMD names metrics of the device: a variable of one value by its name,
// the values of a variable of several as NAME/0, NAME/1, ... from the first
// (a write starts at the variable's first address).
void Northbound::onDeviceCommand(qint32 station, const QByteArray &payload)
{
    std::vector<CommandMetric> metrics;
    if (station < 0 || !ReadCommand(payload, &metrics)) {
        std::lock_guard<std::mutex> guard(mutex);
        ++totals.refused;
        return;
    }
    // Sorted by element, so the values come out in rising order however the command listed them,
    // and each variable gets one write at most.
    QMap<qint32, QMap<qint32, QString>> valuesOf; // variable -> element -> value text
    QMap<qint32, QString> problems;
    for (const CommandMetric &metric : metrics) {
        const qint32 slash = qint32(metric.name.lastIndexOf(QLatin1Char('/')));
        qint32 index = variableNamed(metric.name);
        qint32 element = 0;
        // The whole name is tried first, so a variable whose own name has a slash is still found.
        // Otherwise Temps/2 means element 2 of Temps, which must have at least three values.
        if (index < 0 && slash > 0) {
            bool ok = false;
            element = metric.name.mid(slash + 1).toInt(&ok);
            index = ok ? variableNamed(metric.name.left(slash)) : -1;
            if (index >= 0 && (ValueCount(config.variables.at(index)) == 1 || element < 0 ||
                               element >= ValueCount(config.variables.at(index))))
                index = -1;
        }
        if (index < 0 || StationOf(config, config.variables.at(index)) != station) {
            refuse(-1, QString(), QString(),
                   QStringLiteral("DCMD %1: no such metric on %2")
                       .arg(metric.name, deviceId(station)));
            continue;
        }
        QString text;
        // One bad value refuses the whole variable, not only its element.
        if (!ValueText(config.variables.at(index), metric, &text))
            problems.insert(index, QStringLiteral("%1: not a value of its type").arg(metric.name));
        valuesOf[index].insert(element, text);
    }
    for (auto it = valuesOf.begin(); it != valuesOf.end(); ++it) {
        const qint32 index = it.key();
        QStringList texts;
        for (auto value = it.value().begin(); value != it.value().end(); ++value) {
            // With elements 0, 1 and 3, texts holds two entries when 3 comes up, so the gap is
            // found. Elements 0 and 1 of a longer variable pass this check.
            if (value.key() != texts.size()) {
                problems.insert(index, QStringLiteral("the values must run from %1 without a gap")
                                           .arg(MetricName(config.variables.at(index), 0)));
                break;
            }
            texts.append(value.value());
        }
        const QString given = texts.join(QLatin1Char(','));
        WriteJob job;
        QString reason = problems.value(index);
        if (reason.isEmpty() && prepareWrite(index, given, &job, &reason) &&
            writer->queue(std::move(job)))
            continue;
        refuse(index, given, QString(),
               reason.isEmpty() ? QStringLiteral("too many writes waiting") : reason);
    }
}

// PREFIX/stationN/NAME/set: the values as --write takes them, as a JSON
// number, or {"value": number or [numbers] or "text", "id": "..."}; an id
// already carried out is answered, not written again.
void Northbound::onJsonSet(const QByteArray &topic, const QByteArray &payload)
{
    // Skips the prefix and its slash: plant/station3/Speed/set with prefix plant gives station3,
    // Speed and set.
    const QStringList parts =
        QString::fromUtf8(topic).mid(settings.prefix.size() + 1).split(QLatin1Char('/'));
    if (parts.size() != 3 || parts.at(2) != QLatin1String("set"))
        return;
    const qint32 station = stationOfDevice(parts.at(0));
    const qint32 index = variableNamed(parts.at(1));
    if (station < 0 || index < 0 || StationOf(config, config.variables.at(index)) != station) {
        refuse(-1, QString(), QString(),
               QStringLiteral("%1: no such variable").arg(QString::fromUtf8(topic)));
        return;
    }
    QString given = QString::fromUtf8(payload).trimmed();
    QString id;
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        // Taken through QVariant, so 7 and "7" are the same id.
        id = object.value(QStringLiteral("id")).toVariant().toString();
        const QJsonValue value = object.value(QStringLiteral("value"));
        QStringList texts;
        // An array [10,-3] becomes the text 10,-3, the same as the plain form.
        for (const QJsonValue &item : value.isArray() ? value.toArray() : QJsonArray{value})
            texts.append(item.isString() ? item.toString() : item.toVariant().toString());
        given = texts.join(QLatin1Char(','));
    }
    if (!id.isEmpty() && seenIds.contains(id)) {
        refuse(index, given, id, QStringLiteral("id already carried out; not written again"));
        return;
    }
    WriteJob job;
    QString reason;
    if (!prepareWrite(index, given, &job, &reason)) {
        refuse(index, given, id, reason);
        return;
    }
    job.id = id;
    if (!writer->queue(std::move(job))) {
        refuse(index, given, id, QStringLiteral("too many writes waiting"));
        return;
    }
    if (id.isEmpty())
        return;
    // Remembered only once the write is queued, so a refused one may be tried again under the same
    // id.
    seenIds.insert(id);
    recentIds.push_back(id);
    // The 1025th id pushes out the oldest; seenIds answers the look-up, recentIds keeps the order.
    if (recentIds.size() > RememberedIds) {
        seenIds.remove(recentIds.front());
        recentIds.pop_front();
    }
}

bool Northbound::prepareWrite(qint32 index, const QString &values, WriteJob *job, QString *reason)
{
    const VariableConfig &variable = config.variables.at(index);
    if (!settings.writable.contains(variable.name)) {
        *reason = QStringLiteral("%1 is not writable from MQTT (mqtt.writable)").arg(variable.name);
        return false;
    }
    if (!ParseWriteValues(values, variable.area, variable.count, &job->data, &job->count, reason,
                          variable.format, variable.order))
        return false;
    job->variable = index;
    job->given = values;
    return true;
}

void Northbound::answer(const WriteDone &done)
{
    {
        // Released before publish() takes the same mutex, which is not recursive.
        std::lock_guard<std::mutex> guard(mutex);
        ++totals.writes;
    }
    const VariableConfig &variable = config.variables.at(done.job.variable);
    const qint32 station = StationOf(config, variable);
    if (settings.scheme == TopicScheme::Sparkplug) {
        if (born.contains(station))
            publish(sparkplugTopic("DDATA", station),
                    WriteOutcomePayload(variable, done.text, nextSeq(), WallMs()), 0, false);
        return;
    }
    QJsonObject object;
    object.insert(QStringLiteral("value"), done.job.given);
    if (!done.job.id.isEmpty())
        object.insert(QStringLiteral("id"), done.job.id);
    object.insert(QStringLiteral("state"), TicketStateText(done.outcome.state));
    object.insert(QStringLiteral("status"), done.outcome.status);
    object.insert(QStringLiteral("statusText"), done.text);
    publish(jsonTopic(station, variable.name + QStringLiteral("/set/result")), Compact(object), 1,
            false);
}

void Northbound::refuse(qint32 index, const QString &given, const QString &id,
                        const QString &reason)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++totals.refused;
    }
    // An answer on the broker needs the variable's topic; with -1 there is none, so the reason
    // goes to the log alone.
    if (index < 0) {
        log(QStringLiteral("mqtt: refused: %1").arg(reason));
        return;
    }
    const VariableConfig &variable = config.variables.at(index);
    const qint32 station = StationOf(config, variable);
    const QString text = QStringLiteral("refused: ") + reason;
    if (settings.scheme == TopicScheme::Sparkplug) {
        // The outcome is published only for a writable variable of a device born in this session;
        // otherwise the log gets it.
        if (born.contains(station) && settings.writable.contains(variable.name))
            publish(sparkplugTopic("DDATA", station),
                    WriteOutcomePayload(variable, text, nextSeq(), WallMs()), 0, false);
        else
            log(QStringLiteral("mqtt: %1: %2").arg(variable.name, text));
        return;
    }
    QJsonObject object;
    object.insert(QStringLiteral("value"), given);
    if (!id.isEmpty())
        object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("state"), QStringLiteral("refused"));
    object.insert(QStringLiteral("statusText"), text);
    publish(jsonTopic(station, variable.name + QStringLiteral("/set/result")), Compact(object), 1,
            false);
}

// A clean stop: the node's death certificate (the broker does not send the
// will when a client says goodbye), written out before the connection
// closes.
void Northbound::sayGoodbye()
{
    if (!live)
        return;
    // At QoS 1 the message counts as in flight until the broker acknowledges it, which is what the
    // wait below watches.
    if (settings.scheme == TopicScheme::Sparkplug)
        publish(sparkplugTopic("NDEATH"), NodeDeathPayload(bdSeq, WallMs()), 1, false);
    else
        publish((settings.prefix + QStringLiteral("/status")).toUtf8(), "offline", 1, true);
    const qint64 deadline = NowMs() + GoodbyeMs;
    // Ends early when everything is out or the connection fails; each loop() waits up to 20 ms.
    while (inFlight > 0 && NowMs() < deadline && client->loop(20)) {
    }
    client->disconnect();
    client->loop(0);
}

} // namespace host
