// Every method of the Wi-Fi service called over a real system bus by a plain
// GDBus client: the arguments the manager receives, the reply's bytes, the
// signals and their place before the reply, and the call's log line.
#include <gtest/gtest.h>
#include <syslog.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/syslog_capture.hpp"
#include "utils/wifi_exception.hpp"
#include "wifi_server_test_env.hpp"

namespace {

using namespace kest::test::wifiserver;

// The value is written as four bytes, least significant first, followed by trailing. For example,
// Enum4(2, "\xff") gives 02 00 00 00 ff. It is used where a method takes a bare enumeration.
std::string Enum4(int value, const std::string& trailing = "")
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((static_cast<unsigned>(value) >> (8 * i)) & 0xff);
    return bytes + trailing;
}

template <class T>
std::string Bytes(const T& value)
{
    return ToArchiveBytes(value);
}

// The arguments each method is called with.
namespace in {
NetworkCreateInput CreateInput() { return {"Guest", "guest-ssid", "secret-pass"}; }
std::set<int> IDs() { return {3, 7}; }
std::vector<NetworkSetting> Networks() { return {NetworkSetting{}, NetworkSetting{}}; }
std::map<int, std::string> Names() { return {{1, "a"}, {2, "Home"}}; }
RotatePwdInput Rotate()
{
    RotatePwdInput input{};
    input.id = 2;
    input.radio_frequency = Util::RadioFrequency::Band5GHz;
    return input;
}
WPS_ERConfigInput ERConfig()
{
    WPS_ERConfigInput input{};
    input.ifname = "wlan000";
    input.ssid = "er-ssid";
    return input;
}
std::vector<RadioSetting> Radios() { return {RadioSetting{}, RadioSetting{}}; }
StationSetting Station() { return StationSetting{}; }
WPSInfo Wps()
{
    WPSInfo info{};
    info.network_id = 1;
    info.radio_frequency = Util::RadioFrequency::Band2_4GHz;
    return info;
}
MACFilterProfile Profile() { return MACFilterProfile{}; }
MACFilterGlobal FilterGlobal() { return MACFilterGlobal{}; }
Util::MACAddress Mac() { return Util::MACAddress("02:11:22:33:44:55"); }
MeshInfo Mesh()
{
    MeshInfo info{};
    info.is_role_repeater = true;
    return info;
}
CountryCodeSetting Country()
{
    CountryCodeSetting setting{};
    setting.country_code = CountryCode::DE;
    return setting;
}
WPSSetting WpsSetting() { return WPSSetting{}; }
BackhaulInput Backhaul() { return BackhaulInput{}; }
BackhaulSTAInput BackhaulSTA() { return BackhaulSTAInput{}; }
NetworkActivateInput Activate()
{
    NetworkActivateInput input{};
    input.id = 1;
    input.bridge = "br0";
    return input;
}
}  // namespace in

struct Row {
    std::string method;
    GVariant* args;                    // floating tuple, or null for none
    std::string call;                  // what the manager records
    GVariant* reply;                   // floating tuple expected back
    std::vector<std::string> signals;  // in emission order, all before the reply
};

// These build floating tuples for a row's arguments or expected reply.
GVariant* None() { return g_variant_new("()"); }
GVariant* OneAy(const std::string& bytes) { return g_variant_new("(@ay)", Ay(bytes)); }
GVariant* OneB(bool value) { return g_variant_new("(b)", value); }
GVariant* OneI(int value) { return g_variant_new("(i)", value); }
GVariant* OneS(const std::string& value) { return g_variant_new("(s)", value.c_str()); }

// The result is the text the recording manager is expected to log, e.g. Call("DeleteNetworks",
// in::IDs()) gives "DeleteNetworks(" followed by ArgText of {3, 7} and ")".
template <class T>
std::string Call(const std::string& name, const T& arg)
{
    return name + "(" + ArgText(arg) + ")";
}

