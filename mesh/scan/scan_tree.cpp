#include "kestmesh/scan/scan_tree.hpp"

#include <syslog.h>

#include <algorithm>
#include <cstddef>
#include <map>

#include "kest/src_path.hpp"
#include "kestmesh/scan/graph_mst.hpp"

namespace KEST::MESH::SDK::Scan {

namespace {

constexpr int kWeakestUsableRssi = -10;

// A link between two devices of the list. Others take no part: a parent of
// kNoParentDevice means nobody heard the child, even when there is a device
// 255, and any other id must be a position in the list.
bool IsDeviceLink(const ScanLink& link, std::size_t device_count)
{
    return link.parent != kNoParentDevice && link.parent < device_count && link.child < device_count;
}

}  // namespace

ScanDevice ScanTree::FindDeviceByDeviceId(unsigned int id) const
{
    const auto found =
        std::find_if(devices.rbegin(), devices.rend(), [id](const ScanDevice& device) { return device.id == id; });
    return found == devices.rend() ? ScanDevice() : *found;
}

bool ScanTree::checkExistence(const ScanLink& link) const
{
    return std::any_of(links.begin(), links.end(), [&link](const ScanLink& other) {
        return other.child == link.child && other.parent == link.parent;
    });
}

void ScanTree::RemoveLowRssiLink()
{
    links.remove_if(
        [](const ScanLink& link) { return link.parent != kNoParentDevice && link.rssi > kWeakestUsableRssi; });
}

void ScanTree::RemoveIsolated()
{
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        if (id >= devices.size() || !devices[id].isolated) continue;
        devices[id].isolated = false;
        for (const ScanLink& link : links) {
            if (link.parent == id && IsDeviceLink(link, devices.size())) stack.push_back(link.child);
        }
    }
}

ConfigureDeviceList ScanTree::GenerateConfigureDeviceList() const
{
    // Every device that heard a device may hand it the WPS credentials,
    // whether or not the tree below goes through that link.
    std::map<std::uint32_t, std::vector<std::string>> delegates;
    int edge_count = 0;
    for (const ScanLink& link : links) {
        if (!IsDeviceLink(link, devices.size())) continue;
        ++edge_count;
        const std::string child_name = FindDeviceByDeviceId(link.child).name;
        const std::string parent_name = FindDeviceByDeviceId(link.parent).name;
        delegates[link.child].push_back(parent_name);
        syslog(LOG_DEBUG, "%s:%d id: %zu [%s] potential WPS delegate: [%s] rssi: %d", KEST_SRC, __LINE__,
               static_cast<std::size_t>(link.child), child_name.c_str(), parent_name.c_str(), link.rssi);
    }

    GraphMST graph(static_cast<int>(devices.size()), edge_count);
    for (const ScanLink& link : links) {
        if (IsDeviceLink(link, devices.size())) {
            graph.AddEdge(static_cast<int>(link.parent), static_cast<int>(link.child), link.rssi);
        }
    }
    for (const ScanDevice& device : devices) graph.AddNode(device.isolated);
    std::vector<std::pair<unsigned int, unsigned int>> tree;
    graph.EdmondMST(0, tree);  // on failure the tree stays empty: device 0 alone

    ConfigureDeviceList list;
    list.emplace_back(FindDeviceByDeviceId(0), std::vector<std::string>());
    for (std::size_t i = 0; i < devices.size() && i < list.size(); ++i) {
        const std::uint32_t parent = list[i].first.id;
        for (const auto& [tree_parent, child] : tree) {
            if (child == 0 || tree_parent != parent) continue;
            const auto found = delegates.find(child);
            list.emplace_back(FindDeviceByDeviceId(child),
                              found == delegates.end() ? std::vector<std::string>() : found->second);
        }
    }
    return list;
}

}  // namespace KEST::MESH::SDK::Scan
