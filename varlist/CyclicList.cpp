#include "varlist/CyclicList.h"

#include <utility>

void CyclicList::append(const VarInfo &var)
{
    if (size_t(count) == slots.size())
        grow(slots.empty() ? 16 : 2 * slots.size());
    slots[slot(count)] = var;
    ++count;
}

void CyclicList::moveBetween(qint32 from, qint32 to)
{
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    const qint32 step = from < to ? 1 : -1;
    for (qint32 i = from; i != to; i += step)
        std::swap(slots[slot(i)], slots[slot(i + step)]);
}

void CyclicList::truncate(qint32 length)
{
    if (length < 0)
        length = 0;
    for (qint32 i = length; i < count; ++i)
        slots[slot(i)] = VarInfo();
    if (length < count)
        count = length;
    if (count == 0)
        head = 0;
}

void CyclicList::reserve(qint32 length)
{
    size_t capacity = slots.empty() ? 16 : slots.size();
    while (capacity < size_t(length > 0 ? length : 0))
        capacity *= 2;
    if (capacity > slots.size())
        grow(capacity);
}

// Lays the entries out from the start of a larger ring, in list order.
void CyclicList::grow(size_t capacity)
{
    std::vector<VarInfo> larger(capacity);
    for (qint32 i = 0; i < count; ++i)
        std::swap(larger[size_t(i)], slots[slot(i)]);
    slots.swap(larger);
    head = 0;
}
