// Concurrency stress: the communication thread runs the poll loop against a
// scripted PLC while four screen threads read the image, write online, queue
// one-shot reads and rebuild the poll list, each for a fixed number of
// operations.
//
// The PLC answers every request with a fresh 32-bit sequence number in
// every pair of words of the three sequence blocks (MW words 0..15, 16..31
// and 32..47, one poll block each, low word first),
// so a screen that sees two different numbers inside one block has caught a
// reply stored half-way; a number going backwards means an older reply was
// stored over a newer one. A watchdog aborts the test with a message
// instead of letting a deadlock hang the run.
#include "LoopRunner.h"
#include "ScriptedPlc.h"

#include "driver/Vantrell.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using vtest::ScriptedPlc;

// Operations per screen thread. Bounded counts, not durations: the same work
// natively and under ThreadSanitizer, only slower there.
const int Reads = 200000;
const int Writes = 20000;
const int OnceReads = 20000;
const int Rebuilds = 5000;
// The communication thread stops when the screens are done; this many turns
// without them finishing means the loop has stopped making progress.
const long TurnLimit = 20000000;

const int SequenceStation = 1;
const int BlockWords = 16;         // maxWords: one poll block per sequence run
const int SequenceRegister = 3000; // MW byte offset 0 is holding register 3000
const int SequenceBlocks = 3;
const int SequenceRegisters = SequenceBlocks * 16; // MW bytes 0..95: blocks at 0, 32, 64
const int WriteWords = 16;                         // QW 0..31 (bytes): the screens' writes

struct Variant {
    const char *name;
    bool multiStation;
    bool descriptorFrames;
};

