// Network handler: MAC-filter profiles, the global list and broadcast-storm
// prevention (ebtables broute rules, the block of a flooding station and the
// administrators' notification), read back from the stubs' argument logs,
// misc.json and the event log.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>

#include "handler_test_env.hpp"
#include "kestsdk/event_log_reader.hpp"
#include "kestwifi/json_util.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::handler;
using KEST::Wifi::InvalidArgument;
using KEST::Wifi::MACFilterAction;
using KEST::Wifi::MACFilterDevice;
using KEST::Wifi::MACFilterGlobal;
using KEST::Wifi::MACFilterProfile;
using KEST::Wifi::RuntimeError;
using KEST::Wifi::Daemon::JsonSerializer;
using KEST::Wifi::Daemon::MiscSetting;
using KEST::Wifi::Util::JsonUtil;
using KEST::Wifi::Util::MACAddress;
using kest::test::StubPrograms;

// misc.json holds the MAC-filter profiles and the global list; StartWith writes it before the
// handler starts so that it is loaded at startup.
constexpr const char* kMisc = "/usr/kest/etc/wifi/misc.json";
// The notifier is stubbed so its calls are recorded, and a test can make it fail.
constexpr const char* kNotify = "/usr/kest/bin/kestpvxnotify";

MiscSetting StoredMisc()
{
    return JsonSerializer::Deserialize<MiscSetting>(JsonUtil::LoadJsonFromFile(kMisc));
}

// Keeps only each event's first text, or "(null)" when it is empty; for profile events that is the
// profile name, and for a block it is the station's MAC.
std::vector<std::string> EventNames()
{
    std::vector<std::string> out;
    for (const auto& record : kest::sdk::ReadEventLog()) {
        out.push_back(record.texts[0].value_or("(null)"));
    }
    return out;
}

// Each line is one recorded ebtables invocation with all its arguments.
std::vector<std::string> Ebtables()
{
    return StubPrograms::CallLines(NetworkHandler::kEbtables);
}

class MACFilterTest : public HandlerTest {
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        StubPrograms::Install(kNotify);
    }

    void StartWith(const MiscSetting& misc)
    {
        JsonUtil::SaveJsonToFile(kMisc, JsonSerializer::Serialize(misc));
        Start();
    }

    // Each given id becomes a Deny profile named "p" plus the id, with no devices, so profile 0 is
    // "p0".
    static MiscSetting Misc(bool prevent, int limit, std::vector<int> profileIds = {})
    {
        MiscSetting misc;
        misc.context = "default";
        misc.mac_filter_global.enable_prevent_broadcast = prevent;
        misc.mac_filter_global.maximum_broadcast = limit;
        for (int id : profileIds) {
            misc.mac_filter_profiles.push_back({id, "p" + std::to_string(id), MACFilterAction::Deny, {}});
        }
        return misc;
    }

    static MACFilterProfile Profile(const std::string& name, MACFilterAction action = MACFilterAction::Deny)
    {
        // The id -7 is passed in, yet creation picks its own id, as the id tests show.
        return {-7, name, action, {{"phone", MACAddress("02:00:00:00:00:01")}}};
    }
};

// ---------------------------------------------------------------------------
// Validation

TEST_F(MACFilterTest, BroadcastLimitAndProfileFieldsAreChecked)
{
    Start();
    struct Case {
        int limit;
        bool ok;
    };
    // 50 and 1000 are the accepted bounds; 49 and 1001 fall just outside them.
    for (const Case c : {Case{49, false}, Case{50, true}, Case{1000, true}, Case{1001, false}}) {
        MACFilterGlobal global;
        global.maximum_broadcast = c.limit;
        if (c.ok) {
            EXPECT_NO_THROW(handler_->Validate(global)) << c.limit;
        } else {
            EXPECT_THROW(handler_->Validate(global), InvalidArgument) << c.limit;
        }
    }
    EXPECT_THROW(handler_->Validate(Profile("")), InvalidArgument);
    EXPECT_THROW(handler_->Validate(Profile("x", static_cast<MACFilterAction>(2))), InvalidArgument);
    // A single invalid profile makes the whole list invalid.
    EXPECT_THROW(handler_->Validate(std::vector<MACFilterProfile>{Profile("a"), Profile("")}), InvalidArgument);
    // An unknown profile id gives a RuntimeError, not an InvalidArgument.
    EXPECT_THROW(handler_->GetMACFilterProfile(9), RuntimeError);
}

// ---------------------------------------------------------------------------
// Profiles

