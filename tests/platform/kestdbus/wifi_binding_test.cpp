// The generated binding of the Wi-Fi interface: the 75 methods with their
// handler signals and argument types, the 5 signals, and byte arrays that are
// handed over as GVariant so that archives are not cut at a zero byte.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kestdbus/gdbus_wifi.h"

namespace {

// One row of the expected catalogue: the D-Bus method name, the GObject signal its handler is
// connected to, and the joined signatures of its in- and out-arguments, with "" for none.
struct Method {
    const char* name;
    const char* handler;
    const char* in;
    const char* out;
};

// The catalogue in handler-table order.
const std::vector<Method> kMethods = {
    {"GetNetworkCapabilities", "handle_get_network_capabilities", "", "ay"},
    {"GetNetworkInterfaces", "handle_get_network_interfaces", "", "ay"},
    {"GetNetworks", "handle_get_networks", "", "ay"},
    {"CreateNetwork", "handle_create_network", "ay", "i"},
    {"DeleteNetworks", "handle_delete_networks", "ay", ""},
    {"ModifyNetworks", "handle_modify_networks", "ay", ""},
    {"ModifyNetworkNames", "handle_modify_network_names", "ay", ""},
    {"UpdateSchedule", "handle_update_schedule", "ay", ""},
    {"GetScheduleStatus", "handle_get_schedule_status", "", "ay"},
    {"RotatePassword", "handle_rotate_password", "ay", ""},
    {"WPS_ERConfig", "handle_wps__erconfig", "ay", ""},
    {"IsAllNetworkAPDisabled", "handle_is_all_network_apdisabled", "", "b"},
    {"GetRadioCapabilities", "handle_get_radio_capabilities", "", "ay"},
    {"GetRadioStatuses", "handle_get_radio_statuses", "", "ay"},
    {"GetRadioStatusesSimple", "handle_get_radio_statuses_simple", "", "ay"},
    {"GetRadioIfStatuses", "handle_get_radio_if_statuses", "", "ay"},
    {"GetRadios", "handle_get_radios", "", "ay"},
    {"ModifyRadios", "handle_modify_radios", "ay", ""},
    {"GetInterfaceRadioMap", "handle_get_interface_radio_map", "", "ay"},
    {"IsPureDualBandConversionNeeded", "handle_is_pure_dual_band_conversion_needed", "", "b"},
    {"GetRadioConversionInfo", "handle_get_radio_conversion_info", "", "ay"},
    {"GetScanResults", "handle_get_scan_results", "ay", "ay"},
    {"GetStations", "handle_get_stations", "", "ay"},
    {"GetStationStatuses", "handle_get_station_statuses", "", "ay"},
    {"GetStationInterfaces", "handle_get_station_interfaces", "", "ay"},
    {"ModifyStation", "handle_modify_station", "ay", ""},
    {"ReconnectAllSTA", "handle_reconnect_all_sta", "", ""},
    {"GetWPSInfo", "handle_get_wpsinfo", "", "ay"},
    {"GetWPS_AP_PIN", "handle_get_wps__ap__pin", "", "ay"},
    {"RefreshWPS_AP_PIN", "handle_refresh_wps__ap__pin", "", "ay"},
    {"GetWPSStatuses", "handle_get_wpsstatuses", "", "ay"},
    {"IsWPSEnabled", "handle_is_wpsenabled", "", "b"},
    {"IsWPS_PBCAvailable", "handle_is_wps__pbcavailable", "ay", "b"},
    {"TriggerWPSConnected", "handle_trigger_wpsconnected", "s", ""},
    {"EnableWPS", "handle_enable_wps", "b", ""},
    {"ModifyWPSInfo", "handle_modify_wpsinfo", "ay", ""},
    {"SetWPS_PBC", "handle_set_wps__pbc", "ay", ""},
    {"EnableWPS_AP_PIN", "handle_enable_wps__ap__pin", "b", ""},
    {"SetWPSClientPIN", "handle_set_wpsclient_pin", "s", ""},
    {"GetMACFilterProfiles", "handle_get_macfilter_profiles", "", "ay"},
    {"CreateMACFilterProfile", "handle_create_macfilter_profile", "ayb", "i"},
    {"ModifyMACFilterProfile", "handle_modify_macfilter_profile", "ay", ""},
    {"DeleteMACFilterProfiles", "handle_delete_macfilter_profiles", "ay", ""},
    {"GetMACFilterGlobal", "handle_get_macfilter_global", "", "ay"},
    {"SetMACFilterGlobal", "handle_set_macfilter_global", "ay", ""},
    {"BlockMACAddress", "handle_block_macaddress", "ay", ""},
    {"GetDeviceInfos", "handle_get_device_infos", "", "ay"},
    {"ModifyMeshInfo", "handle_modify_mesh_info", "ay", ""},
    {"SwapBackhaulBand", "handle_swap_backhaul_band", "b", ""},
    {"IsBackhaulBandSwapped", "handle_is_backhaul_band_swapped", "", "b"},
    {"SyncWifi", "handle_sync_wifi", "ayayayayayay", ""},
    {"IsWifiAdjustNeeded", "handle_is_wifi_adjust_needed", "", "b"},
    {"RestartNetworks", "handle_restart_networks", "b", ""},
    {"ModifyLogLevel", "handle_modify_log_level", "i", ""},
    {"TriggerHardwareButton", "handle_trigger_hardware_button", "", ""},
    {"GetBackhaul", "handle_get_backhaul", "", "ay"},
    {"GetBackhaulInterfaces", "handle_get_backhaul_interfaces", "", "ay"},
    {"ModifyBackhaul", "handle_modify_backhaul", "ayb", ""},
    {"GetBackhaulSTA", "handle_get_backhaul_sta", "", "ay"},
    {"GetBackhaulSTAInterfaces", "handle_get_backhaul_stainterfaces", "", "ay"},
    {"GetBackhaulSTAStatuses", "handle_get_backhaul_stastatuses", "", "ay"},
    {"ModifyBackhaulSTA", "handle_modify_backhaul_sta", "ay", ""},
    {"EnableScan", "handle_enable_scan", "ay", ""},
    {"GetGlobalCapability", "handle_get_global_capability", "", "ay"},
    {"GetCountryCodeCapability", "handle_get_country_code_capability", "", "ay"},
    {"GetRemoteCountryCodeCapability", "handle_get_remote_country_code_capability", "say", "ay"},
    {"SetCountryCodeSetting", "handle_set_country_code_setting", "ay", ""},
    {"GetCountryCodeSetting", "handle_get_country_code_setting", "", "ay"},
    {"GetContextForTopo", "handle_get_context_for_topo", "", "s"},
    {"SetContextForTopo", "handle_set_context_for_topo", "s", ""},
    {"GetIDsForTopo", "handle_get_ids_for_topo", "s", "ay"},
    {"GetActivatedIDsForTopo", "handle_get_activated_ids_for_topo", "", "ay"},
    {"GetInterfacesForTopo", "handle_get_interfaces_for_topo", "", "ay"},
    {"ActivateForTopo", "handle_activate_for_topo", "ay", ""},
    {"DeactivateForTopo", "handle_deactivate_for_topo", "i", ""},
};

// Joins the type signatures of a null-terminated argument array; for example,
// CreateMACFilterProfile's in-arguments give "ayb", and a null array gives "".
std::string Signature(GDBusArgInfo** args) {
    std::string s;
    for (; args != nullptr && *args != nullptr; ++args) s += (*args)->signature;
    return s;
}

// Every "ay" argument must be handed to the handler as a GVariant (the
// ForceGVariant annotation); a plain "ay" would arrive as a C string and be cut
// at its first zero byte.
void ExpectInArgsForced(GDBusArgInfo** args, const char* handler, GType type) {
    // An id of 0 means the skeleton type has no such handler signal, and the assertion stops this
    // method's check at once.
    guint id = g_signal_lookup(handler, type);
    ASSERT_NE(id, 0u) << handler;
    GSignalQuery q;
    // The query lists the signal's parameter types without the emitting object, so index 0 is the
    // invocation and in-arguments start at 1.
    g_signal_query(id, &q);
    // Parameters: the invocation, then the in-arguments.
    guint i = 1;
    // i moves along with the argument list, and the assertion stops before param_types is read
    // past n_params when the signal has fewer parameters than declared in-arguments.
    for (; args != nullptr && *args != nullptr; ++args, ++i) {
        ASSERT_LT(i, q.n_params) << handler;
        if (std::string((*args)->signature) == "ay") {
            // A parameter type may carry the static-scope flag, so the flag is masked off before
            // comparing with G_TYPE_VARIANT.
            EXPECT_EQ(q.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_VARIANT) << handler << " " << (*args)->name;
        }
    }
}

}  // namespace

