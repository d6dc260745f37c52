/*
 * Tests LedHelper, which works through three channels. It reads and sets the LED mode and
 * schedule, and starts or stops blinking, through the local LED service's web API. It runs a
 * control tool for sequential blinking, and it writes the mesh backhaul interface names to a
 * kernel file. The web API tests check results through the setting file that the test platform's
 * service keeps. Errors go to syslog at LOG_ERR under a "utils/led_helper:" location; a result of
 * 0 means success and -1 failure.
 */
#include "kestmesh/utils/led_helper.hpp"

#include <sys/mount.h>
#include <syslog.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

namespace {

using KEST::MESH::SDK::LED_MODE;
using KEST::MESH::SDK::LedHelper;
using kest::test::ReadFile;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WriteFile;

// Where the local LED service of the test platform keeps its setting.
constexpr const char* kServiceSetting = "/usr/kest/etc/led_setting.json";
// 168 characters, one of the schedule lengths the service accepts.
const std::string kWeek = std::string(84, '0') + std::string(84, '1');

// Parse errors are ignored, so a missing or broken file yields a null value, and the lookups below
// then give empty text or false.
Json::Value StoredSetting()
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(ReadFile(kServiceSetting));
    Json::parseFromStream(builder, in, &v, &errors);
    return v;
}

// Takes every captured record, fails the test for any that is not at LOG_ERR, and returns the
// texts.
std::vector<std::string> Messages(SyslogCapture& capture)
{
    std::vector<std::string> out;
    for (const auto& r : capture.Drain()) {
        EXPECT_EQ(r.level(), LOG_ERR) << r.message;
        out.push_back(r.message);
    }
    return out;
}

