#include "ap/network_handler.hpp"

#include <arpa/inet.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <tuple>

#include "ap/config_line.hpp"
#include "ap/hostapd_config_builder.hpp"
#include "ap/mac_filter_config_helper.hpp"
#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestcore/sz_hash.h"
#include "kestsdk/notification.h"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/file_utils.hpp"
#include "kestwifi/helper_error.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "misc/device_helper.hpp"
#include "misc/lbd_handler.hpp"
#include "misc/log_handler.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/enum_names.hpp"
#include "utils/exec.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::ChannelWidth;
using Util::NetworkType;
using Util::RadioFrequency;
using Util::ScheduleMode;
using Util::SecurityMode;

namespace {

constexpr std::size_t kSchedulerSize = ScheduleHelper::kSlotsPerWeek;
constexpr const char* kSSIDBaseGuest = "KestrovaGuest";
constexpr const char* kSSIDBaseBrand = "Kestrova";
constexpr std::size_t kSSIDSerialLength = 6;  // characters of the serial number in the SSID
constexpr const char* kHostapdActionJob = "hostapd_cli";
constexpr const char* kHostapdActionScript = "/usr/kest/etc/wifi/qca_hostapd_hook.sh";
constexpr const char* kIptablesOwner = "kestwifidaemon";
constexpr const char* kEbtablesModule = "ebtable_filter.ko";
// More jumps to the isolation chain than this are not ours to clean up.
constexpr int kMaxJumpRemovals = 16;

bool HasControl(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool IsPrintableASCII(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

bool IsHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool IsValidSSID(const std::string& ssid)
{
    return !ssid.empty() && ssid.size() <= 32 && !HasControl(ssid);
}

// WPA passphrase (8 to 63 printable characters) or a 64-digit hex PSK.
bool IsValidPassphrase(const std::string& password)
{
    if (password.size() == 64) {
        return IsHex(password);
    }
    return password.size() >= 8 && password.size() <= 63 && IsPrintableASCII(password);
}

// WEP key: 5 or 13 characters, or 10 or 26 hex digits.
bool IsValidWEPKey(const std::string& key)
{
    switch (key.size()) {
    case 5:
    case 13:
        return IsPrintableASCII(key);
    case 10:
    case 26:
        return IsHex(key);
    default:
        return false;
    }
}

bool IsValidIPAddress(const std::string& text)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool IsPersonal(SecurityMode mode)
{
    return mode == SecurityMode::PersonalWPA || mode == SecurityMode::PersonalWPA2 ||
           mode == SecurityMode::PersonalWPA3 || mode == SecurityMode::PersonalWPAMixed ||
           mode == SecurityMode::PersonalWPA2_3Mixed;
}

bool IsEnterprise(SecurityMode mode)
{
    return mode == SecurityMode::EnterpriseWPA || mode == SecurityMode::EnterpriseWPA2 ||
           mode == SecurityMode::EnterpriseWPA3 || mode == SecurityMode::EnterpriseWPAMixed;
}

// Interface names: 1 to 15 of letters, digits, "_", "-", "."; not "." or "..".
bool IsValidInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > 15 || name == "." || name == "..") {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// Context names end up in a file name: a plain word.
bool IsValidContext(const std::string& context)
{
    if (context.empty() || context.size() > 64 || context.front() == '.') {
        return false;
    }
    return std::all_of(context.begin(), context.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

bool IsolationOf(const FeatureSetting& setting)
{
    return setting.enable_client_isolation || setting.advanced_option.enable_ap_isolation;
}

// hostapd's own limits for the numeric settings we write.
constexpr int kMinDTIM = 1;
constexpr int kMaxDTIM = 255;
constexpr int kMaxStations = 2007;
constexpr std::size_t kMaxRadiusSecret =
    ConfigLine::kHostapdLineMax - std::string_view("auth_server_shared_secret=").size();

// Why hostapd could not serve this setting, or empty when it can. Used for
// client input (refused) and for stored settings (their access point stays
// down), so that a stored value is never rewritten to make it servable.
std::string ServeProblem(const FeatureSetting& setting)
{
    if (!IsValidSSID(setting.ssid)) {
        return Util::StringFormat("invalid ssid, length: %zu", setting.ssid.size());
    }
    const Security& security = setting.security;
    if (security.mode == SecurityMode::Error) {
        return "invalid security mode";
    }
    if (IsPersonal(security.mode) && !IsValidPassphrase(security.password)) {
        return Util::StringFormat("invalid password, length: %zu", security.password.size());
    }
    if (security.mode == SecurityMode::WEP && !IsValidWEPKey(security.password)) {
        return Util::StringFormat("invalid WEP key, length: %zu", security.password.size());
    }
    if (IsEnterprise(security.mode)) {
        if (!IsValidIPAddress(security.ip)) {
            return "invalid RADIUS server address";
        }
        if (security.port < 1 || security.port > 65535) {
            return Util::StringFormat("invalid RADIUS server port: %d", security.port);
        }
        if (security.password.empty() || HasControl(security.password)) {
            return Util::StringFormat("invalid RADIUS secret, length: %zu", security.password.size());
        }
        // hostapd reads a longer secret line as two lines and refuses it.
        if (security.password.size() > kMaxRadiusSecret) {
            return Util::StringFormat("RADIUS secret too long for hostapd, length: %zu, at most %zu",
                                      security.password.size(), kMaxRadiusSecret);
        }
    }
    const AdvancedOption& a = setting.advanced_option;
    if (a.dtim < kMinDTIM || a.dtim > kMaxDTIM) {
        return Util::StringFormat("invalid dtim: %d, should be %d to %d", a.dtim, kMinDTIM, kMaxDTIM);
    }
    if (setting.max_client_connection < 0 || setting.max_client_connection > kMaxStations) {
        return Util::StringFormat("invalid max client connection: %d, should be 0 to %d",
                                  setting.max_client_connection, kMaxStations);
    }
    if (a.pwd_key_rotation < 0) {
        return Util::StringFormat("invalid key rotation interval: %d", a.pwd_key_rotation);
    }
    // With the schedule on, a text of the wrong length cannot tell when the
    // access point should be on the air.
    if (setting.schedule.enable && setting.schedule.scheduler.size() != ScheduleHelper::kSlotsPerWeek) {
        return Util::StringFormat("scheduler size is not equal %zu", static_cast<std::size_t>(ScheduleHelper::kSlotsPerWeek));
    }
    return {};
}

FeatureSetting WithBand(FeatureSetting setting, RadioFrequency band)
{
    setting.radio_frequency = band;
    return setting;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, start-up and the radio observer slots

NetworkHandler::NetworkHandler(bool hardwareWifiEnabled) : hardwareWifiEnabled_(hardwareWifiEnabled) {}

NetworkHandler::~NetworkHandler()
{
    scheduleHelper_.StopDelayedUpdate();
}

void NetworkHandler::SetSerializer(Serializer serializer)
{
    serializer_ = std::move(serializer);
}

void NetworkHandler::Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                                const std::shared_ptr<GlobalData>& globalData)
{
    ptrRadioSettings_ = radios;
    ptrGlobalData_ = globalData;
    LoadFromFile();
    SaveToFile();
    UpdateOtherContext();
    StartHostapActionScript();
    // A ValidFor period whose start was lost is cancelled here; store that,
    // or every later start would meet it again.
    if (scheduleHelper_.UpdateNetworksBySchedule(networks_)) {
        SaveToFile();
    }
    scheduleHelper_.DelayUpdateKestSchedule([this] { RunDelayedScheduleUpdate(); });
    UpdateBroadcast(true);
}

void NetworkHandler::RunDelayedScheduleUpdate()
{
    // Reads the networks as they are when the wait ends, under the manager's
    // serialisation, so that changes made in the meantime are kept.
    const auto work = [this] {
        std::vector<NetworkSetting> networks = networks_;
        scheduleHelper_.UpdateScheduleTask(networks);
        scheduleHelper_.UpdatePwdRotationTask(networks);
    };
    if (serializer_) {
        serializer_(work);
    } else {
        work();
    }
}

// ---------------------------------------------------------------------------
// Files

void NetworkHandler::LoadFromFile()
{
    const auto fallBack = [](const std::string& path, const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Generate default config: %s, error: %s.", KEST_SRC, __LINE__, path.c_str(), e.what());
    };
    try {
        miscSetting_ = RestoreUtils::LoadFile<MiscSetting>(kMiscFile);
        // The context names a file of its own: one that is not a plain word
        // could point outside the folder. Only the context falls back; the
        // MAC filters stored beside it are kept.
        if (!IsValidContext(miscSetting_.context)) {
            syslog(LOG_ERR, "%s:%d Stored context name is not a plain word (length %zu), use context [%s].",
                   KEST_SRC, __LINE__, miscSetting_.context.size(), kDefaultContext);
            miscSetting_.context = kDefaultContext;
        }
    } catch (const std::exception& e) {
        fallBack(kMiscFile, e);
        miscSetting_ = GenerateDefaultMisc();
    }
    const std::string networkFile = GetNetworkFilePath(miscSetting_.context);
    try {
        // What the user stored is kept as it is: a value that cannot be
        // served keeps only its own access point down (see EnableNetwork).
        networks_ = GenerateRestoreNetworks(RestoreUtils::LoadFile<std::vector<NetworkSetting>>(networkFile));
    } catch (const std::exception& e) {
        fallBack(networkFile, e);
        networks_ = GenerateDefaultNetworks();
    }
    try {
        wpsSetting_ = GenerateRestoreWPS(RestoreUtils::LoadFile<WPSSetting>(kWPSFile));
    } catch (const std::exception& e) {
        fallBack(kWPSFile, e);
        wpsSetting_ = GenerateDefaultWPS();
    }
    RememberStored();
}

void NetworkHandler::SaveToFile()
{
    try {
        WriteFiles();
    } catch (...) {
        miscSetting_ = storedMisc_;
        networks_ = storedNetworks_;
        wpsSetting_ = storedWPS_;
        // Files written before the failure go back to the stored state too;
        // when that fails as well, the change stays reported as failed.
        try {
            WriteFiles();
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to write back the stored settings: %s", KEST_SRC, __LINE__, e.what());
        }
        throw;
    }
    RememberStored();
}

void NetworkHandler::RememberStored()
{
    storedMisc_ = miscSetting_;
    storedNetworks_ = networks_;
    storedWPS_ = wpsSetting_;
}

void NetworkHandler::WriteFiles() const
{
    Util::JsonUtil::SaveJsonToFile(kMiscFile, JsonSerializer::Serialize(miscSetting_));
    Json::Value networks(Json::arrayValue);
    for (const auto& network : networks_) {
        networks.append(JsonSerializer::Serialize(network));
    }
    Util::JsonUtil::SaveJsonToFile(GetNetworkFilePath(miscSetting_.context), networks);
    Util::JsonUtil::SaveJsonToFile(kWPSFile, JsonSerializer::Serialize(wpsSetting_));
}

std::string NetworkHandler::GetNetworkFilePath(const std::string& context) const
{
    return Util::StringFormat("%s.%s", kNetworkFile, context.c_str());
}

// ---------------------------------------------------------------------------
// Defaults

std::vector<NetworkSetting> NetworkHandler::GenerateDefaultNetworks() const
{
    return {GenerateDefaultNetwork(NetworkType::Primary, "Primary Network"),
            GenerateDefaultNetwork(NetworkType::Guest, "Guest Network")};
}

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
    s.enable = band == RadioFrequency::SmartConnect && type != NetworkType::Guest;
    s.radio_frequency = band;
    s.ssid = GenerateSSID(band, type);
    s.display_ssid = true;
    s.max_client_connection = 256;
    s.enable_client_isolation = false;
    s.security.mode = SecurityMode::PersonalWPA2;
    s.security.password = GeneratePassword();
    s.security.ip.clear();
    s.security.port = 0;
    s.schedule.enable = false;
    s.schedule.mode = ScheduleMode::Customized;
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
    return kDefaultPassword;
}

MiscSetting NetworkHandler::GenerateDefaultMisc() const
{
    MiscSetting misc;
    misc.context = kDefaultContext;
    misc.mac_filter_global.enable_prevent_broadcast = false;
    misc.mac_filter_global.maximum_broadcast = 100;
    return misc;
}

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

// ---------------------------------------------------------------------------
// Validation. Messages name the field and never quote SSIDs or secrets.

void NetworkHandler::Validate(const NetworkCreateInput& input) const
{
    if (!IsValidSSID(input.ssid)) {
        throw InvalidArgument("invalid ssid, length: %zu", input.ssid.size());
    }
    if (!IsValidPassphrase(input.password)) {
        throw InvalidArgument("invalid password, length: %zu", input.password.size());
    }
}

void NetworkHandler::Validate(int networkId, const FeatureSetting& setting, bool inUse) const
{
    const Schedule& schedule = setting.schedule;
    if (schedule.mode == ScheduleMode::Error) {
        throw InvalidArgument("schedule mode is invalid, network id: %d", networkId);
    }
    if (schedule.scheduler.size() != kSchedulerSize) {
        throw InvalidArgument("scheduler size is not equal %zu, network id: %d", kSchedulerSize, networkId);
    }
    if (schedule.valid_for_hours < 0) {
        throw InvalidArgument("valid hours is invalid, network id: %d", networkId);
    }
    // Texts that end up on a configuration line never carry a line break or
    // a NUL, whether the setting is in use or not.
    if (HasControl(setting.ssid) || HasControl(setting.security.password) || HasControl(setting.security.ip)) {
        throw InvalidArgument("control character in ssid, password or server address, network id: %d", networkId);
    }
    // A setting the network does not use (the per-radio ones under smart
    // connect, the smart-connect one without it) is kept as sent; it is
    // checked when it comes into use.
    if (!inUse) {
        return;
    }
    const std::string problem = ServeProblem(setting);
    if (!problem.empty()) {
        throw InvalidArgument("%s, network id: %d", problem.c_str(), networkId);
    }
}

void NetworkHandler::Validate(const NetworkSetting& network) const
{
    if (network.type == NetworkType::Primary && network.id != kPrimaryNetworkID) {
        throw InvalidArgument("invalid primary network with id: %d", network.id);
    }
    if (network.type == NetworkType::Guest && network.id != kGuestNetworkID) {
        throw InvalidArgument("invalid guest network with id: %d", network.id);
    }
    if (network.type == NetworkType::Error) {
        throw InvalidArgument("invalid network type with id: %d", network.id);
    }
    Validate(network.id, network.feature_setting_sc, network.enable_smart_connect);
    for (const auto& setting : network.feature_settings) {
        Validate(network.id, setting, !network.enable_smart_connect);
        const bool known =
            std::any_of(ptrRadioSettings_->begin(), ptrRadioSettings_->end(),
                        [&setting](const RadioSetting& r) { return r.radio_frequency == setting.radio_frequency; });
        if (!known) {
            throw InvalidArgument("invalid radio frequency: %d, with id: %d",
                                  static_cast<int>(setting.radio_frequency), network.id);
        }
    }
}

void NetworkHandler::Validate(const std::vector<NetworkSetting>& networks) const
{
    // An id is also an interface slot: two networks with one id would share
    // their access points.
    std::set<int> ids;
    for (const auto& network : networks) {
        Validate(network);
        if (!ids.insert(network.id).second) {
            throw InvalidArgument("duplicate network id: %d", network.id);
        }
    }
}

void NetworkHandler::ValidateBridge(const std::string& bridge)
{
    if (!IsValidInterfaceName(bridge)) {
        throw InvalidArgument("invalid bridge name, length: %zu", bridge.size());
    }
}

bool NetworkHandler::IsValidSSIDValue(const std::string& ssid) { return IsValidSSID(ssid); }

bool NetworkHandler::IsValidPassphraseValue(const std::string& password) { return IsValidPassphrase(password); }

bool NetworkHandler::IsValidWEPKeyValue(const std::string& key) { return IsValidWEPKey(key); }

bool NetworkHandler::HasControlCharacters(const std::string& text) { return HasControl(text); }

// ---------------------------------------------------------------------------
// Queries

std::vector<NetworkSetting> NetworkHandler::GetNetworks() const
{
    return networks_;
}

NetworkSetting NetworkHandler::GetNetwork(int networkId) const
{
    for (const auto& network : networks_) {
        if (network.id == networkId) {
            return network;
        }
    }
    throw RangeOutOfBound("network is not found, ID: %d", networkId);
}

bool NetworkHandler::IsNetworkExisted(int networkId) const
{
    return std::any_of(networks_.begin(), networks_.end(),
                       [networkId](const NetworkSetting& n) { return n.id == networkId; });
}

bool NetworkHandler::IsDefaultNetwork(int networkId) const
{
    return networkId == kPrimaryNetworkID || networkId == kGuestNetworkID;
}

std::vector<NetworkSetting> NetworkHandler::GetSystemDefaultNetworks() const
{
    std::vector<NetworkSetting> result;
    std::copy_if(networks_.begin(), networks_.end(), std::back_inserter(result),
                 [](const NetworkSetting& n) { return n.type != NetworkType::Custom; });
    return result;
}

std::string NetworkHandler::GetContext() const
{
    return miscSetting_.context;
}

std::map<RadioFrequency, std::vector<std::string>> NetworkHandler::GetSSIDMap() const
{
    std::map<RadioFrequency, std::vector<std::string>> result;
    for (const auto& network : networks_) {
        for (const auto& setting : network.feature_settings) {
            const FeatureSetting& source = network.enable_smart_connect ? network.feature_setting_sc : setting;
            if (!source.enable || scheduleHelper_.IsDisabledBySchedule(network.id, source.radio_frequency)) {
                continue;
            }
            result[setting.radio_frequency].push_back(source.ssid);
        }
    }
    return result;
}

std::vector<DeviceInfo> NetworkHandler::GetDeviceInfos() const
{
    std::vector<int> ids;
    for (const auto& network : networks_) {
        ids.push_back(network.id);
    }
    const bool triBand = ptrGlobalData_->IsTriBand();
    const bool swapped = ptrGlobalData_->IsBackhaulSwapped();
    std::vector<RadioFrequency> bands;
    for (const auto& radio : *ptrRadioSettings_) {
        const RadioFrequency band = radio.radio_frequency;
        if (!triBand && ((band == RadioFrequency::Band5GHz_1 && swapped) ||
                         (band == RadioFrequency::Band5GHz_2 && !swapped))) {
            continue;  // that half carries the mesh backhaul
        }
        bands.push_back(band);
    }
    return DeviceHelper(std::move(ids), std::move(bands)).GetOnlineDevices();
}

std::map<int, std::set<std::string>> NetworkHandler::GetNetworkInterfaces() const
{
    std::map<int, std::set<std::string>> result;
    for (const auto& network : networks_) {
        auto& names = result[network.id];
        for (const auto& radio : *ptrRadioSettings_) {
            names.insert(InterfaceHelper::GetFronthaul(radio.radio_frequency, network.id));
        }
    }
    return result;
}

std::map<int, std::set<std::string>> NetworkHandler::GetAllNetworkInterfaces() const
{
    std::map<int, std::set<std::string>> result;
    for (int id = 0; id < kMaxNetworks; ++id) {
        auto& names = result[id];
        for (const auto& radio : *ptrRadioSettings_) {
            names.insert(InterfaceHelper::GetFronthaul(radio.radio_frequency, id));
        }
    }
    return result;
}

std::map<std::string, RadioFrequency> NetworkHandler::GetNetworkInterfaceRadioMap() const
{
    std::map<std::string, RadioFrequency> result;
    for (const auto& radio : *ptrRadioSettings_) {
        for (int id = 0; id < kMaxNetworks; ++id) {
            result.emplace(InterfaceHelper::GetFronthaul(radio.radio_frequency, id), radio.radio_frequency);
        }
    }
    return result;
}

bool NetworkHandler::IsAllNetworkAPDisabled() const
{
    for (const auto& network : networks_) {
        if (network.enable_smart_connect) {
            if (network.feature_setting_sc.enable &&
                !scheduleHelper_.IsDisabledBySchedule(network.id, RadioFrequency::SmartConnect)) {
                return false;
            }
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            if (setting.enable && !scheduleHelper_.IsDisabledBySchedule(network.id, setting.radio_frequency)) {
                return false;
            }
        }
    }
    return true;
}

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

std::map<int, std::vector<ScheduleStatus>> NetworkHandler::GetScheduleStatus() const
{
    return scheduleHelper_.GetScheduleStatus(networks_);
}

// ---------------------------------------------------------------------------
// Activation and access points

void NetworkHandler::ActivateNetwork(const NetworkActivateInput& input)
{
    const NetworkSetting network = GetNetwork(input.id);
    ValidateBridge(input.bridge);
    activatedNetworks_[input.id] = input;
    DisableNetwork(network);
    EnableNetwork(network);
}

void NetworkHandler::DeactivateNetwork(int networkId)
{
    if (!IsNetworkExisted(networkId) || activatedNetworks_.count(networkId) == 0) {
        return;
    }
    DisableNetwork(GetNetwork(networkId));
    activatedNetworks_.erase(networkId);
}

bool NetworkHandler::IsActivatedNetwork(int networkId) const
{
    if (!IsNetworkExisted(networkId)) {
        throw InvalidArgument("Network %d is not existed.", networkId);
    }
    return activatedNetworks_.count(networkId) != 0;
}

std::set<int> NetworkHandler::GetActivatedNetworkIDs() const
{
    std::set<int> ids;
    for (const auto& entry : activatedNetworks_) {
        ids.insert(entry.first);
    }
    return ids;
}

bool NetworkHandler::IsMeshNetwork() const
{
    return ptrGlobalData_->IsMeshNetwork();
}

bool NetworkHandler::IsFakeRadioFrequency(RadioFrequency band) const
{
    if (ptrGlobalData_->IsTriBand() || !ptrGlobalData_->IsMeshNetwork()) {
        return false;
    }
    return ptrGlobalData_->IsBackhaulSwapped() ? band == RadioFrequency::Band5GHz_1
                                               : band == RadioFrequency::Band5GHz_2;
}

RadioSetting NetworkHandler::GetRadio(RadioFrequency band) const
{
    for (const auto& radio : *ptrRadioSettings_) {
        if (radio.radio_frequency == band) {
            return radio;
        }
    }
    throw RuntimeError("Failed to get radio with %d", static_cast<int>(band));
}

void NetworkHandler::EnableNetwork(const FeatureSetting& setting, int networkId) const
{
    const RadioFrequency band = setting.radio_frequency;
    if (!hardwareWifiEnabled_ || IsFakeRadioFrequency(band) || scheduleHelper_.IsDisabledBySchedule(networkId, band)) {
        return;
    }
    const std::string problem = networkId < 0 ? std::string("network id names no interface") : ServeProblem(setting);
    if (!problem.empty()) {
        // The stored value stays as the user left it; only this access point
        // stays down, and the other networks and bands still come up.
        syslog(LOG_ERR, "%s:%d Network %d on band %s is not served: %s.", KEST_SRC, __LINE__, networkId,
               Util::EnumToString(band).c_str(), problem.c_str());
        return;
    }
    const RadioSetting radio = GetRadio(band);
    const std::string bridge = activatedNetworks_.at(networkId).bridge;
    const std::string ifname = InterfaceHelper::GetFronthaul(band, networkId);

    // 160 MHz on ETSI weather-radar channels needs the pre-CAC first; until
    // then the access point starts at 80 MHz.
    ChannelWidth width = radio.channel_width;
    if (width == ChannelWidth::BandWidth20_40_80_160MHz) {
        Util::Cfg80211Helper radioHelper(InterfaceHelper::GetRadio(band));
        if (radioHelper.GetDFSDomain() == 2 &&
            (radio.channel == 0 || !ChannelHelperTemplate<false>::IsChannelWeatherRadar(radio.channel)) &&
            !radioHelper.IsWeatherRadar160Ready()) {
            width = ChannelWidth::BandWidth20_40_80MHz;
        }
    }

    const AdvancedOption& a = setting.advanced_option;
    Util::Cfg80211Helper helper(ifname);
    helper.SetMode(radio.wireless_mode, width)
        .SetCentreFrequency2(width, radio.channel2)
        .SetA_MPDU(a.enable_a_mpdu)
        .SetU_APSD(a.enable_u_apsd)
        .SetMU_MIMO(a.enable_mu_mimo)
        .SetRegionalCompatibility(a.enable_regional_compat)
        .SetMulticastTranslation(a.enable_multicast_trans, IsMeshNetwork())
        .SetAPIsolation(IsolationOf(setting));
    if (band == RadioFrequency::Band2_4GHz) {
        helper.SetCoexistence(width == ChannelWidth::BandWidth20_40MHz);
    } else {
        if (ptrGlobalData_->IsModelAX()) {
            helper.SetHE_DL_OFDMA(a.enable_ofdma).SetHE_UL_OFDMA(a.enable_ofdma);
            if (band != RadioFrequency::Band5GHz_2) {
                helper.Set5_9GCompatibilityMode(radio.enable_5_9G_compatibility_mode);
            }
        }
        if (ptrGlobalData_->IsSupportExtendedNSS()) {
            helper.SetExtNSSSup(a.enable_extended_nss);
        }
    }
    helper.Apply();

    // Logged and left behind so that the other access points still come up;
    // the operation's caller is told at its end (ThrowIfAccessPointsFailed).
    std::string reason;
    const bool added = Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
        try {
            Util::HostapdCommandHelper::AddInterface(
                ifname, BuildHostapdText(setting, networkId, radio, width, ifname, bridge));
        } catch (const std::exception& e) {
            reason = e.what();
            throw;
        }
    });
    if (!added) {
        RecordAccessPointFailure(networkId, band, reason);
    }
}

std::string NetworkHandler::BuildHostapdText(const FeatureSetting& setting, int networkId, const RadioSetting& radio,
                                             ChannelWidth width, const std::string& ifname,
                                             const std::string& bridge) const
{
    HostapdConfigBuilder builder;
    HostapdConfig& c = builder.config;
    const AdvancedOption& a = setting.advanced_option;
    c.ifname = ifname;
    c.bridge = bridge;
    c.ssid = setting.ssid;
    c.wireless_mode = radio.wireless_mode;
    c.channel = radio.channel;
    c.channel_width = width;
    c.dtim_period = static_cast<std::uint32_t>(a.dtim);
    c.max_num_sta = static_cast<std::uint32_t>(setting.max_client_connection);
    c.enable_802_11r = a.enable_802_11r;
    c.hide_ssid = !setting.display_ssid;
    c.ap_isolate = IsolationOf(setting);
    c.security_mode = setting.security.mode;
    c.group_rekey = static_cast<std::uint32_t>(a.pwd_key_rotation);
    c.pmf_mode = a.pmf_mode;
    c.password = setting.security.password;
    c.radius_addr = setting.security.ip;
    c.radius_secret = setting.security.password;
    c.radius_port = static_cast<std::uint32_t>(setting.security.port);
    c.enable_wps = wpsSetting_.wps_enable;
    const RadioFrequency wpsBand = wpsSetting_.main_network.radio_frequency;
    if (wpsSetting_.main_network.network_id == networkId &&
        (wpsBand == RadioFrequency::SmartConnect || wpsBand == setting.radio_frequency) && !IsMeshNetwork()) {
        c.enable_ap_pin = wpsSetting_.ap_pin.enable;
        c.ap_pin = wpsSetting_.ap_pin.pin;
    }
    c.model_number = Util::EnumToString(ptrGlobalData_->GetDefaultModel());
    c.enable_mac_filter = true;
    const MACFilterProfile profile = GenMACFilterWithGlobal(setting.mac_filter.profile_id);
    c.mac_filter_accept = profile.action == MACFilterAction::Allow;
    c.mac_list = ToMACAddresses(profile.devices);
    return builder.Build();
}

void NetworkHandler::EnableNetwork(const NetworkSetting& network) const
{
    if (network.enable_smart_connect && !network.feature_setting_sc.enable) {
        return;
    }
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { ReloadClientIsolation(network); });
    for (const auto& setting : network.feature_settings) {
        if (network.enable_smart_connect) {
            EnableNetwork(WithBand(network.feature_setting_sc, setting.radio_frequency), network.id);
        } else if (setting.enable) {
            EnableNetwork(setting, network.id);
        }
    }
    if (network.enable_smart_connect && !IsMeshNetwork() && ServeProblem(network.feature_setting_sc).empty()) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
            LbdHandler().Enable(network.id, network.feature_setting_sc, *ptrRadioSettings_);
        });
    }
}

