#include "CommandLine.h"
#include "Settings.h"

#include <QCommandLineParser>
#include <QJsonObject>

namespace host {

namespace {

const char *const UsageLine = "Usage: vantrell-host [SETTINGS.json] [OPTIONS]";

const char *const Description =
    "Loads the Vantrell driver library, polls the PLC variables of the settings\n"
    "file (or of --poll) over a serial line or TCP, and shows their values and\n"
    "statuses. Without a settings file, --device or --tcp it runs the demo: it\n"
    "starts the simulated PLC vantrell-plcsim on a pseudo-terminal and polls\n"
    "variables in all six areas.";

bool PositiveNumber(const QString &text, qint64 *value, QString *error)
{
    bool ok = false;
    *value = text.toLongLong(&ok);
    if (ok && *value > 0)
        return true;
    *error = QStringLiteral("'%1' is not a positive number").arg(text);
    return false;
}

bool RangedNumber(const QString &text, qint32 low, qint32 high, qint32 *value, QString *error)
{
    bool ok = false;
    *value = text.toInt(&ok);
    if (ok && *value >= low && *value <= high)
        return true;
    *error = QStringLiteral("'%1' is not a number %2..%3").arg(text).arg(low).arg(high);
    return false;
}

using Apply = bool (*)(const QString &value, CommandLine *line, QString *error);

// One option: its name, the name of its value (none for a switch), its help,
// what it does; a repeatable option applies every value given, any other
// its last one.
struct OptionEntry {
    const char *name;
    const char *valueName;
    const char *help;
    Apply apply;
    bool repeatable;
};

const OptionEntry OptionTable[] = {
    {"cycles", "N", "Stop after N completed poll cycles.",
     [](const QString &v, CommandLine *l, QString *e) { return PositiveNumber(v, &l->cycles, e); },
     false},
    {"seconds", "S", "Stop after S seconds.",
     [](const QString &v, CommandLine *l, QString *e) { return PositiveNumber(v, &l->seconds, e); },
     false},
    {"json", nullptr, "One JSON object per poll cycle on stdout (for scripts).",
     [](const QString &, CommandLine *l, QString *) { return l->json = true; }, false},
    {"write", "NAME=VALUE",
     "Write a variable; several units comma-separated, e.g. --write Setpoints=0x10,-5; "
     "repeatable.",
     [](const QString &v, CommandLine *l, QString *e) {
         if (!v.contains(QLatin1Char('='))) {
             *e = QStringLiteral("expected NAME=VALUE, not '%1'").arg(v);
             return false;
         }
         l->writes.append(v);
         return true;
     },
     true},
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
         const qint32 colon = static_cast<qint32>(v.lastIndexOf(QLatin1Char(':')));
         qint32 port = 0;
         if (colon <= 0 || !RangedNumber(v.mid(colon + 1), 1, 65535, &port, e)) {
             *e = QStringLiteral("expected HOST:PORT (port 1..65535), not '%1'").arg(v);
             return false;
         }
         l->tcp = v;
         return true;
     },
     false},
    {"baud", "B", "Baud rate of the line (default 9600).",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 50, 4000000, &l->baud, e);
     },
     false},
    {"parity", "none|even|odd", "Parity of the line (default none).",
     [](const QString &v, CommandLine *l, QString *e) {
         const QString names[] = {QStringLiteral("none"), QStringLiteral("even"),
                                  QStringLiteral("odd")};
         for (qint32 i = 0; i < 3; ++i) {
             if (v == names[i]) {
                 l->parity = "NEO"[i];
                 return true;
             }
         }
         *e = QStringLiteral("'%1' is not one of none, even, odd").arg(v);
         return false;
     },
     false},
    {"station", "N", "Station (slave) address 1..247 (default 1).",
     [](const QString &v, CommandLine *l, QString *e) {
         return RangedNumber(v, 1, 247, &l->station, e);
     },
     false},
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
         l->mqtt = v;
         return true;
     },
     false},
    {"driver", "PATH",
     "Driver library (default: the settings' \"driver\", else libvantrell.so beside the "
     "program, else the installed libvantrell.so.0).",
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

QString Latin(const char *text)
{
    return QString::fromLatin1(text);
}

void Describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(Latin(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("SETTINGS.json"),
                                 QStringLiteral("Settings and variables (see the README)."));
    for (const OptionEntry &entry : OptionTable) {
        QCommandLineOption option(Latin(entry.name), Latin(entry.help));
        if (entry.valueName != nullptr)
            option.setValueName(Latin(entry.valueName));
        parser.addOption(option);
    }
}

// The numbers of each Modbus table that the driver reaches, a line each.
QString ReachLines()
{
    QString reach;
    for (ModbusTable table : {ModbusTable::Coil, ModbusTable::DiscreteInput,
                              ModbusTable::InputRegister, ModbusTable::HoldingRegister})
        reach += QStringLiteral("  %1: %2\n").arg(TableKey(table), -14).arg(ReachText(table, 0));
    return reach;
}

QString Epilogue()
{
    return QStringLiteral(
               "\n"
               "Variables (in the settings file, or --poll [AREA:]KEY=VALUE[:KEY=VALUE...]):\n"
               "  an area IX QX MX IW QW MW with the driver's address text (address=): a bit\n"
               "  area takes byte.bit, a word area an even byte offset (word n is 2n); or a\n"
               "  Modbus number as the PLC's manual gives it, with base=1 for a manual that\n"
               "  counts from 1. The numbers the driver reaches (base 0):\n"
               "%1"
               "  Other keys: name, count (bits or registers), station (with\n"
               "  multiStation), format, order. E.g. --poll QW:register=10:count=4,\n"
               "  --poll coil=5:base=1, --poll IW:address=4:format=signed,\n"
               "  --poll register=3000:format=float32:order=CDAB.\n"
               "Formats: dec, signed, hex, bin for 16-bit words; int32, uint32, float32\n"
               "  take two registers a value (count 2 each, the default) with order ABCD\n"
               "  (the default: first register high), CDAB (registers swapped), BADC (bytes\n"
               "  swapped) or DCBA; --write takes the same values. bin puts the most\n"
               "  significant bit first: a word bit 15..0, a bit area its last bit..first\n"
               "  (so 8 bits from n.0 read as byte n in binary).\n"
               "A failed exchange shows why: \"exception 02 illegal data address\" (the PLC\n"
               "  refused), \"reply from another station (N)\", \"bad CRC\", \"reply of N\n"
               "  bytes, M expected\", \"no reply \u2014 check baud, parity, station,\n"
               "  wiring\". At the end a summary per station: frames sent, received,\n"
               "  errors and loss.\n"
               "On the line (settings keys, see the README): retryLimit counts the retries\n"
               "  of one request (retryCounting \"request\", the default; \"accumulate\" lets\n"
               "  failures of different requests add up, as the driver counts them); a\n"
               "  station given up on in silence is backed off (backOffMs, default 1000,\n"
               "  doubling to backOffMaxMs, 30000; 0: off) and probed; a cycle is one pass\n"
               "  over the poll blocks, answered or not, once per pollIntervalMs (0: back\n"
               "  to back).\n"
               "With --write or --read and neither --cycles nor --seconds, the program ends\n"
               "once they are done; otherwise it runs until the limit or Ctrl-C.\n"
               "\n"
               "Exit status: 0 done; 1 a write or read failed, or the simulator did not\n"
               "start; 2 bad command line, settings or variable name; 3 driver library not\n"
               "loadable; 4 port or connection cannot be opened; 6 the line did not stop\n"
               "within 0.7 s of the end (a connection attempt or a write that does not\n"
               "return: the message names it).\n"
               "A peer that never stops sending is a fault of the line (\"line flooded: N\n"
               "  bytes in M ms\"): the link is closed and opened again after a back-off.\n")
        .arg(ReachLines());
}

// Qt's own messages ("Unknown option 'x'.") in the style of the others.
QString ParserError(const QCommandLineParser &parser)
{
    QString text = parser.errorText();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.left(1).toLower() + text.mid(1) + QStringLiteral(" (see --help)");
}

// The link, line and station of the command line over those of the file.
void ApplyQuickLink(const CommandLine &line, HostConfig *config)
{
    if (!line.device.isEmpty()) {
        config->linkType = LinkType::Serial;
        config->serial.device = line.device;
    } else if (!line.tcp.isEmpty()) {
        const qint32 colon = static_cast<qint32>(line.tcp.lastIndexOf(QLatin1Char(':')));
        config->linkType = LinkType::Tcp;
        config->tcp.host = line.tcp.left(colon);
        config->tcp.port = static_cast<quint16>(line.tcp.mid(colon + 1).toUInt());
    }
    LineSettings &settings =
        config->linkType == LinkType::Serial ? config->serial.line : config->tcp.line;
    if (line.baud > 0)
        settings.baud = line.baud;
    if (line.parity != 0)
        settings.parity = line.parity;
    if (line.station <= 0)
        return;
    config->station = line.station;
    for (VariableConfig &variable : config->variables) {
        if (!variable.stationGiven)
            variable.station = line.station;
    }
}

} // namespace

