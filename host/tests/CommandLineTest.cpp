// The command line of vantrell-host: both value forms, a message naming the
// option for every refusal, --poll variables and quick use without a file.

#include "tool/CommandLine.h"
#include "runtime/Values.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Puts the program name in front of the words, since ParseCommandLine takes the whole argument
// list with the program as its first entry. The tests therefore list only what a user types after
// the name. The parser's answer is passed on unchanged, with the options in `line` or the refusal
// in `error`.
bool Parse(const QStringList &words, host::CommandLine *line, QString *error)
{
    return host::ParseCommandLine(QStringList{QStringLiteral("vantrell-host")} + words, line,
                                  error);
}

// A settings file plant.json in dir with the text; its path, or empty.
QString SettingsFile(const QTemporaryDir &dir, const char *json)
{
    // The name is fixed, so a second call with the same directory would overwrite the first file.
    const QString path = dir.filePath(QStringLiteral("plant.json"));
    QFile file(path);
    // Checked from left to right: without a valid directory nothing is opened, and without an open
    // file nothing is written. The text ends at its null byte, as write() takes a C string here.
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(json) < 0)
        return QString();
    // The file is closed when `file` goes out of scope on return, which flushes the text to disk
    // before the caller can have the path read.
    return path;
}

// Mixes `--name=value` and `--name value` in one call, with the settings path as the only bare
// word. No plant.json is created: parsing has to succeed with the path alone.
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
    // Only the first '=' separates an option from its value, so `--write=B=2,3` yields `B=2,3`.
    // The comma list stays one entry, and the entries keep the order in which they were given,
    // across both forms.
    EXPECT_EQ(line.writes, (QStringList{QStringLiteral("A=1"), QStringLiteral("B=2,3")}));
    EXPECT_EQ(line.tcp, QStringLiteral("10.0.0.5:502"));
    // The word `even` is kept as the letter 'E', the form the serial line settings use as well.
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.station, 7);
    EXPECT_TRUE(line.json);
}

