#pragma once
// How far one node's part of the group firmware upgrade has come. A plain
// record: created empty, copied and assigned member by member.

#include <string>
#include <vector>

namespace KEST::MESH::SDK::Upgrade {

struct NodeProgress {
    int id = 0;                            // the node's id, the key of the upgrade's map
    std::string version;                   // the version of the current round, an element of versionPath
    std::vector<std::string> versionPath;  // versions passed through in order; the last is the target
    // "none", "waiting", "downloading", "upgrading", "finished", "failed",
    // "canceling", "canceled" or "no_patch_download".
    std::string step;
    std::string remoteStep;  // the node's own step as it last reported it
    int totalPercent = 0;    // over the whole version path, 0 to 100
    int percent = 0;         // within the node's current step, 0 to 100
    int errNo = 0;
    std::string errDesc;
    std::string errMsg;
};

}  // namespace KEST::MESH::SDK::Upgrade
