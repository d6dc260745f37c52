/*
 * Builds the settings a unit starts with and refits saved ones to its radios. Default and custom
 * networks get one feature setting per radio in ptrRadioSettings_ plus a smart-connect setting.
 * GenerateFeature fills each one, taking its SSID from GenerateSSID and its password from
 * GeneratePassword. Restored networks and WPS choices that name a band this unit lacks move to the
 * substitute RestoreUtils gives for the current backhaul swap, or fall back to defaults.
 */
#include "ap/network_handler.hpp"

// Default networks, SSIDs and passwords, and the repair of restored
// settings, for the network handler.

#include <syslog.h>

#include <algorithm>
#include <cstring>

#include "global/global_data.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/file_utils.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "network_handler_internal.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::NetworkType;
using Util::RadioFrequency;
using Util::ScheduleMode;
using Util::SecurityMode;
using Util::WifiUtils;
using namespace NetworkHandlerDetail;

namespace {

// Base of every guest SSID; other types use the brand and the serial number.
constexpr const char* kSSIDBaseGuest = "KestrovaGuest";
constexpr const char* kSSIDBaseBrand = "Kestrova";
constexpr std::size_t kSSIDSerialLength = 6;  // characters of the serial number in the SSID

}  // namespace

// Primary first, then guest.
std::vector<NetworkSetting> NetworkHandler::GenerateDefaultNetworks() const
{
    return {GenerateDefaultNetwork(NetworkType::Primary, "Primary Network"),
            GenerateDefaultNetwork(NetworkType::Guest, "Guest Network")};
}

// Smart connect starts on, so the per-band settings are off and the shared one decides. A custom
// network gets id -1 here and its real id from AddNetwork.
NetworkSetting NetworkHandler::GenerateDefaultNetwork(NetworkType type, const std::string& name) const
{
    NetworkSetting network;
    for (const auto& radio : *ptrRadioSettings_) {
        network.feature_settings.push_back(GenerateFeature(radio.radio_frequency, type));
    }
    network.id = type == NetworkType::Primary ? kPrimaryNetworkID : type == NetworkType::Guest ? kGuestNetworkID : -1;
    network.name = name;
    network.type = type;
    network.enable_smart_connect = true;
    network.feature_setting_sc = GenerateFeature(RadioFrequency::SmartConnect, type);
    return network;
}

// The input SSID is the base: the smart-connect SSID is that base unchanged, and each band adds
// its suffix, so Home gives Home_2.4G. Every setting gets the input password.
NetworkSetting NetworkHandler::GenerateCustomNetwork(const NetworkCreateInput& input) const
{
    NetworkSetting network = GenerateDefaultNetwork(NetworkType::Custom, input.name);
    network.feature_setting_sc.ssid = GenerateSSID(RadioFrequency::SmartConnect, input.ssid);
    network.feature_setting_sc.security.password = input.password;
    for (auto& setting : network.feature_settings) {
        setting.ssid = GenerateSSID(setting.radio_frequency, input.ssid);
        setting.security.password = input.password;
    }
    return network;
}

FeatureSetting NetworkHandler::GenerateFeature(RadioFrequency band, NetworkType type) const
{
    FeatureSetting s;
    // Only the smart-connect setting of a non-guest network starts on, so a default guest network
    // is off.
    s.enable = band == RadioFrequency::SmartConnect && type != NetworkType::Guest;
    s.radio_frequency = band;
    s.ssid = GenerateSSID(band, type);
    s.display_ssid = true;
    s.max_client_connection = 256;
    s.enable_client_isolation = false;
    s.security.mode = SecurityMode::PersonalWPA2;
    // Each call looks up the factory password again.
    s.security.password = GeneratePassword();
    s.security.ip.clear();
    s.security.port = 0;
    s.schedule.enable = false;
    s.schedule.mode = ScheduleMode::Customized;
    // Every weekly slot is set to 1.
    s.schedule.scheduler = Util::MultiplyString("1", ScheduleHelper::kSlotsPerWeek);
    s.schedule.valid_for_hours = 0;
    s.schedule.reset_valid_for = false;
    s.mac_filter.profile_id = -1;
    s.password_rotation.enable = false;
    s.password_rotation.mode = Util::PasswordRotationMode::RegularRotate;
    s.password_rotation.strength = Util::PasswordRotationStrength::Medium;
    s.password_rotation.specified_date = "2021-01-01 00:00";
    s.password_rotation.regular_rotate_day = "0,1,2,3,4,5,6";
    s.password_rotation.enable_notification = false;
    s.password_rotation.notify_mails.clear();
    AdvancedOption& a = s.advanced_option;
    a.pmf_mode = Util::PMFMode::Disabled;
    a.enable_a_mpdu = true;
    a.enable_u_apsd = true;
    a.enable_mu_mimo = true;
    a.enable_802_11r = false;
    a.enable_multicast_trans = false;
    a.enable_regional_compat = false;
    a.enable_ap_isolation = false;
    a.enable_ofdma = true;
    a.enable_extended_nss = true;
    a.disable_802_11v = true;
    a.pwd_key_rotation = 3600;
    a.dtim = 4;
    return s;
}

