// JSON form of the mesh and node status: fixed texts per code, "unknown" and
// the unknown value for what has no counterpart, and the result codes that
// tell a clean conversion from a lossy one and from a malformed object.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>

#include "kestmesh/status_ui/mesh_system_status.hpp"
#include "kestmesh/utils/json_text.hpp"

namespace {

namespace SDK = KEST::MESH::SDK;

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(SDK::JsonText::FromString(text, v)) << text;
    return v;
}

// Codes are cast from plain ints so tests can set values that have no text, such as message 11 or
// 99.
SDK::NodeStatus Node(int id, int network, int status, int message)
{
    SDK::NodeStatus n;
    n.SetNodeId(id);
    n.SetNetworkStatus(static_cast<SDK::NETWORK_STATUS>(network));
    n.SetNodeStatus(static_cast<SDK::NODE_STATUS>(status));
    n.SetNodeStatusMsg(static_cast<SDK::NODE_STATUS_MSG>(message));
    return n;
}

}  // namespace

TEST(NodeStatusJsonTest, CodesBecomeTheirTextsAndBack)
{
    Json::Value out;
    // Codes 0, 3 and 6 become the texts online, error and timeout_reboot. Reading the object back
    // must restore every code and the id.
    EXPECT_EQ(Node(3, 0, 3, 6).Serialize(out), SDK::NODE_STATUS_RET_OK);
    EXPECT_EQ(out, Parse(R"({"node_id":3,"network_status":"online","node_status":"error",)"
                         R"("node_status_msg":"timeout_reboot"})"));

    SDK::NodeStatus back;
    EXPECT_EQ(back.Deserialize(out), SDK::NODE_STATUS_RET_OK);
    EXPECT_EQ(back.GetNodeId(), 3);
    EXPECT_EQ(back.GetNetworkStatus(), 0);
    EXPECT_EQ(back.GetNodeStatus(), 3);
    EXPECT_EQ(back.GetNodeStatusMsg(), 6);
}

TEST(NodeStatusJsonTest, UnknownCodesAndTextsAreReportedNotHidden)
{
    Json::Value out;
    // Message 11 has no text, so it is written as "unknown" and the call returns NON_OK instead of
    // OK. Reading that text back returns NON_OK with code 11.
    EXPECT_EQ(Node(1, 0, 0, 11).Serialize(out), SDK::NODE_STATUS_RET_NON_OK);
    EXPECT_EQ(out["node_status_msg"].asString(), "unknown");
    SDK::NodeStatus back;
    EXPECT_EQ(back.Deserialize(out), SDK::NODE_STATUS_RET_NON_OK);
    EXPECT_EQ(back.GetNodeStatusMsg(), 11);

    // Exact, case-sensitive texts.
    SDK::NODE_STATUS code = SDK::NODE_STATUS_GOOD;
    // Lookup is exact and case-sensitive: "Good" and "good " return -1, after which code holds 4;
    // "warning" returns 0 and gives 2.
    EXPECT_EQ(back.StringToNodeStatus("Good", code), -1);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(back.StringToNodeStatus("good ", code), -1);
    EXPECT_EQ(back.StringToNodeStatus("warning", code), 0);
    EXPECT_EQ(code, 2);
    std::string text = "x";
    // Network code 2 has no text: the output is overwritten with "unknown" and -1 is returned, so
    // the old "x" cannot be mistaken for a result.
    EXPECT_EQ(back.NetworkStatusToString(static_cast<SDK::NETWORK_STATUS>(2), text), -1);
    EXPECT_EQ(text, "unknown");
    EXPECT_EQ(back.NodeStatusMsgToString(SDK::NODE_STATUS_MSG_CAP_VER_OLDER, text), 0);
    EXPECT_EQ(text, "cap_ver_older");
}

