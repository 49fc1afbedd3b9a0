/*
 * Turns the program's arguments into a checked CommandLine, and that together with an optional
 * settings file into the configuration the program runs with. One table of options drives the
 * parser, the help text and the handling of each value, so the three agree. ParseCommandLine comes
 * first and checks whatever can be judged from the arguments alone; SettingsOf then loads the
 * file, lays link, line, station and times over it and adds the --poll variables, in an order that
 * later steps rely on. Functions that can fail return false with a message in *error. Where option
 * and file both give a setting, one of them wins and a warning tells which.
 */
#include "CommandLine.h"
#include "Settings.h"
#ifdef VANTRELL_WITH_MQTT
#include "northbound/NorthboundSettings.h"
#endif
#include "SettingsKeys.h"
#include "vantrell.h"

#include <QCommandLineParser>
#include <QJsonObject>

namespace host {

namespace {

// Takes the place of the first line of Qt's help text in CommandLineHelp.
const char *const UsageLine = "Usage: vantrell-host [SETTINGS.json] [OPTIONS]";

const char *const Description =
    "Loads the Vantrell driver library, polls the PLC variables of the settings\n"
    "file (or of --poll) over a serial line or TCP, and shows their values and\n"
    "statuses. Without a settings file or a link option it runs the demo: it\n"
    "starts the simulated PLC vantrell-plcsim on a pseudo-terminal and polls\n"
    "variables in all six areas.";

// The whole text must be a decimal number: "10x", "0", "-3" and a number too large for 64 bits are
// refused. *value is written even then, so a caller must not use it after false.
bool PositiveNumber(const QString &text, qint64 *value, QString *error)
{
    bool ok = false;
    *value = text.toLongLong(&ok);
    if (ok && *value > 0)
        return true;
    *error = QStringLiteral("'%1' is not a positive number").arg(text);
    return false;
}

// Both bounds are allowed values. As in PositiveNumber, *value is overwritten on failure too,
// which is harmless because ParseCommandLine gives up at the first bad option.
bool RangedNumber(const QString &text, qint32 low, qint32 high, qint32 *value, QString *error)
{
    bool ok = false;
    *value = text.toInt(&ok);
    if (ok && *value >= low && *value <= high)
        return true;
    *error = QStringLiteral("'%1' is not a number %2..%3").arg(text).arg(low).arg(high);
    return false;
}

// One of the words; *index is its position.
bool Choice(const QString &text, const QStringList &words, qint32 *index, QString *error)
{
    *index = static_cast<qint32>(words.indexOf(text));
    // The comparison is exact, capitals included. An unknown word leaves *index at -1.
    if (*index >= 0)
        return true;
    *error = QStringLiteral("'%1' is not one of %2").arg(text, words.join(QStringLiteral(", ")));
    return false;
}

// HOST:PORT, or HOST alone where a default port is given (port > 0).
bool HostAndPort(const QString &text, quint16 defaultPort, QString *host, quint16 *port,
                 QString *error)
{
    // The last colon separates the port: "plc:1502" gives colon = 3, host "plc" and port 1502.
    const qint32 colon = static_cast<qint32>(text.lastIndexOf(QLatin1Char(':')));
    // Keeps the default port when the text has no colon, since RangedNumber is not called then.
    qint32 number = defaultPort;
    QString problem;
    // Without a colon the text needs a default port to go with it; with one, colon > 0 refuses an
    // empty host such as ":502".
    const bool ok =
        colon < 0 ? defaultPort > 0 && !text.isEmpty()
                  : colon > 0 && RangedNumber(text.mid(colon + 1), 1, 65535, &number, &problem);
    // RangedNumber's message is dropped in favour of one that shows the expected form. On this
    // path *host and *port are left untouched.
    if (!ok) {
        *error = defaultPort > 0
                     ? QStringLiteral("expected HOST[:PORT] (port 1..65535), not '%1'").arg(text)
                     : QStringLiteral("expected HOST:PORT (port 1..65535), not '%1'").arg(text);
        return false;
    }
    *host = colon < 0 ? text : text.left(colon);
    *port = static_cast<quint16>(number);
    return true;
}

// The port registered for Modbus TCP. It is passed both when --modbus-tcp is checked and when
// ApplyLink splits the text, and the two must agree.
constexpr quint16 ModbusTcpPort = 502;

using Apply = bool (*)(const QString &value, CommandLine *line, QString *error);

// One option: its name, the name of its value (none for a switch), its help,
// what it does; a repeatable option applies every value given, any other
// its last one.
struct OptionEntry {
    // Without the leading dashes; it is also the key under which the parser is asked for the
    // values.
    const char *name;
    // Null marks a switch: the parser then accepts no value, and apply is called once with an
    // empty text.
    const char *valueName;
    const char *help;
    // Returns false with the reason in *error, without the option's name: ParseCommandLine puts
    // "--name: " in front. The lambdas capture nothing, which is what lets them convert to this
    // plain function pointer.
    Apply apply;
    bool repeatable;
};

// An option added here is parsed, listed in the help and recognised by TakesAnOption without
// further changes. Options are applied in the order of this table, not of the command line, so an
// entry must not depend on another one; checks across options belong after the loop in
// ParseCommandLine. The switches return the value of their assignment, which is true.
const OptionEntry OptionTable[] = {
    {"cycles", "N", "Stop after N completed poll cycles.",
     [](const QString &v, CommandLine *l, QString *e) { return PositiveNumber(v, &l->cycles, e); },
     false},
    {"seconds", "S", "Stop after S seconds.",
     [](const QString &v, CommandLine *l, QString *e) { return PositiveNumber(v, &l->seconds, e); },
     false},
    {"json", nullptr, "One JSON object per poll cycle on stdout (for scripts).",
     [](const QString &, CommandLine *l, QString *) { return l->json = true; }, false},
    {"layout", "auto|registers",
     "How the table shows a variable of several values. auto (the default): one row per "
     "register (or per row of registers, each labelled with its Modbus number) above 8 values "
     "or where the values do not fit the width, else all on the variable's row; registers: "
     "always one row per register or row of registers.",
     [](const QString &v, CommandLine *l, QString *e) {
         qint32 index = 0;
         if (!Choice(v, {QStringLiteral("auto"), QStringLiteral("registers")}, &index, e))
             return false;
         // "registers" is the second word, index 1; "auto" gives false.
         l->registerLayout = index == 1;
         return true;
     },
     false},
    {"write", "NAME=VALUE",
     "Write a variable, named or given as --poll takes it; several units comma-separated, bits "
     "also as on/off or true/false, e.g. --write Setpoints=0x10,-5, --write "
     "register=10:base=1=1234, --write coil=20:count=4=1,0,on,off; repeatable.",
     [](const QString &v, CommandLine *l, QString *e) {
         // Only the '=' is checked here. What the value may be depends on the variable, which is
         // not known yet, and the variable itself may contain '=' as in register=10:base=1=1234.
         if (!v.contains(QLatin1Char('='))) {
             *e = QStringLiteral("expected NAME=VALUE, not '%1'").arg(v);
             return false;
         }
         l->writes.append(v);
         return true;
     },
     true},
    {"verify", nullptr,
     "Read each --write (and each write from the page of --web-write) back from the PLC once "
     "the PLC confirmed it, and compare: the write is done only when the PLC holds what was "
     "written.",
     [](const QString &, CommandLine *l, QString *) { return l->verify = true; }, false},
    {"read", "NAME", "One-shot read of a variable, shown when done; repeatable.",
     [](const QString &v, CommandLine *l, QString *) {
         l->reads.append(v);
         return true;
     },
     true},
    {"poll", "VARIABLE",
     "Poll a variable given on the command line, e.g. QW:register=10:count=4 (see below); "
     "repeatable.",
     [](const QString &v, CommandLine *l, QString *) {
         // Kept as text, because PollVariable needs the finished configuration to read it;
         // SettingsOf does that.
         l->polls.append(v);
         return true;
     },
     true},
    {"device", "PATH", "Serial device, e.g. /dev/ttyUSB0 (instead of the settings' link).",
     [](const QString &v, CommandLine *l, QString *) {
         l->device = v;
         return true;
     },
     false},
    {"tcp", "HOST:PORT",
     "Device server carrying RTU frames over TCP (instead of the settings' "
     "link).",
     [](const QString &v, CommandLine *l, QString *e) {
         // The host and port are split off only to check them. The text itself is kept, and
         // ApplyLink splits it again.
         QString host;
         quint16 port = 0;
         if (!HostAndPort(v, 0, &host, &port, e))
             return false;
         l->tcp = v;
         return true;
     },
     false},
    {"modbus-tcp", "HOST[:PORT]",
     "Modbus TCP server or gateway, port 502 by default (instead of the settings' link); "
     "the station is the unit id.",
     [](const QString &v, CommandLine *l, QString *e) {
         // Same check as for --tcp, but a missing port is accepted and means 502.
         QString host;
         quint16 port = 0;
         if (!HostAndPort(v, ModbusTcpPort, &host, &port, e))
             return false;
         l->modbusTcp = v;
         return true;
     },
     false},
    {"unit", "N",
     "Modbus TCP unit id 0..255 (instead of --station): 1..247 address a station behind a "
     "gateway, 0 or 255 a device that wants them.",
     [](const QString &v, CommandLine *l, QString *e) {
         // The full range of a unit id is accepted here; ApplyUnit decides what a number outside
         // 1..247 means.
         return RangedNumber(v, 0, 255, &l->unit, e);
     },
     false},
    {"baud", "B", "Baud rate of the line.",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 50, 4000000, &l->baud, e);
     },
     false},
    {"parity", "none|even|odd", "Parity of the line.",
     [](const QString &v, CommandLine *l, QString *e) {
         qint32 index = 0;
         if (!Choice(v, {QStringLiteral("none"), QStringLiteral("even"), QStringLiteral("odd")},
                     &index, e))
             return false;
         // The index picks the letter, so the words above must stay in the order of "NEO": "even"
         // is index 1 and gives 'E'.
         l->parity = "NEO"[index];
         return true;
     },
     false},
    {"data-bits", "5..8", "Data bits of the line.",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 5, 8, &l->dataBits, e);
     },
     false},
    {"stop-bits", "1|2", "Stop bits of the line.",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 1, 2, &l->stopBits, e);
     },
     false},
    {"station", "N",
     "Station (slave address) 1..247, or 0 to broadcast the --write values to every station "
     "(nobody answers a broadcast: the writes are sent, not confirmed).",
     [](const QString &v, CommandLine *l, QString *e) {
         // 0 is accepted as the broadcast address; ParseCommandLine then lets BroadcastOnly check
         // that the other options fit it.
         return RangedNumber(v, 0, 247, &l->station, e);
     },
     false},
    {"timeout", "MS", "How long a reply is waited for.",
     [](const QString &v, CommandLine *l, QString *e) {
         // Starts at 1, so 0 is free to mean "not given" when ApplyTimes looks at it.
         return RangedNumber(v, 1, 60000, &l->timeoutMs, e);
     },
     false},
    {"retries", "N", "Retries of a request before it is given up.",
     [](const QString &v, CommandLine *l, QString *e) {
         // 0 is a real choice here, no retries, so only a negative number can mean "not given".
         // The same goes for --poll-interval.
         return RangedNumber(v, 0, 100, &l->retries, e);
     },
     false},
    {"poll-interval", "MS", "Period of the poll cycle (0: back to back).",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 0, 60000, &l->pollIntervalMs, e);
     },
     false},
    {"rs485", "off|kernel|rts", "Direction control of an RS-485 line.",
     [](const QString &v, CommandLine *l, QString *e) {
         // The index goes straight into rs485Mode, and ApplyTimes casts it to Rs485Settings::Mode:
         // the order of the words has to match that enumeration.
         return Choice(v, {QStringLiteral("off"), QStringLiteral("kernel"), QStringLiteral("rts")},
                       &l->rs485Mode, e);
     },
     false},
    {"rs485-rts", "high|low", "RTS level while sending (with --rs485).",
     [](const QString &v, CommandLine *l, QString *e) {
         qint32 index = 0;
         if (!Choice(v, {QStringLiteral("high"), QStringLiteral("low")}, &index, e))
             return false;
         // Three states in one number: 1 is high, 0 is low, and a negative value means the option
         // was not given.
         l->rs485RtsHigh = index == 0 ? 1 : 0;
         return true;
     },
     false},
    {"rs485-delay-before", "MS", "Delay between RTS and the frame (with --rs485).",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 0, 1000, &l->rs485DelayBeforeMs, e);
     },
     false},
    {"rs485-delay-after", "MS", "Delay between the frame's end and RTS (with --rs485).",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 0, 1000, &l->rs485DelayAfterMs, e);
     },
     false},
    {"scan", nullptr,
     "Search the line for its stations: every station of --scan-stations at every baud rate "
     "and parity of --scan-bauds and --scan-parities, one short probe each (a read of holding "
     "register 0; a value or an exception is an answer), stopping at the first answer unless "
     "--scan-all. On Modbus TCP the stations are unit ids.",
     [](const QString &, CommandLine *l, QString *) { return l->scan = true; }, false},
    {"scan-stations", "LIST",
     "Stations to probe, e.g. 1:247 (the default; Modbus TCP: 0:255) or 1,5,10:20.",
     [](const QString &v, CommandLine *l, QString *) {
         // The list is stored unread; nothing in this file checks its form. --scan-bauds and
         // --scan-parities are treated alike.
         l->scanStations = v;
         return true;
     },
     false},
    {"scan-bauds", "LIST",
     "Baud rates to probe (default: --baud if given, else 9600,19200,38400,57600,115200).",
     [](const QString &v, CommandLine *l, QString *) {
         l->scanBauds = v;
         return true;
     },
     false},
    {"scan-parities", "LIST", "Parities to probe (default: --parity if given, else even,none,odd).",
     [](const QString &v, CommandLine *l, QString *) {
         l->scanParities = v;
         return true;
     },
     false},
    {"scan-timeout", "MS",
     "Time a station has to begin its answer to a probe (default: the request's time at the "
     "baud rate and 20 ms).",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 1, 60000, &l->scanTimeoutMs, e);
     },
     false},
    {"scan-all", nullptr, "Search every combination instead of stopping at the first answer.",
     [](const QString &, CommandLine *l, QString *) { return l->scanAll = true; }, false},
    {"trace", nullptr, "Trace every frame on stderr: time in us, direction, bytes, what they say.",
     [](const QString &, CommandLine *l, QString *) { return l->trace = true; }, false},
    {"trace-file", "PATH", "Write the frame trace to PATH instead.",
     [](const QString &v, CommandLine *l, QString *) {
         l->traceFile = v;
         return true;
     },
     false},
    {"mqtt", "URL",
     "Publish to the MQTT broker at URL (mqtt://HOST[:PORT], mqtts://HOST[:PORT]): Sparkplug B "
     "or JSON topics, writes back from the variables of mqtt.writable; the password comes from "
     "the settings file or VANTRELL_MQTT_PASSWORD (see below).",
     [](const QString &v, CommandLine *l, QString *) {
         // The URL is stored as it stands and not checked here, as is the address of --web.
         l->mqtt = v;
         return true;
     },
     false},
    {"web", "[ADDRESS:]PORT",
     "Serve a live page of the line on PORT (on 127.0.0.1 unless ADDRESS is given; 0: any "
     "free port), beside the table or --json: values, station health, the frame trace, "
     "trends.",
     [](const QString &v, CommandLine *l, QString *) {
         l->web = v;
         return true;
     },
     false},
    {"web-write", nullptr,
     "Let the page write variables; each write needs the token printed at the start.",
     [](const QString &, CommandLine *l, QString *) { return l->webWrite = true; }, false},
    {"driver", "PATH", "Driver library, instead of the settings' driver.",
     [](const QString &v, CommandLine *l, QString *) {
         l->driverPath = v;
         return true;
     },
     false},
    {"plcsim", "PATH", "Simulator for the demo (default: beside the program or in the build tree).",
     [](const QString &v, CommandLine *l, QString *) {
         l->plcsimPath = v;
         return true;
     },
     false},
};

