/*
 * Converts a unit's stored wireless settings into typed values for a configuration update. The
 * values are read from platform key-value sources, SDK calls and kernel MAC address files. Free
 * functions find the mesh role and the model. ConfigUpdater keeps the build number, role and model
 * given at construction and uses them to choose the update step, the radio list and each radio's
 * settings file name. Text settings go through fixed tables with a logged default when unknown,
 * and stored SSIDs and secrets are base64-decoded or decrypted into bounded buffers.
 */
#include "config_updater.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "kestcore/crypt_sz.h"
#include "kestsdk/encoding.h"
#include "kestsdk/usb_env.h"
#include "kestwifi/json_util.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "updater_log.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Updater {

using Util::RadioFrequency;
using Util::SDKUtils;

namespace {

// Room for one decoded SSID or decrypted secret, terminator included.
constexpr int kDecodeAreaSize = 8192;

// Fixed name part for the SmartConnect entry, which has no radio of its own to read an address
// from.
constexpr const char* kSmartConnectMac = "00:00:00:00:00:00";
// A dual-band unit has no second 5 GHz radio; its name only has to differ
// from every real radio's.
constexpr const char* kAbsentRadioMac = "11:11:11:11:11:11";

template <typename E>
struct ValueName {
    std::string_view text;
    E value;
};

// Sets `out` to the enumerator whose legacy text is `value` exactly; false
// (out unchanged) for any other text.
template <typename E, std::size_t N>
bool Lookup(const ValueName<E> (&table)[N], const std::string& value, E& out)
{
    // Comparison is exact and case-sensitive, and the first matching row wins.
    for (const auto& row : table) {
        if (row.text == value) {
            out = row.value;
            return true;
        }
    }
    return false;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool IsPresent(const char* path)
{
    // True for any existing entry, whatever its type. A status of `none` is treated as absent,
    // like not_found.
    const auto type = std::filesystem::status(path).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

int32_t GetMeshRole()
{
    try {
        // The repeater flag is checked first. Otherwise an empty repeater_nodes list means
        // standalone and a non-empty one means controller. Any exception from either source ends
        // in standalone.
        if (SDKUtils::InfoGetKeyValue("mesh_network_role") == "re") {
            return kRoleRepeater;
        }
        const Json::Value conf = Util::JsonUtil::LoadJsonFromFile(Paths::kMeshConf);
        return Util::JsonUtil::GetArray(conf, "repeater_nodes").empty() ? kRoleStandAlone : kRoleController;
    } catch (const std::exception& e) {
        UPDATER_LOG(LOG_ERR, "Failed to get mesh role, error: %s", e.what());
    }
    return kRoleStandAlone;
}

Util::SupportedModel GetModel()
{
    static constexpr ValueName<Util::SupportedModel> kModels[] = {
        {"hx1410bn", Util::SupportedModel::HX1410BN},
        {"hx3520bn", Util::SupportedModel::HX3520BN},
        {"hx5730bq", Util::SupportedModel::HX5730BQ},
        {"hx7840", Util::SupportedModel::HX7840},
    };
    // An unknown or empty value throws here, unlike the other lookups in this file, which fall
    // back to a default.
    const std::string value = SDKUtils::InfoGetKeyValue("kestbios");
    Util::SupportedModel model{};
    if (!Lookup(kModels, value, model)) {
        throw std::runtime_error("Invalid kestbios value: " + value);
    }
    return model;
}

ConfigUpdater::ConfigUpdater(int32_t buildNumber, int32_t meshRole, Util::SupportedModel model)
    : buildNumber_(buildNumber), meshRole_(meshRole), model_(model)
{
}

void ConfigUpdater::Update() const
{
    // Three ranges: builds before kFirst13Build get the full migration; builds from kFirst13Build
    // through kLast13Build inclusive only get their global data rebuilt; later builds are left as
    // they are.
    if (buildNumber_ < kFirst13Build) {
        MigrateLegacyConfig();
    } else if (buildNumber_ <= kLast13Build) {
        RebuildGlobalData();
    } else {
        UPDATER_LOG(LOG_WARNING, "update nothing from %d.", buildNumber_);
    }
}

std::string ConfigUpdater::GetNetworkContext() const
{
    // A repeater is always "repeater", whatever the topology says. An unknown topology or a failed
    // read falls back to "default".
    if (meshRole_ == kRoleRepeater) {
        return "repeater";
    }
    try {
        const std::string topology = SDKUtils::InfoGetKeyValue("net_topology");
        if (topology == "router") {
            return "default";
        }
        if (topology == "bridge") {
            return "bridge";
        }
        throw std::runtime_error("unsupported net_topology: " + topology);
    } catch (const std::exception& e) {
        UPDATER_LOG(LOG_ERR, "Failed to get network context: %s", e.what());
    }
    return "default";
}

std::vector<RadioFrequency> ConfigUpdater::GetRadioFrequencies() const
{
    // Only a standalone dual-band unit has three bands. A dual-band unit in a mesh still gets
    // Band5GHz_2, which GetRadioFilePath then names with kAbsentRadioMac.
    if (model_ == Util::SupportedModel::HX1410BN && meshRole_ == kRoleStandAlone) {
        return {RadioFrequency::SmartConnect, RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz};
    }
    return {RadioFrequency::SmartConnect, RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz_1,
            RadioFrequency::Band5GHz_2};
}

// The kernel keeps each address as twelve hexadecimal digits; the file names
// want them as colon-separated pairs, in the kernel's letter case. The file
// is read directly: the text becomes part of a path, so anything but twelve
// hexadecimal digits is refused.
std::string ConfigUpdater::ReadMacAddressText(int index) const
{
    const std::string path = Util::StringFormat(Paths::kMacAddressFileFormat, index);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only one trailing newline is removed. A file that did not open reads as empty and fails the
    // length check.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    bool valid = in.is_open() && !in.bad() && text.size() == 12;
    for (char c : text) {
        valid = valid && IsHexDigit(c);
    }
    if (!valid) {
        throw std::runtime_error("Failed to get bssid from kest_mac_address");
    }
    std::string mac;
    // Inserts a colon before every pair after the first, so "a1b2c3d4e5f6" becomes
    // "a1:b2:c3:d4:e5:f6".
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (i > 0) {
            mac.push_back(':');
        }
        mac.append(text, i, 2);
    }
    return mac;
}

std::string ConfigUpdater::GetRadioFilePath(RadioFrequency band) const
{
    const bool dualBand = model_ == Util::SupportedModel::HX1410BN;
    std::string mac;
    // Address file index per band: a dual-band model reads 4 for 2.4 GHz and 5 for 5 GHz. Other
    // models read 3, 4 and 5 for 2.4 GHz, the first 5 GHz radio and the second 5 GHz radio. Any
    // other band reads index 0.
    switch (band) {
    case RadioFrequency::SmartConnect:
        mac = kSmartConnectMac;
        break;
    case RadioFrequency::Band2_4GHz:
        mac = ReadMacAddressText(dualBand ? 4 : 3);
        break;
    case RadioFrequency::Band5GHz:
    case RadioFrequency::Band5GHz_1:
        mac = ReadMacAddressText(dualBand ? 5 : 4);
        break;
    case RadioFrequency::Band5GHz_2:
        mac = dualBand ? std::string(kAbsentRadioMac) : ReadMacAddressText(5);
        break;
    default:
        mac = ReadMacAddressText(0);
        break;
    }
    return Util::StringFormat(Paths::kRadioFileFormat, mac);
}

std::string ConfigUpdater::GetFileValue(const std::string& path, const std::string& key,
                                        const std::string& defaultValue) const
{
    try {
        // An exception of any type yields defaultValue, so a missing file and a missing key look
        // the same to the caller.
        return SDKUtils::FileGetKeyValue(path, key);
    } catch (...) {
        return defaultValue;
    }
}

int32_t ConfigUpdater::ToInt(const std::string& text, int32_t defaultValue) const
{
    try {
        // std::stoi skips leading whitespace and stops at the first non-digit, so "12abc" gives
        // 12. No digits, or a value outside int, gives defaultValue.
        return std::stoi(text, nullptr, 10);
    } catch (...) {
        return defaultValue;
    }
}

Util::SecurityMode ConfigUpdater::ToSecurityMode(const std::string& value) const
{
    using Util::SecurityMode;
    static constexpr ValueName<SecurityMode> kModes[] = {
        {"disabled", SecurityMode::Disabled},
        {"OWE", SecurityMode::OWE},
        {"WEP", SecurityMode::WEP},
        {"PERSONAL_WPA", SecurityMode::PersonalWPA},
        {"PERSONAL_WPA2", SecurityMode::PersonalWPA2},
        {"PERSONAL_WPA3", SecurityMode::PersonalWPA3},
        {"PERSONAL_WPA_MIXED", SecurityMode::PersonalWPAMixed},
        {"PERSONAL_WPA2_WPA3_MIXED", SecurityMode::PersonalWPA2_3Mixed},
        {"ENTERPRISE_WPA", SecurityMode::EnterpriseWPA},
        {"ENTERPRISE_WPA2", SecurityMode::EnterpriseWPA2},
        {"ENTERPRISE_WPA3", SecurityMode::EnterpriseWPA3},
        {"ENTERPRISE_WPA_MIXED", SecurityMode::EnterpriseWPAMixed},
    };
    // Unknown text keeps this initial value, since Lookup leaves `mode` untouched when nothing
    // matches; the same holds for each converter below.
    SecurityMode mode = SecurityMode::PersonalWPA2;
    if (!Lookup(kModes, value, mode)) {
        UPDATER_LOG(LOG_ERR, "Invalid security mode: %s, select wpa2.", value.c_str());
    }
    return mode;
}

Util::PMFMode ConfigUpdater::ToPMFMode(const std::string& value) const
{
    using Util::PMFMode;
    static constexpr ValueName<PMFMode> kModes[] = {
        {"disabled", PMFMode::Disabled},
        {"capable", PMFMode::Optional},
        {"required", PMFMode::Required},
    };
    PMFMode mode = PMFMode::Disabled;
    if (!Lookup(kModes, value, mode)) {
        UPDATER_LOG(LOG_ERR, "Invalid pmf mode: %s, select disabled.", value.c_str());
    }
    return mode;
}

Util::WirelessMode ConfigUpdater::ToWirelessMode(const std::string& value, RadioFrequency band) const
{
    using Util::WirelessMode;
    static constexpr ValueName<WirelessMode> kModes[] = {
        {"n", WirelessMode::IEEE802_11N},
        {"bgn", WirelessMode::IEEE802_11B_G_N},
        {"ac", WirelessMode::IEEE802_11AC},
        {"an+ac", WirelessMode::IEEE802_11A_N_AC},
    };
    // The fallback depends on the band, but a matching value is taken as is, whichever band it
    // belongs to.
    WirelessMode mode = band == RadioFrequency::Band2_4GHz ? WirelessMode::IEEE802_11B_G_N : WirelessMode::IEEE802_11AC;
    if (!Lookup(kModes, value, mode)) {
        UPDATER_LOG(LOG_ERR, "Invalid wireless mode: %s.", value.c_str());
    }
    return mode;
}

Util::TransmitPower ConfigUpdater::ToTransmitPower(const std::string& value) const
{
    using Util::TransmitPower;
    static constexpr ValueName<TransmitPower> kPowers[] = {
        {"high", TransmitPower::High},
        {"medium", TransmitPower::Medium},
        {"low", TransmitPower::Low},
    };
    TransmitPower power = TransmitPower::High;
    if (!Lookup(kPowers, value, power)) {
        UPDATER_LOG(LOG_ERR, "Invalid tx power: %s, select high.", value.c_str());
    }
    return power;
}

Util::PasswordRotationMode ConfigUpdater::ToPasswordRotationMode(const std::string& value) const
{
    using Util::PasswordRotationMode;
    static constexpr ValueName<PasswordRotationMode> kModes[] = {
        {"0", PasswordRotationMode::RegularRotate},
        {"1", PasswordRotationMode::SpecifiedDate},
    };
    PasswordRotationMode mode = PasswordRotationMode::RegularRotate;
    if (!Lookup(kModes, value, mode)) {
        UPDATER_LOG(LOG_ERR, "Invalid mode: %s, select regular.", value.c_str());
    }
    return mode;
}

Util::PasswordRotationStrength ConfigUpdater::ToPasswordRotationStrength(const std::string& value) const
{
    using Util::PasswordRotationStrength;
    static constexpr ValueName<PasswordRotationStrength> kStrengths[] = {
        {"high", PasswordRotationStrength::High},
        {"medium", PasswordRotationStrength::Medium},
        {"low", PasswordRotationStrength::Low},
    };
    PasswordRotationStrength strength = PasswordRotationStrength::Medium;
    if (!Lookup(kStrengths, value, strength)) {
        UPDATER_LOG(LOG_ERR, "Invalid value: %s, select medium.", value.c_str());
    }
    return strength;
}

Util::ChannelWidth ConfigUpdater::ReadChannelWidth(const std::string& path, RadioFrequency band) const
{
    using Util::ChannelWidth;
    static constexpr ValueName<ChannelWidth> kWidths[] = {
        {"20MHZ", ChannelWidth::BandWidth20MHz},
        {"20_40MHZ", ChannelWidth::BandWidth20_40MHz},
        {"20_40_80MHZ", ChannelWidth::BandWidth20_40_80MHz},
        {"20_40_80_160MHZ", ChannelWidth::BandWidth20_40_80_160MHz},
        {"80_80MHZ", ChannelWidth::BandWidth80_80MHz},
    };
    const std::string bandwidth = GetFileValue(path, "bandwidth");
    // For 2.4 GHz, a force flag of "yes" wins over the stored bandwidth.
    if (band == RadioFrequency::Band2_4GHz && GetFileValue(path, "force_24g_40mhz") == "yes") {
        return ChannelWidth::BandWidth40MHz;
    }
    ChannelWidth width = ChannelWidth::BandWidth20_40MHz;
    if (!Lookup(kWidths, bandwidth, width)) {
        UPDATER_LOG(LOG_ERR, "Invalid bandwidth: %s, select 20_40.", bandwidth.c_str());
    }
    return width;
}

std::string ConfigUpdater::GetPasswordKey(Util::SecurityMode mode) const
{
    using Util::SecurityMode;
    // Enterprise modes keep their secret under the server shared-secret key. Every other mode,
    // including disabled and OWE, uses "password".
    switch (mode) {
    case SecurityMode::EnterpriseWPA:
    case SecurityMode::EnterpriseWPA2:
    case SecurityMode::EnterpriseWPA3:
    case SecurityMode::EnterpriseWPAMixed:
        return "auth_server_shared_secret";
    default:
        return "password";
    }
}

std::string ConfigUpdater::DecodeBase64(const std::string& text) const
{
    std::vector<char> area(kDecodeAreaSize, '\0');
    // Passed in as the buffer's capacity and set by the decoder to the number of decoded bytes.
    int length = kDecodeAreaSize;
    // The size check guards the narrowing cast to int. A failed decode returns an empty string.
    if (text.size() > static_cast<std::size_t>(INT32_MAX) ||
        KESTEncodingBase64Decode(text.c_str(), static_cast<int>(text.size()), area.data(), &length) == 0) {
        UPDATER_LOG(LOG_ERR, "Failed to decode base64 string: %s", text.c_str());
        return {};
    }
    std::string decoded(area.data(), static_cast<std::size_t>(length));
    // Cuts at the first NUL, so decoded data with an embedded zero byte keeps only the part before
    // it.
    return decoded.substr(0, decoded.find('\0'));
}

std::string ConfigUpdater::DecryptString(const std::string& text) const
{
    std::vector<char> area(kDecodeAreaSize, '\0');
    if (KLIBCryptSzDecrypt(text.c_str(), area.data(), kDecodeAreaSize) == nullptr) {
        // The stored text is the secret's cipher text: its size only.
        UPDATER_LOG(LOG_ERR, "Failed to decrypt ssid with stored text of %zu bytes", text.size());
        return {};
    }
    // Copies up to the first NUL, then zeroes the buffer so the plain text remains only in the
    // returned string.
    std::string plain(area.data());
    std::fill(area.begin(), area.end(), '\0');
    return plain;
}

bool ConfigUpdater::IsReduceUSBInterference() const
{
    const int result = KESTUSBGetUSB3DisableUbootEnv();
    // A failed read counts as true, like a result of 0. Any positive result gives false.
    if (result < 0) {
        UPDATER_LOG(LOG_ERR, "Failed to call KESTUSBGetUSB3DisableUbootEnv");
        return true;
    }
    return result == 0;
}

}  // namespace KEST::Wifi::Updater
