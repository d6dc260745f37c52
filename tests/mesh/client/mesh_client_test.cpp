// The mesh client end to end over a private system bus against the mesh
// daemon double: what every operation sends and how it reads the answer,
// daemon errors as codes (an error never reads as success), every other
// failure as MeshClientException with its cause nested, node ids and names
// refused before sending, the operations the client answers itself, the one
// client of the process, and the frame's wrapping of any implementation.
#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestmesh/client/mesh_client.hpp"
#include "kestmesh/dbus/mesh_dbus_client.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "record_bytes.hpp"
#include "support/dbus_system_bus.hpp"
#include "support/mesh_daemon_double.hpp"

namespace {

namespace SDK = KEST::MESH::SDK;
namespace Client = KEST::MESH::SDK::Client;
namespace Dbus = KEST::MESH::SDK::Dbus;
namespace Ex = KEST::MESH::SDK::Exception;
using Client::ERROR_CODE;
using kest::test::MeshCall;
using kest::test::MeshReply;
using kest::test::records::Encode;
using kest::test::records::EncodeHex;
using kest::test::records::Hex;
using kest::test::records::Unhex;

constexpr const char* kService = "com.kestrova.mesh";
constexpr const char* kPath = "/com/kestrova/mesh/v1";

// Keeps GDBus from killing the test process when the bus goes at the end.
void KeepProcessOnBusLoss()
{
    // g_bus_get_sync hands back the process's shared system-bus connection, which the client's
    // proxy also uses, so turning off exit-on-close here covers the client as well. The unref
    // drops only the reference taken here. The bus must already exist, which is why every caller
    // makes it first. An ASSERT in this void helper returns only from the helper, not from the
    // test.
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
}

// The in arguments of a received call, one text each: "u:7", "s:name",
// "b:true", "ay:<hex>".
std::vector<std::string> Args(const MeshCall& call)
{
    // Reads the D-Bus tuple signature between its parentheses. `i` walks the signature characters
    // while `index` counts arguments. For "(uay)", 'u' gives "u:7" at index 0, and 'a' gives
    // "ay:…" at index 1, with the extra ++i skipping the 'y'. An unexpected type becomes "?x", so
    // the args comparison fails visibly instead of crashing.
    std::vector<std::string> out;
    const std::string signature = call.Signature();
    std::size_t index = 0;
    for (std::size_t i = 1; i + 1 < signature.size(); ++i, ++index) {
        switch (signature[i]) {
        case 'u':
            // Uint, Text, Flag and Bytes take the argument position, not the signature position,
            // so a byte array counts as one argument.
            out.push_back("u:" + std::to_string(call.Uint(index)));
            break;
        case 's':
            out.push_back("s:" + call.Text(index));
            break;
        case 'b':
            out.push_back(std::string("b:") + (call.Flag(index) ? "true" : "false"));
            break;
        case 'a':
            out.push_back("ay:" + Hex(call.Bytes(index)));
            ++i;
            break;
        default:
            out.push_back(std::string("?") + signature[i]);
        }
    }
    return out;
}

// A result as text: the code, then the value as the reply would carry it.
std::string Show(ERROR_CODE code)
{
    // The code is printed as its number, so a wrong code shows up as a different string in
    // EXPECT_EQ.
    return "code " + std::to_string(code);
}
// Strings and flags are shown as the reply's own typed values. Every other result type goes
// through the template below as the hex of its archive encoding, so the expected text is built the
// same way as the text the client's result produces.
std::string Value(const std::string& text)
{
    return "s:" + text;
}
std::string Value(bool flag)
{
    return flag ? "b:true" : "b:false";
}
template <class T>
std::string Value(const T& value)
{
    // Comparing hex archive encodings catches any member that decoded differently. This relies on
    // Encode being deterministic for equal values.
    return "ay:" + EncodeHex(value);
}
template <class T>
std::string Show(const std::pair<ERROR_CODE, T>& result)
{
    // For example, a GetNodeName result of {NONE, "kitchen"} becomes "code <n> s:kitchen", which
    // matches `ok + "s:kitchen"` in the table below.
    return Show(result.first) + " " + Value(result.second);
}

ether_addr Ether(unsigned char last)
{
    // Gives the address 00:4b:9e:01:02:<last>, so each sample value carries a distinct address,
    // and a field read from the wrong place shows up as a mismatch.
    ether_addr a{};
    const unsigned char bytes[6] = {0x00, 0x4b, 0x9e, 0x01, 0x02, last};
    std::memcpy(a.ether_addr_octet, bytes, 6);
    return a;
}

// Reply and request values with members set, so a value decoded as the
// wrong type or not decoded at all cannot pass as the right one.
Client::ScanResult SampleScanResult()
{
    // Both entry lists are non-empty and every wired field is set, so an empty or default-decoded
    // ScanResult gives a different encoding from this one.
    Client::ScanResult r;
    Client::WireScanReplyEntry wired;
    wired.os_name = "os";
    wired.serial = "S123";
    wired.unique = "kestrova_dakota_hx3520bn";
    wired.mac_address = Ether(1);
    wired.uptime = 77;
    wired.country_compatibility = true;
    r.wire_entries.push_back(wired);
    Client::LegacyWirelessScanReplyEntry legacy;
    legacy.text1 = "legacy";
    legacy.mac = Ether(2);
    r.legacy_wireless_entries.push_back(legacy);
    return r;
}

Client::MeshSystemStatus SampleStatus()
{
    Client::MeshSystemStatus s;
    // The status is set from a raw value rather than a named enumerator, and the value only has to
    // survive the round trip.
    s.status = static_cast<Client::MESH_SYSTEM_STATUS>(2);
    s.status_msg = Client::MESH_SYSTEM_STATUS_MSG_WEAK_SIGNAL;
    s.nodes.push_back(
        {3, Client::NETWORK_STATUS_OFFLINE, Client::NODE_STATUS_ERROR, Client::NODE_STATUS_MSG_REBOOTING});
    return s;
}

Client::SetupNodeProgress SampleSetupProgress()
{
    Client::SetupNodeProgress p;
    p.code = Client::SETUP_IN_PROGRESS;
    Client::WireSetupNodeProgress wired;
    wired.name = "hall";
    wired.serial = "S9";
    wired.bssid = Ether(9);
    wired.percentage = 40;
    p.wire_progress.push_back(wired);
    return p;
}

Client::JoinReturnInfo SampleJoinReturn()
{
    Client::JoinReturnInfo r;
    r.text1 = "joined";
    r.number1 = -5;
    r.mac = Ether(3);
    // A non-empty map inside the value checks that nested containers are decoded too, not just the
    // scalar fields.
    r.macs_by_name["ath0"] = Ether(4);
    r.numbers = {1, 2};
    return r;
}

Client::JoinNetworkInfo SampleJoinNetwork()
{
    Client::JoinNetworkInfo j;
    j.text1 = "ssid";
    j.short1 = 7784;
    j.number1 = 3;
    j.numbers = {5};
    return j;
}

Client::DevicesMap SampleDevices()
{
    Client::Device d;
    d.text1 = "phone";
    d.code = Client::DEVICE_CODE_WIRELESS;
    d.strings = {"a", "b"};
    Client::WirelessData w;
    w.long1 = 10;
    w.text1 = "5G";
    d.wireless_data = w;
    // A map from node name to a vector of devices, with an optional-like wireless_data set, so
    // that branch of the encoding is exercised.
    return {{"node-a", {d}}};
}

Client::NetworkInfoMap SampleNetworkInfo()
{
    Client::NetworkInfo n;
    n.uplink.byte1 = 1;
    Client::WifiRadio radio;
    radio.code = Client::WIFI_RADIO_CODE_5G;
    radio.long1 = 123;
    n.radios.push_back(radio);
    return {{"node-a", n}};
}

Client::RepeaterAccessInfoMap SampleAccess()
{
    Client::RepeaterAccessInfo a;
    a.number1 = 1;
    a.text1 = "host";
    a.password = "pw";
    a.port = 443;
    Client::RepeaterAccessInfoMap m;
    // The map is keyed by node id 3, which is not 0, so a default key would not pass.
    m[3] = a;
    return m;
}

// One row per operation that reaches the daemon.
struct OperationCase {
    std::string method;                                 // the D-Bus method it must call
    MeshReply reply;                                    // what the daemon answers
    std::function<std::string(Client::MeshClient&)> run;  // the call, its result as text
    std::vector<std::string> args;                      // the in arguments that must arrive
    std::string result;                                 // the result that must come back
};

// Builds the table of 50 rows that the first test checks against the interface size. The vector is
// returned and its lambdas run later, so any local a lambda needs is captured by value (see
// [setup], [wps], [change]). A reference capture would dangle once this function returns.
std::vector<OperationCase> OperationCases()
{
    using C = Client::MeshClient;
    // `none` is the whole expected result of operations that return only a code. `ok` is the
    // prefix for operations that also return a value after a space.
    const std::string none = Show(Client::NONE);
    const std::string ok = none + " ";
    // The same hex serves as the request argument for RemoveNodes, GetLedConfigs and
    // TriggerCustomTopologyScan, and as the GetNodeIds reply, so the id-list form is checked in
    // both directions.
    const std::string node_ids_12 = "020000000100000002000000";  // the list {1, 2}
    const Client::SetupNodeInfo setup{{{"w1", "w2"}}, {{"e1", "e2", "e3"}}};
    const Client::WPSResultInfo wps{Client::WPS_RESULT_TIMEOUT, "x", "y"};
    const Client::LedBlinkingMap blinkings = {{1, true}, {2, false}};
    const Client::LedConfigMap leds = {{1, {SDK::LED_MODE_SCHEDULE, "mon-fri"}}};
    const Client::CustomTopologySetMap topology = {{4, {Client::CUSTOM_TOPOLOGY_CODE_ETHERNET, 6}}};
    // Insertion order here matches the expected compact text in the BeforeTopologyChange row, and
    // the number 10 must arrive unquoted.
    Json::Value change;
    change["bridge"] = "br-lan";
    change["vlan"] = 10;

    // Every aggregate member has a non-zero value, for the same reason as the Sample functions
    // above.
    const Client::SystemUtilizationMap utilization = {{"node-a", {12, 1000, 4096, 100}}};
    const Client::MeshTopologyMap mesh_topology = {
        {"node-a", {{SDK::Mac("00:4b:9e:00:00:01"), SDK::Mac("00:4b:9e:00:00:02")}}}};
    const Client::NodeInfoMap infos = {{1, {1, 1234, 2, "t1", "kestrova_dakota_hx3520bn", "1.2.3", "t2", 99}}};
    const Client::NodeMACInfoMap macs = {{2, {{Ether(5)}, {Ether(6), Ether(7)}}}};
    const std::vector<Client::NodeCapability> capabilities = {{1, 2}, {3, 4}};
    const Client::SystemUpdateProgress update{"v1", "v2", 1, 2, 3, "t3", "t4"};
    const Client::SystemUpdateProgress update2{"w1", "w2", 4, 5, 6, "t5", "t6"};
    // Built through operator[] because the map's value type is filled member by member, not with a
    // braced initializer.
    Client::CustomTopologyScanResultMap scan_results;
    scan_results[1].values = {{2, 3}};
    const Client::CustomTopologyListMap listed = {{1, {Client::CUSTOM_TOPOLOGY_CODE_WIRELESS, 5}}};

    // Each row is, in order: method, scripted reply, call, expected in arguments, and expected
    // result. Rows whose reply is Values("") are operations that return only a code.
    return {
        {"StartScan", MeshReply::Values(""), [](C& c) { return Show(c.StartScan()); }, {}, none},
        {"StopScan", MeshReply::Values(""), [](C& c) { return Show(c.StopScan()); }, {}, none},
        {"GetNodeName", MeshReply::Text("kitchen"), [](C& c) { return Show(c.GetNodeName(7)); }, {"u:7"},
         ok + "s:kitchen"},
        {"SetNodeName", MeshReply::Values(""), [](C& c) { return Show(c.SetNodeName(7, "Küche 2")); },
         {"u:7", "s:Küche 2"}, none},
        {"GetScanResult", MeshReply::Bytes(Encode(SampleScanResult())), [](C& c) { return Show(c.GetScanResult()); },
         {}, ok + Value(SampleScanResult())},
        {"GetMeshSystemStatus", MeshReply::Bytes(Encode(SampleStatus())),
         [](C& c) { return Show(c.GetMeshSystemStatus()); }, {}, ok + Value(SampleStatus())},
        {"RemoveNodes", MeshReply::Values(""), [](C& c) { return Show(c.RemoveNodes({1, 2})); },
         {"ay:" + node_ids_12}, none},
        {"GetSetupNodeProgress", MeshReply::Bytes(Encode(SampleSetupProgress())),
         [](C& c) { return Show(c.GetSetupNodeProgress()); }, {}, ok + Value(SampleSetupProgress())},
        {"StopSetupNode", MeshReply::Values(""), [](C& c) { return Show(c.StopSetupNode()); }, {}, none},
        {"StartSetupNode", MeshReply::Values(""), [setup](C& c) { return Show(c.StartSetupNode(setup)); },
         {"ay:" + EncodeHex(setup)}, none},
        {"NoticeWPSResult", MeshReply::Values(""), [wps](C& c) { return Show(c.NoticeWPSResult(wps)); },
         {"ay:" + EncodeHex(wps)}, none},
        {"WirelessJoinNetwork", MeshReply::Bytes(Encode(SampleJoinReturn())),
         [](C& c) { return Show(c.WirelessJoinNetwork(SampleJoinNetwork())); },
         {"ay:" + EncodeHex(SampleJoinNetwork())},
         ok + Value(SampleJoinReturn())},
        {"EthernetJoinNetwork", MeshReply::Bytes(Encode(SampleJoinReturn())),
         [](C& c) { return Show(c.EthernetJoinNetwork(SampleJoinNetwork())); },
         {"ay:" + EncodeHex(SampleJoinNetwork())},
         ok + Value(SampleJoinReturn())},
        {"NotifyJoinReturnSent", MeshReply::Values(""), [](C& c) { return Show(c.NotifyJoinReturnInfoSent()); }, {},
         none},
        {"RebootNode", MeshReply::Values(""), [](C& c) { return Show(c.RebootNode(5)); }, {"u:5"}, none},
        {"GetDataSystemUtilization", MeshReply::Bytes(Encode(utilization)),
         [](C& c) { return Show(c.GetDataSystemUtilization()); }, {}, ok + Value(utilization)},
        {"GetDataDevices", MeshReply::Bytes(Encode(SampleDevices())), [](C& c) { return Show(c.GetDataDevices()); },
         {}, ok + Value(SampleDevices())},
        {"GetDataNetworkInfo", MeshReply::Bytes(Encode(SampleNetworkInfo())),
         [](C& c) { return Show(c.GetDataNetworkInfo()); }, {}, ok + Value(SampleNetworkInfo())},
        {"GetDataMeshTopology", MeshReply::Bytes(Encode(mesh_topology)),
         [](C& c) { return Show(c.GetDataMeshTopology()); }, {}, ok + Value(mesh_topology)},
        {"GetNodeIds", MeshReply::Bytes(Unhex(node_ids_12)), [](C& c) { return Show(c.GetNodeIds()); }, {},
         ok + "ay:" + node_ids_12},
        {"GetNodeInfos", MeshReply::Bytes(Encode(infos)), [](C& c) { return Show(c.GetNodeInfos()); }, {},
         ok + Value(infos)},
        {"GetRepeaterMacs", MeshReply::Bytes(Encode(macs)), [](C& c) { return Show(c.GetRepeaterMacs()); }, {},
         ok + Value(macs)},
        {"GetRepeaterAccessInfos", MeshReply::Bytes(Encode(SampleAccess())),
         [](C& c) { return Show(c.GetRepeaterAccessInfos()); }, {}, ok + Value(SampleAccess())},
        {"SwitchDebugLogLevel", MeshReply::Values(""), [](C& c) { return Show(c.SwitchDebugLogLevel(true)); },
         {"b:true"}, none},
        {"GetDebugLogLevel", MeshReply::Flag(true), [](C& c) { return Show(c.GetDebugLogLevel()); }, {},
         ok + "b:true"},
        {"GetRegionLock", MeshReply::Flag(true), [](C& c) { return Show(c.GetRegionLock()); }, {}, ok + "b:true"},
        {"GetLedBlinkings", MeshReply::Bytes(Encode(blinkings)), [](C& c) { return Show(c.GetLedBlinkings({})); },
         {"ay:00000000"}, ok + Value(blinkings)},
        {"GetLedConfigs", MeshReply::Bytes(Encode(leds)), [](C& c) { return Show(c.GetLedConfigs({1, 2})); },
         {"ay:" + node_ids_12}, ok + Value(leds)},
        {"SetLedBlinkings", MeshReply::Values(""), [blinkings](C& c) { return Show(c.SetLedBlinkings(blinkings)); },
         {"ay:" + EncodeHex(blinkings)}, none},
        {"SetLedConfigs", MeshReply::Values(""), [leds](C& c) { return Show(c.SetLedConfigs(leds)); },
         {"ay:" + EncodeHex(leds)}, none},
        {"GetIeee1905ToBroadcast", MeshReply::Flag(true), [](C& c) { return Show(c.GetIeee1905ToBroadcast()); }, {},
         ok + "b:true"},
        {"SetIeee1905ToBroadcast", MeshReply::Values(""), [](C& c) { return Show(c.SetIeee1905ToBroadcast(false)); },
         {"b:false"}, none},
        {"Get5GBackhaulSwapped", MeshReply::Flag(true), [](C& c) { return Show(c.Get5GBackhaulSwapped()); }, {},
         ok + "b:true"},
        {"Set5GBackhaulSwapped", MeshReply::Values(""), [](C& c) { return Show(c.Set5GBackhaulSwapped(true)); },
         {"b:true"}, none},
        {"GetNodeCapabilities", MeshReply::Bytes(Encode(capabilities)),
         [](C& c) { return Show(c.GetNodeCapabilities()); }, {}, ok + Value(capabilities)},
        {"PrepareRestore", MeshReply::Values(""), [](C& c) { return Show(c.PrepareRestore()); }, {}, none},
        {"TriggerSynchronize", MeshReply::Values(""), [](C& c) { return Show(c.TriggerSynchronize()); }, {}, none},
        {"UserConfirmWifiAdjust", MeshReply::Values(""), [](C& c) { return Show(c.UserConfirmWifiAdjust()); }, {},
         none},
        // The bare compact JSON text, no archive around it and no NUL after.
        {"BeforeTopologyChange", MeshReply::Values(""), [change](C& c) { return Show(c.BeforeTopologyChange(change)); },
         {"ay:" + Hex(R"({"bridge":"br-lan","vlan":10})")}, none},
        {"AfterTopologyChange", MeshReply::Values(""),
         [](C& c) { return Show(c.AfterTopologyChange(Json::Value(Json::objectValue))); }, {"ay:" + Hex("{}")},
         none},
        {"IgmpSnoopingPreChange", MeshReply::Values(""), [](C& c) { return Show(c.IgmpSnoopingPreChange()); }, {},
         none},
        {"IgmpSnoopingPostChange", MeshReply::Values(""), [](C& c) { return Show(c.IgmpSnoopingPostChange()); }, {},
         none},
        {"StartSystemUpdate", MeshReply::Values(""), [](C& c) { return Show(c.StartSystemUpdate()); }, {}, none},
        {"GetSystemUpdateProgress", MeshReply::Bytes(Encode(update)),
         [](C& c) { return Show(c.GetSystemUpdateProgress()); }, {}, ok + Value(update)},
        {"GetSystemUpdateProgressV2", MeshReply::Bytes(Encode(update2)),
         [](C& c) { return Show(c.GetSystemUpdateProgressV2()); }, {}, ok + Value(update2)},
        {"TriggerBackhaulStatusUpdate", MeshReply::Values(""),
         [](C& c) { return Show(c.TriggerBackhaulStatusUpdate()); }, {}, none},
        {"TriggerCustomTopologyScan", MeshReply::Values(""),
         [](C& c) { return Show(c.TriggerCustomTopologyScan({1, 2})); }, {"ay:" + node_ids_12}, none},
        {"GetCustomTopologyScanResult", MeshReply::Bytes(Encode(scan_results)),
         [](C& c) { return Show(c.GetCustomTopologyScanResult()); }, {}, ok + Value(scan_results)},
        {"ListCustomTopology", MeshReply::Bytes(Encode(listed)), [](C& c) { return Show(c.ListCustomTopology()); },
         {}, ok + Value(listed)},
        {"SetCustomTopologyConfig", MeshReply::Values(""),
         [topology](C& c) { return Show(c.SetCustomTopologyConfig(topology)); }, {"ay:" + EncodeHex(topology)}, none},
    };
}

// The cause nested in a MeshClientException, rethrown into `check`.
template <class Cause>
void ExpectNested(const Ex::MeshClientException& e, const std::function<void(const Cause&)>& check)
{
    // rethrow_if_nested throws the nested exception only when `e` carries one. If it returns
    // normally, nothing was nested and that counts as a failure. The catch order matters: the
    // expected Cause first, then any other standard exception, then anything else.
    try {
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "nothing nested in " << e.what();
    } catch (const Cause& cause) {
        check(cause);
    } catch (const std::exception& other) {
        ADD_FAILURE() << "nested: " << other.what();
    } catch (...) {
        ADD_FAILURE() << "nested: not a standard exception";
    }
}

std::string Tail(const std::string& what)
{
    // Only the first ": " is cut, so "a: b: c" gives "b: c". A message without the separator comes
    // back whole.
    const auto at = what.find(": ");
    return at == std::string::npos ? what : what.substr(at + 2);
}

// The tail the frame gives when the wrapped exception derives from std::exception. The
// non-standard case has its own text, checked in the frame test.
const std::string kUnhandled = "Unhandled exception, underlying exception wrapped in std::nested_exception";

class MeshClientBusTest : public ::testing::Test {
protected:
    // bus_ and daemon_ are members, so they are constructed before SetUp runs. The bus therefore
    // exists when KeepProcessOnBusLoss fetches it and when the proxy is made.
    void SetUp() override
    {
        KeepProcessOnBusLoss();
        client_ = std::make_unique<Dbus::MeshDBusClient>(kService, kPath);
    }
    // Releasing the client here drops its proxy while the daemon double and the bus are still
    // alive. They are destroyed afterwards, in reverse member order.
    void TearDown() override { client_.reset(); }

