/*
 * Drives WPS on the fronthaul access points from one stored WPSSetting: the enable flag, the main
 * network and band, and the access point's PIN. Most actions resolve a WPSInfo to interface names
 * with GetFronthaulIfNames, skip names hostapd has not added, and send each hostapd command inside
 * CatchLogContinue, so one failing interface does not stop the others. Setting changes are saved
 * to file before they reach hostapd. Enabling or disabling WPS restarts the activated networks.
 * Status reads query hostapd live for every network and band.
 */
#include "ap/network_handler.hpp"

// WPS of the fronthaul access points: the main WPS network, push-button
// and client-PIN runs, the access point's own PIN, external-registrar
// configuration and the WPS status of every network and band.

#include <syslog.h>

#include <algorithm>

#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "misc/log_handler.hpp"
#include "network_handler_internal.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::NetworkType;
using Util::RadioFrequency;
using Util::SecurityMode;
using Util::HostapdCommandHelper;
using Util::WifiUtils;
using namespace NetworkHandlerDetail;

namespace {

// Returned by GetWPSConnectionStatus in place of a hostapd WPS status when the setting is hidden,
// WPS is not possible, no interface resolves, or the interface is not added.
constexpr int kStatusHidden = 6;
constexpr int kStatusNotPossible = 7;
constexpr int kStatusNoInterface = -1;
constexpr int kStatusNotAdded = 4;

void WarnWPSDisabled()
{
    syslog(LOG_WARNING, "%s:%d wps is not enabled, so the function can't be operated, skip.", KEST_SRC, __LINE__);
}

}  // namespace

// Keeps the main WPS band on a band that is switched on. An unknown main network id changes
// nothing. With smart connect, the band becomes SmartConnect only if that setting is enabled, and
// otherwise stays as stored. Without it, a band that is not enabled is replaced by the first
// enabled band in RadioFrequency order. With no enabled band, the stored value stays.
void NetworkHandler::UpdateMainWPS()
{
    const auto it = std::find_if(networks_.begin(), networks_.end(), [this](const NetworkSetting& n) {
        return n.id == wpsSetting_.main_network.network_id;
    });
    if (it == networks_.end()) {
        return;
    }
    if (it->enable_smart_connect) {
        if (it->feature_setting_sc.enable) {
            wpsSetting_.main_network.radio_frequency = RadioFrequency::SmartConnect;
        }
        return;
    }
    std::set<RadioFrequency> bands;
    for (const auto& setting : it->feature_settings) {
        if (setting.enable) {
            bands.insert(setting.radio_frequency);
        }
    }
    if (!bands.empty() && bands.count(wpsSetting_.main_network.radio_frequency) == 0) {
        wpsSetting_.main_network.radio_frequency = *bands.begin();
    }
}

WPSInfo NetworkHandler::GetWPSInfo() const
{
    return wpsSetting_.main_network;
}

bool NetworkHandler::IsWPSEnabled() const
{
    return wpsSetting_.wps_enable;
}

WPS_AP_PINInfo NetworkHandler::GetWPS_AP_PIN() const
{
    return wpsSetting_.ap_pin;
}

// A single band maps to exactly one name. SmartConnect yields one name per entry in
// feature_settings, enabled or not. An unknown network id gives an empty list.
std::vector<std::string> NetworkHandler::GetFronthaulIfNames(const WPSInfo& info) const
{
    if (info.radio_frequency != RadioFrequency::SmartConnect) {
        return {InterfaceHelper::GetFronthaul(info.radio_frequency, info.network_id)};
    }
    std::vector<std::string> names;
    const auto it = std::find_if(networks_.begin(), networks_.end(),
                                 [&info](const NetworkSetting& n) { return n.id == info.network_id; });
    if (it == networks_.end()) {
        return names;
    }
    for (const auto& setting : it->feature_settings) {
        names.push_back(InterfaceHelper::GetFronthaul(setting.radio_frequency, it->id));
    }
    return names;
}

