// Schedules of the access points: the week table, ValidFor periods, the
// hourly scheduler entries and the delayed start-up update.
#include "misc/schedule_helper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>

#include "global/global_data.hpp"
#include "kestscheduler/schedule.h"
#include "kestsdk/ntpd_status.h"
#include "kestwifi/file_utils.hpp"
#include "records/mesh_info.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::FeatureSetting;
using KEST::Wifi::NetworkSetting;
using KEST::Wifi::Schedule;
using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::ScheduleHelper;
using KEST::Wifi::Util::FakeClock;
using KEST::Wifi::Util::ScheduleMode;
using KEST::Wifi::Util::TimeSeam;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::WriteFile;
using RF = KEST::Wifi::Util::RadioFrequency;
using Model = KEST::Wifi::Util::SupportedModel;

// 2026-12-13 is a Sunday.
TimeSeam::WallClock::time_point At(int dayOfMonth, int hour, int minute)
{
    // At builds a time in the month all these tests use; timegm reads the fields as UTC, and
    // tm_mon counts from 0, so 11 is the last month.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = dayOfMonth;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return TimeSeam::WallClock::from_time_t(timegm(&tm));
}

void SetSynchronized(bool yes)
{
    // The helper reads this ntpd status file to decide whether the clock can be trusted.
    WriteFile(KEST_NTPD_STATUS_PATH, yes ? "synchronized=yes\nstratum=2\n" : "synchronized=no\n");
}

// Week is a Customized schedule with one character per hour of the week, all '1'; a slot of -1
// leaves it all on, and any other slot gets `offAt`.
Schedule Week(char offAt, int slot)
{
    Schedule s;
    s.enable = true;
    s.mode = ScheduleMode::Customized;
    s.scheduler = std::string(168, '1');
    if (slot >= 0) s.scheduler[static_cast<std::size_t>(slot)] = offAt;
    return s;
}

FeatureSetting Setting(RF band, bool enable, Schedule schedule)
{
    FeatureSetting f;
    f.radio_frequency = band;
    f.enable = enable;
    f.schedule = std::move(schedule);
    return f;
}

// The smart-connect setting's radio is forced to SmartConnect whatever Setting was given.
NetworkSetting Network(int id, bool smartConnect, FeatureSetting sc, std::vector<FeatureSetting> radios)
{
    NetworkSetting n;
    n.id = id;
    n.enable_smart_connect = smartConnect;
    n.feature_setting_sc = std::move(sc);
    n.feature_setting_sc.radio_frequency = RF::SmartConnect;
    n.feature_settings = std::move(radios);
    return n;
}

// ValidFor gives an enabled period of `hours` hours; `reset` asks for the period to start again,
// which later clears the flag and rewrites the start file.
Schedule ValidFor(int hours, bool reset = false)
{
    Schedule s;
    s.enable = true;
    s.mode = ScheduleMode::ValidFor;
    s.scheduler = std::string(168, '1');
    s.valid_for_hours = hours;
    s.reset_valid_for = reset;
    return s;
}

class ScheduleHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // UTC local time keeps the helper's clock conversions in line with At.
        setenv("TZ", "UTC", 1);
        tzset();
        // The clock counts as synchronised, so schedules are applied; the clock test below covers
        // the other case.
        SetSynchronized(true);
    }
    void TearDown() override { KEST::Wifi::Util::SetSystemUptimeForTesting(-1); }

    // Members are built in declaration order, so the fake clock is set to slot 0 (Sunday 00:30)
    // before the helper exists, and it outlives the helper.
    FakeClock clock_{At(13, 0, 30)};
    ScheduleHelper helper_;
};

TEST_F(ScheduleHelperTest, SlotIsWeekdayTimes24PlusHour)
{
    // Slot is weekday times 24 plus hour, Sunday being 0: one day after At's Sunday at 10:00 gives
    // 1*24+10 = 34, and Saturday 23:00 gives 6*24+23 = 167.
    struct Case {
        int day, hour, slot;
    } cases[] = {{13, 0, 0}, {19, 23, 167}, {14, 10, 34}};
    for (const auto& c : cases) {
        clock_.Set(At(c.day, c.hour, 15));
        EXPECT_TRUE(helper_.IsNeedDisable(Week('0', c.slot))) << c.slot;
        // The next slot is '1', so only the current hour decides; the modulo wraps 167 round to 0.
        EXPECT_FALSE(helper_.IsNeedDisable(Week('0', (c.slot + 1) % 168))) << c.slot;
        EXPECT_FALSE(helper_.IsNeedDisable(Week('x', c.slot))) << c.slot;  // only "0" means off
    }
}

