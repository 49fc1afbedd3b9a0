/*
 * Turns a settings file in JSON into a HostConfig and stops at the first thing that does not fit,
 * with a message that names its place. LoadConfig gets the bytes from ReadSettingsFile and hands
 * them to ParseConfig, which walks the object through small readers chained with &&, so that one
 * failure ends the walk. The order in the chain matters: the frame family, station and base have
 * to be read before the word limit and the variables that depend on them. Each variable is read,
 * its names are resolved, and CheckVariable then places it in an area. The result is built in a
 * local HostConfig and copied out on success.
 */
#include "Settings.h"
#include "SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// Largest request both frame families can carry: Modbus writes at most 123
// registers with function 16; a descriptor frame counts its length in one
// byte, which leaves room for 116 words of data.
constexpr qint32 ModbusMaxWords = 123;
// Lower than the Modbus limit, so ReadSettings picks the upper bound of maxWords after it has read
// the frame family.
constexpr qint32 DescriptorMaxWords = 116;
// Used when a Modbus TCP link gives no port; RTU over TCP has no such default and must name one.
constexpr qint32 ModbusTcpPort = 502;

// Joins the place so far and a key: "link" and "baud" give "link.baud". At the top level the place
// is empty and the key stands without a leading dot.
QString KeyPath(const QString &where, const QString &key)
{
    return where.isEmpty() ? key : where + QLatin1Char('.') + key;
}

// Sets the message and returns false, so that a reader can end with "return Fail(...)". The place
// goes in front, as in "link.baud: expected an integer 50..4000000"; with an empty place the
// message stands alone, for callers that put their own place before it. error is written without a
// test, so it must not be null.
bool Fail(QString *error, const QString &where, const QString &message)
{
    *error = where.isEmpty() ? message : QStringLiteral("%1: %2").arg(where, message);
    return false;
}

// The keys of the table of settings keys, and nothing else; an unknown key is
// refused with the known ones, so that a misspelt key is found at once.
bool CheckKeys(const QJsonObject &object, const QString &where, SettingsObject kind,
               unsigned linkKind, QString *error)
{
    // linkKind narrows the keys of the link object: on a serial link "host" counts as unknown.
    // Rows that are not tied to a kind of link match whatever is passed, hence AnyKind for the
    // other objects. A key that a reader here looks for needs its row in that table as well, or it
    // is refused before it is read.
    const QStringList known = KnownKeys(kind, linkKind);
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Any object may carry a "comment" for the people who read the file.
        if (!known.contains(it.key()) && it.key() != QLatin1String("comment"))
            return Fail(error, KeyPath(where, it.key()),
                        QStringLiteral("unknown key (known here: %1)")
                            .arg(known.join(QStringLiteral(", "))));
    }
    return true;
}

// Absent keys keep the default already in *value.
bool ReadInt(const QJsonObject &object, const char *key, const QString &where, qint32 low,
             qint32 high, qint32 *value, QString *error)
{
    const QJsonValue item = object.value(QLatin1String(key));
    // An absent key is undefined, but a key set to null is not: null fails the type test below
    // instead of giving the default.
    if (item.isUndefined())
        return true;
    // JSON numbers are doubles: 3.0 passes as 3, and 2.5 fails the floor test. The range is tested
    // on the double, before the cast, because casting a double that does not fit a qint32 is
    // undefined behaviour; 1e12 is stopped here.
    const double number = item.toDouble(std::nan(""));
    if (!item.isDouble() || std::floor(number) != number || number < low || number > high)
        return Fail(error, KeyPath(where, QLatin1String(key)),
                    QStringLiteral("expected an integer %1..%2").arg(low).arg(high));
    *value = static_cast<qint32>(number);
    return true;
}

bool ReadBool(const QJsonObject &object, const char *key, const QString &where, bool *value,
              QString *error)
{
    const QJsonValue item = object.value(QLatin1String(key));
    if (item.isUndefined())
        return true;
    // Nothing is converted from other types: 0, 1 and "true" are refused.
    if (!item.isBool())
        return Fail(error, KeyPath(where, QLatin1String(key)),
                    QStringLiteral("expected true or false"));
    *value = item.toBool();
    return true;
}