// Each call builds fresh floating variants, because a test consumes or sinks them. The row order
// must match DBusWifiServer::MethodNames(), which the first test checks.
std::vector<Row> Catalogue()
{
    using RF = Util::RadioFrequency;
    const std::string net = "OnNetworkChange";
    const std::string radio = "OnRadioChange";
    const std::string station = "OnStationChange";
    const std::string backhaul = "OnBackhaulChange";
    // Rows with two arguments record them joined by a comma. An int log level is recorded as an
    // enumeration ("e3"). BlockMACAddress reaches the manager as OnDeviceBlock and sends two
    // signals.
    return {
        {"GetNetworkCapabilities", nullptr, "GetNetworkCapabilities()", OneAy(Bytes(canned::NetworkCapabilities())), {}},
        {"GetNetworkInterfaces", nullptr, "GetNetworkInterfaces()", OneAy(Bytes(canned::NetworkInterfaces())), {}},
        {"GetNetworks", nullptr, "GetNetworks()", OneAy(Bytes(canned::Networks())), {}},
        {"CreateNetwork", OneAy(Bytes(in::CreateInput())), Call("CreateNetwork", in::CreateInput()),
         OneI(canned::kNewNetworkID), {net}},
        {"DeleteNetworks", OneAy(Bytes(in::IDs())), Call("DeleteNetworks", in::IDs()), None(), {net}},
        {"ModifyNetworks", OneAy(Bytes(in::Networks())), Call("ModifyNetworks", in::Networks()), None(), {net}},
        {"ModifyNetworkNames", OneAy(Bytes(in::Names())), Call("ModifyNetworkNames", in::Names()), None(), {net}},
        {"UpdateSchedule", OneAy(Enum4(1)), "UpdateSchedule(e1)", None(), {net}},
        {"GetScheduleStatus", nullptr, "GetScheduleStatus()", OneAy(Bytes(canned::ScheduleStatuses())), {}},
        {"RotatePassword", OneAy(Bytes(in::Rotate())), Call("RotatePassword", in::Rotate()), None(), {net}},
        {"WPS_ERConfig", OneAy(Bytes(in::ERConfig())), Call("WPS_ERConfig", in::ERConfig()), None(), {}},
        {"IsAllNetworkAPDisabled", nullptr, "IsAllNetworkAPDisabled()", OneB(true), {}},
        {"GetRadioCapabilities", nullptr, "GetRadioCapabilities()", OneAy(Bytes(canned::RadioCapabilities())), {}},
        {"GetRadioStatuses", nullptr, "GetRadioStatuses()", OneAy(Bytes(canned::RadioStatuses())), {}},
        {"GetRadioStatusesSimple", nullptr, "GetRadioStatusesSimple()", OneAy(Bytes(canned::RadioStatusesSimple())),
         {}},
        {"GetRadioIfStatuses", nullptr, "GetRadioIfStatuses()", OneAy(Bytes(canned::RadioIfStatuses())), {}},
        {"GetRadios", nullptr, "GetRadios()", OneAy(Bytes(canned::Radios())), {}},
        {"ModifyRadios", OneAy(Bytes(in::Radios())), Call("ModifyRadios", in::Radios()), None(), {radio}},
        {"GetInterfaceRadioMap", nullptr, "GetInterfaceRadioMap()", OneAy(Bytes(canned::InterfaceRadioMap())), {}},
        {"IsPureDualBandConversionNeeded", nullptr, "IsPureDualBandConversionNeeded()", OneB(false), {}},
        {"GetRadioConversionInfo", nullptr, "GetRadioConversionInfo()", OneAy(Bytes(canned::ConversionInfo())), {}},
        // Bytes after a bare enumeration's four are ignored.
        {"GetScanResults", OneAy(Enum4(static_cast<int>(RF::Band5GHz), "\xff")), "GetScanResults(e2)",
         OneAy(Bytes(canned::ScanResults())), {}},
        {"GetStations", nullptr, "GetStations()", OneAy(Bytes(canned::Stations())), {}},
        {"GetStationStatuses", nullptr, "GetStationStatuses()", OneAy(Bytes(canned::StationStatuses())), {}},
        {"GetStationInterfaces", nullptr, "GetStationInterfaces()", OneAy(Bytes(canned::StationInterfaces())), {}},
        {"ModifyStation", OneAy(Bytes(in::Station())), Call("ModifyStation", in::Station()), None(), {station}},
        {"ReconnectAllSTA", nullptr, "ReconnectAllSTA()", None(), {}},
        {"GetWPSInfo", nullptr, "GetWPSInfo()", OneAy(Bytes(canned::WpsInfo())), {}},
        {"GetWPS_AP_PIN", nullptr, "GetWPS_AP_PIN()", OneAy(Bytes(canned::ApPin())), {}},
        {"RefreshWPS_AP_PIN", nullptr, "RefreshWPS_AP_PIN()", OneAy(Bytes(canned::NewApPin())), {net}},
        {"GetWPSStatuses", nullptr, "GetWPSStatuses()", OneAy(Bytes(canned::WpsStatuses())), {}},
        {"IsWPSEnabled", nullptr, "IsWPSEnabled()", OneB(true), {}},
        {"IsWPS_PBCAvailable", OneAy(Bytes(in::Wps())), Call("IsWPS_PBCAvailable", in::Wps()), OneB(true), {}},
        {"TriggerWPSConnected", OneS("wlan001"), "TriggerWPSConnected('wlan001')", None(), {}},
        {"EnableWPS", OneB(true), "EnableWPS(true)", None(), {net}},
        {"ModifyWPSInfo", OneAy(Bytes(in::Wps())), Call("ModifyWPSInfo", in::Wps()), None(), {net}},
        {"SetWPS_PBC", OneAy(Bytes(in::Wps())), Call("SetWPS_PBC", in::Wps()), None(), {}},
        {"EnableWPS_AP_PIN", OneB(false), "EnableWPS_AP_PIN(false)", None(), {net}},
        {"SetWPSClientPIN", OneS("12345670"), "SetWPSClientPIN('12345670')", None(), {}},
        {"GetMACFilterProfiles", nullptr, "GetMACFilterProfiles()", OneAy(Bytes(canned::Profiles())), {}},
        {"CreateMACFilterProfile", g_variant_new("(@ayb)", Ay(Bytes(in::Profile())), TRUE),
         "CreateMACFilterProfile(" + ArgText(in::Profile()) + ",true)", OneI(canned::kNewProfileID), {net}},
        {"ModifyMACFilterProfile", OneAy(Bytes(in::Profile())), Call("ModifyMACFilterProfile", in::Profile()),
         None(), {net}},
        {"DeleteMACFilterProfiles", OneAy(Bytes(in::IDs())), Call("DeleteMACFilterProfiles", in::IDs()), None(),
         {net}},
        {"GetMACFilterGlobal", nullptr, "GetMACFilterGlobal()", OneAy(Bytes(canned::FilterGlobal())), {}},
        {"SetMACFilterGlobal", OneAy(Bytes(in::FilterGlobal())), Call("SetMACFilterGlobal", in::FilterGlobal()),
         None(), {net}},
        {"BlockMACAddress", OneAy(Bytes(in::Mac())), Call("OnDeviceBlock", in::Mac()), None(),
         {"OnMACAddressBlock", net}},
        {"GetDeviceInfos", nullptr, "GetDeviceInfos()", OneAy(Bytes(canned::DeviceInfos())), {}},
        {"ModifyMeshInfo", OneAy(Bytes(in::Mesh())), Call("ModifyMeshInfo", in::Mesh()), None(), {}},
        {"SwapBackhaulBand", OneB(true), "SwapBackhaulBand(true)", None(), {backhaul}},
        {"IsBackhaulBandSwapped", nullptr, "IsBackhaulBandSwapped()", OneB(true), {}},
        {"SyncWifi",
         g_variant_new("(@ay@ay@ay@ay@ay@ay)", Ay(Bytes(in::Country())), Ay(Bytes(in::Radios())),
                       Ay(Bytes(in::Networks())), Ay(Bytes(in::WpsSetting())), Ay(Bytes(in::FilterGlobal())),
                       Ay(Bytes(std::vector<MACFilterProfile>{in::Profile()}))),
         "SyncWifi(" + ArgText(in::Country()) + "," + ArgText(in::Radios()) + "," + ArgText(in::Networks()) + "," +
             ArgText(in::WpsSetting()) + "," + ArgText(in::FilterGlobal()) + "," +
             ArgText(std::vector<MACFilterProfile>{in::Profile()}) + ")",
         None(),
         {radio, net}},
        {"IsWifiAdjustNeeded", nullptr, "IsWifiAdjustNeeded()", OneB(false), {}},
        {"RestartNetworks", OneB(true), "RestartNetworks(true)", None(), {}},
        {"ModifyLogLevel", OneI(3), "ModifyLogLevel(e3)", None(), {}},
        {"TriggerHardwareButton", nullptr, "TriggerHardwareButton()", None(), {net}},
        {"GetBackhaul", nullptr, "GetBackhaul()", OneAy(Bytes(canned::Backhaul())), {}},
        {"GetBackhaulInterfaces", nullptr, "GetBackhaulInterfaces()", OneAy(Bytes(canned::BackhaulInterfaces())),
         {}},
        {"ModifyBackhaul", g_variant_new("(@ayb)", Ay(Bytes(in::Backhaul())), FALSE),
         "ModifyBackhaul(" + ArgText(in::Backhaul()) + ",false)", None(), {backhaul}},
        {"GetBackhaulSTA", nullptr, "GetBackhaulSTA()", OneAy(Bytes(canned::BackhaulSTA())), {}},
        {"GetBackhaulSTAInterfaces", nullptr, "GetBackhaulSTAInterfaces()",
         OneAy(Bytes(canned::BackhaulSTAInterfaces())), {}},
        {"GetBackhaulSTAStatuses", nullptr, "GetBackhaulSTAStatuses()", OneAy(Bytes(canned::BackhaulSTAStatuses())),
         {}},
        {"ModifyBackhaulSTA", OneAy(Bytes(in::BackhaulSTA())), Call("ModifyBackhaulSTA", in::BackhaulSTA()), None(),
         {backhaul}},
        {"EnableScan", OneAy(Enum4(2)), "EnableScan(e2)", None(), {}},
        {"GetGlobalCapability", nullptr, "GetGlobalCapability()", OneAy(Bytes(canned::Global())), {}},
        {"GetCountryCodeCapability", nullptr, "GetCountryCodeCapability()",
         OneAy(Bytes(canned::CountryCapability())), {}},
        {"GetRemoteCountryCodeCapability", g_variant_new("(s@ay)", "SN42", Ay(Enum4(3))),
         "GetRemoteCountryCodeCapability('SN42',e3)", OneAy(Bytes(canned::RemoteCountryCapability())), {}},
        {"SetCountryCodeSetting", OneAy(Bytes(in::Country())), Call("SetCountryCodeSetting", in::Country()), None(),
         {radio}},
        {"GetCountryCodeSetting", nullptr, "GetCountryCodeSetting()", OneAy(Bytes(canned::Country())), {}},
        {"GetContextForTopo", nullptr, "GetContextForTopo()", OneS(canned::kContext), {}},
        {"SetContextForTopo", OneS("wds"), "SetContextForTopo('wds')", None(), {net}},
        {"GetIDsForTopo", OneS("main"), "GetIDsForTopo('main')", OneAy(Bytes(canned::IDs())), {}},
        {"GetActivatedIDsForTopo", nullptr, "GetActivatedIDsForTopo()", OneAy(Bytes(canned::ActivatedIDs())), {}},
        {"GetInterfacesForTopo", nullptr, "GetInterfacesForTopo()", OneAy(Bytes(canned::TopoInterfaces())), {}},
        {"ActivateForTopo", OneAy(Bytes(in::Activate())), Call("ActivateForTopo", in::Activate()), None(), {}},
        {"DeactivateForTopo", OneI(5), "DeactivateForTopo(5)", None(), {}},
    };
}