// Checks the interface description against kMethods: the same count of 75, and for each name its
// signatures, GVariant byte-array parameters and an existing handler signal.
TEST(WifiBinding, EveryMethodHasItsArgumentsAndHandlerSignal) {
    GDBusInterfaceInfo* info = gdbus_wifi_interface_info();
    ASSERT_STREQ(info->name, "com.kestrova.wifi.Wifi");
    std::size_t count = 0;
    // The methods array ends with a null pointer; with the lookups by name below, matching counts
    // tie the catalogue to the interface.
    for (GDBusMethodInfo** m = info->methods; *m != nullptr; ++m) ++count;
    EXPECT_EQ(count, 75u);
    EXPECT_EQ(kMethods.size(), 75u);

    // An instance of the skeleton is made so that its GType can be used for signal lookups; it is
    // released after the loop.
    GdbusWifi* skeleton = gdbus_wifi_skeleton_new();
    for (const auto& expected : kMethods) {
        SCOPED_TRACE(expected.name);
        // Failing here ends the test at the first catalogue name the interface does not declare,
        // and SCOPED_TRACE names that method.
        GDBusMethodInfo* m = g_dbus_interface_info_lookup_method(info, expected.name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Signature(m->in_args), expected.in);
        EXPECT_EQ(Signature(m->out_args), expected.out);
        ExpectInArgsForced(m->in_args, expected.handler, G_OBJECT_TYPE(skeleton));
        guint id = 0;
        GQuark detail = 0;
        // The handler string must parse as a signal name on the skeleton's type.
        EXPECT_TRUE(g_signal_parse_name(expected.handler, G_OBJECT_TYPE(skeleton), &id, &detail, FALSE));
    }
    g_object_unref(skeleton);
}