void PrintTo(const Variant &variant, std::ostream *out)
{
    *out << variant.name;
}

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, limit, [this] { return finished; })) {
                  std::fprintf(stderr, "stress: no progress within %lld s: deadlock or livelock\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread; // last: starts once the rest is built
};

std::atomic<int> onceReadCallbacks{0};
std::atomic<int> badCallbacks{0};

void StatusFunction(qint32 tag, qint32, qint32, qint32 outcome)
{
    if (tag != 77 || (outcome != 1 && outcome != 2))
        ++badCallbacks;
    ++onceReadCallbacks;
}

class ConcurrencyStress : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        info = ComInfo();
        info.words[ComInfo::maxWords] = BlockWords;
        info.words[ComInfo::defaultStation] = SequenceStation;
        info.words[ComInfo::retryLimit] = 1;
        info.words[ComInfo::multiStation] = GetParam().multiStation ? 1 : 0;
        info.words[ComInfo::descriptorFrames] = GetParam().descriptorFrames ? 1 : 0;
        info.words[ComInfo::linkId] = 1;
        info.words[ComInfo::runMode] = 2;
        info.words[ComInfo::callbackTag] = 77;
        driver.SetComInfo(&info);
        driver.RegistCallBackFuncIntf(StatusFunction, 0);
        onceReadCallbacks = 0;
        badCallbacks = 0;

        // Every reply carries a new sequence number in every word of the
        // sequence blocks; every 97th request goes unanswered, so retries,
        // give-ups and the write-through of a failed link happen as well.
        plc.beforeAnswer = [this](ScriptedPlc &p, int number, const QByteArray &) {
            ++sequence;
            std::vector<quint16> &registers = p.station(SequenceStation).holdingRegisters;
            for (int r = 0; r < SequenceRegisters; r += 2) {
                registers[static_cast<size_t>(SequenceRegister + r)] =
                    static_cast<quint16>(sequence);
                registers[static_cast<size_t>(SequenceRegister + r + 1)] =
                    static_cast<quint16>(sequence >> 16);
            }
            if (number % 97 == 0)
                p.setRequestFault(number, ScriptedPlc::Fault::Silence);
        };

        sequenceVar = hostVar(AreaMW, "0", SequenceRegisters);
        writeVar = hostVar(AreaQW, "0", WriteWords);
        inputVar = hostVar(AreaIX, "0.0", 16);
        lists[0] = {&sequenceVar, &writeVar};
        lists[1] = {&inputVar, &sequenceVar, &writeVar};
        ASSERT_EQ(driver.ReCreatReadVarList(&lists[0]), 4);
        makeScreenData();
    }

    HostVar hostVar(quint8 area, const char *text, qint32 count) const
    {
        HostVar var = HostVar();
        var.area = area;
        var.station = SequenceStation;
        var.addressText = QString::fromLatin1(text);
        var.label = QString::fromLatin1(text);
        var.count = count;
        return var;
    }

    // Screen 1: reads all sequence blocks at once and checks each of them.
    void readScreen()
    {
        const QString address = QString::fromLatin1("0");
        quint32 last[SequenceBlocks] = {};
        QByteArray out;
        for (int i = 0; i < Reads; ++i) {
            if (driver.GetRegisterData(AreaMW, &address, SequenceStation, &out,
                                       SequenceRegisters) != 1) {
                ++failures;
                continue;
            }
            for (int block = 0; block < SequenceBlocks; ++block) {
                const int first = block * BlockWords * 2;
                const quint32 value = pair(out, first);
                for (int w = 2; w < BlockWords; w += 2)
                    if (pair(out, first + 2 * w) != value)
                        ++tornReads;
                if (value < last[block])
                    ++backwards;
                last[block] = value;
            }
        }
    }

    static quint16 word(const QByteArray &bytes, int at)
    {
        return static_cast<quint16>(static_cast<quint8>(bytes.at(at)) |
                                    static_cast<quint8>(bytes.at(at + 1)) << 8);
    }

    // Two words from byte position at, low word first.
    static quint32 pair(const QByteArray &bytes, int at)
    {
        return word(bytes, at) | quint32(word(bytes, at + 2)) << 16;
    }

    // The screens' strings and data are made before the threads start and
    // live until they have ended. Qt's implicitly shared values count their
    // references atomically, but the count that frees a value may drop
    // inside Qt Core, which the race detector cannot see into; a value made
    // and let go by a screen while the communication thread still holds a
    // copy would then be reported as a race that is none.
    void makeScreenData()
    {
        for (int w = 0; w < WriteWords; ++w)
            writeAddresses[w] = QString::number(2 * w);
        for (int count = 1; count <= 2; ++count)
            for (int i = 0; i < 256; ++i) {
                QByteArray data;
                for (int b = 0; b < 2 * count; ++b)
                    data.append(static_cast<char>(i + b));
                writeData[count - 1][i] = data;
            }
    }

    // Screen 2: online writes of QW words, one or two words at a time.
    void writeScreen()
    {
        const QString label = QString::fromLatin1("w");
        for (int i = 0; i < Writes; ++i) {
            const int count = 1 + i % 2;
            if (driver.SetRegisterData(&label, AreaQW, &writeAddresses[i % WriteWords],
                                       SequenceStation, &writeData[count - 1][i % 256], count, 3,
                                       i) < 1)
                ++failures;
        }
    }

    // Screen 3: one-shot reads of the first sequence block, each its own
    // host request (callerTag2 = i).
    void onceReadScreen()
    {
        for (int i = 0; i < OnceReads; ++i) {
            VarInfo var = VarInfo();
            var.callerTag = 5;
            var.callerTag2 = i;
            var.linkId = 1; // the current link: its completion is reported
            var.label = QString::fromLatin1("once");
            var.addressText = QString::fromLatin1("0");
            var.area = AreaMW;
            var.station = SequenceStation;
            var.count = BlockWords;
            if (driver.AddListOnceReadVar(&var, 0) < 1)
                ++failures;
        }
    }

    // Screen 4: the host changes its set of variables back and forth; the
    // sequence blocks come out the same every time.
    void rebuildScreen()
    {
        for (int i = 0; i < Rebuilds; ++i) {
            const int list = i % 2 == 0 ? 1 : 0;
            // Three MW blocks and one QW block; the second list adds one IX block.
            if (driver.ReCreatReadVarList(&lists[list]) != 4 + list)
                ++failures;
        }
    }

    ComInfo info;
    Vantrell driver;
    ScriptedPlc plc;
    quint32 sequence = 0;
    HostVar sequenceVar, writeVar, inputVar;
    QString writeAddresses[WriteWords];
    QByteArray writeData[2][256];
    QList<HostVar *> lists[2];

    std::atomic<int> failures{0};
    std::atomic<int> tornReads{0};
    std::atomic<int> backwards{0};
};