// For the char literals of the tables; their texts are plain ASCII, which Latin-1 reads unchanged.
QString Latin(const char *text)
{
    return QString::fromLatin1(text);
}

// Shared by ParseCommandLine and CommandLineHelp, so the help lists exactly the options that
// parsing accepts.
void Describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(Latin(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("SETTINGS.json"),
                                 QStringLiteral("Settings and variables (keys below)."));
    for (const OptionEntry &entry : OptionTable) {
        // The settings key an option gives too says its values and default.
        const QString note = KeyNoteOfOption(Latin(entry.name));
        QCommandLineOption option(Latin(entry.name), note.isEmpty() ? Latin(entry.help)
                                                                    : QStringLiteral("%1 (%2)").arg(
                                                                          Latin(entry.help), note));
        // An option without a value name is a switch to Qt, which then does not take the next
        // argument as its value.
        if (entry.valueName != nullptr)
            option.setValueName(Latin(entry.valueName));
        parser.addOption(option);
    }
}

// The numbers of each Modbus table that the driver reaches, a line each.
QString ReachLines()
{
    QString reach;
    // The width of -14 pads the table's key on the right to 14 characters, so that the numbers
    // line up below each other in the help.
    for (ModbusTable table : {ModbusTable::Coil, ModbusTable::DiscreteInput,
                              ModbusTable::InputRegister, ModbusTable::HoldingRegister})
        reach += QStringLiteral("  %1: %2\n").arg(TableKey(table), -14).arg(ReachText(table, 0));
    return reach;
}

