/*
 * Serves every Wi-Fi call of the daemon from one place: each public method locks one mutex and
 * hands the work to the network, station or backhaul handler, to the radio subject or to the
 * global subject. The constructor wires the observers. The global subject passes mesh info,
 * country code, backhaul swap and log level changes to the radio subject and the capability
 * helpers, and the radio subject passes its changes on to the three handlers. Operations that can
 * (re)start access points wrap their work in an AccessPointReport. Network changes are followed by
 * a backhaul step that forces the backhaul off while every network's access point is disabled. The
 * topology methods treat the uplink stations as one extra network with id kWDSNetworkID (101).
 */
#include "manager/wifi_manager.hpp"

#include <syslog.h>

#include "global/global_data.hpp"
#include "kest/src_path.hpp"
#include "kestsdk/wireless_hw.h"
#include "kestwifi/sdk_utils.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

namespace {

using Subitem = GlobalSubject::Subitem;
using Lock = std::lock_guard<std::mutex>;

// For the operations that can (re)start access points. A change whose
// access point could not be brought up is kept, and its follow-up steps
// run; then the caller gets an error naming the networks and bands, rather
// than a success for something that is not on the air. Failures left over
// from an operation that does not report (an event, the clock thread) are
// forgotten when the next one starts.
class AccessPointReport {
public:
    // Every caller builds the report only after taking mutex_, so clearing the old failures is
    // serialized with the scheduler work that runs under the same mutex.
    explicit AccessPointReport(const NetworkHandler& handler) : handler_(handler)
    {
        handler_.ForgetAccessPointFailures();
    }
    // Called last, after the operation and any backhaul follow-up, so the change is complete
    // before the error goes up; if the operation itself throws, Check is never reached and that
    // exception propagates instead.
    void Check() const { handler_.ThrowIfAccessPointsFailed(); }

private:
    // The report is always a local of a WifiManager method, so the handler it refers to, a member,
    // outlives it.
    const NetworkHandler& handler_;
};

}  // namespace

// The handlers start from the hardware switch state read once here; later changes of the switch
// reach them only through TriggerHardwareButton.
WifiManager::WifiManager()
    : hardwareWifiEnabled_(Util::WifiUtils::IsHardwareEnableWiFi()),
      networkHandler_(hardwareWifiEnabled_),
      stationHandler_(hardwareWifiEnabled_),
      backhaulHandler_(hardwareWifiEnabled_)
{
    // The network handler's delayed scheduler update is the one thread that
    // can reach the members before this constructor returns: its work runs
    // under the mutex, and the mutex is held until the wiring is done. The
    // guard is released before the members are destroyed when a step throws,
    // so the handler can join that thread.
    networkHandler_.SetSerializer([this](const std::function<void()>& work) {
        // Same mutex as every public method, so scheduler work never interleaves with a call from
        // outside.
        Lock lock(mutex_);
        work();
    });
    Lock lock(mutex_);

    // Only these constructor subscriptions exist: mesh info reaches four observers, country code
    // two, backhaul swap only the radio subject, log level only its helper.
    globalSubject_.Subscribe(logLevelHelper_, {Subitem::LogLevel});
    globalSubject_.Subscribe(radioSubject_, {Subitem::MeshInfo, Subitem::CountryCode, Subitem::BackhaulSwap});
    globalSubject_.Subscribe(radioCapabilityHelper_, {Subitem::MeshInfo, Subitem::CountryCode});
    globalSubject_.Subscribe(networkCapabilityHelper_, {Subitem::MeshInfo});
    globalSubject_.Subscribe(globalCapabilityHelper_, {Subitem::MeshInfo});

    globalSubject_.UpdateCustomBoardDataSuffix();

    // A fresh global hostapd, to which the handlers add their interfaces.
    RestartHostapGlobal();

    // The handlers join the radio subject after the hostapd restart above, so radio changes reach
    // all three from here on.
    radioSubject_.Subscribe(networkHandler_);
    radioSubject_.Subscribe(stationHandler_);
    radioSubject_.Subscribe(backhaulHandler_);

    // Same rule as FollowUpBackhaul, applied once at start so the backhaul matches the stored
    // networks.
    backhaulHandler_.ForceDisableBackhaul(networkHandler_.IsAllNetworkAPDisabled());
}

