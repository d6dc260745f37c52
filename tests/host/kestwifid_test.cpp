#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "router_env.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using namespace kest::test;
using namespace kest::test::host;

namespace {

class KestwifidTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A whole start-up logs far more than the ten records a datagram
        // socket queues by default (the sandbox's own namespace).
        WriteFile("/proc/sys/net/unix/max_dgram_qlen", "100000");
        std::string output;
        ASSERT_TRUE(SetUpRouter(&output)) << output;
    }

    static std::string Log() { return Exists(kServiceLog) ? ReadFile(kServiceLog) : ""; }
};

struct StopCase {
    const char* name;
    int signal;
};

class KestwifidStopTest : public KestwifidTest, public ::testing::WithParamInterface<StopCase> {};

// The program owns the name, answers a client that is not our code, and a
// stop signal ends it with status 0 once the service is down (under ASan a
// leak would turn the status non-zero).
TEST_P(KestwifidStopTest, ServesOnTheBusAndEndsCleanlyOnTheSignal) {
    Child service({KestwifidPath()});
    ASSERT_TRUE(WaitForService()) << Log();

    const auto reply = RunProgram({"gdbus", "call", "--system", "--dest", "com.kestrova.wifi", "--object-path",
                                   "/com/kestrova/wifi/v1", "--method", "com.kestrova.wifi.Wifi.GetContextForTopo"});
    EXPECT_EQ(reply.exit_code, 0) << reply.output;
    EXPECT_EQ(reply.output.rfind("('", 0), 0u) << reply.output;
    const auto networks = RunProgram({"gdbus", "call", "--system", "--dest", "com.kestrova.wifi", "--object-path",
                                      "/com/kestrova/wifi/v1", "--method", "com.kestrova.wifi.Wifi.GetNetworks"});
    ASSERT_EQ(networks.exit_code, 0) << networks.output;
    EXPECT_NE(networks.output.find("[byte 0x"), std::string::npos) << networks.output;

    service.Signal(GetParam().signal);
    EXPECT_EQ(service.WaitExit(), 0) << Log();
    // The name went with it.
    const auto owner = RunProgram({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                   "com.kestrova.wifi"});
    EXPECT_EQ(owner.output, "(false,)\n");
    EXPECT_EQ(Log().find("ERROR: "), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, KestwifidStopTest,
                         ::testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Int", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KestwifidTest, AServiceThatCannotBeBuiltEndsWithStatusOneAndSaysWhy) {
    SyslogCapture syslog;
    // No bus: the service cannot connect.
    ASSERT_TRUE(StopBus());
    Child service({KestwifidPath()});
    EXPECT_EQ(service.WaitExit(), 1);
    EXPECT_NE(Log().find("kestwifid: Failed to start the Wi-Fi service: "), std::string::npos) << Log();
    EXPECT_TRUE(syslog.WaitFor("Failed to start the Wi-Fi service: "));
}

TEST_F(KestwifidTest, LosingTheBusEndsTheProgramWithStatusOne) {
    SyslogCapture syslog;
    Child service({KestwifidPath()});
    ASSERT_TRUE(WaitForService()) << Log();
    ASSERT_TRUE(StopBus());
    EXPECT_EQ(service.WaitExit(), 1) << Log();
    EXPECT_NE(Log().find("main loop ended without a stop request"), std::string::npos) << Log();
}

TEST_F(KestwifidTest, HelpAndUnknownArguments) {
    const auto help = RunProgram({KestwifidPath(), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.output.rfind("usage: kestwifid", 0), 0u) << help.output;
    const auto wrong = RunProgram({KestwifidPath(), "--bogus"});
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_NE(wrong.output.find("unknown argument \"--bogus\""), std::string::npos) << wrong.output;
}

}  // namespace
