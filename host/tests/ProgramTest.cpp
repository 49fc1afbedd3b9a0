// The program vantrell-host from the outside: its exit statuses and
// messages for bad input, and its output for scripts against the simulator.

#include "tool/SettingsKeys.h"
#include "tool/Simulator.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The exit code starts at -1 and stays there when the program never ends or ends by a crash. The
// tests expect 0, 1, 2, 3, 4 or 7, so neither case can pass for a real exit status.
struct HostRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end while the test blocks, then collects both output channels at once. The
// environment is the caller's unless another is passed, as the strace test does to change one
// variable. A failure to finish is recorded here, so callers only have to look at the result.
HostRun
RunProgram(const QString &program, const QStringList &arguments,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // With the null device as standard input the child reads end of file at once. Otherwise
    // QProcess would give it an open pipe to which nobody writes.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    HostRun run;
    // The wait also returns false when the program could not be started, so a wrong path ends up
    // here too, without the full 60 seconds. The second wait, after the kill, lets the process end
    // before QProcess is destroyed. ADD_FAILURE marks the test as failed but does not leave it, so
    // the caller goes on with exit code -1 and empty output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "vantrell-host did not finish";
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit. A crash is turned into -1
    // here.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// HOST_PATH and the other path macros must expand to string literals, since QStringLiteral accepts
// nothing else.
HostRun RunHost(const QStringList &arguments)
{
    return RunProgram(QStringLiteral(HOST_PATH), arguments);
}

// GoogleTest builds a new fixture object for each test, so the temporary directory and the
// simulator are not shared between tests. The simulator is not running at first: a test that needs
// one starts it, either through startSimulator or directly when it needs other options or the
// error text.
class Program : public ::testing::Test {
protected:
    // Writes the JSON to one fixed name in the test's directory and returns the path. A second
    // call in the same test replaces the contents, so a path returned earlier then leads to the
    // new settings. The file object is destroyed on return, which flushes and closes the file
    // before the host is started to read it.
    QString settings(const QByteArray &json)
    {
        // The test for bad input expects this file name in the host's message, so a new name here
        // has to be changed there as well.
        const QString path = dir.filePath(QStringLiteral("plant.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        return path;
    }

    // Settings with one variable in each of three areas, shared by several tests that rely on
    // where they lie. Level is holding registers 3000 and 3001 (MW byte 0), Lamp is coils 1 to 3
    // (QX 0.1, three bits), and Sensor is input register 2 (IW byte 4, two bytes to a register).
    static QByteArray serialSettings(const QString &device)
    {
        // Both values go in with one call of arg, which replaces the markers in a single pass.
        // With two chained calls, a "%2" inside the device path would itself be replaced.
        return QStringLiteral(R"({"link": {"type": "serial", "device": "%1", "baud": 115200},
            "driver": "%2", "responseTimeoutMs": 500,
            "variables": [
                {"name": "Level", "area": "MW", "address": "0", "count": 2, "format": "signed"},
                {"name": "Lamp", "area": "QX", "address": "0.1", "count": 3},
                {"name": "Sensor", "area": "IW", "address": "4"}]})")
            .arg(device, QStringLiteral(DRIVER_PATH))
            .toUtf8();
    }

    // Starts the simulated PLC on a pseudo-terminal and returns the terminal's name. A function
    // that returns a value cannot use the ASSERT macros, so a failed start is only recorded here,
    // and each caller stops its test when the name is empty. The option --control goes with it
    // because the tests then set and read the PLC's data with simulator.command().
    QString startSimulator(const QStringList &more = QStringList())
    {
        QString pty;
        QString error;
        EXPECT_TRUE(simulator.start(
            QStringLiteral(PLCSIM_PATH),
            QStringList{QStringLiteral("--pty"), QStringLiteral("--control")} + more, &pty, &error))
            << error.toStdString();
        return pty;
    }

    // Members are destroyed in reverse order, so the simulator goes first and the directory with
    // its settings and trace files after it.
    QTemporaryDir dir;
    host::Simulator simulator;
};

// Checks the help from two sides: a fixed list of options and limits, and the tables of settings
// keys that the test reads from the host's own code. A key added to those tables is then expected
// in the help without a change here.
TEST_F(Program, HelpAndVersionDescribeTheProgram)
{
    const HostRun run = RunHost({QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: vantrell-host [SETTINGS.json]")));
    for (const char *option :
         {"--cycles", "--seconds", "--json", "--write", "--read", "--driver", "--poll", "--device",
          "--tcp", "--version", "holding registers 0..255 (QW) and 3000..7094 (MW)",
          "retryCounting: request|accumulate, default request"})
        EXPECT_TRUE(run.out.contains(QLatin1String(option))) << option;
    // Every settings key of the one table is in --help, and its reference is
    // the README's word for word, so neither can drift from the table.
    for (host::SettingsObject object :
         {host::SettingsObject::Root, host::SettingsObject::Link, host::SettingsObject::Rs485,
          host::SettingsObject::Variable}) {
        // The line break and two spaces before the key demand that it starts an entry of its own.
        // A key such as "device" would otherwise be found inside the text of another entry or in
        // an option's name.
        for (const QString &key : host::KnownKeys(object))
            EXPECT_TRUE(run.out.contains(QStringLiteral("\n  ") + key)) << key.toStdString();
    }
    const QString reference = host::SettingsReference();
    EXPECT_TRUE(run.out.contains(reference));
    // The whole reference is looked for as one piece of text, so a different line break or space
    // in the README fails the test just as a different word does.
    QFile readme(QStringLiteral(README_PATH));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(readme.readAll()).contains(reference))
        << "README.md's settings reference differs from vantrell-host --help: run "
           "scripts/update-readme-reference.sh";
    const HostRun version = RunHost({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("vantrell-host ")))
        << version.out.toStdString();
}

TEST_F(Program, ExampleSettingsRunAgainstTheSimulatedPlcAsShipped)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    // The example's variable Setpoint is read from holding register 2, so a value put there
    // beforehand shows that real data came through and not a default of 0.
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 2 321")), QStringLiteral("OK"));
    // The options --device and --driver stand in for what the example file names, so the file
    // itself can be run unchanged on a machine without its port or library path.
    const HostRun run =
        RunHost({QStringLiteral(EXAMPLE_SETTINGS), QStringLiteral("--device"), pty,
                 QStringLiteral("--driver"), QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--cycles"), QStringLiteral("1"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("warning"))) << run.err.toStdString();
    const QJsonObject variables = QJsonDocument::fromJson(run.out.toUtf8())
                                      .object()
                                      .value(QStringLiteral("variables"))
                                      .toObject();
    // The count belongs to the example settings file: a variable added to or removed from it needs
    // a new number here.
    EXPECT_EQ(variables.size(), 6);
    // Status 1 is the good one, which another test pairs with the text "ok". The name of the
    // variable is printed with a failure, as the loop itself does not show which one it was.
    for (auto it = variables.begin(); it != variables.end(); ++it)
        EXPECT_EQ(it.value().toObject().value(QStringLiteral("status")).toInt(), 1)
            << it.key().toStdString();
    const QJsonObject setpoint = variables.value(QStringLiteral("Setpoint")).toObject();
    // The address of QW counts bytes and a register has two of them, so QW 4 is register 4 / 2 =
    // 2.
    EXPECT_EQ(setpoint.value(QStringLiteral("address")).toString(),
              QStringLiteral("QW 4 = holding register 2"));
    EXPECT_EQ(setpoint.value(QStringLiteral("values")).toArray(), QJsonArray{321});
}

// Without a settings file, a variable of a station of its own is polled
// there (multi-station mode).
TEST_F(Program, QuickUsePollsWithoutASettingsFile)
{
    const QString pty = startSimulator({QStringLiteral("--stations"), QStringLiteral("1,2")});
    ASSERT_FALSE(pty.isEmpty());
    // Register 10 gets different values in the two stations: 1 in station 1 and 9 in station 2. A
    // poll that went to the wrong station would therefore show the wrong number.
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 10 1 2 3 4 @1")), QStringLiteral("OK"));
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 10 9 @2")), QStringLiteral("OK"));
    // The second poll counts registers from 1, so its register 11 is register 10 counted from 0,
    // the one set to 9 above. The first poll gives no name and no station, and the output checked
    // below shows what it gets: the name QW20 and station 1.
    const HostRun run = RunHost({QStringLiteral("--device=") + pty, QStringLiteral("--baud=115200"),
                                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                                 QStringLiteral("--poll=QW:register=10:count=4"),
                                 QStringLiteral("--poll=register=11:base=1:name=Second:station=2"),
                                 QStringLiteral("--cycles=1")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("warning"))) << run.err.toStdString();
    // The columns are name, station, address, status and values, with any number of spaces between
    // them, so a change of column width does not break the test. QW20 is register 10 times two
    // bytes.
    EXPECT_TRUE(run.out.contains(
        QRegularExpression(QStringLiteral("QW20 +1 +QW 20 = holding register 10 +ok +1 2 3 4"))))
        << run.out.toStdString();
    // The address shows the register as the user wrote it, 11 with its base, while the QW text
    // gives the same place as the first poll's. The closing line break makes sure that 9 is the
    // only value.
    EXPECT_TRUE(run.out.contains(QRegularExpression(
        QStringLiteral("Second +2 +QW 20 = holding register 11 \\(base 1\\) +ok +9\n"))))
        << run.out.toStdString();
}

// The README's first command, 19200 even, on a pseudo-terminal (as virtual
// ports are): the port refuses the parity, the run goes on with a warning
// that names it.
TEST_F(Program, PseudoTerminalRefusingParityIsPolledWithAWarning)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    // The two registers are 0 and 1. The poll below asks for register 1 with base 1 and a count of
    // 2, which is the same pair.
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 0 5 6")), QStringLiteral("OK"));
    const HostRun run =
        RunHost({QStringLiteral("--device=") + pty, QStringLiteral("--baud=19200"),
                 QStringLiteral("--parity=even"), QStringLiteral("--station=1"),
                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--poll=register=1:count=2:base=1"), QStringLiteral("--cycles=1")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The warning has to name both the terminal and the parity. The exit status of 0 and the
    // values checked after it show that the refusal did not stop the poll.
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("vantrell-host: warning: %1 refuses parity even").arg(pty)))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral(" ok +5 6\n"))))
        << run.out.toStdString();
}