TEST_F(ScheduleHelperTest, WeekOfTheWrongLengthNeverSwitchesOff)
{
    // A week one short or one long is refused as a whole, even when every hour is '0'.
    for (std::size_t size : {167u, 169u}) {
        Schedule s = Week('0', 0);
        s.scheduler = std::string(size, '0');
        kest::test::SyslogCapture log;
        EXPECT_FALSE(helper_.IsNeedDisable(s)) << size;
        EXPECT_TRUE(log.WaitFor("Scheduler value in schedule is invalid"));
    }
}

TEST_F(ScheduleHelperTest, CustomizedMapFollowsTheEffectiveSettingsAndTheClock)
{
    std::vector<NetworkSetting> networks = {
        // Smart connect, off now: every band of network 0 counts as off.
        Network(0, true, Setting(RF::SmartConnect, true, Week('0', 0)),
                {Setting(RF::Band2_4GHz, true, Week('1', -1)), Setting(RF::Band5GHz, true, Week('1', -1))}),
        // Per-radio: only the 5 GHz setting is off now; the smart-connect setting is not effective.
        Network(1, false, Setting(RF::SmartConnect, true, Week('0', 0)),
                {Setting(RF::Band2_4GHz, true, Week('1', -1)), Setting(RF::Band5GHz, true, Week('0', 0))}),
    };
    // Returns true because the map changed from empty.
    EXPECT_TRUE(helper_.UpdateNetworksCustomized(networks));
    // A smart-connect network is recorded under SmartConnect alone, not under its bands.
    EXPECT_EQ(helper_.GetDisabledMap(),
              (ScheduleHelper::DisabledMap{{0, {RF::SmartConnect}}, {1, {RF::Band5GHz}}}));
    // Yet IsDisabledBySchedule reports each band of network 0 as off through the smart-connect
    // entry.
    EXPECT_TRUE(helper_.IsDisabledBySchedule(0, RF::Band2_4GHz));
    EXPECT_TRUE(helper_.IsDisabledBySchedule(0, RF::Band5GHz));
    EXPECT_FALSE(helper_.IsDisabledBySchedule(1, RF::Band2_4GHz));
    EXPECT_TRUE(helper_.IsDisabledBySchedule(1, RF::Band5GHz));
    // An unknown network id is never off.
    EXPECT_FALSE(helper_.IsDisabledBySchedule(4, RF::Band5GHz));
    // Same clock and settings give the same map, so false.
    EXPECT_FALSE(helper_.UpdateNetworksCustomized(networks));  // same map: no change

    // An hour later everything is on again.
    clock_.Set(At(13, 1, 30));
    EXPECT_TRUE(helper_.UpdateNetworksCustomized(networks));
    EXPECT_TRUE(helper_.GetDisabledMap().empty());
}

// No fixture here: the status file says unsynchronised before the helper is built.
TEST(ScheduleHelperClock, UnsynchronisedClockKeepsTheMap)
{
    WriteFile(KEST_NTPD_STATUS_PATH, "synchronized=no\n");
    ScheduleHelper helper;
    std::vector<NetworkSetting> networks = {
        Network(0, true, Setting(RF::SmartConnect, true, Week('0', -1)), {})};
    networks[0].feature_setting_sc.schedule.scheduler = std::string(168, '0');
    // Even an all-'0' week changes nothing while the clock is not synchronised.
    EXPECT_FALSE(helper.UpdateNetworksCustomized(networks));
    EXPECT_TRUE(helper.GetDisabledMap().empty());
}

TEST_F(ScheduleHelperTest, ValidForExpiresAfterWholeHours)
{
    kest::test::MakeDirs("/var/run");
    struct Case {
        int uptime;
        bool expired;
    } cases[] = {{8199, false}, {8200, true}};
    for (const auto& c : cases) {
        std::vector<NetworkSetting> networks = {
            Network(1, false, Setting(RF::SmartConnect, false, {}), {Setting(RF::Band2_4GHz, true, ValidFor(2))})};
        networks[0].feature_setting_sc.schedule.scheduler = std::string(168, '1');
        WriteFile("/var/run/wifi-schedule-1-1", "1000");
        KEST::Wifi::Util::SetSystemUptimeForTesting(c.uptime);
        // Returns true only when an expiry changed settings that must be saved.
        EXPECT_EQ(helper_.UpdateNetworksValidFor(networks), c.expired) << c.uptime;
        const FeatureSetting& s = networks[0].feature_settings[0];
        EXPECT_EQ(s.enable, !c.expired);
        EXPECT_EQ(s.schedule.enable, !c.expired);
        // On expiry the setting and its schedule are switched off and the hours cleared to 0.
        EXPECT_EQ(s.schedule.valid_for_hours, c.expired ? 0 : 2);
    }
}

