#pragma once
// Status of the mesh and of each node as it crosses D-Bus. The codes have the
// numbers of the status records the user interface reads (MeshSystemStatus
// and NodeStatus of the status_ui folder), held in 16 bits here.

#include <cstdint>
#include <vector>

#include "kestmesh/client/archive_values.hpp"

namespace KEST::MESH::SDK::Client {

enum NETWORK_STATUS : std::uint16_t {
    NETWORK_STATUS_ONLINE = 0,
    NETWORK_STATUS_OFFLINE = 1,
    NETWORK_STATUS_UNKNOWN = 2,
};

enum NODE_STATUS : std::uint16_t {
    NODE_STATUS_GOOD = 0,
    NODE_STATUS_PROCESSING = 1,
    NODE_STATUS_WARNING = 2,
    NODE_STATUS_ERROR = 3,
    NODE_STATUS_UNKNOWN = 4,
};

enum NODE_STATUS_MSG : std::uint16_t {
    NODE_STATUS_MSG_GOOD = 0,
    NODE_STATUS_MSG_REBOOTING = 1,
    NODE_STATUS_MSG_UPGRADING = 2,
    NODE_STATUS_MSG_CONNECTING = 3,
    NODE_STATUS_MSG_PROCESSING = 4,
    NODE_STATUS_MSG_OFFLINE = 5,
    NODE_STATUS_MSG_TIMEOUT_REBOOT = 6,
    NODE_STATUS_MSG_UPGRADE_FAIL = 7,
    NODE_STATUS_MSG_WEAK_SIGNAL = 8,
    NODE_STATUS_MSG_RE_VER_OLDER = 9,
    NODE_STATUS_MSG_CAP_VER_OLDER = 10,
    NODE_STATUS_MSG_UNKNOWN = 11,
};

enum MESH_SYSTEM_STATUS : std::uint16_t {
    MESH_SYSTEM_STATUS_GOOD = 0,
    MESH_SYSTEM_STATUS_PROCESSING = 1,
    MESH_SYSTEM_STATUS_WARNING = 2,
    MESH_SYSTEM_STATUS_ERROR = 3,
    MESH_SYSTEM_STATUS_PAUSE = 4,
    MESH_SYSTEM_STATUS_UNKNOWN = 5,
};

enum MESH_SYSTEM_STATUS_MSG : std::uint16_t {
    MESH_SYSTEM_STATUS_MSG_GOOD_OVERALL = 0,
    MESH_SYSTEM_STATUS_MSG_REBOOTING = 1,
    MESH_SYSTEM_STATUS_MSG_UPGRADING = 2,
    MESH_SYSTEM_STATUS_MSG_CONNECTING = 3,
    MESH_SYSTEM_STATUS_MSG_PROCESSING = 4,
    MESH_SYSTEM_STATUS_MSG_NETWORK_DOWN = 5,
    MESH_SYSTEM_STATUS_MSG_AUTH_SERVER = 6,
    MESH_SYSTEM_STATUS_MSG_OFFLINE = 7,
    MESH_SYSTEM_STATUS_MSG_TIMEOUT_REBOOT = 8,
    MESH_SYSTEM_STATUS_MSG_UPGRADE_FAIL = 9,
    MESH_SYSTEM_STATUS_MSG_WEAK_SIGNAL = 10,
    MESH_SYSTEM_STATUS_MSG_RE_VER_OLDER = 11,
    MESH_SYSTEM_STATUS_MSG_CAP_VER_OLDER = 12,
    MESH_SYSTEM_STATUS_MSG_WIFI_DISABLED = 13,
    MESH_SYSTEM_STATUS_MSG_WIFI_BUTTON_PRI_DISABLED = 14,
    MESH_SYSTEM_STATUS_MSG_UNKNOWN = 15,
};

// A node's status or message as the matching system-level code; any value
// without a counterpart gives the unknown value.
MESH_SYSTEM_STATUS NodeStatusToMeshSystemStatus(NODE_STATUS status);
MESH_SYSTEM_STATUS_MSG NodeStatusMsgToMeshSystemStatusMsg(NODE_STATUS_MSG message);

struct NodeStatus {
    std::uint32_t node_id = 0;
    NETWORK_STATUS network_status = NETWORK_STATUS_ONLINE;
    NODE_STATUS node_status = NODE_STATUS_GOOD;
    NODE_STATUS_MSG node_status_msg = NODE_STATUS_MSG_GOOD;
};

struct MeshSystemStatus {
    MESH_SYSTEM_STATUS status = MESH_SYSTEM_STATUS_GOOD;
    MESH_SYSTEM_STATUS_MSG status_msg = MESH_SYSTEM_STATUS_MSG_GOOD_OVERALL;
    std::vector<NodeStatus> nodes;
};

template <class Ar>
void serialize(Ar& ar, NodeStatus& n, unsigned)
{
    ar & n.node_id & n.network_status & n.node_status & n.node_status_msg;
}

template <class Ar>
void serialize(Ar& ar, MeshSystemStatus& s, unsigned)
{
    ar & s.status & s.status_msg & s.nodes;
}

}  // namespace KEST::MESH::SDK::Client