// Everything here is refused by the parser itself, before any settings are built: unknown names,
// missing or surplus values, numbers out of range and options that exclude each other. The
// messages are compared whole, so a change of wording in the parser needs the same change in its
// row.
TEST(CommandLine, RefusalsNameTheOptionAndWhatItTakes)
{
    // Several numeric rows sit one step outside the accepted range: station 248 against 0..247,
    // unit 256 against 0..255, retries 101 against 0..100. Station 0 lies within its range but is
    // taken only together with --write, hence its rows of their own. An option that needs a value
    // takes the next word even if it starts with dashes, and the message then names the word it
    // took.
    const struct {
        QStringList words;
        const char *error;
    } cases[] = {
        {{QStringLiteral("--frobnicate")}, "unknown option 'frobnicate' (see --help)"},
        {{QStringLiteral("--cycles")}, "missing value after '--cycles' (see --help)"},
        {{QStringLiteral("--device"), QStringLiteral("--scan")},
         "missing value after '--device' (it took the option '--scan'; see --help)"},
        {{QStringLiteral("--poll"), QStringLiteral("--trace")},
         "missing value after '--poll' (it took the option '--trace'; see --help)"},
        {{QStringLiteral("--json=yes")}, "unexpected value after '--json' (see --help)"},
        {{QStringLiteral("--seconds=-1")}, "--seconds: '-1' is not a positive number"},
        {{QStringLiteral("--write"), QStringLiteral("A")}, "--write: expected NAME=VALUE, not 'A'"},
        {{QStringLiteral("--tcp"), QStringLiteral("10.0.0.5")},
         "--tcp: expected HOST:PORT (port 1..65535), not '10.0.0.5'"},
        {{QStringLiteral("--baud=fast")}, "--baud: 'fast' is not a number 50..4000000"},
        {{QStringLiteral("--parity=E")}, "--parity: 'E' is not one of none, even, odd"},
        {{QStringLiteral("--station=248")}, "--station: '248' is not a number 0..247"},
        {{QStringLiteral("--station=0")},
         "--station 0 is a broadcast, which no station answers: give what to write with "
         "--write"},
        {{QStringLiteral("--station=0"), QStringLiteral("--write=A=1"),
          QStringLiteral("--poll=QW:register=1")},
         "--station 0 is a broadcast, which no station answers: it takes --write only, not "
         "--poll"},
        {{QStringLiteral("--station=0"), QStringLiteral("--write=A=1"), QStringLiteral("--verify")},
         "--station 0 is a broadcast, which no station answers: it takes --write only, not "
         "--verify"},
        {{QStringLiteral("a.json"), QStringLiteral("b.json")},
         "one settings file only, not also 'b.json'"},
        {{QStringLiteral("--device=/dev/ttyS0"), QStringLiteral("--tcp=a:1")},
         "--device, --tcp and --modbus-tcp: give one link"},
        {{QStringLiteral("--modbus-tcp=a:0")},
         "--modbus-tcp: expected HOST[:PORT] (port 1..65535), not 'a:0'"},
        {{QStringLiteral("--unit=256")}, "--unit: '256' is not a number 0..255"},
        {{QStringLiteral("--unit=1"), QStringLiteral("--station=2")},
         "--unit and --station: give one (--unit on Modbus TCP)"},
        {{QStringLiteral("--timeout=0")}, "--timeout: '0' is not a number 1..60000"},
        {{QStringLiteral("--retries=101")}, "--retries: '101' is not a number 0..100"},
        {{QStringLiteral("--data-bits=9")}, "--data-bits: '9' is not a number 5..8"},
        {{QStringLiteral("--rs485=auto")}, "--rs485: 'auto' is not one of off, kernel, rts"},
    };
    for (const auto &c : cases) {
        // Fresh for each row, so that neither an option nor a message left by the row before can
        // influence the result.
        host::CommandLine line;
        QString error;
        // EXPECT rather than ASSERT lets the remaining rows run after a failure; the expected
        // message is printed to show which row it was.
        EXPECT_FALSE(Parse(c.words, &line, &error)) << c.error;
        EXPECT_EQ(error, QLatin1String(c.error));
    }
}

// Follows --poll texts through both stages: Parse collects them, then SettingsOf turns them into
// variables. The three texts reach their address in different ways: by register number, by coil
// number counted from a base, and directly as a byte offset.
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
    // A warning would mean that an option was overruled or replaced something, which cannot happen
    // when there is no file to compete with.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(config.linkType, host::LinkType::Serial);
    EXPECT_EQ(config.serial.device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(config.serial.line.baud, 19200);
    EXPECT_EQ(config.serial.line.parity, 'E');
    EXPECT_EQ(config.station, 3);
    // ASSERT, because the loop below reads three entries by index and must not run on a shorter
    // list.
    ASSERT_EQ(config.variables.size(), 3);
    // Register 10 is two bytes wide per register, so it starts at byte 20 and, with no name given,
    // becomes `QW20`. Coil 1 with base 1 is the first coil, bit 0.0 of QX, and keeps its given
    // name. A count left out is 1, and each variable takes station 3 from --station.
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
    // Checked apart from the table, since only the third text gives a format.
    EXPECT_EQ(config.variables.at(2).format, host::DisplayFormat::Signed);
}

