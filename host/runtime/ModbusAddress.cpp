/*
 * Translates between two ways of naming the same data: an area with a bit number or byte offset,
 * and a Modbus table with a 0-based number. ReachOf turns each area's first number and size into a
 * range of its table, and both the reach texts and PlaceModbusNumber rest on those ranges. Numbers
 * stay 0-based in the calculations; base is added where text is made. ModbusNumber goes from area
 * to table, PlaceModbusNumber the other way.
 */
#include "ModbusAddress.h"

#include "Areas.h"

#include <QStringList>

namespace host {

namespace {

// TableKey and TableText index this by the enum's value, so the rows must stand in the order of
// ModbusTable.
const struct {
    ModbusTable table;
    const char *key;
    const char *text;
} Tables[] = {{ModbusTable::Coil, "coil", "coil"},
              {ModbusTable::DiscreteInput, "discreteInput", "discrete input"},
              {ModbusTable::InputRegister, "inputRegister", "input register"},
              {ModbusTable::HoldingRegister, "register", "holding register"}};

// Units of an area: bits, or words of two bytes.
qint32 UnitsOf(qint32 area)
{
    return IsBitArea(area) ? AreaSize(area) * 8 : AreaSize(area) / 2;
}

} // namespace

QString TableKey(ModbusTable table)
{
    return QLatin1String(Tables[static_cast<int>(table)].key);
}

// The match is exact and case-sensitive; an unknown key gives false and leaves *table as it was.
bool TableFromKey(const QString &key, ModbusTable *table)
{
    for (const auto &entry : Tables) {
        if (key == QLatin1String(entry.key)) {
            *table = entry.table;
            return true;
        }
    }
    return false;
}

QString TableText(ModbusTable table, bool plural)
{
    const QString text = QLatin1String(Tables[static_cast<int>(table)].text);
    return plural ? text + QLatin1Char('s') : text;
}

// The table an area lies in is the one its read function reads.
ModbusTable TableOfArea(qint32 area)
{
    switch (ModbusReadFunction(area)) {
    case 1:
        return ModbusTable::Coil;
    case 2:
        return ModbusTable::DiscreteInput;
    case 4:
        return ModbusTable::InputRegister;
    default:
        return ModbusTable::HoldingRegister;
    }
}

// Walks the area codes upwards from AreaIX to AreaMW; PlaceModbusNumber relies on a later entry of
// the same table starting higher.
QVector<AreaReach> ReachOf(ModbusTable table)
{
    QVector<AreaReach> reach;
    for (qint32 area = AreaIX; area <= AreaMW; ++area) {
        const qint32 first = qint32(ModbusFirstNumber(area));
        if (TableOfArea(area) == table)
            reach.append({area, first, first + UnitsOf(area) - 1});
    }
    return reach;
}

QString ReachText(ModbusTable table, qint32 base)
{
    QStringList parts;
    for (const AreaReach &reach : ReachOf(table))
        parts.append(QStringLiteral("%1..%2 (%3)")
                         .arg(reach.first + base)
                         .arg(reach.last + base)
                         .arg(AreaName(reach.area)));
    return QStringLiteral("%1 %2%3").arg(
        TableText(table, true), parts.join(QStringLiteral(" and ")),
        base == 0 ? QString() : QStringLiteral(", base %1").arg(base));
}

QString AreaReachText(qint32 area)
{
    // The offset of the last unit itself: 256 words end at byte offset 510, 4096 bits at bit 4095.
    const qint32 lastOffset = IsBitArea(area) ? UnitsOf(area) - 1 : 2 * (UnitsOf(area) - 1);
    return QStringLiteral("%1 %2..%3, %4 %5..%6")
        .arg(IsBitArea(area) ? QStringLiteral("bits") : QStringLiteral("byte offsets"),
             AddressText(area, 0), AddressText(area, lastOffset),
             TableText(TableOfArea(area), true))
        .arg(ModbusNumber(area, 0))
        .arg(ModbusNumber(area, lastOffset));
}

// Halving drops an odd byte, so offsets 20 and 21 both fall in word 10 of the area.
qint32 ModbusNumber(qint32 area, qint32 offset)
{
    return qint32(ModbusFirstNumber(area)) + (IsBitArea(area) ? offset : offset / 2);
}

QString AddressText(qint32 area, qint32 offset)
{
    return IsBitArea(area) ? QStringLiteral("%1.%2").arg(offset / 8).arg(offset % 8)
                           : QString::number(offset);
}

QString DescribeAddress(qint32 area, qint32 offset, qint32 base)
{
    // The first arg() fills %1 to %3 together; the next two take the lowest markers left, so their
    // order counts.
    return QStringLiteral("%1 %2 = %3 %4%5")
        .arg(AreaName(area), AddressText(area, offset), TableText(TableOfArea(area)))
        .arg(ModbusNumber(area, offset) + base)
        .arg(base == 0 ? QString() : QStringLiteral(" (base %1)").arg(base));
}

bool PlaceModbusNumber(ModbusTable table, qint64 number, qint32 count, qint32 base, qint32 *area,
                       qint32 *offset, QString *error)
{
    // Inclusive, and in 64 bits so that a number near the 32-bit limit does not wrap.
    const qint64 last = number + count - 1;
    const QVector<AreaReach> reach = ReachOf(table);
    for (qint32 i = 0; i < reach.size(); ++i) {
        const AreaReach &candidate = reach.at(i);
        // A later area that starts at or below the number takes it first.
        const bool later =
            i + 1 < reach.size() && number >= reach.at(i + 1).first && last <= reach.at(i + 1).last;
        // Coil 3500 lies in both QX and MX: QX is passed over and MX gives bit 500. A run from
        // 2999 to 3001 starts below MX, so it stays in QX.
        if (later || number < candidate.first || last > candidate.last)
            continue;
        *area = candidate.area;
        const qint32 unit = static_cast<qint32>(number - candidate.first);
        *offset = IsBitArea(candidate.area) ? unit : 2 * unit;
        return true;
    }
    const QString what = count == 1
                             ? QStringLiteral("%1 %2").arg(TableText(table)).arg(number + base)
                             : QStringLiteral("%1 %2..%3")
                                   .arg(TableText(table, true))
                                   .arg(number + base)
                                   .arg(last + base);
    *error = QStringLiteral("%1 %2 out of reach: the driver reaches %3")
                 .arg(what, count == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                      ReachText(table, base));
    return false;
}

} // namespace host
