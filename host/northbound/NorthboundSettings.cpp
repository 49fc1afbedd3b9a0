/*
 * Turns the "mqtt" object of the settings file, the --mqtt URL and two environment variables into
 * one checked NorthboundSettings, and writes the help text for them. Small readers each take one
 * key, leave the target untouched when the key is absent, and report failure by returning false
 * with the error text set. ReadNorthboundSettings chains them, then applies the URL, the
 * environment and the derived defaults in that order, because later sources override earlier ones.
 * The result is built in a local copy and reaches the caller only when everything has passed.
 */
#include "NorthboundSettings.h"

#include "vantrell.h"

#include <QJsonArray>
#include <QSet>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

namespace host {

namespace {

// The keys of the settings file's "mqtt" object: the parser knows no other,
// and --help is written from them.
struct MqttKey {
    const char *name;
    // Help text only: the ranges and choices enforced are those in the Read calls of
    // ReadNorthboundSettings, so a changed limit has to be changed in both places.
    const char *values;
    // Also only shown, never parsed. The defaults in effect come from the initial values of
    // NorthboundSettings and from the fallbacks at the end of ReadNorthboundSettings.
    const char *defaultText;
    const char *help;
};

// A new setting needs a row here and a Read call in ReadNorthboundSettings. Without the row the
// key is rejected as unknown; with the row alone it would be accepted and have no effect.
const MqttKey Keys[] = {
    {"url", "mqtt://HOST[:PORT]|mqtts://HOST[:PORT]", "none (--mqtt)",
     "The broker; --mqtt overrides it. 1883 and 8883 by default."},
    {"clientId", "text", "vantrell-GROUP-NODE", "The MQTT client id."},
    {"user", "text", "none", "The user name; VANTRELL_MQTT_USER overrides it."},
    {"password", "text", "none",
     "The password; VANTRELL_MQTT_PASSWORD overrides it. Never on the command line."},
    {"caFile", "path", "the system's", "mqtts: the certificate authority of the broker."},
    {"topics", "sparkplug|json", "sparkplug", "Sparkplug B, or plain JSON topics."},
    {"group", "id", "vantrell", "The Sparkplug group id."},
    {"node", "id", "HOSTNAME-LINK", "The Sparkplug edge node id (one per line)."},
    {"prefix", "topic", "vantrell/NODE", "Where the JSON topics begin."},
    {"intervalMs", "10..60000", "100", "How often the line is compared with what was published."},
    {"bufferValues", "1..100000000", "100000",
     "Changes kept while the broker is away; the oldest are dropped past it, and counted."},
    {"bufferFile", "path", "none",
     "What the broker has not taken at a stop is kept here and sent at the next start."},
    {"keepAliveS", "5..3600", "30", "The MQTT keep-alive."},
    {"writable", "array of names", "none", "The variables that MQTT may write."},
};

// Returns false so that a reader can set the error and leave in one statement. The key may carry
// an index: "writable[2]" gives "mqtt.writable[2]: no variable named 'X'".
bool Fail(QString *error, const QString &key, const QString &message)
{
    *error = QStringLiteral("mqtt.%1: %2").arg(key, message);
    return false;
}

// An absent key is a success and keeps what *value already held, which is how defaults survive. A
// key that is present must hold a non-empty string, so callers may take an empty result to mean
// "not given".
bool ReadText(const QJsonObject &object, const char *key, QString *value, QString *error)
{
    const QJsonValue item = object.value(QLatin1String(key));
    if (item.isUndefined())
        return true;
    if (!item.isString() || item.toString().isEmpty())
        return Fail(error, QLatin1String(key), QStringLiteral("expected a text"));
    *value = item.toString();
    return true;
}

bool ReadNumber(const QJsonObject &object, const char *key, qint32 low, qint32 high, qint32 *value,
                QString *error)
{
    // A missing key yields Undefined, which differs from an explicit null: null goes on to the
    // type check and is refused.
    const QJsonValue item = object.value(QLatin1String(key));
    if (item.isUndefined())
        return true;
    // JSON numbers are read as doubles, so the whole-number test is made here: 2.5 fails because
    // its floor is 2, while 100.0 passes as 100. The range is checked before the cast, so the cast
    // to qint32 cannot overflow.
    const double number = item.toDouble(std::nan(""));
    if (!item.isDouble() || std::floor(number) != number || number < low || number > high)
        return Fail(error, QLatin1String(key),
                    QStringLiteral("expected an integer %1..%2").arg(low).arg(high));
    *value = static_cast<qint32>(number);
    return true;
}

// A Sparkplug id names one part of a topic: no wildcard, no separator.
bool ReadId(const QJsonObject &object, const char *key, QString *value, QString *error)
{
    if (!ReadText(object, key, value, error))
        return false;
    // The id is refused rather than silently altered: TopicId replaces each forbidden character,
    // so any difference means there was one. An empty value passes, which leaves an absent node to
    // be filled in later.
    if (*value != TopicId(*value))
        return Fail(error, QLatin1String(key),
                    QStringLiteral("'%1': use no '/', '+', '#' or spaces").arg(*value));
    return true;
}

bool ReadScheme(const QJsonObject &object, TopicScheme *scheme, QString *error)
{
    QString text;
    if (!ReadText(object, "topics", &text, error))
        return false;
    // Nothing is written for "sparkplug" or an absent key, so the caller has to pass a scheme that
    // already starts as Sparkplug. Only "json" changes it.
    if (text.isEmpty() || text == QLatin1String("sparkplug"))
        return true;
    if (text != QLatin1String("json"))
        return Fail(error, QStringLiteral("topics"), QStringLiteral("expected sparkplug or json"));
    *scheme = TopicScheme::Json;
    return true;
}

// Under JSON topics a variable's name is the last level of its topic
// (PREFIX/stationN/NAME): a separator would make more levels and collide
// with NAME/set, a wildcard cannot be published to at all, and "status" is
// the station's own topic.
bool CheckJsonTopicNames(const HostConfig &config, QString *error)
{
    // The match on "status" is exact and case-sensitive, so "Status" or "status2" is allowed. The
    // first offending variable ends the check.
    for (const VariableConfig &variable : config.variables) {
        const QString &name = variable.name;
        if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('+')) ||
            name.contains(QLatin1Char('#')) || name == QLatin1String("status"))
            return Fail(error, QStringLiteral("topics"),
                        QStringLiteral("json: variable '%1' cannot be the last level of its "
                                       "topic (no '/', '+' or '#', and not 'status', the "
                                       "station's own): rename it, or use sparkplug")
                            .arg(name));
    }
    return true;
}

