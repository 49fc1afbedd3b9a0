#ifndef VANTRELL_HOST_LINETIMING_H
#define VANTRELL_HOST_LINETIMING_H

#include <QtGlobal>

namespace host {

// Serial character format: one start bit, the data bits, an optional parity
// bit and the stop bits.
struct LineSettings {
    qint32 baud = 9600;
    qint32 dataBits = 8;
    char parity = 'N'; // 'N', 'E' or 'O'
    qint32 stopBits = 1;
};

qint32 BitsPerCharacter(const LineSettings &line);
qint64 CharacterTimeNs(const LineSettings &line);
// Modbus RTU frames are separated by at least 3.5 character times of
// silence; above 19200 baud the fixed 1.75 ms is used, as the Modbus serial
// line guide recommends, since the UARTs' timing is coarse at high rates.
qint64 FrameGapNs(const LineSettings &line);

} // namespace host

#endif
