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
#include <pwd.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mqtttest {

constexpr qint32 DeadlineMs = 20000;

// Two free ports, told apart (both held while they are found).
inline std::pair<quint16, quint16> FreePorts()
{
    QTcpServer first;
    QTcpServer second;
    first.listen(QHostAddress::LocalHost, 0);
    second.listen(QHostAddress::LocalHost, 0);
    return {first.serverPort(), second.serverPort()};
}

// mosquitto with persistence, so that a restart keeps the subscriber's
// session and what waits for it.
class Broker {
public:
    // `secured`: the configuration of a second listener on securePort
    // (its certificate, its password file), beside the anonymous one.
    explicit Broker(const QString &dir, const QString &secured = QString())
        : Broker(dir, secured, FreePorts())
    {
    }
    ~Broker() { stop(); }

    // Its first start takes other free ports while another process took
    // the ones it chose (tests run side by side); a restart keeps them.
    bool start()
    {
        for (qint32 attempt = 0; attempt < 5; ++attempt) {
            if (launch())
                return started = true;
            if (started)
                return false;
            std::tie(port, securePort) = FreePorts();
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
    quint16 port;
    quint16 securePort;

private:
    // Ready once it says it runs (its listeners bound); false when it ends
    // first (a port taken). Its log is polled, within the bound.
    bool launch()
    {
        const QString conf = QDir(directory).filePath(QStringLiteral("mosquitto.conf"));
        const QString log = QDir(directory).filePath(QStringLiteral("mosquitto.log"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // Started by root, mosquitto would become the user "mosquitto",
        // who may not read the test's files: it stays who started it.
        const passwd *user = getpwuid(getuid());
        file.write(QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(user->pw_name)).toUtf8());
        file.write(QStringLiteral("per_listener_settings true\n"
                                  "persistence true\npersistence_location %2/\n"
                                  "queue_qos0_messages true\nmax_queued_messages 100000\n"
                                  "listener %1 127.0.0.1\nallow_anonymous true\n")
                       .arg(port)
                       .arg(directory)
                       .toUtf8());
        if (!second.isEmpty())
            file.write(
                QStringLiteral("listener %1 127.0.0.1\n%2\n").arg(securePort).arg(second).toUtf8());
        file.close();
        QFile::remove(log);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(log, QIODevice::Append);
        process.setStandardErrorFile(log, QIODevice::Append);
        process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf});
        if (!process.waitForStarted(DeadlineMs))
            return false;
        QDeadlineTimer deadline(DeadlineMs);
        while (!deadline.hasExpired()) {
            QFile said(log);
            if (said.open(QIODevice::ReadOnly) && said.readAll().contains(" running"))
                return true;
            if (process.waitForFinished(10))
                return false;
        }
        stop();
        return false;
    }

    bool started = false;
    Broker(const QString &dir, const QString &secured, std::pair<quint16, quint16> ports)
        : directory(dir), port(ports.first), securePort(ports.second), second(secured)
    {
    }

    const QString second;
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
    void setEnvironment(const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
    }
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
