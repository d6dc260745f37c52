// Network handler: creating, deleting, renaming and changing networks, their
// event-log records, schedule re-evaluation and the guest password rotation
// with its notification and mails.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "handler_test_env.hpp"
#include "kestsdk/event_log_reader.hpp"
#include "kestsdk/notification_reader.hpp"
#include "kestwifi/json_util.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::handler;
using KEST::Wifi::InvalidArgument;
using KEST::Wifi::LimitExceeded;
using KEST::Wifi::NetworkCreateInput;
using KEST::Wifi::RotatePwdInput;
using KEST::Wifi::RuntimeError;
using KEST::Wifi::WPSSetting;
using KEST::Wifi::Daemon::JsonSerializer;
using KEST::Wifi::Util::JsonUtil;
using KEST::Wifi::Util::NetworkType;
using KEST::Wifi::Util::ScheduleMode;
using KEST::Wifi::Util::SecurityMode;

// The stored network list that these tests read back to see what the handler wrote; its entries
// are read in file order.
constexpr const char* kNetworkDefault = "/usr/kest/etc/wifi/network.json.default";

// Collects the "id" of each stored entry in file order, so an expected vector such as {0, 1, 3, 4}
// checks both which ids exist and the order they are stored in.
std::vector<int> StoredIds()
{
    std::vector<int> ids;
    for (const auto& v : JsonUtil::LoadJsonFromFile(kNetworkDefault)) ids.push_back(v["id"].asInt());
    return ids;
}

// Event names and their texts, as "Operation|text0|text1|...", from the ids.
std::vector<std::string> Events()
{
    // Gives the known event ids readable names; an id not in the map is printed as its decimal
    // number, so an unexpected event still shows up when lists are compared.
    static const std::map<unsigned, std::string> kNames = {
        {0x13C01001, "NetworkCreated"},  {0x13C01002, "NetworkDeleted"},   {0x13C01003, "NetworkEnabled"},
        {0x13C01004, "NetworkDisabled"}, {0x13C01005, "NetworkModified"},  {0x13C01006, "ScheduleEnabled"},
        {0x13C01007, "ScheduleDisabled"}, {0x13C01008, "ScheduleModified"}, {0x13C01009, "PwdRotateEnabled"},
        {0x13C01010, "PwdRotateDisabled"}, {0x13C01011, "PwdRotateModified"},
        {0x13C01012, "PwdModifiedByPwdRotated"}, {0x13C01027, "NetworkNameChanged"}, {0x13C01501, "GuestScheduleEnabled"},
        {0x13C01502, "GuestScheduleDisabled"}, {0x13C01503, "GuestScheduleModified"}};
    std::vector<std::string> out;
    for (const auto& record : kest::sdk::ReadEventLog()) {
        const auto it = kNames.find(record.eventId);
        std::string line = it == kNames.end() ? std::to_string(record.eventId) : it->second;
        for (const auto& text : record.texts) {
            // Empty optional texts are skipped, so a record whose texts are {"a", empty} turns
            // into "NetworkCreated|a".
            if (text) line += "|" + *text;
        }
        out.push_back(line);
    }
    return out;
}

// Every network created here uses the base "Office" and an 11-character password; the first test
// shows the first band's SSID becomes "Office_2.4G".
NetworkCreateInput Input(const std::string& name)
{
    return {name, "Office", "secret-pass"};
}

using ChangesTest = HandlerTest;

// ---------------------------------------------------------------------------
// Creating and deleting

