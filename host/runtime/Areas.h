#ifndef VANTRELL_HOST_AREAS_H
#define VANTRELL_HOST_AREAS_H

// The driver's six areas as the host names them. What an area is (its code,
// size, kind, whether it is written, where it lies in the Modbus tables) is
// the driver's own fact (frames/AreaFacts.h), taken from there.
#include "frames/AreaFacts.h"

#include <QString>

namespace host {

using ::AreaSize;
using ::IsBitArea;
using ::IsKnownArea;
using ::ModbusFirstNumber;
using ::ModbusReadFunction;

// "IX" .. "MW"; an unknown code as its number.
QString AreaName(qint32 area);
// -1 for a name that is not one of IX QX MX IW QW MW.
qint32 AreaFromName(const QString &name);

} // namespace host

#endif
