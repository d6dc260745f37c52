#include "manager/wifi_manager.hpp"

#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "kestscheduler/sched_task.h"
#include "kestsdk/ntpd_status.h"
#include "kestwifi/helper_error.hpp"
#include "kestwifi/json_util.hpp"
#include "manager_test_env.hpp"
#include "support/syslog_capture.hpp"
#include "utils/json_serializer.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::manager;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::StubPrograms;
using kest::test::WriteFile;
using KEST::Wifi::NetworkActivateInput;
using KEST::Wifi::NetworkSetting;
using KEST::Wifi::Util::kWDSNetworkID;
using Mode = KEST::Wifi::Util::ScheduleMode;

constexpr const char* kSwitchFile = KEST::Wifi::Util::WifiUtils::kHardwareSwitchFile;

// Runs `work` on another thread and says whether it finished in time: a
// manager whose mutex stayed locked, or an operation that locks it again,
// would never finish. The limit is only reached by such a fault; it is wide
// because a loaded machine or a sanitizer build makes every call slow.
bool FinishesInTime(std::function<void()> work, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([work = std::move(work), done] {
        try {
            work();
        } catch (...) {
        }
        done->set_value();
    }).detach();
    return future.wait_for(limit) == std::future_status::ready;
}

// Whether a journal line names these files as present and those as absent.
bool FilesAt(const std::string& line, const std::vector<std::string>& present, const std::vector<std::string>& absent)
{
    const std::string files = " " + line.substr(line.find('|') + 1) + " ";
    for (const auto& f : present) {
        if (files.find(" " + f + " ") == std::string::npos) return false;
    }
    for (const auto& f : absent) {
        if (files.find(" " + f + " ") != std::string::npos) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Construction

TEST_F(ManagerTest, ConstructionWiresTheMembersInOrderAroundAFreshGlobalHostapd)
{
    kest::test::SyslogCapture syslog;
    Construct();

    // Upstart calls with the files present at each: the subjects have
    // written global.json and radio.json before the hostapd restart, the
    // handlers subscribe only after it.
    const std::vector<std::string> journal = Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].substr(0, journal[0].find(" |")), "/sbin/stop hostap-global");
    EXPECT_EQ(journal[1].substr(0, journal[1].find(" |")), "/sbin/start hostap-global");
    EXPECT_TRUE(journal[2].rfind("/sbin/start hostapd_cli ", 0) == 0) << journal[2];
    for (int i : {0, 1}) {
        EXPECT_TRUE(FilesAt(journal[i], {"global.json", "radio.json"},
                            {"network.json.default", "misc.json", "station.json", "backhaul.json"}))
            << journal[i];
    }
    EXPECT_TRUE(FilesAt(journal[2], {"network.json.default", "misc.json", "wps.json"},
                        {"station.json", "backhaul.json", "backhaul_sta.json"}))
        << journal[2];

    // Every file loaded or defaulted, in the wiring order.
    std::vector<std::string> generated;
    for (const auto& m : syslog.Messages()) {
        const auto at = m.find("Generate default config: ");
        if (at != std::string::npos) generated.push_back(m.substr(at + 25, m.find(',', at) - at - 25));
    }
    const std::string dir = "/usr/kest/etc/wifi/";
    EXPECT_EQ(generated, (std::vector<std::string>{dir + "global.json", dir + "radio.json", dir + "misc.json",
                                                   dir + "network.json.default", dir + "wps.json",
                                                   dir + "station.json", dir + "backhaul.json",
                                                   dir + "backhaul_sta.json"}));
    for (const char* file : {"global.json", "radio.json", "network.json.default", "station.json", "backhaul.json"}) {
        EXPECT_TRUE(Exists(dir + file)) << file;
    }

    // The radios were applied before the hostapd restart; the backhaul
    // access point runs on the fresh hostapd; no fronthaul access point and
    // no station is up.
    const auto calls = StubPrograms::AllCallLines();
    const auto restart = std::find(calls.begin(), calls.end(), "/sbin/stop hostap-global");
    ASSERT_NE(restart, calls.end());
    EXPECT_NE(std::find(calls.begin(), restart, "/usr/sbin/cfg80211tool wifi0 country US"), restart);
    EXPECT_EQ(HostapdInterfaces(), (std::set<std::string>{"bwlan0", "bwlan1"}));
    EXPECT_FALSE(manager_->IsAllNetworkAPDisabled());
    EXPECT_EQ(manager_->GetActivatedIDsForTopo(), std::set<int>{});
}

TEST_F(ManagerTest, ConstructionRestartsARunningGlobalHostapd)
{
    ASSERT_EQ(kest::test::RunProgram({"/sbin/start", "hostap-global"}).exit_code, 0);
    ASSERT_TRUE(kest::test::WaitUntil(HostapdRuns));
    const std::string before = ReadFile(kHostapdPid);
    Construct();
    EXPECT_TRUE(HostapdRuns());
    EXPECT_NE(ReadFile(kHostapdPid), before);
    EXPECT_EQ(JournalCalls("/sbin/stop"), std::vector<std::string>{"/sbin/stop hostap-global"});
}

