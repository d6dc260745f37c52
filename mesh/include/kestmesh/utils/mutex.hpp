#pragma once
// The mesh kit's mutex (failures reported by return value) and the locked-run
// guard that every mutex-protected method of the kit runs its body through.

#include <pthread.h>
#include <syslog.h>

#include <utility>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK {

// A plain (normal, not recursive) pthread mutex, statically initialised so a
// Mutex may live in static storage without a start-up call. It is never
// destroyed: the destructor does nothing.
class Mutex {
public:
    constexpr Mutex() noexcept {}
    virtual ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // false (and a log line) when pthread refuses.
    bool Lock();
    bool Unlock();
    // pthread_setcancelstate(state, old); old may be null.
    bool SetCancelState(int state, int* old);

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Runs fn with cancellation disabled and the mutex held, so a thread cancelled
// meanwhile cannot die holding it: the request acts at the thread's next
// cancellation point after the guarded section. The mutex is unlocked before
// the cancel state is restored, on the normal and the exceptional path; an
// exception of fn leaves unchanged. Returns whether fn ran.
//
// fn hands its value out through a variable of the caller captured by
// reference, preset to the caller's failure value.
//
// Lockable is Mutex in the kit; any type with the same three operations works
// (tests use one that fails on demand).
template <typename Lockable, typename Fn>
bool RunWithLock(Lockable& mutex, Fn&& fn)
{
    int oldState = 0;
    if (!mutex.SetCancelState(PTHREAD_CANCEL_DISABLE, &oldState)) {
        syslog(LOG_ERR, "%s:%d Fail to disable pthread cancel", KEST_SRC, __LINE__);
        return false;
    }
    if (!mutex.Lock()) {
        syslog(LOG_ERR, "%s:%d Fail to lock mutex", KEST_SRC, __LINE__);
        if (!mutex.SetCancelState(oldState, nullptr)) {
            syslog(LOG_ERR, "%s:%d Fail to restore original pthread cancel state", KEST_SRC, __LINE__);
        }
        return false;
    }
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        if (!mutex.Unlock()) {
            syslog(LOG_ERR, "%s:%d Fail to unlock mutex", KEST_SRC, __LINE__);
        }
        if (!mutex.SetCancelState(oldState, nullptr)) {
            syslog(LOG_ERR, "%s:%d Fail to restore original pthread cancel state", KEST_SRC, __LINE__);
        }
        throw;
    }
    if (!mutex.Unlock()) {
        syslog(LOG_ERR, "%s:%d Fail to unlock mutex", KEST_SRC, __LINE__);
    }
    if (!mutex.SetCancelState(oldState, nullptr)) {
        syslog(LOG_ERR, "%s:%d Fail to restore original pthread cancel state", KEST_SRC, __LINE__);
    }
    return true;
}

}  // namespace KEST::MESH::SDK