void NetworkHandler::DisableNetwork(RadioFrequency band, int networkId) const
{
    if (IsFakeRadioFrequency(band)) {
        return;
    }
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
        Util::HostapdCommandHelper::RemoveInterface(InterfaceHelper::GetFronthaul(band, networkId));
    });
}

void NetworkHandler::DisableNetwork(const NetworkSetting& network) const
{
    if (network.enable_smart_connect && network.feature_setting_sc.enable) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { LbdHandler().Disable(network.id); });
    }
    for (const auto& setting : network.feature_settings) {
        DisableNetwork(setting.radio_frequency, network.id);
    }
}

bool NetworkHandler::IsNeedRestartAP(const FeatureSetting& o, const FeatureSetting& n) const
{
    return o.enable != n.enable || o.ssid != n.ssid || o.display_ssid != n.display_ssid ||
           o.security.mode != n.security.mode || o.security.ip != n.security.ip ||
           o.security.port != n.security.port || o.security.password != n.security.password ||
           o.max_client_connection != n.max_client_connection ||
           o.advanced_option.pmf_mode != n.advanced_option.pmf_mode ||
           o.advanced_option.pwd_key_rotation != n.advanced_option.pwd_key_rotation ||
           o.advanced_option.enable_802_11r != n.advanced_option.enable_802_11r ||
           o.advanced_option.enable_regional_compat != n.advanced_option.enable_regional_compat;
}