TEST_F(ManagerTest, AFailedStepOfConstructionReachesTheCallerAndStopsTheWiring)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool restarted;  // the hostapd restart was reached
    };
    const Case cases[] = {
        {"syslog rule missing", [] { ::unlink(kLogRule); }, false},
        {"no upstart start", [] { ::unlink("/sbin/start"); }, true},
        {"unknown model", [] { SetModel("hx0000"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the previous case broke is mended first.
        WriteFile(kLogRule, kLogRuleText);
        ::unlink("/run/kest-test/hostap-global.fail");
        InstallUpstart();
        SetModel("hx1410bn");
        ::unlink(kJournal);
        c.arrange();
        bool thrown = false;
        try {
            WifiManager manager;
        } catch (const std::exception&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        // Nothing after the failed step: no handler file, no action job.
        EXPECT_FALSE(Exists(std::string(kWifiDir) + "/network.json.default"));
        EXPECT_TRUE(JournalCalls("/sbin/start hostapd_cli").empty());
        EXPECT_EQ(!JournalCalls("/sbin/stop hostap-global").empty(), c.restarted);
        for (const char* f : {"global.json", "radio.json", "misc.json", "wps.json"}) {
            ::unlink((std::string(kWifiDir) + "/" + f).c_str());
        }
    }
}

// A global hostapd that does not start costs the access points only: the
// manager is built and answers, the failure is logged, and the next restart
// of the networks starts hostapd and brings the access points up.
TEST_F(ManagerTest, AFailedStartOfTheGlobalHostapdIsLoggedAndRetriedAtTheNextRestart)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"global hostapd does not start", [] { WriteFile("/run/kest-test/hostap-global.fail", ""); }},
        {"start refused by upstart", [] { StubPrograms::Install("/sbin/start", "", 1, JournalSnippet()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_.reset();
        ::unlink((std::string(kWifiDir) + "/network.json.default").c_str());
        ::unlink("/run/kest-test/hostap-global.fail");
        InstallUpstart();
        c.arrange();
        {
            kest::test::SyslogCapture syslog;
            ASSERT_NO_THROW(Construct());
            EXPECT_TRUE(syslog.WaitFor("Failed to start upstart job: hostap-global"));
        }
        EXPECT_FALSE(HostapdRuns());
        EXPECT_TRUE(Exists(std::string(kWifiDir) + "/network.json.default"));  // the handlers were wired
        EXPECT_FALSE(manager_->GetNetworks().empty());
        EXPECT_NO_THROW(manager_->RestartNetworks(true));  // still failing: logged again, no throw
        EXPECT_FALSE(HostapdRuns());

        ::unlink("/run/kest-test/hostap-global.fail");
        InstallUpstart();
        manager_->RestartNetworks(true);
        EXPECT_TRUE(HostapdRuns());
        EXPECT_EQ(HostapdInterfaces(), (std::set<std::string>{"bwlan0", "bwlan1"}));
        kest::test::RunProgram({"/sbin/stop", "hostap-global"});
    }
}

// ---------------------------------------------------------------------------
// The one lock

TEST_F(ManagerTest, ConcurrentCallersTakeTurns)
{
    Construct();
    // A slow stop of the global hostapd: two restarts at once interleave
    // unless the second waits for the first.
    StubPrograms::Install("/sbin/stop", "", 0, JournalSnippet() + "sleep 0.3\n");
    StubPrograms::Install("/sbin/start", "", 0, JournalSnippet());
    ::unlink(kJournal);
    std::thread other([this] { manager_->RestartNetworks(true); });
    manager_->RestartNetworks(true);
    other.join();
    const auto calls = JournalCalls("/sbin/st");
    EXPECT_EQ(calls, (std::vector<std::string>{"/sbin/stop hostap-global", "/sbin/start hostap-global",
                                               "/sbin/stop hostap-global", "/sbin/start hostap-global"}));
}

TEST_F(ManagerTest, AnExceptionLeavesTheLockFree)
{
    Construct();
    NetworkActivateInput unknown;
    unknown.id = 4;
    unknown.bridge = "br0";
    const std::pair<const char*, std::function<void()>> failing[] = {
        {"CreateNetwork", [&] { manager_->CreateNetwork({"n", "", "short"}); }},
        {"ModifyRadios", [&] { manager_->ModifyRadios({}); }},
        {"ActivateForTopo", [&] { manager_->ActivateForTopo(unknown); }},
        {"SetContextForTopo", [&] { manager_->SetContextForTopo("../x"); }},
        {"DeleteNetworks", [&] { manager_->DeleteNetworks({0}); }},
    };
    for (const auto& [name, call] : failing) {
        SCOPED_TRACE(name);
        EXPECT_ANY_THROW(call());
        EXPECT_TRUE(FinishesInTime([&] { manager_->GetNetworks(); }));
    }
}

// Every operation once, each on its own thread with a time limit: one that
// locked the mutex again, or left it locked, would not come back.
TEST_F(ManagerTest, NoOperationLocksTwiceOrKeepsTheLock)
{
    Construct();
    WifiManager& m = *manager_;
    const KEST::Wifi::Util::MACAddress mac("02:11:22:33:44:55");
    const auto networks = m.GetNetworks();
    const auto radios = m.GetRadios();
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"GetNetworkCapabilities", [&] { m.GetNetworkCapabilities(); }},
        {"GetNetworkInterfaces", [&] { m.GetNetworkInterfaces(); }},
        {"CreateNetwork", [&] { m.CreateNetwork({"Office", "Office", "password123"}); }},
        {"ModifyNetworks", [&] { m.ModifyNetworks(m.GetNetworks()); }},
        {"ModifyNetworkNames", [&] { m.ModifyNetworkNames({{2, "Work"}}); }},
        {"DeleteNetworks", [&] { m.DeleteNetworks({2}); }},
        {"UpdateSchedule", [&] { m.UpdateSchedule(Mode::Customized); }},
        {"GetScheduleStatus", [&] { m.GetScheduleStatus(); }},
        {"RotatePassword", [&] { m.RotatePassword({1, KEST::Wifi::Util::RadioFrequency::Band2_4GHz}); }},
        {"WPS_ERConfig", [&] { m.WPS_ERConfig({}); }},
        {"GetDeviceInfos", [&] { m.GetDeviceInfos(); }},
        {"GetRadioCapabilities", [&] { m.GetRadioCapabilities(); }},
        {"GetRadioStatuses", [&] { m.GetRadioStatuses(); }},
        {"GetRadioStatusesSimple", [&] { m.GetRadioStatusesSimple(); }},
        {"GetRadioIfStatuses", [&] { m.GetRadioIfStatuses(); }},
        {"ModifyRadios", [&] { m.ModifyRadios(radios); }},
        {"GetInterfaceRadioMap", [&] { m.GetInterfaceRadioMap(); }},
        {"IsPureDualBandConversionNeeded", [&] { m.IsPureDualBandConversionNeeded(); }},
        {"GetRadioConversionInfo", [&] { m.GetRadioConversionInfo(); }},
        {"GetScanResults", [&] { m.GetScanResults(KEST::Wifi::Util::RadioFrequency::Band2_4GHz); }},
        {"GetStations", [&] { m.GetStations(); }},
        {"GetStationStatuses", [&] { m.GetStationStatuses(); }},
        {"GetStationInterfaces", [&] { m.GetStationInterfaces(); }},
        {"ModifyStation", [&] { m.ModifyStation(m.GetStations().front()); }},
        {"ReconnectAllSTA", [&] { m.ReconnectAllSTA(); }},
        {"GetBackhaul", [&] { m.GetBackhaul(); }},
        {"GetBackhaulInterfaces", [&] { m.GetBackhaulInterfaces(); }},
        {"ModifyBackhaul", [&] { m.ModifyBackhaul({}, false); }},
        {"GetBackhaulSTA", [&] { m.GetBackhaulSTA(); }},
        {"GetBackhaulSTAInterfaces", [&] { m.GetBackhaulSTAInterfaces(); }},
        {"GetBackhaulSTAStatuses", [&] { m.GetBackhaulSTAStatuses(); }},
        {"ModifyBackhaulSTA", [&] { m.ModifyBackhaulSTA({}); }},
        {"EnableScan", [&] { m.EnableScan(KEST::Wifi::Util::ScanType::Stop); }},
        {"GetWPSInfo", [&] { m.GetWPSInfo(); }},
        {"GetWPS_AP_PIN", [&] { m.GetWPS_AP_PIN(); }},
        {"RefreshWPS_AP_PIN", [&] { m.RefreshWPS_AP_PIN(); }},
        {"GetWPSStatuses", [&] { m.GetWPSStatuses(); }},
        {"IsWPSEnabled", [&] { m.IsWPSEnabled(); }},
        {"IsWPS_PBCAvailable", [&] { m.IsWPS_PBCAvailable(m.GetWPSInfo()); }},
        {"TriggerWPSConnected", [&] { m.TriggerWPSConnected("wlan000"); }},
        {"EnableWPS", [&] { m.EnableWPS(m.IsWPSEnabled()); }},
        {"EnableWPS_AP_PIN", [&] { m.EnableWPS_AP_PIN(false); }},
        {"ModifyWPSInfo", [&] { m.ModifyWPSInfo(m.GetWPSInfo()); }},
        {"SetWPS_PBC", [&] { m.SetWPS_PBC(m.GetWPSInfo()); }},
        {"SetWPSClientPIN", [&] { m.SetWPSClientPIN("12345670"); }},
        {"GetMACFilterProfiles", [&] { m.GetMACFilterProfiles(); }},
        {"CreateMACFilterProfile", [&] { m.CreateMACFilterProfile({}, false); }},
        {"ModifyMACFilterProfile", [&] { m.ModifyMACFilterProfile({}); }},
        {"DeleteMACFilterProfiles", [&] { m.DeleteMACFilterProfiles({7}); }},
        {"GetMACFilterGlobal", [&] { m.GetMACFilterGlobal(); }},
        {"SetMACFilterGlobal", [&] { m.SetMACFilterGlobal(m.GetMACFilterGlobal()); }},
        {"ModifyMeshInfo", [&] { m.ModifyMeshInfo({}); }},
        {"SwapBackhaulBand", [&] { m.SwapBackhaulBand(false); }},
        {"IsBackhaulBandSwapped", [&] { m.IsBackhaulBandSwapped(); }},
        {"SyncWifi", [&] { m.SyncWifi(m.GetCountryCodeSetting(), radios, networks, {}, {}, {}); }},
        {"IsWifiAdjustNeeded", [&] { m.IsWifiAdjustNeeded(); }},
        {"TriggerHardwareButton", [&] { m.TriggerHardwareButton(); }},
        {"RestartNetworks", [&] { m.RestartNetworks(true); }},
        {"ModifyLogLevel", [&] { m.ModifyLogLevel(KEST::Wifi::Util::LogLevel::Debug); }},
        {"GetGlobalCapability", [&] { m.GetGlobalCapability(); }},
        {"GetCountryCodeCapability", [&] { m.GetCountryCodeCapability(); }},
        {"GetRemoteCountryCodeCapability",
         [&] { m.GetRemoteCountryCodeCapability(kest::test::ap::kSerial, KEST::Wifi::Util::SupportedModel::HX7840); }},
        {"SetCountryCodeSetting", [&] { m.SetCountryCodeSetting(m.GetCountryCodeSetting()); }},
        {"GetIDsForTopo", [&] { m.GetIDsForTopo("wds"); }},
        {"GetActivatedIDsForTopo", [&] { m.GetActivatedIDsForTopo(); }},
        {"GetInterfacesForTopo", [&] { m.GetInterfacesForTopo(); }},
        {"GetContextForTopo", [&] { m.GetContextForTopo(); }},
        {"SetContextForTopo", [&] { m.SetContextForTopo("default"); }},
        {"ActivateForTopo", [&] { m.ActivateForTopo({kWDSNetworkID, "br0"}); }},
        {"DeactivateForTopo", [&] { m.DeactivateForTopo(kWDSNetworkID); }},
        {"GetNetlinkInterfaces", [&] { m.GetNetlinkInterfaces(); }},
        {"OnDeviceAssociate", [&] { m.OnDeviceAssociate(mac); }},
        {"OnDeviceDeassociate", [&] { m.OnDeviceDeassociate(mac); }},
        {"OnDeviceBlock", [&] { m.OnDeviceBlock(mac); }},
        {"OnPreCACCompleted", [&] { m.OnPreCACCompleted(); }},
    };
    WriteFile(kSwitchFile, "0\n");  // the hardware button has moved
    for (const auto& [name, call] : operations) {
        EXPECT_TRUE(FinishesInTime(call)) << name;
        EXPECT_TRUE(FinishesInTime([&] { m.IsAllNetworkAPDisabled(); })) << "after " << name;
    }
}

// Two threads driving the manager (a request thread and an event thread),
// while the network handler's delayed scheduler update comes through the
// same mutex: all finish.
TEST_F(ManagerTest, TwoThreadsAndTheDelayedUpdateNeverDeadlock)
{
    Construct();
    const KEST::Wifi::Util::MACAddress mac("02:11:22:33:44:55");
    auto requests = std::async(std::launch::async, [&] {
        for (int i = 0; i < 10; ++i) {
            manager_->ModifyNetworks(manager_->GetNetworks());
            manager_->GetInterfacesForTopo();
        }
    });
    auto events = std::async(std::launch::async, [&] {
        for (int i = 0; i < 10; ++i) {
            manager_->OnDeviceAssociate(mac);
            manager_->UpdateSchedule(Mode::Customized);
            manager_->OnDeviceDeassociate(mac);
        }
    });
    ASSERT_EQ(requests.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(events.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The network handler's delayed scheduler update comes through the manager's
// mutex. A rotation request is held inside the lock (at its lbd status query)
// while the update's wait ends: the update must wait for it, so the
// scheduler's tasks are written only after the request has returned.
TEST_F(ManagerTest, TheDelayedUpdateWaitsForARequestThatHoldsTheLock)
{
    using KEST::Wifi::Util::TimeSeam;
    const std::string tasks = KEST_SCHED_TASK_DB;
    const std::string hold = "/run/kest-test/hold-status";
    const std::string held = "/run/kest-test/status-held";

    // A first start-up stores a guest network whose password rotates, and
    // is gone (with its own delayed update) before the one under test.
    Construct();
    NetworkSetting guest;
    for (const auto& n : manager_->GetNetworks()) {
        if (n.id == 1) guest = n;
    }
    ASSERT_EQ(guest.id, 1);
    guest.feature_setting_sc.enable = true;
    guest.feature_setting_sc.password_rotation.enable = true;
    guest.feature_setting_sc.password_rotation.strength = KEST::Wifi::Util::PasswordRotationStrength::Low;
    manager_->ModifyNetworks({guest});
    manager_.reset();
    std::filesystem::remove(tasks);

    // The delayed update's 90 s end when the gate opens; every other wait
    // passes a thousand times faster. The gate opens and the hook goes on
    // every way out.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void Open()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    TimeSeam::SetSleepHook([gate](TimeSeam::Duration d) {
        if (d == std::chrono::seconds(KEST::Wifi::Daemon::ScheduleHelper::kDelayedUpdateSeconds)) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->opened.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
        } else {
            std::this_thread::sleep_for(d / 1000);
        }
    });
    const std::shared_ptr<void> restore(nullptr, [gate, hold](void*) {
        gate->Open();
        std::filesystem::remove(hold);
        TimeSeam::SetSleepHook({});
    });
    // The lbd status query stops while the hold file exists.
    StubPrograms::Install(kest::test::handler::kStatus, "", 1,
                          "if [ -e " + hold + " ]; then\n"
                          "  : > " + held + "\n"
                          "  i=0; while [ -e " + hold + " ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
                          "fi\n");

    kest::test::SyslogCapture syslog;
    Construct();
    manager_->ActivateForTopo({1, "br1"});
    ASSERT_FALSE(Exists(tasks));

    WriteFile(hold, "");
    auto request = std::async(std::launch::async, [&] {
        manager_->RotatePassword({1, KEST::Wifi::Util::RadioFrequency::SmartConnect});
    });
    // Lets the request go before its future is waited for on a way out.
    const std::shared_ptr<void> release(nullptr, [gate, hold](void*) {
        std::filesystem::remove(hold);
        gate->Open();
    });
    ASSERT_TRUE(kest::test::WaitUntil([&] { return Exists(held); }, std::chrono::seconds(20)));
    gate->Open();
    ASSERT_TRUE(syslog.WaitFor("Start to update kest schedule.", std::chrono::seconds(20)));
    // Room for an update that did not wait to write its tasks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Exists(tasks)) << "the delayed update ran while a request held the lock";

    std::filesystem::remove(hold);
    ASSERT_EQ(request.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    request.get();
    // Now the update runs, on the networks as the request left them.
    ASSERT_TRUE(kest::test::WaitUntil([&] { return Exists(tasks); }, std::chrono::seconds(20)));
    Json::Value stored;
    ASSERT_TRUE(Json::Reader().parse(ReadFile(tasks), stored));
    bool rotating = false;
    for (const auto& task : stored["tasks"]) {
        if (task["name"].asString() == "Password Rotate - ID: 1, Radio: SmartConnect") rotating = task["enabled"].asBool();
    }
    EXPECT_TRUE(rotating) << ReadFile(tasks);
}

// ---------------------------------------------------------------------------
// The backhaul follow-up, seen on the real hostapd: the hidden backhaul
// access point goes down when no fronthaul access point is enabled.

std::vector<NetworkSetting> WithAccessPoints(std::vector<NetworkSetting> networks, bool enable)
{
    for (auto& n : networks) {
        n.feature_setting_sc.enable = enable;
        for (auto& f : n.feature_settings) f.enable = enable;
    }
    return networks;
}

TEST_F(ManagerTest, BackhaulFollowsTheFronthaulOnlyAfterTheNamedOperations)
{
    Construct();
    const std::set<std::string> backhaul{"bwlan0", "bwlan1"};
    ASSERT_EQ(HostapdInterfaces(), backhaul);
    const auto networks = manager_->GetNetworks();

    // Every access point off through the mesh: no follow-up.
    manager_->SyncWifi(manager_->GetCountryCodeSetting(), manager_->GetRadios(), WithAccessPoints(networks, false),
                       {}, manager_->GetMACFilterGlobal(), manager_->GetMACFilterProfiles());
    ASSERT_TRUE(manager_->IsAllNetworkAPDisabled());
    EXPECT_EQ(HostapdInterfaces(), backhaul);
    manager_->ModifyNetworkNames({{0, "Home"}});
    manager_->TriggerHardwareButton();
    manager_->ActivateForTopo({0, "br0"});
    manager_->DeactivateForTopo(0);
    EXPECT_EQ(HostapdInterfaces(), backhaul);

    // A failed main call: no follow-up either.
    EXPECT_ANY_THROW(manager_->CreateNetwork({"x", "", ""}));
    EXPECT_ANY_THROW(manager_->DeleteNetworks({1}));
    EXPECT_EQ(HostapdInterfaces(), backhaul);

    // A named operation that succeeds: the backhaul goes down ...
    manager_->UpdateSchedule(Mode::Customized);
    EXPECT_EQ(HostapdInterfaces(), std::set<std::string>{});

    // ... and comes back once an access point is enabled again.
    manager_->ModifyNetworks(WithAccessPoints(manager_->GetNetworks(), true));
    EXPECT_EQ(HostapdInterfaces(), backhaul);
    manager_->ModifyNetworks(WithAccessPoints(manager_->GetNetworks(), false));
    EXPECT_EQ(HostapdInterfaces(), std::set<std::string>{});
    const int id = manager_->CreateNetwork({"Office", "Office", "password123"});
    EXPECT_EQ(id, 2);
    EXPECT_EQ(HostapdInterfaces(), backhaul);
    manager_->DeleteNetworks({id});
    EXPECT_EQ(HostapdInterfaces(), std::set<std::string>{});
}

// A change that is saved but whose access points cannot be started is kept,
// its follow-up runs, and the caller gets an error naming the network and
// the bands; once the cause is gone a restart brings them up.
TEST_F(ManagerTest, AChangeThatCannotReachTheAirIsSavedAndAnsweredWithAnError)
{
    Construct();
    manager_->ActivateForTopo({0, "br0"});
    ASSERT_TRUE(HostapdInterfaces().count("wlan000")) << kest::test::ReadFile("/tmp/hostapd.log");
    // hostapd's BSS texts cannot be written (read-only, even for root).
    const std::string bssDir = KEST::Wifi::Util::HostapdCommandHelper::kConfigDir;
    ASSERT_EQ(kest::test::RunProgram({"mount", "--bind", bssDir, bssDir}).exit_code, 0);
    ASSERT_EQ(kest::test::RunProgram({"mount", "-o", "remount,bind,ro", bssDir}).exit_code, 0);

    auto networks = manager_->GetNetworks();
    networks[0].feature_setting_sc.ssid = "Kest Changed";
    for (auto& f : networks[0].feature_settings) f.ssid = "Kest Changed";
    std::string message;
    try {
        manager_->ModifyNetworks(networks);
    } catch (const KEST::Wifi::RuntimeError& e) {
        message = e.what();
        EXPECT_EQ(e.code().value(), 2);
    }
    EXPECT_NE(message.find("The change is saved, but these access points could not be started: network 0 on band "
                           "Band2_4GHz ("),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("network 0 on band Band5GHz ("), std::string::npos) << message;
    EXPECT_NE(ReadFile(std::string(kWifiDir) + "/network.json.default").find("Kest Changed"), std::string::npos);
    EXPECT_EQ(manager_->GetNetworks()[0].feature_settings[0].ssid, "Kest Changed");
    EXPECT_FALSE(HostapdInterfaces().count("wlan000"));
    // The failure is told once: the next operation starts afresh.
    EXPECT_NO_THROW(manager_->ModifyNetworkNames({{0, "Home"}}));

    ASSERT_EQ(kest::test::RunProgram({"umount", bssDir}).exit_code, 0);
    EXPECT_NO_THROW(manager_->RestartNetworks(true));
    EXPECT_TRUE(HostapdInterfaces().count("wlan000"));
}

TEST_F(ManagerTest, BackhaulIsForcedDownAtStartWhenEveryAccessPointIsOff)
{
    Construct();
    manager_->ModifyNetworks(WithAccessPoints(manager_->GetNetworks(), false));
    manager_.reset();
    StopHostapd();
    Construct();
    EXPECT_TRUE(HostapdRuns());
    EXPECT_EQ(HostapdInterfaces(), std::set<std::string>{});
}

// ---------------------------------------------------------------------------
// Topology: the uplink id 101 and the networks

TEST_F(ManagerTest, UplinkIdGoesToTheStationsAndOtherIdsToTheNetworks)
{
    Construct();
    ASSERT_EQ(manager_->GetContextForTopo(), "default");
    EXPECT_EQ(manager_->GetIDsForTopo("default"), (std::set<int>{0, 1}));
    EXPECT_EQ(manager_->GetIDsForTopo("wds"), (std::set<int>{0, 1, kWDSNetworkID}));

    // Station interfaces count under 101 whatever the state.
    const auto interfaces = manager_->GetInterfacesForTopo();
    EXPECT_EQ(interfaces.at(kWDSNetworkID), (std::set<std::string>{"sta0", "sta1"}));
    EXPECT_EQ(interfaces.at(0), (std::set<std::string>{"wlan000", "wlan100"}));
    EXPECT_EQ(interfaces.size(), 6u);

    // 101 outside "wds": the stations take the bridge, but the id is not
    // reported as activated there; the networks stay as they are.
    manager_->ActivateForTopo({kWDSNetworkID, "br0"});
    EXPECT_EQ(manager_->GetActivatedIDsForTopo(), std::set<int>{});
    EXPECT_EQ(HostapdInterfaces(), (std::set<std::string>{"bwlan0", "bwlan1"}));

    manager_->SetContextForTopo("wds");
    EXPECT_EQ(manager_->GetContextForTopo(), "wds");
    // The stations kept their bridge: in "wds" they count as activated.
    EXPECT_EQ(manager_->GetActivatedIDsForTopo(), std::set<int>{kWDSNetworkID});
    manager_->ActivateForTopo({kWDSNetworkID, "br1"});
    manager_->ActivateForTopo({0, "br0"});
    EXPECT_EQ(manager_->GetActivatedIDsForTopo(), (std::set<int>{0, kWDSNetworkID}));
    EXPECT_TRUE(HostapdInterfaces().count("wlan000"));

    manager_->SetContextForTopo("wds");  // same context: stations stay
    EXPECT_TRUE(manager_->GetActivatedIDsForTopo().count(kWDSNetworkID));
    manager_->DeactivateForTopo(kWDSNetworkID);
    EXPECT_EQ(manager_->GetActivatedIDsForTopo(), std::set<int>{0});
    EXPECT_TRUE(HostapdInterfaces().count("wlan000"));  // the network stays

    manager_->ActivateForTopo({kWDSNetworkID, "br1"});
    manager_->SetContextForTopo("default");  // leaving "wds" takes the stations down
    manager_->SetContextForTopo("wds");
    EXPECT_EQ(manager_->GetActivatedIDsForTopo(), std::set<int>{});
}

TEST_F(ManagerTest, InterfaceQueriesJoinTheMembersAnswers)
{
    Construct();
    const std::map<std::string, RF> expected{
        {"wifi0", RF::Band5GHz},   {"wifi1", RF::Band2_4GHz},  {"bwlan0", RF::Band2_4GHz},
        {"bwlan1", RF::Band5GHz},  {"sta0", RF::Band2_4GHz},   {"sta1", RF::Band5GHz},
        {"wlan000", RF::Band2_4GHz}, {"wlan001", RF::Band2_4GHz}, {"wlan002", RF::Band2_4GHz},
        {"wlan003", RF::Band2_4GHz}, {"wlan004", RF::Band2_4GHz}, {"wlan100", RF::Band5GHz},
        {"wlan101", RF::Band5GHz}, {"wlan102", RF::Band5GHz},  {"wlan103", RF::Band5GHz},
        {"wlan104", RF::Band5GHz}};
    auto map = manager_->GetInterfaceRadioMap();
    // The backhaul station interfaces are the stations' own names.
    for (const auto& [band, ifname] : manager_->GetBackhaulSTAInterfaces()) {
        ASSERT_EQ(map.count(ifname), 1u) << ifname;
        EXPECT_EQ(map.at(ifname), band) << ifname;
    }
    for (const auto& [ifname, band] : expected) {
        if (ifname.rfind("sta", 0) == 0) continue;
        EXPECT_EQ(map.count(ifname), 1u) << ifname;
        if (map.count(ifname)) {
            EXPECT_EQ(map.at(ifname), band) << ifname;
        }
    }
    EXPECT_EQ(manager_->GetNetlinkInterfaces(),
              (std::set<std::string>{"wifi0", "wifi1", "wlan000", "wlan001", "wlan002", "wlan003", "wlan004",
                                     "wlan100", "wlan101", "wlan102", "wlan103", "wlan104"}));
}

// ---------------------------------------------------------------------------
// Mesh answers

TEST_F(ManagerTest, ConversionFollowsTheMeshCombination)
{
    using SM = KEST::Wifi::Util::SupportedModel;
    struct Case {
        const char* kestbios;
        std::set<SM> mesh;
        bool pure;
        bool adjust;  // IsWifiAdjustNeeded may only be true outside a mesh
    };
    const Case cases[] = {
        {"hx1410bn", {}, false, true},
        {"hx1410bn", {SM::HX1410BN, SM::HX7840}, true, false},
        {"hx1410bn", {SM::HX1410BN, SM::HX5730BQ}, false, false},
        {"hx5730bq", {SM::HX1410BN}, false, false},
    };
    std::string model;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kestbios) + " mesh of " + std::to_string(c.mesh.size()));
        if (model != c.kestbios) {
            manager_.reset();
            StopHostapd();
            for (const char* f : {"global.json", "radio.json"}) ::unlink((std::string(kWifiDir) + "/" + f).c_str());
            SetModel(c.kestbios);
            Construct();
            model = c.kestbios;
        }
        KEST::Wifi::MeshInfo info;
        info.connected_models = c.mesh;
        manager_->ModifyMeshInfo(info);
        EXPECT_EQ(manager_->IsPureDualBandConversionNeeded(), c.pure);
        if (!c.mesh.empty()) {
            EXPECT_FALSE(manager_->IsWifiAdjustNeeded());
        }
        const auto conversion = manager_->GetRadioConversionInfo();
        EXPECT_FALSE(conversion.is_backhaul_swapped);
        ASSERT_FALSE(conversion.radio_map.empty());
        for (const auto& [from, to] : conversion.radio_map) {
            const bool half = from == RF::Band5GHz_1 || from == RF::Band5GHz_2;
            EXPECT_TRUE(to == (c.pure && half ? RF::Band5GHz : from)) << static_cast<int>(from);
        }
        if (c.pure) {
            EXPECT_EQ(conversion.radio_map.count(RF::Band5GHz_1), 1u);
        }
    }
    manager_->SwapBackhaulBand(true);
    EXPECT_TRUE(manager_->IsBackhaulBandSwapped());
    EXPECT_TRUE(manager_->GetRadioConversionInfo().is_backhaul_swapped);
}