// Fills the CommandLine by hand instead of parsing words, so the refusals shown are those of
// SettingsOf, which is where the --poll texts are taken apart.
TEST(CommandLine, PollRefusalsSayWhy)
{
    // In the last row both texts lead to the same default name: register 1 begins at byte 2, which
    // gives `QW2`, and so does `QW:address=2`. Names must be unique, so the second is refused with
    // the hint to give one.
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
        // A link is needed here; without one the settings would be refused for that, as the end of
        // this test shows.
        line.device = QStringLiteral("/dev/ttyS0");
        line.polls = c.polls;
        host::HostConfig config;
        QStringList warnings;
        QString error;
        EXPECT_FALSE(host::SettingsOf(line, &config, &warnings, &error)) << c.error;
        // Only the beginning is compared, so a message may go on with further detail after the
        // text in the row.
        EXPECT_TRUE(error.startsWith(QLatin1String(c.error))) << error.toStdString();
    }
    // Without a file the command line gives the link.
    host::CommandLine line;
    // A valid variable but neither file nor link, so the missing link is the only thing left to
    // refuse.
    line.polls = QStringList{QStringLiteral("register=1")};
    host::HostConfig config;
    QStringList warnings;
    QString error;
    EXPECT_FALSE(host::SettingsOf(line, &config, &warnings, &error));
    EXPECT_EQ(error, QStringLiteral("give a settings file, --device PATH, --tcp HOST:PORT or "
                                    "--modbus-tcp HOST[:PORT]"));
}

// Every setting has its option: without a settings file each reaches the
// settings as given.
TEST(CommandLine, EverySettingOnTheCommandLine)
{
    host::CommandLine line;
    QString error;
    // Zero for --retries and --poll-interval is a value like any other and has to arrive as 0, not
    // be taken for an option that was left out.
    ASSERT_TRUE(
        Parse({QStringLiteral("--device=/dev/ttyS1"), QStringLiteral("--baud=19200"),
               QStringLiteral("--parity=even"), QStringLiteral("--data-bits=7"),
               QStringLiteral("--stop-bits=2"), QStringLiteral("--timeout=250"),
               QStringLiteral("--retries=0"), QStringLiteral("--poll-interval=0"),
               QStringLiteral("--rs485=rts"), QStringLiteral("--rs485-rts=low"),
               QStringLiteral("--rs485-delay-before=2"), QStringLiteral("--rs485-delay-after=3"),
               QStringLiteral("--poll=register=1")},
              &line, &error))
        << error.toStdString();
    host::HostConfig config;
    QStringList warnings;
    ASSERT_TRUE(host::SettingsOf(line, &config, &warnings, &error)) << error.toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    const host::LineSettings &serial = config.serial.line;
    EXPECT_EQ(serial.baud, 19200);
    EXPECT_EQ(serial.parity, 'E');
    EXPECT_EQ(serial.dataBits, 7);
    EXPECT_EQ(serial.stopBits, 2);
    EXPECT_EQ(config.responseTimeoutMs, 250);
    EXPECT_EQ(config.retryLimit, 0);
    EXPECT_EQ(config.pollIntervalMs, 0);
    EXPECT_EQ(config.serial.rs485.mode, host::Rs485Settings::Mode::Rts);
    // `low` names the level of RTS while sending, so the flag for a high level must be false.
    EXPECT_FALSE(config.serial.rs485.rtsHighOnSend);
    EXPECT_EQ(config.serial.rs485.delayBeforeSendMs, 2);
    EXPECT_EQ(config.serial.rs485.delayAfterSendMs, 3);
}