TEST_F(MACFilterTest, NewProfilesTakeTheSmallestFreeIdInOrder)
{
    struct Case {
        std::vector<int> stored;
        int expected;
        std::vector<int> after;
    };
    // The lowest unused id is taken: {} gives 0, {0, 1, 3} gives 2 and {1, 2} gives 0, and the
    // stored list stays sorted by id.
    for (const Case& c : {Case{{}, 0, {0}}, Case{{0, 1, 3}, 2, {0, 1, 2, 3}}, Case{{1, 2}, 0, {0, 1, 2}}}) {
        StartWith(Misc(false, 100, c.stored));
        EXPECT_EQ(handler_->CreateMACFilterProfile(Profile("new"), false), c.expected);
        std::vector<int> ids;
        for (const auto& p : StoredMisc().mac_filter_profiles) ids.push_back(p.id);
        EXPECT_EQ(ids, c.after);
        // Reset so that the next StartWith starts a new handler on the new misc.json.
        handler_.reset();
    }
    const auto names = EventNames();
    // The event log is not cleared between cases, so each case's create event adds one "new"
    // entry, three in all.
    EXPECT_EQ(std::count(names.begin(), names.end(), "new"), 3);
}

TEST_F(MACFilterTest, ApplyingANewProfileToAllSetsItOnEverySetting)
{
    Start();
    // Passing true applies the new profile to the smart-connect setting and to every band setting
    // of every network.
    const int id = handler_->CreateMACFilterProfile(Profile("kids"), true);
    for (const auto& network : handler_->GetNetworks()) {
        EXPECT_EQ(network.feature_setting_sc.mac_filter.profile_id, id);
        for (const auto& s : network.feature_settings) EXPECT_EQ(s.mac_filter.profile_id, id);
    }
    const auto events = kest::sdk::ReadEventLog();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventId, 0x13C01019u);  // created
    // The second event, applying the profile to all settings, carries the profile name as its
    // first text.
    EXPECT_EQ(events[1].texts[0], "kids");       // applied to all
}

TEST_F(MACFilterTest, ModifyingAProfileLogsARenameOrAChangeAndRefusesUnknownIds)
{
    StartWith(Misc(false, 100, {0}));
    MACFilterProfile p = handler_->GetMACFilterProfile(0);
    p.name = "renamed";
    // A change of name alone logs a rename event holding the old and the new name.
    handler_->ModifyMACFilterProfile(p);
    p.devices.push_back({"tv", MACAddress("02:00:00:00:00:02")});
    // A change to the devices logs one event holding only the current name.
    handler_->ModifyMACFilterProfile(p);
    const auto events = kest::sdk::ReadEventLog();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].texts[0], "p0");  // old name, then new
    EXPECT_EQ(events[0].texts[1], "renamed");
    EXPECT_EQ(events[1].texts[0], "renamed");
    EXPECT_EQ(StoredMisc().mac_filter_profiles.at(0).devices.size(), 1u);

    // No profile has id 5, so the change is refused.
    p.id = 5;
    EXPECT_THROW(handler_->ModifyMACFilterProfile(p), InvalidArgument);
}

TEST_F(MACFilterTest, DeletingProfilesIsAllOrNothing)
{
    StartWith(Misc(false, 100, {0, 1, 2}));
    // Network 0 uses profile 1 on every setting.
    auto networks = handler_->GetNetworks();
    networks[0].feature_setting_sc.mac_filter.profile_id = 1;
    for (auto& s : networks[0].feature_settings) s.mac_filter.profile_id = 1;
    // Profile 1 must be in use before deletion so the test can check that it gets detached.
    handler_->ModifyNetworks({networks[0]});

    // An unknown id refuses the whole call: nothing detached, nothing removed.
    EXPECT_THROW(handler_->DeleteMACFilterProfiles({1, 7}), InvalidArgument);
    EXPECT_EQ(StoredMisc().mac_filter_profiles.size(), 3u);
    EXPECT_EQ(handler_->GetNetwork(0).feature_setting_sc.mac_filter.profile_id, 1);

    // Profile 1 is still in use, so every setting that uses it is reset to -1 as it is deleted.
    handler_->DeleteMACFilterProfiles({0, 1});
    const auto stored = StoredMisc().mac_filter_profiles;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, 2);
    const auto network = handler_->GetNetwork(0);
    EXPECT_EQ(network.feature_setting_sc.mac_filter.profile_id, -1);
    for (const auto& s : network.feature_settings) EXPECT_EQ(s.mac_filter.profile_id, -1);
}

// ---------------------------------------------------------------------------
// Broadcast-storm rules

