#ifndef VANTRELL_TESTS_SUPPORT_REFERENCECRC_H
#define VANTRELL_TESTS_SUPPORT_REFERENCECRC_H

// The one reference CRC of the tests, fuzzers and benchmarks, written from
// the protocol and not from the driver: the Modbus RTU CRC-16 register starts
// at 0xFFFF; each byte is XORed into its low 8 bits, then eight steps shift it
// right by one and XOR 0xA001 whenever the bit shifted out was 1; frames carry
// it low byte first. The eight steps are done ahead for every byte value, so
// fuzzers can afford it (the driver's four-bytes-a-step tables are its own).
// Header only: fuzzers and benchmarks include it without the test support
// library.

#include <QtCore/QByteArray>
#include <QtCore/qglobal.h>

#include <cstddef>
#include <initializer_list>

namespace vtest {

struct CrcSteps {
    quint16 afterByte[256];
};

constexpr CrcSteps MakeCrcSteps()
{
    CrcSteps steps{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        steps.afterByte[i] = static_cast<quint16>(crc);
    }
    return steps;
}

constexpr CrcSteps ModbusCrcSteps = MakeCrcSteps();

// CRC-16 of Modbus RTU of the first length bytes.
inline quint16 ModbusCrc(const quint8 *bytes, size_t length)
{
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ ModbusCrcSteps.afterByte[(crc ^ bytes[i]) & 0xFFu];
    return static_cast<quint16>(crc);
}

inline quint16 ModbusCrc(const QByteArray &bytes, int length)
{
    return ModbusCrc(reinterpret_cast<const quint8 *>(bytes.constData()),
                     static_cast<size_t>(length));
}

inline quint16 ModbusCrc(const QByteArray &bytes)
{
    return ModbusCrc(bytes, bytes.size());
}

// The bytes followed by their CRC, low byte first.
inline QByteArray WithCrc(QByteArray bytes)
{
    const quint16 crc = ModbusCrc(bytes);
    bytes.append(static_cast<char>(crc & 0xFF));
    bytes.append(static_cast<char>(crc >> 8));
    return bytes;
}

// The same for a frame written as a list of byte values.
inline QByteArray WithCrc(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(static_cast<char>(value));
    return WithCrc(bytes);
}

} // namespace vtest

#endif
