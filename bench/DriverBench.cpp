// Benchmarks of the driver's image and lists, each on a fresh driver object:
// the block cache at scale, reply decoding, the cyclic list rebuild, the
// host's register access and the write queue.
#include "driver/Vantrell.h"

#include <benchmark/benchmark.h>

#include <QtCore/QMutexLocker>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const qint32 OnlineMode = 2;
const qint32 OfflineMode = 0;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "driver bench: %s\n", what);
    std::exit(1);
}

// A driver on a host record of its own.
struct Rig {
    explicit Rig(bool multiStation, qint32 runMode = OfflineMode) : info()
    {
        info.words[ComInfo::maxWords] = 32;
        info.words[ComInfo::defaultStation] = 1;
        info.words[ComInfo::retryLimit] = 2;
        info.words[ComInfo::multiStation] = multiStation ? 1 : 0;
        info.words[ComInfo::linkId] = 1;
        info.words[ComInfo::runMode] = runMode;
        driver.SetComInfo(&info);
    }

    ComInfo info;
    Vantrell driver;
};

// ---- Block cache ---------------------------------------------------------

const qint32 FetchWords = 100;

// A multi-station driver whose cache holds `blocks` word blocks: stations
// 0, 1, 2, ... with the MW words 0 .. 99 each. The fetch reads the words of
// the station in the middle, all of them cached.
struct CachedRig : Rig {
    explicit CachedRig(qint64 blocks) : Rig(true)
    {
        stations = static_cast<qint32>(blocks / FetchWords);
        for (qint32 s = 0; s < stations; ++s)
            for (qint32 w = 0; w < FetchWords; ++w)
                driver.blockCache.FindOrAddBlock(s, AreaMW, 2 * w);
        if (driver.blockCache.size() != stations * FetchWords)
            fail("cache not filled");
        target = stations / 2;
    }

    qint32 stations = 0;
    qint32 target = 0;
};

void BlockCacheFetch(benchmark::State &state)
{
    CachedRig rig(state.range(0));
    const QString address = QStringLiteral("0");
    QByteArray out;
    for (auto _ : state) {
        rig.driver.GetRegisterData(AreaMW, &address, rig.target, &out, FetchWords);
        benchmark::DoNotOptimize(out.constData());
    }
    if (out.size() != 2 * FetchWords || rig.driver.blockCache.size() != rig.stations * FetchWords)
        fail("fetch made blocks or read the wrong length");
    state.counters["blocks"] = rig.driver.blockCache.size();
}
BENCHMARK(BlockCacheFetch)->Arg(1000)->Arg(1000000);