// ---------------------------------------------------------------------------
// SyncWifi: country, radios, networks; a failing step stops the rest.

TEST_F(ManagerTest, SyncWifiAppliesInOrderAndStopsAtTheFirstFailure)
{
    Construct();
    const auto country = manager_->GetCountryCodeSetting();
    KEST::Wifi::CountryCodeSetting canada = country;
    canada.country_code = KEST::Wifi::CountryCode::CA;
    KEST::Wifi::CountryCodeSetting invalid = country;
    invalid.country_code = static_cast<KEST::Wifi::CountryCode>(999);
    const auto radios = manager_->GetRadios();
    auto foreignRadios = radios;
    foreignRadios.back().radio_frequency = RF::Band5GHz_2;
    foreignRadios.front().radio_frequency = RF::Band5GHz_1;
    auto renamed = manager_->GetNetworks();
    renamed[0].feature_setting_sc.ssid = "Synced";
    for (auto& f : renamed[0].feature_settings) f.ssid = "Synced";
    auto badNetworks = renamed;
    badNetworks[0].feature_setting_sc.ssid = std::string(40, 'x');
    for (auto& f : badNetworks[0].feature_settings) f.ssid = std::string(40, 'x');

    const std::string originalSsid = manager_->GetNetworks()[0].feature_setting_sc.ssid;
    const std::string networkFile = ReadFile(std::string(kWifiDir) + "/network.json.default");

    // Country refused: nothing changes.
    EXPECT_ANY_THROW(manager_->SyncWifi(invalid, radios, renamed, {}, {}, {}));
    EXPECT_EQ(manager_->GetCountryCodeSetting().country_code, country.country_code);
    EXPECT_EQ(ReadFile(std::string(kWifiDir) + "/network.json.default"), networkFile);

    // Radios refused: the country stays applied, the networks untouched.
    EXPECT_ANY_THROW(manager_->SyncWifi(canada, foreignRadios, renamed, {}, {}, {}));
    EXPECT_EQ(manager_->GetCountryCodeSetting().country_code, KEST::Wifi::CountryCode::CA);
    EXPECT_EQ(ReadFile(std::string(kWifiDir) + "/network.json.default"), networkFile);

    // Networks refused: country and radios stay applied.
    EXPECT_ANY_THROW(manager_->SyncWifi(country, radios, badNetworks, {}, {}, {}));
    EXPECT_EQ(manager_->GetCountryCodeSetting().country_code, country.country_code);
    EXPECT_EQ(manager_->GetNetworks()[0].feature_setting_sc.ssid, originalSsid);

    // All good.
    manager_->SyncWifi(canada, radios, renamed, {}, manager_->GetMACFilterGlobal(), manager_->GetMACFilterProfiles());
    EXPECT_EQ(manager_->GetCountryCodeSetting().country_code, KEST::Wifi::CountryCode::CA);
    EXPECT_EQ(manager_->GetNetworks()[0].feature_setting_sc.ssid, "Synced");
}

