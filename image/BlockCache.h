#ifndef VANTRELL_IMAGE_BLOCKCACHE_H
#define VANTRELL_IMAGE_BLOCKCACHE_H

#include "frames/AreaFacts.h"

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

    // Calls visit(j, value) with the value of the block of unit j of a run,
    // for j = first .. end - 1 in order, each block made if need be: the
    // units are consecutive ones of one station and area, unit j keyed
    // firstKey + stride * j (8 for a bit area, 2 for a word area). The keys
    // must lie inside the area as FindOrAddBlock requires (the reply
    // decoding's loops bound them so). The index is made large enough for the
    // whole run first, and a group's hash is computed once for all its units.
    // firstKey itself may lie outside the area when first > 0.
    template <typename Visit>
    void forRunInside(qint32 station, qint32 area, qint32 firstKey, qint32 stride, qint32 first,
                      qint32 end, Visit &&visit);

    qint32 size() const { return static_cast<qint32>(blocks.size()); }
    DataBlock &at(qint32 index) { return blocks[static_cast<size_t>(index)]; }
    const DataBlock &at(qint32 index) const { return blocks[static_cast<size_t>(index)]; }

private:
    // The hash of a key. Its low bits, under the table's mask, are the key's
    // home slot. Neighbouring blocks of one station and area (the units of
    // one request) get neighbouring slots: station, area and the group of
    // eight consecutive units (bytes of a bit area, words of a word area) are
    // mixed into a well spread value (the finaliser of MurmurHash3) that picks
    // a run of eight slots (GroupHash), and the unit's place in its group
    // picks the slot in the run. A fetch of a hundred words then reads a
    // dozen or so cache lines of a large index instead of a hundred. A key
    // fits 16 bits, an area 3. Only a key inside its area has a unit: a
    // negative key taken as unsigned would name a unit far from its
    // neighbours, and its blocks would be looked for in the wrong slots.
    static quint32 Unit(qint32 area, qint32 key)
    {
        return quint32(key) >> (IsBitArea(area) ? 3 : 1);
    }
    static quint64 GroupHash(qint32 station, qint32 area, quint32 unit)
    {
        quint64 h = (quint64(quint32(station)) << 32) | (quint64(area) << 16) | quint64(unit >> 3);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h << 3;
    }
    static quint64 KeyHash(qint32 station, qint32 area, qint32 key)
    {
        const quint32 unit = Unit(area, key);
        return GroupHash(station, area, unit) | (unit & 7u);
    }
    // The key of a block in the 32 bits its slot keeps: the key (below
    // 65,536 in every area) in the low 16 bits, the area above it, and the
    // station in the top 13 bits, all ones for a station outside 0 .. 8190,
    // which the host's one-byte stations never are. Two keys with one tag
    // are one key unless the station field is all ones; only then does a
    // probe read the block to compare the station.
    static const quint32 OtherStation = 0x1FFF;
    static quint32 StationField(qint32 station)
    {
        return station >= 0 && station < qint32(OtherStation) ? quint32(station) : OtherStation;
    }
    static quint32 Tag(qint32 station, qint32 area, qint32 key)
    {
        return (StationField(station) << 19) | (quint32(area) << 16) | quint32(key);
    }

    // One slot of the index: a block's index and its key's tag, so that a
    // probe passes the slots of other keys, and finds its own, inside the
    // index. The slots around a home slot mostly hold other keys, whose
    // blocks lie anywhere in the cache; a reply's decoding then only writes
    // the blocks it finds. (Without the tags the cache was 1.15 times
    // slower at 100,000 variables.)
    struct Slot {
        qint32 block; // index into blocks, or -1: empty
        quint32 tag;
    };

    // FindOrAddBlock for a key already known to lie inside its area.
    qint32 findOrAdd(qint32 station, qint32 area, qint32 keyAddress);
    // The block of (station, area, key), whose hash is keyHash, through the
    // index as it stands (mask is its length - 1): a new block when there is
    // none, for which the index must have room.
    qint32 probe(quint64 keyHash, size_t mask, qint32 station, qint32 area, qint32 keyAddress)
    {
        const quint32 tag = Tag(station, area, keyAddress);
        size_t slot = static_cast<size_t>(keyHash) & mask;
        for (;; slot = (slot + 1) & mask) {
            const Slot &entry = slots[slot];
            if (entry.block < 0)
                break;
            if (entry.tag == tag && (tag >> 19 != OtherStation ||
                                     blocks[static_cast<size_t>(entry.block)].station == station))
                return entry.block;
        }
        return addBlock(slot, tag, station, area, keyAddress);
    }
    qint32 addBlock(size_t slot, quint32 tag, qint32 station, qint32 area, qint32 keyAddress);
    // Makes the index large enough for `more` blocks beyond those there are.
    void reserveIndex(size_t more)
    {
        if ((blocks.size() + more) * 2 > slots.size())
            growIndex(blocks.size() + more);
    }
    void growIndex(size_t count);

    std::vector<DataBlock> blocks;
    // Open addressing with linear probing. The table is a power of two long
    // and at most half full.
    std::vector<Slot> slots;
};

template <typename Visit>
void BlockCache::forRunInside(qint32 station, qint32 area, qint32 firstKey, qint32 stride,
                              qint32 first, qint32 end, Visit &&visit)
{
    if (first >= end)
        return;
    reserveIndex(static_cast<size_t>(end - first));
    const size_t mask = slots.size() - 1; // the index does not change in the run
    quint32 group = ~0u;
    quint64 groupHash = 0;
    for (qint32 j = first; j < end; ++j) {
        // Each unit from its own key: the keys of the run lie inside the
        // area from unit `first` on, while firstKey may lie before it, and
        // a key before the area has no unit number.
        const qint32 key = firstKey + stride * j;
        const quint32 unit = Unit(area, key);
        if (unit >> 3 != group) {
            group = unit >> 3;
            groupHash = GroupHash(station, area, unit);
        }
        const qint32 index = probe(groupHash | (unit & 7u), mask, station, area, key);
        visit(j, blocks[static_cast<size_t>(index)].bytes);
    }
}

#endif
