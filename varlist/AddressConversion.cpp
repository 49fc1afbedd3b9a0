// The one address conversion of the driver: the host's export, the cyclic
// list rebuild, the one-shot queue and the register access all call it.
#include "varlist/AddressConversion.h"

#include "frames/AreaFacts.h"

#include <QtCore/QChar>
#include <QtCore/QLatin1Char>

namespace {

// The decimal number in text[from, from + length) (length -1: to the end), as
// QString::toInt in base 10 reads it: anything that is not a 32-bit decimal
// integer (empty, letters, out of range) counts as 0. Up to nine plain digits,
// the form nearly every address has, are read here directly, which gives the
// same value without cutting out a string; anything else (signs, blanks,
// longer numbers) is left to toInt.
qint32 DecimalOrZero(const QString &text, int from, int length)
{
    const int size = length < 0 ? text.size() - from : length;
    if (size > 0 && size <= 9) {
        const QChar *digits = text.constData() + from;
        qint32 value = 0;
        int i = 0;
        for (; i < size; ++i) {
            const ushort c = digits[i].unicode();
            if (c < '0' || c > '9')
                break;
            value = value * 10 + (c - '0');
        }
        if (i == size)
            return value;
    }
    if (from == 0 && size == text.size())
        return text.toInt(nullptr, 10);
    return text.mid(from, size).toInt(nullptr, 10);
}

} // namespace

qint32 PLCAddressChange(quint32 area, const QString &addressText)
{
    // Codes 0..2 are the bit areas; every other code, negative ones included
    // (they arrive here as large unsigned values), is read as a word area.
    if (!IsBitArea(static_cast<qint32>(area)))
        return DecimalOrZero(addressText, 0, -1);

    // "byte.bit": the first two parts between full stops count, empty parts
    // included, and anything after a second full stop is ignored. The parts
    // are found with indexOf, which gives exactly the parts a split at every
    // full stop would give.
    const int dot = addressText.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return -1;
    const int nextDot = addressText.indexOf(QLatin1Char('.'), dot + 1);
    const int bitLength = nextDot < 0 ? -1 : nextDot - dot - 1;
    const qint32 byte = DecimalOrZero(addressText, 0, dot);
    const qint32 bit = DecimalOrZero(addressText, dot + 1, bitLength);

    // The bit number is not limited to 0..7 (1.8 is bit 16). The sum wraps as
    // 32-bit arithmetic does; unsigned arithmetic keeps that well defined.
    return static_cast<qint32>(static_cast<quint32>(byte) * 8u + static_cast<quint32>(bit));
}
