// The command line of vantrell-host: both value forms, a message naming the
// option for every refusal, --poll variables and quick use without a file.

#include "tool/CommandLine.h"
#include "runtime/Values.h"

#include <gtest/gtest.h>

namespace {

bool Parse(const QStringList &words, host::CommandLine *line, QString *error)
{
    return host::ParseCommandLine(QStringList{QStringLiteral("vantrell-host")} + words, line,
                                  error);
}

TEST(CommandLine, TakesBothValueFormsAndRepeats)
{
    host::CommandLine line;
    QString error;
    ASSERT_TRUE(
        Parse({QStringLiteral("plant.json"), QStringLiteral("--cycles=3"),
               QStringLiteral("--write"), QStringLiteral("A=1"), QStringLiteral("--write=B=2,3"),
               QStringLiteral("--tcp=10.0.0.5:502"), QStringLiteral("--parity"),
               QStringLiteral("even"), QStringLiteral("--station=7"), QStringLiteral("--json")},
              &line, &error))
        << error.toStdString();
    EXPECT_EQ(line.settingsPath, QStringLiteral("plant.json"));
    EXPECT_EQ(line.cycles, 3);
    EXPECT_EQ(line.writes, (QStringList{QStringLiteral("A=1"), QStringLiteral("B=2,3")}));
    EXPECT_EQ(line.tcp, QStringLiteral("10.0.0.5:502"));
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.station, 7);
    EXPECT_TRUE(line.json);
}

TEST(CommandLine, RefusalsNameTheOptionAndWhatItTakes)
{
    const struct {
        QStringList words;
        const char *error;
    } cases[] = {
        {{QStringLiteral("--frobnicate")}, "unknown option 'frobnicate' (see --help)"},
        {{QStringLiteral("--cycles")}, "missing value after '--cycles' (see --help)"},
        {{QStringLiteral("--json=yes")}, "unexpected value after '--json' (see --help)"},
        {{QStringLiteral("--seconds=-1")}, "--seconds: '-1' is not a positive number"},
        {{QStringLiteral("--write"), QStringLiteral("A")}, "--write: expected NAME=VALUE, not 'A'"},
        {{QStringLiteral("--tcp"), QStringLiteral("10.0.0.5")},
         "--tcp: expected HOST:PORT (port 1..65535), not '10.0.0.5'"},
        {{QStringLiteral("--baud=fast")}, "--baud: 'fast' is not a number 50..4000000"},
        {{QStringLiteral("--parity=E")}, "--parity: 'E' is not one of none, even, odd"},
        {{QStringLiteral("--station=0")}, "--station: '0' is not a number 1..247"},
        {{QStringLiteral("a.json"), QStringLiteral("b.json")},
         "one settings file only, not also 'b.json'"},
        {{QStringLiteral("--device=/dev/ttyS0"), QStringLiteral("--tcp=a:1")},
         "--device and --tcp: give one link"},
    };
    for (const auto &c : cases) {
        host::CommandLine line;
        QString error;
        EXPECT_FALSE(Parse(c.words, &line, &error)) << c.error;
        EXPECT_EQ(error, QLatin1String(c.error));
    }
}

TEST(CommandLine, PollGivesAVariableWithoutASettingsFile)
{
    host::CommandLine line;
    QString error;
    ASSERT_TRUE(Parse({QStringLiteral("--device=/dev/ttyUSB0"), QStringLiteral("--baud=19200"),
                       QStringLiteral("--parity=even"), QStringLiteral("--station=3"),
                       QStringLiteral("--poll=QW:register=10:count=4"), QStringLiteral("--poll"),
                       QStringLiteral("coil=1:base=1:name=Pump"), QStringLiteral("--poll"),
                       QStringLiteral("IW:address=4:format=signed")},
                      &line, &error))
        << error.toStdString();
    host::HostConfig config;
    QStringList warnings;
    ASSERT_TRUE(host::SettingsOf(line, &config, &warnings, &error)) << error.toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(config.linkType, host::LinkType::Serial);
    EXPECT_EQ(config.serial.device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(config.serial.line.baud, 19200);
    EXPECT_EQ(config.serial.line.parity, 'E');
    EXPECT_EQ(config.station, 3);
    ASSERT_EQ(config.variables.size(), 3);
    const struct {
        const char *name, *area, *address;
        qint32 count, station;
    } expected[] = {
        {"QW20", "QW", "20", 4, 3}, {"Pump", "QX", "0.0", 1, 3}, {"IW4", "IW", "4", 1, 3}};
    for (qint32 i = 0; i < 3; ++i) {
        const host::VariableConfig &variable = config.variables.at(i);
        EXPECT_EQ(variable.name, QLatin1String(expected[i].name));
        EXPECT_EQ(host::AreaName(variable.area), QLatin1String(expected[i].area));
        EXPECT_EQ(variable.address, QLatin1String(expected[i].address));
        EXPECT_EQ(variable.count, expected[i].count);
        EXPECT_EQ(variable.station, expected[i].station);
    }
    EXPECT_EQ(config.variables.at(2).format, host::DisplayFormat::Signed);
}

TEST(CommandLine, PollRefusalsSayWhy)
{
    const struct {
        QStringList polls;
        const char *error;
    } cases[] = {
        {{QStringLiteral("QW:register=300")},
         "--poll QW:register=300: holding register 300 is out of reach"},
        {{QStringLiteral("QW:register=x")},
         "--poll QW:register=x: register: expected a Modbus number"},
        {{QStringLiteral("QW:register")}, "--poll QW:register: 'register' is not KEY=VALUE"},
        {{QStringLiteral("DB:address=0")},
         "--poll DB:address=0: area: expected one of IX, QX, MX, IW, QW, MW"},
        {{QStringLiteral("QW:address=2:colour=red")},
         "--poll QW:address=2:colour=red: colour: unknown key"},
        {{QStringLiteral("register=1"), QStringLiteral("QW:address=2")},
         "--poll QW:address=2: a second variable named 'QW2' (give name=)"},
    };
    for (const auto &c : cases) {
        host::CommandLine line;
        line.device = QStringLiteral("/dev/ttyS0");
        line.polls = c.polls;
        host::HostConfig config;
        QStringList warnings;
        QString error;
        EXPECT_FALSE(host::SettingsOf(line, &config, &warnings, &error)) << c.error;
        EXPECT_TRUE(error.startsWith(QLatin1String(c.error))) << error.toStdString();
    }
    // Without a file the command line gives the link.
    host::CommandLine line;
    line.polls = QStringList{QStringLiteral("register=1")};
    host::HostConfig config;
    QStringList warnings;
    QString error;
    EXPECT_FALSE(host::SettingsOf(line, &config, &warnings, &error));
    EXPECT_EQ(error, QStringLiteral("give a settings file, --device PATH or --tcp HOST:PORT"));
}

} // namespace