// ---------------------------------------------------------------------------
// The hardware Wi-Fi switch

TEST_F(ManagerTest, HardwareButtonFollowsTheSwitchAndTheBootEnvironment)
{
    Construct();
    manager_->ActivateForTopo({0, "br0"});
    ASSERT_TRUE(HostapdInterfaces().count("wlan000"));
    kest::test::SyslogCapture syslog;
    struct Row {
        const char* switchState;  // content of the switch file
        const char* stored;       // what fw_printenv answers
        int storedRc;
        int setRc;
        std::vector<std::string> writes;  // fw_setenv calls
        bool read;                        // fw_printenv asked
        const char* logged;               // a log line, or ""
        bool accessPointsUp;
    };
    const Row rows[] = {
        {"1", "1\n", 0, 0, {}, false, "", true},                                  // not moved: nothing
        {"0", "1\n", 0, 0, {"/usr/sbin/fw_setenv wifi_hw_enable 0"}, true, "", false},
        {"0", "1\n", 0, 0, {}, false, "", false},                                 // not moved
        {"1", "1\n", 0, 0, {}, true, "", true},                                   // already stored
        {"0", "Cannot access MTD device\n", 1, 0, {}, true, "Failed to get hw button value from nvram, skip.", false},
        {"1", "0\n", 0, 1, {"/usr/sbin/fw_setenv wifi_hw_enable 1"}, true, "Unable to update WiFi hw button into nvram: 1", true},
        {"0", "## Error: \"wifi_hw_enable\" not defined\n", 1, 0, {"/usr/sbin/fw_setenv wifi_hw_enable 0"}, true, "", false},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE("row " + std::to_string(n++));
        WriteFile(kSwitchFile, std::string(r.switchState) + "\n");
        StubPrograms::Install(kFwPrintenv, r.stored, r.storedRc);
        StubPrograms::Install(kFwSetenv, "", r.setRc);
        StubPrograms::ClearCalls(kFwPrintenv);
        StubPrograms::ClearCalls(kFwSetenv);
        syslog.Drain();
        manager_->TriggerHardwareButton();
        EXPECT_EQ(StubPrograms::CallLines(kFwSetenv), r.writes);
        EXPECT_EQ(!StubPrograms::CallLines(kFwPrintenv).empty(), r.read);
        bool found = std::string(r.logged).empty();
        for (const auto& rec : syslog.Drain()) {
            if (!std::string(r.logged).empty() && rec.message.find(r.logged) != std::string::npos) {
                found = true;
                EXPECT_EQ(rec.message.rfind("manager/wifi_manager:", 0), 0u) << rec.message;
            }
        }
        EXPECT_TRUE(found) << r.logged;
        // The handlers followed the switch whatever the boot environment said.
        EXPECT_EQ(HostapdInterfaces().count("wlan000") == 1, r.accessPointsUp);
        EXPECT_EQ(HostapdInterfaces().count("bwlan0") == 1, r.accessPointsUp);
    }
}

