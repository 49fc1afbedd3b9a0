#ifndef VANTRELL_VARLIST_CYCLICLIST_H
#define VANTRELL_VARLIST_CYCLICLIST_H

#include "vantrell.h"

#include "varlist/ListIterator.h"

#include <cstddef>
#include <utility>
#include <vector>

// The cyclic poll list: a list of VarInfo by value whose head goes to the end
// after every cyclic exchange. A QList would shift every entry for that, so a
// poll cycle would cost the square of its blocks; here the entries live in a
// ring exactly as long as the list, so that serving the head moves no record
// at all: the ring's start moves on by one. An exchange then touches only the
// record it polls, however long the list.
//
// Indexes count from the head, as in a list. Appending to, or shortening, a
// list whose ring has turned first lays the entries out from the ring's start
// again (one pass over the list; a rebuild of the same length needs none).
class CyclicList {
public:
    using const_iterator = ListIterator<CyclicList>;

    qint32 size() const { return count; }
    bool isEmpty() const { return count == 0; }
    const VarInfo &at(qint32 i) const { return entries[slot(i)]; }
    const VarInfo &operator[](qint32 i) const { return entries[slot(i)]; }
    VarInfo &operator[](qint32 i) { return entries[slot(i)]; }
    // The head, at the ring's start (the list must not be empty).
    const VarInfo &first() const { return entries[static_cast<size_t>(head)]; }
    VarInfo &last() { return (*this)[count - 1]; }
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, count); }

    void append(const VarInfo &var);
    // Moves the entry at `from` to `to`, shifting the entries between, as
    // QList::move does. Indexes outside the list do nothing. From the head to
    // the last index (the turn of the poll cycle) it moves the ring's start.
    void move(qint32 from, qint32 to)
    {
        if (from == 0 && to == count - 1 && to > 0)
            head = head + 1 < count ? head + 1 : 0;
        else if (from != to) // a list of one block turns onto itself
            moveBetween(from, to);
    }
    // Keeps the first `length` entries and destroys the others.
    void truncate(qint32 length);
    void clear() { truncate(0); }
    void reserve(qint32 length);

private:
    // The ring position of index i, 0 <= i < count.
    size_t slot(qint32 i) const
    {
        const qint32 at = head + i;
        return static_cast<size_t>(at < count ? at : at - count);
    }
    // Lays the entries out from the ring's start, in list order.
    void straighten();
    void moveBetween(qint32 from, qint32 to);

    std::vector<VarInfo> entries; // count long, entry i at slot(i)
    qint32 head = 0;              // the ring position of index 0 (0 while empty)
    qint32 count = 0;
};

#endif
