// Network handler: WPS. Push-button runs, the access point's PIN and the
// status against the real hostapd's control sockets; the WPS network, the
// external registrar's configuration and the checks on their inputs.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>

#include "handler_test_env.hpp"
#include "hostapd_test_env.hpp"
#include "kestsdk/event_log_reader.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::handler;
using KEST::Wifi::InvalidArgument;
using KEST::Wifi::WPS_ERConfigInput;
using KEST::Wifi::WPSInfo;
using KEST::Wifi::WPSSetting;
using KEST::Wifi::WPSStatus;
using KEST::Wifi::Daemon::JsonSerializer;
using KEST::Wifi::Util::JsonUtil;
using KEST::Wifi::Util::SecurityMode;
using KEST::Wifi::Util::WifiUtils;
using kest::test::ReadFile;

// Path of the stored WPS settings. Tests load it as JSON to check what the handler persisted:
// wps_enable, wps_ap_pin, wps_ap_pin_enable and the main network.
constexpr const char* kWPSFile = "/usr/kest/etc/wifi/wps.json";
// Path of the network defaults file. The external registrar tests delete it before each start,
// then expect it rewritten with the registrar's SSID.
constexpr const char* kNetworkDefault = "/usr/kest/etc/wifi/network.json.default";

// Matches on a substring, so a message with extra text around the phrase still counts. An empty
// message list gives false.
bool Logged(const std::vector<std::string>& messages, const std::string& text)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// Returns the status code reported for one network and band pair. If no entry matches, it returns
// -100, a value the tests never expect, so a missing entry fails the comparison instead of
// passing.
int StatusOf(const std::vector<WPSStatus>& statuses, int id, RF band)
{
    for (const auto& s : statuses) {
        // The first matching entry wins, so a duplicate entry for the same network and band is
        // never looked at.
        if (s.network_id == id && s.radio_frequency == band) return s.status;
    }
    return -100;
}

// ---------------------------------------------------------------------------
// With the real hostapd

using WPSHostapdTest = HostapdTest;

TEST_F(WPSHostapdTest, PushButtonRunsOnTheNetworkAndEndsWhenADeviceConnected)
{
    Start();
    const WPSInfo main{0, RF::SmartConnect};
    // Before any activation no hostapd interface exists, so push-button is unavailable even for
    // network 0.
    EXPECT_FALSE(handler_->IsWPS_PBCAvailable(main));  // no access point yet
    handler_->ActivateNetwork({0, "br0"});
    // Activating network 0 on the bridge brings up one access point per band. The set equality
    // also rules out any extra interface.
    ASSERT_EQ(Interfaces(), (std::set<std::string>{"wlan000", "wlan100"}));
    EXPECT_TRUE(handler_->IsWPS_PBCAvailable(main));
    EXPECT_FALSE(handler_->IsWPS_PBCAvailable({1, RF::SmartConnect}));  // guest network has no access point
    EXPECT_FALSE(handler_->IsWPS_PBCAvailable({3, RF::SmartConnect}));  // no such network

    // The code for network 0 is 1 before the push-button run and 2 once it has started.
    EXPECT_EQ(StatusOf(handler_->GetWPSStatuses(), 0, RF::SmartConnect), 1);
    handler_->SetWPS_PBC(main);
    // On SmartConnect the run starts on both bands. This is checked through hostapd's own status
    // reply, not through the handler's state.
    EXPECT_NE(Raw("/run/hostapd/wlan000", "WPS_GET_STATUS").find("PBC Status: Active"), std::string::npos);
    EXPECT_NE(Raw("/run/hostapd/wlan100", "WPS_GET_STATUS").find("PBC Status: Active"), std::string::npos);
    const auto statuses = handler_->GetWPSStatuses();
    EXPECT_EQ(StatusOf(statuses, 0, RF::SmartConnect), 2);
    // Network 1 has no access point, so it reports 4, the same code as network 0 gets when no
    // hostapd is running.
    EXPECT_EQ(StatusOf(statuses, 1, RF::Band2_4GHz), 4);  // not added
    const auto events = kest::sdk::ReadEventLog();
    ASSERT_FALSE(events.empty());
    // Only the latest event is compared, so events written during activation do not matter.
    EXPECT_EQ(events.back().eventId, 0x13C01013u);  // triggered

    // One band only: the other band's run is cancelled first.
    handler_->SetWPS_PBC({0, RF::Band5GHz});
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "WPS_GET_STATUS").find("PBC Status: Active"), std::string::npos);
    EXPECT_NE(Raw("/run/hostapd/wlan100", "WPS_GET_STATUS").find("PBC Status: Active"), std::string::npos);

    // A connection reported on one interface ends the run on every interface of the WPS network.
    handler_->TriggerWPSConnected("wlan100");
    for (const char* ifname : {"wlan000", "wlan100"}) {
        EXPECT_EQ(Raw(std::string("/run/hostapd/") + ifname, "WPS_GET_STATUS").find("PBC Status: Active"),
                  std::string::npos)
            << ifname;
    }
}