QString Epilogue()
{
    // %1 takes the lines of ReachLines and %2 the settings reference. Both are given in one call
    // of arg(), so a percent sign in the inserted texts is not taken for a placeholder. The
    // literal itself must not gain another percent sign followed by a digit, which arg() would
    // count as one.
    return QStringLiteral(
               "\n"
               "Variables (in the settings file, or --poll [AREA:]KEY=VALUE[:KEY=VALUE...]):\n"
               "  an area IX QX MX IW QW MW with the driver's address text (address=): a bit\n"
               "  area takes byte.bit, a word area an even byte offset (word n is 2n); or a\n"
               "  Modbus number as the PLC's manual gives it, with base=1 for a manual that\n"
               "  counts from 1. The numbers the driver reaches (base 0):\n"
               "%1"
               "  Other keys: name, count (bits or registers), station (its own: with\n"
               "  multiStation, which station= turns on when there is no settings file),\n"
               "  format, order. E.g. --poll QW:register=10:count=4,\n"
               "  --poll coil=5:base=1, --poll IW:address=4:format=signed,\n"
               "  --poll register=3000:format=float32:order=CDAB.\n"
               "Formats: dec, signed, hex, bin for 16-bit words; int32, uint32, float32\n"
               "  take two registers a value (count 2 each, the default) with order ABCD\n"
               "  (the default: first register high), CDAB (registers swapped), BADC (bytes\n"
               "  swapped) or DCBA; --write takes the same values. bin puts the most\n"
               "  significant bit first: a word bit 15..0, a bit area its last bit..first\n"
               "  (so 8 bits from n.0 read as byte n in binary).\n"
               "A failed exchange shows why: \"exception 02 illegal data address\" (the PLC\n"
               "  refused), \"reply from another station (N)\", \"bad CRC\", \"garbled reply\n"
               "  (bad CRC): check baud and parity\" (a CRC error), \"reply of N\n"
               "  bytes, M expected\", \"no reply \u2014 check baud, parity, station,\n"
               "  wiring\".\n"
               "The table's header counts cycles, exchanges, retries, failures, skipped\n"
               "  requests and exception replies, with cycles, exchanges and failures a\n"
               "  second over the last five seconds (none in the first second): \"cycles\n"
               "  120 (9.8/s)  exchanges 480 (39.2/s) ... failures 3 (0.2/s)\". At the end\n"
               "  the same line with the rates over the whole run, and a summary per\n"
               "  station: frames sent and received, the requests lost (no reply, a late\n"
               "  or an unusable one) and the loss, and the exception replies apart (the\n"
               "  PLC answered, refusing the request) with the last one's code.\n"
               "The web view (--web) serves, read-only unless --web-write:\n"
               "  /                       the page (everything it loads comes from here)\n"
               "  GET /api/events         server-sent events: a snapshot, then deltas\n"
               "                          (values, health, counters, trace lines)\n"
               "  GET /api/snapshot       JSON: every variable with value, status,\n"
               "                          quality and last good read; stations; counters;\n"
               "                          the last trace lines\n"
               "  GET /api/history?name=NAME  a variable's trend samples [ms, value]\n"
               "  GET /api/trace?after=N&limit=M  the trace lines after line N\n"
               "  POST /api/write         {\"name\": NAME, \"value\": TEXT} with the header\n"
               "                          X-Vantrell-Token: the token printed at the start\n"
               "With --write or --read and neither --cycles nor --seconds, the program ends\n"
               "once they are done; otherwise it runs until the limit or Ctrl-C. SIGINT,\n"
               "SIGTERM and SIGHUP end it in order, with its summary, within a second\n"
               "(SIGHUP does not reload the settings: the terminal or session that ran it\n"
               "has gone, and the variables are given to the driver once); a second\n"
               "stop signal ends it at once. Options\n"
               "that give the link, its line or the station replace the settings file's;\n"
               "where the file gives one of the other settings too, the file's wins. A\n"
               "warning says either.\n"
               "\n"
               "Settings file (JSON; every key is checked, absent keys take the default):\n"
               "%2"
               "\n"
               "Examples:\n"
               "  First contact on a USB RS-485 adapter, three cycles with the frames:\n"
               "    vantrell-host --device /dev/ttyUSB0 --baud 19200 --parity even \\\n"
               "        --station 1 --poll register=1:count=4:base=1 --trace --cycles 3\n"
               "  Station 17 behind a Modbus TCP gateway, and a device that wants unit 255:\n"
               "    vantrell-host --modbus-tcp 10.0.0.5 --unit 17 --poll inputRegister=0:count=8\n"
               "    vantrell-host --modbus-tcp 10.0.0.6:1502 --unit 255 --poll register=0\n"
               "  RS-485 on a UART whose transceiver the kernel switches by RTS:\n"
               "    vantrell-host --device /dev/ttyS1 --rs485 kernel --rs485-delay-after 1 \\\n"
               "        --poll coil=0:count=16\n"
               "  A 32-bit float in two registers, the registers swapped:\n"
               "    vantrell-host --device /dev/ttyUSB0 --poll "
               "register=100:format=float32:order=cdab\n"
               "  Search a line for its station, baud rate and parity:\n"
               "    vantrell-host --device /dev/ttyUSB0 --scan\n"
               "  A write that the PLC confirmed and that reads back as written:\n"
               "    vantrell-host --device /dev/ttyUSB0 --write register=10:base=1=1234 --verify\n"
               "  The same value to every station at once (a broadcast: none answers):\n"
               "    vantrell-host --device /dev/ttyUSB0 --station 0 --write "
               "register=10:base=1=1234\n"
               "\n"
               "A peer that never stops sending is a fault of the line (\"line flooded: N\n"
               "  bytes in M ms\"): the link is closed and opened again after a back-off.\n"
               "\n"
               "Exit status:\n"
               "  0 done; 1 a write or read failed, or the simulator did not start; 2 bad\n"
               "  command line, settings or variable name; 3 driver library not loadable;\n"
               "  4 port or connection cannot be opened; 5 the output or the trace could\n"
               "  not be written (full disk, closed pipe, deleted trace file: said once on\n"
               "  stderr); 6 the line did not stop within 0.7 s of the end (a connection\n"
               "  attempt or a write that does not return: the message names it); 7 a\n"
               "  run that ended at --cycles or --seconds left a variable never read (the\n"
               "  message names them).\n")
        .arg(ReachLines(), SettingsReference());
}

