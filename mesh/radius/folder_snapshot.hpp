#pragma once
// The state of some paths of a configuration folder, taken before a change
// and put back when the change must not stay: each path as a regular file
// (bytes, mode, owner), a symbolic link (its target) or absent.

#include <sys/types.h>

#include <string>
#include <vector>

namespace KEST::MESH::SDK::Radius {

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
