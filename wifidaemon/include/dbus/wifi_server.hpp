#pragma once
// The D-Bus face of the Wi-Fi daemon: owns "com.kestrova.wifi" on the system
// bus, exports the Wi-Fi interface at "/com/kestrova/wifi/v1", answers its 75
// methods through the Wi-Fi manager, emits its five signals, and once it holds
// its name announces readiness, starts the driver-event receiver and, while
// the clock is not yet set, waits for it to re-apply the customised schedules.
//
// Threads: method callbacks run one at a time on the base class's main loop;
// the driver-event forwarders run on the receiver's thread and the clock
// callback on the NTP helper's thread. The server holds no lock of its own:
// every manager operation serialises itself, and signals are emitted after it
// has returned.
//
// Errors: every method call is answered exactly once. A Wi-Fi exception (any
// kest::dbus::DbusError) becomes a G_DBUS_ERROR reply whose code is its
// code + kErrorCodeOffset (1001 invalid argument, 1002 runtime error, 1004
// limit exceeded, 1005 out of range, 1007 logic error); any other exception
// code 0 (G_DBUS_ERROR_FAILED) with its what(); anything else code 0 and
// "unknown error". OnMethodCallbackError sees each failure before the reply.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbus/archive_codec.hpp"
#include "kestdbus/dbus_server.hpp"
#include "kestwifi/mac_address.hpp"
#include "manager/wifi_manager.hpp"
#include "records/record_serialization.hpp"

namespace KEST::Wifi::Daemon {

class NetlinkReceiver;

class DBusWifiServer : public kest::dbus::DbusServer {
public:
    static constexpr const char* kBusName = "com.kestrova.wifi";
    static constexpr const char* kObjectPath = "/com/kestrova/wifi/v1";
    static constexpr const char* kReadyEvent = "kest.wifid_ready";
    static constexpr const char* kEventCommand = "/sbin/initctl emit --no-wait %s";
    static constexpr int kErrorCodeOffset = 1000;
    static constexpr std::size_t kMethodCount = 75;

    // Exports the interface, starts owning the name and builds the manager
    // (which loads and applies the whole Wi-Fi configuration). An exception
    // of the base class or of the manager leaves the constructor.
    DBusWifiServer();
    // Stops the clock callback from reaching this server, stops and joins the
    // receiver, then destroys the manager and the base class.
    ~DBusWifiServer() override;

    // The method table handed to the base class, in the catalogue's order:
    // each method's handler signal and callback.
    static std::vector<MethodInfo> MethodTable();
    // The D-Bus method names, in the same order as MethodTable.
    static std::vector<std::string> MethodNames();

    // Runs the base class's handling, then the three start-up steps. A failed
    // readiness event is logged and the later steps still run; a failure of
    // a later step ends the sequence and passes to the base class.
    void OnNameAcquired(GDBusConnection* connection) override;

    // Emits the upstart event kReadyEvent through initctl; throws
    // RuntimeError when initctl cannot be run or reports a failure.
    void SendUpstartEvent() const;
    // (Re)starts the driver-event receiver on the manager's current
    // interfaces; interfaces that appear later are resolved at event time.
    void StartNetlinkReceiver();
    // Returns at once: if the clock is not synchronised yet, the NTP helper's
    // thread re-applies the customised schedules and emits network-change
    // once it is, unless this server is gone by then.
    void EnsureNTPSynchronized();

    // Signals.
    void EmitNetworkChange() const;
    void EmitRadioChange() const;
    void EmitStationChange() const;
    void EmitBackhaulChange() const;
    void EmitMACAddressBlock(const Util::MACAddress& mac) const;

    // Driver events, forwarded to the manager.
    void OnDeviceAssociate(const Util::MACAddress& mac) const;
    void OnDeviceDeassociate(const Util::MACAddress& mac) const;
    // Emits MAC-address-block and network-change when the address was newly
    // blocked; nothing when it was blocked already.
    void OnDeviceBlock(const Util::MACAddress& mac);
    void OnPreCACCompleted();

