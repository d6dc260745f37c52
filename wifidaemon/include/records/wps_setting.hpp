#pragma once
// WPS records (wps.json). In JSON, WPSSetting is flat; in the D-Bus archive
// it nests its two records.
#include <cstdint>
#include <string>

#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

// The network and band on which WPS runs ("wps_main_network_id",
// "wps_main_radio_frequency" inside WPSSetting's JSON).
struct WPSInfo {
    int32_t network_id{};
    Util::RadioFrequency radio_frequency{};  // SmartConnect: the network's smart-connect entry
};

// The access-point PIN ("wps_ap_pin_enable", "wps_ap_pin").
struct WPS_AP_PINInfo {
    bool enable{};
    std::string pin;
};

struct WPSSetting {
    bool wps_enable{};
    WPSInfo main_network;
    WPS_AP_PINInfo ap_pin;
};

// Argument of the external-registrar configuration method (no JSON form).
struct WPS_ERConfigInput {
    std::string ifname;
    std::string ssid;
    std::string key;
    std::string auth;  // "NONE", "WPA", ...
};

}  // namespace KEST::Wifi
