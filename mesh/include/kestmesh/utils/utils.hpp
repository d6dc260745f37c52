#pragma once
// KEST::MESH::SDK::Utils: the class of static functions through which the
// mesh kit reaches the operating system. Each group of functions is defined in
// its own source file under utils/.

#include <pthread.h>

namespace KEST::MESH::SDK {

class Utils {
public:
    Utils() = delete;

    // ---- Threads (utils/utils_thread) ----

    // Stack sizes the kit starts its threads with.
    static constexpr unsigned int kLoopStackSize = 128 * 1024;
    static constexpr unsigned int kWorkerStackSize = 1024 * 1024;
    static constexpr unsigned int kPingStackSize = 16 * 1024;

    // Result of CreatePThread when the thread was created and runs, but could
    // not be detached. The thread is live: a caller must not start a second
    // one in its place.
    static constexpr int kThreadRunningNotDetached = 1;

    // Starts start(arg) with attr; detaches it when detach is true.
    // 0 on success; -1 for a null thread or start; pthread_create's error
    // number; kThreadRunningNotDetached when only the detach failed.
    static int CreatePThread(pthread_t* thread, pthread_attr_t* attr, void* (*start)(void*), void* arg,
                             bool detach);
    // The same with attributes holding only the stack size; -1 when the
    // attributes cannot be set up (a size below the system minimum).
    static int CreatePThread(pthread_t* thread, void* (*start)(void*), void* arg, bool detach,
                             unsigned int stackSize);
    // pthread_join; 0, or -1 (logged) for a null thread or a failed join.
    static int WaitPThreadJoin(pthread_t* thread, void** result);
};

}  // namespace KEST::MESH::SDK
