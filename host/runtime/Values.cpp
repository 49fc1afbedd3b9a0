/*
 * Converts between the text a user sees or types and host data, which holds one byte per bit in a
 * bit area and two bytes per word, low byte first, elsewhere. Reading goes from FormatValues
 * through DecodeNumbers to DecodeValues for bits and single words, or to WideValue for 32-bit
 * formats, which take two words each. Writing goes from ParseWriteValues to ParseWide and
 * AppendWide, or to AppendBitOrWord. ParseAddress turns address text into the bit number or byte
 * offset that names a unit. The parsers report bad input by returning false.
 */
#include "Values.h"

#include "ModbusAddress.h"

#include <QStringList>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace host {

namespace {

// Takes decimal, 0x and 0b numbers: "-5" is -5, "0x1F" is 31 and "0b101" is 5. A minus sign goes
// with decimal only, so "-0x1" is refused. On failure *value stays as it was.
bool ParseNumber(const QString &text, qint64 *value)
{
    QString digits = text.trimmed();
    bool negative = false;
    if (digits.startsWith(QLatin1Char('-'))) {
        negative = true;
        digits.remove(0, 1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits.remove(0, 2);
    } else if (digits.startsWith(QLatin1String("0b"), Qt::CaseInsensitive)) {
        base = 2;
        digits.remove(0, 2);
    }
    if (digits.isEmpty() || (negative && base != 10))
        return false;
    bool ok = false;
    const qint64 magnitude = digits.toLongLong(&ok, base);
    // toLongLong accepts a sign of its own, so a second minus, as in "--5" or "0x-5", gets this
    // far and is refused here.
    if (!ok || magnitude < 0)
        return false;
    *value = negative ? -magnitude : magnitude;
    return true;
}

// Digits only: toInt alone would also let signs and surrounding spaces through. A number too large
// for qint32 fails in the conversion.
bool ParseDecimal(const QString &text, qint32 *value)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    bool ok = false;
    *value = text.toInt(&ok, 10);
    return ok;
}

// Bytes 34 12 (hex) give 0x1234. A word that is not completely inside the data reads as 0, so
// short data needs no check by the callers.
quint16 WordAt(const QByteArray &hostData, qint32 index)
{
    const qint32 low = 2 * index;
    if (low + 1 >= hostData.size())
        return 0;
    return static_cast<quint16>(quint8(hostData.at(low)) | quint8(hostData.at(low + 1)) << 8);
}

} // namespace

