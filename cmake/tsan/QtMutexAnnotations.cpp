// ThreadSanitizer cannot see Qt's mutexes: QMutex::lock() and unlock() live in
// the uninstrumented Qt Core library and wait on a futex, so every access
// guarded by a QMutex would be reported as a data race, and lock-order
// inversions would go unnoticed. In thread-sanitizer builds every program links
// this library first; it interposes the out-of-line QMutex and QWaitCondition
// calls, forwards each to Qt and tells the sanitizer what happened. Nothing is
// suppressed: the driver's own accesses are checked in full.
#include <QtCore/QDeadlineTimer>
#include <QtCore/QMutex>
#include <QtCore/QWaitCondition>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <typename Function> Function qtFunction(const char *mangledName)
{
    void *symbol = dlvsym(RTLD_NEXT, mangledName, "Qt_5");
    if (!symbol) {
        std::fprintf(stderr, "tsan Qt mutex annotations: %s not found in Qt Core\n", mangledName);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

using MutexCall = void (*)(QMutex *);
using MutexTryLock = bool (*)(QMutex *, int);
using WaitForTime = bool (*)(QWaitCondition *, QMutex *, unsigned long);
using WaitForDeadline = bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer);

// A recursive QMutex is modelled by acquire and release alone; the sanitizer's
// mutex model is kept for the plain (non-recursive) mutexes, which gives
// lock-order checking as well.
void beforeLock(QMutex *mutex, unsigned flags)
{
    if (!mutex->isRecursive())
        __tsan_mutex_pre_lock(mutex, flags);
}

void afterLock(QMutex *mutex, unsigned flags, bool locked)
{
    if (mutex->isRecursive()) {
        if (locked)
            __tsan_acquire(mutex);
        return;
    }
    __tsan_mutex_post_lock(mutex, locked ? flags : flags | __tsan_mutex_try_lock_failed, 0);
}

void beforeUnlock(QMutex *mutex)
{
    if (mutex->isRecursive())
        __tsan_release(mutex);
    else
        __tsan_mutex_pre_unlock(mutex, 0);
}

void afterUnlock(QMutex *mutex)
{
    if (!mutex->isRecursive())
        __tsan_mutex_post_unlock(mutex, 0);
}

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const MutexCall real = qtFunction<MutexCall>("_ZN6QMutex4lockEv");
    beforeLock(this, 0);
    real(this);
    afterLock(this, 0, true);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const MutexTryLock real = qtFunction<MutexTryLock>("_ZN6QMutex7tryLockEi");
    beforeLock(this, __tsan_mutex_try_lock);
    const bool locked = real(this, timeout);
    afterLock(this, __tsan_mutex_try_lock, locked);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const MutexCall real = qtFunction<MutexCall>("_ZN6QMutex6unlockEv");
    beforeUnlock(this);
    real(this);
    afterUnlock(this);
}

QMutex::~QMutex()
{
    static const MutexCall real = qtFunction<MutexCall>("_ZN6QMutexD1Ev");
    if (!isRecursive())
        __tsan_mutex_destroy(this, 0);
    real(this);
}

// A wait releases the mutex inside Qt and takes it again before returning.
bool QWaitCondition::wait(QMutex *mutex, unsigned long time)
{
    static const WaitForTime real = qtFunction<WaitForTime>("_ZN14QWaitCondition4waitEP6QMutexm");
    beforeUnlock(mutex);
    afterUnlock(mutex);
    const bool woken = real(this, mutex, time);
    beforeLock(mutex, 0);
    afterLock(mutex, 0, true);
    return woken;
}

bool QWaitCondition::wait(QMutex *mutex, QDeadlineTimer deadline)
{
    static const WaitForDeadline real =
        qtFunction<WaitForDeadline>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    beforeUnlock(mutex);
    afterUnlock(mutex);
    const bool woken = real(this, mutex, deadline);
    beforeLock(mutex, 0);
    afterLock(mutex, 0, true);
    return woken;
}
