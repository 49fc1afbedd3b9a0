#include "Clock.h"

#include <chrono>
#include <thread>

namespace host {

namespace {
using Steady = std::chrono::steady_clock;

Steady::time_point timePoint(qint64 time)
{
    return Steady::time_point(
        std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(time)));
}
} // namespace

qint64 SteadyClock::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

// A sleep ends some tens of microseconds late (the system's wake-up
// latency), which on a fast line is a few per cent of every exchange: the
// last stretch of a sleep is spent watching the clock instead.
constexpr qint64 watchedNs = 60000;

void SteadyClock::sleepUntil(qint64 time)
{
    if (time - now() > watchedNs)
        std::this_thread::sleep_until(timePoint(time - watchedNs));
    while (now() < time) {
    }
}

void SteadyClock::idleUntil(qint64 time)
{
    std::unique_lock<std::mutex> lock(mutex);
    woken.wait_until(lock, timePoint(time), [this] { return wakePending; });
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
