// The packed-descriptor frames' checksum (the CRC-16 is inline in the header).
#include "frames/Checksums.h"

qint64 ByteSum(const quint8 *bytes, qint32 length)
{
    qint64 sum = 0;
    for (qint32 i = 0; i < length; ++i)
        sum += bytes[i];
    return sum;
}
