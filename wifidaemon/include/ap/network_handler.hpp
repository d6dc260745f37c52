#pragma once
// The fronthaul Wi-Fi networks of the unit: the networks of the current
// topology context (Primary id 0, Guest id 1, Custom networks), the
// MAC-filter settings of that context and the WPS settings, kept in
// misc.json, network.json.<context> and wps.json under /usr/kest/etc/wifi/.
// Networks that the topology side activated on a bridge become access points
// of the one global hostapd: driver knobs through cfg80211tool first, then
// the BSS text through hostapd's global control socket.
//
// A network's id is also its interface slot (0 to 4): the access point of
// network id on a band is InterfaceHelper::GetFronthaul(band, id). After
// loading, every network has one per-radio setting per radio, in radio order.
//
// No lock of its own: every call comes from the Wi-Fi manager under its
// mutex (or from the radio subject inside such a call). The only other
// thread is the delayed scheduler update of the embedded ScheduleHelper,
// which runs its work through the serialiser that the manager installs.
//
// Defined one feature per file in ap/: network_handler.cpp (start-up, files,
// queries, activation, network changes), network_handler_defaults.cpp,
// network_handler_validation.cpp (every value check of client input),
// network_handler_schedule.cpp, network_handler_context_mesh.cpp,
// network_handler_wps.cpp, network_handler_mac_filter.cpp,
// network_handler_broadcast.cpp, network_handler_password_rotation.cpp and
// network_handler_air.cpp (access points a change could not start).

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ap/radio_observer.hpp"
#include "kestwifi/mac_address.hpp"
#include "misc/schedule_helper.hpp"
#include "records/mac_filter.hpp"
#include "records/misc_setting.hpp"
#include "records/network_setting.hpp"
#include "records/radio_setting.hpp"
#include "records/status.hpp"
#include "records/wps_setting.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class GlobalData;

class NetworkHandler : public RadioObserver {
public:
    static constexpr const char* kMiscFile = "/usr/kest/etc/wifi/misc.json";
    static constexpr const char* kNetworkFile = "/usr/kest/etc/wifi/network.json";
    static constexpr const char* kWPSFile = "/usr/kest/etc/wifi/wps.json";
    static constexpr const char* kDefaultContext = "default";
    // Factory key of the unit's own default Wi-Fi password; units without
    // it share kDefaultPassword.
    static constexpr const char* kFactoryPasswordKey = "wifi_password";
    static constexpr const char* kDefaultPassword = "quillmor";
    static constexpr int kMaxNetworks = 5;  // interface slots 0 to 4
    static constexpr int kPrimaryNetworkID = 0;
    static constexpr int kGuestNetworkID = 1;

    static constexpr const char* kEbtables = "/sbin/ebtables";
    static constexpr const char* kIptablesTool = "/usr/kest/bin/iptablestool";
    static constexpr const char* kIsolationChain = "AP_ISOLATION";

    // Runs a function under the Wi-Fi manager's serialisation (its mutex).
    using Serializer = std::function<void(const std::function<void()>&)>;

    explicit NetworkHandler(bool hardwareWifiEnabled);
    NetworkHandler(const NetworkHandler&) = delete;
    NetworkHandler& operator=(const NetworkHandler&) = delete;
    // Stops and joins the delayed scheduler update before the networks it
    // would read go away. Must not be called while the serialiser's lock is
    // held by the destroying thread.
    ~NetworkHandler();

    // How the delayed scheduler update reaches the networks: the manager
    // installs one that holds its mutex, before subscribing the handler.
    // Without one the work runs directly on the helper's thread.
    void SetSerializer(Serializer serializer);

