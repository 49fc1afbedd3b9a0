// What the web view costs. (1) The line loop polling the simulated PLC back
// to back, without --web and with the page open in headless Chromium and
// streaming (ten trends picked): the exchanges a second and the
// communication thread's CPU per exchange. (2) The page over an hour of ten
// trends at 10 Hz, on a simulated clock (the states are handed to the page
// as fast as it takes them): its JavaScript heap, the points it keeps, and
// the time a redraw of the chart takes. Prints a Markdown section for
// bench/RESULTS.md.
//   vantrell-bench-web [--seconds S] [--rounds R]

#include "../host/tests/web/Browser.h"
#include "../host/tests/web/WebHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using webtest::Browser;
using webtest::Plc;
using webtest::WebHost;

// Sets how many variables the host polls, the page waits for and picks as trends, and each
// simulated state changes. The report's texts in main() spell the ten out, so they have to change
// along with it.
constexpr qint32 Trends = 10;

// Builds the variables first and then puts them into the outer text as one block. The comma goes
// before every entry but the first: i = 3 gives ,{"name": "V3", "area": "MW", "address": "6"}. The
// three-argument arg() replaces its places in one pass, so a percent sign in a path or in the
// variables is not taken for another place.
QByteArray Settings(const QString &pty)
{
    QString variables;
    for (qint32 i = 0; i < Trends; ++i)
        variables += QStringLiteral(R"(%1{"name": "V%2", "area": "MW", "address": "%3"})")
                         .arg(i == 0 ? QString() : QStringLiteral(","))
                         .arg(i)
                         .arg(2 * i);
    return QStringLiteral(R"({"link": {"type": "serial", "device": "%1", "baud": 115200},
        "driver": "%2", "silence": false, "pollIntervalMs": 0, "responseTimeoutMs": 500,
        "variables": [%3]})")
        .arg(pty, QStringLiteral(DRIVER_PATH), variables)
        .toUtf8();
}

// Nanoseconds on a CPU: of the process's thread named `name`, or of all
// its threads (empty name).
qint64 CpuNs(qint64 pid, const QString &name)
{
    // Sums over the threads that exist at the moment of the call. A thread that ends between the
    // listing and the open is skipped, and several threads of the same name are added together.
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        // The kernel ends comm with a newline, which has to go before the comparison.
        if (!name.isEmpty() && QString::fromLatin1(comm.readAll()).trimmed() != name)
            continue;
        // The first field of schedstat is the time spent on a CPU in nanoseconds; the second is
        // the time spent waiting for one, which must not be counted. From "5200 310 7" this takes
        // 5200.
        total +=
            QString::fromLatin1(schedstat.readAll()).section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    return total;
}

// Takes the number after "requests=", whose nine characters are the 9 below: "requests=412 ..."
// gives 412. An answer without that field counts as 0. The number is a running total, so callers
// use the difference of two calls.
quint64 Requests(Plc &plc)
{
    const QString stats = plc.command(QStringLiteral("stats"));
    const qint32 at = qint32(stats.indexOf(QLatin1String("requests=")));
    return at < 0 ? 0 : stats.mid(at + 9).section(QLatin1Char(' '), 0, 0).toULongLong();
}

// One window's result from RunLoop(). The values mean something only if RunLoop() returned true.
struct LoopRun {
    double perSecond = 0;
    double loopNsPerExchange = 0;    // the communication thread
    double processNsPerExchange = 0; // every thread of vantrell-host
};

// The page open in the browser, once it has every variable, with a trend of
// each picked.
bool OpenWithTrends(Browser &browser, const WebHost &host, QString *error)
{
    if (!browser.start(error) || !browser.open(host.url(), error))
        return false;
    // toggleTrend() below is called with the indices 0 to Trends - 1, so the page must know all
    // its variables first.
    if (!browser.waitFor(
            QStringLiteral("window.vantrellPage && vantrellPage.state.variables.length === %1")
                .arg(Trends),
            20000)) {
        *error = QStringLiteral("the page did not get the variables");
        return false;
    }
    browser.evaluate(
        QStringLiteral("for (let i = 0; i < %1; i++) vantrellPage.toggleTrend(i, true)")
            .arg(Trends));
    return true;
}