TEST_F(ManagerTest, RestartNetworksFalseTouchesNothing)
{
    Construct();
    manager_->ActivateForTopo({0, "br0"});
    // hostapd -B writes its pid file after the starting command returned.
    ASSERT_TRUE(kest::test::WaitUntil([] { return Exists(kHostapdPid) && !ReadFile(kHostapdPid).empty(); }));
    const std::string pid = ReadFile(kHostapdPid);
    StubPrograms::ClearCalls("/sbin/stop");
    StubPrograms::ClearCalls(kest::test::radio::kCfg80211Tool);
    manager_->RestartNetworks(false);
    EXPECT_TRUE(StubPrograms::CallLines("/sbin/stop").empty());
    EXPECT_TRUE(StubPrograms::CallLines(kest::test::radio::kCfg80211Tool).empty());
    EXPECT_EQ(ReadFile(kHostapdPid), pid);

    manager_->RestartNetworks(true);
    EXPECT_TRUE(kest::test::WaitUntil([&] {
        return Exists(kHostapdPid) && !ReadFile(kHostapdPid).empty() && ReadFile(kHostapdPid) != pid;
    }));
    EXPECT_EQ(HostapdInterfaces(), (std::set<std::string>{"bwlan0", "bwlan1", "wlan000", "wlan100"}));
}

}  // namespace

