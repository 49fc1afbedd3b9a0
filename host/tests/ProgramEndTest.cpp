// How a run of vantrell-host ends when its output cannot be written (a full
// disk, a closed pipe, a trace file deleted while it is written), and on each
// signal that asks it to stop: in order, with its summary, and with an exit
// status that says what went wrong.

#include "tool/Simulator.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ProgramEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(simulator.start(QStringLiteral(PLCSIM_PATH),
                                    {QStringLiteral("--pty"), QStringLiteral("--control")}, &pty,
                                    &error))
            << error.toStdString();
    }

    QStringList arguments(const QStringList &more) const
    {
        return QStringList{QStringLiteral("--device=") + pty,
                           QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                           QStringLiteral("--poll=QW:register=10:count=2")} +
               more;
    }

    // Waits for the end of the run; false (and the process killed) when it
    // did not end within `boundMs`.
    static bool ended(QProcess &host, qint32 boundMs)
    {
        if (host.waitForFinished(boundMs))
            return true;
        host.kill();
        host.waitForFinished();
        return false;
    }

    host::Simulator simulator;
    QString pty;
    QTemporaryDir dir;
};

enum class Sink { Pipe, DevFull, ClosedPipe };

TEST_F(ProgramEnd, OutputThatCannotBeWrittenIsSaidOnceAndEndsWithStatusFive)
{
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    const struct {
        const char *what;
        QStringList more;
        Sink out;
        bool deleteTrace; // once the trace has its first lines
        const char *message;
    } cases[] = {
        {"trace file on a full disk",
         {QStringLiteral("--trace-file=/dev/full"), QStringLiteral("--cycles=3")},
         Sink::Pipe,
         false,
         "vantrell-host: --trace-file /dev/full: No space left on device; the trace stops here"},
        {"stdout on a full disk",
         {QStringLiteral("--cycles=3")},
         Sink::DevFull,
         false,
         "vantrell-host: cannot write the output: No space left on device"},
        {"stdout a closed pipe",
         {QStringLiteral("--cycles=5"), QStringLiteral("--json")},
         Sink::ClosedPipe,
         false,
         "vantrell-host: cannot write the output: Broken pipe"},
        {"trace file deleted",
         {QStringLiteral("--trace-file=") + trace, QStringLiteral("--seconds=2")},
         Sink::Pipe,
         true,
         "the file has been deleted; the trace stops here"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QProcess host;
        host.setStandardInputFile(QProcess::nullDevice());
        if (c.out == Sink::DevFull)
            host.setStandardOutputFile(QStringLiteral("/dev/full"));
        // A pipe whose reader goes once the first line has come.
        const QString fifo = dir.filePath(QStringLiteral("out.fifo"));
        int reader = -1;
        if (c.out == Sink::ClosedPipe) {
            ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            host.setStandardOutputFile(fifo);
        }
        host.start(QStringLiteral(HOST_PATH), arguments(c.more));
        ASSERT_TRUE(host.waitForStarted());
        if (reader >= 0) {
            pollfd line{reader, POLLIN, 0};
            EXPECT_EQ(::poll(&line, 1, 10000), 1);
            ::close(reader);
        }
        if (c.deleteTrace) {
            QDeadlineTimer deadline(5000);
            while (QFile(trace).size() == 0 && !deadline.hasExpired())
                host.waitForFinished(10);
            ASSERT_GT(QFile(trace).size(), 0);
            ASSERT_TRUE(QFile::remove(trace));
        }
        ASSERT_TRUE(ended(host, 10000));
        const QString err = QString::fromLocal8Bit(host.readAllStandardError());
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 5) << err.toStdString();
        EXPECT_EQ(err.count(QLatin1String(c.message)), 1) << err.toStdString();
        // The run still ends in order, with its summary.
        EXPECT_TRUE(err.contains(QStringLiteral("exchanges"))) << err.toStdString();
    }
}

