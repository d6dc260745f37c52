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
