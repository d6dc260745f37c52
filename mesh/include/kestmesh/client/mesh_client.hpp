#pragma once
// The mesh daemon's client API for programs outside the kit. Failures that the
// daemon reports come back as ERROR_CODE values in the result; every other
// failure (no bus, a vanished service, an argument that cannot travel, a
// reply that cannot be decoded, an error without a client code) leaves a
// public operation as Exception::MeshClientException thrown nested, the
// caught exception inside it (std::rethrow_if_nested reaches it).
//
// A result pair holds the code and the value: the decoded reply with NONE,
// a value-initialised one with any other code.
//
//   auto client = MeshClientFactory::GetClient();
//   const auto [code, ids] = client->GetNodeIds();

#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestmesh/client/custom_topology.hpp"
#include "kestmesh/client/error_code.hpp"
#include "kestmesh/client/join_network.hpp"
#include "kestmesh/client/led_config.hpp"
#include "kestmesh/client/mesh_status.hpp"
#include "kestmesh/client/node_data.hpp"
#include "kestmesh/client/node_info.hpp"
#include "kestmesh/client/scan_result.hpp"
#include "kestmesh/client/setup_node.hpp"
#include "kestmesh/client/system_update_progress.hpp"
#include "kestmesh/mac.hpp"

namespace KEST::MESH::SDK::Client {

using NodeIdList = std::vector<unsigned int>;
using SystemUtilizationMap = std::map<std::string, SystemUtilization>;
using DevicesMap = std::map<std::string, std::vector<Device>>;
using NetworkInfoMap = std::map<std::string, NetworkInfo>;
using MeshTopologyMap = std::map<std::string, std::map<Mac, Mac>>;
using NodeInfoMap = std::map<unsigned int, NodeInfo>;
using NodeMACInfoMap = std::map<unsigned int, NodeMACInfo>;
using RepeaterAccessInfoMap = std::map<unsigned int, RepeaterAccessInfo>;
using LedBlinkingMap = std::map<unsigned int, bool>;
using LedConfigMap = std::map<unsigned int, LedConfig>;
using CustomTopologyScanResultMap = std::map<unsigned int, CustomTopologyScanResultInfo>;
using CustomTopologyListMap = std::map<unsigned int, CustomTopologyListInfo>;
using CustomTopologySetMap = std::map<unsigned int, CustomTopologySetInfo>;

// The public operations are not virtual; each runs the virtual *Impl of the
// same name inside the wrapping frame. An implementation overrides the *Impl
// operations only.
class MeshClient {
public:
    virtual ~MeshClient() = default;

