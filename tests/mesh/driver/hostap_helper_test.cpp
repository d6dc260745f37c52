// The hostapd helper against a real hostapd (driver=none) through the real
// hostapd_cli: readiness, commands and their failure answers, action scripts
// with pid files, and the WPS status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cli_peers.hpp"
#include "kestcore/proc.h"
#include "kestmesh/driver/hostap_helper.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::Driver::HostapHelper;
using kest::test::WaitUntil;

namespace {

// hostapd serves wlan0 alone, so only that name may report ready. Each entry of the bad list must
// report not ready while wlan0 is served, and stopping hostapd turns wlan0 back to not ready.
TEST(HostapHelper, ReadyOnlyForTheVapHostapdServes)
{
    kest::test::cli::StartHostapd("wlan0");
    EXPECT_TRUE(HostapHelper("wlan0").IsHostapdReady());
    EXPECT_FALSE(HostapHelper("wlan1").IsHostapdReady());
    // The names cover the empty name, the two dot entries, a slash, a space and a 16-character
    // name.
    for (const char* bad : {"", "..", ".", "a/b", "wlan0 x", "0123456789abcdef"}) {
        EXPECT_FALSE(HostapHelper(bad).IsHostapdReady()) << bad;
    }
    kest::test::cli::StopHostapd();
    EXPECT_FALSE(HostapHelper("wlan0").IsHostapdReady());
}

TEST(HostapHelper, CommandsAnswerAndFailuresAreReadFromTheStatusLine)
{
    kest::test::cli::StartHostapd("wlan0");
    HostapHelper helper("wlan0");
    EXPECT_EQ(helper.GetVAPName(), "wlan0");
    // Preset so that the check below proves the answer replaces the old text rather than being
    // appended to it.
    std::string output = "old";
    // The argument vector follows the command word. hostapd accepts this setting and answers OK
    // with a newline, which the helper returns unchanged.
    ASSERT_EQ(helper.SendCommand("set", {"ssid", "FAILSAFE"}, output, false), 0);
    EXPECT_EQ(output, "OK\n");
    ASSERT_EQ(helper.SendCommand("get_config", {}, output, false), 0);  // data holding FAIL is no failure
    EXPECT_NE(output.find("ssid=FAILSAFE"), std::string::npos) << output;

    // Started before the failing call so that the logged failure can be awaited after it.
    kest::test::SyslogCapture syslog;
    // For an unknown item hostapd answers FAIL. The helper returns -102 and still hands the FAIL
    // text back in output.
    EXPECT_EQ(helper.SendCommand("set", {"no_such_item", "1"}, output, false), -102);
    EXPECT_EQ(output, "FAIL\n");
    EXPECT_TRUE(syslog.WaitFor("The executed command has failed"));
    // No hostapd serves wlan1, so the call returns -101 and leaves output as it was.
    output = "kept";
    EXPECT_EQ(HostapHelper("wlan1").SendCommand("get_config", {}, output, false), -101);
    EXPECT_EQ(output, "kept");
    // A call with 252 extra arguments also comes back as -102, the same code as a FAIL answer.
    std::vector<std::string> many(252, "x");
    EXPECT_EQ(helper.SendCommand("set", many, output, false), -102);
}

TEST(HostapHelper, ActionScriptRunsOnceAndStops)
{
    kest::test::cli::StartHostapd("wlan0");
    // The script appends its arguments to /tmp/act.log each time it runs.
    kest::test::WriteFile("/tmp/act.sh", "#!/bin/sh\necho \"$@\" >> /tmp/act.log\n", 0755);
    HostapHelper helper("wlan0");
    // The pid file is /var/run/, then the VAP, an underscore, and the script path with each slash
    // turned into an underscore. "/tmp/act.sh" becomes "_tmp_act.sh", giving "wlan0__tmp_act.sh",
    // while "act.sh" gives "wlan0_act.sh".
    const std::string pidFile = "/var/run/wlan0__tmp_act.sh";
    EXPECT_EQ(helper.PidFileOf("/tmp/act.sh"), pidFile);
    EXPECT_EQ(helper.PidFileOf("act.sh"), "/var/run/wlan0_act.sh");
    std::string output = "untouched";
    // Starting returns 0 without writing to output. The pid file appears later, so the next line
    // polls for it.
    ASSERT_EQ(helper.StartActionScript("/tmp/act.sh", output), 0);
    EXPECT_EQ(output, "untouched");
    ASSERT_TRUE(WaitUntil([&] { return KLIBCProcAliveByPidFile(pidFile.c_str()) == 1; }));
    // While the process named in the pid file is alive, a second start is refused with -103.
    EXPECT_EQ(helper.StartActionScript("/tmp/act.sh", output), -103);

    // Ended behind the helper's back: the stale pid file goes, a new one runs.
    const int first = KLIBCReadPidFile(pidFile.c_str());
    ::kill(first, SIGKILL);
    // Only the process is gone; its pid file stays behind.
    ASSERT_TRUE(WaitUntil([&] { return KLIBCProcAlive(first) == 0; }));
    // The stale file does not block a start. The poll below waits for a live pid that differs from
    // the killed one.
    ASSERT_EQ(helper.StartActionScript("/tmp/act.sh", output), 0);
    ASSERT_TRUE(WaitUntil([&] {
        const int pid = KLIBCReadPidFile(pidFile.c_str());
        return pid > 0 && pid != first && KLIBCProcAlive(pid) == 1;
    }));
    const int second = KLIBCReadPidFile(pidFile.c_str());
    // Stopping returns 0, and the script's process then exits.
    EXPECT_EQ(helper.StopActionScript("/tmp/act.sh"), 0);
    EXPECT_TRUE(WaitUntil([&] { return KLIBCProcAlive(second) == 0; }));
    EXPECT_EQ(helper.StopActionScript("/tmp/act.sh"), 0);  // not known, nothing running
}

TEST(HostapHelper, StopSignalsAScriptItNeverStarted)
{
    kest::test::cli::StartHostapd("wlan0");
    // The child waits in pause() until a signal ends it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // Written under the name PidFileOf gives for "/tmp/other.sh", without any StartActionScript
    // call on this helper.
    kest::test::WriteFile("/var/run/wlan0__tmp_other.sh", std::to_string(child) + "\n");
    HostapHelper helper("wlan0");
    // Stop reads the pid from that file and sends SIGTERM. waitpid below confirms the child ended
    // by that signal.
    EXPECT_EQ(helper.StopActionScript("/tmp/other.sh"), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(HostapHelper, WpsStatusWithoutAPeerLeavesTheAddress)
{
    // The extra lines turn on WPA2-PSK and WPS, so wps_get_status has a status to report even
    // though no peer has run WPS.
    kest::test::cli::StartHostapd("wlan0",
                                  "wpa=2\nwpa_passphrase=12345678\nwpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\n"
                                  "eap_server=1\nwps_state=2\n");
    HostapHelper helper("wlan0");
    Mac mac("02:00:00:00:00:01");
    kest::test::SyslogCapture syslog;
    // With no "Peer Address" line the helper returns -1 and leaves mac as it was given.
    EXPECT_EQ(helper.GetLastWPSPeerAddress(mac), -1);
    EXPECT_EQ(mac.ToString(), "02:00:00:00:00:01");
    EXPECT_TRUE(syslog.WaitFor("there's no \"Peer Address\" field, maybe not wps success?"));
    // An unserved VAP gives -101 here as well.
    EXPECT_EQ(HostapHelper("wlan1").GetLastWPSPeerAddress(mac), -101);
}

}  // namespace

namespace {

// What hostapd_cli prints only with a radio (a finished WPS run) or a broken
// control socket, scripted.
void ScriptHostapdCli(const std::string& interfaceAnswer, const std::string& statusAnswer)
{
    // The stub switches on its third argument, which is where the helper's calls carry the command
    // word. printf turns each \n of an answer into a newline. An answer must not hold a single
    // quote, because it sits inside one.
    kest::test::StubPrograms::Install("/usr/bin/hostapd_cli", "", 0,
                                      "case \"$3\" in interface) printf '" + interfaceAnswer +
                                          "';; wps_get_status) printf '" + statusAnswer + "';; esac");
}

TEST(HostapHelperScripted, PeerAddressOfASuccessfulRun)
{
    // After a Success result the status names a peer. The helper parses that address into mac and
    // logs the tag with its value.
    ScriptHostapdCli("Available interfaces:\\nwlan0\\n",
                     "PBC Status: Disabled\\nLast WPS result: Success\\nPeer Address: 0a:1b:2c:3d:4e:5f\\n");
    HostapHelper helper("wlan0");
    Mac mac;
    kest::test::SyslogCapture syslog;
    ASSERT_EQ(helper.GetLastWPSPeerAddress(mac), 0);
    EXPECT_EQ(mac.ToString(), "0a:1b:2c:3d:4e:5f");
    EXPECT_TRUE(syslog.WaitFor("tag: Peer Address, value: 0a:1b:2c:3d:4e:5f"));
}

// A "Could not connect" line means not ready even when an ordinary line comes before it. An empty
// answer also means not ready.
TEST(HostapHelperScripted, AConnectFailureAfterAnOrdinaryLineIsNotReady)
{
    ScriptHostapdCli("Selected interface wlan0\\nCould not connect to interface wlan0 - re-trying\\n", "");
    EXPECT_FALSE(HostapHelper("wlan0").IsHostapdReady());
    ScriptHostapdCli("", "");
    EXPECT_FALSE(HostapHelper("wlan0").IsHostapdReady());  // no answer at all
}

}  // namespace
