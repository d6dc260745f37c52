/*
 * Checks the kestwifictl command-line tool against a real kestwifid running on the simulated
 * router. The fixture builds the unit, starts the service as a child process and waits until it
 * answers a bus call; TearDown sends SIGTERM and expects exit status 0. Each test runs the tool
 * through RunProgram and checks its exit code and printed text, and, for activation, hostapd's own
 * list of interfaces.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>

#include <string>

#include "../router_env.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

using namespace kest::test;
using namespace kest::test::host;

namespace {

std::string Ctl() { return std::string(KEST_CTL_PATH); }

std::string HostapdInterfaces() {
    return RunProgram({"hostapd_cli", "-p", "/var/run/hostapd", "-i", "global", "raw", "INTERFACES"}).output;
}

class KestwifictlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service logs more at start-up than a datagram socket queues by default, so the queue
        // is raised before the service starts.
        WriteFile("/proc/sys/net/unix/max_dgram_qlen", "100000");
        std::string output;
        ASSERT_TRUE(SetUpRouter(&output)) << output;
        // Stored only once the router is built, so TearDown skips the signal when SetUp failed
        // before this point.
        service_ = std::make_unique<Child>(std::vector<std::string>{KestwifidPath()});
        ASSERT_TRUE(WaitForService()) << ReadFile(kServiceLog);
    }
    void TearDown() override {
        if (!service_) return;  // the unit could not be set up: SetUp said why
        service_->Signal(SIGTERM);
        EXPECT_EQ(service_->WaitExit(), 0) << ReadFile(kServiceLog);
    }
    std::unique_ptr<Child> service_;
};

// The topology side's calls bring the primary network's access points up on
// hostapd and down again; the listings follow.
TEST_F(KestwifictlTest, ActivateAndDeactivateDriveTheAccessPoints) {
    // Before any activation the listing is an empty JSON array and hostapd has no primary access
    // point.
    EXPECT_EQ(RunProgram({Ctl(), "activated"}).output, "[]\n");
    EXPECT_EQ(HostapdInterfaces().find("wlan000"), std::string::npos);

    const auto activate = RunProgram({Ctl(), "activate", "0", "br0"});
    ASSERT_EQ(activate.exit_code, 0) << activate.output;
    EXPECT_EQ(RunProgram({Ctl(), "activated"}).output, "[\n  0\n]\n");
    // The tool prints one interface per line; network 0 has two.
    EXPECT_EQ(RunProgram({Ctl(), "interfaces", "0"}).output, "wlan000\nwlan100\n");
    // The tool's listing alone is not enough, so hostapd is asked whether it really serves the
    // interface.
    EXPECT_NE(HostapdInterfaces().find("wlan000"), std::string::npos);

    ASSERT_EQ(RunProgram({Ctl(), "deactivate", "0"}).exit_code, 0);
    EXPECT_EQ(RunProgram({Ctl(), "activated"}).output, "[]\n");
    EXPECT_EQ(HostapdInterfaces().find("wlan000"), std::string::npos);
}

// What it prints is JSON a script can read, and no secret the service
// returned is in it.
TEST_F(KestwifictlTest, NetworksAreJsonWithThePasswordsMasked) {
    const auto r = RunProgram({Ctl(), "networks"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Json::Value networks;
    ASSERT_TRUE(Json::Reader().parse(r.output, networks)) << r.output;
    ASSERT_TRUE(networks.isArray());
    ASSERT_GE(networks.size(), 1u);
    EXPECT_EQ(networks[0]["id"], 0);
    EXPECT_EQ(networks[0]["feature_setting_sc"]["security"]["password"], "********");
    // The service's own answer holds the real password, which must not show.
    Json::Value stored;
    // The unit's own file is used when present; otherwise the factory default the service would
    // read.
    const std::string file = Exists("/usr/kest/etc/wifi/network.json") ? "/usr/kest/etc/wifi/network.json"
                                                                       : "/usr/kest/etc/wifi/network.json.default";
    ASSERT_TRUE(Json::Reader().parse(ReadFile(file), stored));
    const std::string password = stored[0]["feature_setting_sc"]["security"]["password"].asString();
    // An empty password would make the find below match at position 0 and fail for the wrong
    // reason.
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(r.output.find(password), std::string::npos);
}

TEST_F(KestwifictlTest, FailuresSayWhatWentWrong) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Usage errors end with status 2; values the tool rejects and refusals from the service end
    // with status 1.
    for (const Case& c : {Case{{"activate", "zero", "br0"}, 1, "not a network id: zero"},
                          Case{{"activate", "0"}, 2, "usage: kestwifictl"},
                          Case{{"bogus"}, 2, "usage: kestwifictl"},
                          Case{{"deactivate", "99999999999"}, 1, "not a network id"},
                          // The service's own refusal, with its message.
                          Case{{"activate", "77", "br0"}, 1, "ActivateForTopo failed: "}}) {
        std::vector<std::string> argv{Ctl()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = RunProgram(argv);
        // The first argument tells the looped cases apart in a failure message.
        EXPECT_EQ(r.exit_code, c.status) << c.args[0] << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

}  // namespace