void NetworkHandler::UpdateCfg80211(const FeatureSetting& o, const FeatureSetting& n, int networkId) const
{
    const RadioFrequency band = n.radio_frequency;
    if (scheduleHelper_.IsDisabledBySchedule(networkId, band)) {
        return;
    }
    const AdvancedOption& oa = o.advanced_option;
    const AdvancedOption& na = n.advanced_option;
    Util::Cfg80211Helper helper(InterfaceHelper::GetFronthaul(band, networkId));
    if (oa.enable_a_mpdu != na.enable_a_mpdu) helper.SetA_MPDU(na.enable_a_mpdu);
    if (oa.dtim != na.dtim) helper.SetDTIM(na.dtim);
    if (oa.enable_u_apsd != na.enable_u_apsd) helper.SetU_APSD(na.enable_u_apsd);
    if (oa.enable_mu_mimo != na.enable_mu_mimo) helper.SetMU_MIMO(na.enable_mu_mimo);
    if (oa.enable_regional_compat != na.enable_regional_compat) {
        helper.SetRegionalCompatibility(na.enable_regional_compat);
    }
    if (oa.enable_multicast_trans != na.enable_multicast_trans) {
        helper.SetMulticastTranslation(na.enable_multicast_trans, IsMeshNetwork());
    }
    if (IsolationOf(o) != IsolationOf(n)) helper.SetAPIsolation(IsolationOf(n));
    if (band != RadioFrequency::Band2_4GHz) {
        if (ptrGlobalData_->IsModelAX() && oa.enable_ofdma != na.enable_ofdma) {
            helper.SetHE_DL_OFDMA(na.enable_ofdma).SetHE_UL_OFDMA(na.enable_ofdma);
        }
        if (ptrGlobalData_->IsSupportExtendedNSS() && oa.enable_extended_nss != na.enable_extended_nss) {
            helper.SetExtNSSSup(na.enable_extended_nss);
        }
    }
    helper.Apply();
}

