#pragma once
// Helpers shared by this library's sources; not installed.

#include <sys/types.h>

#include <string>

namespace kest::scheduler::internal {

// An exclusive flock on a lock file, released on destruction.
class FileLock {
public:
    explicit FileLock(const char* path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool MakeDirs(const std::string& path, mode_t mode);
bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode);
// The file's content. A missing file is no error: true, `exists` false and the
// content empty. False only when the file exists but cannot be read.
bool ReadFile(const std::string& path, std::string& content, bool& exists);
bool HasControl(const char* text);

}  // namespace kest::scheduler::internal
