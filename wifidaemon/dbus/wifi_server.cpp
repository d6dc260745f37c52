/*
 * Serves the Wi-Fi daemon's D-Bus interface on the system bus. A catalogue pairs each method name
 * with a skeleton handler signal and a generated Callback, which converts the arguments, calls the
 * matching DBusWifiServer method, and completes or fails the invocation. The catalogue goes to the
 * DbusServer base at construction. Once the bus name is acquired, the server announces readiness,
 * starts a netlink receiver that feeds driver events to the manager, and, if the clock is
 * unsynchronised, registers a callback that re-applies schedules. A shared Liveness record lets
 * that callback outlive the server.
 */
#include "dbus/wifi_server.hpp"

#include <net/if.h>
#include <syslog.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "kest/src_path.hpp"
#include "kestdbus/gdbus_wifi.h"
#include "misc/netlink_receiver.hpp"
#include "misc/ntp_helper.hpp"
#include "utils/exec.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

// Shared through shared_ptr by the server and the clock callback. server points at this object
// until StopBackgroundWork nulls it, and mutex guards both the pointer and the callback's use of
// it.
struct DBusWifiServer::Liveness {
    std::mutex mutex;
    DBusWifiServer* server = nullptr;
};

namespace {

// A method name as a template argument, so that each callback knows the name
// its failures are reported under.
template <std::size_t N>
struct MethodName {
    // Holds a copy of the literal including its terminating null, so text is a usable C string.
    // Being a literal type with only public members, the struct can serve as a template argument.
    char text[N]{};
    constexpr MethodName(const char (&name)[N])
    {
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
};

// How an in-argument of a server method arrives from the generated skeleton.
template <class T>
struct InArg;
template <>
struct InArg<GVariant*> {
    using CType = GVariant*;
    static GVariant* Convert(GVariant* value) { return value; }
};
template <>
struct InArg<const std::string&> {
    using CType = const gchar*;
    // A null pointer becomes the empty string, since constructing std::string from nullptr is not
    // allowed.
    static std::string Convert(const gchar* value) { return value != nullptr ? value : ""; }
};
template <>
struct InArg<bool> {
    using CType = gboolean;
    // Any non-zero gboolean counts as true, not only TRUE.
    static bool Convert(gboolean value) { return value != FALSE; }
};
template <>
struct InArg<int> {
    using CType = gint;
    static int Convert(gint value) { return value; }
};

// Tells the base class about a failure. Its hook must not stop the reply, so
// whatever it throws is dropped here.
template <class Error>
void ReportError(const DBusWifiServer& server, const Error& error, const char* method) noexcept
{
    // The function is noexcept, so anything escaping it would terminate the process; the catch-all
    // prevents that.
    try {
        server.OnMethodCallbackError(error, method);
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to report the error of dbus method [%s].", KEST_SRC, __LINE__, method);
    }
}

// Declared only; the partial specialisation below matches when Method is a DBusWifiServer
// member-function pointer and deduces its return type R and argument types A.
template <auto Method, auto Complete, MethodName Name>
struct Callback;

// The handler of one D-Bus method: converts the in-arguments, runs the server
// method, completes the invocation with its result, or answers with the error
// the method threw. Answers exactly once and returns TRUE either way.
template <class R, class... A, R (DBusWifiServer::*Method)(A...), auto Complete, MethodName Name>
struct Callback<Method, Complete, Name> {
    // The parameter list mirrors the skeleton's handle signal: object, invocation, one C value per
    // in-argument, then the user data, which is taken to be the server.
    static gboolean Run(GdbusWifi* object, GDBusMethodInvocation* invocation, typename InArg<A>::CType... in,
                        gpointer self)
    {
        auto* server = static_cast<DBusWifiServer*>(self);
        try {
            // The method's return type picks the branch at compile time. A method that throws
            // never reaches Complete, so the catch clauses below give the only answer.
            if constexpr (std::is_void_v<R>) {
                (server->*Method)(InArg<A>::Convert(in)...);
                Complete(object, invocation);
            } else if constexpr (std::is_same_v<R, bool>) {
                // A bool result is narrowed to TRUE or FALSE for the gboolean out-argument.
                const gboolean result = (server->*Method)(InArg<A>::Convert(in)...) ? TRUE : FALSE;
                Complete(object, invocation, result);
            } else if constexpr (std::is_same_v<R, int>) {
                const gint result = (server->*Method)(InArg<A>::Convert(in)...);
                Complete(object, invocation, result);
            } else if constexpr (std::is_same_v<R, std::string>) {
                const std::string result = (server->*Method)(InArg<A>::Convert(in)...);
                // c_str stays valid through Complete because result lives until the end of this
                // branch.
                Complete(object, invocation, result.c_str());
            } else {
                static_assert(std::is_same_v<R, ArchiveReply>, "unsupported result type");
                // ref_sink makes the reply value owned here, so it survives Complete however
                // Complete treats it; the unref below then releases it.
                GVariant* value =
                    g_variant_ref_sink(ReplyToVariant((server->*Method)(InArg<A>::Convert(in)...)));
                Complete(object, invocation, value);
                g_variant_unref(value);
            }
        } catch (const kest::dbus::DbusError& e) {
            ReportError(*server, e, Name.text);
            // The method's own error code, shifted by kErrorCodeOffset, becomes the D-Bus error
            // code. This clause precedes the std::exception one so such errors keep their code.
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  e.code().value() + DBusWifiServer::kErrorCodeOffset, "%s", e.what());
        } catch (const std::exception& e) {
            ReportError(*server, e, Name.text);
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s", e.what());
        } catch (...) {
            // A non-standard exception carries no message, so a fixed one is both reported and
            // returned.
            const std::runtime_error unknown("unknown error");
            ReportError(*server, unknown, Name.text);
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s",
                                                  unknown.what());
        }
        // TRUE tells GDBus the invocation was handled, since one of the branches above has
        // answered it.
        return TRUE;
    }
};

