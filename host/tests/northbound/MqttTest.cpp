// vantrell-host --mqtt against Debian's mosquitto: what a subscriber gets,
// decoded by Python's protobuf from the payload schema, against what the
// simulated PLC holds.

#include "MqttPeers.h"
#include "tool/Simulator.h"

#include <QJsonArray>

#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace {

using namespace mqtttest;

QString Text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// The metric of that name in a decoded Sparkplug message, or an empty one.
QJsonObject MetricOf(const QJsonObject &message, const QString &name)
{
    for (const QJsonValue &metric : message.value(QStringLiteral("metrics")).toArray()) {
        if (metric.toObject().value(QStringLiteral("name")).toString() == name)
            return metric.toObject();
    }
    return {};
}

// A value as JSON text: 1 and 1.0 alike, true apart from 1.
std::string Json(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

bool Is(const QJsonObject &message, const char *type, const char *device = nullptr)
{
    return Text(message, "type") == QLatin1String(type) &&
           (device == nullptr || Text(message, "device") == QLatin1String(device));
}

class Mqtt : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        broker.reset(new Broker(dir.path()));
        ASSERT_TRUE(broker->start()) << "mosquitto did not start";
    }

    // The simulated PLC on TCP, with control commands; on `port` to restart
    // it where it was.
    void startPlc(const QStringList &extra = {}, quint16 port = 0)
    {
        QString link;
        QString error;
        QStringList arguments{QStringLiteral("--tcp"), QString::number(port),
                              QStringLiteral("--control"), QStringLiteral("--stations"),
                              QStringLiteral("1,2")};
        ASSERT_TRUE(plc.start(QStringLiteral(PLCSIM_PATH), arguments + extra, &link, &error))
            << error.toStdString();
        plcPort = quint16(link.section(QLatin1Char(':'), 1).toUInt());
    }
    void plcSet(const QString &command)
    {
        ASSERT_TRUE(plc.command(command).startsWith(QLatin1String("OK"))) << command.toStdString();
    }
    QString plcGet(const QString &command) { return plc.command(command).mid(3); }

    QString settings(const QString &mqtt, const QString &variables, quint16 port = 0,
                     const QString &name = QStringLiteral("line.json"))
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral(R"({"link": {"type": "rtuovertcp", "host": "127.0.0.1",
            "port": %1}, "driver": "%2", "multiStation": true, "responseTimeoutMs": 100,
            "retryLimit": 1, "pollIntervalMs": 50, "backOffMs": 300, "backOffMaxMs": 600,
            "mqtt": %3, "variables": [%4]})")
                       .arg(port != 0 ? port : plcPort)
                       .arg(QStringLiteral(DRIVER_PATH), mqtt, variables)
                       .toUtf8());
        return path;
    }
    void startHost(const QString &settingsPath)
    {
        ASSERT_TRUE(host.start(QStringLiteral(HOST_PATH),
                               {settingsPath, QStringLiteral("--mqtt"), broker->url()}, true));
    }
    // Ends the host as Ctrl-C does; true when it ended cleanly.
    bool stopHost()
    {
        host.terminate();
        return host.waitFinished() && host.raw().exitStatus() == QProcess::NormalExit;
    }
    void command(const QString &topic, const QStringList &metrics)
    {
        QProcess publisher;
        publisher.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(COMMAND_SCRIPT), QString::number(broker->port),
                                    QStringLiteral(SPARKPLUG_PYTHON), topic} +
                            metrics);
        ASSERT_TRUE(publisher.waitForFinished(DeadlineMs));
        ASSERT_EQ(publisher.exitCode(), 0) << publisher.readAllStandardError().toStdString();
    }

    QTemporaryDir dir;
    std::unique_ptr<Broker> broker;
    host::Simulator plc;
    quint16 plcPort = 0;
    LineReader host;
    Listener listener;
};