WifiManager::~WifiManager() = default;

void WifiManager::RestartHostapGlobal()
{
    // Stopping a job that does not run fails harmlessly. A start that fails
    // costs the access points only: they cannot be added and report down,
    // while the service stays up and answers; the next restart of the
    // networks tries again.
    Util::SDKUtils::StopUpstartService(kHostapGlobalJob);
    // A failed start is only logged, not thrown, so both the constructor and RestartNetworks
    // continue with the handlers.
    if (!Util::SDKUtils::StartUpstartService(kHostapGlobalJob)) {
        syslog(LOG_ERR, "%s:%d Failed to start upstart job: %s, access points stay down until the next restart.",
               KEST_SRC, __LINE__, kHostapGlobalJob);
    }
}

// Takes no lock: every caller already holds mutex_. Runs after each network change that can
// disable or enable access points.
void WifiManager::FollowUpBackhaul()
{
    backhaulHandler_.ForceDisableBackhaul(networkHandler_.IsAllNetworkAPDisabled());
}

// ---- Networks ----

std::vector<NetworkCapability> WifiManager::GetNetworkCapabilities() const
{
    Lock lock(mutex_);
    return networkCapabilityHelper_.Get();
}

std::map<int, std::set<std::string>> WifiManager::GetNetworkInterfaces() const
{
    Lock lock(mutex_);
    return networkHandler_.GetNetworkInterfaces();
}

std::vector<NetworkSetting> WifiManager::GetNetworks() const
{
    Lock lock(mutex_);
    return networkHandler_.GetNetworks();
}

int WifiManager::CreateNetwork(const NetworkCreateInput& input)
{
    // If Check throws, the network stays created and saved but the caller never sees its id.
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    const int id = networkHandler_.CreateNetwork(input);
    FollowUpBackhaul();
    report.Check();
    return id;
}

void WifiManager::DeleteNetworks(const std::set<int>& ids)
{
    // No report here, so access point failures recorded during deletion are not thrown to this
    // caller; the next reporting operation forgets them.
    Lock lock(mutex_);
    networkHandler_.DeleteNetworks(ids);
    FollowUpBackhaul();
}

void WifiManager::ModifyNetworks(const std::vector<NetworkSetting>& networks)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.ModifyNetworks(networks);
    FollowUpBackhaul();
    report.Check();
}

void WifiManager::ModifyNetworkNames(const std::map<int, std::string>& names)
{
    Lock lock(mutex_);
    // Only names change: no report and no backhaul follow-up.
    networkHandler_.ModifyNetworkNames(names);
}

void WifiManager::UpdateSchedule(Util::ScheduleMode mode)
{
    Lock lock(mutex_);
    // A schedule change can switch access points on or off, so it gets both the report and the
    // backhaul follow-up.
    AccessPointReport report(networkHandler_);
    networkHandler_.UpdateSchedule(mode);
    FollowUpBackhaul();
    report.Check();
}

std::map<int, std::vector<ScheduleStatus>> WifiManager::GetScheduleStatus() const
{
    Lock lock(mutex_);
    return networkHandler_.GetScheduleStatus();
}

void WifiManager::RotatePassword(const RotatePwdInput& input)
{
    // Reports failed access points but runs no backhaul follow-up, unlike the network changes
    // above.
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.RotatePassword(input);
    report.Check();
}

void WifiManager::WPS_ERConfig(const WPS_ERConfigInput& input)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.WPS_ERConfig(input);
    report.Check();
}

std::vector<DeviceInfo> WifiManager::GetDeviceInfos() const
{
    Lock lock(mutex_);
    return networkHandler_.GetDeviceInfos();
}

