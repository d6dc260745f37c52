#pragma once
// Surroundings of a whole Wi-Fi manager in the test's sandbox: the unit's
// information files and country list, radio and interface files under
// /sys/class/net, a scripted QCA driver, stubs for the vendor tools, and an
// upstart stand-in whose "hostap-global" job really runs the global hostapd
// (driver "none") so access points come up as on a unit.
//
// Every stub call is also appended to one journal together with the
// configuration files present at that moment, so a test can read the order
// in which construction touched programs and files.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../ap/ap_test_env.hpp"
#include "../ap/network_handler/hostapd_test_env.hpp"
#include "../common/radio_test_env.hpp"
#include "global/interface_helper.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "manager/wifi_manager.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "utils/ioctl_seam.hpp"
#include "utils/time_seam.hpp"

namespace kest::test::manager {

using KEST::Wifi::Daemon::WifiManager;
using KEST::Wifi::Util::HostapdCommandHelper;
using RF = KEST::Wifi::Util::RadioFrequency;
using CW = KEST::Wifi::Util::ChannelWidth;

constexpr const char* kJournal = "/run/kest-test/journal";
constexpr const char* kWifiDir = "/usr/kest/etc/wifi";
constexpr const char* kHostapdPid = "/run/kest-test/hostapd-global.pid";
constexpr const char* kFwPrintenv = "/usr/sbin/fw_printenv";
constexpr const char* kFwSetenv = "/usr/sbin/fw_setenv";
constexpr const char* kCountryList = "/usr/kest/etc.defaults/wifi/country_code";
constexpr const char* kLogRule = "/etc/syslog-ng/patterndb.d/kestwifi.conf";
// The daemon's syslog-ng rule as the platform ships it.
constexpr const char* kLogRuleText =
    "filter f_kestwifi { program(\"kestwifid\") and level(info..emerg); };\n"
    "log { source(s_sys); filter(f_kestwifi); destination(d_wifi); };\n";

// Shell code appended to a stub: one journal line "<program> <args> |
// <files of the Wi-Fi folder>".
inline std::string JournalSnippet()
{
    return std::string("echo \"$0 $* | $(ls ") + kWifiDir + " 2>/dev/null | tr '\\n' ' ')\" >> " + kJournal + "\n";
}

// The journal, one entry a line.
inline std::vector<std::string> Journal()
{
    std::vector<std::string> out;
    if (!Exists(kJournal)) return out;
    std::istringstream in(ReadFile(kJournal));
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The journal lines of one program, only the program and its arguments.
inline std::vector<std::string> JournalCalls(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : Journal()) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(0, line.find(" |")));
    }
    return out;
}

// The interfaces of the global hostapd, asked without the code under test.
inline std::set<std::string> HostapdInterfaces() { return handler::Interfaces(); }

