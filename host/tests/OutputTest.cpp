// The live table. Fetching its variables at once gives each exactly what
// fetching it alone gives: runs of neighbours are cut at stations, areas,
// gaps and their length; variables overlap, repeat, end where their area ends
// or are not wanted; in the fixed image of one station and in the block cache
// of several. A table of many variables over one block costs the driver's
// image lock a few takes, not one per variable. Its rows keep their columns.

#include "tool/Output.h"
#include "TestVariable.h"
#include "runtime/DriverLibrary.h"
#include "runtime/Host.h"
#include "runtime/LineHealth.h"
#include "runtime/Values.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <random>
#include <string>

namespace {

using namespace host;

// The driver's GetRegisterData, counted.
decltype(&::GetRegisterData) realGetRegisterData = nullptr;
qint32 fetchCalls = 0;
qint32 longestFetch = 0;

qint32 CountedGetRegisterData(qint32 unused, qint32 area, QString *address, qint32 station,
                              QByteArray *out, qint32 count)
{
    ++fetchCalls;
    longestFetch = qMax(longestFetch, count);
    return realGetRegisterData(unused, area, address, station, out, count);
}

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(driver.load(QStringLiteral(DRIVER_PATH), &error)) << error.toStdString();
        api = driver.api();
        realGetRegisterData = api.GetRegisterData;
        api.GetRegisterData = &CountedGetRegisterData;
    }

    // An offline host: the driver's image takes every write at once.
    std::unique_ptr<Host> offlineHost(HostConfig config)
    {
        config.online = false;
        std::unique_ptr<Host> host(new Host(api, config, MakeLink(config)));
        QString error;
        EXPECT_TRUE(host->setUp(&error)) << error.toStdString();
        return host;
    }

    DriverLibrary driver;
    DriverApi api;
};

TEST_F(OutputTest, EveryWantedVariableGetsWhatItsOwnFetchGives)
{
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi" : "single");
        std::mt19937 random(11);
        const auto pick = [&random](qint32 low, qint32 high) {
            return std::uniform_int_distribution<qint32>(low, high)(random);
        };
        HostConfig config;
        config.multiStation = multi;
        for (qint32 i = 0; i < 600; ++i) {
            const qint32 area = pick(0, 5);
            const qint32 bytes = AreaSize(area);
            // Crowded near the start, a few up to the end of the area.
            const qint32 byte = pick(0, 9) == 0 ? bytes - pick(1, 4) : pick(0, 40);
            const qint32 bit = pick(0, 7);
            const qint32 word = byte / 2 * 2;
            const std::string address = IsBitArea(area)
                                            ? std::to_string(byte) + "." + std::to_string(bit)
                                            : std::to_string(word);
            const qint32 room = IsBitArea(area) ? 8 * bytes - (8 * byte + bit) : (bytes - word) / 2;
            const qint32 count = qMin(room, pick(0, 14) == 0 ? pick(200, 700) : pick(1, 5));
            config.variables.append(PlcVariable(("V" + std::to_string(i)).c_str(), area,
                                                address.c_str(), count, pick(1, 3)));
        }
        const std::unique_ptr<Host> host = offlineHost(config);
        // Each variable written with its own bytes, overlapping ones later
        // over earlier ones.
        for (qint32 i = 0; i < host->variableCount(); ++i) {
            const VariableConfig &variable = host->variable(i);
            QByteArray data;
            for (qint32 k = 0; k < variable.count * (IsBitArea(variable.area) ? 1 : 2); ++k)
                data.append(char(IsBitArea(variable.area) ? pick(0, 1) : pick(0, 255)));
            ASSERT_EQ(host->wait(host->write(i, data, variable.count), 1000).state,
                      TicketState::Done);
        }
        std::vector<bool> wanted(size_t(host->variableCount()));
        for (size_t i = 0; i < wanted.size(); ++i)
            wanted[i] = pick(0, 4) != 0;
        const FetchedValues fetched(*host, wanted);
        QByteArray data;
        for (qint32 i = 0; i < host->variableCount(); ++i) {
            const bool got = fetched.data(i, &data);
            if (!wanted[size_t(i)]) {
                EXPECT_FALSE(got) << "variable " << i;
                continue;
            }
            QByteArray own;
            ASSERT_TRUE(host->fetch(i, &own));
            ASSERT_TRUE(got) << "variable " << i;
            ASSERT_EQ(data.toHex().toStdString(), own.toHex().toStdString()) << "variable " << i;
        }
    }
}

TEST_F(OutputTest, ManyVariablesOverOneBlockAreFetchedInAFewShortRuns)
{
    // As in a large table: 2,000 one-word variables over words 0-999, and
    // one station more with the same.
    HostConfig config;
    config.multiStation = true;
    for (qint32 i = 0; i < 4000; ++i)
        config.variables.append(PlcVariable(("V" + std::to_string(i)).c_str(), AreaMW,
                                            std::to_string(2 * (i % 1000)).c_str(), 1,
                                            1 + i / 2000));
    const std::unique_ptr<Host> host = offlineHost(config);
    fetchCalls = 0;
    longestFetch = 0;
    const FetchedValues fetched(*host, std::vector<bool>(size_t(host->variableCount()), true));
    EXPECT_GE(fetchCalls, 2);
    EXPECT_LE(fetchCalls, 2 * 8);
    EXPECT_LE(longestFetch, 256);
    QByteArray data;
    EXPECT_TRUE(fetched.data(3999, &data));
    EXPECT_EQ(data.size(), 2);
}