void NetworkHandler::UpdateNetwork(const NetworkSetting& o, const NetworkSetting& n) const
{
    if (o.id != n.id) {
        throw RuntimeError("network settings order is incorrect.");
    }
    if (o.feature_settings.size() != n.feature_settings.size()) {
        throw RuntimeError("feature settings size is incorrect.");
    }
    if (activatedNetworks_.count(n.id) == 0) {
        return;
    }
    if (o.enable_smart_connect != n.enable_smart_connect) {
        DisableNetwork(o);
        EnableNetwork(n);
        return;
    }
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { ReloadClientIsolation(n); });
    const bool smart = n.enable_smart_connect;
    const bool restartSc = IsNeedRestartAP(o.feature_setting_sc, n.feature_setting_sc);
    for (std::size_t i = 0; i < n.feature_settings.size(); ++i) {
        FeatureSetting oldSetting = o.feature_settings[i];
        FeatureSetting newSetting = n.feature_settings[i];
        bool restart = false;
        if (smart) {
            oldSetting = WithBand(o.feature_setting_sc, o.feature_settings[i].radio_frequency);
            newSetting = WithBand(n.feature_setting_sc, n.feature_settings[i].radio_frequency);
            restart = restartSc;
        } else {
            restart = IsNeedRestartAP(oldSetting, newSetting);
        }
        if (restart) {
            if (oldSetting.enable) {
                DisableNetwork(oldSetting.radio_frequency, o.id);
            }
            if (newSetting.enable) {
                EnableNetwork(newSetting, n.id);
            }
        } else if (newSetting.enable) {
            UpdateCfg80211(oldSetting, newSetting, n.id);
            ReloadMACFilter(newSetting, n.id);
        }
    }
    LbdHandler lbd;
    if (n.feature_setting_sc.enable && smart && !IsMeshNetwork()) {
        if (o.feature_setting_sc.advanced_option.disable_802_11v != n.feature_setting_sc.advanced_option.disable_802_11v) {
            Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { lbd.Disable(n.id); });
        }
        if (!lbd.IsEnable(n.id)) {
            Util::CatchLogContinue(KEST_SRC, __LINE__,
                                   [&] { lbd.Enable(n.id, n.feature_setting_sc, *ptrRadioSettings_); });
        }
    } else if (lbd.IsEnable(n.id)) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { lbd.Disable(n.id); });
    }
}

void NetworkHandler::UpdateNetworks(const std::vector<NetworkSetting>& previous)
{
    if (previous.size() != networks_.size()) {
        throw RuntimeError("network settings size is not equal.");
    }
    for (std::size_t i = 0; i < previous.size(); ++i) {
        UpdateNetwork(previous[i], networks_[i]);
    }
    UpdateMainWPS();
}

void NetworkHandler::Notify(const std::set<RadioFrequency>& bands)
{
    for (const auto& network : networks_) {
        if (activatedNetworks_.count(network.id) == 0) {
            continue;
        }
        if (network.enable_smart_connect && !network.feature_setting_sc.enable) {
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            if (bands.count(setting.radio_frequency) == 0) {
                continue;
            }
            if (network.enable_smart_connect) {
                DisableNetwork(setting.radio_frequency, network.id);
                EnableNetwork(WithBand(network.feature_setting_sc, setting.radio_frequency), network.id);
            } else if (setting.enable) {
                DisableNetwork(setting.radio_frequency, network.id);
                EnableNetwork(setting, network.id);
            }
        }
    }
}

void NetworkHandler::RestartActivatedNetworks() const
{
    for (const auto& entry : activatedNetworks_) {
        const NetworkSetting network = GetNetwork(entry.first);
        DisableNetwork(network);
        EnableNetwork(network);
    }
}

void NetworkHandler::RestartAP(bool restart) const
{
    if (restart) {
        RestartActivatedNetworks();
    }
}

void NetworkHandler::UpdateHWButton(bool enabled)
{
    if (enabled == hardwareWifiEnabled_) {
        return;
    }
    hardwareWifiEnabled_ = enabled;
    RestartActivatedNetworks();
}

void NetworkHandler::OnPreCACCompleted()
{
    for (const auto& radio : *ptrRadioSettings_) {
        if (radio.channel_width != ChannelWidth::BandWidth20_40_80_160MHz) {
            continue;
        }
        Util::Cfg80211Helper radioHelper(InterfaceHelper::GetRadio(radio.radio_frequency));
        if (radioHelper.GetDFSDomain() == 2 && radioHelper.IsWeatherRadar160Ready()) {
            Util::Cfg80211Helper helper(InterfaceHelper::GetFronthaul(radio.radio_frequency, 0));
            helper.SetMode(radio.wireless_mode, radio.channel_width);
            helper.Apply();
            syslog(LOG_INFO, "%s:%d Auto switch to 160MHz since weather radar preCACed", KEST_SRC, __LINE__);
        }
    }
}

void NetworkHandler::LbdStartAll() const
{
    const std::vector<NetworkSetting> networks = networks_;
    for (const auto& network : networks) {
        if (network.enable_smart_connect && network.feature_setting_sc.enable) {
            Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
                LbdHandler().Enable(network.id, network.feature_setting_sc, *ptrRadioSettings_);
            });
        }
    }
}

void NetworkHandler::LbdStopAll() const
{
    for (const auto& network : networks_) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { LbdHandler().Disable(network.id); });
    }
}

void NetworkHandler::StartHostapActionScript() const
{
    Util::Exec(Util::StringFormat("/sbin/start %s ACTION=%s IFACE=%s", kHostapdActionJob, kHostapdActionScript,
                                  "global"));
}

