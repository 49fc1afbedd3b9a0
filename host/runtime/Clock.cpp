#include "Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace host {

namespace {
using Steady = std::chrono::steady_clock;

Steady::time_point TimePoint(qint64 time)
{
    return Steady::time_point(
        std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(time)));
}
} // namespace

// A sleep ends some tens of microseconds late (the system's wake-up
// latency), which on a fast line is a few per cent of every exchange. So a
// sleep is asked to end that much early, plus a margin for the latency's
// jitter, and the rest is spent watching the clock. The lateness is learnt
// from the sleeps themselves: a running median, which a sleep stretched by
// preemption now and then does not drag up. The watched stretch is so a few
// microseconds where the system wakes on time, instead of a fixed 60 us of
// busy waiting before every frame.
constexpr qint64 JitterMarginNs = 15000;
constexpr qint64 MedianStepNs = 2000;
constexpr qint64 LatestNs = 200000;

void SteadyClock::sleepUntil(qint64 time)
{
    const qint64 wakeAt = time - lateNs - JitterMarginNs;
    if (wakeAt > now()) {
        std::this_thread::sleep_until(TimePoint(wakeAt));
        const qint64 late = now() - wakeAt;
        lateNs =
            qBound<qint64>(0, lateNs + (late > lateNs ? MedianStepNs : -MedianStepNs), LatestNs);
    }
    while (now() < time) {
    }
}

void SteadyClock::idleUntil(qint64 time)
{
    std::unique_lock<std::mutex> lock(mutex);
    woken.wait_until(lock, TimePoint(time), [this] { return wakePending; });
    wakePending = false;
}

void SteadyClock::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        wakePending = true;
    }
    woken.notify_one();
}

} // namespace host
