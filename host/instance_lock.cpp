/*
 * Takes the exclusive single-instance flock in the constructor and keeps it through fd_ until
 * destruction. If another process holds it, the holder's pid is read from the file; on any other
 * failure an error text is recorded. State stays Failed unless one of those two paths sets Held or
 * HeldByOther.
 */
#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace KEST::Wifi::Host {

namespace {

// Reads at most 31 bytes from offset 0 into a zeroed buffer, so the text is always terminated.
// Empty, unparsable or non-positive content gives 0.
pid_t ReadPid(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return (end != text && pid > 0) ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& path) {
    // O_NOFOLLOW makes the open fail if path is a symbolic link.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        error_ = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    int rc;
    do {
        // Retried only when interrupted by a signal; any other failure is handled below.
        rc = flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            state_ = State::HeldByOther;
            holder_ = ReadPid(fd_);
        } else {
            error_ = "cannot lock " + path + ": " + std::strerror(errno);
        }
        // The descriptor is closed on both failure paths and fd_ reset, so the destructor closes
        // nothing.
        close(fd_);
        fd_ = -1;
        return;
    }
    state_ = State::Held;
    // Only a help for the message of a second instance: the lock itself is
    // what counts, so a failed write changes nothing.
    const std::string pid = std::to_string(getpid()) + "\n";
    // Truncating first means no tail of an earlier, longer pid stays in the file after the new
    // one.
    if (ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd_, pid.data(), pid.size(), 0);
    }
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace KEST::Wifi::Host
