// Password rotation: the guest network's tasks in the system task scheduler
// (read back from the scheduler's store) and the new passwords.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "kestscheduler/sched_task.h"
#include "kestwifi/json_util.hpp"
#include "misc/schedule_helper.hpp"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::FeatureSetting;
using KEST::Wifi::NetworkSetting;
using KEST::Wifi::PasswordRotation;
using KEST::Wifi::RuntimeError;
using KEST::Wifi::Daemon::ScheduleHelper;
using KEST::Wifi::Util::JsonUtil;
using KEST::Wifi::Util::PasswordRotationMode;
using KEST::Wifi::Util::PasswordRotationStrength;
using KEST::Wifi::Util::SecurityMode;
using RF = KEST::Wifi::Util::RadioFrequency;
using Strength = PasswordRotationStrength;

// Setting gives one radio's setting with a WPA2 personal password of "old-password" and regular
// rotation at medium strength on all seven listed week days; `enable` and `rotate` let a test
// switch the setting or just its rotation off.
FeatureSetting Setting(RF band, bool enable, bool rotate)
{
    FeatureSetting s;
    s.radio_frequency = band;
    s.enable = enable;
    s.security.mode = SecurityMode::PersonalWPA2;
    s.security.password = "old-password";
    s.password_rotation.enable = rotate;
    s.password_rotation.mode = PasswordRotationMode::RegularRotate;
    s.password_rotation.strength = Strength::Medium;
    s.password_rotation.specified_date = "2021-01-01 00:00";
    s.password_rotation.regular_rotate_day = "0,1,2,3,4,5,6";
    return s;
}

// Network builds a network with an enabled, rotating smart-connect setting and two per-band
// settings, 2.4 GHz at index 0 and 5 GHz at index 1; the tests rely on that order when they flip
// flags in `feature_settings`.
NetworkSetting Network(int id, bool smartConnect)
{
    NetworkSetting n;
    n.id = id;
    n.enable_smart_connect = smartConnect;
    n.feature_setting_sc = Setting(RF::SmartConnect, true, true);
    n.feature_settings = {Setting(RF::Band2_4GHz, true, true), Setting(RF::Band5GHz, true, true)};
    return n;
}

// The stored tasks by name.
std::map<std::string, Json::Value> Tasks()
{
    // Tasks reads the scheduler's JSON store back; a missing store file means nothing was ever
    // written, which is read as no tasks.
    std::map<std::string, Json::Value> out;
    if (!kest::test::Exists(KEST_SCHED_TASK_DB)) return out;
    const Json::Value db = JsonUtil::LoadJsonFromFile(KEST_SCHED_TASK_DB);
    // Keyed by task name, so a repeated name keeps only the last task; the name carries the
    // network id and the radio, as the lookups below show.
    for (const auto& t : db["tasks"]) out[t["name"].asString()] = t;
    return out;
}

// Networks 0 and 2 both rotate, yet neither gets a task, while network 1 does in the next test.
TEST(PwdRotationTasks, OnlyTheGuestNetworkGetsTasks)
{
    ScheduleHelper helper;
    helper.UpdatePwdRotationTask({Network(0, true), Network(2, false)});
    EXPECT_TRUE(Tasks().empty());
}

