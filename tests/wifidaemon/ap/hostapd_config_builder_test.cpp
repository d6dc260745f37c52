/*
 * Tests the hostapd configuration builder by filling a HostapdConfig, running
 * HostapdConfigBuilder::Build through BuildText, and reading the key=value text back with Lines,
 * ValueOf and HasKey, or handing it to a real hostapd through the ap helpers. Golden cases compare
 * whole texts with fixture files, after MaskUUID blanks the per-process WPS UUID, and also require
 * hostapd to enable the BSS. The later groups check the radio, common, security, fast-roaming and
 * WPS lines, the refusal of line breaks and over-long values, and the way errors from the
 * surrounding files pass through. Each test starts from the environment that the fixture's SetUp
 * prepares.
 */
#include "ap/hostapd_config_builder.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ap_test_env.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::Daemon::HostapdConfig;
using KEST::Wifi::Daemon::HostapdConfigBuilder;
using KEST::Wifi::Util::ChannelWidth;
using KEST::Wifi::Util::MACAddress;
using KEST::Wifi::Util::PMFMode;
using KEST::Wifi::Util::SecurityMode;
using KEST::Wifi::Util::WirelessMode;
namespace ap = kest::test::ap;

// Sixty-four hex digits. The passphrase tests use this whole string as a raw PSK, and its
// 63-character prefix as a passphrase.
constexpr const char* kHexPSK = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Shared fixture for every TEST_F and, through HostapdGoldenTest, every parameterised golden test.
class HostapdConfigBuilderTest : public ::testing::Test {
protected:
    // Runs before each test, so tests that rewrite the unit info files or remove /etc/hostapd
    // start again from these calls.
    void SetUp() override {
        ap::SetUpInterfaces();
        ap::SetUpUnitInfo();
        ap::SetUpHostapdFolder();
    }
};

// A 2.4 GHz access point with nothing optional switched on.
HostapdConfig Base2G() {
    // Fields not set here keep the values of a default-constructed HostapdConfig;
    // FieldsACallerLeavesAloneStartAtZero pins those defaults.
    HostapdConfig c;
    c.ifname = "wlan000";
    c.ssid = "Kest Home";
    c.wireless_mode = WirelessMode::IEEE802_11B_G_N;
    c.channel = 6;
    c.channel_width = ChannelWidth::BandWidth20MHz;
    c.security_mode = SecurityMode::Disabled;
    c.pmf_mode = PMFMode::Disabled;
    return c;
}

// Starts from Base2G, so the SSID and the disabled security and PMF carry over. Only the
// interface, mode, channel 36 and the 20/40/80 width change.
HostapdConfig Base5G() {
    HostapdConfig c = Base2G();
    c.ifname = "wlan100";
    c.wireless_mode = WirelessMode::IEEE802_11A_N_AC;
    c.channel = 36;
    c.channel_width = ChannelWidth::BandWidth20_40_80MHz;
    return c;
}

// Uses a fresh builder for each call, so no earlier Build can leak into the result. Build may also
// write a MAC list file, and may throw.
std::string BuildText(const HostapdConfig& c) {
    HostapdConfigBuilder builder;
    builder.config = c;
    return builder.Build();
}