TEST_F(ChangesTest, CreatedNetworksFillTheSmallestFreeIdUpToFive)
{
    // Start brings the handler up with only the default networks 0 and 1, so the first created
    // network gets id 2.
    Start();
    EXPECT_EQ(handler_->CreateNetwork(Input("a")), 2);
    EXPECT_EQ(handler_->CreateNetwork(Input("b")), 3);
    EXPECT_EQ(handler_->CreateNetwork(Input("c")), 4);
    // Deleting id 2 leaves a gap below the highest id; the next create must reuse 2 rather than
    // take 5.
    handler_->DeleteNetworks({2});
    EXPECT_EQ(StoredIds(), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(handler_->CreateNetwork(Input("d")), 2);
    // The refilled id lands in its sorted place in the stored file, not at the end.
    EXPECT_EQ(StoredIds(), (std::vector<int>{0, 1, 2, 3, 4}));

    const NetworkSetting created = handler_->GetNetwork(2);
    EXPECT_EQ(created.type, NetworkType::Custom);
    EXPECT_EQ(created.name, "d");
    EXPECT_EQ(created.feature_settings.at(0).ssid, "Office_2.4G");
    EXPECT_EQ(created.feature_setting_sc.security.password, "secret-pass");
    // A newly created network is not activated until ActivateNetwork is called for it.
    EXPECT_FALSE(handler_->IsActivatedNetwork(2));

    // With ids 0 to 4 all taken, a sixth network exceeds the limit, and the stored file must stay
    // byte-for-byte the same after the throw.
    const std::string before = kest::test::ReadFile(kNetworkDefault);
    EXPECT_THROW(handler_->CreateNetwork(Input("e")), LimitExceeded);
    EXPECT_EQ(kest::test::ReadFile(kNetworkDefault), before);

    // The delete event carries the name that id 2 had when it was deleted, "a", even though "d"
    // later took the same id.
    EXPECT_EQ(Events(), (std::vector<std::string>{"NetworkCreated|a", "NetworkCreated|b", "NetworkCreated|c",
                                                  "NetworkDeleted|a", "NetworkCreated|d"}));
}

TEST_F(ChangesTest, InvalidCreateInputChangesNothing)
{
    Start();
    // "short" is refused as a password and a newline is refused in the SSID base; neither call may
    // store a network or log an event.
    EXPECT_THROW(handler_->CreateNetwork({"x", "Office", "short"}), InvalidArgument);
    EXPECT_THROW(handler_->CreateNetwork({"x", "Off\nice", "secret-pass"}), InvalidArgument);
    EXPECT_EQ(StoredIds(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(Events().empty());
}

TEST_F(ChangesTest, DefaultNetworksAreRefusedBeforeAnythingIsDeleted)
{
    Start();
    handler_->CreateNetwork(Input("a"));
    handler_->CreateNetwork(Input("b"));
    // Id 1 is a default network, so the whole call is refused before anything is removed,
    // including the deletable id 3.
    EXPECT_THROW(handler_->DeleteNetworks({1, 3}), InvalidArgument);
    EXPECT_EQ(StoredIds(), (std::vector<int>{0, 1, 2, 3}));
    handler_->DeleteNetworks({3, 4});  // 4 does not exist: skipped
    EXPECT_EQ(StoredIds(), (std::vector<int>{0, 1, 2}));
}

TEST_F(ChangesTest, DeletingTheWPSNetworkClearsTheWPSNetworkAndTheActivation)
{
    Start();
    handler_->CreateNetwork(Input("a"));
    // Make network 2 the WPS network through a stored wps.json and restart.
    WPSSetting wps = JsonSerializer::Deserialize<WPSSetting>(JsonUtil::LoadJsonFromFile("/usr/kest/etc/wifi/wps.json"));
    wps.main_network.network_id = 2;
    JsonUtil::SaveJsonToFile("/usr/kest/etc/wifi/wps.json", JsonSerializer::Serialize(wps));
    handler_.reset();
    Start();
    // Network 2 is activated first so the test can check that deleting it also empties the
    // activated list.
    handler_->ActivateNetwork({2, "br-a"});
    handler_->DeleteNetworks({2});
    // Deleting the WPS network stores -1 as the WPS main network id.
    EXPECT_EQ(JsonUtil::LoadJsonFromFile("/usr/kest/etc/wifi/wps.json")["wps_main_network_id"].asInt(), -1);
    EXPECT_TRUE(handler_->GetActivatedNetworkIDs().empty());
}

// ---------------------------------------------------------------------------
// Renaming

TEST_F(ChangesTest, RenamingTouchesOnlyCustomNetworksAndAlwaysSaves)
{
    Start();
    handler_->CreateNetwork(Input("a"));
    handler_->CreateNetwork(Input("b"));
    {
        // Syslog messages are collected only while this block's capture object lives.
        kest::test::SyslogCapture log;
        // An empty rename map still logs "Unknown network id:", and the test fixes the count at
        // exactly two with four networks stored.
        handler_->ModifyNetworkNames({});
        const auto m = log.Messages();
        EXPECT_EQ(std::count_if(m.begin(), m.end(),
                                [](const std::string& s) { return s.find("Unknown network id:") != std::string::npos; }),
                  2);
    }
    // Only id 2 really changes: defaults 0 and 1 keep their names, 3 is given its current name "b"
    // so no event is logged, and 4 does not exist.
    handler_->ModifyNetworkNames({{0, "mine"}, {1, "theirs"}, {2, "renamed"}, {3, "b"}, {4, "ghost"}});
    EXPECT_EQ(handler_->GetNetwork(0).name, "Primary Network");
    EXPECT_EQ(handler_->GetNetwork(1).name, "Guest Network");
    EXPECT_EQ(handler_->GetNetwork(2).name, "renamed");
    EXPECT_EQ(JsonUtil::LoadJsonFromFile(kNetworkDefault)[2]["name"].asString(), "renamed");
    const auto events = Events();
    // The rename event carries the old name, then the new one.
    EXPECT_EQ(events.back(), "NetworkNameChanged|a|renamed");
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("NetworkNameChanged", 0) == 0; }),
              1);
}

