#ifndef VANTRELL_DRIVER_MUTEXHOLD_H
#define VANTRELL_DRIVER_MUTEXHOLD_H

#include <QtCore/QMutex>

// Holds a mutex from its construction to the end of its scope, also when an
// exception leaves the scope. QMutexLocker does the same, but keeps the
// mutex pointer tagged with its state so that it can be released and taken
// again early, which costs instructions on every exchange; the driver never
// does that.
class MutexHold {
public:
    explicit MutexHold(QMutex &held) : mutex(held) { mutex.lock(); }
    ~MutexHold() { mutex.unlock(); }

    MutexHold(const MutexHold &) = delete;
    MutexHold &operator=(const MutexHold &) = delete;

private:
    QMutex &mutex;
};

#endif