    // RadioObserver.
    void Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                    const std::shared_ptr<GlobalData>& globalData) override;
    void Notify(const std::set<Util::RadioFrequency>& bands) override;
    void NotifyMeshChanged(bool isMeshNetwork) override;
    void NotifyBackhaulSwapChanged(bool isBackhaulSwapped) override;

    // Files, defaults and validation.
    void LoadFromFile();
    // Writes misc.json, the context's network file and wps.json. When a
    // write fails, the three settings go back to what was last stored, so
    // that memory and disk agree and a retry makes the change again.
    void SaveToFile();
    std::string GetNetworkFilePath(const std::string& context) const;
    std::vector<NetworkSetting> GenerateDefaultNetworks() const;
    NetworkSetting GenerateDefaultNetwork(Util::NetworkType type, const std::string& name) const;
    NetworkSetting GenerateCustomNetwork(const NetworkCreateInput& input) const;
    FeatureSetting GenerateFeature(Util::RadioFrequency band, Util::NetworkType type) const;
    std::string GenerateSSID(Util::RadioFrequency band, Util::NetworkType type) const;
    std::string GenerateSSID(Util::RadioFrequency band, const std::string& base) const;
    std::string GeneratePassword() const;
    MiscSetting GenerateDefaultMisc() const;
    WPSSetting GenerateDefaultWPS() const;
    WPSSetting GenerateRestoreWPS(WPSSetting setting) const;
    std::vector<NetworkSetting> GenerateRestoreNetworks(std::vector<NetworkSetting> networks) const;
    void Validate(const NetworkCreateInput& input) const;
    void Validate(int networkId, const FeatureSetting& setting, bool inUse = true) const;
    void Validate(const NetworkSetting& network) const;
    void Validate(const std::vector<NetworkSetting>& networks) const;
    // A bridge name for the access points (an interface name).
    static void ValidateBridge(const std::string& bridge);
    // The value rules of Validate, for the other writers of hostapd and
    // wpa_supplicant texts (stations, backhaul): an SSID, a WPA passphrase
    // or hex PSK, a WEP key, and free text without control characters.
    static bool IsValidSSIDValue(const std::string& ssid);
    static bool IsValidPassphraseValue(const std::string& password);
    static bool IsValidWEPKeyValue(const std::string& key);
    static bool HasControlCharacters(const std::string& text);

    // Queries.
    std::vector<NetworkSetting> GetNetworks() const;
    NetworkSetting GetNetwork(int networkId) const;
    bool IsNetworkExisted(int networkId) const;
    bool IsDefaultNetwork(int networkId) const;
    std::vector<NetworkSetting> GetSystemDefaultNetworks() const;
    std::string GetContext() const;
    std::map<Util::RadioFrequency, std::vector<std::string>> GetSSIDMap() const;
    std::vector<DeviceInfo> GetDeviceInfos() const;
    std::map<int, std::set<std::string>> GetNetworkInterfaces() const;
    std::map<int, std::set<std::string>> GetAllNetworkInterfaces() const;
    std::map<std::string, Util::RadioFrequency> GetNetworkInterfaceRadioMap() const;
    bool IsAllNetworkAPDisabled() const;
    void UpdateMainWPS();
    std::map<int, std::vector<ScheduleStatus>> GetScheduleStatus() const;

    // Activation and access points.
    void ActivateNetwork(const NetworkActivateInput& input);
    void DeactivateNetwork(int networkId);
    bool IsActivatedNetwork(int networkId) const;
    std::set<int> GetActivatedNetworkIDs() const;
    void EnableNetwork(const FeatureSetting& setting, int networkId) const;
    void EnableNetwork(const NetworkSetting& network) const;
    void DisableNetwork(Util::RadioFrequency band, int networkId) const;
    void DisableNetwork(const NetworkSetting& network) const;
    bool IsFakeRadioFrequency(Util::RadioFrequency band) const;
    RadioSetting GetRadio(Util::RadioFrequency band) const;
    void UpdateNetwork(const NetworkSetting& oldNetwork, const NetworkSetting& newNetwork) const;
    void UpdateNetworks(const std::vector<NetworkSetting>& previous);
    bool IsNeedRestartAP(const FeatureSetting& oldSetting, const FeatureSetting& newSetting) const;
    void UpdateCfg80211(const FeatureSetting& oldSetting, const FeatureSetting& newSetting, int networkId) const;
    void RestartActivatedNetworks() const;
    void RestartAP(bool restart) const;
    void UpdateHWButton(bool enabled);
    void OnPreCACCompleted();
    void LbdStartAll() const;
    void LbdStopAll() const;
    void StartHostapActionScript() const;
    void ToggleNetworksBySchedule(const std::vector<NetworkSetting>& networks) const;

    // MAC lists and client isolation of the access points.
    std::vector<Util::MACAddress> ToMACAddresses(const std::vector<MACFilterDevice>& devices) const;
    MACFilterProfile GenMACFilterWithGlobal(int profileId) const;
    void ReloadMACFilter(const FeatureSetting& setting, int networkId) const;
    void ReloadClientIsolation(const NetworkSetting& network) const;

    // Creating, renaming, changing and deleting networks. Each change is
    // validated, stored, written to the event log and then applied to the
    // access points of activated networks.
    int CreateNetwork(const NetworkCreateInput& input);
    int AddNetwork(NetworkSetting network);
    void DeleteNetworks(const std::set<int>& networkIds);
    void ModifyNetworkNames(const std::map<int, std::string>& names);
    void ModifyNetworks(const std::vector<NetworkSetting>& networks);
    void ModifyNetworksImpl(const std::vector<NetworkSetting>& networks, bool writeLog);
    void ReplaceNetworks(const std::vector<NetworkSetting>& networks);
    void SetNetworkLog(const NetworkSetting& oldNetwork, const NetworkSetting& newNetwork) const;
    void UpdateSchedule(Util::ScheduleMode mode);
    void RotatePassword(const RotatePwdInput& input);
    void SendPwdRotateMail(const FeatureSetting& setting) const;

    // Mesh, topology contexts and restore files.
    void UpdateNetworksForMesh(bool isMeshNetwork);
    void UpdateWithMesh(const std::vector<NetworkSetting>& networks, const WPSSetting& wps,
                        const MACFilterGlobal& global, const std::vector<MACFilterProfile>& profiles);
    void SetContext(const std::string& context);
    void ContextSwitchNetworks(const std::string& context);
    std::set<int> GetNetworkIDs(const std::string& context) const;
    // Adopts the restore files of contexts other than the current one.
    void UpdateOtherContext() const;
    // A context name as accepted from callers: it becomes a file-name suffix.
    static void ValidateContext(const std::string& context);

    // WPS.
    WPSInfo GetWPSInfo() const;
    bool IsWPSEnabled() const;
    WPS_AP_PINInfo GetWPS_AP_PIN() const;
    void EnableWPS(bool enable);
    void ModifyWPSInfo(const WPSInfo& info);
    bool IsWPSPossible(const WPSInfo& info) const;
    bool IsWPS_PBCAvailable(const WPSInfo& info) const;
    void SetWPS_PBC(const WPSInfo& info) const;
    void SetWPSClientPIN(const std::string& pin) const;
    void TriggerWPSConnected(const std::string& ifname) const;
    void CancelConnectingWPS(const std::vector<std::string>& spare) const;
    WPS_AP_PINInfo RefreshWPS_AP_PIN();
    void EnableWPS_AP_PIN(bool enable);
    void ClearNetworkAP_PIN() const;
    void UpdateNetworkAP_PIN() const;
    void UpdateWPSForMesh(bool isMeshNetwork);
    void WPS_ERConfig(const WPS_ERConfigInput& input);
    int GetWPSConnectionStatus(int networkId, const FeatureSetting& setting) const;
    std::vector<WPSStatus> GetWPSStatuses() const;
    std::vector<std::string> GetFronthaulIfNames(const WPSInfo& info) const;
    void Validate(const WPSSetting& wps) const;

    // MAC-filter profiles, the global list and broadcast-storm prevention.
    MACFilterGlobal GetMACFilterGlobal() const;
    void SetMACFilterGlobal(const MACFilterGlobal& global);
    std::vector<MACFilterProfile> GetMACFilterProfiles() const;
    MACFilterProfile GetMACFilterProfile(int profileId) const;
    bool IsExistedMACFilterProfile(int profileId) const;
    int CreateMACFilterProfile(const MACFilterProfile& profile, bool applyToAll);
    int CreateMACFilterProfile(MACFilterProfile profile);
    void ModifyMACFilterProfile(const MACFilterProfile& profile);
    void UpdateMACFilterProfile(MACFilterProfile profile);
    void DeleteMACFilterProfiles(const std::set<int>& profileIds);
    void DeleteMACFilterProfilesFromNetwork(const std::set<int>& profileIds);
    void ApplyMACFilterToAll(int profileId);
    void Validate(const MACFilterGlobal& global) const;
    void Validate(const MACFilterProfile& profile) const;
    void Validate(const std::vector<MACFilterProfile>& profiles) const;
    void OnDeviceAssociate(const Util::MACAddress& mac);
    void OnDeviceDeassociate(const Util::MACAddress& mac);
    // True when the station was newly added to the global block list. A
    // station already on it gets the deny lists written and loaded again, so
    // that a block whose lists failed earlier takes effect on a retry.
    bool OnDeviceBlock(const Util::MACAddress& mac);
    // The MAC list of every enabled access point of every network, written
    // and loaded into hostapd (each failure recorded, the others go on).
    void ReloadAllMACFilters() const;
    // `limitChanged`: the broadcast limit differs from the one the rules
    // were built with, so they are rebuilt.
    void UpdateBroadcast(bool limitChanged);
    void ApplyBroadcastRules();
    void ClearBroadcastRules();
    void HandleBroadcastDeviceRule(const std::string& action, const std::string& mac, int limit) const;
    void SendBroadcastStormNotify(const std::string& mac) const;

    static constexpr const char* kBlockedByStormName = "Blocked by broadcast storm prevention";

    // Tests and the manager's status: the schedule helper.
    ScheduleHelper& GetScheduleHelper() { return scheduleHelper_; }

    // Access points that could not be (re)started or whose MAC list could
    // not be put into effect. Each is logged and the walk goes on to the
    // next; the caller of the change, which was kept, hears of it at the end
    // through ThrowIfAccessPointsFailed.
    void ForgetAccessPointFailures() const;
    // Throws AccessPointsNotStarted (a RuntimeError) naming every network and
    // band whose access point
    // failed since the last Forget (and forgets them); nothing when none did.
    void ThrowIfAccessPointsFailed() const;

