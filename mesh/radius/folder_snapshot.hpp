#pragma once
// The state of some paths of a configuration folder, taken before a change
// and put back when the change must not stay: each path as a regular file
// (bytes, mode, owner), a symbolic link (its target) or absent.

#include <sys/types.h>

#include <string>
#include <vector>

namespace KEST::MESH::SDK::Radius {

// Writes content to a temporary file beside path with the given mode and
// owner, syncs it and renames it over path: a power cut leaves the old file
// or the new one, never a part of it. An owner or group of -1 is kept as the
// process's. False (and no temporary file left) on any failure.
bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode, uid_t owner, gid_t group);

class FolderSnapshot {
public:
    // Records each path as it is now (a path already recorded keeps its first
    // state). False, logged, when a present path cannot be read.
    bool Take(const std::vector<std::string>& paths);
    // Puts every recorded path back. False, logged, when one could not be.
    bool Restore() const;

private:
    enum class Kind { Absent, File, Link };
    struct Entry {
        std::string path;
        Kind kind = Kind::Absent;
        std::string content;  // file bytes, or link target
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
    };

    std::vector<Entry> entries_;
};

}  // namespace KEST::MESH::SDK::Radius