void NetworkHandler::ToggleNetworksBySchedule(const std::vector<NetworkSetting>& networks) const
{
    for (const auto& network : networks) {
        if (activatedNetworks_.count(network.id) == 0) {
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            FeatureSetting c = network.enable_smart_connect ? network.feature_setting_sc : setting;
            if (!c.enable) {
                continue;
            }
            if (c.schedule.mode == ScheduleMode::Customized && c.schedule.enable &&
                scheduleHelper_.IsDisabledBySchedule(network.id, c.radio_frequency)) {
                DisableNetwork(setting.radio_frequency, network.id);
            } else {
                c.radio_frequency = setting.radio_frequency;
                EnableNetwork(c, network.id);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// MAC lists and client isolation

std::vector<Util::MACAddress> NetworkHandler::ToMACAddresses(const std::vector<MACFilterDevice>& devices) const
{
    std::vector<Util::MACAddress> result;
    result.reserve(devices.size());
    for (const auto& device : devices) {
        result.push_back(device.mac_address);
    }
    return result;
}

MACFilterProfile NetworkHandler::GenMACFilterWithGlobal(int profileId) const
{
    const auto& profiles = miscSetting_.mac_filter_profiles;
    const auto& global = miscSetting_.mac_filter_global.devices;
    const auto it =
        std::find_if(profiles.begin(), profiles.end(), [profileId](const MACFilterProfile& p) { return p.id == profileId; });
    if (it == profiles.end()) {
        // No profile: the global block list is denied everywhere.
        MACFilterProfile merged;
        merged.id = -1;
        merged.action = MACFilterAction::Deny;
        merged.devices = global;
        return merged;
    }
    MACFilterProfile merged = *it;
    if (merged.action == MACFilterAction::Deny) {
        merged.devices.insert(merged.devices.end(), global.begin(), global.end());
    } else if (merged.action == MACFilterAction::Allow) {
        for (const auto& blocked : global) {
            const auto found = std::find_if(merged.devices.begin(), merged.devices.end(), [&](const MACFilterDevice& d) {
                return d.mac_address == blocked.mac_address;
            });
            if (found != merged.devices.end()) {
                merged.devices.erase(found);
            }
        }
    }
    return merged;
}

void NetworkHandler::ReloadMACFilter(const FeatureSetting& setting, int networkId) const
{
    if (scheduleHelper_.IsDisabledBySchedule(networkId, setting.radio_frequency)) {
        return;  // the access point is off
    }
    MACFilterConfigHelper list;
    const MACFilterProfile merged = GenMACFilterWithGlobal(setting.mac_filter.profile_id);
    list.accept = merged.action == MACFilterAction::Allow;
    list.ifname = InterfaceHelper::GetFronthaul(setting.radio_frequency, networkId);
    list.mac_list = ToMACAddresses(merged.devices);
    list.Generate();
    Util::CatchLogContinue(KEST_SRC, __LINE__,
                           [&] { Util::HostapdCommandHelper::ReloadMACFilter(list.ifname, list.accept); });
}

void NetworkHandler::ReloadClientIsolation(const NetworkSetting& network) const
{
    if (network.id != kGuestNetworkID) {
        return;
    }
    const auto run = [](const std::string& command) { return Util::Exec(command).first; };
    // Every jump from FORWARD to the chain, however many earlier runs left.
    const auto removeJumps = [&] {
        for (int i = 0; i < kMaxJumpRemovals; ++i) {
            if (run(Util::StringFormat("%s -t filter -D FORWARD -j %s", kEbtables, kIsolationChain)) != 0) {
                return;
            }
        }
        syslog(LOG_WARNING, "%s:%d Too many jumps to %s, some are left.", KEST_SRC, __LINE__, kIsolationChain);
    };
    if (network.feature_setting_sc.enable_client_isolation) {
        const std::string bridge = activatedNetworks_.at(network.id).bridge;
        ValidateBridge(bridge);
        run(Util::StringFormat("%s --insmod %s %s", kIptablesTool, kIptablesOwner, kEbtablesModule));
        run(Util::StringFormat("%s -t filter -N %s", kEbtables, kIsolationChain));
        // Start from an empty chain and a single jump, so that running again,
        // or on another bridge, leaves exactly one rule of each.
        run(Util::StringFormat("%s -t filter -F %s", kEbtables, kIsolationChain));
        removeJumps();
        run(Util::StringFormat("%s -t filter -A FORWARD -j %s", kEbtables, kIsolationChain));
        run(Util::StringFormat("%s -t filter -A %s --logical-in %s -j DROP", kEbtables, kIsolationChain,
                               Util::ShellQuote(bridge).c_str()));
    } else {
        run(Util::StringFormat("%s -t filter -F %s", kEbtables, kIsolationChain));
        removeJumps();
        run(Util::StringFormat("%s -t filter -X %s", kEbtables, kIsolationChain));
    }
}

// ---------------------------------------------------------------------------
// Creating, renaming, changing and deleting networks, schedule re-evaluation
// and the guest password rotation.

namespace {

constexpr int kNotifyHashSize = 8192;
constexpr const char* kPwdRotatedTag = "GuestPasswordRotated";

auto AdvancedTie(const AdvancedOption& a)
{
    return std::tie(a.pmf_mode, a.enable_a_mpdu, a.enable_u_apsd, a.enable_mu_mimo, a.enable_802_11r,
                    a.enable_multicast_trans, a.enable_regional_compat, a.enable_ap_isolation, a.enable_ofdma,
                    a.enable_extended_nss, a.disable_802_11v, a.pwd_key_rotation, a.dtim);
}

// Compares one old and one new setting of a network and writes the events
// of their differences. The guest network's schedule events are written at
// most once per network change, however many bands changed.
class SettingLog {
public:
    SettingLog(const NetworkHandler& handler, const NetworkSetting& network) : handler_(handler), network_(network) {}

    void Compare(const FeatureSetting& a, const FeatureSetting& b, bool newlyUsed)
    {
        const std::string& name = network_.name;
        if (newlyUsed) {
            if (b.enable) {
                LogHandler::NetworkEnabled(name, b);
            }
        } else if (a.enable != b.enable) {
            b.enable ? LogHandler::NetworkEnabled(name, b) : LogHandler::NetworkDisabled(name, b);
        }

        const Schedule& sa = a.schedule;
        const Schedule& sb = b.schedule;
        const bool guest = network_.type == NetworkType::Guest;
        if (sa.enable != sb.enable) {
            if (!guest) {
                sb.enable ? LogHandler::ScheduleEnabled(name, b) : LogHandler::ScheduleDisabled(name, b);
            } else if (!guestScheduleLogged_) {
                sb.enable ? LogHandler::GuestScheduleEnabled(name) : LogHandler::GuestScheduleDisabled(name);
                guestScheduleLogged_ = true;
            }
        } else if (sa.mode != sb.mode || sa.scheduler != sb.scheduler || sa.valid_for_hours != sb.valid_for_hours ||
                   sa.reset_valid_for != sb.reset_valid_for) {
            if (!guest) {
                LogHandler::ScheduleModified(name, b);
            } else if (!guestScheduleLogged_) {
                LogHandler::GuestScheduleModified(name);
                guestScheduleLogged_ = true;
            }
        }

        const PasswordRotation& ra = a.password_rotation;
        const PasswordRotation& rb = b.password_rotation;
        if (ra.enable != rb.enable) {
            rb.enable ? LogHandler::PwdRotateEnabled(name, b) : LogHandler::PwdRotateDisabled(name, b);
        } else if (ra.mode != rb.mode || ra.strength != rb.strength || ra.specified_date != rb.specified_date ||
                   ra.regular_rotate_day != rb.regular_rotate_day ||
                   ra.enable_notification != rb.enable_notification || ra.notify_mails != rb.notify_mails) {
            LogHandler::PwdRotateModified(name, b);
        }

        if (a.mac_filter.profile_id != b.mac_filter.profile_id &&
            handler_.IsExistedMACFilterProfile(b.mac_filter.profile_id)) {
            LogHandler::MACFilterAppiedToNetwork(handler_.GetMACFilterProfile(b.mac_filter.profile_id).name, name, b);
        }

        if (a.ssid != b.ssid || a.display_ssid != b.display_ssid ||
            a.max_client_connection != b.max_client_connection ||
            a.enable_client_isolation != b.enable_client_isolation || a.security.mode != b.security.mode ||
            a.security.password != b.security.password || a.security.ip != b.security.ip ||
            a.security.port != b.security.port || AdvancedTie(a.advanced_option) != AdvancedTie(b.advanced_option)) {
            LogHandler::NetworkModified(name, b);
        }
    }

private:
    const NetworkHandler& handler_;
    const NetworkSetting& network_;
    bool guestScheduleLogged_ = false;
};

}  // namespace

int NetworkHandler::CreateNetwork(const NetworkCreateInput& input)
{
    if (networks_.size() > static_cast<std::size_t>(kMaxNetworks - 1)) {
        throw LimitExceeded("activated network is up to limit");
    }
    Validate(input);
    const int id = AddNetwork(GenerateCustomNetwork(input));
    SaveToFile();
    LogHandler::NetworkCreated(input.name);
    return id;
}

int NetworkHandler::AddNetwork(NetworkSetting network)
{
    // networks_ is kept in ascending id order, so the first position that
    // does not hold its own index is the smallest free id.
    std::size_t position = 0;
    while (position < networks_.size() && networks_[position].id == static_cast<int>(position)) {
        ++position;
    }
    network.id = static_cast<int>(position);
    networks_.insert(networks_.begin() + static_cast<std::ptrdiff_t>(position), std::move(network));
    return static_cast<int>(position);
}

void NetworkHandler::DeleteNetworks(const std::set<int>& networkIds)
{
    for (const int id : networkIds) {
        if (IsDefaultNetwork(id)) {
            throw InvalidArgument("Can't delete default network, ID: %d", id);
        }
    }
    std::vector<NetworkSetting> removed;
    for (const int id : networkIds) {
        const auto it =
            std::find_if(networks_.begin(), networks_.end(), [id](const NetworkSetting& n) { return n.id == id; });
        if (it == networks_.end()) {
            continue;
        }
        removed.push_back(*it);
        if (wpsSetting_.main_network.network_id == id) {
            wpsSetting_.main_network.network_id = -1;
        }
        networks_.erase(it);
    }
    SaveToFile();
    for (const auto& network : removed) {
        LogHandler::NetworkDeleted(network.name);
        if (activatedNetworks_.erase(network.id) != 0) {
            DisableNetwork(network);
        }
    }
}

void NetworkHandler::ModifyNetworkNames(const std::map<int, std::string>& names)
{
    for (auto& network : networks_) {
        if (IsDefaultNetwork(network.id)) {
            continue;
        }
        const auto it = names.find(network.id);
        if (it == names.end()) {
            syslog(LOG_ERR, "%s:%d Unknown network id: %d, ignore.", KEST_SRC, __LINE__, network.id);
            continue;
        }
        if (it->second != network.name) {
            LogHandler::NetworkNameChanged(network.name, it->second);
            network.name = it->second;
        }
    }
    SaveToFile();
}

void NetworkHandler::ModifyNetworks(const std::vector<NetworkSetting>& networks)
{
    ModifyNetworksImpl(networks, true);
    if (scheduleHelper_.UpdateNetworksBySchedule(networks_, ScheduleMode::Customized)) {
        ToggleNetworksBySchedule(networks_);
    }
    scheduleHelper_.UpdateScheduleTask(networks_);
    scheduleHelper_.UpdatePwdRotationTask(networks_);
}

void NetworkHandler::ModifyNetworksImpl(const std::vector<NetworkSetting>& networks, bool writeLog)
{
    Validate(networks);
    const std::vector<NetworkSetting> old = networks_;
    ReplaceNetworks(networks);
    SaveToFile();
    for (const auto& n : networks) {
        const auto o = std::find_if(old.begin(), old.end(), [&n](const NetworkSetting& x) { return x.id == n.id; });
        if (o == old.end()) {
            throw LogicError("Can't find network settings in old network settings, but should not be happened.");
        }
        if (writeLog) {
            SetNetworkLog(*o, n);
        }
        UpdateNetwork(*o, n);
    }
}

void NetworkHandler::ReplaceNetworks(const std::vector<NetworkSetting>& networks)
{
    std::vector<NetworkSetting> copy = networks_;
    for (const auto& input : networks) {
        const auto it = std::find_if(copy.begin(), copy.end(),
                                     [&input](const NetworkSetting& n) { return n.id == input.id; });
        if (it == copy.end()) {
            throw RuntimeError("network %d is not found, failed to update networks", input.id);
        }
        *it = input;
    }
    networks_ = std::move(copy);
}

void NetworkHandler::SetNetworkLog(const NetworkSetting& o, const NetworkSetting& n) const
{
    if (o.name != n.name) {
        LogHandler::NetworkNameChanged(o.name, n.name);
    }
    SettingLog log(*this, n);
    const auto comparePerRadio = [&](bool newlyUsed) {
        const std::size_t count = std::min(o.feature_settings.size(), n.feature_settings.size());
        for (std::size_t i = 0; i < count; ++i) {
            log.Compare(o.feature_settings[i], n.feature_settings[i], newlyUsed);
        }
    };
    if (o.enable_smart_connect && n.enable_smart_connect) {
        log.Compare(o.feature_setting_sc, n.feature_setting_sc, false);
    } else if (!o.enable_smart_connect && !n.enable_smart_connect) {
        comparePerRadio(false);
    } else if (o.enable_smart_connect) {
        if (o.feature_setting_sc.enable) {
            LogHandler::NetworkDisabled(n.name, o.feature_setting_sc);
        }
        comparePerRadio(true);
    } else {
        for (const auto& setting : o.feature_settings) {
            if (setting.enable) {
                LogHandler::NetworkDisabled(n.name, setting);
            }
        }
        log.Compare(o.feature_setting_sc, n.feature_setting_sc, true);
    }
}

void NetworkHandler::UpdateSchedule(ScheduleMode mode)
{
    std::vector<NetworkSetting> copy = networks_;
    if (!scheduleHelper_.UpdateNetworksBySchedule(copy, mode)) {
        return;
    }
    if (mode == ScheduleMode::ValidFor) {
        ModifyNetworksImpl(copy, true);
        scheduleHelper_.UpdateScheduleTask(networks_);
    } else if (mode == ScheduleMode::Customized) {
        ToggleNetworksBySchedule(networks_);
    }
}

void NetworkHandler::RotatePassword(const RotatePwdInput& input)
{
    if (input.id != kGuestNetworkID) {
        syslog(LOG_ERR, "%s:%d Only Guest Network supports password rotation currently, so skip this operation.",
               KEST_SRC, __LINE__);
        return;
    }
    if (!IsNetworkExisted(input.id)) {
        throw RuntimeError("Unknown id: %d to rotate password", input.id);
    }
    NetworkSetting network = GetNetwork(input.id);
    const auto [changed, setting] = scheduleHelper_.UpdatePassword(network, input.radio_frequency);
    if (!changed) {
        return;
    }
    ModifyNetworksImpl({network}, false);
    LogHandler::PwdModifiedByPwdRotated(network.name, setting);
    SendPwdRotateMail(setting);
}

void NetworkHandler::SendPwdRotateMail(const FeatureSetting& setting) const
{
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(kNotifyHashSize);
    if (hash == nullptr) {
        throw RuntimeError("Failed to KLIBCSzHashAlloc %d", kNotifyHashSize);
    }
    // The setter may move the hash as it grows; the holder follows it.
    struct Holder {
        PKLIBCSZHASH hash;
        ~Holder() { KLIBCSzHashFree(hash); }
    } holder{hash};

    std::string ssid = setting.ssid;
    // The message is markup: an SSID must not add tags to it.
    ssid.erase(std::remove_if(ssid.begin(), ssid.end(), [](char c) { return c == '<' || c == '>'; }), ssid.end());
    KLIBCSzHashSetValue(&holder.hash, "%SSID%", ssid.c_str());
    KLIBCSzHashSetValue(&holder.hash, "%IFNAME%", LogHandler::GetStrRadioNameForLog(setting.radio_frequency).c_str());
    KLIBCSzHashSetValue(&holder.hash, "%NEW_PASSWORD%", setting.security.password.c_str());

    if (KESTSysNotifySendNotifiction(kPwdRotatedTag, holder.hash) < 0) {
        syslog(LOG_ERR, "%s:%d failed to KESTSysNotifySendNotifiction.", KEST_SRC, __LINE__);
    }
    if (!setting.password_rotation.enable_notification) {
        return;
    }
    for (const auto& address : setting.password_rotation.notify_mails) {
        std::vector<char> buffer(kNotifyHashSize, '\0');
        std::strncpy(buffer.data(), address.c_str(), buffer.size() - 1);
        KESTMailSendMessage(kPwdRotatedTag, holder.hash, buffer.data(), 0);
    }
}

// ---------------------------------------------------------------------------
// Mesh changes, the controller's settings, topology contexts and the restore
// files of other contexts.

namespace {

constexpr const char* kWifiFolder = "/usr/kest/etc/wifi/";
constexpr const char* kRestoreSuffix = ".restore";
constexpr std::size_t kMaxContextLength = 32;

Json::Value ToJson(const std::vector<NetworkSetting>& networks)
{
    Json::Value array(Json::arrayValue);
    for (const auto& network : networks) {
        array.append(JsonSerializer::Serialize(network));
    }
    return array;
}

}  // namespace

void NetworkHandler::ValidateContext(const std::string& context)
{
    const bool plain = !context.empty() && context.size() <= kMaxContextLength &&
                       std::all_of(context.begin(), context.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '_' || c == '-';
                       });
    if (!plain) {
        throw InvalidArgument("invalid context name, length: %zu", context.size());
    }
}

void NetworkHandler::NotifyMeshChanged(bool isMeshNetwork)
{
    if (isMeshNetwork) {
        LbdStopAll();
        ClearNetworkAP_PIN();
    } else {
        LbdStartAll();
        UpdateNetworkAP_PIN();
    }
    // Multicast translation depends on the mesh state: switch it off and on
    // again so the driver takes the new state.
    for (const auto& network : networks_) {
        for (const auto& setting : network.feature_settings) {
            const FeatureSetting& source = network.enable_smart_connect ? network.feature_setting_sc : setting;
            if (!source.advanced_option.enable_multicast_trans) {
                continue;
            }
            Util::Cfg80211Helper helper(InterfaceHelper::GetFronthaul(setting.radio_frequency, network.id));
            helper.SetMulticastTranslation(false, isMeshNetwork);
            helper.Apply();
            helper.SetMulticastTranslation(true, isMeshNetwork);
            helper.Apply();
        }
    }
    UpdateNetworksForMesh(isMeshNetwork);
    UpdateWPSForMesh(isMeshNetwork);
    scheduleHelper_.UpdateMeshChanged(ptrGlobalData_);
}

void NetworkHandler::NotifyBackhaulSwapChanged(bool)
{
    if (ptrGlobalData_->IsTriBand() || !ptrGlobalData_->IsMeshNetwork()) {
        return;
    }
    RestartActivatedNetworks();
}

void NetworkHandler::UpdateNetworksForMesh(bool isMeshNetwork)
{
    if (ptrGlobalData_->IsTriBand()) {
        return;
    }
    const bool swapped = ptrGlobalData_->IsBackhaulSwapped();
    const bool pureDualBand = ptrGlobalData_->IsPureDualBandCombination();
    std::vector<NetworkSetting> networks = networks_;
    for (auto& network : networks) {
        std::vector<FeatureSetting> rebuilt;
        for (const auto& s : network.feature_settings) {
            const RadioFrequency band = s.radio_frequency;
            if (band == RadioFrequency::Band2_4GHz) {
                rebuilt.push_back(s);
            } else if (isMeshNetwork && band == RadioFrequency::Band5GHz) {
                if (pureDualBand) {
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz_1));
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz_2));
                } else if (swapped) {
                    rebuilt.push_back(GenerateFeature(RadioFrequency::Band5GHz_1, network.type));
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz_2));
                } else {
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz_1));
                    rebuilt.push_back(GenerateFeature(RadioFrequency::Band5GHz_2, network.type));
                }
            } else if (!isMeshNetwork && band == RadioFrequency::Band5GHz_1) {
                if (!swapped) {
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz));
                }
            } else if (!isMeshNetwork && band == RadioFrequency::Band5GHz_2) {
                if (swapped) {
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz));
                }
            } else {
                syslog(LOG_ERR, "%s:%d invalid radio frequency: %d, should be fixed.", KEST_SRC, __LINE__,
                       static_cast<int>(band));
            }
        }
        network.feature_settings = std::move(rebuilt);
    }
    networks_ = networks;
    try {
        SaveToFile();
    } catch (...) {
        // The radios have been reshaped already: the networks must follow
        // them in memory even when the file could not be written. The file
        // is fitted to the radios again when it is next loaded.
        networks_ = std::move(networks);
        throw;
    }
}

