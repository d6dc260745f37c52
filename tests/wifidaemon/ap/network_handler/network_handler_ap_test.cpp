// Network handler: activated networks become access points of a real
// hostapd (driver=none, global control socket), driver knobs go through
// cfg80211tool first, and changes reach the running access points.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstring>

#include "handler_test_env.hpp"
#include "hostapd_test_env.hpp"
#include "kestsdk/ntpd_status.h"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::handler;
using KEST::Wifi::MACFilterAction;
using KEST::Wifi::RangeOutOfBound;
using KEST::Wifi::Daemon::JsonSerializer;
using KEST::Wifi::Daemon::MiscSetting;
using KEST::Wifi::Util::HostapdCommandHelper;
using KEST::Wifi::Util::JsonUtil;
using KEST::Wifi::Util::MACAddress;
using kest::test::ReadFile;
using kest::test::StubPrograms;
using kest::test::WriteFile;

// Tests write this file and then replace the handler, so the next Start loads the edited networks
// from it.
constexpr const char* kNetworkDefault = "/usr/kest/etc/wifi/network.json.default";

// Serialises each setting in the given order into one JSON array and replaces the whole file with
// it; an empty vector writes an empty array.
void WriteNetworks(const std::vector<NetworkSetting>& networks)
{
    Json::Value array(Json::arrayValue);
    for (const auto& n : networks) array.append(JsonSerializer::Serialize(n));
    JsonUtil::SaveJsonToFile(kNetworkDefault, array);
}

// Keeps, in their original order, the lines that begin with prefix; rfind(prefix, 0) only looks at
// position 0, so "wlan000 mode" keeps "wlan000 mode 11GHE40" but not "x wlan000 mode". An empty
// prefix keeps every line.
std::vector<std::string> Filter(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return out;
}

// Driver knobs of a fresh access point, in the order they are sent.
std::vector<std::string> Knobs24(const std::string& ifname)
{
    // Eight knobs; the expected mode 11GHE40 goes with the 20/40 MHz width DualBandRadios gives
    // the 2.4 GHz radio.
    return {ifname + " mode 11GHE40", ifname + " ampdu 1",        ifname + " uapsd 1",
            ifname + " mu_mimo 1",    ifname + " regional_compat 0", ifname + " mcast_enhance 0",
            ifname + " ap_isolation 0", ifname + " ht2040_coext 1"};
}
// Eleven knobs; the default mode 11AHE80 goes with DualBandRadios' 20/40/80 MHz 5 GHz radio, and
// callers pass another mode when the width differs. The OFDMA, compat_5_9g and ext_nss_sup knobs
// appear only in this list.
std::vector<std::string> Knobs5(const std::string& ifname, const std::string& mode = "11AHE80")
{
    return {ifname + " mode " + mode,   ifname + " ampdu 1",          ifname + " uapsd 1",
            ifname + " mu_mimo 1",      ifname + " regional_compat 0", ifname + " mcast_enhance 0",
            ifname + " ap_isolation 0", ifname + " he_dl_ofdma 1",     ifname + " he_ul_ofdma 1",
            ifname + " compat_5_9g 0",  ifname + " ext_nss_sup 1"};
}

// Without a hostapd: the driver side and the job calls.
class ActivationTest : public HandlerTest {};

// Network 7 does not exist, so activation must throw before any state or driver change.
// Deactivating 0 (exists, not activated) and 7 (absent) must then send no knob and stop no lbd
// job.
TEST_F(ActivationTest, UnknownNetworkIsRefusedBeforeAnythingChanges)
{
    Start();
    EXPECT_THROW(handler_->ActivateNetwork({7, "br0"}), RangeOutOfBound);
    EXPECT_TRUE(handler_->GetActivatedNetworkIDs().empty());
    EXPECT_TRUE(Cfg80211Calls().empty());
    // Deactivating what is not activated, or does not exist, does nothing.
    handler_->DeactivateNetwork(0);
    handler_->DeactivateNetwork(7);
    EXPECT_TRUE(Cfg80211Calls().empty());
    EXPECT_TRUE(StubPrograms::Calls("/sbin/stop").empty());
}