// Null, as in a failed reply, prints as "(null)". Otherwise the text is annotated with types and
// the GLib string is freed after copying.
std::string Print(GVariant* value)
{
    if (value == nullptr) return "(null)";
    gchar* text = g_variant_print(value, TRUE);
    std::string out = text;
    g_free(text);
    return out;
}

// This counts the lines naming the method. Each matching line must also carry the server's tag and
// debug level.
int CountCalledLines(const std::vector<kest::test::SyslogCapture::Record>& records, const std::string& method)
{
    const std::string needle = "dbus command [" + method + "] has been called.";
    int count = 0;
    for (const auto& r : records) {
        if (r.message.find(needle) != std::string::npos) {
            EXPECT_EQ(r.message.rfind("dbus/wifi_server", 0), 0u) << r.message;
            EXPECT_EQ(r.level(), LOG_DEBUG) << r.message;
            ++count;
        }
    }
    return count;
}

TEST_F(WifiServerTest, EveryMethodDecodesCallsEmitsThenRepliesWithItsResult)
{
    StartServer();
    BusClient client;
    RecordingManager& manager = server_->Manager();
    kest::test::SyslogCapture syslog;

    std::vector<Row> rows = Catalogue();
    // The catalogue must cover every method the server exports.
    ASSERT_EQ(rows.size(), DBusWifiServer::kMethodCount);
    // The table above follows the catalogue's order.
    std::vector<std::string> names;
    for (const Row& row : rows) names.push_back(row.method);
    EXPECT_EQ(names, DBusWifiServer::MethodNames());

    for (Row& row : rows) {
        SCOPED_TRACE(row.method);
        // Sinking takes ownership of the floating expected reply, so it survives the comparison
        // and is freed below.
        GVariant* expected = g_variant_ref_sink(row.reply);
        manager.ClearCalls();
        client.Take();

        BusClient::Reply reply = client.Call(row.method, row.args);
        ASSERT_NE(reply.value, nullptr) << reply.errorName << ": " << reply.message;
        EXPECT_TRUE(g_variant_equal(reply.value, expected)) << Print(reply.value) << " != " << Print(expected);
        g_variant_unref(expected);

        // A second call that emits nothing: a signal sent after the first
        // reply would land between the two replies.
        BusClient::Reply sync = client.Call("GetContextForTopo");
        ASSERT_NE(sync.value, nullptr);
        std::vector<std::string> expectedLog;
        for (const auto& s : row.signals) expectedLog.push_back("signal " + s);
        expectedLog.push_back("return");
        expectedLog.push_back("return");
        // For example, CreateNetwork expects "signal OnNetworkChange", "return", "return".
        EXPECT_EQ(client.Take(), expectedLog);

        // The manager saw exactly the decoded call and then the sync call.
        EXPECT_EQ(manager.Calls(), (std::vector<std::string>{row.call, "GetContextForTopo()"}));

        const auto messages = syslog.Drain();
        // One line per call; the closing GetContextForTopo call logs too.
        const int expectedLines = (row.method == "WPS_ERConfig" ? 0 : 1) + (row.method == "GetContextForTopo" ? 1 : 0);
        EXPECT_EQ(CountCalledLines(messages, row.method), expectedLines);
    }
    // The blocked address travels in the signal as its archive.
    EXPECT_EQ(client.TakeBlockPayloads(), std::vector<std::string>{Bytes(in::Mac())});
}

