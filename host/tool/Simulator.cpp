/*
 * Runs a child process and talks to it in text lines. Starting succeeds once the child has
 * announced its link and then reported ready; after that, commands and answers use the same pipes.
 * Startup and commands share one line reader, which returns a null string when no full line
 * arrives in time.
 */
#include "Simulator.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

namespace host {

namespace {
constexpr qint32 ReadyTimeoutMs = 10000;
}

bool Simulator::start(const QString &program, const QStringList &arguments, QString *link,
                      QString *error)
{
    if (!QFileInfo(program).isExecutable()) {
        *error = QStringLiteral("simulator %1 not found (build vantrell-plcsim, or give --plcsim)")
                     .arg(program);
        return false;
    }
    // The child's stderr goes straight to the host's own, leaving stdout to the lines parsed
    // below.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(ReadyTimeoutMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
        return false;
    }
    QString announced;
    // The time limit restarts with each line; unrecognised lines are skipped, and so is READY
    // before a link.
    for (;;) {
        const QString line = readLine(ReadyTimeoutMs);
        if (line.isNull())
            break;
        // Both prefixes are four characters long: "PTY /dev/pts/3" gives "/dev/pts/3".
        if (line.startsWith(QLatin1String("PTY ")) || line.startsWith(QLatin1String("TCP ")))
            announced = line.mid(4);
        else if (line == QLatin1String("READY") && !announced.isEmpty()) {
            *link = announced;
            return true;
        }
    }
    *error = QStringLiteral("simulator %1 did not report ready").arg(program);
    stop();
    return false;
}

QString Simulator::readLine(qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() ||
            !process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            return QString();
    }
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// Writing and reading each get the full timeout, so 10000 can take about 20 s. Answers are matched
// to commands by order alone.
QString Simulator::command(const QString &line, qint32 timeoutMs)
{
    process.write((line + QLatin1Char('\n')).toLocal8Bit());
    process.waitForBytesWritten(timeoutMs);
    return readLine(timeoutMs);
}

void Simulator::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate(); // SIGTERM to the simulator's own pid
    // Blocks for up to 3 s, then as long again after the kill.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QString Simulator::defaultPath(const QString &executableDir)
{
    const QDir dir(executableDir);
    const QString beside = dir.filePath(QStringLiteral("vantrell-plcsim"));
    const QString buildTree = dir.filePath(QStringLiteral("../sim/vantrell-plcsim"));
    // If neither file exists, the path beside the program is returned, so start() names it in its
    // error.
    return QDir::cleanPath(
        QFileInfo(beside).isExecutable() || !QFileInfo::exists(buildTree) ? beside : buildTree);
}

} // namespace host