    // Runs `call`, which must throw MeshClientException named after
    // `operation`, and hands it to `check`.
    void ExpectClientException(const std::string& operation, const std::function<void()>& call,
                               const std::function<void(const Ex::MeshClientException&)>& check)
    {
        // Only MeshClientException is caught. Any other exception escapes and gtest reports it as
        // an unexpected throw, which fails the test as well.
        try {
            call();
            ADD_FAILURE() << operation << " did not throw";
        } catch (const Ex::MeshClientException& e) {
            // rfind with position 0 is a starts-with check. The message must begin with
            // "client/mesh_client:<operation>:".
            EXPECT_EQ(std::string(e.what()).rfind("client/mesh_client:" + operation + ":", 0), 0u) << e.what();
            check(e);
        }
    }

    // Declaration order sets the lifetimes: the bus comes up first and goes down last, and the
    // daemon double lives inside it.
    kest::test::DbusSystemBus bus_{{kest::test::MeshPolicyFile()}};
    kest::test::MeshDaemonDouble daemon_;
    std::unique_ptr<Client::MeshClient> client_;
};

}  // namespace

TEST_F(MeshClientBusTest, EveryOperationSendsItsArgumentsToItsMethodAndDecodesTheReply)
{
    // All replies are scripted before any call. Each case then clears the record, so exactly one
    // call may be seen per operation, and the case proves both the method name and the arguments
    // that were sent.
    const auto cases = OperationCases();
    ASSERT_EQ(cases.size(), 50u) << "one row per method of the interface";
    for (const auto& c : cases) {
        daemon_.Script(c.method, c.reply);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        daemon_.ClearCalls();
        EXPECT_EQ(c.run(*client_), c.result);
        const auto calls = daemon_.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Method(), c.method);
        EXPECT_EQ(Args(calls[0]), c.args);
    }
}

