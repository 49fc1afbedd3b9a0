// The settings file of vantrell-host, and the values its screens show and
// write.

#include "runtime/Values.h"
#include "tool/Settings.h"
#include "vantrell.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using host::DisplayFormat;
using host::WordOrder;

// Gives host::ParseConfig a fixed directory, so that a relative path in the settings has a known
// result: "lib/libvantrell.so" must come out as /etc/plant/lib/libvantrell.so. The JSON comes in
// as bytes and nothing is read from disk; the result is the parser's verdict, with the message in
// error when it refuses.
bool Parse(const QByteArray &json, host::HostConfig *config, QString *error)
{
    return host::ParseConfig(json, QStringLiteral("/etc/plant"), config, error);
}

// The settings here that the next test checks as defaults are given other values, so a key that
// the parser took but did not store would leave its default behind and show. Keep it so when a
// default changes.
TEST(HostConfig, ReadsEverySetting)
{
    const QByteArray json = R"({
        "driver": "lib/libvantrell.so",
        "link": {"type": "serial", "device": "/dev/ttyUSB0", "baud": 19200,
                 "parity": "even", "dataBits": 7, "stopBits": 2,
                 "rs485": {"mode": "rts", "rtsOnSend": "low", "delayBeforeSendMs": 1,
                           "delayAfterSendMs": 2}},
        "maxWords": 16, "station": 5, "multiStation": true, "retryLimit": 4,
        "responseTimeoutMs": 250, "turnaroundMs": 30, "pollIntervalMs": 500,
        "retryCounting": "accumulate", "lateReplyWatchMs": 40, "backOffMs": 200,
        "backOffMaxMs": 800,
        "silence": false, "frames": "descriptor", "runMode": "offline",
        "variables": [
            {"name": "Speed", "area": "MW", "address": "20", "count": 2, "format": "signed"},
            {"name": "Door", "area": "IX", "address": "1.3", "station": 9}
        ]})";
    host::HostConfig config;
    QString error;
    // An assertion rather than an expectation: after a refused parse the checks below would
    // compare a half-filled config and bury the message that says why.
    ASSERT_TRUE(Parse(json, &config, &error)) << error.toStdString();
    EXPECT_EQ(config.driverPath, QStringLiteral("/etc/plant/lib/libvantrell.so"));
    EXPECT_EQ(config.linkType, host::LinkType::Serial);
    EXPECT_EQ(config.serial.device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(config.serial.line.baud, 19200);
    // Parity is a word in the file and a letter in the line settings: "even" becomes 'E'.
    EXPECT_EQ(config.serial.line.parity, 'E');
    EXPECT_EQ(config.serial.line.dataBits, 7);
    EXPECT_EQ(config.serial.line.stopBits, 2);
    EXPECT_EQ(config.serial.rs485.mode, host::Rs485Settings::Mode::Rts);
    EXPECT_FALSE(config.serial.rs485.rtsHighOnSend);
    EXPECT_EQ(config.serial.rs485.delayBeforeSendMs, 1);
    EXPECT_EQ(config.serial.rs485.delayAfterSendMs, 2);
    EXPECT_EQ(config.maxWords, 16);
    EXPECT_EQ(config.station, 5);
    EXPECT_TRUE(config.multiStation);
    EXPECT_EQ(config.retryLimit, 4);
    EXPECT_EQ(config.responseTimeoutMs, 250);
    EXPECT_EQ(config.turnaroundMs, 30);
    EXPECT_EQ(config.pollIntervalMs, 500);
    // Two words in the file select a flag: "accumulate" clears it, and without the key it is set,
    // as the defaults test shows.
    EXPECT_FALSE(config.retriesPerRequest);
    EXPECT_EQ(config.lateReplyWatchMs, 40);
    EXPECT_EQ(config.backOffMs, 200);
    EXPECT_EQ(config.backOffMaxMs, 800);
    EXPECT_FALSE(config.silence);
    EXPECT_TRUE(config.descriptorFrames);
    EXPECT_FALSE(config.online);
    // Stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(config.variables.size(), 2);
    const host::VariableConfig &speed = config.variables[0];
    EXPECT_EQ(speed.name, QStringLiteral("Speed"));
    EXPECT_EQ(speed.area, AreaMW);
    // For a word area the offset counts bytes, not words: "20" stays 20, which is the eleventh
    // word of MW.
    EXPECT_EQ(speed.offset, 20);
    EXPECT_EQ(speed.count, 2);
    EXPECT_EQ(speed.station, 5); // the default station
    EXPECT_EQ(speed.format, DisplayFormat::Signed);
    const host::VariableConfig &door = config.variables[1];
    // For a bit area the offset counts bits: "1.3" is 1 * 8 + 3 = 11.
    EXPECT_EQ(door.offset, 11);
    // The second variable gives neither count nor format, so it shows their defaults: one unit,
    // shown as plain decimal.
    EXPECT_EQ(door.count, 1);
    EXPECT_EQ(door.station, 9);
    EXPECT_EQ(door.format, DisplayFormat::Dec);
}