// The capture starts before activation so it catches the failure logged while no hostapd runs.
TEST_F(ActivationTest, KnobsGoToTheDriverBeforeTheBssAndLbdFollows)
{
    Start();
    kest::test::SyslogCapture log;
    handler_->ActivateNetwork({0, "br0"});
    // The 2.4 GHz knobs come first and the 5 GHz knobs follow, so this exact vector asserts that
    // wlan000 gets all of its knobs before wlan100 gets any.
    std::vector<std::string> expected = Knobs24("wlan000");
    const auto five = Knobs5("wlan100");
    expected.insert(expected.end(), five.begin(), five.end());
    EXPECT_EQ(Cfg80211Calls(), expected);
    // No hostapd runs here: the add fails, is logged, and lbd still starts.
    EXPECT_TRUE(log.WaitFor("Failed to execute function with std exception"));
    // Exactly one stop of lbd for network 0, with the job's WIFI_ID argument.
    EXPECT_EQ(StubPrograms::CallLines("/sbin/stop"), std::vector<std::string>{"/sbin/stop lbd WIFI_ID=0"});
    // The start stub also records other jobs; Filter keeps only lbd's lines, so the count covers
    // lbd alone.
    EXPECT_EQ(Filter(StubPrograms::CallLines(kStart), "/sbin/start lbd"),
              std::vector<std::string>{"/sbin/start lbd WIFI_ID=0"});
    EXPECT_EQ(handler_->GetActivatedNetworkIDs(), std::set<int>{0});
    EXPECT_TRUE(handler_->IsActivatedNetwork(0));
    EXPECT_FALSE(handler_->IsActivatedNetwork(1));
}

TEST_F(ActivationTest, DisabledSmartConnectSettingGetsNoAccessPoint)
{
    Start();
    auto networks = handler_->GetNetworks();
    networks[1].feature_settings[0].enable = true;  // guest: per-radio on, smart connect off
    WriteNetworks(networks);
    // The old handler is destroyed first, so the new one is subscribed with fresh global data and
    // reads the edited file.
    handler_.reset();
    Start();
    // Even with the guest's per-radio 2.4 GHz setting enabled, the test expects no driver knobs
    // and no lbd start.
    handler_->ActivateNetwork({1, "br-guest"});
    EXPECT_TRUE(Cfg80211Calls().empty());
    EXPECT_TRUE(Filter(StubPrograms::CallLines(kStart), "/sbin/start lbd").empty());
}

TEST_F(ActivationTest, HardwareSwitchGatesEveryAccessPoint)
{
    // With the switch off at construction, activation still records ID 0 but nothing reaches the
    // driver.
    Start(Model::HX7840, DualBandRadios(), false, false, /*hardwareSwitch=*/false);
    handler_->ActivateNetwork({0, "br0"});
    EXPECT_EQ(handler_->GetActivatedNetworkIDs(), std::set<int>{0});
    EXPECT_TRUE(Cfg80211Calls().empty());

    // Setting the state the handler already holds must send nothing; turning it on sends the full
    // set for both interfaces, 8 + 11 = 19 calls.
    handler_->UpdateHWButton(false);  // unchanged: nothing
    EXPECT_TRUE(Cfg80211Calls().empty());
    handler_->UpdateHWButton(true);
    EXPECT_EQ(Cfg80211Calls().size(), Knobs24("wlan000").size() + Knobs5("wlan100").size());
}

