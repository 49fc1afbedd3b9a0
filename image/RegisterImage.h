#ifndef VANTRELL_IMAGE_REGISTERIMAGE_H
#define VANTRELL_IMAGE_REGISTERIMAGE_H

#include <QtCore/QByteArray>
#include <QtCore/qglobal.h>

// One fixed area of the single-station image: its bytes and their number.
struct AreaSpan {
    quint8 *bytes;
    qint32 size;
};

// The local copy of the PLC memory in single-station mode: six fixed areas in
// area-code order. Bit areas pack bit k into bit k % 8 of byte k / 8; word
// areas hold each word high byte first, the order on the wire.
class RegisterImage {
public:
    enum {
        SizeIX = 512,
        SizeQX = 512,
        SizeMX = 7816,
        SizeIW = 512,
        SizeQW = 512,
        SizeMW = 8190
    };

    RegisterImage();

    // The area of an area code, or {nullptr, 0} for a code outside 0..5.
    AreaSpan area(qint32 code);

private:
    quint8 IX[SizeIX];
    quint8 QX[SizeQX];
    quint8 MX[SizeMX];
    quint8 IW[SizeIW];
    quint8 QW[SizeQW];
    quint8 MW[SizeMW];
};

// Elementary operations on one fixed area. The host side has one byte per bit
// (a store sets the bit only for the value 1) and words low byte first. Units
// outside the area are skipped; out is lengthened where needed, never shortened.
void StoreBits(AreaSpan area, qint32 firstBit, const QByteArray &source, qint32 count);
void StoreWords(AreaSpan area, qint32 byteOffset, const QByteArray &source, qint32 count);
void FetchBits(QByteArray &out, AreaSpan area, qint32 firstBit, qint32 count);
void FetchWords(QByteArray &out, AreaSpan area, qint32 byteOffset, qint32 count);

#endif