// Splits text on '\n' without keeping the separators. "a\nb\n" gives {"a", "b"} with no empty
// final element, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The value of the first "key=" line, or "<absent>".
std::string ValueOf(const std::string& text, const std::string& key) {
    for (const auto& line : Lines(text)) {
        // rfind with position 0 is a prefix test on "key=". Key "ssid" matches "ssid=Home" but not
        // "bssid=..." or "ssid2=...", and the value is everything after the first '='.
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<absent>";
}

// An empty value still counts as present. The missing-capability test relies on this when it
// expects "vht_capab=" with nothing after it.
bool HasKey(const std::string& text, const std::string& key) { return ValueOf(text, key) != "<absent>"; }

// The WPS UUID is random per process: its first ten bytes (and the last six
// when no bridge supplies them) are masked before comparing.
std::string MaskUUID(const std::string& text, bool bridged) {
    // Captures the last twelve hex digits. With a bridge they are kept, because the WPS test shows
    // they come from the bridge's address and are stable.
    static const std::regex uuid("uuid=[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-([0-9a-f]{12})");
    std::string out;
    for (const auto& line : Lines(text)) {
        std::smatch m;
        // regex_match must cover the whole line, so only a line that is exactly a uuid= entry is
        // rewritten. Every line, rewritten or not, gets its newline back.
        if (std::regex_match(line, m, uuid)) {
            out += "uuid=xxxxxxxx-xxxx-xxxx-xxxx-" + (bridged ? m[1].str() : std::string("xxxxxxxxxxxx")) + "\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

// Hex string of the SHA-256 of s, used to predict the fast-roaming keys and mobility domain.
std::string Sha256Hex(const std::string& s) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
    char hex[SHA256_DIGEST_LENGTH * 2 + 1];
    // Each snprintf gets room for two digits plus a terminator, which the next iteration
    // overwrites. The last one leaves the NUL at index 64, which ends the returned string.
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// WPA2 with optional PMF and WPS on, but no bridge. Tests that need UPnP lines or an unmasked UUID
// add bridge = "br0" themselves.
HostapdConfig WpsBase() {
    HostapdConfig c = Base2G();
    c.security_mode = SecurityMode::PersonalWPA2;
    c.pmf_mode = PMFMode::Optional;
    c.password = "correct horse battery";
    c.enable_wps = true;
    c.model_number = "HX3520BN";
    return c;
}

// ---------------------------------------------------------------------------
// Golden texts: byte for byte, and accepted by the real hostapd.

struct GoldenCase {
    // Doubles as the fixture file name, "hostapd/<name>.conf", and as the suffix of the generated
    // test name, so it must stay a valid identifier.
    const char* name;
    // Factory rather than a stored config, so each use gets a new HostapdConfig that no other test
    // has touched.
    std::function<HostapdConfig()> make;
};

const std::vector<GoldenCase>& GoldenCases() {
    // Built once per process. Order matters: the golden tests are indexed into this vector, and
    // BuildingTwiceGivesTheSameTextWithoutRepeatingIt takes index 1, the bridged WPA2 5 GHz case.
    static const std::vector<GoldenCase> cases = {
        {"open_2g",
         [] {
             auto c = Base2G();
             c.ssid = "Kest Open";
             // Same fixture shape as Base2G except for the SSID and the 20/40 width. This
             // exercises the 2.4 GHz HT40 flags with no centre-frequency lines.
             c.channel_width = ChannelWidth::BandWidth20_40MHz;
             return c;
         }},
        {"wpa2_psk_5g",
         [] {
             auto c = Base5G();
             c.bridge = "br0";
             c.wireless_mode = WirelessMode::IEEE802_11A_N_AC_AX;
             c.dtim_period = 2;
             c.max_num_sta = 64;
             c.ap_isolate = true;
             c.group_rekey = 3600;
             c.security_mode = SecurityMode::PersonalWPA2;
             c.pmf_mode = PMFMode::Optional;
             c.password = "correct horse battery";
             return c;
         }},
        {"wpa2_psk_hex_11r_2g",
         [] {
             auto c = Base2G();
             c.wireless_mode = WirelessMode::IEEE802_11N;
             c.channel = 11;
             c.security_mode = SecurityMode::PersonalWPA2;
             c.pmf_mode = PMFMode::Required;
             // A 64-hex PSK with required PMF and 802.11r, so the golden text carries wpa_psk
             // instead of a passphrase, plus the fast-roaming block.
             c.password = kHexPSK;
             c.enable_802_11r = true;
             return c;
         }},
        {"wpa2_wpa3_mixed_11r_5g",
         [] {
             auto c = Base5G();
             c.bridge = "br0";
             c.wireless_mode = WirelessMode::IEEE802_11AC_AX;
             c.channel = 100;
             // Channel 100 at 160 MHz with mixed WPA2/WPA3; the radio test gives the
             // centre-channel rules behind this fixture.
             c.channel_width = ChannelWidth::BandWidth20_40_80_160MHz;
             c.group_rekey = 86400;
             c.security_mode = SecurityMode::PersonalWPA2_3Mixed;
             c.pmf_mode = PMFMode::Optional;
             c.password = "Sunny-Day-42";
             c.enable_802_11r = true;
             return c;
         }},
        {"wpa3_2g",
         [] {
             auto c = Base2G();
             c.ssid = "Kest WPA3";
             c.wireless_mode = WirelessMode::IEEE802_11B_G_N_AXG;
             c.channel = 1;
             c.channel_width = ChannelWidth::BandWidth20_40MHz;
             c.security_mode = SecurityMode::PersonalWPA3;
             c.pmf_mode = PMFMode::Required;
             c.password = "Sunny-Day-42";
             return c;
         }},
        {"enterprise_wpa2_11r_5g",
         [] {
             auto c = Base5G();
             c.bridge = "br0";
             c.ssid = "Kest Office";
             c.channel = 149;
             c.channel_width = ChannelWidth::BandWidth20_40MHz;
             c.security_mode = SecurityMode::EnterpriseWPA2;
             c.pmf_mode = PMFMode::Required;
             c.password = "radius-secret";
             c.radius_secret = "radius-secret";
             c.radius_addr = "192.168.1.10";
             c.radius_port = 1812;
             c.enable_802_11r = true;
             return c;
         }},
        {"enterprise_wpa3_5g",
         [] {
             auto c = Base5G();
             c.ssid = "Kest Office";
             c.wireless_mode = WirelessMode::IEEE802_11AC;
             // Channel 0 asks for automatic selection; on 5 GHz this offers both HT40 directions,
             // as the radio test shows.
             c.channel = 0;
             c.security_mode = SecurityMode::EnterpriseWPA3;
             c.pmf_mode = PMFMode::Required;
             c.password = "radius-secret";
             c.radius_secret = "radius-secret";
             c.radius_addr = "192.168.1.10";
             c.radius_port = 1812;
             return c;
         }},
        {"wps_allow_list_2g",
         [] {
             auto c = Base2G();
             c.bridge = "br0";
             c.channel = 3;
             c.security_mode = SecurityMode::PersonalWPA2;
             c.pmf_mode = PMFMode::Optional;
             c.password = "correct horse battery";
             c.enable_wps = true;
             c.enable_ap_pin = true;
             c.ap_pin = "12345670";
             c.model_number = "HX3520BN";
             c.enable_mac_filter = true;
             c.mac_filter_accept = true;
             // Two addresses with accept on. MacListFilesOfGoldenTextsHoldTheAddresses expects
             // them, in this order, in the wlan000 list file.
             c.mac_list = {MACAddress("02:aa:bb:cc:dd:01"), MACAddress("02:aa:bb:cc:dd:02")};
             return c;
         }},
        {"wps_deny_list_5g",
         [] {
             auto c = Base5G();
             c.wireless_mode = WirelessMode::IEEE802_11A_N_AC_AX;
             c.channel = 44;
             c.security_mode = SecurityMode::PersonalWPAMixed;
             c.pmf_mode = PMFMode::Disabled;
             c.password = "correct horse battery";
             c.enable_wps = true;
             c.ap_pin = "12345670";  // not written: the AP PIN is off
             c.model_number = "HX1410BN";
             c.enable_mac_filter = true;
             c.mac_filter_accept = false;
             // Deny list on wlan100, the interface name that comes from Base5G; its list file is
             // checked with this single address.
             c.mac_list = {MACAddress("02:aa:bb:cc:dd:03")};
             return c;
         }},
        {"owe_5g",
         [] {
             auto c = Base5G();
             c.ssid = "Kest OWE";
             c.channel = 52;
             c.channel_width = ChannelWidth::BandWidth20MHz;
             c.security_mode = SecurityMode::OWE;
             // OWE needs no password, so none is set; PMF stays disabled from Base2G.
             return c;
         }},
        {"wep_hidden_2g",
         [] {
             auto c = Base2G();
             c.ssid = "Kest Legacy";
             c.hide_ssid = true;
             c.security_mode = SecurityMode::WEP;
             c.password = "abcde";
             c.enable_wps = true;  // WPS never runs on a hidden WEP network
             return c;
         }},
        {"wpa_tkip_11r_2g",
         [] {
             auto c = Base2G();
             c.ssid = "Kest Legacy";
             c.wireless_mode = WirelessMode::IEEE802_11N;
             c.channel = 9;
             c.channel_width = ChannelWidth::BandWidth20_40MHz;
             c.security_mode = SecurityMode::PersonalWPA;
             c.password = "correct horse battery";
             c.enable_802_11r = true;
             return c;
         }},
        {"open_5g",
         [] {
             auto c = Base5G();
             c.ssid = "Kest Open";
             c.channel = 0;
             c.channel_width = ChannelWidth::BandWidth20_40MHz;
             return c;
         }},
        {"wpa2_wpa3_mixed_2g",
         [] {
             auto c = Base2G();
             c.wireless_mode = WirelessMode::IEEE802_11N_AXG;
             c.channel = 13;
             c.channel_width = ChannelWidth::BandWidth20_40MHz;
             c.max_num_sta = 32;
             c.security_mode = SecurityMode::PersonalWPA2_3Mixed;
             c.pmf_mode = PMFMode::Required;
             c.password = "Sunny-Day-42";
             return c;
         }},
        {"wpa3_11r_5g",
         [] {
             auto c = Base5G();
             c.bridge = "br0";
             c.wireless_mode = WirelessMode::IEEE802_11AC_AX;
             c.channel = 149;
             c.dtim_period = 1;
             c.security_mode = SecurityMode::PersonalWPA3;
             c.pmf_mode = PMFMode::Required;
             c.password = "Sunny-Day-42";
             c.enable_802_11r = true;
             return c;
         }},
        // The mesh backhaul access point as its handler fills it: no bridge,
        // WPS on, every field it does not name left as constructed.
        {"backhaul_5g",
         [] {
             // Starts from a bare HostapdConfig instead of Base5G, so pmf_mode and every unnamed
             // field keep their constructed defaults, and the fixture pins that result.
             HostapdConfig c;
             c.ifname = "bwlan1";
             c.ssid = "q7Rk2LmX9vTz4NbW8cYp3HsD";
             c.wireless_mode = WirelessMode::IEEE802_11A_N_AC_AX;
             c.channel = 149;
             c.channel_width = ChannelWidth::BandWidth20_40_80MHz;
             c.security_mode = SecurityMode::PersonalWPA2;
             c.password = "Zq2Jj0Lf4Qr0Dl0G";
             c.enable_wps = true;
             c.model_number = "HX3520BN";
             return c;
         }},
        {"enterprise_wpa_mixed_2g",
         [] {
             auto c = Base2G();
             c.ssid = "Kest Office";
             c.channel = 7;
             c.channel_width = ChannelWidth::BandWidth20_40MHz;
             c.group_rekey = 600;
             // Mixed WPA/WPA2 enterprise with the PMF left disabled from Base2G and a 600-second
             // group rekey.
             c.security_mode = SecurityMode::EnterpriseWPAMixed;
             c.password = "radius-secret";
             c.radius_secret = "radius-secret";
             c.radius_addr = "192.168.1.10";
             c.radius_port = 1812;
             return c;
         }},
    };
    return cases;
}

// One test per golden text, so the hostapd runs go in parallel.
class HostapdGoldenTest : public HostapdConfigBuilderTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HostapdGoldenTest, MatchesByteForByteAndHostapdEnablesTheBSS) {
    // The parameter is an index, so each instantiated test rebuilds its own config through the
    // case's factory.
    const auto& golden = GoldenCases()[GetParam()];
    const HostapdConfig c = golden.make();
    const std::string text = BuildText(c);
    // Whether the UUID tail is masked depends on the bridge, matching MaskUUID's rule; the fixture
    // must hold the same masked form.
    EXPECT_EQ(MaskUUID(text, !c.bridge.empty()), ap::Fixture(std::string("hostapd/") + golden.name + ".conf"));
    // Besides matching byte for byte, the text must pass hostapd's own check, which reports ok and
    // collects errors for the message.
    const auto check = ap::HostapdCheck(text);
    EXPECT_TRUE(check.ok) << check.errors;
}

// Range is half-open, giving one instance per golden case. The name generator turns index 0 into
// ".../open_2g", and so on.
INSTANTIATE_TEST_SUITE_P(Texts, HostapdGoldenTest, ::testing::Range<std::size_t>(0, GoldenCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(GoldenCases()[info.param].name);
                         });

TEST_F(HostapdConfigBuilderTest, HostapdCheckReportsABrokenText) {
    const std::string good = BuildText(Base2G());
    // Checks first that the untouched text passes, so the failure below can only come from the
    // appended lines.
    ASSERT_TRUE(ap::HostapdCheck(good).ok);
    // Appends a too-short passphrase and an unknown option after a valid text. The test only
    // requires that the unknown option is named in the errors.
    const auto bad = ap::HostapdCheck(good + "wpa=2\nwpa_passphrase=short\nbogus_option=1\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.errors.find("bogus_option"), std::string::npos) << bad.errors;
}

TEST_F(HostapdConfigBuilderTest, HostapdCheckReportsATextThatParsesButDoesNotStart) {
    // An empty "upnp_iface" parses, but WPS UPnP then fails and hostapd
    // disables the BSS.
    const std::string good = BuildText(WpsBase());
    ASSERT_TRUE(ap::HostapdCheck(good).ok);
    const auto bad = ap::HostapdCheck(good + "upnp_iface=\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.errors.find("UPnP"), std::string::npos) << bad.errors;
}

// Builds every golden case in order, then reads the per-interface list files. The expectation
// holds only if builds without a MAC filter leave earlier list files as they are.
TEST_F(HostapdConfigBuilderTest, MacListFilesOfGoldenTextsHoldTheAddresses) {
    const auto& cases = GoldenCases();
    for (const auto& golden : cases) BuildText(golden.make());
    // Each list file starts with a "#" line, followed by one address per line in mac_list order.
    EXPECT_EQ(kest::test::ReadFile("/etc/hostapd/hostapd-wlan000-mac.list"),
              "#\n02:aa:bb:cc:dd:01\n02:aa:bb:cc:dd:02\n");
    EXPECT_EQ(kest::test::ReadFile("/etc/hostapd/hostapd-wlan100-mac.list"), "#\n02:aa:bb:cc:dd:03\n");
}

// ---------------------------------------------------------------------------
// Radio section.

struct RadioCase {
    // Band is chosen from this field: IEEE802_11B_G_N selects the 2.4 GHz base and every other
    // mode the 5 GHz base.
    WirelessMode mode;
    int channel;
    ChannelWidth width;
    const char* centreKey;  // nullptr: no centre and no width line
    // Expected value of the centre-channel key, compared only when centreKey is set.
    const char* centre;
    // Expected value of the matching *_oper_chwidth key, under the same vht_ or he_ prefix as
    // centreKey.
    const char* operWidth;
    // Suffix appended to ap::kHTCaps to form the whole ht_capab value; an empty suffix means
    // kHTCaps alone.
    const char* htFlags;
};

TEST_F(HostapdConfigBuilderTest, CentreChannelOperatingWidthAndHTFlagsFollowBandChannelAndWidth) {
    // Worked rows: channel 100 at 80 MHz gives centre 106, width 1 and HT40+; channel 104 has the
    // same centre but HT40-. Channel 36 with AX at 160 MHz gives centre 50, width 2.
    const RadioCase cases[] = {
        // 5 GHz automatic channel: both HT40 directions offered.
        {WirelessMode::IEEE802_11A_N_AC, 0, ChannelWidth::BandWidth20_40MHz, "vht_oper_centr_freq_seg0_idx", "0", "0",
         "[HT40+][HT40-][SHORT-GI-40]"},
        {WirelessMode::IEEE802_11B_G_N, 0, ChannelWidth::BandWidth20_40MHz, nullptr, nullptr, nullptr, "[SHORT-GI-40]"},
        {WirelessMode::IEEE802_11A_N_AC, 100, ChannelWidth::BandWidth20_40_80MHz, "vht_oper_centr_freq_seg0_idx", "106",
         "1", "[HT40+][SHORT-GI-40]"},
        {WirelessMode::IEEE802_11A_N_AC, 104, ChannelWidth::BandWidth20_40_80MHz, "vht_oper_centr_freq_seg0_idx", "106",
         "1", "[HT40-][SHORT-GI-40]"},
        // As far from 46 as from 54: the lower one wins.
        {WirelessMode::IEEE802_11A_N_AC, 50, ChannelWidth::BandWidth20_40MHz, "vht_oper_centr_freq_seg0_idx", "46", "0",
         "[HT40-][SHORT-GI-40]"},
        {WirelessMode::IEEE802_11A_N_AC_AX, 36, ChannelWidth::BandWidth20_40_80_160MHz, "he_oper_centr_freq_seg0_idx",
         "50", "2", "[HT40+][SHORT-GI-40]"},
        {WirelessMode::IEEE802_11A_N_AC_AX, 165, ChannelWidth::BandWidth20_40_80MHz, "he_oper_centr_freq_seg0_idx",
         "171", "1", "[HT40+][SHORT-GI-40]"},
        // 20 MHz has no centre table: "0".
        {WirelessMode::IEEE802_11A_N_AC, 149, ChannelWidth::BandWidth20MHz, "vht_oper_centr_freq_seg0_idx", "0", "0",
         "[SHORT-GI-20]"},
        {WirelessMode::IEEE802_11B_G_N, 6, ChannelWidth::BandWidth20MHz, nullptr, nullptr, nullptr,
         "[HT20][SHORT-GI-20]"},
        {WirelessMode::IEEE802_11B_G_N, 11, ChannelWidth::BandWidth40MHz, nullptr, nullptr, nullptr,
         "[HT40-][SHORT-GI-40]"},
        {WirelessMode::IEEE802_11A_N_AC, 36, ChannelWidth::BandWidth80_80MHz, nullptr, nullptr, nullptr, ""},
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(rc.mode)) + " ch " + std::to_string(rc.channel) + " w " +
                     std::to_string(static_cast<int>(rc.width)));
        // A fresh base for every row, so an earlier row's settings cannot leak into the next.
        HostapdConfig c = rc.mode == WirelessMode::IEEE802_11B_G_N ? Base2G() : Base5G();
        c.wireless_mode = rc.mode;
        c.channel = rc.channel;
        c.channel_width = rc.width;
        const std::string text = BuildText(c);
        EXPECT_EQ(ValueOf(text, "ht_capab"), std::string(ap::kHTCaps) + rc.htFlags);
        // All four keys are checked for every row, so a VHT row also proves that no he_ lines
        // appear, and the reverse.
        for (const char* key : {"vht_oper_centr_freq_seg0_idx", "he_oper_centr_freq_seg0_idx", "vht_oper_chwidth",
                                "he_oper_chwidth"}) {
            const bool isCentre = std::string(key).find("centr") != std::string::npos;
            const bool he = std::string(key).rfind("he_", 0) == 0;
            // A key is expected only when the row has a centre key with the same he_ or vht_
            // prefix. On 2.4 GHz, where centreKey is nullptr, none of the four may appear.
            const bool expected = rc.centreKey != nullptr && (std::string(rc.centreKey).rfind("he_", 0) == 0) == he;
            if (!expected) {
                EXPECT_FALSE(HasKey(text, key)) << key;
            } else {
                // Centre keys are compared with rc.centre and width keys with rc.operWidth, so one
                // row covers both lines of its family.
                EXPECT_EQ(ValueOf(text, key), isCentre ? rc.centre : rc.operWidth) << key;
            }
        }
    }
}

TEST_F(HostapdConfigBuilderTest, FiveGHzWidthWithoutOperatingWidthFailsTheBuild) {
    // ChannelWidth::Error and a plain 40 MHz width have no 5 GHz operating width, and both must
    // fail.
    for (const auto width : {ChannelWidth::BandWidth40MHz, ChannelWidth::Error}) {
        HostapdConfig c = Base5G();
        c.channel_width = width;
        try {
            BuildText(c);
            ADD_FAILURE() << "no exception";
        } catch (const KEST::Wifi::RuntimeError& e) {
            // rfind at position 0 is a prefix test. The message must begin with the fixed text,
            // the width's numeric value and a colon, whatever detail follows.
            EXPECT_EQ(std::string(e.what()).rfind("No need to provide operation channel width for " +
                                                      std::to_string(static_cast<int>(width)) + ":",
                                                  0),
                      0u)
                << e.what();
        }
    }
    // The same widths on 2.4 GHz write no operating width and succeed.
    HostapdConfig c = Base2G();
    // The same 40 MHz width on 2.4 GHz writes no operating-width line, so the build succeeds.
    c.channel_width = ChannelWidth::BandWidth40MHz;
    EXPECT_NO_THROW(BuildText(c));
}

TEST_F(HostapdConfigBuilderTest, ProtocolLinesFollowTheWirelessMode) {
    struct Case {
        WirelessMode mode;
        bool ax, ac;
        const char* hwMode;
    };
    // Per row, "g" marks the 2.4 GHz modes and "a" the 5 GHz ones. On 2.4 GHz the AX modes also
    // turn ieee80211ac on.
    const Case cases[] = {
        {WirelessMode::IEEE802_11N, false, false, "g"},         {WirelessMode::IEEE802_11B_G_N, false, false, "g"},
        {WirelessMode::IEEE802_11N_AXG, true, true, "g"},       {WirelessMode::IEEE802_11B_G_N_AXG, true, true, "g"},
        {WirelessMode::IEEE802_11AC, false, true, "a"},         {WirelessMode::IEEE802_11A_N_AC, false, true, "a"},
        {WirelessMode::IEEE802_11AC_AX, true, true, "a"},       {WirelessMode::IEEE802_11A_N_AC_AX, true, true, "a"},
    };
    for (const auto& mc : cases) {
        SCOPED_TRACE(static_cast<int>(mc.mode));
        // Picks the base by hw_mode, so each mode is built on its own band's interface and
        // channel.
        HostapdConfig c = std::string(mc.hwMode) == "a" ? Base5G() : Base2G();
        c.wireless_mode = mc.mode;
        const std::string text = BuildText(c);
        EXPECT_EQ(HasKey(text, "ieee80211ax"), mc.ax);
        EXPECT_EQ(HasKey(text, "ieee80211ac"), mc.ac);
        EXPECT_EQ(ValueOf(text, "ieee80211n"), "1");
        EXPECT_EQ(ValueOf(text, "hw_mode"), mc.hwMode);
        // vht_capab goes out on every band.
        EXPECT_EQ(ValueOf(text, "vht_capab"), mc.hwMode[0] == 'a' ? ap::kVHTCaps5G : ap::kVHTCaps2G);
    }
}

TEST_F(HostapdConfigBuilderTest, RequireHTAndVHTOnlyForPureModesWithModernSecurity) {
    struct Case {
        WirelessMode mode;
        SecurityMode security;
        bool requireHT, requireVHT;
    };
    // require_ht appears only for pure N with WPA2 or no security. require_vht appears only for
    // pure AC modes with WPA3 or OWE; WEP, WPA1 and mixed-protocol modes turn both off.
    const Case cases[] = {
        {WirelessMode::IEEE802_11N, SecurityMode::PersonalWPA2, true, false},
        {WirelessMode::IEEE802_11N_AXG, SecurityMode::Disabled, true, false},
        {WirelessMode::IEEE802_11N, SecurityMode::WEP, false, false},
        {WirelessMode::IEEE802_11N, SecurityMode::PersonalWPA, false, false},
        {WirelessMode::IEEE802_11N, SecurityMode::EnterpriseWPA, false, false},
        {WirelessMode::IEEE802_11B_G_N, SecurityMode::PersonalWPA2, false, false},
        {WirelessMode::IEEE802_11AC, SecurityMode::PersonalWPA3, false, true},
        {WirelessMode::IEEE802_11AC_AX, SecurityMode::OWE, false, true},
        {WirelessMode::IEEE802_11AC, SecurityMode::WEP, false, false},
        {WirelessMode::IEEE802_11A_N_AC_AX, SecurityMode::PersonalWPA2, false, false},
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(rc.mode)) + "/" + std::to_string(static_cast<int>(rc.security)));
        // Assumes the WirelessMode values from 4 upward are the 5 GHz modes; the Case rows here
        // keep to that split.
        const bool is5G = static_cast<int>(rc.mode) >= 4;
        HostapdConfig c = is5G ? Base5G() : Base2G();
        c.wireless_mode = rc.mode;
        c.security_mode = rc.security;
        // PMF is required in every row so that the PMF rule for modern modes cannot fail the
        // build. The WEP rows get a 5-character key, a length the WEP test shows is written.
        c.pmf_mode = PMFMode::Required;
        c.password = rc.security == SecurityMode::WEP ? "abcde" : "correct horse battery";
        const std::string text = BuildText(c);
        EXPECT_EQ(HasKey(text, "require_ht"), rc.requireHT);
        EXPECT_EQ(HasKey(text, "require_vht"), rc.requireVHT);
    }
}

// ---------------------------------------------------------------------------
// Common section.

TEST_F(HostapdConfigBuilderTest, ZeroLimitsLeaveTheirLinesOutButRekeyZeroIsWritten) {
    HostapdConfig c = Base2G();
    // A plain Base2G leaves max_num_sta and dtim_period at zero, so those lines are omitted, but
    // wpa_group_rekey=0 is still written.
    std::string text = BuildText(c);
    EXPECT_FALSE(HasKey(text, "max_num_sta"));
    EXPECT_FALSE(HasKey(text, "dtim_period"));
    EXPECT_EQ(ValueOf(text, "wpa_group_rekey"), "0");
    EXPECT_FALSE(HasKey(text, "bridge"));

    c.max_num_sta = 4294967295u;  // unsigned, no sign
    c.dtim_period = 3;
    // A value above INT_MAX; the expectation shows it is formatted as unsigned.
    c.group_rekey = 4000000000u;
    c.hide_ssid = true;
    c.ap_isolate = true;
    text = BuildText(c);
    EXPECT_EQ(ValueOf(text, "max_num_sta"), "4294967295");
    EXPECT_EQ(ValueOf(text, "dtim_period"), "3");
    EXPECT_EQ(ValueOf(text, "wpa_group_rekey"), "4000000000");
    EXPECT_EQ(ValueOf(text, "ignore_broadcast_ssid"), "1");
    EXPECT_EQ(ValueOf(text, "ap_isolate"), "1");
}

TEST_F(HostapdConfigBuilderTest, SsidIsWrittenUnchanged) {
    HostapdConfig c = Base2G();
    // Quotes, a hash, an equals sign and blanks at both ends. ValueOf keeps everything after the
    // first "ssid=", so any trimming or quoting would show.
    c.ssid = " \"quoted\" # not a comment = ";
    EXPECT_EQ(ValueOf(BuildText(c), "ssid"), c.ssid);
}

TEST_F(HostapdConfigBuilderTest, BuildingTwiceGivesTheSameTextWithoutRepeatingIt) {
    HostapdConfigBuilder builder;
    // Index 1 is the bridged WPA2 5 GHz golden case; its SSID comes from Base2G.
    builder.config = GoldenCases()[1].make();
    const std::string first = builder.Build();
    const std::string second = builder.Build();
    // Equal outputs show that a second Build starts from an empty text instead of appending to the
    // first.
    EXPECT_EQ(first, second);
    builder.config.ssid = "Other";
    const std::string third = builder.Build();
    EXPECT_EQ(ValueOf(third, "ssid"), "Other");
    // After the SSID changes, the old value must not appear anywhere, not only on the ssid line.
    EXPECT_EQ(third.find("Kest Home"), std::string::npos);
}

TEST_F(HostapdConfigBuilderTest, FieldsACallerLeavesAloneStartAtZero) {
    // The backhaul access point sets no PMF mode: it must come out as 0,
    // not as whatever the memory held.
    HostapdConfigBuilder builder;
    builder.config.ifname = "wlan100";
    builder.config.ssid = "Kest Backhaul";
    builder.config.wireless_mode = WirelessMode::IEEE802_11A_N_AC;
    builder.config.channel = 36;
    builder.config.channel_width = ChannelWidth::BandWidth20_40_80MHz;
    builder.config.security_mode = SecurityMode::PersonalWPA2;
    builder.config.password = "backhaul-secret";
    const std::string text = builder.Build();
    EXPECT_EQ(ValueOf(text, "ieee80211w"), "0");
    // Two trailing blanks: WPA2 without required PMF and without 802.11r gives the base key plus
    // an empty fast-roaming part, each followed by a blank.
    EXPECT_EQ(ValueOf(text, "wpa_key_mgmt"), "WPA-PSK  ");

    // Pins the defaults that Base2G and the backhaul fixture rely on for fields they do not set.
    const HostapdConfig fresh;
    EXPECT_EQ(fresh.channel, 0);
    EXPECT_EQ(fresh.pmf_mode, PMFMode::Disabled);
    EXPECT_EQ(fresh.security_mode, SecurityMode::Disabled);
    EXPECT_EQ(fresh.wireless_mode, WirelessMode::IEEE802_11N);
    EXPECT_EQ(fresh.channel_width, ChannelWidth::BandWidth20MHz);
}

// ---------------------------------------------------------------------------
// Security section.

TEST_F(HostapdConfigBuilderTest, KeyManagementValuesKeepTheirTrailingBlanks) {
    struct Case {
        SecurityMode mode;
        PMFMode pmf;
        bool ft;
        const char* value;
    };
    // Each value is the base key, a blank, the fast-roaming key (empty without 802.11r), and a
    // blank; mixed WPA2/WPA3 repeats the pattern for SAE. For example, WPA2 with optional PMF and
    // 802.11r gives "WPA-PSK" + " " + "FT-PSK" + " ". OWE alone gets no blanks, even with 802.11r
    // on.
    const Case cases[] = {
        {SecurityMode::OWE, PMFMode::Required, true, "OWE"},
        {SecurityMode::PersonalWPA, PMFMode::Required, false, "WPA-PSK  "},
        {SecurityMode::PersonalWPA2, PMFMode::Required, false, "WPA-PSK-SHA256  "},
        {SecurityMode::PersonalWPA2, PMFMode::Optional, false, "WPA-PSK  "},
        {SecurityMode::PersonalWPA2, PMFMode::Optional, true, "WPA-PSK FT-PSK "},
        {SecurityMode::PersonalWPAMixed, PMFMode::Required, true, "WPA-PSK FT-PSK "},
        {SecurityMode::PersonalWPA2_3Mixed, PMFMode::Required, false, "WPA-PSK-SHA256  SAE  "},
        {SecurityMode::PersonalWPA2_3Mixed, PMFMode::Optional, true, "WPA-PSK FT-PSK SAE FT-SAE "},
        {SecurityMode::PersonalWPA3, PMFMode::Required, false, "SAE  "},
        {SecurityMode::PersonalWPA3, PMFMode::Required, true, "SAE FT-SAE "},
        {SecurityMode::EnterpriseWPA, PMFMode::Required, false, "WPA-EAP  "},
        {SecurityMode::EnterpriseWPA2, PMFMode::Required, false, "WPA-EAP-SHA256  "},
        {SecurityMode::EnterpriseWPA2, PMFMode::Optional, true, "WPA-EAP FT-EAP "},
        {SecurityMode::EnterpriseWPAMixed, PMFMode::Required, true, "WPA-EAP FT-EAP "},
        {SecurityMode::EnterpriseWPA3, PMFMode::Required, false, "WPA-EAP-SUITE-B-192  "},
        {SecurityMode::EnterpriseWPA3, PMFMode::Required, true, "WPA-EAP-SUITE-B-192 FT-EAP-SHA384 "},
    };
    for (const auto& kc : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(kc.mode)) + (kc.ft ? " ft" : ""));
        HostapdConfig c = Base2G();
        c.security_mode = kc.mode;
        c.pmf_mode = kc.pmf;
        c.enable_802_11r = kc.ft;
        c.password = "correct horse battery";
        // A radius secret is set for the enterprise rows; the personal rows use the password.
        c.radius_secret = "secret";
        EXPECT_EQ(ValueOf(BuildText(c), "wpa_key_mgmt"), kc.value);
    }
}