bool ParseCommandLine(const QStringList &arguments, CommandLine *line, QString *error)
{
    QCommandLineParser parser;
    Describe(parser);
    if (!parser.parse(arguments)) {
        *error = ParserError(parser);
        return false;
    }
    line->help = parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    line->version = parser.isSet(QStringLiteral("version"));
    for (const OptionEntry &entry : OptionTable) {
        const QString name = Latin(entry.name);
        if (!parser.isSet(name))
            continue;
        const QStringList values = entry.valueName == nullptr ? QStringList{QString()}
                                   : entry.repeatable         ? parser.values(name)
                                                              : QStringList{parser.value(name)};
        for (const QString &value : values) {
            QString problem;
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
    if (!line->device.isEmpty() && !line->tcp.isEmpty()) {
        *error = QStringLiteral("--device and --tcp: give one link");
        return false;
    }
    line->settingsPath = positional.value(0);
    return true;
}

QString CommandLineHelp()
{
    QCommandLineParser parser;
    Describe(parser);
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')), Latin(UsageLine));
    return text + Epilogue();
}

QString CommandLineVersion()
{
    return QStringLiteral("vantrell-host %1\n").arg(Latin(VANTRELL_VERSION));
}

bool PollVariable(const QString &given, const HostConfig &config, VariableConfig *variable,
                  QString *error)
{
    const QString where = QStringLiteral("--poll %1").arg(given);
    QStringList fields = given.split(QLatin1Char(':'));
    QJsonObject object;
    if (!fields.first().contains(QLatin1Char('=')))
        object.insert(QStringLiteral("area"), fields.takeFirst());
    for (const QString &field : fields) {
        const qint32 equals = static_cast<qint32>(field.indexOf(QLatin1Char('=')));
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
        if (text || !number)
            object.insert(key, value);
        else
            object.insert(key, double(asNumber));
    }
    const bool named = object.contains(QStringLiteral("name"));
    if (!named)
        object.insert(QStringLiteral("name"), QStringLiteral("poll"));
    QString problem;
    if (!ReadVariable(object, QString(), config, variable, &problem)) {
        *error = QStringLiteral("%1: %2").arg(where, problem);
        return false;
    }
    if (!named)
        variable->name = AreaName(variable->area) + variable->address;
    return true;
}

bool SettingsOf(const CommandLine &line, HostConfig *config, QStringList *warnings, QString *error,
                QJsonObject *mqtt)
{
    if (!line.settingsPath.isEmpty()) {
        if (!LoadConfig(line.settingsPath, config, error, mqtt))
            return false;
    } else if (!line.quickLink()) {
        *error = QStringLiteral("give a settings file, --device PATH or --tcp HOST:PORT");
        return false;
    }
    ApplyQuickLink(line, config);
    for (const QString &given : line.polls) {
        VariableConfig variable;
        if (!PollVariable(given, *config, &variable, error))
            return false;
        for (const VariableConfig &other : config->variables) {
            if (other.name == variable.name) {
                *error = QStringLiteral("--poll %1: a second variable named '%2' (give name=)")
                             .arg(given, variable.name);
                return false;
            }
        }
        config->variables.append(variable);
    }
    *warnings = SettingsWarnings(*config);
    return true;
}

} // namespace host
