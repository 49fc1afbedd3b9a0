#ifndef VANTRELL_FRAMES_STATIONBYTE_H
#define VANTRELL_FRAMES_STATIONBYTE_H

#include <QtCore/qglobal.h>

// A station number travels in one byte, and 0 there addresses every device.
// A number the byte cannot hold gets no frame: cut to its low 8 bits it would
// name another device, or turn a write into a broadcast to all of them. Such
// a request is never sent, so a write for it never enters the image either:
// the screens would show a value the PLC never received, and no poll of that
// station (none can be sent) would ever put it right.
inline bool StationFits(qint32 station)
{
    return station >= 0 && station <= 255;
}

#endif