    // The 75 methods: decode the "ay" arguments, call the manager operation of
    // the same name, emit the method's signals, encode the result.
    ArchiveBuilder GetNetworkCapabilities();
    ArchiveBuilder GetNetworkInterfaces();
    ArchiveBuilder GetNetworks();
    int CreateNetwork(GVariant* input);
    void DeleteNetworks(GVariant* ids);
    void ModifyNetworks(GVariant* networks);
    void ModifyNetworkNames(GVariant* names);
    void UpdateSchedule(GVariant* mode);
    ArchiveBuilder GetScheduleStatus();
    void RotatePassword(GVariant* input);
    void WPS_ERConfig(GVariant* input);
    bool IsAllNetworkAPDisabled();
    ArchiveBuilder GetRadioCapabilities();
    ArchiveBuilder GetRadioStatuses();
    ArchiveBuilder GetRadioStatusesSimple();
    ArchiveBuilder GetRadioIfStatuses();
    ArchiveBuilder GetRadios();
    void ModifyRadios(GVariant* radios);
    ArchiveBuilder GetInterfaceRadioMap();
    bool IsPureDualBandConversionNeeded();
    ArchiveBuilder GetRadioConversionInfo();
    ArchiveBuilder GetScanResults(GVariant* band);
    ArchiveBuilder GetStations();
    ArchiveBuilder GetStationStatuses();
    ArchiveBuilder GetStationInterfaces();
    void ModifyStation(GVariant* setting);
    void ReconnectAllSTA();
    ArchiveBuilder GetWPSInfo();
    ArchiveBuilder GetWPS_AP_PIN();
    ArchiveBuilder RefreshWPS_AP_PIN();
    ArchiveBuilder GetWPSStatuses();
    bool IsWPSEnabled();
    bool IsWPS_PBCAvailable(GVariant* info);
    void TriggerWPSConnected(const std::string& ifname);
    void EnableWPS(bool enable);
    void ModifyWPSInfo(GVariant* info);
    void SetWPS_PBC(GVariant* info);
    void EnableWPS_AP_PIN(bool enable);
    void SetWPSClientPIN(const std::string& pin);
    ArchiveBuilder GetMACFilterProfiles();
    int CreateMACFilterProfile(GVariant* profile, bool applyToAll);
    void ModifyMACFilterProfile(GVariant* profile);
    void DeleteMACFilterProfiles(GVariant* ids);
    ArchiveBuilder GetMACFilterGlobal();
    void SetMACFilterGlobal(GVariant* filter);
    void BlockMACAddress(GVariant* mac);
    ArchiveBuilder GetDeviceInfos();
    void ModifyMeshInfo(GVariant* info);
    void SwapBackhaulBand(bool swapped);
    bool IsBackhaulBandSwapped();
    void SyncWifi(GVariant* country, GVariant* radios, GVariant* networks, GVariant* wps, GVariant* macFilterGlobal,
                  GVariant* profiles);
    bool IsWifiAdjustNeeded();
    void RestartNetworks(bool restart);
    void ModifyLogLevel(int level);
    void TriggerHardwareButton();
    ArchiveBuilder GetBackhaul();
    ArchiveBuilder GetBackhaulInterfaces();
    void ModifyBackhaul(GVariant* input, bool scan);
    ArchiveBuilder GetBackhaulSTA();
    ArchiveBuilder GetBackhaulSTAInterfaces();
    ArchiveBuilder GetBackhaulSTAStatuses();
    void ModifyBackhaulSTA(GVariant* input);
    void EnableScan(GVariant* type);
    ArchiveBuilder GetGlobalCapability();
    ArchiveBuilder GetCountryCodeCapability();
    ArchiveBuilder GetRemoteCountryCodeCapability(const std::string& serial, GVariant* model);
    void SetCountryCodeSetting(GVariant* setting);
    ArchiveBuilder GetCountryCodeSetting();
    std::string GetContextForTopo();
    void SetContextForTopo(const std::string& context);
    ArchiveBuilder GetIDsForTopo(const std::string& context);
    ArchiveBuilder GetActivatedIDsForTopo();
    ArchiveBuilder GetInterfacesForTopo();
    void ActivateForTopo(GVariant* input);
    void DeactivateForTopo(int id);

