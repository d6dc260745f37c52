#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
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

std::string HostapdInterfaces() {
    return RunProgram({"hostapd_cli", "-p", "/var/run/hostapd", "-i", "global", "raw", "INTERFACES"}).output;
}

bool NameOwned() {
    return RunProgram({"gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "com.kestrova.wifi"})
               .output == "(true,)\n";
}

std::string GetNetworks() {
    const auto r = RunProgram({"gdbus", "call", "--system", "--dest", "com.kestrova.wifi", "--object-path",
                               "/com/kestrova/wifi/v1", "--method", "com.kestrova.wifi.Wifi.GetNetworks"});
    return r.exit_code == 0 ? r.output : "failed: " + r.output;
}

// A second kestwifid finds the first one before it touches anything shared:
// hostapd keeps its pid and its access points, the first keeps serving, the
// second ends with status 1 and says why.
TEST_F(KestwifidTest, ASecondInstanceChangesNothingAndEndsWithStatusOne) {
    Child first({KestwifidPath()});
    ASSERT_TRUE(WaitForService()) << Log();
    for (const char* id : {"0", "1"}) {
        const auto r = RunProgram({KEST_CTL_PATH, "activate", id, "br0"});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    const std::string pid = ReadFile("/run/simrouter/hostapd-global.pid");
    const std::string interfaces = HostapdInterfaces();
    ASSERT_NE(interfaces.find("wlan000"), std::string::npos) << interfaces;
    ASSERT_NE(interfaces.find("bwlan0"), std::string::npos) << interfaces;
    const std::string networks = GetNetworks();
    const std::string calls = ReadFile("/run/simrouter/calls.log");

    Child second({KestwifidPath()}, "/run/simrouter/second.log");
    EXPECT_EQ(second.WaitExit(), 1);
    const std::string said = ReadFile("/run/simrouter/second.log");
    EXPECT_NE(said.find("kestwifid: Another kestwifid (pid "), std::string::npos) << said;

    EXPECT_EQ(ReadFile("/run/simrouter/hostapd-global.pid"), pid);
    EXPECT_EQ(HostapdInterfaces(), interfaces);
    EXPECT_EQ(ReadFile("/run/simrouter/calls.log"), calls);  // no tool run, no job touched
    EXPECT_EQ(GetNetworks(), networks);
    EXPECT_EQ(RunProgram({KEST_CTL_PATH, "activated"}).output, "[\n  0,\n  1\n]\n");
    EXPECT_TRUE(NameOwned());

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(), 0) << Log();
    // Once the first is gone, a new one runs.
    Child third({KestwifidPath()});
    EXPECT_TRUE(WaitForService()) << Log();
}

// The name appears only when the service answers: a start that cannot be
// built never shows it, so whoever waits for the name is not misled.
TEST_F(KestwifidTest, TheNameIsNotShownByAStartThatFails) {
    // An unknown model: the service cannot be built.
    WriteFile("/usr/kest/etc.defaults/kestinfo.conf", "serial=\"SIM0000000001\"\nkestbios=\"hx0000\"\n");
    auto watch = std::async(std::launch::async, [] {
        return RunProgram({"gdbus", "wait", "--system", "--timeout", "2", "com.kestrova.wifi"},
                          std::chrono::seconds(4))
            .exit_code;
    });
    Child service({KestwifidPath()});
    EXPECT_EQ(service.WaitExit(), 1) << Log();
    EXPECT_NE(watch.get(), 0);  // gdbus wait timed out: the name never came
}

// Faults at start-up that cost only a feature (a failing tool, a short
// serial number): the service comes up and answers.
TEST_F(KestwifidTest, FaultsAtStartUpThatCostAFeatureLeaveTheServiceAnswering) {
    struct Case {
        const char* name;
        const char* path;
        const char* script;
    };
    const Case cases[] = {
        {"apstats fails", "/usr/sbin/apstats", "#!/bin/sh\nexit 1\n"},
        {"apstats prints no number", "/usr/sbin/apstats", "#!/bin/sh\necho 'Tx Data Packets = lots'\n"},
        {"hostap-global does not start", "/sbin/start",
         "#!/bin/sh\necho \"$0 $*\" >> /run/simrouter/calls.log\n[ \"$1\" = hostap-global ] && exit 1\nexit 0\n"},
        {"four-character serial number", "/usr/kest/etc.defaults/kestinfo.conf",
         "serial=\"1234\"\nkestbios=\"hx1410bn\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = ReadFile(c.path);
        WriteFile(c.path, c.script);
        ::chmod(c.path, 0755);
        {
            Child service({KestwifidPath()});
            ASSERT_TRUE(WaitForService()) << Log();
            EXPECT_EQ(GetNetworks().find("failed"), std::string::npos);
            service.Signal(SIGTERM);
            EXPECT_EQ(service.WaitExit(), 0) << Log();
        }
        WriteFile(c.path, original);
        ::chmod(c.path, 0755);
    }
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
