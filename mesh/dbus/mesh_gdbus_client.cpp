/*
 * Implements the mesh daemon's D-Bus client over a GDBus-generated proxy on the system bus. Every
 * call goes through Invoke, which runs one synchronous proxy call and turns an error reply into a
 * client ERROR_CODE, using the error domain built in the constructor. Small adapters cover the
 * common shapes: no argument, one payload, one boolean, an archived reply or a boolean reply.
 * Archived replies are decoded only after success; a failure returns a default-constructed value
 * beside the code. MeshGDBusSignalReceiver keeps a table of signal handlers plus the dummy-signal
 * callback and hands both over when receiving starts.
 */
#include "kestmesh/dbus/mesh_gdbus_client.hpp"

#include <glib.h>
#include <syslog.h>

#include <boost/numeric/conversion/cast.hpp>

#include <cstdint>
#include <exception>

#include "kestmesh/dbus/mesh_gdbus_common.hpp"
#include "kestmesh/dbus/mesh_gdbus_serialize.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/json_text.hpp"

namespace KEST::MESH::SDK::Dbus {

namespace {

using Client::ERROR_CODE;

// The daemon keeps node ids as signed 32-bit numbers: a larger id would
// arrive as another node's (negative) id, so it is refused before sending.
guint NodeIdArgument(unsigned int node_id)
{
    // boost::numeric_cast throws boost::numeric::bad_numeric_cast for any id above 2147483647. So
    // 2147483648 never reaches the daemon, while 5 passes as 5. The throw leaves the calling
    // method before Invoke runs.
    return static_cast<guint>(boost::numeric_cast<std::int32_t>(node_id));
}

// A D-Bus string must be valid UTF-8 without NUL bytes; GLib would cut the
// name at a NUL or refuse the message only after the call was under way.
const gchar* NodeNameArgument(const std::string& name)
{
    // With an explicit length, g_utf8_validate checks all name.size() bytes, so an embedded NUL
    // fails the check instead of ending it early; an empty name passes.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION,
                                                  "Node name is not valid UTF-8 or holds a NUL byte");
    }
    // The pointer borrows from name, so it stays valid only while the caller's string lives
    // unchanged; SetNodeName uses it within its own call.
    return name.c_str();
}

// The daemon reads the bare JSON text: no archive around it, no NUL after it.
GVariantWrapper JsonPayload(const Json::Value& value)
{
    return BytesToGVariant(JsonText::ToString(value));
}

// Frees a returned string on every way out, also when the call failed and
// left it null.
class OwnedText {
public:
    OwnedText() = default;
    ~OwnedText() { g_free(text_); }
    // Copying is barred so that two owners never free the same string.
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    // Gives the proxy call the address to store a newly allocated string in; the destructor
    // releases whatever ends up there with g_free, which accepts null.
    gchar** Slot() { return &text_; }
    // A null text, as after a failed call, reads as an empty string.
    std::string Get() const { return text_ != nullptr ? std::string(text_) : std::string(); }

private:
    gchar* text_ = nullptr;
};

}  // namespace

// The error domain is built from every defined daemon error code and its prefixed name, so Invoke
// can read a remote error back as a number. The bus type and proxy factory tie client_ to the
// generated mesh proxy on the system bus.
MeshGDBusClient::MeshGDBusClient(const std::string& bus_name, const std::string& object_path)
    : client_(bus_name, object_path, G_BUS_TYPE_SYSTEM, &gdbus_mesh_proxy_new_for_bus_sync),
      error_domain_(GDBusCommon::InitGDBusQuark(object_path, MeshGDBusCommon::ErrorCodeToErrorEntry()))
{
}

// Callers can receive exceptions as well as codes. An error number outside 0..65535 makes
// UnmarshalErrorCodeFromGInt throw bad_numeric_cast. One inside that range but not defined throws
// MalformedEnumException. Both escape to the caller.
ERROR_CODE MeshGDBusClient::Invoke(const GDBusCallFunction<_gdbusMesh>& call)
{
    // If InvokeMethod fails without filling this, the 0 goes through the same decoding as a code
    // sent by the daemon.
    int error_code = 0;
    // A true result means the proxy call succeeded, and error_code is then not read.
    if (client_.InvokeMethod(call, error_domain_, error_code)) {
        return Client::NONE;
    }
    const ERROR_CODE code = ToClientErrorCode(MeshGDBusCommon::UnmarshalErrorCodeFromGInt(error_code));
    if (code == Client::NONE) {
        // An error reply is a failure whatever it is named; read as NONE, the
        // caller would take an empty value for the daemon's answer.
        syslog(LOG_WARNING, "%s:%d Mesh daemon answered with an error named None, reported as UNKNOWN_ERROR",
               KEST_SRC, __LINE__);
        return Client::UNKNOWN_ERROR;
    }
    return code;
}

