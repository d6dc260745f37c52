#pragma once

#include <string>

#include "kestwifi/mac_address.hpp"
#include "kestwifi/wifi_enum_fwd.hpp"

namespace KEST::Wifi::Util {

// WPS rules, PINs, BSSIDs and the hardware Wi-Fi switch.
//
// WPS PINs are 8 digits: 7 random digits (kernel random source, uniform by
// rejection sampling) and the standard WPS checksum digit.
class WifiUtils {
public:
    // Factory key of the unit's WPS access-point PIN.
    static constexpr const char* kDefaultAPPINKey = "wps_pin";
    // Where a unit without a factory PIN keeps the PIN generated for it.
    static constexpr const char* kGeneratedAPPINFile = "/usr/kest/etc/wifi/.default_wps_ap_pin";
    // State of the hardware Wi-Fi switch, written by the button handler.
    static constexpr const char* kHardwareSwitchFile = "/var/run/wifi_hw_switch";

    // WPS may run on a network whose SSID is broadcast and whose security is
    // open (Disabled), PersonalWPA2, PersonalWPAMixed or PersonalWPA2_3Mixed;
    // never with WEP, WPA alone, WPA3 alone (SAE), OWE or an enterprise mode.
    static bool IsWPSPossible(SecurityMode mode, bool hidden);
    // True for the enterprise modes (EnterpriseWPA, EnterpriseWPA2,
    // EnterpriseWPA3, EnterpriseWPAMixed): stations authenticate through RADIUS.
    static bool IsRadius(SecurityMode mode);

    static std::string GenerateWPS_PIN();
    // The unit's default AP PIN: the factory key "wps_pin" of the defaults
    // file when it holds a valid PIN; otherwise a PIN generated once for this
    // unit and kept (mode 0600) in kGeneratedAPPINFile, so every call gives
    // the same text. Nothing is derived from the serial number or the MAC
    // address, which strangers can read.
    static std::string GetDefaultWPS_AP_PIN();
    // 8 digits whose last is the checksum of the first 7.
    static bool IsValidWPS_PIN(const std::string& pin);
    static int WPSChecksum(unsigned int sevenDigits);

    // The interface's MAC address (/sys/class/net/<ifname>/address); an
    // interface that does not exist gives 00:00:00:00:00:00.
    static MACAddress GetBSSID(const std::string& ifname);

    // false only when kHardwareSwitchFile holds "0" or "off" (Wi-Fi switched
    // off); true otherwise, also when the unit has no switch (no file).
    static bool IsHardwareEnableWiFi();
};

}  // namespace KEST::Wifi::Util