TEST(PwdRotationTasks, TheSettingInUseIsEnabledAndTheOthersAreSavedOff)
{
    ScheduleHelper helper;
    helper.UpdatePwdRotationTask({Network(0, true), Network(1, true)});
    auto tasks = Tasks();
    // One task per setting of the guest network: smart connect plus each band, whether or not that
    // setting is the one in use.
    ASSERT_EQ(tasks.size(), 3u);
    const Json::Value& sc = tasks.at("Password Rotate - ID: 1, Radio: SmartConnect");
    // With smart connect on, the smart-connect task is the enabled one and the per-band tasks are
    // stored disabled.
    EXPECT_TRUE(sc["enabled"].asBool());
    EXPECT_EQ(sc["app"].asString(), "KEST.KPV.TQRWifi.Instance");
    EXPECT_EQ(sc["app_name"].asString(), "Password Rotate Scheduler");
    EXPECT_EQ(sc["action"].asString(), "Rotate");
    // The command names the network id and radio, so the tool knows which setting to rotate when
    // the scheduler runs the task.
    EXPECT_EQ(sc["command"].asString(), "/usr/kest/sbin/kestwifitool rotatePassword --id 1 --radio SmartConnect");
    // Each of these eight flags is stored false on the task.
    for (const char* flag : {"can_run_app_same_time", "can_run_task_same_time", "listable", "can_edit_name",
                             "can_edit_owner", "can_run_from_ui", "can_delete_from_ui", "can_edit_from_ui"}) {
        EXPECT_FALSE(sc[flag].asBool()) << flag;
    }
    EXPECT_FALSE(tasks.at("Password Rotate - ID: 1, Radio: Band2_4GHz")["enabled"].asBool());
    EXPECT_EQ(tasks.at("Password Rotate - ID: 1, Radio: Band5GHz")["command"].asString(),
              "/usr/kest/sbin/kestwifitool rotatePassword --id 1 --radio Band5GHz");

    // Smart connect off: the same tasks (same ids), the other way round; a
    // disabled setting or rotation keeps its task off.
    const int scId = sc["id"].asInt();
    // Smart connect off and 5 GHz rotation disabled: now the 2.4 GHz task is the only one that may
    // be on.
    NetworkSetting guest = Network(1, false);
    guest.feature_settings[1].password_rotation.enable = false;
    helper.UpdatePwdRotationTask({guest});
    tasks = Tasks();
    ASSERT_EQ(tasks.size(), 3u);
    // The unchanged id shows the existing task was updated, not deleted and added again.
    EXPECT_EQ(tasks.at("Password Rotate - ID: 1, Radio: SmartConnect")["id"].asInt(), scId);
    EXPECT_FALSE(tasks.at("Password Rotate - ID: 1, Radio: SmartConnect")["enabled"].asBool());
    EXPECT_TRUE(tasks.at("Password Rotate - ID: 1, Radio: Band2_4GHz")["enabled"].asBool());
    // The 5 GHz setting is enabled but its rotation is not, so its task stays off.
    EXPECT_FALSE(tasks.at("Password Rotate - ID: 1, Radio: Band5GHz")["enabled"].asBool());
}

TEST(PwdRotationTasks, ScheduleJsonCarriesTheDateAndTimeInBothModes)
{
    PasswordRotation r;
    r.mode = PasswordRotationMode::SpecifiedDate;
    r.specified_date = "2021-01-01 00:00";
    r.regular_rotate_day = "1,3";
    // GetJsonSchedule is static and needs no helper; the fields checked sit under its "schedule"
    // member.
    Json::Value s = ScheduleHelper::GetJsonSchedule(r)["schedule"];
    // SpecifiedDate is written as date_type 1 and RegularRotate (below) as 0.
    EXPECT_EQ(s["date_type"].asInt(), 1);
    // The date part of specified_date turns dashes into slashes and loses leading zeros, so month
    // and day "01" become "1".
    EXPECT_EQ(s["date"].asString(), "2021/1/1");
    // week_name is regular_rotate_day as given, even in SpecifiedDate mode.
    EXPECT_EQ(s["week_name"].asString(), "1,3");
    EXPECT_EQ(s["repeat"].asInt(), 0);
    // Hour and minute come from the time part of specified_date: "00:00" gives 0 and 0, and
    // "17:45" below gives 17 and 45.
    EXPECT_EQ(s["hour"].asInt(), 0);
    EXPECT_EQ(s["min"].asInt(), 0);

    r.mode = PasswordRotationMode::RegularRotate;
    r.specified_date = "2024-11-05 17:45";
    s = ScheduleHelper::GetJsonSchedule(r)["schedule"];
    // The date, hour and minute are still filled in RegularRotate mode.
    EXPECT_EQ(s["date_type"].asInt(), 0);
    EXPECT_EQ(s["date"].asString(), "2024/11/5");
    EXPECT_EQ(s["hour"].asInt(), 17);
    EXPECT_EQ(s["min"].asInt(), 45);
}

TEST(PwdRotationTasks, ASchedulerRefusalIsLoggedAndTheOtherTasksAreStillWritten)
{
    ScheduleHelper helper;
    NetworkSetting guest = Network(1, true);
    guest.feature_setting_sc.password_rotation.regular_rotate_day = "1\n2";  // the scheduler refuses this week
    kest::test::SyslogCapture log;
    // The refused smart-connect task must not stop the update: the error is logged and the loop
    // goes on to the two band tasks.
    helper.UpdatePwdRotationTask({guest});
    const auto m = log.Messages();
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& s) {
        return s.find("Failed to convert schedule task from json. password rotation may be broken.") !=
               std::string::npos;
    }));
    // Three settings minus the one the scheduler refused.
    EXPECT_EQ(Tasks().size(), 2u);
}

// ---------------------------------------------------------------------------
// New passwords

