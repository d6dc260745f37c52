#pragma once

// The Wi-Fi enumerations. Their numeric values are what crosses D-Bus; their
// enumerator names are the strings of the JSON files, spelled exactly as the
// files hold them. Conversions between value and name: utils/enum_names.hpp
// (EnumToString, StringToEnum, EnumName, EnumFromName).
//
// Unless said otherwise an enumeration is signed 32-bit, has Error = -1 for
// an invalid value (an ordinary member of the name table) and is contiguous
// from 0.

#include <cstdint>
#include <string>

#include "utils/country_code.hpp"
#include "utils/enum_names.hpp"

namespace KEST::Wifi::Util {

// Network id of the uplink station link in the network context "wds".
inline constexpr std::int32_t kWDSNetworkID = 101;

// The band of a radio, or of a network's setting on a radio.
enum class RadioFrequency : std::int32_t {
    Error = -1,
    SmartConnect = 0,  // not a radio: a network's setting spanning every band under one SSID
    Band2_4GHz = 1,
    Band5GHz = 2,      // the single 5 GHz radio of a dual-band unit
    Band5GHz_1 = 3,    // first 5 GHz radio of a tri-band unit
    Band5GHz_2 = 4,    // second 5 GHz radio of a tri-band unit
};

template <>
struct EnumNameTable<RadioFrequency> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 6> kNames{
        "Error",
        "SmartConnect",
        "Band2_4GHz",
        "Band5GHz",
        "Band5GHz_1",
        "Band5GHz_2"
    };
};

// The hardware model.
enum class SupportedModel : std::int32_t {
    Error = -1,
    HX1410BN = 0,
    HX3520BN = 1,
    HX5730BQ = 2,
    HX7840 = 3,
};

template <>
struct EnumNameTable<SupportedModel> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 5> kNames{
        "Error",
        "HX1410BN",
        "HX3520BN",
        "HX5730BQ",
        "HX7840"
    };
};

// Security of a network, a station uplink or a scanned access point.
enum class SecurityMode : std::int32_t {
    Error = -1,
    Disabled = 0,
    OWE = 1,
    WEP = 2,
    PersonalWPA = 3,
    PersonalWPA2 = 4,
    PersonalWPA3 = 5,
    PersonalWPAMixed = 6,
    PersonalWPA2_3Mixed = 7,
    EnterpriseWPA = 8,
    EnterpriseWPA2 = 9,
    EnterpriseWPA3 = 10,
    EnterpriseWPAMixed = 11,
};

// The two families of security modes: a personal mode's password is the
// passphrase, an enterprise mode's the RADIUS secret.
constexpr bool IsPersonal(SecurityMode mode)
{
    return mode == SecurityMode::PersonalWPA || mode == SecurityMode::PersonalWPA2 ||
           mode == SecurityMode::PersonalWPA3 || mode == SecurityMode::PersonalWPAMixed ||
           mode == SecurityMode::PersonalWPA2_3Mixed;
}

constexpr bool IsEnterprise(SecurityMode mode)
{
    return mode == SecurityMode::EnterpriseWPA || mode == SecurityMode::EnterpriseWPA2 ||
           mode == SecurityMode::EnterpriseWPA3 || mode == SecurityMode::EnterpriseWPAMixed;
}

template <>
struct EnumNameTable<SecurityMode> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 13> kNames{
        "Error",
        "Disabled",
        "OWE",
        "WEP",
        "PersonalWPA",
        "PersonalWPA2",
        "PersonalWPA3",
        "PersonalWPAMixed",
        "PersonalWPA2_3Mixed",
        "EnterpriseWPA",
        "EnterpriseWPA2",
        "EnterpriseWPA3",
        "EnterpriseWPAMixed"
    };
};

enum class ChannelWidth : std::int32_t {
    Error = -1,
    BandWidth20MHz = 0,
    BandWidth40MHz = 1,
    BandWidth20_40MHz = 2,
    BandWidth20_40_80MHz = 3,
    BandWidth20_40_80_160MHz = 4,
    BandWidth80_80MHz = 5,
};

template <>
struct EnumNameTable<ChannelWidth> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 7> kNames{
        "Error",
        "BandWidth20MHz",
        "BandWidth40MHz",
        "BandWidth20_40MHz",
        "BandWidth20_40_80MHz",
        "BandWidth20_40_80_160MHz",
        "BandWidth80_80MHz"
    };
};

