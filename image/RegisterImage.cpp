// Placeholder until this room is built.
#include "driver/Vantrell.h"
RegisterImage::RegisterImage() : IX(), QX(), MX(), IW(), QW(), MW() {}
AreaSpan RegisterImage::area(qint32) { return AreaSpan{nullptr, 0}; }
void StoreBits(AreaSpan, qint32, const QByteArray &, qint32) {}
void StoreWords(AreaSpan, qint32, const QByteArray &, qint32) {}
void FetchBits(QByteArray &, AreaSpan, qint32, qint32) {}
void FetchWords(QByteArray &, AreaSpan, qint32, qint32) {}