bool AnyEndsWith(const std::vector<std::string>& lines, const std::string& tail)
{
    for (const auto& l : lines) {
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    return false;
}

TEST(MeshLedMode, TextFormsAreExactAndCaseSensitive)
{
    using KEST::MESH::SDK::ledModeToString;
    using KEST::MESH::SDK::stringToLedMode;
    EXPECT_EQ(ledModeToString(KEST::MESH::SDK::LED_MODE_SCHEDULE), "schedule");
    EXPECT_EQ(ledModeToString(KEST::MESH::SDK::LED_MODE_SLEEP), "sleep");
    EXPECT_EQ(ledModeToString(KEST::MESH::SDK::LED_MODE_NORMAL), "normal");
    EXPECT_EQ(ledModeToString(KEST::MESH::SDK::LED_MODE_UNKNOWN), "");
    EXPECT_EQ(ledModeToString(static_cast<LED_MODE>(-1)), "");
    for (int m = 0; m <= 2; ++m) {
        EXPECT_EQ(stringToLedMode(ledModeToString(static_cast<LED_MODE>(m))), m);
    }
    for (const char* text : {"Normal", "", "normal ", "SLEEP", "3"}) {
        EXPECT_EQ(stringToLedMode(text), KEST::MESH::SDK::LED_MODE_UNKNOWN) << text;
    }
}

TEST(MeshLedHelperWebapi, SetThenGetRoundTripsThroughTheLocalService)
{
    LedHelper led;
    SyslogCapture capture;
    ASSERT_EQ(led.SetLedConfig(KEST::MESH::SDK::LED_MODE_SCHEDULE, kWeek), 0);
    // StoredSetting reads the file the service wrote, which shows the set went all the way through
    // the service; GetLedConfig then turns the stored mode text back into LED_MODE.
    EXPECT_EQ(StoredSetting()["led_mode"].asString(), "schedule");
    EXPECT_EQ(StoredSetting()["schedule"].asString(), kWeek);
    LED_MODE mode = KEST::MESH::SDK::LED_MODE_UNKNOWN;
    std::string schedule;
    ASSERT_EQ(led.GetLedConfig(mode, schedule), 0);
    EXPECT_EQ(mode, KEST::MESH::SDK::LED_MODE_SCHEDULE);
    EXPECT_EQ(schedule, kWeek);
    // Sleep mode with an empty schedule, the other accepted length.
    ASSERT_EQ(led.SetLedConfig(KEST::MESH::SDK::LED_MODE_SLEEP, ""), 0);
    ASSERT_EQ(led.GetLedConfig(mode, schedule), 0);
    EXPECT_EQ(mode, KEST::MESH::SDK::LED_MODE_SLEEP);
    EXPECT_EQ(schedule, "");
    EXPECT_TRUE(Messages(capture).empty());
}

TEST(MeshLedHelperWebapi, AModeWithoutTextIsRefusedBeforeTheService)
{
    LedHelper led;
    SyslogCapture capture;
    // LED_MODE_UNKNOWN has no text form, so SetLedConfig refuses it and logs its number. The
    // service is never called, as the missing setting file shows.
    EXPECT_EQ(led.SetLedConfig(KEST::MESH::SDK::LED_MODE_UNKNOWN, ""), -1);
    const auto lines = Messages(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("utils/led_helper:", 0), 0u) << lines[0];
    EXPECT_TRUE(AnyEndsWith(lines, " Invalid LED mode [3]"));
    EXPECT_FALSE(kest::test::Exists(kServiceSetting));
}

TEST(MeshLedHelperWebapi, AReplyWithoutBothTextsIsIllFormedAndChangesNoOutput)
{
    // Each stored setting lacks a string in one of the two fields: the schedule is missing, the
    // mode is a number, or the schedule is a number.
    const char* stored[] = {
        R"({"led_mode": "normal"})",
        R"({"led_mode": 2, "schedule": ""})",
        R"({"led_mode": "sleep", "schedule": 5})",
    };
    for (const char* setting : stored) {
        SCOPED_TRACE(setting);
        WriteFile(kServiceSetting, setting);
        SyslogCapture capture;
        LedHelper led;
        std::string mode = "before";
        std::string schedule = "before";
        // ExecLedGetWebapi gives the raw texts, and on an ill-formed reply it writes neither
        // output; GetLedConfig fails the same way without touching its mode.
        EXPECT_EQ(led.ExecLedGetWebapi(mode, schedule), -1);
        EXPECT_EQ(mode, "before");
        EXPECT_EQ(schedule, "before");
        LED_MODE m = KEST::MESH::SDK::LED_MODE_SLEEP;
        EXPECT_EQ(led.GetLedConfig(m, schedule), -1);
        EXPECT_EQ(m, KEST::MESH::SDK::LED_MODE_SLEEP);
        EXPECT_TRUE(AnyEndsWith(Messages(capture), " Ill-formed LED webapi response"));
    }
}

TEST(MeshLedHelperWebapi, AnUnknownModeTextStillHandsBackTheSchedule)
{
    WriteFile(kServiceSetting, R"({"led_mode": "Normal", "schedule": ")" + kWeek + "\"}");
    SyslogCapture capture;
    LedHelper led;
    LED_MODE mode = KEST::MESH::SDK::LED_MODE_NORMAL;
    std::string schedule;
    // The mode text must match exactly, so "Normal" fails: GetLedConfig returns -1 and sets mode
    // to LED_MODE_UNKNOWN, yet still hands back the schedule.
    EXPECT_EQ(led.GetLedConfig(mode, schedule), -1);
    EXPECT_EQ(mode, KEST::MESH::SDK::LED_MODE_UNKNOWN);
    EXPECT_EQ(schedule, kWeek);
    EXPECT_TRUE(AnyEndsWith(Messages(capture), " Unknown Led mode"));
}

TEST(MeshLedHelperWebapi, ACallTheServiceRefusesNamesTheApiAndMethod)
{
    LedHelper led;
    SyslogCapture capture;
    // The service accepts only schedules of 0 or 168 characters.
    EXPECT_EQ(led.SetLedConfig(KEST::MESH::SDK::LED_MODE_SCHEDULE, "01"), -1);
    // A refusal by the service is logged with the API name and method in brackets, and nothing is
    // stored.
    EXPECT_TRUE(AnyEndsWith(Messages(capture), " Fail to execute [KEST.Core.Hardware.Led][set]"));
    EXPECT_FALSE(kest::test::Exists(kServiceSetting));

    // A setting file that is not JSON makes the service refuse the blink calls and the get.
    WriteFile(kServiceSetting, "not json");
    for (const bool on : {true, false}) {
        EXPECT_EQ(led.SetLedBlinking(on), -1);
        EXPECT_TRUE(AnyEndsWith(Messages(capture), std::string(" Fail to execute [KEST.Core.Hardware.Led.Blink][") +
                                                       (on ? "start" : "stop") + "]"));
    }
    std::string mode, schedule;
    EXPECT_EQ(led.ExecLedGetWebapi(mode, schedule), -1);
    EXPECT_TRUE(AnyEndsWith(Messages(capture), " Fail to execute [KEST.Core.Hardware.Led][get]"));
}

