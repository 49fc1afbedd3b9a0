/*
 * Translates between area codes and their short names.
 */
#include "Areas.h"

namespace host {

namespace {

// Indexed by area code, so the order must follow the codes from AreaIX to AreaMW.
const char *const AreaNames[] = {"IX", "QX", "MX", "IW", "QW", "MW"};

} // namespace

QString AreaName(qint32 area)
{
    return IsKnownArea(area) ? QLatin1String(AreaNames[area]) : QString::number(area);
}

qint32 AreaFromName(const QString &name)
{
    for (qint32 area = AreaIX; area <= AreaMW; ++area) {
        if (name == QLatin1String(AreaNames[area]))
            return area;
    }
    return -1;
}

} // namespace host
