#include "image/BlockCache.h"

#include "frames/AreaFacts.h"
#include "image/AreaBounds.h"
#include "image/RegisterImage.h"

namespace {

// The home slot of a key, before the table's mask. Neighbouring blocks of one
// station and area (the units of one request) get neighbouring slots: station,
// area and the group of eight consecutive units (bytes of a bit area, words of
// a word area) are mixed into a well spread value (the finaliser of
// MurmurHash3) that picks a run of eight slots, and the unit's place in its
// group picks the slot in the run. A fetch of a hundred words then reads a
// dozen or so cache lines of a large index instead of a hundred. A key fits
// 16 bits, an area 3.
quint64 KeyHash(qint32 station, qint32 area, qint32 key)
{
    const quint32 unit = quint32(key) >> (IsBitArea(area) ? 3 : 1);
    quint64 h = (quint64(quint32(station)) << 32) | (quint64(area) << 16) | quint64(unit >> 3);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h << 3 | (unit & 7u);
}

} // namespace

QByteArray BlockBytes::toByteArray() const
{
    QByteArray result(length, '\0');
    for (qint32 i = 0; i < length && i < 2; ++i)
        result[i] = static_cast<char>(value[i]);
    return result;
}

qint32 BlockCache::FindOrAddBlock(qint32 station, qint32 area, qint32 keyAddress)
{
    if (!IsKnownArea(area) || keyAddress < 0 || keyAddress >= AreaStartLimit(area))
        return -1;
    return findOrAdd(station, area, keyAddress);
}

qint32 BlockCache::findOrAdd(qint32 station, qint32 area, qint32 keyAddress)
{
    if ((blocks.size() + 1) * 2 > slots.size())
        growIndex();

    const size_t mask = slots.size() - 1;
    size_t slot = static_cast<size_t>(KeyHash(station, area, keyAddress)) & mask;
    for (;; slot = (slot + 1) & mask) {
        const qint32 index = slots[slot];
        if (index < 0)
            break;
        const DataBlock &block = blocks[static_cast<size_t>(index)];
        if (block.station == station && block.area == area && block.address == keyAddress)
            return index;
    }
    const qint32 index = static_cast<qint32>(blocks.size());
    blocks.push_back(DataBlock{station, area, keyAddress, BlockBytes::fresh()});
    slots[slot] = index;
    return index;
}

void BlockCache::growIndex()
{
    const size_t length = slots.empty() ? 64 : slots.size() * 2;
    slots.assign(length, -1);
    const size_t mask = length - 1;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const DataBlock &block = blocks[i];
        size_t slot = static_cast<size_t>(KeyHash(block.station, block.area, block.address)) & mask;
        while (slots[slot] >= 0)
            slot = (slot + 1) & mask;
        slots[slot] = static_cast<qint32>(i);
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
        if (k / 8 * 8 != key) {
            key = k / 8 * 8;
            block = &blocks[static_cast<size_t>(findOrAdd(station, area, key))];
        }
        if (block->bytes.isEmpty() || i >= sourceSize)
            continue;
        const quint8 mask = static_cast<quint8>(1u << (k % 8));
        const quint8 b = block->bytes.at(0);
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
    for (qint32 w = words.first; w < words.end; ++w) {
        DataBlock &block =
            blocks[static_cast<size_t>(findOrAdd(station, area, byteOffset + 2 * w))];
        block.bytes.setWord(static_cast<quint8>(src[2 * w]), static_cast<quint8>(src[2 * w + 1]));
    }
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
    char *dst = out.data();
    qint32 key = -1;
    quint8 byte = 0;
    for (qint32 i = bits.first; i < bits.end; ++i) {
        const qint32 k = firstBit + i;
        if (k / 8 * 8 != key) {
            key = k / 8 * 8;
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
    for (qint32 w = words.first; w < words.end; ++w) {
        const BlockBytes &bytes =
            blocks[static_cast<size_t>(findOrAdd(station, area, byteOffset + 2 * w))].bytes;
        // A block holding fewer than two bytes reads as zero.
        const bool holdsWord = bytes.size() >= 2;
        dst[2 * w] = static_cast<char>(holdsWord ? bytes.at(0) : 0);
        dst[2 * w + 1] = static_cast<char>(holdsWord ? bytes.at(1) : 0);
    }
}
