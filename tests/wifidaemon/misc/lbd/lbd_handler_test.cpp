/*
 * Tests LbdHandler, which writes an INI configuration per network id, drives the lbd job through
 * stub start, restart, status and stop programs, and waits until wireless interfaces report a
 * wanted SSID. The fixture installs the stubs, makes status exit with 1 by default so no job
 * counts as running, and routes ioctl calls to a ScriptedIoctl that answers queued SIOCGIWESSID
 * requests one by one. Expected file text comes from a template fixture with two markers filled
 * per test. The SSID tests count both lookups and the one-second sleeps a FakeClock records.
 */
#include "misc/lbd_handler.hpp"

#include <gtest/gtest.h>
#include <net/if.h>
#include <syslog.h>

#include <linux/wireless.h>

#include <boost/property_tree/ini_parser.hpp>
#include <memory>
#include <string>
#include <vector>

#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/scripted_ioctl.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using KEST::Wifi::FeatureSetting;
using KEST::Wifi::RadioSetting;
using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::InterfaceHelper;
using KEST::Wifi::Daemon::LbdHandler;
using kest::sys::ScopedIoctlBackend;
using kest::test::ScriptedIoctl;
using KEST::Wifi::Util::FakeClock;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SupportedModel;
using kest::test::StubPrograms;

// Every job command the handler may run; each gets a stub, so its calls can be read back as
// command lines.
const char* const kUpstart[] = {"/sbin/start", "/sbin/restart", "/sbin/status", "/sbin/stop"};

class LbdHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tri-band unit: 2.4 GHz on wifi0, 5 GHz upper half on wifi2, lower half on wifi1.
        auto data = std::make_shared<GlobalData>();
        data->SetDefaultModel(SupportedModel::HX3520BN);
        InterfaceHelper::Initialize(data);
        for (const char* program : kUpstart) StubPrograms::Install(program);
        StubPrograms::SetAnswer("/sbin/status", "", 1);  // no job runs
        // Enable writes its file into this directory; one test removes it to make the write fail.
        kest::test::MakeDirs("/usr/kest/etc/wifi");
        // While backend_ lives, ioctl calls go to ioctl_; resetting it returns them to the real
        // ioctl, as one test does.
        ioctl_ = std::make_shared<ScriptedIoctl>();
        backend_ = std::make_unique<ScopedIoctlBackend>(ioctl_);
    }

    // Queues one SIOCGIWESSID answer for the interface; each queued answer serves exactly one
    // lookup, so five calls allow five lookups.
    void ReportSsid(const std::string& ifname, const std::string& ssid) {
        ioctl_->Expect(SIOCGIWESSID, ifname,
                       ScriptedIoctl::ReplyIwPoint(std::vector<std::uint8_t>(ssid.begin(), ssid.end())));
    }

    // Radio settings that carry only a band, in the given order, which is also the order the
    // interfaces appear in the written file.
    static std::vector<RadioSetting> Radios(std::initializer_list<RadioFrequency> bands) {
        std::vector<RadioSetting> radios;
        for (const auto rf : bands) {
            RadioSetting r{};
            r.radio_frequency = rf;
            radios.push_back(r);
        }
        return radios;
    }

    // A smart-connect feature; disable11v true shows up in the file's legacy-steering value as "1"
    // and false as "0", as the Enable tests expect.
    static FeatureSetting SmartConnect(const std::string& ssid, bool disable11v) {
        FeatureSetting s{};
        s.radio_frequency = RadioFrequency::SmartConnect;
        s.ssid = ssid;
        s.advanced_option.disable_802_11v = disable11v;
        return s;
    }

    // Fills the first occurrence of each marker; a missing marker makes find return npos and
    // replace throw std::out_of_range, which fails the test.
    static std::string Expected(const std::string& disableLegacy, const std::string& interfaces) {
        std::string text =
            kest::test::ReadFile(kest::test::SourceDir() + "/tests/wifidaemon/misc/lbd/fixtures/lbd_template.conf");
        const auto put = [&text](const std::string& marker, const std::string& value) {
            text.replace(text.find(marker), marker.size(), value);
        };
        put("@DisableLegacySteering@", disableLegacy);
        put("@WlanInterfaces@", interfaces);
        return text;
    }

    std::shared_ptr<ScriptedIoctl> ioctl_;
    std::unique_ptr<ScopedIoctlBackend> backend_;
    FakeClock clock_;
};