// method is the D-Bus method name; signal is the skeleton signal the callback gets connected to.
struct TableEntry {
    const char* method;
    const char* signal;
    GCallback callback;
};

template <MethodName Name, auto Method, auto Complete>
TableEntry Entry(const char* signal)
{
    // Each entry instantiates its own Callback, so the handler knows its method, completion
    // function and name at compile time.
    return {Name.text, signal, G_CALLBACK((&Callback<Method, Complete, Name>::Run))};
}

using S = DBusWifiServer;

// The catalogue, in the order the handlers are connected.
const std::vector<TableEntry>& Catalogue()
{
    // A function-local static, built once on first use and shared by MethodTable and MethodNames,
    // so both list the entries in the same order.
    static const std::vector<TableEntry> table = {
        Entry<"GetNetworkCapabilities", &S::GetNetworkCapabilitiesReply, &gdbus_wifi_complete_get_network_capabilities>(
            "handle_get_network_capabilities"),
        Entry<"GetNetworkInterfaces", &S::GetNetworkInterfacesReply, &gdbus_wifi_complete_get_network_interfaces>(
            "handle_get_network_interfaces"),
        Entry<"GetNetworks", &S::GetNetworksReply, &gdbus_wifi_complete_get_networks>("handle_get_networks"),
        Entry<"CreateNetwork", &S::CreateNetwork, &gdbus_wifi_complete_create_network>("handle_create_network"),
        Entry<"DeleteNetworks", &S::DeleteNetworks, &gdbus_wifi_complete_delete_networks>("handle_delete_networks"),
        Entry<"ModifyNetworks", &S::ModifyNetworks, &gdbus_wifi_complete_modify_networks>("handle_modify_networks"),
        Entry<"ModifyNetworkNames", &S::ModifyNetworkNames, &gdbus_wifi_complete_modify_network_names>(
            "handle_modify_network_names"),
        Entry<"UpdateSchedule", &S::UpdateSchedule, &gdbus_wifi_complete_update_schedule>("handle_update_schedule"),
        Entry<"GetScheduleStatus", &S::GetScheduleStatusReply, &gdbus_wifi_complete_get_schedule_status>(
            "handle_get_schedule_status"),
        Entry<"RotatePassword", &S::RotatePassword, &gdbus_wifi_complete_rotate_password>("handle_rotate_password"),
        Entry<"WPS_ERConfig", &S::WPS_ERConfig, &gdbus_wifi_complete_wps__erconfig>("handle_wps__erconfig"),
        Entry<"IsAllNetworkAPDisabled", &S::IsAllNetworkAPDisabled, &gdbus_wifi_complete_is_all_network_apdisabled>(
            "handle_is_all_network_apdisabled"),
        Entry<"GetRadioCapabilities", &S::GetRadioCapabilitiesReply, &gdbus_wifi_complete_get_radio_capabilities>(
            "handle_get_radio_capabilities"),
        Entry<"GetRadioStatuses", &S::GetRadioStatusesReply, &gdbus_wifi_complete_get_radio_statuses>(
            "handle_get_radio_statuses"),
        Entry<"GetRadioStatusesSimple", &S::GetRadioStatusesSimpleReply, &gdbus_wifi_complete_get_radio_statuses_simple>(
            "handle_get_radio_statuses_simple"),
        Entry<"GetRadioIfStatuses", &S::GetRadioIfStatusesReply, &gdbus_wifi_complete_get_radio_if_statuses>(
            "handle_get_radio_if_statuses"),
        Entry<"GetRadios", &S::GetRadiosReply, &gdbus_wifi_complete_get_radios>("handle_get_radios"),
        Entry<"ModifyRadios", &S::ModifyRadios, &gdbus_wifi_complete_modify_radios>("handle_modify_radios"),
        Entry<"GetInterfaceRadioMap", &S::GetInterfaceRadioMapReply, &gdbus_wifi_complete_get_interface_radio_map>(
            "handle_get_interface_radio_map"),
        Entry<"IsPureDualBandConversionNeeded", &S::IsPureDualBandConversionNeeded,
              &gdbus_wifi_complete_is_pure_dual_band_conversion_needed>("handle_is_pure_dual_band_conversion_needed"),
        Entry<"GetRadioConversionInfo", &S::GetRadioConversionInfoReply, &gdbus_wifi_complete_get_radio_conversion_info>(
            "handle_get_radio_conversion_info"),
        Entry<"GetScanResults", &S::GetScanResultsReply, &gdbus_wifi_complete_get_scan_results>("handle_get_scan_results"),
        Entry<"GetStations", &S::GetStationsReply, &gdbus_wifi_complete_get_stations>("handle_get_stations"),
        Entry<"GetStationStatuses", &S::GetStationStatusesReply, &gdbus_wifi_complete_get_station_statuses>(
            "handle_get_station_statuses"),
        Entry<"GetStationInterfaces", &S::GetStationInterfacesReply, &gdbus_wifi_complete_get_station_interfaces>(
            "handle_get_station_interfaces"),
        Entry<"ModifyStation", &S::ModifyStation, &gdbus_wifi_complete_modify_station>("handle_modify_station"),
        Entry<"ReconnectAllSTA", &S::ReconnectAllSTA, &gdbus_wifi_complete_reconnect_all_sta>(
            "handle_reconnect_all_sta"),
        Entry<"GetWPSInfo", &S::GetWPSInfoReply, &gdbus_wifi_complete_get_wpsinfo>("handle_get_wpsinfo"),
        Entry<"GetWPS_AP_PIN", &S::GetWPS_AP_PINReply, &gdbus_wifi_complete_get_wps__ap__pin>("handle_get_wps__ap__pin"),
        Entry<"RefreshWPS_AP_PIN", &S::RefreshWPS_AP_PINReply, &gdbus_wifi_complete_refresh_wps__ap__pin>(
            "handle_refresh_wps__ap__pin"),
        Entry<"GetWPSStatuses", &S::GetWPSStatusesReply, &gdbus_wifi_complete_get_wpsstatuses>("handle_get_wpsstatuses"),
        Entry<"IsWPSEnabled", &S::IsWPSEnabled, &gdbus_wifi_complete_is_wpsenabled>("handle_is_wpsenabled"),
        Entry<"IsWPS_PBCAvailable", &S::IsWPS_PBCAvailable, &gdbus_wifi_complete_is_wps__pbcavailable>(
            "handle_is_wps__pbcavailable"),
        Entry<"TriggerWPSConnected", &S::TriggerWPSConnected, &gdbus_wifi_complete_trigger_wpsconnected>(
            "handle_trigger_wpsconnected"),
        Entry<"EnableWPS", &S::EnableWPS, &gdbus_wifi_complete_enable_wps>("handle_enable_wps"),
        Entry<"ModifyWPSInfo", &S::ModifyWPSInfo, &gdbus_wifi_complete_modify_wpsinfo>("handle_modify_wpsinfo"),
        Entry<"SetWPS_PBC", &S::SetWPS_PBC, &gdbus_wifi_complete_set_wps__pbc>("handle_set_wps__pbc"),
        Entry<"EnableWPS_AP_PIN", &S::EnableWPS_AP_PIN, &gdbus_wifi_complete_enable_wps__ap__pin>(
            "handle_enable_wps__ap__pin"),
        Entry<"SetWPSClientPIN", &S::SetWPSClientPIN, &gdbus_wifi_complete_set_wpsclient_pin>(
            "handle_set_wpsclient_pin"),
        Entry<"GetMACFilterProfiles", &S::GetMACFilterProfilesReply, &gdbus_wifi_complete_get_macfilter_profiles>(
            "handle_get_macfilter_profiles"),
        Entry<"CreateMACFilterProfile", &S::CreateMACFilterProfile, &gdbus_wifi_complete_create_macfilter_profile>(
            "handle_create_macfilter_profile"),
        Entry<"ModifyMACFilterProfile", &S::ModifyMACFilterProfile, &gdbus_wifi_complete_modify_macfilter_profile>(
            "handle_modify_macfilter_profile"),
        Entry<"DeleteMACFilterProfiles", &S::DeleteMACFilterProfiles,
              &gdbus_wifi_complete_delete_macfilter_profiles>("handle_delete_macfilter_profiles"),
        Entry<"GetMACFilterGlobal", &S::GetMACFilterGlobalReply, &gdbus_wifi_complete_get_macfilter_global>(
            "handle_get_macfilter_global"),
        Entry<"SetMACFilterGlobal", &S::SetMACFilterGlobal, &gdbus_wifi_complete_set_macfilter_global>(
            "handle_set_macfilter_global"),
        Entry<"BlockMACAddress", &S::BlockMACAddress, &gdbus_wifi_complete_block_macaddress>(
            "handle_block_macaddress"),
        Entry<"GetDeviceInfos", &S::GetDeviceInfosReply, &gdbus_wifi_complete_get_device_infos>("handle_get_device_infos"),
        Entry<"ModifyMeshInfo", &S::ModifyMeshInfo, &gdbus_wifi_complete_modify_mesh_info>("handle_modify_mesh_info"),
        Entry<"SwapBackhaulBand", &S::SwapBackhaulBand, &gdbus_wifi_complete_swap_backhaul_band>(
            "handle_swap_backhaul_band"),
        Entry<"IsBackhaulBandSwapped", &S::IsBackhaulBandSwapped, &gdbus_wifi_complete_is_backhaul_band_swapped>(
            "handle_is_backhaul_band_swapped"),
        Entry<"SyncWifi", &S::SyncWifi, &gdbus_wifi_complete_sync_wifi>("handle_sync_wifi"),
        Entry<"IsWifiAdjustNeeded", &S::IsWifiAdjustNeeded, &gdbus_wifi_complete_is_wifi_adjust_needed>(
            "handle_is_wifi_adjust_needed"),
        Entry<"RestartNetworks", &S::RestartNetworks, &gdbus_wifi_complete_restart_networks>(
            "handle_restart_networks"),
        Entry<"ModifyLogLevel", &S::ModifyLogLevel, &gdbus_wifi_complete_modify_log_level>("handle_modify_log_level"),
        Entry<"TriggerHardwareButton", &S::TriggerHardwareButton, &gdbus_wifi_complete_trigger_hardware_button>(
            "handle_trigger_hardware_button"),
        Entry<"GetBackhaul", &S::GetBackhaulReply, &gdbus_wifi_complete_get_backhaul>("handle_get_backhaul"),
        Entry<"GetBackhaulInterfaces", &S::GetBackhaulInterfacesReply, &gdbus_wifi_complete_get_backhaul_interfaces>(
            "handle_get_backhaul_interfaces"),
        Entry<"ModifyBackhaul", &S::ModifyBackhaul, &gdbus_wifi_complete_modify_backhaul>("handle_modify_backhaul"),
        Entry<"GetBackhaulSTA", &S::GetBackhaulSTAReply, &gdbus_wifi_complete_get_backhaul_sta>("handle_get_backhaul_sta"),
        Entry<"GetBackhaulSTAInterfaces", &S::GetBackhaulSTAInterfacesReply,
              &gdbus_wifi_complete_get_backhaul_stainterfaces>("handle_get_backhaul_stainterfaces"),
        Entry<"GetBackhaulSTAStatuses", &S::GetBackhaulSTAStatusesReply, &gdbus_wifi_complete_get_backhaul_stastatuses>(
            "handle_get_backhaul_stastatuses"),
        Entry<"ModifyBackhaulSTA", &S::ModifyBackhaulSTA, &gdbus_wifi_complete_modify_backhaul_sta>(
            "handle_modify_backhaul_sta"),
        Entry<"EnableScan", &S::EnableScan, &gdbus_wifi_complete_enable_scan>("handle_enable_scan"),
        Entry<"GetGlobalCapability", &S::GetGlobalCapabilityReply, &gdbus_wifi_complete_get_global_capability>(
            "handle_get_global_capability"),
        Entry<"GetCountryCodeCapability", &S::GetCountryCodeCapabilityReply,
              &gdbus_wifi_complete_get_country_code_capability>("handle_get_country_code_capability"),
        Entry<"GetRemoteCountryCodeCapability", &S::GetRemoteCountryCodeCapabilityReply,
              &gdbus_wifi_complete_get_remote_country_code_capability>("handle_get_remote_country_code_capability"),
        Entry<"SetCountryCodeSetting", &S::SetCountryCodeSetting, &gdbus_wifi_complete_set_country_code_setting>(
            "handle_set_country_code_setting"),
        Entry<"GetCountryCodeSetting", &S::GetCountryCodeSettingReply, &gdbus_wifi_complete_get_country_code_setting>(
            "handle_get_country_code_setting"),
        Entry<"GetContextForTopo", &S::GetContextForTopo, &gdbus_wifi_complete_get_context_for_topo>(
            "handle_get_context_for_topo"),
        Entry<"SetContextForTopo", &S::SetContextForTopo, &gdbus_wifi_complete_set_context_for_topo>(
            "handle_set_context_for_topo"),
        Entry<"GetIDsForTopo", &S::GetIDsForTopoReply, &gdbus_wifi_complete_get_ids_for_topo>("handle_get_ids_for_topo"),
        Entry<"GetActivatedIDsForTopo", &S::GetActivatedIDsForTopoReply, &gdbus_wifi_complete_get_activated_ids_for_topo>(
            "handle_get_activated_ids_for_topo"),
        Entry<"GetInterfacesForTopo", &S::GetInterfacesForTopoReply, &gdbus_wifi_complete_get_interfaces_for_topo>(
            "handle_get_interfaces_for_topo"),
        Entry<"ActivateForTopo", &S::ActivateForTopo, &gdbus_wifi_complete_activate_for_topo>(
            "handle_activate_for_topo"),
        Entry<"DeactivateForTopo", &S::DeactivateForTopo, &gdbus_wifi_complete_deactivate_for_topo>(
            "handle_deactivate_for_topo"),
    };
    return table;
}

