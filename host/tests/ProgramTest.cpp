// The program vantrell-host from the outside: its exit statuses and
// messages for bad input, and its output for scripts against the simulator.

#include "Simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct HostRun {
    int exitCode = -1;
    QString out;
    QString err;
};

HostRun runHost(const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(HOST_PATH), arguments);
    HostRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "vantrell-host did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

class Program : public ::testing::Test {
protected:
    QString settings(const QByteArray &json)
    {
        const QString path = dir.filePath(QStringLiteral("plant.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        return path;
    }

    static QByteArray serialSettings(const QString &device)
    {
        return QStringLiteral(R"({"link": {"type": "serial", "device": "%1", "baud": 115200},
            "driver": "%2", "responseTimeoutMs": 500,
            "variables": [
                {"name": "Level", "area": "MW", "address": "0", "count": 2, "format": "signed"},
                {"name": "Lamp", "area": "QX", "address": "0.1", "count": 3},
                {"name": "Sensor", "area": "IW", "address": "4"}]})")
            .arg(device, QStringLiteral(DRIVER_PATH))
            .toUtf8();
    }

    QString startSimulator()
    {
        QString pty;
        QString error;
        EXPECT_TRUE(simulator.start(QStringLiteral(PLCSIM_PATH),
                                    {QStringLiteral("--pty"), QStringLiteral("--control")}, &pty,
                                    &error))
            << error.toStdString();
        return pty;
    }

    QTemporaryDir dir;
    host::Simulator simulator;
};

TEST_F(Program, HelpAndVersionDescribeTheProgram)
{
    const HostRun run = runHost({QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: vantrell-host [SETTINGS.json]")));
    for (const char *option :
         {"--cycles", "--seconds", "--json", "--write", "--read", "--driver", "--poll", "--device",
          "--tcp", "--version", "holding registers 0..255 (QW) and 3000..7094 (MW)",
          "retryCounting \"request\", the default"})
        EXPECT_TRUE(run.out.contains(QLatin1String(option))) << option;
    const HostRun version = runHost({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("vantrell-host ")))
        << version.out.toStdString();
}

TEST_F(Program, ExampleSettingsRunAgainstTheSimulatedPlcAsShipped)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 2 321")), QStringLiteral("OK"));
    const HostRun run =
        runHost({QStringLiteral(EXAMPLE_SETTINGS), QStringLiteral("--device"), pty,
                 QStringLiteral("--driver"), QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--cycles"), QStringLiteral("1"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("warning"))) << run.err.toStdString();
    const QJsonObject variables = QJsonDocument::fromJson(run.out.toUtf8())
                                      .object()
                                      .value(QStringLiteral("variables"))
                                      .toObject();
    EXPECT_EQ(variables.size(), 6);
    for (auto it = variables.begin(); it != variables.end(); ++it)
        EXPECT_EQ(it.value().toObject().value(QStringLiteral("status")).toInt(), 1)
            << it.key().toStdString();
    const QJsonObject setpoint = variables.value(QStringLiteral("Setpoint")).toObject();
    EXPECT_EQ(setpoint.value(QStringLiteral("address")).toString(),
              QStringLiteral("QW 4 = holding register 2"));
    EXPECT_EQ(setpoint.value(QStringLiteral("values")).toArray(), QJsonArray{321});
}

TEST_F(Program, QuickUsePollsWithoutASettingsFile)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 10 1 2 3 4")), QStringLiteral("OK"));
    const HostRun run = runHost({QStringLiteral("--device=") + pty, QStringLiteral("--baud=115200"),
                                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                                 QStringLiteral("--poll=QW:register=10:count=4"),
                                 QStringLiteral("--poll=register=11:base=1:name=Second:station=2"),
                                 QStringLiteral("--cycles=1")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral(
        "vantrell-host: warning: variable Second: station 2 does nothing without multiStation")))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(
        QRegularExpression(QStringLiteral("QW20 +QW 20 = holding register 10 +ok +1 2 3 4"))))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QRegularExpression(
        QStringLiteral("Second +QW 20 = holding register 11 \\(base 1\\) +ok +1\n"))))
        << run.out.toStdString();
}