TEST_F(MeshClientBusTest, DaemonErrorsComeBackAsTheirCodesWithEmptyValues)
{
    // Each daemon error code pairs with the client code it must become.
    const std::vector<std::pair<Dbus::MESH_GDBUS_ERROR_CODE, ERROR_CODE>> codes = {
        {Dbus::InternalError, Client::SERVER_INTERNAL_ERROR},
        {Dbus::SetupInProgress, Client::SETUP_IN_PROGRESS},
        {Dbus::RemovalInProgress, Client::REMOVAL_IN_PROGRESS},
        {Dbus::ScanningInProgress, Client::SCANNING_IN_PROGRESS},
        {Dbus::UpgradeInProgress, Client::UPGRADE_IN_PROGRESS},
        {Dbus::CurrentlyUnavailable, Client::CURRENTLY_UNAVAILABLE},
        {Dbus::NodeNotExist, Client::NODE_NOT_EXIST},
        {Dbus::NodeAlreadyExist, Client::NODE_ALREADY_EXIST},
        {Dbus::SetupRejectPlatformIncompatible, Client::SETUP_REJECT_PLATFORM_INCOMPATIBLE},
        {Dbus::SetupRejectCAPNeedUpgrade, Client::SETUP_REJECT_CAP_NEED_UPGRADE},
        // An error reply is a failure whatever its name: "None" must not read
        // as success with an empty value.
        {Dbus::None, Client::UNKNOWN_ERROR},
    };
    for (const auto& [daemon_code, client_code] : codes) {
        SCOPED_TRACE(Dbus::ToSemanticString(daemon_code));
        // These four methods cover the result shapes: a string, a decoded map, a flag, and a code
        // only.
        for (const char* method : {"GetNodeName", "GetNodeInfos", "GetRegionLock", "RebootNode"}) {
            daemon_.Script(method, MeshReply::MeshError(daemon_code));
        }
        const std::string code = Show(client_code);
        // An error leaves the value at its empty default: an empty string, the encoding of an
        // empty map, or false.
        EXPECT_EQ(Show(client_->GetNodeName(1)), code + " s:");
        EXPECT_EQ(Show(client_->GetNodeInfos()), code + " " + Value(Client::NodeInfoMap{}));
        EXPECT_EQ(Show(client_->GetRegionLock()), code + " b:false");
        EXPECT_EQ(Show(client_->RebootNode(1)), code);
    }
    // A failed call leaves nothing behind: the next one is answered normally.
    daemon_.Script("GetNodeName", MeshReply::Text("den"));
    // This checks that an error reply leaves no leftover state in the proxy or the client.
    EXPECT_EQ(Show(client_->GetNodeName(1)), Show(Client::NONE) + " s:den");
}