// The lines of the tables' headers that give the counts.
QStringList HeaderLines(const QString &out)
{
    QStringList headers;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        // Only lines that begin with the word count. The summary at the end of a run has
        // "vantrell-host: " before it and goes to standard error, so it is never taken for a table
        // header.
        if (line.startsWith(QStringLiteral("cycles ")))
            headers.append(line);
    }
    return headers;
}

// A table run of --cycles N into a pipe: no table of cycle 0, the last one
// of exactly N cycles, exit 0 when every variable was read.
TEST_F(Program, TableOfACyclesRunShowsThoseCycles)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    const HostRun run =
        RunHost({QStringLiteral("--device=") + pty, QStringLiteral("--baud=115200"),
                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--poll=register=0"), QStringLiteral("--cycles=3")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // How many tables are printed depends on timing, so their number is left open. The test looks
    // only at the first count it must not see and at the count in the last header.
    const QStringList headers = HeaderLines(run.out);
    ASSERT_FALSE(headers.isEmpty()) << run.out.toStdString();
    for (const QString &header : headers)
        EXPECT_FALSE(header.startsWith(QStringLiteral("cycles 0 "))) << header.toStdString();
    // The space after the number belongs to the check: without it "cycles 3" would also match 30
    // or 31.
    EXPECT_TRUE(headers.last().startsWith(QStringLiteral("cycles 3 "))) << run.out.toStdString();
}

// The header's rates: none in the first table (no time to tell), then over
// the time the table has seen, never faster than the poll period allows;
// the exit summary's over the whole run, counted from the same counts.
TEST_F(Program, RatesShowOnceThereWasTimeToTellThem)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    // 15 cycles of one block at the default period of 100 ms: 1.4 s at least.
    const HostRun run =
        RunHost({QStringLiteral("--device=") + pty, QStringLiteral("--baud=115200"),
                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--poll=register=0"), QStringLiteral("--cycles=15")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList headers = HeaderLines(run.out);
    // Two headers are the least that can show the difference, as the first must have no rate and
    // the last must have one.
    ASSERT_GE(headers.size(), 2) << run.out.toStdString();
    EXPECT_FALSE(headers.first().contains(QStringLiteral("/s)"))) << headers.first().toStdString();
    // The last header must match from its start, with 15 cycles and no retries or failures. The
    // one captured number is the cycle rate. Its limit below is 10.0, since 14 further cycles need
    // at least 14 periods of 0.1 s, and 14 / 1.4 = 10.
    const QRegularExpressionMatch live =
        QRegularExpression(QStringLiteral("^cycles 15 \\(([0-9.]+)/s\\)  exchanges \\d+ "
                                          "\\([0-9.]+/s\\)  retries 0  failures 0 \\(0.0/s\\)"))
            .match(headers.last());
    ASSERT_TRUE(live.hasMatch()) << headers.last().toStdString();
    // At most 14 cycles in the 1.4 s since the first table's.
    EXPECT_LE(live.captured(1).toDouble(), 10.0) << headers.last().toStdString();

    // The summary is searched for in standard error and may stand anywhere in it. All four numbers
    // are captured, because the checks below work out the allowed rates from the counts of this
    // same line.
    const QRegularExpressionMatch total =
        QRegularExpression(
            QStringLiteral("vantrell-host: cycles (\\d+) \\(([0-9.]+)/s\\)  exchanges "
                           "(\\d+) \\(([0-9.]+)/s\\)  retries 0  failures 0 "
                           "\\(0.0/s\\)"))
            .match(run.err);
    ASSERT_TRUE(total.hasMatch()) << run.err.toStdString();
    const double cycles = total.captured(1).toDouble();
    const double cyclesPerSecond = total.captured(2).toDouble();
    const double exchanges = total.captured(3).toDouble();
    const double exchangesPerSecond = total.captured(4).toDouble();
    // The summary's own count is used from here on, and it only has to reach 15. The limits that
    // follow scale with it, so they hold for a higher count too.
    ASSERT_GE(cycles, 15);
    // N cycles take (N - 1) periods at least.
    EXPECT_GT(cyclesPerSecond, 0);
    // For 15 cycles the limit is 15 / (14 * 0.1) = 10.71, plus 0.05 because the printed rate is
    // rounded to one decimal. It is above the 10.0 of the table because the summary counts the
    // first cycle as well. The rounding of the cycle rate also enters the next check, multiplied
    // by the exchanges per cycle, which is why its tolerance has two parts.
    EXPECT_LE(cyclesPerSecond, cycles / ((cycles - 1) * 0.1) + 0.05) << run.err.toStdString();
    // Both over the same time: in the counts' own proportion, to the
    // rounding of one decimal.
    EXPECT_NEAR(exchangesPerSecond, cyclesPerSecond * exchanges / cycles,
                0.05 + 0.05 * exchanges / cycles)
        << run.err.toStdString();
}

// --scan finds the stations of a line: every one with --scan-all, else the
// first; on Modbus TCP the unit ids, 0 and 255 among them. A scan that finds
// nothing ends with status 7.
TEST_F(Program, ScanFindsTheStationsOfTheLine)
{
    QString pty;
    QString error;
    // Station 17 answers with a value and station 40 only with an exception. Both must count as
    // found, since an exception also proves that a station is there.
    ASSERT_TRUE(
        simulator.start(QStringLiteral(PLCSIM_PATH),
                        {QStringLiteral("--pty"), QStringLiteral("--control"),
                         QStringLiteral("--stations"), QStringLiteral("17,40"),
                         QStringLiteral("--fault"), QStringLiteral("exception:code=2:station=40")},
                        &pty, &error))
        << error.toStdString();
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 0 1234 @17")), QStringLiteral("OK"));
    // The cases below add their own options behind these. Where an option is then given twice, as
    // --scan-stations is in the last case, the results expected here need the later one to count.
    const QStringList common{QStringLiteral("--device=") + pty, QStringLiteral("--scan"),
                             QStringLiteral("--scan-stations=1:45"),
                             QStringLiteral("--scan-bauds=115200"),
                             QStringLiteral("--scan-parities=none")};
    // Each case gives the extra options, the exit status and the complete list of lines on
    // standard output. The last one scans only stations 1 to 5, where nobody is, so it expects
    // status 7 and no line.
    const struct {
        QStringList more;
        int exitCode;
        QStringList found;
    } cases[] = {
        {{QStringLiteral("--scan-all")},
         0,
         {QStringLiteral("found station 17 at 115200 baud, parity none: holding register 0 = "
                         "1234"),
          QStringLiteral("found station 40 at 115200 baud, parity none: exception 02 illegal "
                         "data address to holding register 0")}},
        {{},
         0,
         {QStringLiteral("found station 17 at 115200 baud, parity none: holding register 0 = "
                         "1234")}},
        {{QStringLiteral("--scan-stations=1:5")}, 7, {}},
    };
    for (const auto &c : cases) {
        const HostRun run = RunHost(common + c.more);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // The whole list is compared, so an additional line on standard output fails the test just
        // as a missing one does, and the order of the stations counts too.
        EXPECT_EQ(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), c.found)
            << run.out.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("warning"))) << run.err.toStdString();
    }
    // On a pseudo-terminal every combination answers: a scan of more than
    // one says so, once.
    const HostRun both = RunHost(common + QStringList{QStringLiteral("--scan-parities=none,even"),
                                                      QStringLiteral("--scan-all")});
    // This scan tries the parities none and even. The note about the pseudo-terminal must come
    // exactly once, not once for each combination or station.
    EXPECT_EQ(both.exitCode, 0) << both.err.toStdString();
    EXPECT_EQ(both.err.count(
                  QStringLiteral("is a pseudo-terminal, which carries no baud rate or parity")),
              1)
        << both.err.toStdString();
    // --json: one object with the answers and the probes made.
    const HostRun json = RunHost(common + QStringList{QStringLiteral("--json")});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // Without --scan-all the scan ends at the first station that answers. Starting at 1 and
    // finding station 17 takes 17 probes, even though the range goes on to 45.
    EXPECT_EQ(result.value(QStringLiteral("probes")).toInt(), 17);
    const QJsonArray found = result.value(QStringLiteral("scan")).toArray();
    ASSERT_EQ(found.size(), 1) << json.out.toStdString();
    EXPECT_EQ(found.at(0).toObject().value(QStringLiteral("station")).toInt(), 17);
    EXPECT_EQ(found.at(0).toObject().value(QStringLiteral("value")).toInt(), 1234);
    // The same simulator object is started again below on another kind of line, so the first
    // process has to be stopped before that.
    simulator.stop();

    // Modbus TCP: the simulated PLC answers unit 255 as its first station.
    QString address;
    // Port 0 leaves the choice of a free port to the system, so that test runs side by side do not
    // collide. The address actually in use comes back in the variable that held the terminal's
    // name in the first part.
    ASSERT_TRUE(simulator.start(QStringLiteral(PLCSIM_PATH),
                                {QStringLiteral("--modbus-tcp"), QStringLiteral("0"),
                                 QStringLiteral("--stations"), QStringLiteral("9")},
                                &address, &error))
        << error.toStdString();
    const HostRun units =
        RunHost({QStringLiteral("--modbus-tcp=") + address, QStringLiteral("--scan"),
                 QStringLiteral("--scan-all"), QStringLiteral("--scan-stations=0:12,250:255")});
    // The scanned units are 0 to 12 and 250 to 255, and the PLC has station 9 alone. Exactly two
    // lines may appear: unit 9 itself and unit 255, which reaches the same station.
    EXPECT_EQ(units.exitCode, 0) << units.err.toStdString();
    EXPECT_EQ(units.out, QStringLiteral("found unit 9: holding register 0 = 0\n"
                                        "found unit 255: holding register 0 = 0\n"))
        << units.out.toStdString();
}