void NetworkHandler::UpdateWithMesh(const std::vector<NetworkSetting>& networks, const WPSSetting& wps,
                                    const MACFilterGlobal& global, const std::vector<MACFilterProfile>& profiles)
{
    // The controller's settings are checked like a user's before anything
    // of them is stored or reaches a configuration file.
    Validate(global);
    Validate(profiles);
    Validate(networks);
    Validate(wps);

    const bool wpsEnabled = wpsSetting_.wps_enable;
    const std::vector<NetworkSetting> old = networks_;
    const int maximumBroadcast = miscSetting_.mac_filter_global.maximum_broadcast;

    miscSetting_.mac_filter_global.devices = global.devices;
    miscSetting_.mac_filter_global.enable_prevent_broadcast = global.enable_prevent_broadcast;
    miscSetting_.mac_filter_global.maximum_broadcast = global.maximum_broadcast;
    miscSetting_.mac_filter_profiles = profiles;
    networks_ = networks;
    wpsSetting_ = wps;
    UpdateMainWPS();
    SaveToFile();

    for (const auto& o : old) {
        const bool kept = std::any_of(networks_.begin(), networks_.end(),
                                      [&o](const NetworkSetting& n) { return n.id == o.id; });
        if (kept) {
            continue;
        }
        if (activatedNetworks_.erase(o.id) != 0) {
            DisableNetwork(o);
        }
    }
    if (wpsEnabled == wpsSetting_.wps_enable) {
        const std::vector<NetworkSetting> current = networks_;
        for (const auto& n : current) {
            const auto o = std::find_if(old.begin(), old.end(), [&n](const NetworkSetting& x) { return x.id == n.id; });
            if (o != old.end()) {
                UpdateNetwork(*o, n);
            } else if (activatedNetworks_.count(n.id) != 0) {
                EnableNetwork(n);
            }
        }
    } else {
        RestartActivatedNetworks();
    }
    if (scheduleHelper_.UpdateNetworksBySchedule(networks_, ScheduleMode::Customized)) {
        ToggleNetworksBySchedule(networks_);
    }
    scheduleHelper_.UpdateScheduleTask(networks_);
    scheduleHelper_.UpdatePwdRotationTask(networks_);
    UpdateBroadcast(maximumBroadcast != miscSetting_.mac_filter_global.maximum_broadcast);
}