// What one edge node told the subscriber, checked as a consumer relies on
// it: seq counts on from each NBIRTH's 0; a device says nothing between its
// death and its next birth, and is born with good values; from tick
// `ticksFrom` on (-1: not checked), a counter that the PLC steps every
// 250 ms arrives tick by tick (live or as history), never twice as current;
// the node dies last.
struct NodeStory {
    qint32 births = 0;
    qint32 history = 0;
    qint32 deviceDeaths = 0;
    bool diedLast = false;
};

NodeStory CheckNode(const std::vector<QJsonObject> &messages, const QString &node, qint32 ticksFrom)
{
    NodeStory story;
    qint32 seq = -1;
    std::map<QString, bool> alive;
    // (tick, quality, read time) -> messages that carried it as current: a
    // value may come again with another quality (stale while a pass is
    // late) or read again, never twice the same.
    std::map<std::tuple<qint32, qint32, double>, qint32> current;
    std::set<qint32> ticks;
    for (const QJsonObject &m : messages) {
        if (Text(m, "node") != node)
            continue;
        const QString type = Text(m, "type");
        const QString device = Text(m, "device");
        story.diedLast = type == QLatin1String("NDEATH");
        if (type == QLatin1String("NDEATH") || type.endsWith(QLatin1String("CMD")))
            continue;
        const qint32 at = m.value("seq").toInt();
        if (type == QLatin1String("NBIRTH")) {
            ++story.births;
            EXPECT_EQ(at, 0) << node.toStdString();
            alive.clear();
        } else {
            EXPECT_EQ(at, (seq + 1) % 256) << node.toStdString() << " " << type.toStdString();
        }
        seq = at;
        if (type == QLatin1String("DBIRTH")) {
            alive[device] = true;
            for (const QJsonValue &metric : m.value("metrics").toArray()) {
                if (!Text(metric.toObject(), "name").startsWith(QLatin1String("Write/"))) {
                    EXPECT_NE(metric.toObject().value("quality").toInt(), 68)
                        << node.toStdString() << " born stale";
                }
            }
        } else if (type == QLatin1String("DDEATH")) {
            alive[device] = false;
            ++story.deviceDeaths;
        } else if (type == QLatin1String("DDATA")) {
            EXPECT_TRUE(alive[device])
                << node.toStdString() << ": data of a dead " << device.toStdString();
        }
        const QJsonObject tick = MetricOf(m, QStringLiteral("Ticks"));
        if (tick.isEmpty() || tick.value("value").isNull())
            continue;
        const bool historical = tick.value("historical").toBool();
        story.history += historical ? 1 : 0;
        ticks.insert(tick.value("value").toInt());
        current[{tick.value("value").toInt(), tick.value("quality").toInt(),
                 tick.value("timestamp").toDouble()}] +=
            type == QLatin1String("DDATA") && !historical;
    }
    if (ticksFrom >= 0 && !ticks.empty()) {
        for (qint32 t = qMax(ticksFrom, *ticks.begin()); t <= *ticks.rbegin(); ++t)
            EXPECT_EQ(ticks.count(t), 1u) << node.toStdString() << ": tick " << t << " lost";
        for (const auto &entry : current)
            EXPECT_LE(entry.second, 1)
                << node.toStdString() << ": tick " << std::get<0>(entry.first) << " twice";
    }
    return story;
}

const char *const LineVariables = R"(
    {"name": "Level", "station": 1, "register": 10, "format": "signed"},
    {"name": "Pair", "station": 1, "register": 20, "count": 4, "format": "hex"},
    {"name": "Flow", "station": 1, "register": 30, "format": "float32"},
    {"name": "Valve", "station": 1, "coil": 5},
    {"name": "Count", "station": 2, "inputRegister": 3},
    {"name": "Ghost", "station": 3, "register": 0})";

