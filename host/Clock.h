#ifndef VANTRELL_HOST_CLOCK_H
#define VANTRELL_HOST_CLOCK_H

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

namespace host {

// Time as the communication thread sees it, in nanoseconds of a monotonic
// clock. Behind an interface so that the line discipline can be tested on a
// clock that only moves when the test's fake link says so.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 now() = 0;
    // A short wait that nothing interrupts (line silence, turnaround).
    virtual void sleepUntil(qint64 time) = 0;
    // Idling with nothing to send: ends at `time` or as soon as wake() is
    // called (new work was queued, or the host stops).
    virtual void idleUntil(qint64 time) = 0;
    virtual void wake() = 0;
};

class SteadyClock : public Clock {
public:
    qint64 now() override;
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