// Qt's own messages ("Unknown option 'x'.") in the style of the others.
QString ParserError(const QCommandLineParser &parser)
{
    // "Unknown option 'x'." becomes "unknown option 'x' (see --help)": the full stop goes, and the
    // first letter is made small.
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.left(1).toLower() + text.mid(1) + QStringLiteral(" (see --help)");
}

// "--device --scan" gives --device the value "--scan": a value that is one of
// the options is taken for the value that was forgotten.
bool TakesAnOption(const QString &value)
{
    // A single dash does not count, so a value such as -5 passes and is left to the option's own
    // check.
    if (!value.startsWith(QLatin1String("--")))
        return false;
    // Cuts at the first '=', so "--baud=9600" is recognised as the option baud. A text with two
    // dashes that names no option is accepted as a value.
    const QString name = value.mid(2).section(QLatin1Char('='), 0, 0);
    for (const OptionEntry &entry : OptionTable) {
        if (name == QLatin1String(entry.name))
            return true;
    }
    // These two are added by Describe and have no entry in OptionTable.
    return name == QLatin1String("help") || name == QLatin1String("version");
}

// A setting of the command line that the file gives too: the file's wins, and
// a warning says so.
bool FileGives(const QStringList &given, const char *key, const QString &option,
               QStringList *warnings)
{
    // given holds the keys found in the file, nested ones with a dot as in "link.rs485". A result
    // of true tells the caller to leave the configuration as it is.
    if (!given.contains(QLatin1String(key)))
        return false;
    warnings->append(QStringLiteral("%1 is not used: the settings file's %2 wins")
                         .arg(option, QLatin1String(key)));
    return true;
}