TEST_F(OutputTest, TableRowsKeepTheirColumnsAndShowNamesAsTheyAre)
{
    HostConfig config;
    config.variables = {PlcVariable("A", AreaMW, "0", 1),
                        PlcVariable("ExactlySixteen16", AreaMW, "2", 2),
                        PlcVariable("SeventeenCharsLong", AreaMX, "1.3", 3),
                        PlcVariable("odd%2name%1", AreaQW, "4", 1)};
    config.variables[3].format = DisplayFormat::Hex;
    const std::unique_ptr<Host> host = offlineHost(config);
    const QByteArray words("\x07\x00\x01\x00\xff\xff", 6);
    ASSERT_EQ(host->wait(host->write(0, words, 3), 1000).state, TicketState::Done);
    ASSERT_EQ(host->wait(host->write(2, QByteArray("\x01\x00\x01", 3), 3), 1000).state,
              TicketState::Done);
    ASSERT_EQ(host->wait(host->write(3, QByteArray("\x34\x12", 2), 1), 1000).state,
              TicketState::Done);
    const LineHealth health(config);
    const QStringList rows =
        RenderTable(LineViewer(*host, health).take(), QStringLiteral("link")).split('\n');
    ASSERT_EQ(rows.size(), 7);
    // The link, then the counts on a line of their own (80 columns do not
    // wrap them); the driver's own cycle count is for --json only.
    EXPECT_EQ(rows[0].toStdString(), "vantrell-host  link  3 poll blocks");
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("cycles "))) << rows[1].toStdString();
    EXPECT_FALSE(rows[1].contains(QStringLiteral("driverCycles"))) << rows[1].toStdString();
    EXPECT_EQ(rows[2].toStdString(),
              "NAME             ADDRESS                          STATUS       VALUE");
    EXPECT_EQ(rows[3].toStdString(),
              "A                MW 0 = holding register 3000     -            7");
    EXPECT_EQ(rows[4].toStdString(),
              "ExactlySixteen16 MW 2 = holding register 3001     -            1 65535");
    EXPECT_EQ(rows[5].toStdString(),
              "SeventeenCharsLong MX 1.3 = coil 3011               -            1 0 1");
    EXPECT_EQ(rows[6].toStdString(),
              "odd%2name%1      QW 4 = holding register 2        -            0x1234");
}

} // namespace

namespace {

// A write that did not end done names the requests the PLC confirmed, as
// runs of Modbus numbers; a write done, or of one request, lists none.
TEST(WriteRequests, NameWhatThePlcConfirmed)
{
    struct Case {
        const char *name;
        qint32 area;
        const char *address;
        qint32 count;
        host::TicketState state;
        std::vector<std::pair<qint32, bool>> chunks; // first unit, confirmed
        qint32 chunkCount;
        const char *text;
        const char *runs; // as --json lists them
    };
    using host::TicketState;
    const Case cases[] = {
        {"words, the last request lost",
         AreaMW,
         "20",
         10,
         TicketState::Failed,
         {{20, true}, {28, true}, {36, false}},
         4,
         "2 of 3 requests confirmed by the PLC: holding registers 3010..3017; not confirmed: "
         "3018..3021",
         "3010..3017 yes, 3018..3021 no"},
        {"none confirmed",
         AreaQW,
         "0",
         4,
         TicketState::Dropped,
         {{0, false}, {4, false}},
         2,
         "0 of 2 requests confirmed by the PLC; not confirmed: holding registers 0..3",
         "0..3 no"},
        {"bits, one in the middle",
         AreaQX,
         "1.0",
         3,
         TicketState::TimedOut,
         {{8, true}, {9, false}, {10, true}},
         1,
         "2 of 3 requests confirmed by the PLC: coils 8, 10; not confirmed: 9",
         "8..8 yes, 9..9 no, 10..10 yes"},
        {"done", AreaMW, "0", 4, TicketState::Done, {{0, true}, {4, true}}, 2, "", ""},
        {"one request", AreaMW, "0", 2, TicketState::Failed, {{0, false}}, 2, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VariableConfig variable = PlcVariable("V", c.area, c.address, c.count);
        host::Outcome outcome;
        outcome.state = c.state;
        for (const auto &chunk : c.chunks) {
            host::WriteChunk part;
            part.address = chunk.first;
            part.count = c.chunkCount;
            part.confirmed = chunk.second;
            outcome.chunks.append(part);
        }
        EXPECT_EQ(host::WriteRequestsText(variable, outcome).toStdString(), std::string(c.text));
        // --json lists the same runs, or none.
        const QJsonObject json =
            QJsonDocument::fromJson(host::WriteJson(variable, QStringLiteral("1"), outcome, {}))
                .object();
        const QJsonArray runs = json.value(QStringLiteral("requests")).toArray();
        QStringList listed;
        for (const QJsonValue &run : runs) {
            const QJsonObject entry = run.toObject();
            listed << QStringLiteral("%1..%2 %3")
                          .arg(entry.value(QStringLiteral("first")).toInt())
                          .arg(entry.value(QStringLiteral("last")).toInt())
                          .arg(entry.value(QStringLiteral("confirmed")).toBool() ? "yes" : "no");
        }
        EXPECT_EQ(listed.join(QStringLiteral(", ")).toStdString(), std::string(c.runs));
    }
}

} // namespace
