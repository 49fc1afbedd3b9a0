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
#include <QRegularExpression>

#include <algorithm>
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

// A variable of many values shows one row per register or row of
// registers, each labelled with its first register's Modbus number; every
// register shows once, under its own number, and no line is wider than the
// width.
TEST_F(OutputTest, ManyValuesShowAsRowsLabelledWithTheirRegisters)
{
    struct Case {
        const char *name;
        qint32 area;
        const char *address;
        qint32 first; // its Modbus number
        qint32 count; // units (registers or bits)
        DisplayFormat format;
        TableLayout layout;
        qint32 width;
        bool rows;          // register rows expected
        qint32 step;        // registers per value
        const char *header; // the variable's row from its address on
    };
    const Case cases[] = {
        {"125 registers", AreaMW, "0", 3000, 125, DisplayFormat::Dec, TableLayout::Auto, 80, true,
         1, "MW 0 = holding register 3000     -            125 values"},
        {"125 registers, 40 columns", AreaMW, "0", 3000, 125, DisplayFormat::Dec, TableLayout::Auto,
         40, true, 1, nullptr},
        {"40 coils", AreaMX, "2.0", 3016, 40, DisplayFormat::Dec, TableLayout::Auto, 80, true, 1,
         "MX 2.0 = coil 3016               -            40 values"},
        {"32-bit values, two registers each", AreaQW, "10", 5, 8, DisplayFormat::Uint32,
         TableLayout::Registers, 80, true, 2,
         "QW 10 = holding register 5       -            4 values"},
        {"one register, layout registers", AreaQW, "4", 2, 1, DisplayFormat::Dec,
         TableLayout::Registers, 80, true, 1,
         "QW 4 = holding register 2        -            1 value"},
        {"a few values on their row", AreaMW, "8", 3004, 4, DisplayFormat::Dec, TableLayout::Auto,
         80, false, 1, "MW 8 = holding register 3004     -            3 4 5 6"},
        {"8 values too wide for 70 columns", AreaMW, "8", 3004, 8, DisplayFormat::Dec,
         TableLayout::Auto, 70, true, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostConfig config;
        config.variables = {PlcVariable("Block", c.area, c.address, c.count)};
        config.variables[0].format = c.format;
        const std::unique_ptr<Host> host = offlineHost(config);
        // Unit i holds i + 3 (a bit: its lowest bit); a 32-bit value is
        // the high register 0 and the low one.
        QByteArray data;
        QVector<qint32> expected; // the value of each value
        for (qint32 i = 0; i < c.count; ++i) {
            if (IsBitArea(c.area)) {
                data.append(char((i + 3) & 1));
            } else if (c.step == 2 && i % 2 == 0) {
                data.append(2, '\0');
            } else {
                data.append(char(i + 3)).append('\0');
            }
            if (i % c.step == 0)
                expected.append(IsBitArea(c.area) ? (i + 3) & 1 : i + c.step + 2);
        }
        ASSERT_EQ(host->wait(host->write(0, data, c.count), 1000).state, TicketState::Done);
        const LineHealth health(config);
        TableShape shape;
        shape.width = c.width;
        shape.layout = c.layout;
        const QStringList lines =
            RenderTable(LineViewer(*host, health).take(), QStringLiteral("link"), shape)
                .split('\n');
        const qint32 header = static_cast<qint32>(lines.indexOf(QRegularExpression("NAME .*")));
        ASSERT_GE(header, 0);
        ASSERT_GT(lines.size(), header + 1);
        const QString row = lines[header + 1];
        EXPECT_TRUE(row.startsWith(QStringLiteral("Block "))) << row.toStdString();
        if (c.header) {
            EXPECT_EQ(row.mid(17).toStdString(), std::string(c.header));
        }
        for (const QString &line : lines)
            EXPECT_LE(line.size(), c.width) << line.toStdString();
        // Each register row: its label, then the values from that number on.
        QMap<qint32, qint32> shown; // register number: value
        for (qint32 k = header + 2; k < lines.size(); ++k) {
            const QStringList fields = lines[k].split(' ', Qt::SkipEmptyParts);
            ASSERT_GE(fields.size(), 2) << lines[k].toStdString();
            const qint32 label = fields[0].toInt();
            for (qint32 j = 1; j < fields.size(); ++j) {
                const qint32 number = label + (j - 1) * c.step;
                EXPECT_FALSE(shown.contains(number)) << number;
                shown.insert(number, fields[j].toInt());
            }
        }
        if (!c.rows) {
            EXPECT_TRUE(shown.isEmpty());
            continue;
        }
        ASSERT_EQ(shown.size(), expected.size());
        for (qint32 i = 0; i < expected.size(); ++i)
            EXPECT_EQ(shown.value(c.first + i * c.step, -1), expected[i]) << "value " << i;
    }
}

// A status longer than its column is cut with an ellipsis and the value
// stays in its column; at a narrow width the header lines break at spaces
// and lose no word, and no line is wider than the width.
TEST(TableWidth, LongStatusesAreCutAndHeadersBreak)
{
    LineView view;
    view.online = false;
    view.blocks = 1;
    view.counters.cycles = 123456;
    view.counters.exchanges = 9876543;
    view.counters.failures = 3;
    view.rates.cycles = 9.8;
    view.rates.exchanges = 39.2;
    view.rates.failures = 0.2;
    StationView station;
    station.station = 17;
    station.health.requests = 40;
    station.health.replies = 38;
    view.stations.append(station);
    VariableView variable;
    variable.name = QStringLiteral("Pressure");
    variable.area = AreaMW;
    variable.number = 3000;
    variable.format = QStringLiteral("dec");
    variable.addressText = QStringLiteral("MW 0 = holding register 3000");
    variable.statusText = QStringLiteral("no reply \u2014 check baud, parity, station, wiring");
    variable.valueKnown = true;
    variable.quality = Quality::Good;
    variable.numbers = {17000};
    variable.valueText = QStringLiteral("17000");
    view.variables.append(variable);
    for (const qint32 width : {80, 72, 50}) {
        SCOPED_TRACE(width);
        TableShape shape;
        shape.width = width;
        const QStringList lines =
            RenderTable(view, QStringLiteral("/dev/ttyUSB0"), shape).split('\n');
        const qint32 header = static_cast<qint32>(lines.indexOf(QRegularExpression("NAME .*")));
        ASSERT_GE(header, 0);
        // Where the value does not fit beside the address, it gets a row of
        // its own under its register's number.
        const bool fits = width >= 68;
        ASSERT_EQ(lines.size(), header + (fits ? 2 : 3));
        if (!fits) {
            EXPECT_EQ(lines.last().toStdString(), std::string(17, ' ') + "3000  17000");
        }
        for (const QString &line : lines)
            EXPECT_LE(line.size(), width) << line.toStdString();
        // Every word of the header is there, in its order.
        QStringList words;
        for (qint32 k = 0; k < header; ++k)
            words += lines[k].split(' ', Qt::SkipEmptyParts);
        const QString expected = QStringLiteral("vantrell-host  /dev/ttyUSB0  1 poll blocks\n") +
                                 CountersText(view.counters, view.total, view.rates) +
                                 QStringLiteral("\n") + QStringLiteral("station 17 ok\n") +
                                 StationHealthText(17, station.health);
        EXPECT_EQ(
            words.join(' ').toStdString(),
            expected.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts).join(' ').toStdString());
        // A count keeps its name and its rate on one line.
        for (const char *item :
             {"cycles 123456 (9.8/s)", "exchanges 9876543 (39.2/s)", "failures 3 (0.2/s)"}) {
            EXPECT_TRUE(std::any_of(
                lines.begin(), lines.begin() + header,
                [item](const QString &line) { return line.contains(QLatin1String(item)); }))
                << item;
        }
        if (width >= 68) {
            const QString &row = lines[header + 1];
            EXPECT_EQ(row.mid(63).toStdString(), "17000");
            EXPECT_EQ(row.mid(50, 13).toStdString(), "no reply \u2014 \u2026 ");
        }
    }
}