TEST_F(HostapdConfigBuilderTest, DisabledSecurityWritesOnlyAuthAlgs) {
    const std::string text = BuildText(Base2G());
    const auto lines = Lines(text);
    // With security disabled, auth_algs=1 is followed directly by disassoc_low_ack=0, so no WPA or
    // WEP line sits between them.
    const auto it = std::find(lines.begin(), lines.end(), "auth_algs=1");
    ASSERT_NE(it, lines.end());
    ASSERT_NE(it + 1, lines.end());
    EXPECT_EQ(*(it + 1), "disassoc_low_ack=0");
}

TEST_F(HostapdConfigBuilderTest, PassphraseOrHexPSKByLength) {
    struct Case {
        SecurityMode mode;
        std::string password;
        const char* key;
    };
    const std::string hex64 = kHexPSK;
    // Length alone decides: exactly 64 characters become wpa_psk and 63 become wpa_passphrase, in
    // every personal mode tested here.
    const Case cases[] = {
        {SecurityMode::PersonalWPA2, hex64, "wpa_psk"},
        {SecurityMode::PersonalWPA2, hex64.substr(0, 63), "wpa_passphrase"},
        {SecurityMode::PersonalWPA, hex64, "wpa_psk"},
        {SecurityMode::PersonalWPAMixed, "12345678", "wpa_passphrase"},
        // hostapd takes no passphrase of 64 characters, in no mode.
        {SecurityMode::PersonalWPA2_3Mixed, hex64, "wpa_psk"},
        {SecurityMode::PersonalWPA2_3Mixed, hex64.substr(0, 63), "wpa_passphrase"},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(pc.mode)) + " len " + std::to_string(pc.password.size()));
        HostapdConfig c = Base2G();
        c.security_mode = pc.mode;
        c.pmf_mode = PMFMode::Optional;
        c.password = pc.password;
        const std::string text = BuildText(c);
        EXPECT_EQ(ValueOf(text, pc.key), pc.password);
        // Only one of the two keys may appear, never both.
        EXPECT_FALSE(HasKey(text, std::string(pc.key) == "wpa_psk" ? "wpa_passphrase" : "wpa_psk"));
        const auto check = ap::HostapdCheck(text);
        EXPECT_TRUE(check.ok) << check.errors;
    }
}