// Births with every variable as the PLC holds it, data by exception, deaths
// when the PLC goes away and births when it is back, writes from DCMD, and
// the node's death at the end; seq counts every message of the node's
// session.
TEST_F(Mqtt, SparkplugSessionFollowsThePlc)
{
    startPlc();
    plcSet(QStringLiteral("set hreg 10 65531 @1")); // -5
    plcSet(QStringLiteral("set hreg 20 1 2 3 4 @1"));
    plcSet(QStringLiteral("set hreg 30 16416 0 @1")); // 2.5 as float32 ABCD
    plcSet(QStringLiteral("set coil 5 1 @1"));
    plcSet(QStringLiteral("set ireg 3 77 @2"));
    ASSERT_TRUE(listener.start(broker->port, {QStringLiteral("spBv1.0/#")}));
    startHost(settings(QStringLiteral(R"({"group": "plant", "node": "line1", "intervalMs": 50,
                                          "writable": ["Level", "Pair"]})"),
                       QLatin1String(LineVariables)));

    bool births[3] = {false, false, false};
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        births[0] = births[0] || Is(m, "NBIRTH");
        births[1] = births[1] || Is(m, "DBIRTH", "station1");
        births[2] = births[2] || Is(m, "DBIRTH", "station2");
        return births[0] && births[1] && births[2];
    }));
    QJsonObject nbirth, station1, station2;
    for (const QJsonObject &m : listener.messages()) {
        if (Is(m, "NBIRTH"))
            nbirth = m;
        if (Is(m, "DBIRTH", "station1"))
            station1 = m;
        if (Is(m, "DBIRTH", "station2"))
            station2 = m;
    }
    EXPECT_EQ(nbirth.value(QStringLiteral("seq")).toInt(), 0);
    EXPECT_EQ(Text(nbirth, "topic"), QStringLiteral("spBv1.0/plant/NBIRTH/line1"));
    const double bdSeq = MetricOf(nbirth, QStringLiteral("bdSeq")).value("value").toDouble();
    EXPECT_EQ(MetricOf(nbirth, QStringLiteral("Node Control/Rebirth")).value("value"), false);

    struct Expected {
        const char *name;
        const char *datatype;
        QJsonValue value;
    };
    const Expected expected[] = {
        {"Level", "Int16", -5},       {"Pair/0", "UInt16", 1},    {"Pair/3", "UInt16", 4},
        {"Flow", "Float", 2.5},       {"Valve", "Boolean", true}, {"Write/Level", "String", ""},
        {"Write/Pair", "String", ""},
    };
    for (const Expected &e : expected) {
        const QJsonObject metric = MetricOf(station1, QLatin1String(e.name));
        EXPECT_EQ(Text(metric, "datatype"), QLatin1String(e.datatype)) << e.name;
        EXPECT_EQ(Json(metric.value("value")), Json(e.value)) << e.name;
    }
    EXPECT_EQ(MetricOf(station1, QStringLiteral("Level")).value("quality").toInt(), 192);
    EXPECT_TRUE(MetricOf(station1, QStringLiteral("Flow")).value("timestamp").toDouble() > 0);
    EXPECT_EQ(MetricOf(station2, QStringLiteral("Count")).value("value").toInt(), 77);
    EXPECT_TRUE(MetricOf(station1, QStringLiteral("Count")).isEmpty());

    // By exception: one change, one metric, with the time it was read.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    plcSet(QStringLiteral("set hreg 10 7 @1"));
    QJsonObject data;
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        data = m;
        return Is(m, "DDATA", "station1") &&
               MetricOf(m, QStringLiteral("Level")).value("value").toInt() == 7;
    }));
    EXPECT_EQ(data.value("metrics").toArray().size(), 1);
    const double readAt = MetricOf(data, QStringLiteral("Level")).value("timestamp").toDouble();
    EXPECT_GE(readAt, double(before));
    EXPECT_LE(readAt, double(QDateTime::currentMSecsSinceEpoch()));

    // Writes through the write path: a writable variable is written and
    // answered; another is refused and the PLC keeps its value.
    command(QStringLiteral("spBv1.0/plant/DCMD/line1/station1"),
            {QStringLiteral("Level=Int16:-300"), QStringLiteral("Valve=Boolean:false")});
    ASSERT_TRUE(listener.waitFor([](const QJsonObject &m) {
        return Is(m, "DDATA", "station1") &&
               Text(MetricOf(m, QStringLiteral("Write/Level")), "value")
                   .startsWith(QLatin1String("done"));
    }));
    EXPECT_EQ(plcGet(QStringLiteral("get hreg 10 1 @1")), QStringLiteral("65236"));
    EXPECT_EQ(plcGet(QStringLiteral("get coil 5 1 @1")), QStringLiteral("1"));
    ASSERT_TRUE(listener.waitFor([](const QJsonObject &m) {
        return Is(m, "DDATA", "station1") &&
               MetricOf(m, QStringLiteral("Level")).value("value").toInt() == -300;
    }));

    // The primary host asks for the births again: NBIRTH (seq 0, the same
    // bdSeq) and both stations' DBIRTH.
    command(QStringLiteral("spBv1.0/plant/NCMD/line1"),
            {QStringLiteral("Node Control/Rebirth=Boolean:true")});
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        return Is(m, "NBIRTH") && m.value("seq").toInt() == 0 &&
               MetricOf(m, QStringLiteral("bdSeq")).value("value").toDouble() == bdSeq;
    }));
    ASSERT_TRUE(listener.waitFor([](const QJsonObject &m) { return Is(m, "DBIRTH", "station2"); }));

    // The PLC goes away: both stations die (the one never there was never
    // born); back on its port, both are born again, with good values.
    plc.stop();
    bool deaths[2] = {false, false};
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        deaths[0] = deaths[0] || Is(m, "DDEATH", "station1");
        deaths[1] = deaths[1] || Is(m, "DDEATH", "station2");
        return deaths[0] && deaths[1];
    }));
    startPlc({}, plcPort);
    plcSet(QStringLiteral("set ireg 3 78 @2"));
    ASSERT_TRUE(listener.waitFor([](const QJsonObject &m) {
        return Is(m, "DBIRTH", "station2") &&
               MetricOf(m, QStringLiteral("Count")).value("value").toInt() == 78;
    }));
    EXPECT_EQ(
        MetricOf(listener.messages().back(), QStringLiteral("Count")).value("quality").toInt(),
        192);

    ASSERT_TRUE(stopHost());
    ASSERT_TRUE(listener.waitFor([](const QJsonObject &m) { return Is(m, "NDEATH"); }));
    EXPECT_EQ(
        MetricOf(listener.messages().back(), QStringLiteral("bdSeq")).value("value").toDouble(),
        bdSeq);

    // Across the whole session, as a consumer relies on it; the station
    // that never answered never appears.
    const NodeStory story = CheckNode(listener.messages(), QStringLiteral("line1"), -1);
    EXPECT_EQ(story.births, 2); // the first, and the rebirth
    EXPECT_EQ(story.deviceDeaths, 2);
    EXPECT_TRUE(story.diedLast);
    for (const QJsonObject &m : listener.messages())
        EXPECT_NE(Text(m, "device"), QStringLiteral("station3"));
}