// An optional key that is absent leaves *value alone; with required set its absence is the error
// "missing". A text that is present must have at least one character, which lets callers use an
// empty string as the sign of an absent key.
bool ReadString(const QJsonObject &object, const char *key, const QString &where, bool required,
                QString *value, QString *error)
{
    const QJsonValue item = object.value(QLatin1String(key));
    if (item.isUndefined()) {
        if (required)
            return Fail(error, KeyPath(where, QLatin1String(key)), QStringLiteral("missing"));
        return true;
    }
    if (!item.isString() || item.toString().isEmpty())
        return Fail(error, KeyPath(where, QLatin1String(key)), QStringLiteral("expected a text"));
    *value = item.toString();
    return true;
}

// One of the given words; *index is its position. Absent keys keep *index.
bool ReadChoice(const QJsonObject &object, const char *key, const QString &where,
                std::initializer_list<const char *> choices, qint32 *index, QString *error)
{
    QString text;
    if (!ReadString(object, key, where, false, &text, error))
        return false;
    // text starts empty and ReadString refuses an empty one, so an empty text here means that the
    // key is absent.
    if (text.isEmpty())
        return true;
    QStringList names;
    qint32 position = 0;
    for (const char *choice : choices) {
        // The match is exact, case included: "Even" is refused. The words passed over are
        // collected, so when none matches the message lists them all.
        if (text == QLatin1String(choice)) {
            *index = position;
            return true;
        }
        names.append(QLatin1String(choice));
        ++position;
    }
    return Fail(error, KeyPath(where, QLatin1String(key)),
                QStringLiteral("expected one of %1").arg(names.join(QStringLiteral(", "))));
}

bool ReadLine(const QJsonObject &object, const QString &where, LineSettings *line, QString *error)
{
    // The present parity becomes the position of its word, so an absent key gives the same parity
    // back. The order none, even, odd must match the letters of "NEO" below: "odd" is position 2
    // and gives 'O'. A present parity other than 'E' or 'O' counts as none.
    qint32 parity = line->parity == 'E' ? 1 : line->parity == 'O' ? 2 : 0;
    if (!ReadInt(object, "baud", where, 50, 4000000, &line->baud, error) ||
        !ReadInt(object, "dataBits", where, 5, 8, &line->dataBits, error) ||
        !ReadInt(object, "stopBits", where, 1, 2, &line->stopBits, error) ||
        !ReadChoice(object, "parity", where, {"none", "even", "odd"}, &parity, error))
        return false;
    line->parity = "NEO"[parity];
    return true;
}

// Direction control of an RS-485 line: {"mode": "off" | "kernel" | "rts",
// "rtsOnSend": "high" | "low", "delayBeforeSendMs", "delayAfterSendMs"}.
bool ReadRs485(const QJsonObject &link, const QString &where, Rs485Settings *rs485, QString *error)
{
    const QJsonValue value = link.value(QLatin1String("rs485"));
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return Fail(error, where, QStringLiteral("expected an object"));
    const QJsonObject object = value.toObject();
    // mode starts at "off", so an rs485 object without "mode" turns the direction control off
    // whatever *rs485 held before. The level, in contrast, starts from the present setting.
    qint32 mode = 0;
    qint32 level = rs485->rtsHighOnSend ? 0 : 1;
    if (!CheckKeys(object, where, SettingsObject::Rs485, AnyKind, error) ||
        !ReadChoice(object, "mode", where, {"off", "kernel", "rts"}, &mode, error) ||
        !ReadChoice(object, "rtsOnSend", where, {"high", "low"}, &level, error) ||
        !ReadInt(object, "delayBeforeSendMs", where, 0, 1000, &rs485->delayBeforeSendMs, error) ||
        !ReadInt(object, "delayAfterSendMs", where, 0, 1000, &rs485->delayAfterSendMs, error))
        return false;
    // The position is cast as it is, so the words above must stay in the order of the enumerators
    // of Rs485Settings::Mode.
    rs485->mode = static_cast<Rs485Settings::Mode>(mode);
    rs485->rtsHighOnSend = level == 0;
    return true;
}