// Measures one window against a simulator and a host of its own, so nothing carries over from one
// run to the next. The locals are destroyed in reverse order: the browser goes first, then the
// host, then the simulator it polls.
bool RunLoop(bool withPage, qint32 seconds, LoopRun *run, QString *error)
{
    Plc plc;
    if (!plc.start({QStringLiteral("--baud=115200")}, error))
        return false;
    WebHost host;
    const QStringList arguments =
        withPage ? QStringList{QStringLiteral("--web=127.0.0.1:0")} : QStringList{};
    if (!host.start(Settings(plc.pty()), arguments, error))
        return false;
    Browser browser;
    if (withPage) {
        if (!OpenWithTrends(browser, host, error))
            return false;
    }
    QThread::msleep(1500); // warm-up
    const qint64 pid = host.processId();
    // The counters are read in the same order before and after the window, so each covers nearly
    // the same stretch of time, and the cost of reading them largely cancels out.
    const quint64 requests0 = Requests(plc);
    const qint64 loop0 = CpuNs(pid, QStringLiteral("QThread"));
    const qint64 process0 = CpuNs(pid, QString());
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(quint64(seconds) * 1000);
    const quint64 requests1 = Requests(plc);
    const qint64 loop1 = CpuNs(pid, QStringLiteral("QThread"));
    const qint64 process1 = CpuNs(pid, QString());
    // The elapsed time is measured rather than taken from `seconds`, since the sleep may end late
    // and the second readings take time too.
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const double exchanges = double(requests1 - requests0);
    // Guards the divisions below. It also catches a simulator whose answers held no request count,
    // as both readings are 0 then.
    if (exchanges <= 0) {
        *error = QStringLiteral("no exchanges in the window");
        return false;
    }
    run->perSecond = exchanges / elapsed;
    // With 40,000,000 ns of CPU over 800 exchanges this is 50,000 ns per exchange.
    run->loopNsPerExchange = double(loop1 - loop0) / exchanges;
    run->processNsPerExchange = double(process1 - process0) / exchanges;
    // Checked after the window, because a page that had lost its connection would make the web
    // view look cheaper than it is.
    if (withPage && !browser
                         .evaluate(QStringLiteral(
                             "document.getElementById('connection').textContent === 'live'"))
                         .toBool()) {
        *error = QStringLiteral("the page was not streaming");
        return false;
    }
    return true;
}