// ---------------------------------------------------------------------------
// Modifying

TEST_F(ChangesTest, UnknownOrInvalidNetworksChangeNothing)
{
    Start();
    auto networks = handler_->GetNetworks();
    NetworkSetting ghost = networks[0];
    ghost.id = 7;  // a Custom id is not refused as such: it is looked up
    ghost.type = NetworkType::Custom;
    const std::string before = kest::test::ReadFile(kNetworkDefault);
    try {
        // The first network is valid, so the error must come from the ghost, and nothing may be
        // stored even though a valid network came before it.
        handler_->ModifyNetworks({networks[0], ghost});
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.code().value(), 2);  // 1002 on the bus
        EXPECT_EQ(std::string(e.what()).rfind("network 7 is not found, failed to update networks", 0), 0u) << e.what();
    }
    NetworkSetting bad = networks[0];
    // A newline in the password is refused as an invalid argument, not as a runtime error.
    bad.feature_setting_sc.security.password = "pass\nword";
    EXPECT_THROW(handler_->ModifyNetworks({bad}), InvalidArgument);
    EXPECT_EQ(kest::test::ReadFile(kNetworkDefault), before);
    EXPECT_TRUE(Events().empty());
}

TEST_F(ChangesTest, EventsDescribeWhatChanged)
{
    Start();
    const NetworkSetting primary = handler_->GetNetwork(0);
    const NetworkSetting guest = handler_->GetNetwork(1);
    const std::string p24 = primary.feature_settings[0].ssid;
    const std::string p5 = primary.feature_settings[1].ssid;
    const std::string psc = primary.feature_setting_sc.ssid;

    // Each case edits one field of a freshly loaded network and lists the exact events expected,
    // in their order.
    struct Case {
        const char* what;
        std::function<void(NetworkSetting&)> edit;
        bool guestNetwork;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"rename", [](NetworkSetting& n) { n.name = "Home"; }, false, {"NetworkNameChanged|Primary Network|Home"}},
        {"ssid", [](NetworkSetting& n) { n.feature_setting_sc.ssid = "New"; }, false,
         {"NetworkModified|Primary Network|SmartConnect|New"}},
        {"advanced option", [](NetworkSetting& n) { n.feature_setting_sc.advanced_option.dtim = 2; }, false,
         {"NetworkModified|Primary Network|SmartConnect|" + psc}},
        {"schedule on", [](NetworkSetting& n) { n.feature_setting_sc.schedule.enable = true; }, false,
         {"ScheduleEnabled|Primary Network|SmartConnect|" + psc}},
        {"rotation changed",
         [](NetworkSetting& n) { n.feature_setting_sc.password_rotation.notify_mails = {"a@example.com"}; }, false,
         {"PwdRotateModified|Primary Network|SmartConnect|" + psc}},
        {"smart connect off",
         [](NetworkSetting& n) {
             // Turning smart connect off and the 5GHz band on logs two events, the smart-connect
             // disable first and then the band enable.
             n.enable_smart_connect = false;
             n.feature_settings[1].enable = true;
         },
         false,
         {"NetworkDisabled|Primary Network|SmartConnect|" + psc, "NetworkEnabled|Primary Network|5GHz|" + p5}},
        {"guest schedule on every band",
         [](NetworkSetting& n) {
             // Schedules on every band of the guest network give one GuestScheduleEnabled event
             // with only the network name, not one event per band.
             n.enable_smart_connect = false;
             for (auto& s : n.feature_settings) s.schedule.enable = true;
         },
         true, {"GuestScheduleEnabled|Guest Network"}},
    };
    for (const auto& c : cases) {
        // The handler is reset and the event log and stored networks are removed before each
        // Start, so a case sees only its own events and never the edits of an earlier case.
        handler_.reset();
        std::filesystem::remove(KEST_EVENT_LOG_PATH);
        std::filesystem::remove(kNetworkDefault);
        Start();
        NetworkSetting n = handler_->GetNetwork(c.guestNetwork ? 1 : 0);
        c.edit(n);
        handler_->ModifyNetworks({n});
        EXPECT_EQ(Events(), c.events) << c.what;
        // Checks that the edit was kept; for the rename case this is the new name.
        EXPECT_EQ(handler_->GetNetwork(n.id).name, n.name) << c.what;
    }
    (void)guest;
    (void)p24;
}

