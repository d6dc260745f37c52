/*
 * Implements the mesh client's operations over D-Bus by forwarding each Impl method to a generated
 * client member built for one service name and object path. Each method passes its arguments
 * through unchanged and returns the member's result as is: an error code alone, or an error code
 * paired with the requested data. The HyFi mitigation pair is the exception; it answers locally
 * without any D-Bus call.
 */
#include "kestmesh/dbus/mesh_dbus_client.hpp"

namespace KEST::MESH::SDK::Dbus {

// The service name and object path are fixed for the object's lifetime; there is no way to point
// it at another service afterwards.
MeshDBusClient::MeshDBusClient(const std::string& service_name, const std::string& object_path)
    : client_(service_name, object_path)
{
}

// Defaulted here rather than in the header, so the member's full type is needed only in this file.
MeshDBusClient::~MeshDBusClient() = default;

Client::ERROR_CODE MeshDBusClient::StartScanImpl()
{
    // Scanning is split into start, stop and a separate result fetch; this wrapper does not
    // enforce any order between them.
    return client_.StartScan();
}

Client::ERROR_CODE MeshDBusClient::StopScanImpl()
{
    return client_.StopScan();
}

std::pair<Client::ERROR_CODE, std::string> MeshDBusClient::GetNodeNameImpl(unsigned int node_id)
{
    // The name arrives paired with its error code. Callers should read the string only when the
    // code reports success.
    return client_.GetNodeName(node_id);
}

Client::ERROR_CODE MeshDBusClient::SetNodeNameImpl(unsigned int node_id, const std::string& name)
{
    return client_.SetNodeName(node_id, name);
}

std::pair<Client::ERROR_CODE, Client::ScanResult> MeshDBusClient::GetScanResultImpl()
{
    return client_.GetScanResult();
}

std::pair<Client::ERROR_CODE, Client::MeshSystemStatus> MeshDBusClient::GetMeshSystemStatusImpl()
{
    return client_.GetMeshSystemStatus();
}

Client::ERROR_CODE MeshDBusClient::RemoveNodesImpl(const Client::NodeIdList& node_ids)
{
    // The id list goes to the member exactly as given; this layer neither checks for duplicates
    // nor checks that the ids exist.
    return client_.RemoveNodes(node_ids);
}

std::pair<Client::ERROR_CODE, Client::SetupNodeProgress> MeshDBusClient::GetSetupNodeProgressImpl()
{
    return client_.GetSetupNodeProgress();
}

Client::ERROR_CODE MeshDBusClient::StopSetupNodeImpl()
{
    return client_.StopSetupNode();
}

Client::ERROR_CODE MeshDBusClient::StartSetupNodeImpl(const Client::SetupNodeInfo& info)
{
    // Setup is split into start, progress polling and stop calls; the wrapper keeps no state
    // between them.
    return client_.StartSetupNode(info);
}

Client::ERROR_CODE MeshDBusClient::NoticeWPSResultImpl(const Client::WPSResultInfo& info)
{
    return client_.NoticeWPSResult(info);
}

std::pair<Client::ERROR_CODE, Client::JoinReturnInfo>
MeshDBusClient::WirelessJoinNetworkImpl(const Client::JoinNetworkInfo& info)
{
    // Wireless and Ethernet joins take the same info type and return the same pair, differing only
    // in the remote call made.
    return client_.WirelessJoinNetwork(info);
}

std::pair<Client::ERROR_CODE, Client::JoinReturnInfo>
MeshDBusClient::EthernetJoinNetworkImpl(const Client::JoinNetworkInfo& info)
{
    return client_.EthernetJoinNetwork(info);
}

Client::ERROR_CODE MeshDBusClient::NotifyJoinReturnInfoSentImpl()
{
    // Carries no data; it only reports, through the remote call, that the join return info was
    // sent.
    return client_.NotifyJoinReturnInfoSent();
}

Client::ERROR_CODE MeshDBusClient::RebootNodeImpl(unsigned int node_id)
{
    return client_.RebootNode(node_id);
}

std::pair<Client::ERROR_CODE, Client::SystemUtilizationMap> MeshDBusClient::GetDataSystemUtilizationImpl()
{
    return client_.GetDataSystemUtilization();
}

std::pair<Client::ERROR_CODE, Client::DevicesMap> MeshDBusClient::GetDataDevicesImpl()
{
    return client_.GetDataDevices();
}

std::pair<Client::ERROR_CODE, Client::NetworkInfoMap> MeshDBusClient::GetDataNetworkInfoImpl()
{
    return client_.GetDataNetworkInfo();
}

std::pair<Client::ERROR_CODE, Client::MeshTopologyMap> MeshDBusClient::GetDataMeshTopologyImpl()
{
    return client_.GetDataMeshTopology();
}

std::pair<Client::ERROR_CODE, Client::NodeIdList> MeshDBusClient::GetNodeIdsImpl()
{
    return client_.GetNodeIds();
}

std::pair<Client::ERROR_CODE, Client::NodeInfoMap> MeshDBusClient::GetNodeInfosImpl()
{
    return client_.GetNodeInfos();
}

std::pair<Client::ERROR_CODE, Client::NodeMACInfoMap> MeshDBusClient::GetRepeaterMacsImpl()
{
    return client_.GetRepeaterMacs();
}

std::pair<Client::ERROR_CODE, Client::RepeaterAccessInfoMap> MeshDBusClient::GetRepeaterAccessInfosImpl()
{
    // The access info map is returned by value from the member call; this layer keeps no copy of
    // it.
    return client_.GetRepeaterAccessInfos();
}

Client::ERROR_CODE MeshDBusClient::SwitchDebugLogLevelImpl(bool enabled)
{
    return client_.SwitchDebugLogLevel(enabled);
}

std::pair<Client::ERROR_CODE, bool> MeshDBusClient::GetDebugLogLevelImpl()
{
    return client_.GetDebugLogLevel();
}

std::pair<Client::ERROR_CODE, bool> MeshDBusClient::GetRegionLockImpl()
{
    return client_.GetRegionLock();
}

std::pair<Client::ERROR_CODE, Client::LedBlinkingMap>
MeshDBusClient::GetLedBlinkingsImpl(const Client::NodeIdList& node_ids)
{
    // Blinking and configuration lookups take a list of node ids and return maps. The matching
    // setters take maps and return only an error code.
    return client_.GetLedBlinkings(node_ids);
}

std::pair<Client::ERROR_CODE, Client::LedConfigMap>
MeshDBusClient::GetLedConfigsImpl(const Client::NodeIdList& node_ids)
{
    return client_.GetLedConfigs(node_ids);
}

Client::ERROR_CODE MeshDBusClient::SetLedBlinkingsImpl(const Client::LedBlinkingMap& blinkings)
{
    return client_.SetLedBlinkings(blinkings);
}

Client::ERROR_CODE MeshDBusClient::SetLedConfigsImpl(const Client::LedConfigMap& configs)
{
    return client_.SetLedConfigs(configs);
}

std::pair<Client::ERROR_CODE, bool> MeshDBusClient::GetIeee1905ToBroadcastImpl()
{
    return client_.GetIeee1905ToBroadcast();
}

Client::ERROR_CODE MeshDBusClient::SetIeee1905ToBroadcastImpl(bool enabled)
{
    return client_.SetIeee1905ToBroadcast(enabled);
}

std::pair<Client::ERROR_CODE, bool> MeshDBusClient::Get5GBackhaulSwappedImpl()
{
    // The swapped flag arrives paired with its error code, so read the bool only when the code
    // reports success.
    return client_.Get5GBackhaulSwapped();
}

Client::ERROR_CODE MeshDBusClient::Set5GBackhaulSwappedImpl(bool swapped)
{
    return client_.Set5GBackhaulSwapped(swapped);
}

std::pair<Client::ERROR_CODE, bool> MeshDBusClient::GetHyfiMitigationEnabledImpl()
{
    // Always reports NONE and false without contacting the service.
    return {Client::NONE, false};
}

Client::ERROR_CODE MeshDBusClient::SetHyfiMitigationEnabledImpl(bool /*enabled*/)
{
    // Ignores the flag and reports NONE, so callers cannot tell from the result that nothing
    // changed.
    return Client::NONE;
}

std::pair<Client::ERROR_CODE, std::vector<Client::NodeCapability>> MeshDBusClient::GetNodeCapabilitiesImpl()
{
    return client_.GetNodeCapabilities();
}

Client::ERROR_CODE MeshDBusClient::PrepareRestoreImpl()
{
    return client_.PrepareRestore();
}

Client::ERROR_CODE MeshDBusClient::TriggerSynchronizeImpl()
{
    return client_.TriggerSynchronize();
}

Client::ERROR_CODE MeshDBusClient::UserConfirmWifiAdjustImpl()
{
    return client_.UserConfirmWifiAdjust();
}

Client::ERROR_CODE MeshDBusClient::BeforeTopologyChangeImpl(const Json::Value& change)
{
    // The change description passes through as a Json::Value; its shape is not checked here.
    return client_.BeforeTopologyChange(change);
}

Client::ERROR_CODE MeshDBusClient::AfterTopologyChangeImpl(const Json::Value& change)
{
    return client_.AfterTopologyChange(change);
}

Client::ERROR_CODE MeshDBusClient::IgmpSnoopingPreChangeImpl()
{
    // The pre- and post-change IGMP snooping calls form a pair, but nothing in this class makes
    // callers issue both or keep their order.
    return client_.IgmpSnoopingPreChange();
}

Client::ERROR_CODE MeshDBusClient::IgmpSnoopingPostChangeImpl()
{
    return client_.IgmpSnoopingPostChange();
}

Client::ERROR_CODE MeshDBusClient::StartSystemUpdateImpl()
{
    return client_.StartSystemUpdate();
}

std::pair<Client::ERROR_CODE, Client::SystemUpdateProgress> MeshDBusClient::GetSystemUpdateProgressImpl()
{
    return client_.GetSystemUpdateProgress();
}

std::pair<Client::ERROR_CODE, Client::SystemUpdateProgress> MeshDBusClient::GetSystemUpdateProgressV2Impl()
{
    // Both progress calls return the same progress type; they differ only in which remote method
    // is called.
    return client_.GetSystemUpdateProgressV2();
}

Client::ERROR_CODE MeshDBusClient::TriggerBackhaulStatusUpdateImpl()
{
    return client_.TriggerBackhaulStatusUpdate();
}

Client::ERROR_CODE MeshDBusClient::TriggerCustomTopologyScanImpl(const Client::NodeIdList& node_ids)
{
    // Triggering a custom topology scan and reading its result are separate calls, so this method
    // returns before any result is available.
    return client_.TriggerCustomTopologyScan(node_ids);
}

std::pair<Client::ERROR_CODE, Client::CustomTopologyScanResultMap> MeshDBusClient::GetCustomTopologyScanResultImpl()
{
    return client_.GetCustomTopologyScanResult();
}

std::pair<Client::ERROR_CODE, Client::CustomTopologyListMap> MeshDBusClient::ListCustomTopologyImpl()
{
    return client_.ListCustomTopology();
}

Client::ERROR_CODE MeshDBusClient::SetCustomTopologyConfigImpl(const Client::CustomTopologySetMap& configs)
{
    // The configuration map is forwarded as is; like every other method here, it returns the
    // member's error code without change.
    return client_.SetCustomTopologyConfig(configs);
}

}  // namespace KEST::MESH::SDK::Dbus