// Handed to the base class so that it can create the generated skeleton object.
void* NewSkeleton() { return gdbus_wifi_skeleton_new(); }

}  // namespace

std::vector<kest::dbus::DbusServer::MethodInfo> DBusWifiServer::MethodTable()
{
    std::vector<MethodInfo> methods;
    methods.reserve(Catalogue().size());
    // Only the signal and callback go to the base; the D-Bus method names stay in the catalogue
    // for MethodNames.
    for (const TableEntry& entry : Catalogue()) methods.push_back({entry.signal, entry.callback});
    return methods;
}

std::vector<std::string> DBusWifiServer::MethodNames()
{
    std::vector<std::string> names;
    names.reserve(Catalogue().size());
    // Names come out in catalogue order, matching MethodTable entry by entry.
    for (const TableEntry& entry : Catalogue()) names.emplace_back(entry.method);
    return names;
}

// Delegates to the factory constructor with a factory that makes a WifiManager.
DBusWifiServer::DBusWifiServer() : DBusWifiServer([] { return std::make_unique<WifiManager>(); }) {}

DBusWifiServer::DBusWifiServer(const ManagerFactory& makeManager)
    : kest::dbus::DbusServer(kBusName, kObjectPath, G_BUS_TYPE_SYSTEM, &NewSkeleton, MethodTable()),
      manager_(makeManager()),
      liveness_(std::make_shared<Liveness>())
{
    // Checked after the base and the member initialisers have run, so a factory returning null
    // throws and no server is made.
    if (!manager_) throw std::invalid_argument("no Wi-Fi manager");
    // Liveness points at the server only once construction has succeeded.
    liveness_->server = this;
}

