#ifndef VANTRELL_HOST_CLOCK_H
#define VANTRELL_HOST_CLOCK_H

#include <QtGlobal>

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace host {

// The system's monotonic clock, in nanoseconds (steady_clock's own clock,
// asked directly: the library's layer over it costs a third of the reading).
inline qint64 MonotonicNowNs()
{
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Time as the communication thread sees it, in nanoseconds of a monotonic
// clock. Behind an interface so that the line discipline can be tested on a
// clock that only moves when the test's fake link says so; the system's
// clock, which the host runs on, is read without a virtual call (twice an
// exchange).
class Clock {
public:
    virtual ~Clock() = default;
    qint64 now() { return system ? MonotonicNowNs() : read(); }
    // A short wait that nothing interrupts (line silence, turnaround).
    virtual void sleepUntil(qint64 time) = 0;
    // Idling with nothing to send: ends at `time` or as soon as wake() is
    // called (new work was queued, or the host stops).
    virtual void idleUntil(qint64 time) = 0;
    virtual void wake() = 0;

protected:
    Clock() = default;
    explicit Clock(bool systemClock) : system(systemClock) {}
    // The time of a clock that is not the system's.
    virtual qint64 read() { return MonotonicNowNs(); }

private:
    const bool system = false;
};

class SteadyClock : public Clock {
public:
    SteadyClock() : Clock(true) {}
    void sleepUntil(qint64 time) override;
    void idleUntil(qint64 time) override;
    void wake() override;

private:
    std::mutex mutex;
    std::condition_variable woken;
    bool wakePending = false;
    // How late the system's sleeps have been ending, learnt from each
    // sleep (the communication thread's only).
    qint64 lateNs = 60000;
};

constexpr qint64 NsPerMs = 1000000;

} // namespace host

#endif
