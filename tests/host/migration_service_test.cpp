// A unit updated from the old key=value layout: the real kestwifiupdater
// migrates each legacy fixture tree, then the real kestwifid starts on the
// migrated files, and hostapd serves the user's SSIDs and passwords. What
// cannot be served stays stored and is reported, never replaced.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "router_env.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using namespace kest::test;
using namespace kest::test::host;

namespace {

namespace fs = std::filesystem;

// The unit's stored-string key the fixtures' passwords are sealed with.
constexpr const char* kStoredStringKey = "5f3a9c0e1d2b4a6978877665544332211001f0e0d0c0b0a09080706050403020";

struct Served {
    const char* ifname;
    const char* ssid;
    const char* secretLine;  // as it stands in the BSS text hostapd was given
};

struct Case {
    const char* fixture;
    const char* model;
    const char* networkFile;
    std::vector<Served> served;
    std::vector<std::string> reported;  // "not served" lines the service logs
    // What activating networks 0 and 1 answers: "" for ok, else a text the
    // error names (an access point that is not on the air).
    std::vector<std::string> activation = {"", ""};
};

// The 2.4 GHz primary network of router_tri_band has a schedule that is on
// on Sundays, Tuesdays, Thursdays and Saturdays only.
bool TriBandScheduleOn()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_wday % 2 == 0;
}

std::vector<Case> Cases()
{
    std::vector<Case> cases = {
        {"router_tri_band",
         "hx3520bn",
         "/usr/kest/etc/wifi/network.json.default",
         {{"wlan100", "Home 5G-1", "sae_password=Primary 5G pass"}},
         {}},
        // The smart-connect password of this unit is 7 characters: no WPA
        // passphrase. It stays stored and its access points stay down.
        {"dual_band_bridge_smart_connect",
         "hx1410bn",
         "/usr/kest/etc/wifi/network.json.bridge",
         {},
         {"Network 0 on band Band2_4GHz is not served: invalid password, length: 7.",
          "Network 0 on band Band5GHz is not served: invalid password, length: 7."},
         {"network 0 on band Band2_4GHz (not served: invalid password, length: 7); network 0 on band Band5GHz "
          "(not served: invalid password, length: 7)",
          ""}},
        // A repeater: the second 5 GHz half carries the backhaul.
        {"repeater_dual_band",
         "hx1410bn",
         "/usr/kest/etc/wifi/network.json.repeater",
         {{"wlan000", "Repeater", "wpa_passphrase=rep pass"}, {"wlan100", "Repeater", "wpa_passphrase=rep pass"}},
         {}},
    };
    if (TriBandScheduleOn()) {
        cases[0].served.push_back({"wlan000", "Home 2.4", "wpa_passphrase=home pass 1"});
    }
    return cases;
}

void CopyTree(const fs::path& from, const fs::path& to)
{
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::set<std::string> FronthaulInterfaces()
{
    std::set<std::string> out;
    std::istringstream in(
        RunProgram({"hostapd_cli", "-p", "/var/run/hostapd", "-i", "global", "raw", "INTERFACES"}).output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("wlan", 0) == 0) out.insert(line);
    }
    return out;
}

class MigratedUnitTest : public ::testing::TestWithParam<std::size_t> {
protected:
    void TearDown() override {
        if (!service_) return;
        service_->Signal(SIGTERM);
        EXPECT_EQ(service_->WaitExit(), 0) << ReadFile(kServiceLog);
    }

    // Installs the legacy tree of the fixture on the simulated unit and runs
    // the updater as a firmware update would.
    void Migrate(const Case& c) {
        const fs::path dir = fs::path(KEST_UPDATER_FIXTURES) / c.fixture;
        CopyTree(dir / "root", "/");
        // The fixture's system keys, and what the simulated unit needs to run.
        std::string info = ReadFile("/etc/kestinfo.conf");
        WriteFile("/etc/kestinfo.conf", info + "upnpfriendlyname=\"Kest Router\"\nhostapd_driver=none\n");
        const std::string defaults = ReadFile("/usr/kest/etc.defaults/kestinfo.conf");
        WriteFile("/usr/kest/etc.defaults/kestinfo.conf",
                  defaults + "stored_string_key=" + kStoredStringKey + "\n", 0600);
        // The MAC address files live in /proc/sys/kernel: a tmpfs of our own
        // over it while the updater runs.
        ASSERT_EQ(mount("kestkernel", "/proc/sys/kernel", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        CopyTree(dir / "kernel", "/proc/sys/kernel");
        const auto r = RunProgram({KEST_UPDATER_PATH, "--update-config", "8000"});
        ASSERT_EQ(umount("/proc/sys/kernel"), 0) << std::strerror(errno);
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    std::unique_ptr<Child> service_;
};

TEST_P(MigratedUnitTest, TheServiceServesWhatTheLegacyFilesHeld) {
    const Case c = Cases().at(GetParam());
    SCOPED_TRACE(c.fixture);
    WriteFile("/proc/sys/net/unix/max_dgram_qlen", "100000");
    std::string output;
    ASSERT_TRUE(SetUpRouter(&output, c.model)) << output;
    Migrate(c);
    ASSERT_FALSE(HasFatalFailure());
    const std::string migrated = ReadFile(c.networkFile);

    SyslogCapture log;
    service_ = std::make_unique<Child>(std::vector<std::string>{KestwifidPath()});
    ASSERT_TRUE(WaitForService()) << ReadFile(kServiceLog);
    for (const int id : {0, 1}) {
        const auto r = RunProgram({KEST_CTL_PATH, "activate", std::to_string(id), "br0"});
        const std::string& error = c.activation.at(static_cast<std::size_t>(id));
        if (error.empty()) {
            ASSERT_EQ(r.exit_code, 0) << r.output;
        } else {
            // Answered with the access points that are down, never ok.
            EXPECT_NE(r.exit_code, 0) << r.output;
            EXPECT_NE(r.output.find(error), std::string::npos) << r.output;
        }
    }

    std::set<std::string> expected;
    for (const Served& s : c.served) {
        expected.insert(s.ifname);
        const auto config =
            RunProgram({"hostapd_cli", "-p", "/var/run/hostapd", "-i", s.ifname, "get_config"}).output;
        EXPECT_NE(config.find(std::string("\nssid=") + s.ssid + "\n"), std::string::npos) << s.ifname << "\n"
                                                                                           << config;
        const std::string text = ReadFile(std::string("/var/run/kestwifi/hostapd-") + s.ifname + ".conf");
        EXPECT_NE(text.find(std::string("\n") + s.secretLine + "\n"), std::string::npos) << s.ifname;
    }
    EXPECT_EQ(FronthaulInterfaces(), expected);
    for (const std::string& line : c.reported) {
        EXPECT_TRUE(log.WaitFor(line)) << line;
    }
    // The service took the migrated files as they are.
    EXPECT_EQ(ReadFile(c.networkFile), migrated);
    for (const auto& entry : fs::directory_iterator("/usr/kest/etc/wifi")) {
        EXPECT_NE(entry.path().extension(), ".bad") << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MigratedUnitTest, ::testing::Values(0u, 1u, 2u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = Cases().at(info.param).fixture;
                             return name;
                         });

}  // namespace
