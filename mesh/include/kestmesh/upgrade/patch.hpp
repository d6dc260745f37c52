#pragma once
// Which update a downloaded patch archive holds, read from one small member
// without unpacking the rest: "PVX-Security.json" for a small update,
// "VERSION" for a full one.

#include <string>

#include "kestmesh/upgrade/patch_info.hpp"

namespace KEST::MESH::SDK::Upgrade {

class Patch {
public:
    Patch() = default;
    ~Patch() = default;

    // The update record of the archive at path; valid false (and a log line)
    // for anything that is not a readable archive with one of the members.
    // The member is extracted into a new private folder beside the archive,
    // read only when tar made it there as a regular file of at most
    // kMaxMemberBytes, and removed with the folder: nothing that was in the
    // archive's folder before is ever read. Calls may run at the same time.
    PatchInfo ParsePatchInfo(const std::string& path);

    static constexpr long long kMaxMemberBytes = 64 * 1024;
    static constexpr const char* kTarPath = "/bin/tar";
};

}  // namespace KEST::MESH::SDK::Upgrade
