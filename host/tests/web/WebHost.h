#ifndef VANTRELL_HOST_TESTS_WEBHOST_H
#define VANTRELL_HOST_TESTS_WEBHOST_H

// vantrell-host with --web against vantrell-plcsim, both as child processes
// stopped by their pids.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace webtest {

// The simulated PLC on a pseudo-terminal: station 1 served (its inputs
// changing), with control commands on stdin and every frame logged on
// stderr.
class Plc {
public:
    ~Plc() { stop(); }
    bool start(QString *error);
    // ... with these options beside --pty and --control.
    bool start(const QStringList &options, QString *error);
    // A control command ("get hreg 3000 1") and its answer line.
    QString command(const QString &line);
    // Stops it and gives the frames it logged ("RX 01 03 ...", "TX ...").
    QStringList stopAndTakeLog();
    void stop();
    const QString &pty() const { return ptyPath; }

private:
    QString readLine(qint32 timeoutMs);

    QProcess process;
    QString ptyPath;
};

// The host polling the PLC, its web view on a free port of 127.0.0.1.
class WebHost {
public:
    ~WebHost() { stop(); }
    // Variables: Ticks (IW 0, changing), Level (MW 0, writable), Lamp
    // (QX 0.1) on station 1, Remote (IW 0) on station 2, which no one
    // answers.
    bool start(const QString &pty, const QStringList &extraArguments, QString *error);
    // The host with these settings (JSON) and arguments, --web among them
    // (with port 0 when url() is to be known).
    bool start(const QByteArray &settings, const QStringList &arguments, QString *error);
    void stop();
    // Asks it to stop (SIGTERM) and gives whether it ended within `ms`.
    bool stopsWithin(qint32 ms);
    // What the host said on stderr so far.
    QString errors();
    // Waits (bounded) until the host has said `text` on stderr.
    bool waitForError(const QString &text);

    qint64 processId() const { return process.processId(); }
    const QString &url() const { return baseUrl; }
    quint16 port() const { return portNumber; }
    const QString &token() const { return writeToken; }

private:
    QTemporaryDir dir;
    QProcess process;
    QString stderrText;
    QString baseUrl;
    quint16 portNumber = 0;
    QString writeToken;
};

// The frames of a line list ("RX 01 03 ..."/"TX ..." with bytes in hex), the
// direction turned round: what the PLC received, the host sent.
QStringList MirroredFrames(const QStringList &plcLog);

} // namespace webtest

#endif
