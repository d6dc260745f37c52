#pragma once
// An Upgrade whose progress records a test can place directly, and short
// makers of records and nodes.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestmesh/upgrade/upgrade.hpp"

namespace upgrade_test {

using KEST::MESH::SDK::Upgrade::NodeProgress;
using KEST::MESH::SDK::Upgrade::UpdateNode;

class TestUpgrade : public KEST::MESH::SDK::Upgrade::Upgrade {
public:
    void Put(const NodeProgress& progress) { progressMap[progress.id] = progress; }
    // The creation operations expect their caller to hold the mutex.
    std::mutex& Mutex() { return mutex; }
    // Lists a node as taking part, under each version of its path.
    void Take(const std::shared_ptr<UpdateNode>& node, const std::vector<std::string>& path = {})
    {
        updateNodes.push_back(node);
        for (const auto& v : path) versionNodes[v].push_back(node);
    }
    std::map<std::string, std::vector<std::shared_ptr<UpdateNode>>> VersionNodes() { return versionNodes; }
    std::vector<std::shared_ptr<UpdateNode>> UpdateNodes() { return updateNodes; }
};

// "ZTA 1.3-<build>"
inline std::string Version(int build)
{
    return "ZTA 1.3-" + std::to_string(build);
}

inline NodeProgress Record(int id, const std::string& step, const std::string& remoteStep = "",
                           int remotePercent = 0, int totalPercent = 0)
{
    NodeProgress p;
    p.id = id;
    p.version = Version(100 + id);
    p.versionPath = {p.version};
    p.step = step;
    p.remoteStep = remoteStep;
    p.percent = remotePercent;
    p.totalPercent = totalPercent;
    return p;
}

inline std::shared_ptr<UpdateNode> Satellite(int id)
{
    return std::make_shared<UpdateNode>(id, "https", "fe80::1", 5001, "admin", "pw", "1.3", "kest_hx3520bn", 9000,
                                        0);
}

}  // namespace upgrade_test
