/*
 * Implements every public MeshClient operation as a call of its matching Impl member through
 * Wrapped, which rethrows any failure as a MeshClientException naming the operation, with the
 * original exception nested inside. Results, whether a bare ERROR_CODE or a pair of code and
 * value, pass through unchanged. MeshClientFactory hands out one process-wide client, a
 * MeshDBusClient bound to the mesh service's bus name and object path.
 */
#include "kestmesh/client/mesh_client.hpp"

#include <exception>

#include "kestmesh/dbus/mesh_dbus_client.hpp"
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Client {

namespace {

// Used only to build the D-Bus client in GetClient.
constexpr const char* kServiceName = "com.kestrova.mesh";
constexpr const char* kObjectPath = "/com/kestrova/mesh/v1";

// Runs one implementation operation. Whatever it throws leaves as a
// MeshClientException named after the public operation, with the thrown
// exception nested inside, so callers catch one type and can still reach the
// cause.
template <class Operation>
auto Wrapped(const char* operation, Operation&& run) -> decltype(run())
{
    try {
        // The return type is taken from run(), so one wrapper serves both ERROR_CODE and pair
        // results without conversion.
        return run();
    } catch (const std::exception&) {
        // Called inside the handler, so the exception being handled becomes the nested one.
        // __LINE__ is the same for every operation; only the operation name tells calls apart.
        std::throw_with_nested(Exception::MeshClientException(
            Exception::ExceptionLocation(KEST_SRC, operation, __LINE__),
            "Unhandled exception, underlying exception wrapped in std::nested_exception"));
    } catch (...) {
        // Exceptions not derived from std::exception are nested too; callers can reach them with
        // std::rethrow_if_nested.
        std::throw_with_nested(Exception::MeshClientException(
            Exception::ExceptionLocation(KEST_SRC, operation, __LINE__),
            "Unrecognized exception, underlying exception wrapped in std::nested_exception"));
    }
}

}  // namespace

ERROR_CODE MeshClient::StartScan()
{
    // __func__ gives the public name, such as "StartScan", to the exception location. The lambda
    // captures by reference, which is safe because Wrapped runs it before returning.
    return Wrapped(__func__, [&] { return StartScanImpl(); });
}

ERROR_CODE MeshClient::StopScan()
{
    // A failure here is reported under "StopScan".
    return Wrapped(__func__, [&] { return StopScanImpl(); });
}

std::pair<ERROR_CODE, std::string> MeshClient::GetNodeName(unsigned int node_id)
{
    // node_id is not checked here; an unknown id is for GetNodeNameImpl to report.
    return Wrapped(__func__, [&] { return GetNodeNameImpl(node_id); });
}

ERROR_CODE MeshClient::SetNodeName(unsigned int node_id, const std::string& name)
{
    // name reaches the Impl as the caller's reference, so the wrapper makes no copy.
    return Wrapped(__func__, [&] { return SetNodeNameImpl(node_id, name); });
}

std::pair<ERROR_CODE, ScanResult> MeshClient::GetScanResult()
{
    // The code and the scan result are returned together, exactly as the Impl built them.
    return Wrapped(__func__, [&] { return GetScanResultImpl(); });
}

std::pair<ERROR_CODE, MeshSystemStatus> MeshClient::GetMeshSystemStatus()
{
    return Wrapped(__func__, [&] { return GetMeshSystemStatusImpl(); });
}

ERROR_CODE MeshClient::RemoveNodes(const NodeIdList& node_ids)
{
    // An empty id list is forwarded as is; the wrapper does no checks.
    return Wrapped(__func__, [&] { return RemoveNodesImpl(node_ids); });
}

std::pair<ERROR_CODE, SetupNodeProgress> MeshClient::GetSetupNodeProgress()
{
    return Wrapped(__func__, [&] { return GetSetupNodeProgressImpl(); });
}

ERROR_CODE MeshClient::StopSetupNode()
{
    return Wrapped(__func__, [&] { return StopSetupNodeImpl(); });
}

ERROR_CODE MeshClient::StartSetupNode(const SetupNodeInfo& info)
{
    // info is forwarded by reference and not inspected.
    return Wrapped(__func__, [&] { return StartSetupNodeImpl(info); });
}

ERROR_CODE MeshClient::NoticeWPSResult(const WPSResultInfo& info)
{
    // Only exceptions are changed here; an error code from the Impl is returned untouched.
    return Wrapped(__func__, [&] { return NoticeWPSResultImpl(info); });
}

std::pair<ERROR_CODE, JoinReturnInfo> MeshClient::WirelessJoinNetwork(const JoinNetworkInfo& info)
{
    // Wireless and Ethernet joins take the same JoinNetworkInfo and go to separate Impl members.
    return Wrapped(__func__, [&] { return WirelessJoinNetworkImpl(info); });
}

std::pair<ERROR_CODE, JoinReturnInfo> MeshClient::EthernetJoinNetwork(const JoinNetworkInfo& info)
{
    return Wrapped(__func__, [&] { return EthernetJoinNetworkImpl(info); });
}

ERROR_CODE MeshClient::NotifyJoinReturnInfoSent()
{
    return Wrapped(__func__, [&] { return NotifyJoinReturnInfoSentImpl(); });
}

ERROR_CODE MeshClient::RebootNode(unsigned int node_id)
{
    // node_id is captured by reference and read only during the call.
    return Wrapped(__func__, [&] { return RebootNodeImpl(node_id); });
}

std::pair<ERROR_CODE, SystemUtilizationMap> MeshClient::GetDataSystemUtilization()
{
    // The map value of the pair comes back as the Impl filled it; an empty map is passed through.
    return Wrapped(__func__, [&] { return GetDataSystemUtilizationImpl(); });
}

std::pair<ERROR_CODE, DevicesMap> MeshClient::GetDataDevices()
{
    return Wrapped(__func__, [&] { return GetDataDevicesImpl(); });
}

std::pair<ERROR_CODE, NetworkInfoMap> MeshClient::GetDataNetworkInfo()
{
    return Wrapped(__func__, [&] { return GetDataNetworkInfoImpl(); });
}

std::pair<ERROR_CODE, MeshTopologyMap> MeshClient::GetDataMeshTopology()
{
    return Wrapped(__func__, [&] { return GetDataMeshTopologyImpl(); });
}

std::pair<ERROR_CODE, NodeIdList> MeshClient::GetNodeIds()
{
    // The id list returned here has the NodeIdList type that RemoveNodes and the LED getters
    // accept.
    return Wrapped(__func__, [&] { return GetNodeIdsImpl(); });
}

std::pair<ERROR_CODE, NodeInfoMap> MeshClient::GetNodeInfos()
{
    return Wrapped(__func__, [&] { return GetNodeInfosImpl(); });
}

std::pair<ERROR_CODE, NodeMACInfoMap> MeshClient::GetRepeaterMacs()
{
    return Wrapped(__func__, [&] { return GetRepeaterMacsImpl(); });
}

std::pair<ERROR_CODE, RepeaterAccessInfoMap> MeshClient::GetRepeaterAccessInfos()
{
    return Wrapped(__func__, [&] { return GetRepeaterAccessInfosImpl(); });
}

ERROR_CODE MeshClient::SwitchDebugLogLevel(bool enabled)
{
    // The flag is passed through unchanged; GetDebugLogLevel reads the state back as a pair.
    return Wrapped(__func__, [&] { return SwitchDebugLogLevelImpl(enabled); });
}

std::pair<ERROR_CODE, bool> MeshClient::GetDebugLogLevel()
{
    return Wrapped(__func__, [&] { return GetDebugLogLevelImpl(); });
}

std::pair<ERROR_CODE, bool> MeshClient::GetRegionLock()
{
    return Wrapped(__func__, [&] { return GetRegionLockImpl(); });
}

std::pair<ERROR_CODE, LedBlinkingMap> MeshClient::GetLedBlinkings(const NodeIdList& node_ids)
{
    // Each LED getter takes the ids to query; an empty list goes to the Impl as is.
    return Wrapped(__func__, [&] { return GetLedBlinkingsImpl(node_ids); });
}

std::pair<ERROR_CODE, LedConfigMap> MeshClient::GetLedConfigs(const NodeIdList& node_ids)
{
    return Wrapped(__func__, [&] { return GetLedConfigsImpl(node_ids); });
}

ERROR_CODE MeshClient::SetLedBlinkings(const LedBlinkingMap& blinkings)
{
    // The whole map is forwarded in one call.
    return Wrapped(__func__, [&] { return SetLedBlinkingsImpl(blinkings); });
}

ERROR_CODE MeshClient::SetLedConfigs(const LedConfigMap& configs)
{
    return Wrapped(__func__, [&] { return SetLedConfigsImpl(configs); });
}

std::pair<ERROR_CODE, bool> MeshClient::GetIeee1905ToBroadcast()
{
    return Wrapped(__func__, [&] { return GetIeee1905ToBroadcastImpl(); });
}

ERROR_CODE MeshClient::SetIeee1905ToBroadcast(bool enabled)
{
    // Each Set and Get pair, here and below, goes through two separate Impl members.
    return Wrapped(__func__, [&] { return SetIeee1905ToBroadcastImpl(enabled); });
}

std::pair<ERROR_CODE, bool> MeshClient::Get5GBackhaulSwapped()
{
    return Wrapped(__func__, [&] { return Get5GBackhaulSwappedImpl(); });
}

ERROR_CODE MeshClient::Set5GBackhaulSwapped(bool swapped)
{
    return Wrapped(__func__, [&] { return Set5GBackhaulSwappedImpl(swapped); });
}

std::pair<ERROR_CODE, bool> MeshClient::GetHyfiMitigationEnabled()
{
    return Wrapped(__func__, [&] { return GetHyfiMitigationEnabledImpl(); });
}

ERROR_CODE MeshClient::SetHyfiMitigationEnabled(bool enabled)
{
    return Wrapped(__func__, [&] { return SetHyfiMitigationEnabledImpl(enabled); });
}

std::pair<ERROR_CODE, std::vector<NodeCapability>> MeshClient::GetNodeCapabilities()
{
    // The vector is returned by value inside the pair, as the Impl produced it.
    return Wrapped(__func__, [&] { return GetNodeCapabilitiesImpl(); });
}

ERROR_CODE MeshClient::PrepareRestore()
{
    return Wrapped(__func__, [&] { return PrepareRestoreImpl(); });
}

ERROR_CODE MeshClient::TriggerSynchronize()
{
    return Wrapped(__func__, [&] { return TriggerSynchronizeImpl(); });
}

ERROR_CODE MeshClient::UserConfirmWifiAdjust()
{
    return Wrapped(__func__, [&] { return UserConfirmWifiAdjustImpl(); });
}

ERROR_CODE MeshClient::BeforeTopologyChange(const Json::Value& change)
{
    // The JSON change is forwarded by const reference without validation.
    return Wrapped(__func__, [&] { return BeforeTopologyChangeImpl(change); });
}

ERROR_CODE MeshClient::AfterTopologyChange(const Json::Value& change)
{
    return Wrapped(__func__, [&] { return AfterTopologyChangeImpl(change); });
}

ERROR_CODE MeshClient::IgmpSnoopingPreChange()
{
    return Wrapped(__func__, [&] { return IgmpSnoopingPreChangeImpl(); });
}

ERROR_CODE MeshClient::IgmpSnoopingPostChange()
{
    return Wrapped(__func__, [&] { return IgmpSnoopingPostChangeImpl(); });
}

ERROR_CODE MeshClient::StartSystemUpdate()
{
    return Wrapped(__func__, [&] { return StartSystemUpdateImpl(); });
}

std::pair<ERROR_CODE, SystemUpdateProgress> MeshClient::GetSystemUpdateProgress()
{
    return Wrapped(__func__, [&] { return GetSystemUpdateProgressImpl(); });
}

std::pair<ERROR_CODE, SystemUpdateProgress> MeshClient::GetSystemUpdateProgressV2()
{
    // The V2 variant returns the same SystemUpdateProgress type through its own Impl.
    return Wrapped(__func__, [&] { return GetSystemUpdateProgressV2Impl(); });
}

ERROR_CODE MeshClient::TriggerBackhaulStatusUpdate()
{
    return Wrapped(__func__, [&] { return TriggerBackhaulStatusUpdateImpl(); });
}

ERROR_CODE MeshClient::TriggerCustomTopologyScan(const NodeIdList& node_ids)
{
    // The ids to scan are forwarded unchanged; results are read later with
    // GetCustomTopologyScanResult.
    return Wrapped(__func__, [&] { return TriggerCustomTopologyScanImpl(node_ids); });
}

std::pair<ERROR_CODE, CustomTopologyScanResultMap> MeshClient::GetCustomTopologyScanResult()
{
    return Wrapped(__func__, [&] { return GetCustomTopologyScanResultImpl(); });
}

std::pair<ERROR_CODE, CustomTopologyListMap> MeshClient::ListCustomTopology()
{
    return Wrapped(__func__, [&] { return ListCustomTopologyImpl(); });
}

ERROR_CODE MeshClient::SetCustomTopologyConfig(const CustomTopologySetMap& configs)
{
    // The config map is passed by reference and not inspected here.
    return Wrapped(__func__, [&] { return SetCustomTopologyConfigImpl(configs); });
}

std::shared_ptr<MeshClient> MeshClientFactory::GetClient()
{
    // Made once, on first use, and shared by every caller; a failed attempt
    // leaves the static unmade, so the next call tries again.
    static const std::shared_ptr<MeshClient> client =
        std::make_shared<Dbus::MeshDBusClient>(kServiceName, kObjectPath);
    // Returns a copy of the shared pointer, so each caller's reference keeps the client alive. C++
    // makes the static's initialization thread-safe, so concurrent first calls build only one
    // client.
    return client;
}

}  // namespace KEST::MESH::SDK::Client
