#ifndef VANTRELL_DRIVER_MUTEXHOLD_H
#define VANTRELL_DRIVER_MUTEXHOLD_H

#include <QtCore/QMutex>

// Holds a mutex from its construction to the end of its scope, also when an
// exception leaves the scope. QMutexLocker does the same, but keeps the
// mutex pointer tagged with its state so that it can be released and taken
// again early, which costs instructions on every exchange; the driver never
// does that.
//
// Qt 5's QMutex is a QBasicMutex: the driver's mutexes are plain (not
// recursive), so they are taken through QBasicMutex's inline fast path, and
// Qt Core is called only when the lock is contended. Qt 4 has no such path.
// The thread-sanitizer build sees Qt's mutexes through Qt's calls alone, so
// there they are taken as everywhere else.
class MutexHold {
public:
#if QT_VERSION >= 0x050000 && !defined(__SANITIZE_THREAD__)
    explicit MutexHold(QMutex &held) : mutex(held)
    {
        mutex.QBasicMutex::lock();
    }
    ~MutexHold()
    {
        mutex.QBasicMutex::unlock();
    }
#else
    explicit MutexHold(QMutex &held) : mutex(held)
    {
        mutex.lock();
    }
    ~MutexHold()
    {
        mutex.unlock();
    }
#endif

    MutexHold(const MutexHold &) = delete;
    MutexHold &operator=(const MutexHold &) = delete;

private:
    QMutex &mutex;
};

#endif
