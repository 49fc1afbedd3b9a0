#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace plcsim {

const char *const helpText =
    "Usage: vantrell-plcsim LINK [OPTIONS]\n"
    "A simulated Modbus RTU PLC (slave) for tests and demos.\n"
    "\n"
    "Link (exactly one):\n"
    "  --pty                 create a pseudo-terminal; prints 'PTY /dev/pts/N'\n"
    "  --device PATH         serve a serial device\n"
    "  --tcp PORT            raw RTU frames over TCP on 127.0.0.1 (0: a free port);\n"
    "                        prints 'TCP 127.0.0.1:PORT'; one client at a time\n"
    "Line settings (device; baud also sets the frame gap of every link):\n"
    "  --baud B              default 9600\n"
    "  --parity N|E|O        default N\n"
    "  --data 5..8           default 8\n"
    "  --stop 1|2            default 1\n"
    "  --gap MS              silence that ends a frame (default 3.5 characters,\n"
    "                        at least 1.75 ms)\n"
    "Behaviour:\n"
    "  --stations LIST       served stations 1..247, e.g. 1 or 1,2,3 (default 1);\n"
    "                        each has its own tables, station 0 writes to all\n"
    "  --descriptor          serve packed-descriptor frames instead of Modbus RTU\n"
    "  --changing            make inputs change every 250 ms on every station:\n"
    "                        input register 0 counts ticks, 1 counts seconds,\n"
    "                        2 runs 0..100..0; discrete inputs 0..7 run a light,\n"
    "                        discrete input 8 toggles every second\n"
    "  --fault RULE          repeatable; RULE is KIND[:every=N][:station=S][:...]\n"
    "                        every=N: every Nth matching request (default 1)\n"
    "                        station=S: only requests to station S\n"
    "      silent            no reply, the request is not carried out\n"
    "      bad-crc           the reply's last CRC byte is inverted\n"
    "      exception[:code=C] exception reply, code 1..11 (default 4); the\n"
    "                        request is not carried out\n"
    "      late:ms=M         reply after M ms\n"
    "      stray[:at=before|after][:n=K] K bytes 0xA5 (default 3) before or\n"
    "                        after (default) the reply\n"
    "      pause:ms=M        M ms of silence after the first half of the reply\n"
    "  --control             line commands on stdin, answers on stdout; the\n"
    "                        program ends when stdin closes\n"
    "  --trace               log received and sent frames on stderr\n"
    "  --help                this text\n"
    "\n"
    "Tables of every station (as the driver maps its areas):\n"
    "  coil   0..65527  (QX from 0, MX from 3000)   hreg  0..7094 (QW from 0, MW from 3000)\n"
    "  input  0..4095   (IX)                        ireg  0..255  (IW)\n"
    "Descriptor frames: word byte address / 2 is the register (+3000 for MW),\n"
    "MX bit + 3000 the coil; replies have the Modbus RTU shape with CRC.\n"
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
    "Exit status: 0 on SIGTERM, SIGINT, quit or end of stdin; 1 when the link\n"
    "cannot be opened; 2 for bad options.\n";

bool parseInteger(const std::string &text, long &value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

namespace {

bool parseStations(const std::string &text, std::vector<int> &stations, std::string &error)
{
    stations.clear();
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(',', start);
        const std::string item = text.substr(start, end - start);
        long station = 0;
        if (!parseInteger(item, station) || station < 1 || station > 247) {
            error = "--stations: '" + item + "' is not a station 1..247";
            return false;
        }
        if (std::find(stations.begin(), stations.end(), station) == stations.end())
            stations.push_back(static_cast<int>(station));
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool parseRanged(const std::string &name, const std::string &text, long low, long high, int &out,
                 std::string &error)
{
    long value = 0;
    if (!parseInteger(text, value) || value < low || value > high) {
        error = name + ": '" + text + "' is not a number " + std::to_string(low) + ".." +
                std::to_string(high);
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool setLink(Options &options, LinkKind kind, std::string &error)
{
    if (options.link != LinkKind::None) {
        error = "give exactly one of --pty, --device, --tcp";
        return false;
    }
    options.link = kind;
    return true;
}

} // namespace

bool parseOptions(int argc, char **argv, Options &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        const std::string::size_type equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        auto takeValue = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto noValue = [&]() {
            if (hasValue)
                error = name + " takes no value";
            return !hasValue;
        };

        if (name == "--help" || name == "-h") {
            if (!noValue())
                return false;
            options.help = true;
        } else if (name == "--pty") {
            if (!noValue() || !setLink(options, LinkKind::Pty, error))
                return false;
        } else if (name == "--device") {
            if (!takeValue() || !setLink(options, LinkKind::Device, error))
                return false;
            options.device = value;
        } else if (name == "--tcp") {
            if (!takeValue() || !setLink(options, LinkKind::Tcp, error) ||
                !parseRanged(name, value, 0, 65535, options.tcpPort, error))
                return false;
        } else if (name == "--baud") {
            if (!takeValue() || !parseRanged(name, value, 50, 4000000, options.baud, error))
                return false;
        } else if (name == "--parity") {
            if (!takeValue())
                return false;
            if (value != "N" && value != "E" && value != "O") {
                error = "--parity: expected N, E or O";
                return false;
            }
            options.parity = value[0];
        } else if (name == "--data") {
            if (!takeValue() || !parseRanged(name, value, 5, 8, options.dataBits, error))
                return false;
        } else if (name == "--stop") {
            if (!takeValue() || !parseRanged(name, value, 1, 2, options.stopBits, error))
                return false;
        } else if (name == "--gap") {
            if (!takeValue())
                return false;
            char *end = nullptr;
            options.gapMs = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(options.gapMs > 0) || options.gapMs > 10000) {
                error = "--gap: expected milliseconds above 0, at most 10000";
                return false;
            }
        } else if (name == "--stations") {
            if (!takeValue() || !parseStations(value, options.stations, error))
                return false;
        } else if (name == "--fault") {
            FaultRule rule;
            if (!takeValue())
                return false;
            if (!parseFault(value, rule, error)) {
                error = "--fault " + value + ": " + error;
                return false;
            }
            options.faults.push_back(rule);
        } else if (name == "--descriptor" || name == "--changing" || name == "--control" ||
                   name == "--trace") {
            if (!noValue())
                return false;
            (name == "--descriptor" ? options.descriptor
             : name == "--changing" ? options.changing
             : name == "--control"  ? options.control
                                    : options.trace) = true;
        } else {
            error = "unknown option '" + std::string(argv[i]) + "'";
            return false;
        }
    }
    if (!options.help && options.link == LinkKind::None) {
        error = "give one of --pty, --device PATH, --tcp PORT";
        return false;
    }
    return true;
}

double frameGapMs(const Options &options)
{
    if (options.gapMs > 0)
        return options.gapMs;
    const int bitsPerCharacter =
        1 + options.dataBits + (options.parity == 'N' ? 0 : 1) + options.stopBits;
    return std::max(1.75, 3.5 * bitsPerCharacter * 1000.0 / options.baud);
}

} // namespace plcsim