bool WifiManager::IsAllNetworkAPDisabled() const
{
    Lock lock(mutex_);
    return networkHandler_.IsAllNetworkAPDisabled();
}

// ---- Radios ----

std::vector<RadioCapability> WifiManager::GetRadioCapabilities() const
{
    Lock lock(mutex_);
    return radioCapabilityHelper_.Get();
}

std::vector<RadioStatus> WifiManager::GetRadioStatuses()
{
    // The reason this method is not const: driver statistics are switched on before the statuses
    // are read, and the SSID map comes from the network handler.
    Lock lock(mutex_);
    radioSubject_.EnableDriverStats();
    const auto ssids = networkHandler_.GetSSIDMap();
    return radioSubject_.GetRadioStatuses(ssids);
}

std::vector<RadioStatusSimple> WifiManager::GetRadioStatusesSimple()
{
    Lock lock(mutex_);
    const auto ssids = networkHandler_.GetSSIDMap();
    return radioSubject_.GetRadioStatusesSimple(ssids);
}

std::vector<RadioIfStatus> WifiManager::GetRadioIfStatuses()
{
    Lock lock(mutex_);
    return radioSubject_.GetRadioIfStatuses(networkHandler_.GetActivatedNetworkIDs());
}

std::vector<RadioSetting> WifiManager::GetRadios() const
{
    Lock lock(mutex_);
    return radioSubject_.GetRadioSettings();
}

void WifiManager::ModifyRadios(const std::vector<RadioSetting>& radios)
{
    Lock lock(mutex_);
    // The network handler subscribes to the radio subject, so Update can restart access points;
    // their failures reach the caller through Check.
    AccessPointReport report(networkHandler_);
    radioSubject_.Update(radios);
    report.Check();
}

std::map<std::string, Util::RadioFrequency> WifiManager::GetInterfaceRadioMap() const
{
    // Precedence is radio interfaces, then fronthaul, then backhaul access points, then backhaul
    // stations; the backhaul maps are band-to-name and are inverted here. An interface listed by
    // the radio subject as Band2_4GHz and by the backhaul as Band5GHz stays Band2_4GHz.
    Lock lock(mutex_);
    // map::insert keeps an entry already present: the earlier source wins.
    std::map<std::string, Util::RadioFrequency> result = radioSubject_.GetInterfaceRadioMap();
    const auto fronthaul = networkHandler_.GetNetworkInterfaceRadioMap();
    result.insert(fronthaul.begin(), fronthaul.end());
    for (const auto& [band, ifname] : backhaulHandler_.GetBackhaulInterfaces()) {
        result.insert({ifname, band});
    }
    for (const auto& [band, ifname] : backhaulHandler_.GetBackhaulSTAInterfaces()) {
        result.insert({ifname, band});
    }
    return result;
}

bool WifiManager::IsPureDualBandConversionNeeded() const
{
    // Needs both a mesh network and a pure dual-band combination; either alone gives false.
    Lock lock(mutex_);
    const auto& data = globalSubject_.ptrGlobalData_;
    return data->IsMeshNetwork() && data->IsPureDualBandCombination();
}

RadioConversionInfo WifiManager::GetRadioConversionInfo() const
{
    Lock lock(mutex_);
    const auto& data = globalSubject_.ptrGlobalData_;
    RadioConversionInfo info;
    info.is_backhaul_swapped = data->IsBackhaulSwapped();
    const bool mesh = data->IsMeshNetwork();
    const bool pureDualBand = data->IsPureDualBandCombination();
    const bool pure = mesh && pureDualBand;
    // One entry per radio capability. On a tri-band unit in mesh with a pure dual-band
    // combination, Band5GHz_1 and Band5GHz_2 both map to Band5GHz and Band2_4GHz maps to itself;
    // in every other case each band maps to itself.
    for (const RadioCapability& capability : radioCapabilityHelper_.Get()) {
        const Util::RadioFrequency band = capability.radio_frequency;
        const bool split5GHz =
            band == Util::RadioFrequency::Band5GHz_1 || band == Util::RadioFrequency::Band5GHz_2;
        info.radio_map[band] = pure && split5GHz ? Util::RadioFrequency::Band5GHz : band;
    }
    return info;
}