TEST_F(MeshClientBusTest, OtherFailuresThrowMeshClientExceptionWithTheCauseNested)
{
    struct Case {
        const char* what;
        MeshReply reply;
        std::string cause;  // the nested RuntimeException's message
    };
    // Failures that are not mesh errors. Each must come back wrapped, with a RuntimeException
    // nested whose message contains the given text, matched as a substring.
    const std::vector<Case> cases = {
        {"foreign error", MeshReply::Error("com.example.Failed", "elsewhere"),
         "Unmatched domain error received: [36][elsewhere]"},
        {"mesh-like unknown name", MeshReply::Error("KEST.ZTA.MESH.Bogus", "new"),
         "Unmatched domain error received: [36][new]"},
        {"method not handled", MeshReply::Unhandled(), "DBus bus-related-domain error received"},
        {"reply of another type", MeshReply::Tuple(g_variant_new("(s)", "text")), "Local dbus error received"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        daemon_.Script("GetNodeInfos", c.reply);
        // The call's result is discarded because only the exception matters here.
        ExpectClientException("GetNodeInfos", [&] { client_->GetNodeInfos(); }, [&](const Ex::MeshClientException& e) {
            EXPECT_EQ(Tail(e.what()), kUnhandled);
            ExpectNested<Ex::RuntimeException>(e, [&](const Ex::RuntimeException& cause) {
                EXPECT_NE(std::string(cause.what()).find(c.cause), std::string::npos) << cause.what();
            });
        });
    }

    // A reply archive that ends early, or promises more than it holds.
    for (const std::string& bytes : {std::string(), Unhex("0500"), Unhex("03000000 01000000")}) {
        SCOPED_TRACE(Hex(bytes));
        daemon_.Script("GetNodeIds", MeshReply::Bytes(bytes));
        ExpectClientException("GetNodeIds", [&] { client_->GetNodeIds(); }, [](const Ex::MeshClientException& e) {
            ExpectNested<boost::archive::archive_exception>(e, [](const boost::archive::archive_exception& cause) {
                EXPECT_EQ(cause.code, boost::archive::archive_exception::input_stream_error);
            });
        });
    }

    // Callers that know only the standard families still catch it.
    daemon_.Script("StartScan", MeshReply::Error("com.example.Failed", "x"));
    // These pass only if the exception thrown for a foreign error is catchable as RuntimeException
    // and also as std::runtime_error.
    EXPECT_THROW(client_->StartScan(), Ex::RuntimeException);
    EXPECT_THROW(client_->StartScan(), std::runtime_error);
}

TEST_F(MeshClientBusTest, VanishedServiceFailsOnceThenTheRenewedProxyReachesItAgain)
{
    daemon_.Script("GetRegionLock", MeshReply::Flag(true));
    EXPECT_EQ(Show(client_->GetRegionLock()), Show(Client::NONE) + " b:true");
    // Stopping the double removes the service from the bus while the client and its proxy stay
    // alive.
    daemon_.Stop();
    ExpectClientException("GetRegionLock", [&] { client_->GetRegionLock(); }, [](const Ex::MeshClientException& e) {
        ExpectNested<Ex::RuntimeException>(e, [](const Ex::RuntimeException& cause) {
            // The first call after the loss fails and renews the proxy, and the next call after
            // restart succeeds on the same client_ without rebuilding it.
            EXPECT_EQ(Tail(cause.what()), "Target service does not exist, proxy renewed");
        });
    });
    daemon_.Start();
    daemon_.Script("GetRegionLock", MeshReply::Flag(true));
    EXPECT_EQ(Show(client_->GetRegionLock()), Show(Client::NONE) + " b:true");
}

TEST_F(MeshClientBusTest, NodeIdsUpToTheSignedLimitAreSentLargerOnesRefusedBeforeSending)
{
    struct Operation {
        const char* name;
        const char* method;
        std::function<void(Client::MeshClient&, unsigned int)> call;
    };
    const std::vector<Operation> operations = {
        {"GetNodeName", "GetNodeName", [](Client::MeshClient& c, unsigned id) { c.GetNodeName(id); }},
        {"SetNodeName", "SetNodeName", [](Client::MeshClient& c, unsigned id) { c.SetNodeName(id, "n"); }},
        {"RebootNode", "RebootNode", [](Client::MeshClient& c, unsigned id) { c.RebootNode(id); }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        daemon_.ClearCalls();
        // 0 and 2147483647 are the lowest and highest ids that fit a 32-bit signed int. Both must
        // reach the daemon unchanged.
        op.call(*client_, 0);
        op.call(*client_, 2147483647u);
        const auto sent = daemon_.CallsOf(op.method);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].Uint(0), 0u);
        EXPECT_EQ(sent[1].Uint(0), 2147483647u);

        // One past the signed maximum and the unsigned maximum must both fail inside the client
        // with a nested positive_overflow.
        for (const unsigned int id : {2147483648u, 4294967295u}) {
            ExpectClientException(op.name, [&] { op.call(*client_, id); }, [](const Ex::MeshClientException& e) {
                EXPECT_EQ(Tail(e.what()), kUnhandled);
                ExpectNested<boost::numeric::positive_overflow>(e, [](const boost::numeric::positive_overflow&) {});
            });
        }
        // Calls() counts every method, so 2 means only the two accepted ids reached the daemon for
        // this operation.
        EXPECT_EQ(daemon_.Calls().size(), 2u) << "a refused id sends nothing";
    }
}

