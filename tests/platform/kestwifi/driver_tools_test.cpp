// Driver tools (cfg80211tool, wifitool) and the radio and WPS rules of the
// Wi-Fi helper library. The vendor tools are stubs that record their calls.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <set>

#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/helper_error.hpp"
#include "kestwifi/radio_utils.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "kestwifi/wifitool_helper.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "utils/wifi_enums.hpp"

using namespace KEST::Wifi::Util;
using KEST::Wifi::CountryCode;
using kest::test::StubPrograms;

namespace {

// Tests for the Wi-Fi helper library, with the driver tools replaced by stub scripts whose calls
// are read back through StubPrograms::CallLines. Cfg80211Helper and WifitoolHelper setters only
// queue parameter/value pairs, and Apply runs them through the tool in queue order. Queries run
// the tool at once and parse its "iface    param:value" answer. RadioUtils and WifiUtils are
// checked with in-memory tables, with fixture files written before each call, and with /proc
// mounted over or a real network link added. Each stub must be installed before any helper call
// that runs its tool.
const std::string kCfg = Cfg80211Helper::kTool;

// cfg80211tool stub answering the getters like the driver does.
void InstallCfgTool(const std::string& answers = "")
{
    // The script switches on the second argument, the parameter name. Caller-supplied cases come
    // before the catch-all, so they override it, and any other get_* query answers 0 in the
    // driver's "iface    param:value" shape.
    StubPrograms::Install(kCfg, "", 0,
                          "case \"$2\" in\n" + answers +
                              "  get_*) echo \"$1     $2:0\" ;;\n"
                              "esac\n");
}

// SetCentreFrequency2 with a width other than 80+80 queues nothing. SetMulticastTranslation's two
// flags map to 5 for (true,true), 2 for (true,false) and 0 for (false,true). SetCountry and
// SetCountryAbbr queue separate parameters.
TEST(WifiCfg80211, ApplySendsQueuedSettingsInOrderOnce)
{
    InstallCfgTool();
    Cfg80211Helper h("wlan000");
    h.SetMode(WirelessMode::IEEE802_11A_N_AC_AX, ChannelWidth::BandWidth20_40_80_160MHz)
        .SetCentreFrequency2(ChannelWidth::BandWidth20_40_80_160MHz, 42)  // not 80+80: not sent
        .SetA_MPDU(true)
        .SetDTIM(3)
        .SetMulticastTranslation(true, true)
        .SetMulticastTranslation(true, false)
        .SetMulticastTranslation(false, true)
        .SetAPIsolation(false)
        .SetCountry(CountryCode::US)
        .SetCountryAbbr(CountryCode::DE)
        .SetChannel(0);
    // Nothing has run yet, so every call recorded later comes from Apply.
    EXPECT_TRUE(StubPrograms::CallLines(kCfg).empty());  // setters only queue
    h.Apply();
    EXPECT_TRUE(h.Pending().empty());
    // The second Apply has an empty queue and adds no calls, so exactly the ten lines from the
    // first Apply are expected.
    h.Apply();  // nothing queued: nothing runs
    EXPECT_EQ(StubPrograms::CallLines(kCfg), (std::vector<std::string>{
                                                 kCfg + " wlan000 mode 11AHE160",
                                                 kCfg + " wlan000 ampdu 1",
                                                 kCfg + " wlan000 dtim_period 3",
                                                 kCfg + " wlan000 mcast_enhance 5",
                                                 kCfg + " wlan000 mcast_enhance 2",
                                                 kCfg + " wlan000 mcast_enhance 0",
                                                 kCfg + " wlan000 ap_isolation 0",
                                                 kCfg + " wlan000 country US",
                                                 kCfg + " wlan000 country_abbr DE",
                                                 kCfg + " wlan000 channel 0",
                                             }));
}

// Each boolean setter appends its parameter with "1" for true and "0" for false. A second call
// adds another entry rather than replacing the first.
TEST(WifiCfg80211, EveryBooleanSetterHasItsParameter)
{
    InstallCfgTool();
    using Setter = Cfg80211Helper& (Cfg80211Helper::*)(bool);
    const std::vector<std::pair<Setter, std::string>> table = {
        {&Cfg80211Helper::SetA_MPDU, "ampdu"},
        {&Cfg80211Helper::SetU_APSD, "uapsd"},
        {&Cfg80211Helper::SetMU_MIMO, "mu_mimo"},
        {&Cfg80211Helper::SetRegionalCompatibility, "regional_compat"},
        {&Cfg80211Helper::SetAPIsolation, "ap_isolation"},
        {&Cfg80211Helper::SetHE_DL_OFDMA, "he_dl_ofdma"},
        {&Cfg80211Helper::SetHE_UL_OFDMA, "he_ul_ofdma"},
        {&Cfg80211Helper::Set5_9GCompatibilityMode, "compat_5_9g"},
        {&Cfg80211Helper::SetExtNSSSup, "ext_nss_sup"},
        {&Cfg80211Helper::SetCoexistence, "ht2040_coext"},
        {&Cfg80211Helper::SetEnable5_9G, "enable_5_9g"},
        {&Cfg80211Helper::SetPreCACEnable, "precac"},
        {&Cfg80211Helper::SetCH144, "ch144"},
        {&Cfg80211Helper::SetEnableOLStats, "enable_ol_stats"},
    };
    for (const auto& [setter, parameter] : table) {
        // A fresh helper per row keeps Pending down to that setter's two entries.
        Cfg80211Helper h("wifi0");
        (h.*setter)(true);
        (h.*setter)(false);
        EXPECT_EQ(h.Pending(), (std::vector<std::pair<std::string, std::string>>{{parameter, "1"}, {parameter, "0"}}));
    }
}

// ModeText builds the driver's mode word from both the mode and the width. An AXG (2.4 GHz) mode
// asked for 80 MHz is capped to 40, giving "11GHE40".
TEST(WifiCfg80211, ModeWordsByModeAndWidth)
{
    struct Case {
        WirelessMode mode;
        ChannelWidth width;
        const char* text;
    };
    const Case cases[] = {
        {WirelessMode::IEEE802_11B_G_N, ChannelWidth::BandWidth20MHz, "11NGHT20"},
        {WirelessMode::IEEE802_11N, ChannelWidth::BandWidth20_40MHz, "11NGHT40"},
        {WirelessMode::IEEE802_11B_G_N_AXG, ChannelWidth::BandWidth20_40_80MHz, "11GHE40"},  // 2.4 GHz: 40 at most
        {WirelessMode::IEEE802_11N_AXG, ChannelWidth::BandWidth40MHz, "11GHE40"},
        {WirelessMode::IEEE802_11AC, ChannelWidth::BandWidth20_40_80MHz, "11ACVHT80"},
        {WirelessMode::IEEE802_11A_N_AC, ChannelWidth::BandWidth80_80MHz, "11ACVHT80_80"},
        {WirelessMode::IEEE802_11AC_AX, ChannelWidth::BandWidth20_40_80_160MHz, "11AHE160"},
        {WirelessMode::IEEE802_11A_N_AC_AX, ChannelWidth::BandWidth20MHz, "11AHE20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cfg80211Helper::ModeText(c.mode, c.width), c.text);
    }
    EXPECT_THROW(Cfg80211Helper::ModeText(WirelessMode::Error, ChannelWidth::BandWidth20MHz), HelperError);
    EXPECT_THROW(Cfg80211Helper::ModeText(WirelessMode::IEEE802_11AC, ChannelWidth::Error), HelperError);
    // An unsupported country throws when it is set, before anything is queued or applied.
    EXPECT_THROW(Cfg80211Helper("wifi0").SetCountry(CountryCode::MaxCountryCode), HelperError);
}

// Only the 80+80 width queues cfreq2. The 20 MHz call with 0 adds nothing, so one entry remains.
TEST(WifiCfg80211, CentreFrequency2OnlyFor80Plus80)
{
    Cfg80211Helper h("wlan000");
    h.SetCentreFrequency2(ChannelWidth::BandWidth80_80MHz, 155).SetCentreFrequency2(ChannelWidth::BandWidth20MHz, 0);
    EXPECT_EQ(h.Pending(), (std::vector<std::pair<std::string, std::string>>{{"cfreq2", "155"}}));
}

// The stub fails only for uapsd. Apply stops at the second queued setting and throws, and it still
// clears the queue. The tool is therefore called for ampdu and uapsd only.
TEST(WifiCfg80211, FailedSettingStopsApplyAndEmptiesTheQueue)
{
    StubPrograms::Install(kCfg, "", 0, "[ \"$2\" = uapsd ] && exit 3\nexit 0\n");
    Cfg80211Helper h("wlan000");
    h.SetA_MPDU(true).SetU_APSD(true).SetMU_MIMO(true);
    EXPECT_THROW(h.Apply(), HelperError);
    EXPECT_TRUE(h.Pending().empty());
    EXPECT_EQ(StubPrograms::CallLines(kCfg).size(), 2u);  // mu_mimo never sent
}

// Unlisted getters, such as the ones behind GetDBDCLooped and GetOLStats, get the default answer 0
// and read as false. A max_chwidth of 3 maps to the 20/40/80/160 width. Queries work on a const
// helper and run immediately rather than queueing, so the first recorded call is the DFS-domain
// query.
TEST(WifiCfg80211, QueriesParseTheDriversAnswer)
{
    InstallCfgTool(
        "  get_dfsdomain) echo \"wifi1     get_dfsdomain:2\" ;;\n"
        "  get_wr160_ready) echo \"wifi1     get_wr160_ready:1\" ;;\n"
        "  get_max_chwidth) echo \"wifi1     get_max_chwidth:3\" ;;\n");
    const Cfg80211Helper h("wifi1");
    EXPECT_EQ(h.GetDFSDomain(), 2);
    EXPECT_TRUE(h.IsWeatherRadar160Ready());
    EXPECT_FALSE(h.GetDBDCLooped());
    EXPECT_FALSE(h.GetOLStats());
    EXPECT_EQ(RadioUtils::GetMaxChannelWidth("wifi1"), ChannelWidth::BandWidth20_40_80_160MHz);
    EXPECT_EQ(StubPrograms::CallLines(kCfg).front(), kCfg + " wifi1 get_dfsdomain");
}

// Each of these answers makes the query throw: one with no colon, one with an empty value, one
// with trailing non-digits, and one with a valid value but a non-zero exit status.
TEST(WifiCfg80211, BadAnswersAndFailuresThrow)
{
    for (const char* answer : {"echo nothing", "echo 'wifi1 get_dfsdomain:'", "echo 'wifi1 get_dfsdomain:2x'",
                               "echo 'wifi1 get_dfsdomain:2'; exit 1"}) {
        StubPrograms::Install(kCfg, "", 0, std::string(answer) + "\n");
        EXPECT_THROW(Cfg80211Helper("wifi1").GetDFSDomain(), HelperError) << answer;
    }
    // A max_chwidth value with no matching ChannelWidth throws instead of being passed through.
    StubPrograms::Install(kCfg, "", 0, "echo 'wifi1 get_max_chwidth:9'\n");
    EXPECT_THROW(RadioUtils::GetMaxChannelWidth("wifi1"), HelperError);
    StubPrograms::Install(kCfg, "", 0, "exit 0\n");
    // The helper is constructed while the tool exists. Removing the tool afterwards makes only
    // Apply fail.
    Cfg80211Helper missing("wifi1");
    ::unlink(kCfg.c_str());
    EXPECT_THROW(missing.SetA_MPDU(true).Apply(), HelperError);  // the tool cannot be started
    // The constructor rejects an interface name containing a shell separator, and it rejects an
    // empty name.
    EXPECT_THROW(Cfg80211Helper("wifi1;reboot"), HelperError);
    EXPECT_THROW(Cfg80211Helper(""), HelperError);
}

// The block list is sent sorted ascending with duplicates collapsed, whether it comes from a set
// or a vector, e.g. {128,120,128} becomes "120,128". An empty list is sent as "0".
TEST(WifiTool, BlockListIsSortedCommaJoinedOrZero)
{
    const std::string tool = WifitoolHelper::kTool;
    StubPrograms::Install(tool);
    WifitoolHelper h("wlan100");
    h.Apply();  // nothing queued
    h.SetACSBlockChannelList(std::set<int>{153, 36, 112}).Apply();
    h.SetACSBlockChannelList(std::vector<int>{128, 120, 128}).Apply();
    h.SetACSBlockChannelList(std::set<int>{}).Apply();
    EXPECT_EQ(StubPrograms::CallLines(tool), (std::vector<std::string>{tool + " wlan100 block_acs_channel 36,112,153",
                                                                       tool + " wlan100 block_acs_channel 120,128",
                                                                       tool + " wlan100 block_acs_channel 0"}));
    // After the stub is switched to a failing answer, Apply throws.
    StubPrograms::SetAnswer(tool, "", 1);
    EXPECT_THROW(h.SetACSBlockChannelList(std::set<int>{36}).Apply(), HelperError);
    // A negative channel is rejected by the setter itself, before Apply.
    EXPECT_THROW(h.SetACSBlockChannelList(std::set<int>{-1}), HelperError);
}

// Only the five named bands have names. Error and the out-of-range value 5 both throw rather than
// returning a placeholder.
TEST(WifiRadioUtils, NamesAndModeClasses)
{
    EXPECT_EQ(RadioUtils::GetStrRadioName(RadioFrequency::SmartConnect), "SmartConnect");
    EXPECT_EQ(RadioUtils::GetStrRadioName(RadioFrequency::Band2_4GHz), "2.4GHz");
    EXPECT_EQ(RadioUtils::GetStrRadioName(RadioFrequency::Band5GHz), "5GHz");
    EXPECT_EQ(RadioUtils::GetStrRadioName(RadioFrequency::Band5GHz_1), "5GHz-1");
    EXPECT_EQ(RadioUtils::GetStrRadioName(RadioFrequency::Band5GHz_2), "5GHz-2");
    EXPECT_THROW(RadioUtils::GetStrRadioName(RadioFrequency::Error), HelperError);
    EXPECT_THROW(RadioUtils::GetStrRadioName(static_cast<RadioFrequency>(5)), HelperError);

    struct Case {
        WirelessMode mode;
        bool is5g;
        bool ax;
    };
    // Is5G and IsAX classify each mode independently. Error counts as neither.
    const Case cases[] = {
        {WirelessMode::IEEE802_11N, false, false},        {WirelessMode::IEEE802_11B_G_N, false, false},
        {WirelessMode::IEEE802_11N_AXG, false, true},     {WirelessMode::IEEE802_11B_G_N_AXG, false, true},
        {WirelessMode::IEEE802_11AC, true, false},        {WirelessMode::IEEE802_11A_N_AC, true, false},
        {WirelessMode::IEEE802_11AC_AX, true, true},      {WirelessMode::IEEE802_11A_N_AC_AX, true, true},
        {WirelessMode::Error, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RadioUtils::Is5G(c.mode), c.is5g) << static_cast<int>(c.mode);
        EXPECT_EQ(RadioUtils::IsAX(c.mode), c.ax) << static_cast<int>(c.mode);
    }
}

// Levels at or below -100 dBm give 0, levels at or above -50 give 100, and levels between rise 2
// percent per dB. For example, -75 gives 2*(-75+100) = 50, and -99 gives 2.
TEST(WifiRadioUtils, SignalLevelToPercent)
{
    const std::pair<int, int> cases[] = {{-120, 0}, {-100, 0}, {-99, 2}, {-75, 50}, {-51, 98}, {-50, 100}, {-20, 100}};
    for (const auto& [dbm, percent] : cases) {
        EXPECT_EQ(RadioUtils::SignalLevelToPercent(dbm), percent) << dbm;
    }
}

// With no /proc/net/wireless file, the percent is 0 rather than an error.
TEST(WifiRadioUtils, SignalPercentFromProcNetWireless)
{
    EXPECT_EQ(RadioUtils::GetSignalPercent("sta0"), 0);  // no wireless table at all
    // This test's own mount namespace: a tmpfs over /proc holds a fixture table.
    ASSERT_EQ(mount("wireless", "/proc", "tmpfs", 0, "mode=0755"), 0);
    kest::test::WriteFile("/proc/net/wireless",
                          "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
                          " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
                          " bsta0: 0000   60.  -40.  -256        0      0      0      0      0        0\n"
                          "  sta0: 0000   40.  -70.  -256        0      0      0      0      0        0\n");
    // Lines are matched on the whole interface name, so " bsta0:" does not match sta0. The level
    // column -70 converts to 2*(−70+100) = 60.
    EXPECT_EQ(RadioUtils::GetSignalPercent("sta0"), 60);  // -70 dBm; not bsta0's line
    // The level of -40 is above -50 and so is clamped to 100. An interface with no line, such as
    // sta1, gives 0.
    EXPECT_EQ(RadioUtils::GetSignalPercent("bsta0"), 100);
    EXPECT_EQ(RadioUtils::GetSignalPercent("sta1"), 0);
    umount2("/proc", MNT_DETACH);  // the real /proc again for the leak checker at exit
}

TEST(WifiUtilsWPS, PossibleOnlyForBroadcastOpenOrWPA2PersonalFamilies)
{
    // The loop runs past the enum's ends on both sides, so unknown values must be refused as well.
    // With the second argument true, no mode allows WPS. IsRadius is true exactly for values 8 and
    // up.
    for (int m = -1; m <= 11; ++m) {
        const auto mode = static_cast<SecurityMode>(m);
        const bool expected = mode == SecurityMode::Disabled || mode == SecurityMode::PersonalWPA2 ||
                              mode == SecurityMode::PersonalWPAMixed || mode == SecurityMode::PersonalWPA2_3Mixed;
        EXPECT_EQ(WifiUtils::IsWPSPossible(mode, false), expected) << m;
        EXPECT_FALSE(WifiUtils::IsWPSPossible(mode, true)) << m;
        EXPECT_EQ(WifiUtils::IsRadius(mode), m >= 8) << m;
    }
}

// A valid PIN is exactly eight digits, and the last digit must match the checksum of the first
// seven. For 1234567, weighting the digits 3,1,3,1,... gives 3+2+9+4+15+6+21 = 60, so the check
// digit is 0. For 8765432 the sum is 75, so the check digit is 5.
TEST(WifiUtilsWPS, PinChecksum)
{
    EXPECT_TRUE(WifiUtils::IsValidWPS_PIN("12345670"));
    EXPECT_TRUE(WifiUtils::IsValidWPS_PIN("00000000"));
    for (const char* bad : {"12345671", "1234567", "123456700", "1234567a", "", "12 45670"}) {
        EXPECT_FALSE(WifiUtils::IsValidWPS_PIN(bad)) << bad;
    }
    EXPECT_EQ(WifiUtils::WPSChecksum(1234567), 0);
    EXPECT_EQ(WifiUtils::WPSChecksum(8765432), 5);  // 87654325
}

// Requiring more than 95 distinct PINs out of 100 allows a few collisions but catches a constant
// or badly seeded generator.
TEST(WifiUtilsWPS, GeneratedPinsAreValidAndDiffer)
{
    std::set<std::string> pins;
    for (int i = 0; i < 100; ++i) {
        const std::string pin = WifiUtils::GenerateWPS_PIN();
        EXPECT_TRUE(WifiUtils::IsValidWPS_PIN(pin)) << pin;
        pins.insert(pin);
    }
    EXPECT_GT(pins.size(), 95u);
}

// A factory PIN that passes the checksum is used as is, and no generated-PIN file is written.
TEST(WifiUtilsWPS, DefaultAPPinComesFromTheFactoryFile)
{
    kest::test::WriteFile(SDKUtils::kDefaultInfoFile, "serial=X\nwps_pin=87654325\n");
    EXPECT_EQ(WifiUtils::GetDefaultWPS_AP_PIN(), "87654325");
    EXPECT_FALSE(kest::test::Exists(WifiUtils::kGeneratedAPPINFile));
}

// The factory PIN fails its checksum and is ignored. A generated PIN is stored in
// kGeneratedAPPINFile with mode 0600, and the next call returns that stored PIN instead of
// generating a new one.
TEST(WifiUtilsWPS, DefaultAPPinWithoutFactoryPinIsGeneratedOnceAndKeptSecret)
{
    kest::test::WriteFile(SDKUtils::kDefaultInfoFile, "serial=X\nwps_pin=12345678\n");  // bad checksum: ignored
    const std::string pin = WifiUtils::GetDefaultWPS_AP_PIN();
    EXPECT_TRUE(WifiUtils::IsValidWPS_PIN(pin));
    EXPECT_EQ(WifiUtils::GetDefaultWPS_AP_PIN(), pin);
    EXPECT_EQ(kest::test::ReadFile(WifiUtils::kGeneratedAPPINFile), pin);
    EXPECT_EQ(kest::test::FileMode(WifiUtils::kGeneratedAPPINFile), 0600u);
}

// A missing interface yields a default-constructed MACAddress rather than an error. A veth link
// named wlan000, with peer vkw9, then provides a real address to read back.
TEST(WifiUtilsDevice, BSSIDOfMissingInterfaceIsZero)
{
    EXPECT_EQ(WifiUtils::GetBSSID("wlan000"), MACAddress());
    ASSERT_EQ(kest::test::RunProgram({"ip", "link", "add", "wlan000", "address", "02:aa:bb:cc:dd:01", "type", "veth",
                                      "peer", "name", "vkw9"})
                  .exit_code,
              0);
    EXPECT_EQ(WifiUtils::GetBSSID("wlan000").ToString(), "02:aa:bb:cc:dd:01");
}

// With no switch file, Wi-Fi counts as enabled. "0" and "off" disable it, "1" and "on" enable it,
// and a trailing newline is tolerated.
TEST(WifiUtilsDevice, HardwareSwitch)
{
    EXPECT_TRUE(WifiUtils::IsHardwareEnableWiFi());  // no switch
    const std::pair<const char*, bool> cases[] = {{"0\n", false}, {"off", false}, {"1\n", true}, {"on", true}};
    for (const auto& [content, enabled] : cases) {
        kest::test::WriteFile(WifiUtils::kHardwareSwitchFile, content);
        EXPECT_EQ(WifiUtils::IsHardwareEnableWiFi(), enabled) << content;
    }
}

}  // namespace