TEST(NodeStatusJsonTest, MissingOrMistypedKeysLeaveTheRecordUntouched)
{
    // Each object has one defect: an id as a string, a missing id, a numeric network status, or a
    // missing message. Others are an id of 4294967297 = 2^32 + 1, which truncation would turn into
    // 1, or no object at all.
    const char* objects[] = {
        R"({"node_id":"5","network_status":"online","node_status":"good","node_status_msg":"good"})",
        R"({"network_status":"online","node_status":"good","node_status_msg":"good"})",
        R"({"node_id":5,"network_status":0,"node_status":"good","node_status_msg":"good"})",
        R"({"node_id":5,"network_status":"online","node_status":"good"})",
        // An id beyond 32 bits is refused, not cut down to another id.
        R"({"node_id":4294967297,"network_status":"online","node_status":"good","node_status_msg":"good"})",
        R"([1,2])",
        R"("text")",
    };
    for (const char* text : objects) {
        // The record is preset to id 9 and codes 1, 2, 8. All four must survive, so no field is
        // assigned before every key has been checked.
        SDK::NodeStatus n = Node(9, 1, 2, 8);
        EXPECT_EQ(n.Deserialize(Parse(text)), SDK::NODE_STATUS_RET_ERROR) << text;
        EXPECT_EQ(n.GetNodeId(), 9) << text;
        EXPECT_EQ(n.GetNetworkStatus(), 1) << text;
        EXPECT_EQ(n.GetNodeStatus(), 2) << text;
        EXPECT_EQ(n.GetNodeStatusMsg(), 8) << text;
    }
}

TEST(MeshSystemStatusJsonTest, SystemObjectCarriesItsNodesInOrder)
{
    SDK::MeshSystemStatus status;
    status.SetStatus(SDK::MESH_SYSTEM_STATUS_PAUSE);
    status.SetStatusMsg(SDK::MESH_SYSTEM_STATUS_MSG_WIFI_BUTTON_PRI_DISABLED);
    Json::Value out;
    EXPECT_EQ(status.Serialize(out), SDK::MESH_SYSTEM_STATUS_RET_OK);
    EXPECT_EQ(SDK::JsonText::ToString(out),
              R"({"nodes":[],"overall_status":"pause","overall_status_msg":"wifi_button_pri_disabled"})");

    // The second node's message 99 has no text, so the whole result drops to NON_OK while both
    // nodes keep their order.
    status.SetNodeStatusList({Node(2, 1, 1, 1), Node(1, 0, 0, 99)});
    EXPECT_EQ(status.Serialize(out), SDK::MESH_SYSTEM_STATUS_RET_NON_OK);
    ASSERT_EQ(out["nodes"].size(), 2u);
    EXPECT_EQ(out["nodes"][0]["node_id"].asInt(), 2);
    EXPECT_EQ(out["nodes"][1]["node_status_msg"].asString(), "unknown");

    SDK::MeshSystemStatus back;
    // Reading back gives NON_OK too, and the node's "unknown" text comes back as
    // NODE_STATUS_MSG_UNKNOWN rather than 99.
    EXPECT_EQ(back.Deserialize(out), SDK::MESH_SYSTEM_STATUS_RET_NON_OK);
    EXPECT_EQ(back.GetStatus(), SDK::MESH_SYSTEM_STATUS_PAUSE);
    ASSERT_EQ(back.GetNodeStatusList().size(), 2u);
    EXPECT_EQ(back.GetNodeStatusList()[0].GetNodeId(), 2);
    EXPECT_EQ(back.GetNodeStatusList()[1].GetNodeStatusMsg(), SDK::NODE_STATUS_MSG_UNKNOWN);

    // An overall status of 7 has no text either and is written as "unknown".
    status.SetStatus(static_cast<SDK::MESH_SYSTEM_STATUS>(7));
    status.SetNodeStatusList({});
    EXPECT_EQ(status.Serialize(out), SDK::MESH_SYSTEM_STATUS_RET_NON_OK);
    EXPECT_EQ(out["overall_status"].asString(), "unknown");
}