// Each case starts its own handler and resets it at the end, so the next Start begins from
// nothing.
TEST_F(ActivationTest, BackhaulHalfOfA5GHzRadioNeverGetsAFronthaul)
{
    // A dual-band unit in a mesh: the 5 GHz radio shows as two halves that
    // share the wlan1NN interfaces; one half carries the backhaul.
    struct Case {
        bool swapped;
        const char* expectedMode;
    } cases[] = {{false, "11AHE80"}, {true, "11AHE40"}};
    for (const auto& c : cases) {
        // The stub's call record outlives the handler, so it is cleared per case; otherwise the
        // second case would also see the first case's calls.
        StubPrograms::ClearCalls(kest::test::radio::kCfg80211Tool);
        // wlan100's expected mode matches the width of the half the case leaves as fronthaul:
        // 20/40/80 MHz (Band5GHz_1) gives 11AHE80 when not swapped, and 20/40 MHz (Band5GHz_2)
        // gives 11AHE40 when swapped.
        Start(Model::HX7840,
              {Radio(RF::Band2_4GHz, WM::IEEE802_11B_G_N_AXG, CW::BandWidth20_40MHz, 6),
               Radio(RF::Band5GHz_1, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80MHz, 36),
               Radio(RF::Band5GHz_2, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40MHz, 149)},
              /*mesh=*/true, c.swapped);
        handler_->ActivateNetwork({0, "br0"});
        const auto calls = Filter(Cfg80211Calls(), "wlan100 mode");
        // The swapped flag is printed with a failure to show which case broke.
        EXPECT_EQ(calls, std::vector<std::string>{std::string("wlan100 mode ") + c.expectedMode}) << c.swapped;
        EXPECT_FALSE(handler_->IsFakeRadioFrequency(RF::Band2_4GHz));
        // Band5GHz_2 counts as fake only in the unswapped case.
        EXPECT_EQ(handler_->IsFakeRadioFrequency(RF::Band5GHz_2), !c.swapped);
        EXPECT_TRUE(Filter(StubPrograms::CallLines(kStart), "/sbin/start lbd").empty());  // no lbd in a mesh
        handler_.reset();
    }
}

// The 5 GHz radio asks for 160 MHz, but with the query answers set below the test expects it to
// start at 80 MHz.
TEST_F(ActivationTest, WeatherRadar160WaitsForThePreCAC)
{
    Start(Model::HX7840, {Radio(RF::Band2_4GHz, WM::IEEE802_11B_G_N_AXG, CW::BandWidth20_40MHz, 6),
                          Radio(RF::Band5GHz, WM::IEEE802_11A_N_AC_AX, CW::BandWidth20_40_80_160MHz, 0)});
    kest::test::radio::SetQueryAnswer("wifi0", "get_dfsdomain", 2);
    kest::test::radio::SetQueryAnswer("wifi0", "get_wr160_ready", 0);
    handler_->ActivateNetwork({0, "br0"});
    EXPECT_EQ(Filter(Cfg80211Calls(), "wlan100 mode"), std::vector<std::string>{"wlan100 mode 11AHE80"});
    // Only the mode sent to the driver is lowered; the stored radio setting keeps its 160 MHz
    // width.
    EXPECT_EQ(radios_->at(1).channel_width, CW::BandWidth20_40_80_160MHz);  // the setting is kept

    // Cleared so only the calls made by OnPreCACCompleted are counted.
    StubPrograms::ClearCalls(kest::test::radio::kCfg80211Tool);
    handler_->OnPreCACCompleted();  // not ready yet: nothing
    EXPECT_TRUE(Filter(Cfg80211Calls(), "wlan100").empty());

    // Once the ready query answers 1, a single mode change to 160 MHz is sent to wlan100 and
    // logged.
    kest::test::radio::SetQueryAnswer("wifi0", "get_wr160_ready", 1);
    kest::test::SyslogCapture log;
    handler_->OnPreCACCompleted();
    EXPECT_EQ(Filter(Cfg80211Calls(), "wlan100"), std::vector<std::string>{"wlan100 mode 11AHE160"});
    EXPECT_TRUE(log.WaitFor("Auto switch to 160MHz since weather radar preCACed"));
}