// The plain JSON topics: retained values with their quality, a set topic
// that writes once per id, and retained sets left alone.
TEST_F(Mqtt, JsonTopicsAndSetsThatApplyOnce)
{
    startPlc();
    plcSet(QStringLiteral("set hreg 10 12 @1"));
    const QString prefix = QStringLiteral("plant/line2");
    ASSERT_TRUE(listener.start(broker->port, {prefix + QStringLiteral("/#")}));
    startHost(settings(QStringLiteral(R"({"topics": "json", "prefix": "plant/line2",
                                          "writable": ["Level"]})"),
                       QLatin1String(LineVariables)));
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        const QJsonObject value = QJsonDocument::fromJson(Text(m, "text").toUtf8()).object();
        return Text(m, "topic") == prefix + QStringLiteral("/station1/Level") &&
               value.value("value").toInt() == 12 && Text(value, "quality") == "good" &&
               !Text(value, "timestamp").isEmpty();
    }));

    auto set = [&](const QString &payload, bool retain) {
        QProcess publisher;
        QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-p"), QString::number(broker->port),
                              QStringLiteral("-t"), prefix + QStringLiteral("/station1/Level/set"),
                              QStringLiteral("-m"), payload};
        if (retain)
            arguments << QStringLiteral("-r");
        publisher.start(QStringLiteral("/usr/bin/mosquitto_pub"), arguments);
        ASSERT_TRUE(publisher.waitForFinished(DeadlineMs));
        ASSERT_EQ(publisher.exitCode(), 0);
    };
    auto result = [&](const char *state, const char *id) {
        return listener.waitFor([&](const QJsonObject &m) {
            const QJsonObject answer = QJsonDocument::fromJson(Text(m, "text").toUtf8()).object();
            return Text(m, "topic") == prefix + QStringLiteral("/station1/Level/set/result") &&
                   Text(answer, "state") == QLatin1String(state) &&
                   Text(answer, "id") == QLatin1String(id);
        });
    };
    set(QStringLiteral(R"({"value": 345, "id": "a1"})"), false);
    ASSERT_TRUE(result("done", "a1"));
    EXPECT_EQ(plcGet(QStringLiteral("get hreg 10 1 @1")), QStringLiteral("345"));
    // The same request again (a client retrying): answered, not written.
    plcSet(QStringLiteral("set hreg 10 5 @1"));
    set(QStringLiteral(R"({"value": 345, "id": "a1"})"), false);
    ASSERT_TRUE(result("refused", "a1"));
    EXPECT_EQ(plcGet(QStringLiteral("get hreg 10 1 @1")), QStringLiteral("5"));
    // Not writable, and out of range: refused with the reason.
    set(QStringLiteral(R"({"value": 99999, "id": "a2"})"), false);
    ASSERT_TRUE(result("refused", "a2"));
    EXPECT_EQ(plcGet(QStringLiteral("get hreg 10 1 @1")), QStringLiteral("5"));
    // A retained set would be carried out at every connection: never.
    set(QStringLiteral(R"({"value": 1, "id": "a3"})"), true);
    set(QStringLiteral(R"({"value": 2, "id": "a4"})"), false);
    ASSERT_TRUE(result("done", "a4"));
    EXPECT_EQ(plcGet(QStringLiteral("get hreg 10 1 @1")), QStringLiteral("2"));
    set(QString(), true); // clears the retained message
    ASSERT_TRUE(stopHost());
    EXPECT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        return Text(m, "topic") == prefix + QStringLiteral("/status") &&
               Text(m, "text") == "offline";
    }));
}

