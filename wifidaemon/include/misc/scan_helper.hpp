#pragma once

#include <string>

#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

// The encryption and security mode of a scanned network, from the flags text
// of its wpa_supplicant scan result ("[WPA2-PSK-CCMP][ESS]").
class ScanHelper {
public:
    static Util::Encryption GetEncryption(const std::string& flags);
    static Util::SecurityMode GetSecurityMode(const std::string& flags);
};

}  // namespace KEST::Wifi::Daemon
