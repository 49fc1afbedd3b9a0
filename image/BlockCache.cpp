// Placeholder until this room is built.
#include "driver/Vantrell.h"
qint32 BlockCache::FindOrAddBlock(qint32, qint32, qint32) { return 0; }
void BlockCache::StoreBlockBits(qint32, qint32, qint32, const QByteArray &, qint32) {}
void BlockCache::StoreBlockWords(qint32, qint32, qint32, const QByteArray &, qint32) {}
void BlockCache::FetchBlockBits(QByteArray &, qint32, qint32, qint32, qint32) {}
void BlockCache::FetchBlockWords(QByteArray &, qint32, qint32, qint32, qint32) {}