const std::vector<std::string> kApply = {
    "/sbin/ebtables -t broute -N WIFI_INTERFACE_CHAIN",
    "/sbin/ebtables -t broute -N WIFI_BROADCAST_DENY",
    "/sbin/ebtables -t broute -A BROUTING -j WIFI_INTERFACE_CHAIN",
    "/sbin/ebtables -t broute -A WIFI_INTERFACE_CHAIN -d Broadcast -i wlan+ -j WIFI_BROADCAST_DENY",
};
// The jump from BROUTING is removed and both chains are flushed before -X, because ebtables will
// not delete a chain that is still referenced or still holds rules.
const std::vector<std::string> kClear = {
    "/sbin/ebtables -t broute -D BROUTING -j WIFI_INTERFACE_CHAIN",
    "/sbin/ebtables -t broute -F WIFI_BROADCAST_DENY",
    "/sbin/ebtables -t broute -F WIFI_INTERFACE_CHAIN",
    "/sbin/ebtables -t broute -X WIFI_BROADCAST_DENY",
    "/sbin/ebtables -t broute -X WIFI_INTERFACE_CHAIN",
};
// The startup command that loads the broute, netlink and limit ebtables modules.
const char* kInsmod = "/usr/kest/bin/iptablestool --insmod kestwifidaemon ebtable_broute.ko ebt_netlink.ko ebt_limit.ko";

// The rule matches frames from mac above the rate, limit per second with a burst of limit; for 300
// it reads "! --limit 300/s --limit-burst 300".
std::string StationRule(const std::string& action, const std::string& mac, int limit)
{
    const std::string l = std::to_string(limit);
    return "/sbin/ebtables -t broute " + action + " WIFI_BROADCAST_DENY -s " + mac + " ! --limit " + l +
           "/s --limit-burst " + l + " -j netlink --netlink-wireless wireless.deny.ether.host";
}

// Takes a by value and appends b, so neither argument is changed.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(MACFilterTest, StartUpWithPreventionClearsAndAppliesTheChains)
{
    StartWith(Misc(true, 120));
    EXPECT_EQ(StubPrograms::CallLines(NetworkHandler::kIptablesTool), std::vector<std::string>{kInsmod});
    // Startup clears first and then applies, so chains left over from an earlier run do not block
    // the -N commands.
    EXPECT_EQ(Ebtables(), Concat(kClear, kApply));
}

TEST_F(MACFilterTest, StartUpWithoutPreventionRunsNothing)
{
    StartWith(Misc(false, 120));
    EXPECT_TRUE(Ebtables().empty());
    // With prevention off, association events add no station rules.
    handler_->OnDeviceAssociate(MACAddress("02:00:00:00:00:01"));
    handler_->OnDeviceDeassociate(MACAddress("02:00:00:00:00:01"));
    EXPECT_TRUE(Ebtables().empty());
}

TEST_F(MACFilterTest, GlobalListChangesTouchTheChainsOnlyWhenTheyMust)
{
    StartWith(Misc(true, 120));
    StubPrograms::ClearCalls(NetworkHandler::kEbtables);
    StubPrograms::ClearCalls(NetworkHandler::kIptablesTool);

    MACFilterGlobal global = handler_->GetMACFilterGlobal();
    global.devices = {{"bad", MACAddress("02:00:00:00:00:0b")}};
    // Same limit and the rules already in place: only the list is stored and ebtables is not run.
    handler_->SetMACFilterGlobal(global);  // same limit, rules in place
    EXPECT_TRUE(Ebtables().empty());
    EXPECT_EQ(StoredMisc().mac_filter_global.devices.size(), 1u);

    global.maximum_broadcast = 200;  // rebuilt with the new limit
    // A new limit rebuilds everything, clear then apply, and loads the modules again.
    handler_->SetMACFilterGlobal(global);
    EXPECT_EQ(Ebtables(), Concat(kClear, kApply));
    EXPECT_EQ(StubPrograms::CallLines(NetworkHandler::kIptablesTool).size(), 1u);

    StubPrograms::ClearCalls(NetworkHandler::kEbtables);
    global.enable_prevent_broadcast = false;  // removed
    handler_->SetMACFilterGlobal(global);
    // Turning prevention off runs only the clear commands.
    EXPECT_EQ(Ebtables(), kClear);
    StubPrograms::ClearCalls(NetworkHandler::kEbtables);
    handler_->SetMACFilterGlobal(global);  // already off
    EXPECT_TRUE(Ebtables().empty());

    global.maximum_broadcast = 49;
    // 49 is below the lower bound; the stored limit stays at 200.
    EXPECT_THROW(handler_->SetMACFilterGlobal(global), InvalidArgument);
    EXPECT_EQ(StoredMisc().mac_filter_global.maximum_broadcast, 200);
}

