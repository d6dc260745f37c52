/*
 * Starts and joins POSIX threads and logs every failure. The stack-size overload builds a thread
 * attribute, passes it to the attribute overload and destroys it after creation; pthread_create
 * allows this because the new thread does not keep the attribute. The attribute overload returns
 * 0, pthread_create's own error number, or kThreadRunningNotDetached when the thread runs but
 * could not be detached. In that last case, a caller that handed ownership of arg to the thread
 * must leave arg to it.
 */
#include <sys/types.h>
#include <syslog.h>

#include "kest/src_path.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK {

int Utils::CreatePThread(pthread_t* thread, pthread_attr_t* attr, void* (*start)(void*), void* arg, bool detach)
{
    if (thread == nullptr) {
        syslog(LOG_ERR, "%s:%d thread must not be NULL", KEST_SRC, __LINE__);
        return -1;
    }
    if (start == nullptr) {
        syslog(LOG_ERR, "%s:%d start_routine must not be NULL", KEST_SRC, __LINE__);
        return -1;
    }
    const int rc = pthread_create(thread, attr, start, arg);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to create thread", KEST_SRC, __LINE__);
        return rc;
    }
    if (detach && pthread_detach(*thread) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to detach thread", KEST_SRC, __LINE__);
        return kThreadRunningNotDetached;
    }
    return 0;
}

int Utils::CreatePThread(pthread_t* thread, void* (*start)(void*), void* arg, bool detach, unsigned int stackSize)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to init thread attr", KEST_SRC, __LINE__);
        return -1;
    }
    int result = -1;
    // pthread_attr_setstacksize refuses a size below the system minimum, and then no thread is
    // created.
    if (pthread_attr_setstacksize(&attr, stackSize) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set stack size %zd for thread attr", KEST_SRC, __LINE__,
               static_cast<ssize_t>(stackSize));
    } else {
        result = CreatePThread(thread, &attr, start, arg, detach);
    }
    const int rc = pthread_attr_destroy(&attr);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to destroy thread attr [%d]", KEST_SRC, __LINE__, rc);
    }
    return result;
}

int Utils::WaitPThreadJoin(pthread_t* thread, void** result)
{
    if (thread == nullptr) {
        syslog(LOG_ERR, "%s:%d thread must not be NULL", KEST_SRC, __LINE__);
        return -1;
    }
    // result may be null when the thread's return value is not wanted. A detached thread cannot be
    // joined.
    const int rc = pthread_join(*thread, result);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to join pthread [%d]", KEST_SRC, __LINE__, rc);
        return -1;
    }
    return 0;
}

}  // namespace KEST::MESH::SDK
