// Driving hyd: the hyctl set-up and job commands of start, stop and restart,
// attach and detach, IGMP snooping from the bridge, and the lock around them.
// hyctl, start and stop are stubs that record their argument vectors.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hyd_fixture.hpp"
#include "kestmesh/driver/hy_helper.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Driver::HyHelper;
using KEST::MESH::SDK::Driver::HyIf;
using kest::test::StubPrograms;
using kest::test::hyd::Ip;
using kest::test::hyd::MakeBridge;
using Lines = std::vector<std::string>;

namespace {

// Used both to install the failing script and to set the stub's exit code.
const std::string kHyctl = "/usr/sbin/hyctl";

// Clears the call logs of the three stubs and removes the shared log. This keeps calls made during
// construction out of what a test checks next.
void ClearAllCalls()
{
    for (const char* program : {"/usr/sbin/hyctl", "/sbin/start", "/sbin/stop"}) StubPrograms::ClearCalls(program);
    ::unlink("/run/kest-stubs/all.log");
}

// hyctl fails (exit 1) for every call whose arguments begin with `words`.
void FailHyctlOn(const std::string& words)
{
    // The pattern is a quoted prefix followed by *, so "setmc br0 state" fails every state command
    // whatever follows. All other calls still exit 0.
    StubPrograms::Install(kHyctl, "", 0, "case \"$*\" in \"" + words + "\"*) exit 1;; esac");
}

// The snooping commands when the bridge has snooping on: state and both timeouts are enabled, then
// aging is set to the membership interval read from the bridge, 260 here.
const Lines kIgmpOn260{
    "/usr/sbin/hyctl setmc br0 state enable",
    "/usr/sbin/hyctl setmc br0 timeout GroupSpecificQueries enable",
    "/usr/sbin/hyctl setmc br0 timeout GroupMembershipInterval enable",
    "/usr/sbin/hyctl setmc br0 aging 260",
};

// Joins the parts, in order, into one expected call list.
Lines Concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class HyHelperControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        kest::test::hyd::WriteDefaults();
        kest::test::hyd::InstallStubs();
    }
};

// Each constructor stops its own job, hyd for the main network and hyd_guest for the guest one,
// and runs nothing else on the stubs.
TEST_F(HyHelperControl, ConstructionStopsTheHelpersJob)
{
    MakeBridge("br0", {"eth0"});
    { HyHelper mesh(true, false); }
    { HyHelper guest(false, true); }
    EXPECT_EQ(StubPrograms::AllCallLines(), (Lines{"/sbin/stop hyd", "/sbin/stop hyd_guest"}));
}