void NetworkHandler::SetContext(const std::string& context)
{
    ValidateContext(context);
    if (context == miscSetting_.context) {
        return;
    }
    // The access points to take down belong to the networks of the context
    // being left; take them before the switch so a network missing from the
    // new context cannot leave the switch half done.
    std::vector<NetworkSetting> leaving;
    for (const auto& entry : activatedNetworks_) {
        const auto it = std::find_if(networks_.begin(), networks_.end(),
                                     [&entry](const NetworkSetting& n) { return n.id == entry.first; });
        if (it != networks_.end()) {
            leaving.push_back(*it);
        }
    }
    ContextSwitchNetworks(context);
    miscSetting_.context = context;
    SaveToFile();
    for (const auto& network : leaving) {
        DisableNetwork(network);
    }
    activatedNetworks_.clear();
}

void NetworkHandler::ContextSwitchNetworks(const std::string& context)
{
    const std::vector<NetworkSetting> keep = GetSystemDefaultNetworks();
    try {
        std::vector<NetworkSetting> networks = GenerateRestoreNetworks(
            RestoreUtils::LoadFile<std::vector<NetworkSetting>>(GetNetworkFilePath(context)));
        for (const auto& k : keep) {
            for (auto& n : networks) {
                if (n.id == k.id) {
                    n = k;
                }
            }
        }
        networks_ = std::move(networks);
    } catch (const std::exception&) {
        syslog(LOG_ERR, "%s:%d Failed to get network of context [%s], use default.", KEST_SRC, __LINE__,
               context.c_str());
        networks_ = keep;
    }
}

std::set<int> NetworkHandler::GetNetworkIDs(const std::string& context) const
{
    ValidateContext(context);
    std::set<int> ids;
    const std::string path = GetNetworkFilePath(context);
    if (std::filesystem::exists(std::filesystem::status(path))) {
        const auto networks =
            JsonSerializer::Deserialize<std::vector<NetworkSetting>>(Util::JsonUtil::LoadJsonFromFile(path));
        for (const auto& network : networks) {
            ids.insert(network.id);
        }
        return ids;
    }
    for (const auto& network : GetSystemDefaultNetworks()) {
        ids.insert(network.id);
    }
    return ids;
}

void NetworkHandler::UpdateOtherContext() const
{
    const std::regex pattern(Util::StringFormat("%s.(.*)%s", kNetworkFile, kRestoreSuffix),
                             std::regex::ECMAScript);
    for (const auto& entry : std::filesystem::directory_iterator(kWifiFolder)) {
        const std::string path = entry.path().string();
        std::smatch match;
        if (!std::regex_match(path, match, pattern)) {
            continue;
        }
        const std::string context = match[1].str();
        try {
            // The name becomes a file name of its own: a restore file whose
            // name is not a plain word is left where it is.
            ValidateContext(context);
        } catch (const InvalidArgument& e) {
            syslog(LOG_ERR, "%s:%d Failed to restore networks with context, error: %s", KEST_SRC, __LINE__,
                   e.what());
            continue;
        }
        try {
            const std::vector<NetworkSetting> networks =
                GenerateRestoreNetworks(RestoreUtils::LoadFile<std::vector<NetworkSetting>>(path));
            Util::JsonUtil::SaveJsonToFile(GetNetworkFilePath(context), ToJson(networks));
            std::filesystem::remove(path);
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to restore networks with context: %s, error: %s", KEST_SRC, __LINE__,
                   context.c_str(), e.what());
        }
    }
}

// ---------------------------------------------------------------------------
// WPS of the fronthaul access points: the main WPS network, push-button and
// client-PIN runs, the access point's own PIN, external-registrar
// configuration and the WPS status of every network and band.

using Util::HostapdCommandHelper;
using Util::WifiUtils;

