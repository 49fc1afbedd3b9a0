// vantrell-host: the host stand-in. It loads the driver library, polls the
// PLC over a serial line or TCP, and shows the values; without a settings
// file or a link on the command line it runs the demo against the simulated
// PLC.

#include "CommandLine.h"
#include "Demo.h"
#include "FrameTrace.h"
#include "Output.h"
#include "Scan.h"
#include "Simulator.h"
#include "runtime/DriverLibrary.h"
#include "runtime/Host.h"
#include "runtime/HostConfig.h"
#include "runtime/Status.h"
#include "runtime/Values.h"
#include "vantrell.h"
#ifdef VANTRELL_WITH_MQTT
#include "northbound/Northbound.h"
#endif
#ifdef VANTRELL_HOST_WEB
#include "web/WebServer.h"
#endif

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace host;
using Options = CommandLine;

enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,   // a write or one-shot read failed, or the simulator did not start
    ExitUsage = 2,    // bad command line, bad settings file, unknown variable
    ExitDriver = 3,   // the driver library cannot be loaded
    ExitLink = 4,     // the port cannot be opened
    ExitOutput = 5,   // the output or the trace file could not be written
    ExitStuck = 6,    // the communication thread did not stop in time
    ExitNeverRead = 7 // a poll run to its limit left a variable never read
};

// A signal or the end of --seconds ends the program within a second: the
// main thread sees it within a wait slice, the line loop stops within its
// own (StopCheckMs), and a loop held in a system call that does not return
// (a connection attempt, a write to a port that takes nothing) is left
// behind after this long.
constexpr qint32 WaitSliceMs = 100;
constexpr qint32 StopDeadlineMs = 700;

volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t stopSignalled = 0;

// The first stop signal asks for the orderly stop. A second one ends the
// program at once, as the signal does by default: the orderly stop may be
// held in a write to a reader that never reads.
void OnSignal(int signal)
{
    if (stopSignalled) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    stopSignalled = 1;
    interrupted = 1;
}

void PrintError(const QString &text)
{
    std::fprintf(stderr, "vantrell-host: %s\n", text.toLocal8Bit().constData());
}

bool outputFailed = false;

