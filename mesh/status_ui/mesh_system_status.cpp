/*
 * Translates node and mesh-wide status codes to and from their text names and carries them in
 * JSON. Each code family has a table of names. CodeToText and TextToCode search those tables,
 * falling back to "unknown" text or an UNKNOWN code and returning -1. Serialize writes every field
 * even when a name is missing and then reports NON_OK. Deserialize returns ERROR only for a
 * structurally bad object or node, and NON_OK for names it does not recognize. MeshSystemStatus
 * nests one NodeStatus per node in a JSON array and folds each node's result into its own through
 * GetNewStatusCode.
 */
#include "kestmesh/status_ui/mesh_system_status.hpp"

#include <map>

namespace KEST::MESH::SDK {

namespace {

// No name table has an entry for an UNKNOWN code. Such a code therefore serializes as "unknown"
// with a -1 result, and the text "unknown" parses back to the UNKNOWN code, also with -1.
const std::map<NETWORK_STATUS, std::string> kNetworkStatusText = {
    {NETWORK_STATUS_ONLINE, "online"},
    {NETWORK_STATUS_OFFLINE, "offline"},
};

const std::map<NODE_STATUS, std::string> kNodeStatusText = {
    {NODE_STATUS_GOOD, "good"},
    {NODE_STATUS_PROCESSING, "processing"},
    {NODE_STATUS_WARNING, "warning"},
    {NODE_STATUS_ERROR, "error"},
};

const std::map<NODE_STATUS_MSG, std::string> kNodeStatusMsgText = {
    {NODE_STATUS_MSG_GOOD, "good"},
    {NODE_STATUS_MSG_REBOOTING, "rebooting"},
    {NODE_STATUS_MSG_UPGRADING, "upgrading"},
    {NODE_STATUS_MSG_CONNECTING, "connecting"},
    {NODE_STATUS_MSG_PROCESSING, "processing"},
    {NODE_STATUS_MSG_OFFLINE, "offline"},
    {NODE_STATUS_MSG_TIMEOUT_REBOOT, "timeout_reboot"},
    {NODE_STATUS_MSG_UPGRADE_FAIL, "upgrade_fail"},
    {NODE_STATUS_MSG_WEAK_SIGNAL, "weak_signal"},
    {NODE_STATUS_MSG_RE_VER_OLDER, "re_ver_older"},
    {NODE_STATUS_MSG_CAP_VER_OLDER, "cap_ver_older"},
};

const std::map<MESH_SYSTEM_STATUS, std::string> kSystemStatusText = {
    {MESH_SYSTEM_STATUS_GOOD, "good"},
    {MESH_SYSTEM_STATUS_PROCESSING, "processing"},
    {MESH_SYSTEM_STATUS_WARNING, "warning"},
    {MESH_SYSTEM_STATUS_ERROR, "error"},
    {MESH_SYSTEM_STATUS_PAUSE, "pause"},
};

const std::map<MESH_SYSTEM_STATUS_MSG, std::string> kSystemStatusMsgText = {
    {MESH_SYSTEM_STATUS_MSG_GOOD_OVERALL, "good_overall"},
    {MESH_SYSTEM_STATUS_MSG_REBOOTING, "rebooting"},
    {MESH_SYSTEM_STATUS_MSG_UPGRADING, "upgrading"},
    {MESH_SYSTEM_STATUS_MSG_CONNECTING, "connecting"},
    {MESH_SYSTEM_STATUS_MSG_PROCESSING, "processing"},
    {MESH_SYSTEM_STATUS_MSG_NETWORK_DOWN, "network_down"},
    {MESH_SYSTEM_STATUS_MSG_AUTH_SERVER, "auth_server"},
    {MESH_SYSTEM_STATUS_MSG_OFFLINE, "offline"},
    {MESH_SYSTEM_STATUS_MSG_TIMEOUT_REBOOT, "timeout_reboot"},
    {MESH_SYSTEM_STATUS_MSG_UPGRADE_FAIL, "upgrade_fail"},
    {MESH_SYSTEM_STATUS_MSG_WEAK_SIGNAL, "weak_signal"},
    {MESH_SYSTEM_STATUS_MSG_RE_VER_OLDER, "re_ver_older"},
    {MESH_SYSTEM_STATUS_MSG_CAP_VER_OLDER, "cap_ver_older"},
    {MESH_SYSTEM_STATUS_MSG_WIFI_DISABLED, "wifi_disabled"},
    {MESH_SYSTEM_STATUS_MSG_WIFI_BUTTON_PRI_DISABLED, "wifi_button_pri_disabled"},
};

// Lifts a node's status to the mesh level. PAUSE and the system-only messages, such as network
// down, auth server and the two wifi-disabled ones, have no node counterpart.
const std::map<NODE_STATUS, MESH_SYSTEM_STATUS> kNodeToSystemStatus = {
    {NODE_STATUS_GOOD, MESH_SYSTEM_STATUS_GOOD},
    {NODE_STATUS_PROCESSING, MESH_SYSTEM_STATUS_PROCESSING},
    {NODE_STATUS_WARNING, MESH_SYSTEM_STATUS_WARNING},
    {NODE_STATUS_ERROR, MESH_SYSTEM_STATUS_ERROR},
    {NODE_STATUS_UNKNOWN, MESH_SYSTEM_STATUS_UNKNOWN},
};

const std::map<NODE_STATUS_MSG, MESH_SYSTEM_STATUS_MSG> kNodeToSystemStatusMsg = {
    {NODE_STATUS_MSG_GOOD, MESH_SYSTEM_STATUS_MSG_GOOD_OVERALL},
    {NODE_STATUS_MSG_REBOOTING, MESH_SYSTEM_STATUS_MSG_REBOOTING},
    {NODE_STATUS_MSG_UPGRADING, MESH_SYSTEM_STATUS_MSG_UPGRADING},
    {NODE_STATUS_MSG_CONNECTING, MESH_SYSTEM_STATUS_MSG_CONNECTING},
    {NODE_STATUS_MSG_PROCESSING, MESH_SYSTEM_STATUS_MSG_PROCESSING},
    {NODE_STATUS_MSG_OFFLINE, MESH_SYSTEM_STATUS_MSG_OFFLINE},
    {NODE_STATUS_MSG_TIMEOUT_REBOOT, MESH_SYSTEM_STATUS_MSG_TIMEOUT_REBOOT},
    {NODE_STATUS_MSG_UPGRADE_FAIL, MESH_SYSTEM_STATUS_MSG_UPGRADE_FAIL},
    {NODE_STATUS_MSG_WEAK_SIGNAL, MESH_SYSTEM_STATUS_MSG_WEAK_SIGNAL},
    {NODE_STATUS_MSG_RE_VER_OLDER, MESH_SYSTEM_STATUS_MSG_RE_VER_OLDER},
    {NODE_STATUS_MSG_CAP_VER_OLDER, MESH_SYSTEM_STATUS_MSG_CAP_VER_OLDER},
    {NODE_STATUS_MSG_UNKNOWN, MESH_SYSTEM_STATUS_MSG_UNKNOWN},
};

const char kUnknownText[] = "unknown";

// On a miss the text is still set, to "unknown", so a caller can write it out and only take note
// of the -1.
template <class Code>
int CodeToText(const std::map<Code, std::string>& table, Code code, std::string& text)
{
    const auto found = table.find(code);
    if (found == table.end()) {
        text = kUnknownText;
        return -1;
    }
    text = found->second;
    return 0;
}

// Searched in increasing code order, exact and case-sensitive.
template <class Code>
int TextToCode(const std::map<Code, std::string>& table, Code unknown, const std::string& text, Code& code)
{
    // The scan is linear because the tables map code to text. The first match wins, which would be
    // the lowest code if two codes shared a name; no table here repeats a name.
    for (const auto& [value, name] : table) {
        if (name == text) {
            code = value;
            return 0;
        }
    }
    // The output code is always written, so a miss leaves the UNKNOWN value in place of the old
    // one.
    code = unknown;
    return -1;
}

}  // namespace

int NodeStatus::NetworkStatusToString(NETWORK_STATUS code, std::string& text) const
{
    return CodeToText(kNetworkStatusText, code, text);
}

int NodeStatus::NodeStatusToString(NODE_STATUS code, std::string& text) const
{
    return CodeToText(kNodeStatusText, code, text);
}

int NodeStatus::NodeStatusMsgToString(NODE_STATUS_MSG code, std::string& text) const
{
    return CodeToText(kNodeStatusMsgText, code, text);
}

int NodeStatus::StringToNetworkStatus(const std::string& text, NETWORK_STATUS& code) const
{
    return TextToCode(kNetworkStatusText, NETWORK_STATUS_UNKNOWN, text, code);
}

int NodeStatus::StringToNodeStatus(const std::string& text, NODE_STATUS& code) const
{
    return TextToCode(kNodeStatusText, NODE_STATUS_UNKNOWN, text, code);
}

int NodeStatus::StringToNodeStatusMsg(const std::string& text, NODE_STATUS_MSG& code) const
{
    return TextToCode(kNodeStatusMsgText, NODE_STATUS_MSG_UNKNOWN, text, code);
}

// All three conversions run even after one of them fails, so the object always has all four keys.
// out is replaced only at the end, with a whole new object.
NODE_STATUS_RET NodeStatus::Serialize(Json::Value& out) const
{
    NODE_STATUS_RET result = NODE_STATUS_RET_OK;
    std::string network;
    std::string status;
    std::string message;
    if (NetworkStatusToString(network_status, network) != 0) result = GetNewStatusCode(result, NODE_STATUS_RET_NON_OK);
    if (NodeStatusToString(node_status, status) != 0) result = GetNewStatusCode(result, NODE_STATUS_RET_NON_OK);
    if (NodeStatusMsgToString(node_status_msg, message) != 0) {
        result = GetNewStatusCode(result, NODE_STATUS_RET_NON_OK);
    }
    Json::Value object(Json::objectValue);
    object["node_id"] = node_id;
    object["network_status"] = network;
    object["node_status"] = status;
    object["node_status_msg"] = message;
    out = object;
    return result;
}

NODE_STATUS_RET NodeStatus::Deserialize(const Json::Value& in)
{
    // isInt() holds only for numbers that fit the 32-bit id, so a larger one
    // is refused instead of being stored cut down.
    if (!in.isObject() || !in.isMember("node_id") || !in["node_id"].isInt() || !in.isMember("network_status") ||
        !in["network_status"].isString() || !in.isMember("node_status") || !in["node_status"].isString() ||
        !in.isMember("node_status_msg") || !in["node_status_msg"].isString()) {
        // A structural failure returns before any member changes.
        return NODE_STATUS_RET_ERROR;
    }
    // node_id is stored before the names are looked up. A NON_OK result therefore still leaves
    // every member updated, with UNKNOWN wherever a name did not match.
    node_id = in["node_id"].asInt();
    NODE_STATUS_RET result = NODE_STATUS_RET_OK;
    if (StringToNetworkStatus(in["network_status"].asString(), network_status) != 0) {
        result = GetNewStatusCode(result, NODE_STATUS_RET_NON_OK);
    }
    if (StringToNodeStatus(in["node_status"].asString(), node_status) != 0) {
        result = GetNewStatusCode(result, NODE_STATUS_RET_NON_OK);
    }
    if (StringToNodeStatusMsg(in["node_status_msg"].asString(), node_status_msg) != 0) {
        result = GetNewStatusCode(result, NODE_STATUS_RET_NON_OK);
    }
    return result;
}

int MeshSystemStatus::SystemStatusToString(MESH_SYSTEM_STATUS code, std::string& text) const
{
    return CodeToText(kSystemStatusText, code, text);
}

int MeshSystemStatus::SystemStatusMsgToString(MESH_SYSTEM_STATUS_MSG code, std::string& text) const
{
    return CodeToText(kSystemStatusMsgText, code, text);
}

int MeshSystemStatus::StringToSystemStatus(const std::string& text, MESH_SYSTEM_STATUS& code) const
{
    return TextToCode(kSystemStatusText, MESH_SYSTEM_STATUS_UNKNOWN, text, code);
}

int MeshSystemStatus::StringToSystemStatusMsg(std::string text, MESH_SYSTEM_STATUS_MSG& code) const
{
    return TextToCode(kSystemStatusMsgText, MESH_SYSTEM_STATUS_MSG_UNKNOWN, text, code);
}

// A status without an entry becomes MESH_SYSTEM_STATUS_UNKNOWN instead of causing a failure.
MESH_SYSTEM_STATUS MeshSystemStatus::NodeStatusToMeshSystemStatus(NODE_STATUS status)
{
    const auto found = kNodeToSystemStatus.find(status);
    return found == kNodeToSystemStatus.end() ? MESH_SYSTEM_STATUS_UNKNOWN : found->second;
}

MESH_SYSTEM_STATUS_MSG MeshSystemStatus::NodeStatusMsgToMeshSystemStatusMsg(NODE_STATUS_MSG message)
{
    const auto found = kNodeToSystemStatusMsg.find(message);
    return found == kNodeToSystemStatusMsg.end() ? MESH_SYSTEM_STATUS_MSG_UNKNOWN : found->second;
}

// A node whose own Serialize is non-OK or an error marks the whole result NON_OK, but its entry is
// still appended.
MESH_SYSTEM_STATUS_RET MeshSystemStatus::Serialize(Json::Value& out) const
{
    MESH_SYSTEM_STATUS_RET result = MESH_SYSTEM_STATUS_RET_OK;
    std::string overall;
    std::string message;
    if (SystemStatusToString(status, overall) != 0) result = GetNewStatusCode(result, MESH_SYSTEM_STATUS_RET_NON_OK);
    if (SystemStatusMsgToString(status_msg, message) != 0) {
        result = GetNewStatusCode(result, MESH_SYSTEM_STATUS_RET_NON_OK);
    }
    Json::Value object(Json::objectValue);
    object["overall_status"] = overall;
    object["overall_status_msg"] = message;
    // Starting with an empty array keeps "nodes" an array even when the list is empty.
    object["nodes"] = Json::Value(Json::arrayValue);
    for (const NodeStatus& node : node_status_list) {
        Json::Value entry;
        if (NodeStatus::IsRetNonOkayOrError(node.Serialize(entry))) {
            result = GetNewStatusCode(result, MESH_SYSTEM_STATUS_RET_NON_OK);
        }
        object["nodes"].append(entry);
    }
    out = object;
    return result;
}

MESH_SYSTEM_STATUS_RET MeshSystemStatus::Deserialize(const Json::Value& in)
{
    // The list is cleared first, so a failed call never leaves nodes from an earlier parse. After
    // a structural error the list is empty; after a bad node it holds only the nodes read before
    // that node.
    node_status_list.clear();
    if (!in.isObject() || !in.isMember("overall_status") || !in["overall_status"].isString() ||
        !in.isMember("overall_status_msg") || !in["overall_status_msg"].isString() || !in.isMember("nodes") ||
        !in["nodes"].isArray()) {
        return MESH_SYSTEM_STATUS_RET_ERROR;
    }
    MESH_SYSTEM_STATUS_RET result = MESH_SYSTEM_STATUS_RET_OK;
    // The overall fields are stored before the nodes are read, so they stay set even if a later
    // node is rejected.
    if (StringToSystemStatus(in["overall_status"].asString(), status) != 0) {
        result = GetNewStatusCode(result, MESH_SYSTEM_STATUS_RET_NON_OK);
    }
    if (StringToSystemStatusMsg(in["overall_status_msg"].asString(), status_msg) != 0) {
        result = GetNewStatusCode(result, MESH_SYSTEM_STATUS_RET_NON_OK);
    }
    for (const Json::Value& entry : in["nodes"]) {
        NodeStatus node;
        const NODE_STATUS_RET node_result = node.Deserialize(entry);
        // A structurally bad node stops the parse at once: earlier nodes stay in the list and
        // later ones are not read. A node with unknown names is kept and only marks the result
        // NON_OK.
        if (NodeStatus::IsRetError(node_result)) return GetNewStatusCode(result, MESH_SYSTEM_STATUS_RET_ERROR);
        if (NodeStatus::IsRetNonOkay(node_result)) result = GetNewStatusCode(result, MESH_SYSTEM_STATUS_RET_NON_OK);
        node_status_list.push_back(node);
    }
    return result;
}

}  // namespace KEST::MESH::SDK
