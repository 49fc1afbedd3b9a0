// The northbound's own rules: its settings, publishing by exception and the
// store-and-forward buffer.

#include "northbound/Changes.h"
#include "northbound/NorthboundSettings.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace host;

HostConfig TwoStations()
{
    HostConfig config;
    config.multiStation = true;
    VariableConfig level;
    level.name = QStringLiteral("Level");
    level.area = AreaQW;
    level.station = 1;
    VariableConfig input;
    input.name = QStringLiteral("Input");
    input.area = AreaIW;
    input.station = 1;
    VariableConfig far;
    far.name = QStringLiteral("Far");
    far.area = AreaQW;
    far.station = 2;
    config.variables = {level, input, far};
    return config;
}

struct SettingsCase {
    const char *json; // the "mqtt" object
    const char *url;  // --mqtt
    const char *environmentPassword;
    const char *error; // part of the message; null: accepted
    const char *host;
    qint32 port;
    bool tls;
    const char *password;
};

TEST(NorthboundSettingsTest, UrlsKeysAndCredentials)
{
    const SettingsCase cases[] = {
        {"{}", "mqtt://broker.plant", nullptr, nullptr, "broker.plant", 1883, false, ""},
        {"{}", "mqtts://10.0.0.5", nullptr, nullptr, "10.0.0.5", 8883, true, ""},
        {R"({"url": "mqtt://127.0.0.1:1999", "password": "p"})", "", nullptr, nullptr, "127.0.0.1",
         1999, false, "p"},
        {R"({"url": "mqtt://a:1", "password": "file"})", "mqtt://b:2", "env", nullptr, "b", 2,
         false, "env"},
        {"{}", "mqtt://user:secret@broker", nullptr, "no password in the URL", "", 0, false, ""},
        {"{}", "http://broker", nullptr, "is not mqtt://", "", 0, false, ""},
        {"{}", "mqtt://broker/path", nullptr, "is not mqtt://", "", 0, false, ""},
        {"{}", "", nullptr, "mqtt.url: missing", "", 0, false, ""},
        {R"({"colour": 1})", "mqtt://b", nullptr, "mqtt.colour: unknown key", "", 0, false, ""},
        {R"({"node": "line/1"})", "mqtt://b", nullptr, "mqtt.node", "", 0, false, ""},
        {R"({"topics": "xml"})", "mqtt://b", nullptr, "mqtt.topics: expected sparkplug or json", "",
         0, false, ""},
        {R"({"writable": ["Nope"]})", "mqtt://b", nullptr, "no variable named 'Nope'", "", 0, false,
         ""},
        {R"({"writable": ["Input"]})", "mqtt://b", nullptr, "an input area", "", 0, false, ""},
        {R"({"intervalMs": 5})", "mqtt://b", nullptr, "mqtt.intervalMs: expected an integer", "", 0,
         false, ""},
    };
    for (const SettingsCase &c : cases) {
        QProcessEnvironment environment;
        if (c.environmentPassword != nullptr)
            environment.insert(QStringLiteral("VANTRELL_MQTT_PASSWORD"),
                               QLatin1String(c.environmentPassword));
        NorthboundSettings settings;
        QString error;
        const bool ok =
            ReadNorthboundSettings(QJsonDocument::fromJson(c.json).object(), QLatin1String(c.url),
                                   environment, TwoStations(), &settings, &error);
        SCOPED_TRACE(std::string(c.json) + " " + c.url);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(settings.brokerHost, QLatin1String(c.host));
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.tls, c.tls);
        EXPECT_EQ(settings.password, QLatin1String(c.password));
        EXPECT_FALSE(settings.url.contains(QLatin1Char('@')));
        EXPECT_FALSE(settings.node.isEmpty());
        EXPECT_EQ(settings.node, TopicId(settings.node));
    }
}