TEST_F(MeshClientBusTest, NodeNamesThatCannotTravelUnchangedAreRefusedBeforeSending)
{
    // Each string is refused with InvalidArgumentException nested, before anything is sent.
    const std::vector<std::string> refused = {
        std::string("hall\0way", 8),  // would be cut at the NUL
        "caf\xe9",                    // Latin-1, not UTF-8
        "\xc0\x80",                   // overlong NUL
        "\xed\xa0\x80",               // a UTF-16 surrogate
        "\xff",
    };
    for (const auto& name : refused) {
        SCOPED_TRACE(Hex(name));
        ExpectClientException(
            "SetNodeName", [&] { client_->SetNodeName(1, name); }, [](const Ex::MeshClientException& e) {
                ExpectNested<Ex::InvalidArgumentException>(e, [](const Ex::InvalidArgumentException& cause) {
                    EXPECT_EQ(Tail(cause.what()), "Node name is not valid UTF-8 or holds a NUL byte");
                });
            });
    }
    // No refused name produced a call of any kind.
    EXPECT_TRUE(daemon_.Calls().empty());

    // Accepted names include the empty string, non-ASCII UTF-8 and a long ASCII name. Text(1) is
    // the second argument, so the name must arrive byte for byte.
    for (const std::string& name : {std::string(), std::string("Wohnzimmer ☀"), std::string(200, 'x')}) {
        EXPECT_EQ(client_->SetNodeName(3, name), Client::NONE);
        ASSERT_FALSE(daemon_.CallsOf("SetNodeName").empty());
        EXPECT_EQ(daemon_.CallsOf("SetNodeName").back().Text(1), name);
    }
}

