/*
 * Maps a scan result's flag text to an encryption type and a security mode by substring tests, so
 * each answer depends on the order of the checks.
 */
#include "misc/scan_helper.hpp"

namespace KEST::Wifi::Daemon {

namespace {

bool Has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

Util::Encryption ScanHelper::GetEncryption(const std::string& flags)
{
    // CCMP and TKIP are tested before GCMP-256, so any flags holding either never give GCMP256.
    // For example, "[WPA2-PSK-CCMP+TKIP]" gives TKIP_AES.
    const bool ccmp = Has(flags, "CCMP");
    const bool tkip = Has(flags, "TKIP");
    if (ccmp && tkip) {
        return Util::Encryption::TKIP_AES;
    }
    if (ccmp) {
        return Util::Encryption::AES;
    }
    if (tkip) {
        return Util::Encryption::TKIP;
    }
    if (Has(flags, "GCMP-256")) {
        return Util::Encryption::GCMP256;
    }
    return Util::Encryption::None;
}

Util::SecurityMode ScanHelper::GetSecurityMode(const std::string& flags)
{
    using Util::SecurityMode;
    // First matching row wins.
    if (Has(flags, "WPA2-PSK+SAE")) {
        // Tested before the WPA2-PSK row, because "WPA2-PSK+SAE" also contains "WPA2-PSK".
        return SecurityMode::PersonalWPA2_3Mixed;
    }
    if (Has(flags, "WPA2-SAE")) {
        return SecurityMode::PersonalWPA3;
    }
    if (Has(flags, "WPA2-PSK")) {
        // Flags with both, such as "[WPA-PSK-CCMP][WPA2-PSK-CCMP]", mean a mixed network.
        return Has(flags, "WPA-PSK") ? SecurityMode::PersonalWPAMixed : SecurityMode::PersonalWPA2;
    }
    if (Has(flags, "WPA-PSK")) {
        return SecurityMode::PersonalWPA;
    }
    // Must come before the WPA2-EAP test, since "WPA2-EAP-SUITE-B-192" contains "WPA2-EAP".
    if (Has(flags, "WPA2-EAP-SUITE-B-192")) {
        return SecurityMode::EnterpriseWPA3;
    }
    if (Has(flags, "WPA2-EAP")) {
        return Has(flags, "WPA-EAP") ? SecurityMode::EnterpriseWPAMixed : SecurityMode::EnterpriseWPA2;
    }
    if (Has(flags, "WPA-EAP")) {
        return SecurityMode::EnterpriseWPA;
    }
    if (Has(flags, "WEP")) {
        return SecurityMode::WEP;
    }
    // Reached only when no PSK, EAP or WEP text was found.
    if (Has(flags, "WPA2-OWE-CCMP")) {
        return SecurityMode::OWE;
    }
    return SecurityMode::Disabled;
}

}  // namespace KEST::Wifi::Daemon
