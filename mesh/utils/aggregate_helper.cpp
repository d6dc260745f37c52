/*
 * Coalesces repeated requests into one delayed call. DelayCall sets a countdown in seconds and, if
 * no worker is running, starts a thread that wakes once a second, lowers the count under the mutex
 * and, at zero, runs the function and then the callback with its result while still holding the
 * lock. A request made while the worker is counting down only resets the count, so a burst of
 * requests yields one call. The worker keeps State alive through its own shared_ptr, so the helper
 * may be destroyed first. Its destructor sets stopping and drops the function and callback, and
 * the worker then returns without calling.
 */
#include "kestmesh/utils/aggregate_helper.hpp"

#include <cxxabi.h>
#include <syslog.h>

#include <atomic>
#include <exception>

#include "kest/src_path.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK {

// Shared through shared_ptr between the helper and its worker thread, so whichever finishes last
// frees it.
struct AggregateHelper::State {
    Function function;
    Callback callback;
    pthread_mutex_t mutex;
    pthread_t thread{};
    // True from a successful worker start until that worker returns; read and written only under
    // the mutex.
    bool running = false;
    // Seconds left before the call. DelayCall overwrites it, and each tick lowers it by one but
    // never below 0.
    int remaining = 0;
    // Set by the helper's destructor: the owner is gone, call nothing more.
    std::atomic<bool> stopping{false};

    State(Function f, Callback c) : function(std::move(f)), callback(std::move(c))
    {
        const int rc = pthread_mutex_init(&mutex, nullptr);
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d Failed to init thread mutex [%d]", KEST_SRC, __LINE__, rc);
        }
    }

    ~State()
    {
        const int rc = pthread_mutex_destroy(&mutex);
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d Failed to destroy thread mutex [%d]", KEST_SRC, __LINE__, rc);
        }
    }

    int Lock()
    {
        const int rc = pthread_mutex_lock(&mutex);
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d pthread_mutex_lock failed [%d]", KEST_SRC, __LINE__, rc);
            return -1;
        }
        return 0;
    }

    int UnLock()
    {
        const int rc = pthread_mutex_unlock(&mutex);
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d pthread_mutex_unlock failed [%d]", KEST_SRC, __LINE__, rc);
            return -1;
        }
        return 0;
    }

    // Runs the function (and the callback) with the lock held; an exception
    // of either is logged here and counts as a failed call.
    int CallFunction()
    {
        int value = -1;
        try {
            // ThreadLoop has already checked function; the callback is checked below before use.
            value = (*function)();
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Exception in delayed function: %s", KEST_SRC, __LINE__, e.what());
            value = -1;
        } catch (...) {
            syslog(LOG_ERR, "%s:%d Unknown exception in delayed function", KEST_SRC, __LINE__);
            value = -1;
        }
        if (callback) {
            try {
                (*callback)(value);
            } catch (const abi::__forced_unwind&) {
                throw;
            } catch (const std::exception& e) {
                syslog(LOG_ERR, "%s:%d Exception in delayed callback: %s", KEST_SRC, __LINE__, e.what());
            } catch (...) {
                syslog(LOG_ERR, "%s:%d Unknown exception in delayed callback", KEST_SRC, __LINE__);
            }
        }
        return value;
    }

    int ThreadLoop()
    {
        for (;;) {
            // The worker sleeps before checking, so DelayCall(3) calls after about 3 s (3→2→1→0).
            // A new DelayCall(3) after the first tick restarts the count, so the call comes after
            // about 4 s in total. Counts of 0 or 1 both call after about one second.
            Time::SleepSeconds(1);
            // A lock failure skips this tick; the worker tries again a second later.
            if (Lock() != 0) {
                continue;
            }
            if (stopping) {
                running = false;
                UnLock();
                return 0;
            }
            remaining = remaining > 0 ? remaining - 1 : 0;
            if (remaining > 0) {
                UnLock();
                continue;
            }
            break;  // with the lock held
        }

        // While the call runs, the lock is held and running stays true. A DelayCall made meanwhile
        // waits for the call to end, then finds running false and starts a new worker for its own
        // countdown.
        int result = 0;
        try {
            if (!function) {
                syslog(LOG_ERR, "%s:%d function is not callable.", KEST_SRC, __LINE__);
                result = -1;
            } else if (CallFunction() != 0) {
                syslog(LOG_ERR, "%s:%d Failed to execute function.", KEST_SRC, __LINE__);
                result = -1;
            }
        } catch (...) {
            // Thread exit or cancellation unwinding through the call.
            running = false;
            UnLock();
            throw;
        }
        running = false;
        UnLock();
        return result;
    }
};