// A link or line setting of the command line that replaces the file's.
void Replaces(const QStringList &given, const char *key, const QString &option,
              QStringList *warnings)
{
    // Only writes the warning; the caller does the replacing, whether or not the file had the key.
    if (given.contains(QLatin1String(key)))
        warnings->append(
            QStringLiteral("%1 replaces the settings file's %2").arg(option, QLatin1String(key)));
}

// The link of the command line instead of the file's (what those options
// are for: the file's variables on another port).
void ApplyLink(const CommandLine &line, HostConfig *config)
{
    // The error text is ignored because the same texts passed HostAndPort with the same default
    // port when their options were applied.
    QString unused;
    // ParseCommandLine refuses more than one link option, so the order of these branches decides
    // nothing. With none given, the file's link stays.
    if (!line.device.isEmpty()) {
        config->linkType = LinkType::Serial;
        // Only the device changes: the line settings that the file gives a serial link stay in
        // force until ApplyLine lays options over them.
        config->serial.device = line.device;
    } else if (!line.tcp.isEmpty()) {
        config->linkType = LinkType::Tcp;
        HostAndPort(line.tcp, 0, &config->tcp.host, &config->tcp.port, &unused);
    } else if (!line.modbusTcp.isEmpty()) {
        config->linkType = LinkType::ModbusTcp;
        HostAndPort(line.modbusTcp, ModbusTcpPort, &config->tcp.host, &config->tcp.port, &unused);
    }
}