TEST_F(WPSHostapdTest, AccessPointPinIsSetRefreshedAndClearedEverywhere)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    // A valid PIN exists while the feature is off, but hostapd only receives it once enabled, so
    // get answers FAIL here.
    const std::string pin = handler_->GetWPS_AP_PIN().pin;
    ASSERT_TRUE(WifiUtils::IsValidWPS_PIN(pin));
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "WPS_AP_PIN get"), "FAIL\n");

    // Enabling pushes the same stored PIN to both bands and persists the flag.
    handler_->EnableWPS_AP_PIN(true);
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "WPS_AP_PIN get"), pin);
    EXPECT_EQ(Raw("/run/hostapd/wlan100", "WPS_AP_PIN get"), pin);
    EXPECT_TRUE(JsonUtil::LoadJsonFromFile(kWPSFile)["wps_ap_pin_enable"].asBool());

    // While enabled, a refresh makes a new PIN and pushes it to hostapd. It also writes it to the
    // file, and the two must agree.
    const auto refreshed = handler_->RefreshWPS_AP_PIN();
    EXPECT_TRUE(refreshed.enable);
    EXPECT_TRUE(WifiUtils::IsValidWPS_PIN(refreshed.pin));
    EXPECT_EQ(Raw("/run/hostapd/wlan100", "WPS_AP_PIN get"), refreshed.pin);
    EXPECT_EQ(JsonUtil::LoadJsonFromFile(kWPSFile)["wps_ap_pin"].asString(), refreshed.pin);

    // A PIN left on an access point that is no longer the WPS network's
    // (set by hand here) goes too when the PIN is switched off.
    Raw("/run/hostapd/wlan000", "WPS_AP_PIN set 12345670");
    // Moving WPS to 5 GHz leaves wlan000 outside the WPS network. Switching the PIN off must still
    // clear the PIN set by hand there.
    handler_->ModifyWPSInfo({0, RF::Band5GHz});
    handler_->EnableWPS_AP_PIN(false);
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "WPS_AP_PIN get"), "FAIL\n");
    EXPECT_EQ(Raw("/run/hostapd/wlan100", "WPS_AP_PIN get"), "FAIL\n");

    // Disabled: refreshing changes nothing.
    const auto unchanged = handler_->RefreshWPS_AP_PIN();
    // While disabled, a refresh returns the stored values unchanged.
    EXPECT_FALSE(unchanged.enable);
    EXPECT_EQ(unchanged.pin, refreshed.pin);
}