TEST_F(MeshClientBusTest, HyfiMitigationIsAnsweredLocallyEvenWithoutADaemon)
{
    // The second round runs after the daemon has been stopped, so both answers must come from the
    // client itself.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Show(client_->GetHyfiMitigationEnabled()), Show(Client::NONE) + " b:false");
        EXPECT_EQ(client_->SetHyfiMitigationEnabled(true), Client::NONE);
        // The getter still reports false after the setter returned NONE, and no call ever reaches
        // the daemon.
        EXPECT_EQ(Show(client_->GetHyfiMitigationEnabled()), Show(Client::NONE) + " b:false")
            << "the setting is not kept";
        EXPECT_TRUE(daemon_.Calls().empty());
        daemon_.Stop();
    }
}

namespace {

// Another implementation of the client: the frame must wrap whatever its
// implementation throws, standard or not.
class ThrowingClient : public Dbus::MeshDBusClient {
public:
    // Built on the real D-Bus client, so operations it does not override still go over the bus.
    ThrowingClient() : MeshDBusClient(kService, kPath) {}

private:
    // An int does not derive from std::exception, which exercises the frame's catch-all branch.
    Client::ERROR_CODE StartScanImpl() override { throw 42; }
    std::pair<Client::ERROR_CODE, std::string> GetNodeNameImpl(unsigned int) override
    {
        throw std::logic_error("broken implementation");
    }
};

}  // namespace

