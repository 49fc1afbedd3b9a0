// Fault soak: the built driver library, loaded as a runtime loads it, polls
// the simulated PLC over a pseudo-terminal through the host stand-in's
// Modbus RTU line discipline, while the PLC spoils its replies with every
// fault it has: silence, a bad CRC, exception replies, late replies, stray
// bytes before and after, and a pause inside a reply. Screens write online
// and ask for one-shot reads in between; now and then the PLC's values
// change. 10,000 exchanges in all, over three set-ups.
//
// The simulator fires each fault on every Nth request, so the test knows
// the fault plan of every exchange in advance. It checks, exchange by
// exchange, that the bytes received are those the plan makes the line
// carry and that DataCom's status is the code that plan calls for (no
// reply, bad length, bad reply, or a retry while retries remain; an
// exception reply ends its request at once, as a bad length); that a
// finished one-shot read is reported through the callback with the outcome
// of its status; and at the end that the simulator counted the same faults,
// that every poll block has been read again, and that the image then holds
// exactly the PLC's values.
#include "ReferenceCrc.h"
#include "StatusRule.h"
#include "runtime/DriverLibrary.h"
#include "runtime/LineDiscipline.h"
#include "runtime/Link.h"
#include "tool/Simulator.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

// ---- The fault plan ------------------------------------------------------

enum Kind { Silent, BadCrc, Exception, Late, StrayBefore, StrayAfter, Pause, KindCount };
const char *const KindNames[KindCount] = {"silent",       "bad-crc",     "exception", "late",
                                          "stray before", "stray after", "pause"};

struct FaultSwitch {
    Kind kind;
    int every;
    const char *option;
};

// Periods that share no factor, so that faults also meet on one request.
// A late reply still comes well within the response time-out; a pause is
// far longer than the silence that ends a reply; 64 stray bytes are more
// than any reply here is long.
const qint32 ResponseTimeoutMs = 100;
const FaultSwitch Switches[] = {
    {Silent, 67, "silent:every=67"},
    {BadCrc, 11, "bad-crc:every=11"},
    {Exception, 13, "exception:every=13"},
    {Late, 17, "late:ms=10:every=17"},
    {StrayBefore, 19, "stray:at=before:n=64:every=19"},
    {StrayAfter, 23, "stray:at=after:n=3:every=23"},
    {Pause, 29, "pause:ms=20:every=29"},
};
const int StrayBeforeBytes = 64;
const int StrayAfterBytes = 3;

struct Plan {
    std::array<bool, KindCount> fires{};
    bool operator[](Kind kind) const { return fires[kind]; }
};

// The n-th request (from 1) that reaches a served station.
Plan PlanOf(quint64 n)
{
    Plan plan;
    for (const FaultSwitch &s : Switches)
        plan.fires[s.kind] = n % static_cast<quint64>(s.every) == 0;
    return plan;
}

bool CrcGood(const QByteArray &bytes)
{
    if (bytes.size() < 2)
        return false;
    const quint16 crc = vtest::ModbusCrc(bytes, bytes.size() - 2);
    return static_cast<quint8>(bytes.at(bytes.size() - 2)) == (crc & 0xFF) &&
           static_cast<quint8>(bytes.at(bytes.size() - 1)) == (crc >> 8);
}

// ---- The PLC's memory as the test sees it ----------------------------------

// One polled run of units of one area.
struct PolledRun {
    qint32 area;
    const char *text; // as the host gives it
    qint32 first;     // first unit: bit number or word number
    qint32 count;     // bits or words
    const char *table;
    qint32 tableBase; // table address of unit 0 of the area
};

const PolledRun Runs[] = {
    {AreaIX, "0.0", 0, 40, "input", 0},     {AreaQX, "2.0", 16, 24, "coil", 0},
    {AreaMX, "10.0", 80, 64, "coil", 3000}, {AreaIW, "0", 0, 8, "ireg", 0},
    {AreaQW, "0", 0, 20, "hreg", 0},        {AreaMW, "100", 50, 10, "hreg", 3000},
};

bool IsBits(qint32 area)
{
    return area <= AreaMX;
}

using Unit = std::tuple<qint32, qint32, qint32>; // station, area, unit
using vtest::ReplyOutcome;

struct SoakSetup {
    const char *name;
    std::vector<int> stations;
    bool descriptor;
    int exchanges;
};

void PrintTo(const SoakSetup &setup, std::ostream *out)
{
    *out << setup.name;
}

