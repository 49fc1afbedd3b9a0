#include "CycleCounter.h"

#include <QDeadlineTimer>

#include <limits>

namespace host {

void CycleCounter::wakeOrHold(quint64 done)
{
    QMutexLocker locker(&lock);
    // Readers are woken only when a cycle they wait for is complete; the
    // table of a screen refreshes far less often than cycles complete.
    if (done >= wakeAt.load()) {
        wakeAt.store(std::numeric_limits<quint64>::max());
        changed.wakeAll();
    }
    while (holdEachCycle.load() && released < done && !stopping)
        changed.wait(&lock);
}

quint64 CycleCounter::count() const
{
    return cycles.load();
}

quint64 CycleCounter::waitForCycle(quint64 seen, qint32 timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&lock);
    while (cycles.load() <= seen && !stopping) {
        wakeAt.store(qMin(wakeAt.load(), seen + 1));
        if (cycles.load() > seen)
            break;
        if (!changed.wait(&lock, deadline) && deadline.hasExpired())
            break;
    }
    return cycles.load();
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