// Network 0 on three bands asks wlan000, wlan100 and wlan200, and each is paired with its radio: 5
// GHz-1 sits on wifi2 and 5 GHz-2 on wifi1.
TEST_F(LbdHandlerTest, EnableWritesTheWholeFileAndStartsTheJob) {
    ReportSsid("wlan000", "Kest Home");
    ReportSsid("wlan100", "Kest Home");
    ReportSsid("wlan200", "Kest Home");
    LbdHandler().Enable(0, SmartConnect("Kest Home", false),
                        Radios({RadioFrequency::Band2_4GHz, RadioFrequency::Band5GHz_1, RadioFrequency::Band5GHz_2}));

    EXPECT_EQ(kest::test::ReadFile("/usr/kest/etc/wifi/lbd_0.conf"),
              Expected("0", "wifi0:wlan000,wifi2:wlan100,wifi1:wlan200"));
    // status exits 1 from the fixture default, so the handler starts the job rather than
    // restarting it.
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/status lbd WIFI_ID=0", "/sbin/start lbd WIFI_ID=0"}));
    // Every SSID matched on its first look, so there is no sleep; all queued answers were used and
    // every socket opened was closed again.
    EXPECT_TRUE(clock_.Sleeps().empty());
    EXPECT_EQ(ioctl_->Pending(), 0u);
    EXPECT_EQ(ioctl_->OpenSockets(), 0);
}

// Status exit code 0 means running, so the job is restarted; the old file's content is replaced
// whole, not merged.
TEST_F(LbdHandlerTest, EnableOfARunningJobRestartsItWithTheNewFile) {
    StubPrograms::SetAnswer("/sbin/status", "lbd (1) start/running, process 77\n", 0);
    kest::test::WriteFile("/usr/kest/etc/wifi/lbd_1.conf", "[OLD]\nstale=1\n");
    ReportSsid("wlan101", "Kest Guest");
    LbdHandler().Enable(1, SmartConnect("Kest Guest", true), Radios({RadioFrequency::Band5GHz_1}));

    EXPECT_EQ(kest::test::ReadFile("/usr/kest/etc/wifi/lbd_1.conf"), Expected("1", "wifi2:wlan101"));
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (std::vector<std::string>{"/sbin/status lbd WIFI_ID=1", "/sbin/restart lbd WIFI_ID=1"}));
}

// With no radios there is no interface to ask about and the interface list is empty, yet the job
// still starts.
TEST_F(LbdHandlerTest, EmptyRadioListAsksNoInterfaceAndStillStarts) {
    LbdHandler().Enable(2, SmartConnect("Kest", false), {});
    EXPECT_EQ(kest::test::ReadFile("/usr/kest/etc/wifi/lbd_2.conf"), Expected("0", ""));
    EXPECT_TRUE(ioctl_->Calls().empty());
    EXPECT_EQ(StubPrograms::CallLines("/sbin/start"), std::vector<std::string>{"/sbin/start lbd WIFI_ID=2"});
}

