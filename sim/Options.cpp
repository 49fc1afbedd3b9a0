/*
 * Turns the command line into an Options value and produces the program's help, version and error
 * texts. One table drives it all: each entry pairs an option's name and help with a small function
 * that checks the value and stores it. The same table sets up the Qt parser for parsing and for
 * the help text, so the two cannot drift apart. ParseOptions parses first, applies the entries in
 * table order, and last checks the rules that span several options. FrameGapMs and framing() then
 * derive settings from the filled Options.
 */
#include "Options.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace plcsim {

namespace {

// Takes the place of the first line that Qt generates for the help, see HelpText.
const char *const UsageLine = "Usage: vantrell-plcsim LINK [OPTIONS]";

const char *const Description =
    "A simulated Modbus PLC (slave) for tests and demos. It ends when the\n"
    "program that started it ends.";

// Plain text that nothing ties to the code it describes: a change to the changing inputs in
// Plc::tick, to the station range or to the exception codes has to be repeated here by hand. The
// leading newline leaves a blank line after Qt's option list.
const char *const Epilogue =
    "\n"
    "Link: exactly one of --pty, --device, --tcp, --modbus-tcp. --tcp carries\n"
    "raw RTU frames (with CRC); --modbus-tcp is a Modbus TCP server (MBAP\n"
    "header; the unit id is the station, 255 the first station). Both serve\n"
    "up to --max-clients clients side by side, each on its own, and print\n"
    "'TCP 127.0.0.1:PORT'; a client that does not read its replies (more than\n"
    "64 KiB waiting) or sends nothing for --idle-timeout is dropped, and the\n"
    "log on stderr says so. --pty prints 'PTY /dev/pts/N'. --baud also sets\n"
    "the frame gap of every serial link.\n"
    "\n"
    "Fault rules (--fault KIND[:every=N][:station=S][:...]):\n"
    "  every=N               every Nth matching request (default 1)\n"
    "  station=S             only requests to station S\n"
    "  silent                no reply, the request is not carried out\n"
    "  bad-crc               the reply's last CRC byte is inverted (not with\n"
    "                        --modbus-tcp, whose frames carry no CRC)\n"
    "  exception[:code=C]    exception reply, code 1..11 (default 4); the\n"
    "                        request is not carried out\n"
    "  late:ms=M             reply after M ms\n"
    "  stray[:at=before|after][:n=K]  K bytes 0xA5 (default 3) before or\n"
    "                        after (default) the reply\n"
    "  pause:ms=M            M ms of silence after the first half of the reply\n"
    "\n"
    "Changing inputs (--changing), every 250 ms on every station: input\n"
    "register 0 counts ticks, 1 counts seconds, 2 runs 0..100..0; discrete\n"
    "inputs 0..7 run a light, discrete input 8 toggles every second.\n"
    "\n"
    "Tables of every station (as the driver maps its areas):\n"
    "  coil   0..65527  (QX from 0, MX from 3000)   hreg  0..7094 (QW from 0, MW from 3000)\n"
    "  input  0..4095   (IX)                        ireg  0..255  (IW)\n"
    "Station 0 writes to every station and is not answered. Descriptor frames:\n"
    "word byte address / 2 is the register (+3000 for MW), MX bit + 3000 the\n"
    "coil; replies have the Modbus RTU shape with CRC.\n"
    "\n"
    "Output lines on stdout: 'PTY PATH' or 'TCP 127.0.0.1:PORT', then 'READY'.\n"
    "Control commands (answers start with OK or ERR; @S picks a station, default\n"
    "the first one listed):\n"
    "  get TABLE ADDR N [@S]        -> OK v1 .. vN (decimal)\n"
    "  set TABLE ADDR V1 [V2..] [@S] -> OK     TABLE: coil input hreg ireg\n"
    "  stats                        -> OK requests=N replies=N bad=N ignored=N\n"
    "                                  silent=N bad-crc=N exception=N late=N\n"
    "                                  stray=N pause=N\n"
    "  quit                         -> OK, then exit\n"
    "\n"
    "Examples:\n"
    "  A PLC on a pseudo-terminal, its inputs changing, for vantrell-host:\n"
    "    vantrell-plcsim --pty --changing\n"
    "  Two stations as a Modbus TCP server on a free port:\n"
    "    vantrell-plcsim --modbus-tcp 0 --stations 1,2\n"
    "  Station 2 silent and every tenth reply with a bad CRC:\n"
    "    vantrell-plcsim --pty --fault silent:station=2 --fault bad-crc:every=10\n"
    "\n"
    "Exit status:\n"
    "  0 on SIGTERM, SIGINT, quit, end of stdin or end of the starting program;\n"
    "  1 when the link cannot be opened; 2 for bad options.\n";

// Splits at commas and keeps the order of first mention, so "2,1,2" gives 2, 1. The order matters
// because Plc takes the first entry as its first station. On failure the list holds the stations
// read so far, so callers must go by the result.
bool ParseStations(const std::string &text, std::vector<int> &stations, std::string &error)
{
    // Drops the default station 1, which would otherwise be served besides the listed ones.
    stations.clear();
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(',', start);
        // For the last item end is npos; the huge length that results is cut by substr to the rest
        // of the text.
        const std::string item = text.substr(start, end - start);
        long station = 0;
        // An empty item, as in "1,,2" or after a trailing comma, fails in ParseInteger. Station 0
        // is refused because it is the broadcast address, which Plc never answers.
        if (!ParseInteger(item, station) || station < 1 || station > 247) {
            error = "'" + item + "' is not a station 1..247";
            return false;
        }
        // A repeated station is dropped without an error. Plc allocates one set of tables per list
        // entry and stores it by station number, so a duplicate would overwrite the first pointer
        // and leak its tables.
        if (std::find(stations.begin(), stations.end(), station) == stations.end())
            stations.push_back(static_cast<int>(station));
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Both bounds are inclusive. The target is written only on success, so a refused value leaves the
// earlier setting in place; the bounds passed in must fit an int for the cast to keep the value.
bool ParseRanged(const std::string &text, long low, long high, int &out, std::string &error)
{
    long value = 0;
    if (!ParseInteger(text, value) || value < low || value > high) {
        error =
            "'" + text + "' is not a number " + std::to_string(low) + ".." + std::to_string(high);
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

using Apply = bool (*)(const std::string &value, Options &options, std::string &error);

// Link options choose the one link; a repeatable option applies each value
// given, any other its last value.
enum class Use { Once, Repeatable, Link };

// One option: its name, the name of its value (none for a switch), its line
// of help, and what it does to the options.
struct OptionEntry {
    const char *name;
    // Null marks a switch: Describe then gives the Qt option no value name, so it takes no value,
    // and ParseOptions calls apply once with an empty string.
    const char *valueName;
    const char *help;
    // Returns false with a message in error to refuse the value; ParseOptions puts the option's
    // name in front, so the message should not repeat it.
    Apply apply;
    Use use;
};

// Returns true so that a table entry can end with it, or chain it after a value check with &&. A
// second link would overwrite the first here; the count in ParseOptions catches that.
bool SetLink(Options &options, LinkKind kind)
{
    options.link = kind;
    return true;
}

// Entries are applied in this order, not in that of the command line, so none may rely on what the
// user typed first. The lambdas capture nothing, which lets them convert to the plain function
// pointer Apply. Defaults named in the help strings are repeated from the initializers in Options
// and must be changed together with them.
const OptionEntry OptionTable[] = {
    {"pty", nullptr, "Create a pseudo-terminal.",
     [](const std::string &, Options &o, std::string &) { return SetLink(o, LinkKind::Pty); },
     Use::Link},
    {"device", "PATH", "Serve a serial device.",
     [](const std::string &v, Options &o, std::string &) {
         o.device = v;
         return SetLink(o, LinkKind::Device);
     },
     Use::Link},
    {"tcp", "PORT", "Raw RTU frames over TCP on 127.0.0.1 (0: a free port).",
     [](const std::string &v, Options &o, std::string &e) {
         // Both TCP kinds share tcpPort, which is enough since only one link may be given. The
         // link is set only after the port has passed.
         return ParseRanged(v, 0, 65535, o.tcpPort, e) && SetLink(o, LinkKind::Tcp);
     },
     Use::Link},
    {"modbus-tcp", "PORT", "Modbus TCP server on 127.0.0.1 (0: a free port).",
     [](const std::string &v, Options &o, std::string &e) {
         return ParseRanged(v, 0, 65535, o.tcpPort, e) && SetLink(o, LinkKind::ModbusTcp);
     },
     Use::Link},
    {"idle-timeout", "SECONDS",
     "Drop a TCP client that sends nothing for this long (default 60; 0: never).",
     [](const std::string &v, Options &o, std::string &e) {
         return ParseRanged(v, 0, 86400, o.idleTimeoutS, e);
     },
     Use::Once},
    {"max-clients", "N", "TCP clients served at once (default 8); more are refused.",
     [](const std::string &v, Options &o, std::string &e) {
         return ParseRanged(v, 1, 1000, o.maxClients, e);
     },
     Use::Once},
    {"baud", "B", "Baud rate (default 9600).",
     [](const std::string &v, Options &o, std::string &e) {
         return ParseRanged(v, 50, 4000000, o.baud, e);
     },
     Use::Once},
    {"parity", "N|E|O", "Parity of a device (default N).",
     [](const std::string &v, Options &o, std::string &e) {
         if (v != "N" && v != "E" && v != "O") {
             e = "'" + v + "' is not one of N, E, O";
             return false;
         }
         o.parity = v[0];
         return true;
     },
     Use::Once},
    {"data", "5..8", "Data bits of a device (default 8).",
     [](const std::string &v, Options &o, std::string &e) {
         return ParseRanged(v, 5, 8, o.dataBits, e);
     },
     Use::Once},
    {"stop", "1|2", "Stop bits of a device (default 1).",
     [](const std::string &v, Options &o, std::string &e) {
         return ParseRanged(v, 1, 2, o.stopBits, e);
     },
     Use::Once},
    {"gap", "MS", "Silence that ends a frame (default 3.5 characters, at least 1.75 ms).",
     [](const std::string &v, Options &o, std::string &e) {
         char *end = nullptr;
         o.gapMs = std::strtod(v.c_str(), &end);
         // Written as !(gap > 0) rather than gap <= 0 so that "nan", which strtod accepts, is
         // refused too; "inf" fails the upper bound. A remainder after the number, as in "5ms",
         // leaves end short of the terminator.
         if (v.empty() || *end != '\0' || !(o.gapMs > 0) || o.gapMs > 10000) {
             e = "'" + v + "' is not milliseconds above 0, at most 10000";
             return false;
         }
         return true;
     },
     Use::Once},
    {"stations", "LIST",
     "Served stations 1..247, e.g. 1 or 1,2,3 (default 1); each has its own "
     "tables.",
     [](const std::string &v, Options &o, std::string &e) {
         return ParseStations(v, o.stations, e);
     },
     Use::Once},
    {"descriptor", nullptr, "Serve packed-descriptor frames instead of Modbus RTU.",
     [](const std::string &, Options &o, std::string &) { return o.descriptor = true; }, Use::Once},
    {"changing", nullptr, "Make inputs change every 250 ms (see below).",
     [](const std::string &, Options &o, std::string &) { return o.changing = true; }, Use::Once},
    {"fault", "RULE", "Apply a fault to chosen requests (see below); repeatable.",
     [](const std::string &v, Options &o, std::string &e) {
         FaultRule rule;
         if (!ParseFault(v, rule, e))
             return false;
         // Each use of the option adds one rule, in the order given on the command line.
         o.faults.push_back(rule);
         return true;
     },
     Use::Repeatable},
    {"control", nullptr, "Line commands on stdin, answers on stdout; ends when stdin closes.",
     [](const std::string &, Options &o, std::string &) { return o.control = true; }, Use::Once},
    {"trace", nullptr,
     "Log each frame received and each reply sent on stderr (RX, TX), and what was not served "
     "(BAD, OTHER, SILENT).",
     [](const std::string &, Options &o, std::string &) { return o.trace = true; }, Use::Once},
};

QString Latin(const char *text)
{
    return QString::fromLatin1(text);
}

// The parser knows every option of the table, and --help and --version.
void Describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(Latin(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const OptionEntry &entry : OptionTable) {
        QCommandLineOption option(Latin(entry.name), Latin(entry.help));
        // Without a value name Qt treats the option as a switch.
        if (entry.valueName != nullptr)
            option.setValueName(Latin(entry.valueName));
        parser.addOption(option);
    }
}

// Runs after every entry has been applied, since it compares settings that different options make.
// The parameter links counts the link options given; options.link alone keeps just the last one
// set and could not show a conflict.
bool CheckCombination(const Options &options, int links, std::string &error)
{
    if (links != 1) {
        error = "give exactly one of --pty, --device PATH, --tcp PORT, --modbus-tcp PORT";
        return false;
    }
    if (options.link != LinkKind::ModbusTcp)
        return true;
    // framing() prefers Mbap over Descriptor, so without this check the switch would be ignored
    // without a word.
    if (options.descriptor) {
        error = "--descriptor: descriptor frames are not carried over --modbus-tcp";
        return false;
    }
    for (const FaultRule &rule : options.faults) {
        if (rule.kind == FaultKind::BadCrc) {
            error = "--fault bad-crc: Modbus TCP frames carry no CRC";
            return false;
        }
    }
    return true;
}

} // namespace

// The link decides first: Modbus TCP implies MBAP whatever descriptor says. Every other link, raw
// TCP included, carries descriptor or RTU frames.
Framing Options::framing() const
{
    return link == LinkKind::ModbusTcp ? Framing::Mbap
           : descriptor                ? Framing::Descriptor
                                       : Framing::Rtu;
}

bool ParseInteger(const std::string &text, long &value)
{
    // strtol would skip a leading space and accept a sign, so both are turned away beforehand;
    // negative numbers are therefore never valid here.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would make a
    // good number fail.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    // The number must reach the end of the text: "0x1F" gives 31, while "12x" fails. The output
    // may have been written even then.
    return errno == 0 && end != nullptr && *end == '\0';
}

bool ParseOptions(const QStringList &arguments, Options &options, std::string &error)
{
    QCommandLineParser parser;
    Describe(parser);
    // parse() only reports a failure, whereas process() would print and exit by itself; this way
    // the caller decides how to end.
    if (!parser.parse(arguments)) {
        // "Unknown option 'x'." in the style of the other messages
        QString text = parser.errorText();
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        error = text.left(1).toLower().toStdString() + text.mid(1).toStdString();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument '" + parser.positionalArguments().first().toStdString() + "'";
        return false;
    }
    // addHelpOption also brings --help-all, so either spelling asks for the help.
    options.help = parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    options.version = parser.isSet(QStringLiteral("version"));
    // Leaves before the values and the link are checked, so --help works without a link. Unknown
    // options and stray arguments have already been refused above.
    if (options.help || options.version)
        return true;
    int links = 0;
    for (const OptionEntry &entry : OptionTable) {
        const QString name = Latin(entry.name);
        if (!parser.isSet(name))
            continue;
        // A switch gets one empty value so that the loop below runs once. A repeatable option
        // passes on all its values; for the others value() returns the last, so "--baud 9600
        // --baud 19200" applies 19200 alone.
        const QStringList values = entry.valueName == nullptr     ? QStringList{QString()}
                                   : entry.use == Use::Repeatable ? parser.values(name)
                                                                  : QStringList{parser.value(name)};
        for (const QString &value : values) {
            if (!entry.apply(value.toStdString(), options, error)) {
                // A bad baud rate then reads "--baud: 'x' is not a number 50..4000000".
                error = "--" + std::string(entry.name) + ": " + error;
                return false;
            }
        }
        // Counts options, not uses: --pty with --tcp 0 makes 2 and is refused, while --tcp given
        // twice makes 1 and its last port counts.
        if (entry.use == Use::Link)
            ++links;
    }
    return CheckCombination(options, links, error);
}

double FrameGapMs(const Options &options)
{
    // A gap given by the user is taken as it is, even below 1.75 ms; the negative default leads to
    // the calculation below.
    if (options.gapMs > 0)
        return options.gapMs;
    // One start bit, the data bits, a parity bit if there is parity, and the stop bits: 10 with
    // the defaults.
    const int bitsPerCharacter =
        1 + options.dataBits + (options.parity == 'N' ? 0 : 1) + options.stopBits;
    // At 9600 baud, 3.5 * 10 * 1000 / 9600 is about 3.65 ms. At 115200 it would be about 0.30 ms,
    // so the floor of 1.75 ms applies; with 10 bits that happens above 20000 baud. ParseOptions
    // admits no rate below 50, which keeps the divisor from being zero.
    return std::max(1.75, 3.5 * bitsPerCharacter * 1000.0 / options.baud);
}

void PrintError(const std::string &message)
{
    // Goes to stderr because stdout carries the announcement, READY and the control answers that a
    // program may read. The message is passed as an argument, so a percent sign in it is printed
    // as it stands.
    std::fprintf(stderr, "vantrell-plcsim: %s\n", message.c_str());
}

std::string HelpText()
{
    QCommandLineParser parser;
    Describe(parser);
    QString text = parser.helpText();
    // Replaces the text up to the first newline and keeps the newline itself, so the rest of Qt's
    // layout follows unchanged.
    text.replace(0, text.indexOf(QLatin1Char('\n')), Latin(UsageLine));
    return text.toStdString() + Epilogue;
}

std::string VersionText()
{
    // The explicit std::string makes the + operators join strings; two plain literals could not be
    // added.
    return std::string("vantrell-plcsim ") + PLCSIM_VERSION + "\n";
}

} // namespace plcsim