TEST_F(WPSHostapdTest, ClientPinReachesTheWPSNetworkAndBadPinsAreRefused)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    // Refused inputs: an empty PIN, wrong lengths, a letter, a space, and a newline that would
    // carry a second control command. 12345678 is refused while 12345670, which differs only in
    // its last digit, is accepted.
    for (const std::string pin : {"", "123", "12345", "12345678", "1234567a", "1234 5670", "12345670\nWPS_PBC"}) {
        EXPECT_THROW(handler_->SetWPSClientPIN(pin), InvalidArgument) << pin;
    }
    // None of the refused PINs reached hostapd, since no WPS run is active on wlan000.
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "WPS_GET_STATUS").find("Active"), std::string::npos);
    for (const std::string pin : {"1234", "12345670"}) {
        EXPECT_NO_THROW(handler_->SetWPSClientPIN(pin)) << pin;
    }
}

// ---------------------------------------------------------------------------
// Without hostapd

using WPSTest = HandlerTest;

TEST_F(WPSTest, FronthaulNamesOfAWPSNetwork)
{
    Start();
    // Names are wlan, then a band digit (0 for 2.4 GHz, 1 for 5 GHz), then the two-digit network
    // id. Network 3 on 5 GHz gives wlan103, although status calls treat network 3 as nonexistent.
    EXPECT_EQ(handler_->GetFronthaulIfNames({3, RF::Band5GHz}), std::vector<std::string>{"wlan103"});
    // The same network with SmartConnect yields no names at all.
    EXPECT_TRUE(handler_->GetFronthaulIfNames({3, RF::SmartConnect}).empty());
    // SmartConnect lists both bands, with the 2.4 GHz name first.
    EXPECT_EQ(handler_->GetFronthaulIfNames({1, RF::SmartConnect}), (std::vector<std::string>{"wlan001", "wlan101"}));
}

TEST_F(WPSTest, StatusCodesOfSettingsThatCannotRunWPS)
{
    Start();
    // The status is computed from the setting passed in, not the stored one, so this copy can be
    // edited to probe each rule.
    FeatureSetting s = handler_->GetNetwork(0).feature_setting_sc;
    EXPECT_EQ(handler_->GetWPSConnectionStatus(0, s), 4);  // no hostapd: not added
    EXPECT_EQ(handler_->GetWPSConnectionStatus(3, s), -1);  // no such network
    s.security.mode = SecurityMode::PersonalWPA3;
    // Personal WPA3 gives 7, which replaces the not-added code 4.
    EXPECT_EQ(handler_->GetWPSConnectionStatus(0, s), 7);
    s.display_ssid = false;
    // A hidden SSID gives 6, which takes precedence over the WPA3 code 7.
    EXPECT_EQ(handler_->GetWPSConnectionStatus(0, s), 6);
}

TEST_F(WPSTest, OperationsNeedWPSOnAndUnchangedValuesChangeNothing)
{
    Start();
    // The snapshot shows that reapplying the stored values writes nothing and logs no event.
    const std::string before = ReadFile(kWPSFile);
    handler_->ModifyWPSInfo({0, RF::SmartConnect});  // the stored one
    handler_->EnableWPS(true);                        // the stored value
    EXPECT_EQ(ReadFile(kWPSFile), before);
    EXPECT_TRUE(kest::sdk::ReadEventLog().empty());

    handler_->EnableWPS(false);
    EXPECT_FALSE(JsonUtil::LoadJsonFromFile(kWPSFile)["wps_enable"].asBool());
    // Turning WPS off is a real change, so exactly one event is logged.
    ASSERT_EQ(kest::sdk::ReadEventLog().size(), 1u);
    kest::test::SyslogCapture log;
    // While WPS is off, each of these three calls is skipped with the same log line, counted
    // below.
    handler_->ModifyWPSInfo({1, RF::Band2_4GHz});
    handler_->EnableWPS_AP_PIN(true);
    handler_->SetWPS_PBC({0, RF::SmartConnect});
    const auto m = log.Messages();
    EXPECT_EQ(std::count_if(m.begin(), m.end(),
                            [](const std::string& s) {
                                return s.find("wps is not enabled, so the function can't be operated, skip.") !=
                                       std::string::npos;
                            }),
              3);
    // The skipped calls left the stored network, the PIN flag and push-button availability
    // untouched.
    EXPECT_EQ(handler_->GetWPSInfo().network_id, 0);
    EXPECT_FALSE(handler_->GetWPS_AP_PIN().enable);
    EXPECT_FALSE(handler_->IsWPS_PBCAvailable({0, RF::SmartConnect}));
}

