#pragma once
// Read-write lock over the pthread one; failures are RuntimeExceptions whose
// message ends in the pthread call's error number.

#include <pthread.h>

namespace KEST::MESH::SDK {

// pthread read-write-lock attributes; the kind is set with the system's
// non-portable setter (PTHREAD_RWLOCK_PREFER_READER_NP, ..._WRITER_NONRECURSIVE_NP).
class RWLockAttrNonPortable {
public:
    // Default attributes: the system's default kind, which prefers readers.
    RWLockAttrNonPortable();
    explicit RWLockAttrNonPortable(int kind);
    ~RWLockAttrNonPortable();

    RWLockAttrNonPortable(const RWLockAttrNonPortable&) = delete;
    RWLockAttrNonPortable& operator=(const RWLockAttrNonPortable&) = delete;

    const pthread_rwlockattr_t* Get() const { return &attr_; }

private:
    pthread_rwlockattr_t attr_;
};

class RWLock {
public:
    RWLock();
    explicit RWLock(const RWLockAttrNonPortable& attr);
    // Must not be destroyed while held; a failure is logged, never thrown.
    ~RWLock();

    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    void WriteLock();
    void ReadLock();
    void Unlock();
    void SetCancelState(int state, int* old);

private:
    pthread_rwlock_t lock_;
};

}  // namespace KEST::MESH::SDK
