// What vantrell-host's line loop spends on its observers after each
// exchange: none at all, the per-station health that every run keeps (the
// frame trace off: no trace exists then), and the health with the frame
// trace on (written to /dev/null). A 9600-baud exchange of a few registers
// takes some 20 ms on the line, for comparison.

#include "runtime/LineHealth.h"
#include "tool/FrameTrace.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

void ObserversPerExchange(benchmark::State &state)
{
    host::HostConfig config;
    host::VariableConfig variable;
    variable.name = QStringLiteral("Level");
    variable.area = AreaMW;
    variable.address = QStringLiteral("0");
    variable.count = 4;
    config.variables = {variable};
    host::LineHealth health(config);
    std::FILE *sink = std::fopen("/dev/null", "w");
    host::FrameTrace trace(sink);
    QVector<host::ExchangeObserver *> observers;
    if (state.range(0) >= 1)
        observers.append(&health);
    if (state.range(0) >= 2)
        observers.append(&trace);

    ComRequest request{};
    request.frame = Bytes({0x01, 0x03, 0x0B, 0xB8, 0x00, 0x04, 0xC6, 0x08});
    request.frameLength = 8;
    request.replyLength = 13;
    request.var.station = 1;
    request.var.area = AreaMW;
    request.var.count = 4;
    const QByteArray reply =
        Bytes({0x01, 0x03, 0x08, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x3F, 0x6F});
    VarInfo result = request.var;
    result.status = StatusOk;
    const host::SentRequest sent = host::SentRequestOf(request);
    qint64 now = 0;
    for (auto _ : state) {
        now += 20000000;
        const host::ExchangeEvent event{sent, reply, result, now, now + 5000000, true};
        for (host::ExchangeObserver *observer : observers) {
            if (observer->readsRequests())
                observer->sending(request);
            observer->exchanged(event);
        }
        benchmark::ClobberMemory();
    }
    std::fclose(sink);
}

} // namespace

BENCHMARK(ObserversPerExchange)->ArgName("observers")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_MAIN();