// ---------------------------------------------------------------------------
// Schedules

TEST_F(ChangesTest, AnExpiredValidForPeriodSwitchesTheSettingOffAndIsStored)
{
    Start();
    NetworkSetting primary = handler_->GetNetwork(0);
    primary.feature_setting_sc.schedule.enable = true;
    // A ValidFor schedule of one hour on the primary network's smart-connect setting.
    primary.feature_setting_sc.schedule.mode = ScheduleMode::ValidFor;
    primary.feature_setting_sc.schedule.valid_for_hours = 1;
    handler_->ModifyNetworks({primary});
    // No start file: the period counts as over.
    std::filesystem::remove("/var/run/wifi-schedule-0-0");
    // UpdateSchedule re-evaluates the ValidFor schedules; with no start file the period counts as
    // over.
    handler_->UpdateSchedule(ScheduleMode::ValidFor);
    // Read from the file rather than from the handler to prove the switch-off was stored: enable
    // is false and valid_for_hours is reset to 0.
    const NetworkSetting stored = JsonSerializer::Deserialize<NetworkSetting>(JsonUtil::LoadJsonFromFile(kNetworkDefault)[0]);
    EXPECT_FALSE(stored.feature_setting_sc.schedule.enable);
    EXPECT_EQ(stored.feature_setting_sc.schedule.valid_for_hours, 0);
}

// ---------------------------------------------------------------------------
// Password rotation