// A variable's name is the last level of its JSON topic: a name that would
// be more levels, a wildcard or the station's status topic is refused
// there; Sparkplug carries names inside its payload and takes them all.
TEST(NorthboundSettingsTest, JsonTopicsRefuseNamesThatAreNoTopicLevel)
{
    for (const char *name : {"Tank/Level", "Level+", "Level#", "status", "Tank Level"}) {
        HostConfig config = TwoStations();
        config.variables[0].name = QLatin1String(name);
        const bool topicLevel = QLatin1String(name) == QLatin1String("Tank Level");
        for (const char *json : {R"({"topics": "json"})", R"({"topics": "sparkplug"})"}) {
            NorthboundSettings settings;
            QString error;
            const bool ok = ReadNorthboundSettings(
                QJsonDocument::fromJson(json).object(), QStringLiteral("mqtt://b"),
                QProcessEnvironment(), config, &settings, &error);
            const bool sparkplug = QLatin1String(json).contains(QLatin1String("sparkplug"));
            EXPECT_EQ(ok, sparkplug || topicLevel) << name << " " << json;
            if (!ok) {
                EXPECT_TRUE(error.startsWith(
                    QStringLiteral("mqtt.topics: json: variable '%1'").arg(QLatin1String(name))))
                    << error.toStdString();
            }
        }
    }
}

// A view of the line in which station 1 is as given and station 2 never
// answered.
LineView View(StationState state, bool answered, double level, Quality quality)
{
    LineView view;
    view.takenUtcMs = 1000;
    StationView station;
    station.station = 1;
    station.state = state;
    station.health.lastGoodNs = answered ? 5 : -1;
    view.stations = {station};
    view.variables.resize(3);
    for (VariableView &variable : view.variables) {
        variable.quality = quality;
        variable.valueKnown = quality != Quality::NeverRead;
        variable.numbers = {level};
    }
    return view;
}

TEST(ChangeDetectorTest, BirthsDataByExceptionAndDeaths)
{
    const HostConfig config = TwoStations();
    ChangeDetector detector(config);
    struct Step {
        StationState state;
        bool answered;
        double level;
        Quality quality;
        std::vector<RecordKind> kinds; // of station 1; station 2 never speaks
        size_t changes;                // in the last record
    };
    const Step steps[] = {
        {StationState::Ok, false, 0, Quality::NeverRead, {}, 0},
        {StationState::Ok, true, 1, Quality::Good, {RecordKind::Birth}, 2},
        {StationState::Ok, true, 1, Quality::Good, {}, 0},
        {StationState::Ok, true, 2, Quality::Good, {RecordKind::Data}, 2},
        {StationState::BackedOff, true, 2, Quality::Stale, {RecordKind::Death}, 2},
        {StationState::BackedOff, true, 2, Quality::Stale, {}, 0},
        // Answering again, not yet read again: born only with fresh values.
        {StationState::Ok, true, 2, Quality::Stale, {}, 0},
        {StationState::Ok, true, 3, Quality::Good, {RecordKind::Birth}, 2},
        {StationState::Failing, true, 3, Quality::Failed, {RecordKind::Data}, 2},
        // Once born, a stale value is news, not a death.
        {StationState::Ok, true, 3, Quality::Stale, {RecordKind::Data}, 2},
    };
    qint32 number = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(number++);
        const std::vector<Record> records =
            detector.compare(View(step.state, step.answered, step.level, step.quality), 4);
        ASSERT_EQ(records.size(), step.kinds.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].kind, step.kinds[i]);
            EXPECT_EQ(records[i].station, 1);
            EXPECT_EQ(records[i].session, 4);
        }
        if (!records.empty()) {
            EXPECT_EQ(records.back().changes.size(), step.changes);
        }
    }
}

TEST(ForwardStoreTest, KeepsTheNewestInOrderAndCountsWhatItDrops)
{
    ForwardStore store(5);
    for (qint32 i = 0; i < 4; ++i) {
        Record record;
        record.timeMs = i;
        record.changes.resize(2); // two variables each
        store.push(record);
    }
    // 8 changes into room for 5: the two oldest records went.
    EXPECT_EQ(store.changes(), 4);
    EXPECT_EQ(store.dropped(), 4u);
    EXPECT_EQ(store.front().timeMs, 2);
    store.pop();
    EXPECT_EQ(store.front().timeMs, 3);
    // One record larger than the bound is still kept, alone.
    Record big;
    big.timeMs = 9;
    big.changes.resize(7);
    store.push(big);
    EXPECT_EQ(store.front().timeMs, 9);
    EXPECT_EQ(store.dropped(), 6u);
}

} // namespace
