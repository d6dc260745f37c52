#pragma once
// The one facade of the Wi-Fi daemon's core. It owns the global subject, the
// radio subject, the network, station and backhaul handlers, the log-level
// helper and the three capability helpers by value, wires them together once
// when it is constructed, and then serialises every request on them under one
// mutex: D-Bus methods (main loop), driver events (netlink thread) and the
// schedule refresh after the clock is set (NTP thread) reach the handlers one
// at a time.
//
// Locking: every operation but UpdateUBootHWButton takes mutex_ at entry and
// holds it to the end, follow-up steps and result copies included; the mutex
// is not recursive, so no operation calls another locking operation of this
// class. UpdateUBootHWButton takes no lock and is called only by
// TriggerHardwareButton, which holds it. The network handler's delayed
// scheduler update runs its work through mutex_ as well.
//
// The manager catches nothing: exceptions of the members pass through to the
// caller with the mutex released.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ap/backhaul_handler.hpp"
#include "ap/network_handler.hpp"
#include "ap/radio_subject.hpp"
#include "ap/station_handler.hpp"
#include "capability/capability_helper.hpp"
#include "global/global_subject.hpp"
#include "global/log_level_helper.hpp"
#include "kestwifi/mac_address.hpp"
#include "records/records.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class WifiManager {
public:
    // The upstart job of the one global hostapd to which every access point
    // is added at run time.
    static constexpr const char* kHostapGlobalJob = "hostap-global";
    // The topology context in which the uplink stations (network id
    // Util::kWDSNetworkID) take part.
    static constexpr const char* kWDSContext = "wds";

    // Loads (or defaults) and writes back every file of the Wi-Fi
    // configuration, applies the radios, restarts the global hostapd and
    // starts the handlers' own work. Any exception leaves the constructor.
    WifiManager();
    WifiManager(const WifiManager&) = delete;
    WifiManager& operator=(const WifiManager&) = delete;
    // Leaves the radios, hostapd and every interface as they are.
    virtual ~WifiManager();

    // Networks.
    virtual std::vector<NetworkCapability> GetNetworkCapabilities() const;
    virtual std::map<int, std::set<std::string>> GetNetworkInterfaces() const;
    virtual std::vector<NetworkSetting> GetNetworks() const;
    virtual int CreateNetwork(const NetworkCreateInput& input);
    virtual void DeleteNetworks(const std::set<int>& ids);
    virtual void ModifyNetworks(const std::vector<NetworkSetting>& networks);
    virtual void ModifyNetworkNames(const std::map<int, std::string>& names);
    virtual void UpdateSchedule(Util::ScheduleMode mode);
    virtual std::map<int, std::vector<ScheduleStatus>> GetScheduleStatus() const;
    virtual void RotatePassword(const RotatePwdInput& input);
    virtual void WPS_ERConfig(const WPS_ERConfigInput& input);
    virtual std::vector<DeviceInfo> GetDeviceInfos() const;
    virtual bool IsAllNetworkAPDisabled() const;

    // Radios. The three status queries are not const: they switch the
    // driver's statistics on and refresh the radio subject's traffic samples.
    virtual std::vector<RadioCapability> GetRadioCapabilities() const;
    virtual std::vector<RadioStatus> GetRadioStatuses();
    virtual std::vector<RadioStatusSimple> GetRadioStatusesSimple();
    virtual std::vector<RadioIfStatus> GetRadioIfStatuses();
    virtual std::vector<RadioSetting> GetRadios() const;
    virtual void ModifyRadios(const std::vector<RadioSetting>& radios);
    virtual std::map<std::string, Util::RadioFrequency> GetInterfaceRadioMap() const;
    virtual bool IsPureDualBandConversionNeeded() const;
    virtual RadioConversionInfo GetRadioConversionInfo() const;

    // Uplink stations.
    virtual std::vector<ScanResult> GetScanResults(Util::RadioFrequency band) const;
    virtual std::vector<StationSetting> GetStations() const;
    virtual std::vector<StationStatus> GetStationStatuses() const;
    virtual std::map<Util::RadioFrequency, std::string> GetStationInterfaces() const;
    virtual void ModifyStation(const StationSetting& setting);
    virtual void ReconnectAllSTA();

    // Mesh backhaul.
    virtual BackhaulSetting GetBackhaul() const;
    virtual std::map<Util::RadioFrequency, std::string> GetBackhaulInterfaces() const;
    virtual void ModifyBackhaul(const BackhaulInput& input, bool scan);
    virtual BackhaulSTASetting GetBackhaulSTA() const;
    virtual std::map<Util::RadioFrequency, std::string> GetBackhaulSTAInterfaces() const;
    virtual std::vector<BackhaulSTAStatus> GetBackhaulSTAStatuses() const;
    virtual void ModifyBackhaulSTA(const BackhaulSTAInput& input);
    virtual void EnableScan(Util::ScanType type);

    // WPS.
    virtual WPSInfo GetWPSInfo() const;
    virtual WPS_AP_PINInfo GetWPS_AP_PIN() const;
    virtual WPS_AP_PINInfo RefreshWPS_AP_PIN();
    virtual std::vector<WPSStatus> GetWPSStatuses() const;
    virtual bool IsWPSEnabled() const;
    virtual bool IsWPS_PBCAvailable(const WPSInfo& info) const;
    virtual void TriggerWPSConnected(const std::string& ifname) const;
    virtual void EnableWPS(bool enable);
    virtual void EnableWPS_AP_PIN(bool enable);
    virtual void ModifyWPSInfo(const WPSInfo& info);
    virtual void SetWPS_PBC(const WPSInfo& info);
    virtual void SetWPSClientPIN(const std::string& pin);

    // MAC filters.
    virtual std::vector<MACFilterProfile> GetMACFilterProfiles() const;
    virtual int CreateMACFilterProfile(const MACFilterProfile& profile, bool applyToAll);
    virtual void ModifyMACFilterProfile(const MACFilterProfile& profile);
    virtual void DeleteMACFilterProfiles(const std::set<int>& ids);
    virtual MACFilterGlobal GetMACFilterGlobal() const;
    virtual void SetMACFilterGlobal(const MACFilterGlobal& filter);

    // Mesh and the whole configuration from the mesh controller.
    virtual void ModifyMeshInfo(const MeshInfo& info);
    virtual void SwapBackhaulBand(bool swapped);
    virtual bool IsBackhaulBandSwapped() const;
    virtual void SyncWifi(const CountryCodeSetting& country, const std::vector<RadioSetting>& radios,
                          const std::vector<NetworkSetting>& networks, const WPSSetting& wps,
                          const MACFilterGlobal& macFilterGlobal, const std::vector<MACFilterProfile>& profiles);
    virtual bool IsWifiAdjustNeeded() const;

    // Hardware switch, restarts, log level and country.
    virtual void TriggerHardwareButton();
    virtual void RestartNetworks(bool restart);
    virtual void ModifyLogLevel(Util::LogLevel level);
    virtual GlobalCapability GetGlobalCapability() const;
    virtual CountryCodeCapability GetCountryCodeCapability();
    virtual CountryCodeCapability GetRemoteCountryCodeCapability(const std::string& serial,
                                                                 const Util::SupportedModel& model);
    virtual void SetCountryCodeSetting(const CountryCodeSetting& setting);
    virtual CountryCodeSetting GetCountryCodeSetting() const;

    // The topology side: network ids, activation on bridges and contexts.
    // Id Util::kWDSNetworkID stands for the uplink stations.
    virtual std::set<int> GetIDsForTopo(const std::string& context) const;
    virtual std::set<int> GetActivatedIDsForTopo() const;
    virtual std::map<int, std::set<std::string>> GetInterfacesForTopo() const;
    virtual std::string GetContextForTopo() const;
    virtual void SetContextForTopo(const std::string& context);
    virtual void ActivateForTopo(const NetworkActivateInput& input);
    virtual void DeactivateForTopo(int id);

    // Driver events. Association and deassociation are not const: they
    // change the broadcast-storm rules of the network handler.
    virtual std::set<std::string> GetNetlinkInterfaces() const;
    virtual void OnDeviceAssociate(const Util::MACAddress& mac);
    virtual void OnDeviceDeassociate(const Util::MACAddress& mac);
    virtual bool OnDeviceBlock(const Util::MACAddress& mac);
    virtual void OnPreCACCompleted();

    // Keeps the switch state in the boot loader's settings. Takes no lock:
    // called only by TriggerHardwareButton, under the mutex it holds.
    virtual void UpdateUBootHWButton(bool enable);

private:
    // Stops and starts the global hostapd; a failed start is logged and
    // left to the next restart (a failed stop only means it was not running).
    static void RestartHostapGlobal();
    // The hidden backhaul access point goes down while no fronthaul access
    // point of any network is enabled.
    void FollowUpBackhaul();

    mutable std::mutex mutex_;
    bool hardwareWifiEnabled_;
    GlobalSubject globalSubject_;
    RadioSubject radioSubject_;
    NetworkHandler networkHandler_;
    StationHandler stationHandler_;
    BackhaulHandler backhaulHandler_;
    LogLevelHelper logLevelHelper_;
    RadioCapabilityHelper radioCapabilityHelper_;
    NetworkCapabilityHelper networkCapabilityHelper_;
    GlobalCapabilityHelper globalCapabilityHelper_;
};

}  // namespace KEST::Wifi::Daemon