TEST_F(Program, BadInputEndsWithAMessageAndItsExitStatus)
{
    // The port named here does not exist, which also shows the order of the host's checks. Wrong
    // options must give 2 and a missing driver 3, although opening the port would have given 4.
    // The last case has no other mistake and gets as far as the port. The settings written at the
    // end of this test replace this file, so they have to come after the loop.
    const QString good = settings(serialSettings(QStringLiteral("/nonexistent/ttyUSB9")));
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    // The message is only the start of what the host prints, so a case can leave out a part that
    // varies. The one for the missing file, for instance, ends after the path and the colon.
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
        {{good, QStringLiteral("--verify")},
         2,
         QStringLiteral("--verify: only with --write NAME=VALUE")},
        {{good, QStringLiteral("--driver"), QStringLiteral("/nonexistent/libvantrell.so")},
         3,
         QStringLiteral("driver library /nonexistent/libvantrell.so not found")},
        {{good}, 4, QStringLiteral("cannot open serial port /nonexistent/ttyUSB9")},
    };
    for (const auto &c : cases) {
        const HostRun run = RunHost(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(QLatin1Char(' ')).toStdString();
        // The text must be the first thing on standard error. A warning printed before it would
        // fail the case, even with the right exit status.
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("vantrell-host: ") + c.message))
            << run.err.toStdString();
    }
    // A settings file that is not JSON.
    const HostRun run = RunHost({settings("{\"link\": ")});
    // The JSON breaks off after the key "link", so it fails in its first line. The message is
    // searched for anywhere because the directory before the file name changes with each run.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("plant.json: line 1: "))) << run.err.toStdString();
}

