/*
 * Wi-Fi policy helpers: which security modes allow WPS or need RADIUS, WPS PIN checksums, checks
 * and generation, the default AP PIN, an interface's BSSID and the hardware Wi-Fi switch. The AP
 * PIN comes from the factory info first, then from a previously generated file. Only when neither
 * holds a valid PIN is a new one generated and stored, so the same PIN survives restarts.
 */
#include "kestwifi/wifi_utils.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "internal.hpp"
#include "kestwifi/file_utils.hpp"
#include "kestwifi/helper_error.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Util {

bool WifiUtils::IsWPSPossible(SecurityMode mode, bool hidden)
{
    // A hidden network never allows WPS, whatever its security mode.
    if (hidden) {
        return false;
    }
    switch (mode) {
    case SecurityMode::Disabled:
    case SecurityMode::PersonalWPA2:
    case SecurityMode::PersonalWPAMixed:
    case SecurityMode::PersonalWPA2_3Mixed:
        return true;
    default:
        return false;
    }
}

bool WifiUtils::IsRadius(SecurityMode mode)
{
    switch (mode) {
    case SecurityMode::EnterpriseWPA:
    case SecurityMode::EnterpriseWPA2:
    case SecurityMode::EnterpriseWPA3:
    case SecurityMode::EnterpriseWPAMixed:
        return true;
    default:
        return false;
    }
}

int WifiUtils::WPSChecksum(unsigned int pin)
{
    // Digits are weighted 3 and 1 alternately, starting from the rightmost. Example 1234567: 7*3 +
    // 6 + 5*3 + 4 + 3*3 + 2 + 1*3 = 60, so the check digit is (10 - 0) % 10 = 0 and the PIN is
    // 12345670.
    unsigned int accum = 0;
    while (pin != 0) {
        accum += 3 * (pin % 10);
        pin /= 10;
        accum += pin % 10;
        pin /= 10;
    }
    return static_cast<int>((10 - accum % 10) % 10);
}

bool WifiUtils::IsValidWPS_PIN(const std::string& pin)
{
    if (pin.size() != 8) {
        return false;
    }
    unsigned int seven = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (pin[i] < '0' || pin[i] > '9') {
            return false;
        }
        // Only the first seven digits feed the checksum; the eighth is the check digit compared
        // below.
        if (i < 7) {
            seven = seven * 10 + static_cast<unsigned int>(pin[i] - '0');
        }
    }
    return WPSChecksum(seven) == pin[7] - '0';
}

std::string WifiUtils::GenerateWPS_PIN()
{
    const unsigned int seven = Internal::RandomBelow(10000000u);
    char buf[9];
    // %07u keeps leading zeros: 42 becomes "0000042" followed by its check digit 0, giving
    // "00000420". buf holds the eight digits plus the NUL.
    std::snprintf(buf, sizeof buf, "%07u%d", seven, WPSChecksum(seven));
    return buf;
}

std::string WifiUtils::GetDefaultWPS_AP_PIN()
{
    try {
        std::string factory = SDKUtils::DefaultInfoGetKeyValue(kDefaultAPPINKey);
        if (IsValidWPS_PIN(factory)) {
            return factory;
        }
    } catch (const HelperError&) {
        // no factory PIN on this unit
    }
    try {
        std::string kept = GetFileContent(kGeneratedAPPINFile);
        if (IsValidWPS_PIN(kept)) {
            return kept;
        }
    } catch (const HelperError&) {
        // not generated yet
    }
    const std::string path = kGeneratedAPPINFile;
    // The PIN file's parent directory is created first so the atomic write has a directory to put
    // its temporary file in.
    Internal::MakeDirs(path.substr(0, path.rfind('/')), 0755);
    std::string pin = GenerateWPS_PIN();
    Internal::WriteFileAtomically(path, pin, 0600);
    return pin;
}

MACAddress WifiUtils::GetBSSID(const std::string& ifname)
{
    Internal::CheckInterfaceName(ifname);
    struct stat st{};
    // A missing interface yields a default-constructed address instead of an error; an existing
    // interface must still have a readable address.
    if (::stat(("/sys/class/net/" + ifname).c_str(), &st) != 0) {
        return MACAddress();
    }
    return MACAddressHelper::GetInterfaceMACAddress(ifname);
}

bool WifiUtils::IsHardwareEnableWiFi()
{
    std::string state;
    try {
        state = GetFileContent(kHardwareSwitchFile);
    } catch (const HelperError&) {
        // When the switch state cannot be read, Wi-Fi is treated as enabled; only the exact texts
        // "0" and "off" disable it.
        return true;
    }
    return state != "0" && state != "off";
}

}  // namespace KEST::Wifi::Util