TEST_F(ScheduleHelperTest, ValidForWithoutStartFileIsCancelledAndReportedForSaving)
{
    std::vector<NetworkSetting> networks = {
        Network(1, false, Setting(RF::SmartConnect, false, {}), {Setting(RF::Band2_4GHz, true, ValidFor(2))})};
    KEST::Wifi::Util::SetSystemUptimeForTesting(5000);
    kest::test::SyslogCapture log;
    // A ValidFor schedule with no start file is cancelled, logged, and reported as a change.
    EXPECT_TRUE(helper_.UpdateNetworksValidFor(networks));
    EXPECT_TRUE(log.WaitFor("Unexpected error in update valid for schedule."));
    const FeatureSetting& s = networks[0].feature_settings[0];
    EXPECT_TRUE(s.enable);  // the setting stays on, its period is gone
    EXPECT_FALSE(s.schedule.enable);
    EXPECT_EQ(s.schedule.valid_for_hours, 0);
    // The schedule is now disabled, so the second pass has nothing to cancel.
    EXPECT_FALSE(helper_.UpdateNetworksValidFor(networks));  // nothing left to report
}

TEST_F(ScheduleHelperTest, StatusReportsRemainingMinutesAndSwitchedOffBands)
{
    kest::test::MakeDirs("/var/run");
    WriteFile("/var/run/wifi-schedule-1-1", "1000");
    // 61 s have passed since the start at 1000, leaving 7139 s, about 118.98 minutes; the reported
    // 119 shows a part minute counts as a whole one.
    KEST::Wifi::Util::SetSystemUptimeForTesting(1061);
    std::vector<NetworkSetting> networks = {
        Network(0, true, Setting(RF::SmartConnect, true, Week('0', 0)), {Setting(RF::Band2_4GHz, false, {})}),
        Network(1, false, Setting(RF::SmartConnect, false, {}),
                {Setting(RF::Band2_4GHz, true, ValidFor(2)), Setting(RF::Band5GHz, true, ValidFor(2))}),
    };
    // Fills the disabled map, which GetScheduleStatus reads for disabled_by_schedule.
    helper_.UpdateNetworksCustomized(networks);
    const auto status = helper_.GetScheduleStatus(networks);
    ASSERT_EQ(status.size(), 2u);
    // Network 0 has smart connect on and reports one record, the smart-connect one.
    ASSERT_EQ(status.at(0).size(), 1u);
    EXPECT_EQ(status.at(0)[0].radio_frequency, RF::SmartConnect);
    EXPECT_TRUE(status.at(0)[0].disabled_by_schedule);
    ASSERT_EQ(status.at(1).size(), 1u);  // 5 GHz has no start file: no record
    EXPECT_EQ(status.at(1)[0].radio_frequency, RF::Band2_4GHz);
    EXPECT_FALSE(status.at(1)[0].disabled_by_schedule);
    EXPECT_EQ(status.at(1)[0].remaining_minutes, 119);
}

TEST_F(ScheduleHelperTest, MeshChangeRenamesTheSwitchedOffBands)
{
    std::vector<NetworkSetting> networks = {
        Network(1, false, Setting(RF::SmartConnect, false, {}), {Setting(RF::Band5GHz, true, Week('0', 0))})};
    helper_.UpdateNetworksCustomized(networks);
    auto data = std::make_shared<GlobalData>();
    data->SetDefaultModel(Model::HX1410BN);
    KEST::Wifi::MeshInfo mesh;
    mesh.connected_models.insert(Model::HX1410BN);
    data->SetMeshInfo(mesh);
    // The mesh lists the same model as the default, and the switched-off 5 GHz band is then
    // recorded as Band5GHz_1.
    helper_.UpdateMeshChanged(data);
    EXPECT_EQ(helper_.GetDisabledMap(), (ScheduleHelper::DisabledMap{{1, {RF::Band5GHz_1}}}));

    data->SetMeshInfo({});
    data->SetBackhaulSwapped(true);
    helper_.UpdateMeshChanged(data);
    // With no mesh and the backhaul swapped, network 1 keeps its entry but its band set is empty.
    EXPECT_EQ(helper_.GetDisabledMap(), (ScheduleHelper::DisabledMap{{1, {}}}));

    // A tri-band unit keeps its bands.
    ScheduleHelper triBand;
    triBand.UpdateNetworksCustomized(networks);
    data->SetDefaultModel(Model::HX5730BQ);
    data->SetMeshInfo(mesh);
    triBand.UpdateMeshChanged(data);
    EXPECT_EQ(triBand.GetDisabledMap(), (ScheduleHelper::DisabledMap{{1, {RF::Band5GHz}}}));
}

