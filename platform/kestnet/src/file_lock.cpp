/*
 * Holds a flock on a file that is opened lazily: the first Lock or TryLock opens it, the
 * descriptor stays open for later calls, and the destructor unlocks and closes it. SetProcEntry is
 * a separate one-shot writer.
 */
#include "kestnet/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kest::net::utils {

FileLock::FileLock(const std::string& path, bool create) : path_(path), create_(create) {}

FileLock::~FileLock() {
    if (locked_) Unlock();
    if (fd_ >= 0) close(fd_);
}

bool FileLock::Open() {
    if (fd_ >= 0) return true;
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process executes.
    int flags = O_RDWR | O_CLOEXEC;
    if (create_) flags |= O_CREAT;
    fd_ = open(path_.c_str(), flags, 0600);
    return fd_ >= 0;
}

bool FileLock::Lock() {
    if (locked_) return true;
    if (!Open()) return false;
    int rc;
    do {
        // A signal during the wait gives EINTR, and retrying keeps it from reading as a failed
        // lock.
        rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    locked_ = rc == 0;
    return locked_;
}

bool FileLock::TryLock() {
    if (locked_) return true;
    if (!Open()) return false;
    locked_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return locked_;
}

bool FileLock::Unlock() {
    if (!locked_ || fd_ < 0) return false;
    if (flock(fd_, LOCK_UN) != 0) return false;
    locked_ = false;
    return true;
}

bool SetProcEntry(const std::string& path, const std::string& value) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const char* p = value.data();
    std::size_t left = value.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the loop resumes right after the bytes already
        // written.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace kest::net::utils
