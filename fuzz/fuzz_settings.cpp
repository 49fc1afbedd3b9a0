// The host's settings file: any bytes go to the parser of vantrell-host's
// settings (JSON, every key checked), and what comes out is checked:
//   - a refusal says why, an acceptance says nothing;
//   - accepted settings hold only values their checks allow: the time-outs,
//     retries and sizes in their ranges, every variable with a name, a known
//     area and a count of at least 1;
//   - the warnings of accepted settings can be worked out.
#include "runtime/HostConfig.h"
#include "tool/Settings.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool holds, const char *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "vantrell fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<int>(size));
    host::HostConfig config;
    QString error;
    QJsonObject mqtt;
    QStringList given;
    const bool accepted =
        host::ParseConfig(json, QStringLiteral("/nonexistent"), &config, &error, &mqtt, &given);
    Require(accepted == error.isEmpty(), "an acceptance without a reason or a refusal with one");
    if (!accepted)
        return 0;
    Require(config.responseTimeoutMs >= 1 && config.responseTimeoutMs <= 60000,
            "responseTimeoutMs out of its range");
    Require(config.turnaroundMs >= 0 && config.turnaroundMs <= 60000,
            "turnaroundMs out of its range");
    Require(config.lateReplyWatchMs >= -1 && config.lateReplyWatchMs <= 60000,
            "lateReplyWatchMs out of its range");
    Require(config.retryLimit >= 0, "a negative retryLimit");
    Require(config.maxWords >= 1, "maxWords below 1");
    for (const host::VariableConfig &variable : config.variables) {
        Require(!variable.name.isEmpty(), "a variable without a name");
        Require(variable.area >= 0 && variable.area <= 5, "a variable of an unknown area");
        Require(variable.count >= 1, "a variable of no units");
    }
    host::SettingsWarnings(config);
    return 0;
}