TEST_F(Program, JsonGivesOneObjectPerPollCycle)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    // These values test the conversion as well as the transport. Level has the format "signed", so
    // register 3001 with 65535 must show as -1.
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 3000 5 65535")), QStringLiteral("OK"));
    // Lamp covers coils 1 to 3, so coil 2 is its middle bit and the expected list is 0, 1, 0. A
    // start that was off by one would move the 1 to an end of the list.
    ASSERT_EQ(simulator.command(QStringLiteral("set coil 2 1")), QStringLiteral("OK"));
    ASSERT_EQ(simulator.command(QStringLiteral("set ireg 2 42")), QStringLiteral("OK"));
    const HostRun run = RunHost({settings(serialSettings(pty)), QStringLiteral("--cycles"),
                                 QStringLiteral("3"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each object must stand on one line of its own, since the test, like any reader of the
    // stream, cuts the output at line breaks before it parses anything.
    ASSERT_EQ(lines.size(), 3) << run.out.toStdString();
    // The value -1 means that no cycle has been seen yet. The number of the first printed cycle is
    // thus left open, and only the step from one to the next must be exactly 1.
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
    // The summary is on standard error even with --json, so it does not get into the objects on
    // standard output.
    EXPECT_TRUE(run.err.contains(QStringLiteral("failures 0"))) << run.err.toStdString();
}

// A cycle is one pass over the poll blocks, answered or not: --cycles ends
// while a station is silent and another answers with exceptions, and what
// was never read shows as null, not as 0.
TEST_F(Program, CyclesEndWhileStationsFail)
{
    QString pty;
    QString error;
    // The simulator is started directly here because the three stations need two separate faults:
    // station 2 never replies, station 3 replies only with exceptions, and station 1 works
    // normally.
    ASSERT_TRUE(simulator.start(
        QStringLiteral(PLCSIM_PATH),
        {QStringLiteral("--pty"), QStringLiteral("--control"), QStringLiteral("--stations"),
         QStringLiteral("1,2,3"), QStringLiteral("--fault"), QStringLiteral("silent:station=2"),
         QStringLiteral("--fault"), QStringLiteral("exception:code=2:station=3")},
        &pty, &error))
        << error.toStdString();
    ASSERT_EQ(simulator.command(QStringLiteral("set hreg 3000 7 @1")), QStringLiteral("OK"));
    // The short time-out and the single retry keep the wait for the silent station small. Each
    // variable has a station of its own, so one failing station does not take another's variable
    // with it.
    const QByteArray json =
        QStringLiteral(R"({"link": {"type": "serial", "device": "%1", "baud": 115200},
            "driver": "%2", "responseTimeoutMs": 100, "retryLimit": 1, "multiStation": true,
            "variables": [
                {"name": "Live", "area": "MW", "address": "0", "station": 1},
                {"name": "Silent", "area": "MW", "address": "0", "station": 2},
                {"name": "Refusing", "area": "MW", "address": "0", "station": 3}]})")
            .arg(pty, QStringLiteral(DRIVER_PATH))
            .toUtf8();
    const HostRun run = RunHost({settings(json), QStringLiteral("--cycles"), QStringLiteral("2"),
                                 QStringLiteral("--json")});
    // The run to its limit left two variables never read: status 7, and
    // they are named.
    ASSERT_EQ(run.exitCode, 7) << run.err.toStdString();
    // The names come in the order of the settings file. Live is not among them, as it was read.
    EXPECT_TRUE(run.err.contains(QStringLiteral("vantrell-host: never read: Silent, Refusing")))
        << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    const QJsonObject cycle = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    const QJsonObject variables = cycle.value(QStringLiteral("variables")).toObject();
    // Returns one variable's object of the cycle under test. A name that is missing gives an empty
    // object, so the checks below fail instead of ending the test program.
    const auto entry = [&](const char *name) {
        return variables.value(QLatin1String(name)).toObject();
    };
    EXPECT_EQ(entry("Live").value(QStringLiteral("values")).toArray(), QJsonArray{7});
    // The key has to be present with the value null. For a missing key QJsonObject returns an
    // undefined value, and isNull() is false for that, so leaving the key out would fail here.
    EXPECT_TRUE(entry("Silent").value(QStringLiteral("values")).isNull());
    // The two failures have different status numbers: 41 for the station that stays silent and 71
    // for the one that answers with an exception. They must not be merged into one general error.
    EXPECT_EQ(entry("Silent").value(QStringLiteral("status")).toInt(), 41);
    EXPECT_TRUE(entry("Refusing").value(QStringLiteral("values")).isNull());
    EXPECT_EQ(entry("Refusing").value(QStringLiteral("status")).toInt(), 71);
    // Each value with its quality and source time, as OPC and Sparkplug
    // consumers read them: the live one good and timed, the others failed
    // without ever having had a value.
    const QJsonObject live = entry("Live");
    EXPECT_EQ(live.value(QStringLiteral("quality")).toString(), QStringLiteral("good"));
    EXPECT_EQ(live.value(QStringLiteral("qualityCode")).toInt(), 192);
    // The cycle's timestamp is ISO text with milliseconds, while a variable's is a number of
    // milliseconds since 1970. It is converted here so that the two can be compared.
    const QDateTime taken = QDateTime::fromString(
        cycle.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(taken.isValid());
    const double readAt = live.value(QStringLiteral("timestamp")).toDouble();
    // A value cannot have been read after the moment the cycle was reported. The limit of 5
    // seconds on the other side is wide, and mainly catches a wrong unit or a time that was never
    // set.
    EXPECT_LE(readAt, double(taken.toMSecsSinceEpoch()));
    EXPECT_GT(readAt, double(taken.toMSecsSinceEpoch()) - 5000);
    // The age must be exactly the difference between the two times. Comparing doubles for equality
    // works here because whole milliseconds of this size are represented without rounding.
    EXPECT_EQ(double(taken.toMSecsSinceEpoch()) - readAt,
              live.value(QStringLiteral("ageMs")).toDouble());
    for (const char *name : {"Silent", "Refusing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry(name).value(QStringLiteral("quality")).toString(),
                  QStringLiteral("failed"));
        EXPECT_EQ(entry(name).value(QStringLiteral("qualityCode")).toInt(), 24);
        EXPECT_TRUE(entry(name).value(QStringLiteral("timestamp")).isNull());
        EXPECT_TRUE(entry(name).value(QStringLiteral("ageMs")).isNull());
    }
    // The stations are listed in the order 1, 2, 3, so the index is the station number less one.
    // The silent station is "backed off", while the one that still answers, if only with
    // exceptions, is "failing".
    const QJsonArray stations = cycle.value(QStringLiteral("stations")).toArray();
    ASSERT_EQ(stations.size(), 3);
    EXPECT_EQ(stations[0].toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("ok"));
    EXPECT_EQ(stations[1].toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("backed off"));
    EXPECT_EQ(stations[2].toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("failing"));
    // The two counters differ on purpose in this run: the passes over the blocks have reached 2,
    // while the driver's own count is still 0 with two of the three stations failing.
    EXPECT_EQ(cycle.value(QStringLiteral("cycle")).toDouble(), 2);
    EXPECT_EQ(cycle.value(QStringLiteral("driverCycles")).toDouble(), 0);
}

TEST_F(Program, WritesAndOneShotReadsEndTheRunWhenDone)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    ASSERT_EQ(simulator.command(QStringLiteral("set ireg 2 1234")),
              QStringLiteral("OK")); // IW byte 4
    // No --cycles is given, so the run has to end by itself once both writes and the read are
    // finished. If it did not, RunProgram would stop it after a minute.
    const HostRun run =
        RunHost({settings(serialSettings(pty)), QStringLiteral("--write"),
                 QStringLiteral("Level=-2,0x10"), QStringLiteral("--write"),
                 QStringLiteral("Lamp=1,1,0"), QStringLiteral("--read"), QStringLiteral("Sensor")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Each line repeats the values as they were typed, with 0x10 not turned into 16, and the lines
    // follow the order of the options.
    EXPECT_EQ(run.out, QStringLiteral("write Level=-2,0x10: done (ok)\n"
                                      "write Lamp=1,1,0: done (ok)\n"
                                      "read Sensor = 1234: done (ok)\n"));
    // The result is read from the simulator and not through the host, so a mistake made the same
    // way in writing and reading cannot hide. As unsigned words, -2 is 65536 - 2 = 65534 and 0x10
    // is 16.
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 3000 2")), QStringLiteral("OK 65534 16"));
    EXPECT_EQ(simulator.command(QStringLiteral("get coil 1 3")), QStringLiteral("OK 1 1 0"));
}

// A write names its variable as --poll does, with no settings file and no
// poll of it first; bits take on/off and true/false.
TEST_F(Program, WriteOfAVariableSpecNeedsNoPollFirst)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    // The variable's description contains equals signs of its own, so the values are what follows
    // the last one: "register=10:base=1" and "1234", or "coil=20:count=4" and "1,off,true,0".
    const HostRun run = RunHost({QStringLiteral("--device=") + pty, QStringLiteral("--baud=115200"),
                                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                                 QStringLiteral("--write=register=10:base=1=1234"),
                                 QStringLiteral("--write=coil=20:count=4=1,off,true,0")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("warning"))) << run.err.toStdString();
    // The names are derived from the addresses. Register 10 with base 1 is register 9, and 9 * 2
    // gives QW18. Coil 20 is byte 20 / 8 = 2 with bit 4 left over, which gives QX2.4.
    EXPECT_EQ(run.out, QStringLiteral("write QW18=1234: done (ok)\n"
                                      "write QX2.4=1,off,true,0: done (ok)\n"));
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 9 1")), QStringLiteral("OK 1234"));
    EXPECT_EQ(simulator.command(QStringLiteral("get coil 20 4")), QStringLiteral("OK 1 0 1 0"));
    // A variable written out that the driver cannot reach is refused as --poll's is.
    const HostRun refused = RunHost({QStringLiteral("--device=") + pty,
                                     QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                                     QStringLiteral("--write=register=300=1")});
    // The help names holding registers 0 to 255 and 3000 to 7094 as the ones in reach, and 300
    // lies in the gap between them. It is refused as bad input with status 2.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral(
        "vantrell-host: --write register=300: holding register 300 is out of reach")))
        << refused.err.toStdString();
}