// --modbus-tcp takes port 502 by default; --unit is a station behind a
// gateway, or for 0 and 255 the one unit id on the wire while the driver
// keeps its station.
TEST(CommandLine, ModbusTcpAndItsUnit)
{
    // A null unit leaves the option out, and -1 in wireUnit means that no fixed unit id is set.
    // Unit 17 becomes station 17 with wireUnit -1, while unit 255 leaves the station at 1 and sets
    // wireUnit to 255.
    const struct {
        const char *link;
        const char *unit;
        quint16 port;
        qint32 station, wireUnit;
    } cases[] = {{"plc.example", nullptr, 502, 1, -1},
                 {"plc.example:1502", "17", 1502, 17, -1},
                 {"plc.example", "0", 502, 1, 0},
                 {"10.0.0.5", "255", 502, 1, 255}};
    for (const auto &c : cases) {
        QStringList words{QStringLiteral("--modbus-tcp=") + QLatin1String(c.link),
                          QStringLiteral("--poll=register=1")};
        if (c.unit != nullptr)
            words.append(QStringLiteral("--unit=") + QLatin1String(c.unit));
        host::CommandLine line;
        QString error;
        ASSERT_TRUE(Parse(words, &line, &error)) << error.toStdString();
        host::HostConfig config;
        QStringList warnings;
        ASSERT_TRUE(host::SettingsOf(line, &config, &warnings, &error)) << error.toStdString();
        EXPECT_EQ(config.linkType, host::LinkType::ModbusTcp) << c.link;
        // The host is what stands before the colon: `plc.example:1502` gives `plc.example`, and a
        // link without a port is taken whole.
        EXPECT_EQ(config.tcp.host, QString::fromLatin1(c.link).split(QLatin1Char(':')).first());
        EXPECT_EQ(config.tcp.port, c.port) << c.link;
        EXPECT_EQ(config.station, c.station) << c.link;
        // The variable names no station of its own, so it has to follow the one the settings ended
        // up with.
        EXPECT_EQ(config.variables.at(0).station, c.station) << c.link;
        EXPECT_EQ(config.tcp.unit, c.wireUnit) << c.link;
    }
}

// Options that go together or with a link of their own kind.
TEST(CommandLine, SettingsRefusedForTheirLink)
{
    // Each option is valid by itself and passes the parser; whether it fits depends on the link or
    // on a companion option, which SettingsOf judges. That is why parsing must succeed below and
    // only the second stage may refuse.
    const struct {
        QStringList words;
        const char *error;
    } cases[] = {
        {{QStringLiteral("--device=/dev/ttyS0"), QStringLiteral("--unit=3")},
         "--unit: a Modbus TCP unit id (with --modbus-tcp or a modbustcp link); on this link "
         "give --station"},
        {{QStringLiteral("--modbus-tcp=a"), QStringLiteral("--rs485=kernel")},
         "--rs485: only a serial link has a line direction"},
        {{QStringLiteral("--device=/dev/ttyS0"), QStringLiteral("--rs485-delay-after=1")},
         "--rs485-rts, --rs485-delay-before and --rs485-delay-after go with --rs485 kernel|rts"},
    };
    for (const auto &c : cases) {
        host::CommandLine line;
        QString error;
        ASSERT_TRUE(Parse(c.words, &line, &error)) << error.toStdString();
        host::HostConfig config;
        QStringList warnings;
        EXPECT_FALSE(host::SettingsOf(line, &config, &warnings, &error)) << c.error;
        EXPECT_EQ(error, QLatin1String(c.error));
    }
}