TEST_F(ScheduleHelperTest, SchedulerEntriesFollowTheSettings)
{
    kest::test::MakeDirs("/var/run");
    // 10:59 one day after At's Sunday; the ValidFor entry is checked against this minute below.
    clock_.Set(At(14, 10, 59));
    // The reset ValidFor period must write this uptime as its new start.
    KEST::Wifi::Util::SetSystemUptimeForTesting(4242);
    std::vector<NetworkSetting> networks = {
        Network(0, true, Setting(RF::SmartConnect, true, Week('1', -1)), {Setting(RF::Band2_4GHz, false, {})}),
        Network(1, false, Setting(RF::SmartConnect, false, {}),
                {Setting(RF::Band2_4GHz, true, ValidFor(3, /*reset=*/true))}),
    };
    networks[0].feature_setting_sc.schedule.enable = false;
    networks[0].feature_settings[0].schedule.mode = ScheduleMode::Customized;
    networks[1].feature_setting_sc.schedule.mode = ScheduleMode::Customized;
    helper_.UpdateScheduleTask(networks);

    KEST_SCHEDULE entry{};
    // KESTScheduleGet returns 1 when an entry for the command exists, 0 when none does.
    ASSERT_EQ(KESTScheduleGet(ScheduleHelper::kCustomizedCommand, &entry), 1);
    EXPECT_EQ(entry.weekdays, 127);
    // The Customized entry runs every hour from 0 to 23 at minute 0.
    EXPECT_EQ(entry.hourStart, 0);
    EXPECT_EQ(entry.hourStep, 1);
    EXPECT_EQ(entry.hourEnd, 23);
    EXPECT_EQ(entry.minute, 0);
    ASSERT_EQ(KESTScheduleGet(ScheduleHelper::kValidForCommand, &entry), 1);
    EXPECT_EQ(entry.minute, 0);  // one past 10:59
    EXPECT_EQ(ReadFile("/var/run/wifi-schedule-1-1"), "4242");
    // The reset request is consumed once the start file is rewritten, so the next pass does not
    // restart the period again.
    EXPECT_FALSE(networks[1].feature_settings[0].schedule.reset_valid_for);

    // Everything off: the Customized entry goes, the ValidFor one stays, and
    // a stopped ValidFor schedule loses its start file.
    networks[0].feature_setting_sc.enable = false;
    networks[1].feature_settings[0].schedule.enable = false;
    networks[1].feature_settings[0].enable = true;
    networks[1].feature_settings[0].schedule.mode = ScheduleMode::ValidFor;
    helper_.UpdateScheduleTask(networks);
    // No Customized setting is on any more, so its entry is removed.
    EXPECT_EQ(KESTScheduleGet(ScheduleHelper::kCustomizedCommand, &entry), 0);
    EXPECT_EQ(KESTScheduleGet(ScheduleHelper::kValidForCommand, &entry), 1);
    // The stopped ValidFor schedule's start file is deleted, so a later period starts fresh.
    EXPECT_FALSE(Exists("/var/run/wifi-schedule-1-1"));
}

TEST_F(ScheduleHelperTest, InvalidModeIsRefused)
{
    std::vector<NetworkSetting> networks;
    // An Error mode throws even for an empty list of networks.
    EXPECT_THROW(helper_.UpdateNetworksBySchedule(networks, ScheduleMode::Error), KEST::Wifi::RuntimeError);
}

TEST_F(ScheduleHelperTest, DelayedUpdateRunsAfterNinetySeconds)
{
    std::promise<void> ran;
    kest::test::SyslogCapture log;
    helper_.DelayUpdateKestSchedule([&] { ran.set_value(); });
    // The fake clock records the 90 s sleep instead of waiting, so the callback arrives well
    // within 3 s.
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready);
    // Exactly one sleep, of 90 seconds.
    EXPECT_EQ(clock_.Sleeps(), std::vector<TimeSeam::Duration>{std::chrono::seconds(90)});
    EXPECT_TRUE(log.WaitFor("Start to update kest schedule."));
}

// No fixture: without a FakeClock the helper really waits 90 s.
TEST(ScheduleHelperDelay, StoppingDuringTheWaitReturnsAtOnceWithoutRunning)
{
    std::atomic<bool> ran{false};
    const auto begin = std::chrono::steady_clock::now();
    {
        ScheduleHelper helper;
        helper.DelayUpdateKestSchedule([&] { ran = true; });  // real clock: 90 s
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }  // destroyed: stops and joins
    // Finishing well under 3 s shows destruction cuts the 90 s wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    // The wait was stopped, so the callback never ran.
    EXPECT_FALSE(ran);
}

}  // namespace
