#ifndef VANTRELL_HOST_NORTHBOUND_H
#define VANTRELL_HOST_NORTHBOUND_H

#include "Changes.h"
#include "MqttClient.h"
#include "NorthboundSettings.h"
#include "WriteRunner.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

struct NorthboundCounters {
    quint64 published = 0;   // messages handed to the broker's connection
    qint64 buffered = 0;     // variable changes waiting for the broker
    quint64 dropped = 0;     // variable changes dropped, the buffer being full
    quint64 connections = 0; // sessions with the broker
    quint64 writes = 0;      // writes from MQTT carried out (confirmed or failed)
    quint64 refused = 0;     // commands refused (unknown, not writable, bad value, retained)
};

// The line's data to an MQTT broker, and writes back. Its own thread
// samples the line (never the communication thread: polling does not wait
// for the broker), compares, and publishes by exception; while the broker
// is away or does not keep up, the changes wait in a bounded store and go
// out in order when it is back, as history.
//
// Sparkplug B: the host is the edge node GROUP/NODE, each station a device
// "stationN". NBIRTH and the device births on every connection (the NDEATH
// of the same bdSeq is the connection's will), DDATA by exception, DDEATH
// when a station stops answering and DBIRTH when it answers again, an
// explicit NDEATH at a clean stop; NCMD "Node Control/Rebirth" asks for the
// births again; DCMD writes.
// JSON: PREFIX/stationN/NAME, retained {value, quality, timestamp}; PREFIX/
// status online/offline (the will); PREFIX/stationN/NAME/set writes, each
// answered on .../set/result.
class Northbound {
public:
    Northbound(Host &host, const HostConfig &config, const LineHealth &health,
               const NorthboundSettings &settings, std::function<void(const QString &)> log);
    ~Northbound();
    Northbound(const Northbound &) = delete;
    Northbound &operator=(const Northbound &) = delete;

    bool start(QString *error);
    // Says goodbye (NDEATH, or offline) and closes, within a few seconds.
    void stop();
    NorthboundCounters counters() const;

private:
    void run();
    void connectIfDue(qint64 nowMs);
    void cameOnline();
    void wentOffline(QString reason, qint64 nowMs);
    void sample();
    void forward();
    void noteDrops();
    void sendBirths();
    void send(const Record &record);
    void sendSparkplug(const Record &record, bool history);
    void sendJson(const Record &record, bool history);
    void publish(const QByteArray &topic, const QByteArray &payload, qint32 qos, bool retain);
    void onMessage(const QByteArray &topic, const QByteArray &payload, bool retained);
    void onNodeCommand(const QByteArray &payload);
    void onDeviceCommand(qint32 station, const QByteArray &payload);
    void onJsonSet(const QByteArray &topic, const QByteArray &payload);
    bool prepareWrite(qint32 variable, const QString &values, WriteJob *job, QString *reason);
    void answer(const WriteDone &done);
    void refuse(qint32 variable, const QString &given, const QString &id, const QString &reason);
    void sayGoodbye();
    void keepForNextRun();

    QByteArray sparkplugTopic(const char *type, qint32 station = 0) const;
    QByteArray jsonTopic(qint32 station, const QString &name) const;
    QByteArray jsonValue(const VariableConfig &variable, const Reading &state,
                         bool historical) const;
    QString deviceId(qint32 station) const;
    qint32 stationOfDevice(const QString &device) const;
    qint32 variableNamed(const QString &name) const;
    quint64 nextSeq();

    Host &host;
    const HostConfig &config;
    const LineHealth &health;
    const NorthboundSettings settings;
    const std::function<void(const QString &)> log;

    // The publisher thread's own.
    std::unique_ptr<MqttClient> client;
    std::unique_ptr<WriteRunner> writer;
    LineViewer viewer;
    ChangeDetector detector;
    ForwardStore store;
    QSet<qint32> known; // stations that have been alive: devices to be born
    QSet<qint32> born;  // ... born in this session
    qint64 session = -1;
    bool live = false;
    bool connecting = false;
    bool onlineNow = false; // connected() said yes; handled after loop()
    QString lostReason;
    qint64 nextAttemptMs = 0;
    qint64 connectDeadlineMs = 0; // a broker that accepts but never answers
    qint64 retryDelayMs = 0;
    qint64 nextSampleMs = 0;
    quint64 bdSeq = 0;
    quint64 seq = 0;
    qint64 inFlight = 0;
    bool rebirthAsked = false;
    bool droppingSaid = false;
    quint64 droppedBefore = 0;
    QString lastProblem;
    struct Incoming {
        QByteArray topic;
        QByteArray payload;
        bool retained;
    };
    std::vector<Incoming> arrived; // during the last loop()
    std::deque<QString> recentIds; // JSON set ids already carried out
    QSet<QString> seenIds;

    mutable std::mutex mutex; // stopping, and the counters for other threads
    std::condition_variable wake;
    bool stopping = false;
    NorthboundCounters totals;
    std::thread thread;
};

} // namespace host

#endif
