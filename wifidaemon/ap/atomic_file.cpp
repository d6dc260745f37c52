/*
 * Replaces a file's content atomically. The content goes into a hidden temporary file in the same
 * directory, is synced, and is then renamed over the target, so readers see either the old file or
 * the whole new one. On any failure the temporary file is removed, errno is preserved and false is
 * returned.
 */
#include "ap/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KEST::Wifi::Daemon::AtomicFile {

bool Replace(const std::string& path, std::string_view content, mode_t mode) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // For example, "/etc/a.conf" gives "/etc/.a.conf.XXXXXX" and "a.conf" gives
    // "./.a.conf.XXXXXX". Keeping the file in the same directory keeps rename on one filesystem.
    std::string tmpl = dir + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');

    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const auto fail = [&] {
        const int saved = errno;
        close(fd);
        unlink(name.data());
        errno = saved;
        return false;
    };
    // mkostemp creates the file with mode 0600, so the requested mode is applied explicitly.
    if (fchmod(fd, mode) != 0) return fail();
    const char* p = content.data();
    std::size_t left = content.size();
    // Loops over short writes and retries on EINTR.
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps a crash from exposing a name that points to incomplete data.
    if (fsync(fd) != 0) return fail();
    if (close(fd) != 0) {
        const int saved = errno;
        unlink(name.data());
        errno = saved;
        return false;
    }
    if (rename(name.data(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(name.data());
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace KEST::Wifi::Daemon::AtomicFile
