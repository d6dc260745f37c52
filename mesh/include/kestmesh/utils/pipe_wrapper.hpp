#pragma once
// A pipe used to wake and stop an IO thread: the thread registers the read end
// with no requested events; closing the write end from another thread makes
// the read end report a hang-up. The locked accessors take the pipe's mutex,
// so a close never races a read of the stored descriptor.

#include "kestmesh/utils/mutex.hpp"

namespace KEST::MESH::SDK {

class PipeWrapper {
public:
    // pipe2(flags), e.g. O_CLOEXEC.
    explicit PipeWrapper(int flags);
    // Closes what is still open; never throws.
    ~PipeWrapper();

    PipeWrapper(const PipeWrapper&) = delete;
    PipeWrapper& operator=(const PipeWrapper&) = delete;

    // The stored ends, -1 once closed; no lock.
    int _GetReadFd() const;
    int _GetWriteFd() const;
    // The stored ends under the lock; throw when closed.
    int GetReadFd() const;
    int GetWriteFd() const;

    // Close an end (nothing when already closed); no lock.
    void _CloseReadFd();
    void _CloseWriteFd();
    // The same under the lock.
    void CloseReadFd();
    void CloseWriteFd();

private:
    int readFd = -1;
    int writeFd = -1;
    mutable Mutex mutex;
};

}  // namespace KEST::MESH::SDK