// Before any activation, a schedule toggle must not touch the driver.
TEST_F(ActivationTest, OnlyActivatedNetworksAreToggledBySchedule)
{
    Start();
    handler_->ToggleNetworksBySchedule(handler_->GetNetworks());
    EXPECT_TRUE(Cfg80211Calls().empty());
    handler_->ActivateNetwork({0, "br0"});
    StubPrograms::ClearCalls(kest::test::radio::kCfg80211Tool);
    handler_->ToggleNetworksBySchedule(handler_->GetNetworks());
    // One extra mode call on wlan000 means its access point was rebuilt exactly once, and no call
    // for wlan001 is expected.
    EXPECT_EQ(Filter(Cfg80211Calls(), "wlan000 mode").size(), 1u);  // rebuilt once more
    EXPECT_TRUE(Filter(Cfg80211Calls(), "wlan001").empty());
}

TEST_F(ActivationTest, BandsSwitchedOffByTheWeekGetNoAccessPointNoKnobsAndNoMacList)
{
    // Written before Start so the handler sees a synchronised clock when it reads the schedule.
    WriteFile(KEST_NTPD_STATUS_PATH, "synchronized=yes\nstratum=2\n");
    Start();
    auto networks = handler_->GetNetworks();
    networks[0].feature_setting_sc.schedule.enable = true;
    // One character per hour of the week, 7 × 24 = 168; every character is '0'.
    networks[0].feature_setting_sc.schedule.scheduler = std::string(168, '0');  // off all week
    WriteNetworks(networks);
    handler_.reset();
    Start();
    // After the restart the schedule already reports the 5 GHz band as off, the SSID map is empty
    // and every access point counts as disabled.
    ASSERT_TRUE(handler_->GetScheduleHelper().IsDisabledBySchedule(0, RF::Band5GHz));
    EXPECT_TRUE(handler_->GetSSIDMap().empty());
    EXPECT_TRUE(handler_->IsAllNetworkAPDisabled());
    // Network 0 has exactly one schedule status entry.
    EXPECT_EQ(handler_->GetScheduleStatus().at(0).size(), 1u);

    // With every band off by schedule, activation sends no knobs, a MAC filter reload writes no
    // list file, and a DTIM-only change sends nothing to the driver.
    handler_->ActivateNetwork({0, "br0"});
    EXPECT_TRUE(Cfg80211Calls().empty());
    handler_->ReloadMACFilter(handler_->GetNetwork(0).feature_settings[0], 0);
    EXPECT_FALSE(kest::test::Exists("/etc/hostapd/hostapd-wlan000-mac.list"));
    NetworkSetting dtim = handler_->GetNetwork(0);
    dtim.feature_setting_sc.advanced_option.dtim = 1;
    handler_->UpdateNetwork(handler_->GetNetwork(0), dtim);
    EXPECT_TRUE(Cfg80211Calls().empty());
}

// UpdateNetwork rejects two different networks and a changed number of per-band settings.
TEST_F(ActivationTest, UpdateChecksTheShapeOfBothLists)
{
    Start();
    NetworkSetting a = handler_->GetNetwork(0);
    NetworkSetting b = handler_->GetNetwork(1);
    EXPECT_THROW(handler_->UpdateNetwork(a, b), KEST::Wifi::RuntimeError);
    NetworkSetting shorter = a;
    shorter.feature_settings.pop_back();
    EXPECT_THROW(handler_->UpdateNetwork(a, shorter), KEST::Wifi::RuntimeError);
    // The list holds only network 0, so it does not match the stored networks and is rejected.
    EXPECT_THROW(handler_->UpdateNetworks({a}), KEST::Wifi::RuntimeError);
    // A dual-band unit outside a mesh has no Band5GHz_2 radio to return.
    EXPECT_THROW(handler_->GetRadio(RF::Band5GHz_2), KEST::Wifi::RuntimeError);
}