// ---- Uplink stations ----

std::vector<ScanResult> WifiManager::GetScanResults(Util::RadioFrequency band) const
{
    Lock lock(mutex_);
    return stationHandler_.GetScanResults(band);
}

std::vector<StationSetting> WifiManager::GetStations() const
{
    Lock lock(mutex_);
    return stationHandler_.GetStations();
}

std::vector<StationStatus> WifiManager::GetStationStatuses() const
{
    Lock lock(mutex_);
    return stationHandler_.GetStationStatuses();
}

std::map<Util::RadioFrequency, std::string> WifiManager::GetStationInterfaces() const
{
    Lock lock(mutex_);
    return stationHandler_.GetStationInterfaces();
}

void WifiManager::ModifyStation(const StationSetting& setting)
{
    Lock lock(mutex_);
    // No report: station changes do not surface access point failures here.
    stationHandler_.UpdateStation(setting);
}

void WifiManager::ReconnectAllSTA()
{
    Lock lock(mutex_);
    // Restarts only the station handler, with restart set to true; the networks and the backhaul
    // are left alone.
    stationHandler_.RestartAP(true);
}

// ---- Mesh backhaul ----

BackhaulSetting WifiManager::GetBackhaul() const
{
    Lock lock(mutex_);
    return backhaulHandler_.GetBackhaul();
}

std::map<Util::RadioFrequency, std::string> WifiManager::GetBackhaulInterfaces() const
{
    Lock lock(mutex_);
    return backhaulHandler_.GetBackhaulInterfaces();
}

void WifiManager::ModifyBackhaul(const BackhaulInput& input, bool scan)
{
    Lock lock(mutex_);
    // The scan flag goes to the backhaul handler unchanged.
    backhaulHandler_.ModifyBackhaul(input, scan);
}

BackhaulSTASetting WifiManager::GetBackhaulSTA() const
{
    Lock lock(mutex_);
    return backhaulHandler_.GetBackhaulSTA();
}

std::map<Util::RadioFrequency, std::string> WifiManager::GetBackhaulSTAInterfaces() const
{
    Lock lock(mutex_);
    return backhaulHandler_.GetBackhaulSTAInterfaces();
}

std::vector<BackhaulSTAStatus> WifiManager::GetBackhaulSTAStatuses() const
{
    Lock lock(mutex_);
    return backhaulHandler_.GetBackhaulSTAStatuses();
}

void WifiManager::ModifyBackhaulSTA(const BackhaulSTAInput& input)
{
    Lock lock(mutex_);
    backhaulHandler_.ModifyBackhaulSTA(input);
}

void WifiManager::EnableScan(Util::ScanType type)
{
    Lock lock(mutex_);
    backhaulHandler_.EnableScan(type);
}

// ---- WPS ----

WPSInfo WifiManager::GetWPSInfo() const
{
    Lock lock(mutex_);
    return networkHandler_.GetWPSInfo();
}

WPS_AP_PINInfo WifiManager::GetWPS_AP_PIN() const
{
    Lock lock(mutex_);
    return networkHandler_.GetWPS_AP_PIN();
}

WPS_AP_PINInfo WifiManager::RefreshWPS_AP_PIN()
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // If Check throws, the refreshed PIN is kept but not returned.
    auto result = networkHandler_.RefreshWPS_AP_PIN();
    report.Check();
    return result;
}

std::vector<WPSStatus> WifiManager::GetWPSStatuses() const
{
    Lock lock(mutex_);
    return networkHandler_.GetWPSStatuses();
}

