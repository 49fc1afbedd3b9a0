/*
 * Wraps one libmosquitto client so that its owner sees plain calls and four callbacks. The
 * constructor makes the handle, prepare() must succeed before the connection is used, connect()
 * only starts a connection, and repeated loop() calls do the network work, from which the static
 * functions pass events to the owner. The object's address is the library's user data, so it must
 * stay where it was built.
 */
#include "MqttClient.h"

#include <QFile>

#include <mosquitto.h>

#include <mutex>

namespace host {

namespace {

QString ErrorText(int rc)
{
    // MOSQ_ERR_ERRNO only says that the cause is in errno, so this must run before another call
    // overwrites it.
    return rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno))
                                : QString::fromUtf8(mosquitto_strerror(rc));
}

// The library is set up once per process.
void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

MqttClient::MqttClient(const NorthboundSettings &given, Callbacks calls)
    : settings(given), callbacks(std::move(calls))
{
    InitLibrary();
    // The true asks for a clean session: the broker keeps no subscriptions between connections, so
    // they are made anew each time. A null handle is reported by prepare().
    handle = mosquitto_new(settings.clientId.toUtf8().constData(), true, this);
    if (handle == nullptr)
        return;
    mosquitto_connect_callback_set(handle, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(handle, &MqttClient::onDisconnect);
    mosquitto_publish_callback_set(handle, &MqttClient::onPublish);
    mosquitto_message_callback_set(handle, &MqttClient::onMessage);
}

MqttClient::~MqttClient()
{
    if (handle != nullptr)
        mosquitto_destroy(handle);
}

bool MqttClient::prepare(QString *error)
{
    if (handle == nullptr) {
        *error = QStringLiteral("MQTT: no client (out of memory)");
        return false;
    }
    int rc = MOSQ_ERR_SUCCESS;
    // An empty password is passed as null, which sends the user name alone.
    if (!settings.user.isEmpty())
        rc = mosquitto_username_pw_set(
            handle, settings.user.toUtf8().constData(),
            settings.password.isEmpty() ? nullptr : settings.password.toUtf8().constData());
    // Without a CA file the system's own certificates decide which brokers are accepted.
    if (rc == MOSQ_ERR_SUCCESS && settings.tls) {
        rc = settings.caFile.isEmpty()
                 ? mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                 : mosquitto_tls_set(handle, QFile::encodeName(settings.caFile).constData(),
                                     nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("MQTT %1: %2").arg(settings.url, ErrorText(rc));
        return false;
    }
    return true;
}

bool MqttClient::connect(const QByteArray &willTopic, const QByteArray &willPayload,
                         bool willRetained, QString *error)
{
    up = false;
    // The will travels in the connection request, so it has to be set before connecting; it
    // replaces the one of the attempt before.
    int rc = mosquitto_will_set(handle, willTopic.constData(), int(willPayload.size()),
                                willPayload.constData(), 1, willRetained);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_async(handle, settings.brokerHost.toUtf8().constData(),
                                     settings.port, settings.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = ErrorText(rc);
        return false;
    }
    return true;
}

bool MqttClient::loop(qint32 timeoutMs)
{
    return mosquitto_loop(handle, timeoutMs, 1) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::publish(const QByteArray &topic, const QByteArray &payload, qint32 qos,
                         bool retain)
{
    // True means that the library took the message, not that the broker has it; published()
    // follows later.
    return mosquitto_publish(handle, nullptr, topic.constData(), int(payload.size()),
                             payload.constData(), qos, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const QByteArray &pattern, qint32 qos)
{
    return mosquitto_subscribe(handle, nullptr, pattern.constData(), qos) == MOSQ_ERR_SUCCESS;
}

void MqttClient::disconnect()
{
    mosquitto_disconnect(handle);
    // Cleared at once, without waiting for onDisconnect().
    up = false;
}

void MqttClient::onConnect(mosquitto *, void *self, int rc)
{
    MqttClient &client = *static_cast<MqttClient *>(self);
    client.up = rc == 0;
    client.callbacks.connected(rc == 0, QString::fromUtf8(mosquitto_connack_string(rc)));
}

void MqttClient::onDisconnect(mosquitto *, void *self, int rc)
{
    MqttClient &client = *static_cast<MqttClient *>(self);
    client.up = false;
    // 0 means that the client itself asked for the end.
    client.callbacks.disconnected(rc == 0 ? QStringLiteral("disconnected")
                                          : QString::fromUtf8(mosquitto_strerror(rc)));
}

void MqttClient::onPublish(mosquitto *, void *self, int)
{
    static_cast<MqttClient *>(self)->callbacks.published();
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    // Copied, because the library frees the message once the callback returns.
    static_cast<MqttClient *>(self)->callbacks.message(
        QByteArray(message->topic),
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
        message->retain);
}

} // namespace host
