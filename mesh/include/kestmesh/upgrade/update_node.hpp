#pragma once
// A node taking part in a group upgrade: a Node plus the firmware it runs.

#include <map>
#include <string>
#include <vector>

#include "kestmesh/client/node_info.hpp"
#include "kestmesh/upgrade/node.hpp"

namespace KEST::MESH::SDK::Upgrade {

class UpdateNode : public Node {
public:
    // The placeholders of the local node's record: its calls never leave
    // the process, so these are never sent anywhere.
    static constexpr const char* kLocalHost = "Dummy Host";
    static constexpr const char* kLocalAccount = "Dummy Account";
    static constexpr const char* kLocalPassword = "Stub Keyphrase";
    static constexpr const char* kRemoteAccount = "admin";

    UpdateNode(int nodeId, const std::string& protocol, const std::string& host, int port, const std::string& account,
               const std::string& password, const std::string& productVersion, const std::string& unique,
               int buildNum, int nanoNum);

    std::string GetProductVersion() const { return productVersion_; }
    std::string GetUnique() const { return unique_; }
    int GetBuildNum() const { return buildNum_; }
    int GetNanoNum() const { return nanoNum_; }
    // "ZTA <product version>-<build>", then " Update <n>" for a small update.
    std::string GetFullVersion() const;

    // The nodes of the mesh client's node list, in ascending id, each
    // reached as its access record says. A remote node without an access
    // record or whose address cannot be written is left out (and logged).
    static std::vector<UpdateNode> ToUpdateNodes(const std::map<unsigned int, Client::NodeInfo>& nodeInfos,
                                                 const std::map<unsigned int, Client::RepeaterAccessInfo>& access);

private:
    std::string productVersion_;
    std::string unique_;
    int buildNum_;
    int nanoNum_;
};

}  // namespace KEST::MESH::SDK::Upgrade
