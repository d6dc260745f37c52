// The wpa_supplicant helper against a real wpa_supplicant (-D wired on a
// veth) through the real wpa_cli: readiness by pid file and PONG, commands,
// variables, the preferred BSSID, the configured SSID and passphrase, and the
// action-script job (stubbed upstart tools).
#include <gtest/gtest.h>
#include <net/if_arp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "kestmesh/driver/ioctl_helper.hpp"
#include "kest/ioctl_seam.hpp"
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "cli_peers.hpp"
#include "kestmesh/driver/wpa_helper.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::Driver::WPAHelper;
using kest::test::StubPrograms;

namespace {

TEST(WpaHelper, ReadyNeedsALivePidAndAPong)
{
    // The expected paths show the interface name appended after a dot to fixed pid-file and
    // conf-file prefixes. Readiness is false until the supplicant for sta0 has been started.
    WPAHelper helper("sta0");
    EXPECT_EQ(helper.GetPidFile(), "/var/run/wpa_supplicant.pid.sta0");
    EXPECT_EQ(helper.GetConfFile(), "/usr/kest/etc/wpa_supplicant.conf.sta0");
    EXPECT_FALSE(helper.IsWPASupplicantReady());
    kest::test::cli::StartWpaSupplicant("sta0");
    EXPECT_TRUE(helper.IsWPASupplicantReady());
    // A name holding "../" is expected not ready, even though sta0's supplicant is running and
    // answering.
    EXPECT_FALSE(WPAHelper("../sta0").IsWPASupplicantReady());

    // A pid file naming a dead process: not ready, whatever the socket says.
    const std::string realPid = kest::test::ReadFile(helper.GetPidFile());
    // 999999 is taken to name no live process. With that pid file, the readiness check fails even
    // though the control socket still answers.
    kest::test::WriteFile(helper.GetPidFile(), "999999\n");
    std::string output = "kept";
    EXPECT_FALSE(helper.IsWPASupplicantReady());
    // Every command method is expected to return -201 before running wpa_cli. GetCurrentSSID
    // leaves output at "kept", so nothing is written on that path.
    EXPECT_EQ(helper.SendCommand("status", {}, output, false), -201);
    EXPECT_EQ(helper.UpdateVariable("update_config", "1"), -201);
    EXPECT_EQ(helper.SetPreferedBSSID(Mac("02:00:00:00:00:09")), -201);
    EXPECT_EQ(helper.GetCurrentSSID(output), -201);
    EXPECT_EQ(output, "kept");
    // Readiness is true again once the real pid is restored, so the pid file is read afresh on
    // each check rather than remembered.
    kest::test::WriteFile(helper.GetPidFile(), realPid);
    EXPECT_TRUE(helper.IsWPASupplicantReady());
}

TEST(WpaHelper, CommandsVariablesAndPreferredBssid)
{
    kest::test::cli::StartWpaSupplicant("sta0");
    WPAHelper helper("sta0");
    std::string output;
    ASSERT_EQ(helper.SendCommand("status", {}, output, false), 0);
    EXPECT_NE(output.find("wpa_state="), std::string::npos) << output;
    EXPECT_EQ(helper.UpdateVariable("update_config", "1"), 0);
    // The preferred BSSID is checked through "get_network 0 bssid". Only the first 17 characters
    // are compared, so anything wpa_cli prints after the address, such as a newline, does not
    // matter.
    EXPECT_EQ(helper.SetPreferedBSSID(Mac("02:00:00:00:00:09")), 0);
    ASSERT_EQ(helper.SendCommand("get_network", {"0", "bssid"}, output, false), 0);
    EXPECT_EQ(output.substr(0, 17), "02:00:00:00:00:09");

    // The capture starts before the failing calls, so their log lines are collected.
    kest::test::SyslogCapture syslog;
    // A variable wpa_supplicant refuses gives -1, and the log carries the name, the value and
    // wpa_cli's FAIL answer.
    EXPECT_EQ(helper.UpdateVariable("no_such_variable", "x"), -1);
    EXPECT_TRUE(syslog.WaitFor("Failed to set no_such_variable to x, result=FAIL"));
    // For no_such_psk the log shows "<hidden>" in place of the value. The loop then checks that
    // "supersecret" appears in no captured message at all.
    EXPECT_EQ(helper.UpdateVariable("no_such_psk", "supersecret"), -1);
    EXPECT_TRUE(syslog.WaitFor("Failed to set no_such_psk to <hidden>, result=FAIL"));
    for (const auto& message : syslog.Messages()) EXPECT_EQ(message.find("supersecret"), std::string::npos);
    // A command wpa_cli does not know gives -202, a different code from the -1 of a refused
    // variable.
    EXPECT_EQ(helper.SendCommand("no_such_command", {}, output, false), -202);  // UNKNOWN COMMAND
}

TEST(WpaHelper, ConfiguredSsidAndWholePassphrase)
{
    kest::test::cli::StartWpaSupplicant("sta0");
    WPAHelper helper("sta0");
    // A full 64-character psk makes sure the whole passphrase is returned, not a cut-off prefix.
    const std::string psk(64, 'a');
    // The conf file is written after the supplicant started and the values are still found, so
    // SSID and password come from the file. The SSID comes back without its quotes.
    kest::test::WriteFile(helper.GetConfFile(), "network={\n\tssid=\"uplink\"\n\tpsk=" + psk + "\n}\n");
    std::string ssid;
    std::string password;
    ASSERT_EQ(helper.GetCurrentSSID(ssid), 0);
    EXPECT_EQ(ssid, "uplink");
    ASSERT_EQ(helper.GetCurrentPassword(password), 0);
    EXPECT_EQ(password, psk);

    // With no psk line in the network block, GetCurrentPassword returns -1, leaves its argument as
    // "kept" and logs a failure.
    kest::test::WriteFile(helper.GetConfFile(), "network={\n\tssid=\"uplink\"\n}\n");
    password = "kept";
    kest::test::SyslogCapture syslog;
    EXPECT_EQ(helper.GetCurrentPassword(password), -1);
    EXPECT_EQ(password, "kept");
    EXPECT_TRUE(syslog.WaitFor("Failed to get current password of connected network"));
}

TEST(WpaHelper, ActionScriptJobIsRestartedWithItsWords)
{
    // The stubs record each call line, so the test can see which upstart commands ran and in what
    // order.
    StubPrograms::Install("/sbin/start");
    StubPrograms::Install("/sbin/stop");
    WPAHelper helper("sta0");
    // While the supplicant is down, the readiness check comes first and neither stub runs.
    EXPECT_EQ(helper.StartActionScript("/usr/kest/bin/wpa_action"), -201);  // down: neither stop nor start
    EXPECT_TRUE(StubPrograms::AllCallLines().empty());

    kest::test::cli::StartWpaSupplicant("sta0");
    EXPECT_EQ(helper.StartActionScript("/usr/kest/bin/wpa_action"), 0);
    EXPECT_EQ(helper.StopActionScript("/usr/kest/bin/wpa_action"), 0);
    const std::vector<std::string> expected{
        "/sbin/stop wpa_cli IFACE=sta0 ACTION=/usr/kest/bin/wpa_action",
        "/sbin/start wpa_cli IFACE=sta0 ACTION=/usr/kest/bin/wpa_action",
        "/sbin/stop wpa_cli IFACE=sta0 ACTION=/usr/kest/bin/wpa_action",
    };
    // StartActionScript runs stop and then start, and StopActionScript runs only stop. Each call
    // passes the job name wpa_cli followed by IFACE= and ACTION= words.
    EXPECT_EQ(StubPrograms::AllCallLines(), expected);

    // With start exiting 1, StartActionScript returns -200 and logs the command and its words.
    StubPrograms::SetAnswer("/sbin/start", "", 1);
    kest::test::SyslogCapture syslog;
    EXPECT_EQ(helper.StartActionScript("/usr/kest/bin/wpa_action"), -200);
    EXPECT_TRUE(syslog.WaitFor("Failed to /sbin/start wpa_cli with IFACE=sta0 ACTION=/usr/kest/bin/wpa_action"));
    StubPrograms::SetAnswer("/sbin/stop", "", 1);
    // A failing stop does not change StopActionScript's 0 result. In this test, only start's exit
    // status reaches the return value.
    EXPECT_EQ(helper.StopActionScript("x"), 0);
    EXPECT_EQ(helper.StartActionScript("a\nb"), -200);  // a second line of the job's environment
}

TEST(WpaHelper, NoAssociatedBssidOnAWiredInterface)
{
    kest::test::cli::StartWpaSupplicant("sta0");
    Mac bssid("02:00:00:00:00:01");
    kest::test::SyslogCapture syslog;
    // On the wired veth, no BSSID is associated: the call returns -1, leaves bssid at its prior
    // value and logs a "maybe not connected" message.
    EXPECT_EQ(WPAHelper("sta0").GetCurrentBSSID(bssid), -1);
    EXPECT_EQ(bssid.ToString(), "02:00:00:00:00:01");
    EXPECT_TRUE(syslog.WaitFor("Failed to get current connected BSSID, maybe not connected yet?"));
}

}  // namespace

