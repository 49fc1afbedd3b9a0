// What an engineer sees on first contact, against the pymodbus 3 server, an
// implementation of Modbus that is not ours: Modbus numbers reach the same
// data as the driver's addresses, 32-bit values come back in every word
// order, and the trace and health record every frame.

#include "PeerFixture.h"
#include "ScanRun.h"
#include "runtime/LineHealth.h"
#include "tool/FrameTrace.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

using namespace integration;

using Commissioning = PeerTest;

host::VariableConfig VariableFrom(const char *json, const host::HostConfig &config)
{
    host::VariableConfig variable;
    QString error;
    // EXPECT is used because GoogleTest's ASSERT macros need a function returning void. A failed
    // read is therefore reported, and the variable is returned anyway.
    EXPECT_TRUE(host::ReadVariable(QJsonDocument::fromJson(json).object(), QString(), config,
                                   &variable, &error))
        << json << ": " << error.toStdString();
    return variable;
}

TEST_F(Commissioning, NumbersAndThirtyTwoBitValuesReachPymodbus)
{
    const QString device = startPymodbus({1});
    ASSERT_FALSE(device.isEmpty());
    // 0x12345678 in each order from holding register 10 (QW 20) on, 1.5f
    // (0x3FC00000) in each order from register 3000 (MW 0) on.
    setPeer(AreaQW, 20, {0x1234, 0x5678, 0x5678, 0x1234, 0x3412, 0x7856, 0x7856, 0x3412}, 1);
    // 1.5f is the word pair 3FC0 0000. ABCD sends it as it is, CDAB swaps the words, BADC swaps
    // the bytes in each word, and DCBA does both. Registers are two bytes wide, so register 10 is
    // QW 20.
    setPeer(AreaMW, 0, {0x3FC0, 0, 0, 0x3FC0, 0xC03F, 0, 0, 0xC03F}, 1);
    // The list starts at input 16, so its sixth entry is input 21: byte 2, bit 5.
    setPeer(AreaIX, 16, {0, 0, 0, 0, 0, 1, 0, 0}, 1);

    host::HostConfig settings = serialConfig(device);
    const char *const orders[] = {"ABCD", "CDAB", "BADC", "DCBA"};
    for (int i = 0; i < 4; ++i) {
        // Both %1 markers take the order's name. The registers are 10, 12, 14 and 16, as each
        // value fills two.
        settings.variables.append(VariableFrom(
            QStringLiteral(R"({"name": "I%1", "register": %2, "format": "uint32", "order": "%1"})")
                .arg(QLatin1String(orders[i]))
                .arg(10 + 2 * i)
                .toUtf8(),
            settings));
        // With base 1 the numbers count from one, so 3001 means register 3000, the start of MW.
        settings.variables.append(VariableFrom(
            QStringLiteral(
                R"({"name": "F%1", "register": %2, "base": 1, "format": "float32", "order": "%1"})")
                .arg(QLatin1String(orders[i]))
                .arg(3001 + 2 * i)
                .toUtf8(),
            settings));
    }
    settings.variables.append(
        VariableFrom(R"({"name": "Input21", "discreteInput": 21})", settings));
    ASSERT_TRUE(startHost(settings));
    host::LineHealth health(config);
    std::FILE *traceOut = std::tmpfile();
    ASSERT_NE(traceOut, nullptr);
    host::FrameTrace trace(traceOut);
    // Both observers join before the first step, so their totals can be compared with the full
    // list of exchanges.
    host->addExchangeObserver(&health);
    host->addExchangeObserver(&trace);

    ASSERT_TRUE(stepUntil([&] { return everyVariableRead(); }));
    QByteArray data;
    for (int i = 0; i < 4; ++i) {
        for (const char *kind : {"I", "F"}) {
            const qint32 at = index(QStringLiteral("%1%2")
                                        .arg(QLatin1String(kind), QLatin1String(orders[i]))
                                        .toLatin1()
                                        .constData());
            const host::VariableConfig &variable = config.variables.at(at);
            ASSERT_TRUE(host->fetch(at, &data));
            // Exact comparison works because 0x12345678 and 1.5 are both represented exactly in a
            // double.
            EXPECT_EQ(host::DecodeNumbers(data, variable.area, variable.count, variable.format,
                                          variable.order),
                      QVector<double>{*kind == 'I' ? double(0x12345678) : 1.5})
                << kind << orders[i];
        }
    }
    ASSERT_TRUE(host->fetch(index("Input21"), &data));
    EXPECT_EQ(data, QByteArray(1, '\x01')); // IX 2.5

    // Every frame traced, and every one counted as good.
    const host::StationHealth total = health.total();
    EXPECT_EQ(total.requests, quint64(exchanges().size()));
    EXPECT_EQ(total.good, total.requests);
    EXPECT_EQ(total.replies, total.requests);
    // C requires repositioning the stream between writing to it and reading from it.
    std::rewind(traceOut);
    QByteArray traced(1 << 16, '\0');
    // The buffer is cut to the bytes actually read, so the counts below see no padding. A trace
    // over 65536 bytes would be truncated and fail them.
    traced.resize(qint32(std::fread(traced.data(), 1, size_t(traced.size()), traceOut)));
    std::fclose(traceOut);
    EXPECT_EQ(traced.count(" TX "), qint32(exchanges().size()));
    EXPECT_EQ(traced.count(" RX "), qint32(exchanges().size()));
    // Each exchange has two frames, request and reply, and each carries its own CRC verdict.
    EXPECT_EQ(traced.count("CRC ok"), 2 * qint32(exchanges().size()));
    // 0B B8 is 3000 and 00 08 is eight registers, so the four floats are fetched by a single
    // request. The CRC goes out low byte first.
    EXPECT_TRUE(traced.contains(
        "TX 01 03 0B B8 00 08 C6 0D | station 1 read holding registers 3000..3007, CRC ok"))
        << traced.constData();
}

