// The host stand-in polling with the driver for a measured time: the same
// communication thread, line discipline and serial link as vantrell-host,
// with exchanges and CPU time counted over a window after a warm-up.
//
//   vantrell-bench-host SETTINGS.json --driver LIB [--warmup S] [--seconds S]
//
// Prints one JSON object: exchanges, retries, failures, seconds and the CPU
// seconds (user + system) of the whole process in the window.
#include "DriverLibrary.h"
#include "Host.h"
#include "HostConfig.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int fail(const QString &text)
{
    std::fprintf(stderr, "vantrell-bench-host: %s\n", text.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString settingsPath;
    QString driverPath;
    double warmup = 1.0;
    double seconds = 5.0;
    for (qint32 i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--driver") && hasValue)
            driverPath = args.at(++i);
        else if (arg == QLatin1String("--warmup") && hasValue)
            warmup = args.at(++i).toDouble();
        else if (arg == QLatin1String("--seconds") && hasValue)
            seconds = args.at(++i).toDouble();
        else if (!arg.startsWith(QLatin1Char('-')) && settingsPath.isEmpty())
            settingsPath = arg;
        else
            return fail(QStringLiteral("usage: vantrell-bench-host SETTINGS.json --driver LIB "
                                       "[--warmup S] [--seconds S]"));
    }

    host::HostConfig config;
    QString error;
    if (!host::loadConfig(settingsPath, &config, &error))
        return fail(error);
    host::DriverLibrary driver;
    if (!driver.load(driverPath, &error))
        return fail(error);
    host::Host runtime(driver.api(), config, host::makeSerialLink(config.serial));
    if (!runtime.setUp(&error) || !runtime.start(&error))
        return fail(error);

    sleepSeconds(warmup);
    const host::Counters before = runtime.counters();
    const double cpuBefore = cpuSeconds();
    const double wallBefore = wallSeconds();
    sleepSeconds(seconds);
    const host::Counters after = runtime.counters();
    const double cpuAfter = cpuSeconds();
    const double wallAfter = wallSeconds();
    runtime.stop();

    std::printf("{\"exchanges\": %llu, \"retries\": %llu, \"failures\": %llu, \"seconds\": %.6f, "
                "\"cpu\": %.6f}\n",
                static_cast<unsigned long long>(after.exchanges - before.exchanges),
                static_cast<unsigned long long>(after.retries - before.retries),
                static_cast<unsigned long long>(after.failures - before.failures),
                wallAfter - wallBefore, cpuAfter - cpuBefore);
    return 0;
}