// Several lines into one broker: one line with a station that never
// answers, one whose PLC restarts, and the broker restarted under all of
// them. Every line's births, data and deaths reach the subscriber in order,
// and nothing changed during the broker's absence is lost (within the
// buffer).
TEST_F(Mqtt, ManyLinesIntoOneBrokerThroughRestarts)
{
    struct Line {
        const char *node;
        host::Simulator plc;
        quint16 port = 0;
        LineReader process;
    };
    Line lines[3] = {{"lineA", {}, 0, {}}, {"lineB", {}, 0, {}}, {"lineC", {}, 0, {}}};
    ASSERT_TRUE(listener.start(broker->port, {QStringLiteral("spBv1.0/#")}));
    auto startPlcOf = [](Line &line) {
        QString link;
        QString error;
        const QStringList arguments{QStringLiteral("--tcp"),      QString::number(line.port),
                                    QStringLiteral("--control"),  QStringLiteral("--changing"),
                                    QStringLiteral("--stations"), QStringLiteral("1")};
        ASSERT_TRUE(line.plc.start(QStringLiteral(PLCSIM_PATH), arguments, &link, &error))
            << error.toStdString();
        line.port = quint16(link.section(QLatin1Char(':'), 1).toUInt());
    };
    for (Line &line : lines) {
        startPlcOf(line);
        // lineB also polls station 2, which nobody serves.
        const QString variables =
            QStringLiteral(R"({"name": "Ticks", "station": 1, "inputRegister": 0},
                              {"name": "Ramp", "station": 1, "inputRegister": 2})") +
            (QLatin1String(line.node) == QLatin1String("lineB")
                 ? QStringLiteral(R"(, {"name": "Far", "station": 2, "register": 0})")
                 : QString());
        const QString path = settings(
            QStringLiteral(R"({"group": "plant", "node": "%1", "intervalMs": 50})").arg(line.node),
            variables, line.port, QLatin1String(line.node) + QStringLiteral(".json"));
        ASSERT_TRUE(line.process.start(QStringLiteral(HOST_PATH),
                                       {path, QStringLiteral("--mqtt"), broker->url()}, true));
    }
    auto dataFrom = [](const QJsonObject &m, const char *node) {
        return Is(m, "DDATA") && Text(m, "node") == QLatin1String(node) &&
               !MetricOf(m, QStringLiteral("Ticks")).value("historical").toBool() &&
               !MetricOf(m, QStringLiteral("Ticks")).isEmpty();
    };
    std::set<QString> talking;
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        if (Is(m, "DDATA"))
            talking.insert(Text(m, "node"));
        return talking.size() == 3;
    }));

    // The broker away for eight ticks (two seconds). From then on (the
    // polling itself may miss a tick at the start, while lineB first tries
    // its dead station) every tick must arrive.
    broker->stop();
    qint32 stoppedAt[2];
    for (qint32 i = 0; i < 2; ++i)
        stoppedAt[i] = lines[i].plc.command(QStringLiteral("get ireg 0 1")).mid(3).toInt();
    QDeadlineTimer away(DeadlineMs);
    while (lines[0].plc.command(QStringLiteral("get ireg 0 1")).mid(3).toInt() < stoppedAt[0] + 8 &&
           !away.hasExpired())
        QThread::msleep(50);
    ASSERT_TRUE(broker->start());
    for (const char *node : {"lineA", "lineB"}) {
        Line &line = QLatin1String(node) == QLatin1String("lineA") ? lines[0] : lines[1];
        const qint32 restartedAt = line.plc.command(QStringLiteral("get ireg 0 1")).mid(3).toInt();
        ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
            return dataFrom(m, node) &&
                   MetricOf(m, QStringLiteral("Ticks")).value("value").toInt() > restartedAt + 2;
        })) << node;
    }

    // lineC's PLC restarts: its station dies, and is born again.
    lines[2].plc.stop();
    ASSERT_TRUE(listener.waitFor([](const QJsonObject &m) {
        return Is(m, "DDEATH", "station1") && Text(m, "node") == QLatin1String("lineC");
    }));
    startPlcOf(lines[2]);
    ASSERT_TRUE(listener.waitFor([](const QJsonObject &m) {
        return Is(m, "DBIRTH", "station1") && Text(m, "node") == QLatin1String("lineC");
    }));

    for (Line &line : lines) {
        line.process.terminate();
        ASSERT_TRUE(line.process.waitFinished());
    }
    std::set<QString> dead;
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        if (Is(m, "NDEATH"))
            dead.insert(Text(m, "node"));
        return dead.size() == 3;
    }));
    for (const QJsonObject &m : listener.messages())
        EXPECT_FALSE(Text(m, "device") == QLatin1String("station2")) << "a station never there";
    struct Expected {
        const char *node;
        qint32 ticksFrom; // -1: lineC's PLC restarted, its counter with it
        qint32 deviceDeaths;
    };
    for (const Expected &e : {Expected{"lineA", stoppedAt[0], 0},
                              Expected{"lineB", stoppedAt[1], 0}, Expected{"lineC", -1, 1}}) {
        const NodeStory story = CheckNode(listener.messages(), QLatin1String(e.node), e.ticksFrom);
        EXPECT_EQ(story.births, 2) << e.node;
        EXPECT_GE(story.history, e.ticksFrom >= 0 ? 6 : 0) << e.node;
        EXPECT_EQ(story.deviceDeaths, e.deviceDeaths) << e.node;
        EXPECT_TRUE(story.diedLast) << e.node;
    }
}