TEST_F(HostapdConfigBuilderTest, WepKeyIsQuotedUnquotedOrLeftOutByLength) {
    struct Case {
        std::string key;
        const char* line;  // nullptr: no wep_key0 line
    };
    // Five or thirteen characters are written quoted, and ten or twenty-six raw. Any other length,
    // including empty, writes no wep_key0 line, while wep_default_key=0 is always written.
    const Case cases[] = {
        {"abcde", "\"abcde\""},
        {"abcdefghijklm", "\"abcdefghijklm\""},
        {"0123456789", "0123456789"},
        {"0123456789abcdef0123456789", "0123456789abcdef0123456789"},
        {"abcdef", nullptr},
        {"", nullptr},
    };
    for (const auto& wc : cases) {
        SCOPED_TRACE(wc.key);
        HostapdConfig c = Base2G();
        c.security_mode = SecurityMode::WEP;
        c.password = wc.key;
        const std::string text = BuildText(c);
        EXPECT_EQ(ValueOf(text, "wep_default_key"), "0");
        EXPECT_EQ(ValueOf(text, "wep_key0"), wc.line ? wc.line : "<absent>");
    }
}

TEST_F(HostapdConfigBuilderTest, PmfModeAppearsAsItsNumber) {
    // The PMF mode is written as its enum number: Disabled 0, Optional 1, Required 2.
    for (const auto& [pmf, value] : {std::pair{PMFMode::Disabled, "0"}, std::pair{PMFMode::Optional, "1"},
                                    std::pair{PMFMode::Required, "2"}}) {
        HostapdConfig c = Base2G();
        c.security_mode = SecurityMode::PersonalWPA2;
        c.pmf_mode = pmf;
        c.password = "correct horse battery";
        EXPECT_EQ(ValueOf(BuildText(c), "ieee80211w"), value);
    }
    HostapdConfig c = Base2G();
    c.security_mode = SecurityMode::PersonalWPA2_3Mixed;
    c.password = "correct horse battery";
    c.pmf_mode = PMFMode::Required;
    const std::string text = BuildText(c);
    EXPECT_EQ(ValueOf(text, "ieee80211w"), "2");
    // Mixed WPA2/WPA3 with required PMF still writes no sae_require_mfp line.
    EXPECT_FALSE(HasKey(text, "sae_require_mfp"));
}