// The line's character format and the station of the command line over the
// file's.
void ApplyLine(const CommandLine &line, const QStringList &given, HostConfig *config,
               QStringList *warnings)
{
    // Chosen by the type of the link, so ApplyLink must have run before. With a file for TCP and
    // --device on the command line, --baud has to reach the serial line's settings.
    LineSettings &settings =
        config->linkType == LinkType::Serial ? config->serial.line : config->tcp.line;
    const struct {
        qint32 value;
        const char *key;
        const char *option;
        qint32 *target;
    } numbers[] = {{line.baud, "link.baud", "--baud", &settings.baud},
                   {line.dataBits, "link.dataBits", "--data-bits", &settings.dataBits},
                   {line.stopBits, "link.stopBits", "--stop-bits", &settings.stopBits}};
    for (const auto &number : numbers) {
        // Only a positive number was given by an option. The ranges of the three options start
        // above 0, so no real value is lost.
        if (number.value > 0) {
            Replaces(given, number.key, Latin(number.option), warnings);
            *number.target = number.value;
        }
    }
    // The letter N, E or O when --parity was given, otherwise 0.
    if (line.parity != 0) {
        Replaces(given, "link.parity", QStringLiteral("--parity"), warnings);
        settings.parity = line.parity;
    }
}

// Sets the station for the whole configuration, for --station as well as for --unit within 1..247;
// option is the name that the warning shows.
void ApplyStation(qint32 station, const QStringList &given, const QString &option,
                  HostConfig *config, QStringList *warnings)
{
    Replaces(given, "station", option, warnings);
    config->station = station;
    // A variable that names its own station keeps it. With --station 5, a variable without a
    // station moves to 5, while one with station 3 stays at 3.
    for (VariableConfig &variable : config->variables) {
        if (!variable.stationGiven)
            variable.station = station;
    }
}

// --unit: a station behind a gateway, or the one unit id of a device that
// answers 0 or 255, which are no station of a serial line.
bool ApplyUnit(const CommandLine &line, const QStringList &given, HostConfig *config,
               QStringList *warnings, QString *error)
{
    // Negative means that --unit was not given.
    if (line.unit < 0)
        return true;
    // Looks at the link after ApplyLink, so a file with a serial link passes when --modbus-tcp
    // replaces it.
    if (config->linkType != LinkType::ModbusTcp) {
        *error = QStringLiteral("--unit: a Modbus TCP unit id (with --modbus-tcp or a modbustcp "
                                "link); on this link give --station");
        return false;
    }
    // In this range the unit id is simply a station, and everything goes the way of --station, its
    // warning included.
    if (line.unit >= 1 && line.unit <= 247) {
        ApplyStation(line.unit, given, QStringLiteral("--unit"), config, warnings);
        return true;
    }
    // What is left is 0 and 248..255. Such a number goes on every request, which contradicts
    // variables that have stations of their own.
    if (config->multiStation) {
        *error = QStringLiteral("--unit %1: one unit id for every request, which multiStation "
                                "cannot have (give the stations 1..247)")
                     .arg(line.unit);
        return false;
    }
    Replaces(given, "link.unit", QStringLiteral("--unit"), warnings);
    // Set only on this path. AdmitOwnStations later takes a value of 0 or more as the sign that
    // one unit id serves all requests.
    config->tcp.unit = line.unit;
    return true;
}

// The settings of the command line that the file may give too.
bool ApplyTimes(const CommandLine &line, const QStringList &given, HostConfig *config,
                QStringList *warnings, QString *error)
{
    // Here -1 stands for "not given", because 0 is a real value for the retries and the interval.
    // The timeout cannot be 0, so anything not positive is turned into -1 first.
    const struct {
        qint32 value;
        const char *key;
        const char *option;
        qint32 *target;
    } numbers[] = {
        {line.timeoutMs > 0 ? line.timeoutMs : -1, "responseTimeoutMs", "--timeout",
         &config->responseTimeoutMs},
        {line.retries, "retryLimit", "--retries", &config->retryLimit},
        {line.pollIntervalMs, "pollIntervalMs", "--poll-interval", &config->pollIntervalMs}};
    for (const auto &number : numbers) {
        // FileGives is asked second on purpose: it writes a warning, which should appear only when
        // the option was used.
        if (number.value >= 0 && !FileGives(given, number.key, Latin(number.option), warnings))
            *number.target = number.value;
    }
    const bool rs485Parts =
        line.rs485RtsHigh >= 0 || line.rs485DelayBeforeMs >= 0 || line.rs485DelayAfterMs >= 0;
    // Checked before the file's keys are looked at: the three details need --rs485 on the command
    // line even when the file has link.rs485.
    if (rs485Parts && line.rs485Mode < 0) {
        *error = QStringLiteral("--rs485-rts, --rs485-delay-before and --rs485-delay-after "
                                "go with --rs485 kernel|rts");
        return false;
    }
    if (line.rs485Mode < 0)
        return true;
    if (config->linkType != LinkType::Serial) {
        *error = QStringLiteral("--rs485: only a serial link has a line direction");
        return false;
    }
    // The file's rs485 wins as a whole: the mode and the details of the command line are all
    // passed over, with one warning that names --rs485.
    if (FileGives(given, "link.rs485", QStringLiteral("--rs485"), warnings))
        return true;
    Rs485Settings &rs485 = config->serial.rs485;
    // Depends on the order of the words in the --rs485 entry of OptionTable.
    rs485.mode = static_cast<Rs485Settings::Mode>(line.rs485Mode);
    // Each detail is replaced only where its option was given; the others keep what the
    // configuration already holds. For the delays 0 is a real value, hence the tests for 0 or
    // more.
    if (line.rs485RtsHigh >= 0)
        rs485.rtsHighOnSend = line.rs485RtsHigh == 1;
    if (line.rs485DelayBeforeMs >= 0)
        rs485.delayBeforeSendMs = line.rs485DelayBeforeMs;
    if (line.rs485DelayAfterMs >= 0)
        rs485.delayAfterSendMs = line.rs485DelayAfterMs;
    return true;
}

