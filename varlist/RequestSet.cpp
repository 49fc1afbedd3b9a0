/*
 * Hashes request keys into a table whose length stays a power of two and at least half empty; the
 * index mask and the end of the probe loop depend on this.
 */
#include "varlist/RequestSet.h"

namespace {

size_t KeyHash(const RequestKey &key)
{
    quint64 h = (quint64(quint32(key.station)) << 40) ^ (quint64(quint32(key.area)) << 32) ^
                quint64(quint32(key.address));
    h ^= quint64(quint32(key.count)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
}

} // namespace

RequestSet::RequestSet(qint32 expected)
{
    size_t capacity = 16;
    // Expecting 20 keys gives 64 slots, as 16 and 32 are below 40.
    while (capacity < 2 * size_t(qMax(expected, 0)))
        capacity *= 2;
    slots.resize(capacity);
}

bool RequestSet::insert(const RequestKey &key)
{
    // Growing must precede find, whose slot reference it would invalidate; with 16 slots the ninth
    // key triggers it.
    if (2 * (used + 1) > slots.size())
        grow();
    Slot &slot = find(key);
    if (slot.used)
        return false;
    slot.key = key;
    slot.used = true;
    ++used;
    return true;
}

RequestSet::Slot &RequestSet::find(const RequestKey &key)
{
    const size_t mask = slots.size() - 1;
    size_t i = KeyHash(key) & mask;
    while (slots[i].used && !(slots[i].key == key))
        i = (i + 1) & mask;
    return slots[i];
}

void RequestSet::grow()
{
    std::vector<Slot> old(slots.size() * 2);
    // After the swap, find probes the doubled array with its wider mask.
    old.swap(slots);
    for (const Slot &slot : old) {
        if (slot.used)
            find(slot.key) = slot;
    }
}
