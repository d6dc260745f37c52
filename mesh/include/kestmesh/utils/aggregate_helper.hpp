#pragma once
// Folds a burst of requests into one call: every DelayCall restarts a
// countdown of whole seconds, and when it runs out without a new request one
// worker thread runs the stored function once and hands its result to the
// stored callback.

#include <pthread.h>

#include <functional>
#include <memory>

namespace KEST::MESH::SDK {

class AggregateHelper {
public:
    using Function = std::shared_ptr<std::function<int()>>;   // 0 means success
    using Callback = std::shared_ptr<std::function<void(int)>>;  // may be null

    AggregateHelper(Function function, Callback callback);
    // Waits for a call in progress to return, and drops a countdown in
    // progress without calling the function. The worker never touches the
    // helper after that. Must not be called from the helper's own function or
    // callback.
    virtual ~AggregateHelper();

    AggregateHelper(const AggregateHelper&) = delete;
    AggregateHelper& operator=(const AggregateHelper&) = delete;

    // Replace the stored pointers; a worker already counting down uses what is
    // stored when its countdown ends. 0, or -1 when the lock cannot be taken.
    virtual int SetFunction(Function function);
    virtual int SetCallback(Callback callback);
    // (Re)starts the countdown from `seconds` (0 or less: one tick) and starts
    // a worker when none runs. 0, or -1 when the lock or the thread start fails.
    // Waits while the function or callback runs (they run under the lock), so
    // they must not call this helper's operations.
    virtual int DelayCall(int seconds);

    int Lock();
    int UnLock();

    // The worker's start routine; arg is a heap-allocated
    // std::shared_ptr<State> that the worker takes over. Always null.
    static void* LoopTask(void* arg);

    struct State;

protected:
    // Starts the worker detached with a 1 MiB stack (Utils::CreatePThread's
    // result); tests replace it.
    virtual int StartWorker(pthread_t* thread, void* (*start)(void*), void* arg);

private:
    // Shared with the worker, so a worker that outlives the helper still has
    // its lock and fields.
    std::shared_ptr<State> state_;
};

}  // namespace KEST::MESH::SDK