DBusWifiServer::~DBusWifiServer()
{
    // Background work stops first: the receive thread and the clock callback both call into
    // manager_, so both must be stopped before manager_ is destroyed.
    StopBackgroundWork();
    manager_.reset();
}

// A second call finds the pointer already null and the receiver already reset, so it does nothing
// more.
void DBusWifiServer::StopBackgroundWork()
{
    // A clock callback that runs from now on finds no server; one that runs
    // right now is waited for here.
    {
        std::lock_guard<std::mutex> lock(liveness_->mutex);
        liveness_->server = nullptr;
    }
    // Stops and joins the receive thread, the only other user of this object.
    netlinkReceiver_.reset();
}

void DBusWifiServer::OnNameAcquired(GDBusConnection* connection)
{
    // The base handling runs first, then the readiness event, the netlink receiver and the clock
    // check, in that order.
    kest::dbus::DbusServer::OnNameAcquired(connection);
    // The readiness event only informs the init system: without it the
    // service still has to see driver events and re-apply its schedules.
    try {
        SendUpstartEvent();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to send upstart event, error: %s", KEST_SRC, __LINE__, e.what());
    }
    StartNetlinkReceiver();
    // Runs last; the callback it may register re-applies schedules through the manager.
    EnsureNTPSynchronized();
}