// A link over TCP: RTU frames through a device server (the serial line
// behind it sets the frame timing), or Modbus TCP (port 502 by default).
bool ReadTcpLink(const QJsonObject &link, const QString &where, HostConfig *config, QString *error)
{
    // The caller must have set linkType, which decides the keys allowed: "unit" belongs to Modbus
    // TCP, the baud rate, parity and bits to RTU over TCP. Either set is an unknown key on the
    // other kind of link.
    const bool modbusTcp = config->linkType == LinkType::ModbusTcp;
    qint32 port = modbusTcp ? ModbusTcpPort : 0;
    const bool known = CheckKeys(link, where, SettingsObject::Link,
                                 modbusTcp ? ModbusTcpKind : RtuOverTcpKind, error) &&
                       (modbusTcp ? ReadInt(link, "unit", where, 0, 255, &config->tcp.unit, error)
                                  : ReadLine(link, where, &config->tcp.line, error));
    if (!known || !ReadString(link, "host", where, true, &config->tcp.host, error))
        return false;
    // On RTU over TCP port starts at 0, which is no usable port; this test makes sure that ReadInt
    // replaces it. Modbus TCP may leave the key out and keeps 502.
    if (!modbusTcp && !link.contains(QLatin1String("port")))
        return Fail(error, KeyPath(where, QStringLiteral("port")), QStringLiteral("missing"));
    if (!ReadInt(link, "port", where, 1, 65535, &port, error))
        return false;
    // port is 502 or was held to 1..65535 by ReadInt, so the cast to 16 bits loses nothing.
    config->tcp.port = static_cast<quint16>(port);
    return true;
}

bool ReadLink(const QJsonObject &root, HostConfig *config, QString *error)
{
    const QString where = QStringLiteral("link");
    const QJsonValue value = root.value(where);
    if (!value.isObject())
        return Fail(error, where,
                    value.isUndefined() ? QStringLiteral("missing")
                                        : QStringLiteral("expected an object"));
    const QJsonObject link = value.toObject();
    // "tcp" is the older name of "rtuovertcp".
    qint32 type = -1;
    if (!ReadChoice(link, "type", where, {"serial", "rtuovertcp", "modbustcp", "tcp"}, &type,
                    error))
        return false;
    // -1 is left over when the key is absent. There is no default type, as the type decides which
    // other keys CheckKeys accepts.
    if (type < 0)
        return Fail(error, KeyPath(where, QStringLiteral("type")), QStringLiteral("missing"));
    if (type == 0) {
        config->linkType = LinkType::Serial;
        return CheckKeys(link, where, SettingsObject::Link, SerialKind, error) &&
               ReadString(link, "device", where, true, &config->serial.device, error) &&
               ReadLine(link, where, &config->serial.line, error) &&
               ReadRs485(link, KeyPath(where, QStringLiteral("rs485")), &config->serial.rs485,
                         error);
    }
    // The positions follow the list of words: 1 ("rtuovertcp") and 3 ("tcp") both give
    // LinkType::Tcp, 2 gives LinkType::ModbusTcp. linkType must be set before the call, since
    // ReadTcpLink reads it.
    config->linkType = type == 2 ? LinkType::ModbusTcp : LinkType::Tcp;
    return ReadTcpLink(link, where, config, error);
}