// in is only borrowed: the payload wrapper, a temporary in the callers, keeps its reference until
// the synchronous Invoke returns. GetGVariant throws RuntimeException for an unset wrapper before
// any call is made.
ERROR_CODE MeshGDBusClient::InvokeWithPayload(const GVariantWrapper& payload, PayloadCall sync)
{
    GVariant* in = payload.GetGVariant();
    return Invoke([sync, in](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
        return static_cast<int>(sync(proxy, in, cancellable, error));
    });
}

// The bool becomes exactly TRUE or FALSE, the values a gboolean argument uses.
ERROR_CODE MeshGDBusClient::InvokeWithFlag(bool flag, FlagCall sync)
{
    const gboolean in = flag ? TRUE : FALSE;
    return Invoke([sync, in](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
        return static_cast<int>(sync(proxy, in, cancellable, error));
    });
}

// reply starts empty, and LateInitWithRaw gives the proxy call the address of its inner pointer.
// The returned variant is then owned by reply and released by its destructor on every way out,
// even when decoding throws. On failure nothing is decoded and T{} comes back beside the code, so
// callers must test the code before trusting the value.
template <class T>
std::pair<ERROR_CODE, T> MeshGDBusClient::CallForArchive(ArchiveReplyCall sync)
{
    GVariantWrapper reply;
    GVariant** out = reply.LateInitWithRaw();
    const ERROR_CODE code = Invoke([sync, out](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
        return static_cast<int>(sync(proxy, out, cancellable, error));
    });
    if (code != Client::NONE) {
        return {code, T{}};
    }
    return {Client::NONE, GVariantToObject<T>(reply)};
}

// Works like CallForArchive, with one borrowed payload argument placed before the reply slot.
template <class T>
std::pair<ERROR_CODE, T> MeshGDBusClient::CallWithPayloadForArchive(const GVariantWrapper& payload,
                                                                    PayloadArchiveReplyCall sync)
{
    GVariant* in = payload.GetGVariant();
    GVariantWrapper reply;
    GVariant** out = reply.LateInitWithRaw();
    const ERROR_CODE code = Invoke([sync, in, out](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
        return static_cast<int>(sync(proxy, in, out, cancellable, error));
    });
    if (code != Client::NONE) {
        return {code, T{}};
    }
    return {Client::NONE, GVariantToObject<T>(reply)};
}

// flag starts FALSE and is read only after success; any nonzero gboolean counts as true, so a
// reply of 2 still yields true.
std::pair<ERROR_CODE, bool> MeshGDBusClient::CallForFlag(FlagReplyCall sync)
{
    gboolean flag = FALSE;
    gboolean* out = &flag;
    const ERROR_CODE code = Invoke([sync, out](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
        return static_cast<int>(sync(proxy, out, cancellable, error));
    });
    if (code != Client::NONE) {
        return {code, false};
    }
    return {Client::NONE, flag != FALSE};
}

// Methods without arguments pass the generated sync function straight to Invoke, since it already
// fits the call shape Invoke takes.
ERROR_CODE MeshGDBusClient::StartScan()
{
    return Invoke(&gdbus_mesh_call_start_scan_sync);
}

ERROR_CODE MeshGDBusClient::StopScan()
{
    return Invoke(&gdbus_mesh_call_stop_scan_sync);
}

// The id is checked before anything is allocated; the daemon's string is copied out by name.Get()
// and freed by OwnedText when the method returns.
std::pair<ERROR_CODE, std::string> MeshGDBusClient::GetNodeName(unsigned int node_id)
{
    const guint id = NodeIdArgument(node_id);
    OwnedText name;
    gchar** slot = name.Slot();
    const ERROR_CODE code = Invoke([id, slot](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
        return static_cast<int>(gdbus_mesh_call_get_node_name_sync(proxy, id, slot, cancellable, error));
    });
    if (code != Client::NONE) {
        return {code, std::string()};
    }
    return {Client::NONE, name.Get()};
}

