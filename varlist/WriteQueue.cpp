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
    const qint64 sequence = headSequence + qint64(entries.size());
    const auto found = index.emplace(targetOf(var), Chain{sequence, sequence});
    if (!found.second) {
        bySequence(found.first->second.last).nextSame = sequence;
        found.first->second.last = sequence;
    }
    entries.append(Entry{var, -1});
}

qint32 WriteQueue::firstWaiting(const VarInfo &var) const
{
    const auto found = index.find(targetOf(var));
    if (found == index.end())
        return -1;
    qint64 sequence = found->second.first;
    if (sequence == headSequence)
        sequence = entries.first().nextSame;
    return sequence < 0 ? -1 : static_cast<qint32>(sequence - headSequence);
}

void WriteQueue::replace(qint32 i, const VarInfo &var)
{
    Q_ASSERT(targetOf(entries[i].var) == targetOf(var));
    entries[i].var = var;
}

void WriteQueue::removeFirst()
{
    // The head is the oldest entry of its target, so it opens its chain.
    const auto found = index.find(targetOf(entries.first().var));
    const qint64 next = entries.first().nextSame;
    if (next < 0)
        index.erase(found);
    else
        found->second.first = next;
    entries.removeFirst();
    ++headSequence;
}

void WriteQueue::removeStation(qint32 station)
{
    QList<Entry> kept;
    for (Entry &entry : entries) {
        if (entry.var.station != station)
            kept.append(Entry{entry.var, -1});
    }
    clear();
    for (const Entry &entry : kept)
        append(entry.var);
}

void WriteQueue::clear()
{
    entries.clear();
    index.clear();
    headSequence = 0;
}
