#include "Values.h"

#include "ModbusAddress.h"

#include <QStringList>

namespace host {

namespace {

const char *const areaNames[] = {"IX", "QX", "MX", "IW", "QW", "MW"};
const qint32 areaSizes[] = {512, 512, 7816, 512, 512, 8190};

bool parseNumber(const QString &text, qint64 *value)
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
    if (!ok || magnitude < 0)
        return false;
    *value = negative ? -magnitude : magnitude;
    return true;
}

bool parseDecimal(const QString &text, qint32 *value)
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

quint16 wordAt(const QByteArray &hostData, qint32 index)
{
    const qint32 low = 2 * index;
    if (low + 1 >= hostData.size())
        return 0;
    return static_cast<quint16>(quint8(hostData.at(low)) | quint8(hostData.at(low + 1)) << 8);
}

} // namespace

bool isBitArea(qint32 area)
{
    return area >= 0 && area <= 2;
}

QString areaName(qint32 area)
{
    return area >= 0 && area <= 5 ? QLatin1String(areaNames[area]) : QString::number(area);
}

qint32 areaFromName(const QString &name)
{
    for (qint32 area = 0; area <= 5; ++area) {
        if (name == QLatin1String(areaNames[area]))
            return area;
    }
    return -1;
}

qint32 areaSizeBytes(qint32 area)
{
    return area >= 0 && area <= 5 ? areaSizes[area] : 0;
}

QString formatName(DisplayFormat format)
{
    switch (format) {
    case DisplayFormat::Signed:
        return QStringLiteral("signed");
    case DisplayFormat::Hex:
        return QStringLiteral("hex");
    case DisplayFormat::Bin:
        return QStringLiteral("bin");
    case DisplayFormat::Dec:
        break;
    }
    return QStringLiteral("dec");
}

bool formatFromName(const QString &name, DisplayFormat *format)
{
    for (DisplayFormat candidate :
         {DisplayFormat::Dec, DisplayFormat::Signed, DisplayFormat::Hex, DisplayFormat::Bin}) {
        if (name == formatName(candidate)) {
            *format = candidate;
            return true;
        }
    }
    return false;
}

QVector<qint32> decodeValues(const QByteArray &hostData, qint32 area, qint32 count,
                             DisplayFormat format)
{
    QVector<qint32> values;
    values.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        if (isBitArea(area)) {
            values.append(i < hostData.size() && hostData.at(i) == 1 ? 1 : 0);
        } else {
            const quint16 word = wordAt(hostData, i);
            values.append(format == DisplayFormat::Signed ? qint32(qint16(word)) : qint32(word));
        }
    }
    return values;
}

QString formatValues(const QByteArray &hostData, qint32 area, qint32 count, DisplayFormat format)
{
    const QVector<qint32> values = decodeValues(hostData, area, count, format);
    QStringList parts;
    for (qint32 value : values) {
        if (isBitArea(area)) {
            parts.append(QString::number(value));
            continue;
        }
        switch (format) {
        case DisplayFormat::Hex:
            parts.append(QStringLiteral("0x") +
                         QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0')));
            break;
        case DisplayFormat::Bin:
            parts.append(QStringLiteral("%1").arg(value, 16, 2, QLatin1Char('0')));
            break;
        case DisplayFormat::Dec:
        case DisplayFormat::Signed:
            parts.append(QString::number(value));
            break;
        }
    }
    const bool joined = isBitArea(area) && format == DisplayFormat::Bin;
    return parts.join(joined ? QString() : QStringLiteral(" "));
}

bool parseWriteValues(const QString &text, qint32 area, qint32 maxCount, QByteArray *hostData,
                      qint32 *count, QString *error)
{
    const QStringList items = text.split(QLatin1Char(','));
    if (items.size() > maxCount) {
        *error =
            QStringLiteral("%1 values given, the variable has %2").arg(items.size()).arg(maxCount);
        return false;
    }
    QByteArray data;
    for (const QString &item : items) {
        qint64 value = 0;
        if (!parseNumber(item, &value)) {
            *error = QStringLiteral("'%1' is not a number").arg(item.trimmed());
            return false;
        }
        if (isBitArea(area)) {
            if (value != 0 && value != 1) {
                *error = QStringLiteral("a bit takes 0 or 1, not %1").arg(item.trimmed());
                return false;
            }
            data.append(static_cast<char>(value));
        } else {
            if (value < -32768 || value > 65535) {
                *error = QStringLiteral("%1 does not fit a 16-bit word").arg(item.trimmed());
                return false;
            }
            const quint16 word = static_cast<quint16>(value);
            data.append(static_cast<char>(word & 0xFF));
            data.append(static_cast<char>(word >> 8));
        }
    }
    *hostData = data;
    *count = static_cast<qint32>(items.size());
    return true;
}

bool parseAddress(const QString &text, qint32 area, qint32 *address, QString *error)
{
    if (isBitArea(area)) {
        const QStringList parts = text.split(QLatin1Char('.'));
        qint32 byte = 0;
        qint32 bit = 0;
        if (parts.size() != 2 || !parseDecimal(parts[0], &byte) || !parseDecimal(parts[1], &bit) ||
            bit > 7) {
            *error = QStringLiteral("address '%1' is not byte.bit (bit 0..7) for %2")
                         .arg(text, areaName(area));
            return false;
        }
        if (byte >= areaSizeBytes(area)) {
            *error = QStringLiteral("address '%1' lies beyond %2: it holds %3")
                         .arg(text, areaName(area), areaReachText(area));
            return false;
        }
        *address = byte * 8 + bit;
        return true;
    }
    qint32 offset = 0;
    if (!parseDecimal(text, &offset)) {
        *error = QStringLiteral("address '%1' is not an even byte offset for %2 (word n is 2n)")
                     .arg(text, areaName(area));
        return false;
    }
    if (offset % 2 != 0) {
        // Most likely a register number from the PLC's manual.
        *error = QStringLiteral("address '%1' is not an even byte offset for %2 (word n is 2n; "
                                "for %3 %1 write \"%4\": %1)")
                     .arg(text, areaName(area), tableText(tableOfArea(area)),
                          tableKey(tableOfArea(area)));
        return false;
    }
    *address = offset;
    return true;
}

} // namespace host