// One journal of what the manager was asked and what the bus delivered. The
// recording manager notes each call on the client's log only after a round
// trip that delivers everything the service sent before the call, so a
// signal sent ahead of the change shows ahead of the call. Every method with
// a signal, once accepted and once refused by the manager.
TEST_F(WifiServerTest, SignalsFollowTheChangeAndARefusedCallSendsNone)
{
    StartServer();
    BusClient client;
    RecordingManager& manager = server_->Manager();
    // On each manager call the hook first makes a round trip, which the client logs as "ping", and
    // then notes the call. So anything sent before the change precedes the "call" entry.
    manager.SetCallHook([&](const std::string& call) {
        EXPECT_TRUE(client.Sync());
        client.Note("call " + call);
    });
    // InvalidArgument's code, 1001, under the unmapped name.
    const std::string refusal =
        "error org.gtk.GDBus.UnmappedGError.Quark._g_2ddbus_2derror_2dquark.Code1001";

    int withSignals = 0;
    for (Row& row : Catalogue()) {
        // The arguments are sunk so one variant can be passed twice, accepted and refused. They
        // are released at the end of the row.
        GVariant* args = row.args != nullptr ? g_variant_ref_sink(row.args) : nullptr;
        // The expected reply is not used here, but its floating reference is sunk and dropped so
        // it is not leaked.
        g_variant_unref(g_variant_ref_sink(row.reply));
        if (!row.signals.empty()) {
            SCOPED_TRACE(row.method);
            ++withSignals;
            client.Take();
            manager.FailWith(nullptr);
            BusClient::Reply accepted = client.Call(row.method, args);
            EXPECT_NE(accepted.value, nullptr) << accepted.errorName << ": " << accepted.message;
            // The expected order is round trip, manager call, each signal, then the return.
            std::vector<std::string> expected{"ping", "call " + row.call};
            for (const auto& signal : row.signals) expected.push_back("signal " + signal);
            expected.push_back("return");
            EXPECT_EQ(client.Take(), expected);

            manager.FailWith([] { throw KEST::Wifi::InvalidArgument("refused"); });
            BusClient::Reply refused = client.Call(row.method, args);
            EXPECT_EQ(refused.value, nullptr);
            // A refused call sends no signal between the manager call and the error.
            EXPECT_EQ(client.Take(), (std::vector<std::string>{"ping", "call " + row.call, refusal}));
        }
        if (args != nullptr) g_variant_unref(args);
    }
    manager.FailWith(nullptr);
    manager.SetCallHook(nullptr);
    // Every row the catalogue marks with a signal was tried.
    EXPECT_EQ(withSignals, 24);
}

