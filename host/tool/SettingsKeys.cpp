/*
 * Holds one table of the settings keys and derives from it both what the parser accepts and what
 * the user is told. KnownKeys filters the table by object and kind of link for the check of
 * unknown keys, KeyNoteOfOption finds the row behind a command-line option, and SettingsReference
 * prints the rows in table order as wrapped help. The table is constant and the functions keep no
 * state, so they can be called in any order.
 */
#include "SettingsKeys.h"

namespace host {

namespace {

// The reference's help lines, wrapped before this column.
constexpr qint32 TextWidth = 78;

// The keys that describe a serial line apply to a port of the host and to the line behind a device
// server, but not to Modbus TCP.
constexpr unsigned SerialLines = SerialKind | RtuOverTcpKind;

// A row gives the object, the key, the kinds of link it belongs to (0: not tied to one), the
// values, the default, the option and the help. A null default or option is left out of the
// printed text. Values and defaults are plain text here: the ranges enforced are those in the
// readers of the settings, so a change must be made in both places. A new row makes its key
// accepted, but the key has an effect only once a reader looks for it. Rows of one object must
// stand together, or SettingsReference prints its heading twice.
const SettingsKey KeyTable[] = {
    {SettingsObject::Root, "driver", 0, "path",
     "libvantrell.so beside the program, else the installed libvantrell.so.0", "--driver",
     "The driver library, relative to the settings file."},
    {SettingsObject::Root, "link", 0, "object", nullptr, nullptr,
     "The link to the PLC (required; keys below)."},
    {SettingsObject::Root, "frames", 0, "modbus|descriptor", "modbus", nullptr,
     "The frame family: Modbus RTU, or the packed-descriptor frames."},
    {SettingsObject::Root, "maxWords", 0, "1..123 (descriptor: 1..116)", "32", nullptr,
     "Most registers in one request."},
    {SettingsObject::Root, "station", 0, "1..247", "1", "--station",
     "The station (slave address) of every variable without its own."},
    {SettingsObject::Root, "multiStation", 0, "true|false", "false", nullptr,
     "Let variables name their own station."},
    {SettingsObject::Root, "base", 0, "0|1", "0", nullptr,
     "How the variables' Modbus numbers count: from 0, or from 1 as many manuals do."},
    {SettingsObject::Root, "retryLimit", 0, "0..100", "2", "--retries",
     "Retries of a request before it is given up."},
    {SettingsObject::Root, "retryCounting", 0, "request|accumulate", "request", nullptr,
     "request: retryLimit counts the retries of one request; accumulate: failures of "
     "different requests add up, as the driver counts them."},
    {SettingsObject::Root, "responseTimeoutMs", 0, "1..60000", "1000", "--timeout",
     "How long a reply is waited for."},
    {SettingsObject::Root, "turnaroundMs", 0, "0..60000", "100", nullptr,
     "The pause after a broadcast, which nobody answers."},
    {SettingsObject::Root, "pollIntervalMs", 0, "0..60000", "100", "--poll-interval",
     "The period of the poll cycle (0: back to back)."},
    {SettingsObject::Root, "lateReplyWatchMs", 0, "0..60000", "half of responseTimeoutMs", nullptr,
     "After a time-out the line is watched this long for a late reply."},
    {SettingsObject::Root, "backOffMs", 0, "0..600000", "1000", nullptr,
     "A dead station is backed off this long, then probed (0: off)."},
    {SettingsObject::Root, "backOffMaxMs", 0, "backOffMs..3600000", "30000", nullptr,
     "The back-off doubles after every failed probe up to this."},
    {SettingsObject::Root, "silence", 0, "true|false", "true", nullptr,
     "Keep 3.5 character times between frames, as Modbus RTU requires."},
    {SettingsObject::Root, "runMode", 0, "online|offline", "online", nullptr,
     "offline: writes change only the driver's image."},
    {SettingsObject::Root, "variables", 0, "array", "none", "--poll",
     "The variables polled (keys below)."},
    {SettingsObject::Root, "mqtt", 0, "object", "none", "--mqtt",
     "What --mqtt publishes and takes writes for (its keys are checked when --mqtt is "
     "given; see --mqtt above)."},

    {SettingsObject::Link, "type", AnyKind, "serial|rtuovertcp|modbustcp", nullptr,
     "--device, --tcp, --modbus-tcp",
     "serial: a serial port; rtuovertcp (or tcp): RTU frames through a serial device "
     "server; modbustcp: Modbus TCP to a server or gateway."},
    {SettingsObject::Link, "device", SerialKind, "path", nullptr, "--device",
     "The serial device, e.g. /dev/ttyUSB0."},
    {SettingsObject::Link, "host", RtuOverTcpKind | ModbusTcpKind, "name or address", nullptr,
     "--tcp, --modbus-tcp", "The device server or Modbus TCP server."},
    {SettingsObject::Link, "port", RtuOverTcpKind | ModbusTcpKind, "1..65535", "502 on modbustcp",
     "--tcp, --modbus-tcp", "Its TCP port (required on rtuovertcp)."},
    {SettingsObject::Link, "unit", ModbusTcpKind, "0..255", "the station", "--unit",
     "The unit id every request carries, for a device that wants 0 or 255 "
     "(one station only)."},
    {SettingsObject::Link, "baud", SerialLines, "50..4000000", "9600", "--baud",
     "Baud rate (of the line behind a device server: its frame timing). The Modbus "
     "serial-line convention is 19200 even: give it where the PLC keeps it."},
    {SettingsObject::Link, "parity", SerialLines, "none|even|odd", "none", "--parity", "Parity."},
    {SettingsObject::Link, "dataBits", SerialLines, "5..8", "8", "--data-bits", "Data bits."},
    {SettingsObject::Link, "stopBits", SerialLines, "1|2", "1", "--stop-bits", "Stop bits."},
    {SettingsObject::Link, "rs485", SerialKind, "object", "none", "--rs485",
     "Direction control of an RS-485 line (keys below); most USB adapters need none."},

    {SettingsObject::Rs485, "mode", 0, "off|kernel|rts", "off", "--rs485",
     "kernel: the port's driver switches RTS (TIOCSRS485); rts: the host raises RTS, "
     "sends, waits until the frame has left and drops it."},
    {SettingsObject::Rs485, "rtsOnSend", 0, "high|low", "high", "--rs485-rts",
     "The RTS level while sending."},
    {SettingsObject::Rs485, "delayBeforeSendMs", 0, "0..1000", "0", "--rs485-delay-before",
     "Delay between RTS and the frame."},
    {SettingsObject::Rs485, "delayAfterSendMs", 0, "0..1000", "0", "--rs485-delay-after",
     "Delay between the frame's end and RTS."},

    {SettingsObject::Variable, "name", 0, "text without spaces or =", nullptr, nullptr,
     "The variable's name (required)."},
    {SettingsObject::Variable, "area", 0, "IX|QX|MX|IW|QW|MW", nullptr, nullptr,
     "The driver's area, with address."},
    {SettingsObject::Variable, "address", 0, "byte.bit, or an even byte offset", nullptr, nullptr,
     "The driver's address text in its area."},
    {SettingsObject::Variable, "register", 0, "Modbus number", nullptr, nullptr,
     "Instead of area and address: a holding register as the PLC's manual numbers it."},
    {SettingsObject::Variable, "coil", 0, "Modbus number", nullptr, nullptr, "A coil."},
    {SettingsObject::Variable, "inputRegister", 0, "Modbus number", nullptr, nullptr,
     "An input register."},
    {SettingsObject::Variable, "discreteInput", 0, "Modbus number", nullptr, nullptr,
     "A discrete input."},
    {SettingsObject::Variable, "base", 0, "0|1", "the settings' base", nullptr,
     "How this variable's number counts."},
    {SettingsObject::Variable, "station", 0, "1..247", "the settings' station", nullptr,
     "Its own station (with multiStation; on the command line without a settings file, "
     "station= turns it on)."},
    {SettingsObject::Variable, "count", 0, "1..65535", "1 (2 for 32-bit formats)", nullptr,
     "Bits or registers."},
    {SettingsObject::Variable, "format", 0, "dec|signed|hex|bin|int32|uint32|float32", "dec",
     nullptr, "How the values read and are written."},
    {SettingsObject::Variable, "order", 0, "ABCD|CDAB|BADC|DCBA (any case)", "ABCD", nullptr,
     "Word order of a 32-bit format: ABCD first register high, CDAB registers swapped."},
};

// The heading of an object's section in the reference; "[]" marks keys that belong to each element
// of the array.
const char *ObjectName(SettingsObject object)
{
    switch (object) {
    case SettingsObject::Root:
        return "Top-level";
    case SettingsObject::Link:
        return "link";
    case SettingsObject::Rs485:
        return "link.rs485";
    case SettingsObject::Variable:
        return "variables[]";
    }
    // Reached only for a value outside the enumerators above; the switch has no default, so a
    // compiler that checks enum switches can point out a missing case.
    return "";
}

// The kinds of link a key is limited to, to be put straight after its name, hence the leading
// space: for "baud" it gives " [serial,rtuovertcp]".
QString LinkKindsText(unsigned links)
{
    // Neither 0 nor the full set limits the key, so nothing is shown.
    if (links == 0 || links == AnyKind)
        return QString();
    QStringList names;
    if (links & SerialKind)
        names.append(QStringLiteral("serial"));
    if (links & RtuOverTcpKind)
        names.append(QStringLiteral("rtuovertcp"));
    if (links & ModbusTcpKind)
        names.append(QStringLiteral("modbustcp"));
    return QStringLiteral(" [%1]").arg(names.join(QLatin1Char(',')));
}

// Words filled into lines of TextWidth: the first line indented by
// firstIndent, the others by indent.
QString Wrapped(const QString &text, qint32 firstIndent, qint32 indent)
{
    // result holds the finished lines and line the one being filled. result is empty until the
    // first line is finished, which is how the code knows which indent applies.
    QString result;
    QString line;
    for (const QString &word : text.split(QLatin1Char(' '))) {
        const qint32 lineIndent = result.isEmpty() ? firstIndent : indent;
        // The 1 is the space before the word. With indent 6 and 60 characters in the line, a word
        // of 11 makes 78 and still fits; one of 12 starts a new line. A word too long for any line
        // is not broken: the test for an empty line gives it a line of its own.
        if (!line.isEmpty() && lineIndent + line.size() + 1 + word.size() > TextWidth) {
            result += QString(lineIndent, QLatin1Char(' ')) + line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The last line is still in line and has to be added here. A text that fits one line has left
    // result empty, so it gets firstIndent.
    return result + QString(result.isEmpty() ? firstIndent : indent, QLatin1Char(' ')) + line +
           QLatin1Char('\n');
}

} // namespace

// The keys come in table order, which is the order in which the message about an unknown key lists
// them.
QStringList KnownKeys(SettingsObject object, unsigned linkKind)
{
    QStringList keys;
    for (const SettingsKey &key : KeyTable) {
        // One common bit is enough: "baud" is tied to two kinds and is found for either, while
        // "host" is not found for SerialKind. A row with 0 matches whatever linkKind is, so for
        // objects other than the link the argument makes no difference.
        if (key.object == object && (key.links == 0 || (key.links & linkKind) != 0))
            keys.append(QLatin1String(key.name));
    }
    return keys;
}

namespace {

// The full path of a key as a user would look for it in the file, such as "link.rs485.mode".
QString KeyPathText(const SettingsKey &key)
{
    switch (key.object) {
    case SettingsObject::Root:
        return QLatin1String(key.name);
    case SettingsObject::Link:
        return QStringLiteral("link.") + QLatin1String(key.name);
    case SettingsObject::Rs485:
        return QStringLiteral("link.rs485.") + QLatin1String(key.name);
    case SettingsObject::Variable:
        return QStringLiteral("variables[].") + QLatin1String(key.name);
    }
    return QString();
}

} // namespace

// Takes the option without its dashes and returns a note from the first row that fits: "baud"
// gives "link.baud: 50..4000000, default 9600". The result is empty when no row fits, as for
// "mqtt", whose row is an object.
QString KeyNoteOfOption(const QString &option)
{
    for (const SettingsKey &key : KeyTable) {
        // Keys of several options (the link's) and objects are told in the
        // reference only.
        if (key.option == nullptr || QLatin1String(key.option) != QStringLiteral("--") + option ||
            key.object == SettingsObject::Variable ||
            QLatin1String(key.values) == QLatin1String("object"))
            continue;
        // Passing over objects matters for "rs485": the link's row of that option is skipped, and
        // the later row of the mode gives "link.rs485.mode: off|kernel|rts, default off".
        QString note = QStringLiteral("%1: %2").arg(KeyPathText(key), QLatin1String(key.values));
        if (key.defaultText != nullptr)
            note += QStringLiteral(", default %1").arg(QLatin1String(key.defaultText));
        return note;
    }
    return QString();
}

QString SettingsReference()
{
    QString text;
    // This start value has no meaning of its own; first makes the loop print a heading for the
    // first row whatever object it belongs to.
    SettingsObject current = SettingsObject::Variable;
    bool first = true;
    for (const SettingsKey &key : KeyTable) {
        // A heading is printed whenever the object differs from the row before. The blank line
        // goes in front of each heading but the first, so the text neither starts nor ends with
        // one.
        if (first || key.object != current) {
            text += QStringLiteral("%1%2 keys:\n")
                        .arg(first ? QString() : QStringLiteral("\n"),
                             QLatin1String(ObjectName(key.object)));
            current = key.object;
            first = false;
        }
        // Builds, for example, "baud [serial,rtuovertcp]: 50..4000000, default 9600 (--baud)".
        QString heading =
            QStringLiteral("%1%2: %3")
                .arg(QLatin1String(key.name), LinkKindsText(key.links), QLatin1String(key.values));
        if (key.defaultText != nullptr)
            heading += QStringLiteral(", default %1").arg(QLatin1String(key.defaultText));
        if (key.option != nullptr)
            heading += QStringLiteral(" (%1)").arg(QLatin1String(key.option));
        // The heading is indented by 2 and its further lines by 4, the help by 6 throughout, so a
        // wrapped heading stays distinct from the help below it. Wrapped ends its text with a line
        // break, so the two parts need nothing between them.
        text += Wrapped(heading, 2, 4) + Wrapped(QLatin1String(key.help), 6, 6);
    }
    return text;
}

} // namespace host