TEST_F(WPSTest, MeshMovesThe5GHzWPSBandToTheFronthaulHalf)
{
    Start();
    handler_->ModifyWPSInfo({0, RF::Band5GHz});
    // With the backhaul swapped, mesh mode moves 5 GHz to Band5GHz_2 and leaving mesh restores
    // Band5GHz. Without the swap, mesh gives Band5GHz_1.
    data_->SetBackhaulSwapped(true);
    handler_->UpdateWPSForMesh(true);
    EXPECT_EQ(handler_->GetWPSInfo().radio_frequency, RF::Band5GHz_2);
    handler_->UpdateWPSForMesh(false);
    EXPECT_EQ(handler_->GetWPSInfo().radio_frequency, RF::Band5GHz);
    data_->SetBackhaulSwapped(false);
    handler_->UpdateWPSForMesh(true);
    // The check reads the file rather than GetWPSInfo, which shows the mesh band is persisted.
    EXPECT_EQ(JsonSerializer::Deserialize<WPSSetting>(JsonUtil::LoadJsonFromFile(kWPSFile)).main_network.radio_frequency,
              RF::Band5GHz_1);
}

TEST_F(WPSTest, ExternalRegistrarConfiguresOnlyThePrimaryNetwork)
{
    struct Case {
        std::string auth;
        SecurityMode mode;
    };
    // Words other than open and WPA give WPA2 with the registrar's key.
    for (const Case& c : {Case{"WPA2", SecurityMode::PersonalWPA2}, Case{"", SecurityMode::PersonalWPA2},
                          Case{"WPA", SecurityMode::PersonalWPA}, Case{"NONE", SecurityMode::Disabled},
                          Case{"WEP", SecurityMode::PersonalWPA2}, Case{"WPA2WPA3", SecurityMode::PersonalWPA2},
                          Case{"SAE", SecurityMode::PersonalWPA2}, Case{"wpa2psk", SecurityMode::PersonalWPA2}}) {
        // Dropping the handler and the defaults file gives each case a fresh start, so no SSID
        // carries over from the case before.
        handler_.reset();
        std::filesystem::remove(kNetworkDefault);
        Start();
        // The guest network is captured first, to show the registrar changes only network 0.
        const NetworkSetting guest = handler_->GetNetwork(1);
        kest::test::SyslogCapture log;
        // wlan000 belongs to network 0. The auth word alone picks the resulting security mode
        // listed in each case.
        handler_->WPS_ERConfig({"wlan000", "Registrar", "registrar-key", c.auth});
        const NetworkSetting primary = handler_->GetNetwork(0);
        EXPECT_EQ(primary.feature_setting_sc.ssid, "Registrar") << c.auth;
        EXPECT_EQ(primary.feature_setting_sc.security.mode, c.mode) << c.auth;
        EXPECT_EQ(JsonUtil::LoadJsonFromFile(kNetworkDefault)[0]["feature_setting_sc"]["ssid"].asString(), "Registrar");
        EXPECT_EQ(handler_->GetNetwork(1).feature_setting_sc.ssid, guest.feature_setting_sc.ssid);
        const auto m = log.Messages();
        EXPECT_TRUE(Logged(m, "Received WPS ER config wlan000 Registrar")) << c.auth;
        EXPECT_FALSE(Logged(m, "registrar-key")) << c.auth;  // the key is never logged
    }
}

