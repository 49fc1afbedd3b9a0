#ifndef VANTRELL_VARLIST_REQUESTUNITS_H
#define VANTRELL_VARLIST_REQUESTUNITS_H

// Units and chunking of read requests, shared by the cyclic list and the
// one-shot queue.
//
// A host variable counts bits (bit areas) or words (word areas); a read
// request counts bytes of eight bits or words. One request is at most
// ComInfo.maxWords long, so longer variables are cut into chunks, chunk k
// starting k * maxWords * 8 bits or k * maxWords * 2 bytes after the first.
// Everything is computed in 64 bits: host values are not trusted, and a sum
// such as address + count must not overflow.

#include "vantrell.h"

#include "frames/AreaFacts.h"

#include <QtCore/qglobal.h>

// The first bit of the byte holding the given (non-negative) bit number.
inline qint64 ByteStart(qint64 bit)
{
    return bit - bit % 8;
}

// Bytes covering count bits from the given bit number on.
inline qint64 BytesForBits(qint64 bit, qint64 count)
{
    return (bit % 8 + count + 7) / 8;
}

// Distance between the starts of two neighbouring chunks of a request of
// limit bytes (bit areas, in bits) or limit words (word areas, in bytes).
inline qint64 StepOf(qint32 area, qint64 limit)
{
    return IsBitArea(area) ? limit * 8 : limit * 2;
}

struct RequestUnits {
    qint64 address;
    qint64 count;
};

// A host variable as one read request: bit areas start at the byte boundary
// below the variable and read whole bytes.
inline RequestUnits ReadUnits(qint32 area, qint32 converted, qint32 hostCount)
{
    if (IsBitArea(area))
        return RequestUnits{ByteStart(converted), BytesForBits(converted, hostCount)};
    return RequestUnits{converted, hostCount};
}

// The chunks of a run of count units from address on, chunk length at most
// `length` units, starts `step` apart. Every chunk is full length except the
// last, which has the remainder. Only chunks that begin inside the area are
// produced: the image keeps nothing beyond an area's end, so such a chunk
// would poll data no screen can see, and a huge host count with a small
// maxWords would otherwise make hundreds of millions of requests.
struct ChunkPlan {
    qint64 first;
    qint64 step;
    qint64 length;
    qint64 chunks;     // chunks produced
    qint64 whole;      // chunks of the whole run
    qint64 lastLength; // length of the last chunk of the whole run

    qint32 address(qint64 k) const { return static_cast<qint32>(first + k * step); }
    qint32 size(qint64 k) const
    {
        return static_cast<qint32>(k == whole - 1 ? lastLength : length);
    }
};

inline ChunkPlan PlanChunks(qint32 area, qint64 address, qint64 count, qint64 length, qint64 step)
{
    const qint64 limit = AreaStartLimit(area);
    const qint64 whole = count > 0 ? (count + length - 1) / length : 0;
    const qint64 reachable = address >= limit ? 0 : (limit - 1 - address) / step + 1;
    return ChunkPlan{
        address, step, length, qMin(whole, reachable), whole, count - (whole - 1) * length};
}

#endif