namespace {

// The associated address as the driver would answer it: only a station with
// a radio has one, so the answer is scripted through the ioctl seam.
class ApAddressIoctl : public kest::sys::IoctlBackend {
public:
    // Fakes the driver side: Socket always hands back descriptor 100 and Close always succeeds, so
    // no real socket is involved.
    explicit ApAddressIoctl(std::array<unsigned char, 6> address) : address_(address) {}
    int Socket(int, int, int) override { return 100; }
    int Close(int) override { return 0; }
    int Ioctl(int, unsigned long request, void* arg) override
    {
        auto* data = static_cast<iwreq*>(arg);
        if (request != SIOCGIWAP) {
            errno = EOPNOTSUPP;
            return -1;
        }
        seenIfname = data->ifr_name;
        data->u.ap_addr.sa_family = ARPHRD_ETHER;
        std::memcpy(data->u.ap_addr.sa_data, address_.data(), 6);
        return 0;
    }
    // Lets the test check that the helper queried sta0 and not some other interface.
    std::string seenIfname;

private:
    std::array<unsigned char, 6> address_;
};

TEST(WpaHelperBssid, AssociatedAddressOrNoneForTheFillerValues)
{
    struct Case {
        std::array<unsigned char, 6> address;
        int result;
        std::string text;
    };
    // A real address is returned with 0. All-zero, all-0xff and all-0x44 return -1 and leave bssid
    // at its start value. Changing one octet away from 0x44 is accepted, so only the whole pattern
    // counts as no address.
    const std::vector<Case> cases{
        {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, 0, "0a:1b:2c:3d:4e:5f"},
        {{0, 0, 0, 0, 0, 0}, -1, "02:00:00:00:00:01"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -1, "02:00:00:00:00:01"},
        {{0x44, 0x44, 0x44, 0x44, 0x44, 0x44}, -1, "02:00:00:00:00:01"},
        {{0x44, 0x44, 0x44, 0x44, 0x44, 0x45}, 0, "44:44:44:44:44:45"},
    };
    for (const Case& c : cases) {
        auto backend = std::make_shared<ApAddressIoctl>(c.address);
        // Installs this iteration's fake backend before the helper is built, so GetCurrentBSSID
        // reaches the scripted ioctl.
        kest::sys::ScopedIoctlBackend scoped(backend);
        Mac bssid("02:00:00:00:00:01");
        kest::test::SyslogCapture syslog;
        EXPECT_EQ(WPAHelper("sta0").GetCurrentBSSID(bssid), c.result) << c.text;
        EXPECT_EQ(bssid.ToString(), c.text);
        EXPECT_EQ(backend->seenIfname, "sta0");
        // For these values, a successful ioctl with a filler address logs nothing, unlike the
        // wired case above, which logs a message.
        if (c.result != 0) {
            EXPECT_TRUE(syslog.Messages().empty()) << c.text;  // not associated: no message
        }
    }
}

}  // namespace