// Example: serial SN00123456 keeps its last six characters 123456, giving Kestrova_123456 plus the
// band suffix; a serial of six or fewer characters is used whole.
std::string NetworkHandler::GenerateSSID(RadioFrequency band, NetworkType type) const
{
    if (type == NetworkType::Guest) {
        return GenerateSSID(band, std::string(kSSIDBaseGuest));
    }
    const std::string serial = Util::SDKUtils::GetSerialNumber();
    // The last six characters name the network; a shorter serial number is
    // taken whole rather than stopping the start-up of the unit's Wi-Fi.
    const std::string tail = serial.size() > kSSIDSerialLength ? serial.substr(serial.size() - kSSIDSerialLength)
                                                                : serial;
    return GenerateSSID(band, Util::StringFormat("%s_%s", kSSIDBaseBrand, tail.c_str()));
}

// Smart connect and any other band take the base without a suffix.
std::string NetworkHandler::GenerateSSID(RadioFrequency band, const std::string& base) const
{
    switch (band) {
    case RadioFrequency::Band2_4GHz:
        return Util::StringFormat("%s_2.4G", base.c_str());
    case RadioFrequency::Band5GHz:
        return Util::StringFormat("%s_5G", base.c_str());
    case RadioFrequency::Band5GHz_1:
        return Util::StringFormat("%s_5G_1", base.c_str());
    case RadioFrequency::Band5GHz_2:
        return Util::StringFormat("%s_5G_2", base.c_str());
    default:
        return base;
    }
}

std::string NetworkHandler::GeneratePassword() const
{
    // A unit may carry its own factory password; one that would not be a
    // valid passphrase is ignored.
    try {
        std::string factory = Util::SDKUtils::DefaultInfoGetKeyValue(kFactoryPasswordKey);
        if (IsValidPassphrase(factory)) {
            return factory;
        }
        syslog(LOG_WARNING, "%s:%d Factory Wi-Fi password is not a valid passphrase, use the default one.", KEST_SRC,
               __LINE__);
    } catch (const std::exception&) {
        // No factory password on this unit.
    }
    // Also reached when the lookup throws.
    return kDefaultPassword;
}

MiscSetting NetworkHandler::GenerateDefaultMisc() const
{
    MiscSetting misc;
    misc.context = kDefaultContext;
    misc.mac_filter_global.enable_prevent_broadcast = false;
    // Broadcasts per second per station, as the ebtables rate rule uses the value.
    misc.mac_filter_global.maximum_broadcast = 100;
    return misc;
}

// WPS starts on, tied to the primary network's smart-connect setting; the AP PIN is filled with
// the unit default but switched off.
WPSSetting NetworkHandler::GenerateDefaultWPS() const
{
    WPSSetting wps;
    wps.wps_enable = true;
    wps.main_network.network_id = kPrimaryNetworkID;
    wps.main_network.radio_frequency = RadioFrequency::SmartConnect;
    wps.ap_pin.enable = false;
    wps.ap_pin.pin = Util::WifiUtils::GetDefaultWPS_AP_PIN();
    return wps;
}

// Smart connect and bands this unit has are kept; any other band is replaced by its substitute for
// the current backhaul swap.
WPSSetting NetworkHandler::GenerateRestoreWPS(WPSSetting setting) const
{
    const RadioFrequency band = setting.main_network.radio_frequency;
    if (band == RadioFrequency::SmartConnect) {
        return setting;
    }
    const bool known = std::any_of(ptrRadioSettings_->begin(), ptrRadioSettings_->end(),
                                   [band](const RadioSetting& r) { return r.radio_frequency == band; });
    if (!known) {
        setting.main_network.radio_frequency = RestoreUtils::GetSubstitute(band, ptrGlobalData_->IsBackhaulSwapped());
    }
    return setting;
}

// Rebuilds each network's per-band list in the order of ptrRadioSettings_. It takes the entry for
// the radio's band, else the entry for its substitute relabelled to that band, else a fresh
// default. Entries for bands the unit lacks are dropped, and the smart-connect setting stays as
// restored.
std::vector<NetworkSetting> NetworkHandler::GenerateRestoreNetworks(std::vector<NetworkSetting> networks) const
{
    const bool swapped = ptrGlobalData_->IsBackhaulSwapped();
    for (auto& network : networks) {
        std::vector<FeatureSetting> fitted;
        for (const auto& radio : *ptrRadioSettings_) {
            const RadioFrequency band = radio.radio_frequency;
            const auto byBand = [&network](RadioFrequency b) {
                return std::find_if(network.feature_settings.begin(), network.feature_settings.end(),
                                    [b](const FeatureSetting& s) { return s.radio_frequency == b; });
            };
            auto it = byBand(band);
            if (it == network.feature_settings.end()) {
                it = byBand(RestoreUtils::GetSubstitute(band, swapped));
            }
            if (it != network.feature_settings.end()) {
                fitted.push_back(WithBand(*it, band));
            } else {
                syslog(LOG_WARNING, "%s:%d radio frequency [%d] is not in restore files, so use default value.",
                       KEST_SRC, __LINE__, static_cast<int>(band));
                fitted.push_back(GenerateFeature(band, network.type));
            }
        }
        network.feature_settings = std::move(fitted);
    }
    return networks;
}

}  // namespace KEST::Wifi::Daemon
