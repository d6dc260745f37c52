/*
 * Checks that ScanHelper turns the bracketed flag string of a scan result into a security mode and
 * an encryption, row by row. It also checks that GetEncryption reads the pairwise and group cipher
 * lines of a station status reply. Each expectation streams the row's flag string into its failure
 * message, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "misc/scan_helper.hpp"

using KEST::Wifi::Daemon::ScanHelper;
using KEST::Wifi::Util::Encryption;
using KEST::Wifi::Util::SecurityMode;

namespace {

// One row: the flag string as scan results print it, and the two values it must map to.
struct Case {
    const char* flags;
    SecurityMode mode;
    Encryption encryption;
};

TEST(ScanHelper, FlagsToSecurityModeAndEncryption)
{
    // Mixed rows expect the combined value: WPA plus WPA2 with CCMP+TKIP gives PersonalWPAMixed
    // and TKIP_AES. WEP still reports Encryption::None, and both "[ESS]" alone and the empty
    // string mean no security.
    const Case cases[] = {
        {"[WPA-PSK-CCMP+TKIP][WPA2-PSK-CCMP+TKIP][ESS]", SecurityMode::PersonalWPAMixed, Encryption::TKIP_AES},
        {"[WPA2-PSK+SAE-CCMP][ESS]", SecurityMode::PersonalWPA2_3Mixed, Encryption::AES},
        {"[WPA2-SAE-CCMP][ESS]", SecurityMode::PersonalWPA3, Encryption::AES},
        {"[WPA2-PSK-CCMP][ESS]", SecurityMode::PersonalWPA2, Encryption::AES},
        {"[WPA-PSK-TKIP][ESS]", SecurityMode::PersonalWPA, Encryption::TKIP},
        {"[WPA2-EAP-SUITE-B-192-GCMP-256][ESS]", SecurityMode::EnterpriseWPA3, Encryption::GCMP256},
        {"[WPA-EAP-CCMP][WPA2-EAP-CCMP][ESS]", SecurityMode::EnterpriseWPAMixed, Encryption::AES},
        {"[WPA2-EAP-CCMP][ESS]", SecurityMode::EnterpriseWPA2, Encryption::AES},
        {"[WPA-EAP-TKIP][ESS]", SecurityMode::EnterpriseWPA, Encryption::TKIP},
        {"[WEP][ESS]", SecurityMode::WEP, Encryption::None},
        {"[WPA2-OWE-CCMP][ESS]", SecurityMode::OWE, Encryption::AES},
        {"[ESS]", SecurityMode::Disabled, Encryption::None},
        {"", SecurityMode::Disabled, Encryption::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanHelper::GetSecurityMode(c.flags), c.mode) << c.flags;
        EXPECT_EQ(ScanHelper::GetEncryption(c.flags), c.encryption) << c.flags;
    }
}

// A pairwise CCMP cipher with a TKIP group cipher must yield TKIP_AES rather than AES alone.
TEST(ScanHelper, EncryptionOfAStatusReply)
{
    // The station handler passes a whole "status" reply.
    EXPECT_EQ(ScanHelper::GetEncryption("bssid=00:11:22:33:44:55\npairwise_cipher=CCMP\ngroup_cipher=TKIP\n"
                                        "key_mgmt=WPA2-PSK\nwpa_state=COMPLETED\n"),
              Encryption::TKIP_AES);
}

}  // namespace