// Signal names go into a set, so the order in the interface info does not matter.
TEST(WifiBinding, FiveSignalsTheLastCarryingAnArchive) {
    GDBusInterfaceInfo* info = gdbus_wifi_interface_info();
    std::set<std::string> names;
    for (GDBusSignalInfo** s = info->signals; *s != nullptr; ++s) {
        names.insert((*s)->name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"OnNetworkChange", "OnRadioChange", "OnStationChange",
                                            "OnBackhaulChange", "OnMACAddressBlock"}));
    // OnMACAddressBlock carries one byte array; OnNetworkChange carries none.
    EXPECT_EQ(Signature(g_dbus_interface_info_lookup_signal(info, "OnMACAddressBlock")->args), "ay");
    EXPECT_EQ(Signature(g_dbus_interface_info_lookup_signal(info, "OnNetworkChange")->args), "");
    GdbusWifi* skeleton = gdbus_wifi_skeleton_new();
    GSignalQuery q;
    // On the GObject side the signal has the hyphenated name, and its single parameter must be a
    // GVariant so that the byte array keeps its zero bytes.
    g_signal_query(g_signal_lookup("on-macaddress-block", G_OBJECT_TYPE(skeleton)), &q);
    // q was filled by the query above, so releasing the skeleton before the checks leaves them
    // unaffected.
    g_object_unref(skeleton);
    ASSERT_EQ(q.n_params, 1u);
    EXPECT_EQ(q.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_VARIANT);
}

// The generated C names that the Wi-Fi server is written against.
TEST(WifiBinding, GeneratedNamesExist) {
    // Storing each address in a pointer of exact type makes the build fail if a generated name is
    // missing or its parameters differ; the runtime checks below only confirm that the addresses
    // are non-null.
    void (*emit_none[])(GdbusWifi*) = {&gdbus_wifi_emit_on_network_change, &gdbus_wifi_emit_on_radio_change,
                                       &gdbus_wifi_emit_on_station_change, &gdbus_wifi_emit_on_backhaul_change};
    void (*emit_block)(GdbusWifi*, GVariant*) = &gdbus_wifi_emit_on_macaddress_block;
    // Byte-array results, the PIN getter's included, are completed with a GVariant.
    void (*complete_ay)(GdbusWifi*, GDBusMethodInvocation*, GVariant*) = &gdbus_wifi_complete_get_networks;
    void (*complete_pin)(GdbusWifi*, GDBusMethodInvocation*, GVariant*) = &gdbus_wifi_complete_get_wps__ap__pin;
    // Boolean, integer and string results are completed with plain C values.
    void (*complete_b)(GdbusWifi*, GDBusMethodInvocation*, gboolean) = &gdbus_wifi_complete_is_all_network_apdisabled;
    void (*complete_i)(GdbusWifi*, GDBusMethodInvocation*, gint) = &gdbus_wifi_complete_create_network;
    void (*complete_s)(GdbusWifi*, GDBusMethodInvocation*, const gchar*) = &gdbus_wifi_complete_get_context_for_topo;
    // A method without out-arguments completes with the invocation alone.
    void (*complete_none)(GdbusWifi*, GDBusMethodInvocation*) = &gdbus_wifi_complete_wps__erconfig;
    // Only the first of the four signal emitters is checked at run time; the initializer's types
    // cover the other three.
    EXPECT_NE(emit_none[0], nullptr);
    EXPECT_NE(emit_block, nullptr);
    EXPECT_NE(complete_ay, nullptr);
    EXPECT_NE(complete_pin, nullptr);
    EXPECT_NE(complete_b, nullptr);
    EXPECT_NE(complete_i, nullptr);
    EXPECT_NE(complete_s, nullptr);
    EXPECT_NE(complete_none, nullptr);
}