// False for an unknown network or a band the network has no setting for. Otherwise WifiUtils
// decides from the security mode and whether the SSID is hidden, taken from the smart-connect
// setting or from the matching band setting.
bool NetworkHandler::IsWPSPossible(const WPSInfo& info) const
{
    const auto it = std::find_if(networks_.begin(), networks_.end(),
                                 [&info](const NetworkSetting& n) { return n.id == info.network_id; });
    if (it == networks_.end()) {
        return false;
    }
    if (info.radio_frequency == RadioFrequency::SmartConnect) {
        return WifiUtils::IsWPSPossible(it->feature_setting_sc.security.mode, !it->feature_setting_sc.display_ssid);
    }
    for (const auto& setting : it->feature_settings) {
        if (setting.radio_frequency == info.radio_frequency) {
            return WifiUtils::IsWPSPossible(setting.security.mode, !setting.display_ssid);
        }
    }
    return false;
}

// Needs WPS on, a possible network and band, and at least one resolved interface added in hostapd.
// A SmartConnect run needs only one of its bands up.
bool NetworkHandler::IsWPS_PBCAvailable(const WPSInfo& info) const
{
    if (!wpsSetting_.wps_enable || !IsWPSPossible(info)) {
        return false;
    }
    for (const auto& name : GetFronthaulIfNames(info)) {
        if (HostapdCommandHelper::IsInterfaceAdded(name)) {
            return true;
        }
    }
    return false;
}

void NetworkHandler::SetWPS_PBC(const WPSInfo& info) const
{
    if (!wpsSetting_.wps_enable) {
        WarnWPSDisabled();
        return;
    }
    // Cancels every WPS run on every fronthaul first, so the new push-button run is the only one
    // going. A failure here is logged and the run still starts.
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { CancelConnectingWPS({}); });
    const auto it = std::find_if(networks_.begin(), networks_.end(),
                                 [&info](const NetworkSetting& n) { return n.id == info.network_id; });
    // An unknown network id only skips the log. With a single band, its interface still gets the
    // push-button request below.
    if (it != networks_.end()) {
        if (info.radio_frequency == RadioFrequency::SmartConnect) {
            LogHandler::WPSTriggered(it->name, it->feature_setting_sc);
        } else {
            for (const auto& setting : it->feature_settings) {
                if (setting.radio_frequency == info.radio_frequency) {
                    LogHandler::WPSTriggered(it->name, setting);
                }
            }
        }
    }
    for (const auto& name : GetFronthaulIfNames(info)) {
        if (!HostapdCommandHelper::IsInterfaceAdded(name)) {
            syslog(LOG_WARNING, "%s:%d Interface %s is not exsited, so skip setting wps pbc.", KEST_SRC, __LINE__,
                   name.c_str());
            continue;
        }
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { HostapdCommandHelper::SetWPS_PBC(name); });
    }
}

void NetworkHandler::SetWPSClientPIN(const std::string& pin) const
{
    // The PIN is checked before the enable flag, so a malformed PIN throws even while WPS is off.
    // It is always sent to the main WPS network's interfaces.
    if (!IsValidPIN(pin)) {
        throw InvalidArgument("invalid wps client pin, length: %zu", pin.size());
    }
    if (!wpsSetting_.wps_enable) {
        WarnWPSDisabled();
        return;
    }
    for (const auto& name : GetFronthaulIfNames(wpsSetting_.main_network)) {
        if (!HostapdCommandHelper::IsInterfaceAdded(name)) {
            syslog(LOG_WARNING, "%s:%d Interface %s is not exsited, so skip setting wps client pin.", KEST_SRC,
                   __LINE__, name.c_str());
            continue;
        }
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { HostapdCommandHelper::SetWPSClientPIN(name, pin); });
    }
}

void NetworkHandler::TriggerWPSConnected(const std::string& ifname) const
{
    syslog(LOG_DEBUG, "%s:%d A device connected to %s with wps.", KEST_SRC, __LINE__, ifname.c_str());
    // Once one station has joined, the remaining runs on every fronthaul are cancelled, including
    // the interface that succeeded.
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { CancelConnectingWPS({}); });
}