// Both arguments are checked, and may throw, before the daemon is contacted.
ERROR_CODE MeshGDBusClient::SetNodeName(unsigned int node_id, const std::string& name)
{
    const guint id = NodeIdArgument(node_id);
    const gchar* text = NodeNameArgument(name);
    return Invoke([id, text](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
        return static_cast<int>(gdbus_mesh_call_set_node_name_sync(proxy, id, text, cancellable, error));
    });
}

std::pair<ERROR_CODE, Client::ScanResult> MeshGDBusClient::GetScanResult()
{
    return CallForArchive<Client::ScanResult>(&gdbus_mesh_call_get_scan_result_sync);
}

std::pair<ERROR_CODE, Client::MeshSystemStatus> MeshGDBusClient::GetMeshSystemStatus()
{
    return CallForArchive<Client::MeshSystemStatus>(&gdbus_mesh_call_get_mesh_system_status_sync);
}

// ObjectToGVariant serializes structured arguments into a temporary that lives until
// InvokeWithPayload returns.
ERROR_CODE MeshGDBusClient::RemoveNodes(const Client::NodeIdList& node_ids)
{
    return InvokeWithPayload(ObjectToGVariant(node_ids), &gdbus_mesh_call_remove_nodes_sync);
}

std::pair<ERROR_CODE, Client::SetupNodeProgress> MeshGDBusClient::GetSetupNodeProgress()
{
    return CallForArchive<Client::SetupNodeProgress>(&gdbus_mesh_call_get_setup_node_progress_sync);
}

ERROR_CODE MeshGDBusClient::StopSetupNode()
{
    return Invoke(&gdbus_mesh_call_stop_setup_node_sync);
}

ERROR_CODE MeshGDBusClient::StartSetupNode(const Client::SetupNodeInfo& info)
{
    return InvokeWithPayload(ObjectToGVariant(info), &gdbus_mesh_call_start_setup_node_sync);
}

ERROR_CODE MeshGDBusClient::NoticeWPSResult(const Client::WPSResultInfo& info)
{
    return InvokeWithPayload(ObjectToGVariant(info), &gdbus_mesh_call_notice_wpsresult_sync);
}

std::pair<ERROR_CODE, Client::JoinReturnInfo> MeshGDBusClient::WirelessJoinNetwork(const Client::JoinNetworkInfo& info)
{
    return CallWithPayloadForArchive<Client::JoinReturnInfo>(ObjectToGVariant(info),
                                                             &gdbus_mesh_call_wireless_join_network_sync);
}

std::pair<ERROR_CODE, Client::JoinReturnInfo> MeshGDBusClient::EthernetJoinNetwork(const Client::JoinNetworkInfo& info)
{
    return CallWithPayloadForArchive<Client::JoinReturnInfo>(ObjectToGVariant(info),
                                                             &gdbus_mesh_call_ethernet_join_network_sync);
}

ERROR_CODE MeshGDBusClient::NotifyJoinReturnInfoSent()
{
    return Invoke(&gdbus_mesh_call_notify_join_return_sent_sync);
}

ERROR_CODE MeshGDBusClient::RebootNode(unsigned int node_id)
{
    const guint id = NodeIdArgument(node_id);
    return Invoke([id](_gdbusMesh* proxy, GCancellable* cancellable, GError** error) {
        return static_cast<int>(gdbus_mesh_call_reboot_node_sync(proxy, id, cancellable, error));
    });
}

std::pair<ERROR_CODE, Client::SystemUtilizationMap> MeshGDBusClient::GetDataSystemUtilization()
{
    return CallForArchive<Client::SystemUtilizationMap>(&gdbus_mesh_call_get_data_system_utilization_sync);
}

std::pair<ERROR_CODE, Client::DevicesMap> MeshGDBusClient::GetDataDevices()
{
    return CallForArchive<Client::DevicesMap>(&gdbus_mesh_call_get_data_devices_sync);
}

std::pair<ERROR_CODE, Client::NetworkInfoMap> MeshGDBusClient::GetDataNetworkInfo()
{
    return CallForArchive<Client::NetworkInfoMap>(&gdbus_mesh_call_get_data_network_info_sync);
}

std::pair<ERROR_CODE, Client::MeshTopologyMap> MeshGDBusClient::GetDataMeshTopology()
{
    return CallForArchive<Client::MeshTopologyMap>(&gdbus_mesh_call_get_data_mesh_topology_sync);
}

std::pair<ERROR_CODE, Client::NodeIdList> MeshGDBusClient::GetNodeIds()
{
    return CallForArchive<Client::NodeIdList>(&gdbus_mesh_call_get_node_ids_sync);
}

