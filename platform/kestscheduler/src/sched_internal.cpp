/*
 * Thin wrappers the scheduler sources share: an exclusive lock file held for the life of a scope,
 * folder creation and atomic writes that report success as a bool, a whole-file read that treats a
 * missing file as empty, and a control-character check. The platform calls return an empty string
 * on success, so each wrapper maps emptiness to true.
 */
#include "sched_internal.hpp"

#include "kest/text_check.hpp"
#include "kestplatform/sys_util.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace kest::scheduler::internal {

FileLock::FileLock(const char* path)
{
    const std::string p = path;
    // The folder result is ignored: if it is missing, the open below fails, fd_ stays -1 and
    // Locked() reports false.
    MakeDirs(p.substr(0, p.rfind('/')), 0755);
    fd_ = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        // flock blocks until the lock is held. An EINTR interruption retries, and any other error
        // closes the file and leaves the object unlocked.
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                break;
            }
        }
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0) {
        close(fd_);  // releases the lock
    }
}

bool MakeDirs(const std::string& path, mode_t mode)
{
    return kest::platform::MakeDirs(path, mode).empty();
}

bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode)
{
    const std::size_t slash = path.rfind('/');
    // A path with no '/' is refused before anything is created, and the parent folder is made 0755
    // before the write.
    return slash != std::string::npos && MakeDirs(path.substr(0, slash), 0755) &&
           kest::platform::WriteFileAtomically(path, content, mode).empty();
}

bool ReadFile(const std::string& path, std::string& content, bool& exists)
{
    content.clear();
    exists = access(path.c_str(), F_OK) == 0;
    if (!exists) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool HasControl(const char* text)
{
    return kest::text::HasControlChar(text);
}

}  // namespace kest::scheduler::internal