// Builds a name from every network id and every radio band, minus those in spare. The set drops
// duplicates, the names are built whether or not the interface exists, and a failing cancel is
// logged without stopping the rest.
void NetworkHandler::CancelConnectingWPS(const std::vector<std::string>& spare) const
{
    std::set<std::string> names;
    for (const auto& network : networks_) {
        for (const auto& radio : *ptrRadioSettings_) {
            const std::string name = InterfaceHelper::GetFronthaul(radio.radio_frequency, network.id);
            if (std::find(spare.begin(), spare.end(), name) == spare.end()) {
                names.insert(name);
            }
        }
    }
    for (const auto& name : names) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { HostapdCommandHelper::CancelWPS(name); });
    }
}

void NetworkHandler::ModifyWPSInfo(const WPSInfo& info)
{
    if (!wpsSetting_.wps_enable) {
        WarnWPSDisabled();
        return;
    }
    // Choosing the current main network and band again is a no-op: no validation, save or PIN
    // change.
    if (info.network_id == wpsSetting_.main_network.network_id &&
        info.radio_frequency == wpsSetting_.main_network.radio_frequency) {
        return;
    }
    // Validation runs on a copy, so a rejected choice throws before the stored setting or any
    // interface changes.
    WPSSetting probe = wpsSetting_;
    probe.main_network = info;
    Validate(probe);
    // The PIN is cleared while wpsSetting_ still names the old interfaces. It is set on the new
    // ones only after the save. WPS runs are then cancelled everywhere except on the new main
    // network's interfaces.
    ClearNetworkAP_PIN();
    wpsSetting_.main_network = info;
    SaveToFile();
    UpdateNetworkAP_PIN();
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { CancelConnectingWPS(GetFronthaulIfNames(info)); });
}

// A change is saved and logged, then every activated network is restarted. No per-interface
// hostapd command is sent.
void NetworkHandler::EnableWPS(bool enable)
{
    if (enable == wpsSetting_.wps_enable) {
        return;
    }
    wpsSetting_.wps_enable = enable;
    SaveToFile();
    enable ? LogHandler::WPSEnabled() : LogHandler::WPSDisabled();
    RestartActivatedNetworks();
}

void NetworkHandler::UpdateNetworkAP_PIN() const
{
    // Nothing is pushed on a mesh network, with WPS off, or with the PIN disabled.
    if (IsMeshNetwork() || !wpsSetting_.wps_enable || !wpsSetting_.ap_pin.enable) {
        return;
    }
    for (const auto& name : GetFronthaulIfNames(wpsSetting_.main_network)) {
        if (!HostapdCommandHelper::IsInterfaceAdded(name)) {
            syslog(LOG_WARNING, "%s:%d Interface %s is not existed, so skip updating network ap pin.", KEST_SRC,
                   __LINE__, name.c_str());
            continue;
        }
        Util::CatchLogContinue(KEST_SRC, __LINE__,
                               [&] { HostapdCommandHelper::SetWPS_AP_PIN(name, wpsSetting_.ap_pin.pin); });
    }
}

void NetworkHandler::ClearNetworkAP_PIN() const
{
    // An empty PIN clears it. There are no enable checks, so the old interfaces can be cleared
    // while WPS and the PIN are still on.
    for (const auto& name : GetFronthaulIfNames(wpsSetting_.main_network)) {
        if (!HostapdCommandHelper::IsInterfaceAdded(name)) {
            syslog(LOG_WARNING, "%s:%d Interface %s is not existed, so skip clearing wps ap pin.", KEST_SRC,
                   __LINE__, name.c_str());
            continue;
        }
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { HostapdCommandHelper::SetWPS_AP_PIN(name, ""); });
    }
}

// Generates, saves and pushes a new PIN only when WPS and the PIN are both enabled. Either way,
// the stored PIN info is returned.
WPS_AP_PINInfo NetworkHandler::RefreshWPS_AP_PIN()
{
    if (wpsSetting_.wps_enable && wpsSetting_.ap_pin.enable) {
        wpsSetting_.ap_pin.pin = WifiUtils::GenerateWPS_PIN();
        SaveToFile();
        UpdateNetworkAP_PIN();
    } else {
        syslog(LOG_DEBUG, "%s:%d ap pin is not enabled, so skip generate new pin.", KEST_SRC, __LINE__);
    }
    return wpsSetting_.ap_pin;
}

