/*
 * Holds register contents as small blocks keyed by station, area and address. The blocks sit in
 * one growing vector, and an open-addressed hash table of slots maps a key to its position there.
 * Requests are first clipped to the area; the bit paths then group up to eight bits under the
 * first bit of their byte, while the word paths pass a lambda to forRunInside. Looking up a
 * missing key adds its block, so even a bit fetch can grow the vector and move its elements.
 */
#include "image/BlockCache.h"

#include "frames/AreaFacts.h"
#include "image/AreaBounds.h"
#include "image/RegisterImage.h"

QByteArray BlockBytes::toByteArray() const
{
    // At most two bytes are copied; a greater length is filled up with zeros, and length 0 gives
    // an empty array.
    QByteArray result(length, '\0');
    for (qint32 i = 0; i < length && i < 2; ++i)
        result[i] = static_cast<char>(value[i]);
    return result;
}

qint32 BlockCache::FindOrAddBlock(qint32 station, qint32 area, qint32 keyAddress)
{
    // findOrAdd makes no such check, so its other callers must clip their addresses to the area
    // beforehand.
    if (!IsKnownArea(area) || keyAddress < 0 || keyAddress >= AreaStartLimit(area))
        return -1;
    return findOrAdd(station, area, keyAddress);
}

qint32 BlockCache::findOrAdd(qint32 station, qint32 area, qint32 keyAddress)
{
    // Must come before the probe: growing changes slots.size(), from which the mask is taken.
    reserveIndex(1);
    return probe(KeyHash(station, area, keyAddress), slots.size() - 1, station, area, keyAddress);
}

qint32 BlockCache::addBlock(size_t slot, quint32 tag, qint32 station, qint32 area,
                            qint32 keyAddress)
{
    // The size before the append is the new block's position. Slots keep this index, not a
    // pointer, so it survives the vector's reallocation.
    const qint32 index = static_cast<qint32>(blocks.size());
    blocks.push_back(DataBlock{station, area, keyAddress, BlockBytes::fresh()});
    slots[slot] = Slot{index, tag};
    return index;
}

// The table doubles until it is at least twice as long as count blocks need.
void BlockCache::growIndex(size_t count)
{
    // The length stays a power of two, as the mask below requires. With 64 slots and a count of
    // 100 it goes to 128, then 256.
    size_t length = slots.empty() ? 64 : slots.size() * 2;
    while (count * 2 > length)
        length *= 2;
    slots.assign(length, Slot{-1, 0});
    const size_t mask = length - 1;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const DataBlock &block = blocks[i];
        size_t slot = static_cast<size_t>(KeyHash(block.station, block.area, block.address)) & mask;
        // Linear probing, wrapping at the end of the table; it ends only because the table has
        // free slots left.
        while (slots[slot].block >= 0)
            slot = (slot + 1) & mask;
        slots[slot] = Slot{static_cast<qint32>(i), Tag(block.station, block.area, block.address)};
    }
}

void BlockCache::StoreBlockBits(qint32 station, qint32 area, qint32 firstBit,
                                const QByteArray &source, qint32 count)
{
    if (!IsBitArea(area))
        return;
    // Every bit inside the area is looked up, with or without a source byte,
    // so the store leaves a block for each byte it covers. Consecutive bits
    // of one byte share one block and one lookup.
    const UnitRange bits = UnitsInside(firstBit, 1, 1, AreaStartLimit(area), count);
    const char *src = source.constData();
    const qint32 sourceSize = source.size();
    qint32 key = -1;
    DataBlock *block = nullptr;
    for (qint32 i = bits.first; i < bits.end; ++i) {
        const qint32 k = firstBit + i;
        // Bits 8 to 15 all give key 8. The pointer is renewed with each key because a lookup may
        // reallocate the blocks.
        if (k / 8 * 8 != key) {
            key = k / 8 * 8;
            block = &blocks[static_cast<size_t>(findOrAdd(station, area, key))];
        }
        if (block->bytes.isEmpty() || i >= sourceSize)
            continue;
        const quint8 mask = static_cast<quint8>(1u << (k % 8));
        const quint8 b = block->bytes.at(0);
        // Only a source byte of exactly 1 sets the bit; any other value clears it. Bit 13 has the
        // mask 0x20.
        block->bytes.setByte(src[i] == 1 ? quint8(b | mask) : quint8(b & ~mask));
    }
}

void BlockCache::StoreBlockWords(qint32 station, qint32 area, qint32 byteOffset,
                                 const QByteArray &source, qint32 count)
{
    if (!IsWordArea(area))
        return;
    // Words without both source bytes are skipped before any lookup.
    const UnitRange words =
        UnitsInside(byteOffset, 2, 2, AreaSize(area), qMin(count, source.size() / 2));
    const char *src = source.constData();
    forRunInside(
        station, area, byteOffset, 2, words.first, words.end, [src](qint32 w, BlockBytes &value) {
            // w counts from the start of the request, so with byteOffset -4 the first word stored
            // is w = 2, from src[4].
            value.setWord(static_cast<quint8>(src[2 * w]), static_cast<quint8>(src[2 * w + 1]));
        });
}

void BlockCache::FetchBlockBits(QByteArray &out, qint32 station, qint32 area, qint32 firstBit,
                                qint32 count)
{
    if (!IsBitArea(area))
        return;
    const UnitRange bits = UnitsToFetch(firstBit, 1, 1, AreaStartLimit(area), count);
    if (bits.first >= bits.end)
        return;
    GrowOutput(out, bits.end);
    // Taken after GrowOutput, since resizing can move the array's data.
    char *dst = out.data();
    qint32 key = -1;
    quint8 byte = 0;
    for (qint32 i = bits.first; i < bits.end; ++i) {
        const qint32 k = firstBit + i;
        if (k / 8 * 8 != key) {
            key = k / 8 * 8;
            // The byte is copied, so later lookups cannot invalidate it.
            byte = blocks[static_cast<size_t>(findOrAdd(station, area, key))].bytes.at(0);
        }
        dst[i] = static_cast<char>((byte >> (k % 8)) & 1);
    }
}

void BlockCache::FetchBlockWords(QByteArray &out, qint32 station, qint32 area, qint32 byteOffset,
                                 qint32 count)
{
    if (!IsWordArea(area))
        return;
    const UnitRange words = UnitsToFetch(byteOffset, 2, 2, AreaSize(area), count);
    if (words.first >= words.end)
        return;
    GrowOutput(out, 2 * words.end);
    char *dst = out.data();
    forRunInside(station, area, byteOffset, 2, words.first, words.end,
                 [dst](qint32 w, const BlockBytes &bytes) {
                     // A block holding fewer than two bytes reads as zero.
                     const bool holdsWord = bytes.size() >= 2;
                     dst[2 * w] = static_cast<char>(holdsWord ? bytes.at(0) : 0);
                     dst[2 * w + 1] = static_cast<char>(holdsWord ? bytes.at(1) : 0);
                 });
}
