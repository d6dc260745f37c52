/*
 * Adapts the MeshClient interface to the mesh daemon's D-Bus methods: each private override below
 * is a virtual of the base class, and the forwarded ones hand their arguments to the operation of
 * the same name on client_. client_ sets up the daemon proxy and the mesh error domain in the
 * constructor, so a constructed object always has a proxy. Calls of one object reach the bus one
 * at a time.
 */
#pragma once
// The mesh client over D-Bus: each operation goes to the method of the mesh
// daemon's interface through MeshGDBusClient, except the two hyfi-mitigation
// operations, which the daemon has no method for and which are answered here.

#include <string>

#include "kestmesh/client/mesh_client.hpp"
#include "kestmesh/dbus/mesh_gdbus_client.hpp"

namespace KEST::MESH::SDK::Dbus {

// The Impl overrides are private, so outside code reaches them through a MeshClient reference or
// pointer rather than through this class.
class MeshDBusClient : public Client::MeshClient {
public:
    // Makes the proxy for the service at the object path; failures propagate.
    MeshDBusClient(const std::string& service_name, const std::string& object_path);
    ~MeshDBusClient() override;
    // MeshGDBusClient deletes its copy operations, so a member-wise copy could not be formed
    // anyway.
    MeshDBusClient(const MeshDBusClient&) = delete;
    MeshDBusClient& operator=(const MeshDBusClient&) = delete;

private:
    using ERROR_CODE = Client::ERROR_CODE;
    using NodeIdList = Client::NodeIdList;

    ERROR_CODE StartScanImpl() override;
    ERROR_CODE StopScanImpl() override;
    // A node id of 2147483648 or more throws boost::numeric::positive_overflow before anything is
    // sent, since the daemon keeps ids as signed 32-bit values.
    std::pair<ERROR_CODE, std::string> GetNodeNameImpl(unsigned int node_id) override;
    // A name that is not valid UTF-8 or contains a NUL byte throws
    // Exception::InvalidArgumentException and sends nothing.
    ERROR_CODE SetNodeNameImpl(unsigned int node_id, const std::string& name) override;
    std::pair<ERROR_CODE, Client::ScanResult> GetScanResultImpl() override;
    std::pair<ERROR_CODE, Client::MeshSystemStatus> GetMeshSystemStatusImpl() override;
    ERROR_CODE RemoveNodesImpl(const NodeIdList& node_ids) override;
    std::pair<ERROR_CODE, Client::SetupNodeProgress> GetSetupNodeProgressImpl() override;
    ERROR_CODE StopSetupNodeImpl() override;
    ERROR_CODE StartSetupNodeImpl(const Client::SetupNodeInfo& info) override;
    ERROR_CODE NoticeWPSResultImpl(const Client::WPSResultInfo& info) override;
    std::pair<ERROR_CODE, Client::JoinReturnInfo> WirelessJoinNetworkImpl(const Client::JoinNetworkInfo& info) override;
    std::pair<ERROR_CODE, Client::JoinReturnInfo> EthernetJoinNetworkImpl(const Client::JoinNetworkInfo& info) override;
    // The D-Bus method called is "NotifyJoinReturnSent", not a name matching this operation.
    ERROR_CODE NotifyJoinReturnInfoSentImpl() override;
    ERROR_CODE RebootNodeImpl(unsigned int node_id) override;
    std::pair<ERROR_CODE, Client::SystemUtilizationMap> GetDataSystemUtilizationImpl() override;
    std::pair<ERROR_CODE, Client::DevicesMap> GetDataDevicesImpl() override;
    std::pair<ERROR_CODE, Client::NetworkInfoMap> GetDataNetworkInfoImpl() override;
    std::pair<ERROR_CODE, Client::MeshTopologyMap> GetDataMeshTopologyImpl() override;
    std::pair<ERROR_CODE, NodeIdList> GetNodeIdsImpl() override;
    std::pair<ERROR_CODE, Client::NodeInfoMap> GetNodeInfosImpl() override;
    std::pair<ERROR_CODE, Client::NodeMACInfoMap> GetRepeaterMacsImpl() override;
    std::pair<ERROR_CODE, Client::RepeaterAccessInfoMap> GetRepeaterAccessInfosImpl() override;
    ERROR_CODE SwitchDebugLogLevelImpl(bool enabled) override;
    std::pair<ERROR_CODE, bool> GetDebugLogLevelImpl() override;
    std::pair<ERROR_CODE, bool> GetRegionLockImpl() override;
    std::pair<ERROR_CODE, Client::LedBlinkingMap> GetLedBlinkingsImpl(const NodeIdList& node_ids) override;
    std::pair<ERROR_CODE, Client::LedConfigMap> GetLedConfigsImpl(const NodeIdList& node_ids) override;
    ERROR_CODE SetLedBlinkingsImpl(const Client::LedBlinkingMap& blinkings) override;
    ERROR_CODE SetLedConfigsImpl(const Client::LedConfigMap& configs) override;
    std::pair<ERROR_CODE, bool> GetIeee1905ToBroadcastImpl() override;
    ERROR_CODE SetIeee1905ToBroadcastImpl(bool enabled) override;
    std::pair<ERROR_CODE, bool> Get5GBackhaulSwappedImpl() override;
    ERROR_CODE Set5GBackhaulSwappedImpl(bool swapped) override;
    // The daemon has no method for this operation, so no D-Bus call is made.
    std::pair<ERROR_CODE, bool> GetHyfiMitigationEnabledImpl() override;
    ERROR_CODE SetHyfiMitigationEnabledImpl(bool enabled) override;
    std::pair<ERROR_CODE, std::vector<Client::NodeCapability>> GetNodeCapabilitiesImpl() override;
    ERROR_CODE PrepareRestoreImpl() override;
    ERROR_CODE TriggerSynchronizeImpl() override;
    ERROR_CODE UserConfirmWifiAdjustImpl() override;
    // The change is sent as its compact JSON text in a string, not as an archive.
    ERROR_CODE BeforeTopologyChangeImpl(const Json::Value& change) override;
    ERROR_CODE AfterTopologyChangeImpl(const Json::Value& change) override;
    ERROR_CODE IgmpSnoopingPreChangeImpl() override;
    ERROR_CODE IgmpSnoopingPostChangeImpl() override;
    ERROR_CODE StartSystemUpdateImpl() override;
    std::pair<ERROR_CODE, Client::SystemUpdateProgress> GetSystemUpdateProgressImpl() override;
    // Calls the daemon's separate V2 method; the reply decodes into the same SystemUpdateProgress
    // type.
    std::pair<ERROR_CODE, Client::SystemUpdateProgress> GetSystemUpdateProgressV2Impl() override;
    ERROR_CODE TriggerBackhaulStatusUpdateImpl() override;
    ERROR_CODE TriggerCustomTopologyScanImpl(const NodeIdList& node_ids) override;
    std::pair<ERROR_CODE, Client::CustomTopologyScanResultMap> GetCustomTopologyScanResultImpl() override;
    std::pair<ERROR_CODE, Client::CustomTopologyListMap> ListCustomTopologyImpl() override;
    ERROR_CODE SetCustomTopologyConfigImpl(const Client::CustomTopologySetMap& configs) override;

    // Holds the one proxy. When the bus reports that the service has no owner, the failing call
    // throws Exception::RuntimeException without being retried, and the next call uses a newly
    // made proxy.
    MeshGDBusClient client_;
};

}  // namespace KEST::MESH::SDK::Dbus