// With mqtt.bufferFile, what the broker never got survives a restart of
// the program: kept at the stop, sent as history at the next start, once.
TEST_F(Mqtt, BufferFileCarriesChangesIntoTheNextRun)
{
    broker->stop(); // away during the whole first run
    startPlc({QStringLiteral("--changing")});
    const QString buffer = dir.filePath(QStringLiteral("line4.buffer"));
    const QString path = settings(QStringLiteral(R"({"group": "plant", "node": "line4",
                                                     "intervalMs": 50, "bufferFile": "%1"})")
                                      .arg(buffer),
                                  QStringLiteral(R"({"name": "Ticks", "inputRegister": 0})"));
    const QStringList arguments{path, QStringLiteral("--mqtt"), broker->url()};
    {
        LineReader first;
        ASSERT_TRUE(first.start(QStringLiteral(HOST_PATH), arguments, true, true));
        const qint32 from = plcGet(QStringLiteral("get ireg 0 1 @1")).toInt();
        QDeadlineTimer deadline(DeadlineMs);
        while (plcGet(QStringLiteral("get ireg 0 1 @1")).toInt() < from + 6 &&
               !deadline.hasExpired())
            QThread::msleep(50);
        first.terminate();
        ASSERT_TRUE(first.waitFinished());
        EXPECT_TRUE(
            first.waitFor([](const QByteArray &line) { return line.contains("kept in"); }, 1000));
    }
    ASSERT_TRUE(QFile::exists(buffer));
    ASSERT_TRUE(broker->start());
    ASSERT_TRUE(listener.start(broker->port, {QStringLiteral("spBv1.0/#")}));
    const qint32 restartedAt = plcGet(QStringLiteral("get ireg 0 1 @1")).toInt();
    LineReader second;
    ASSERT_TRUE(second.start(QStringLiteral(HOST_PATH), arguments, true, true));
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        const QJsonObject tick = MetricOf(m, QStringLiteral("Ticks"));
        return Is(m, "DDATA") && !tick.value("historical").toBool() &&
               tick.value("value").toInt() > restartedAt;
    }));
    EXPECT_FALSE(QFile::exists(buffer)); // read, and not to be sent again
    second.terminate();
    ASSERT_TRUE(second.waitFinished());
    std::set<qint32> history;
    std::set<std::tuple<qint32, qint32, double>> sent; // (tick, quality, read time)
    bool bornFirst = false;
    for (const QJsonObject &m : listener.messages()) {
        bornFirst = bornFirst || Is(m, "DBIRTH");
        const QJsonObject tick = MetricOf(m, QStringLiteral("Ticks"));
        if (Is(m, "DDATA") && tick.value("historical").toBool()) {
            EXPECT_TRUE(bornFirst) << "history before its device's birth";
            history.insert(tick.value("value").toInt());
            EXPECT_TRUE(sent.insert({tick.value("value").toInt(), tick.value("quality").toInt(),
                                     tick.value("timestamp").toDouble()})
                            .second)
                << "sent twice";
        }
    }
    ASSERT_GE(history.size(), 5u);
    EXPECT_LT(*history.rbegin(), restartedAt + 1);
    for (qint32 t = *history.begin(); t <= *history.rbegin(); ++t)
        EXPECT_EQ(history.count(t), 1u) << "tick " << t << " of the first run lost";
}

