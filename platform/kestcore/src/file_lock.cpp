/*
 * Takes and drops an exclusive advisory flock on a lock file. The open descriptor is the lock: it
 * goes back to the caller, who must pass it to KLIBCFileUnlockByFile to release it.
 */
#include "kestcore/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "kestcore/error.h"

extern "C" int KLIBCFileLockByFile(const char* path, int flags, int* fd)
{
    // Set first, so every failure leaves -1 in a given output.
    if (fd != nullptr) *fd = -1;
    if (path == nullptr || fd == nullptr) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    const int lockFd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return 0;
    }
    // With KLIBC_FILE_LOCK_NONBLOCK the call fails at once when another holder has the lock,
    // instead of waiting.
    const int operation = LOCK_EX | ((flags & KLIBC_FILE_LOCK_NONBLOCK) != 0 ? LOCK_NB : 0);
    int rc = 0;
    // Retries only when a signal interrupted the wait.
    while ((rc = ::flock(lockFd, operation)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(lockFd);
        KLIBCErrSet(KLIBC_ERR_IO);
        return 0;
    }
    *fd = lockFd;
    return 1;
}

extern "C" int KLIBCFileUnlockByFile(int fd)
{
    if (fd < 0) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The descriptor is closed even when unlocking fails, so the caller must not use it again.
    const int rc = ::flock(fd, LOCK_UN);
    ::close(fd);
    if (rc != 0) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    return 0;
}