// A start exiting 1 throws an error with this prefix, keeps the written file and logs at LOG_ERR
// under the misc/lbd: tag; rfind(x, 0) == 0 is a starts-with test.
TEST_F(LbdHandlerTest, FailedStartIsLoggedAndThrownAndKeepsTheFile) {
    kest::test::SyslogCapture syslog;
    StubPrograms::SetAnswer("/sbin/start", "start: Unknown job: lbd\n", 1);
    try {
        LbdHandler().Enable(0, SmartConnect("Kest", false), {});
        ADD_FAILURE() << "no exception";
    } catch (const KEST::Wifi::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Enable: Failed to start lbd upstart:", 0), 0u) << e.what();
    }
    EXPECT_TRUE(kest::test::Exists("/usr/kest/etc/wifi/lbd_0.conf"));
    ASSERT_TRUE(syslog.WaitFor("Failed to start lbd upstart"));
    bool found = false;
    for (const auto& r : syslog.Drain()) {
        if (r.message.find("Failed to start lbd upstart") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(r.level(), LOG_ERR);
        EXPECT_EQ(r.message.rfind("misc/lbd:", 0), 0u) << r.message;
    }
    EXPECT_TRUE(found);
}

// With the directory gone, the INI writer throws before the handler runs any job command.
TEST_F(LbdHandlerTest, UnwritableFileStopsEnableBeforeAnyCommand) {
    kest::test::RunProgram({"/bin/rm", "-rf", "/usr/kest/etc/wifi"});
    EXPECT_THROW(LbdHandler().Enable(0, SmartConnect("Kest", false), {}),
                 boost::property_tree::ini_parser::ini_parser_error);
    EXPECT_TRUE(StubPrograms::AllCallLines().empty());
}

// Disable runs only stop and deletes the file.
TEST_F(LbdHandlerTest, DisableStopsTheJobAndRemovesTheFile) {
    kest::test::WriteFile("/usr/kest/etc/wifi/lbd_3.conf", "[WLANIF]\n");
    LbdHandler().Disable(3);
    EXPECT_FALSE(kest::test::Exists("/usr/kest/etc/wifi/lbd_3.conf"));
    EXPECT_EQ(StubPrograms::AllCallLines(), std::vector<std::string>{"/sbin/stop lbd WIFI_ID=3"});
}

// A failing stop is logged at debug level and not thrown; the file is removed anyway, and a
// network without a file raises nothing either.
TEST_F(LbdHandlerTest, DisableWithoutJobOrFileOnlyLogsAtDebugLevel) {
    kest::test::SyslogCapture syslog;
    StubPrograms::SetAnswer("/sbin/stop", "stop: Unknown instance: 4\n", 1);
    kest::test::WriteFile("/usr/kest/etc/wifi/lbd_4.conf", "[WLANIF]\n");
    EXPECT_NO_THROW(LbdHandler().Disable(4));
    EXPECT_FALSE(kest::test::Exists("/usr/kest/etc/wifi/lbd_4.conf"));  // removed even so
    EXPECT_NO_THROW(LbdHandler().Disable(5));                            // no file at all
    ASSERT_TRUE(syslog.WaitFor("Failed to stop lbd upstart"));
    for (const auto& r : syslog.Drain()) {
        if (r.message.find("Failed to stop lbd upstart") == std::string::npos) continue;
        EXPECT_EQ(r.level(), LOG_DEBUG);
        EXPECT_EQ(r.message.rfind("misc/lbd:", 0), 0u) << r.message;
    }
}

// Each IsEnable call runs status again: exit code 1 reads as false, 0 as true.
TEST_F(LbdHandlerTest, IsEnableFollowsTheStatusExitCode) {
    EXPECT_FALSE(LbdHandler().IsEnable(0));
    StubPrograms::SetAnswer("/sbin/status", "lbd (0) start/running\n", 0);
    EXPECT_TRUE(LbdHandler().IsEnable(0));
    EXPECT_EQ(StubPrograms::CallLines("/sbin/status"),
              (std::vector<std::string>{"/sbin/status lbd WIFI_ID=0", "/sbin/status lbd WIFI_ID=0"}));
}

// ---------------------------------------------------------------------------
// The SSID wait.

TEST_F(LbdHandlerTest, OneBudgetOfFiveLooksServesTheWholeList) {
    // wlan000 never shows the name: five looks, each followed by a one-second sleep, use up the
    // budget, and wlan100 is never asked.
    for (int i = 0; i < 5; ++i) ReportSsid("wlan000", "Old Name");
    LbdHandler().CheckSSIDIsApplied("Kest Home", {"wlan000", "wlan100"});
    ASSERT_EQ(ioctl_->Calls().size(), 5u);
    for (const auto& call : ioctl_->Calls()) EXPECT_EQ(call.ifname, "wlan000");
    EXPECT_EQ(clock_.Sleeps(), std::vector<KEST::Wifi::Util::TimeSeam::Duration>(5, std::chrono::seconds(1)));
}

// wlan000 matches on its second look after one sleep, and wlan100 on its first without sleeping:
// three lookups and one sleep in total.
TEST_F(LbdHandlerTest, InterfacesThatShowTheSsidCostOneLookAndNoSleep) {
    ReportSsid("wlan000", "Old Name");
    ReportSsid("wlan000", "Kest Home");
    ReportSsid("wlan100", "Kest Home");
    LbdHandler().CheckSSIDIsApplied("Kest Home", {"wlan000", "wlan100"});
    EXPECT_EQ(ioctl_->Calls().size(), 3u);
    EXPECT_EQ(clock_.Sleeps().size(), 1u);
}

// Each lookup declares a 32-byte buffer; the second, shorter reply must compare equal with no
// bytes left over from the longer first one.
TEST_F(LbdHandlerTest, ShorterNameAfterALongerOneIsReadWithoutLeftovers) {
    ReportSsid("wlan000", "Kest Home Longer");
    ReportSsid("wlan000", "Kest Home");
    LbdHandler().CheckSSIDIsApplied("Kest Home", {"wlan000"});
    EXPECT_EQ(ioctl_->Calls().size(), 2u);
    for (const auto& call : ioctl_->Calls()) EXPECT_EQ(call.declared_length, 32u);
}

// A full 32-byte name fills the buffer with no terminator and still matches on the first look.
TEST_F(LbdHandlerTest, ThirtyTwoByteSsidIsComparedOverTheWholeBuffer) {
    const std::string ssid32(32, 'k');
    ReportSsid("wlan000", ssid32);
    LbdHandler().CheckSSIDIsApplied(ssid32, {"wlan000"});
    EXPECT_EQ(ioctl_->Calls().size(), 1u);
    EXPECT_TRUE(clock_.Sleeps().empty());

    // The 33rd byte of a longer wanted name is never seen: no match.
    ReportSsid("wlan100", ssid32);
    for (int i = 0; i < 4; ++i) ReportSsid("wlan100", ssid32);
    // A 33-byte wanted name can never equal the 32 bytes read back, so all five queued answers are
    // used, each with a sleep.
    LbdHandler().CheckSSIDIsApplied(ssid32 + "x", {"wlan100"});
    EXPECT_EQ(clock_.Sleeps().size(), 5u);
}

// An ioctl failure is logged and the next interface is asked at once, with no sleep charged to the
// budget.
TEST_F(LbdHandlerTest, FailedLookSkipsTheInterfaceWithoutSpendingTheBudget) {
    kest::test::SyslogCapture syslog;
    ioctl_->Expect(SIOCGIWESSID, "wlan000", ScriptedIoctl::Fail(EOPNOTSUPP));
    ReportSsid("wlan100", "Kest Home");
    LbdHandler().CheckSSIDIsApplied("Kest Home", {"wlan000", "wlan100"});
    EXPECT_EQ(ioctl_->Calls().size(), 2u);
    EXPECT_TRUE(clock_.Sleeps().empty());
    ASSERT_TRUE(syslog.WaitFor("Failed to get essid from interface: wlan000, skip."));
}

TEST_F(LbdHandlerTest, RealInterfaceWithoutWirelessExtensionsIsSkipped) {
    backend_.reset();  // the real ioctl: lo has no wireless extensions
    // Both lo and a missing interface fail the real SIOCGIWESSID and are skipped in list order, lo
    // first, without any sleep.
    kest::test::SyslogCapture syslog;
    LbdHandler().CheckSSIDIsApplied("Kest Home", {"lo", "nosuchif0"});
    EXPECT_TRUE(clock_.Sleeps().empty());
    ASSERT_TRUE(syslog.WaitFor("Failed to get essid from interface: nosuchif0, skip."));
    const auto messages = syslog.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().find("Failed to get essid from interface: lo, skip."), std::string::npos);
}

// ptree keeps insertion order, so calling the three fill methods in file order gives the sections
// in the order the file lists them.
TEST_F(LbdHandlerTest, DefaultSectionsComeInFileOrder) {
    boost::property_tree::ptree tree;
    LbdHandler handler;
    handler.FillDefaultConf5G(tree);
    handler.FillDefaultConf24G(tree);
    handler.FillDefaultConfCommon(tree);
    std::vector<std::string> sections;
    std::size_t keys = 0;
    for (const auto& [name, section] : tree) {
        sections.push_back(name);
        keys += section.size();
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"WLANIF5G", "WLANIF2G", "STADB", "STAMON", "BANDMON", "ESTIMATOR",
                                                  "STEEREXEC", "STEERALG", "DIAGLOG", "PERSIST", "DEBUG"}));
    EXPECT_EQ(keys, 167u);  // the three computed keys come from Enable
}

}  // namespace