TEST_P(ConcurrencyStress, ScreensAndPollLoopShareTheDriver)
{
    Watchdog watchdog(std::chrono::seconds(300));
    vtest::LoopRunner loop = vtest::LoopRunner::on(driver, plc);
    loop.setRecording(false);

    std::atomic<int> running{4};
    auto screen = [&running](std::function<void()> work) {
        return std::thread([&running, work] {
            work();
            --running;
        });
    };
    std::vector<std::thread> screens;
    screens.push_back(screen([this] { readScreen(); }));
    screens.push_back(screen([this] { writeScreen(); }));
    screens.push_back(screen([this] { onceReadScreen(); }));
    screens.push_back(screen([this] { rebuildScreen(); }));

    long turns = 0, exchanges = 0;
    while (running.load() > 0 && turns < TurnLimit) {
        exchanges += loop.step().sent ? 1 : 0;
        ++turns;
    }
    for (std::thread &t : screens)
        t.join();
    ASSERT_LT(turns, TurnLimit) << "the screens did not finish";

    // Quiet line, nothing more from the screens: the queues drain and one
    // clean poll cycle brings the image level with the PLC.
    plc.beforeAnswer = nullptr;
    plc.clearFaults();
    ASSERT_TRUE(loop.runUntil(
        [this] { return driver.WriteVarList.isEmpty() && driver.OnceReadVarList.isEmpty(); },
        100000));
    loop.run(2 * driver.ReadVarList.size());

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(tornReads.load(), 0) << "a screen saw two sequence numbers inside one block";
    EXPECT_GT(sequence, 0u);
    EXPECT_EQ(backwards.load(), 0) << "an older reply was stored over a newer one";
    EXPECT_EQ(badCallbacks.load(), 0);
    EXPECT_GT(onceReadCallbacks.load(), 0);
    EXPECT_LE(onceReadCallbacks.load(), OnceReads);

    // The image now holds what the PLC holds: the last sequence number in
    // both blocks, and the screens' last writes (or the PLC's values where a
    // write was dropped after a failure) in QW.
    const QString zero = QString::fromLatin1("0");
    QByteArray image;
    ASSERT_EQ(driver.GetRegisterData(AreaQW, &zero, SequenceStation, &image, WriteWords), 1);
    const ScriptedPlc::Station &tables = plc.station(SequenceStation);
    for (int w = 0; w < WriteWords; ++w)
        EXPECT_EQ(word(image, 2 * w), tables.holdingRegisters[static_cast<size_t>(w)])
            << "QW " << w;
    QByteArray sequenceImage;
    driver.GetRegisterData(AreaMW, &zero, SequenceStation, &sequenceImage, SequenceRegisters);
    for (int w = 0; w < SequenceRegisters; ++w)
        EXPECT_EQ(word(sequenceImage, 2 * w),
                  tables.holdingRegisters[static_cast<size_t>(SequenceRegister + w)])
            << "MW word " << w;

    std::printf("stress %s: %d reads, %d writes, %d one-shot reads, %d rebuilds, %ld exchanges, "
                "%d callbacks\n",
                GetParam().name, Reads, Writes, OnceReads, Rebuilds, exchanges,
                onceReadCallbacks.load());
    RecordProperty("exchanges", static_cast<int>(exchanges));
}

INSTANTIATE_TEST_SUITE_P(, ConcurrencyStress,
                         ::testing::Values(Variant{"ModbusSingleStation", false, false},
                                           Variant{"DescriptorMultiStation", true, true}),
                         [](const ::testing::TestParamInfo<Variant> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
