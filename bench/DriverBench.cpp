// Benchmarks of the driver's image and lists, each on a fresh driver object:
// the block cache at scale, reply decoding, the cyclic list rebuild, poll
// cost at scale, the host's register access and the write queue.
#include "driver/Vantrell.h"
#include "frames/Checksums.h"

#include <benchmark/benchmark.h>

#include <QtCore/QMutexLocker>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const qint32 OnlineMode = 2;
const qint32 OfflineMode = 0;

[[noreturn]] void Fail(const char *what)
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

// Stations a host variable can name: HostVar.station is one byte.
const qint32 CacheStations = 256;
// A fetch reads two words (a 32-bit value), as most screen values are.
const qint32 FetchWords = 2;
// Fetches cycle through this many (station, address) pairs, drawn at random.
const qint32 FetchPlaces = 4096;

// A multi-station driver whose cache holds about `blocks` word blocks, the
// same number of MW words from 0 up on each of the stations 0..255. The
// fetches are spread over all stations and over the cached addresses, so
// they do not find one hot part of the cache.
struct CachedRig : Rig {
    explicit CachedRig(qint64 blocks) : Rig(true)
    {
        words = static_cast<qint32>(qMax<qint64>(FetchWords, blocks / CacheStations));
        for (qint32 s = 0; s < CacheStations; ++s)
            for (qint32 w = 0; w < words; ++w)
                if (driver.blockCache.FindOrAddBlock(s, AreaMW, 2 * w) < 0)
                    Fail("block outside MW");
        if (driver.blockCache.size() != CacheStations * words)
            Fail("cache not filled");
        quint32 seed = 4711;
        const auto next = [&seed](quint32 below) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % below;
        };
        for (qint32 i = 0; i < FetchPlaces; ++i) {
            stations.push_back(static_cast<qint32>(next(CacheStations)));
            const qint32 word = static_cast<qint32>(next(static_cast<quint32>(words - 1)));
            addresses.push_back(QString::number(2 * word));
        }
    }

    qint32 words = 0;
    std::vector<qint32> stations;
    std::vector<QString> addresses;
};

void BlockCacheFetch(benchmark::State &state)
{
    CachedRig rig(state.range(0));
    const qint32 blocks = rig.driver.blockCache.size();
    QByteArray out;
    size_t place = 0;
    for (auto _ : state) {
        rig.driver.GetRegisterData(AreaMW, &rig.addresses[place], rig.stations[place], &out,
                                   FetchWords);
        benchmark::DoNotOptimize(out.constData());
        place = (place + 1) % FetchPlaces;
    }
    if (out.size() != 2 * FetchWords || rig.driver.blockCache.size() != blocks)
        Fail("fetch made blocks or read the wrong length");
    state.counters["blocks"] = blocks;
}
BENCHMARK(BlockCacheFetch)->Arg(1024)->Arg(1000000);