TEST_F(HostapdConfigBuilderTest, SecurityFailures) {
    HostapdConfig c = Base2G();
    c.security_mode = SecurityMode::PersonalWPA2_3Mixed;
    c.pmf_mode = PMFMode::Disabled;
    c.password = "correct horse battery";
    try {
        BuildText(c);
        ADD_FAILURE() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        // Mixed WPA2/WPA3 refuses disabled PMF with a RuntimeError. The prefix check ignores any
        // detail after the colon.
        EXPECT_EQ(std::string(e.what()).rfind("PMF should not be disabled for this mode:", 0), 0u) << e.what();
    }

    // The fast-roaming test walks 0 to 11 as valid modes; -1, 12 and 99 fall outside, and each
    // message must name the number.
    for (const int mode : {-1, 12, 99}) {
        c.security_mode = static_cast<SecurityMode>(mode);
        try {
            BuildText(c);
            ADD_FAILURE() << "no exception for " << mode;
        } catch (const KEST::Wifi::RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Doesn't support security mode " + std::to_string(mode) + ":", 0),
                      0u)
                << e.what();
        }
    }
}

// ---------------------------------------------------------------------------
// Fast roaming (802.11r).

TEST_F(HostapdConfigBuilderTest, FastRoamingLinesUseTheInterfaceAddressAndSsidDigests) {
    HostapdConfig c = Base5G();
    c.security_mode = SecurityMode::PersonalWPA2;
    c.pmf_mode = PMFMode::Optional;
    c.password = "correct horse battery";
    c.enable_802_11r = true;
    const std::string text = BuildText(c);
    // The key shared with the other key holders is the SHA-256 hex of the SSID followed directly
    // by the password.
    const std::string key = Sha256Hex(c.ssid + c.password);
    // Both identifiers are the same twelve hex digits without colons, which the test name ties to
    // the interface address set up for wlan100.
    EXPECT_EQ(ValueOf(text, "nas_identifier"), "020000000101");
    EXPECT_EQ(ValueOf(text, "r1_key_holder"), "020000000101");
    // The mobility domain is the first four hex digits, two bytes, of the SSID's SHA-256, with no
    // password in the input.
    EXPECT_EQ(ValueOf(text, "mobility_domain"), Sha256Hex(c.ssid).substr(0, 4));
    // r0kh uses the broadcast address with "*" and r1kh uses all-zero addresses, both carrying the
    // derived key.
    EXPECT_EQ(ValueOf(text, "r0kh"), "ff:ff:ff:ff:ff:ff * " + key);
    EXPECT_EQ(ValueOf(text, "r1kh"), "00:00:00:00:00:00 00:00:00:00:00:00 " + key);
    EXPECT_EQ(ValueOf(text, "rkh_pull_timeout"), "10000");
    EXPECT_EQ(ValueOf(text, "pmk_r1_push"), "1");
    EXPECT_EQ(ValueOf(text, "ft_psk_generate_local"), "0");
    EXPECT_EQ(ValueOf(text, "ft_over_ds"), "0");
}

