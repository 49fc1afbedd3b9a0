#ifndef VANTRELL_HOST_CYCLECOUNTER_H
#define VANTRELL_HOST_CYCLECOUNTER_H

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

namespace host {

// Completed poll cycles, counted by the communication thread and waited for
// by readers (the live table, the JSON lines). Also carries the stop request
// of the communication thread, so that a thread held at the end of a cycle
// sees it.
class CycleCounter {
public:
    // Communication thread: one more cycle is complete. With holding on, it
    // returns only once a reader has released that cycle (or on stop).
    void complete()
    {
        // A reader stores what it waits for before it looks at the count;
        // the count rises here before what readers wait for is looked at:
        // one of the two sees the other, so no reader sleeps through its
        // cycle.
        const quint64 done = cycles.fetch_add(1) + 1;
        if (done >= wakeAt.load() || holdEachCycle.load())
            wakeOrHold(done);
    }

    quint64 count() const;
    // Waits until more than `seen` cycles have completed (or the time is up,
    // or the host stops); the number completed.
    quint64 waitForCycle(quint64 seen, qint32 timeoutMs);
    void setHoldEachCycle(bool hold);
    void releaseCycle(quint64 cycle);

    void requestStop(bool stop);
    bool stopRequested() const { return stopping.load(std::memory_order_relaxed); }
    // For the waits of the line discipline, which look at it between slices.
    const std::atomic<bool> &stopFlag() const { return stopping; }
    // Orders the caller after the synchronise() a thread that has ended made
    // last (for race detectors, which do not see QThread's join).
    void synchronise() const { QMutexLocker locker(&lock); }

private:
    void wakeOrHold(quint64 done);

    // The lock orders the waits and their wake-ups; the count, what readers
    // wait for and the hold are atomic as well, so that a cycle no reader
    // waits for or holds completes without it (with one block a cycle is one
    // exchange).
    mutable QMutex lock; // changes of wakeAt, hold, released, stopping
    QWaitCondition changed;
    std::atomic<quint64> cycles{0};
    std::atomic<quint64> wakeAt{0}; // lowest cycle count a reader waits for
    quint64 released = 0;
    std::atomic<bool> holdEachCycle{false};
    std::atomic<bool> stopping{false};
};

} // namespace host

#endif
