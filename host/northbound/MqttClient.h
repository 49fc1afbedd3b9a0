#ifndef VANTRELL_HOST_MQTTCLIENT_H
#define VANTRELL_HOST_MQTTCLIENT_H

#include "NorthboundSettings.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct mosquitto;
struct mosquitto_message;

namespace host {

// One MQTT connection (libmosquitto), driven by the one thread that calls
// loop(): the callbacks run inside loop(), on that thread. Nothing here
// waits on the broker longer than loop()'s time-out (the TCP connection is
// made without waiting; only looking up a broker's host name may take the
// resolver's time).
class MqttClient {
public:
    struct Callbacks {
        std::function<void(bool accepted, const QString &reason)> connected;
        std::function<void(const QString &reason)> disconnected;
        std::function<void()> published; // one message handed to the socket or acknowledged
        std::function<void(const QByteArray &topic, const QByteArray &payload, bool retained)>
            message;
    };

    MqttClient(const NorthboundSettings &settings, Callbacks callbacks);
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Set up (TLS, user); false with the reason when the library refuses.
    bool prepare(QString *error);
    // Sets the will, then starts a connection; the answer comes through
    // connected(). False (with the reason) when the connection cannot even
    // be started.
    bool connect(const QByteArray &willTopic, const QByteArray &willPayload, bool willRetained,
                 QString *error);
    // Serves the connection for at most timeoutMs; false when it is lost.
    bool loop(qint32 timeoutMs);
    bool publish(const QByteArray &topic, const QByteArray &payload, qint32 qos, bool retain);
    bool subscribe(const QByteArray &pattern, qint32 qos);
    void disconnect();
    bool isConnected() const { return up; }

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    const NorthboundSettings settings;
    Callbacks callbacks;
    mosquitto *handle = nullptr;
    bool up = false;
};

} // namespace host

#endif