// The same fetches with each block found by a linear scan of the blocks in
// order of creation: what the cache would cost without its index.
void BlockCacheLinearScan(benchmark::State &state)
{
    CachedRig rig(state.range(0));
    const BlockCache &cache = rig.driver.blockCache;
    QByteArray out(2 * FetchWords, '\0');
    size_t place = 0;
    for (auto _ : state) {
        const qint32 station = rig.stations[place];
        const qint32 first = rig.addresses[place].toInt();
        char *dst = out.data();
        for (qint32 w = 0; w < FetchWords; ++w) {
            for (qint32 i = 0; i < cache.size(); ++i) {
                const DataBlock &block = cache.at(i);
                if (block.station == station && block.area == AreaMW &&
                    block.address == first + 2 * w) {
                    dst[2 * w] = static_cast<char>(block.bytes.at(0));
                    dst[2 * w + 1] = static_cast<char>(block.bytes.at(1));
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(out.constData());
        place = (place + 1) % FetchPlaces;
    }
    state.counters["blocks"] = cache.size();
}
BENCHMARK(BlockCacheLinearScan)->Arg(1024)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// ---- Reply decoding --------------------------------------------------------

const qint32 DecodeWords = 100;

// A good reply to a read of 100 MW words, decoded into the fixed image
// (argument 0) or into the block cache (argument 1).
void DecodeReply100Words(benchmark::State &state)
{
    const bool multiStation = state.range(0) != 0;
    Rig rig(multiStation);
    ComRequest request = ComRequest();
    request.replyLength = 5 + 2 * DecodeWords;
    request.replyDataOffset = 3;
    request.replyDataLength = 2 * DecodeWords;
    request.var.area = AreaMW;
    request.var.station = 1;
    request.var.count = DecodeWords;
    rig.driver.RequestList.append(request);
    QByteArray reply(request.replyLength, '\0');
    for (qint32 i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<char>(i * 7);
    for (auto _ : state) {
        QMutexLocker lock(&rig.driver.RegisterMutex);
        rig.driver.DecodeReply(reply);
    }
    state.SetBytesProcessed(state.iterations() * 2 * DecodeWords);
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
            const quint32 size = static_cast<quint32>(AreaSize(var.area));
            if (IsBitArea(var.area))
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
        Fail("no poll blocks");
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
        Fail("no poll blocks");
    state.counters["blocks"] = blocks;
}
BENCHMARK(ReCreatReadVarListFirst)
    ->ArgNames({"vars", "multiStation"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// ---- Poll cost at scale ---------------------------------------------------------

// The cyclic list of n host variables (HostVariables) polled as the host's
// communication thread does it: ComCommunication, a good reply, DataCom. The
// replies of one whole cycle are made beforehand from the requests of a first
// cycle (which also fills the block cache) and kept one after the other in
// one array; each exchange copies its reply into one buffer, as a host
// receives every reply into the same buffer. So an iteration is one exchange
// of the driver, and the replies of a long cycle cost no cache misses of
// their own. The time per cycle is the time per exchange times the number
// of blocks.
struct PollRig : Rig {
    PollRig(qint32 variables, bool multiStation) : Rig(multiStation), vars(variables)
    {
        blocks = driver.ReCreatReadVarList(&vars.list);
        if (blocks <= 0)
            Fail("no poll blocks");
        for (qint32 i = 0; i < blocks; ++i) {
            const ComRequest *request = driver.ComCommunication();
            if (!request)
                Fail("no cyclic request");
            QByteArray reply = request->frame.left(2);
            reply.append(static_cast<char>(request->replyDataLength));
            for (qint32 k = 0; k < request->replyDataLength; ++k)
                reply.append(static_cast<char>(i + 3 * k));
            const quint16 crc = Crc16Modbus(reinterpret_cast<const quint8 *>(reply.constData()),
                                            static_cast<quint16>(reply.size()));
            reply.append(static_cast<char>(crc & 0xFF));
            reply.append(static_cast<char>(crc >> 8));
            if (reply.size() != request->replyLength)
                Fail("reply of another length than expected");
            bytes.insert(bytes.end(), reply.constData(), reply.constData() + reply.size());
            starts.push_back(static_cast<qint32>(bytes.size()));
            buffer.resize(qMax(buffer.size(), reply.size()));
            exchange(i);
        }
    }

    // Exchange i of a cycle; the status is checked, so that failing
    // exchanges cannot pass for fast ones, and the station byte, so that a
    // reply never answers another block.
    void exchange(qint32 i)
    {
        const size_t start = size_t(starts[size_t(i)]);
        const qint32 length = starts[size_t(i) + 1] - starts[size_t(i)];
        const ComRequest *request = driver.ComCommunication();
        if (!request || request->frame.at(0) != bytes[start])
            Fail("cyclic order changed");
        std::memcpy(buffer.data(), &bytes[start], size_t(length));
        const VarInfo *result = driver.DataCom(&buffer, length);
        if (result->status != StatusOk)
            Fail("exchange failed");
    }

    HostVariables vars;
    qint32 blocks = 0;
    std::vector<char> bytes;       // the replies of one cycle, one after the other
    std::vector<qint32> starts{0}; // reply i runs from starts[i] to starts[i + 1]
    QByteArray buffer;
};

void PollExchange(benchmark::State &state)
{
    PollRig rig(static_cast<qint32>(state.range(0)), state.range(1) != 0);
    qint32 i = 0;
    for (auto _ : state) {
        rig.exchange(i);
        if (++i == rig.blocks)
            i = 0;
    }
    state.counters["blocks"] = rig.blocks;
}
BENCHMARK(PollExchange)
    ->ArgNames({"vars", "multiStation"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}});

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
        Fail("short fetch");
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

// A write of one MX bit, as SetRegisterData queues it.
VarInfo BitWrite(qint32 bit)
{
    VarInfo var = VarInfo();
    var.requestKind = 1;
    var.linkId = 1;
    var.area = AreaMX;
    var.address = bit;
    var.station = 1;
    var.count = 1;
    var.callerTag2 = bit;
    var.data = QByteArray(1, '\1');
    return var;
}

// A queue of n waiting writes of distinct MX bits.
struct QueueRig : Rig {
    explicit QueueRig(qint32 queued) : Rig(false, OnlineMode), n(queued)
    {
        for (qint32 bit = 0; bit < n; ++bit) {
            const VarInfo write = BitWrite(bit);
            driver.AddListWriteVar(&write, 0);
        }
        if (driver.WriteVarList.size() != n)
            Fail("queue not filled");
        quint32 seed = 99;
        for (qint32 i = 0; i < Places; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Any waiting entry but the head, which is never replaced.
            writes.push_back(BitWrite(1 + static_cast<qint32>((seed >> 8) % quint32(n - 1))));
        }
    }

    static const qint32 Places = 4096;
    qint32 n;
    std::vector<VarInfo> writes;
};

// AddListWriteVar of a write equal to one waiting at a random place: it takes
// the newer value in that entry's place, the queue keeps its length.
void AddListWriteVarReplace(benchmark::State &state)
{
    QueueRig rig(static_cast<qint32>(state.range(0)));
    size_t place = 0;
    for (auto _ : state) {
        rig.driver.AddListWriteVar(&rig.writes[place], 0);
        place = (place + 1) % QueueRig::Places;
    }
    if (rig.driver.WriteVarList.size() != rig.n)
        Fail("a replacing write changed the queue length");
}
BENCHMARK(AddListWriteVarReplace)->ArgName("queued")->Arg(1000)->Arg(10000)->Arg(60000);

// AddListWriteVar of a write equal to none waiting while 255 one-shot reads
// hold the gate shut: the whole queue is looked through and the write is
// dropped, so the queue keeps its length.
void AddListWriteVarMiss(benchmark::State &state)
{
    QueueRig rig(static_cast<qint32>(state.range(0)));
    for (qint32 i = 0; i < 255; ++i)
        rig.driver.OnceReadVarList.append(VarInfo());
    const VarInfo miss = BitWrite(rig.n + 1);
    for (auto _ : state)
        rig.driver.AddListWriteVar(&miss, 0);
    if (rig.driver.WriteVarList.size() != rig.n)
        Fail("a gated write was queued");
}
BENCHMARK(AddListWriteVarMiss)->ArgName("queued")->Arg(1000)->Arg(10000)->Arg(60000);

// An online write of every bit of MX (62,528 bits) into an empty queue: one
// queued write per bit, each offered to the writes already waiting.
void OnlineWriteWholeMX(benchmark::State &state)
{
    const qint32 bits = SizeMX * 8;
    const QString label = QStringLiteral("Markers");
    const QString address = QStringLiteral("0.0");
    const QByteArray data(bits, '\1');
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Rig> rig(new Rig(false, OnlineMode));
        state.ResumeTiming();
        rig->driver.SetRegisterData(&label, AreaMX, &address, 1, &data, bits, 0, 0);
        if (rig->driver.WriteVarList.size() != bits)
            Fail("not every bit queued");
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(OnlineWriteWholeMX)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