    ERROR_CODE StartScan();
    ERROR_CODE StopScan();
    std::pair<ERROR_CODE, std::string> GetNodeName(unsigned int node_id);
    // The name must be valid UTF-8 without NUL bytes; any other name is
    // refused before anything is sent.
    ERROR_CODE SetNodeName(unsigned int node_id, const std::string& name);
    std::pair<ERROR_CODE, ScanResult> GetScanResult();
    std::pair<ERROR_CODE, MeshSystemStatus> GetMeshSystemStatus();
    ERROR_CODE RemoveNodes(const NodeIdList& node_ids);
    std::pair<ERROR_CODE, SetupNodeProgress> GetSetupNodeProgress();
    ERROR_CODE StopSetupNode();
    ERROR_CODE StartSetupNode(const SetupNodeInfo& info);
    ERROR_CODE NoticeWPSResult(const WPSResultInfo& info);
    std::pair<ERROR_CODE, JoinReturnInfo> WirelessJoinNetwork(const JoinNetworkInfo& info);
    std::pair<ERROR_CODE, JoinReturnInfo> EthernetJoinNetwork(const JoinNetworkInfo& info);
    ERROR_CODE NotifyJoinReturnInfoSent();
    ERROR_CODE RebootNode(unsigned int node_id);
    std::pair<ERROR_CODE, SystemUtilizationMap> GetDataSystemUtilization();
    std::pair<ERROR_CODE, DevicesMap> GetDataDevices();
    std::pair<ERROR_CODE, NetworkInfoMap> GetDataNetworkInfo();
    std::pair<ERROR_CODE, MeshTopologyMap> GetDataMeshTopology();
    std::pair<ERROR_CODE, NodeIdList> GetNodeIds();
    std::pair<ERROR_CODE, NodeInfoMap> GetNodeInfos();
    std::pair<ERROR_CODE, NodeMACInfoMap> GetRepeaterMacs();
    std::pair<ERROR_CODE, RepeaterAccessInfoMap> GetRepeaterAccessInfos();
    ERROR_CODE SwitchDebugLogLevel(bool enabled);
    std::pair<ERROR_CODE, bool> GetDebugLogLevel();
    std::pair<ERROR_CODE, bool> GetRegionLock();
    std::pair<ERROR_CODE, LedBlinkingMap> GetLedBlinkings(const NodeIdList& node_ids);
    std::pair<ERROR_CODE, LedConfigMap> GetLedConfigs(const NodeIdList& node_ids);
    ERROR_CODE SetLedBlinkings(const LedBlinkingMap& blinkings);
    ERROR_CODE SetLedConfigs(const LedConfigMap& configs);
    std::pair<ERROR_CODE, bool> GetIeee1905ToBroadcast();
    ERROR_CODE SetIeee1905ToBroadcast(bool enabled);
    std::pair<ERROR_CODE, bool> Get5GBackhaulSwapped();
    ERROR_CODE Set5GBackhaulSwapped(bool swapped);
    // Answered by the client itself: (NONE, false) and NONE.
    std::pair<ERROR_CODE, bool> GetHyfiMitigationEnabled();
    ERROR_CODE SetHyfiMitigationEnabled(bool enabled);
    std::pair<ERROR_CODE, std::vector<NodeCapability>> GetNodeCapabilities();
    ERROR_CODE PrepareRestore();
    ERROR_CODE TriggerSynchronize();
    ERROR_CODE UserConfirmWifiAdjust();
    ERROR_CODE BeforeTopologyChange(const Json::Value& change);
    ERROR_CODE AfterTopologyChange(const Json::Value& change);
    ERROR_CODE IgmpSnoopingPreChange();
    ERROR_CODE IgmpSnoopingPostChange();
    ERROR_CODE StartSystemUpdate();
    std::pair<ERROR_CODE, SystemUpdateProgress> GetSystemUpdateProgress();
    std::pair<ERROR_CODE, SystemUpdateProgress> GetSystemUpdateProgressV2();
    ERROR_CODE TriggerBackhaulStatusUpdate();
    ERROR_CODE TriggerCustomTopologyScan(const NodeIdList& node_ids);
    std::pair<ERROR_CODE, CustomTopologyScanResultMap> GetCustomTopologyScanResult();
    std::pair<ERROR_CODE, CustomTopologyListMap> ListCustomTopology();
    ERROR_CODE SetCustomTopologyConfig(const CustomTopologySetMap& configs);

protected:
    MeshClient() = default;
    MeshClient(const MeshClient&) = default;
    MeshClient& operator=(const MeshClient&) = default;

private:
    virtual ERROR_CODE StartScanImpl() = 0;
    virtual ERROR_CODE StopScanImpl() = 0;
    virtual std::pair<ERROR_CODE, std::string> GetNodeNameImpl(unsigned int node_id) = 0;
    virtual ERROR_CODE SetNodeNameImpl(unsigned int node_id, const std::string& name) = 0;
    virtual std::pair<ERROR_CODE, ScanResult> GetScanResultImpl() = 0;
    virtual std::pair<ERROR_CODE, MeshSystemStatus> GetMeshSystemStatusImpl() = 0;
    virtual ERROR_CODE RemoveNodesImpl(const NodeIdList& node_ids) = 0;
    virtual std::pair<ERROR_CODE, SetupNodeProgress> GetSetupNodeProgressImpl() = 0;
    virtual ERROR_CODE StopSetupNodeImpl() = 0;
    virtual ERROR_CODE StartSetupNodeImpl(const SetupNodeInfo& info) = 0;
    virtual ERROR_CODE NoticeWPSResultImpl(const WPSResultInfo& info) = 0;
    virtual std::pair<ERROR_CODE, JoinReturnInfo> WirelessJoinNetworkImpl(const JoinNetworkInfo& info) = 0;
    virtual std::pair<ERROR_CODE, JoinReturnInfo> EthernetJoinNetworkImpl(const JoinNetworkInfo& info) = 0;
    virtual ERROR_CODE NotifyJoinReturnInfoSentImpl() = 0;
    virtual ERROR_CODE RebootNodeImpl(unsigned int node_id) = 0;
    virtual std::pair<ERROR_CODE, SystemUtilizationMap> GetDataSystemUtilizationImpl() = 0;
    virtual std::pair<ERROR_CODE, DevicesMap> GetDataDevicesImpl() = 0;
    virtual std::pair<ERROR_CODE, NetworkInfoMap> GetDataNetworkInfoImpl() = 0;
    virtual std::pair<ERROR_CODE, MeshTopologyMap> GetDataMeshTopologyImpl() = 0;
    virtual std::pair<ERROR_CODE, NodeIdList> GetNodeIdsImpl() = 0;
    virtual std::pair<ERROR_CODE, NodeInfoMap> GetNodeInfosImpl() = 0;
    virtual std::pair<ERROR_CODE, NodeMACInfoMap> GetRepeaterMacsImpl() = 0;
    virtual std::pair<ERROR_CODE, RepeaterAccessInfoMap> GetRepeaterAccessInfosImpl() = 0;
    virtual ERROR_CODE SwitchDebugLogLevelImpl(bool enabled) = 0;
    virtual std::pair<ERROR_CODE, bool> GetDebugLogLevelImpl() = 0;
    virtual std::pair<ERROR_CODE, bool> GetRegionLockImpl() = 0;
    virtual std::pair<ERROR_CODE, LedBlinkingMap> GetLedBlinkingsImpl(const NodeIdList& node_ids) = 0;
    virtual std::pair<ERROR_CODE, LedConfigMap> GetLedConfigsImpl(const NodeIdList& node_ids) = 0;
    virtual ERROR_CODE SetLedBlinkingsImpl(const LedBlinkingMap& blinkings) = 0;
    virtual ERROR_CODE SetLedConfigsImpl(const LedConfigMap& configs) = 0;
    virtual std::pair<ERROR_CODE, bool> GetIeee1905ToBroadcastImpl() = 0;
    virtual ERROR_CODE SetIeee1905ToBroadcastImpl(bool enabled) = 0;
    virtual std::pair<ERROR_CODE, bool> Get5GBackhaulSwappedImpl() = 0;
    virtual ERROR_CODE Set5GBackhaulSwappedImpl(bool swapped) = 0;
    virtual std::pair<ERROR_CODE, bool> GetHyfiMitigationEnabledImpl() = 0;
    virtual ERROR_CODE SetHyfiMitigationEnabledImpl(bool enabled) = 0;
    virtual std::pair<ERROR_CODE, std::vector<NodeCapability>> GetNodeCapabilitiesImpl() = 0;
    virtual ERROR_CODE PrepareRestoreImpl() = 0;
    virtual ERROR_CODE TriggerSynchronizeImpl() = 0;
    virtual ERROR_CODE UserConfirmWifiAdjustImpl() = 0;
    virtual ERROR_CODE BeforeTopologyChangeImpl(const Json::Value& change) = 0;
    virtual ERROR_CODE AfterTopologyChangeImpl(const Json::Value& change) = 0;
    virtual ERROR_CODE IgmpSnoopingPreChangeImpl() = 0;
    virtual ERROR_CODE IgmpSnoopingPostChangeImpl() = 0;
    virtual ERROR_CODE StartSystemUpdateImpl() = 0;
    virtual std::pair<ERROR_CODE, SystemUpdateProgress> GetSystemUpdateProgressImpl() = 0;
    virtual std::pair<ERROR_CODE, SystemUpdateProgress> GetSystemUpdateProgressV2Impl() = 0;
    virtual ERROR_CODE TriggerBackhaulStatusUpdateImpl() = 0;
    virtual ERROR_CODE TriggerCustomTopologyScanImpl(const NodeIdList& node_ids) = 0;
    virtual std::pair<ERROR_CODE, CustomTopologyScanResultMap> GetCustomTopologyScanResultImpl() = 0;
    virtual std::pair<ERROR_CODE, CustomTopologyListMap> ListCustomTopologyImpl() = 0;
    virtual ERROR_CODE SetCustomTopologyConfigImpl(const CustomTopologySetMap& configs) = 0;
};

class MeshClientFactory {
public:
    MeshClientFactory() = delete;

    // The client of the process, made on the first call (the mesh daemon's
    // name on the system bus); every call gives the same object. A failure
    // to make it reaches the caller unwrapped, and the next call tries again.
    static std::shared_ptr<MeshClient> GetClient();
};

}  // namespace KEST::MESH::SDK::Client
