// The WPS manager: helpers made on first successful use and kept, the
// commands it sends, and the one manager of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_peers.hpp"
#include "kestmesh/driver/wps_manager.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"

using KEST::MESH::SDK::Driver::WPSManager;
using kest::test::StubPrograms;

namespace {

TEST(WpsManager, OneManagerPerProcessEvenWhenFirstCallsRace)
{
    std::vector<std::thread> threads;
    std::vector<WPSManager*> seen(8, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = WPSManager::GetInstance(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::set<WPSManager*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_NE(seen[0], nullptr);
}

TEST(WpsManager, HostapdHelperIsKeptOnlyOnceHostapdAnswers)
{
    WPSManager manager;
    EXPECT_EQ(manager.StartOnHostap("wlan0"), -101);
    EXPECT_EQ(manager.FindHostapHelper("wlan0"), nullptr);  // nothing stored
    kest::test::cli::StartHostapd("wlan0",
                                  "wpa=2\nwpa_passphrase=12345678\nwpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\n"
                                  "eap_server=1\nwps_state=2\n");
    EXPECT_EQ(manager.StartOnHostap("wlan0"), 0);
    EXPECT_EQ(manager.StopOnHostap("wlan0"), 0);
    auto* helper = manager.FindHostapHelper("wlan0");
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(manager.FindHostapHelper("wlan0"), helper);

    // A daemon that went away keeps its helper; the helper reports it.
    kest::test::cli::StopHostapd();
    EXPECT_EQ(manager.StartOnHostap("wlan0"), -101);
    EXPECT_EQ(manager.FindHostapHelper("wlan0"), helper);
}

TEST(WpsManager, StationCommandsThroughWpaSupplicant)
{
    WPSManager manager;
    EXPECT_EQ(manager.StartOnWPA("sta0"), -201);
    EXPECT_EQ(manager.StopOnWPA("sta0"), -201);
    kest::test::cli::StartWpaSupplicant("sta0");
    EXPECT_EQ(manager.StartOnWPA("sta0"), 0);
    EXPECT_EQ(manager.StopOnWPA("sta0"), 0);
    EXPECT_NE(manager.FindWPAHelper("sta0"), nullptr);
}

TEST(WpsManager, RemoteStartSendsTheAddressWord)
{
    // "keststartwps" is the vendor's own command: a scripted wpa_cli that
    // answers the ping and records the rest.
    StubPrograms::Install("/usr/sbin/wpa_cli", "", 0, "case \"$3\" in ping) echo PONG;; *) echo OK;; esac");
    kest::test::WriteFile("/var/run/wpa_supplicant.pid.sta1", std::to_string(::getpid()) + "\n");
    WPSManager manager;
    ether_addr address{{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};
    EXPECT_EQ(manager.StartOnRemoteSTA("sta1", address), 0);
    const auto calls = StubPrograms::Calls("/usr/sbin/wpa_cli");
    ASSERT_EQ(calls.size(), 3u);  // ping on first use, ping before the command, the command
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"-i", "sta1", "keststartwps", "kestwpsaddr=0a:1b:2c:3d:4e:5f"}));

    StubPrograms::Install("/usr/sbin/wpa_cli", "", 0, "case \"$3\" in ping) echo PONG;; *) echo FAIL;; esac");
    EXPECT_EQ(manager.StopOnWPA("sta1"), -202);
}

}  // namespace
