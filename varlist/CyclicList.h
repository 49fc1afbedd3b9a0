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
// ring and serving the head moves one record, whatever the length.
//
// Indexes count from the head, as in a list. The slots of the ring that hold
// no entry hold empty records, so nothing of a removed entry stays alive.
class CyclicList {
public:
    using const_iterator = ListIterator<CyclicList>;

    qint32 size() const { return count; }
    bool isEmpty() const { return count == 0; }
    const VarInfo &at(qint32 i) const { return slots[slot(i)]; }
    const VarInfo &operator[](qint32 i) const { return slots[slot(i)]; }
    VarInfo &operator[](qint32 i) { return slots[slot(i)]; }
    const VarInfo &first() const { return at(0); }
    VarInfo &last() { return (*this)[count - 1]; }
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, count); }

    void append(const VarInfo &var);
    // Moves the entry at `from` to `to`, shifting the entries between, as
    // QList::move does. Indexes outside the list do nothing. From the head to
    // the last index (the turn of the poll cycle) it costs one record's move.
    void move(qint32 from, qint32 to)
    {
        if (from == 0 && to == count - 1 && to > 0)
            turnHead();
        else if (from != to) // a list of one block turns onto itself
            moveBetween(from, to);
    }
    // Keeps the first `length` entries and destroys the others.
    void truncate(qint32 length);
    void clear() { truncate(0); }
    void reserve(qint32 length);

private:
    size_t slot(qint32 i) const { return (size_t(head) + size_t(i)) & (slots.size() - 1); }
    // The head becomes the last entry: with the ring full that is only the
    // turn of the head; otherwise the head's record goes into the free slot
    // behind the last entry, which hands its empty record back.
    void turnHead()
    {
        if (size_t(count) < slots.size())
            std::swap(slots[slot(0)], slots[slot(count)]);
        head = static_cast<qint32>(slot(1));
    }
    void moveBetween(qint32 from, qint32 to);
    void grow(size_t capacity);

    std::vector<VarInfo> slots; // a power of two long, or empty
    qint32 head = 0;
    qint32 count = 0;
};

#endif