void StatusFunction(qint32 tag, qint32 callerTag, qint32 callerTag2, qint32 outcome);

class FaultSoak : public ::testing::TestWithParam<SoakSetup> {
public:
    struct Callback {
        qint32 tag, callerTag, callerTag2, outcome;
    };
    static std::vector<Callback> callbacks;

protected:
    void SetUp() override
    {
        const SoakSetup &setup = GetParam();
        QStringList arguments{QStringLiteral("--pty"),  QStringLiteral("--control"),
                              QStringLiteral("--baud"), QStringLiteral("115200"),
                              QStringLiteral("--gap"),  QStringLiteral("1")};
        QString stations;
        for (int s : setup.stations)
            stations += (stations.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(s);
        arguments << QStringLiteral("--stations") << stations;
        if (setup.descriptor)
            arguments << QStringLiteral("--descriptor");
        for (const FaultSwitch &s : Switches)
            arguments << QStringLiteral("--fault") << QString::fromLatin1(s.option);
        QString pty, error;
        ASSERT_TRUE(simulator.start(QStringLiteral(PLCSIM_PATH), arguments, &pty, &error))
            << error.toStdString();
        ASSERT_TRUE(library.load(QStringLiteral(DRIVER_PATH), &error)) << error.toStdString();
        api = &library.api();

        host::SerialSettings serial;
        serial.device = pty;
        serial.line.baud = 115200;
        link = host::MakeSerialLink(serial);
        ASSERT_TRUE(link->open(&error)) << error.toStdString();
        host::DisciplineSettings discipline;
        discipline.responseTimeoutMs = ResponseTimeoutMs;
        line.reset(new host::LineDiscipline(*link, clock, discipline));

        info = ComInfo();
        info.words[ComInfo::maxWords] = 16;
        info.words[ComInfo::defaultStation] = setup.stations.front();
        info.words[ComInfo::retryLimit] = 2;
        info.words[ComInfo::multiStation] = setup.stations.size() > 1 ? 1 : 0;
        info.words[ComInfo::descriptorFrames] = setup.descriptor ? 1 : 0;
        info.words[ComInfo::linkId] = 1;
        info.words[ComInfo::runMode] = 2;
        info.words[ComInfo::callbackTag] = 5;
        api->SetComInfo(&info);
        api->RegistCallBackFuncIntf(StatusFunction, 0);
        callbacks.clear();

        setPattern(0);
        for (int s : setup.stations)
            for (const PolledRun &run : Runs) {
                HostVar var = HostVar();
                var.area = static_cast<quint8>(run.area);
                var.station = static_cast<quint8>(s);
                var.addressText = QString::fromLatin1(run.text);
                var.label = var.addressText;
                var.count = run.count;
                hostVars.push_back(var);
            }
        QList<HostVar *> list;
        for (HostVar &var : hostVars)
            list.append(&var);
        blocks = api->ReCreatReadVarList(&list);
        ASSERT_GT(blocks, 0);
    }

    void TearDown() override
    {
        if (api) {
            api->RegistCallBackFuncIntf(nullptr, 0);
            api->SetComInfo(nullptr);
        }
        line.reset();
        link.reset();
        library.unload();
        simulator.stop();
    }

    QString command(const QString &text)
    {
        const QString answer = simulator.command(text);
        EXPECT_TRUE(answer.startsWith(QStringLiteral("OK")))
            << text.toStdString() << " -> " << answer.toStdString();
        return answer;
    }

    static quint16 PatternWord(int version, int station, qint32 area, qint32 unit)
    {
        return static_cast<quint16>(version * 4099 + station * 577 + area * 131 + unit * 7);
    }

    // A new set of values in every polled unit of every station.
    void setPattern(int version)
    {
        for (int s : GetParam().stations)
            for (const PolledRun &run : Runs) {
                QString values;
                for (qint32 u = run.first; u < run.first + run.count; ++u) {
                    const quint16 word = PatternWord(version, s, run.area, u);
                    const quint16 value = IsBits(run.area) ? quint16(word % 3 == 0) : word;
                    values += QLatin1Char(' ') + QString::number(value);
                    held[Unit(s, run.area, u)].insert(value);
                }
                command(QStringLiteral("set %1 %2%3 @%4")
                            .arg(QLatin1String(run.table))
                            .arg(run.tableBase + run.first)
                            .arg(values)
                            .arg(s));
            }
    }

    // A screen writes one random unit of an output area online.
    void screenWrite()
    {
        const std::vector<int> &stations = GetParam().stations;
        const int station = stations[random() % stations.size()];
        static const qint32 writable[] = {AreaQX, AreaQW, AreaMW};
        const PolledRun *run = nullptr;
        const qint32 area = writable[random() % 3];
        for (const PolledRun &r : Runs)
            if (r.area == area)
                run = &r;
        const qint32 unit = run->first + static_cast<qint32>(random() % run->count);
        QString label = QStringLiteral("screen");
        QString text;
        QByteArray data;
        quint16 value;
        if (IsBits(area)) {
            value = static_cast<quint16>(random() % 2);
            text = QStringLiteral("%1.%2").arg(unit / 8).arg(unit % 8);
            data.append(static_cast<char>(value));
        } else {
            value = static_cast<quint16>(random());
            text = QString::number(2 * unit);
            data.append(static_cast<char>(value & 0xFF)).append(static_cast<char>(value >> 8));
        }
        held[Unit(station, area, unit)].insert(value);
        EXPECT_GE(api->SetRegisterData(&label, area, &text, station, &data, 1, WriteTag, 0), 1);
    }

    void screenOnceRead()
    {
        const std::vector<int> &stations = GetParam().stations;
        VarInfo var = VarInfo();
        var.callerTag = OnceReadTag;
        var.callerTag2 = ++onceReads;
        var.linkId = 1;
        var.label = QStringLiteral("once");
        var.addressText = QStringLiteral("100");
        var.area = AreaMW;
        var.station = stations[random() % stations.size()];
        var.count = 10;
        EXPECT_GE(api->AddListOnceReadVar(&var, 0), 1);
    }

    // The image's value of one unit, host side.
    quint16 imageValue(int station, qint32 area, qint32 unit)
    {
        QString text = IsBits(area) ? QStringLiteral("%1.%2").arg(unit / 8).arg(unit % 8)
                                    : QString::number(2 * unit);
        QByteArray out;
        EXPECT_EQ(api->GetRegisterData(0, area, &text, station, &out, 1), 1);
        if (IsBits(area))
            return static_cast<quint8>(out.at(0));
        return static_cast<quint16>(static_cast<quint8>(out.at(0)) | static_cast<quint8>(out.at(1))
                                                                         << 8);
    }

    // Every polled unit holds a value that the PLC held there at some time.
    void checkImageHeldValues()
    {
        for (int s : GetParam().stations)
            for (const PolledRun &run : Runs)
                for (qint32 u = run.first; u < run.first + run.count; ++u) {
                    const quint16 value = imageValue(s, run.area, u);
                    EXPECT_TRUE(held[Unit(s, run.area, u)].count(value))
                        << "station " << s << " area " << run.area << " unit " << u << " holds "
                        << value << ", never a PLC value there";
                }
    }

    // The bytes the line carries for the plan: stray bytes, the reply (5
    // bytes when it is an exception), stray bytes after it; a pause stops
    // the flow after the first half of the reply.
    struct Expected {
        qint32 received = 0; // what the host collects
        qint32 leftover = 0; // what comes after the host has stopped reading
        int crc = -1;        // 1 good, 0 bad, -1 depends on the bytes
    };

    static Expected Predict(const Plan &plan, qint32 replyLength)
    {
        Expected e;
        if (plan[Silent])
            return e;
        const qint32 before = plan[StrayBefore] ? StrayBeforeBytes : 0;
        const qint32 after = plan[StrayAfter] ? StrayAfterBytes : 0;
        const qint32 reply = plan[Exception] ? 5 : replyLength;
        const qint32 flowing = before + (plan[Pause] ? reply / 2 : reply + after);
        e.received = qMin(replyLength, flowing);
        e.leftover = before + reply + after - e.received;
        if (before > 0) {
            QByteArray stray(e.received, static_cast<char>(0xA5));
            e.crc = CrcGood(stray) ? 1 : 0;
        } else if (e.received == reply) {
            e.crc = plan[BadCrc] ? 0 : 1;
        }
        return e;
    }

    // Waits for the bytes the line still carries after the host stopped
    // reading, so that the next exchange starts on a quiet line.
    void awaitLeftover(qint32 bytes)
    {
        QDeadlineTimer deadline(2000);
        char buffer[512];
        qint32 got = 0;
        while (got < bytes && !deadline.hasExpired())
            got +=
                qMax(0, link->read(buffer, sizeof buffer,
                                   static_cast<qint32>(qMax<qint64>(1, deadline.remainingTime()))));
        EXPECT_EQ(got, bytes) << "the line carried other bytes than the fault plan says";
    }

    // One turn of the loop; the callerTag of the request it served (0 for
    // the poll list), -1 when the turn failed the test.
    qint32 exchange(bool finalRound)
    {
        qint32 served = -1;
        turn(finalRound, &served);
        return served;
    }

    void turn(bool finalRound, qint32 *served)
    {
        ComRequest *request = api->ComCommunication();
        ASSERT_NE(request, nullptr) << "the driver stopped polling";
        const VarInfo var = request->var;
        const qint32 replyLength = request->replyLength;
        const Plan plan = PlanOf(++requests);
        for (int k = 0; k < KindCount; ++k)
            fired[k] += plan.fires[k] ? 1 : 0;

        QByteArray reply;
        const qint32 received =
            line->exchange(request->frame.constData(), request->frameLength, replyLength, reply);
        const Expected e = Predict(plan, replyLength);
        ASSERT_EQ(received, e.received) << "request " << requests;
        if (e.leftover > 0)
            awaitLeftover(e.leftover);

        const auto byte = [&reply](int at) { return static_cast<quint8>(reply.at(at)); };
        // A whole exception reply: the PLC refused the request, which ends at
        // once and costs the queues nothing.
        const bool refused = received == 5 && CrcGood(reply.left(5)) && (byte(1) & 0x80) != 0 &&
                             byte(0) == var.station;
        ReplyOutcome outcome;
        if (received == 0)
            outcome = ReplyOutcome::NoReply;
        else if (refused)
            outcome = ReplyOutcome::Refused;
        else if (received != replyLength)
            outcome = ReplyOutcome::BadLength;
        else {
            const bool intact = CrcGood(reply.left(received));
            if (e.crc >= 0) {
                EXPECT_EQ(intact, e.crc == 1) << "request " << requests;
            }
            // Stray bytes with a good CRC by chance name no station of ours.
            const bool good = intact && byte(0) == var.station && (byte(1) & 0x80) == 0;
            outcome = good ? ReplyOutcome::Good : ReplyOutcome::BadReply;
        }
        const qint32 code = vtest::StatusOf(outcome, var, true);
        const bool failed = code != StatusOk;
        const bool retry = vtest::StatusAfter(outcome, var, true, info) == StatusRetry;
        const size_t callbacksBefore = callbacks.size();

        const VarInfo *result = api->DataCom(&reply, received);
        const qint32 status = result->status;
        ASSERT_EQ(status, retry ? StatusRetry : code) << "request " << requests;
        *served = var.callerTag;
        ++statuses[status];
        for (int k = 0; k < KindCount; ++k)
            if (plan.fires[k])
                ++statusByKind[k][status];
        if (retry)
            return;

        // The exchange is over: ResultVar names the entry it came from.
        EXPECT_EQ(result->area, var.area);
        EXPECT_EQ(result->address, var.address);
        EXPECT_EQ(result->station, var.station);
        if (var.callerTag == OnceReadTag) {
            ASSERT_EQ(callbacks.size(), callbacksBefore + 1) << "a one-shot read ended unreported";
            const Callback &c = callbacks.back();
            EXPECT_EQ(c.tag, 5);
            EXPECT_EQ(c.callerTag2, var.callerTag2);
            EXPECT_EQ(c.outcome, failed ? 2 : 1);
        } else {
            EXPECT_EQ(callbacks.size(), callbacksBefore);
        }
        if (finalRound && var.requestKind == 0 && var.callerTag == 0 && !failed)
            fresh.insert(std::make_tuple(var.station, var.area, var.address));
    }

    std::mt19937 random{20240611};
    ComInfo info;
    host::Simulator simulator;
    host::DriverLibrary library;
    const host::DriverApi *api = nullptr;
    host::SteadyClock clock;
    std::unique_ptr<host::Link> link;
    std::unique_ptr<host::LineDiscipline> line;
    std::vector<HostVar> hostVars;
    qint32 blocks = 0;

    std::map<Unit, std::set<quint16>> held; // every value the PLC held in a unit
    std::set<std::tuple<qint32, qint32, qint32>> fresh;
    quint64 requests = 0;
    qint32 onceReads = 0;
    std::array<quint64, KindCount> fired{};
    std::map<qint32, quint64> statuses;
    std::array<std::map<qint32, quint64>, KindCount> statusByKind;

    static const qint32 WriteTag = 3;
    static const qint32 OnceReadTag = 9;
};

std::vector<FaultSoak::Callback> FaultSoak::callbacks;

void StatusFunction(qint32 tag, qint32 callerTag, qint32 callerTag2, qint32 outcome)
{
    FaultSoak::callbacks.push_back(FaultSoak::Callback{tag, callerTag, callerTag2, outcome});
}

TEST_P(FaultSoak, EveryFaultGetsItsStatusAndTheImageKeepsPlcValues)
{
    const SoakSetup &setup = GetParam();
    int version = 0;
    for (int n = 1; n <= setup.exchanges; ++n) {
        if (n % 7 == 0)
            screenWrite();
        if (n % 50 == 0)
            screenOnceRead();
        if (n % 1000 == 0)
            setPattern(++version);
        if (n % 500 == 0)
            checkImageHeldValues();
        exchange(false);
        if (HasFatalFailure())
            return;
    }

    // The screens are quiet now. The queues drain (writes and one-shot reads
    // go first, so while any wait no two turns in a row serve the poll
    // list), then every poll block is read once more; the image must then
    // hold exactly the PLC's values.
    int extra = 0;
    for (int cyclicInARow = 0; cyclicInARow < 2 && extra < 2000; ++extra) {
        const qint32 served = exchange(false);
        if (HasFatalFailure())
            return;
        cyclicInARow = served == 0 ? cyclicInARow + 1 : 0;
    }
    fresh.clear();
    while (static_cast<qint32>(fresh.size()) < blocks && extra < 4000) {
        exchange(true);
        ++extra;
        if (HasFatalFailure())
            return;
    }
    ASSERT_EQ(static_cast<qint32>(fresh.size()), blocks)
        << "some poll blocks were never read again";
    checkImageHeldValues();
    for (int s : setup.stations)
        for (const PolledRun &run : Runs) {
            const QString answer = command(QStringLiteral("get %1 %2 %3 @%4")
                                               .arg(QLatin1String(run.table))
                                               .arg(run.tableBase + run.first)
                                               .arg(run.count)
                                               .arg(s));
            const QStringList values = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1);
            ASSERT_EQ(values.size(), run.count) << answer.toStdString();
            for (qint32 i = 0; i < run.count; ++i)
                EXPECT_EQ(imageValue(s, run.area, run.first + i), values.at(i).toUInt())
                    << "station " << s << " area " << run.area << " unit " << run.first + i;
        }