// Log lines are collected so a failed interface check prints them with the hostapd log.
TEST_F(HostapdTest, ActivatedNetworkBecomesABssAndDeactivationRemovesIt)
{
    Start();
    kest::test::SyslogCapture log;
    handler_->ActivateNetwork({0, "br0"});
    std::string logged;
    for (const auto& m : log.Messages()) logged += m + "\n";
    // Interfaces asks hostapd's global socket directly, so this checks what hostapd runs, not what
    // the handler believes.
    ASSERT_EQ(Interfaces(), (std::set<std::string>{"wlan000", "wlan100"})) << ReadFile("/tmp/hostapd.log") << logged;
    EXPECT_NE(Config("wlan000").find("ssid=Kestrova_456789\n"), std::string::npos) << Config("wlan000");
    EXPECT_NE(Config("wlan100").find("key_mgmt=WPA-PSK"), std::string::npos) << Config("wlan100");

    // The BSS text hostapd was given: the bridge, the SSID of the
    // smart-connect setting on both bands, the passphrase, WPS and the deny list.
    const std::string text = ReadFile(HostapdCommandHelper::ConfigPath("wlan100"));
    // Each expected line ends in "\n", so a longer value such as max_num_sta=2560 would not
    // satisfy max_num_sta=256.
    for (const char* line : {"interface=wlan100\n", "driver=none\n", "bridge=br0\n", "ssid=Kestrova_456789\n",
                             "wpa_passphrase=quillmor\n", "dtim_period=4\n", "max_num_sta=256\n",
                             "wpa_group_rekey=3600\n", "model_number=HX7840\n", "macaddr_acl=0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }

    // The guest network is off: activating it adds nothing.
    handler_->ActivateNetwork({1, "br-guest"});
    EXPECT_EQ(Interfaces(), (std::set<std::string>{"wlan000", "wlan100"}));

    // Deactivating network 0 removes both of its BSSs, while network 1 stays recorded as activated
    // even though it never got one.
    handler_->DeactivateNetwork(0);
    EXPECT_TRUE(Interfaces().empty());
    EXPECT_EQ(handler_->GetActivatedNetworkIDs(), std::set<int>{1});
}

TEST_F(HostapdTest, ActivatingAgainMovesTheAccessPointsToTheNewBridge)
{
    Start();
    // A second activation on br1 keeps the same two interfaces, and the written config now names
    // the new bridge.
    handler_->ActivateNetwork({0, "br0"});
    handler_->ActivateNetwork({0, "br1"});
    EXPECT_EQ(Interfaces(), (std::set<std::string>{"wlan000", "wlan100"}));
    EXPECT_NE(ReadFile(HostapdCommandHelper::ConfigPath("wlan000")).find("bridge=br1\n"), std::string::npos);
}

TEST_F(HostapdTest, HardwareSwitchOffRemovesAndOnRestores)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    // Switching off removes every BSS and switching on adds both back; RestartAP(false) followed
    // by RestartAP(true) must end with the same pair.
    handler_->UpdateHWButton(false);
    EXPECT_TRUE(Interfaces().empty());
    handler_->UpdateHWButton(true);
    EXPECT_EQ(Interfaces(), (std::set<std::string>{"wlan000", "wlan100"}));
    handler_->RestartAP(false);
    handler_->RestartAP(true);
    EXPECT_EQ(Interfaces(), (std::set<std::string>{"wlan000", "wlan100"}));
}

TEST_F(HostapdTest, SmallChangesGoToTheDriverAndOthersRebuildTheBss)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    const NetworkSetting before = handler_->GetNetwork(0);

    // Only the DTIM period: the running BSS stays, the driver gets the value.
    NetworkSetting dtim = before;
    // The marker is set straight on hostapd: it survives only if the BSS is not rebuilt, which
    // shows a DTIM-only change was sent to the driver alone.
    dtim.feature_setting_sc.advanced_option.dtim = 2;
    StubPrograms::ClearCalls(kest::test::radio::kCfg80211Tool);
    Raw("/run/hostapd/wlan000", "SET ssid marker");  // a rebuilt BSS would lose this
    handler_->UpdateNetwork(before, dtim);
    // Both interfaces get dtim_period, 2.4 GHz first.
    EXPECT_EQ(Cfg80211Calls(), (std::vector<std::string>{"wlan000 dtim_period 2", "wlan100 dtim_period 2"}));
    EXPECT_NE(Config("wlan000").find("ssid=marker\n"), std::string::npos);

    // A new SSID: both access points are removed and added again.
    NetworkSetting ssid = dtim;
    // A new SSID replaces the marker on both interfaces, so both BSSs were removed and added
    // again.
    ssid.feature_setting_sc.ssid = "New Name";
    handler_->UpdateNetwork(dtim, ssid);
    EXPECT_NE(Config("wlan000").find("ssid=New Name\n"), std::string::npos);
    EXPECT_NE(Config("wlan100").find("ssid=New Name\n"), std::string::npos);

    // Smart connect off with only the 5 GHz setting enabled.
    NetworkSetting split = ssid;
    // With smart connect off, only the enabled 5 GHz setting is served, under that setting's own
    // stored SSID.
    split.enable_smart_connect = false;
    split.feature_settings[1].enable = true;
    handler_->UpdateNetwork(ssid, split);
    EXPECT_EQ(Interfaces(), std::set<std::string>{"wlan100"});
    EXPECT_NE(Config("wlan100").find("ssid=Kestrova_456789_5G\n"), std::string::npos);
}