// A scan of pymodbus's serial server finds its stations and no other, with
// the value of each one's holding register 0.
TEST_F(Commissioning, ScanFindsPymodbusStations)
{
    const QString device = startPymodbus({3, 12});
    ASSERT_FALSE(device.isEmpty());
    setPeer(AreaQW, 0, {303}, 3);
    setPeer(AreaQW, 0, {1212}, 12);
    host::ScanPlan plan;
    QString error;
    ASSERT_TRUE(host::ParseNumberList(QStringLiteral("1:15"), 1, 247, &plan.stations, &error));
    plan.bauds = {115200};
    plan.parities = {'N'};
    plan.timeoutMs = 300;
    plan.all = true;
    QVector<QPair<qint32, qint32>> found;
    for (const host::ScanAnswer &answer :
         hosttest::ScanAnswers(serialConfig(device), plan, host::MakeLink)) {
        EXPECT_FALSE(answer.exception) << answer.station;
        found.append({answer.station, answer.value});
    }
    EXPECT_EQ(found, (QVector<QPair<qint32, qint32>>{{3, 303}, {12, 1212}}));
}

// pymodbus at 9600 baud behind a line that garbles a wrong baud rate: the
// scan, started at the Modbus convention's 19200, finds it at 9600 only.
TEST_F(Commissioning, ScanFindsPymodbusAtItsBaudRateOnAGarblingLine)
{
    relay.modelTheWire();
    const QString device = startPymodbus({5}, {}, 9600);
    ASSERT_FALSE(device.isEmpty());
    setPeer(AreaQW, 0, {505}, 5);
    host::ScanPlan plan;
    plan.stations = {4, 5, 6};
    plan.bauds = {19200, 38400, 9600, 57600};
    plan.parities = {'N'};
    plan.timeoutMs = 300;
    plan.all = true;
    const QVector<host::ScanAnswer> answers =
        hosttest::ScanAnswers(serialConfig(device), plan, host::MakeLink);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.at(0).station, 5);
    EXPECT_EQ(answers.at(0).baud, 9600);
    EXPECT_EQ(answers.at(0).value, 505);
}

} // namespace
