#include "CycleCounter.h"

#include <QDeadlineTimer>

#include <limits>

namespace host {

void CycleCounter::complete()
{
    QMutexLocker locker(&lock);
    ++cycles;
    // Readers are woken only when a cycle they wait for is complete; the
    // table of a screen refreshes far less often than cycles complete.
    if (cycles >= wakeAt) {
        wakeAt = std::numeric_limits<quint64>::max();
        changed.wakeAll();
    }
    while (holdEachCycle && released < cycles && !stopping)
        changed.wait(&lock);
}

quint64 CycleCounter::count() const
{
    QMutexLocker locker(&lock);
    return cycles;
}

quint64 CycleCounter::waitForCycle(quint64 seen, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&lock);
    while (cycles <= seen && !stopping) {
        wakeAt = qMin(wakeAt, seen + 1);
        if (!changed.wait(&lock, deadline) && deadline.hasExpired())
            break;
    }
    return cycles;
}

void CycleCounter::setHoldEachCycle(bool hold)
{
    QMutexLocker locker(&lock);
    holdEachCycle = hold;
    changed.wakeAll();
}

void CycleCounter::releaseCycle(quint64 cycle)
{
    QMutexLocker locker(&lock);
    released = qMax(released, cycle);
    changed.wakeAll();
}

void CycleCounter::requestStop(bool stop)
{
    QMutexLocker locker(&lock);
    stopping = stop;
    changed.wakeAll();
}

} // namespace host