// Output that can no longer be written (a full disk, a closed pipe: `| head`)
// is said once and ends the run like Ctrl-C, so that the simulator of the
// demo is still stopped; the exit status says it (ExitOutput).
void PrintOut(const QByteArray &text)
{
    if (outputFailed)
        return;
    if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size()) &&
        std::fflush(stdout) == 0)
        return;
    outputFailed = true;
    interrupted = 1;
    PrintError(QStringLiteral("cannot write the output: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

// The exit status of a run that ended with `status`, its output considered.
int WithOutput(int status, const FrameTrace *trace)
{
    return outputFailed || (trace && trace->failed()) ? ExitOutput : status;
}

#ifdef VANTRELL_WITH_MQTT
// What --mqtt publishes to, checked before the line is opened.
using MqttTarget = NorthboundSettings;
#else
struct MqttTarget {};
#endif

struct CliWrite {
    qint32 variable = -1;
    QString text;
    QByteArray data;
    qint32 count = 0;
};

struct Jobs {
    QVector<CliWrite> writes;
    QVector<qint32> reads;
};

// The index of the variable of that name, or -1.
qint32 IndexOfVariable(const HostConfig &config, const QString &name)
{
    for (qint32 i = 0; i < config.variables.size(); ++i) {
        if (config.variables.at(i).name == name)
            return i;
    }
    return -1;
}

// The variable of a --write VARIABLE=VALUES whose VARIABLE is written out as
// --poll takes it (register=10:base=1): the one of that name if it is the
// same, else a new one; -1 with the reason.
qint32 WrittenOutVariable(const QString &text, HostConfig *config, QString *error)
{
    VariableConfig variable;
    if (!PollVariable(text, *config, &variable, error, QStringLiteral("--write")))
        return -1;
    const qint32 index = IndexOfVariable(*config, variable.name);
    if (index < 0) {
        config->variables.append(variable);
        return static_cast<qint32>(config->variables.size()) - 1;
    }
    const VariableConfig &known = config->variables.at(index);
    if (known.area == variable.area && known.offset == variable.offset &&
        known.count == variable.count && known.format == variable.format &&
        known.order == variable.order && known.station == variable.station)
        return index;
    *error = QStringLiteral("--write %1: a second variable named '%2' (give name=)")
                 .arg(text, variable.name);
    return -1;
}

// The values of a write (job->text) for its variable (job->variable): a
// variable that can be written, values that fit it.
bool PrepareValues(const QString &item, const QString &name, const HostConfig &config,
                   CliWrite *job, QString *error)
{
    const VariableConfig &variable = config.variables.at(job->variable);
    if (config.online && (variable.area == AreaIX || variable.area == AreaIW)) {
        *error =
            QStringLiteral("--write %1: %2 is an input area (%3): Modbus has no "
                           "function that writes it")
                .arg(name, AreaName(variable.area), TableText(TableOfArea(variable.area), true));
        return false;
    }
    QString problem;
    if (!ParseWriteValues(job->text, variable.area, variable.count, &job->data, &job->count,
                          &problem, variable.format, variable.order)) {
        *error = QStringLiteral("--write %1: %2").arg(item, problem);
        return false;
    }
    return true;
}

// One write NAME=VALUES of a variable of the settings.
bool PrepareWrite(const QString &item, const HostConfig &config, CliWrite *job, QString *error)
{
    const qint32 split = static_cast<qint32>(item.indexOf(QLatin1Char('=')));
    const QString name = item.left(split);
    job->text = item.mid(split + 1);
    job->variable = IndexOfVariable(config, name);
    if (job->variable < 0) {
        *error = QStringLiteral("--write: unknown variable '%1' (or give a variable as "
                                "--poll takes it, e.g. --write register=10:base=1=1234)")
                     .arg(name);
        return false;
    }
    return PrepareValues(item, name, config, job, error);
}

// One --write NAME=VALUES or VARIABLE=VALUES. The values follow the last '='
// (a value has none); a VARIABLE with '=' in it is written out as --poll
// takes it, and its variable joins the settings.
bool PrepareCommandLineWrite(const QString &item, HostConfig *config, CliWrite *job, QString *error)
{
    const qint32 split = static_cast<qint32>(item.lastIndexOf(QLatin1Char('=')));
    const QString variable = item.left(split);
    if (!variable.contains(QLatin1Char('=')))
        return PrepareWrite(item, *config, job, error);
    job->text = item.mid(split + 1);
    job->variable = WrittenOutVariable(variable, config, error);
    return job->variable >= 0 && PrepareValues(item, variable, *config, job, error);
}

// Checks the --write and --read names and values against the variables.
bool PrepareJobs(const Options &options, HostConfig *settings, Jobs *jobs, QString *error)
{
    if (options.verify && !settings->online) {
        *error = QStringLiteral("--verify: runMode is offline, so no write reaches a PLC to be "
                                "read back");
        return false;
    }
    for (const QString &item : options.writes) {
        CliWrite job;
        if (!PrepareCommandLineWrite(item, settings, &job, error))
            return false;
        jobs->writes.append(job);
    }
    if (!AdmitOwnStations(options, settings, error))
        return false;
    for (const QString &name : options.reads) {
        const qint32 index = IndexOfVariable(*settings, name);
        if (index < 0) {
            *error = QStringLiteral("--read: unknown variable '%1'").arg(name);
            return false;
        }
        jobs->reads.append(index);
    }
    return true;
}

// Long enough for every request of a job to use up its retries.
qint32 JobTimeoutMs(const HostConfig &config, qint32 requests)
{
    const qint64 perRequest =
        qint64(config.retryLimit + 2) * (config.responseTimeoutMs + config.turnaroundMs + 50);
    return static_cast<qint32>(qMin<qint64>(perRequest * qMax(1, requests) + 2000, 600000));
}

// The requests a write goes out in: a bit each, or the registers in blocks.
qint32 WriteRequests(const HostConfig &config, const CliWrite &job)
{
    return IsBitArea(config.variables.at(job.variable).area)
               ? job.count
               : (job.count + config.maxWords - 1) / config.maxWords;
}

// Waits in slices so that Ctrl-C is noticed.
Outcome WaitTicket(Host &host, qint32 ticket, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qint32 slice =
            static_cast<qint32>(qBound<qint64>(0, deadline.remainingTime(), WaitSliceMs));
        const Outcome outcome = host.wait(ticket, slice);
        if (outcome.state != TicketState::TimedOut)
            return outcome;
        if (interrupted || deadline.hasExpired()) {
            host.forget(ticket);
            return outcome;
        }
    }
}

using TraceFile = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// The file of --trace-file, if one is given, opened for writing; false (said
// on stderr) when it cannot be.
bool OpenTraceFile(const QString &path, TraceFile *file)
{
    if (path.isEmpty())
        return true;
    file->reset(std::fopen(QFile::encodeName(path).constData(), "w"));
    if (*file)
        return true;
    PrintError(QStringLiteral("--trace-file %1: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

// The driver set up and the line opened: ExitOk, or the exit status of what
// failed (said on stderr).
int StartHost(Host &host)
{
    QString error;
    if (!host.setUp(&error)) {
        PrintError(error);
        return ExitUsage;
    }
    // A signal while the link is being opened ends the run as one during it.
    if (!host.start(&error, [] { return interrupted != 0; })) {
        PrintError(error);
        return ExitLink;
    }
    for (const QString &warning : host.linkWarnings())
        PrintError(QStringLiteral("warning: %1").arg(warning));
    return ExitOk;
}

// One run of the host: the writes and one-shot reads asked for, then the
// live table or the JSON lines until the limit.
class Program {
public:
    Program(const Options &opts, const HostConfig &cfg, const Jobs &work, const QString &name,
            bool isDemo, const MqttTarget *north)
        : options(opts), config(cfg), jobs(work), linkName(name), demo(isDemo), health(cfg),
          northbound(north)
    {
    }
    int run(const DriverApi &api);

private:
    bool runJobs(Host &host);
    bool runWrites(Host &host);
    bool runReads(Host &host);
    void printRead(Host &host, qint32 index, const Outcome &outcome) const;
    ReplyDiagnosis settledReason(Host &host, qint32 index) const;
    QString outcomeReason(Host &host, const Outcome &outcome, qint32 index,
                          qint32 count = -1) const;
    void runDisplay(Host &host, QElapsedTimer &clock);
    void runJson(Host &host, QElapsedTimer &clock);
    bool limitReached(quint64 cyclesShown, const QElapsedTimer &clock) const;
    void printTotals(Host &host, qint64 startedNs) const;
    bool everyVariableRead(Host &host) const;
#ifdef VANTRELL_HOST_WEB
    WebWriteResult writeFromPage(Host &host, qint32 index, const QString &value,
                                 QString *reason) const;
    int startWeb(Host &host, std::unique_ptr<WebServer> &web);
#endif

    const Options &options;
    const HostConfig &config;
    const Jobs &jobs;
    const QString linkName;
    const bool demo;
    // Set before the web view stops: a page's write still waited for ends.
    std::atomic<bool> webStopping{false};
    LineHealth health;
    const MqttTarget *northbound; // null: no --mqtt
};

bool Program::limitReached(quint64 cyclesShown, const QElapsedTimer &clock) const
{
    if (interrupted)
        return true;
    if (options.cycles > 0 && cyclesShown >= quint64(options.cycles))
        return true;
    return options.seconds > 0 && clock.elapsed() >= options.seconds * 1000;
}

// Why a settled ticket's variable failed, once the health observer has
// seen the exchange that settled it.
ReplyDiagnosis Program::settledReason(Host &host, qint32 index) const
{
    const Counters counters = host.counters();
    health.waitUntilSeen(counters.exchanges + counters.skipped, 1000);
    return health.reason(index);
}

// The reason after a write's or read's state: the status of its exchange,
// or why nothing was exchanged.
QString Program::outcomeReason(Host &host, const Outcome &outcome, qint32 index, qint32 count) const
{
    switch (outcome.state) {
    case TicketState::ReadsBack: {
        // What the PLC holds instead (a PLC may limit or refuse a value and
        // still confirm the write).
        const VariableConfig &variable = config.variables.at(index);
        const qint32 units = count >= 0 ? count : variable.count;
        QByteArray data;
        return host.fetch(index, &data, units)
                   ? QStringLiteral("the PLC holds %1")
                         .arg(FormatValues(data, variable.area, units, variable.format,
                                           variable.order))
                   : QStringLiteral("the PLC holds other values");
    }
    case TicketState::Refused:
        return config.online ? QStringLiteral("the driver's queue is full")
                             : QStringLiteral("the driver's image does not take it");
    default:
        return StatusWithReason(outcome.status, settledReason(host, index));
    }
}

bool Program::runJobs(Host &host)
{
    const bool writesDone = runWrites(host);
    const bool readsDone = runReads(host);
    return writesDone && readsDone;
}

// The writes go to the driver together, then each is waited for; true when
// all of them were done.
bool Program::runWrites(Host &host)
{
    bool allDone = true;
    QVector<qint32> tickets;
    const Host::WriteCheck check =
        options.verify ? Host::WriteCheck::ReadBack : Host::WriteCheck::Confirm;
    for (const CliWrite &job : jobs.writes)
        tickets.append(host.write(job.variable, job.data, job.count, check));
    for (qint32 i = 0; i < jobs.writes.size(); ++i) {
        const CliWrite &job = jobs.writes.at(i);
        // A read back takes as many requests again, at most.
        const qint32 requests = WriteRequests(config, job) * (options.verify ? 2 : 1);
        const Outcome outcome = WaitTicket(
            host, tickets.at(i), JobTimeoutMs(config, requests * qint32(jobs.writes.size())));
        allDone = allDone && outcome.state == TicketState::Done;
        const VariableConfig &variable = config.variables.at(job.variable);
        const bool broadcast = host.station(job.variable) == 0;
        if (options.json) {
            PrintOut(WriteJson(variable, job.text, outcome, settledReason(host, job.variable),
                               broadcast));
            continue;
        }
        if (broadcast && outcome.state == TicketState::Done) {
            PrintOut(QStringLiteral("write %1=%2: sent as a broadcast to every station (none "
                                    "answers a broadcast, so none confirmed it)\n")
                         .arg(variable.name, job.text)
                         .toLocal8Bit());
            continue;
        }
        const QString reached = WriteRequestsText(variable, outcome);
        const bool readBack = options.verify && outcome.state == TicketState::Done;
        PrintOut(QStringLiteral("write %1=%2: %3 (%4)%5\n")
                     .arg(variable.name, job.text, TicketStateText(outcome.state),
                          outcomeReason(host, outcome, job.variable, job.count),
                          readBack            ? QStringLiteral("; read back as written")
                          : reached.isEmpty() ? QString()
                                              : QStringLiteral("; ") + reached)
                     .toLocal8Bit());
    }
    return allDone;
}

// The one-shot reads, like the writes; true when all of them were done.
bool Program::runReads(Host &host)
{
    bool allDone = true;
    QVector<qint32> tickets;
    for (qint32 index : jobs.reads)
        tickets.append(host.readOnce(index));
    for (qint32 i = 0; i < jobs.reads.size(); ++i) {
        const qint32 index = jobs.reads.at(i);
        const VariableConfig &variable = config.variables.at(index);
        const qint32 requests = (variable.count + config.maxWords - 1) / config.maxWords + 1;
        const Outcome outcome = WaitTicket(
            host, tickets.at(i), JobTimeoutMs(config, requests * qint32(jobs.reads.size())));
        allDone = allDone && outcome.state == TicketState::Done;
        printRead(host, index, outcome);
    }
    return allDone;
}

void Program::printRead(Host &host, qint32 index, const Outcome &outcome) const
{
    if (options.json) {
        PrintOut(ReadJson(host, index, outcome, settledReason(host, index)));
        return;
    }
    const VariableConfig &variable = config.variables.at(index);
    QByteArray data;
    const QString value =
        outcome.state == TicketState::Done && host.fetch(index, &data)
            ? FormatValues(data, variable.area, variable.count, variable.format, variable.order)
            : QStringLiteral("-");
    PrintOut(QStringLiteral("read %1 = %2: %3 (%4)\n")
                 .arg(variable.name, value, TicketStateText(outcome.state),
                      outcomeReason(host, outcome, index))
                 .toLocal8Bit());
}

// The table fits the terminal's width (taken at every redraw, so that a
// resized window gets it), else $COLUMNS, else 80 columns.
TableShape TableShapeOf(const Options &options, bool terminal)
{
    TableShape shape;
    shape.layout = options.registerLayout ? TableLayout::Registers : TableLayout::Auto;
    winsize size{};
    bool ok = false;
    const qint32 columns = qEnvironmentVariable("COLUMNS").toInt(&ok);
    if (terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        shape.width = size.ws_col;
    else if (ok && columns > 0)
        shape.width = columns;
    return shape;
}

void Program::runDisplay(Host &host, QElapsedTimer &clock)
{
    // A terminal gets the table redrawn in place four times a second; a pipe
    // or a file a new table once a second.
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const qint64 refreshMs = terminal ? 250 : 1000;
    const qint32 mirrorFrom = demo ? host.find(QLatin1String(DemoMirrorSource)) : -1;
    const qint32 mirrorTo = demo ? host.find(QLatin1String(DemoMirrorTarget)) : -1;
    const quint64 startCycles = host.counters().cycles;
    // The cycle whose completion ends the run (with --cycles).
    const quint64 lastCycle = options.cycles > 0 ? startCycles + quint64(options.cycles) - 1
                                                 : std::numeric_limits<quint64>::max() - 1;
    qint64 nextPrint = 0;
    qint64 nextMirror = 1000;
    LineViewer viewer(host, health);
    if (terminal)
        PrintOut("\x1b[H\x1b[2J");
    for (;;) {
        const qint64 untilPrint = qBound<qint64>(0, nextPrint - clock.elapsed(), WaitSliceMs);
        const quint64 cycles = host.waitForCycle(lastCycle, static_cast<qint32>(untilPrint));
        const bool done = limitReached(cycles - startCycles, clock);
        if (mirrorFrom >= 0 && mirrorTo >= 0 && clock.elapsed() >= nextMirror) {
            nextMirror += 1000;
            QByteArray data;
            if (host.fetch(mirrorFrom, &data))
                host.forget(host.write(mirrorTo, data, 1));
        }
        // A pipe gets no table before the first cycle, so that a run of N
        // cycles shows N cycles and no empty one.
        const bool something = terminal || cycles > startCycles;
        if ((clock.elapsed() >= nextPrint && something) || done) {
            const QByteArray table =
                RenderTable(viewer.take(), linkName, TableShapeOf(options, terminal)).toLocal8Bit();
            if (terminal)
                PrintOut("\x1b[H" + QByteArray(table).replace("\n", "\x1b[K\n") + "\x1b[K\n\x1b[J");
            else
                PrintOut(table + "\n\n");
            nextPrint = clock.elapsed() + refreshMs;
        }
        if (done)
            return;
    }
}

void Program::runJson(Host &host, QElapsedTimer &clock)
{
    // The communication thread waits at the end of every cycle until that
    // cycle has been printed, so no cycle is skipped.
    quint64 seen = host.counters().cycles;
    host.releaseCycle(seen);
    host.setHoldEachCycle(true);
    quint64 shown = 0;
    LineViewer viewer(host, health);
    while (!limitReached(shown, clock)) {
        const quint64 cycle = host.waitForCycle(seen, WaitSliceMs);
        if (cycle <= seen)
            continue;
        seen = cycle;
        PrintOut(CycleJson(viewer.take(), cycle));
        ++shown;
        host.releaseCycle(cycle);
    }
    host.setHoldEachCycle(false);
}

#ifdef VANTRELL_HOST_WEB
// A write from the page, as one --write: checked, queued, waited for.
WebWriteResult Program::writeFromPage(Host &host, qint32 index, const QString &value,
                                      QString *reason) const
{
    const VariableConfig &variable = config.variables.at(index);
    CliWrite job;
    if (!PrepareWrite(variable.name + QLatin1Char('=') + value, config, &job, reason)) {
        // The page asked, not the command line.
        if (reason->startsWith(QLatin1String("--write ")))
            reason->remove(0, 8);
        return config.online && (variable.area == AreaIX || variable.area == AreaIW)
                   ? WebWriteResult::NotWritable
                   : WebWriteResult::BadValue;
    }
    // With --verify a page's write is read back as --write's is.
    const qint32 ticket =
        host.write(job.variable, job.data, job.count,
                   options.verify ? Host::WriteCheck::ReadBack : Host::WriteCheck::Confirm);
    // Waited for on the web view's thread, in slices: the web view's stop
    // waits for this thread, and a stop must not wait out a write's bound.
    QDeadlineTimer deadline(
        JobTimeoutMs(config, WriteRequests(config, job) * (options.verify ? 2 : 1)));
    Outcome outcome;
    do {
        const qint32 slice =
            static_cast<qint32>(qBound<qint64>(0, deadline.remainingTime(), WaitSliceMs));
        outcome = host.wait(ticket, slice);
    } while (outcome.state == TicketState::TimedOut && !deadline.hasExpired() &&
             !webStopping.load());
    if (outcome.state == TicketState::TimedOut)
        host.forget(ticket);
    *reason = outcomeReason(host, outcome, index, job.count);
    const bool done = outcome.state == TicketState::Done;
    if (done && options.verify)
        *reason += QStringLiteral("; read back as written");
    return done ? WebWriteResult::Done : WebWriteResult::Failed;
}

// The web view of --web, subscribed to the line before the host starts.
int Program::startWeb(Host &host, std::unique_ptr<WebServer> &web)
{
    if (options.web.isEmpty())
        return ExitOk;
    WebSettings settings;
    QString error;
    if (!ParseWebAddress(options.web, &settings, &error)) {
        PrintError(error);
        return ExitUsage;
    }
    settings.writes = options.webWrite;
    settings.linkName = linkName;
    web.reset(new WebServer(host, config, health, settings,
                            [this, &host](qint32 index, const QString &value, QString *reason) {
                                return writeFromPage(host, index, value, reason);
                            }));
    host.addExchangeObserver(web->observer());
    return ExitOk;
}
#endif

int Program::run(const DriverApi &api)
{
    Host host(api, config, MakeLink(config));
    host.addExchangeObserver(&health);
    // Without --trace no trace exists, and the line loop knows of none.
    TraceFile traceFile(nullptr, &std::fclose);
    std::unique_ptr<FrameTrace> trace;
    if (!OpenTraceFile(options.traceFile, &traceFile))
        return ExitUsage;
    if (options.trace || traceFile) {
        trace.reset(traceFile ? new FrameTrace(traceFile.get(),
                                               QStringLiteral("--trace-file ") + options.traceFile)
                              : new FrameTrace(stderr, QStringLiteral("--trace")));
        host.addExchangeObserver(trace.get());
    }
#ifdef VANTRELL_HOST_WEB
    std::unique_ptr<WebServer> web;
    const int webReady = startWeb(host, web);
    if (webReady != ExitOk)
        return webReady;
#endif
    const int started = StartHost(host);
    if (started != ExitOk)
        return started;
    // The run's rates are counted from here: the line is open and polled.
    const qint64 startedNs = host.now();
#ifdef VANTRELL_WITH_MQTT
    std::unique_ptr<host::Northbound> publisher;
    if (northbound != nullptr) {
        QString error;
        publisher.reset(new host::Northbound(host, config, health, *northbound, PrintError));
        if (!publisher->start(&error)) {
            PrintError(error);
            host.stop();
            return ExitUsage;
        }
    }
#endif
#ifdef VANTRELL_HOST_WEB
    QString webError;
    if (web && !web->start(&webError)) {
        PrintError(webError);
        host.stop();
        return ExitUsage;
    }
    if (web)
        PrintError(web->token().isEmpty()
                       ? QStringLiteral("web view on %1 (read-only)").arg(web->url())
                       : QStringLiteral("web view on %1 (writes allowed with the token %2: "
                                        "%1#token=%2)")
                             .arg(web->url(), web->token()));
#endif
    QElapsedTimer clock;
    clock.start();
    const bool anyJobs = !jobs.writes.isEmpty() || !jobs.reads.isEmpty();
    const bool jobsOk = runJobs(host);
    if (!anyJobs || options.cycles > 0 || options.seconds > 0) {
        if (options.json)
            runJson(host, clock);
        else
            runDisplay(host, clock);
    }
#ifdef VANTRELL_HOST_WEB
    if (web) {
        webStopping.store(true);
        web->stop();
    }
#endif
#ifdef VANTRELL_WITH_MQTT
    if (publisher) {
        publisher->stop();
        const NorthboundCounters totals = publisher->counters();
        std::fprintf(stderr,
                     "vantrell-host: mqtt: published %llu  connections %llu  buffered %lld  "
                     "dropped %llu  writes %llu  refused %llu\n",
                     totals.published, totals.connections, totals.buffered, totals.dropped,
                     totals.writes, totals.refused);
    }
#endif
    if (!host.stop(StopDeadlineMs)) {
        PrintError(QStringLiteral("the line did not stop within %1 ms: it is %2 on %3")
                       .arg(StopDeadlineMs)
                       .arg(host.busyWith(), linkName));
        printTotals(host, startedNs);
        // The communication thread still uses the host: the process ends
        // around it, its output written out first.
        std::fflush(nullptr);
        std::_Exit(ExitStuck);
    }
    printTotals(host, startedNs);
    if (!jobsOk)
        return WithOutput(ExitFailed, trace.get());
    const bool ranToLimit = !interrupted && (options.cycles > 0 || options.seconds > 0);
    return WithOutput(ranToLimit && !everyVariableRead(host) ? ExitNeverRead : ExitOk, trace.get());
}

// True when every variable was read at least once; the others are named.
bool Program::everyVariableRead(Host &host) const
{
    QStringList never;
    for (qint32 i = 0; i < host.variableCount(); ++i) {
        if (!host.hasBeenRead(i))
            never.append(host.variable(i).name);
    }
    if (!never.isEmpty())
        PrintError(QStringLiteral("never read: %1").arg(never.join(QStringLiteral(", "))));
    return never.isEmpty();
}

// The counters of the run with their rates over the whole run, and the
// stations' health, on stderr.
void Program::printTotals(Host &host, qint64 startedNs) const
{
    const Counters counters = host.counters();
    const CounterRates rates = RatesOver(Counters(), counters, host.now() - startedNs);
    std::fprintf(stderr, "vantrell-host: %s\n",
                 CountersText(counters, health.total(), rates).toLocal8Bit().constData());
    const LinkFaults faults = host.linkFaults();
    if (faults.count > 0)
        std::fprintf(stderr, "vantrell-host: link faults: %llu, the last: %s\n",
                     static_cast<unsigned long long>(faults.count),
                     faults.last.toLocal8Bit().constData());
    const QString summary = HealthSummary(health);
    if (!summary.isEmpty())
        std::fprintf(stderr, "%s\n", summary.toLocal8Bit().constData());
}

void HandleSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    // The flag ends the run; a call the signal lands in goes on. An output
    // that waits for a slow reader is then not taken for one that failed
    // (the run's own waits are slices that look at the flag).
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A hang-up (the terminal or the session went away) ends the run in
    // order too: the settings are read once, at the start.
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// The demo's settings: the simulated PLC started on a pseudo-terminal. Gives
// ExitOk, or the exit status of what went wrong (said on stderr).
int PrepareDemo(const Options &options, Simulator &simulator, HostConfig *config, QString *linkName)
{
    if (!options.polls.isEmpty()) {
        PrintError(QStringLiteral("--poll: give the line with --device PATH or --tcp "
                                  "HOST:PORT, or a settings file"));
        return ExitUsage;
    }
    QString pty;
    QString error;
    const QString plcsim = options.plcsimPath.isEmpty()
                               ? Simulator::defaultPath(QCoreApplication::applicationDirPath())
                               : options.plcsimPath;
    if (!simulator.start(plcsim, DemoSimulatorArguments(), &pty, &error)) {
        PrintError(error);
        return ExitFailed;
    }
    *config = DemoConfig(pty);
    *linkName = QStringLiteral("demo on %1").arg(pty);
    PrintError(QString::fromUtf8("demo: the simulated PLC on %1, its inputs changing, "
                                 "polled in all six areas \u2014 try --write Setpoints=0x10,5, "
                                 "--read Ramp or --trace")
                   .arg(pty));
    return ExitOk;
}

// The settings of the file or of the command line, with their warnings said.
int PrepareSettings(const Options &options, HostConfig *config, QString *linkName,
                    QJsonObject *mqtt)
{
    QStringList warnings;
    QString error;
    if (!SettingsOf(options, config, &warnings, &error, mqtt)) {
        PrintError(error);
        return ExitUsage;
    }
    for (const QString &warning : warnings)
        PrintError(QStringLiteral("warning: %1").arg(warning));
    *linkName = LinkText(*config);
    return ExitOk;
}

// What --mqtt or the settings file's "mqtt" object ask for; ExitOk also when
// they ask for nothing (*enabled false).
int PrepareNorthbound(const Options &options, const HostConfig &config, QJsonObject mqtt, bool demo,
                      MqttTarget *settings, bool *enabled)
{
    *enabled = !options.mqtt.isEmpty() || mqtt.contains(QStringLiteral("url"));
    if (!*enabled)
        return ExitOk;
#ifdef VANTRELL_WITH_MQTT
    if (demo) {
        // The demo's pty changes from run to run; its node does not.
        mqtt.insert(QStringLiteral("node"), QStringLiteral("demo"));
        mqtt.insert(QStringLiteral("writable"),
                    QJsonArray{QLatin1String(DemoMirrorTarget), QStringLiteral("Setpoints"),
                               QStringLiteral("Recipe")});
    }
    QString error;
    if (!ReadNorthboundSettings(mqtt, options.mqtt, QProcessEnvironment::systemEnvironment(),
                                config, settings, &error)) {
        PrintError(error);
        return ExitUsage;
    }
    return ExitOk;
#else
    Q_UNUSED(config);
    Q_UNUSED(demo);
    Q_UNUSED(settings);
    PrintError(
        QStringLiteral("%1: this vantrell-host was built without MQTT (libmosquitto and "
                       "protobuf were missing when it was built)")
            .arg(options.mqtt.isEmpty() ? QStringLiteral("mqtt.url") : QStringLiteral("--mqtt")));
    return ExitUsage;
#endif
}

// The plan of --scan from its options: the lists given, else the line's
// own setting if given, else the common ones.
bool ScanPlanOf(const Options &options, const HostConfig &config, ScanPlan *plan, QString *error)
{
    const bool modbusTcp = config.linkType == LinkType::ModbusTcp;
    const QString stations = !options.scanStations.isEmpty() ? options.scanStations
                             : modbusTcp                     ? QStringLiteral("0:255")
                                                             : QStringLiteral("1:247");
    const QString bauds = !options.scanBauds.isEmpty() ? options.scanBauds
                          : options.baud > 0           ? QString::number(options.baud)
                                             : QStringLiteral("9600,19200,38400,57600,115200");
    const QString parities = !options.scanParities.isEmpty() ? options.scanParities
                             : options.parity == 'E'         ? QStringLiteral("even")
                             : options.parity == 'O'         ? QStringLiteral("odd")
                             : options.parity == 'N'         ? QStringLiteral("none")
                                                             : QStringLiteral("even,none,odd");
    QString problem;
    // Station 0 of a serial line is the broadcast, which nobody answers.
    if (!ParseNumberList(stations, modbusTcp ? 0 : 1, modbusTcp ? 255 : 247, &plan->stations,
                         &problem)) {
        *error = QStringLiteral("--scan-stations: %1").arg(problem);
        return false;
    }
    if (!ParseNumberList(bauds, 50, 4000000, &plan->bauds, &problem)) {
        *error = QStringLiteral("--scan-bauds: %1").arg(problem);
        return false;
    }
    if (!ParseParityList(parities, &plan->parities, &problem)) {
        *error = QStringLiteral("--scan-parities: %1").arg(problem);
        return false;
    }
    plan->timeoutMs = options.scanTimeoutMs;
    plan->all = options.scanAll;
    return true;
}

// --scan: the answers on stdout as they are found (or one JSON object at
// the end), a progress line with the time left on a terminal's stderr.
int ScanLine(const Options &options, HostConfig config)
{
    ScanPlan plan;
    QString error;
    if (!ScanPlanOf(options, config, &plan, &error)) {
        PrintError(error);
        return ExitUsage;
    }
    config.tcp.unit = -1; // the probes' stations are the unit ids
    const bool terminal = isatty(STDERR_FILENO) == 1;
    QElapsedTimer clock;
    clock.start();
    QJsonArray answers;
    qint32 probes = 0;
    qint32 answered = 0;
    const auto progress = [&](qint32 done, qint32 total, double secondsLeft) {
        probes = qMin(done + 1, total); // the probe about to go
        if (terminal && done % 8 == 0)
            std::fprintf(stderr, "\rscan: %d of %d probes, at most %.1f s left   ", done, total,
                         secondsLeft);
    };
    const auto found = [&](const ScanAnswer &answer) {
        ++answered;
        if (terminal)
            std::fprintf(stderr, "\r\x1b[K");
        if (options.json) {
            QJsonObject item{{QStringLiteral("station"), answer.station},
                             {QStringLiteral("answer"), answer.exception
                                                            ? QStringLiteral("exception")
                                                            : QStringLiteral("value")},
                             {QLatin1String(answer.exception ? "code" : "value"), answer.value}};
            if (config.linkType != LinkType::ModbusTcp) {
                item.insert(QStringLiteral("baud"), answer.baud);
                item.insert(QStringLiteral("parity"), answer.parity == 'E' ? QStringLiteral("even")
                                                      : answer.parity == 'O'
                                                          ? QStringLiteral("odd")
                                                          : QStringLiteral("none"));
            }
            answers.append(item);
        } else {
            PrintOut(QStringLiteral("found %1\n")
                         .arg(ScanAnswerText(answer, config.linkType))
                         .toLocal8Bit());
        }
    };
    const auto warning = [&](const QString &text) {
        if (terminal)
            std::fprintf(stderr, "\r\x1b[K");
        PrintError(QStringLiteral("warning: %1").arg(text));
    };
    const bool ran = RunScan(config, plan, MakeLink,
                             {progress, found, warning, [] { return interrupted != 0; }}, &error);
    if (terminal)
        std::fprintf(stderr, "\r\x1b[K");
    if (!ran) {
        PrintError(error);
        return ExitLink;
    }
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (options.json)
        PrintOut(QJsonDocument(QJsonObject{{QStringLiteral("scan"), answers},
                                           {QStringLiteral("probes"), probes},
                                           {QStringLiteral("seconds"), seconds}})
                     .toJson(QJsonDocument::Compact) +
                 "\n");
    PrintError(QStringLiteral("scan: %1 probes, %2 answers in %3 s")
                   .arg(probes)
                   .arg(answered)
                   .arg(seconds, 0, 'f', 1));
    return WithOutput(answered > 0 ? ExitOk : ExitNeverRead, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Options options;
    QString error;
    if (!ParseCommandLine(QCoreApplication::arguments(), &options, &error)) {
        PrintError(error);
        return ExitUsage;
    }
    if (options.help || options.version) {
        PrintOut((options.help ? CommandLineHelp() : CommandLineVersion()).toLocal8Bit());
        return WithOutput(ExitOk, nullptr);
    }
#ifndef VANTRELL_HOST_WEB
    if (!options.web.isEmpty()) {
        PrintError(QStringLiteral("--web: this vantrell-host was built without its web view "
                                  "(cpp-httplib and Chart.js were missing at build time; "
                                  "scripts/install-deps.sh installs them)"));
        return ExitUsage;
    }
#endif
    HandleSignals();

    Simulator simulator;
    HostConfig config;
    QString linkName;
    const bool demo = options.settingsPath.isEmpty() && !options.quickLink();
    if (demo && options.scan) {
        PrintError(QStringLiteral("--scan: give the line with --device PATH, --tcp HOST:PORT or "
                                  "--modbus-tcp HOST[:PORT]"));
        return ExitUsage;
    }
#ifndef VANTRELL_WITH_MQTT
    // Said before the demo's simulator or the line is started for nothing.
    if (!options.mqtt.isEmpty()) {
        bool enabled = false;
        return PrepareNorthbound(options, HostConfig(), QJsonObject(), demo, nullptr, &enabled);
    }
#endif
    QJsonObject mqtt;
    const int prepared = demo ? PrepareDemo(options, simulator, &config, &linkName)
                              : PrepareSettings(options, &config, &linkName, &mqtt);
    if (prepared != ExitOk)
        return prepared;
    if (options.scan)
        return ScanLine(options, config);
    // A --write of a variable written out adds its variable before anything counts
    // the variables.
    Jobs jobs;
    if (!PrepareJobs(options, &config, &jobs, &error)) {
        PrintError(error);
        return ExitUsage;
    }
    MqttTarget northbound;
    bool publishing = false;
    const int northboundReady =
        PrepareNorthbound(options, config, mqtt, demo, &northbound, &publishing);
    if (northboundReady != ExitOk)
        return northboundReady;
    const QString driverPath =
        !options.driverPath.isEmpty() ? options.driverPath
        : !config.driverPath.isEmpty()
            ? config.driverPath
            : DriverLibrary::defaultPath(QCoreApplication::applicationDirPath());
    DriverLibrary driver;
    if (!driver.load(driverPath, &error)) {
        PrintError(error);
        return ExitDriver;
    }
    return Program(options, config, jobs, linkName, demo, publishing ? &northbound : nullptr)
        .run(driver.api());
}
