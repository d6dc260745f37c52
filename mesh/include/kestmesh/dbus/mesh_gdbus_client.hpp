#pragma once
// The mesh daemon's D-Bus interface on the client side: one operation per
// method, and the receiver of its one signal, DummySignal.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestmesh/client/mesh_client.hpp"
#include "kestmesh/dbus/gdbus_client.hpp"
#include "kestmesh/dbus/gdbus_signal_receiver.hpp"
#include "kestmesh/dbus/mesh_dbus_codegen.h"
#include "kestmesh/dbus/mesh_gdbus_serialize.hpp"

namespace KEST::MESH::SDK::Dbus {

// Each operation encodes its arguments (a record, list or map as the archive
// in an "ay", a node id as "u", a flag as "b", a name as "s", a topology
// change as its compact JSON text), calls the method of its name (only
// NotifyJoinReturnInfoSent calls "NotifyJoinReturnSent") and decodes the
// reply. An error of the mesh domain becomes its client code with a
// value-initialised value; every other failure throws and nothing is caught
// here. Encoding happens before anything is sent, so a refused argument sends
// nothing. Calls of one object go out one at a time; encoding and decoding run
// outside that lock.
class MeshGDBusClient {
public:
    // Makes the proxy and registers the mesh error domain under the object
    // path; failures of either propagate.
    MeshGDBusClient(const std::string& bus_name, const std::string& object_path);
    MeshGDBusClient(const MeshGDBusClient&) = delete;
    MeshGDBusClient& operator=(const MeshGDBusClient&) = delete;

    using ERROR_CODE = Client::ERROR_CODE;

    ERROR_CODE StartScan();
    ERROR_CODE StopScan();
    // Node ids travel as "u" but must fit a signed 32-bit int (the daemon
    // keeps them so): 2147483648 and above throw
    // boost::numeric::positive_overflow before anything is sent.
    std::pair<ERROR_CODE, std::string> GetNodeName(unsigned int node_id);
    // A name that is not valid UTF-8 or holds a NUL byte cannot travel as a
    // D-Bus string unchanged: Exception::InvalidArgumentException, nothing sent.
    ERROR_CODE SetNodeName(unsigned int node_id, const std::string& name);
    std::pair<ERROR_CODE, Client::ScanResult> GetScanResult();
    std::pair<ERROR_CODE, Client::MeshSystemStatus> GetMeshSystemStatus();
    ERROR_CODE RemoveNodes(const Client::NodeIdList& node_ids);
    std::pair<ERROR_CODE, Client::SetupNodeProgress> GetSetupNodeProgress();
    ERROR_CODE StopSetupNode();
    ERROR_CODE StartSetupNode(const Client::SetupNodeInfo& info);
    ERROR_CODE NoticeWPSResult(const Client::WPSResultInfo& info);
    std::pair<ERROR_CODE, Client::JoinReturnInfo> WirelessJoinNetwork(const Client::JoinNetworkInfo& info);
    std::pair<ERROR_CODE, Client::JoinReturnInfo> EthernetJoinNetwork(const Client::JoinNetworkInfo& info);
    ERROR_CODE NotifyJoinReturnInfoSent();
    ERROR_CODE RebootNode(unsigned int node_id);
    std::pair<ERROR_CODE, Client::SystemUtilizationMap> GetDataSystemUtilization();
    std::pair<ERROR_CODE, Client::DevicesMap> GetDataDevices();
    std::pair<ERROR_CODE, Client::NetworkInfoMap> GetDataNetworkInfo();
    std::pair<ERROR_CODE, Client::MeshTopologyMap> GetDataMeshTopology();
    std::pair<ERROR_CODE, Client::NodeIdList> GetNodeIds();
    std::pair<ERROR_CODE, Client::NodeInfoMap> GetNodeInfos();
    std::pair<ERROR_CODE, Client::NodeMACInfoMap> GetRepeaterMacs();
    std::pair<ERROR_CODE, Client::RepeaterAccessInfoMap> GetRepeaterAccessInfos();
    ERROR_CODE SwitchDebugLogLevel(bool enabled);
    std::pair<ERROR_CODE, bool> GetDebugLogLevel();
    std::pair<ERROR_CODE, bool> GetRegionLock();
    std::pair<ERROR_CODE, Client::LedBlinkingMap> GetLedBlinkings(const Client::NodeIdList& node_ids);
    std::pair<ERROR_CODE, Client::LedConfigMap> GetLedConfigs(const Client::NodeIdList& node_ids);
    ERROR_CODE SetLedBlinkings(const Client::LedBlinkingMap& blinkings);
    ERROR_CODE SetLedConfigs(const Client::LedConfigMap& configs);
    std::pair<ERROR_CODE, bool> GetIeee1905ToBroadcast();
    ERROR_CODE SetIeee1905ToBroadcast(bool enabled);
    std::pair<ERROR_CODE, bool> Get5GBackhaulSwapped();
    ERROR_CODE Set5GBackhaulSwapped(bool swapped);
    std::pair<ERROR_CODE, std::vector<Client::NodeCapability>> GetNodeCapabilities();
    ERROR_CODE PrepareRestore();
    ERROR_CODE TriggerSynchronize();
    ERROR_CODE UserConfirmWifiAdjust();
    // The bare JSON text travels, not an archive.
    ERROR_CODE BeforeTopologyChange(const Json::Value& change);
    ERROR_CODE AfterTopologyChange(const Json::Value& change);
    ERROR_CODE IgmpSnoopingPreChange();
    ERROR_CODE IgmpSnoopingPostChange();
    ERROR_CODE StartSystemUpdate();
    std::pair<ERROR_CODE, Client::SystemUpdateProgress> GetSystemUpdateProgress();
    std::pair<ERROR_CODE, Client::SystemUpdateProgress> GetSystemUpdateProgressV2();
    ERROR_CODE TriggerBackhaulStatusUpdate();
    ERROR_CODE TriggerCustomTopologyScan(const Client::NodeIdList& node_ids);
    std::pair<ERROR_CODE, Client::CustomTopologyScanResultMap> GetCustomTopologyScanResult();
    std::pair<ERROR_CODE, Client::CustomTopologyListMap> ListCustomTopology();
    ERROR_CODE SetCustomTopologyConfig(const Client::CustomTopologySetMap& configs);

private:
    // The generated synchronous calls by the shape of their arguments.
    using PlainCall = gboolean (*)(_gdbusMesh*, GCancellable*, GError**);
    using PayloadCall = gboolean (*)(_gdbusMesh*, GVariant*, GCancellable*, GError**);
    using FlagCall = gboolean (*)(_gdbusMesh*, gboolean, GCancellable*, GError**);
    using ArchiveReplyCall = gboolean (*)(_gdbusMesh*, GVariant**, GCancellable*, GError**);
    using PayloadArchiveReplyCall = gboolean (*)(_gdbusMesh*, GVariant*, GVariant**, GCancellable*, GError**);
    using FlagReplyCall = gboolean (*)(_gdbusMesh*, gboolean*, GCancellable*, GError**);