void NetworkHandler::EnableWPS_AP_PIN(bool enable)
{
    if (!wpsSetting_.wps_enable) {
        WarnWPSDisabled();
        return;
    }
    if (enable == wpsSetting_.ap_pin.enable) {
        return;
    }
    wpsSetting_.ap_pin.enable = enable;
    SaveToFile();
    if (enable) {
        UpdateNetworkAP_PIN();
        return;
    }
    // A disabled PIN must stop working at once, wherever it was set: on
    // every running access point, not only the main WPS network's.
    for (const auto& entry : GetAllNetworkInterfaces()) {
        for (const auto& name : entry.second) {
            if (HostapdCommandHelper::IsInterfaceAdded(name)) {
                Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { HostapdCommandHelper::SetWPS_AP_PIN(name, ""); });
            }
        }
    }
}

// Tri-band devices keep their band. Example: with mesh on, Band5GHz becomes Band5GHz_1, or
// Band5GHz_2 when the backhaul is swapped. With mesh off, either half becomes Band5GHz. Other
// bands stay as they are. The setting is saved even when nothing changed.
void NetworkHandler::UpdateWPSForMesh(bool isMeshNetwork)
{
    if (ptrGlobalData_->IsTriBand()) {
        return;
    }
    RadioFrequency& band = wpsSetting_.main_network.radio_frequency;
    if (isMeshNetwork) {
        if (band == RadioFrequency::Band5GHz) {
            band = ptrGlobalData_->IsBackhaulSwapped() ? RadioFrequency::Band5GHz_2 : RadioFrequency::Band5GHz_1;
        }
    } else if (band == RadioFrequency::Band5GHz_1 || band == RadioFrequency::Band5GHz_2) {
        band = RadioFrequency::Band5GHz;
    }
    SaveToFile();
}

void NetworkHandler::WPS_ERConfig(const WPS_ERConfigInput& input)
{
    // Open and WPA are taken as named; every other word (WPA2, a mixed or
    // newer mode, one we do not know) gets WPA2 with the registrar's key,
    // the mode every WPS station can join. The key is still checked below.
    SecurityMode mode = SecurityMode::PersonalWPA2;
    // Example: auth "WPA2PSK" matches neither test and stays PersonalWPA2.
    if (input.auth == "NONE" || input.auth == "OPEN") {
        mode = SecurityMode::Disabled;
    } else if (input.auth == "WPA" || input.auth == "WPAPSK") {
        mode = SecurityMode::PersonalWPA;
    }
    // The SSID and key go into the access points' configuration: check them
    // like any other setting before anything changes.
    const auto apply = [&input, mode](FeatureSetting& setting) {
        setting.ssid = input.ssid;
        setting.security.mode = mode;
        // An open network keeps whatever password the setting already had.
        if (mode != SecurityMode::Disabled) {
            setting.security.password = input.key;
        }
    };
    // A smart-connect primary feature serves only as a probe for Validate. If Validate throws, no
    // network has been changed yet.
    FeatureSetting probe = GenerateFeature(RadioFrequency::SmartConnect, Util::NetworkType::Primary);
    apply(probe);
    Validate(kPrimaryNetworkID, probe);
    syslog(LOG_INFO, "%s:%d Received WPS ER config %s %s, key length: %zu, auth: %s", KEST_SRC, __LINE__,
           input.ifname.c_str(), input.ssid.c_str(), input.key.size(), input.auth.c_str());

    // Pairs a copy of each network, taken after apply so it carries the new SSID and key, with the
    // bands to restart. SmartConnect alone means a whole-network restart.
    std::vector<std::pair<NetworkSetting, std::vector<RadioFrequency>>> restarts;
    for (auto& network : networks_) {
        if (network.id != kPrimaryNetworkID) {
            continue;
        }
        // With smart connect, the shared setting is rewritten whatever input.ifname names. Without
        // it, only band settings whose fronthaul name equals input.ifname are rewritten. Disabled
        // settings are rewritten but not restarted.
        if (network.enable_smart_connect) {
            apply(network.feature_setting_sc);
            if (network.feature_setting_sc.enable) {
                restarts.push_back({network, {RadioFrequency::SmartConnect}});
            }
            continue;
        }
        std::vector<RadioFrequency> bands;
        for (auto& setting : network.feature_settings) {
            if (InterfaceHelper::GetFronthaul(setting.radio_frequency, network.id) != input.ifname) {
                continue;
            }
            apply(setting);
            if (setting.enable) {
                bands.push_back(setting.radio_frequency);
            }
        }
        if (!bands.empty()) {
            restarts.push_back({network, bands});
        }
    }
    // Stored before the access points are touched, as every other change.
    SaveToFile();
    for (const auto& [network, bands] : restarts) {
        if (activatedNetworks_.count(network.id) == 0) {
            continue;  // no access point runs for it
        }
        // Each restart is DisableNetwork then EnableNetwork, for the whole network or per band,
        // using the copied settings.
        if (bands.front() == RadioFrequency::SmartConnect) {
            DisableNetwork(network);
            EnableNetwork(network);
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            if (std::find(bands.begin(), bands.end(), setting.radio_frequency) != bands.end()) {
                DisableNetwork(setting.radio_frequency, network.id);
                EnableNetwork(setting, network.id);
            }
        }
    }
}