TEST_F(Program, BadInputEndsWithAMessageAndItsExitStatus)
{
    const QString good = settings(serialSettings(QStringLiteral("/nonexistent/ttyUSB9")));
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    const struct {
        QStringList arguments;
        int exitCode;
        QString message;
    } cases[] = {
        {{QStringLiteral("--frobnicate")}, 2, QStringLiteral("unknown option 'frobnicate'")},
        {{QStringLiteral("--poll=QW:register=1")},
         2,
         QStringLiteral("--poll: give the line with --device PATH or --tcp HOST:PORT")},
        {{good, QStringLiteral("--write=Sensor=1")},
         2,
         QStringLiteral("--write Sensor: IW is an input area (input registers): Modbus has no "
                        "function that writes it")},
        {{QStringLiteral("--cycles"), QStringLiteral("0")},
         2,
         QStringLiteral("--cycles: '0' is not a positive number")},
        {{missing}, 2, missing + QStringLiteral(": ")},
        {{good, QStringLiteral("--write"), QStringLiteral("Nope=1")},
         2,
         QStringLiteral("--write: unknown variable 'Nope'")},
        {{good, QStringLiteral("--read"), QStringLiteral("Nope")},
         2,
         QStringLiteral("--read: unknown variable 'Nope'")},
        {{good, QStringLiteral("--write"), QStringLiteral("Level=1,2,3")},
         2,
         QStringLiteral("--write Level=1,2,3: 3 values given, the variable has 2")},
        {{good, QStringLiteral("--driver"), QStringLiteral("/nonexistent/libvantrell.so")},
         3,
         QStringLiteral("driver library /nonexistent/libvantrell.so not found")},
        {{good}, 4, QStringLiteral("cannot open serial port /nonexistent/ttyUSB9")},
    };
    for (const auto &c : cases) {
        const HostRun run = runHost(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("vantrell-host: ") + c.message))
            << run.err.toStdString();
    }
    // A settings file that is not JSON.
    const HostRun run = runHost({settings("{\"link\": ")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("plant.json: line 1: "))) << run.err.toStdString();
}

