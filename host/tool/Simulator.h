#ifndef VANTRELL_HOST_SIMULATOR_H
#define VANTRELL_HOST_SIMULATOR_H

#include <QProcess>
#include <QString>
#include <QStringList>

namespace host {

// The simulated PLC vantrell-plcsim as a child process: started with its
// link option (--pty or --tcp), it announces the link ("PTY /dev/pts/N" or
// "TCP 127.0.0.1:PORT") and then "READY". Stopped by its own pid.
class Simulator {
public:
    ~Simulator() { stop(); }
    // Starts the program and waits for READY; `link` receives what followed
    // "PTY " or "TCP " in the announcement.
    bool start(const QString &program, const QStringList &arguments, QString *link, QString *error);
    // With --control: one command line, its answer line ("OK ..." or "ERR ...").
    QString command(const QString &line, qint32 timeoutMs = 10000);
    void stop();
    bool running() const { return process.state() == QProcess::Running; }

    // Where vantrell-plcsim is looked for: beside the program, then in the
    // build tree's sim directory.
    static QString defaultPath(const QString &executableDir);

private:
    QString readLine(qint32 timeoutMs);

    QProcess process;
};

} // namespace host

#endif