bool WifiManager::IsWPSEnabled() const
{
    Lock lock(mutex_);
    return networkHandler_.IsWPSEnabled();
}

bool WifiManager::IsWPS_PBCAvailable(const WPSInfo& info) const
{
    Lock lock(mutex_);
    return networkHandler_.IsWPS_PBCAvailable(info);
}

void WifiManager::TriggerWPSConnected(const std::string& ifname) const
{
    Lock lock(mutex_);
    networkHandler_.TriggerWPSConnected(ifname);
}

void WifiManager::EnableWPS(bool enable)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.EnableWPS(enable);
    report.Check();
}

void WifiManager::EnableWPS_AP_PIN(bool enable)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.EnableWPS_AP_PIN(enable);
    report.Check();
}

void WifiManager::ModifyWPSInfo(const WPSInfo& info)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.ModifyWPSInfo(info);
    report.Check();
}

void WifiManager::SetWPS_PBC(const WPSInfo& info)
{
    Lock lock(mutex_);
    // Starting push-button pairing uses no report, unlike the WPS setting changes around it.
    networkHandler_.SetWPS_PBC(info);
}

void WifiManager::SetWPSClientPIN(const std::string& pin)
{
    Lock lock(mutex_);
    networkHandler_.SetWPSClientPIN(pin);
}

// ---- MAC filters ----

std::vector<MACFilterProfile> WifiManager::GetMACFilterProfiles() const
{
    Lock lock(mutex_);
    return networkHandler_.GetMACFilterProfiles();
}

int WifiManager::CreateMACFilterProfile(const MACFilterProfile& profile, bool applyToAll)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    auto result = networkHandler_.CreateMACFilterProfile(profile, applyToAll);
    report.Check();
    return result;
}

void WifiManager::ModifyMACFilterProfile(const MACFilterProfile& profile)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.ModifyMACFilterProfile(profile);
    report.Check();
}

void WifiManager::DeleteMACFilterProfiles(const std::set<int>& ids)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.DeleteMACFilterProfiles(ids);
    report.Check();
}

MACFilterGlobal WifiManager::GetMACFilterGlobal() const
{
    Lock lock(mutex_);
    return networkHandler_.GetMACFilterGlobal();
}

void WifiManager::SetMACFilterGlobal(const MACFilterGlobal& filter)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    networkHandler_.SetMACFilterGlobal(filter);
    report.Check();
}

// ---- Mesh ----

void WifiManager::ModifyMeshInfo(const MeshInfo& info)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // Mesh info reaches the radio subject, whose handlers can restart access points, and the
    // capability helpers; failures of either kind come back through Check.
    globalSubject_.UpdateMeshInfo(info);
    report.Check();
}

void WifiManager::SwapBackhaulBand(bool swapped)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // The swap reaches the radio subject, and through it the handlers.
    globalSubject_.UpdateBackhaulSwap(swapped);
    report.Check();
}

bool WifiManager::IsBackhaulBandSwapped() const
{
    Lock lock(mutex_);
    return globalSubject_.ptrGlobalData_->IsBackhaulSwapped();
}

void WifiManager::SyncWifi(const CountryCodeSetting& country, const std::vector<RadioSetting>& radios,
                           const std::vector<NetworkSetting>& networks, const WPSSetting& wps,
                           const MACFilterGlobal& macFilterGlobal, const std::vector<MACFilterProfile>& profiles)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // The country goes first: its observers recompute the radio
    // capabilities that the conversion of the radios reads.
    globalSubject_.UpdateCountryCode(country);
    const std::vector<RadioSetting> converted = radioCapabilityHelper_.ConvertSettings(radios);
    radioSubject_.UpdateWithMesh(converted);
    // Networks, WPS and MAC filters are applied last, once the radios hold their converted
    // settings. No backhaul follow-up runs in this path.
    networkHandler_.UpdateWithMesh(networks, wps, macFilterGlobal, profiles);
    report.Check();
}

