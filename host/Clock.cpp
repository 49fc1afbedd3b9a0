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

void SteadyClock::sleepUntil(qint64 time)
{
    std::this_thread::sleep_until(timePoint(time));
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
