#pragma once
// Advisory whole-file lock (flock) of the network library.
// Lock() waits while another holder has the lock; TryLock() does not wait.
#include <string>

namespace kest::net::utils {

class FileLock {
public:
    // create: make the lock file (mode 0600) when it does not exist.
    FileLock(const std::string& path, bool create);
    ~FileLock();  // releases the lock and closes the file
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Lock();
    bool TryLock();
    bool Unlock();  // false when not locked
    bool IsLocked() const { return locked_; }
    const std::string& Path() const { return path_; }

private:
    bool Open();
    std::string path_;
    bool create_;
    int fd_ = -1;
    bool locked_ = false;
};

// Writes `value` to a /proc (or /sys) entry; false on any failure.
bool SetProcEntry(const std::string& path, const std::string& value);

}  // namespace kest::net::utils