// A link is the one thing a settings file must give, so the smallest file that parses shows what
// each other setting falls back to. A changed default changes the behaviour of existing files that
// leave the key out, and must be changed here too.
TEST(HostConfig, TcpLinkAndDefaults)
{
    host::HostConfig config;
    QString error;
    ASSERT_TRUE(
        Parse(R"({"link": {"type": "tcp", "host": "10.0.0.5", "port": 4001}})", &config, &error))
        << error.toStdString();
    EXPECT_EQ(config.linkType, host::LinkType::Tcp);
    EXPECT_EQ(config.tcp.host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(config.tcp.port, 4001);
    // The link types over TCP: "tcp" is the older name of RTU over TCP;
    // Modbus TCP takes port 502 unless told otherwise.
    const struct {
        const char *link;
        host::LinkType type;
        quint16 port;
    } links[] = {
        {R"({"type": "rtuovertcp", "host": "h", "port": 4001})", host::LinkType::Tcp, 4001},
        {R"({"type": "modbustcp", "host": "h"})", host::LinkType::ModbusTcp, 502},
        {R"({"type": "modbustcp", "host": "h", "port": 1502, "unit": 255})",
         host::LinkType::ModbusTcp, 1502}};
    for (const auto &c : links) {
        // Each link is parsed into a config of its own. The checks after the loop look at the
        // defaults of the first config, which therefore must not be overwritten here.
        host::HostConfig other;
        ASSERT_TRUE(Parse(QByteArray("{\"link\": ") + c.link + "}", &other, &error))
            << error.toStdString();
        EXPECT_EQ(other.linkType, c.type) << c.link;
        EXPECT_EQ(other.tcp.port, c.port) << c.link;
        // The row with port 1502 is the one that gives a unit, so the port tells the rows apart. A
        // unit of -1 means that the file gave none; it lies outside the accepted 0..255 and cannot
        // be mistaken for a real one.
        EXPECT_EQ(other.tcp.unit, c.port == 1502 ? 255 : -1) << c.link;
    }
    EXPECT_EQ(config.tcp.line.baud, 9600);
    EXPECT_EQ(config.maxWords, 32);
    EXPECT_EQ(config.station, 1);
    EXPECT_EQ(config.retryLimit, 2);
    EXPECT_EQ(config.responseTimeoutMs, 1000);
    EXPECT_EQ(config.turnaroundMs, 100);
    EXPECT_EQ(config.pollIntervalMs, 100);
    EXPECT_TRUE(config.retriesPerRequest);
    EXPECT_EQ(config.lateReplyWatchMs, -1); // the response time-out
    EXPECT_EQ(config.backOffMs, 1000);
    EXPECT_EQ(config.backOffMaxMs, 30000);
    EXPECT_TRUE(config.silence);
    EXPECT_FALSE(config.descriptorFrames);
    EXPECT_TRUE(config.online);
    // Without a driver key the path stays empty; it is not joined to the settings directory, which
    // would turn "not given" into the name of a directory.
    EXPECT_TRUE(config.driverPath.isEmpty());
    EXPECT_TRUE(config.variables.isEmpty());
}

// The limits in the messages follow from the address layout. An MW byte offset b is holding
// register 3000 + b / 2, so 8188 is register 7094, the last one, and a count of 2 would need 7095.
// Bit 511.7 is 511 * 8 + 7 = 4095, the last of IX. Descriptor frames lower the most words a
// request may carry from 123 to 116, so a maxWords of 120 is refused with them.
TEST(HostConfig, ErrorsNameTheKeyAndTheProblem)
{
    // A member without its braces, so that the helper below can put the setting under test beside
    // a valid link. The error then comes from that setting and not from a missing link.
    const QByteArray serial = R"("link": {"type": "serial", "device": "/dev/ttyS0"})";
    const auto with = [&](const char *rest) { return "{" + serial + ", " + rest + "}"; };
    const struct {
        QByteArray json;
        // The beginning of the expected message, not necessarily the whole of it. It starts with
        // the path of the key, or with the line number for broken JSON, so a row also pins where
        // the parser places the problem.
        const char *error;
    } cases[] = {
        {"{\"link\": ", "line 1: "},
        {"[1, 2]", "expected a JSON object"},
        {"{}", "link: missing"},
        {R"({"link": {"type": "usb"}})",
         "link.type: expected one of serial, rtuovertcp, modbustcp, tcp"},
        // An unknown key is refused with the keys known in its place.
        {R"({"link": {"type": "modbustcp", "host": "a", "baud": 9600}})",
         "link.baud: unknown key (known here: type, host, port, unit)"},
        {R"({"link": {"type": "modbustcp", "host": "a", "unit": 256}})",
         "link.unit: expected an integer 0..255"},
        {R"({"link": {"type": "serial", "device": "/dev/ttyS0", "unit": 1}})",
         "link.unit: unknown key (known here: type, device, baud, parity, dataBits, stopBits, "
         "rs485)"},
        {R"({"link": {"type": "serial", "device": "/dev/ttyS0", "rs485": {"delay": 1}}})",
         "link.rs485.delay: unknown key (known here: mode, rtsOnSend, delayBeforeSendMs, "
         "delayAfterSendMs)"},
        {R"({"link": {"type": "serial"}})", "link.device: missing"},
        {R"({"link": {"type": "tcp", "host": "a"}})", "link.port: missing"},
        {R"({"link": {"type": "tcp", "host": "a", "port": 70000}})",
         "link.port: expected an integer 1..65535"},
        {R"({"link": {"type": "serial", "device": "/dev/ttyS0", "baud": 9600.5}})",
         "link.baud: expected an integer"},
        {R"({"link": {"type": "serial", "device": "/dev/ttyS0", "parity": "N"}})",
         "link.parity: expected one of none, even, odd"},
        {R"({"link": {"type": "serial", "device": "/dev/ttyS0", "speed": 1}})",
         "link.speed: unknown key"},
        {with(R"("maxWord": 8)"), "maxWord: unknown key"},
        {with(R"("maxWords": 0)"), "maxWords: expected an integer 1..123"},
        {with(R"("frames": "descriptor", "maxWords": 120)"),
         "maxWords: expected an integer 1..116"},
        {with(R"("station": 0)"), "station: expected an integer 1..247"},
        {with(R"("silence": "yes")"), "silence: expected true or false"},
        {with(R"("pollIntervalMs": -1)"), "pollIntervalMs: expected an integer 0..60000"},
        {with(R"("retryCounting": "total")"), "retryCounting: expected one of request, accumulate"},
        {with(R"("lateReplyWatchMs": -1)"), "lateReplyWatchMs: expected an integer 0..60000"},
        {with(R"("backOffMs": 5000, "backOffMaxMs": 1000)"),
         "backOffMaxMs: expected at least backOffMs (5000)"},
        {with(R"("runMode": "live")"), "runMode: expected one of online, offline"},
        {with(R"("variables": {})"), "variables: expected an array"},
        {with(R"("variables": [{"area": "MW", "address": "0"}])"), "variables[0].name: missing"},
        {with(R"("variables": [{"name": "A", "area": "DB", "address": "0"}])"),
         "variables[0].area: expected one of IX"},
        {with(R"("variables": [{"name": "A", "area": "MW", "address": "3"}])"),
         "variables[0]: address '3' is not an even byte offset"},
        {with(R"("variables": [{"name": "A", "area": "QX", "address": "3"}])"),
         "variables[0]: address '3' is not byte.bit"},
        {with(R"("variables": [{"name": "A", "area": "QX", "address": "1.8"}])"),
         "variables[0]: address '1.8' is not byte.bit"},
        {with(R"("variables": [{"name": "A", "area": "MW", "address": "8188", "count": 2}])"),
         "variables[0]: A MW 8188 count 2 runs past the end of MW: it holds byte offsets "
         "0..8188, holding registers 3000..7094"},
        {with(R"("variables": [{"name": "A", "area": "IX", "address": "511.7", "count": 2}])"),
         "variables[0]: A IX 511.7 count 2 runs past the end of IX: it holds bits 0.0..511.7, "
         "discrete inputs 0..4095"},
        // A range error reads as one, whatever the form of the address.
        {with(R"("variables": [{"name": "A", "area": "QX", "address": "600.0"}])"),
         "variables[0]: address '600.0' lies beyond QX: it holds bits 0.0..511.7, coils "
         "0..4095"},
        {with(R"("variables": [{"name": "A", "area": "QW", "address": "21"}])"),
         "variables[0]: address '21' is not an even byte offset for QW (word n is 2n; for "
         "holding register 21 write \"register\": 21)"},
        {with(R"("variables": [{"name": "A", "register": 300, "count": 2}])"),
         "variables[0]: holding registers 300..301 are out of reach: the driver reaches "
         "holding registers 0..255 (QW) and 3000..7094 (MW)"},
        {with(R"("variables": [{"name": "A", "register": 40001, "base": 1}])"),
         "variables[0]: holding register 40001 is out of reach: the driver reaches holding "
         "registers 1..256 (QW) and 3001..7095 (MW), base 1"},
        {with(R"("variables": [{"name": "A", "coil": 0, "base": 1}])"),
         "variables[0]: coil 0 does not exist with base 1 (the first is coil 1)"},
        {with(R"("variables": [{"name": "A", "area": "MW", "register": 10}])"),
         "variables[0]: holding register 10 lies in QW, not in MW (MW holds byte offsets "
         "0..8188, holding registers 3000..7094)"},
        {with(R"("variables": [{"name": "A", "register": 1, "address": "2"}])"),
         "variables[0]: give one of register, address, not both"},
        {with(R"("variables": [{"name": "A", "area": "QW"}])"),
         "variables[0].address: missing (or give register, coil"},
        {with(R"("variables": [{"name": "A", "register": "10"}])"),
         "variables[0].register: expected a Modbus number"},
        {with(R"("variables": [{"name": "A", "register": 1, "base": 2}])"),
         "variables[0].base: expected an integer 0..1"},
        {with(R"("variables": [{"name": "A=B", "area": "MW", "address": "0"}])"),
         "variables[0]: name 'A=B'"},
        {with(R"("variables": [{"name": "A", "area": "MW", "address": "0", "format": "oct"}])"),
         "variables[0].format: expected one of dec, signed, hex, bin, int32, uint32, float32"},
        {with(R"("variables": [{"name": "A", "register": 0, "format": "int32", "count": 3}])"),
         "variables[0]: count 3: int32 takes two registers a value, so an even count"},
        {with(R"("variables": [{"name": "A", "coil": 0, "format": "float32"}])"),
         "variables[0]: format float32 needs registers, not QX"},
        {with(R"("variables": [{"name": "A", "register": 0, "order": "CDAB"}])"),
         "variables[0].order: only int32, uint32 and float32 have a word order"},
        {with(R"("variables": [{"name": "A", "register": 0, "format": "int32", "order": "AB"}])"),
         "variables[0].order: expected one of ABCD, CDAB, BADC, DCBA"},
        {with(
             R"("variables": [{"name": "A", "area": "MW", "address": "0"}, {"name": "A", "area": "MW", "address": "2"}])"),
         "variables[1]: a second variable named 'A'"},
    };
    for (const auto &c : cases) {
        host::HostConfig config;
        QString error;
        EXPECT_FALSE(Parse(c.json, &config, &error)) << c.json.constData();
        EXPECT_TRUE(error.startsWith(QLatin1String(c.error)))
            << c.json.constData() << "\n  gave: " << error.toStdString();
    }
}

// Manuals write the word order in either case.
TEST(HostConfig, WordOrderInAnyCase)
{
    // The third spelling is the one the parser's own message lists; the other two must give the
    // same enumerator.
    for (const char *order : {"cdab", "CdAb", "CDAB"}) {
        host::HostConfig config;
        QString error;
        ASSERT_TRUE(Parse(QByteArray(R"({"link": {"type": "serial", "device": "/dev/ttyS0"},
            "variables": [{"name": "A", "register": 0, "format": "float32", "order": ")") +
                              order + "\"}]}",
                          &config, &error))
            << order << ": " << error.toStdString();
        EXPECT_EQ(config.variables.at(0).order, WordOrder::CDAB) << order;
    }
}

// The counterpart of the "runs past the end" errors: each range here ends exactly on the last unit
// of its area, so a bound that is off by one refuses it. IW 0 with 256 words ends at byte offset
// 510; QX 511.0 with 8 bits ends at 511.7; MX 0.0 with 62528 bits ends at bit 62527, which is
// 7815.7 or coil 65527.
TEST(HostConfig, LastUnitsOfAnAreaFit)
{
    const struct {
        const char *area, *address;
        // Counted in the area's own unit: words for MW and IW, bits for QX and MX.
        qint32 count;
    } cases[] = {{"MW", "8188", 1}, {"IW", "0", 256}, {"QX", "511.0", 8}, {"MX", "0.0", 62528}};
    for (const auto &c : cases) {
        // Filled in by hand instead of parsed, so host::CheckVariable is tried on its own. It gets
        // the address as text, as the settings file would give it.
        host::VariableConfig variable;
        variable.name = QStringLiteral("A");
        variable.area = host::AreaFromName(QLatin1String(c.area));
        variable.address = QLatin1String(c.address);
        variable.count = c.count;
        QString error;
        EXPECT_TRUE(host::CheckVariable(&variable, &error)) << c.area << " " << error.toStdString();
    }
}

// A Modbus number first loses its base, then the area is chosen, then the rest becomes an address.
// Register 11 with base 1 is number 10, in QW, at byte 10 * 2 = 20. Register 3005 lies in MW, at
// (3005 - 3000) * 2 = 10. Coil 19 is 2 * 8 + 3, so QX 2.3. Coils 2999 and 3000 asked for together
// start below MX and so stay in QX, at 374 * 8 + 7.
TEST(HostConfig, ModbusNumbersBecomeTheDriversAddresses)
{
    const struct {
        const char *variable;
        const char *area, *address;
        // The default station 1, except in the last row, where the variable names its own.
        qint32 station;
    } cases[] = {
        {R"("register": 10)", "QW", "20", 1},
        {R"("register": 11, "base": 1)", "QW", "20", 1},
        {R"("register": 3005, "count": 2)", "MW", "10", 1},
        {R"("inputRegister": 255)", "IW", "510", 1},
        {R"("discreteInput": 4095)", "IX", "511.7", 1},
        {R"("coil": 19)", "QX", "2.3", 1},
        // coils 3000..4095 lie in QX and in MX: MX numbers them from 3000
        {R"("coil": 3000)", "MX", "0.0", 1},
        {R"("coil": 2999, "count": 2)", "QX", "374.7", 1},
        {R"("coil": 65527)", "MX", "7815.7", 1},
        {R"("register": 3, "area": "QW", "station": 4)", "QW", "6", 4},
    };
    for (const auto &c : cases) {
        // multiStation is on because a variable's own station, as in the last row, has no effect
        // without it.
        const QByteArray json = QByteArray(R"({"link": {"type": "serial", "device": "/dev/ttyS0"},
            "multiStation": true, "variables": [{"name": "A", )") +
                                c.variable + "}]}";
        host::HostConfig config;
        QString error;
        ASSERT_TRUE(Parse(json, &config, &error)) << c.variable << ": " << error.toStdString();
        const host::VariableConfig &variable = config.variables.at(0);
        EXPECT_EQ(host::AreaName(variable.area), QLatin1String(c.area)) << c.variable;
        // The parser leaves the address as text in the driver's form, just as if the file had
        // given area and address, so later code need not know which form was used.
        EXPECT_EQ(variable.address, QLatin1String(c.address)) << c.variable;
        EXPECT_EQ(variable.station, c.station) << c.variable;
    }
}

TEST(HostConfig, WarnsOfSettingsThatDoNothing)
{
    // Left open on purpose: each row's rest closes the object.
    const QByteArray serial = R"({"link": {"type": "serial", "device": "/dev/ttyS0"}, )";
    const struct {
        QByteArray rest;
        // The complete list, in order. An empty one means that the settings must pass without a
        // warning, as a station of its own does when multiStation is on.
        QStringList warnings;
    } cases[] = {
        {R"("variables": []})", {QStringLiteral("no variables: nothing is polled")}},
        {R"("station": 2, "variables": [{"name": "A", "register": 1, "station": 3},
            {"name": "B", "register": 2, "station": 2}]})",
         {QStringLiteral("variable A: station 3 does nothing without multiStation; its "
                         "requests go to station 2")}},
        {R"("multiStation": true, "variables": [{"name": "A", "register": 1, "station": 3}]})", {}},
    };
    for (const auto &c : cases) {
        host::HostConfig config;
        QString error;
        ASSERT_TRUE(Parse(serial + c.rest, &config, &error)) << error.toStdString();
        // Compared whole, so a superfluous warning fails as well as a missing one. In the second
        // row variable B names station 2, the default station, and must not be warned of, because
        // its requests go there anyway.
        EXPECT_EQ(host::SettingsWarnings(config), c.warnings) << c.rest.constData();
    }
}

// The message must begin with the path, so that a user with several settings files knows which one
// is meant. What follows is left open, since the reason may be the system's own wording.
TEST(HostConfig, LoadReportsTheFile)
{
    host::HostConfig config;
    QString error;
    EXPECT_FALSE(host::LoadConfig(QStringLiteral("/nonexistent/plant.json"), &config, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("/nonexistent/plant.json: ")))
        << error.toStdString();
}

// Settings come from a regular file of bounded size: a directory, a FIFO
// with no writer (which would block), a device that never ends and a file
// over the limit are each refused at once with what they are. A FIFO that
// holds the load is released after the bound, so that the test fails
// instead of hanging.
TEST(HostConfig, LoadTakesOnlyABoundedRegularFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    // The FIFO gets no writer, so a plain blocking open for reading would wait here for good. The
    // assertion matters: without the FIFO its row would report a missing file instead.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = dir.filePath(QStringLiteral("large.json"));
    {
        // The inner scope closes the file before the loads begin, so its size is settled by then.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused. Growing the file by
        // resize writes no data, which keeps the test quick.
        ASSERT_TRUE(file.resize(qint64(host::SettingsFileLimit) + 1)); // sparse
    }
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {dir.path(), QStringLiteral(": is a directory; settings are read from a regular file")},
        {fifo, QStringLiteral(": is a FIFO (named pipe); settings are read from a regular file")},
        {QStringLiteral("/dev/zero"),
         QStringLiteral(": is a device; settings are read from a regular file")},
        {large, QStringLiteral(": is larger than a settings file may be (64 MiB)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Declared before the future on purpose. The loading thread writes to it, and the
        // destructor of a future from std::async waits for that thread; as locals are destroyed in
        // reverse order, the string outlives the thread.
        QString error;
        // The launch policy is needed: without it the call might be deferred until get, wait_for
        // would report deferred instead of ready, and a load that blocks would block the test
        // itself.
        auto load = std::async(std::launch::async, [&] {
            host::HostConfig config;
            return host::LoadConfig(c.path, &config, &error);
        });
        if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Does not leave the test, so the release below still runs; a return here would hang
            // in the future's destructor. If no reader holds the FIFO, the non-blocking open fails
            // at once, and closing its -1 does nothing.
            ADD_FAILURE() << "the load did not return";
            // A FIFO's reader waits for a writer: one that comes and goes
            // lets it go.
            ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
        }
        // Waits for the thread to end. Until then the error string belongs to it, so the checks
        // that read the string must come after this line.
        const bool loaded = load.get();
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error, c.path + c.message);
    }
}

TEST(Values, ShownInTheVariablesFormat)
{
    const QByteArray words("\x34\x12\xFE\xFF", 4); // 0x1234, 0xFFFE, low byte first
    // Bit areas take a whole byte for each bit, first bit first. The length is given because the
    // data holds a zero byte, at which a plain C string would end.
    const QByteArray bits("\x01\x00\x01", 3);
    const struct {
        QByteArray data;
        qint32 area, count;
        DisplayFormat format;
        // Traced for the first rows: bytes 34 12 make 0x1234 = 4660, and FE FF make 0xFFFE, which
        // is 65534 as decimal and -2 as signed. The binary row asks for one word of the two, and
        // gets its 16 digits with the leading zeros kept.
        const char *text;
    } cases[] = {
        {words, AreaMW, 2, DisplayFormat::Dec, "4660 65534"},
        {words, AreaMW, 2, DisplayFormat::Signed, "4660 -2"},
        {words, AreaQW, 2, DisplayFormat::Hex, "0x1234 0xFFFE"},
        {words, AreaIW, 1, DisplayFormat::Bin, "0001001000110100"},
        {bits, AreaIX, 3, DisplayFormat::Dec, "1 0 1"},
        {bits, AreaMX, 3, DisplayFormat::Bin, "101"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::FormatValues(c.data, c.area, c.count, c.format), QLatin1String(c.text))
            << c.text;
}

// Each order is checked in both directions: the same four bytes must decode to the number and be
// produced again from its text. An order handled differently in reading and writing would make a
// screen write a value other than the one it shows.
TEST(Values, ThirtyTwoBitValuesInEveryOrder)
{
    // 0x12345678 and 1.5f (0x3FC00000) as host data (low byte of each word
    // first) in each order; A is the most significant byte.
    const struct {
        // Traced for CDAB: the bytes 78 56 34 12 are the words 0x5678 and 0x1234, low word first,
        // which give 0x12345678 = 305419896. BADC keeps the high word first but swaps the bytes
        // within each word.
        WordOrder order;
        QByteArray integer, real;
    } cases[] = {
        {WordOrder::ABCD, QByteArray("\x34\x12\x78\x56", 4), QByteArray("\xC0\x3F\x00\x00", 4)},
        {WordOrder::CDAB, QByteArray("\x78\x56\x34\x12", 4), QByteArray("\x00\x00\xC0\x3F", 4)},
        {WordOrder::BADC, QByteArray("\x12\x34\x56\x78", 4), QByteArray("\x3F\xC0\x00\x00", 4)},
        {WordOrder::DCBA, QByteArray("\x56\x78\x12\x34", 4), QByteArray("\x00\x00\x3F\xC0", 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(host::OrderName(c.order).toStdString());
        // Two registers give one number. A double holds every 32-bit integer exactly, so comparing
        // for equality is sound.
        EXPECT_EQ(host::DecodeNumbers(c.integer, AreaQW, 2, DisplayFormat::Uint32, c.order),
                  QVector<double>{double(0x12345678)});
        EXPECT_EQ(host::FormatValues(c.real, AreaMW, 2, DisplayFormat::Float32, c.order),
                  QStringLiteral("1.5"));
        for (const auto &write :
             {std::make_pair("305419896", &c.integer), std::make_pair("1.5", &c.real)}) {
            QByteArray data;
            qint32 count = 0;
            QString error;
            // The address of the expected bytes tells the two writes apart. The integer is written
            // as int32 though it was read as uint32 above: it is below 2147483648, so both formats
            // have the same bytes.
            const DisplayFormat format =
                write.second == &c.real ? DisplayFormat::Float32 : DisplayFormat::Int32;
            ASSERT_TRUE(host::ParseWriteValues(QLatin1String(write.first), AreaQW, 2, &data, &count,
                                               &error, format, c.order))
                << error.toStdString();
            EXPECT_EQ(data, *write.second) << write.first;
            // Counts registers, not values: one 32-bit value takes two.
            EXPECT_EQ(count, 2);
        }
    }
    // No order is passed below, so this also pins the default, high word first: the words 0xFFFF
    // and 0xFFFE make 0xFFFFFFFE, which is -2 or 4294967294. With the low word first it would be
    // 0xFFFEFFFF.
    const QByteArray minusTwo("\xFF\xFF\xFE\xFF", 4);
    EXPECT_EQ(host::FormatValues(minusTwo, AreaQW, 2, DisplayFormat::Int32), QStringLiteral("-2"));
    EXPECT_EQ(host::FormatValues(minusTwo, AreaQW, 2, DisplayFormat::Uint32),
              QStringLiteral("4294967294"));
    // Binary puts the most significant bit first in bit areas too.
    EXPECT_EQ(
        host::FormatValues(QByteArray("\x01\x00\x00\x01\x00", 5), AreaQX, 5, DisplayFormat::Bin),
        QStringLiteral("01001"));
}

// Three tables: rows in the default format, taken or refused; rows of other formats that must be
// refused; and the outermost values of those formats that must be taken. The default format takes
// a word as signed or unsigned, so both -2 and 65535 are accepted there, while the signed format
// refuses 40000.
TEST(Values, WrittenValuesBecomeHostData)
{
    const struct {
        const char *text;
        // The most units the variable can take, bits or registers. Fewer values may be given:
        // three bits are taken where eight would fit.
        qint32 area, maxCount;
        QByteArray data; // empty: refused
        const char *error;
    } cases[] = {
        {"4660", AreaMW, 1, QByteArray("\x34\x12", 2), ""},
        {"0x1234,-2,0b101", AreaQW, 3, QByteArray("\x34\x12\xFE\xFF\x05\x00", 6), ""},
        {"65535", AreaMW, 1, QByteArray("\xFF\xFF", 2), ""},
        {"1,0,1", AreaQX, 8, QByteArray("\x01\x00\x01", 3), ""},
        {"65536", AreaMW, 1, QByteArray(), "65536 does not fit a 16-bit word"},
        {"-32769", AreaMW, 1, QByteArray(), "-32769 does not fit a 16-bit word"},
        {"on,OFF,true,False", AreaQX, 4, QByteArray("\x01\x00\x01\x00", 4), ""},
        {"2", AreaMX, 1, QByteArray(), "a bit takes 0 or 1 (on or off, true or false), not 2"},
        {"on", AreaMW, 1, QByteArray(), "'on' is not a number"},
        {"1,2", AreaMW, 1, QByteArray(), "2 values given, the variable has 1"},
        {"abc", AreaMW, 1, QByteArray(), "'abc' is not a number"},
        {"-0x10", AreaMW, 1, QByteArray(), "'-0x10' is not a number"},
        {"", AreaMW, 1, QByteArray(), "'' is not a number"},
    };
    // Hexadecimal is read as a number, not as a bit pattern, so 0x80000000 = 2147483648 is one too
    // many for int32. For float32, 1e39 is above the largest value, about 3.4e38, and 1e-50 would
    // round to 0; 1e-40, among the edges below, is still representable as a subnormal number.
    const struct {
        const char *text;
        DisplayFormat format;
        // In registers, also for the 32-bit formats: 2 leaves room for one value, which is why
        // "1,2" as float32 is refused with "the variable has 1".
        qint32 maxCount;
        const char *error;
    } wide[] = {
        {"4294967296", DisplayFormat::Uint32, 2, "4294967296 does not fit uint32"},
        {"-1", DisplayFormat::Uint32, 2, "-1 does not fit uint32"},
        {"-2147483649", DisplayFormat::Int32, 2, "-2147483649 does not fit int32"},
        {"3000000000", DisplayFormat::Int32, 2, "3000000000 does not fit int32"},
        {"0x80000000", DisplayFormat::Int32, 2, "0x80000000 does not fit int32"},
        {"1e-50", DisplayFormat::Float32, 2,
         "1e-50 is too small for float32 (it would be written as 0)"},
        {"40000", DisplayFormat::Signed, 1,
         "40000 does not fit a signed 16-bit word (-32768..32767)"},
        {"-32769", DisplayFormat::Signed, 1,
         "-32769 does not fit a signed 16-bit word (-32768..32767)"},
        {"1e39", DisplayFormat::Float32, 2, "'1e39' is not a float32 number"},
        {"nan", DisplayFormat::Float32, 2, "'nan' is not a float32 number"},
        {"1,2", DisplayFormat::Float32, 2, "2 values given, the variable has 1"},
    };
    // The edges of each range are taken.
    const struct {
        const char *text;
        DisplayFormat format;
        qint32 maxCount;
    } edges[] = {
        {"2147483647", DisplayFormat::Int32, 2},  {"-2147483648", DisplayFormat::Int32, 2},
        {"4294967295", DisplayFormat::Uint32, 2}, {"32767", DisplayFormat::Signed, 1},
        {"-32768", DisplayFormat::Signed, 1},     {"1e-40", DisplayFormat::Float32, 2},
    };
    for (const auto &c : edges) {
        QByteArray data;
        qint32 count = 0;
        QString error;
        EXPECT_TRUE(host::ParseWriteValues(QLatin1String(c.text), AreaMW, c.maxCount, &data, &count,
                                           &error, c.format))
            << c.text << " " << error.toStdString();
    }
    for (const auto &c : wide) {
        QByteArray data;
        qint32 count = 0;
        QString error;
        EXPECT_FALSE(host::ParseWriteValues(QLatin1String(c.text), AreaMW, c.maxCount, &data,
                                            &count, &error, c.format));
        // Compared whole, unlike the settings errors: the text repeats the value as the user typed
        // it, such as 0x80000000, and not as converted.
        EXPECT_EQ(error, QLatin1String(c.error)) << c.text;
    }
    for (const auto &c : cases) {
        QByteArray data;
        qint32 count = 0;
        QString error;
        // Called without a format, so these rows go through the default one. In bit areas words
        // such as on and False are taken too, in either case; in a word area they are not numbers.
        const bool ok = host::ParseWriteValues(QLatin1String(c.text), c.area, c.maxCount, &data,
                                               &count, &error);
        // Empty data marks a row that must be refused, so one comparison covers both kinds of row.
        EXPECT_EQ(ok, !c.data.isEmpty()) << c.text;
        if (ok) {
            EXPECT_EQ(data, c.data) << c.text;
            // A bit takes one byte and a word two: "1,0,1" gives 3 bytes and a count of 3, and
            // "0x1234,-2,0b101" gives 6 bytes and also a count of 3.
            EXPECT_EQ(count, host::IsBitArea(c.area) ? c.data.size() : c.data.size() / 2);
        } else {
            EXPECT_EQ(error, QLatin1String(c.error)) << c.text;
        }
    }
}

} // namespace