// A broadcast is a write that no station answers: there is nothing to
// poll, read or read back from station 0, and no reply to wait for.
bool BroadcastOnly(const CommandLine &line, QString *error)
{
    // The first option in this order that was given is the one named in the message. For --cycles
    // and --seconds a negative number means "not given".
    const struct {
        bool given;
        const char *option;
    } others[] = {{!line.polls.isEmpty(), "--poll"}, {!line.reads.isEmpty(), "--read"},
                  {line.verify, "--verify"},         {line.scan, "--scan"},
                  {line.cycles >= 0, "--cycles"},    {line.seconds >= 0, "--seconds"},
                  {!line.web.isEmpty(), "--web"},    {!line.mqtt.isEmpty(), "--mqtt"}};
    for (const auto &other : others) {
        if (other.given) {
            *error = QStringLiteral("--station 0 is a broadcast, which no station answers: it "
                                    "takes --write only, not %1")
                         .arg(Latin(other.option));
            return false;
        }
    }
    // A broadcast without a value to write would leave the program nothing to do.
    if (line.writes.isEmpty()) {
        *error = QStringLiteral("--station 0 is a broadcast, which no station answers: give "
                                "what to write with --write");
        return false;
    }
    return true;
}

} // namespace

// Fills *line from the arguments, whose first entry is the program's name as Qt expects. After
// false *line may be partly filled and should not be used; *error says why.
bool ParseCommandLine(const QStringList &arguments, CommandLine *line, QString *error)
{
    QCommandLineParser parser;
    Describe(parser);
    // parse() only reports a failure, where Qt's process() would print a message and end the
    // program itself. The caller thus keeps control of the output and the exit status.
    if (!parser.parse(arguments)) {
        *error = ParserError(parser);
        return false;
    }
    // Only noted here. The remaining options are still checked, so --help beside a bad value gives
    // the error and not the help.
    line->help = parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    line->version = parser.isSet(QStringLiteral("version"));
    for (const OptionEntry &entry : OptionTable) {
        const QString name = Latin(entry.name);
        if (!parser.isSet(name))
            continue;
        // A switch gets one empty value so that apply runs once. A repeatable option gets its
        // values in the order given, any other just the last one: after --baud 9600 --baud 19200
        // only 19200 is looked at.
        const QStringList values = entry.valueName == nullptr ? QStringList{QString()}
                                   : entry.repeatable         ? parser.values(name)
                                                              : QStringList{parser.value(name)};
        for (const QString &value : values) {
            QString problem;
            // Comes before apply, because options such as --device accept any text and would
            // quietly keep the name of the next option.
            if (TakesAnOption(value)) {
                *error = QStringLiteral("missing value after '--%1' (it took the option '%2'; "
                                        "see --help)")
                             .arg(name, value);
                return false;
            }
            if (!entry.apply(value, line, &problem)) {
                *error = QStringLiteral("--%1: %2").arg(name, problem);
                return false;
            }
        }
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        *error = QStringLiteral("one settings file only, not also '%1'").arg(positional.at(1));
        return false;
    }
    // Each link that was given counts 1, so a sum above 1 means that they compete.
    const qint32 links = qint32(!line->device.isEmpty()) + qint32(!line->tcp.isEmpty()) +
                         qint32(!line->modbusTcp.isEmpty());
    if (links > 1) {
        *error = QStringLiteral("--device, --tcp and --modbus-tcp: give one link");
        return false;
    }
    // Both options would set the station that the requests go to. Each is negative until given, so
    // 0 counts as given here.
    if (line->unit >= 0 && line->station >= 0) {
        *error = QStringLiteral("--unit and --station: give one (--unit on Modbus TCP)");
        return false;
    }
    if (line->webWrite && line->web.isEmpty()) {
        *error = QStringLiteral("--web-write: only with --web [ADDRESS:]PORT");
        return false;
    }
    // Reading back needs something that writes: a --write, or the page with --web-write.
    if (line->verify && line->writes.isEmpty() && !line->webWrite) {
        *error = QStringLiteral("--verify: only with --write NAME=VALUE or --web-write");
        return false;
    }
    // Empty when no file was named, which is how SettingsOf and AdmitOwnStations recognise a run
    // without one.
    line->settingsPath = positional.value(0);
    // Station 0 has extra conditions. They are checked last, when all the options they concern are
    // in *line.
    return line->station != 0 || BroadcastOnly(*line, error);
}

QString CommandLineHelp()
{
    QCommandLineParser parser;
    Describe(parser);
    QString text = parser.helpText();
    // Replaces everything up to the first line break, that is Qt's own usage line, and leaves the
    // break itself in place.
    text.replace(0, text.indexOf(QLatin1Char('\n')), Latin(UsageLine));
#ifdef VANTRELL_WITH_MQTT
    // NorthboundHelp comes with the MQTT part, whose header is included only in such a build; the
    // other branch says that --mqtt is refused.
    return text + Epilogue() + NorthboundHelp();
#else
    return text + Epilogue() +
           QStringLiteral("\nThis vantrell-host was built without MQTT: --mqtt is refused.\n");
#endif
}

QString CommandLineVersion()
{
    return QStringLiteral("vantrell-host %1\n").arg(Latin(VANTRELL_VERSION_STRING));
}