// Without the controller default, construction still stops the job. It leaves the live file as it
// was, the interface list empty and the job not started.
TEST_F(HyHelperControl, MissingDefaultAtConstructionSkipsTheRebuild)
{
    MakeBridge("br0", {"eth0"});
    ::unlink(HyHelper::kCapDefConfFile);
    kest::test::WriteFile(HyHelper::kConfFile, "kept\n");
    HyHelper helper(true, false);
    EXPECT_EQ(kest::test::ReadFile(HyHelper::kConfFile), "kept\n");
    std::vector<HyIf> list;
    helper.GetIfList(list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(helper.IsStarted());
    EXPECT_EQ(StubPrograms::AllCallLines(), (Lines{"/sbin/stop hyd"}));
}

TEST_F(HyHelperControl, StartSendsTheSetUpThenRestartsTheJob)
{
    struct Case {
        bool cap;
        Lines expected;
    };
    // A start runs in this order. The repeater first sets grprel bridge mode. Then retag is
    // disabled and snooping is set. Each member then gets its group and relay flag, then
    // broadcast, in name order (eth0, sta1.1, wlan0) whatever the bridge order. Last the job is
    // stopped and started. The station uplink sta1.1 gets "0 n"; the others get "1 r".
    const std::vector<Case> cases{
        {true, Concat({{"/usr/sbin/hyctl setmc br0 retag disable"},
                       kIgmpOn260,
                       {"/usr/sbin/hyctl setifgrp br0 eth0 1 r", "/usr/sbin/hyctl setifbcast br0 eth0 enable",
                        "/usr/sbin/hyctl setifgrp br0 sta1.1 0 n", "/usr/sbin/hyctl setifbcast br0 sta1.1 enable",
                        "/usr/sbin/hyctl setifgrp br0 wlan0 1 r", "/usr/sbin/hyctl setifbcast br0 wlan0 enable",
                        "/sbin/stop hyd", "/sbin/start hyd"}})},
        {false, Concat({{"/usr/sbin/hyctl setbrmode br0 grprel", "/usr/sbin/hyctl setmc br0 retag disable"},
                        kIgmpOn260,
                        {"/usr/sbin/hyctl setifgrp br0 eth0 1 r", "/usr/sbin/hyctl setifbcast br0 eth0 enable",
                         "/usr/sbin/hyctl setifgrp br0 sta1.1 0 n", "/usr/sbin/hyctl setifbcast br0 sta1.1 enable",
                         "/usr/sbin/hyctl setifgrp br0 wlan0 1 r", "/usr/sbin/hyctl setifbcast br0 wlan0 enable",
                         "/sbin/stop hyd", "/sbin/start hyd"}})},
    };
    MakeBridge("br0", {"wlan0", "eth0", "sta1.1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap ? "controller" : "repeater");
        HyHelper helper(c.cap, false);
        // Drops the stop call that the constructor made.
        ClearAllCalls();
        EXPECT_EQ(helper.StartHyd(), 0);
        EXPECT_TRUE(helper.IsStarted());
        EXPECT_EQ(StubPrograms::AllCallLines(), c.expected);

        ClearAllCalls();
        EXPECT_EQ(helper.StartHyd(), 0);  // already started: nothing runs
        EXPECT_TRUE(StubPrograms::AllCallLines().empty());
        // This stop runs "/sbin/stop hyd" once. The second stop finds the helper stopped and runs
        // nothing.
        EXPECT_EQ(helper.StopHyd(), 0);
        EXPECT_FALSE(helper.IsStarted());
        EXPECT_EQ(helper.StopHyd(), 0);  // already stopped: nothing runs
        EXPECT_EQ(StubPrograms::AllCallLines(), (Lines{"/sbin/stop hyd"}));
    }
}

TEST_F(HyHelperControl, GuestHelperDrivesItsOwnJobOnTheGuestBridge)
{
    MakeBridge("gbr0", {"gwlan0"});
    HyHelper helper(true, true);
    ClearAllCalls();
    EXPECT_EQ(helper.RestartHyd(), 0);  // a plain start when stopped
    // The guest helper sends the same kind of set-up on gbr0 and ends by restarting hyd_guest.
    const Lines calls = StubPrograms::AllCallLines();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front(), "/usr/sbin/hyctl setmc gbr0 retag disable");
    EXPECT_EQ(Lines(calls.end() - 4, calls.end()),
              (Lines{"/usr/sbin/hyctl setifgrp gbr0 gwlan0 1 r", "/usr/sbin/hyctl setifbcast gbr0 gwlan0 enable",
                     "/sbin/stop hyd_guest", "/sbin/start hyd_guest"}));

    ClearAllCalls();
    EXPECT_EQ(helper.RestartHyd(), 0);  // started: stop, then the whole start again
    const Lines again = StubPrograms::AllCallLines();
    // Restarting a started helper adds exactly one call, the stop of hyd_guest, before the
    // unchanged start sequence.
    ASSERT_EQ(again.size(), calls.size() + 1);
    EXPECT_EQ(again.front(), "/sbin/stop hyd_guest");
    EXPECT_EQ(Lines(again.begin() + 1, again.end()), calls);
}

TEST_F(HyHelperControl, SnoopingOffAndZeroAgingDisableTheTimeouts)
{
    MakeBridge("br0", {"eth0"});
    // Snooping and the membership interval are both turned off on the bridge before the helper is
    // built.
    Ip({"link", "set", "br0", "type", "bridge", "mcast_snooping", "0", "mcast_membership_interval", "0"});
    HyHelper helper(true, false);
    ClearAllCalls();
    kest::test::SyslogCapture syslog;
    EXPECT_EQ(helper.SetIGMPSnooping(), 0);
    // With snooping off, the state and both timeouts are disabled. No aging command is sent when
    // the aging read is 0.
    EXPECT_EQ(StubPrograms::AllCallLines(),
              (Lines{"/usr/sbin/hyctl setmc br0 state disable",
                     "/usr/sbin/hyctl setmc br0 timeout GroupSpecificQueries disable",
                     "/usr/sbin/hyctl setmc br0 timeout GroupMembershipInterval disable"}));
    EXPECT_TRUE(syslog.WaitFor("Setting IGMPSnooping of br0 to 0, aging 0"));
}

TEST_F(HyHelperControl, SnoopingNeedsABridgeName)
{
    HyHelper helper(true, false);  // no bridge: the rebuild never named one
    ClearAllCalls();
    // Without a bridge name, snooping fails with -301 and a start fails with -314. Neither sends
    // any command.
    EXPECT_EQ(helper.SetIGMPSnooping(), -301);
    EXPECT_TRUE(StubPrograms::AllCallLines().empty());
    EXPECT_EQ(helper.StartHyd(), -314);
    EXPECT_TRUE(StubPrograms::AllCallLines().empty());
}

TEST_F(HyHelperControl, AFailedStepEndsTheStartAndTheNextStartRunsEverythingAgain)
{
    struct Case {
        std::string failing;  // hyctl arguments that fail, or "start" for the job
        int result;
        std::string lastCall;
    };
    // Each case makes one step fail. The helper returns that step's code, the failing call is the
    // last one made so no later step runs, and the helper stays not started. The state and aging
    // commands share -316.
    const std::vector<Case> cases{
        {"setbrmode", -308, "/usr/sbin/hyctl setbrmode br0 grprel"},
        {"setmc br0 retag", -311, "/usr/sbin/hyctl setmc br0 retag disable"},
        {"setmc br0 state", -316, "/usr/sbin/hyctl setmc br0 state enable"},
        {"setmc br0 aging", -316, "/usr/sbin/hyctl setmc br0 aging 260"},
        {"setifgrp br0 wlan0", -309, "/usr/sbin/hyctl setifgrp br0 wlan0 1 r"},
        {"setifbcast br0 eth0", -310, "/usr/sbin/hyctl setifbcast br0 eth0 enable"},
        {"start", -304, "/sbin/start hyd"},
    };
    MakeBridge("br0", {"eth0", "wlan0"});
    HyHelper helper(false, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        if (c.failing == "start") {
            // Here the job start itself fails, through its stub exiting 1.
            StubPrograms::SetAnswer("/sbin/start", "", 1);
        } else {
            FailHyctlOn(c.failing);
        }
        ClearAllCalls();
        EXPECT_EQ(helper.StartHyd(), c.result);
        EXPECT_FALSE(helper.IsStarted());
        const Lines calls = StubPrograms::AllCallLines();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.lastCall);

        // Reinstalls stubs that succeed before the next case.
        kest::test::hyd::InstallStubs();
    }
    // Nothing of the failed starts is remembered: the next one sends all.
    ClearAllCalls();
    EXPECT_EQ(helper.StartHyd(), 0);
    EXPECT_TRUE(helper.IsStarted());
    // 12 calls in all: grprel mode, retag, four snooping commands, two each for eth0 and wlan0,
    // then stop and start.
    EXPECT_EQ(StubPrograms::AllCallLines().size(), 12u);
}

