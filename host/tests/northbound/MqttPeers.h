#ifndef VANTRELL_HOST_TESTS_MQTTPEERS_H
#define VANTRELL_HOST_TESTS_MQTTPEERS_H

// The real peers of the northbound's tests: Debian's mosquitto on a port of
// its own on 127.0.0.1, a subscriber that decodes with Python's protobuf
// (mqtt_listen.py), and vantrell-host itself; each stopped by its pid.

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace mqtttest {

constexpr qint32 DeadlineMs = 20000;

inline quint16 FreePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// mosquitto with persistence, so that a restart keeps the subscriber's
// session and what waits for it.
class Broker {
public:
    explicit Broker(const QString &dir) : directory(dir), port(FreePort()) {}
    ~Broker() { stop(); }

    bool start()
    {
        const QString conf = QDir(directory).filePath(QStringLiteral("mosquitto.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                  "persistence true\npersistence_location %2/\n"
                                  "queue_qos0_messages true\nmax_queued_messages 100000\n"
                                  "log_dest stdout\n")
                       .arg(port)
                       .arg(directory)
                       .toUtf8());
        file.close();
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QDir(directory).filePath(QStringLiteral("mosquitto.log")),
                                      QIODevice::Append);
        process.setStandardErrorFile(QDir(directory).filePath(QStringLiteral("mosquitto.log")),
                                     QIODevice::Append);
        process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf});
        if (!process.waitForStarted(DeadlineMs))
            return false;
        // Ready once its listener takes a connection; polled, within the bound.
        QDeadlineTimer deadline(DeadlineMs);
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(500))
                return true;
            QThread::msleep(10);
        }
        return false;
    }
    // SIGTERM: mosquitto saves its sessions and ends.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(DeadlineMs)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port); }

    const QString directory;
    const quint16 port;

private:
    QProcess process;
};

// A process whose stdout is read line by line.
class LineReader {
public:
    ~LineReader() { stop(); }

    // `merged`: stderr's lines among stdout's.
    bool start(const QString &program, const QStringList &arguments, bool closeInput = false,
               bool merged = false)
    {
        process.setProcessChannelMode(merged ? QProcess::MergedChannels
                                             : QProcess::SeparateChannels);
        process.start(program, arguments);
        if (closeInput)
            process.closeWriteChannel();
        return process.waitForStarted(DeadlineMs);
    }
    // Waits until a line satisfies the condition (lines before it are kept).
    bool waitFor(const std::function<bool(const QByteArray &)> &wanted,
                 qint32 timeoutMs = DeadlineMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                lines.push_back(line);
                if (wanted(line))
                    return true;
            }
            if (deadline.hasExpired() || process.state() != QProcess::Running)
                return false;
            process.waitForReadyRead(qint32(qBound<qint64>(1, deadline.remainingTime(), 200)));
        }
    }
    QByteArray errors() { return process.readAllStandardError(); }
    void terminate() { process.terminate(); }
    bool waitFinished() { return process.waitForFinished(DeadlineMs); }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.closeWriteChannel();
        process.terminate();
        if (!process.waitForFinished(DeadlineMs)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess &raw() { return process; }

    std::vector<QByteArray> lines;

private:
    QProcess process;
};

// The subscriber: every message as a decoded JSON object.
class Listener {
public:
    bool start(quint16 port, const QStringList &topics)
    {
        QStringList arguments{QStringLiteral(LISTEN_SCRIPT), QString::number(port),
                              QStringLiteral(SPARKPLUG_PYTHON)};
        arguments += topics;
        return reader.start(QStringLiteral("/usr/bin/python3"), arguments) &&
               waitForEvent("subscribed");
    }
    bool waitForEvent(const char *event)
    {
        return reader.waitFor([event](const QByteArray &line) {
            return QJsonDocument::fromJson(line).object().value(QStringLiteral("event")) ==
                   QLatin1String(event);
        });
    }
    // Waits for a message that satisfies the condition; every message so
    // far is in messages().
    bool waitFor(const std::function<bool(const QJsonObject &)> &wanted,
                 qint32 timeoutMs = DeadlineMs)
    {
        return reader.waitFor(
            [&](const QByteArray &line) {
                const QJsonObject message = QJsonDocument::fromJson(line).object();
                if (!message.contains(QStringLiteral("topic")))
                    return false;
                received.push_back(message);
                return wanted(message);
            },
            timeoutMs);
    }
    const std::vector<QJsonObject> &messages() const { return received; }
    void stop() { reader.stop(); }

private:
    LineReader reader;
    std::vector<QJsonObject> received;
};

} // namespace mqtttest

#endif
