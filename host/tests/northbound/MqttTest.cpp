// vantrell-host --mqtt against Debian's mosquitto: what a subscriber gets,
// decoded by Python's protobuf from the payload schema, against what the
// simulated PLC holds.

#include "MqttPeers.h"
#include "tool/Simulator.h"

#include <QJsonArray>

#include <cmath>
#include <map>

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

    QString settings(const QString &mqtt, const QString &variables)
    {
        const QString path = dir.filePath(QStringLiteral("line.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral(R"({"link": {"type": "rtuovertcp", "host": "127.0.0.1",
            "port": %1}, "driver": "%2", "multiStation": true, "responseTimeoutMs": 200,
            "retryLimit": 1, "pollIntervalMs": 50, "backOffMs": 300, "backOffMaxMs": 600,
            "mqtt": %3, "variables": [%4]})")
                       .arg(plcPort)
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

    // Across the whole session: seq counts on from the NBIRTH's 0; a device
    // says nothing between its death and its next birth; the station that
    // never answered never appears.
    qint32 seq = -1;
    std::map<QString, bool> alive;
    for (const QJsonObject &m : listener.messages()) {
        const QString type = Text(m, "type");
        const QString device = Text(m, "device");
        EXPECT_NE(device, QStringLiteral("station3"));
        // The node's death has no seq; commands are not the node's.
        if (type == QLatin1String("NDEATH") || type.endsWith(QLatin1String("CMD")))
            continue;
        if (seq >= 0) {
            EXPECT_EQ(m.value("seq").toInt(), (seq + 1) % 256) << type.toStdString();
        }
        seq = m.value("seq").toInt();
        if (type == QLatin1String("DBIRTH"))
            alive[device] = true;
        else if (type == QLatin1String("DDEATH"))
            alive[device] = false;
        else if (type == QLatin1String("DDATA")) {
            EXPECT_TRUE(alive[device]) << "data of a dead " << device.toStdString();
        }
    }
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

// Store and forward: while the broker is away the changes are kept, and
// when it is back they come as history after the new births; every tick of
// the PLC's counter reaches the subscriber, none twice as current.
TEST_F(Mqtt, ChangesSurviveABrokerRestart)
{
    startPlc({QStringLiteral("--changing")});
    ASSERT_TRUE(listener.start(broker->port, {QStringLiteral("spBv1.0/#")}));
    startHost(settings(QStringLiteral(R"({"group": "plant", "node": "line3", "intervalMs": 50})"),
                       QStringLiteral(R"({"name": "Ticks", "station": 1, "inputRegister": 0})")));
    auto ticksOf = [](const QJsonObject &m) {
        return MetricOf(m, QStringLiteral("Ticks")).value("value").toInt(-1);
    };
    qint32 beforeStop = -1;
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        beforeStop = Is(m, "DDATA") ? ticksOf(m) : -1;
        return beforeStop >= 0;
    }));
    broker->stop();
    // Away for eight ticks of the PLC (two seconds).
    const qint32 stoppedAt = plcGet(QStringLiteral("get ireg 0 1 @1")).toInt();
    QDeadlineTimer away(DeadlineMs);
    while (plcGet(QStringLiteral("get ireg 0 1 @1")).toInt() < stoppedAt + 8 && !away.hasExpired())
        QThread::msleep(50);
    ASSERT_TRUE(broker->start());
    const qint32 restartedAt = plcGet(QStringLiteral("get ireg 0 1 @1")).toInt();
    ASSERT_TRUE(listener.waitFor([&](const QJsonObject &m) {
        return Is(m, "DDATA") &&
               !MetricOf(m, QStringLiteral("Ticks")).value("historical").toBool() &&
               ticksOf(m) > restartedAt + 2;
    }));
    ASSERT_TRUE(stopHost());

    std::map<qint32, qint32> seen; // tick -> messages that carried it as current
    qint32 births = 0;
    qint32 history = 0;
    for (const QJsonObject &m : listener.messages()) {
        if (Is(m, "NBIRTH"))
            ++births;
        const qint32 ticks = ticksOf(m);
        if (ticks < 0)
            continue;
        const bool historical = MetricOf(m, QStringLiteral("Ticks")).value("historical").toBool();
        history += historical ? 1 : 0;
        seen[ticks] += Is(m, "DDATA") && !historical ? 1 : 0;
    }
    EXPECT_EQ(births, 2);
    EXPECT_GE(history, 6);
    const qint32 first = seen.begin()->first;
    const qint32 last = seen.rbegin()->first;
    for (qint32 tick = first; tick <= last; ++tick)
        EXPECT_EQ(seen.count(tick), 1u) << "tick " << tick << " never arrived";
    for (const auto &entry : seen)
        EXPECT_LE(entry.second, 1) << "tick " << entry.first << " came twice as current";
}

} // namespace