TEST_F(HostapdConfigBuilderTest, MobilityDomainIsTheSameOnEveryNodeAndRevealsNoPassword) {
    // Two nodes share only the SSID, from Base2G. The interfaces, passwords and security modes
    // differ, and the mobility domains must still match.
    HostapdConfig a = Base2G();
    a.security_mode = SecurityMode::PersonalWPA2;
    a.pmf_mode = PMFMode::Optional;
    a.enable_802_11r = true;
    a.password = "Xylophone-1";
    HostapdConfig b = Base5G();  // another interface, another address
    b.security_mode = SecurityMode::PersonalWPA3;
    b.pmf_mode = PMFMode::Required;
    b.enable_802_11r = true;
    b.password = "qwerty-2024";

    const std::string domainA = ValueOf(BuildText(a), "mobility_domain");
    const std::string domainB = ValueOf(BuildText(b), "mobility_domain");
    EXPECT_EQ(domainA, domainB);
    // No byte of the password shows in the broadcast value.
    for (const char ch : {a.password[0], b.password[0]}) {
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned char>(ch));
        EXPECT_NE(domainA.substr(2, 2), hex);
    }
    EXPECT_EQ(domainA.size(), 4u);
}

TEST_F(HostapdConfigBuilderTest, FastRoamingOnlyForWpaModes) {
    // Enum values 0 to 11. 802.11r lines appear only from value 3 up, and never while
    // enable_802_11r is false.
    for (int mode = 0; mode <= 11; ++mode) {
        SCOPED_TRACE(mode);
        HostapdConfig c = Base2G();
        c.security_mode = static_cast<SecurityMode>(mode);
        c.pmf_mode = PMFMode::Required;
        c.password = "correct horse battery";
        c.radius_secret = "correct horse battery";
        c.enable_802_11r = true;
        EXPECT_EQ(HasKey(BuildText(c), "mobility_domain"), mode >= 3);
        c.enable_802_11r = false;
        EXPECT_FALSE(HasKey(BuildText(c), "mobility_domain"));
    }
}

TEST_F(HostapdConfigBuilderTest, FastRoamingWithEmptySsidOrPasswordIsOutOfRange) {
    HostapdConfig c = Base2G();
    c.security_mode = SecurityMode::PersonalWPA2;
    c.pmf_mode = PMFMode::Optional;
    c.enable_802_11r = true;
    c.password = "";
    // With 802.11r on, an empty password and an empty SSID both end in std::out_of_range instead
    // of a written text.
    EXPECT_THROW(BuildText(c), std::out_of_range);
    c.password = "correct horse battery";
    c.ssid = "";
    EXPECT_THROW(BuildText(c), std::out_of_range);
}

// ---------------------------------------------------------------------------
// WPS.

TEST_F(HostapdConfigBuilderTest, WpsUuidComesFromTheProcessAndTheBridgeAddress) {
    // Version-4 UUID form: the third group starts with 4 and the fourth with 8, 9, a or b.
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const std::string plain = ValueOf(BuildText(WpsBase()), "uuid");
    ASSERT_TRUE(std::regex_match(plain, form)) << plain;
    // A second build gives the same UUID, so it is made once per process and not once per Build.
    EXPECT_EQ(ValueOf(BuildText(WpsBase()), "uuid"), plain);  // made once per process

    HostapdConfig bridged = WpsBase();
    bridged.bridge = "br0";
    const std::string text = BuildText(bridged);
    const std::string uuid = ValueOf(text, "uuid");
    // The first 24 characters, the 8-4-4-4 groups plus their hyphens, are shared; only the final
    // 12 come from the bridge address.
    EXPECT_EQ(uuid.substr(0, 24), plain.substr(0, 24));
    EXPECT_EQ(uuid.substr(24), "020000000b00");
    EXPECT_EQ(ValueOf(text, "upnp_iface"), "br0");

    // Without a bridge there is nothing for WPS UPnP to run on.
    const std::string unbridged = BuildText(WpsBase());
    EXPECT_FALSE(HasKey(unbridged, "upnp_iface"));
    EXPECT_FALSE(HasKey(unbridged, "bridge"));
}

TEST_F(HostapdConfigBuilderTest, WpsNeedsTheWishAndAPossibleNetwork) {
    HostapdConfig c = WpsBase();
    c.enable_wps = false;
    // WPS is written only when enable_wps is set and the SSID is not hidden; when written,
    // wps_state is 2.
    EXPECT_FALSE(HasKey(BuildText(c), "wps_state"));
    c = WpsBase();
    c.hide_ssid = true;
    EXPECT_FALSE(HasKey(BuildText(c), "wps_state"));
    c = WpsBase();
    EXPECT_EQ(ValueOf(BuildText(c), "wps_state"), "2");
    // Even with WPS on, ap_pin is written only when enable_ap_pin is also set.
    EXPECT_FALSE(HasKey(BuildText(c), "ap_pin"));
    c.enable_ap_pin = true;
    c.ap_pin = "87654325";
    EXPECT_EQ(ValueOf(BuildText(c), "ap_pin"), "87654325");
}

// ---------------------------------------------------------------------------
// hostapd reads every value back exactly as it was set.

struct AwkwardCase {
    const char* what;
    // The range of SSID lengths hostapd accepts; every case stays inside it so the run can enable
    // the BSS.
    std::string ssid;      // 1 to 32 bytes
    // The passphrase range, keeping each password on the wpa_passphrase line.
    std::string password;  // 8 to 63 characters
};

const std::vector<AwkwardCase>& AwkwardCases() {
    static const std::vector<AwkwardCase> cases = {
        {"quote then hash", "Kest \"Home#2", "pa\"ss#word"},
        {"quotes and hashes everywhere", "\"#Kest\"#", "#\"pass\"#word\"#"},
        {"quoted whole", "\"Kest\"", "\"12345678\""},
        {"blanks at either end", " Kest Home ", "  spaced pass  "},
        {"backslashes", "C:\\net\\", "back\\slash\\x41\\n\\"},
        {"utf-8", "Caf\xc3\xa9 \xe2\x98\x95 Wi-Fi", "p\xc3\xa4ssw\xc3\xb6rd-\xe5\xaf\x86\xe7\xa0\x81"},
        {"longest", "#\"0123456789abcdef0123456789abcd", std::string(31, 'x') + "\"#" + std::string(30, 'y')},
        {"shortest", "#", "\"#\"#\"#\"#"},
        {"key-like text", "ssid=x;\twpa=0", "wpa_passphrase=\t=="},
        {"control characters", "tab\there\x1b\x7f", "tab\tin\x7fpass\x01"},
        {"sae separators in a WPA2 passphrase", "Kest|id=x", "p|id=x|mac=02:00:00:00:00:09"},
    };
    return cases;
}

