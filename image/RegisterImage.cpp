#include "image/RegisterImage.h"

#include "image/AreaBounds.h"

#include <cstring>

RegisterImage::RegisterImage() : IX(), QX(), MX(), IW(), QW(), MW() {}

void GrowOutput(QByteArray &out, qint32 size)
{
    const qint32 old = out.size();
    if (old >= size)
        return;
    out.resize(size);
    std::memset(out.data() + old, 0, static_cast<size_t>(size - old));
}

void StoreBits(AreaSpan area, qint32 firstBit, const QByteArray &source, qint32 count)
{
    // Bits without a source byte are left alone, like bits outside the area.
    const UnitRange bits =
        UnitsInside(firstBit, 1, 1, qint64(area.size) * 8, qMin(count, source.size()));
    const char *src = source.constData();
    for (qint32 i = bits.first; i < bits.end; ++i) {
        const qint32 k = firstBit + i;
        const quint8 mask = static_cast<quint8>(1u << (k % 8));
        if (src[i] == 1)
            area.bytes[k / 8] |= mask;
        else
            area.bytes[k / 8] &= static_cast<quint8>(~mask);
    }
}

void StoreWords(AreaSpan area, qint32 byteOffset, const QByteArray &source, qint32 count)
{
    // A final odd source byte belongs to no whole word and is ignored.
    const qint32 present = qMin(count, source.size() / 2);
    // The usual write lies wholly inside the area, which 32-bit arithmetic
    // tells (64-bit arithmetic is dear on a 32-bit host); unsigned, a
    // negative offset is larger than any size.
    const UnitRange words = present > 0 && quint32(byteOffset) <= quint32(area.size) &&
                                    present <= (area.size - byteOffset) / 2
                                ? UnitRange{0, present}
                                : UnitsInside(byteOffset, 2, 2, area.size, present);
    const char *src = source.constData();
    for (qint32 w = words.first; w < words.end; ++w) {
        const qint32 at = byteOffset + 2 * w;
        area.bytes[at] = static_cast<quint8>(src[2 * w + 1]);
        area.bytes[at + 1] = static_cast<quint8>(src[2 * w]);
    }
}

void FetchBits(QByteArray &out, AreaSpan area, qint32 firstBit, qint32 count)
{
    const UnitRange bits = UnitsToFetch(firstBit, 1, 1, qint64(area.size) * 8, count);
    if (bits.first >= bits.end)
        return;
    GrowOutput(out, bits.end);
    char *dst = out.data();
    for (qint32 i = bits.first; i < bits.end; ++i) {
        const qint32 k = firstBit + i;
        dst[i] = static_cast<char>((area.bytes[k / 8] >> (k % 8)) & 1);
    }
}

void FetchWords(QByteArray &out, AreaSpan area, qint32 byteOffset, qint32 count)
{
    const UnitRange words = UnitsToFetch(byteOffset, 2, 2, area.size, count);
    if (words.first >= words.end)
        return;
    GrowOutput(out, 2 * words.end);
    char *dst = out.data();
    for (qint32 w = words.first; w < words.end; ++w) {
        const qint32 at = byteOffset + 2 * w;
        dst[2 * w] = static_cast<char>(area.bytes[at + 1]);
        dst[2 * w + 1] = static_cast<char>(area.bytes[at]);
    }
}