void DBusWifiServer::SendUpstartEvent() const
{
    // kEventCommand is a format that takes the event name; a non-zero exit status becomes a
    // RuntimeError carrying the command output.
    const std::string command = Util::StringFormat(kEventCommand, kReadyEvent);
    const auto [status, output] = Util::Exec(command);
    if (status != 0) {
        throw RuntimeError("Failed to emit upstart event %s, error: %s", kReadyEvent, output);
    }
}

void DBusWifiServer::StartNetlinkReceiver()
{
    // The four handlers capture this, which is why StopBackgroundWork resets the receiver before
    // the server goes away.
    netlinkReceiver_ = std::make_unique<NetlinkReceiver>(
        [this](const Util::MACAddress& mac) { OnDeviceAssociate(mac); },
        [this](const Util::MACAddress& mac) { OnDeviceDeassociate(mac); },
        [this](const Util::MACAddress& mac) { OnDeviceBlock(mac); }, [this] { OnPreCACCompleted(); });

    std::set<unsigned int> indexes;
    for (const std::string& name : manager_->GetNetlinkInterfaces()) {
        // if_nametoindex returns 0 for a name with no interface. Such names are logged with errno
        // and left out, and the set drops duplicates.
        const unsigned int index = if_nametoindex(name.c_str());
        if (index == 0) {
            syslog(LOG_ERR, "%s:%d Failed to get interface's index: %s, error: %d.", KEST_SRC, __LINE__,
                   name.c_str(), errno);
            continue;
        }
        indexes.insert(index);
    }
    // Access points come up only when the topology side activates a network,
    // long after start-up: an index outside the set is looked up again when
    // its event arrives.
    netlinkReceiver_->StartNonBlockingReceive(indexes,
                                              [this](unsigned int index) { return IsWatchedInterface(index); });
}