TEST_F(HostapdTest, RadioRestartRebuildsOnlyTheNamedBands)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    // Markers on both BSSs show which one a restart rebuilds.
    Raw("/run/hostapd/wlan000", "SET ssid marker0");
    Raw("/run/hostapd/wlan100", "SET ssid marker1");
    // Only the 5 GHz band is named: wlan000 keeps its marker, while wlan100 is rebuilt with the
    // stored SSID.
    handler_->Notify({RF::Band5GHz});
    EXPECT_NE(Config("wlan000").find("ssid=marker0\n"), std::string::npos);
    EXPECT_NE(Config("wlan100").find("ssid=Kestrova_456789\n"), std::string::npos);
}

TEST_F(HostapdTest, MacListsReachHostapd)
{
    // misc.json is saved before Start so the handler loads the global list and profile 3 from it.
    MiscSetting misc;
    misc.context = "default";
    misc.mac_filter_global.devices = {{"blocked", MACAddress("02:00:00:00:00:0a")}};
    misc.mac_filter_global.maximum_broadcast = 100;
    misc.mac_filter_profiles = {{3,
                                 "family",
                                 MACFilterAction::Allow,
                                 {{"phone", MACAddress("02:00:00:00:00:01")},
                                  {"blocked too", MACAddress("02:00:00:00:00:0a")}}}};
    JsonUtil::SaveJsonToFile("/usr/kest/etc/wifi/misc.json", JsonSerializer::Serialize(misc));
    Start();
    handler_->ActivateNetwork({0, "br0"});
    // No profile on the network: the global list is denied.
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "DENY_ACL SHOW"), "02:00:00:00:00:0a VLAN_ID=0\n");
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "ACCEPT_ACL SHOW"), "");

    // The network's profile changes: the list file and hostapd follow.
    FeatureSetting setting = handler_->GetNetwork(0).feature_setting_sc;
    // The copy is pointed at 2.4 GHz, so the reload touches only wlan000.
    setting.radio_frequency = RF::Band2_4GHz;
    setting.mac_filter.profile_id = 3;
    handler_->ReloadMACFilter(setting, 0);
    // The allow list holds only :01; :0a, which is both in profile 3 and on the global list, is
    // left out. hostapd then accepts :01 and its deny list is empty.
    EXPECT_EQ(ReadFile("/etc/hostapd/hostapd-wlan000-mac.list"), "#\n02:00:00:00:00:01\n");
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "ACCEPT_ACL SHOW"), "02:00:00:00:00:01 VLAN_ID=0\n");
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "DENY_ACL SHOW"), "");
    // wlan100 keeps the global deny list because its setting was not reloaded.
    EXPECT_EQ(Raw("/run/hostapd/wlan100", "DENY_ACL SHOW"), "02:00:00:00:00:0a VLAN_ID=0\n");  // untouched
}