// 802.11 mode of a radio: 0 to 3 are 2.4 GHz modes, 4 to 7 are 5 GHz modes.
enum class WirelessMode : std::int32_t {
    Error = -1,
    IEEE802_11N = 0,
    IEEE802_11B_G_N = 1,
    IEEE802_11N_AXG = 2,
    IEEE802_11B_G_N_AXG = 3,
    IEEE802_11AC = 4,
    IEEE802_11A_N_AC = 5,
    IEEE802_11AC_AX = 6,
    IEEE802_11A_N_AC_AX = 7,
};

template <>
struct EnumNameTable<WirelessMode> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 9> kNames{
        "Error",
        "IEEE802_11N",
        "IEEE802_11B_G_N",
        "IEEE802_11N_AXG",
        "IEEE802_11B_G_N_AXG",
        "IEEE802_11AC",
        "IEEE802_11A_N_AC",
        "IEEE802_11AC_AX",
        "IEEE802_11A_N_AC_AX"
    };
};

enum class TransmitPower : std::int32_t { Error = -1, Low = 0, Medium = 1, High = 2 };

template <>
struct EnumNameTable<TransmitPower> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 4> kNames{"Error", "Low", "Medium", "High"};
};

enum class NetworkType : std::int32_t { Error = -1, Primary = 0, Guest = 1, Custom = 2 };

template <>
struct EnumNameTable<NetworkType> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 4> kNames{"Error", "Primary", "Guest", "Custom"};
};

// ValidFor: a number of hours from when the schedule was switched on;
// Customized: a weekly pattern.
enum class ScheduleMode : std::int32_t { Error = -1, ValidFor = 0, Customized = 1 };

template <>
struct EnumNameTable<ScheduleMode> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 3> kNames{"Error", "ValidFor", "Customized"};
};

// SpecifiedDate: rotate once at a date and time; RegularRotate: on given week days.
enum class PasswordRotationMode : std::int32_t { Error = -1, SpecifiedDate = 0, RegularRotate = 1 };

template <>
struct EnumNameTable<PasswordRotationMode> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 3> kNames{"Error", "SpecifiedDate", "RegularRotate"};
};

enum class PasswordRotationStrength : std::int32_t { Error = -1, Low = 0, Medium = 1, High = 2 };

template <>
struct EnumNameTable<PasswordRotationStrength> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 4> kNames{"Error", "Low", "Medium", "High"};
};

// Protected management frames.
enum class PMFMode : std::int32_t { Error = -1, Disabled = 0, Optional = 1, Required = 2 };

template <>
struct EnumNameTable<PMFMode> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 4> kNames{"Error", "Disabled", "Optional", "Required"};
};

// Cipher of a station link or a scanned access point.
enum class Encryption : std::int32_t { Error = -1, None = 0, TKIP = 1, AES = 2, TKIP_AES = 3, GCMP256 = 4 };

template <>
struct EnumNameTable<Encryption> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 6> kNames{
        "Error",
        "None",
        "TKIP",
        "AES",
        "TKIP_AES",
        "GCMP256"
    };
};

// Log level of the daemon. No -1 member: Error is the most severe level, 0.
enum class LogLevel : std::int32_t { Error = 0, Warning = 1, Information = 2, Debug = 3 };

template <>
struct EnumNameTable<LogLevel> {
    static constexpr std::int64_t kMin = 0;
    static constexpr std::array<std::string_view, 4> kNames{"Error", "Warning", "Information", "Debug"};
};

// Backhaul scan switch; never stored in JSON.
enum class ScanType : std::int32_t {
    Error = -1,
    Stop = 0,     // stop scanning
    Default = 1,  // the ordinary backhaul scan
    BestAP = 2,   // the best-access-point scan
};

template <>
struct EnumNameTable<ScanType> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 4> kNames{"Error", "Stop", "Default", "BestAP"};
};

}  // namespace KEST::Wifi::Util

namespace KEST::Wifi {

// Whether a MAC filter profile lists the only devices admitted or the devices refused.
enum class MACFilterAction : std::int32_t { Error = -1, Allow = 0, Deny = 1 };

}  // namespace KEST::Wifi

namespace KEST::Wifi::Util {

template <>
struct EnumNameTable<MACFilterAction> {
    static constexpr std::int64_t kMin = -1;
    static constexpr std::array<std::string_view, 3> kNames{"Error", "Allow", "Deny"};
};


// The exported value-to-name conversions (the name, or RuntimeError
// "Failed to Convert enum class [%s] to string: %d").
class EnumUtil {
public:
    static std::string ToString(RadioFrequency value);
    static std::string ToString(SupportedModel value);
};

}  // namespace KEST::Wifi::Util