TEST_F(Program, JsonGivesOneObjectPerPollCycle)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 3000 5 65535")), QStringLiteral("OK"));
    ASSERT_EQ(simulator.command(QStringLiteral("set coil 2 1")), QStringLiteral("OK"));
    ASSERT_EQ(simulator.command(QStringLiteral("set ireg 2 42")), QStringLiteral("OK"));
    const HostRun run = runHost({settings(serialSettings(pty)), QStringLiteral("--cycles"),
                                 QStringLiteral("3"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
    double previous = -1;
    for (const QString &line : lines) {
        const QJsonObject cycle = QJsonDocument::fromJson(line.toUtf8()).object();
        const double number = cycle.value(QStringLiteral("cycle")).toDouble();
        if (previous >= 0) {
            EXPECT_EQ(number, previous + 1); // no cycle skipped
        }
        previous = number;
        EXPECT_GT(cycle.value(QStringLiteral("exchanges")).toDouble(), 0);
        EXPECT_EQ(cycle.value(QStringLiteral("failures")).toDouble(), 0);
        const QJsonObject variables = cycle.value(QStringLiteral("variables")).toObject();
        EXPECT_EQ(variables.value(QStringLiteral("Level"))
                      .toObject()
                      .value(QStringLiteral("values"))
                      .toArray(),
                  (QJsonArray{5, -1}));
        EXPECT_EQ(variables.value(QStringLiteral("Lamp"))
                      .toObject()
                      .value(QStringLiteral("values"))
                      .toArray(),
                  (QJsonArray{0, 1, 0}));
        const QJsonObject sensor = variables.value(QStringLiteral("Sensor")).toObject();
        EXPECT_EQ(sensor.value(QStringLiteral("values")).toArray(), QJsonArray{42});
        EXPECT_EQ(sensor.value(QStringLiteral("status")).toInt(), 1);
        EXPECT_EQ(sensor.value(QStringLiteral("statusText")).toString(), QStringLiteral("ok"));
    }
    EXPECT_TRUE(run.err.contains(QStringLiteral("failures 0"))) << run.err.toStdString();
}

// A cycle is one pass over the poll blocks, answered or not: --cycles ends
// while a station is silent and another answers with exceptions, and what
// was never read shows as null, not as 0.
TEST_F(Program, CyclesEndWhileStationsFail)
{
    QString pty;
    QString error;
    ASSERT_TRUE(simulator.start(
        QStringLiteral(PLCSIM_PATH),
        {QStringLiteral("--pty"), QStringLiteral("--control"), QStringLiteral("--stations"),
         QStringLiteral("1,2,3"), QStringLiteral("--fault"), QStringLiteral("silent:station=2"),
         QStringLiteral("--fault"), QStringLiteral("exception:code=2:station=3")},
        &pty, &error))
        << error.toStdString();
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 3000 7 @1")), QStringLiteral("OK"));
    const QByteArray json =
        QStringLiteral(R"({"link": {"type": "serial", "device": "%1", "baud": 115200},
            "driver": "%2", "responseTimeoutMs": 100, "retryLimit": 1, "multiStation": true,
            "variables": [
                {"name": "Live", "area": "MW", "address": "0", "station": 1},
                {"name": "Silent", "area": "MW", "address": "0", "station": 2},
                {"name": "Refusing", "area": "MW", "address": "0", "station": 3}]})")
            .arg(pty, QStringLiteral(DRIVER_PATH))
            .toUtf8();
    const HostRun run = runHost({settings(json), QStringLiteral("--cycles"), QStringLiteral("2"),
                                 QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    const QJsonObject cycle = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    const QJsonObject variables = cycle.value(QStringLiteral("variables")).toObject();
    const auto entry = [&](const char *name) {
        return variables.value(QLatin1String(name)).toObject();
    };
    EXPECT_EQ(entry("Live").value(QStringLiteral("values")).toArray(), QJsonArray{7});
    EXPECT_TRUE(entry("Silent").value(QStringLiteral("values")).isNull());
    EXPECT_EQ(entry("Silent").value(QStringLiteral("status")).toInt(), 41);
    EXPECT_TRUE(entry("Refusing").value(QStringLiteral("values")).isNull());
    EXPECT_EQ(entry("Refusing").value(QStringLiteral("status")).toInt(), 71);
    const QJsonArray stations = cycle.value(QStringLiteral("stations")).toArray();
    ASSERT_EQ(stations.size(), 3);
    EXPECT_EQ(stations[0].toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("ok"));
    EXPECT_EQ(stations[1].toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("backed off"));
    EXPECT_EQ(stations[2].toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("failing"));
    EXPECT_EQ(cycle.value(QStringLiteral("cycle")).toDouble(), 2);
    EXPECT_EQ(cycle.value(QStringLiteral("driverCycles")).toDouble(), 0);
}

TEST_F(Program, WritesAndOneShotReadsEndTheRunWhenDone)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    ASSERT_EQ(simulator.command(QStringLiteral("set ireg 2 1234")),
              QStringLiteral("OK")); // IW byte 4
    const HostRun run =
        runHost({settings(serialSettings(pty)), QStringLiteral("--write"),
                 QStringLiteral("Level=-2,0x10"), QStringLiteral("--write"),
                 QStringLiteral("Lamp=1,1,0"), QStringLiteral("--read"), QStringLiteral("Sensor")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("write Level=-2,0x10: done (ok)\n"
                                      "write Lamp=1,1,0: done (ok)\n"
                                      "read Sensor = 1234: done (ok)\n"));
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 3000 2")), QStringLiteral("OK 65534 16"));
    EXPECT_EQ(simulator.command(QStringLiteral("get coil 1 3")), QStringLiteral("OK 1 1 0"));
}

TEST_F(Program, DemoPollsTheSimulatorInAllAreas)
{
    const HostRun run =
        runHost({QStringLiteral("--plcsim"), QStringLiteral(PLCSIM_PATH),
                 QStringLiteral("--driver"), QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--cycles"), QStringLiteral("2"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    const QJsonObject variables = QJsonDocument::fromJson(lines.last().toUtf8())
                                      .object()
                                      .value(QStringLiteral("variables"))
                                      .toObject();
    EXPECT_EQ(variables.size(), 10);
    for (auto it = variables.begin(); it != variables.end(); ++it)
        EXPECT_EQ(it.value().toObject().value(QStringLiteral("status")).toInt(), 1)
            << it.key().toStdString();
}

} // namespace
