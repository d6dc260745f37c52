/*
 * Starts and stops the hostapd and wpa_supplicant daemons that the CLI tests talk to. StartHostapd
 * writes a config for the given interface, runs hostapd in the background and waits until both its
 * control socket and its pid file are ready. StopHostapd reads that same pid file, so it only
 * works after a successful StartHostapd. StartWpaSupplicant creates a veth pair and runs a wired
 * supplicant on one end, with the same wait.
 */
#include "cli_peers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "kestcore/proc.h"
#include "support/files.hpp"
#include "support/process.hpp"

namespace kest::test::cli {

// The extra text is appended after the fixed channel line, so it can add further hostapd options.
void StartHostapd(const std::string& vap, const std::string& extra)
{
    MakeDirs("/usr/bin");
    ::unlink("/usr/bin/hostapd_cli");
    // The unlink just before this lets the link be made again when an earlier run left one behind.
    ASSERT_EQ(::symlink("/usr/sbin/hostapd_cli", "/usr/bin/hostapd_cli"), 0);
    WriteFile("/etc/hostapd/test.conf", "interface=" + vap +
                                            "\n"
                                            "driver=none\n"
                                            "ctrl_interface=/var/run/hostapd\n"
                                            "ssid=home\n"
                                            "hw_mode=g\n"
                                            "channel=1\n" +
                                            extra);
    const RunResult result = RunProgram({"/usr/sbin/hostapd", "-B", "-P", "/run/hostapd-test.pid", "/etc/hostapd/test.conf"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // hostapd -B returns once it has forked; the background process writes
    // the pid file some time after its control socket exists, and a stop
    // that follows at once must find the number.
    ASSERT_TRUE(WaitUntil(
        [&] { return Exists("/var/run/hostapd/" + vap) && KLIBCReadPidFile("/run/hostapd-test.pid") > 0; }));
}

void StopHostapd()
{
    const std::string pid = ReadFile("/run/hostapd-test.pid");
    ::kill(std::stoi(pid), SIGTERM);
    // Waits for hostapd to remove its pid file as it exits, so a following start does not read the
    // old number.
    WaitUntil([] { return !Exists("/run/hostapd-test.pid"); });
}

void StartWpaSupplicant(const std::string& ifname)
{
    // This creates both ends of the pair; only ifname is brought up below.
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "link", "add", ifname, "type", "veth", "peer", "name", "p" + ifname})
                  .exit_code,
              0);
    ASSERT_EQ(RunProgram({"/usr/sbin/ip", "link", "set", ifname, "up"}).exit_code, 0);
    WriteFile("/etc/wpa_supplicant/test.conf",
              "ctrl_interface=/var/run/wpa_supplicant\n"
              "ap_scan=0\n"
              "network={\n"
              "\tkey_mgmt=IEEE8021X\n"
              "\teap=MD5\n"
              "\tidentity=\"user\"\n"
              "\tpassword=\"password\"\n"
              "}\n");
    // The pid file name includes the interface, so supplicants on different interfaces each get
    // their own file.
    const std::string pidFile = "/var/run/wpa_supplicant.pid." + ifname;
    const RunResult result = RunProgram({"/usr/sbin/wpa_supplicant", "-B", "-c", "/etc/wpa_supplicant/test.conf",
                                         "-i", ifname, "-D", "wired", "-P", pidFile});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The pid file is created before its number is written.
    ASSERT_TRUE(WaitUntil(
        [&] { return Exists("/var/run/wpa_supplicant/" + ifname) && KLIBCReadPidFile(pidFile.c_str()) > 0; }));
}

}  // namespace kest::test::cli
