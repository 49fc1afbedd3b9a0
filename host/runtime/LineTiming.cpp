/*
 * Derives a serial line's character time and frame gap, in nanoseconds, from its format.
 */
#include "LineTiming.h"

namespace host {

qint32 BitsPerCharacter(const LineSettings &line)
{
    return 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
}

qint64 CharacterTimeNs(const LineSettings &line)
{
    return qint64(BitsPerCharacter(line)) * 1000000000 / qMax(1, line.baud);
}

qint64 FrameGapNs(const LineSettings &line)
{
    if (line.baud > 19200)
        return 1750000;
    // 9600 baud, 8N1: 1041666 ns a character, 3645831 ns gap.
    return CharacterTimeNs(line) * 7 / 2;
}

} // namespace host