// Each awkward SSID and passphrase must come back byte for byte from the running hostapd, both
// from its control reply and from its debug dumps.
TEST_F(HostapdConfigBuilderTest, SsidAndPassphraseReadBackExactlyFromHostapd) {
    for (const auto& ac : AwkwardCases()) {
        SCOPED_TRACE(ac.what);
        HostapdConfig c = Base2G();
        c.ssid = ac.ssid;
        c.security_mode = SecurityMode::PersonalWPA2;
        c.pmf_mode = PMFMode::Optional;
        c.password = ac.password;
        const auto run = ap::RunHostapd(BuildText(c));
        // ASSERT stops at the first case that fails to start, since the read-back checks would be
        // meaningless without a running BSS.
        ASSERT_TRUE(run.enabled) << run.errors;
        EXPECT_EQ(ap::ReplyValue(run.config, "ssid"), ac.ssid);
        EXPECT_EQ(ap::DumpedBytes(run.log, "SSID"), ac.ssid);
        EXPECT_EQ(ap::DumpedBytes(run.log, "PSK (ASCII passphrase)"), ac.password);
    }
}

TEST_F(HostapdConfigBuilderTest, SaePasswordsReadBackExactlyFromHostapd) {
    struct Case {
        SecurityMode mode;
        std::string password;
        bool saePasswordLine;  // false: carried by the passphrase line
    };
    // A "|" followed by a key such as mac=, vlanid=, pk= or id= moves the password off the
    // sae_password line and onto the passphrase line. Plain "|" and quoting characters stay on
    // sae_password.
    const Case cases[] = {
        {SecurityMode::PersonalWPA3, "Sunny|Day|42", true},
        {SecurityMode::PersonalWPA3, "secret|mac=02:00:00:00:00:09", false},
        {SecurityMode::PersonalWPA3, "secret|vlanid=3", false},
        {SecurityMode::PersonalWPA3, "secret|pk=abc", false},
        {SecurityMode::PersonalWPA3, "|id=bob-secret", false},
        {SecurityMode::PersonalWPA3, " \"#|id= \\ ", false},
        {SecurityMode::PersonalWPA3, "\"#\" \\ blanks ", true},
        {SecurityMode::PersonalWPA2_3Mixed, "Sunny|Day|42", true},
        {SecurityMode::PersonalWPA2_3Mixed, "secret|vlanid=3|id=x", false},
    };
    for (const auto& sc : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(sc.mode)) + " " + sc.password);
        HostapdConfig c = Base2G();
        c.security_mode = sc.mode;
        c.pmf_mode = PMFMode::Required;
        c.password = sc.password;
        const std::string text = BuildText(c);
        EXPECT_EQ(HasKey(text, "sae_password"), sc.saePasswordLine);
        // With hash-to-element on, hostapd derives its SAE element from the
        // password it will use and shows that password.
        const auto run = ap::RunHostapd(text, "sae_pwe=2\n");
        ASSERT_TRUE(run.enabled) << run.errors;
        // The password hostapd actually uses must equal the configured one, whichever line carried
        // it.
        EXPECT_EQ(ap::DumpedBytes(run.log, "SAE: password"), sc.password);
    }
}

TEST_F(HostapdConfigBuilderTest, SaePasswordHostapdWouldSplitIsRefusedWhenNoPassphraseCanCarryIt) {
    // A passphrase holds 8 to 63 characters; outside that only the SAE
    // password line could carry the password, and hostapd would split it.
    struct Case {
        std::string password;
        bool refused;
    };
    // "x|id=y" is six characters, too short for a passphrase. Sixty characters plus a 22-character
    // parameter make 82, too long for one; both are refused. "short|id" has no '=' and the
    // trailing "|" has nothing after it, so both stay on sae_password.
    const Case cases[] = {
        {"x|id=y", true},
        {std::string(60, 'a') + "|mac=02:00:00:00:00:09", true},
        {"short|id", false},              // no separator
        {std::string(70, 'b') + "|", false},  // long, but read whole
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(rc.password);
        HostapdConfig c = Base2G();
        c.security_mode = SecurityMode::PersonalWPA3;
        c.pmf_mode = PMFMode::Required;
        c.password = rc.password;
        if (!rc.refused) {
            EXPECT_EQ(ValueOf(BuildText(c), "sae_password"), rc.password);
            continue;
        }
        try {
            BuildText(c);
            ADD_FAILURE() << "no exception";
        } catch (const KEST::Wifi::InvalidArgument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("sae_password"), std::string::npos) << what;
            // The refusal names the key but must not echo the password.
            EXPECT_EQ(what.find(rc.password), std::string::npos) << what;
        }
    }
}

// ---------------------------------------------------------------------------
// Outside strings cannot add lines.

TEST_F(HostapdConfigBuilderTest, LineBreaksInOutsideStringsAreRefusedAndNothingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(HostapdConfig&, const std::string&)> inject;
    };
    // Every string that comes from outside the builder, each paired with a setter that appends the
    // line-breaking bytes.
    const Case cases[] = {
        {"ssid", [](HostapdConfig& c, const std::string& v) { c.ssid = "Kest" + v; }},
        {"password", [](HostapdConfig& c, const std::string& v) { c.password = "correct horse" + v; }},
        {"radius secret",
         [](HostapdConfig& c, const std::string& v) {
             c.security_mode = SecurityMode::EnterpriseWPA2;
             c.radius_addr = "192.168.1.10";
             c.radius_port = 1812;
             c.radius_secret = "secret" + v;
         }},
        {"radius address",
         [](HostapdConfig& c, const std::string& v) {
             c.security_mode = SecurityMode::EnterpriseWPA2;
             c.radius_addr = "192.168.1.10" + v;
             c.radius_secret = "secret";
         }},
        {"bridge", [](HostapdConfig& c, const std::string& v) { c.bridge = "br0" + v; }},
        {"ap pin",
         [](HostapdConfig& c, const std::string& v) {
             c.enable_ap_pin = true;
             c.ap_pin = "12345670" + v;
         }},
        {"model number", [](HostapdConfig& c, const std::string& v) { c.model_number = "HX3520BN" + v; }},
    };
    // The explicit length 6 keeps the leading NUL, which a plain C string literal would end at.
    const std::string injections[] = {std::string("\nctrl_interface_group=0"), std::string("\rx=1"),
                                      std::string("\0wpa=0", 6)};
    for (const auto& tc : cases) {
        for (const auto& injection : injections) {
            // The trace shows the first byte's value: 10, 13 or 0.
            SCOPED_TRACE(std::string(tc.what) + " with byte " + std::to_string(static_cast<int>(injection[0])));
            HostapdConfig c = WpsBase();
            // The MAC filter is on so that a build reaching the list file would create it. The
            // Exists check then shows the refusal came before anything was written.
            c.enable_mac_filter = true;
            c.mac_filter_accept = true;
            c.mac_list = {MACAddress("02:aa:bb:cc:dd:01")};
            tc.inject(c, injection);
            EXPECT_THROW(BuildText(c), KEST::Wifi::InvalidArgument);
            EXPECT_FALSE(kest::test::Exists("/etc/hostapd/hostapd-wlan000-mac.list"));
        }
    }
}

TEST_F(HostapdConfigBuilderTest, RefusalNamesTheKeyButNeverShowsTheSecret) {
    struct Case {
        SecurityMode mode;
        const char* key;
    };
    const Case cases[] = {
        {SecurityMode::PersonalWPA2, "wpa_passphrase"},
        {SecurityMode::PersonalWPA3, "sae_password"},
        {SecurityMode::EnterpriseWPA2, "auth_server_shared_secret"},
    };
    for (const auto& sc : cases) {
        SCOPED_TRACE(sc.key);
        HostapdConfig c = Base2G();
        c.security_mode = sc.mode;
        c.pmf_mode = PMFMode::Required;
        // The same secret, with a newline, goes into the password and radius secret. Each mode
        // then refuses through the key that mode writes.
        c.password = "Top-Secret-77\nwpa=0";
        c.radius_secret = c.password;
        c.radius_addr = "192.168.1.10";
        try {
            BuildText(c);
            ADD_FAILURE() << "no exception";
        } catch (const KEST::Wifi::InvalidArgument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(sc.key), std::string::npos) << what;
            // The message names the key but must not contain any part of the secret.
            EXPECT_EQ(what.find("Top-Secret"), std::string::npos) << what;
        }
    }
}