    // Runs one call under the call lock: NONE on success, otherwise the
    // failure's client code.
    ERROR_CODE Invoke(const GDBusCallFunction<_gdbusMesh>& call);
    ERROR_CODE InvokeWithPayload(const GVariantWrapper& payload, PayloadCall sync);
    ERROR_CODE InvokeWithFlag(bool flag, FlagCall sync);
    // The reply "ay" decoded as the archive of T once the call is done.
    template <class T>
    std::pair<ERROR_CODE, T> CallForArchive(ArchiveReplyCall sync);
    template <class T>
    std::pair<ERROR_CODE, T> CallWithPayloadForArchive(const GVariantWrapper& payload, PayloadArchiveReplyCall sync);
    std::pair<ERROR_CODE, bool> CallForFlag(FlagReplyCall sync);

    GDBusClient<_gdbusMesh> client_;
    unsigned int error_domain_;
};

// Calls a handler for every DummySignal while StartReceiving runs. The
// handler's address is the signal connection's user data: the receiver must
// not move while a loop runs.
class MeshGDBusSignalReceiver {
public:
    MeshGDBusSignalReceiver(const std::string& bus_name, const std::string& object_path);
    MeshGDBusSignalReceiver(const MeshGDBusSignalReceiver&) = delete;
    MeshGDBusSignalReceiver& operator=(const MeshGDBusSignalReceiver&) = delete;

    // Replaces the handler; takes effect at the next StartReceiving. Not to be
    // called while a signal is being delivered.
    void SetDummyHandler(const std::function<void()>& handler);
    // Blocks on the calling thread until StopReceiving.
    void StartReceiving();
    // From any thread, also from the handler.
    void StopReceiving();

    // GObject callback of "dummy-signal": runs the handler found through
    // `user_data`; whatever it throws is logged and goes no further.
    static gboolean InvokeDummyHandler(_gdbusMesh* proxy, gpointer user_data);

private:
    GDBusSignalReceiver<_gdbusMesh> receiver_;
    GDBusSignalHandlerTable handlers_;
    std::function<void(_gdbusMesh*)> dummy_handler_;
};

}  // namespace KEST::MESH::SDK::Dbus