// SIGINT, SIGTERM and SIGHUP each end a run that has no limit, within a
// second, in order: the summary on stderr and exit status 0.
TEST_F(ProgramEnd, EachStopSignalEndsTheRunInOrder)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess host;
        host.setStandardInputFile(QProcess::nullDevice());
        host.start(QStringLiteral(HOST_PATH), arguments({QStringLiteral("--json")}));
        ASSERT_TRUE(host.waitForStarted());
        // Once the first cycle is out.
        QByteArray out;
        QDeadlineTimer first(10000);
        while (!out.contains('\n') && !first.hasExpired()) {
            host.waitForReadyRead(50);
            out += host.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains('\n'));
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(host.processId()), signal);
        ASSERT_TRUE(ended(host, 5000));
        const qint64 tookMs = clock.elapsed();
        const QString err = QString::fromLocal8Bit(host.readAllStandardError());
        EXPECT_LE(tookMs, 1000);
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(host.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("exchanges"))) << err.toStdString();
    }
}

// Whether a thread of process `pid` waits to write into a full pipe.
bool WaitsInPipeWrite(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks + QLatin1Char('/') + task + QStringLiteral("/wchan"));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("pipe_write"))
            return true;
    }
    return false;
}

class ProgramEndOnAFullPipe : public ProgramEnd {
protected:
    // The program with --json into a pipe of one page that nobody reads yet:
    // it fills within a second, and the program then waits in write.
    void startIntoFullPipe()
    {
        const QString fifo = dir.filePath(QStringLiteral("slow.fifo"));
        ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
        host.setStandardInputFile(QProcess::nullDevice());
        host.setStandardOutputFile(fifo);
        host.start(QStringLiteral(HOST_PATH), arguments({QStringLiteral("--json")}));
        ASSERT_TRUE(host.waitForStarted());
        QDeadlineTimer deadline(10000);
        while (!WaitsInPipeWrite(host.processId()) && !deadline.hasExpired())
            host.waitForFinished(10);
        ASSERT_TRUE(WaitsInPipeWrite(host.processId()));
    }
    void TearDown() override
    {
        if (reader >= 0)
            ::close(reader);
    }

    QProcess host;
    int reader = -1;
};

// A stop signal that comes while the output waits for a slow reader stops
// the run; it is no failure of the output: the write goes on once the
// reader takes the bytes, and the run ends with status 0.
TEST_F(ProgramEndOnAFullPipe, StopWhileTheOutputWaitsForItsReaderIsNoOutputFailure)
{
    startIntoFullPipe();
    // To the thread that waits in write (the main thread), as a terminal's
    // Ctrl-C or a service manager's stop would most often reach it.
    const pid_t pid = pid_t(host.processId());
    ASSERT_EQ(::tgkill(pid, pid, SIGTERM), 0);
    // The slow reader reads on, to the end.
    char chunk[4096];
    QDeadlineTimer drain(10000);
    for (;;) {
        pollfd line{reader, POLLIN, 0};
        ASSERT_GE(::poll(&line, 1, 100), 0);
        const ssize_t got = ::read(reader, chunk, sizeof chunk);
        if ((got == 0 && host.state() == QProcess::NotRunning) || drain.hasExpired())
            break;
        host.waitForFinished(0);
    }
    ASSERT_TRUE(host.state() == QProcess::NotRunning || ended(host, 10000));
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    EXPECT_EQ(host.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("cannot write the output"))) << err.toStdString();
}

// A reader that never reads holds the orderly stop in its write; a second
// stop signal ends the program at once, as the signal does by default.
TEST_F(ProgramEndOnAFullPipe, ASecondStopSignalEndsTheProgramAtOnce)
{
    startIntoFullPipe();
    const pid_t pid = pid_t(host.processId());
    ASSERT_EQ(::tgkill(pid, pid, SIGTERM), 0);
    EXPECT_FALSE(host.waitForFinished(300)); // still in its write
    ASSERT_EQ(::tgkill(pid, pid, SIGTERM), 0);
    ASSERT_TRUE(ended(host, 1000));
    EXPECT_EQ(host.exitStatus(), QProcess::CrashExit);
}

} // namespace