    // The reply path of each method above that returns an archive: the same
    // log line, manager call, signals and bytes as the builder form, with the
    // bytes kept as one buffer. The D-Bus callbacks call these.
    ArchiveReply GetNetworkCapabilitiesReply();
    ArchiveReply GetNetworkInterfacesReply();
    ArchiveReply GetNetworksReply();
    ArchiveReply GetScheduleStatusReply();
    ArchiveReply GetRadioCapabilitiesReply();
    ArchiveReply GetRadioStatusesReply();
    ArchiveReply GetRadioStatusesSimpleReply();
    ArchiveReply GetRadioIfStatusesReply();
    ArchiveReply GetRadiosReply();
    ArchiveReply GetInterfaceRadioMapReply();
    ArchiveReply GetRadioConversionInfoReply();
    ArchiveReply GetScanResultsReply(GVariant* band);
    ArchiveReply GetStationsReply();
    ArchiveReply GetStationStatusesReply();
    ArchiveReply GetStationInterfacesReply();
    ArchiveReply GetWPSInfoReply();
    ArchiveReply GetWPS_AP_PINReply();
    ArchiveReply RefreshWPS_AP_PINReply();
    ArchiveReply GetWPSStatusesReply();
    ArchiveReply GetMACFilterProfilesReply();
    ArchiveReply GetMACFilterGlobalReply();
    ArchiveReply GetDeviceInfosReply();
    ArchiveReply GetBackhaulReply();
    ArchiveReply GetBackhaulInterfacesReply();
    ArchiveReply GetBackhaulSTAReply();
    ArchiveReply GetBackhaulSTAInterfacesReply();
    ArchiveReply GetBackhaulSTAStatusesReply();
    ArchiveReply GetGlobalCapabilityReply();
    ArchiveReply GetCountryCodeCapabilityReply();
    ArchiveReply GetRemoteCountryCodeCapabilityReply(const std::string& serial, GVariant* model);
    ArchiveReply GetCountryCodeSettingReply();
    ArchiveReply GetIDsForTopoReply(const std::string& context);
    ArchiveReply GetActivatedIDsForTopoReply();
    ArchiveReply GetInterfacesForTopoReply();

protected:
    using ManagerFactory = std::function<std::unique_ptr<WifiManager>()>;
    // Builds the server around the manager that `makeManager` returns, made
    // only once the base class stands (tests pass a manager of their own).
    explicit DBusWifiServer(const ManagerFactory& makeManager);
    WifiManager& GetManager() const { return *manager_; }
    // Keeps the clock callback from reaching this server and stops and
    // joins the receiver; both can call virtual operations of this object.
    // The destructor does it; a derived class whose overrides those threads
    // may reach does it first in its own destructor. Safe to repeat.
    void StopBackgroundWork();
    // The running receiver, or null before the name was acquired.
    const NetlinkReceiver* GetNetlinkReceiver() const { return netlinkReceiver_.get(); }

private:
    // What the clock callback holds instead of the server: the destructor
    // clears `server` under `mutex`, so a callback that runs late finds no
    // server, and one that runs meanwhile is waited for.
    struct Liveness;

    // Whether the interface with this index is one the manager watches now.
    bool IsWatchedInterface(unsigned int index) const;

    std::unique_ptr<WifiManager> manager_;
    std::unique_ptr<NetlinkReceiver> netlinkReceiver_;
    std::shared_ptr<Liveness> liveness_;
};

}  // namespace KEST::Wifi::Daemon