std::pair<ERROR_CODE, Client::NodeInfoMap> MeshGDBusClient::GetNodeInfos()
{
    return CallForArchive<Client::NodeInfoMap>(&gdbus_mesh_call_get_node_infos_sync);
}

std::pair<ERROR_CODE, Client::NodeMACInfoMap> MeshGDBusClient::GetRepeaterMacs()
{
    return CallForArchive<Client::NodeMACInfoMap>(&gdbus_mesh_call_get_repeater_macs_sync);
}

std::pair<ERROR_CODE, Client::RepeaterAccessInfoMap> MeshGDBusClient::GetRepeaterAccessInfos()
{
    return CallForArchive<Client::RepeaterAccessInfoMap>(&gdbus_mesh_call_get_repeater_access_infos_sync);
}

ERROR_CODE MeshGDBusClient::SwitchDebugLogLevel(bool enabled)
{
    return InvokeWithFlag(enabled, &gdbus_mesh_call_switch_debug_log_level_sync);
}

std::pair<ERROR_CODE, bool> MeshGDBusClient::GetDebugLogLevel()
{
    return CallForFlag(&gdbus_mesh_call_get_debug_log_level_sync);
}

std::pair<ERROR_CODE, bool> MeshGDBusClient::GetRegionLock()
{
    return CallForFlag(&gdbus_mesh_call_get_region_lock_sync);
}

std::pair<ERROR_CODE, Client::LedBlinkingMap> MeshGDBusClient::GetLedBlinkings(const Client::NodeIdList& node_ids)
{
    return CallWithPayloadForArchive<Client::LedBlinkingMap>(ObjectToGVariant(node_ids),
                                                             &gdbus_mesh_call_get_led_blinkings_sync);
}

std::pair<ERROR_CODE, Client::LedConfigMap> MeshGDBusClient::GetLedConfigs(const Client::NodeIdList& node_ids)
{
    return CallWithPayloadForArchive<Client::LedConfigMap>(ObjectToGVariant(node_ids),
                                                           &gdbus_mesh_call_get_led_configs_sync);
}

ERROR_CODE MeshGDBusClient::SetLedBlinkings(const Client::LedBlinkingMap& blinkings)
{
    return InvokeWithPayload(ObjectToGVariant(blinkings), &gdbus_mesh_call_set_led_blinkings_sync);
}

ERROR_CODE MeshGDBusClient::SetLedConfigs(const Client::LedConfigMap& configs)
{
    return InvokeWithPayload(ObjectToGVariant(configs), &gdbus_mesh_call_set_led_configs_sync);
}

std::pair<ERROR_CODE, bool> MeshGDBusClient::GetIeee1905ToBroadcast()
{
    return CallForFlag(&gdbus_mesh_call_get_ieee1905_to_broadcast_sync);
}

ERROR_CODE MeshGDBusClient::SetIeee1905ToBroadcast(bool enabled)
{
    return InvokeWithFlag(enabled, &gdbus_mesh_call_set_ieee1905_to_broadcast_sync);
}

std::pair<ERROR_CODE, bool> MeshGDBusClient::Get5GBackhaulSwapped()
{
    return CallForFlag(&gdbus_mesh_call_get5_gbackhaul_swapped_sync);
}

ERROR_CODE MeshGDBusClient::Set5GBackhaulSwapped(bool swapped)
{
    return InvokeWithFlag(swapped, &gdbus_mesh_call_set5_gbackhaul_swapped_sync);
}

std::pair<ERROR_CODE, std::vector<Client::NodeCapability>> MeshGDBusClient::GetNodeCapabilities()
{
    return CallForArchive<std::vector<Client::NodeCapability>>(&gdbus_mesh_call_get_node_capabilities_sync);
}

ERROR_CODE MeshGDBusClient::PrepareRestore()
{
    return Invoke(&gdbus_mesh_call_prepare_restore_sync);
}

ERROR_CODE MeshGDBusClient::TriggerSynchronize()
{
    return Invoke(&gdbus_mesh_call_trigger_synchronize_sync);
}

ERROR_CODE MeshGDBusClient::UserConfirmWifiAdjust()
{
    return Invoke(&gdbus_mesh_call_user_confirm_wifi_adjust_sync);
}

ERROR_CODE MeshGDBusClient::BeforeTopologyChange(const Json::Value& change)
{
    return InvokeWithPayload(JsonPayload(change), &gdbus_mesh_call_before_topology_change_sync);
}