inline bool HostapdRuns() { return handler::Raw(HostapdCommandHelper::kGlobalSocket, "PING") == "PONG\n"; }

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeDirs("/run/kest-test");
        // A whole start-up logs far more than the ten records a datagram
        // socket queues by default; a syslog capture that is read only at
        // the end would block the logging thread. The setting belongs to
        // the sandbox's own network namespace.
        WriteFile("/proc/sys/net/unix/max_dgram_qlen", "100000");
        MakeDirs(kWifiDir);
        MakeDirs("/run/hostapd");
        radio::InstallVendorToolStubs();
        StubPrograms::Install("/sbin/restart");
        StubPrograms::Install(handler::kStatus, "", 1);  // no lbd instance runs
        StubPrograms::Install(KEST::Wifi::Daemon::NetworkHandler::kIptablesTool);
        handler::InstallEbtables();
        StubPrograms::Install("/usr/sbin/apstats", "Tx Data Packets = 0\n");
        StubPrograms::Install("/usr/bin/syslog-ng-ctl");
        StubPrograms::Install(kFwPrintenv, "1\n");
        StubPrograms::Install(kFwSetenv);
        InstallUpstart();

        // The unit: a dual-band HX1410BN unless a test says otherwise.
        ap::SetUpUnitInfo();
        WriteFile("/etc/kestinfo.conf", "upnpfriendlyname=\"Kest Router\"\nhostapd_driver=none\n");
        WriteFile(kCountryList, ReadFile(SourceDir() + "/tests/wifidaemon/global/fixtures/country_code"));
        ap::SetUpHostapdFolder();
        WriteFile(kLogRule, kLogRuleText);
        SetUpInterfaceFiles();
        SetModel("hx1410bn");
        // The radios as the kernel shows them: the traffic sampler reads
        // their counters over rtnetlink.
        // The bridges the access points join: real ones with addresses, as
        // WPS UPnP listens on the bridge.
        if (RunProgram({"ip", "link", "show", "wifi0"}).exit_code != 0) {
            WriteFile("/tmp/radio-links.batch", "link add wifi0 type veth peer name kpeer0\n"
                                                "link add wifi1 type veth peer name kpeer1\n"
                                                "link add wifi2 type veth peer name kpeer2\n"
                                                "link add br0 type bridge\n"
                                                "link add br1 type bridge\n"
                                                "addr add 192.168.1.1/24 dev br0\n"
                                                "addr add 192.168.2.1/24 dev br1\n"
                                                "link set br0 up\n"
                                                "link set br1 up\n");
            ASSERT_EQ(RunProgram({"ip", "-batch", "/tmp/radio-links.batch"}).exit_code, 0);
        }
        ap::WriteInterfaceFile("br1", "address", "02:00:00:00:0b:01\n");

        driver_ = std::make_shared<radio::FakeQcaDriver>();
        backend_ = std::make_unique<KEST::Wifi::Daemon::ScopedIoctlBackend>(driver_);
        for (const char* ifname : {"wifi0", "wifi1", "wifi2", "wlan000", "wlan100", "wlan200", "bwlan0", "bwlan1",
                                   "bwlan2"}) {
            driver_->SetChannels(ifname, radio::Channels(radio::Concat({radio::k5GLow, radio::k5GHigh}),
                                                         {CW::BandWidth20MHz, CW::BandWidth20_40MHz,
                                                          CW::BandWidth20_40_80MHz}));
        }
        driver_->SetCurrentChannel("wlan000", 6);
        driver_->SetCurrentChannel("wlan100", 36);
        driver_->SetCurrentChannel("wlan200", 149);
    }

    void TearDown() override
    {
        manager_.reset();
        StopHostapd();
    }

    // The unit's model ("hx1410bn", "hx5730bq", ...) and what its radios
    // can do: the 2.4 GHz radio is wifi0 on an HX3520BN and wifi1 on the
    // others.
    static void SetModel(const std::string& kestbios)
    {
        WriteFile("/usr/kest/etc.defaults/kestinfo.conf",
                  std::string("serial=\"") + ap::kSerial + "\"\nkestbios=\"" + kestbios + "\"\n");
        const std::string radio24 = kestbios == "hx3520bn" ? "wifi0" : "wifi1";
        for (const char* radioName : {"wifi0", "wifi1", "wifi2"}) {
            ap::WriteInterfaceFile(radioName, "hwcaps", radioName == radio24 ? "802.11bgn\n" : "802.11an/ac\n");
        }
    }

    // Radio capability files and addresses of every radio, fronthaul slot,
    // backhaul and station interface that any model names.
    static void SetUpInterfaceFiles()
    {
        ap::SetUpInterfaces();
        for (const char* radioName : {"wifi0", "wifi1", "wifi2"}) {
            ap::WriteInterfaceFile(radioName, "address", "02:00:00:0f:00:0" + std::string(radioName + 4) + "\n");
        }
        for (int vap = 0; vap < 3; ++vap) {
            for (int id = 0; id < 5; ++id) {
                const std::string ifname = "wlan" + std::to_string(vap) + "0" + std::to_string(id);
                ap::WriteInterfaceFile(ifname, "cfg80211_htcaps", std::string(ap::kHTCaps) + "\n");
                ap::WriteInterfaceFile(ifname, "cfg80211_vhtcaps",
                                       std::string(vap == 0 ? ap::kVHTCaps2G : ap::kVHTCaps5G) + "\n");
                ap::WriteInterfaceFile(ifname, "address",
                                       "02:00:00:00:" + std::to_string(vap) + std::to_string(id) + ":01\n");
            }
            for (const std::string prefix : {"bwlan", "sta"}) {
                const std::string ifname = prefix + std::to_string(vap);
                ap::WriteInterfaceFile(ifname, "cfg80211_htcaps", std::string(ap::kHTCaps) + "\n");
                ap::WriteInterfaceFile(ifname, "cfg80211_vhtcaps",
                                       std::string(vap == 0 ? ap::kVHTCaps2G : ap::kVHTCaps5G) + "\n");
                ap::WriteInterfaceFile(ifname, "address",
                                       "02:00:00:0" + std::string(prefix == "sta" ? "5" : "b") + ":0" +
                                           std::to_string(vap) + ":01\n");
            }
        }
    }

    // /sbin/start and /sbin/stop: the job "hostap-global" starts and stops
    // the real global hostapd; every other job only answers. Each call is
    // journalled.
    //
    // Like upstart, the stand-in returns from start once the job's process
    // is known and from stop once it has ended. hostapd -B returns as soon
    // as it has forked into the background, and only the background process
    // writes the pid file, some time later: start waits for the file. A
    // stopped hostapd removes its control socket first and its pid file last,
    // as it exits: stop waits for the process itself, or the old process
    // would remove the pid file of the one started next.
    static void InstallUpstart()
    {
        const std::string pid = kHostapdPid;
        StubPrograms::Install(
            "/sbin/start", "", 0,
            JournalSnippet() + "if [ \"$1\" = hostap-global ]; then\n"
                               "  [ -f /run/kest-test/hostap-global.fail ] && exit 1\n"
                               "  /usr/sbin/hostapd -B -P " + pid + " -g " +
                HostapdCommandHelper::kGlobalSocket +
                " >/dev/null 2>&1 || exit 1\n"
                "  i=0; while [ ! -s " + pid + " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
                "  [ -s " + pid + " ] || exit 1\n"
                "fi\n");
        StubPrograms::Install("/sbin/stop", "", 0,
                              JournalSnippet() + "if [ \"$1\" = hostap-global ]; then\n"
                                                 "  [ -f " + pid + " ] || { echo 'stop: Unknown instance:'; exit 1; }\n"
                                                 "  p=$(cat " + pid + "); kill $p\n"
                                                 // Until it is gone (a zombie counts as gone): it
                                                 // removes its socket and, last, its pid file, which
                                                 // by then may be the next hostapd's.
                                                 "  i=0; while [ $i -lt 250 ] && { [ -e " +
                                  HostapdCommandHelper::kGlobalSocket +
                                  " ] || { [ -r /proc/$p/stat ] && ! grep -q ') Z' /proc/$p/stat; }; }; do\n"
                                  "    sleep 0.02; i=$((i+1))\n"
                                  "  done\n"
                                  "  rm -f " + pid + "\n"
                                  "fi\n");
    }

    static void StopHostapd()
    {
        if (Exists(kHostapdPid)) {
            RunProgram({"/bin/sh", "-c", std::string("kill $(cat ") + kHostapdPid + ")"});
        }
    }

    void Construct() { manager_ = std::make_unique<WifiManager>(); }

    // Waits of the handlers (the backhaul monitor's 30 s, the delayed
    // scheduler update's 90 s, scan waits) pass a thousand times faster.
    KEST::Wifi::Util::ScopedSleepScale scale_{0.001};
    std::shared_ptr<radio::FakeQcaDriver> driver_;
    std::unique_ptr<KEST::Wifi::Daemon::ScopedIoctlBackend> backend_;
    std::unique_ptr<WifiManager> manager_;
};

}  // namespace kest::test::manager
