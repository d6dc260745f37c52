/*
 * Wraps pthread reader-writer locks and their attribute objects in classes whose constructors
 * throw on failure and whose destructors release the pthread object, logging instead of throwing.
 * An attribute object can set the lock kind through the glibc non-portable call and is then handed
 * to an RWLock constructor. WriteLock or ReadLock must be paired by the caller with Unlock, since
 * nothing here releases a held lock.
 */
#include "kestmesh/utils/rw_lock.hpp"

#include <syslog.h>

#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK {

using Exception::RuntimeException;

namespace {

// pthread calls return the error number instead of setting errno, so callers pass the return code,
// giving for example "Unlock failed with errno [1]".
std::string WithErrno(const char* text, int error)
{
    return std::string(text) + " failed with errno [" + std::to_string(error) + "]";
}

}  // namespace

RWLockAttrNonPortable::RWLockAttrNonPortable()
{
    const int rc = pthread_rwlockattr_init(&attr_);
    if (rc != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("pthread_rwlockattr_init", rc));
    }
}

RWLockAttrNonPortable::RWLockAttrNonPortable(int kind) : RWLockAttrNonPortable()
{
    // The delegated constructor has finished, so the destructor releases the
    // attribute object when this throws.
    const int rc = pthread_rwlockattr_setkind_np(&attr_, kind);
    if (rc != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("pthread_rwlockattr_setkind_np", rc));
    }
}

RWLockAttrNonPortable::~RWLockAttrNonPortable()
{
    try {
        const int rc = pthread_rwlockattr_destroy(&attr_);
        if (rc != 0) {
            throw RuntimeException(KEST_MESH_LOCATION, WithErrno("pthread_rwlockattr_destroy", rc));
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Non-standard unhandled exception", KEST_SRC, __LINE__);
    }
}

// Both constructors initialise the lock themselves, so a failure names the
// constructor as the throwing function.
RWLock::RWLock()
{
    // This default attribute object exists only for the call and is destroyed when the constructor
    // returns; under POSIX an initialised lock does not depend on its attributes afterwards.
    const RWLockAttrNonPortable attr;
    const int rc = pthread_rwlock_init(&lock_, attr.Get());
    if (rc != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("pthread_rwlock_init", rc));
    }
}

RWLock::RWLock(const RWLockAttrNonPortable& attr)
{
    // The caller's attribute object may be reused or destroyed once this returns.
    const int rc = pthread_rwlock_init(&lock_, attr.Get());
    if (rc != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("pthread_rwlock_init", rc));
    }
}

RWLock::~RWLock()
{
    try {
        const int rc = pthread_rwlock_destroy(&lock_);
        if (rc != 0) {
            throw RuntimeException(KEST_MESH_LOCATION, WithErrno("pthread_rwlock_destroy", rc));
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Non-standard unhandled exception", KEST_SRC, __LINE__);
    }
}

void RWLock::WriteLock()
{
    // A failed lock call throws, so a caller that catches it must not call Unlock for a lock it
    // never got.
    const int rc = pthread_rwlock_wrlock(&lock_);
    if (rc != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("Write lock", rc));
    }
}

void RWLock::ReadLock()
{
    const int rc = pthread_rwlock_rdlock(&lock_);
    if (rc != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("Read lock", rc));
    }
}

void RWLock::Unlock()
{
    const int rc = pthread_rwlock_unlock(&lock_);
    if (rc != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, WithErrno("Unlock", rc));
    }
}

void RWLock::SetCancelState(int state, int* old)
{
    // Changes the calling thread's cancel state; when old is given it receives the state that was
    // in force, so the caller can restore it later.
    const int rc = pthread_setcancelstate(state, old);
    if (rc != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to set pthread cancel to [" + std::to_string(state) +
                                                       "]: [" + std::to_string(rc) + "]");
    }
}

}  // namespace KEST::MESH::SDK