// The instructions of the host's communication thread (callgrind, a file
// per thread; the one that runs the line loop) and the exchanges, over a
// run of `seconds` with or without the page open.
bool CountLoop(bool withPage, qint32 seconds, double *instructions, double *exchanges,
               QString *error)
{
    Plc plc;
    if (!plc.start({QStringLiteral("--baud=115200")}, error))
        return false;
    // Holds the settings and the profiles, and removes them on return. It is declared before the
    // process, so the process is gone before its directory is.
    QTemporaryDir dir;
    QFile settings(dir.filePath(QStringLiteral("line.json")));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write(Settings(plc.pty()));
    // Closing flushes the settings to disk; the host opens the file by name and would otherwise
    // find it empty or cut short.
    settings.close();
    const QString profile = dir.filePath(QStringLiteral("cg.out"));
    QProcess host;
    QStringList arguments{QStringLiteral("--tool=callgrind"),
                          QStringLiteral("--separate-threads=yes"),
                          QStringLiteral("--callgrind-out-file=") + profile,
                          QStringLiteral(HOST_PATH),
                          settings.fileName(),
                          QStringLiteral("--seconds=%1").arg(seconds)};
    if (withPage)
        arguments.append(QStringLiteral("--web=127.0.0.1:0"));
    host.setStandardOutputFile(QProcess::nullDevice());
    // Both things read from the host, the address of the web view and the exchange counts, come
    // from its standard error; standard output is discarded above.
    host.setReadChannel(QProcess::StandardError);
    host.start(QStringLiteral("valgrind"), arguments);
    if (!host.waitForStarted(20000)) {
        *error = QStringLiteral("valgrind did not start");
        return false;
    }
    QString said;
    Browser browser;
    if (withPage) {
        // The host is started with port 0, which lets the system choose a free one, so the address
        // is known only once the host has announced it.
        const QRegularExpression announced(
            QStringLiteral("web view on (http://127\\.0\\.0\\.1:\\d+/)"));
        QElapsedTimer waited;
        waited.start();
        // Collects output until the address appears, for up to a minute as callgrind slows the
        // start a great deal. A host that has exited ends the wait early. All output is kept in
        // `said`, for the count below and for the error messages.
        while (!announced.match(said).hasMatch() && waited.elapsed() < 60000 &&
               host.state() == QProcess::Running) {
            host.waitForReadyRead(1000);
            said += QString::fromLocal8Bit(host.readAllStandardError());
        }
        const QString url = announced.match(said).captured(1);
        if (url.isEmpty() || !browser.start(error) || !browser.open(url, error)) {
            *error = QStringLiteral("no page under callgrind: %1 %2").arg(*error, said);
            return false;
        }
        browser.evaluate(
            QStringLiteral("for (let i = 0; i < %1; i++) vantrellPage.toggleTrend(i, true)")
                .arg(Trends));
    }
    // The host ends by itself after `seconds`; the two minutes on top leave room for the slow
    // start and for writing the profiles. A run of 16 s may thus take up to 136 s here.
    if (!host.waitForFinished(qint32(seconds) * 1000 + 120000)) {
        *error = QStringLiteral("vantrell-host under callgrind did not finish");
        return false;
    }
    said += QString::fromLocal8Bit(host.readAllStandardError());
    const QRegularExpressionMatchIterator counts =
        QRegularExpression(QStringLiteral("exchanges (\\d+)")).globalMatch(said);
    *exchanges = 0;
    // Each match overwrites the one before, so the last count printed stands: "exchanges 10"
    // followed by "exchanges 25" gives 25.
    for (QRegularExpressionMatchIterator it = counts; it.hasNext();)
        *exchanges = it.next().captured(1).toDouble();
    *instructions = 0;
    // Callgrind adds a thread suffix to the file name, hence the wildcard. Which thread is which
    // shows only in the contents: the wanted profile is the one that names the line loop's
    // function. If several do, the largest total is taken.
    for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("cg.out*")})) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(file.readAll());
        if (!text.contains(QLatin1String("host::LineLoop::turn()")))
            continue;
        const QRegularExpressionMatch total =
            QRegularExpression(QStringLiteral("^(?:summary|totals): (\\d+)"),
                               QRegularExpression::MultilineOption)
                .match(text);
        *instructions = std::max(*instructions, total.captured(1).toDouble());
    }
    if (*instructions <= 0 || *exchanges <= 0) {
        *error = QStringLiteral("no callgrind count of the line loop: %1").arg(said);
        return false;
    }
    return true;
}

// Takes a copy, so the caller's order stays as it was. An even count gives the upper of the two
// middle values, {1, 2, 3, 4} giving 3, and no values give 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One row of the page's table, taken by measure() in RunPage(). The heap is in millions of bytes,
// the points are those of the longest series, and deltaMs is the mean time to apply one state,
// with 0 in the first row where none has been applied.
struct PageStep {
    qint32 minutes;
    double heapMb;
    qint32 pointsPerSeries;
    double redrawMs;
    double deltaMs;
};