// The one Modbus number key of a variable, if it has one.
bool ReadNumber(const QJsonObject &object, const QString &where, VariableConfig *variable,
                QString *error)
{
    // Collects each way in which the variable states its place, the number keys and "address", and
    // demands exactly one. A number key beside "address" makes two entries, and the message names
    // both.
    QStringList given;
    for (ModbusTable table : {ModbusTable::Coil, ModbusTable::DiscreteInput,
                              ModbusTable::InputRegister, ModbusTable::HoldingRegister}) {
        const QString key = TableKey(table);
        if (!object.contains(key))
            continue;
        given.append(key);
        const QJsonValue item = object.value(key);
        const double number = item.toDouble(std::nan(""));
        // 65536 is let through for numbering from 1, where it is the unit at offset 65535. The
        // variable's own base is read after this, so the number is set against it later, in
        // PlaceNumbered.
        if (!item.isDouble() || std::floor(number) != number || number < 0 || number > 65536)
            return Fail(error, KeyPath(where, key), QStringLiteral("expected a Modbus number"));
        variable->numbered = true;
        variable->table = table;
        variable->number = static_cast<qint64>(number);
    }
    if (object.contains(QLatin1String("address")))
        given.append(QStringLiteral("address"));
    if (given.size() > 1)
        return Fail(
            error, where,
            QStringLiteral("give one of %1, not both").arg(given.join(QStringLiteral(", "))));
    if (given.isEmpty())
        return Fail(error, KeyPath(where, QStringLiteral("address")),
                    QStringLiteral("missing (or give register, coil, inputRegister or "
                                   "discreteInput)"));
    return true;
}

// A variable's area, format and word order as the file names them.
struct VariableTexts {
    // An empty text means that the key was absent, as ReadString refuses empty ones.
    QString area;
    QString format;
    QString order;
};

// The keys of one variable, each of its type and in its range.
bool ReadVariableKeys(const QJsonObject &object, const QString &where, VariableConfig *variable,
                      VariableTexts *texts, QString *error)
{
    // ReadNumber must run before "area" is read: it sets numbered, which makes the area optional.
    // It has also made sure that there is an address or a number, so "address" need not be
    // required again. Station and base already hold the config's values, which absent keys leave
    // in place.
    return CheckKeys(object, where, SettingsObject::Variable, AnyKind, error) &&
           ReadString(object, "name", where, true, &variable->name, error) &&
           ReadNumber(object, where, variable, error) &&
           ReadString(object, "area", where, !variable->numbered, &texts->area, error) &&
           ReadString(object, "address", where, false, &variable->address, error) &&
           ReadInt(object, "base", where, 0, 1, &variable->base, error) &&
           ReadInt(object, "station", where, 1, 247, &variable->station, error) &&
           ReadInt(object, "count", where, 1, 65535, &variable->count, error) &&
           ReadString(object, "format", where, false, &texts->format, error) &&
           ReadString(object, "order", where, false, &texts->order, error);
}

// The area, format and word order their names give; an absent one keeps the
// variable's default.
bool ApplyVariableTexts(const VariableTexts &texts, const QString &where, VariableConfig *variable,
                        QString *error)
{
    // -1 stands for no area given. From here it reaches CheckVariable for numbered variables
    // alone, since the others must name an area, and PlaceNumbered then fills it in.
    variable->area = texts.area.isEmpty() ? -1 : AreaFromName(texts.area);
    if (!texts.area.isEmpty() && variable->area < 0)
        return Fail(error, KeyPath(where, QStringLiteral("area")),
                    QStringLiteral("expected one of IX, QX, MX, IW, QW, MW"));
    if (!texts.format.isEmpty() && !FormatFromName(texts.format, &variable->format))
        return Fail(
            error, KeyPath(where, QStringLiteral("format")),
            QStringLiteral("expected one of dec, signed, hex, bin, int32, uint32, float32"));
    // The format must be applied before this test. With "order" but no "format", the default
    // format decides.
    if (!texts.order.isEmpty() && !IsWideFormat(variable->format))
        return Fail(error, KeyPath(where, QStringLiteral("order")),
                    QStringLiteral("only int32, uint32 and float32 have a word order"));
    // Manuals write the order in either case.
    if (!texts.order.isEmpty() && !OrderFromName(texts.order.toUpper(), &variable->order))
        return Fail(error, KeyPath(where, QStringLiteral("order")),
                    QStringLiteral("expected one of ABCD, CDAB, BADC, DCBA"));
    return true;
}

} // namespace