// Hidden and not-possible settings return at once. Otherwise the result prefers active over
// success over idle, and falls back to the last interface's status. Example: a first interface
// that is not added and a second that reports idle give idle. If GetWPSStatus throws, status keeps
// its earlier value.
int NetworkHandler::GetWPSConnectionStatus(int networkId, const FeatureSetting& setting) const
{
    if (!setting.display_ssid) {
        return kStatusHidden;
    }
    if (!WifiUtils::IsWPSPossible(setting.security.mode, !setting.display_ssid)) {
        return kStatusNotPossible;
    }
    const std::vector<std::string> names = GetFronthaulIfNames(WPSInfo{networkId, setting.radio_frequency});
    if (names.empty()) {
        return kStatusNoInterface;
    }
    int status = kStatusNoInterface;
    bool active = false;
    bool success = false;
    bool idle = false;
    for (const auto& name : names) {
        if (!HostapdCommandHelper::IsInterfaceAdded(name)) {
            status = kStatusNotAdded;
        } else {
            Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { status = HostapdCommandHelper::GetWPSStatus(name); });
        }
        active = active || status == HostapdCommandHelper::kWPSStatusActive;
        success = success || status == HostapdCommandHelper::kWPSStatusSuccess;
        idle = idle || status == HostapdCommandHelper::kWPSStatusIdle;
    }
    if (active) {
        return HostapdCommandHelper::kWPSStatusActive;
    }
    if (success) {
        return HostapdCommandHelper::kWPSStatusSuccess;
    }
    if (idle) {
        return HostapdCommandHelper::kWPSStatusIdle;
    }
    return status;
}

// Each network yields its smart-connect entry, then one entry per band. enable marks the entries
// in effect: the smart-connect entry only with smart connect on, the band entries only with it
// off, each also needing its own enable flag.
std::vector<WPSStatus> NetworkHandler::GetWPSStatuses() const
{
    std::vector<WPSStatus> statuses;
    const auto record = [this](int id, const FeatureSetting& setting, bool enable) {
        WPSStatus s;
        s.network_id = id;
        s.radio_frequency = setting.radio_frequency;
        s.status = GetWPSConnectionStatus(id, setting);
        s.enable = enable;
        s.ssid = setting.ssid;
        return s;
    };
    for (const auto& network : networks_) {
        statuses.push_back(record(network.id, network.feature_setting_sc,
                                  network.enable_smart_connect && network.feature_setting_sc.enable));
        for (const auto& setting : network.feature_settings) {
            statuses.push_back(record(network.id, setting, !network.enable_smart_connect && setting.enable));
        }
    }
    return statuses;
}

}  // namespace KEST::Wifi::Daemon