class RotationTest : public HandlerTest {
protected:
    // The guest network with rotation on its smart-connect setting.
    NetworkSetting RotatingGuest(bool mails)
    {
        NetworkSetting guest = handler_->GetNetwork(1);
        auto& sc = guest.feature_setting_sc;
        sc.enable = true;
        // The SSID holds angle brackets so the rotation test can compare how the event and the
        // notification each show it.
        sc.ssid = "<b>Guest</b>";
        sc.password_rotation.enable = true;
        // With Low strength the tests expect an eight-digit numeric password.
        sc.password_rotation.strength = KEST::Wifi::Util::PasswordRotationStrength::Low;
        // Only enable_notification depends on the argument; both recipient addresses are always
        // set.
        sc.password_rotation.enable_notification = mails;
        sc.password_rotation.notify_mails = {"one@example.com", "two@example.com"};
        handler_->ModifyNetworks({guest});
        return guest;
    }
};

TEST_F(RotationTest, GuestPasswordIsReplacedStoredAndSent)
{
    Start();
    const NetworkSetting before = RotatingGuest(true);
    // The event count is taken after setup, so the setup's own change events are not counted as
    // rotation events.
    const auto eventsBefore = Events().size();
    handler_->RotatePassword({1, RF::SmartConnect});

    const NetworkSetting after = handler_->GetNetwork(1);
    const std::string password = after.feature_setting_sc.security.password;
    EXPECT_NE(password, before.feature_setting_sc.security.password);
    // Low strength gives eight characters, each a decimal digit.
    EXPECT_EQ(password.size(), 8u);
    EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](char c) { return c >= '0' && c <= '9'; }));
    EXPECT_EQ(JsonUtil::LoadJsonFromFile(kNetworkDefault)[1]["feature_setting_sc"]["security"]["password"].asString(),
              password);

    const auto events = Events();
    ASSERT_EQ(events.size(), eventsBefore + 1);  // only the rotation event, no change events
    // The event keeps the SSID exactly as stored, brackets included.
    EXPECT_EQ(events.back(), "PwdModifiedByPwdRotated|Guest Network|SmartConnect|<b>Guest</b>");

    const auto notes = kest::sdk::ReadNotifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["tag"].asString(), "GuestPasswordRotated");
    // In the notification the '<' and '>' characters are removed, so "<b>Guest</b>" becomes
    // "bGuest/b".
    EXPECT_EQ(notes[0]["values"]["%SSID%"].asString(), "bGuest/b");
    EXPECT_EQ(notes[0]["values"]["%NEW_PASSWORD%"].asString(), password);
    EXPECT_EQ(notes[0]["values"]["%IFNAME%"].asString(), "SmartConnect");
    const auto mails = kest::sdk::ReadMails();
    // One mail per address, in the order the addresses are listed.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["to"].asString(), "one@example.com");
    EXPECT_EQ(mails[1]["to"].asString(), "two@example.com");
}

TEST_F(RotationTest, WithoutNotificationOnlyTheAdministratorsAreTold)
{
    Start();
    RotatingGuest(false);
    handler_->RotatePassword({1, RF::SmartConnect});
    // One notification is still sent when enable_notification is off; only the mails are left out.
    EXPECT_EQ(kest::sdk::ReadNotifications().size(), 1u);
    EXPECT_TRUE(kest::sdk::ReadMails().empty());
}

TEST_F(RotationTest, OtherNetworksAndUnrotatedBandsChangeNothing)
{
    Start();
    // A snapshot taken before all three calls, so the test can show that none of them changes the
    // stored file.
    const std::string before = kest::test::ReadFile(kNetworkDefault);
    {
        kest::test::SyslogCapture log;
        // A non-guest network is refused with a log message rather than an exception.
        handler_->RotatePassword({0, RF::SmartConnect});
        const auto m = log.Messages();
        EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& s) {
            return s.find("Only Guest Network supports password rotation currently") != std::string::npos;
        }));
    }
    handler_->RotatePassword({1, RF::Band2_4GHz});  // rotation off on that band
    handler_->RotatePassword({1, RF::Band5GHz_2});  // no such band
    EXPECT_EQ(kest::test::ReadFile(kNetworkDefault), before);
    // None of the three refused calls sends a notification.
    EXPECT_TRUE(kest::sdk::ReadNotifications().empty());
}

}  // namespace