TEST_F(MACFilterTest, StationRulesFollowAssociation)
{
    StartWith(Misc(true, 300));
    StubPrograms::ClearCalls(NetworkHandler::kEbtables);
    // Association adds the station's rule with -A and deassociation removes it with -D, both using
    // the stored limit of 300.
    handler_->OnDeviceAssociate(MACAddress("02:00:00:00:00:aa"));
    handler_->OnDeviceDeassociate(MACAddress("02:00:00:00:00:aa"));
    EXPECT_EQ(Ebtables(), (std::vector<std::string>{StationRule("-A", "02:00:00:00:00:aa", 300),
                                                    StationRule("-D", "02:00:00:00:00:aa", 300)}));
}

TEST_F(MACFilterTest, StationRuleArgumentsAreCheckedBeforeAnyCommand)
{
    Start();
    // An address with extra text after it, a short one, a non-hex one and an empty one are each
    // refused.
    for (const std::string mac : {"02:00:00:00:00:0a; reboot", "02:00:00:00:00", "zz:00:00:00:00:0a", ""}) {
        EXPECT_THROW(handler_->HandleBroadcastDeviceRule("-A", mac, 100), InvalidArgument) << mac;
    }
    // "-I" is refused as an action, and none of the refused calls runs ebtables.
    EXPECT_THROW(handler_->HandleBroadcastDeviceRule("-I", "02:00:00:00:00:0a", 100), InvalidArgument);
    EXPECT_TRUE(Ebtables().empty());
}

TEST_F(MACFilterTest, AFloodingStationIsBlockedOnceAndTheAdministratorsAreTold)
{
    StartWith(Misc(true, 100));
    StubPrograms::ClearCalls(NetworkHandler::kEbtables);
    const MACAddress flooder("02:00:00:00:00:ee");

    // The first block returns true, adds the station to the global list, tells the administrators,
    // removes its rate rule and logs an event with its MAC.
    EXPECT_TRUE(handler_->OnDeviceBlock(flooder));
    const auto devices = StoredMisc().mac_filter_global.devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Blocked by broadcast storm prevention");
    EXPECT_EQ(devices[0].mac_address, flooder);
    EXPECT_EQ(StubPrograms::CallLines(kNotify),
              std::vector<std::string>{std::string(kNotify) +
                                       " @administrators pvxnotify:system_event "
                                       "router_wireless:mac_filter_block_broadcast_mac 02:00:00:00:00:ee"});
    // Only the -D rule runs: the station's rate rule is removed once it is blocked.
    EXPECT_EQ(Ebtables(), std::vector<std::string>{StationRule("-D", "02:00:00:00:00:ee", 100)});
    EXPECT_EQ(EventNames(), std::vector<std::string>{"02:00:00:00:00:ee"});
    // The station is on the deny list that hostapd reads.
    EXPECT_NE(kest::test::ReadFile("/etc/hostapd/hostapd-wlan000-mac.list").find("02:00:00:00:00:ee"),
              std::string::npos);

    // Already blocked: nothing at all.
    StubPrograms::ClearCalls(NetworkHandler::kEbtables);
    // A second block of the same station returns false and runs, sends and stores nothing.
    EXPECT_FALSE(handler_->OnDeviceBlock(flooder));
    EXPECT_TRUE(Ebtables().empty());
    EXPECT_EQ(StubPrograms::CallLines(kNotify).size(), 1u);
    EXPECT_EQ(StoredMisc().mac_filter_global.devices.size(), 1u);
}

TEST_F(MACFilterTest, FailingCommandsAreLoggedAndTheOperationGoesOn)
{
    StartWith(Misc(true, 100));
    // The notifier stub answers "no service" with exit status 1.
    StubPrograms::SetAnswer(kNotify, "no service", 1);
    kest::test::SyslogCapture log;
    // The block still returns true, and the notifier's output is put into the logged error.
    EXPECT_TRUE(handler_->OnDeviceBlock(MACAddress("02:00:00:00:00:ef")));
    const auto messages = log.Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("Failed to send notify for broadcast storm block, mac: 02:00:00:00:00:ef, error: no service") !=
               std::string::npos;
    }));
    // The station is stored even though the notification failed.
    EXPECT_EQ(StoredMisc().mac_filter_global.devices.size(), 1u);
}

}  // namespace