TEST_F(MeshClientBusTest, TheFrameWrapsStandardAndOtherExceptionsAlike)
{
    // A client made directly, outside the factory, still goes through the same frame around its
    // Impl hooks.
    ThrowingClient client;
    ExpectClientException("StartScan", [&] { client.StartScan(); }, [](const Ex::MeshClientException& e) {
        // A non-standard exception gets its own tail text, and the original int is still
        // recoverable from the nesting.
        EXPECT_EQ(Tail(e.what()), "Unrecognized exception, underlying exception wrapped in std::nested_exception");
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE();
        } catch (int value) {
            EXPECT_EQ(value, 42);
        }
    });
    ExpectClientException("GetNodeName", [&] { client.GetNodeName(1); }, [](const Ex::MeshClientException& e) {
        EXPECT_EQ(Tail(e.what()), kUnhandled);
        ExpectNested<std::logic_error>(
            e, [](const std::logic_error& cause) { EXPECT_STREQ(cause.what(), "broken implementation"); });
    });
    // The operations it does not override still reach the daemon.
    EXPECT_EQ(client.StopScan(), Client::NONE);
    // Exactly one StopScan call shows the unchanged hook forwarded once.
    EXPECT_EQ(daemon_.CallsOf("StopScan").size(), 1u);
}