ERROR_CODE MeshGDBusClient::AfterTopologyChange(const Json::Value& change)
{
    return InvokeWithPayload(JsonPayload(change), &gdbus_mesh_call_after_topology_change_sync);
}

ERROR_CODE MeshGDBusClient::IgmpSnoopingPreChange()
{
    return Invoke(&gdbus_mesh_call_igmp_snooping_pre_change_sync);
}

ERROR_CODE MeshGDBusClient::IgmpSnoopingPostChange()
{
    return Invoke(&gdbus_mesh_call_igmp_snooping_post_change_sync);
}

ERROR_CODE MeshGDBusClient::StartSystemUpdate()
{
    return Invoke(&gdbus_mesh_call_start_system_update_sync);
}

std::pair<ERROR_CODE, Client::SystemUpdateProgress> MeshGDBusClient::GetSystemUpdateProgress()
{
    return CallForArchive<Client::SystemUpdateProgress>(&gdbus_mesh_call_get_system_update_progress_sync);
}

// Both progress getters decode into the same SystemUpdateProgress type; only the daemon method
// differs.
std::pair<ERROR_CODE, Client::SystemUpdateProgress> MeshGDBusClient::GetSystemUpdateProgressV2()
{
    return CallForArchive<Client::SystemUpdateProgress>(&gdbus_mesh_call_get_system_update_progress_v2_sync);
}

ERROR_CODE MeshGDBusClient::TriggerBackhaulStatusUpdate()
{
    return Invoke(&gdbus_mesh_call_trigger_backhaul_status_update_sync);
}

ERROR_CODE MeshGDBusClient::TriggerCustomTopologyScan(const Client::NodeIdList& node_ids)
{
    return InvokeWithPayload(ObjectToGVariant(node_ids), &gdbus_mesh_call_trigger_custom_topology_scan_sync);
}

std::pair<ERROR_CODE, Client::CustomTopologyScanResultMap> MeshGDBusClient::GetCustomTopologyScanResult()
{
    return CallForArchive<Client::CustomTopologyScanResultMap>(&gdbus_mesh_call_get_custom_topology_scan_result_sync);
}

std::pair<ERROR_CODE, Client::CustomTopologyListMap> MeshGDBusClient::ListCustomTopology()
{
    return CallForArchive<Client::CustomTopologyListMap>(&gdbus_mesh_call_list_custom_topology_sync);
}

ERROR_CODE MeshGDBusClient::SetCustomTopologyConfig(const Client::CustomTopologySetMap& configs)
{
    return InvokeWithPayload(ObjectToGVariant(configs), &gdbus_mesh_call_set_custom_topology_config_sync);
}


// Uses the same bus type and proxy factory as the client, so both reach the same generated
// interface.
MeshGDBusSignalReceiver::MeshGDBusSignalReceiver(const std::string& bus_name, const std::string& object_path)
    : receiver_(bus_name, object_path, G_BUS_TYPE_SYSTEM, &gdbus_mesh_proxy_new_for_bus_sync)
{
}

// The user's no-argument callback is wrapped to accept the proxy. InvokeDummyHandler is stored
// under "dummy-signal", cast to void(*)() so that one table can hold handlers of any signature.
// Call this before StartReceiving, which is when handlers_ is handed over.
void MeshGDBusSignalReceiver::SetDummyHandler(const std::function<void()>& handler)
{
    dummy_handler_ = [handler](_gdbusMesh*) { handler(); };
    handlers_["dummy-signal"] = reinterpret_cast<void (*)()>(&MeshGDBusSignalReceiver::InvokeDummyHandler);
}

void MeshGDBusSignalReceiver::StartReceiving()
{
    // The address of dummy_handler_ is the user data each handler receives, so this object must
    // outlive the receiving.
    receiver_.StartReceiving(handlers_, &dummy_handler_);
}

void MeshGDBusSignalReceiver::StopReceiving()
{
    receiver_.StopReceiving();
}

// Casts user_data back to the wrapped std::function set in SetDummyHandler and calls it.
// Exceptions are logged and swallowed so they never unwind through GLib's C frames, and TRUE is
// returned on every path.
gboolean MeshGDBusSignalReceiver::InvokeDummyHandler(_gdbusMesh* proxy, gpointer user_data)
{
    try {
        (*static_cast<std::function<void(_gdbusMesh*)>*>(user_data))(proxy);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unhandled non-stanard exception", KEST_SRC, __LINE__);
    }
    return TRUE;
}

}  // namespace KEST::MESH::SDK::Dbus
