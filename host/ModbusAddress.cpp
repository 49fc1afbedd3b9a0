#include "ModbusAddress.h"

#include "Values.h"

#include <QStringList>

namespace host {

namespace {

// The first Modbus number of each area, in area-code order.
const qint32 areaFirstNumber[] = {0, 0, 3000, 0, 0, 3000};

const struct {
    ModbusTable table;
    const char *key;
    const char *text;
} tables[] = {{ModbusTable::Coil, "coil", "coil"},
              {ModbusTable::DiscreteInput, "discreteInput", "discrete input"},
              {ModbusTable::InputRegister, "inputRegister", "input register"},
              {ModbusTable::HoldingRegister, "register", "holding register"}};

// Units of an area: bits, or words of two bytes.
qint32 unitsOf(qint32 area)
{
    return isBitArea(area) ? areaSizeBytes(area) * 8 : areaSizeBytes(area) / 2;
}

} // namespace

QString tableKey(ModbusTable table)
{
    return QLatin1String(tables[static_cast<int>(table)].key);
}

bool tableFromKey(const QString &key, ModbusTable *table)
{
    for (const auto &entry : tables) {
        if (key == QLatin1String(entry.key)) {
            *table = entry.table;
            return true;
        }
    }
    return false;
}

QString tableText(ModbusTable table, bool plural)
{
    const QString text = QLatin1String(tables[static_cast<int>(table)].text);
    return plural ? text + QLatin1Char('s') : text;
}

ModbusTable tableOfArea(qint32 area)
{
    static const ModbusTable ofArea[] = {ModbusTable::DiscreteInput,
                                         ModbusTable::Coil,
                                         ModbusTable::Coil,
                                         ModbusTable::InputRegister,
                                         ModbusTable::HoldingRegister,
                                         ModbusTable::HoldingRegister};
    return ofArea[area];
}

QVector<AreaReach> reachOf(ModbusTable table)
{
    QVector<AreaReach> reach;
    for (qint32 area = 0; area < 6; ++area) {
        if (tableOfArea(area) == table)
            reach.append({area, areaFirstNumber[area], areaFirstNumber[area] + unitsOf(area) - 1});
    }
    return reach;
}

QString reachText(ModbusTable table, qint32 base)
{
    QStringList parts;
    for (const AreaReach &reach : reachOf(table))
        parts.append(QStringLiteral("%1..%2 (%3)")
                         .arg(reach.first + base)
                         .arg(reach.last + base)
                         .arg(areaName(reach.area)));
    return QStringLiteral("%1 %2%3").arg(
        tableText(table, true), parts.join(QStringLiteral(" and ")),
        base == 0 ? QString() : QStringLiteral(", base %1").arg(base));
}

QString areaReachText(qint32 area)
{
    const qint32 lastOffset = isBitArea(area) ? unitsOf(area) - 1 : 2 * (unitsOf(area) - 1);
    return QStringLiteral("%1 %2..%3, %4 %5..%6")
        .arg(isBitArea(area) ? QStringLiteral("bits") : QStringLiteral("byte offsets"),
             addressText(area, 0), addressText(area, lastOffset),
             tableText(tableOfArea(area), true))
        .arg(modbusNumber(area, 0))
        .arg(modbusNumber(area, lastOffset));
}

qint32 modbusNumber(qint32 area, qint32 offset)
{
    return areaFirstNumber[area] + (isBitArea(area) ? offset : offset / 2);
}

QString addressText(qint32 area, qint32 offset)
{
    return isBitArea(area) ? QStringLiteral("%1.%2").arg(offset / 8).arg(offset % 8)
                           : QString::number(offset);
}

QString describeAddress(qint32 area, qint32 offset, qint32 base)
{
    return QStringLiteral("%1 %2 = %3 %4%5")
        .arg(areaName(area), addressText(area, offset), tableText(tableOfArea(area)))
        .arg(modbusNumber(area, offset) + base)
        .arg(base == 0 ? QString() : QStringLiteral(" (base %1)").arg(base));
}

bool placeModbusNumber(ModbusTable table, qint64 number, qint32 count, qint32 base, qint32 *area,
                       qint32 *offset, QString *error)
{
    const qint64 last = number + count - 1;
    const QVector<AreaReach> reach = reachOf(table);
    for (qint32 i = 0; i < reach.size(); ++i) {
        const AreaReach &candidate = reach.at(i);
        // A later area that starts at or below the number takes it first.
        const bool later =
            i + 1 < reach.size() && number >= reach.at(i + 1).first && last <= reach.at(i + 1).last;
        if (later || number < candidate.first || last > candidate.last)
            continue;
        *area = candidate.area;
        const qint32 unit = static_cast<qint32>(number - candidate.first);
        *offset = isBitArea(candidate.area) ? unit : 2 * unit;
        return true;
    }
    const QString what = count == 1
                             ? QStringLiteral("%1 %2").arg(tableText(table)).arg(number + base)
                             : QStringLiteral("%1 %2..%3")
                                   .arg(tableText(table, true))
                                   .arg(number + base)
                                   .arg(last + base);
    *error = QStringLiteral("%1 %2 out of reach: the driver reaches %3")
                 .arg(what, count == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                      reachText(table, base));
    return false;
}

} // namespace host