bool ReadVariable(const QJsonValue &value, const QString &where, const HostConfig &config,
                  VariableConfig *variable, QString *error)
{
    if (!value.isObject())
        return Fail(error, where, QStringLiteral("expected an object"));
    const QJsonObject object = value.toObject();
    VariableTexts texts;
    // Set before the keys are read, so that a station or base of the variable's own replaces them.
    // The config must have its final station and base by now.
    variable->station = config.station;
    variable->base = config.base;
    if (!ReadVariableKeys(object, where, variable, &texts, error))
        return false;
    // Kept apart from the number itself, so that SettingsWarnings can tell a station the variable
    // names from one taken over from the config.
    variable->stationGiven = object.contains(QLatin1String("station"));
    if (!ApplyVariableTexts(texts, where, variable, error))
        return false;
    // One 32-bit value unless the count says more.
    if (IsWideFormat(variable->format) && !object.contains(QLatin1String("count")))
        variable->count = 2;
    // Runs last, on the final count and format: a float32 variable without a count has 2 by now
    // and passes the test for an even count.
    QString problem;
    if (!CheckVariable(variable, &problem))
        return Fail(error, where, problem);
    return true;
}

namespace {

// Needs the final station and base in *config. An absent array is no error and adds nothing;
// SettingsWarnings reports the empty list. Names must be unique, compared with their case. Places
// count from 0, so the second variable is "variables[1]" in messages.
bool ReadVariables(const QJsonObject &root, HostConfig *config, QString *error)
{
    const QJsonValue value = root.value(QLatin1String("variables"));
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return Fail(error, QStringLiteral("variables"), QStringLiteral("expected an array"));
    const QJsonArray items = value.toArray();
    QSet<QString> names;
    for (qint32 i = 0; i < items.size(); ++i) {
        const QString where = QStringLiteral("variables[%1]").arg(i);
        VariableConfig variable;
        if (!ReadVariable(items.at(i), where, *config, &variable, error))
            return false;
        if (names.contains(variable.name))
            return Fail(error, where,
                        QStringLiteral("a second variable named '%1'").arg(variable.name));
        names.insert(variable.name);
        config->variables.append(variable);
    }
    return true;
}

// A numbered variable's area is the one that holds its units; an area given
// beside the number must be that one.
bool PlaceNumbered(VariableConfig *variable, QString *error)
{
    // Kept because PlaceModbusNumber writes the area it finds over variable->area. A negative
    // value means that no area was given, and then there is nothing to compare below.
    const qint32 given = variable->area;
    // With base 1, number 1 is offset 0 and number 0 would be -1, so it is refused; with base 0,
    // number 0 is the first unit.
    if (variable->number - variable->base < 0)
        return Fail(error, QString(),
                    QStringLiteral("%1 %2 does not exist with base %3 (the first is %1 %3)")
                        .arg(TableText(variable->table))
                        .arg(variable->number)
                        .arg(variable->base));
    if (!PlaceModbusNumber(variable->table, variable->number - variable->base, variable->count,
                           variable->base, &variable->area, &variable->offset, error))
        return false;
    if (given >= 0 && given != variable->area)
        return Fail(error, QString(),
                    QStringLiteral("%1 %2 lies in %3, not in %4 (%4 holds %5)")
                        .arg(TableText(variable->table))
                        .arg(variable->number)
                        .arg(AreaName(variable->area), AreaName(given), AreaReachText(given)));
    // The address text is made from the place found, so a numbered variable carries one just like
    // a variable given by its address.
    variable->address = AddressText(variable->area, variable->offset);
    return true;
}

// How the host keeps the line moving when a station fails: its retries, the
// watch for late replies and the dead-station back-off.
bool ReadLineTimes(const QJsonObject &root, HostConfig *config, QString *error)
{
    // Starts from the present setting, so that an absent key changes nothing.
    qint32 counting = config->retriesPerRequest ? 0 : 1;
    if (!ReadChoice(root, "retryCounting", QString(), {"request", "accumulate"}, &counting,
                    error) ||
        !ReadInt(root, "lateReplyWatchMs", QString(), 0, 60000, &config->lateReplyWatchMs, error) ||
        !ReadInt(root, "backOffMs", QString(), 0, 600000, &config->backOffMs, error) ||
        !ReadInt(root, "backOffMaxMs", QString(), 1, 3600000, &config->backOffMaxMs, error))
        return false;
    config->retriesPerRequest = counting == 0;
    // Tested after both are read, since either may be a default: raising backOffMs alone above the
    // default maximum is refused too. With backOffMs 0 the back-off is off and the maximum is not
    // looked at.
    if (config->backOffMs > 0 && config->backOffMaxMs < config->backOffMs)
        return Fail(error, QStringLiteral("backOffMaxMs"),
                    QStringLiteral("expected at least backOffMs (%1)").arg(config->backOffMs));
    return true;
}

// A variable given by the driver's address text: its form, then its reach.
bool PlaceText(VariableConfig *variable, QString *error)
{
    // The area must be set before this; ReadVariable demands one of each variable without a
    // number.
    if (!ParseAddress(variable->address, variable->area, &variable->offset, error))
        return false;
    // The end is counted in bytes. In a bit area the offset counts bits and the end is rounded up:
    // offset 10 and count 7 give (10 + 7 + 7) / 8 = 3. In a register area the offset counts bytes
    // and a register takes two: offset 100 and count 4 end at 108. An end equal to the area's size
    // still fits. The sums are made in 64 bits, so a large offset does not overflow them.
    const qint64 unitBytes = IsBitArea(variable->area) ? 1 : 2;
    const qint64 end = IsBitArea(variable->area)
                           ? (qint64(variable->offset) + variable->count + 7) / 8
                           : qint64(variable->offset) + unitBytes * variable->count;
    if (end > AreaSize(variable->area))
        return Fail(error, QString(),
                    QStringLiteral("%1 %2 %3 count %4 runs past the end of %2: it holds %5")
                        .arg(variable->name, AreaName(variable->area), variable->address)
                        .arg(variable->count)
                        .arg(AreaReachText(variable->area)));
    return true;
}

// The line of the byte at offset, counted from 1: with two line breaks before it the answer is 3.
qint32 LineOf(const QByteArray &text, qint32 offset)
{
    return 1 + static_cast<qint32>(text.left(offset).count('\n'));
}

// The settings file: one JSON object, or an error that names the line.
bool ReadRoot(const QByteArray &json, QJsonObject *root, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Fail(error, QString(),
                    QStringLiteral("line %1: %2")
                        .arg(LineOf(json, parseError.offset))
                        .arg(parseError.errorString()));
    // Valid JSON with an array at the top gets this far; without this test object() would turn it
    // into an empty object.
    if (!document.isObject())
        return Fail(error, QString(), QStringLiteral("expected a JSON object"));
    *root = document.object();
    return true;
}

// Every key of the settings object, each of its type and in its range.
bool ReadSettings(const QJsonObject &root, HostConfig *config, QString *error)
{
    // The order of the chain below is needed. "frames" comes before "maxWords", whose upper limit
    // it sets: 120 passes with modbus and fails with descriptor. "station" and "base" come before
    // the variables, which take them as defaults. frames and runMode start at 0, so absent keys
    // mean modbus and online.
    qint32 frames = 0;
    qint32 runMode = 0;
    if (!CheckKeys(root, QString(), SettingsObject::Root, AnyKind, error) ||
        !ReadString(root, "driver", QString(), false, &config->driverPath, error) ||
        !ReadLink(root, config, error) ||
        !ReadChoice(root, "frames", QString(), {"modbus", "descriptor"}, &frames, error) ||
        !ReadInt(root, "maxWords", QString(), 1, frames == 0 ? ModbusMaxWords : DescriptorMaxWords,
                 &config->maxWords, error) ||
        !ReadInt(root, "station", QString(), 1, 247, &config->station, error) ||
        !ReadBool(root, "multiStation", QString(), &config->multiStation, error) ||
        !ReadInt(root, "base", QString(), 0, 1, &config->base, error) ||
        !ReadInt(root, "retryLimit", QString(), 0, 100, &config->retryLimit, error) ||
        !ReadInt(root, "responseTimeoutMs", QString(), 1, 60000, &config->responseTimeoutMs,
                 error) ||
        !ReadInt(root, "turnaroundMs", QString(), 0, 60000, &config->turnaroundMs, error) ||
        !ReadInt(root, "pollIntervalMs", QString(), 0, 60000, &config->pollIntervalMs, error) ||
        !ReadLineTimes(root, config, error) ||
        !ReadBool(root, "silence", QString(), &config->silence, error) ||
        !ReadChoice(root, "runMode", QString(), {"online", "offline"}, &runMode, error) ||
        !ReadVariables(root, config, error))
        return false;
    config->descriptorFrames = frames == 1;
    config->online = runMode == 0;
    return true;
}

} // namespace