AggregateHelper::AggregateHelper(Function function, Callback callback)
    : state_(std::make_shared<State>(std::move(function), std::move(callback)))
{
}

AggregateHelper::~AggregateHelper()
{
    // Taking the lock waits for a call in progress; afterwards a worker that
    // is still counting down finds `stopping` and ends without calling.
    const bool locked = state_->Lock() == 0;
    state_->stopping = true;
    // If Lock failed, stopping is still set, but the function and callback stay in place.
    if (locked) {
        // Release what the function and callback hold here, not on the worker.
        state_->function.reset();
        state_->callback.reset();
        state_->UnLock();
    }
}

int AggregateHelper::Lock()
{
    return state_->Lock();
}

int AggregateHelper::UnLock()
{
    return state_->UnLock();
}

int AggregateHelper::SetFunction(Function function)
{
    // Swapping under the lock means a call in progress finishes with the old function.
    if (Lock() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get lock.", KEST_SRC, __LINE__);
        return -1;
    }
    state_->function = std::move(function);
    UnLock();
    return 0;
}

int AggregateHelper::SetCallback(Callback callback)
{
    if (Lock() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get lock.", KEST_SRC, __LINE__);
        return -1;
    }
    state_->callback = std::move(callback);
    UnLock();
    return 0;
}

int AggregateHelper::StartWorker(pthread_t* thread, void* (*start)(void*), void* arg)
{
    return Utils::CreatePThread(thread, start, arg, true, Utils::kWorkerStackSize);
}

int AggregateHelper::DelayCall(int seconds)
{
    if (Lock() != 0) {
        return -1;
    }
    // The count is written before the running check, so a worker already counting down picks up
    // the new value.
    state_->remaining = seconds;
    if (state_->running) {
        UnLock();
        return 0;
    }

    // The worker gets its own heap-held shared_ptr, which LoopTask takes over. It is deleted here
    // only when no thread was started.
    auto* owner = new std::shared_ptr<State>(state_);
    const int rc = StartWorker(&state_->thread, LoopTask, owner);
    if (rc == 0) {
        // running is set before unlocking, and the new worker's first Lock waits until then, so no
        // second worker can be started in between.
        state_->running = true;
        UnLock();
        return 0;
    }
    if (rc == Utils::kThreadRunningNotDetached) {
        // The worker runs (only its detach failed) and owns `owner`: count it
        // as running, or the next request would start a second worker.
        syslog(LOG_WARNING, "%s:%d Worker thread runs undetached", KEST_SRC, __LINE__);
        state_->running = true;
        UnLock();
        return 0;
    }
    delete owner;
    syslog(LOG_ERR, "%s:%d Failed to create thread", KEST_SRC, __LINE__);
    UnLock();
    return -1;
}

void* AggregateHelper::LoopTask(void* arg)
{
    if (arg == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to start loop. Null argument", KEST_SRC, __LINE__);
        return nullptr;
    }
    // The unique_ptr frees the heap shared_ptr on every return, dropping the worker's reference to
    // State, possibly the last one.
    std::unique_ptr<std::shared_ptr<State>> owner(static_cast<std::shared_ptr<State>*>(arg));
    try {
        if ((*owner)->ThreadLoop() < 0) {
            syslog(LOG_ERR, "%s:%d Thread loop task failed", KEST_SRC, __LINE__);
        }
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Thread loop task failed: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Thread loop task failed with an unknown exception", KEST_SRC, __LINE__);
    }
    return nullptr;
}

}  // namespace KEST::MESH::SDK