bool WifiManager::IsWifiAdjustNeeded() const
{
    Lock lock(mutex_);
    // A unit already in a mesh network never needs the adjustment.
    if (globalSubject_.ptrGlobalData_->IsMeshNetwork()) {
        return false;
    }
    return radioSubject_.IsWifiAdjustNeededToMeshNetwork();
}

// ---- Hardware switch, restarts, log level and country ----

void WifiManager::TriggerHardwareButton()
{
    Lock lock(mutex_);
    // The report is built before the early return, so an event with an unchanged switch still
    // forgets earlier failures and returns without checking.
    AccessPointReport report(networkHandler_);
    const bool now = Util::WifiUtils::IsHardwareEnableWiFi();
    if (now == hardwareWifiEnabled_) {
        return;
    }
    // The cached state is updated before nvram and the handlers. If a handler throws, a repeated
    // event with the same switch state returns early at the check above.
    hardwareWifiEnabled_ = now;
    UpdateUBootHWButton(now);
    networkHandler_.UpdateHWButton(now);
    stationHandler_.UpdateHWButton(now);
    backhaulHandler_.UpdateHWButton(now);
    report.Check();
}

void WifiManager::UpdateUBootHWButton(bool enable)
{
    // Called with mutex_ already held. A negative read means nvram could not be read, and nothing
    // is written. Only the stored values 1 and 0 count as matching: stored 1 with enable false
    // writes 0, and any other stored value, such as 2, is rewritten. A failed write is only
    // logged.
    const int stored = KESTWirelessGetHardwareEnable();
    if (stored < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get hw button value from nvram, skip.", KEST_SRC, __LINE__);
        return;
    }
    if ((stored == 1 && enable) || (stored == 0 && !enable)) {
        return;
    }
    if (KESTWirelessSetHardwareEnable(enable ? 1 : 0) < 0) {
        syslog(LOG_WARNING, "%s:%d Unable to update WiFi hw button into nvram: %d", KEST_SRC, __LINE__,
               enable ? 1 : 0);
    }
}

void WifiManager::RestartNetworks(bool restart)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // With restart true the global hostapd is renewed first, so the handlers add their interfaces
    // to the fresh one; with false it is kept and the handlers get false.
    if (restart) {
        RestartHostapGlobal();
    }
    networkHandler_.RestartAP(restart);
    stationHandler_.RestartAP(restart);
    backhaulHandler_.RestartAP(restart);
    report.Check();
}

void WifiManager::ModifyLogLevel(Util::LogLevel level)
{
    Lock lock(mutex_);
    globalSubject_.UpdateLogLevel(level);
}

GlobalCapability WifiManager::GetGlobalCapability() const
{
    Lock lock(mutex_);
    return globalCapabilityHelper_.Get();
}

CountryCodeCapability WifiManager::GetCountryCodeCapability()
{
    Lock lock(mutex_);
    return globalSubject_.GetCountryCodeCapability();
}

CountryCodeCapability WifiManager::GetRemoteCountryCodeCapability(const std::string& serial,
                                                                  const Util::SupportedModel& model)
{
    Lock lock(mutex_);
    return globalSubject_.GetRemoteCountryCodeCapability(serial, model);
}

void WifiManager::SetCountryCodeSetting(const CountryCodeSetting& setting)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // The country reaches the radio subject and so the handlers, which can restart access points.
    globalSubject_.UpdateCountryCode(setting);
    report.Check();
}

CountryCodeSetting WifiManager::GetCountryCodeSetting() const
{
    Lock lock(mutex_);
    return globalSubject_.ptrGlobalData_->GetCountryCodeSetting();
}

// ---- Topology ----

std::set<int> WifiManager::GetIDsForTopo(const std::string& context) const
{
    Lock lock(mutex_);
    std::set<int> ids = networkHandler_.GetNetworkIDs(context);
    // In the "wds" context, 101 is listed whether or not a station link exists; other contexts
    // give only the handler's ids.
    if (context == kWDSContext) {
        ids.insert(Util::kWDSNetworkID);
    }
    return ids;
}

