#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "config_updater.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "updater_log.hpp"
#include "utils/country_code.hpp"
#include "utils/enum_names.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Updater {

using Util::RadioFrequency;

namespace {

namespace fs = std::filesystem;

template <typename T>
Json::Value SerializeList(const std::vector<T>& items)
{
    Json::Value array(Json::arrayValue);
    for (const auto& item : items) {
        array.append(Daemon::JsonSerializer::Serialize(item));
    }
    return array;
}

constexpr std::size_t kSchedulerSize = 168;  // one character per hour of the week
// The service's own defaults for a new network (its factory-password key and
// common password); the tool does not link the service's handlers.
constexpr const char* kFactoryPasswordKey = "wifi_password";
constexpr const char* kDefaultPassword = "quillmor";

bool IsHexText(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool IsPassphrase(const std::string& text)
{
    if (text.size() == 64) {
        return IsHexText(text);
    }
    return text.size() >= 8 && text.size() <= 63 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

bool NeedsSecret(Util::SecurityMode mode)
{
    return mode != Util::SecurityMode::Disabled && mode != Util::SecurityMode::OWE &&
           mode != Util::SecurityMode::Error;
}

std::string BandSuffix(RadioFrequency band)
{
    switch (band) {
    case RadioFrequency::Band2_4GHz:
        return "_2.4G";
    case RadioFrequency::Band5GHz:
        return "_5G";
    case RadioFrequency::Band5GHz_1:
        return "_5G_1";
    case RadioFrequency::Band5GHz_2:
        return "_5G_2";
    default:
        return "";
    }
}

// The SSID the service gives a new network of this kind on this band.
std::string DefaultSSID(RadioFrequency band, bool isGuest)
{
    if (isGuest) {
        return "KestrovaGuest" + BandSuffix(band);
    }
    const std::string serial = Util::SDKUtils::GetSerialNumber();
    const std::string tail = serial.size() >= 6 ? serial.substr(serial.size() - 6) : serial;
    return "Kestrova_" + tail + BandSuffix(band);
}

// The password the service gives a new network: the unit's factory password
// when it is a valid passphrase, else the common default.
std::string DefaultPassword()
{
    try {
        const std::string factory = Util::SDKUtils::DefaultInfoGetKeyValue(kFactoryPasswordKey);
        if (IsPassphrase(factory)) {
            return factory;
        }
    } catch (const std::exception&) {
        // No factory password on this unit.
    }
    return kDefaultPassword;
}

}  // namespace

void ConfigUpdater::FillMissingValues(FeatureSetting& setting, bool isGuest) const
{
    // The old files leave out values the new layout needs; such a value gets
    // what the service itself would give a new network, and the log says so.
    // Values that are present are kept exactly as they were.
    const int band = static_cast<int>(setting.radio_frequency);
    const char* network = isGuest ? "guest" : "primary";
    if (setting.schedule.scheduler.empty()) {
        setting.schedule.scheduler.assign(kSchedulerSize, '1');
        UPDATER_LOG(LOG_WARNING, "No schedule for the %s network on band %d, use the default (always on).", network,
                    band);
    }
    if (setting.ssid.empty()) {
        setting.ssid = DefaultSSID(setting.radio_frequency, isGuest);
        UPDATER_LOG(LOG_WARNING, "No SSID for the %s network on band %d, use the default SSID.", network, band);
    }
    if (setting.security.password.empty() && NeedsSecret(setting.security.mode)) {
        const bool enterprise = setting.security.mode == Util::SecurityMode::EnterpriseWPA ||
                                setting.security.mode == Util::SecurityMode::EnterpriseWPA2 ||
                                setting.security.mode == Util::SecurityMode::EnterpriseWPA3 ||
                                setting.security.mode == Util::SecurityMode::EnterpriseWPAMixed;
        if (!enterprise && setting.security.mode != Util::SecurityMode::WEP) {
            setting.security.password = DefaultPassword();
            UPDATER_LOG(LOG_WARNING, "No password for the %s network on band %d, use the default password.",
                        network, band);
        } else {
            // There is no default RADIUS secret or WEP key to give: the
            // setting is kept, and the service leaves it off the air.
            UPDATER_LOG(LOG_ERR, "No secret for the %s network on band %d; it stays off the air until one is set.",
                        network, band);
        }
    }
}

namespace {

// Moves one legacy file into the legacy folder under its own name. The MAC
// filter files live on another file system than the folder on some units,
// where rename cannot cross: the file is then copied and the original removed.
void MoveToLegacy(const std::string& path)
{
    if (!IsPresent(path.c_str())) {
        UPDATER_LOG(LOG_WARNING, "Legacy file %s is not found, skip moving it.", path.c_str());
        return;
    }
    const std::string target = Util::StringFormat("%s%s", Paths::kLegacyDir, fs::path(path).filename().string());
    std::error_code error;
    fs::rename(path, target, error);
    if (error == std::errc::cross_device_link) {
        fs::copy_file(path, target, fs::copy_options::overwrite_existing);
        fs::remove(path);
        return;
    }
    if (error) {
        throw fs::filesystem_error("cannot move legacy file", path, target, error);
    }
}

}  // namespace

void ConfigUpdater::MigrateLegacyConfig() const
{
    if (IsPresent(Paths::kGlobalJson) || IsPresent(Paths::kMiscJson)) {
        UPDATER_LOG(LOG_ERR, "New config is existed, so stop migrating.");
        return;
    }
    UPDATER_LOG(LOG_WARNING, "Start to migrate config from 1.2.5 to 1.3");
    MigrateWifiSettings(MigrateGlobalData());
}

Daemon::GlobalData ConfigUpdater::MigrateGlobalData() const
{
    CountryCode country = CountryCode::US;
    try {
        country = Util::StringToEnum<CountryCode>(Util::SDKUtils::InfoGetKeyValue("country_code"));
    } catch (const std::exception& e) {
        UPDATER_LOG(LOG_ERR, "Failed to country code, use US to instead. error: %s", e.what());
        country = CountryCode::US;
    }

    Daemon::GlobalData global;
    global.SetLogLevel(Util::LogLevel::Information);
    global.SetDefaultModel(model_);
    MeshInfo mesh;
    if (meshRole_ == kRoleController || meshRole_ == kRoleRepeater) {
        mesh.connected_models.insert(Util::SupportedModel::HX3520BN);
    }
    mesh.is_role_repeater = meshRole_ == kRoleRepeater;
    global.SetMeshInfo(mesh);
    global.SetCountryCodeSetting(CountryCodeSetting{country});
    global.SetBackhaulSwapped(false);

    try {
        if (Util::SDKUtils::InfoGetKeyValue("mesh_swap_backhaul_band") == "yes") {
            global.SetBackhaulSwapped(true);
        }
    } catch (const std::exception& e) {
        UPDATER_LOG(LOG_ERR, "Failed to get backhaul swap, default false: %s", e.what());
    }
    return global;
}

void ConfigUpdater::MigrateWifiSettings(const Daemon::GlobalData& global) const
{
    using Util::JsonUtil;
    const std::string context = GetNetworkContext();
    const std::vector<RadioFrequency> bands = GetRadioFrequencies();

    // Byte-wise order, each path once.
    std::set<std::string> toMove = {Paths::kMacFilterInfo, Paths::kMacFilterSetting, Paths::kMacFilterGuestInfo,
                                    Paths::kLbdFile,       Paths::kLbdGuestFile,      Paths::kNvramFile,
                                    Paths::kWpsFile};

    NetworkSetting primary;
    primary.id = 0;
    primary.name = "Primary Network";
    primary.type = Util::NetworkType::Primary;
    NetworkSetting guest;
    guest.id = 1;
    guest.name = "Guest Network";
    guest.type = Util::NetworkType::Guest;

    Daemon::MiscSetting misc;
    misc.context = context;
    misc.mac_filter_global = ReadMACFilterGlobal();
    misc.mac_filter_profiles = ReadMACFilterProfiles();

    WPSSetting wps;
    wps.wps_enable = false;
    wps.main_network.network_id = 0;
    wps.main_network.radio_frequency = RadioFrequency::SmartConnect;
    const auto [pinEnable, pin] = ReadWPSAPPin();
    wps.ap_pin.enable = pinEnable;
    wps.ap_pin.pin = pin;

    for (NetworkSetting* network : {&primary, &guest}) {
        const bool isGuest = network->type == Util::NetworkType::Guest;
        const int32_t profileId = FindMACFilterProfileId(misc.mac_filter_profiles, isGuest);
        for (const RadioFrequency band : bands) {
            const std::string path = GetRadioFilePath(band);
            FeatureSetting setting = ReadFeatureSetting(path, band, profileId, isGuest);
            FillMissingValues(setting, isGuest);
            if (isGuest) {
                setting.password_rotation = ReadGuestPasswordRotation(path);
            }
            if (band == RadioFrequency::SmartConnect) {
                network->enable_smart_connect =
                    GetFileValue(path, isGuest ? "smartconnect_guest_enabled" : "smartconnect_enabled") == "yes";
                network->feature_setting_sc = setting;
            } else {
                network->feature_settings.push_back(setting);
            }
            toMove.insert(path);
        }
    }

    std::vector<RadioSetting> radios;
    for (const RadioFrequency band : bands) {
        if (band == RadioFrequency::SmartConnect) {
            continue;
        }
        const std::string path = GetRadioFilePath(band);
        RadioSetting radio;
        radio.radio_frequency = band;
        radio.channel = ToInt(GetFileValue(path, "channel"), 0);
        radio.channel2 = ToInt(GetFileValue(path, "channel2"), 0);
        radio.channel_width = ReadChannelWidth(path, band);
        radio.wireless_mode = ToWirelessMode(GetFileValue(path, "mode"), band);
        radio.transmit_power = ToTransmitPower(GetFileValue(path, "tx_power"));
        radio.enable_auto_switch_dfs = GetFileValue(path, "allow_dfs_channels") == "yes";
        radio.enable_reduce_usb_interference = IsReduceUSBInterference();
        radio.enable_auto_switch_5_9G = false;
        radio.enable_5_9G_compatibility_mode = true;
        radios.push_back(radio);
        if (!wps.wps_enable && GetFileValue(path, "ap_enable_wps") == "yes") {
            wps.wps_enable = true;
            wps.main_network.radio_frequency = band;
        }
    }

    // With smart connect on, one setting spans every radio: WPS and the
    // radios' DFS switch and power follow the smart-connect file.
    if (primary.enable_smart_connect) {
        const std::string path = GetRadioFilePath(RadioFrequency::SmartConnect);
        wps.wps_enable = GetFileValue(path, "ap_enable_wps") == "yes";
        wps.main_network.radio_frequency = RadioFrequency::SmartConnect;
        const bool dfs = GetFileValue(path, "allow_dfs_channels") == "yes";
        const Util::TransmitPower power = ToTransmitPower(GetFileValue(path, "tx_power"));
        for (RadioSetting& radio : radios) {
            radio.enable_auto_switch_dfs = dfs;
            radio.transmit_power = power;
        }
    }

    // misc.json and global.json mark a finished migration and stop any later
    // run, so they come last: a run that fails before them can run again over
    // the untouched legacy files.
    JsonUtil::SaveJsonToFile(Paths::kRadioJson, SerializeList(radios));
    JsonUtil::SaveJsonToFile(Paths::kWpsJson, Daemon::JsonSerializer::Serialize(wps));
    JsonUtil::SaveJsonToFile(Paths::kNetworkJsonPrefix + context, SerializeList(std::vector{primary, guest}));
    JsonUtil::SaveJsonToFile(Paths::kMiscJson, Daemon::JsonSerializer::Serialize(misc));
    JsonUtil::SaveJsonToFile(Paths::kGlobalJson, Daemon::JsonSerializer::Serialize(global));

    fs::create_directories(Paths::kLegacyDir);
    for (const std::string& path : toMove) {
        MoveToLegacy(path);
    }
}

}  // namespace KEST::Wifi::Updater