// With a settings file: the link, its line and the station of the command
// line replace the file's; of the other settings the file's wins where it
// gives one. Either is said in a warning, and a setting the file leaves out
// comes from the command line without one.
TEST(CommandLine, SettingsFileWinsWhereBothGiveASettingAndAWarningSaysWhich)
{
    // Has to outlive the calls that use the path, since its destructor deletes the directory with
    // the file in it.
    QTemporaryDir dir;
    const QString path =
        SettingsFile(dir, R"({"link": {"type": "serial", "device": "/dev/ttyS0", "baud": 19200},
                             "responseTimeoutMs": 700, "station": 4,
                             "variables": [{"name": "A", "register": 1}]})");
    ASSERT_FALSE(path.isEmpty());
    host::CommandLine line;
    QString error;
    // Baud, station and timeout are given on both sides with different values, so the result shows
    // which side won. Parity and retries are missing from the file and come from here.
    ASSERT_TRUE(Parse({path, QStringLiteral("--baud=9600"), QStringLiteral("--parity=odd"),
                       QStringLiteral("--station=5"), QStringLiteral("--timeout=300"),
                       QStringLiteral("--retries=5")},
                      &line, &error))
        << error.toStdString();
    host::HostConfig config;
    QStringList warnings;
    ASSERT_TRUE(host::SettingsOf(line, &config, &warnings, &error)) << error.toStdString();
    EXPECT_EQ(config.serial.line.baud, 9600);
    EXPECT_EQ(config.serial.line.parity, 'O');
    EXPECT_EQ(config.station, 5);
    // Variable A gives no station, so it follows the replaced station 5 and not the file's 4.
    EXPECT_EQ(config.variables.at(0).station, 5);
    EXPECT_EQ(config.responseTimeoutMs, 700);
    EXPECT_EQ(config.retryLimit, 5);
    // The whole list is compared, which fixes the order of the warnings and also proves that
    // --parity and --retries cause none.
    EXPECT_EQ(warnings, (QStringList{
                            QStringLiteral("--baud replaces the settings file's link.baud"),
                            QStringLiteral("--station replaces the settings file's station"),
                            QStringLiteral("--timeout is not used: the settings file's "
                                           "responseTimeoutMs wins"),
                        }));
}

// Without a settings file, variables of stations of their own turn on
// multi-station mode; a file keeps its own (with a warning), and a unit id
// on every request leaves no room for them.
TEST(CommandLine, VariablesOfTheirOwnStationsWithoutAFileAreMultiStation)
{
    // The file gives a link but neither variables nor a multi-station setting, so the variables in
    // its row come from --poll alone.
    QTemporaryDir dir;
    const QString path = SettingsFile(
        dir, R"({"link": {"type": "serial", "device": "/dev/ttyS0"}, "variables": []})");
    ASSERT_FALSE(path.isEmpty());
    // A takes the default station 1 and B names station 2. Both lie at register 0 and would share
    // a default name, so each is given its own.
    const QStringList twoStations{QStringLiteral("--poll=register=0:name=A"),
                                  QStringLiteral("--poll=register=0:station=2:name=B")};
    // The second row names station 1, which is the default station anyway, so a `station=` key
    // alone does not turn the mode on; a differing station does. In the last row an error is
    // expected, and its multiStation and warnings columns are not looked at.
    const struct {
        const char *name;
        QStringList words;
        bool multiStation;
        qint32 warnings;
        const char *error;
    } cases[] = {
        {"quick use", QStringList{QStringLiteral("--device=/dev/ttyS0")} + twoStations, true, 0,
         ""},
        {"the station given",
         {QStringLiteral("--device=/dev/ttyS0"), QStringLiteral("--poll=register=0:station=1")},
         false,
         0,
         ""},
        {"a settings file", QStringList{path} + twoStations, false, 1, ""},
        {"one unit id",
         QStringList{QStringLiteral("--modbus-tcp=10.0.0.5"), QStringLiteral("--unit=255")} +
             twoStations,
         false, 0,
         "variable B: station 2, but --unit 255 goes on every request (give the stations "
         "1..247 as --unit or station=)"},
    };
    for (const auto &c : cases) {
        host::CommandLine line;
        QString error;
        ASSERT_TRUE(Parse(c.words, &line, &error)) << c.name << ": " << error.toStdString();
        host::HostConfig config;
        QStringList warnings;
        // Kept instead of asserted, because one row is meant to be refused. The message comparison
        // below covers both outcomes: it expects an empty text where the settings are taken.
        const bool taken = host::SettingsOf(line, &config, &warnings, &error);
        EXPECT_EQ(error, QLatin1String(c.error)) << c.name;
        // After a refusal there are no finished settings to compare.
        if (!taken)
            continue;
        EXPECT_EQ(config.multiStation, c.multiStation) << c.name;
        // Only the number of warnings is compared; their texts are printed if it differs.
        EXPECT_EQ(warnings.size(), c.warnings)
            << c.name << ": " << warnings.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
