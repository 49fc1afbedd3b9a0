#ifndef VANTRELL_IMAGE_REGISTERIMAGE_H
#define VANTRELL_IMAGE_REGISTERIMAGE_H

#include "frames/AreaFacts.h"

#include <QtCore/QByteArray>
#include <QtCore/qglobal.h>

// One fixed area of the single-station image: its bytes and their number.
struct AreaSpan {
    quint8 *bytes;
    qint32 size;
};

// The local copy of the PLC memory in single-station mode: six fixed areas in
// area-code order. Bit areas pack bit k into bit k % 8 of byte k / 8 (the
// packing of Modbus coil data); word areas hold each word high byte first,
// the order on the wire, so reply data is copied in unchanged.
class RegisterImage {
public:
    RegisterImage();

    // The area of an area code, or {nullptr, 0} for a code outside 0..5.
    AreaSpan area(qint32 code)
    {
        switch (code) {
        case AreaIX:
            return AreaSpan{IX, SizeIX};
        case AreaQX:
            return AreaSpan{QX, SizeQX};
        case AreaMX:
            return AreaSpan{MX, SizeMX};
        case AreaIW:
            return AreaSpan{IW, SizeIW};
        case AreaQW:
            return AreaSpan{QW, SizeQW};
        case AreaMW:
            return AreaSpan{MW, SizeMW};
        default:
            return AreaSpan{nullptr, 0};
        }
    }

private:
    quint8 IX[SizeIX];
    quint8 QX[SizeQX];
    quint8 MX[SizeMX];
    quint8 IW[SizeIW];
    quint8 QW[SizeQW];
    quint8 MW[SizeMW];
};

// Elementary operations on one fixed area; the caller holds RegisterMutex.
// The host side has one byte per bit (a store sets the bit only for the value
// 1, a fetch gives 0 or 1) and words low byte first, so word stores and
// fetches swap each pair. Units without source bytes are left alone, units
// outside the area are skipped, and out is lengthened where needed but never
// shortened. A count below 1 does nothing.
void StoreBits(AreaSpan area, qint32 firstBit, const QByteArray &source, qint32 count);
void StoreWords(AreaSpan area, qint32 byteOffset, const QByteArray &source, qint32 count);
void FetchBits(QByteArray &out, AreaSpan area, qint32 firstBit, qint32 count);
void FetchWords(QByteArray &out, AreaSpan area, qint32 byteOffset, qint32 count);

// Makes out at least size bytes long; new bytes are zero.
void GrowOutput(QByteArray &out, qint32 size);

#endif