// Variables of several stations may share an address: their table has a
// column for the station; a table of one station has none.
TEST(TableStations, SeveralStationsGetAColumnOfTheirOwn)
{
    const auto variableAt = [](const char *name, qint32 station) {
        VariableView variable;
        variable.name = QLatin1String(name);
        variable.station = station;
        variable.area = AreaQW;
        variable.addressText = QStringLiteral("QW 0 = holding register 0");
        variable.statusText = QStringLiteral("ok");
        variable.valueText = QString::number(station * 11);
        return variable;
    };
    const struct {
        QVector<qint32> stations;
        QStringList rows;
    } cases[] = {
        {{1, 2},
         {QStringLiteral(
              "NAME             STN ADDRESS                          STATUS       VALUE"),
          QStringLiteral("A                1   QW 0 = holding register 0        ok           11"),
          QStringLiteral("B                2   QW 0 = holding register 0        ok           22")}},
        {{7, 7},
         {QStringLiteral("NAME             ADDRESS                          STATUS       VALUE"),
          QStringLiteral("A                QW 0 = holding register 0        ok           77"),
          QStringLiteral("B                QW 0 = holding register 0        ok           77")}},
    };
    for (const auto &c : cases) {
        LineView view;
        view.variables = {variableAt("A", c.stations[0]), variableAt("B", c.stations[1])};
        const QStringList lines = RenderTable(view, QStringLiteral("link")).split('\n');
        EXPECT_EQ(lines.mid(lines.size() - 3), c.rows);
    }
}