// Builds the same JSON object that a variable has in the settings file and hands it to
// ReadVariable, so both ways in share one set of checks. "QW:register=10:count=4" becomes area
// "QW", register 10 and count 4. option is the name shown in messages.
bool PollVariable(const QString &given, const HostConfig &config, VariableConfig *variable,
                  QString *error, const QString &option)
{
    const QString where = QStringLiteral("%1 %2").arg(option, given);
    QStringList fields = given.split(QLatin1Char(':'));
    QJsonObject object;
    // Only the first field may lack a '=', and it is then the area. Splitting gives at least one
    // field even for an empty text, so first() has something to return.
    if (!fields.first().contains(QLatin1Char('=')))
        object.insert(QStringLiteral("area"), fields.takeFirst());
    for (const QString &field : fields) {
        const qint32 equals = static_cast<qint32>(field.indexOf(QLatin1Char('=')));
        // -1 means there is no '=' and 0 that the key is empty; both are refused.
        if (equals <= 0) {
            *error = QStringLiteral("%1: '%2' is not KEY=VALUE").arg(where, field);
            return false;
        }
        const QString key = field.left(equals);
        const QString value = field.mid(equals + 1);
        bool number = false;
        const qint64 asNumber = value.toLongLong(&number);
        // Texts stay texts (an address "20" is the driver's text).
        const bool text = key == QLatin1String("name") || key == QLatin1String("address") ||
                          key == QLatin1String("format") || key == QLatin1String("area");
        // A number goes in as a JSON number, and text that is none stays text, such as order=CDAB.
        // A key given twice keeps its last value, since insert() replaces.
        if (text || !number)
            object.insert(key, value);
        else
            object.insert(key, double(asNumber));
    }
    // Without a name the variable is called "poll" while it is being read; the final name needs
    // the area and address, which are settled only after ReadVariable.
    const bool named = object.contains(QStringLiteral("name"));
    if (!named)
        object.insert(QStringLiteral("name"), QStringLiteral("poll"));
    QString problem;
    if (!ReadVariable(object, QString(), config, variable, &problem)) {
        *error = QStringLiteral("%1: %2").arg(where, problem);
        return false;
    }
    // The name becomes the area followed by the address. Two unnamed variables at the same place
    // therefore get the same name, which SettingsOf refuses with the advice to give name=.
    if (!named)
        variable->name = AreaName(variable->area) + variable->address;
    return true;
}

bool SettingsOf(const CommandLine &line, HostConfig *config, QStringList *warnings, QString *error,
                QJsonObject *mqtt)
{
    // The keys that the file gives. Without a file the list stays empty, so no option is reported
    // as replacing or losing to anything.
    QStringList fileKeys;
    if (!line.settingsPath.isEmpty()) {
        if (!LoadConfig(line.settingsPath, config, error, mqtt, &fileKeys))
            return false;
    } else if (!line.quickLink()) {
        *error = QStringLiteral(
            "give a settings file, --device PATH, --tcp HOST:PORT or --modbus-tcp HOST[:PORT]");
        return false;
    }
    QStringList notes;
    // The link comes first because the steps below look at its type: ApplyLine to pick the line
    // settings, ApplyUnit and ApplyTimes to refuse options that do not fit it.
    ApplyLink(line, config);
    ApplyLine(line, fileKeys, config, &notes);
    // 0 passes as well: a broadcast sets station 0 for the configuration and for the variables
    // that have none of their own.
    if (line.station >= 0)
        ApplyStation(line.station, fileKeys, QStringLiteral("--station"), config, &notes);
    if (!ApplyUnit(line, fileKeys, config, &notes, error) ||
        !ApplyTimes(line, fileKeys, config, &notes, error))
        return false;
    // Read after the station and the unit are settled, because PollVariable takes the
    // configuration as it then stands as its context.
    for (const QString &given : line.polls) {
        VariableConfig variable;
        if (!PollVariable(given, *config, &variable, error))
            return false;
        // Compares with the file's variables and with the --poll variables before this one, so
        // each name leads to a single variable.
        for (const VariableConfig &other : config->variables) {
            if (other.name == variable.name) {
                *error = QStringLiteral("--poll %1: a second variable named '%2' (give name=)")
                             .arg(given, variable.name);
                return false;
            }
        }
        config->variables.append(variable);
    }
    // Has to follow the loop above, since it looks at the stations of all variables, those of
    // --poll included.
    if (!AdmitOwnStations(line, config, error))
        return false;
    // Asked of the finished configuration, so that options and --poll variables are taken into
    // account.
    QStringList unused = SettingsWarnings(*config);
    // A --write of a variable written out brings its own variable (SettingsWarnings
    // says "no variables" first).
    if (config->variables.isEmpty() && (!line.writes.isEmpty() || line.scan))
        unused.removeFirst();
    *warnings = notes + unused;
    // *warnings is set just before this, on success alone, with the notes about options ahead of
    // the rest.
    return true;
}

// Turns multiStation on when variables of the command line name stations of their own. With
// --station 1 --poll register=0 --poll register=0:station=2 the second variable differs from the
// configured station and switches it on.
bool AdmitOwnStations(const CommandLine &line, HostConfig *config, QString *error)
{
    // With a settings file this is left to the file's own multiStation, and nothing is changed
    // here.
    if (!line.settingsPath.isEmpty() || config->multiStation)
        return true;
    for (const VariableConfig &variable : config->variables) {
        // A variable that names the configured station itself needs no second one.
        if (!variable.stationGiven || variable.station == config->station)
            continue;
        // One unit id for all requests, as --unit 0 or 255 sets it, leaves no room for another
        // station, so this is an error and not a reason to switch over.
        if (config->linkType == LinkType::ModbusTcp && config->tcp.unit >= 0) {
            *error = QStringLiteral("variable %1: station %2, but --unit %3 goes on every "
                                    "request (give the stations 1..247 as --unit or station=)")
                         .arg(variable.name)
                         .arg(variable.station)
                         .arg(config->tcp.unit);
            return false;
        }
        // One differing station is enough, so the remaining variables need not be looked at.
        config->multiStation = true;
        return true;
    }
    return true;
}

} // namespace host
