#ifndef VANTRELL_HOST_VALUES_H
#define VANTRELL_HOST_VALUES_H

#include <QByteArray>
#include <QString>
#include <QVector>

namespace host {

// How a screen shows a value: word areas as unsigned or signed decimal,
// hexadecimal or binary; bits are always 0 or 1 (binary joins them up).
enum class DisplayFormat { Dec, Signed, Hex, Bin };

bool isBitArea(qint32 area);
QString areaName(qint32 area);
// -1 for a name that is not one of IX QX MX IW QW MW.
qint32 areaFromName(const QString &name);
// Size of the driver's image of an area.
qint32 areaSizeBytes(qint32 area);

QString formatName(DisplayFormat format);
bool formatFromName(const QString &name, DisplayFormat *format);

// The host side of a variable's data, as the driver fetches and takes it:
// one byte (0/1) per bit in a bit area, two bytes per word, low byte first.
QVector<qint32> decodeValues(const QByteArray &hostData, qint32 area, qint32 count,
                             DisplayFormat format);
QString formatValues(const QByteArray &hostData, qint32 area, qint32 count, DisplayFormat format);

// Values to write, comma-separated: decimal (negative allowed for words),
// 0x hexadecimal or 0b binary; words take -32768..65535, bits 0 or 1; at
// most maxCount of them. Gives the host-side data and the number of units.
bool parseWriteValues(const QString &text, qint32 area, qint32 maxCount, QByteArray *hostData,
                      qint32 *count, QString *error);

// Strict address texts: "byte.bit" (bit 0..7) for bit areas, an even byte
// offset for word areas. Gives the bit number or byte offset.
bool parseAddress(const QString &text, qint32 area, qint32 *address, QString *error);

} // namespace host

#endif
