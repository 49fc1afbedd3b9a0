#ifndef VANTRELL_VARLIST_WRITEQUEUE_H
#define VANTRELL_VARLIST_WRITEQUEUE_H

#include "vantrell.h"

#include "varlist/ListIterator.h"

#include <QVector>

#include <cstddef>
#include <unordered_map>

// The write queue: VarInfo records by value, first in, first out, with an
// index of the waiting writes by target (station, area, address, count), so
// that a new write finds the first equal one waiting behind the head in
// constant time instead of comparing itself with the whole queue.
//
// Entries with the same target may wait side by side (appended
// unconditionally, or behind a head of the same target); the index keeps
// them chained in queue order. Entries leave at the head, all at once, or by
// station; replacing a waiting entry keeps its target and so its place in the
// index.
class WriteQueue {
    struct Entry {
        VarInfo var;
        qint64 nextSame; // sequence number of the next entry of the target, or -1
    };

public:
    using const_iterator = ListIterator<WriteQueue>;

    qint32 size() const { return cells.size() - headCell; }
    bool isEmpty() const { return size() == 0; }
    const VarInfo &at(qint32 i) const { return cells[headCell + i].var; }
    const VarInfo &first() const { return at(0); }
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, size()); }

    void append(const VarInfo &var);
    // Index of the first entry after the head with the target of `var`, or
    // -1. The head is left out: it may be on the wire.
    qint32 firstWaiting(const VarInfo &var) const;
    // Overwrites every field of entry i with those of `var`, which has the
    // same target (firstWaiting found it).
    void replace(qint32 i, const VarInfo &var);
    void removeFirst();
    // Removes every entry of the station, keeping the order of the others.
    void removeStation(qint32 station);
    void clear();

private:
    struct Target {
        qint32 station, area, address, count;
        bool operator==(const Target &o) const
        {
            return station == o.station && area == o.area && address == o.address &&
                   count == o.count;
        }
    };
    struct TargetHash {
        size_t operator()(const Target &t) const;
    };
    // The entries of one target: sequence numbers of the first and the last.
    struct Chain {
        qint64 first, last;
    };

    static Target targetOf(const VarInfo &var)
    {
        return Target{var.station, var.area, var.address, var.count};
    }
    // Chains entry i into the index behind the entries of its target.
    void link(qint32 i);
    Entry &entry(qint32 i) { return cells[headCell + i]; }
    Entry &bySequence(qint64 sequence)
    {
        return entry(static_cast<qint32>(sequence - headSequence));
    }

    // Entry i is in cell headCell + i; the cells before the head are spent
    // and are dropped when they are the larger part, so taking the head off is
    // constant time and a steady flow of writes reuses the same storage. A Qt
    // vector, not a std::deque: an empty one owns no memory, and a driver is
    // never destroyed (the class has no exported destructor), so a fresh
    // driver must hold nothing beyond its own object.
    QVector<Entry> cells;
    qint32 headCell = 0;
    // Sequence number of the head; entry i has headSequence + i.
    qint64 headSequence = 0;
    // A short queue, the usual one (a write waits for one exchange), is
    // scanned: cheaper than keeping the index. From this length on the index
    // is built and kept until the queue is empty again.
    static const qint32 IndexedLength = 16;
    bool indexed = false;
    std::unordered_map<Target, Chain, TargetHash> index;
};

#endif