std::set<int> WifiManager::GetActivatedIDsForTopo() const
{
    Lock lock(mutex_);
    std::set<int> ids = networkHandler_.GetActivatedNetworkIDs();
    // 101 counts as activated only in the "wds" context while the station handler has a non-empty
    // bridge.
    if (networkHandler_.GetContext() == kWDSContext && !stationHandler_.GetBridge().empty()) {
        ids.insert(Util::kWDSNetworkID);
    }
    return ids;
}

std::map<int, std::set<std::string>> WifiManager::GetInterfacesForTopo() const
{
    Lock lock(mutex_);
    std::map<int, std::set<std::string>> result = networkHandler_.GetAllNetworkInterfaces();
    // Every station interface goes under 101 whatever the context. The entry 101 is created only
    // when at least one station interface exists.
    for (const auto& [band, ifname] : stationHandler_.GetStationInterfaces()) {
        result[Util::kWDSNetworkID].insert(ifname);
    }
    return result;
}

std::string WifiManager::GetContextForTopo() const
{
    Lock lock(mutex_);
    return networkHandler_.GetContext();
}

void WifiManager::SetContextForTopo(const std::string& context)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // Read before SetContext, because the comparison below needs the context being left.
    const std::string old = networkHandler_.GetContext();
    networkHandler_.SetContext(context);
    // Leaving the uplink context takes the uplink stations down.
    if (old == kWDSContext && context != old) {
        stationHandler_.Deactivate();
    }
    report.Check();
}

void WifiManager::ActivateForTopo(const NetworkActivateInput& input)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // 101 goes to the station handler with the input's bridge; any other id goes to the network
    // handler.
    if (input.id == Util::kWDSNetworkID) {
        stationHandler_.Activate(input.bridge);
    } else {
        networkHandler_.ActivateNetwork(input);
    }
    report.Check();
}

void WifiManager::DeactivateForTopo(int id)
{
    Lock lock(mutex_);
    // Same routing as ActivateForTopo, but without a report.
    if (id == Util::kWDSNetworkID) {
        stationHandler_.Deactivate();
    } else {
        networkHandler_.DeactivateNetwork(id);
    }
}

// ---- Driver events ----

std::set<std::string> WifiManager::GetNetlinkInterfaces() const
{
    Lock lock(mutex_);
    std::set<std::string> result;
    // Union of network and radio interfaces; the set drops duplicates. Station and backhaul
    // interfaces are not included.
    for (const auto& [id, names] : networkHandler_.GetAllNetworkInterfaces()) {
        result.insert(names.begin(), names.end());
    }
    for (const auto& [ifname, band] : radioSubject_.GetInterfaceRadioMap()) {
        result.insert(ifname);
    }
    return result;
}

void WifiManager::OnDeviceAssociate(const Util::MACAddress& mac)
{
    Lock lock(mutex_);
    // Association events change no access point, so no report is used.
    networkHandler_.OnDeviceAssociate(mac);
}

void WifiManager::OnDeviceDeassociate(const Util::MACAddress& mac)
{
    Lock lock(mutex_);
    networkHandler_.OnDeviceDeassociate(mac);
}

bool WifiManager::OnDeviceBlock(const Util::MACAddress& mac)
{
    Lock lock(mutex_);
    AccessPointReport report(networkHandler_);
    // If Check throws, the caller loses whether the device was newly blocked.
    const bool newlyBlocked = networkHandler_.OnDeviceBlock(mac);
    report.Check();
    return newlyBlocked;
}

void WifiManager::OnPreCACCompleted()
{
    Lock lock(mutex_);
    // No report, so access point failures recorded while handling this event wait to be forgotten
    // by the next reporting operation.
    networkHandler_.OnPreCACCompleted();
}

}  // namespace KEST::Wifi::Daemon