// Places the variable first and tests its format afterwards: a numbered variable may have no area
// until PlaceNumbered has found it, and the test of 32-bit formats against bit areas needs one.
// The messages name no place in the file, so that ReadVariable can put its own in front.
bool CheckVariable(VariableConfig *variable, QString *error)
{
    if (variable->name.isEmpty() || variable->name.contains(QLatin1Char('=')) ||
        variable->name.contains(QLatin1Char(' ')))
        return Fail(
            error, QString(),
            QStringLiteral("name '%1': use a name without spaces or '='").arg(variable->name));
    // A count read from JSON is 1 or more already; a caller that fills in a VariableConfig itself
    // meets the same rule here.
    if (variable->count < 1)
        return Fail(error, QString(),
                    QStringLiteral("count %1: expected 1 or more").arg(variable->count));
    if (!(variable->numbered ? PlaceNumbered(variable, error) : PlaceText(variable, error)))
        return false;
    if (IsWideFormat(variable->format) && IsBitArea(variable->area))
        return Fail(error, QString(),
                    QStringLiteral("format %1 needs registers, not %2")
                        .arg(FormatName(variable->format), AreaName(variable->area)));
    // Count 4 is two values; count 3 would leave half a value at the end.
    if (IsWideFormat(variable->format) && variable->count % 2 != 0)
        return Fail(error, QString(),
                    QStringLiteral("count %1: %2 takes two registers a value, so an even count")
                        .arg(variable->count)
                        .arg(FormatName(variable->format)));
    return true;
}

