#ifndef VANTRELL_IMAGE_BLOCKCACHE_H
#define VANTRELL_IMAGE_BLOCKCACHE_H

#include <QtCore/QByteArray>
#include <QtCore/qglobal.h>

#include <vector>

// The value of one cached block. A block only ever holds nothing, one byte of
// eight bits, one word (low byte first) or, freshly made, four zero bytes, so
// the value lives inline in the block instead of in a heap array of its own:
// a cache of a million blocks costs no million allocations.
class BlockBytes {
public:
    // A new block: four zero bytes.
    static BlockBytes fresh() { return BlockBytes(4, 0, 0); }

    qint32 size() const { return length; }
    bool isEmpty() const { return length == 0; }
    // Byte i of the value (0 where it holds none).
    quint8 at(qint32 i) const { return i >= 0 && i < 2 && i < length ? value[i] : 0; }

    void clear() { *this = BlockBytes(0, 0, 0); }
    void setByte(quint8 b) { *this = BlockBytes(1, b, 0); }
    void setWord(quint8 low, quint8 high) { *this = BlockBytes(2, low, high); }

    QByteArray toByteArray() const;

private:
    BlockBytes(quint8 len, quint8 first, quint8 second) : length(len), value{first, second} {}

    quint8 length;
    quint8 value[2]; // the bytes beyond these of a fresh block are zero
};

// One cached unit of one station in multi-station mode: one byte of eight
// bits (key = the number of its first bit, a multiple of 8) or one word
// (key = its byte offset).
struct DataBlock {
    qint32 station;
    qint32 area;
    qint32 address;
    BlockBytes bytes;
};

// Per-station image: blocks in order of creation, never removed or moved in
// the order, so an index stays valid for the life of the driver. A block is
// found through a hash index on (station, area, key), so a lookup costs the
// same with ten blocks or a million. Keys stay within the sizes of the fixed
// areas: no block is ever made for a key outside its area. The caller holds
// RegisterMutex for every operation.
class BlockCache {
public:
    // Index of the block of (station, area, key), made with four zero bytes
    // if there is none yet; -1 for an area code outside 0..5 or a key outside
    // its area (a word key needs both its bytes inside).
    qint32 FindOrAddBlock(qint32 station, qint32 area, qint32 keyAddress);

    // The block-form twins of StoreBits, StoreWords, FetchBits and FetchWords.
    // Bit operations work on the block of each bit's byte; a bit store leaves
    // exactly one byte in a block that held a value and skips one that holds
    // none. Fetches, and bit stores even without a source byte, make the
    // blocks they touch.
    void StoreBlockBits(qint32 station, qint32 area, qint32 firstBit, const QByteArray &source,
                        qint32 count);
    void StoreBlockWords(qint32 station, qint32 area, qint32 byteOffset, const QByteArray &source,
                         qint32 count);
    void FetchBlockBits(QByteArray &out, qint32 station, qint32 area, qint32 firstBit,
                        qint32 count);
    void FetchBlockWords(QByteArray &out, qint32 station, qint32 area, qint32 byteOffset,
                         qint32 count);

    // The value of the block of (station, area, key), made if need be, for a
    // key its caller has already bounded to the area as FindOrAddBlock
    // requires (the reply decoding's loops are).
    BlockBytes &valueInside(qint32 station, qint32 area, qint32 keyAddress)
    {
        return blocks[static_cast<size_t>(findOrAdd(station, area, keyAddress))].bytes;
    }

    qint32 size() const { return static_cast<qint32>(blocks.size()); }
    DataBlock &at(qint32 index) { return blocks[static_cast<size_t>(index)]; }
    const DataBlock &at(qint32 index) const { return blocks[static_cast<size_t>(index)]; }

private:
    // FindOrAddBlock for a key already known to lie inside its area.
    qint32 findOrAdd(qint32 station, qint32 area, qint32 keyAddress);
    void growIndex();

    std::vector<DataBlock> blocks;
    // Open addressing with linear probing: each slot holds a block index or
    // -1. The table is a power of two long and at most half full.
    std::vector<qint32> slots;
};

#endif
