#ifndef VANTRELL_IMAGE_BLOCKCACHE_H
#define VANTRELL_IMAGE_BLOCKCACHE_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QVector>
#include <QtCore/qglobal.h>

// One cached unit of one station in multi-station mode: one byte of eight
// bits (key = its first bit number) or one word (key = its byte offset).
struct DataBlock {
    qint32 station;
    qint32 area;
    qint32 address;
    QByteArray bytes; // bit block: one byte; word block: low byte first
};

// Per-station image: blocks in order of creation, never removed, so an index
// stays valid for the life of the driver. Lookups go through a hash index.
class BlockCache {
public:
    qint32 FindOrAddBlock(qint32 station, qint32 area, qint32 keyAddress);

    void StoreBlockBits(qint32 station, qint32 area, qint32 firstBit, const QByteArray &source,
                        qint32 count);
    void StoreBlockWords(qint32 station, qint32 area, qint32 byteOffset,
                         const QByteArray &source, qint32 count);
    void FetchBlockBits(QByteArray &out, qint32 station, qint32 area, qint32 firstBit,
                        qint32 count);
    void FetchBlockWords(QByteArray &out, qint32 station, qint32 area, qint32 byteOffset,
                         qint32 count);

    qint32 size() const { return blocks.size(); }
    DataBlock &at(qint32 index) { return blocks[index]; }
    const DataBlock &at(qint32 index) const { return blocks[index]; }

private:
    QVector<DataBlock> blocks;
    QHash<quint64, qint32> blockIndex; // not final: the image room owns this design
};

#endif
