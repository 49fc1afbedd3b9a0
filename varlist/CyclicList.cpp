/*
 * Holds the list operations that touch the records themselves; those that change the length turn
 * the ring back to head 0 first.
 */
#include "varlist/CyclicList.h"

#include <algorithm>
#include <utility>

void CyclicList::append(const VarInfo &var)
{
    // With C, A, B stored and head 1, the list reads A, B, C; pushing D unstraightened would give
    // A, B, D, C.
    straighten();
    entries.push_back(var);
    ++count;
}

void CyclicList::moveBetween(qint32 from, qint32 to)
{
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    const qint32 step = from < to ? 1 : -1;
    for (qint32 i = from; i != to; i += step)
        std::swap(entries[slot(i)], entries[slot(i + step)]);
}

void CyclicList::truncate(qint32 length)
{
    if (length < 0)
        length = 0;
    if (length >= count)
        return;
    straighten();
    entries.erase(entries.begin() + length, entries.end());
    count = length;
}

void CyclicList::reserve(qint32 length)
{
    if (length > 0)
        entries.reserve(static_cast<size_t>(length));
}

void CyclicList::straighten()
{
    if (head == 0)
        return;
    std::rotate(entries.begin(), entries.begin() + head, entries.end());
    head = 0;
}
