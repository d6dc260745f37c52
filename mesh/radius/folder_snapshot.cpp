/*
 * Records the state of given paths and later puts it back. Take looks at each path without
 * following links. It keeps an absent path, a link's target, or a regular file's bytes with its
 * mode, owner and group, and skips any other kind. Restore walks the records in the order they
 * were taken. It deletes paths recorded as absent, recreates links and rewrites files through a
 * synced temporary file that is renamed into place.
 */
#include "folder_snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Radius {

namespace {

bool ReadAll(const std::string& path, std::string& out)
{
    // O_NOFOLLOW makes the open fail if the path is a link by now, so a path that lstat saw as a
    // regular file is never read through a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Temporary file beside the path, synced, then renamed over it: a power cut
// leaves the old file or the restored one, never a part of it.
bool WriteBack(const std::string& path, const std::string& content, mode_t mode, uid_t owner, gid_t group)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode & 07777) == 0 && ::fchown(fd, owner, group) == 0;
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, which also ends the loop instead of spinning.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

bool FolderSnapshot::Take(const std::vector<std::string>& paths)
{
    bool ok = true;
    for (const std::string& path : paths) {
        // A path already recorded is skipped, so the first Take decides what Restore puts back.
        if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; })) continue;
        Entry entry;
        entry.path = path;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) {
            // A missing path is recorded as absent, so Restore deletes whatever appears there
            // later.
            if (errno != ENOENT) {
                syslog(LOG_ERR, "%s:%d Fail to read %s: %s", KEST_SRC, __LINE__, path.c_str(), std::strerror(errno));
                ok = false;
            }
            entries_.push_back(entry);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // readlink writes no terminating null. The buffer has 256 bytes beyond st_size and is
            // cut to the n bytes read, so a 3-byte target fills a 259-byte buffer that is resized
            // to 3.
            std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0) {
                syslog(LOG_ERR, "%s:%d Fail to read %s: %s", KEST_SRC, __LINE__, path.c_str(), std::strerror(errno));
                ok = false;
                continue;
            }
            target.resize(static_cast<std::size_t>(n));
            entry.kind = Kind::Link;
            entry.content = target;
        } else if (S_ISREG(st.st_mode)) {
            if (!ReadAll(path, entry.content)) {
                syslog(LOG_ERR, "%s:%d Fail to read %s: %s", KEST_SRC, __LINE__, path.c_str(), std::strerror(errno));
                ok = false;
                continue;
            }
            entry.kind = Kind::File;
            entry.mode = st.st_mode;
            entry.owner = st.st_uid;
            entry.group = st.st_gid;
        } else {
            // Not ours to record or replace (a folder, a device): left alone.
            continue;
        }
        entries_.push_back(entry);
    }
    return ok;
}

bool FolderSnapshot::Restore() const
{
    bool ok = true;
    for (const Entry& entry : entries_) {
        bool done = true;
        switch (entry.kind) {
        case Kind::Absent:
            // ENOENT counts as done, because an absent path is already the recorded state.
            done = ::unlink(entry.path.c_str()) == 0 || errno == ENOENT;
            break;
        case Kind::Link:
            // The current entry is removed first because symlink fails on an existing path.
            done = (::unlink(entry.path.c_str()) == 0 || errno == ENOENT) &&
                   ::symlink(entry.content.c_str(), entry.path.c_str()) == 0;
            break;
        case Kind::File:
            done = WriteBack(entry.path, entry.content, entry.mode, entry.owner, entry.group);
            break;
        }
        // A failure is logged and the loop goes on, so the other paths are still restored.
        if (!done) {
            syslog(LOG_ERR, "%s:%d Fail to restore %s: %s", KEST_SRC, __LINE__, entry.path.c_str(),
                   std::strerror(errno));
            ok = false;
        }
    }
    return ok;
}

}  // namespace KEST::MESH::SDK::Radius
