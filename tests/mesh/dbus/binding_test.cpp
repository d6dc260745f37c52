// The generated binding of the mesh interface, as the mesh daemon double
// exports it on a private system bus: its introspection against the
// interface table, the C names the library exports, calls through the proxy
// functions, a method without a handler, and the bus policy.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestmesh/dbus/mesh_dbus_codegen.h"
#include "support/dbus_system_bus.hpp"
#include "support/mesh_daemon_double.hpp"
#include "support/process.hpp"

namespace {

using kest::test::MeshReply;

// One row of the expected interface: the D-Bus method name, its in and out arguments as
// comma-joined "name:signature" text in the form ArgsText builds, and the snake_case stem that the
// generated C functions and handle signals are named from.
struct Method {
    const char* name;
    const char* in;   // "name:type,..."
    const char* out;
    // Stems are taken exactly as written, including irregular ones such as notice_wpsresult and
    // get5_gbackhaul_swapped, because symbols and signals are looked up by these strings.
    const char* lower;
};

// The interface in introspection order.
const std::vector<Method> kMethods = {
    {"StartScan", "", "", "start_scan"},
    {"StopScan", "", "", "stop_scan"},
    {"SetNodeName", "nodeId:u,name:s", "", "set_node_name"},
    {"GetNodeName", "nodeId:u", "name:s", "get_node_name"},
    {"GetScanResult", "", "output:ay", "get_scan_result"},
    {"GetMeshSystemStatus", "", "meshSystemStatus:ay", "get_mesh_system_status"},
    {"RemoveNodes", "nodeIDList:ay", "", "remove_nodes"},
    {"GetSetupNodeProgress", "", "nodeStatus:ay", "get_setup_node_progress"},
    {"StopSetupNode", "", "", "stop_setup_node"},
    {"StartSetupNode", "input:ay", "", "start_setup_node"},
    {"NoticeWPSResult", "input:ay", "", "notice_wpsresult"},
    {"WirelessJoinNetwork", "input:ay", "output:ay", "wireless_join_network"},
    {"EthernetJoinNetwork", "input:ay", "output:ay", "ethernet_join_network"},
    {"NotifyJoinReturnSent", "", "", "notify_join_return_sent"},
    {"RebootNode", "nodeId:u", "", "reboot_node"},
    {"GetDataSystemUtilization", "", "systemUtilizationMap:ay", "get_data_system_utilization"},
    {"GetDataDevices", "", "devicesMap:ay", "get_data_devices"},
    {"GetDataNetworkInfo", "", "networkInfoMap:ay", "get_data_network_info"},
    {"GetDataMeshTopology", "", "meshTopologyMap:ay", "get_data_mesh_topology"},
    {"GetNodeIds", "", "nodeIds:ay", "get_node_ids"},
    {"GetNodeInfos", "", "output:ay", "get_node_infos"},
    {"GetRepeaterMacs", "", "macs:ay", "get_repeater_macs"},
    {"GetRepeaterAccessInfos", "", "output:ay", "get_repeater_access_infos"},
    {"BeforeTopologyChange", "input:ay", "", "before_topology_change"},
    {"AfterTopologyChange", "input:ay", "", "after_topology_change"},
    {"IgmpSnoopingPreChange", "", "", "igmp_snooping_pre_change"},
    {"IgmpSnoopingPostChange", "", "", "igmp_snooping_post_change"},
    {"StartSystemUpdate", "", "", "start_system_update"},
    {"GetSystemUpdateProgress", "", "progress:ay", "get_system_update_progress"},
    {"GetSystemUpdateProgressV2", "", "progress:ay", "get_system_update_progress_v2"},
    {"SwitchDebugLogLevel", "input:b", "", "switch_debug_log_level"},
    {"GetDebugLogLevel", "", "output:b", "get_debug_log_level"},
    {"GetRegionLock", "", "enabled:b", "get_region_lock"},
    {"GetLedBlinkings", "nodeIDList:ay", "ledBlinkings:ay", "get_led_blinkings"},
    {"GetLedConfigs", "nodeIDList:ay", "ledConfigs:ay", "get_led_configs"},
    {"SetLedBlinkings", "ledBlinkings:ay", "", "set_led_blinkings"},
    {"SetLedConfigs", "ledConfigs:ay", "", "set_led_configs"},
    {"GetIeee1905ToBroadcast", "", "enabled:b", "get_ieee1905_to_broadcast"},
    {"SetIeee1905ToBroadcast", "enabled:b", "", "set_ieee1905_to_broadcast"},
    {"Get5GBackhaulSwapped", "", "enabled:b", "get5_gbackhaul_swapped"},
    {"Set5GBackhaulSwapped", "enabled:b", "", "set5_gbackhaul_swapped"},
    {"GetNodeCapabilities", "", "nodeCapabilityList:ay", "get_node_capabilities"},
    {"PrepareRestore", "", "", "prepare_restore"},
    {"TriggerSynchronize", "", "", "trigger_synchronize"},
    {"TriggerBackhaulStatusUpdate", "", "", "trigger_backhaul_status_update"},
    {"TriggerCustomTopologyScan", "input:ay", "", "trigger_custom_topology_scan"},
    {"GetCustomTopologyScanResult", "", "output:ay", "get_custom_topology_scan_result"},
    {"ListCustomTopology", "", "output:ay", "list_custom_topology"},
    {"SetCustomTopologyConfig", "input:ay", "", "set_custom_topology_config"},
    {"UserConfirmWifiAdjust", "", "", "user_confirm_wifi_adjust"},
};

// Joins each argument as name:signature with commas between them, so nodeId of type u and name of
// type s give "nodeId:u,name:s". A null array, or one whose first slot is null, gives "", which is
// how rows without arguments are written.
std::string ArgsText(GDBusArgInfo** args)
{
    std::string text;
    for (GDBusArgInfo** a = args; a != nullptr && *a != nullptr; ++a) {
        if (!text.empty()) text += ",";
        text += std::string((*a)->name) + ":" + (*a)->signature;
    }
    return text;
}

// Maps a D-Bus signature to the GType the handle signal should carry for it. u, s and b get their
// plain GTypes; every other signature, which in this table means ay, is expected as a GVariant.
GType SignalParamType(const std::string& dbus_type)
{
    if (dbus_type == "u") return G_TYPE_UINT;
    if (dbus_type == "s") return G_TYPE_STRING;
    if (dbus_type == "b") return G_TYPE_BOOLEAN;
    return G_TYPE_VARIANT;
}

// Turns a snake_case stem into its handle signal name, so get_node_name becomes
// handle-get-node-name.
std::string Hyphens(std::string lower)
{
    for (char& c : lower) {
        if (c == '_') c = '-';
    }
    return "handle-" + lower;
}

// Prefixes the command with setpriv so it runs with real and effective uid and gid 65534 and no
// supplementary groups, which makes the caller something other than root.
std::vector<std::string> AsNobody(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
}

class MeshBindingTest : public ::testing::Test {
protected:
    // g_bus_get_sync hands back the process's shared system-bus connection, so the flag is set on
    // the connection that proxies made for G_BUS_TYPE_SYSTEM also use; the local reference is
    // dropped right after.
    void SetUp() override
    {
        // A test process outlives the bus; keep GDBus from killing it then.
        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        ASSERT_NE(shared, nullptr);
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in void functions.
    // On failure it records the GError message and returns null, so each caller asserts on the
    // result itself.
    gdbusMesh* NewProxy()
    {
        GError* error = nullptr;
        gdbusMesh* proxy = gdbus_mesh_proxy_new_for_bus_sync(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE,
                                                             kest::test::kMeshBusName, kest::test::kMeshObjectPath,
                                                             nullptr, &error);
        EXPECT_NE(proxy, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        return proxy;
    }

    // Members are built in declaration order, so the private bus with the mesh policy file exists
    // before the daemon double is constructed. At teardown the order reverses: the daemon goes
    // first and the bus last.
    kest::test::DbusSystemBus bus_{{kest::test::MeshPolicyFile()}};
    kest::test::MeshDaemonDouble daemon_;
};

}  // namespace

TEST(MeshBindingTypesTest, TypesSignalsAndExportedNamesFollowTheInterface)
{
    // The interface's signals exist once its default vtable is made.
    gpointer vtable = g_type_default_interface_ref(GDBUS_TYPE_MESH);
    EXPECT_STREQ(g_type_name(gdbus_mesh_get_type()), "gdbusMesh");
    EXPECT_STREQ(g_type_name(gdbus_mesh_proxy_get_type()), "gdbusMeshProxy");
    EXPECT_STREQ(g_type_name(gdbus_mesh_skeleton_get_type()), "gdbusMeshSkeleton");
    EXPECT_TRUE(g_type_is_a(gdbus_mesh_proxy_get_type(), G_TYPE_DBUS_PROXY));
    EXPECT_TRUE(g_type_is_a(gdbus_mesh_skeleton_get_type(), G_TYPE_DBUS_INTERFACE_SKELETON));
    // gdbus-codegen's override function returns one less than the first property id once it has
    // installed all properties. So 5 giving 4 means none were installed, which matches the empty
    // property list checked below.
    EXPECT_EQ(gdbus_mesh_override_properties(nullptr, 5), 4u);

    const GDBusInterfaceInfo* info = gdbus_mesh_interface_info();
    EXPECT_STREQ(info->name, "com.kestrova.mesh");
    EXPECT_TRUE(info->properties == nullptr || info->properties[0] == nullptr);

    // For every row, the handle signal must exist and return gboolean. It must take the invocation
    // followed by one parameter per in argument, each with the mapped GType.
    for (const Method& m : kMethods) {
        SCOPED_TRACE(m.name);
        GSignalQuery query{};
        // For an unknown name g_signal_lookup returns 0 and the query leaves signal_id at 0; the
        // next assertion catches that and prints the name it looked up.
        g_signal_query(g_signal_lookup(Hyphens(m.lower).c_str(), GDBUS_TYPE_MESH), &query);
        ASSERT_NE(query.signal_id, 0u) << Hyphens(m.lower);
        EXPECT_EQ(query.return_type, G_TYPE_BOOLEAN);
        // The invocation, then one parameter per in argument.
        const GDBusMethodInfo* method = g_dbus_interface_info_lookup_method(
            const_cast<GDBusInterfaceInfo*>(info), m.name);
        ASSERT_NE(method, nullptr);
        std::size_t n_in = 0;
        for (GDBusArgInfo** a = method->in_args; a && *a; ++a, ++n_in) {
            // Checked before indexing, so a signal with too few parameters fails here instead of
            // reading past param_types.
            ASSERT_LT(n_in + 1, query.n_params);
            // A parameter type may carry the static-scope flag, so it is masked off before
            // comparing, as for the invocation below.
            EXPECT_EQ(query.param_types[n_in + 1] & ~G_SIGNAL_TYPE_STATIC_SCOPE, SignalParamType((*a)->signature));
        }
        // For example, SetNodeName has two in arguments and so needs three parameters.
        EXPECT_EQ(query.n_params, n_in + 1);
        EXPECT_EQ(query.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_DBUS_METHOD_INVOCATION);

        // The library exports every function family of the method.
        for (const std::string suffix : {"", "_finish", "_sync"}) {
            // Each method needs its async call, the _finish and _sync forms, and the server-side
            // complete function.
            const std::string call = "gdbus_mesh_call_" + std::string(m.lower) + suffix;
            // RTLD_DEFAULT searches the process's global symbol scope, so null means nothing
            // loaded exports that name.
            EXPECT_NE(dlsym(RTLD_DEFAULT, call.c_str()), nullptr) << call;
        }
        const std::string complete = "gdbus_mesh_complete_" + std::string(m.lower);
        EXPECT_NE(dlsym(RTLD_DEFAULT, complete.c_str()), nullptr) << complete;
    }
    // The interface's DummySignal appears as dummy-signal. Its emitter and the proxy and skeleton
    // constructors must be exported too.
    EXPECT_NE(g_signal_lookup("dummy-signal", GDBUS_TYPE_MESH), 0u);
    for (const char* name : {"gdbus_mesh_emit_dummy_signal", "gdbus_mesh_skeleton_new", "gdbus_mesh_proxy_new",
                             "gdbus_mesh_proxy_new_finish", "gdbus_mesh_proxy_new_sync", "gdbus_mesh_proxy_new_for_bus",
                             "gdbus_mesh_proxy_new_for_bus_finish", "gdbus_mesh_proxy_new_for_bus_sync"}) {
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
    // Releases the reference taken at the top, which kept the interface's class data, and so its
    // signals, alive during the lookups.
    g_type_default_interface_unref(vtable);
}

TEST_F(MeshBindingTest, IntrospectionOfTheServedObjectMatchesTheInterfaceTable)
{
    // gdbus call prints the reply as GVariant text, so the XML arrives inside a quoted one-element
    // tuple, with newlines and quotes escaped.
    auto r = kest::test::RunProgram({"gdbus", "call", "--system", "--dest", kest::test::kMeshBusName,
                                     "--object-path", kest::test::kMeshObjectPath, "--method",
                                     "org.freedesktop.DBus.Introspectable.Introspect"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // ('<xml...>',): unquote the one string of the reply.
    const auto begin = r.output.find('<');
    // Taking everything from the first '<' to the last '>' drops the tuple's parenthesis, quote
    // marks and trailing comma.
    const auto end = r.output.rfind('>');
    ASSERT_NE(begin, std::string::npos);
    std::string xml = r.output.substr(begin, end - begin + 1);
    // Each search resumes at the replaced character, which is never a backslash, so each escape is
    // undone once.
    for (std::size_t at = 0; (at = xml.find("\\n", at)) != std::string::npos;) xml.replace(at, 2, "\n");
    for (std::size_t at = 0; (at = xml.find("\\'", at)) != std::string::npos;) xml.replace(at, 2, "'");

    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    ASSERT_NE(node, nullptr) << error->message;
    // Frees the parsed node on every exit, including a failed assertion that returns early.
    std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> hold(node, &g_dbus_node_info_unref);
    GDBusInterfaceInfo* iface = g_dbus_node_info_lookup_interface(node, "com.kestrova.mesh");
    ASSERT_NE(iface, nullptr) << xml;

    std::vector<std::string> served;
    for (GDBusMethodInfo** m = iface->methods; m && *m; ++m) served.push_back((*m)->name);
    // The count is asserted first so the index loop stays inside both the served list and the
    // table.
    ASSERT_EQ(served.size(), kMethods.size());
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        SCOPED_TRACE(kMethods[i].name);
        // Order counts: the table lists the interface in introspection order, so a moved or
        // renamed method fails at its own index.
        EXPECT_EQ(served[i], kMethods[i].name);
        // ArgsText renders the served arguments in the table's own text form, so names, types and
        // order are all compared at once.
        EXPECT_EQ(ArgsText(iface->methods[i]->in_args), kMethods[i].in);
        EXPECT_EQ(ArgsText(iface->methods[i]->out_args), kMethods[i].out);
    }
    // The interface must have exactly one signal, DummySignal, which takes no arguments, and it
    // must have no properties.
    ASSERT_TRUE(iface->signals && iface->signals[0]);
    EXPECT_STREQ(iface->signals[0]->name, "DummySignal");
    EXPECT_TRUE(iface->signals[0]->args == nullptr || iface->signals[0]->args[0] == nullptr);
    EXPECT_EQ(iface->signals[1], nullptr);
    EXPECT_TRUE(iface->properties == nullptr || iface->properties[0] == nullptr);
}

TEST_F(MeshBindingTest, ProxyCallsCarryTheirArgumentsAndReplies)
{
    gdbusMesh* proxy = NewProxy();
    ASSERT_NE(proxy, nullptr);
    // The double is scripted to answer GetNodeName with a string, which arrives in the name out
    // value.
    daemon_.Script("GetNodeName", MeshReply::Text("kitchen"));
    gchar* name = nullptr;
    GError* error = nullptr;
    // Node id 7 goes out as the only in argument; the recorded call then shows signature (u) and
    // the value 7.
    ASSERT_TRUE(gdbus_mesh_call_get_node_name_sync(proxy, 7, &name, nullptr, &error)) << error->message;
    EXPECT_STREQ(name, "kitchen");
    g_free(name);
    // The size check comes first so the two indexed reads below are in range.
    ASSERT_EQ(daemon_.CallsOf("GetNodeName").size(), 1u);
    EXPECT_EQ(daemon_.CallsOf("GetNodeName")[0].Signature(), "(u)");
    EXPECT_EQ(daemon_.CallsOf("GetNodeName")[0].Uint(0), 7u);

    // A byte array with zero bytes travels whole, both ways; the floating
    // argument is consumed by the call.
    const std::string bytes("\0\1\0\0\xff", 5);
    // The scripted reply also begins with zero bytes, so a reply cut at its first zero would fail
    // the comparison below.
    daemon_.Script("GetLedBlinkings", MeshReply::Bytes(std::string("\0\0\x02", 3)));
    GVariant* reply = nullptr;
    // The element size of 1 matches G_VARIANT_TYPE_BYTE, so all five bytes of the string, zeros
    // included, go into the array.
    ASSERT_TRUE(gdbus_mesh_call_get_led_blinkings_sync(
        proxy, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1), &reply, nullptr,
        &error));
    EXPECT_EQ(daemon_.CallsOf("GetLedBlinkings").at(0).Bytes(0), bytes);
    gsize n = 0;
    // n receives the element count, 3 here, and the comparison uses it instead of a terminator, so
    // embedded zeros count.
    const void* data = g_variant_get_fixed_array(reply, &n, 1);
    EXPECT_EQ(std::string(static_cast<const char*>(data), n), std::string("\0\0\x02", 3));
    // The reply out value belongs to the caller.
    g_variant_unref(reply);

    // The method name of the notification differs from the client's name.
    ASSERT_TRUE(gdbus_mesh_call_notify_join_return_sent_sync(proxy, nullptr, &error));
    EXPECT_EQ(daemon_.CallsOf("NotifyJoinReturnSent").size(), 1u);

    // A reply of another signature fails the call and writes no out value.
    daemon_.Script("StartScan", MeshReply::Tuple(g_variant_new("(u)", 1u)));
    // StartScan's reply carries no values, so the scripted (u) reply makes the call fail with
    // G_IO_ERROR_INVALID_ARGUMENT instead of being read.
    EXPECT_FALSE(gdbus_mesh_call_start_scan_sync(proxy, nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT)) << error->message;
    g_clear_error(&error);
    // 77 is a sentinel that a successful call would not leave. Seeing it unchanged after the
    // failed call shows the out pointer was not written.
    gboolean flag = 77;
    daemon_.Script("GetRegionLock", MeshReply::Tuple(g_variant_new("(s)", "x")));
    EXPECT_FALSE(gdbus_mesh_call_get_region_lock_sync(proxy, &flag, nullptr, &error));
    EXPECT_EQ(flag, 77);
    g_clear_error(&error);
    // Releases the proxy that NewProxy returned.
    g_object_unref(proxy);
}

TEST_F(MeshBindingTest, MethodWithoutHandlerIsAnsweredUnknownMethod)
{
    gdbusMesh* proxy = NewProxy();
    ASSERT_NE(proxy, nullptr);
    // With no handler for RebootNode, the call is answered with the UnknownMethod error checked
    // below rather than by the double's script.
    daemon_.Script("RebootNode", MeshReply::Unhandled());
    GError* error = nullptr;
    // Node id 3 is still sent; only the error domain, the code and the message text are checked.
    EXPECT_FALSE(gdbus_mesh_call_reboot_node_sync(proxy, 3, nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD));
    EXPECT_NE(std::string(error->message).find("Method RebootNode is not implemented on interface com.kestrova.mesh"),
              std::string::npos)
        << error->message;
    g_clear_error(&error);
    g_object_unref(proxy);
}

TEST_F(MeshBindingTest, OnlyRootMayCallOrOwnTheService)
{
    // The caller runs as uid 65534. The refusal shows as a non-zero exit with AccessDenied in
    // gdbus's output, and the double records no call at all.
    auto r = kest::test::RunProgram(AsNobody({"gdbus", "call", "--system", "--dest", kest::test::kMeshBusName,
                                              "--object-path", kest::test::kMeshObjectPath, "--method",
                                              "com.kestrova.mesh.StartScan"}));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("AccessDenied"), std::string::npos) << r.output;
    EXPECT_TRUE(daemon_.Calls().empty());

    // The script asks the bus for the mesh name and prints either "owned" or the error message. It
    // catches the error itself, so the outcome is read from the output, not the exit code.
    const std::string own =
        "from gi.repository import Gio, GLib\n"
        "c = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)\n"
        "try:\n"
        "    c.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',\n"
        "                GLib.Variant('(su)', ('com.kestrova.mesh', 4)), None, 0, 3000, None)\n"
        "    print('owned')\n"
        "except GLib.Error as e:\n"
        "    print(e.message)\n";
    // Stopping the double first frees the name, so a refusal can only come from the bus policy and
    // not from the name already being taken.
    daemon_.Stop();
    r = kest::test::RunProgram(AsNobody({"/usr/bin/python3", "-c", own}));
    EXPECT_NE(r.output.find("AccessDenied"), std::string::npos) << r.output;
}