TEST_F(HyHelperControl, AttachAndDetachTheBridge)
{
    MakeBridge("br0", {"eth0"});
    HyHelper helper(true, false);
    ClearAllCalls();
    EXPECT_EQ(helper.AttachHyfiBridge(true), 0);
    EXPECT_EQ(helper.AttachHyfiBridge(false), 0);
    // Attach and detach each send one hyctl command that names the bridge.
    EXPECT_EQ(StubPrograms::AllCallLines(), (Lines{"/usr/sbin/hyctl attach br0", "/usr/sbin/hyctl detach br0"}));

    kest::test::SyslogCapture syslog;
    // hyctl now exits 2 on every call. Both directions return -1 and log the command that failed.
    StubPrograms::SetAnswer(kHyctl, "", 2);
    EXPECT_EQ(helper.AttachHyfiBridge(true), -1);
    EXPECT_TRUE(syslog.WaitFor("Failed to hyctl attach br0"));
    EXPECT_EQ(helper.AttachHyfiBridge(false), -1);
    EXPECT_TRUE(syslog.WaitFor("Failed to hyctl detach br0"));
    // The helper was never started, and the failed attach and detach did not start it.
    EXPECT_FALSE(helper.IsStarted());
}

TEST_F(HyHelperControl, ConcurrentStartsRunOneStart)
{
    MakeBridge("br0", {"eth0"});
    HyHelper helper(true, false);
    ClearAllCalls();
    std::vector<std::thread> threads;
    std::vector<int> results(4, 1);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each result starts at 1, so a thread that never ran would show.
        threads.emplace_back([&, i] { results[i] = helper.StartHyd(); });
    }
    for (std::thread& t : threads) t.join();
    // All four threads get 0, yet the job starts once. The 9 calls are retag, four snooping
    // commands, two for eth0, stop and start; the controller sends no grprel. So three threads
    // found the helper already started.
    EXPECT_EQ(results, std::vector<int>(4, 0));
    EXPECT_EQ(StubPrograms::CallLines("/sbin/start"), (Lines{"/sbin/start hyd"}));
    EXPECT_EQ(StubPrograms::AllCallLines().size(), 9u);
}

}  // namespace
