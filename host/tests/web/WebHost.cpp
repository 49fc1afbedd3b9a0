/*
 * Runs the simulated PLC and the host as child processes, and blocks until each has said on its
 * output that it is ready. The PLC comes first, because the pseudo-terminal path it prints goes
 * into the host's settings. The host's web address, port and write token are in turn read from its
 * stderr. That text gathers in one string through errors(), which both the start and waitForError
 * search.
 */
#include "WebHost.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace webtest {

namespace {

constexpr qint32 StartMs = 20000;

} // namespace

bool Plc::start(QString *error)
{
    // The baud rate is the same as in the settings that WebHost::start writes.
    return start(
        {QStringLiteral("--baud=115200"), QStringLiteral("--changing"), QStringLiteral("--trace")},
        error);
}

bool Plc::start(const QStringList &options, QString *error)
{
    process.setProgram(QStringLiteral(PLCSIM_PATH));
    process.setArguments(QStringList{QStringLiteral("--pty"), QStringLiteral("--control")} +
                         options);
    process.start();
    if (!process.waitForStarted(StartMs)) {
        *error = QStringLiteral("vantrell-plcsim did not start");
        return false;
    }
    // Lines other than PTY and READY are passed over. The path has to come before READY: "PTY
    // /dev/pts/3" leaves "/dev/pts/3".
    for (;;) {
        const QString line = readLine(StartMs);
        if (line.isNull()) {
            *error = QStringLiteral("vantrell-plcsim did not announce READY");
            return false;
        }
        if (line.startsWith(QLatin1String("PTY ")))
            ptyPath = line.mid(4);
        if (line == QLatin1String("READY"))
            return !ptyPath.isEmpty();
    }
}

// Gives null when no whole line arrives in time or the process ends first. One deadline spans all
// the partial reads.
QString Plc::readLine(qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || !process.waitForReadyRead(qint32(deadline.remainingTime())))
            return QString();
    }
    return QString::fromLatin1(process.readLine()).trimmed();
}

QString Plc::command(const QString &line)
{
    // The answer is simply the next line on stdout, so commands go one at a time, each with its
    // answer read.
    process.write((line + QLatin1Char('\n')).toLatin1());
    process.waitForBytesWritten(StartMs);
    return readLine(StartMs);
}

QStringList Plc::stopAndTakeLog()
{
    // Stopping first makes the log complete; QProcess still holds the unread stderr after the
    // process has ended.
    stop();
    QStringList frames;
    const QRegularExpression frame(QStringLiteral("^(TX|RX) [0-9A-F ]+$"));
    for (const QString &line :
         QString::fromLatin1(process.readAllStandardError()).split(QLatin1Char('\n'))) {
        if (frame.match(line.trimmed()).hasMatch())
            frames.append(line.trimmed());
    }
    return frames;
}

void Plc::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate(); // by its pid
    if (!process.waitForFinished(StartMs)) {
        process.kill();
        process.waitForFinished(StartMs);
    }
}

// The two-argument arg() fills both places in one pass, so a percent sign in the path is not
// replaced again. Port 0 lets the system pick a free port.
bool WebHost::start(const QString &pty, const QStringList &extraArguments, QString *error)
{
    return start(QStringLiteral(R"({"link": {"type": "serial", "device": "%1", "baud": 115200},
        "driver": "%2", "multiStation": true, "responseTimeoutMs": 150, "retryLimit": 1,
        "pollIntervalMs": 100, "backOffMs": 2000,
        "variables": [
            {"name": "Ticks", "area": "IW", "address": "0", "station": 1},
            {"name": "Level", "area": "MW", "address": "0", "station": 1, "format": "signed"},
            {"name": "Lamp", "area": "QX", "address": "0.1", "station": 1},
            {"name": "Remote", "area": "IW", "address": "0", "station": 2}]})")
                     .arg(pty, QStringLiteral(DRIVER_PATH))
                     .toUtf8(),
                 QStringList{QStringLiteral("--web=127.0.0.1:0")} + extraArguments, error);
}

bool WebHost::start(const QByteArray &settingsJson, const QStringList &arguments, QString *error)
{
    const QString settings = dir.filePath(QStringLiteral("line.json"));
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1").arg(settings);
        return false;
    }
    file.write(settingsJson);
    // Closing flushes the settings to disk before the host is started to read them.
    file.close();
    process.setProgram(QStringLiteral(HOST_PATH));
    process.setArguments(QStringList{settings} + arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError); // what waitForReadyRead waits for
    process.start();
    if (!process.waitForStarted(StartMs)) {
        *error = QStringLiteral("vantrell-host did not start");
        return false;
    }
    if (!arguments.join(QLatin1Char(' ')).contains(QLatin1String("--web")))
        return true;
    const QRegularExpression announced(
        QStringLiteral("web view on (http://127\\.0\\.0\\.1:(\\d+)/)( \\(writes allowed with the "
                       "token ([0-9a-f]+))?"));
    QDeadlineTimer deadline(StartMs);
    for (;;) {
        const QRegularExpressionMatch match = announced.match(errors());
        if (match.hasMatch()) {
            baseUrl = match.captured(1);
            portNumber = quint16(match.captured(2).toUInt());
            writeToken = match.captured(4);
            return true;
        }
        // Checked only after the search, so output left by a host that has ended still counts.
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
            *error = QStringLiteral("vantrell-host announced no web view: %1").arg(errors());
            return false;
        }
        process.waitForReadyRead(qint32(qMax<qint64>(1, deadline.remainingTime())));
    }
}

QString WebHost::errors()
{
    // Reading empties the process's buffer, so the text is kept here for later searches.
    stderrText += QString::fromLocal8Bit(process.readAllStandardError());
    return stderrText;
}

// Text said before the call counts too, since the gathered stderr is never cleared.
bool WebHost::waitForError(const QString &text)
{
    QDeadlineTimer deadline(StartMs);
    while (!errors().contains(text)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(qint32(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

void WebHost::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(StartMs)) {
        process.kill();
        process.waitForFinished(StartMs);
    }
    errors();
}

bool WebHost::stopsWithin(qint32 ms)
{
    process.terminate();
    const bool ended = process.waitForFinished(ms);
    // Kills a host that outlasted the limit, after a further wait; does nothing if it ended.
    stop();
    return ended;
}

// "RX 01 03" becomes "TX 01 03". Anything not starting with RX is taken as TX, so pass only frame
// lines.
QStringList MirroredFrames(const QStringList &plcLog)
{
    QStringList frames;
    for (const QString &line : plcLog)
        frames.append(
            (line.startsWith(QLatin1String("RX")) ? QStringLiteral("TX") : QStringLiteral("RX")) +
            line.mid(2));
    return frames;
}

} // namespace webtest