// Gets the page going with a real host, stops that host, and then feeds the page made-up states
// directly through its own applyDelta(). A row is measured before the first state and after every
// ten simulated minutes.
bool RunPage(std::vector<PageStep> *steps, QString *error)
{
    Plc plc;
    if (!plc.start({QStringLiteral("--baud=115200")}, error))
        return false;
    WebHost host;
    if (!host.start(Settings(plc.pty()), {QStringLiteral("--web=127.0.0.1:0")}, error))
        return false;
    Browser browser;
    if (!OpenWithTrends(browser, host, error))
        return false;
    // From here on the page lives on the simulated clock alone.
    host.stop();
    // The collection comes first so that the heap figure holds only what the page still refers to,
    // and the heap is read before the redraws can add garbage of their own.
    const auto measure = [&](qint32 minutes, double deltaMs) {
        browser.send(QStringLiteral("HeapProfiler.collectGarbage"));
        const QJsonObject heap = browser.send(QStringLiteral("Runtime.getHeapUsage"));
        const double used = heap.value(QStringLiteral("result"))
                                .toObject()
                                .value(QStringLiteral("usedSize"))
                                .toDouble();
        const double redraw =
            browser
                .evaluate(QStringLiteral(
                    "(() => { const t = performance.now(); for (let i = 0; i < 20; i++)"
                    " vantrellPage.redrawChart(false); return (performance.now() - t) / 20; })()"))
                .toDouble();
        const qint32 points =
            browser
                .evaluate(QStringLiteral("Math.max(...[...vantrellPage.state.trends.values()].map("
                                         "s => s.coarse.length + s.fine.length))"))
                .toInt();
        steps->push_back({minutes, used / 1e6, points, redraw, deltaMs});
    };
    measure(0, 0);
    // Ten minutes at 10 Hz a step, handed over in chunks of a minute.
    const qint32 chunk = 600;
    // Runs on across chunks and steps, so the sine waves continue without a jump.
    qint32 k = 0;
    for (qint32 step = 1; step <= 9; ++step) {
        double spentMs = 0;
        for (qint32 part = 0; part < 10; ++part, k += chunk) {
            // The time is taken inside the page, which leaves out the round trip to the browser.
            // Each state is stamped 100 ms after the page's current time, so the clock moves on
            // only through applyDelta() itself. The index i shifts the waves against each other:
            // at k = 0, V0 is 0 and V1 is 841.
            spentMs += browser
                           .evaluate(QStringLiteral(
                                         "(() => { const p = vantrellPage, t0 = performance.now();"
                                         " for (let k = %1; k < %1 + %2; k++) {"
                                         "   const t = p.state.timeMs + 100, vars = {};"
                                         "   for (let i = 0; i < %3; i++) {"
                                         "     const v = Math.round(1000 * Math.sin(k / 50 + i));"
                                         "     vars[i] = {value: String(v), number: v, status: 1, "
                                         "statusText: 'ok',"
                                         "                quality: 'good', lastGoodMs: t}; }"
                                         "   p.applyDelta({timeMs: t, variables: vars}); }"
                                         " return performance.now() - t0; })()")
                                         .arg(k)
                                         .arg(chunk)
                                         .arg(Trends))
                           .toDouble();
        }
        // The step applied 6,000 states, so 3,000 ms spent give 0.5 ms per state.
        measure(step * 10, spentMs / (10 * chunk));
    }
    if (!browser.errors().isEmpty()) {
        *error = browser.errors().join(QLatin1Char('\n'));
        return false;
    }
    return true;
}

} // namespace