// --station 0 broadcasts a write: every station takes it, none answers, and
// the run says it was sent, not confirmed. Nothing is polled from station 0
// (one frame on the line), and the run waits for no reply.
TEST_F(Program, BroadcastWriteReachesEveryStationUnanswered)
{
    const QString pty = startSimulator({QStringLiteral("--stations"), QStringLiteral("1,2")});
    ASSERT_FALSE(pty.isEmpty());
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    const HostRun run =
        RunHost({QStringLiteral("--device=") + pty, QStringLiteral("--baud=115200"),
                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--station=0"), QStringLiteral("--trace-file=") + trace,
                 QStringLiteral("--write=register=10:base=1=1234")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("write QW18=1234: sent as a broadcast to every station "
                                      "(none answers a broadcast, so none confirmed it)\n"));
    // Since no station confirms a broadcast, only the simulator can show that it arrived, and both
    // stations are asked. Register 10 with base 1 is their register 9.
    for (const char *station : {"@1", "@2"})
        EXPECT_EQ(simulator.command(QStringLiteral("get hreg 9 1 ") + QLatin1String(station)),
                  QStringLiteral("OK 1234"))
            << station;
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only sent frames are kept, as the test is about what the host put on the line. Every poll or
    // retry would add a line here.
    const QStringList sent =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral(" TX "));
    ASSERT_EQ(sent.size(), 1) << sent.join(QLatin1Char('\n')).toStdString();
    // The frame is station 00, function 06 (write one register), register 00 09, value 04 D2,
    // which is 4 * 256 + 210 = 1234, and two bytes of CRC.
    EXPECT_TRUE(sent.first().contains(QStringLiteral("TX 00 06 00 09 04 D2 DA 84")))
        << sent.first().toStdString();

    const HostRun json = RunHost(
        {QStringLiteral("--device=") + pty, QStringLiteral("--baud=115200"),
         QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH), QStringLiteral("--station=0"),
         QStringLiteral("--json"), QStringLiteral("--write=register=10:base=1=99")});
    // In JSON the state is "done" as for a confirmed write, so the separate field "broadcast" is
    // what tells a reader that no station confirmed it.
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_TRUE(result.value(QStringLiteral("broadcast")).toBool()) << json.out.toStdString();
    EXPECT_EQ(result.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
}

// A write is done only once none of its requests is still queued. Here the
// second write of L (one request of four words) takes the place of the first
// request of the first (three requests, maxWords 4) while it waits behind X:
// the first write is done only when its last request, its own, is confirmed,
// and every value reaches the PLC before the run ends.
TEST_F(Program, AWriteOvertakenInPartIsDoneOnlyWhenItsOtherRequestsAreConfirmed)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    // With at most 4 words to a request, the 10 words of L are split into 4 + 4 + 2. X is written
    // first and keeps the line busy while both writes of L are queued behind it.
    const QByteArray json =
        QStringLiteral(R"({"link": {"type": "serial", "device": "%1", "baud": 115200},
            "driver": "%2", "responseTimeoutMs": 500, "maxWords": 4,
            "variables": [
                {"name": "X", "area": "MW", "address": "0"},
                {"name": "L", "area": "MW", "address": "20", "count": 10}]})")
            .arg(pty, QStringLiteral(DRIVER_PATH))
            .toUtf8();
    const HostRun run = RunHost({settings(json), QStringLiteral("--write=X=5"),
                                 QStringLiteral("--write=L=1,2,3,4,5,6,7,8,9,10"),
                                 QStringLiteral("--write=L=11,12,13,14")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("write X=5: done (ok)\n"
                                      "write L=1,2,3,4,5,6,7,8,9,10: done (ok)\n"
                                      "write L=11,12,13,14: done (ok)\n"));
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 3000 1")), QStringLiteral("OK 5"));
    // MW byte 20 is register 3000 + 20 / 2 = 3010. The first four words come from the second write
    // and the other six from the first. A run that ended too early would leave zeros or older
    // values in the last six.
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 3010 10")),
              QStringLiteral("OK 11 12 13 14 5 6 7 8 9 10"));
}

// With --verify a write is done once the PLC confirmed it and the range
// written, read back from the PLC, holds what was written. Offline nothing
// reaches a PLC: --verify is refused there, not ignored.
TEST_F(Program, VerifiedWritesAreReadBackFromThePlc)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    const HostRun run =
        RunHost({settings(serialSettings(pty)), QStringLiteral("--write=Level=-2,0x10"),
                 QStringLiteral("--write=Lamp=1,0,1"), QStringLiteral("--verify")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The words "read back as written" are added only by --verify. The same kind of write without
    // it, in an earlier test, ends after "done (ok)".
    EXPECT_EQ(run.out, QStringLiteral("write Level=-2,0x10: done (ok); read back as written\n"
                                      "write Lamp=1,0,1: done (ok); read back as written\n"));
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 3000 2")), QStringLiteral("OK 65534 16"));
    EXPECT_EQ(simulator.command(QStringLiteral("get coil 1 3")), QStringLiteral("OK 1 0 1"));
    QByteArray offline = serialSettings(pty);
    // This puts the run mode into the shared settings by replacing a piece of their text. It has
    // to match serialSettings to the letter, spaces included. If that text is changed, nothing is
    // replaced and the second run below is no longer offline.
    offline.replace("\"responseTimeoutMs\": 500,",
                    "\"responseTimeoutMs\": 500, \"runMode\": \"offline\",");
    // The call of settings() overwrites the file used by the first run, which has ended by now.
    const HostRun refused = RunHost(
        {settings(offline), QStringLiteral("--write=Level=1,2"), QStringLiteral("--verify")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith(QStringLiteral(
        "vantrell-host: --verify: runMode is offline, so no write reaches a PLC to be read back")))
        << refused.err.toStdString();
}

TEST_F(Program, ExceptionsAndSilenceAreNamed)
{
    // Stations 1..4 answer every request with exception 1..4; station 5 is
    // not on the line.
    QStringList faults{QStringLiteral("--stations=1,2,3,4")};
    // The marker %1 stands twice in the text and arg replaces both, so station 3, for example,
    // gets exception code 3. Code and station being equal lets the checks below find the reason by
    // the station's number.
    for (int code = 1; code <= 4; ++code)
        faults << QStringLiteral("--fault=exception:code=%1:station=%1").arg(code);
    const QString pty = startSimulator(faults);
    ASSERT_FALSE(pty.isEmpty());
    QString variables;
    // Builds the list of variables S1 to S5, all on register 0 and each in its own station. The
    // first marker is the separator, which is empty for the first entry because JSON allows no
    // comma there.
    for (int station = 1; station <= 5; ++station)
        variables += QStringLiteral(R"(%1{"name": "S%2", "register": 0, "station": %2})")
                         .arg(station == 1 ? "" : ", ")
                         .arg(station);
    const QString path = settings(QStringLiteral(R"({"link": {"type": "serial", "device": "%1"},
        "multiStation": true, "retryLimit": 0, "responseTimeoutMs": 100, "variables": [%2]})")
                                      .arg(pty, variables)
                                      .toUtf8());
    // The settings name no driver, so each run that uses them has to give it on the command line.
    QStringList arguments{path, QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH)};
    for (int station = 1; station <= 5; ++station)
        arguments << QStringLiteral("--read=S%1").arg(station);
    const HostRun run = RunHost(arguments);
    // Reads that were asked for and failed end the run with status 1. This differs from status 7,
    // which a run with --cycles gives for variables that were never read.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // A read is failed by its own exchange or dropped by a poll of its
    // station that failed first: the reason is the same.
    const char *const reasons[] = {
        "exception 01 illegal function", "exception 02 illegal data address",
        "exception 03 illegal data value", "exception 04 server device failure",
        "no reply \u2014 check baud, parity, station, wiring"};
    for (int station = 1; station <= 5; ++station) {
        // The reason is escaped before it goes into the pattern, so that it is matched as plain
        // text. The value is shown as "-" and never as 0, because nothing was read.
        const QString line =
            QStringLiteral("read S%1 = -: (failed|dropped) \\(%2\\)\n")
                .arg(station)
                .arg(QRegularExpression::escape(QString::fromUtf8(reasons[station - 1])));
        EXPECT_TRUE(run.out.contains(QRegularExpression(line))) << run.out.toStdString();
    }
    // Four stations refuse at least one request each, so there are 4 exceptions or more. Polls
    // that run beside the reads can add some, which is why the number is not fixed.
    EXPECT_TRUE(run.err.contains(QRegularExpression(QStringLiteral("exceptions [4-9]\n"))))
        << run.err.toStdString();
    // A station that refused every request answered each: no loss, the
    // exceptions named apart; the station not on the line lost them all.
    EXPECT_TRUE(run.err.contains(QRegularExpression(QStringLiteral(
        "station 2: (\\d+) frames sent, \\1 received, 0 lost \\(0 time-outs, 0 CRC, 0 length, 0 "
        "wrong replies\\), 0.0% loss, (\\1 exception replies \\(the last: |1 exception reply "
        "\\()exception 02 illegal data address\\)\n"))))
        << run.err.toStdString();
    // For station 5 the back-references demand that the frames sent, lost and timed out are the
    // same number, whatever it is. For station 2 the same method ties the received frames and
    // exceptions to those sent, and the alternative at its end allows for the singular when there
    // was only one.
    EXPECT_TRUE(run.err.contains(QRegularExpression(
        QStringLiteral("station 5: (\\d+) frames sent, 0 received, \\1 lost \\(\\1 time-outs, 0 "
                       "CRC, 0 length, 0 wrong replies\\), 100.0% loss, 0 exception replies\n"))))
        << run.err.toStdString();

    // The same in the JSON of the cycles.
    const HostRun json = RunHost({path, QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                                  QStringLiteral("--cycles=1"), QStringLiteral("--json")});
    // The exit status is not checked in this run, since no variable can be read and the test is
    // only about what the cycle reports.
    const QJsonObject cycle = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_FALSE(cycle.value(QStringLiteral("timestamp")).toString().isEmpty());
    const QJsonObject s3 =
        cycle.value(QStringLiteral("variables")).toObject().value(QStringLiteral("S3")).toObject();
    EXPECT_EQ(s3.value(QStringLiteral("statusText")).toString(),
              QStringLiteral("exception 03 illegal data value"))
        << json.out.toStdString();
    // The health entries are keyed by the station's number as text, here station 3.
    const QJsonObject health =
        cycle.value(QStringLiteral("health")).toObject().value(QStringLiteral("3")).toObject();
    EXPECT_GE(health.value(QStringLiteral("exceptions")).toDouble(), 1);
    // An exception is still a reply, so a station that refuses everything has as many replies as
    // requests.
    EXPECT_EQ(health.value(QStringLiteral("replies")).toDouble(),
              health.value(QStringLiteral("requests")).toDouble());
}