// A stored setting hostapd cannot take keeps only its own access point down,
// with a line that says which and why; the others come up, and the file
// keeps what the user stored.
TEST_F(HostapdTest, AStoredSettingThatCannotBeServedStaysDownAlone)
{
    // Network 0 is split with an empty 2.4 GHz SSID and a valid 5 GHz setting, and network 1 uses
    // smart connect with a DTIM of 0.
    Start();
    auto networks = handler_->GetNetworks();
    networks[0].enable_smart_connect = false;
    networks[0].feature_settings[0].enable = true;
    networks[0].feature_settings[0].ssid = "";  // cannot be served
    networks[0].feature_settings[1].enable = true;
    networks[0].feature_settings[1].ssid = "Home 5G";
    networks[0].feature_settings[1].security.password = "home-pass-5";
    networks[1].feature_setting_sc.enable = true;
    networks[1].feature_setting_sc.ssid = "Visitors";
    networks[1].feature_setting_sc.security.password = "visit-pass";
    networks[1].feature_setting_sc.advanced_option.dtim = 0;  // cannot be served
    WriteNetworks(networks);
    // Snapshot of the stored bytes, compared at the end to show the handler did not rewrite the
    // file.
    const std::string bytes = ReadFile(kNetworkDefault);
    handler_.reset();
    Start();

    kest::test::SyslogCapture log;
    handler_->ActivateNetwork({0, "br0"});
    handler_->ActivateNetwork({1, "br1"});
    // Only wlan100 comes up; each refused setting is logged with its network, band and reason.
    EXPECT_EQ(Interfaces(), std::set<std::string>{"wlan100"}) << ReadFile("/tmp/hostapd.log");
    EXPECT_NE(Config("wlan100").find("ssid=Home 5G\n"), std::string::npos) << Config("wlan100");
    EXPECT_NE(ReadFile(HostapdCommandHelper::ConfigPath("wlan100")).find("wpa_passphrase=home-pass-5\n"),
              std::string::npos);
    EXPECT_TRUE(log.WaitFor("Network 0 on band Band2_4GHz is not served: invalid ssid, length: 0."));
    EXPECT_TRUE(log.WaitFor("Network 1 on band Band5GHz is not served: invalid dtim: 0"));
    EXPECT_EQ(ReadFile(kNetworkDefault), bytes);
}

// A save that fails leaves memory as the files are; the retry once the
// fault is gone stores the change and applies it to hostapd, and a restart
// finds it.
class FailedSaveTest : public HostapdTest {
protected:
    // misc.json is written first: a folder in its place fails every save.
    static void MendSaving() { Swap(); std::filesystem::remove_all("/usr/kest/etc/wifi/misc.json.blocker"); }
    // std::filesystem::rename cannot exchange two names in one step, so this goes through a
    // temporary name. Both names must exist, or rename throws. Calling it twice restores the
    // original layout.
    static void Swap()
    {
        // Exchanges misc.json and the blocker folder.
        std::filesystem::rename("/usr/kest/etc/wifi/misc.json", "/usr/kest/etc/wifi/misc.json.tmp");
        std::filesystem::rename("/usr/kest/etc/wifi/misc.json.blocker", "/usr/kest/etc/wifi/misc.json");
        std::filesystem::rename("/usr/kest/etc/wifi/misc.json.tmp", "/usr/kest/etc/wifi/misc.json.blocker");
    }
    // The child x keeps the folder non-empty before it takes misc.json's place.
    void BlockSaving() { kest::test::MakeDirs("/usr/kest/etc/wifi/misc.json.blocker/x"); Swap(); }
    // A new handler reads only what reached disk, which shows whether the change was stored.
    void Restart()
    {
        handler_.reset();
        Start();
    }
};