// The names of the variables MQTT may write: known ones, in areas a
// Modbus function writes.
bool ReadWritable(const QJsonObject &object, const HostConfig &config, QStringList *names,
                  QString *error)
{
    const QJsonValue item = object.value(QLatin1String("writable"));
    if (item.isUndefined())
        return true;
    if (!item.isArray())
        return Fail(error, QStringLiteral("writable"),
                    QStringLiteral("expected an array of variable names"));
    const QJsonArray list = item.toArray();
    for (qint32 i = 0; i < list.size(); ++i) {
        // The index goes into the key so that the message points at the array element, counted
        // from 0.
        const QString key = QStringLiteral("writable[%1]").arg(i);
        // An element that is not a string reads as an empty name and goes through the same lookup
        // as the others.
        const QString name = list.at(i).toString();
        const VariableConfig *found = nullptr;
        for (const VariableConfig &variable : config.variables) {
            if (variable.name == name)
                found = &variable;
        }
        if (found == nullptr)
            return Fail(error, key, QStringLiteral("no variable named '%1'").arg(name));
        // The input areas are refused only when config.online is set; otherwise a variable in any
        // area may be listed.
        if (config.online && (found->area == AreaIX || found->area == AreaIW))
            return Fail(error, key,
                        QStringLiteral("%1 is in %2, an input area: Modbus has no function "
                                       "that writes it")
                            .arg(name, AreaName(found->area)));
        names->append(name);
    }
    return true;
}