// ---------------------------------------------------------------------------
// Access points off the air are told to the caller

namespace air {

using KEST::Wifi::AccessPointsNotStarted;
using KEST::Wifi::MACFilterProfile;
using KEST::Wifi::Util::MACAddress;
using KEST::Wifi::MACFilterAction;

// What an operation answered: "ok", or the message of the access points
// that did not start ("other: ..." for any other failure).
std::string Answer(const std::function<void()>& call)
{
    try {
        call();
        return "ok";
    } catch (const AccessPointsNotStarted& e) {
        EXPECT_EQ(e.code().value(), 2);  // 1002 on the bus
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

// The "network N on band B" entries an answer names, in order.
std::vector<std::string> Named(const std::string& answer)
{
    std::vector<std::string> out;
    for (std::size_t at = answer.find("network "); at != std::string::npos; at = answer.find("network ", at + 1)) {
        const std::size_t end = answer.find(" (", at);
        if (end == std::string::npos) break;
        out.push_back(answer.substr(at, end - at));
    }
    return out;
}

std::string MACList(const std::string& ifname) { return "/etc/hostapd/hostapd-" + ifname + "-mac.list"; }

// The MAC list of one access point cannot be written: a folder stands at
// its path. Every other access point's list can.
void BreakMACList(const std::string& ifname)
{
    std::filesystem::remove(MACList(ifname));
    std::filesystem::create_directory(MACList(ifname));
}
void MendMACList(const std::string& ifname) { std::filesystem::remove(MACList(ifname)); }

// A folder made read-only for everyone, root included.
void MakeReadOnly(const std::string& dir)
{
    ASSERT_EQ(kest::test::RunProgram({"mount", "--bind", dir, dir}).exit_code, 0);
    ASSERT_EQ(kest::test::RunProgram({"mount", "-o", "remount,bind,ro", dir}).exit_code, 0);
}
void MakeWritable(const std::string& dir) { ASSERT_EQ(kest::test::RunProgram({"umount", dir}).exit_code, 0); }

std::string DenyList(const std::string& ifname)
{
    return kest::test::handler::Raw("/run/hostapd/" + ifname, "DENY_ACL SHOW");
}

}  // namespace air

// Every operation that can (re)start access points or reload their MAC
// lists: with the list of one access point made unwritable, each keeps its
// change, still starts the others, and answers 1002 naming exactly that
// network and band. Once the list can be written again, the access points
// come back.
TEST_F(ManagerTest, EveryOperationThatRestartsAccessPointsNamesTheOneThatDidNotStart)
{
    using namespace air;
    Construct();
    manager_->ActivateForTopo({0, "br0"});
    ASSERT_EQ(HostapdInterfaces(), (std::set<std::string>{"bwlan0", "bwlan1", "wlan000", "wlan100"}));
    const MACAddress device("02:00:00:00:00:5a");
    // The profile made by the first profile case (whose answer is an error).
    const auto profileId = [&] { return manager_->GetMACFilterProfiles().at(0).id; };

    struct Case {
        const char* what;
        std::function<void()> call;
    };
    auto& m = *manager_;
    const std::vector<Case> cases = {
        {"ModifyNetworks, dtim only (lists reloaded)",
         [&] {
             auto networks = m.GetNetworks();
             networks[0].feature_setting_sc.advanced_option.dtim += 1;
             for (auto& f : networks[0].feature_settings) f.advanced_option.dtim += 1;
             m.ModifyNetworks(networks);
         }},
        {"ModifyNetworks, SSID (restarted)",
         [&] {
             auto networks = m.GetNetworks();
             networks[0].feature_setting_sc.ssid += "x";
             for (auto& f : networks[0].feature_settings) f.ssid += "x";
             m.ModifyNetworks(networks);
         }},
        {"ActivateForTopo", [&] { m.ActivateForTopo({0, "br0"}); }},
        {"RestartNetworks", [&] { m.RestartNetworks(true); }},
        {"TriggerHardwareButton",
         [&] {
             WriteFile(kSwitchFile, "0\n");
             m.TriggerHardwareButton();  // off: nothing to start
             WriteFile(kSwitchFile, "1\n");
             m.TriggerHardwareButton();
         }},
        {"EnableWPS",
         [&] {
             m.EnableWPS(!m.IsWPSEnabled());
         }},
        {"WPS_ERConfig", [&] { m.WPS_ERConfig({"wlan000", "Kest ER", "er-password", "WPA2PSK"}); }},
        {"CreateMACFilterProfile, applied to all",
         [&] {
             MACFilterProfile profile;
             profile.name = "Kids";
             profile.action = MACFilterAction::Deny;
             profile.devices = {{"tablet", MACAddress("02:00:00:00:00:6b")}};
             m.CreateMACFilterProfile(profile, true);
         }},
        {"ModifyMACFilterProfile",
         [&] {
             MACFilterProfile profile;
             profile.id = profileId();
             profile.name = "Kids";
             profile.action = MACFilterAction::Deny;
             profile.devices = {{"phone", MACAddress("02:00:00:00:00:6c")}};
             m.ModifyMACFilterProfile(profile);
         }},
        {"DeleteMACFilterProfiles", [&] { m.DeleteMACFilterProfiles({profileId()}); }},
        {"SetMACFilterGlobal",
         [&] {
             auto global = m.GetMACFilterGlobal();
             global.devices.push_back({"laptop", MACAddress("02:00:00:00:00:7c")});
             m.SetMACFilterGlobal(global);
         }},
        {"OnDeviceBlock (BlockMACAddress)", [&] { EXPECT_TRUE(m.OnDeviceBlock(device)); }},
        {"OnDeviceBlock again (the retry)", [&] { EXPECT_FALSE(m.OnDeviceBlock(device)); }},
        {"SyncWifi",
         [&] {
             auto networks = m.GetNetworks();
             networks[0].feature_setting_sc.ssid += "y";
             for (auto& f : networks[0].feature_settings) f.ssid += "y";
             m.SyncWifi(m.GetCountryCodeSetting(), m.GetRadios(), networks, {}, m.GetMACFilterGlobal(),
                        m.GetMACFilterProfiles());
         }},
        {"ModifyRadios",
         [&] {
             auto radios = m.GetRadios();
             for (auto& r : radios) {
                 if (r.radio_frequency == RF::Band5GHz) r.channel = r.channel == 44 ? 40 : 44;
             }
             m.ModifyRadios(radios);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BreakMACList("wlan100");
        const std::string answer = Answer(c.call);
        EXPECT_EQ(Named(answer), std::vector<std::string>{"network 0 on band Band5GHz"}) << answer;
        EXPECT_NE(answer.find("Can't open file [/etc/hostapd/hostapd-wlan100-mac.list]"), std::string::npos)
            << answer;
        // The other access point is on the air with its list.
        EXPECT_TRUE(HostapdInterfaces().count("wlan000"));
        EXPECT_TRUE(kest::test::Exists(MACList("wlan000")));
        MendMACList("wlan100");
        EXPECT_EQ(Answer([&] { m.ActivateForTopo({0, "br0"}); }), "ok");
        EXPECT_TRUE(HostapdInterfaces().count("wlan100"));
    }
    // The block held throughout; since the list was mended hostapd denies it.
    EXPECT_EQ(DenyList("wlan100").find("02:00:00:00:00:5a"), 0u) << DenyList("wlan100");
}

// An operation that ends with another error leaves its access point account
// behind; the next, unrelated caller is not told of it.
TEST_F(ManagerTest, AFailureLeftByAnEarlierOperationIsNotToldToTheNextCaller)
{
    using namespace air;
    Construct();
    auto networks = manager_->GetNetworks();
    // Network 1 comes up whole; network 0 has its 2.4 GHz list broken (an
    // access point recorded as not started) and its 5 GHz interface refuses
    // a driver knob, which ends the activation with that error instead.
    for (auto& n : networks) {
        n.enable_smart_connect = false;
        for (auto& f : n.feature_settings) f.enable = true;
    }
    manager_->ModifyNetworks(networks);
    BreakMACList("wlan000");
    StubPrograms::Install(kest::test::radio::kCfg80211Tool, "", 0,
                          "case \"$1 $2\" in \"wlan100 get_\"*) echo \"$1  $2:0\";; wlan100*) exit 1;; "
                          "*\" get_\"*) echo \"$1  $2:0\";; esac");
    const std::string first = Answer([&] { manager_->ActivateForTopo({0, "br0"}); });
    EXPECT_EQ(first.rfind("other: ", 0), 0u) << first;
    EXPECT_NE(first.find("wlan100"), std::string::npos) << first;
    kest::test::radio::InstallVendorToolStubs();
    MendMACList("wlan000");

    EXPECT_EQ(Answer([&] { manager_->ActivateForTopo({1, "br1"}); }), "ok");
    EXPECT_TRUE(HostapdInterfaces().count("wlan001"));
    EXPECT_TRUE(HostapdInterfaces().count("wlan101"));
}

// The clock moves a schedule: the access points it restarts must come up,
// or the caller hears which did not.
TEST_F(ManagerTest, UpdateScheduleAnswersAnErrorWhenAnAccessPointItRestartedDidNotStart)
{
    using namespace air;
    WriteFile(KEST_NTPD_STATUS_PATH, "synchronized=yes\nstratum=2\n");
    // Monday 10:00 and 11:00 local time; the 2.4 GHz band is off at 11:00.
    std::tm at10{};
    at10.tm_year = 2024 - 1900;
    at10.tm_mon = 0;
    at10.tm_mday = 1;  // a Monday
    at10.tm_hour = 10;
    at10.tm_isdst = -1;
    auto now = std::chrono::system_clock::from_time_t(std::mktime(&at10));
    KEST::Wifi::Util::TimeSeam::SetNowHook([&now] { return now; });
    struct Unhook {
        ~Unhook() { KEST::Wifi::Util::TimeSeam::SetNowHook({}); }
    } unhook;

    Construct();
    auto networks = manager_->GetNetworks();
    networks[0].enable_smart_connect = false;
    for (auto& f : networks[0].feature_settings) {
        f.enable = true;
        if (f.radio_frequency == RF::Band2_4GHz) {
            f.schedule.enable = true;
            f.schedule.mode = Mode::Customized;
            f.schedule.scheduler = std::string(168, '1');
            f.schedule.scheduler[24 * 1 + 11] = '0';
        }
    }
    manager_->ModifyNetworks(networks);
    manager_->ActivateForTopo({0, "br0"});
    ASSERT_TRUE(HostapdInterfaces().count("wlan000"));
    ASSERT_TRUE(HostapdInterfaces().count("wlan100"));

    // An hour later the 2.4 GHz access point goes off and the 5 GHz one is
    // started again, which its unwritable list prevents.
    BreakMACList("wlan100");
    now += std::chrono::hours(1);
    const std::string answer = Answer([&] { manager_->UpdateSchedule(Mode::Customized); });
    EXPECT_EQ(Named(answer), std::vector<std::string>{"network 0 on band Band5GHz"}) << answer;
    EXPECT_FALSE(HostapdInterfaces().count("wlan000"));

    // Back to 10:00 with the list writable: both up, and the answer is ok.
    MendMACList("wlan100");
    now -= std::chrono::hours(1);
    EXPECT_EQ(Answer([&] { manager_->UpdateSchedule(Mode::Customized); }), "ok");
    EXPECT_TRUE(HostapdInterfaces().count("wlan000"));
    EXPECT_TRUE(HostapdInterfaces().count("wlan100"));
}

// Stored values hostapd cannot take stay stored, and only their own access
// points stay down: after a restart, each activation answers 1002 naming
// exactly the networks and bands that are not on the air, and ok for a
// network whose every band is up.
TEST_F(ManagerTest, ActivatingStoredValuesHostapdCannotTakeNamesExactlyTheBandsThatAreDown)
{
    using namespace air;
    Construct();
    for (const char* name : {"Two", "Three", "Four"}) {
        manager_->CreateNetwork({name, name, "password123"});
    }
    auto networks = manager_->GetNetworks();
    ASSERT_EQ(networks.size(), 5u);
    for (auto& n : networks) n.feature_setting_sc.enable = true;
    // 0: smart connect off, dtim 0 on the 2.4 GHz band only.
    networks[0].enable_smart_connect = false;
    for (auto& f : networks[0].feature_settings) {
        f.enable = true;
        if (f.radio_frequency == RF::Band2_4GHz) f.advanced_option.dtim = 0;
    }
    networks[1].feature_setting_sc.ssid = "Guest\nbssid=02:00:00:00:00:01";  // a line break
    networks[2].feature_setting_sc.security.password = "1234567";                // 7 characters
    networks[3].feature_setting_sc.schedule.enable = true;                        // schedule on, empty
    networks[3].feature_setting_sc.schedule.mode = Mode::Customized;
    networks[3].feature_setting_sc.schedule.scheduler.clear();
    manager_.reset();
    Json::Value array(Json::arrayValue);
    for (const auto& n : networks) array.append(KEST::Wifi::Daemon::JsonSerializer::Serialize(n));
    KEST::Wifi::Util::JsonUtil::SaveJsonToFile(std::string(kWifiDir) + "/network.json.default", array);
    const std::string stored = ReadFile(std::string(kWifiDir) + "/network.json.default");
    Construct();

    struct Case {
        int id;
        std::vector<std::string> down;
        std::vector<std::string> up;
    };
    const std::vector<Case> cases = {
        {0, {"network 0 on band Band2_4GHz"}, {"wlan100"}},
        {1, {"network 1 on band Band2_4GHz", "network 1 on band Band5GHz"}, {}},
        {2, {"network 2 on band Band2_4GHz", "network 2 on band Band5GHz"}, {}},
        {3, {"network 3 on band Band2_4GHz", "network 3 on band Band5GHz"}, {}},
        {4, {}, {"wlan004", "wlan104"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string answer = Answer([&] { manager_->ActivateForTopo({c.id, "br0"}); });
        if (c.down.empty()) {
            EXPECT_EQ(answer, "ok");
        } else {
            EXPECT_EQ(Named(answer), c.down) << answer;
            EXPECT_NE(answer.find("not served: "), std::string::npos) << answer;
        }
        for (const std::string& ifname : c.up) EXPECT_TRUE(HostapdInterfaces().count(ifname)) << ifname;
        const std::string band24 = "wlan0" + std::string(c.id < 10 ? "0" : "") + std::to_string(c.id);
        EXPECT_EQ(HostapdInterfaces().count(band24), c.id == 4 ? 1u : 0u);
    }
    EXPECT_EQ(manager_->GetActivatedIDsForTopo(), (std::set<int>{0, 1, 2, 3, 4}));
    // Nothing the user stored was replaced.
    EXPECT_EQ(ReadFile(std::string(kWifiDir) + "/network.json.default"), stored);
}

// The MAC lists cannot be written at all (a read-only folder) while access
// points run. Each MAC-filter path keeps and announces its change (the
// error is the one the server signals before), names every access point
// whose list failed, and tries them all; once the folder is writable the
// same call answers ok and hostapd denies the device.
TEST_F(ManagerTest, AReadOnlyMACListFolderIsNamedByEveryMACFilterPathAndTheSameCallThenDenies)
{
    using namespace air;
    Construct();
    auto networks = manager_->GetNetworks();
    networks[1].feature_setting_sc.enable = true;
    manager_->ModifyNetworks(networks);
    manager_->ActivateForTopo({0, "br0"});
    manager_->ActivateForTopo({1, "br1"});
    const std::vector<std::string> aps = {"wlan000", "wlan100", "wlan001", "wlan101"};
    for (const auto& ap : aps) ASSERT_TRUE(HostapdInterfaces().count(ap)) << ap;
    const std::vector<std::string> all = {"network 0 on band Band2_4GHz", "network 0 on band Band5GHz",
                                          "network 1 on band Band2_4GHz", "network 1 on band Band5GHz"};
    auto& m = *manager_;

    // A device on the global list before the folder goes read-only, and a
    // deny profile that no network uses yet.
    auto global = m.GetMACFilterGlobal();
    global.devices.push_back({"old", MACAddress("02:00:00:00:00:01")});
    m.SetMACFilterGlobal(global);
    MACFilterProfile profile;
    profile.name = "Kids";
    profile.action = MACFilterAction::Deny;
    profile.devices = {{"tablet", MACAddress("02:00:00:00:00:03")}};
    const int profileId = m.CreateMACFilterProfile(profile, false);

    struct Case {
        const char* what;
        std::function<void()> call;
        std::function<bool()> stored;
        const char* denied;
    };
    auto dtim = m.GetNetworks();
    for (auto& n : dtim) {
        n.feature_setting_sc.advanced_option.dtim = 3;
        for (auto& f : n.feature_settings) f.advanced_option.dtim = 3;
    }
    auto withProfile = dtim;
    for (auto& n : withProfile) {
        n.feature_setting_sc.mac_filter.profile_id = profileId;
        for (auto& f : n.feature_settings) f.mac_filter.profile_id = profileId;
    }
    auto moreGlobal = global;
    moreGlobal.devices.push_back({"new", MACAddress("02:00:00:00:00:02")});
    const MACAddress blocked("02:00:00:00:00:04");
    const std::vector<Case> cases = {
        {"ModifyNetworks, dtim only", [&] { m.ModifyNetworks(dtim); },
         [&] { return m.GetNetworks()[0].feature_setting_sc.advanced_option.dtim == 3; }, "02:00:00:00:00:01"},
        {"SetMACFilterGlobal, one more device", [&] { m.SetMACFilterGlobal(moreGlobal); },
         [&] { return m.GetMACFilterGlobal().devices.size() == 2; }, "02:00:00:00:00:02"},
        {"ModifyNetworks, a deny profile", [&] { m.ModifyNetworks(withProfile); },
         [&] { return m.GetNetworks()[1].feature_setting_sc.mac_filter.profile_id == profileId; },
         "02:00:00:00:00:03"},
        {"BlockMACAddress", [&] { m.OnDeviceBlock(blocked); },
         [&] { return m.GetMACFilterGlobal().devices.size() == 3; }, "02:00:00:00:00:04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeReadOnly("/etc/hostapd");
        const std::string answer = Answer(c.call);
        EXPECT_EQ(Named(answer), all) << answer;
        EXPECT_NE(answer.find("Can't open file [/etc/hostapd/hostapd-wlan101-mac.list]"), std::string::npos)
            << answer;
        EXPECT_TRUE(c.stored());
        MakeWritable("/etc/hostapd");
        EXPECT_EQ(Answer(c.call), "ok");
        for (const auto& ap : aps) {
            EXPECT_NE(DenyList(ap).find(c.denied), std::string::npos) << ap << ": " << DenyList(ap);
        }
    }
}
