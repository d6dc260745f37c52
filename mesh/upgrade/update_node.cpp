/*
 * Builds UpdateNode objects, one for each mesh node an update goes to, each carrying that node's
 * product version, unique, build number and nano number. ToUpdateNodes walks the node information
 * map and pairs each entry with its access data. The local node gets the fixed local host and
 * credentials, and every other node gets its IPv6 address as text, its port and its password.
 * Nodes without usable access data are logged and left out. GetFullVersion rebuilds the version
 * text from the stored numbers.
 */
#include "kestmesh/upgrade/update_node.hpp"

#include <arpa/inet.h>
#include <syslog.h>

#include <cerrno>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

constexpr const char* kProtocol = "https";

}  // namespace

UpdateNode::UpdateNode(int nodeId, const std::string& protocol, const std::string& host, int port,
                       const std::string& account, const std::string& password, const std::string& productVersion,
                       const std::string& unique, int buildNum, int nanoNum)
    : Node(nodeId, protocol, host, port, account, password),
      productVersion_(productVersion),
      unique_(unique),
      buildNum_(buildNum),
      nanoNum_(nanoNum)
{
}

std::string UpdateNode::GetFullVersion() const
{
    // Product version "2.0" with build 100 and nano 0 gives "ZTA 2.0-100"; with nano 3 it gives
    // "ZTA 2.0-100 Update 3".
    std::string text = "ZTA " + productVersion_ + "-" + std::to_string(buildNum_);
    if (nanoNum_ != 0) text += " Update " + std::to_string(nanoNum_);
    return text;
}

std::vector<UpdateNode> UpdateNode::ToUpdateNodes(const std::map<unsigned int, Client::NodeInfo>& nodeInfos,
                                                  const std::map<unsigned int, Client::RepeaterAccessInfo>& access)
{
    std::vector<UpdateNode> nodes;
    for (const auto& [key, info] : nodeInfos) {
        // The map key is not used; the id comes from the node info itself, and the access map is
        // searched by that id.
        const int id = static_cast<int>(info.id);
        const int build = info.build_num;
        const int nano = info.nano_num;
        // The local node needs no access entry and gets port 0.
        if (id == kLocalNodeId) {
            nodes.emplace_back(id, kProtocol, kLocalHost, 0, kLocalAccount, kLocalPassword, info.product_version,
                               info.unique, build, nano);
            continue;
        }
        const auto found = access.find(info.id);
        if (found == access.end()) {
            // Both maps come from the same mesh state; a node without access
            // data cannot be reached, so it takes no part.
            syslog(LOG_ERR, "%s:%d No access information for node %d", KEST_SRC, __LINE__, id);
            continue;
        }
        const Client::RepeaterAccessInfo& reach = found->second;
        char host[INET6_ADDRSTRLEN] = {};
        // ipv6_address is converted as a raw IPv6 address; a node whose address cannot be written
        // out is left out, the same as one without access data.
        if (inet_ntop(AF_INET6, &reach.ipv6_address, host, sizeof(host)) == nullptr) {
            syslog(LOG_ERR, "%s:%d Fail to convert to string, errno: %d", KEST_SRC, __LINE__, errno);
            continue;
        }
        nodes.emplace_back(id, kProtocol, host, static_cast<int>(reach.port), kRemoteAccount, reach.password,
                           info.product_version, info.unique, build, nano);
    }
    return nodes;
}

}  // namespace KEST::MESH::SDK::Upgrade