namespace {

const struct {
    DisplayFormat format;
    const char *name;
} FormatNames[] = {{DisplayFormat::Dec, "dec"},        {DisplayFormat::Signed, "signed"},
                   {DisplayFormat::Hex, "hex"},        {DisplayFormat::Bin, "bin"},
                   {DisplayFormat::Int32, "int32"},    {DisplayFormat::Uint32, "uint32"},
                   {DisplayFormat::Float32, "float32"}};

// Indexed by the WordOrder value, as are the rows of WirePosition; the enumerators and both tables
// must keep the same sequence.
const char *const OrderNames[] = {"ABCD", "CDAB", "BADC", "DCBA"};

// Wire positions (0..3) of the value's bytes A, B, C, D for each order.
const qint32 WirePosition[4][4] = {{0, 1, 2, 3}, {2, 3, 0, 1}, {1, 0, 3, 2}, {3, 2, 1, 0}};

// The wire bytes of the two words at `index` and `index` + 1 of host data.
quint32 WideValue(const QByteArray &hostData, qint32 index, WordOrder order)
{
    const quint16 first = WordAt(hostData, index);
    const quint16 second = WordAt(hostData, index + 1);
    // Host data has each word's low byte first and the wire its high byte first, so the bytes are
    // swapped back before the order is applied.
    const quint8 wire[4] = {quint8(first >> 8), quint8(first), quint8(second >> 8), quint8(second)};
    // Collects A first and D last. With CDAB, wire bytes 56 78 12 34 are picked from positions 2,
    // 3, 0, 1 and give 0x12345678.
    quint32 value = 0;
    for (qint32 k = 0; k < 4; ++k)
        value = value << 8 | wire[WirePosition[static_cast<int>(order)][k]];
    return value;
}

// The inverse of WideValue; both use the same table, so a value written in one order reads back
// unchanged in it. 0x12345678 in CDAB becomes wire bytes 56 78 12 34 and is appended as 78 56 34
// 12.
void AppendWide(QByteArray *hostData, quint32 value, WordOrder order)
{
    quint8 wire[4];
    for (qint32 k = 0; k < 4; ++k)
        wire[WirePosition[static_cast<int>(order)][k]] = quint8(value >> (8 * (3 - k)));
    for (qint32 word = 0; word < 2; ++word) {
        hostData->append(static_cast<char>(wire[2 * word + 1])); // host order: low byte first
        hostData->append(static_cast<char>(wire[2 * word]));
    }
}

// Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0. memcpy does
// this without breaking the aliasing rules, as a pointer cast would.
float FloatOf(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

quint32 BitsOf(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One value to write in a 32-bit format; false with the reason.
bool ParseWide(const QString &item, DisplayFormat format, quint32 *bits, QString *error)
{
    if (format == DisplayFormat::Float32) {
        bool ok = false;
        const double value = item.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value) || std::fabs(value) > double(FLT_MAX)) {
            *error = QStringLiteral("'%1' is not a float32 number").arg(item.trimmed());
            return false;
        }
        // Below the smallest float32 a value would reach the PLC as 0.
        if (value != 0 && float(value) == 0) {
            *error = QStringLiteral("%1 is too small for float32 (it would be written as 0)")
                         .arg(item.trimmed());
            return false;
        }
        *bits = BitsOf(float(value));
        return true;
    }
    qint64 value = 0;
    if (!ParseNumber(item, &value)) {
        *error = QStringLiteral("'%1' is not a number").arg(item.trimmed());
        return false;
    }
    // Each in its type's range: an int32 above 2147483647 would reach the
    // PLC as a negative number.
    const bool signedValue = format == DisplayFormat::Int32;
    // The limits also make the later cast to quint32 lossless in its bits: an int32 of -1 becomes
    // 0xFFFFFFFF, which WideValue and DecodeNumbers turn back into -1.
    const qint64 low = signedValue ? -2147483648LL : 0;
    const qint64 high = signedValue ? 2147483647LL : 4294967295LL;
    if (value < low || value > high) {
        *error = QStringLiteral("%1 does not fit %2").arg(item.trimmed(), FormatName(format));
        return false;
    }
    *bits = quint32(value);
    return true;
}

// A bit written as a word: on/true is 1, off/false is 0 (any case); -1 for
// anything else.
qint32 BitWord(const QString &item)
{
    const QString word = item.trimmed().toLower();
    if (word == QLatin1String("on") || word == QLatin1String("true"))
        return 1;
    if (word == QLatin1String("off") || word == QLatin1String("false"))
        return 0;
    return -1;
}

// One value to write in a bit area (0 or 1, on or off, true or false) or in
// a 16-bit word, appended in host order; false with the reason.
bool AppendBitOrWord(const QString &item, qint32 area, DisplayFormat format, QByteArray *data,
                     QString *error)
{
    // BitWord's -1 means "not a word" and sends the text on to ParseNumber. Outside a bit area the
    // words are not tried, so "on" is refused there as not a number.
    qint64 value = IsBitArea(area) ? BitWord(item) : -1;
    if (value < 0 && !ParseNumber(item, &value)) {
        *error = QStringLiteral("'%1' is not a number").arg(item.trimmed());
        return false;
    }
    if (IsBitArea(area)) {
        // A typed "-1" also ends here, since ParseNumber returns it as an ordinary value.
        if (value != 0 && value != 1) {
            *error = QStringLiteral("a bit takes 0 or 1 (on or off, true or false), not %1")
                         .arg(item.trimmed());
            return false;
        }
        data->append(static_cast<char>(value));
        return true;
    }
    // A signed word holds -32768..32767; the others take a word in either
    // reading (-1 is 0xFFFF).
    if (format == DisplayFormat::Signed && (value < -32768 || value > 32767)) {
        *error = QStringLiteral("%1 does not fit a signed 16-bit word (-32768..32767)")
                     .arg(item.trimmed());
        return false;
    }
    if (value < -32768 || value > 65535) {
        *error = QStringLiteral("%1 does not fit a 16-bit word").arg(item.trimmed());
        return false;
    }
    // The cast keeps the low 16 bits: -2 becomes 0xFFFE and is appended as FE FF, the same bytes
    // as for 65534.
    const quint16 word = static_cast<quint16>(value);
    data->append(static_cast<char>(word & 0xFF));
    data->append(static_cast<char>(word >> 8));
    return true;
}

} // namespace