// The same fetch with each block found by a linear scan of the blocks in
// order of creation: what the cache would cost without its index.
void BlockCacheLinearScan(benchmark::State &state)
{
    CachedRig rig(state.range(0));
    const BlockCache &cache = rig.driver.blockCache;
    QByteArray out(2 * FetchWords, '\0');
    for (auto _ : state) {
        char *dst = out.data();
        for (qint32 w = 0; w < FetchWords; ++w) {
            for (qint32 i = 0; i < cache.size(); ++i) {
                const DataBlock &block = cache.at(i);
                if (block.station == rig.target && block.area == AreaMW && block.address == 2 * w) {
                    dst[2 * w] = static_cast<char>(block.bytes.at(0));
                    dst[2 * w + 1] = static_cast<char>(block.bytes.at(1));
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(out.constData());
    }
    state.counters["blocks"] = cache.size();
}
BENCHMARK(BlockCacheLinearScan)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// ---- Reply decoding --------------------------------------------------------

// A good reply to a read of 100 MW words, decoded into the fixed image
// (argument 0) or into the block cache (argument 1).
void DecodeReply100Words(benchmark::State &state)
{
    const bool multiStation = state.range(0) != 0;
    Rig rig(multiStation);
    ComRequest request = ComRequest();
    request.replyLength = 5 + 2 * FetchWords;
    request.replyDataOffset = 3;
    request.replyDataLength = 2 * FetchWords;
    request.var.area = AreaMW;
    request.var.station = 1;
    request.var.count = FetchWords;
    rig.driver.RequestList.append(request);
    QByteArray reply(request.replyLength, '\0');
    for (qint32 i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<char>(i * 7);
    for (auto _ : state) {
        QMutexLocker lock(&rig.driver.RegisterMutex);
        rig.driver.DecodeReply(reply);
    }
    state.SetBytesProcessed(state.iterations() * 2 * FetchWords);
}
BENCHMARK(DecodeReply100Words)->ArgName("multiStation")->Arg(0)->Arg(1);

// ---- Cyclic list construction ------------------------------------------------

// n host variables spread over the six areas, 1..8 units long, on stations
// 1..32 (read in multi-station mode only), from a fixed pseudo-random
// sequence so that every run builds the same lists.
struct HostVariables {
    explicit HostVariables(qint32 n)
    {
        records.resize(static_cast<size_t>(n));
        quint32 seed = 12345;
        const auto next = [&seed](quint32 below) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % below;
        };
        for (qint32 i = 0; i < n; ++i) {
            HostVar &var = records[static_cast<size_t>(i)];
            var = HostVar();
            var.area = static_cast<quint8>(next(6));
            var.station = static_cast<quint8>(1 + next(32));
            var.count = static_cast<qint32>(1 + next(8));
            const quint32 size = static_cast<quint32>(RegisterImage::areaSize(var.area));
            if (RegisterImage::isBitArea(var.area))
                var.addressText = QStringLiteral("%1.%2").arg(next(size - 1)).arg(next(8));
            else
                var.addressText = QString::number(2 * next(size / 2 - 8));
            var.label = QStringLiteral("Var%1").arg(i);
            list.append(&var);
        }
    }

    std::vector<HostVar> records;
    QList<HostVar *> list;
};

// A rebuild: the list holds the blocks of the same variables from the run
// before, as when a host rebuilds after a change of screens.
void ReCreatReadVarList(benchmark::State &state)
{
    const bool multiStation = state.range(1) != 0;
    const HostVariables vars(static_cast<qint32>(state.range(0)));
    Rig rig(multiStation);
    qint32 blocks = 0;
    for (auto _ : state)
        blocks = rig.driver.ReCreatReadVarList(&vars.list);
    if (blocks <= 0)
        fail("no poll blocks");
    state.counters["blocks"] = blocks;
}
BENCHMARK(ReCreatReadVarList)
    ->ArgNames({"vars", "multiStation"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The first build, on a driver whose list is empty.
void ReCreatReadVarListFirst(benchmark::State &state)
{
    const bool multiStation = state.range(1) != 0;
    const HostVariables vars(static_cast<qint32>(state.range(0)));
    qint32 blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Rig> rig(new Rig(multiStation));
        state.ResumeTiming();
        blocks = rig->driver.ReCreatReadVarList(&vars.list);
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    if (blocks <= 0)
        fail("no poll blocks");
    state.counters["blocks"] = blocks;
}
BENCHMARK(ReCreatReadVarListFirst)
    ->ArgNames({"vars", "multiStation"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// ---- Host register access, fixed form ------------------------------------------

void GetRegisterDataFixed(benchmark::State &state)
{
    const qint32 words = static_cast<qint32>(state.range(0));
    Rig rig(false);
    const QString address = QStringLiteral("0");
    QByteArray out;
    for (auto _ : state) {
        rig.driver.GetRegisterData(AreaMW, &address, 1, &out, words);
        benchmark::DoNotOptimize(out.constData());
    }
    if (out.size() != 2 * words)
        fail("short fetch");
    state.SetBytesProcessed(state.iterations() * 2 * words);
}
BENCHMARK(GetRegisterDataFixed)->ArgName("words")->Arg(1)->Arg(100)->Arg(4000);

void SetRegisterDataOffline(benchmark::State &state)
{
    const qint32 words = static_cast<qint32>(state.range(0));
    Rig rig(false, OfflineMode);
    const QString label = QStringLiteral("Recipe");
    const QString address = QStringLiteral("0");
    QByteArray data(2 * words, '\0');
    for (qint32 i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i);
    for (auto _ : state)
        rig.driver.SetRegisterData(&label, AreaMW, &address, 1, &data, words, 0, 0);
    state.SetBytesProcessed(state.iterations() * 2 * words);
}
BENCHMARK(SetRegisterDataOffline)->ArgName("words")->Arg(1)->Arg(100)->Arg(4000);

// ---- Write queue -------------------------------------------------------------

// An online write of every bit of QX (4096 bits): one queued write per bit,
// each checked against the writes already waiting. The queue starts empty.
void OnlineWriteWholeQX(benchmark::State &state)
{
    const qint32 bits = RegisterImage::SizeQX * 8;
    const QString label = QStringLiteral("Outputs");
    const QString address = QStringLiteral("0.0");
    const QByteArray data(bits, '\1');
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Rig> rig(new Rig(false, OnlineMode));
        state.ResumeTiming();
        rig->driver.SetRegisterData(&label, AreaQX, &address, 1, &data, bits, 0, 0);
        if (rig->driver.WriteVarList.size() != bits)
            fail("not every bit queued");
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(OnlineWriteWholeQX)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