    // The simulator fired the faults the test planned.
    const QString stats = command(QStringLiteral("stats"));
    for (const FaultSwitch &s : Switches) {
        if (s.kind == StrayAfter)
            continue; // the simulator counts stray bytes before and after together
        const QString key =
            QString::fromLatin1(s.option).section(QLatin1Char(':'), 0, 0) + QLatin1Char('=');
        const qint32 at = stats.indexOf(QLatin1Char(' ') + key);
        ASSERT_GE(at, 0) << stats.toStdString();
        const quint64 count =
            stats.mid(at + 1 + key.size()).section(QLatin1Char(' '), 0, 0).toULongLong();
        const quint64 planned = fired[s.kind] + (s.kind == StrayBefore ? fired[StrayAfter] : 0);
        EXPECT_EQ(count, planned) << KindNames[s.kind];
    }

    std::printf("soak %s: %llu exchanges, %d blocks, %d one-shot reads, %zu callbacks\n",
                setup.name, static_cast<unsigned long long>(requests), blocks, onceReads,
                callbacks.size());
    for (int k = 0; k < KindCount; ++k) {
        std::printf("  %-12s %5llu:", KindNames[k], static_cast<unsigned long long>(fired[k]));
        for (const auto &entry : statusByKind[k])
            std::printf(" status %d x%llu", entry.first,
                        static_cast<unsigned long long>(entry.second));
        std::printf("\n");
    }
    std::printf("  all statuses:");
    for (const auto &entry : statuses)
        std::printf(" %d x%llu", entry.first, static_cast<unsigned long long>(entry.second));
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(, FaultSoak,
                         ::testing::Values(SoakSetup{"ModbusOneStation", {1}, false, 4000},
                                           SoakSetup{"ModbusThreeStations", {1, 2, 3}, false, 3000},
                                           SoakSetup{"DescriptorOneStation", {1}, true, 3000}),
                         [](const ::testing::TestParamInfo<SoakSetup> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
