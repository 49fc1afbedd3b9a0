// Address texts: any text with any area code goes through the driver's one
// conversion routine, and the result is compared with two models written
// here from the rules:
//   - with Qt: the text split at every full stop (empty parts kept), the
//     first two parts read as base-10 integers (anything else counts as 0),
//     byte * 8 + bit in wrapping 32-bit arithmetic; word areas (every code
//     but 0, 1, 2 taken as unsigned) read the whole text as one integer;
//   - without Qt, for texts of ASCII digits, signs, full stops and spaces:
//     a hand-written decimal reader with the same rules, so that a change in
//     how the library reads numbers would show as well.
#include "FuzzSupport.h"

#include "varlist/AddressConversion.h"

#include <QtCore/QStringList>

#include <cstring>
#include <string>

using namespace vfuzz;

namespace {

qint32 QtModel(quint32 area, const QString &text)
{
    if (area > 2u)
        return text.toInt(nullptr, 10);
    if (!text.contains(QLatin1Char('.')))
        return -1;
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    const quint32 byte = static_cast<quint32>(parts.at(0).toInt(nullptr, 10));
    const quint32 bit = static_cast<quint32>(parts.at(1).toInt(nullptr, 10));
    return static_cast<qint32>(byte * 8u + bit);
}

// Base 10, an optional sign, surrounding spaces allowed; anything else, or a
// value outside 32 bits, is 0.
qint32 Decimal(const std::string &text)
{
    size_t at = 0, end = text.size();
    while (at < end && text[at] == ' ')
        ++at;
    while (end > at && text[end - 1] == ' ')
        --end;
    bool negative = false;
    if (at < end && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    if (at == end)
        return 0;
    qint64 value = 0;
    for (; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9')
            return 0;
        value = value * 10 + (text[at] - '0');
        if (value > qint64(INT_MAX) + 1)
            return 0;
    }
    value = negative ? -value : value;
    return value > INT_MAX || value < INT_MIN ? 0 : static_cast<qint32>(value);
}

qint32 AsciiModel(quint32 area, const std::string &text)
{
    if (area > 2u)
        return Decimal(text);
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return -1;
    const size_t next = text.find('.', dot + 1);
    const std::string bit =
        text.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
    const quint32 value = static_cast<quint32>(Decimal(text.substr(0, dot))) * 8u +
                          static_cast<quint32>(Decimal(bit));
    return static_cast<qint32>(value);
}

bool PlainAscii(const std::string &text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == ' '))
            return false;
    return true;
}

// Texts mostly built from the characters that matter, so that the fuzzer
// spends its time on numbers, signs, full stops and spaces.
std::string Text(FuzzedDataProvider &in)
{
    if (in.ConsumeBool())
        return in.ConsumeRandomLengthString(40);
    static const char alphabet[] = "0123456789..--+  9a";
    std::string text;
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 24);
    for (size_t i = 0; i < length; ++i)
        text += alphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof alphabet - 2)];
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        const quint32 area = in.ConsumeBool() ? in.ConsumeIntegralInRange<quint32>(0, 6)
                                              : in.ConsumeIntegral<quint32>();
        const std::string text = Text(in);
        const QString latin = QString::fromLatin1(text.data(), static_cast<int>(text.size()));
        const qint32 result = PLCAddressChange(area, latin);
        Require(result == QtModel(area, latin), "conversion matches the split/toInt model");
        if (PlainAscii(text))
            Require(result == AsciiModel(area, text), "conversion matches the decimal model");
        if (area <= 2u && !text.empty() && text.find('.') == std::string::npos)
            Require(result == -1, "a bit address without a full stop is invalid");

        // The same bytes as UTF-8 and as UTF-16 reach characters beyond
        // Latin-1 (other digits, other spaces, other full stops).
        const QString utf8 = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
        Require(PLCAddressChange(area, utf8) == QtModel(area, utf8),
                "UTF-8 text matches the model");
        std::u16string units(text.size() / 2, u'\0');
        std::memcpy(&units[0], text.data(), units.size() * 2);
        const QString utf16 = QString::fromUtf16(units.data(), static_cast<int>(units.size()));
        Require(PLCAddressChange(area, utf16) == QtModel(area, utf16),
                "UTF-16 text matches the model");
    }
    return 0;
}