// Polls six places twice, once by the driver's address text (T) and once by the Modbus number (N),
// and demands the same value and address for both. Each place is set to a value beforehand, so a
// pair that agreed on a wrong, empty place would be noticed.
TEST_F(Program, ModbusNumbersReachTheSameDataAsTheDriversTexts)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    // The numbers follow from the addresses used below. QW 20 is register 20 / 2 = 10 and MW 10 is
    // 3000 + 10 / 2 = 3005. QX 2.3 is coil 2 * 8 + 3 = 19, MX 10.3 is coil 3000 + 10 * 8 + 3 =
    // 3083, and IX 2.5 is input 2 * 8 + 5 = 21.
    for (const char *set : {"set hreg 10 1111", "set hreg 3005 2222", "set ireg 2 3333",
                            "set coil 19 1", "set coil 3083 1", "set input 21 1"})
        ASSERT_EQ(simulator.command(QLatin1String(set)), QStringLiteral("OK")) << set;
    // N2 gives its register with base 1, so 3006 there is the 3005 that was set. The other numbers
    // count from 0.
    const QString path = settings(QStringLiteral(R"({"link": {"type": "serial", "device": "%1"},
        "variables": [
            {"name": "T1", "area": "QW", "address": "20"}, {"name": "N1", "register": 10},
            {"name": "T2", "area": "MW", "address": "10"}, {"name": "N2", "register": 3006, "base": 1},
            {"name": "T3", "area": "IW", "address": "4"}, {"name": "N3", "inputRegister": 2},
            {"name": "T4", "area": "QX", "address": "2.3"}, {"name": "N4", "coil": 19},
            {"name": "T5", "area": "MX", "address": "10.3"}, {"name": "N5", "coil": 3083},
            {"name": "T6", "area": "IX", "address": "2.5"}, {"name": "N6", "discreteInput": 21}]})")
                                      .arg(pty)
                                      .toUtf8());
    const HostRun run = RunHost({path, QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                                 QStringLiteral("--cycles=1"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject variables = QJsonDocument::fromJson(run.out.toUtf8())
                                      .object()
                                      .value(QStringLiteral("variables"))
                                      .toObject();
    const double expected[] = {1111, 2222, 3333, 1, 1, 1};
    for (int pair = 1; pair <= 6; ++pair) {
        const QJsonObject text = variables.value(QStringLiteral("T%1").arg(pair)).toObject();
        const QJsonObject number = variables.value(QStringLiteral("N%1").arg(pair)).toObject();
        EXPECT_EQ(text.value(QStringLiteral("values")).toArray(), QJsonArray{expected[pair - 1]})
            << pair;
        EXPECT_EQ(number.value(QStringLiteral("values")).toArray(),
                  text.value(QStringLiteral("values")).toArray())
            << pair;
        // Only the first two words are compared, "QW 20" out of "QW 20 = holding register 10". The
        // rest may differ between the two, since a number given with a base is shown with that
        // base.
        EXPECT_EQ(
            number.value(QStringLiteral("address")).toString().section(QLatin1Char(' '), 0, 1),
            text.value(QStringLiteral("address")).toString().section(QLatin1Char(' '), 0, 1))
            << pair;
    }
}

TEST_F(Program, ThirtyTwoBitValuesReadAndWriteInEveryOrder)
{
    const QString pty = startSimulator();
    ASSERT_FALSE(pty.isEmpty());
    // 0x12345678 and 1.5f (0x3FC00000) as each order lays them in registers.
    const char *const orders[] = {"ABCD", "CDAB", "BADC", "DCBA"};
    // The letters name the bytes from the highest to the lowest, so 0x12345678 has A = 12, B = 34,
    // C = 56 and D = 78. CDAB swaps the two registers, BADC swaps the bytes inside each register,
    // and DCBA does both.
    const char *const integers[] = {"0x1234 0x5678", "0x5678 0x1234", "0x3412 0x7856",
                                    "0x7856 0x3412"};
    const char *const floats[] = {"0x3FC0 0", "0 0x3FC0", "0xC03F 0", "0 0xC03F"};
    QString variables;
    // Each order gets two registers of its own in both blocks: integers from 10 on and floats from
    // 3000 on. For i = 2 these are 14 and 15, and 3004 and 3005. The order is also part of the
    // variable's name, as in IBADC, so the checks can find it again.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(
            simulator.command(
                QStringLiteral("set hreg %1 %2").arg(10 + 2 * i).arg(QLatin1String(integers[i]))),
            QStringLiteral("OK"));
        ASSERT_EQ(
            simulator.command(
                QStringLiteral("set hreg %1 %2").arg(3000 + 2 * i).arg(QLatin1String(floats[i]))),
            QStringLiteral("OK"));
        variables += QStringLiteral(R"(%1{"name": "I%2", "register": %3, "format": "int32",
            "order": "%2"}, {"name": "F%2", "register": %4, "format": "float32", "order": "%2"})")
                         .arg(i == 0 ? "" : ", ")
                         .arg(QLatin1String(orders[i]))
                         .arg(10 + 2 * i)
                         .arg(3000 + 2 * i);
    }
    const QString path = settings(
        QStringLiteral(R"({"link": {"type": "serial", "device": "%1"}, "variables": [%2]})")
            .arg(pty, variables)
            .toUtf8());
    const HostRun run = RunHost({path, QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                                 QStringLiteral("--cycles=1"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject values = QJsonDocument::fromJson(run.out.toUtf8())
                                   .object()
                                   .value(QStringLiteral("variables"))
                                   .toObject();
    // Exact comparison is right here: a JSON number is a double, which holds every 32-bit integer,
    // and 1.5 has no rounding in binary.
    for (const char *order : orders) {
        EXPECT_EQ(values.value(QStringLiteral("I%1").arg(QLatin1String(order)))
                      .toObject()
                      .value(QStringLiteral("values"))
                      .toArray(),
                  QJsonArray{double(0x12345678)})
            << order;
        EXPECT_EQ(values.value(QStringLiteral("F%1").arg(QLatin1String(order)))
                      .toObject()
                      .value(QStringLiteral("values"))
                      .toArray(),
                  QJsonArray{1.5})
            << order;
    }
    // Written back in another value, each order lands where it reads from.
    QStringList writes;
    // For each order this adds one write of an integer and one of a float, eight in all. The new
    // values are negative, so the sign has to survive each order too.
    for (const char *order : orders)
        writes << QStringLiteral("--write=I%1=-2").arg(QLatin1String(order))
               << QStringLiteral("--write=F%1=-0.25").arg(QLatin1String(order));
    const HostRun written = RunHost(
        QStringList{path, QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH)} + writes);
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString() << written.out.toStdString();
    // -2 is 0xFFFFFFFE, -0.25f is 0xBE800000.
    const char *const minusTwo[] = {"OK 65535 65534", "OK 65534 65535", "OK 65535 65279",
                                    "OK 65279 65535"};
    // The upper word 0xBE80 is 48768, and with its bytes swapped 0x80BE is 32958. Likewise, in the
    // integers, 0xFFFE is 65534 and becomes 0xFEFF, which is 65279.
    const char *const quarter[] = {"OK 48768 0", "OK 0 48768", "OK 32958 0", "OK 0 32958"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(simulator.command(QStringLiteral("get hreg %1 2").arg(10 + 2 * i)),
                  QLatin1String(minusTwo[i]))
            << orders[i];
        EXPECT_EQ(simulator.command(QStringLiteral("get hreg %1 2").arg(3000 + 2 * i)),
                  QLatin1String(quarter[i]))
            << orders[i];
    }
}

// (direction, hex) of every frame line of a trace: the host's
// "<us> TX 01 03 ... | ..." and the simulator's "RX 01 03 ...".
QVector<QPair<QString, QString>> FramesOf(const QString &trace, bool host)
{
    QVector<QPair<QString, QString>> frames;
    // A host line has a time in front and a summary behind the bar, while a simulator line has the
    // bytes alone. The host pattern takes as few characters as it can, so the space before the bar
    // does not become part of the bytes and both kinds give equal text for equal frames.
    const QRegularExpression line(host ? QStringLiteral("^ *\\d+ (TX|RX) ([0-9A-F ]+?) \\| (.*)$")
                                       : QStringLiteral("^(TX|RX) ([0-9A-F ]+)$"));
    for (const QString &text : trace.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        // Host lines whose summary says "discarded" are left out of the comparison. The
        // simulator's pattern has no third group, so for its lines this text is empty and the test
        // never applies.
        if (match.hasMatch() && !match.captured(3).contains(QStringLiteral("discarded")))
            frames.append({match.captured(1), match.captured(2)});
    }
    return frames;
}

TEST_F(Program, TraceShowsTheFramesTheSlaveSaw)
{
    // The simulated PLC logs every frame it receives and every reply it
    // sends; the host's trace must show the same bytes the other way round.
    QProcess slave;
    // The simulator is run here as a plain process, since the test needs its standard error, where
    // it writes its own trace. With every third request answered by an exception, the trace also
    // contains frames of that kind.
    slave.start(QStringLiteral(PLCSIM_PATH), {QStringLiteral("--pty"), QStringLiteral("--trace"),
                                              QStringLiteral("--fault=exception:code=2:every=3")});
    ASSERT_TRUE(slave.waitForStarted());
    QString pty;
    // Lines already in the buffer are used up before waiting, because waitForReadyRead reports
    // only newly arrived data. The loop ends at READY, or when nothing comes for 10 seconds, and
    // the check after it catches a start without a terminal name.
    while (slave.canReadLine() || slave.waitForReadyRead(10000)) {
        const QString line = QString::fromLatin1(slave.readLine()).trimmed();
        if (line.startsWith(QStringLiteral("PTY ")))
            pty = line.mid(4);
        if (line == QStringLiteral("READY"))
            break;
    }
    ASSERT_FALSE(pty.isEmpty());
    const QString traceFile = dir.filePath(QStringLiteral("trace.txt"));
    // The write goes to QW20, which is register 10, the start of the first poll. That lets later
    // polls show the written 7 and 8. The poll of coils 3 to 6 appears in the trace as a read of
    // coils 0 to 7.
    const HostRun run =
        RunHost({QStringLiteral("--device=") + pty,
                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--poll=QW:register=10:count=2"),
                 QStringLiteral("--poll=coil=3:count=4"), QStringLiteral("--write=QW20=7,8"),
                 QStringLiteral("--cycles=3"), QStringLiteral("--trace-file=") + traceFile});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The simulator has to end before its trace is read, so that everything it wrote to standard
    // error has been collected.
    slave.terminate();
    ASSERT_TRUE(slave.waitForFinished(10000));
    QFile file(traceFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString hostTrace = QString::fromUtf8(file.readAll());
    const QString slaveTrace = QString::fromLatin1(slave.readAllStandardError());

    QVector<QPair<QString, QString>> seen = FramesOf(slaveTrace, false);
    // The direction is turned round for each frame, because one side's RX is the other side's TX.
    // After that the two lists can be compared directly, in order as well as in content.
    for (auto &frame : seen) // what the slave received, the host sent
        frame.first =
            frame.first == QStringLiteral("RX") ? QStringLiteral("TX") : QStringLiteral("RX");
    const QVector<QPair<QString, QString>> traced = FramesOf(hostTrace, true);
    // Two empty lists would be equal, so a minimum number of frames is demanded before the
    // comparison. This also catches a pattern that no longer fits the trace.
    ASSERT_GE(traced.size(), 8) << hostTrace.toStdString();
    EXPECT_EQ(traced, seen) << hostTrace.toStdString() << "\n" << slaveTrace.toStdString();
    // The decoded summaries say what the frames hold.
    for (const char *part :
         {"TX 01 10 00 0A 00 02 04 00 07 00 08 ",
          "| station 1 write holding registers 10..11, 4 "
          "bytes: 7 8, CRC ok",
          "| station 1 read coils 0..7, CRC ok",
          "| station 1 holding registers, 4 bytes: 7 8, CRC ok",
          "RX 01 83 02 C0 F1 | station 1 exception 02 illegal data address, CRC ok"})
        EXPECT_TRUE(hostTrace.contains(QLatin1String(part))) << part << "\n"
                                                             << hostTrace.toStdString();
}

// The bytes of one connection as strace saw them pass the system calls of
// one thread (its file of strace -ff -xx): sent and received, each in order.
struct SocketBytes {
    QByteArray sent;
    QByteArray received;
};

// One line of strace -xx for a call that moves bytes, as
// 'write(5, "\x00\x01", 2) = 2': the call, its descriptor, the bytes and the
// result; false for any other line (or a call that failed). Taken apart by
// hand: a regular expression over the long lines of the trace's own writes
// would grow the matcher's stack for each of them.
struct Transfer {
    QString call;
    QString descriptor;
    // This is the buffer as strace prints it. For a write it can be longer than what the call
    // accepted, so whoever uses it has to cut it to the result.
    QByteArray data;
    qint64 result = 0;
};

// For the line 'write(5, "\x00\x01", 2) = 2' the bracket is at 5 and the quote mark's comma at 7,
// so the descriptor is the one character between them, "5". The bytes start three characters after
// the comma, behind the space and the quote mark.
bool ParseTransfer(const QString &line, Transfer *transfer)
{
    const qint32 open = qint32(line.indexOf(QLatin1Char('(')));
    const qint32 quote = qint32(line.indexOf(QStringLiteral(", \""), open));
    // With -xx strace writes every byte of the data as \x and two digits, so a quote mark in the
    // data cannot appear as such, and the next one found is the end.
    const qint32 end = quote < 0 ? -1 : qint32(line.indexOf(QLatin1Char('"'), quote + 3));
    const qint32 equals = qint32(line.lastIndexOf(QStringLiteral(" = ")));
    // The last test also covers a line without a result, where the position is -1, and one where
    // the " = " found stands before the end of the data.
    if (open < 0 || quote < 0 || end < 0 || equals < end)
        return false;
    bool number = false;
    transfer->call = line.left(open);
    transfer->descriptor = line.mid(open + 1, quote - open - 1);
    // Once each "\x" is taken out, a plain row of hex digits remains, which fromHex can read.
    transfer->data = QByteArray::fromHex(
        line.mid(quote + 3, end - quote - 3).remove(QStringLiteral("\\x")).toLatin1());
    // A failed call ends in text such as "-1 EAGAIN (...)", which is not a number as a whole, so
    // the conversion fails and the line is rejected.
    transfer->result = line.mid(equals + 3).toLongLong(&number);
    return number && transfer->result >= 0;
}

// Reads one thread's file and follows the descriptor that was connected to the given port. This
// needs the same thread to connect, send and receive, since strace keeps a file for each thread. A
// file without such a connect gives two empty arrays, and so does one that cannot be opened.
SocketBytes BytesOnSocketTo(const QString &straceFile, quint16 port)
{
    QFile file(straceFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLatin1(file.readAll());
    const QString connectTo = QStringLiteral("htons(%1)").arg(port);
    SocketBytes bytes;
    QString socket;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // The descriptor stands between the bracket and the first comma, and "connect(" has 8
        // characters: "connect(5, ..." gives "5". The port appears in the form htons(502), as
        // strace prints it inside the address.
        if (line.startsWith(QLatin1String("connect(")) && line.contains(connectTo))
            socket = line.mid(8, line.indexOf(QLatin1Char(',')) - 8);
        Transfer transfer;
        // Calls before the connection are passed over, and so are those on other descriptors, such
        // as the writes of the trace file itself.
        if (socket.isEmpty() || !ParseTransfer(line, &transfer) || transfer.descriptor != socket)
            continue;
        const QByteArray data = transfer.data.left(int(transfer.result));
        // Sending and receiving can each be done by either of two system calls, so both names are
        // accepted. They are the same four that the test lets strace record, besides connect.
        if (transfer.call == QLatin1String("write") || transfer.call == QLatin1String("sendto"))
            bytes.sent += data;
        else if (transfer.call == QLatin1String("read") ||
                 transfer.call == QLatin1String("recvfrom"))
            bytes.received += data;
    }
    return bytes;
}

// On Modbus TCP the trace shows what is on the wire: the MBAP header and the
// PDU, sent and received, byte for byte as the system calls on the socket
// carried them (strace's record of the run).
TEST_F(Program, ModbusTcpTraceIsTheSocketsBytes)
{
    QString address;
    QString error;
    ASSERT_TRUE(simulator.start(QStringLiteral(PLCSIM_PATH),
                                {QStringLiteral("--modbus-tcp"), QStringLiteral("0"),
                                 QStringLiteral("--fault=exception:code=2:every=3")},
                                &address, &error))
        << error.toStdString();
    // The port is what follows the last colon of the address, and it is needed to find the right
    // connect call in strace's files.
    const quint16 port = quint16(address.section(QLatin1Char(':'), -1).toUInt());
    const QString traceFile = dir.filePath(QStringLiteral("trace.txt"));
    // This is only the beginning of the names: with -ff strace adds a dot and the number of the
    // thread or process to it, which is why the files are looked for below as "strace.*".
    const QString straceFiles = dir.filePath(QStringLiteral("strace"));
    // A sanitizer build's leak check cannot run under ptrace, and ends the
    // program when it tries; the other tests run the program with it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Options already set are kept, and the new one is put behind them after a colon, the
    // separator that this variable uses.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                           QStringLiteral("detect_leaks=0"));
    // The limit of 65536 bytes for each string matters, as strace cuts long data after a few bytes
    // by default, and the comparison would then miss the rest. Strace ends with the exit status of
    // the program it ran, so the check below is on the host's status.
    const HostRun run = RunProgram(
        QStringLiteral("strace"),
        {QStringLiteral("-ff"), QStringLiteral("-xx"), QStringLiteral("-s"),
         QStringLiteral("65536"), QStringLiteral("-e"),
         QStringLiteral("trace=connect,read,write,recvfrom,sendto"), QStringLiteral("-o"),
         straceFiles, QStringLiteral(HOST_PATH), QStringLiteral("--modbus-tcp=") + address,
         QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
         QStringLiteral("--poll=register=10:count=2"), QStringLiteral("--poll=coil=3:count=4"),
         QStringLiteral("--cycles=3"), QStringLiteral("--trace-file=") + traceFile},
        environment);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    QFile file(traceFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString hostTrace = QString::fromUtf8(file.readAll());
    SocketBytes traced;
    for (const auto &frame : FramesOf(hostTrace, true)) {
        const QByteArray bytes = QByteArray::fromHex(frame.second.toLatin1());
        (frame.first == QStringLiteral("TX") ? traced.sent : traced.received) += bytes;
    }
    // Three cycles of two polls make at least 6 requests. Each has 12 bytes: 7 of MBAP header and
    // 5 of function, address and count. The check keeps two empty records from passing as equal.
    ASSERT_GE(traced.sent.size(), 6 * 12) << hostTrace.toStdString();

    SocketBytes onSocket;
    // One file is written for each thread, and only the one that used the connection gives any
    // sent bytes. The others come back empty and are skipped.
    for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("strace.*")})) {
        const SocketBytes bytes = BytesOnSocketTo(dir.filePath(name), port);
        if (!bytes.sent.isEmpty())
            onSocket = bytes;
    }
    // The bytes are compared as hex text so that a failure prints something readable instead of
    // raw binary data.
    EXPECT_EQ(onSocket.sent.toHex(' ').toStdString(), traced.sent.toHex(' ').toStdString());
    EXPECT_EQ(onSocket.received.toHex(' ').toStdString(), traced.received.toHex(' ').toStdString());
    // The length of 6 counts the unit and the 5 bytes of the request, but not the header before
    // them. Unlike the frames on a serial line, this one has no CRC at the end.
    EXPECT_TRUE(hostTrace.contains(QStringLiteral(
        "TX 00 02 00 00 00 06 01 03 00 0A 00 02 | transaction 2, length 6, unit 1: station 1 "
        "read holding registers 10..11")))
        << hostTrace.toStdString();
    // In an exception reply the function has its highest bit set, so function 03 comes back as 83,
    // followed by the exception code 02.
    EXPECT_TRUE(hostTrace.contains(QStringLiteral(" 01 83 02 | transaction ")))
        << hostTrace.toStdString();
}