QString FormatName(DisplayFormat format)
{
    for (const auto &entry : FormatNames) {
        if (entry.format == format)
            return QLatin1String(entry.name);
    }
    return QString();
}

// The match is exact and case-sensitive, and *format is left alone when no name fits.
bool FormatFromName(const QString &name, DisplayFormat *format)
{
    for (const auto &entry : FormatNames) {
        if (name == QLatin1String(entry.name)) {
            *format = entry.format;
            return true;
        }
    }
    return false;
}

bool IsWideFormat(DisplayFormat format)
{
    return format == DisplayFormat::Int32 || format == DisplayFormat::Uint32 ||
           format == DisplayFormat::Float32;
}

QString OrderName(WordOrder order)
{
    return QLatin1String(OrderNames[static_cast<int>(order)]);
}

// Names match in upper case only; *order is unchanged on failure.
bool OrderFromName(const QString &name, WordOrder *order)
{
    for (qint32 i = 0; i < 4; ++i) {
        if (name == QLatin1String(OrderNames[i])) {
            *order = static_cast<WordOrder>(i);
            return true;
        }
    }
    return false;
}

// Returns exactly count values, even from short data, where the missing units read as 0. A 32-bit
// format is not combined here: its words come out one by one, unsigned.
QVector<qint32> DecodeValues(const QByteArray &hostData, qint32 area, qint32 count,
                             DisplayFormat format)
{
    QVector<qint32> values;
    values.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        if (IsBitArea(area)) {
            // Only a byte of exactly 1 is a set bit; another nonzero value reads as 0.
            values.append(i < hostData.size() && hostData.at(i) == 1 ? 1 : 0);
        } else {
            const quint16 word = WordAt(hostData, i);
            // The step through qint16 extends the sign: 0xFFFF is -1 as Signed and 65535 in the
            // other formats.
            values.append(format == DisplayFormat::Signed ? qint32(qint16(word)) : qint32(word));
        }
    }
    return values;
}

// A double holds every int32, uint32 and float32 value exactly, so one return type serves all
// formats. In a bit area a 32-bit format has no effect and each bit stays a number of its own.
QVector<double> DecodeNumbers(const QByteArray &hostData, qint32 area, qint32 count,
                              DisplayFormat format, WordOrder order)
{
    QVector<double> numbers;
    if (IsBitArea(area) || !IsWideFormat(format)) {
        for (qint32 unit : DecodeValues(hostData, area, count, format))
            numbers.append(unit);
        return numbers;
    }
    // Two words make one number, and an odd last word is left out: a count of 5 gives two numbers.
    for (qint32 i = 0; i + 1 < count; i += 2) {
        const quint32 bits = WideValue(hostData, i, order);
        numbers.append(format == DisplayFormat::Float32 ? double(FloatOf(bits))
                       : format == DisplayFormat::Int32 ? double(qint32(bits))
                                                        : double(bits));
    }
    return numbers;
}