// The handler table, checked against the rule that makes GDBus's handler
// names and against the interface the bus shows.
std::string HandlerName(const std::string& method)
{
    std::string out = "handle_";
    for (std::size_t i = 0; i < method.size(); ++i) {
        const char c = method[i];
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && i > 0 && !(method[i - 1] >= 'A' && method[i - 1] <= 'Z')) out += '_';
        out += static_cast<char>(upper ? c - 'A' + 'a' : c);
    }
    return out;
}

TEST(WifiServerTable, HandlerNamesFollowGDBusNamingInCatalogueOrder)
{
    const auto names = DBusWifiServer::MethodNames();
    const auto table = DBusWifiServer::MethodTable();
    // Names and table both hold 75 entries, and entry i of one pairs with entry i of the other.
    ASSERT_EQ(table.size(), 75u);
    ASSERT_EQ(names.size(), 75u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].signal_name, HandlerName(names[i]));
        EXPECT_NE(table[i].callback, nullptr);
    }
    EXPECT_EQ(table.front().signal_name, "handle_get_network_capabilities");
    EXPECT_EQ(table.back().signal_name, "handle_deactivate_for_topo");
    // These names contain runs of capitals or underscores, and each must appear exactly once.
    for (const char* name : {"handle_is_all_network_apdisabled", "handle_wps__erconfig", "handle_get_wps__ap__pin",
                             "handle_get_backhaul_stainterfaces"}) {
        EXPECT_EQ(std::count_if(table.begin(), table.end(), [&](const auto& m) { return m.signal_name == name; }), 1)
            << name;
    }
    // Names are unique.
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
}

TEST_F(WifiServerTest, TheBusShowsEveryMethodOfTheTableInItsOrder)
{
    StartServer();
    // The interface is read from live introspection XML rather than from the server's own table.
    const auto r = kest::test::RunProgram({"gdbus", "introspect", "--system", "--dest", kName, "--object-path",
                                           kPath, "--xml"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> shown;
    const std::string start = std::string("<interface name=\"") + kIface + "\">";
    std::size_t at = r.output.find(start);
    ASSERT_NE(at, std::string::npos) << r.output;
    // Scanning stops at the end of this interface so methods of other interfaces are not
    // collected.
    const std::size_t end = r.output.find("</interface>", at);
    while ((at = r.output.find("<method name=\"", at)) != std::string::npos && at < end) {
        // Skips the 14 characters of <method name=" so the substring starts at the name.
        at += 14;
        shown.push_back(r.output.substr(at, r.output.find('"', at) - at));
    }
    EXPECT_EQ(shown, DBusWifiServer::MethodNames());
}

}  // namespace