// mqtts:// with the broker's certificate authority, a user from the
// settings and the password from the environment (never the command line);
// a wrong password is refused by the broker, said on stderr, and nothing is
// published.
TEST_F(Mqtt, TlsAndAPasswordFromTheEnvironment)
{
    const QString cert = dir.filePath(QStringLiteral("broker.pem"));
    const QString key = dir.filePath(QStringLiteral("broker.key"));
    const QString passwords = dir.filePath(QStringLiteral("passwords"));
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    ASSERT_TRUE(tool.waitForFinished(DeadlineMs) && tool.exitCode() == 0)
        << tool.readAllStandardError().toStdString();
    tool.start(QStringLiteral("/usr/bin/mosquitto_passwd"),
               {QStringLiteral("-c"), QStringLiteral("-b"), passwords, QStringLiteral("line9"),
                QStringLiteral("s3cret")});
    ASSERT_TRUE(tool.waitForFinished(DeadlineMs) && tool.exitCode() == 0);
    QTemporaryDir secureDir;
    Broker secure(secureDir.path(),
                  QStringLiteral("certfile %1\nkeyfile %2\nallow_anonymous false\n"
                                 "password_file %3")
                      .arg(cert, key, passwords));
    ASSERT_TRUE(secure.start());
    ASSERT_TRUE(listener.start(secure.port, {QStringLiteral("spBv1.0/#")}));
    startPlc();
    const QString path = settings(QStringLiteral(R"({"group": "plant", "node": "line9",
                                                     "user": "line9", "caFile": "%1"})")
                                      .arg(cert),
                                  QStringLiteral(R"({"name": "Level", "register": 10})"));
    const QStringList arguments{path, QStringLiteral("--mqtt"),
                                QStringLiteral("mqtts://127.0.0.1:%1").arg(secure.securePort)};
    for (const char *password : {"wrong", "s3cret"}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTRELL_MQTT_PASSWORD"), QLatin1String(password));
        LineReader line;
        line.setEnvironment(environment);
        ASSERT_TRUE(line.start(QStringLiteral(HOST_PATH), arguments, true, true));
        if (QLatin1String(password) == QLatin1String("wrong")) {
            EXPECT_TRUE(line.waitFor([](const QByteArray &text) {
                return text.contains("mqtt:") && text.toLower().contains("refused");
            }));
        } else {
            EXPECT_TRUE(listener.waitFor([](const QJsonObject &m) {
                return Is(m, "DBIRTH", "station1") && Text(m, "node") == QLatin1String("line9");
            }));
        }
        line.terminate();
        ASSERT_TRUE(line.waitFinished());
    }
    qint32 births = 0;
    for (const QJsonObject &m : listener.messages())
        births += Is(m, "NBIRTH") ? 1 : 0;
    EXPECT_EQ(births, 1); // the right password's only
}

