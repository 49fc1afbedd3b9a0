#ifndef VANTRELL_HOST_VALUES_H
#define VANTRELL_HOST_VALUES_H

#include "Areas.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace host {

// How a screen shows a value: word areas as unsigned or signed decimal,
// hexadecimal or binary, or two registers a value as a 32-bit integer or
// float; bits are always 0 or 1. Binary puts the most significant bit first
// in both kinds of area: a word bit 15 to bit 0, a bit area its last bit to
// its first (so the 8 bits from n.0 read as byte n in binary).
enum class DisplayFormat { Dec, Signed, Hex, Bin, Int32, Uint32, Float32 };

// Where the bytes of a 32-bit value lie in its two registers, as they go on
// the wire (first register high byte, low byte, second register high byte,
// low byte); A is the most significant byte of the value. ABCD is the Modbus
// order, CDAB swaps the registers, BADC the bytes in each, DCBA both.
enum class WordOrder { ABCD, CDAB, BADC, DCBA };

bool IsWideFormat(DisplayFormat format);
QString OrderName(WordOrder order);
bool OrderFromName(const QString &name, WordOrder *order);

QString FormatName(DisplayFormat format);
bool FormatFromName(const QString &name, DisplayFormat *format);

// The host side of a variable's data, as the driver fetches and takes it:
// one byte (0/1) per bit in a bit area, two bytes per word, low byte first.
// The units (bits or 16-bit words, signed with Signed):
QVector<qint32> DecodeValues(const QByteArray &hostData, qint32 area, qint32 count,
                             DisplayFormat format);
// The values as the format reads them (a 32-bit format: one of two words).
QVector<double> DecodeNumbers(const QByteArray &hostData, qint32 area, qint32 count,
                              DisplayFormat format, WordOrder order = WordOrder::ABCD);
QString FormatValues(const QByteArray &hostData, qint32 area, qint32 count, DisplayFormat format,
                     WordOrder order = WordOrder::ABCD);

// Values to write, comma-separated: decimal (negative allowed for words),
// 0x hexadecimal or 0b binary; words take -32768..65535, bits 0 or 1, int32
// -2147483648..4294967295, uint32 0..4294967295, float32 a decimal number;
// at most maxCount units (words) of them. Gives the host-side data and the
// number of units.
bool ParseWriteValues(const QString &text, qint32 area, qint32 maxCount, QByteArray *hostData,
                      qint32 *count, QString *error, DisplayFormat format = DisplayFormat::Dec,
                      WordOrder order = WordOrder::ABCD);

// Strict address texts: "byte.bit" (bit 0..7) for bit areas, an even byte
// offset for word areas. Gives the bit number or byte offset.
bool ParseAddress(const QString &text, qint32 area, qint32 *address, QString *error);

} // namespace host

#endif