// Runs the three measurements in turn and prints the report only after all have succeeded, so a
// failure leaves no partial section. Progress and errors go to standard error, which keeps
// standard output clean for redirecting into the results.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    qint32 seconds = 8;
    qint32 rounds = 3;
    const QStringList arguments = QCoreApplication::arguments();
    // Arguments are read in pairs. An unknown option is skipped with its value, a last option
    // without a value is ignored, and a value that is no number becomes 0 and is raised to 1.
    for (qint32 i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--seconds"))
            seconds = qMax(1, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == QLatin1String("--rounds"))
            rounds = qMax(1, arguments.at(i + 1).toInt());
    }
    if (Browser::program().isEmpty()) {
        std::fprintf(stderr, "vantrell-bench-web: no chromium on the PATH\n");
        return 1;
    }
    std::vector<double> rate, loop, process, rateRatio, loopRatio;
    std::vector<LoopRun> runs[2];
    for (qint32 round = 0; round < rounds; ++round) {
        LoopRun pair[2];
        // Both variants run in every round, one right after the other, so that a slow change in
        // the machine's load falls on both. The ratios are formed within a round for the same
        // reason.
        for (qint32 page = 0; page < 2; ++page) {
            QString error;
            std::fprintf(stderr, "vantrell-bench-web: round %d, %s\n", round + 1,
                         page ? "page open" : "no page");
            if (!RunLoop(page == 1, seconds, &pair[page], &error)) {
                std::fprintf(stderr, "vantrell-bench-web: %s\n", error.toLocal8Bit().constData());
                return 1;
            }
            runs[page].push_back(pair[page]);
        }
        rateRatio.push_back(pair[1].perSecond / pair[0].perSecond);
        loopRatio.push_back(pair[1].loopNsPerExchange / pair[0].loopNsPerExchange);
    }
    QString error;
    double counted[2][2] = {}; // [page][long run]: instructions
    double exchanged[2][2] = {};
    // Two run lengths for each variant, for the subtraction below. The 6 and 16 seconds are also
    // written out in the report's text.
    for (qint32 page = 0; page < 2; ++page) {
        for (qint32 longer = 0; longer < 2; ++longer) {
            std::fprintf(stderr, "vantrell-bench-web: callgrind, %s, %s run\n",
                         page ? "page open" : "no page", longer ? "long" : "short");
            if (!CountLoop(page == 1, longer ? 16 : 6, &counted[page][longer],
                           &exchanged[page][longer], &error)) {
                std::fprintf(stderr, "vantrell-bench-web: %s\n", error.toLocal8Bit().constData());
                return 1;
            }
        }
    }
    double perExchange[2];
    // The start costs about the same in both runs and drops out of the difference. With 50 million
    // instructions over 1,000 exchanges and 110 million over 3,000, the result is 60 million /
    // 2,000 = 30,000 per exchange.
    for (qint32 page = 0; page < 2; ++page)
        perExchange[page] =
            (counted[page][1] - counted[page][0]) / (exchanged[page][1] - exchanged[page][0]);
    std::vector<PageStep> steps;
    std::fprintf(stderr, "vantrell-bench-web: the page over an hour\n");
    if (!RunPage(&steps, &error)) {
        std::fprintf(stderr, "vantrell-bench-web: %s\n", error.toLocal8Bit().constData());
        return 1;
    }

    std::printf("## The web view\n\n");
    std::printf(
        "`vantrell-bench-web --seconds %d --rounds %d` (bench/WebBench.cpp). `vantrell-host` "
        "polls 10 holding registers of `vantrell-plcsim` on its pseudo-terminal back to back "
        "(silence off, one block), without `--web` and with the page open in headless "
        "Chromium, streaming, ten trends picked; %d interleaved rounds of %d s after 1.5 s "
        "of warm-up. Exchanges: the simulator's count of requests. CPU: "
        "/proc/PID/task/TID/schedstat, of the communication thread and of every thread "
        "of the host.\n\n",
        seconds, rounds, rounds, seconds);
    std::printf("| Page | Exchanges/s | Line loop CPU ns per exchange | Whole host CPU ns per "
                "exchange |\n|---|---|---|---|\n");
    // Each column has its own median, so a row may combine different rounds, and the quotient of
    // the two rows need not equal the median ratio printed below.
    for (qint32 page = 0; page < 2; ++page) {
        std::vector<double> r, l, p;
        for (const LoopRun &run : runs[page]) {
            r.push_back(run.perSecond);
            l.push_back(run.loopNsPerExchange);
            p.push_back(run.processNsPerExchange);
        }
        std::printf("| %s | %.0f | %.0f | %.0f |\n", page ? "open, streaming" : "none (no --web)",
                    Median(r), Median(l), Median(p));
    }
    // Needs at least one value, which holds because `rounds` is never below 1. The values 0.98,
    // 0.96 and 1.01 give "0.980 [0.960–1.010]".
    const auto span = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return QStringLiteral("%1 [%2–%3]")
            .arg(v[v.size() / 2], 0, 'f', 3)
            .arg(v.front(), 0, 'f', 3)
            .arg(v.back(), 0, 'f', 3);
    };
    // The goals are tested on the unrounded medians, so 0.9496 prints as 0.950 and is still not
    // met. The temporary strings live until printf() returns, which keeps their constData() valid.
    std::printf("\nRatios with the page to without, median of the rounds [min–max]: exchanges/s "
                "%s (goal ≥ 0.95: %s); line loop CPU per exchange %s (goal ≤ 1.05: %s).\n\n",
                span(rateRatio).toUtf8().constData(), Median(rateRatio) >= 0.95 ? "met" : "NOT met",
                span(loopRatio).toUtf8().constData(),
                Median(loopRatio) <= 1.05 ? "met" : "NOT met");
    std::printf("Instructions of the communication thread per exchange (callgrind, a profile "
                "per thread, (run of 16 s − run of 6 s) / their difference in exchanges, which "
                "leaves out the start): without the page %.0f, with the page open and streaming "
                "%.0f: %.3f of it (goal ≤ 1.05: %s). Unlike the times above these do not depend "
                "on what else the machine runs.\n\n",
                perExchange[0], perExchange[1], perExchange[1] / perExchange[0],
                perExchange[1] / perExchange[0] <= 1.05 ? "met" : "NOT met");
    // The hour and a half and the 54,000 states are fixed text; they follow from the step and
    // chunk counts in RunPage().
    std::printf("The page over an hour and a half of ten trends at 10 Hz on a simulated clock "
                "(54,000 states "
                "of ten changed values each, handed to `applyDelta` as fast as the page takes "
                "them; the host stopped, so nothing else comes in). Heap: the page's JavaScript "
                "heap after a garbage collection (DevTools `Runtime.getHeapUsage`). Redraw: one "
                "`chart.update` of the ten series, mean of 20.\n\n");
    std::printf("| Simulated minutes | JS heap MB | Points kept per series | Redraw ms | ms per "
                "state applied |\n|---|---|---|---|---|\n");
    for (const PageStep &step : steps)
        std::printf("| %d | %.2f | %d | %.2f | %s |\n", step.minutes, step.heapMb,
                    step.pointsPerSeries, step.redrawMs,
                    step.minutes == 0 ? "–"
                                      : QString::number(step.deltaMs, 'f', 3).toUtf8().constData());
    // After the hour the series hold all they may: the heap stops growing.
    double low = 1e9, high = 0;
    // Takes in the rows for 60, 70, 80 and 90 minutes. The starting values of low and high lie
    // outside any real heap size, so the first of these rows replaces both.
    for (const PageStep &step : steps) {
        if (step.minutes < 60)
            continue;
        low = std::min(low, step.heapMb);
        high = std::max(high, step.heapMb);
    }
    // Only the point count of the last row is printed; the bound of 3,601 is fixed text and is not
    // compared with it.
    std::printf("\nFrom 60 to 90 simulated minutes the series stay at %d points (the bound is "
                "3,601: 1,800 as they came, 1,801 slices) and the heap between %.2f and %.2f MB.\n",
                steps.back().pointsPerSeries, low, high);
    return 0;
}