// The outputs are written after the last check has passed, so on failure *config, *mqtt and
// *givenKeys keep what they held. mqtt and givenKeys may be null, config and error may not.
bool ParseConfig(const QByteArray &json, const QString &baseDir, HostConfig *config, QString *error,
                 QJsonObject *mqtt, QStringList *givenKeys)
{
    QJsonObject root;
    HostConfig result;
    if (!ReadRoot(json, &root, error) || !ReadSettings(root, &result, error))
        return false;
    // An absent "mqtt" hands out an empty object, the same as an empty one in the file; givenKeys
    // tells the two apart.
    const QJsonValue northbound = root.value(QLatin1String("mqtt"));
    if (!northbound.isUndefined() && !northbound.isObject())
        return Fail(error, QStringLiteral("mqtt"), QStringLiteral("expected an object"));
    if (mqtt != nullptr)
        *mqtt = northbound.toObject();
    // The list holds "link" itself as well as its keys, and "comment" where one is given. With it
    // a caller can tell a value given in the file from a default, even when the two are equal.
    if (givenKeys != nullptr) {
        *givenKeys = root.keys();
        for (const QString &key : root.value(QLatin1String("link")).toObject().keys())
            givenKeys->append(QStringLiteral("link.") + key);
    }
    // An empty path must stay empty, because absoluteFilePath would turn it into baseDir itself. A
    // path that is absolute already keeps its place.
    if (!result.driverPath.isEmpty())
        result.driverPath = QDir(baseDir).absoluteFilePath(result.driverPath);
    *config = result;
    return true;
}

