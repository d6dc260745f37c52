#pragma once
// Status of the mesh as the user interface shows it: one overall status with
// a message, and per node a network status, a status and a message. Each code
// has a fixed text; the last value of each enumeration, one past the texts,
// stands for a code or text that is not known. Reading and writing the JSON
// form never throws: what is not known is reported through the result.

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KEST::MESH::SDK {

enum NETWORK_STATUS : std::int32_t {
    NETWORK_STATUS_ONLINE = 0,
    NETWORK_STATUS_OFFLINE = 1,
    NETWORK_STATUS_UNKNOWN = 2,
};

enum NODE_STATUS : std::int32_t {
    NODE_STATUS_GOOD = 0,
    NODE_STATUS_PROCESSING = 1,
    NODE_STATUS_WARNING = 2,
    NODE_STATUS_ERROR = 3,
    NODE_STATUS_UNKNOWN = 4,
};

enum NODE_STATUS_MSG : std::int32_t {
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

enum MESH_SYSTEM_STATUS : std::int32_t {
    MESH_SYSTEM_STATUS_GOOD = 0,
    MESH_SYSTEM_STATUS_PROCESSING = 1,
    MESH_SYSTEM_STATUS_WARNING = 2,
    MESH_SYSTEM_STATUS_ERROR = 3,
    MESH_SYSTEM_STATUS_PAUSE = 4,
    MESH_SYSTEM_STATUS_UNKNOWN = 5,
};

enum MESH_SYSTEM_STATUS_MSG : std::int32_t {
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

// Results of the JSON forms, by severity; combining two keeps the larger.
enum NODE_STATUS_RET : std::int32_t {
    NODE_STATUS_RET_OK = 0,
    NODE_STATUS_RET_NON_OK = 2,  // a code had no text or a text named no code
    NODE_STATUS_RET_ERROR = 4,   // a key missing or of the wrong type
};

enum MESH_SYSTEM_STATUS_RET : std::int32_t {
    MESH_SYSTEM_STATUS_RET_OK = 0,
    MESH_SYSTEM_STATUS_RET_NON_OK = 2,
    MESH_SYSTEM_STATUS_RET_ERROR = 4,
};

// {"node_id": int, "network_status": text, "node_status": text,
//  "node_status_msg": text}
class NodeStatus {
public:
    static bool IsRetOkay(NODE_STATUS_RET code) { return code == 0; }
    static bool IsRetNonOkay(NODE_STATUS_RET code) { return code == 2; }
    static bool IsRetError(NODE_STATUS_RET code) { return code > 3; }
    static bool IsRetNonOkayOrError(NODE_STATUS_RET code) { return code > 1; }
    NODE_STATUS_RET GetNewStatusCode(NODE_STATUS_RET a, NODE_STATUS_RET b) const { return a > b ? a : b; }

    // 0 and the text, or -1 and "unknown".
    int NetworkStatusToString(NETWORK_STATUS code, std::string& text) const;
    int NodeStatusToString(NODE_STATUS code, std::string& text) const;
    int NodeStatusMsgToString(NODE_STATUS_MSG code, std::string& text) const;
    // 0 and the code of exactly this text, or -1 and the unknown value.
    int StringToNetworkStatus(const std::string& text, NETWORK_STATUS& code) const;
    int StringToNodeStatus(const std::string& text, NODE_STATUS& code) const;
    int StringToNodeStatusMsg(const std::string& text, NODE_STATUS_MSG& code) const;

    void SetNodeId(int id) { node_id = id; }
    void SetNetworkStatus(NETWORK_STATUS value) { network_status = value; }
    void SetNodeStatus(NODE_STATUS value) { node_status = value; }
    void SetNodeStatusMsg(NODE_STATUS_MSG value) { node_status_msg = value; }
    int GetNodeId() const { return node_id; }
    NETWORK_STATUS GetNetworkStatus() const { return network_status; }
    NODE_STATUS GetNodeStatus() const { return node_status; }
    NODE_STATUS_MSG GetNodeStatusMsg() const { return node_status_msg; }

    // Always replaces out; 2 when a code had no text ("unknown" written).
    NODE_STATUS_RET Serialize(Json::Value& out) const;
    // 4, with the record untouched, when a key is missing or of the wrong
    // type ("node_id" must fit a 32-bit signed integer); 2 when a text named
    // no code (the unknown value is stored).
    NODE_STATUS_RET Deserialize(const Json::Value& in);

private:
    int node_id = 0;
    NETWORK_STATUS network_status = NETWORK_STATUS_ONLINE;
    NODE_STATUS node_status = NODE_STATUS_GOOD;
    NODE_STATUS_MSG node_status_msg = NODE_STATUS_MSG_GOOD;
};

// {"overall_status": text, "overall_status_msg": text, "nodes": [node, ...]}
class MeshSystemStatus {
public:
    static bool IsRetOkay(MESH_SYSTEM_STATUS_RET code) { return code == 0; }
    static bool IsRetNonOkay(MESH_SYSTEM_STATUS_RET code) { return code == 2; }
    static bool IsRetError(MESH_SYSTEM_STATUS_RET code) { return code > 3; }
    static bool IsRetNonOkayOrError(MESH_SYSTEM_STATUS_RET code) { return code > 1; }
    MESH_SYSTEM_STATUS_RET GetNewStatusCode(MESH_SYSTEM_STATUS_RET a, MESH_SYSTEM_STATUS_RET b) const
    {
        return a > b ? a : b;
    }

    int SystemStatusToString(MESH_SYSTEM_STATUS code, std::string& text) const;
    int SystemStatusMsgToString(MESH_SYSTEM_STATUS_MSG code, std::string& text) const;
    int StringToSystemStatus(const std::string& text, MESH_SYSTEM_STATUS& code) const;
    int StringToSystemStatusMsg(std::string text, MESH_SYSTEM_STATUS_MSG& code) const;

    // A node code as the matching system code; the unknown value when there
    // is none.
    static MESH_SYSTEM_STATUS NodeStatusToMeshSystemStatus(NODE_STATUS status);
    static MESH_SYSTEM_STATUS_MSG NodeStatusMsgToMeshSystemStatusMsg(NODE_STATUS_MSG message);

    void SetStatus(MESH_SYSTEM_STATUS value) { status = value; }
    void SetStatusMsg(MESH_SYSTEM_STATUS_MSG value) { status_msg = value; }
    void SetNodeStatusList(const std::vector<NodeStatus>& list) { node_status_list = list; }
    MESH_SYSTEM_STATUS GetStatus() const { return status; }
    MESH_SYSTEM_STATUS_MSG GetStatusMsg() const { return status_msg; }
    std::vector<NodeStatus> GetNodeStatusList() const { return node_status_list; }

    MESH_SYSTEM_STATUS_RET Serialize(Json::Value& out) const;
    // Empties the node list first. 4 when a key of the system object is
    // missing or of the wrong type, or at the first node that gives 4 (the
    // nodes read before it stay in the list).
    MESH_SYSTEM_STATUS_RET Deserialize(const Json::Value& in);

private:
    MESH_SYSTEM_STATUS status = MESH_SYSTEM_STATUS_GOOD;
    MESH_SYSTEM_STATUS_MSG status_msg = MESH_SYSTEM_STATUS_MSG_GOOD_OVERALL;
    std::vector<NodeStatus> node_status_list;
};

}  // namespace KEST::MESH::SDK