// The node id of a line when the settings give none: this machine and the
// line's link, so that each line's process is its own edge node.
QString DefaultNode(const HostConfig &config)
{
    // A serial line is told apart by its device path, a TCP line by host and port, so two lines on
    // one machine get different nodes.
    QString link = config.linkType == LinkType::Serial
                       ? config.serial.device
                       : QStringLiteral("%1:%2").arg(config.tcp.host).arg(config.tcp.port);
    // Leading slashes go first, or TopicId would turn them into extra dashes: on machine "plc1",
    // "/dev/ttyS0" becomes "plc1-dev-ttyS0" and not "plc1--dev-ttyS0".
    while (link.startsWith(QLatin1Char('/')))
        link.remove(0, 1);
    return TopicId(QSysInfo::machineHostName() + QLatin1Char('-') + link);
}

} // namespace

QString NorthboundHelp()
{
    QString text = QStringLiteral("\nMQTT (--mqtt URL; the settings file's \"mqtt\" object):\n");
    // The four texts are passed to one arg() call, which fills all the places at once, so a
    // percent sign followed by a digit in a table text would not be taken for a place marker.
    for (const MqttKey &key : Keys)
        text += QStringLiteral("  %1: %2, default %3\n      %4\n")
                    .arg(QLatin1String(key.name), QLatin1String(key.values),
                         QLatin1String(key.defaultText), QLatin1String(key.help));
    text += QStringLiteral(
        "Sparkplug B topics: spBv1.0/GROUP/NBIRTH|NDEATH/NODE and\n"
        "  spBv1.0/GROUP/DBIRTH|DDATA|DDEATH/NODE/stationN; a variable is a metric of its\n"
        "  name (NAME/0, NAME/1, ... for several values) with its type, read time and\n"
        "  OPC quality (property Quality: 192 good, 68 stale, 20/24 failed, 32 not read\n"
        "  yet); DCMD on .../DCMD/NODE/stationN writes the writable ones, answered in\n"
        "  the metric Write/NAME; NCMD \"Node Control/Rebirth\" sends the births again.\n"
        "JSON topics: PREFIX/stationN/NAME, retained {\"value\", \"quality\", \"timestamp\"};\n"
        "  PREFIX/stationN/status alive|dead; PREFIX/status online|offline (the will);\n"
        "  PREFIX/stationN/NAME/set takes a value or {\"value\", \"id\"}, answered on\n"
        "  .../set/result; an id is carried out once. Retained commands are refused.\n"
        "While the broker is away the changes wait (mqtt.bufferValues) and are sent as\n"
        "  history (is_historical; \"historical\": true) once it is back.\n");
    return text;
}

// Replaces one character by one dash, so the length stays the same and a second pass changes
// nothing. ReadId relies on this to recognise an id that is already valid.
QString TopicId(const QString &text)
{
    QString id = text;
    for (QChar &c : id) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c.isSpace())
            c = QLatin1Char('-');
    }
    return id;
}

bool ParseBrokerUrl(const QString &url, NorthboundSettings *settings, QString *error)
{
    // Strict mode makes malformed input invalid instead of letting QUrl repair it. A lone "/"
    // after the host is accepted, but a longer path, a query or a fragment is refused, since none
    // of them would be used.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() ||
        (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) ||
        parsed.host().isEmpty() ||
        !(parsed.path().isEmpty() || parsed.path() == QLatin1String("/")) || parsed.hasQuery() ||
        parsed.hasFragment()) {
        *error = QStringLiteral("'%1' is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").arg(url);
        return false;
    }
    // A URL can come from the command line, where the password must not appear, so it is refused
    // from either source. This comes before the first write to *settings, which therefore stays
    // unchanged on every failure.
    if (!parsed.password().isEmpty()) {
        *error = QStringLiteral("no password in the URL: give it in the settings file's "
                                "mqtt.password or in VANTRELL_MQTT_PASSWORD");
        return false;
    }
    settings->tls = scheme == QLatin1String("mqtts");
    settings->brokerHost = parsed.host();
    settings->port = parsed.port(settings->tls ? 8883 : 1883);
    // A user name in the URL replaces the one read from the file; a URL without one leaves that in
    // place.
    if (!parsed.userName().isEmpty())
        settings->user = parsed.userName();
    // The stored URL drops the user name, which is kept separately in settings->user.
    settings->url = parsed.toString(QUrl::RemoveUserInfo);
    return true;
}