bool DBusWifiServer::IsWatchedInterface(unsigned int index) const
{
    // The buffer is zero-initialised at IF_NAMESIZE, the size if_indextoname writes into.
    // if_indextoname returns null for an index with no interface, and such an index is not
    // watched.
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(index, name) == nullptr) return false;
    // The manager's list is asked again on each call rather than read from the start-up set.
    return manager_->GetNetlinkInterfaces().count(name) != 0;
}

void DBusWifiServer::EnsureNTPSynchronized()
{
    const std::shared_ptr<NTPHelper> helper = NTPHelper::GetInstance();
    if (helper->IsSynchronized()) return;
    // The callback holds a copy of the shared Liveness rather than this, so the copy stays valid
    // after the server is destroyed. Only liveness->server tells whether the server still exists.
    std::shared_ptr<Liveness> liveness = liveness_;
    helper->PollingUtilSynchronized([liveness] {
        // The lock is held through UpdateSchedule and the signal, not only for the null check.
        std::lock_guard<std::mutex> lock(liveness->mutex);
        if (liveness->server == nullptr) {
            syslog(LOG_INFO, "%s:%d The Wi-Fi service is gone, skip updating schedules.", KEST_SRC, __LINE__);
            return;
        }
        try {
            // Only AccessPointsNotStarted is caught here; any other exception leaves the callback
            // without emitting the signal.
            liveness->server->manager_->UpdateSchedule(Util::ScheduleMode::Customized);
        } catch (const AccessPointsNotStarted& e) {
            // No caller to tell: the failure is logged, and the schedules
            // that did change are still announced.
            syslog(LOG_ERR, "%s:%d Schedules re-applied after the clock was synchronised: %s", KEST_SRC, __LINE__,
                   e.what());
        }
        liveness->server->EmitNetworkChange();
    });
}

