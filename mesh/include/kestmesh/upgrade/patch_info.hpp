#pragma once
// One update as the update server or a patch archive describes it.

#include <string>

namespace KEST::MESH::SDK::Upgrade {

struct PatchInfo {
    bool valid = false;       // the record holds an update
    std::string updatePack;   // download reference, or the local patch file
    std::string fullVersion;  // "ZTA 1.2.3-1234", "ZTA 1.2.3-1234 Update 3"
    std::string unique;       // model unique
    int buildNum = 0;
    int nanoNum = 0;          // small-update number, 0 for none
};

}  // namespace KEST::MESH::SDK::Upgrade