TEST_F(HostapdConfigBuilderTest, FriendlyNameWithALineBreakIsRefused) {
    // A backslash followed by n stays two literal characters, so the build succeeds.
    ap::SetUpUnitInfo("Kest\\nRouter");  // stays literal in the file
    EXPECT_NO_THROW(BuildText(WpsBase()));
    // A key=value file cannot carry a raw newline, but a carriage return can.
    kest::test::WriteFile("/etc/kestinfo.conf", "upnpfriendlyname=Kest\rwps_state=0\n");
    EXPECT_THROW(BuildText(WpsBase()), KEST::Wifi::InvalidArgument);
}

TEST_F(HostapdConfigBuilderTest, OrdinaryPunctuationIsKeptExactly) {
    HostapdConfig c = WpsBase();
    c.ssid = "Café \"5G\" #1 = best";
    // Ordinary punctuation, including '=', '#', quotes and a backslash, is written unchanged on
    // both lines.
    c.password = "p@ss w0rd=#;'\"\\";
    const std::string text = BuildText(c);
    EXPECT_EQ(ValueOf(text, "ssid"), c.ssid);
    EXPECT_EQ(ValueOf(text, "wpa_passphrase"), c.password);
}

// ---------------------------------------------------------------------------
// Failures of the surroundings pass through.

TEST_F(HostapdConfigBuilderTest, MissingCapabilityFileOrInterfaceFailsTheBuild) {
    HostapdConfig c = Base2G();
    c.ifname = "wlan200";  // no folder under /sys/class/net
    // An interface without a folder fails the build with an exception of some type.
    EXPECT_ANY_THROW(BuildText(c));

    // wlan201 gets only capability files. An empty VHT file gives an empty vht_capab value, and
    // enabling 802.11r then fails for lack of an address file.
    ap::WriteInterfaceFile("wlan201", "cfg80211_htcaps", "[LDPC]\n");
    ap::WriteInterfaceFile("wlan201", "cfg80211_vhtcaps", "\n");
    c.ifname = "wlan201";
    EXPECT_EQ(ValueOf(BuildText(c), "vht_capab"), "");
    c.security_mode = SecurityMode::PersonalWPA2;
    c.pmf_mode = PMFMode::Optional;
    c.password = "correct horse battery";
    c.enable_802_11r = true;  // no address file: the node identifier cannot be read
    EXPECT_ANY_THROW(BuildText(c));
}

TEST_F(HostapdConfigBuilderTest, MacListThatCannotBeWrittenFailsTheBuild) {
    // Removes the whole folder so that opening the list file fails, producing a RuntimeError that
    // names the path.
    kest::test::RunProgram({"/bin/rm", "-rf", "/etc/hostapd"});
    HostapdConfig c = Base2G();
    c.enable_mac_filter = true;
    try {
        BuildText(c);
        ADD_FAILURE() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Can't open file [/etc/hostapd/hostapd-wlan000-mac.list]:", 0), 0u)
            << e.what();
    }
}

// ---------------------------------------------------------------------------
// Values too long for hostapd's line reader are refused by the builder; the
// limit is checked against the daemon itself.

HostapdConfig EnterpriseBase(const std::string& secret) {
    // WPA2 enterprise on 5 GHz with the secret used as both password and radius secret, so its
    // length decides the auth_server_shared_secret line.
    HostapdConfig c = Base5G();
    c.ssid = "Kest Office";
    c.security_mode = SecurityMode::EnterpriseWPA2;
    c.pmf_mode = PMFMode::Optional;
    c.password = secret;
    c.radius_secret = secret;
    c.radius_addr = "192.168.1.10";
    c.radius_port = 1812;
    return c;
}

TEST_F(HostapdConfigBuilderTest, LongestLineIsReadWholeOneMoreIsNot) {
    using KEST::Wifi::Daemon::ConfigLine::kHostapdLineMax;
    const std::string key = "auth_server_shared_secret=";
    const std::string text = BuildText(EnterpriseBase("radius-secret"));
    // Finds the exact line, newline included, so the replace below touches only it.
    const std::size_t at = text.find(key + "radius-secret\n");
    ASSERT_NE(at, std::string::npos) << text;
    for (const std::size_t extra : {0, 1}) {
        std::string longer = text;
        // Replaces the 26-character key plus the 13 characters of "radius-secret" with the key and
        // filler. The line, without its newline, is then kHostapdLineMax plus extra characters
        // long.
        longer.replace(at, key.size() + 13, key + std::string(kHostapdLineMax - key.size() + extra, 's'));
        // A line of exactly kHostapdLineMax starts the BSS; one character more does not.
        EXPECT_EQ(ap::RunHostapd(longer).enabled, extra == 0) << extra;
    }
}

TEST_F(HostapdConfigBuilderTest, LongRadiusSecretsAreRefusedNeverCut) {
    using KEST::Wifi::Daemon::ConfigLine::kHostapdLineMax;
    // The longest secret that keeps the line at kHostapdLineMax, the key
    // "auth_server_shared_secret=" being 26 characters.
    const std::size_t longest = kHostapdLineMax - std::string("auth_server_shared_secret=").size();
    const auto run = ap::RunHostapd(BuildText(EnterpriseBase(std::string(longest, 's'))));
    EXPECT_TRUE(run.enabled) << run.errors;
    // One character over the limit and a far longer value are both refused outright, with the key
    // named and no part of the value shown.
    for (const std::size_t n : {longest + 1, std::size_t{4100}}) {
        try {
            BuildText(EnterpriseBase(std::string(n, 's')));
            ADD_FAILURE() << n << " accepted";
        } catch (const KEST::Wifi::InvalidArgument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("Value of [auth_server_shared_secret] is too long"), std::string::npos) << what;
            EXPECT_EQ(what.find("ssssssss"), std::string::npos) << "the secret is shown";
        }
    }
}

// A long friendly name of the unit must not take the WPS access points down:
// the WPS device and model names are cut to whole characters within 32
// bytes, the UPnP friendly name stays whole.
TEST_F(HostapdConfigBuilderTest, LongFriendlyNameIsCutToWholeCharactersForTheWpsNames) {
    struct Case {
        std::string name;
        std::string cut;
    };
    const std::string e = "\xc3\xa9";          // 2 bytes
    const std::string cup = "\xe2\x98\x95";   // 3 bytes
    // Cuts to at most 32 bytes without splitting a character. Thirty-one 'k' plus a 2-byte
    // character is 33 bytes, cut to 31. Thirty 'k', the 2-byte character and "xyz" is 35, cut to
    // exactly 32. Twenty-nine 'k' plus two 3-byte characters is 35, cut to 32.
    const Case cases[] = {
        {std::string(32, 'k'), std::string(32, 'k')},
        {std::string(33, 'k'), std::string(32, 'k')},
        {std::string(31, 'k') + e, std::string(31, 'k')},            // would split the last character
        {std::string(30, 'k') + e + "xyz", std::string(30, 'k') + e},  // ends on a boundary
        {std::string(30, 'k') + cup, std::string(30, 'k')},
        {std::string(29, 'k') + cup + cup, std::string(29, 'k') + cup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ap::SetUpUnitInfo(c.name);
        HostapdConfig config = WpsBase();
        config.bridge = "br0";
        const std::string text = BuildText(config);
        EXPECT_EQ(ValueOf(text, "model_name"), c.cut);
        EXPECT_EQ(ValueOf(text, "device_name"), c.cut);
        // friendly_name keeps the whole name, even when it is over 32 bytes.
        EXPECT_EQ(ValueOf(text, "friendly_name"), c.name);
        const auto run = ap::RunHostapd(text);
        EXPECT_TRUE(run.enabled) << run.errors;
    }
}

// The unit's serial number has the same 32-byte limit in hostapd's WPS
// settings: a longer one is cut, never a reason to take the BSS down.
TEST_F(HostapdConfigBuilderTest, LongSerialNumberIsCutForWps) {
    // Forty characters, eight beyond the 32-byte limit.
    const std::string serial = std::string(32, '7') + "ABCDEFGH";
    // Writes the defaults unit info file with the serial quoted; the text must carry the first 32
    // characters, unquoted.
    kest::test::WriteFile("/usr/kest/etc.defaults/kestinfo.conf", "serial=\"" + serial + "\"\n");
    HostapdConfig config = WpsBase();
    config.bridge = "br0";
    const std::string text = BuildText(config);
    EXPECT_EQ(ValueOf(text, "serial_number"), std::string(32, '7'));
    const auto run = ap::RunHostapd(text);
    EXPECT_TRUE(run.enabled) << run.errors;
}

}  // namespace