TEST_F(WPSTest, ExternalRegistrarInputIsCheckedBeforeAnythingChanges)
{
    Start();
    const std::string before = ReadFile(kNetworkDefault);
    // Each input must throw before anything is written, which the file comparison after the loop
    // confirms. The last input is a 33-character SSID.
    const std::vector<WPS_ERConfigInput> bad = {
        {"wlan000", "Registrar", "short", "WEP"},                 // an unknown word gets WPA2: key too short
        {"wlan000", "Registrar", "short", "WPA2"},                // key too short for WPA2
        {"wlan000", "Registrar", "key\nwith newline", "WPA2"},    // would break the configuration
        {"wlan000", "Reg\nistrar", "registrar-key", "WPA2"},      // SSID with a line break
        {"wlan000", std::string(33, 's'), "registrar-key", "WPA2"},
    };
    for (const auto& input : bad) {
        EXPECT_THROW(handler_->WPS_ERConfig(input), InvalidArgument) << input.auth << " " << input.key;
    }
    EXPECT_EQ(ReadFile(kNetworkDefault), before);
}

TEST_F(WPSTest, ExternalRegistrarChangesOnlyTheNamedBandWithoutSmartConnect)
{
    Start();
    // With SmartConnect off and every band enabled, the registrar's interface decides which band's
    // setting changes.
    NetworkSetting primary = handler_->GetNetwork(0);
    primary.enable_smart_connect = false;
    for (auto& s : primary.feature_settings) s.enable = true;
    handler_->ModifyNetworks({primary});
    // wlan100 is network 0's 5 GHz interface, so only feature_settings[1] takes the SSID and key.
    handler_->WPS_ERConfig({"wlan100", "Only5", "registrar-key", "WPA2"});
    primary = handler_->GetNetwork(0);
    EXPECT_NE(primary.feature_settings[0].ssid, "Only5");
    EXPECT_EQ(primary.feature_settings[1].ssid, "Only5");
    EXPECT_EQ(primary.feature_settings[1].security.password, "registrar-key");
}

}  // namespace

namespace {

using namespace kest::test::handler;

// Context switches and mesh changes with running access points.
using ContextHostapdTest = HostapdTest;

TEST_F(ContextHostapdTest, SwitchingContextTakesDownEveryAccessPointOfTheContextLeft)
{
    Start();
    handler_->CreateNetwork({"custom", "Office", "secret-pass"});
    // The created network gets id 2. It must be enabled before activation on br1 gives it the
    // access points wlan002 and wlan102.
    NetworkSetting custom = handler_->GetNetwork(2);
    custom.feature_setting_sc.enable = true;
    handler_->ModifyNetworks({custom});
    handler_->ActivateNetwork({0, "br0"});
    handler_->ActivateNetwork({2, "br1"});
    ASSERT_EQ(Interfaces(), (std::set<std::string>{"wlan000", "wlan100", "wlan002", "wlan102"}));

    // Network 2 does not exist in the new context: its access points still go.
    ASSERT_NO_THROW(handler_->SetContext("office"));
    // The access points of network 0 go as well, and no network stays activated.
    EXPECT_TRUE(Interfaces().empty());
    EXPECT_TRUE(handler_->GetActivatedNetworkIDs().empty());
    EXPECT_EQ(handler_->GetContext(), "office");
}

TEST_F(ContextHostapdTest, JoiningAMeshClearsTheAccessPointPin)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    handler_->EnableWPS_AP_PIN(true);
    const std::string pin = handler_->GetWPS_AP_PIN().pin;
    ASSERT_EQ(Raw("/run/hostapd/wlan000", "WPS_AP_PIN get"), pin);
    // Joining a mesh removes the PIN from hostapd on both bands, even though it was enabled.
    handler_->NotifyMeshChanged(true);
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "WPS_AP_PIN get"), "FAIL\n");
    EXPECT_EQ(Raw("/run/hostapd/wlan100", "WPS_AP_PIN get"), "FAIL\n");
}

}  // namespace