TEST(MeshLedHelperWebapi, BlinkingStartsAndStopsThroughTheBlinkApi)
{
    LedHelper led;
    ASSERT_EQ(led.SetLedBlinking(true), 0);
    EXPECT_TRUE(StoredSetting()["blinking"].asBool());
    ASSERT_EQ(led.SetLedBlinking(false), 0);
    EXPECT_FALSE(StoredSetting()["blinking"].asBool());
}

TEST(MeshLedHelperTool, SequentialBlinkRunsTheControlToolWithItsOptions)
{
    // Installs a stub program at the control tool's path, whose calls and arguments
    // StubPrograms::Calls reports.
    StubPrograms::Install(LedHelper::kLedControlTool);
    SyslogCapture capture;
    LedHelper led;
    EXPECT_EQ(led.SetLedSequentialBlinking(true), 0);
    EXPECT_EQ(led.SetLedSequentialBlinking(false), 0);
    // Start and stop each run the tool once, with "--network-setting" or "--network-setting-end"
    // followed by "processing".
    EXPECT_EQ(StubPrograms::Calls(LedHelper::kLedControlTool),
              (std::vector<std::vector<std::string>>{{"--network-setting", "processing"},
                                                     {"--network-setting-end", "processing"}}));
    // Once the stub's answer is changed this way, the start and stop tool calls both return -1.
    StubPrograms::SetAnswer(LedHelper::kLedControlTool, "", 2);
    EXPECT_EQ(led.ExecLedSeqBlinkStartTool(), -1);
    EXPECT_EQ(led.ExecLedSeqBlinkStopTool(), -1);
    EXPECT_TRUE(Messages(capture).empty());  // the tool's failures are not logged
}

TEST(MeshLedHelperTool, AMissingControlToolIsAFailure)
{
    LedHelper led;
    // With no tool installed, starting sequential blinking fails.
    EXPECT_EQ(led.SetLedSequentialBlinking(true), -1);
}

// The kernel file lives in /proc; a tmpfs over /proc (in this test's own
// mount namespace) lets the test provide it.
class MeshLedHelperBackhaul : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mount("kestproc", "/proc", "tmpfs", 0, "mode=0755"), 0);
        kest::test::MakeDirs("/proc/kestbios");
    }
    void TearDown() override { ::umount2("/proc", MNT_DETACH); }
};

TEST_F(MeshLedHelperBackhaul, WritesTheNamesJoinedByCommasAndOneNulByte)
{
    // Each case gives the names and the exact file content expected: the names joined by commas
    // and followed by one NUL byte, or only the NUL for an empty list.
    struct Case {
        std::vector<std::string> names;
        std::string content;
    } cases[] = {
        {{"eth0", "wlan1"}, std::string("eth0,wlan1\0", 11)},
        {{}, std::string("\0", 1)},
        {{"ath1"}, std::string("ath1\0", 5)},
    };
    LedHelper led;
    for (const Case& c : cases) {
        // Longer than any new content, so leftover bytes would show if the write did not replace
        // the whole file.
        WriteFile(LedHelper::kBackhaulIfaceFile, "previous content, longer than the new one");
        EXPECT_EQ(led.SetMeshBackhaulInterfaces(c.names), 0);
        EXPECT_EQ(ReadFile(LedHelper::kBackhaulIfaceFile), c.content);
    }
}

TEST_F(MeshLedHelperBackhaul, AMissingKernelFileFailsAndIsNotCreated)
{
    SyslogCapture capture;
    LedHelper led;
    // Nothing created the kernel file under the fresh tmpfs, so the write fails, the path is
    // logged, and the file is not created.
    EXPECT_EQ(led.SetMeshBackhaulInterfaces({"eth0"}), -1);
    EXPECT_FALSE(kest::test::Exists(LedHelper::kBackhaulIfaceFile));
    EXPECT_TRUE(AnyEndsWith(Messages(capture),
                            " File [/proc/kestbios/kest_mesh_backhaul_iface] doesn't exists"));
}

}  // namespace
