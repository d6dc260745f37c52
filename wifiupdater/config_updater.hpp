#pragma once
// One run of the Wi-Fi configuration updater: the old build's number, this
// unit's mesh role and model, and the readers and conversions that turn the
// older layouts' files into the current JSON files.
//
// Builds below 8228 kept key=value files (one per radio, named after the
// radio's MAC address); builds 8228 to 9224 kept the global state in several
// small JSON files. Everything here is read-only except the three entry
// points that write (RebuildGlobalData, MigrateLegacyConfig and
// MigrateWifiSettings).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "global/global_data.hpp"
#include "records/records.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Updater {

// 0: stand-alone unit, 1: mesh controller with at least one repeater, 2: repeater.
inline constexpr int32_t kRoleStandAlone = 0;
inline constexpr int32_t kRoleController = 1;
inline constexpr int32_t kRoleRepeater = 2;

// Old build numbers: below kFirst13Build the 1.2.5 layout, up to kLast13Build
// the 1.3 layout, above it nothing to convert.
inline constexpr int32_t kFirst13Build = 8228;
inline constexpr int32_t kLast13Build = 9224;

namespace Paths {
inline constexpr const char* kWifiDir = "/usr/kest/etc/wifi/";
inline constexpr const char* kGlobalJson = "/usr/kest/etc/wifi/global.json";
inline constexpr const char* kMiscJson = "/usr/kest/etc/wifi/misc.json";
inline constexpr const char* kRadioJson = "/usr/kest/etc/wifi/radio.json";
inline constexpr const char* kWpsJson = "/usr/kest/etc/wifi/wps.json";
inline constexpr const char* kNetworkJsonPrefix = "/usr/kest/etc/wifi/network.json.";
inline constexpr const char* kLegacyDir = "/usr/kest/etc/wifi/legacy/";
inline constexpr const char* kRadioFileFormat = "/usr/kest/etc/wifi/wifi_ap_%s";
inline constexpr const char* kWpsFile = "/usr/kest/etc/wifi/wifi_wps";
inline constexpr const char* kNvramFile = "/usr/kest/etc/wifi/wifi_nvram";
inline constexpr const char* kLbdFile = "/usr/kest/etc/wifi/lbd.conf";
inline constexpr const char* kLbdGuestFile = "/usr/kest/etc/wifi/lbd.guest.conf";
inline constexpr const char* kMacFilterInfo = "/etc/hostapd/mac_filter/mf.info";
inline constexpr const char* kMacFilterGuestInfo = "/etc/hostapd/mac_filter/mf_guest.info";
inline constexpr const char* kMacFilterSetting = "/etc/hostapd/mac_filter/mf.setting";
inline constexpr const char* kMacFilterDeny = "/etc/hostapd/mac_filter/mf_deny.conf";
inline constexpr const char* kMacFilterAllow = "/etc/hostapd/mac_filter/mf_allow.conf";
inline constexpr const char* kMeshConf = "/usr/kest/etc/mesh/mesh.conf";
inline constexpr const char* kMeshRoleConf = "/usr/kest/etc/mesh/mesh_role.conf";
inline constexpr const char* kModelJson = "/usr/kest/etc/wifi/model.json";
inline constexpr const char* kCountryJson = "/usr/kest/etc/wifi/country.json";
inline constexpr const char* kBackhaulJson = "/usr/kest/etc/wifi/backhaul.json";
inline constexpr const char* kMacAddressFileFormat = "/proc/sys/kernel/kest_mac_address%d";
}  // namespace Paths

// Whether anything exists at `path`, a folder included: only a missing path
// counts as absent. Other file-system errors throw.
bool IsPresent(const char* path);

// The unit's mesh role; 0 when it cannot be told (logged).
int32_t GetMeshRole();
// The unit's model from the "kestbios" information key; throws
// std::runtime_error for a value that names no supported model.
Util::SupportedModel GetModel();

class ConfigUpdater {
public:
    ConfigUpdater(int32_t buildNumber, int32_t meshRole, Util::SupportedModel model);

    // Runs the conversion the old build needs; exceptions reach the caller.
    void Update() const;

    // Identity and legacy values.
    std::string GetNetworkContext() const;
    std::vector<Util::RadioFrequency> GetRadioFrequencies() const;
    std::string GetRadioFilePath(Util::RadioFrequency band) const;
    std::string GetFileValue(const std::string& path, const std::string& key,
                             const std::string& defaultValue = "") const;
    int32_t ToInt(const std::string& text, int32_t defaultValue) const;
    Util::SecurityMode ToSecurityMode(const std::string& value) const;
    Util::PMFMode ToPMFMode(const std::string& value) const;
    Util::WirelessMode ToWirelessMode(const std::string& value, Util::RadioFrequency band) const;
    Util::TransmitPower ToTransmitPower(const std::string& value) const;
    Util::PasswordRotationMode ToPasswordRotationMode(const std::string& value) const;
    Util::PasswordRotationStrength ToPasswordRotationStrength(const std::string& value) const;
    Util::ChannelWidth ReadChannelWidth(const std::string& path, Util::RadioFrequency band) const;
    std::string GetPasswordKey(Util::SecurityMode mode) const;
    std::string DecodeBase64(const std::string& text) const;
    std::string DecryptString(const std::string& text) const;
    bool IsReduceUSBInterference() const;

    // 1.3 layout.
    void RebuildGlobalData() const;

    // 1.2.5 layout readers.
    // Gives values the old files left out what the service would give a new network.
    void FillMissingValues(FeatureSetting& setting, bool isGuest) const;
    FeatureSetting ReadFeatureSetting(const std::string& path, Util::RadioFrequency band, int32_t profileId,
                                      bool isGuest) const;
    PasswordRotation ReadGuestPasswordRotation(const std::string& path) const;
    std::string GetGuestRotationValue(const std::string& path, const std::string& suffix) const;
    std::string FormatRotationDate(const std::string& date, const std::string& hour,
                                   const std::string& minute) const;
    std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters) const;
    // The access-point PIN switch and PIN.
    std::pair<bool, std::string> ReadWPSAPPin() const;
    MACFilterGlobal ReadMACFilterGlobal() const;
    std::vector<MACFilterDevice> ReadMACFilterDevices(const std::string& path) const;
    std::vector<MACFilterProfile> ReadMACFilterProfiles() const;
    int32_t FindMACFilterProfileId(const std::vector<MACFilterProfile>& profiles, bool isGuest) const;

    // 1.2.5 layout migration.
    void MigrateLegacyConfig() const;
    // The global state of a 1.2.5 unit, built from its information keys.
    Daemon::GlobalData MigrateGlobalData() const;
    // Converts networks, radios, WPS and MAC filters, writes every new file
    // (global.json, holding `global`, last of all) and then moves the old
    // files into the legacy folder.
    void MigrateWifiSettings(const Daemon::GlobalData& global) const;

private:
    // A network key of a per-radio file: the guest network's keys carry the
    // "guest_" prefix, except "pmf_mode", which both networks share.
    std::string GetNetworkValue(const std::string& path, bool isGuest, const std::string& key) const;
    std::string ReadMacAddressText(int index) const;

    int32_t buildNumber_;
    int32_t meshRole_;
    Util::SupportedModel model_;
};

}  // namespace KEST::Wifi::Updater