void DBusWifiServer::EmitNetworkChange() const
{
    // CheckAndGetDbusObj gives the exported skeleton, which is cast to the generated interface
    // type to emit the signal.
    gdbus_wifi_emit_on_network_change(GDBUS_WIFI(CheckAndGetDbusObj()));
}

void DBusWifiServer::EmitRadioChange() const { gdbus_wifi_emit_on_radio_change(GDBUS_WIFI(CheckAndGetDbusObj())); }

void DBusWifiServer::EmitStationChange() const
{
    gdbus_wifi_emit_on_station_change(GDBUS_WIFI(CheckAndGetDbusObj()));
}

void DBusWifiServer::EmitBackhaulChange() const
{
    gdbus_wifi_emit_on_backhaul_change(GDBUS_WIFI(CheckAndGetDbusObj()));
}

void DBusWifiServer::EmitMACAddressBlock(const Util::MACAddress& mac) const
{
    // The MAC address is serialised into a byte-array builder, which g_variant_new with "ay" ends
    // to form the array value.
    ArchiveBuilder builder = EncodeArchive(mac);
    GDBusInterfaceSkeleton* object = CheckAndGetDbusObj();
    // ref_sink keeps the signal argument owned here across the emit call; the unref afterwards
    // frees it.
    GVariant* value = g_variant_ref_sink(g_variant_new("ay", builder.get()));
    gdbus_wifi_emit_on_macaddress_block(GDBUS_WIFI(object), value);
    g_variant_unref(value);
}

void DBusWifiServer::OnDeviceAssociate(const Util::MACAddress& mac) const { manager_->OnDeviceAssociate(mac); }

void DBusWifiServer::OnDeviceDeassociate(const Util::MACAddress& mac) const { manager_->OnDeviceDeassociate(mac); }

void DBusWifiServer::OnDeviceBlock(const Util::MACAddress& mac)
{
    // newlyBlocked stays false unless the manager reports the address as a new block, so repeated
    // block events send no signals.
    bool newlyBlocked = false;
    try {
        newlyBlocked = manager_->OnDeviceBlock(mac);
    } catch (const AccessPointsNotStarted&) {
        // The address is on the stored block list, but some deny lists do
        // not hold it yet: listeners hear of the block, the caller of the
        // error.
        EmitMACAddressBlock(mac);
        EmitNetworkChange();
        // The same exception goes on to the netlink receiver's handler after both signals are
        // sent.
        throw;
    }
    if (newlyBlocked) {
        EmitMACAddressBlock(mac);
        EmitNetworkChange();
    }
}

// Called by the netlink receiver, like the three device handlers above.
void DBusWifiServer::OnPreCACCompleted() { manager_->OnPreCACCompleted(); }

}  // namespace KEST::Wifi::Daemon
