#pragma once
// Turns one station link into the text of a wpa_supplicant configuration
// with at most one network block.
#include <string>

#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

struct WPAConfigBuilder {
    std::string ssid;      // empty: no network block
    std::string identity;  // EAP identity of the enterprise modes
    std::string password;  // passphrase, hex PSK, WEP key, SAE or EAP password
    std::string bssid;     // empty or "00:00:00:00:00:00": any access point
    Util::SecurityMode security_mode = Util::SecurityMode::Error;
    Util::RadioFrequency radio_frequency = Util::RadioFrequency::Error;

    // Throws KEST::Wifi::RuntimeError for a security mode outside 0..11 and
    // KEST::Wifi::InvalidArgument for a value that would break its line.
    std::string Build() const;

    // Usable frequencies (MHz, blank-separated) of the 5 GHz half named by
    // radio_frequency; empty for every other band.
    std::string GetStringFreqencies() const;
};

}  // namespace KEST::Wifi::Daemon
