#ifndef VANTRELL_FRAMES_AREAFACTS_H
#define VANTRELL_FRAMES_AREAFACTS_H

// What the driver knows of each area code, for every room: the six areas are
// IX, QX, MX (bit areas, addressed by bit number) and IW, QW, MW (word areas,
// addressed by byte offset, two bytes a word); any other code names no area.

#include "vantrell.h"

#include <QtCore/qglobal.h>

// Bytes of each area in the image (the fixed areas, and the key range of the
// block cache).
enum AreaSizes : qint32 {
    SizeIX = 512,
    SizeQX = 512,
    SizeMX = 7816,
    SizeIW = 512,
    SizeQW = 512,
    SizeMW = 8190
};

inline bool IsKnownArea(qint32 area)
{
    return area >= AreaIX && area <= AreaMW;
}

inline bool IsBitArea(qint32 area)
{
    return area >= AreaIX && area <= AreaMX;
}

inline bool IsWordArea(qint32 area)
{
    return area >= AreaIW && area <= AreaMW;
}

// The outputs and markers. The inputs IX and IW have no Modbus write function
// and are never written to the PLC (offline, the image takes any area).
inline bool IsWritableArea(qint32 area)
{
    return area == AreaQX || area == AreaMX || area == AreaQW || area == AreaMW;
}

// Size in bytes of the area of a code, 0 for a code outside 0..5.
inline qint32 AreaSize(qint32 area)
{
    switch (area) {
    case AreaIX:
        return SizeIX;
    case AreaQX:
        return SizeQX;
    case AreaMX:
        return SizeMX;
    case AreaIW:
        return SizeIW;
    case AreaQW:
        return SizeQW;
    case AreaMW:
        return SizeMW;
    default:
        return 0;
    }
}

// Addresses count bits or bytes from the start of the area, so a negative one
// names a place before the area. A request that starts there gets no frame:
// its Modbus number, cut to 16 bits, would wrap round to the top of the table
// (a read of bit -1 becomes one of coil 65535, a write at byte offset -8 one
// of registers 65532 on, and byte offset -1 halved toward zero even register
// 0), all places the host never named; a descriptor device would be sent the
// negative address itself.
inline bool StartsBeforeArea(qint32 address)
{
    return address < 0;
}

// Where the areas lie in the four Modbus tables: IX in the discrete inputs,
// QX and MX in the coils, IW in the input registers, QW and MW in the holding
// registers, MX and MW from number 3000 of their table on.
inline quint32 ModbusFirstNumber(qint32 area)
{
    return area == AreaMX || area == AreaMW ? 3000u : 0u;
}

// The function that reads an area's table: 2 the discrete inputs, 1 the
// coils, 4 the input registers, 3 the holding registers.
inline quint8 ModbusReadFunction(qint32 area)
{
    return area == AreaIX ? 2 : area == AreaIW ? 4 : IsBitArea(area) ? 1 : 3;
}

// The first address past the last at which a unit of the area can begin: the
// bit numbers of a bit area, and for a word area the byte offsets whose word
// has both bytes inside (the offset of the last whole word, plus one). Block
// keys and the starts of read chunks stay below it; 0 for an unknown code.
inline qint64 AreaStartLimit(qint32 area)
{
    const qint64 size = AreaSize(area);
    if (size == 0)
        return 0;
    return IsBitArea(area) ? size * 8 : size - 1;
}

#endif