bool ReadNorthboundSettings(const QJsonObject &object, const QString &url,
                            const QProcessEnvironment &environment, const HostConfig &config,
                            NorthboundSettings *settings, QString *error)
{
    // Unknown keys are errors, so a misspelt name cannot quietly leave a default in force.
    // "comment" is let through with any value and is not read.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool known = it.key() == QLatin1String("comment") ||
                           std::any_of(std::begin(Keys), std::end(Keys), [&](const MqttKey &key) {
                               return it.key() == QLatin1String(key.name);
                           });
        if (!known)
            return Fail(error, it.key(), QStringLiteral("unknown key"));
    }
    NorthboundSettings result;
    QString fileUrl;
    // The chain stops at the first failure, so *error describes that one alone. The topics key
    // must be read before the last condition, which checks variable names only when the scheme is
    // Json.
    if (!ReadText(object, "url", &fileUrl, error) ||
        !ReadText(object, "clientId", &result.clientId, error) ||
        !ReadText(object, "user", &result.user, error) ||
        !ReadText(object, "password", &result.password, error) ||
        !ReadText(object, "caFile", &result.caFile, error) ||
        !ReadScheme(object, &result.scheme, error) ||
        !ReadId(object, "group", &result.group, error) ||
        !ReadId(object, "node", &result.node, error) ||
        !ReadText(object, "prefix", &result.prefix, error) ||
        !ReadText(object, "bufferFile", &result.bufferFile, error) ||
        !ReadNumber(object, "intervalMs", 10, 60000, &result.intervalMs, error) ||
        !ReadNumber(object, "bufferValues", 1, 100000000, &result.bufferValues, error) ||
        !ReadNumber(object, "keepAliveS", 5, 3600, &result.keepAliveS, error) ||
        !ReadWritable(object, config, &result.writable, error) ||
        (result.scheme == TopicScheme::Json && !CheckJsonTopicNames(config, error)))
        return false;
    // A --mqtt URL replaces the file's, which is then not parsed as a URL at all, though it must
    // still be a non-empty text.
    const QString given = url.isEmpty() ? fileUrl : url;
    if (given.isEmpty()) {
        *error = QStringLiteral("mqtt.url: missing (or give --mqtt URL)");
        return false;
    }
    QString problem;
    if (!ParseBrokerUrl(given, &result, &problem)) {
        *error =
            (url.isEmpty() ? QStringLiteral("mqtt.url: ") : QStringLiteral("--mqtt: ")) + problem;
        return false;
    }
    // Unlike an id, a prefix may contain "/" and so span several topic levels; only the wildcards
    // are refused.
    if (result.prefix.contains(QLatin1Char('+')) || result.prefix.contains(QLatin1Char('#')))
        return Fail(error, QStringLiteral("prefix"),
                    QStringLiteral("'%1': a topic prefix has no wildcards").arg(result.prefix));
    // Applied after ParseBrokerUrl, so the user name is taken from the environment first, then the
    // URL, then the file. The test is for presence: a variable set to an empty text still
    // overrides.
    if (environment.contains(QStringLiteral("VANTRELL_MQTT_USER")))
        result.user = environment.value(QStringLiteral("VANTRELL_MQTT_USER"));
    if (environment.contains(QStringLiteral("VANTRELL_MQTT_PASSWORD")))
        result.password = environment.value(QStringLiteral("VANTRELL_MQTT_PASSWORD"));
    // The order matters: the prefix and the client id are both built from the node, so it has to
    // be settled first. With group "g" and node "n1" the fallbacks are "vantrell/n1" and
    // "vantrell-g-n1".
    if (result.node.isEmpty())
        result.node = DefaultNode(config);
    if (result.prefix.isEmpty())
        result.prefix = QStringLiteral("vantrell/") + result.node;
    if (result.clientId.isEmpty())
        result.clientId = QStringLiteral("vantrell-%1-%2").arg(result.group, result.node);
    *settings = result;
    return true;
}

} // namespace host
