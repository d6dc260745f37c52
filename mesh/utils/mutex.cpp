/*
 * Thin wrappers around pthread mutex lock, unlock and cancel state. Each returns false and logs
 * the pthread error code to syslog on failure rather than throwing.
 */
#include "kestmesh/utils/mutex.hpp"

namespace KEST::MESH::SDK {

Mutex::~Mutex() = default;

bool Mutex::Lock()
{
    const int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to lock mutex [%d]", KEST_SRC, __LINE__, rc);
        return false;
    }
    return true;
}

bool Mutex::Unlock()
{
    const int rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to unlock mutex [%d]", KEST_SRC, __LINE__, rc);
        return false;
    }
    return true;
}

bool Mutex::SetCancelState(int state, int* old)
{
    // old may be passed through to receive the previous cancel state for restoring it later.
    const int rc = pthread_setcancelstate(state, old);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Fail to set pthread cancel to [%d]: [%d]", KEST_SRC, __LINE__, state, rc);
        return false;
    }
    return true;
}

}  // namespace KEST::MESH::SDK