// A broker that stops reading holds up the publisher, never the line: the
// poll cycles go on while the buffer overflows, and the program still
// stops in time.
TEST_F(Mqtt, ABrokerThatStopsReadingDoesNotSlowPolling)
{
    LineReader stalled;
    ASSERT_TRUE(
        stalled.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(STALLED_BROKER_SCRIPT)}));
    ASSERT_TRUE(stalled.waitFor([](const QByteArray &line) { return line.startsWith("PORT "); }));
    const QString port = QString::fromLatin1(stalled.lines.back().mid(5));
    startPlc({QStringLiteral("--changing")});
    // Forty variables on the ticking register: forty changes every 250 ms.
    QStringList variables;
    for (qint32 i = 0; i < 40; ++i)
        variables.append(
            QStringLiteral(R"({"name": "Ticks%1", "station": 1, "inputRegister": 0})").arg(i));
    const QString path = settings(QStringLiteral(R"({"topics": "json", "bufferValues": 20,
                                                     "intervalMs": 20})"),
                                  variables.join(QLatin1Char(',')));
    ASSERT_TRUE(host.start(QStringLiteral(HOST_PATH),
                           {path, QStringLiteral("--json"), QStringLiteral("--mqtt"),
                            QStringLiteral("mqtt://127.0.0.1:") + port},
                           true, true));
    ASSERT_TRUE(stalled.waitFor([](const QByteArray &line) { return line == "CONNACK"; }));
    ASSERT_TRUE(host.waitFor([](const QByteArray &line) {
        return line.contains("is not taking the changes") && line.contains("dropped");
    }));
    // While it stays stalled, forty more poll cycles end.
    qint32 cycles = 0;
    ASSERT_TRUE(host.waitFor([&](const QByteArray &line) {
        cycles += line.startsWith("{\"") ? 1 : 0;
        return cycles == 40;
    }));
    ASSERT_TRUE(stopHost());
    host.waitFor([](const QByteArray &line) { return line.contains("mqtt: published"); }, 2000);
    QByteArray totals;
    for (const QByteArray &line : host.lines) {
        if (line.contains("mqtt: published"))
            totals = line;
    }
    EXPECT_TRUE(totals.contains("dropped")) << totals.toStdString();
    EXPECT_FALSE(totals.contains("dropped 0 ")) << totals.toStdString();
}

} // namespace
