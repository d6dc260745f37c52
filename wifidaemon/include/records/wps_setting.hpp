#pragma once
// WPS records (wps.json). In JSON, WPSSetting is flat; in the D-Bus archive
// it nests its two records.
#include <cstdint>
#include <string>

#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

// The network and band on which WPS runs ("wps_main_network_id",
// "wps_main_radio_frequency" inside WPSSetting's JSON).
struct WPSInfo {
    int32_t network_id{};
    Util::RadioFrequency radio_frequency{};  // SmartConnect: the network's smart-connect entry
};

constexpr auto Describe(RecordTag<WPSInfo>) {
    using R = WPSInfo;
    return RecordFields("wps info", kFormArchive,
                        Row("network_id", &R::network_id),
                        Row("radio_frequency", &R::radio_frequency));
}

// The access-point PIN ("wps_ap_pin_enable", "wps_ap_pin").
struct WPS_AP_PINInfo {
    bool enable{};
    std::string pin;
};

constexpr auto Describe(RecordTag<WPS_AP_PINInfo>) {
    using R = WPS_AP_PINInfo;
    return RecordFields("wps ap pin info", kFormArchive,
                        Row("enable", &R::enable),
                        Row("pin", &R::pin));
}

struct WPSSetting {
    bool wps_enable{};
    WPSInfo main_network;
    WPS_AP_PINInfo ap_pin;
};

constexpr auto Describe(RecordTag<WPSSetting>) {
    using R = WPSSetting;
    return RecordFields("wps setting", kFormJson | kFormArchive,
                        Row("wps_enable", &R::wps_enable),
                        // The archive nests the two records, each a class value with
                        // its own preamble; the JSON object holds their members flat.
                        Row<kNotInJson>("main_network", &R::main_network),
                        Row<kNotInJson>("ap_pin", &R::ap_pin),
                        FlatRow("wps_main_network_id", &R::main_network, &WPSInfo::network_id),
                        FlatRow("wps_main_radio_frequency", &R::main_network, &WPSInfo::radio_frequency),
                        FlatRow("wps_ap_pin_enable", &R::ap_pin, &WPS_AP_PINInfo::enable),
                        FlatRow("wps_ap_pin", &R::ap_pin, &WPS_AP_PINInfo::pin));
}

// Argument of the external-registrar configuration method (no JSON form).
struct WPS_ERConfigInput {
    std::string ifname;
    std::string ssid;
    std::string key;
    std::string auth;  // "NONE", "WPA", ...
};

constexpr auto Describe(RecordTag<WPS_ERConfigInput>) {
    using R = WPS_ERConfigInput;
    return RecordFields("wps er config input", kFormArchive,
                        Row("ifname", &R::ifname),
                        Row("ssid", &R::ssid),
                        Row("key", &R::key),
                        Row("auth", &R::auth));
}

}  // namespace KEST::Wifi