TEST_F(MeshClientBusTest, TheProcessHasOneClient)
{
    const auto first = Client::MeshClientFactory::GetClient();
    // Getting the client again must return the same object, and its count must go up by exactly
    // one, which shows both pointers share one owner.
    const long count = first.use_count();
    const auto second = Client::MeshClientFactory::GetClient();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(second.use_count(), count + 1);
    // The factory's client is the D-Bus implementation, and it talks to the fixture's daemon on
    // the next lines.
    EXPECT_NE(dynamic_cast<Dbus::MeshDBusClient*>(first.get()), nullptr);

    daemon_.Script("GetNodeName", MeshReply::Text("attic"));
    EXPECT_EQ(Show(second->GetNodeName(2)), Show(Client::NONE) + " s:attic");
}

// No fixture here, so the first GetClient runs before any bus exists.
TEST(MeshClientFactoryTest, AFailedFirstClientIsNotKeptAndTheNextCallTriesAgain)
{
    // No bus yet: making the proxy fails, unwrapped.
    try {
        Client::MeshClientFactory::GetClient();
        ADD_FAILURE() << "a client without a bus";
    } catch (const Ex::MeshClientException& e) {
        ADD_FAILURE() << "wrapped: " << e.what();
    } catch (const Ex::RuntimeException& e) {
        EXPECT_NE(Tail(e.what()).find("Fail to create gdbus proxy object"), std::string::npos) << e.what();
    }

    // Once a bus exists, GetClient must build a working client, so the earlier failure must not
    // have been cached.
    kest::test::DbusSystemBus bus({kest::test::MeshPolicyFile()});
    KeepProcessOnBusLoss();
    {
        kest::test::MeshDaemonDouble daemon;
        // The daemon double is scoped so that it goes down before the bus does.
        const auto client = Client::MeshClientFactory::GetClient();
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->StartScan(), Client::NONE);
        EXPECT_EQ(daemon.CallsOf("StartScan").size(), 1u);
    }
}
