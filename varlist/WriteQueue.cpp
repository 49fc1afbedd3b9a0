#include "varlist/WriteQueue.h"

size_t WriteQueue::TargetHash::operator()(const Target &t) const
{
    // The four fields mixed into one word; neighbouring addresses of one
    // station and area, the usual run of a large write, spread well.
    quint64 h = quint64(quint32(t.address)) * 0x9E3779B97F4A7C15ull;
    h ^= (quint64(quint32(t.station)) << 40 | quint64(quint32(t.area)) << 32 | quint32(t.count)) *
         0xC2B2AE3D27D4EB4Full;
    return size_t(h ^ (h >> 29));
}

void WriteQueue::append(const VarInfo &var)
{
    cells.append(Entry{var, -1});
    if (indexed) {
        link(size() - 1);
    } else if (size() >= IndexedLength) {
        indexed = true;
        for (qint32 i = 0; i < size(); ++i)
            link(i);
    }
}

void WriteQueue::link(qint32 i)
{
    const qint64 sequence = headSequence + i;
    const auto found = index.emplace(targetOf(at(i)), Chain{sequence, sequence});
    if (!found.second) {
        bySequence(found.first->second.last).nextSame = sequence;
        found.first->second.last = sequence;
    }
}

qint32 WriteQueue::firstWaiting(const VarInfo &var) const
{
    if (!indexed) {
        const Target target = targetOf(var);
        for (qint32 i = 1; i < size(); ++i) {
            if (targetOf(at(i)) == target)
                return i;
        }
        return -1;
    }
    const auto found = index.find(targetOf(var));
    if (found == index.end())
        return -1;
    qint64 sequence = found->second.first;
    if (sequence == headSequence)
        sequence = cells[headCell].nextSame;
    return sequence < 0 ? -1 : static_cast<qint32>(sequence - headSequence);
}

void WriteQueue::replace(qint32 i, const VarInfo &var)
{
    Q_ASSERT(targetOf(at(i)) == targetOf(var));
    entry(i).var = var;
}

void WriteQueue::removeFirst()
{
    // The head is the oldest entry of its target, so it opens its chain.
    if (indexed) {
        const Entry &head = entry(0);
        const auto found = index.find(targetOf(head.var));
        if (head.nextSame < 0)
            index.erase(found);
        else
            found->second.first = head.nextSame;
    }
    ++headCell;
    ++headSequence;
    if (headCell == cells.size()) {
        clear();
    } else if (headCell > cells.size() / 2) {
        cells.remove(0, headCell);
        headCell = 0;
    }
}

void WriteQueue::removeStation(qint32 station)
{
    QVector<VarInfo> kept;
    for (const VarInfo &var : *this) {
        if (var.station != station)
            kept.append(var);
    }
    clear();
    for (const VarInfo &var : kept)
        append(var);
}

void WriteQueue::clear()
{
    cells.resize(0);
    headCell = 0;
    // Only an indexed queue has entries in the index; clearing an empty
    // index still wipes its buckets, on every write of a short queue.
    if (indexed)
        index.clear();
    indexed = false;
    headSequence = 0;
}