QStringList SettingsWarnings(const HostConfig &config)
{
    QStringList warnings;
    if (config.variables.isEmpty())
        warnings.append(QStringLiteral("no variables: nothing is polled"));
    // With multiStation the variables' own stations take effect, so the warnings below do not
    // apply; the one about an empty list still goes out.
    if (config.multiStation)
        return warnings;
    for (const VariableConfig &variable : config.variables) {
        // A variable that names the same station as the config gets no message, as its requests go
        // there anyway.
        if (variable.stationGiven && variable.station != config.station)
            warnings.append(QStringLiteral("variable %1: station %2 does nothing without "
                                           "multiStation; its requests go to station %3")
                                .arg(variable.name)
                                .arg(variable.station)
                                .arg(config.station));
    }
    return warnings;
}

namespace {

// The kind of a file that is not a regular one, for the message.
const char *KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// The shift turns bytes into MiB: 64 << 20 is shown as 64.
QString TooLarge(const QString &path)
{
    return QStringLiteral("%1: is larger than a settings file may be (%2 MiB)")
        .arg(path)
        .arg(SettingsFileLimit >> 20);
}

// Reads errno, so it must be called straight after the failed call, before another one can change
// it.
QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// A settings file is a regular file of at most SettingsFileLimit bytes:
// opened without waiting (a FIFO with no writer would hold the program
// before its first message), looked at before it is read, and read no
// further than the limit (a file that grows meanwhile, or /proc's files,
// which say 0 bytes).
bool ReadSettingsFile(const QString &path, QByteArray *contents, QString *error)
{
    // O_CLOEXEC keeps the handle from programs started in the meantime; O_NOCTTY keeps a terminal
    // given as the path from becoming the controlling one.
    const int handle =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0) {
        *error = QStringLiteral("%1: %2").arg(path, SystemError());
        return false;
    }
    struct stat status;
    // Asked of the open handle and not of the path, so the file looked at is the one that is read.
    bool ok = fstat(handle, &status) == 0;
    if (!ok) {
        *error = QStringLiteral("%1: %2").arg(path, SystemError());
    } else if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("%1: is %2; settings are read from a regular file")
                     .arg(path, QLatin1String(KindOf(status.st_mode)));
        ok = false;
    } else if (status.st_size > SettingsFileLimit) {
        *error = TooLarge(path);
        ok = false;
    }
    // From here on a failure can leave the part read so far in *contents, so callers must go by
    // the result. When open fails, *contents is not touched.
    contents->clear();
    char buffer[65536];
    while (ok) {
        // A read that a signal interrupts is repeated, as it is no error of the file. Each block's
        // size is tested before the block is added, so *contents stays within the limit; a file of
        // exactly the limit passes.
        const ssize_t got = ::read(handle, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = QStringLiteral("%1: %2").arg(path, SystemError());
            ok = false;
        } else if (got == 0) {
            // The end of the file, and the one way out of the loop with ok still true.
            break;
        } else if (contents->size() + got > SettingsFileLimit) {
            *error = TooLarge(path);
            ok = false;
        } else {
            contents->append(buffer, qint32(got));
        }
    }
    ::close(handle);
    return ok;
}

bool LoadConfig(const QString &path, HostConfig *config, QString *error, QJsonObject *mqtt,
                QStringList *givenKeys)
{
    QByteArray contents;
    if (!ReadSettingsFile(path, &contents, error))
        return false;
    // ParseConfig does not know the path, so its message goes into problem and gets the path in
    // front here. ReadSettingsFile puts the path into its messages itself.
    QString problem;
    if (!ParseConfig(contents, QFileInfo(path).absolutePath(), config, &problem, mqtt, givenKeys)) {
        *error = QStringLiteral("%1: %2").arg(path, problem);
        return false;
    }
    return true;
}

} // namespace host