TEST(MeshSystemStatusJsonTest, ReadingStopsAtTheFirstBrokenNode)
{
    SDK::MeshSystemStatus status;
    status.SetNodeStatusList({Node(1, 0, 0, 0)});
    const Json::Value nodes_object = Parse(R"({"overall_status":"good","overall_status_msg":"good_overall","nodes":{}})");
    // "nodes" as an object instead of an array is an error, and the list set before is emptied
    // rather than kept.
    EXPECT_EQ(status.Deserialize(nodes_object), SDK::MESH_SYSTEM_STATUS_RET_ERROR);
    EXPECT_TRUE(status.GetNodeStatusList().empty());

    const Json::Value three = Parse(
        R"({"overall_status":"warning","overall_status_msg":"nope","nodes":[)"
        R"({"node_id":1,"network_status":"online","node_status":"good","node_status_msg":"good"},)"
        R"({"node_id":2,"network_status":"online","node_status_msg":"good"},)"
        R"({"node_id":3,"network_status":"online","node_status":"good","node_status_msg":"good"}]})");
    // Unlike a single node, the system object is filled as it is read. The overall status is set,
    // the unknown text "nope" becomes MESH_SYSTEM_STATUS_MSG_UNKNOWN and node 1 is kept. Reading
    // then stops at node 2, which lacks node_status, so node 3 is absent.
    EXPECT_EQ(status.Deserialize(three), SDK::MESH_SYSTEM_STATUS_RET_ERROR);
    ASSERT_EQ(status.GetNodeStatusList().size(), 1u);
    EXPECT_EQ(status.GetNodeStatusList()[0].GetNodeId(), 1);
    EXPECT_EQ(status.GetStatus(), SDK::MESH_SYSTEM_STATUS_WARNING);
    EXPECT_EQ(status.GetStatusMsg(), SDK::MESH_SYSTEM_STATUS_MSG_UNKNOWN);
}

TEST(MeshSystemStatusJsonTest, NodeCodesMapToSystemCodesAndResultsCombine)
{
    // Node message codes map onto system message codes, not one to one: 5 becomes 7, and 11 and 12
    // both become 15.
    const int messages[][2] = {{0, 0}, {1, 1}, {4, 4}, {5, 7}, {6, 8}, {9, 11}, {10, 12}, {11, 15}, {12, 15}};
    for (const auto& m : messages) {
        EXPECT_EQ(SDK::MeshSystemStatus::NodeStatusMsgToMeshSystemStatusMsg(static_cast<SDK::NODE_STATUS_MSG>(m[0])),
                  m[1])
            << m[0];
    }
    // Node status unknown and the out-of-range -1 both map to system status 5.
    EXPECT_EQ(SDK::MeshSystemStatus::NodeStatusToMeshSystemStatus(SDK::NODE_STATUS_UNKNOWN), 5);
    EXPECT_EQ(SDK::MeshSystemStatus::NodeStatusToMeshSystemStatus(SDK::NODE_STATUS_ERROR), 3);
    EXPECT_EQ(SDK::MeshSystemStatus::NodeStatusToMeshSystemStatus(static_cast<SDK::NODE_STATUS>(-1)), 5);

    const SDK::MeshSystemStatus s;
    // Combining OK with NON_OK gives 2 in either order, so the result does not depend on which
    // part was converted first.
    EXPECT_EQ(s.GetNewStatusCode(SDK::MESH_SYSTEM_STATUS_RET_OK, SDK::MESH_SYSTEM_STATUS_RET_NON_OK), 2);
    EXPECT_EQ(s.GetNewStatusCode(SDK::MESH_SYSTEM_STATUS_RET_NON_OK, SDK::MESH_SYSTEM_STATUS_RET_OK), 2);
    // Values other than the error and non-OK codes, such as 1 and 3 here, must test false.
    EXPECT_FALSE(SDK::MeshSystemStatus::IsRetNonOkayOrError(static_cast<SDK::MESH_SYSTEM_STATUS_RET>(1)));
    EXPECT_FALSE(SDK::NodeStatus::IsRetError(static_cast<SDK::NODE_STATUS_RET>(3)));
    EXPECT_TRUE(SDK::NodeStatus::IsRetError(SDK::NODE_STATUS_RET_ERROR));
    EXPECT_TRUE(SDK::NodeStatus::IsRetNonOkay(SDK::NODE_STATUS_RET_NON_OK));
}