private:
    // Runs the delayed scheduler work on the current networks.
    void RunDelayedScheduleUpdate();
    // The hostapd BSS text of one access point.
    std::string BuildHostapdText(const FeatureSetting& setting, int networkId, const RadioSetting& radio,
                                 Util::ChannelWidth width, const std::string& ifname,
                                 const std::string& bridge) const;
    bool IsMeshNetwork() const;

    // Steps 2 on of starting one access point, once its stored values are
    // known to be servable.
    void EnableAccessPoint(const FeatureSetting& setting, int networkId) const;
    // Records an access point that is not on the air as stored (kept once,
    // with its first reason).
    void RecordAccessPointFailure(int networkId, Util::RadioFrequency band, const std::string& reason) const;
    // The access point was started, or taken down on purpose, after all.
    void ForgetAccessPointFailure(int networkId, Util::RadioFrequency band) const;
    // Whether the access point of this network and band should be running:
    // activated, not off by the switch, the schedule or the backhaul.
    bool IsMeantToBeOnAir(int networkId, Util::RadioFrequency band) const;

    struct AccessPointFailure {
        int network_id;
        Util::RadioFrequency band;
        std::string reason;
    };
    mutable std::vector<AccessPointFailure> accessPointFailures_;
    bool hardwareWifiEnabled_ = true;
    bool broadcastRulesApplied_ = false;
    std::shared_ptr<std::vector<RadioSetting>> ptrRadioSettings_;
    std::shared_ptr<GlobalData> ptrGlobalData_;
    std::map<int, NetworkActivateInput> activatedNetworks_;
    ScheduleHelper scheduleHelper_;
    MiscSetting miscSetting_;
    std::vector<NetworkSetting> networks_;
    WPSSetting wpsSetting_;
    // What the files hold since the last load or successful save.
    MiscSetting storedMisc_;
    std::vector<NetworkSetting> storedNetworks_;
    WPSSetting storedWPS_;
    void WriteFiles() const;
    void RememberStored();
    Serializer serializer_;
};

}  // namespace KEST::Wifi::Daemon
