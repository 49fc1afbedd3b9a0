#ifndef VANTRELL_HOST_NORTHBOUNDSETTINGS_H
#define VANTRELL_HOST_NORTHBOUNDSETTINGS_H

#include "runtime/HostConfig.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace host {

// What goes to the broker: Sparkplug B (the host an edge node, each station
// a device) or one retained JSON message per variable.
enum class TopicScheme { Sparkplug, Json };

// Where and how the northbound publishes.
struct NorthboundSettings {
    QString url; // as given, for messages (without user or password)
    QString brokerHost;
    qint32 port = 1883;
    bool tls = false;
    QString caFile; // mqtts: the broker's certificate authority; empty: the system's
    QString clientId;
    QString user;
    QString password;
    TopicScheme scheme = TopicScheme::Sparkplug;
    QString group = QStringLiteral("vantrell"); // Sparkplug group id
    QString node;                               // Sparkplug edge node id
    QString prefix;                             // JSON topics; default vantrell/NODE
    // How often the line's values are compared with what was published.
    qint32 intervalMs = 100;
    // Changes kept while the broker cannot take them, counted in values;
    // past it the oldest are dropped (and counted).
    qint32 bufferValues = 100000;
    // What is still waiting at a stop goes here, and is sent at the next
    // start; empty: the buffer is in memory only.
    QString bufferFile;
    // Variables that MQTT may write (by name).
    QStringList writable;
    qint32 keepAliveS = 30;
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (1883 and 8883 by default), with
// an optional user (mqtt://USER@HOST); a password there is refused, so that
// it never stands on a command line.
bool ParseBrokerUrl(const QString &url, NorthboundSettings *settings, QString *error);

// The "mqtt" object of a settings file (every key checked, each error naming
// it), then VANTRELL_MQTT_USER and VANTRELL_MQTT_PASSWORD from the
// environment over it; the defaults of the node and client ids come from the
// line's link. `url` is --mqtt's, which overrides the file's "url".
bool ReadNorthboundSettings(const QJsonObject &object, const QString &url,
                            const QProcessEnvironment &environment, const HostConfig &config,
                            NorthboundSettings *settings, QString *error);

// The keys of the "mqtt" object and the topics, for --help.
QString NorthboundHelp();

// A Sparkplug or topic id made of the text: MQTT's wildcards and separator
// (+ # /) and spaces become '-'.
QString TopicId(const QString &text);

} // namespace host

#endif
