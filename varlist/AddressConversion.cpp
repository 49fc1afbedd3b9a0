// The one address conversion of the driver: the host's export, the cyclic
// list rebuild, the one-shot queue and the register access all call it.
#include "varlist/AddressConversion.h"

#include <QtCore/QLatin1Char>

namespace {

// Decimal conversion as the host's own tools do it: anything that is not a
// 32-bit decimal integer (empty, letters, out of range) counts as 0.
qint32 DecimalOrZero(const QString &text)
{
    return text.toInt(nullptr, 10);
}

} // namespace

qint32 PLCAddressChange(quint32 area, const QString &addressText)
{
    // Codes 0..2 are the bit areas; every other code, negative ones included
    // (they arrive here as large unsigned values), is a word area.
    if (area > 2u)
        return DecimalOrZero(addressText);

    // "byte.bit": the first two parts between full stops count, empty parts
    // included, and anything after a second full stop is ignored. The parts
    // are cut out with indexOf/mid, which give exactly the parts a split at
    // every full stop would give.
    const int dot = addressText.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return -1;
    const int nextDot = addressText.indexOf(QLatin1Char('.'), dot + 1);
    const int bitLength = nextDot < 0 ? -1 : nextDot - dot - 1;
    const qint32 byte = DecimalOrZero(addressText.left(dot));
    const qint32 bit = DecimalOrZero(addressText.mid(dot + 1, bitLength));

    // The bit number is not limited to 0..7 (1.8 is bit 16). The sum wraps as
    // 32-bit arithmetic does; unsigned arithmetic keeps that well defined.
    return static_cast<qint32>(static_cast<quint32>(byte) * 8u + static_cast<quint32>(bit));
}