// Each case: start clean, block saving, the change must throw and leave memory unchanged, unblock,
// retry successfully, then confirm the change survives a restart.
TEST_F(FailedSaveTest, EverySavingSetterStoresItsChangeOnTheRetry)
{
    struct Case {
        const char* what;
        std::function<void(NetworkHandler&)> change;
        std::function<bool(NetworkHandler&)> stored;
    } cases[] = {
        {"ModifyNetworks",
         [](NetworkHandler& h) {
             auto n = h.GetNetwork(0);
             n.feature_setting_sc.ssid = "Changed";
             h.ModifyNetworks({n});
         },
         [](NetworkHandler& h) { return h.GetNetwork(0).feature_setting_sc.ssid == "Changed"; }},
        {"CreateNetwork", [](NetworkHandler& h) { h.CreateNetwork({"Office", "Office", "office-pass"}); },
         [](NetworkHandler& h) { return h.IsNetworkExisted(2); }},
        {"ModifyNetworkNames",
         [](NetworkHandler& h) {
             // The guard avoids adding a second network when network 2 is already there.
             if (!h.IsNetworkExisted(2)) h.AddNetwork(h.GenerateCustomNetwork({"Office", "Office", "office-pass"}));
             h.ModifyNetworkNames({{2, "Study"}});
         },
         [](NetworkHandler& h) { return h.IsNetworkExisted(2) && h.GetNetwork(2).name == "Study"; }},
        {"EnableWPS", [](NetworkHandler& h) { h.EnableWPS(false); },
         [](NetworkHandler& h) { return !h.IsWPSEnabled(); }},
        {"EnableWPS_AP_PIN", [](NetworkHandler& h) { h.EnableWPS_AP_PIN(true); },
         [](NetworkHandler& h) { return h.GetWPS_AP_PIN().enable; }},
        {"SetMACFilterGlobal",
         [](NetworkHandler& h) {
             auto global = h.GetMACFilterGlobal();
             global.maximum_broadcast = 420;
             h.SetMACFilterGlobal(global);
         },
         [](NetworkHandler& h) { return h.GetMACFilterGlobal().maximum_broadcast == 420; }},
        {"SetContext", [](NetworkHandler& h) { h.SetContext("bridge"); },
         [](NetworkHandler& h) { return h.GetContext() == "bridge"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Wipes the previous case's files so every case starts from the same stored state.
        std::filesystem::remove_all("/usr/kest/etc/wifi");
        kest::test::MakeDirs("/usr/kest/etc/wifi");
        Start();
        BlockSaving();
        EXPECT_ANY_THROW(c.change(*handler_));
        EXPECT_FALSE(c.stored(*handler_));  // memory is what the files hold
        MendSaving();
        c.change(*handler_);
        EXPECT_TRUE(c.stored(*handler_));
        Restart();
        EXPECT_TRUE(c.stored(*handler_));
        handler_.reset();
    }
}

TEST_F(FailedSaveTest, ABlockedDeviceIsDeniedByHostapdOnTheRetry)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    const MACAddress mac("02:00:00:00:00:42");
    BlockSaving();
    // While blocked, the block throws and the global list stays empty.
    EXPECT_ANY_THROW(handler_->OnDeviceBlock(mac));
    EXPECT_TRUE(handler_->GetMACFilterGlobal().devices.empty());
    MendSaving();
    // On the retry hostapd's deny list holds exactly this address, and after a restart it is the
    // only stored device.
    EXPECT_TRUE(handler_->OnDeviceBlock(mac));  // blocked now: the caller sends its signal
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "DENY_ACL SHOW"), "02:00:00:00:00:42 VLAN_ID=0\n");
    Restart();
    ASSERT_EQ(handler_->GetMACFilterGlobal().devices.size(), 1u);
    EXPECT_EQ(handler_->GetMACFilterGlobal().devices[0].mac_address, mac);
}

TEST_F(FailedSaveTest, AnEnabledAccessPointPinReachesHostapdOnTheRetry)
{
    Start();
    handler_->ActivateNetwork({0, "br0"});
    BlockSaving();
    EXPECT_ANY_THROW(handler_->EnableWPS_AP_PIN(true));
    MendSaving();
    handler_->EnableWPS_AP_PIN(true);
    const std::string pin = handler_->GetWPS_AP_PIN().pin;
    // The handler's PIN must equal hostapd's reply exactly, with no trailing newline.
    EXPECT_EQ(Raw("/run/hostapd/wlan000", "WPS_AP_PIN get"), pin);
}

}  // namespace