// The header's counts with their rates: none while not known, one decimal,
// and a rate above zero never shown as 0.0.
TEST(HeaderRates, CountsShowTheirRatesOnceKnown)
{
    Counters counters;
    counters.cycles = 120;
    counters.exchanges = 480;
    counters.retries = 2;
    counters.failures = 3;
    counters.skipped = 1;
    StationHealth total;
    total.exceptions = 4;
    const struct {
        CounterRates rates;
        const char *text;
    } cases[] = {
        {{}, "cycles 120  exchanges 480  retries 2  failures 3  skipped 1  exceptions 4"},
        {{9.8, 39.2, 0.2},
         "cycles 120 (9.8/s)  exchanges 480 (39.2/s)  retries 2  failures 3 (0.2/s)  skipped 1  "
         "exceptions 4"},
        {{9.84, 1234.56, 0.01},
         "cycles 120 (9.8/s)  exchanges 480 (1234.6/s)  retries 2  failures 3 (<0.1/s)  "
         "skipped 1  exceptions 4"},
        {{0, 0, 0},
         "cycles 120 (0.0/s)  exchanges 480 (0.0/s)  retries 2  failures 3 (0.0/s)  skipped 1  "
         "exceptions 4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CountersText(counters, total, c.rates).toStdString(), c.text);
}

Counters Counted(quint64 cycles, quint64 exchanges, quint64 failures)
{
    Counters counters;
    counters.cycles = cycles;
    counters.exchanges = exchanges;
    counters.failures = failures;
    return counters;
}

// The live rates come from the readings of the last five seconds: none in
// the first second, then since the first reading, then over a window that
// moves on, so that a line that stops shows 0/s five seconds later. Times
// and counts are fed in: no clock runs.
TEST(HeaderRates, RecentRatesComeFromTheLastFiveSeconds)
{
    const struct {
        qint64 atMs;
        quint64 cycles, exchanges, failures;
        double cyclesPerSecond, exchangesPerSecond, failuresPerSecond; // -1: none
    } steps[] = {
        {0, 0, 0, 0, -1, -1, -1},
        {500, 5, 20, 1, -1, -1, -1}, // under a second: too short to tell
        {900, 9, 36, 1, -1, -1, -1},
        {1000, 10, 40, 1, 10, 40, 1},
        // Within 100 ms of the last reading kept: counted, but not kept
        // (were it, the rates at 6 s would be counted from it).
        {1050, 10, 41, 1, 10 / 1.05, 41 / 1.05, 1 / 1.05},
        {2000, 20, 80, 1, 10, 40, 0.5},
        {3000, 30, 120, 1, 10, 40, 1 / 3.0},
        {4000, 40, 160, 1, 10, 40, 0.25},
        {5000, 50, 200, 1, 10, 40, 0.2},
        // The line stops: the window moves past its last exchanges.
        {6000, 50, 200, 1, 8, 32, 0},
        {7000, 50, 200, 1, 6, 24, 0},
        {8000, 50, 200, 1, 4, 16, 0},
        {9000, 50, 200, 1, 2, 8, 0},
        {10000, 50, 200, 1, 0, 0, 0},
        // ... and starts again: counted from the newest reading at least
        // five seconds old.
        {10500, 55, 220, 3, 5 / 5.5, 20 / 5.5, 2 / 5.5},
        {11000, 60, 240, 3, 2, 8, 0.4},
    };
    RecentRates recent;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.atMs);
        const CounterRates rates =
            recent.add(step.atMs * NsPerMs, Counted(step.cycles, step.exchanges, step.failures));
        EXPECT_NEAR(rates.cycles, step.cyclesPerSecond, 1e-9);
        EXPECT_NEAR(rates.exchanges, step.exchangesPerSecond, 1e-9);
        EXPECT_NEAR(rates.failures, step.failuresPerSecond, 1e-9);
    }
}

// The whole run's rates (the exit summary): from the start, never over less
// than a second.
TEST(HeaderRates, RatesOverARunNeedASecond)
{
    const Counters end = Counted(30, 120, 3);
    const CounterRates tooShort = RatesOver(Counters(), end, 999 * NsPerMs);
    EXPECT_EQ(tooShort.cycles, -1);
    EXPECT_EQ(tooShort.exchanges, -1);
    EXPECT_EQ(tooShort.failures, -1);
    const CounterRates run = RatesOver(Counters(), end, 2500 * NsPerMs);
    EXPECT_DOUBLE_EQ(run.cycles, 12);
    EXPECT_DOUBLE_EQ(run.exchanges, 48);
    EXPECT_DOUBLE_EQ(run.failures, 1.2);
}

// --json carries the same rates as numbers, null while not known.
TEST(HeaderRates, JsonCarriesTheRatesOrNull)
{
    LineView view;
    view.counters = Counted(30, 120, 3);
    const auto rateOf = [](const LineView &shown, const char *name) {
        return QJsonDocument::fromJson(CycleJson(shown, 30)).object().value(QLatin1String(name));
    };
    for (const char *name : {"cyclesPerSecond", "exchangesPerSecond", "failuresPerSecond"})
        EXPECT_TRUE(rateOf(view, name).isNull()) << name;
    view.rates = CounterRates{12, 48, 1.2};
    EXPECT_EQ(rateOf(view, "cyclesPerSecond").toDouble(), 12);
    EXPECT_EQ(rateOf(view, "exchangesPerSecond").toDouble(), 48);
    EXPECT_EQ(rateOf(view, "failuresPerSecond").toDouble(), 1.2);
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