namespace {

constexpr int kStatusHidden = 6;
constexpr int kStatusNotPossible = 7;
constexpr int kStatusNoInterface = -1;
constexpr int kStatusNotAdded = 4;

void WarnWPSDisabled()
{
    syslog(LOG_WARNING, "%s:%d wps is not enabled, so the function can't be operated, skip.", KEST_SRC, __LINE__);
}

// A WPS PIN: 4 digits, or 8 digits whose last is the checksum of the others.
bool IsValidPIN(const std::string& pin)
{
    if (pin.size() == 4) {
        return std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return WifiUtils::IsValidWPS_PIN(pin);
}

}  // namespace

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

void NetworkHandler::Validate(const WPSSetting& wps) const
{
    const int id = wps.main_network.network_id;
    if (id < -1 || id >= kMaxNetworks) {
        throw InvalidArgument("invalid wps network id: %d", id);
    }
    const RadioFrequency band = wps.main_network.radio_frequency;
    if (band == RadioFrequency::Error || Util::EnumName(band).empty()) {
        throw InvalidArgument("invalid wps radio frequency: %d", static_cast<int>(band));
    }
    // The PIN is written into the access points' configuration.
    if (!wps.ap_pin.pin.empty() && !IsValidPIN(wps.ap_pin.pin)) {
        throw InvalidArgument("invalid wps ap pin, length: %zu", wps.ap_pin.pin.size());
    }
}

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
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { CancelConnectingWPS({}); });
    const auto it = std::find_if(networks_.begin(), networks_.end(),
                                 [&info](const NetworkSetting& n) { return n.id == info.network_id; });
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
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { CancelConnectingWPS({}); });
}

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
    if (info.network_id == wpsSetting_.main_network.network_id &&
        info.radio_frequency == wpsSetting_.main_network.radio_frequency) {
        return;
    }
    WPSSetting probe = wpsSetting_;
    probe.main_network = info;
    Validate(probe);
    ClearNetworkAP_PIN();
    wpsSetting_.main_network = info;
    SaveToFile();
    UpdateNetworkAP_PIN();
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { CancelConnectingWPS(GetFronthaulIfNames(info)); });
}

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
    for (const auto& name : GetFronthaulIfNames(wpsSetting_.main_network)) {
        if (!HostapdCommandHelper::IsInterfaceAdded(name)) {
            syslog(LOG_WARNING, "%s:%d Interface %s is not existed, so skip clearing wps ap pin.", KEST_SRC,
                   __LINE__, name.c_str());
            continue;
        }
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { HostapdCommandHelper::SetWPS_AP_PIN(name, ""); });
    }
}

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
        if (mode != SecurityMode::Disabled) {
            setting.security.password = input.key;
        }
    };
    FeatureSetting probe = GenerateFeature(RadioFrequency::SmartConnect, Util::NetworkType::Primary);
    apply(probe);
    Validate(kPrimaryNetworkID, probe);
    syslog(LOG_INFO, "%s:%d Received WPS ER config %s %s, key length: %zu, auth: %s", KEST_SRC, __LINE__,
           input.ifname.c_str(), input.ssid.c_str(), input.key.size(), input.auth.c_str());

    std::vector<std::pair<NetworkSetting, std::vector<RadioFrequency>>> restarts;
    for (auto& network : networks_) {
        if (network.id != kPrimaryNetworkID) {
            continue;
        }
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

// ---------------------------------------------------------------------------
// MAC-filter profiles, the global block list and broadcast-storm prevention:
// per-station rate limits in the ebtables broute table whose excess is
// reported over netlink and ends with the station blocked.

namespace {

constexpr int kMinBroadcast = 50;
constexpr int kMaxBroadcast = 1000;
constexpr const char* kInterfaceChain = "WIFI_INTERFACE_CHAIN";
constexpr const char* kDenyChain = "WIFI_BROADCAST_DENY";
constexpr const char* kNetlinkText = "wireless.deny.ether.host";
constexpr const char* kNotifyFormat =
    "/usr/kest/bin/kestpvxnotify @administrators pvxnotify:system_event "
    "router_wireless:mac_filter_block_broadcast_mac %s";

// "xx:xx:xx:xx:xx:xx" in hexadecimal: the only text that may reach a
// command line as a station address.
bool IsMACText(const std::string& text)
{
    if (text.size() != 17) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool colon = i % 3 == 2;
        if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Every mac_filter of the networks (smart-connect and per-radio settings).
template <typename Visit>
void ForEachFilter(std::vector<NetworkSetting>& networks, Visit visit)
{
    for (auto& network : networks) {
        visit(network.feature_setting_sc.mac_filter);
        for (auto& setting : network.feature_settings) {
            visit(setting.mac_filter);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Validation and lookup

void NetworkHandler::Validate(const MACFilterGlobal& global) const
{
    if (global.maximum_broadcast < kMinBroadcast || global.maximum_broadcast > kMaxBroadcast) {
        throw InvalidArgument("invalid value of maximum broadcast.");
    }
}

void NetworkHandler::Validate(const MACFilterProfile& profile) const
{
    if (profile.name.empty()) {
        throw InvalidArgument("mac filter profile's name can't be empty.");
    }
    const int action = static_cast<int>(profile.action);
    if (action != 0 && action != 1) {
        throw InvalidArgument("mac filter profile's action is invalid. %d", action);
    }
}

void NetworkHandler::Validate(const std::vector<MACFilterProfile>& profiles) const
{
    for (const auto& profile : profiles) {
        Validate(profile);
    }
}

MACFilterGlobal NetworkHandler::GetMACFilterGlobal() const
{
    return miscSetting_.mac_filter_global;
}

std::vector<MACFilterProfile> NetworkHandler::GetMACFilterProfiles() const
{
    return miscSetting_.mac_filter_profiles;
}

MACFilterProfile NetworkHandler::GetMACFilterProfile(int profileId) const
{
    for (const auto& profile : miscSetting_.mac_filter_profiles) {
        if (profile.id == profileId) {
            return profile;
        }
    }
    throw RuntimeError("MAC filter profile %d is not eixsted.", profileId);
}

bool NetworkHandler::IsExistedMACFilterProfile(int profileId) const
{
    const auto& profiles = miscSetting_.mac_filter_profiles;
    return std::any_of(profiles.begin(), profiles.end(),
                       [profileId](const MACFilterProfile& p) { return p.id == profileId; });
}

// ---------------------------------------------------------------------------
// Profiles

int NetworkHandler::CreateMACFilterProfile(const MACFilterProfile& profile, bool applyToAll)
{
    const int id = CreateMACFilterProfile(MACFilterProfile(profile));
    if (applyToAll) {
        const std::vector<NetworkSetting> old = networks_;
        ApplyMACFilterToAll(id);
        UpdateNetworks(old);
    }
    return id;
}

int NetworkHandler::CreateMACFilterProfile(MACFilterProfile profile)
{
    Validate(profile);
    auto& profiles = miscSetting_.mac_filter_profiles;
    // Profiles are kept in ascending id order: the first position that does
    // not hold its own index is the smallest free id.
    std::size_t position = 0;
    while (position < profiles.size() && profiles[position].id == static_cast<int>(position)) {
        ++position;
    }
    profile.id = static_cast<int>(position);
    const std::string name = profile.name;
    profiles.insert(profiles.begin() + static_cast<std::ptrdiff_t>(position), std::move(profile));
    SaveToFile();
    LogHandler::MACFilterSettingCreated(name);
    return static_cast<int>(position);
}

void NetworkHandler::ApplyMACFilterToAll(int profileId)
{
    const MACFilterProfile profile = GetMACFilterProfile(profileId);
    ForEachFilter(networks_, [profileId](MACFilter& filter) { filter.profile_id = profileId; });
    SaveToFile();
    LogHandler::MACFilterAppiedToAllNetwork(profile.name);
}

void NetworkHandler::ModifyMACFilterProfile(const MACFilterProfile& profile)
{
    UpdateMACFilterProfile(profile);
}

void NetworkHandler::UpdateMACFilterProfile(MACFilterProfile profile)
{
    Validate(profile);
    auto& profiles = miscSetting_.mac_filter_profiles;
    const auto it = std::find_if(profiles.begin(), profiles.end(),
                                 [&profile](const MACFilterProfile& p) { return p.id == profile.id; });
    if (it == profiles.end()) {
        throw InvalidArgument("MAC filter profile %d is not existed.", profile.id);
    }
    const MACFilterProfile old = *it;
    *it = profile;
    SaveToFile();
    if (old.name != profile.name) {
        LogHandler::MACFilterSettingNameChanged(old.name, profile.name);
    } else {
        LogHandler::MACFilterSettingModified(profile.name);
    }
    const std::vector<NetworkSetting> networks = networks_;
    for (const auto& network : networks) {
        bool uses = network.feature_setting_sc.mac_filter.profile_id == profile.id;
        for (const auto& setting : network.feature_settings) {
            uses = uses || setting.mac_filter.profile_id == profile.id;
        }
        if (uses) {
            UpdateNetwork(network, network);
        }
    }
}

void NetworkHandler::DeleteMACFilterProfiles(const std::set<int>& profileIds)
{
    DeleteMACFilterProfilesFromNetwork(profileIds);
}

void NetworkHandler::DeleteMACFilterProfilesFromNetwork(const std::set<int>& profileIds)
{
    // All or nothing: an unknown id refuses the whole call before anything
    // is detached or removed.
    for (const int id : profileIds) {
        if (!IsExistedMACFilterProfile(id)) {
            throw InvalidArgument("MAC filter profile %d is not existed.", id);
        }
    }
    const std::vector<NetworkSetting> old = networks_;
    auto& profiles = miscSetting_.mac_filter_profiles;
    std::vector<std::string> names;
    for (const int id : profileIds) {
        ForEachFilter(networks_, [id](MACFilter& filter) {
            if (filter.profile_id == id) {
                filter.profile_id = -1;
            }
        });
        const auto it =
            std::find_if(profiles.begin(), profiles.end(), [id](const MACFilterProfile& p) { return p.id == id; });
        names.push_back(it->name);
        profiles.erase(it);
    }
    SaveToFile();
    for (const auto& name : names) {
        LogHandler::MACFilterSettingDeleted(name);
    }
    UpdateNetworks(old);
}

// ---------------------------------------------------------------------------
// Global list

void NetworkHandler::SetMACFilterGlobal(const MACFilterGlobal& global)
{
    Validate(global);
    MACFilterGlobal& stored = miscSetting_.mac_filter_global;
    const bool limitChanged = global.maximum_broadcast != stored.maximum_broadcast;
    stored.devices = global.devices;
    stored.enable_prevent_broadcast = global.enable_prevent_broadcast;
    stored.maximum_broadcast = global.maximum_broadcast;
    SaveToFile();
    LogHandler::MACFilterGlobalModified();
    UpdateNetworks(networks_);
    UpdateBroadcast(limitChanged);
}

// ---------------------------------------------------------------------------
// Broadcast-storm prevention

void NetworkHandler::HandleBroadcastDeviceRule(const std::string& action, const std::string& mac, int limit) const
{
    if (action != "-A" && action != "-D") {
        throw InvalidArgument("invalid broadcast rule action, length: %zu", action.size());
    }
    if (!IsMACText(mac)) {
        throw InvalidArgument("invalid mac address, length: %zu", mac.size());
    }
    const auto [status, output] = Util::Exec(Util::StringFormat(
        "%s -t broute %s %s -s %s ! --limit %d/s --limit-burst %d -j netlink --netlink-wireless %s", kEbtables,
        action.c_str(), kDenyChain, mac.c_str(), limit, limit, kNetlinkText));
    if (status != 0 && action != "-D") {
        syslog(LOG_ERR, "%s:%d Failed to handle broadcast device rule, action: %s, mac: %s, error: %s", KEST_SRC,
               __LINE__, action.c_str(), mac.c_str(), output.c_str());
    }
}

void NetworkHandler::OnDeviceAssociate(const Util::MACAddress& mac)
{
    const MACFilterGlobal& global = miscSetting_.mac_filter_global;
    if (global.enable_prevent_broadcast) {
        HandleBroadcastDeviceRule("-A", mac.ToString(), global.maximum_broadcast);
    }
}

void NetworkHandler::OnDeviceDeassociate(const Util::MACAddress& mac)
{
    const MACFilterGlobal& global = miscSetting_.mac_filter_global;
    if (global.enable_prevent_broadcast) {
        HandleBroadcastDeviceRule("-D", mac.ToString(), global.maximum_broadcast);
    }
}

void NetworkHandler::ApplyBroadcastRules()
{
    const auto run = [](const std::string& piece) {
        const auto [status, output] = Util::Exec(Util::StringFormat("%s -t broute %s", kEbtables, piece.c_str()));
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d Failed to apply broadcast rules, error: %s", KEST_SRC, __LINE__, output.c_str());
        }
    };
    run(Util::StringFormat("-N %s", kInterfaceChain));
    run(Util::StringFormat("-N %s", kDenyChain));
    run(Util::StringFormat("-A %s -j %s", "BROUTING", kInterfaceChain));
    run(Util::StringFormat("-A %s -d Broadcast -i %s -j %s", kInterfaceChain, "wlan+", kDenyChain));
    // Stations that associated before the rules existed; a driver that
    // cannot list them leaves them to their next association.
    const int limit = miscSetting_.mac_filter_global.maximum_broadcast;
    std::vector<DeviceInfo> devices;
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { devices = GetDeviceInfos(); });
    for (const auto& device : devices) {
        HandleBroadcastDeviceRule("-A", device.mac_address.ToString(), limit);
    }
}

void NetworkHandler::ClearBroadcastRules()
{
    const auto run = [](const std::string& piece) {
        const auto [status, output] = Util::Exec(Util::StringFormat("%s -t broute %s", kEbtables, piece.c_str()));
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d Failed to clear broadcast rules, error: %s", KEST_SRC, __LINE__, output.c_str());
        }
    };
    run(Util::StringFormat("-D %s -j %s", "BROUTING", kInterfaceChain));
    run(Util::StringFormat("-F %s", kDenyChain));
    run(Util::StringFormat("-F %s", kInterfaceChain));
    run(Util::StringFormat("-X %s", kDenyChain));
    run(Util::StringFormat("-X %s", kInterfaceChain));
}

void NetworkHandler::UpdateBroadcast(bool limitChanged)
{
    const MACFilterGlobal& global = miscSetting_.mac_filter_global;
    if (global.enable_prevent_broadcast) {
        if (!limitChanged && broadcastRulesApplied_) {
            return;
        }
        Util::Exec(Util::StringFormat("%s --insmod %s %s %s %s", kIptablesTool, kIptablesOwner, "ebtable_broute.ko",
                                      "ebt_netlink.ko", "ebt_limit.ko"));
        if (limitChanged) {
            ClearBroadcastRules();
        }
        ApplyBroadcastRules();
        broadcastRulesApplied_ = true;
    } else if (broadcastRulesApplied_) {
        ClearBroadcastRules();
        broadcastRulesApplied_ = false;
    }
}

bool NetworkHandler::OnDeviceBlock(const Util::MACAddress& mac)
{
    auto& devices = miscSetting_.mac_filter_global.devices;
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&mac](const MACFilterDevice& d) { return d.mac_address == mac; });
    if (known) {
        return false;
    }
    devices.push_back(MACFilterDevice{kBlockedByStormName, mac});
    SaveToFile();
    const std::string text = mac.ToString();
    SendBroadcastStormNotify(text);
    for (const auto& network : networks_) {
        if (network.enable_smart_connect && !network.feature_setting_sc.enable) {
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            if (network.enable_smart_connect) {
                FeatureSetting sc = network.feature_setting_sc;
                sc.radio_frequency = setting.radio_frequency;
                ReloadMACFilter(sc, network.id);
            } else if (setting.enable) {
                ReloadMACFilter(setting, network.id);
            }
        }
    }
    HandleBroadcastDeviceRule("-D", text, miscSetting_.mac_filter_global.maximum_broadcast);
    return true;
}

void NetworkHandler::SendBroadcastStormNotify(const std::string& mac) const
{
    LogHandler::BlockByBroadcastStorm(mac);
    if (!IsMACText(mac)) {
        throw InvalidArgument("invalid mac address, length: %zu", mac.size());
    }
    const auto [status, output] = Util::Exec(Util::StringFormat(kNotifyFormat, mac.c_str()));
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to send notify for broadcast storm block, mac: %s, error: %s", KEST_SRC,
               __LINE__, mac.c_str(), output.c_str());
    }
}

}  // namespace KEST::Wifi::Daemon