QString FormatValues(const QByteArray &hostData, qint32 area, qint32 count, DisplayFormat format,
                     WordOrder order)
{
    const QVector<double> values = DecodeNumbers(hostData, area, count, format, order);
    QStringList parts;
    for (double number : values) {
        const qint32 value = static_cast<qint32>(number);
        if (IsBitArea(area)) {
            parts.append(QString::number(value));
            continue;
        }
        switch (format) {
        case DisplayFormat::Hex:
            // The prefix is added after toUpper() so that its x stays small: 10 is shown as
            // 0x000A.
            parts.append(QStringLiteral("0x") +
                         QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0')));
            break;
        case DisplayFormat::Bin:
            // Padded to all 16 bits of the word: 5 is shown as 0000000000000101.
            parts.append(QStringLiteral("%1").arg(value, 16, 2, QLatin1Char('0')));
            break;
        case DisplayFormat::Float32:
            parts.append(QString::number(float(number), 'g', 7));
            break;
        case DisplayFormat::Dec:
        case DisplayFormat::Signed:
        case DisplayFormat::Int32:
        case DisplayFormat::Uint32:
            // Goes through qint64 because a uint32 may exceed qint32, and because formatting the
            // double itself would turn large numbers into exponent notation.
            parts.append(QString::number(qint64(number)));
            break;
        }
    }
    if (IsBitArea(area) && format == DisplayFormat::Bin) {
        // Bits 1, 0, 0 in address order are shown as 001, without spaces, like a binary number.
        std::reverse(parts.begin(), parts.end()); // the last bit is the most significant
        return parts.join(QString());
    }
    return parts.join(QStringLiteral(" "));
}

// Takes comma-separated values. Fewer than the variable holds are accepted, and *count tells how
// many units, not values, were given: two float32 values make 4. Empty text still splits into one
// empty item, which fails as not a number.
bool ParseWriteValues(const QString &text, qint32 area, qint32 maxCount, QByteArray *hostData,
                      qint32 *count, QString *error, DisplayFormat format, WordOrder order)
{
    const QStringList items = text.split(QLatin1Char(','));
    const bool wide = !IsBitArea(area) && IsWideFormat(format);
    const qint32 unitsEach = wide ? 2 : 1;
    // Compared in units: three float32 values need 6, so with a maxCount of 5 they are refused and
    // the message says that the variable has 2.
    if (items.size() * unitsEach > maxCount) {
        *error = QStringLiteral("%1 values given, the variable has %2")
                     .arg(items.size())
                     .arg(maxCount / unitsEach);
        return false;
    }
    // Built aside, so that a bad item late in the list leaves *hostData and *count untouched.
    QByteArray data;
    for (const QString &item : items) {
        if (wide) {
            quint32 bits = 0;
            if (!ParseWide(item, format, &bits, error))
                return false;
            AppendWide(&data, bits, order);
        } else if (!AppendBitOrWord(item, area, format, &data, error)) {
            return false;
        }
    }
    *hostData = data;
    *count = static_cast<qint32>(items.size()) * unitsEach;
    return true;
}

// Gives a bit number for a bit area and a byte offset for a word area: "2.5" is bit 21, and word 5
// is written as "10".
bool ParseAddress(const QString &text, qint32 area, qint32 *address, QString *error)
{
    if (IsBitArea(area)) {
        const QStringList parts = text.split(QLatin1Char('.'));
        qint32 byte = 0;
        qint32 bit = 0;
        // The part count is tested first because parts[1] exists only when there are two. A bit
        // above 7 is refused; otherwise "0.8" would mean the same bit as "1.0".
        if (parts.size() != 2 || !ParseDecimal(parts[0], &byte) || !ParseDecimal(parts[1], &bit) ||
            bit > 7) {
            *error = QStringLiteral("address '%1' is not byte.bit (bit 0..7) for %2")
                         .arg(text, AreaName(area));
            return false;
        }
        if (byte >= AreaSize(area)) {
            *error = QStringLiteral("address '%1' lies beyond %2: it holds %3")
                         .arg(text, AreaName(area), AreaReachText(area));
            return false;
        }
        *address = byte * 8 + bit;
        return true;
    }
    qint32 offset = 0;
    if (!ParseDecimal(text, &offset)) {
        *error = QStringLiteral("address '%1' is not an even byte offset for %2 (word n is 2n)")
                     .arg(text, AreaName(area));
        return false;
    }
    // ParseDecimal lets no sign through, so the offset is never negative here. An odd one would
    // start in the middle of a word.
    if (offset % 2 != 0) {
        // Most likely a register number from the PLC's manual.
        *error = QStringLiteral("address '%1' is not an even byte offset for %2 (word n is 2n; "
                                "for %3 %1 write \"%4\": %1)")
                     .arg(text, AreaName(area), TableText(TableOfArea(area)),
                          TableKey(TableOfArea(area)));
        return false;
    }
    *address = offset;
    return true;
}

} // namespace host