TEST_F(Program, TraceMarksATimeOut)
{
    const QString pty = startSimulator({QStringLiteral("--fault=silent")});
    ASSERT_FALSE(pty.isEmpty());
    // The read names the polled variable by its derived name, QW0 for register 0. As no station
    // answers, this read fails and ends the run with status 1. With --trace instead of
    // --trace-file, the frames are looked for on standard error.
    const HostRun run = RunHost({QStringLiteral("--device=") + pty,
                                 QStringLiteral("--driver=") + QStringLiteral(DRIVER_PATH),
                                 QStringLiteral("--poll=register=0"), QStringLiteral("--read=QW0"),
                                 QStringLiteral("--trace")});
    EXPECT_EQ(run.exitCode, 1);
    // The time-out has to stand on the line directly after the request it belongs to. Its length
    // in milliseconds is left open because it is a measured time.
    EXPECT_TRUE(run.err.contains(QRegularExpression(
        QStringLiteral("\\d+ TX 01 03 00 00 00 01 84 0A \\| station 1 read holding registers "
                       "0..0, CRC ok\n +\\d+ -- \\| time-out: nothing in \\d+\\.\\d ms\n"))))
        << run.err.toStdString();
}

TEST_F(Program, DemoPollsTheSimulatorInAllAreas)
{
    // Neither settings nor a line is given, only the path of the simulator, and the fixture's own
    // simulator is not started. The data checked below therefore comes from the host's own demo.
    const HostRun run =
        RunHost({QStringLiteral("--plcsim"), QStringLiteral(PLCSIM_PATH),
                 QStringLiteral("--driver"), QStringLiteral(DRIVER_PATH),
                 QStringLiteral("--cycles"), QStringLiteral("2"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    // The second cycle's object is used, and every one of its variables must have the good status
    // 1.
    const QJsonObject variables = QJsonDocument::fromJson(lines.last().toUtf8())
                                      .object()
                                      .value(QStringLiteral("variables"))
                                      .toObject();
    // The number of variables belongs to the demo's own list and has to follow a change there.
    EXPECT_EQ(variables.size(), 10);
    for (auto it = variables.begin(); it != variables.end(); ++it)
        EXPECT_EQ(it.value().toObject().value(QStringLiteral("status")).toInt(), 1)
            << it.key().toStdString();
}

} // namespace
