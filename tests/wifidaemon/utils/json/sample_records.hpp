/*
 * Header-only builders that each return a fresh, fully populated record by value, for tests that
 * need content different from a default-constructed record. Values are chosen to reach edge cases:
 * quotes and spaces in strings, empty strings and lists, negative numbers, and the largest
 * unsigned 16-, 32- and 64-bit values. Many are positional brace lists, so they depend on the
 * order of the record types' fields or constructor parameters. The functions are inline, so
 * several test files can include the header.
 */
#pragma once
// Fully populated records, matching the "full" documents of
// fixtures/golden.json field for field.
#include <string>

#include <json/value.h>

#include "global/global_data.hpp"
#include "records/records.hpp"

namespace kest::test::records {

using namespace KEST::Wifi;
using namespace KEST::Wifi::Util;
using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::MiscSetting;

// Goes through setters and picks non-default values such as Debug level and swapped backhaul, so
// its text differs from GlobalData{}, which the restore test uses as the other document.
inline GlobalData FullGlobalData() {
    GlobalData data;
    data.SetLogLevel(LogLevel::Debug);
    data.SetCountryCodeSetting(CountryCodeSetting{CountryCode::US});
    data.SetDefaultModel(SupportedModel::HX7840);
    data.SetMeshInfo(MeshInfo{{SupportedModel::HX5730BQ, SupportedModel::HX1410BN}, true});
    data.SetBackhaulSwapped(true);
    return data;
}

inline RadioSetting FullRadioSetting() {
    return RadioSetting{RadioFrequency::Band5GHz_2, 149, 42, ChannelWidth::BandWidth80_80MHz,
                        WirelessMode::IEEE802_11A_N_AC_AX, TransmitPower::High, true, false, true, false};
}

// The restore tests rely on id 3 and the name "Guest lounge". They also derive a second entry by
// clearing feature_settings, leaving only this combined smart-connect setting.
inline NetworkSetting FullNetworkSetting() {
    NetworkSetting n;
    n.id = 3;
    n.name = "Guest lounge";
    n.type = NetworkType::Guest;
    n.enable_smart_connect = true;

    FeatureSetting& sc = n.feature_setting_sc;
    sc.enable = true;
    sc.radio_frequency = RadioFrequency::SmartConnect;
    sc.ssid = "Lounge";
    sc.display_ssid = false;
    sc.max_client_connection = 32;
    sc.enable_client_isolation = true;
    // The password holds a space and double quotes, so the JSON text must escape them for the
    // round trip to match.
    sc.security = {SecurityMode::PersonalWPA2_3Mixed, "p@ss \"word\"", "192.168.1.10", 1812};
    sc.schedule = {true, ScheduleMode::Customized, "0011", 12, true};
    sc.mac_filter = {2};
    sc.password_rotation = {true, PasswordRotationMode::RegularRotate, PasswordRotationStrength::High,
                            "2021-01-01 00:00", "0,3,6", true, {"a@example.com", "b@example.com"}};
    sc.advanced_option = {PMFMode::Required, true, false, true, false, true, false, true, false, false, true, 3600, 3};

    FeatureSetting band2;
    band2.enable = true;
    band2.radio_frequency = RadioFrequency::Band2_4GHz;
    band2.ssid = "Lounge-2G";
    band2.display_ssid = true;
    band2.security = {SecurityMode::EnterpriseWPA2, "radius-secret", "10.0.0.2", 1645};
    band2.schedule = {false, ScheduleMode::ValidFor, "", 4, true};
    band2.mac_filter = {-1};
    band2.password_rotation = {false, PasswordRotationMode::SpecifiedDate, PasswordRotationStrength::Medium,
                               "2024-02-29 23:59", "", false, {}};
    band2.advanced_option = {PMFMode::Optional, false, true, false, true, false, true, false, true, true, false, 0, 1};

    // Starts from defaults and changes only a few fields, so default values inside a list entry
    // are serialized too. pwd_key_rotation is deliberately negative.
    FeatureSetting band5;
    band5.radio_frequency = RadioFrequency::Band5GHz;
    band5.ssid = "Lounge-5G";
    band5.display_ssid = true;
    band5.max_client_connection = 128;
    band5.mac_filter = {-1};
    band5.password_rotation.notify_mails = {"only@example.com"};
    band5.advanced_option.enable_extended_nss = true;
    band5.advanced_option.pwd_key_rotation = -5;
    band5.advanced_option.dtim = 2;

    n.feature_settings = {band2, band5};
    return n;
}

inline MiscSetting FullMiscSetting() {
    MiscSetting misc;
    misc.context = "default";
    misc.mac_filter_global.devices = {{"printer", MACAddress("00:11:22:33:44:55")},
                                      {"nas", MACAddress("AA:BB:CC:DD:EE:0F")}};
    misc.mac_filter_global.enable_prevent_broadcast = true;
    misc.mac_filter_global.maximum_broadcast = 250;
    misc.mac_filter_profiles = {{1, "Kids", MACFilterAction::Deny, {{"tablet", MACAddress("02:00:00:00:00:01")}}},
                                {2, "Office", MACFilterAction::Allow, {}}};
    return misc;
}

inline WPSSetting FullWPSSetting() {
    return WPSSetting{true, WPSInfo{1, RadioFrequency::Band5GHz_1}, WPS_AP_PINInfo{true, "12345670"}};
}

inline StationSetting FullStationSetting() {
    return StationSetting{true,   "Uplink", "alice", "s3cret", MACAddress("a0:b1:c2:d3:e4:f5"), SecurityMode::EnterpriseWPA3,
                          RadioFrequency::Band5GHz_1};
}

template <typename Backhaul>
Backhaul FullBackhaul() {
    return Backhaul{true, "bh-ssid", "bh-pass", {RadioFrequency::Band5GHz_2, RadioFrequency::Band2_4GHz}};
}

// 4294967295 and 18446744073709551615 are the largest unsigned 32- and 64-bit values, and
// 5000000000 exceeds 32 bits, exercising full-width integer fields.
inline DeviceInfo FullDeviceInfo() {
    return DeviceInfo{101,        RadioFrequency::Band5GHz, MACAddress("de:ad:be:ef:00:01"),
                      "wlan101",  4294967295u,              18446744073709551615ull,
                      5000000000, 2402000,                  866000,
                      65535};
}

inline RadioStatus FullRadioStatus() {
    // The fractional values 1.5, 2.25, 1000.125 and 0.5 are exact in binary floating point, so a
    // serialize-and-read round trip compares equal.
    return RadioStatus{RadioFrequency::Band2_4GHz, MACAddress("00:11:22:33:44:66"), {"Home", "Guest"}, 6, 37, 1.5, 2.25,
                       1000.125, 0.5};
}

inline RadioStatusSimple FullRadioStatusSimple() {
    // Shares its five values with FullRadioStatus, the same data without the floating-point
    // fields.
    return RadioStatusSimple{RadioFrequency::Band2_4GHz, MACAddress("00:11:22:33:44:66"), {"Home", "Guest"}, 6, 37};
}

inline StationStatus FullStationStatus() {
    return StationStatus{true, true, 80, Encryption::TKIP_AES, RadioFrequency::Band5GHz_2};
}

inline BackhaulSTAStatus FullBackhaulSTAStatus() {
    return BackhaulSTAStatus{RadioFrequency::Band5GHz_1, RadioFrequency::Band5GHz_2, true, "02:11:22:33:44:55", 91,
                             "COMPLETED"};
}

inline ScanResult FullScanResult() {
    return ScanResult{42, 36, "Neighbour", "12:34:56:78:9a:bc", Encryption::GCMP256, SecurityMode::PersonalWPA3};
}

}  // namespace kest::test::records