TEST(PwdRotationPasswords, LengthAndCharactersFollowModeAndStrength)
{
    // Each case gives the expected length range and alphabet; 200 draws per case check both bounds
    // and the spread.
    ScheduleHelper helper;
    const std::string digits = "0123456789";
    const std::string lower = digits + "abcdefghijklmnopqrstuvwxyz";
    const std::string upperHex = digits + "ABCDEF";
    const std::string alnum = digits + "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    struct Case {
        SecurityMode mode;
        Strength strength;
        std::size_t minLength, maxLength;
        std::string characters;
    };
    // WEP lengths are fixed per strength (5, 10, 13); the WPA cases vary in length (9 to 12 and 13
    // to 16) and the enterprise one may also use '_' and '-'; Disabled and OWE with Error both
    // give an empty password.
    const std::vector<Case> cases = {
        {SecurityMode::WEP, Strength::Low, 5, 5, lower},
        {SecurityMode::WEP, Strength::Medium, 10, 10, upperHex},
        {SecurityMode::WEP, Strength::High, 13, 13, alnum},
        {SecurityMode::PersonalWPA2, Strength::Low, 8, 8, digits},
        {SecurityMode::PersonalWPA3, Strength::Medium, 9, 12, alnum},
        {SecurityMode::EnterpriseWPAMixed, Strength::High, 13, 16, alnum + "_-"},
        {SecurityMode::Disabled, Strength::High, 0, 0, ""},
        {SecurityMode::OWE, Strength::Error, 0, 0, ""},
    };
    for (const auto& c : cases) {
        std::set<std::size_t> lengths;
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            const std::string p = helper.GetNewPassword(c.mode, c.strength);
            lengths.insert(p.size());
            seen.insert(p);
            ASSERT_TRUE(p.size() >= c.minLength && p.size() <= c.maxLength) << p;
            // find_first_not_of returns npos only when every character of the password is in the
            // case's alphabet.
            ASSERT_EQ(p.find_first_not_of(c.characters), std::string::npos) << p;
        }
        // Every length of the range turns up, and the passwords differ.
        EXPECT_EQ(lengths.size(), c.maxLength - c.minLength + 1) << static_cast<int>(c.mode);
        // Empty passwords are all equal, so uniqueness is checked only where the length can be
        // above zero.
        if (c.maxLength > 0) {
            // More than 190 distinct values out of 200 allows a few repeats.
            EXPECT_GT(seen.size(), 190u) << static_cast<int>(c.mode);
        }
    }
    // An Error strength throws for WEP, even though OWE with Error gave an empty password above.
    EXPECT_THROW(helper.GetNewPassword(SecurityMode::WEP, Strength::Error), RuntimeError);
    // An out-of-range strength value throws too.
    EXPECT_THROW(helper.GetNewPassword(SecurityMode::PersonalWPA2, static_cast<Strength>(7)), RuntimeError);
}

TEST(PwdRotationPasswords, EveryCharacterOfTheSetIsUsed)
{
    // A set of 36 drawn 2000 times: a generator that skipped characters
    // (for example by a biased reduction) would leave some out.
    ScheduleHelper helper;
    std::set<char> used;
    for (int i = 0; i < 400; ++i) {
        for (char c : helper.GetNewPassword(SecurityMode::WEP, Strength::Low)) used.insert(c);
    }
    // 36 is the WEP Low alphabet: ten digits and 26 lowercase letters.
    EXPECT_EQ(used.size(), 36u);
}

TEST(PwdRotationPasswords, OnlyARotatingSettingOfAnExistingBandChanges)
{
    ScheduleHelper helper;
    NetworkSetting n = Network(1, false);
    // 2.4 GHz keeps its enable flag but loses rotation.
    n.feature_settings[0].password_rotation.enable = false;
    {
        kest::test::SyslogCapture log;
        // UpdatePassword returns a pair of changed flag and setting; rotation off gives false and
        // the skip message.
        EXPECT_FALSE(helper.UpdatePassword(n, RF::Band2_4GHz).first);
        const auto m = log.Messages();
        EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const std::string& s) {
            return s.find("Password Rotation is not enabled, skip.") != std::string::npos;
        }));
    }
    // The network has no setting for Band5GHz_1, so nothing changes.
    EXPECT_FALSE(helper.UpdatePassword(n, RF::Band5GHz_1).first);
    // Neither refused call touched the stored password.
    EXPECT_EQ(n.feature_settings[0].security.password, "old-password");

    const auto [changed, setting] = helper.UpdatePassword(n, RF::Band5GHz);
    EXPECT_TRUE(changed);
    EXPECT_EQ(setting.radio_frequency, RF::Band5GHz);
    // The 5 GHz setting rotates, so its password is replaced with a generated one.
    EXPECT_NE(setting.security.password, "old-password");
    // The new password is also written into the network passed in, not only into the returned
    // setting.
    EXPECT_EQ(n.feature_settings[1].security.password, setting.security.password);
    // Smart connect is off here, and its setting keeps the old password.
    EXPECT_EQ(n.feature_setting_sc.security.password, "old-password");
}

}  // namespace
