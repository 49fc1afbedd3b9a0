#ifndef VANTRELL_IMAGE_AREABOUNDS_H
#define VANTRELL_IMAGE_AREABOUNDS_H

#include <QtCore/qglobal.h>

// Which units of a request lie inside their area.
//
// Addresses and counts come from the host (address texts, VarInfo records,
// maxWords) and are never trusted: a request may start before the area, run
// past its end, or be so long that start + unit * stride overflows 32 bits.
// Every loop over the units of a request is therefore bounded first, in 64-bit
// arithmetic, to the units that lie wholly inside the area; the rest are
// skipped without being visited.

// The units first .. end - 1 of a request (empty when end <= first).
struct UnitRange {
    qint32 first;
    qint32 end;
};

// Unit i (0 <= i < count) occupies the positions [start + stride * i,
// start + stride * i + width); it is inside when all of them lie in
// [0, limit). The inside units of a request are always one contiguous run.
inline UnitRange UnitsInside(qint64 start, qint64 stride, qint64 width, qint64 limit, qint64 count)
{
    const qint64 lastStart = limit - width;
    if (count <= 0 || lastStart < 0 || start > lastStart)
        return UnitRange{0, 0};
    const qint64 first = start >= 0 ? 0 : (-start + stride - 1) / stride;
    const qint64 end = qMin(count, (lastStart - start) / stride + 1);
    if (first >= end)
        return UnitRange{0, 0};
    return UnitRange{static_cast<qint32>(first), static_cast<qint32>(end)};
}

// The units of a fetch that may be written into the caller's output: inside
// the area, and (which matters only for a start before the area) at output
// positions that keep the output within the area's size.
inline UnitRange UnitsToFetch(qint64 start, qint64 stride, qint64 width, qint64 limit, qint64 count)
{
    UnitRange units = UnitsInside(start, stride, width, limit, count);
    units.end = static_cast<qint32>(qMin<qint64>(units.end, limit / width));
    if (units.first >= units.end)
        return UnitRange{0, 0};
    return units;
}

#endif
