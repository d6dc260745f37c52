// Starting the installation on nodes, following their reports and waiting
// for their reboot, against stand-in nodes and a stub of the local runner.
// Every wait runs on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"
#include "support/webapi_nodes.hpp"
#include "upgrade_fixture.hpp"

namespace sdk = KEST::MESH::SDK;
using kest::test::StubPrograms;
using kest::test::WebapiNodes;
using sdk::Upgrade::UpdateNode;
using sdk::Upgrade::UpdateUtil;
using namespace upgrade_test;

namespace {

constexpr const char* kStart = "KEST.Core.Upgrade start";
constexpr const char* kProgress = "KEST.Core.Upgrade progress";
constexpr const char* kInfo = "KEST.Core.System info";

// A node's answer about the firmware it runs.
std::string Runs(const std::string& version)
{
    return R"({"success": true, "data": {"firmware_ver": ")" + version + R"("}})";
}

std::string Step(const std::string& step, int percent)
{
    return R"({"success": true, "data": {"step": ")" + step + R"(", "percent": )" + std::to_string(percent) + "}}";
}

std::shared_ptr<UpdateNode> Remote(int id)
{
    return std::make_shared<UpdateNode>(id, "https", WebapiNodes::Address(id), WebapiNodes::kPort, "admin", "pw",
                                        "1.2.3", "mx", 1000, 0);
}

std::shared_ptr<UpdateNode> Controller()
{
    return std::make_shared<UpdateNode>(0, "https", UpdateNode::kLocalHost, 0, UpdateNode::kLocalAccount,
                                        UpdateNode::kLocalPassword, "1.2.3", "mx", 1000, 0);
}

// A "waiting" record on its way along path, at its first version.
NodeProgress Waiting(int id, const std::vector<std::string>& path)
{
    NodeProgress p;
    p.id = id;
    p.step = "waiting";
    p.versionPath = path;
    p.version = path.front();
    return p;
}

// What body writes to syslog, read while it runs: a reader that falls behind
// would block the writer once the socket's short queue is full.
std::vector<std::string> LinesLoggedBy(const std::function<void()>& body)
{
    kest::test::SyslogCapture log;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    std::vector<std::string> lines;
    const auto take = [&] {
        for (std::string& line : log.Messages()) lines.push_back(std::move(line));
    };
    while (!done) {
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    take();
    return lines;
}

// The local runner answers each method from its own line.
void InstallRunner(const std::string& start, const std::string& progress)
{
    StubPrograms::Install(UpdateUtil::kWebapiRunner, "", 0,
                          "case \"$*\" in *method=start*) echo '" + start + "';; *method=progress*) echo '" +
                              progress + "';; esac");
}

class RemoteUpgrade : public ::testing::Test {
protected:
    RemoteUpgrade() : clock_(std::make_shared<sdk::ManualTimeSeam>()), seam_(clock_) {}

    std::shared_ptr<sdk::ManualTimeSeam> clock_;
    sdk::ScopedTimeSeam seam_;
    TestUpgrade upgrade_;
};

TEST_F(RemoteUpgrade, NodesInstallRebootAndMoveOn)
{
    WebapiNodes nodes;
    // 1: two versions to go; it goes quiet while rebooting, then is up.
    nodes.AddNode(1, R"({")" + std::string(kProgress) + R"(": [)" + Step("preparing", 0) + "," +
                         Step("updating_programs", 40) + "," + Step("reboot", 0) + R"(, {"__close__": true}, )" +
                         Step("none", 0) + R"(], ")" + kInfo + R"(": [)" + Runs(Version(2000)) + "]}");
    // 2: its only version, done at once.
    nodes.AddNode(2, R"({")" + std::string(kProgress) + R"(": [)" + Step("finish", 100) + R"(], ")" + kInfo +
                         R"(": [)" + Runs(Version(3000)) + "]}");
    // 3: reports its own failure without a message.
    nodes.AddNode(3, R"({")" + std::string(kProgress) +
                         R"(": [{"success": true, "data": {"step": "failed", "errno": 5, "err_desc": "disk"}}]})");
    upgrade_.Put(Waiting(1, {Version(2000), Version(3000)}));
    upgrade_.Put(Waiting(2, {Version(3000)}));
    upgrade_.Put(Waiting(3, {Version(3000)}));

    upgrade_.StartUpgrade({Remote(1), Remote(2), Remote(3)});

    auto progress = upgrade_.GetUpgradeProgress();
    EXPECT_EQ(progress[1].step, "waiting");
    EXPECT_EQ(progress[1].version, Version(3000));
    EXPECT_EQ(progress[1].totalPercent, 50);
    EXPECT_EQ(progress[2].step, "finished");
    EXPECT_EQ(progress[2].totalPercent, 100);
    EXPECT_EQ(progress[2].remoteStep, "finish");  // final figures, not the reboot wait's
    EXPECT_EQ(progress[2].percent, 100);
    EXPECT_EQ(progress[3].step, "failed");
    EXPECT_EQ(progress[3].errNo, 5);
    EXPECT_EQ(progress[3].errDesc, "disk");
    EXPECT_EQ(progress[3].errMsg, "");

    for (int id : {1, 2, 3}) {
        const auto starts = nodes.Requests(id, kStart);
        ASSERT_EQ(starts.size(), 1u) << id;
        EXPECT_EQ(starts[0]["params"]["type"].asString(), "patch");
    }
    // 1: three polls until "reboot", then the silent one and "none".
    EXPECT_EQ(nodes.Count(1, kProgress), 5u);
    // 2: "finish", then one poll of the reboot wait.
    EXPECT_EQ(nodes.Count(2, kProgress), 2u);
    // 3: failed at its first report, never asked again.
    EXPECT_EQ(nodes.Count(3, kProgress), 1u);
    // Only the nodes back from their reboot are asked what they run.
    EXPECT_EQ(nodes.Count(1, kInfo), 1u);
    EXPECT_EQ(nodes.Count(2, kInfo), 1u);
    EXPECT_EQ(nodes.Count(3, kInfo), 0u);
}

// Back from its reboot, a node is asked which firmware it runs. The question
// is no part of the nodes' upgrade interface: only a node that names another
// version than the one it was given has not been upgraded (one that went
// quiet during its installation and came back idle on its old firmware);
// every node that gives no version is done because it is up again, with one
// log line that never quotes what it said.
TEST_F(RemoteUpgrade, OnlyAnotherVersionNamedByTheNodeFailsIt)
{
    const std::string longText(300, '7');
    enum class Said { kThisVersion, kAnotherVersion, kNoVersion };
    struct Case {
        const char* name;
        std::string info;  // the node's answer about its firmware
        Said said;
    } cases[] = {
        {"the new version", Runs(Version(3000)), Said::kThisVersion},
        {"the new version, other product text", Runs("ZTA 9.9-3000"), Said::kThisVersion},
        {"its old version", Runs(Version(1000)), Said::kAnotherVersion},
        {"a newer build", Runs(Version(4000)), Said::kAnotherVersion},
        {"a small update of the new build", Runs(Version(3000) + " Update 1"), Said::kAnotherVersion},
        {"no answer", R"({"__close__": true})", Said::kNoVersion},
        {"HTTP 500", R"({"__status__": 500})", Said::kNoVersion},
        {"an unknown API", R"({"success": false, "error": {"code": 102}})", Said::kNoVersion},
        {"a refusal", R"({"success": false, "error": {"code": 119}})", Said::kNoVersion},
        {"no data", R"({"success": true})", Said::kNoVersion},
        {"no version field", R"({"success": true, "data": {}})", Said::kNoVersion},
        {"a version that is a number", R"({"success": true, "data": {"firmware_ver": 3000}})", Said::kNoVersion},
        {"garbage", Runs("unknown"), Said::kNoVersion},
        {"an old version with a line break", Runs(Version(1000) + "\\nforged line"), Said::kNoVersion},
        {"a very long text", Runs(Version(1000) + longText), Said::kNoVersion},
    };
    WebapiNodes nodes;
    nodes.AddNode(1);
    for (const auto& c : cases) {
        // Quiet in the middle of its installation, then idle.
        nodes.SetScript(1, R"({")" + std::string(kProgress) + R"(": [)" + Step("updating_programs", 40) +
                               R"(, {"__close__": true}, )" + Step("none", 0) + R"(], ")" + kInfo + R"(": [)" +
                               c.info + "]}");
        const size_t asked = nodes.Count(1, kInfo);
        TestUpgrade upgrade;
        upgrade.Put(Waiting(1, {Version(3000)}));
        const auto lines = LinesLoggedBy([&] { upgrade.StartUpgrade({Remote(1)}); });
        const auto record = upgrade.GetUpgradeProgress()[1];
        EXPECT_EQ(nodes.Count(1, kInfo), asked + 1) << c.name;
        int unknown = 0;
        for (const std::string& line : lines) {
            unknown += line.find("Node 1 is up again after its reboot; its version is unknown") != std::string::npos;
            EXPECT_EQ(line.find("forged"), std::string::npos) << c.name << ": " << line;
            EXPECT_EQ(line.find(longText), std::string::npos) << c.name;
        }
        if (c.said == Said::kAnotherVersion) {
            EXPECT_EQ(record.step, "failed") << c.name;
            EXPECT_EQ(record.errNo, TestUpgrade::kErrNoWrongVersion) << c.name;
            EXPECT_EQ(record.errDesc, "version") << c.name;
            EXPECT_EQ(record.remoteStep, "failed") << c.name;
            EXPECT_EQ(record.totalPercent, 0) << c.name;
            EXPECT_NE(record.errMsg.find("after its reboot, not " + Version(3000)), std::string::npos) << c.name;
            EXPECT_EQ(unknown, 0) << c.name;
        } else {
            EXPECT_EQ(record.step, "finished") << c.name;
            EXPECT_EQ(record.errNo, 0) << c.name;
            EXPECT_EQ(record.totalPercent, 100) << c.name;
            // Said once when the node gave no version, never when it did.
            EXPECT_EQ(unknown, c.said == Said::kNoVersion ? 1 : 0) << c.name;
        }
    }
}

// Every way of never getting done ends as "failed" within the limits.
TEST_F(RemoteUpgrade, NodesThatNeverGetDoneEndAsFailed)
{
    WebapiNodes nodes;
    // 4 is never reachable: every start attempt fails to log in.
    nodes.AddNode(4);
    nodes.StopNode(4);
    // 5 refuses to start.
    nodes.AddNode(5, R"({")" + std::string(kStart) + R"(": [{"success": false, "error": {"code": 5}}]})");
    // 6 keeps installing for ever.
    nodes.AddNode(6, R"({")" + std::string(kProgress) + R"(": [)" + Step("updating_programs", 30) + "]}");
    // 7 reboots and never answers again.
    nodes.AddNode(7, R"({")" + std::string(kProgress) + R"(": [)" + Step("reboot", 0) + R"(, {"__status__": 503}]})");
    for (int id : {4, 5, 6, 7}) upgrade_.Put(Waiting(id, {Version(3000)}));
    timespec before{};
    sdk::Time::MakeTimestamp(before);

    upgrade_.StartUpgrade({Remote(4), Remote(5), Remote(6), Remote(7)});

    auto progress = upgrade_.GetUpgradeProgress();
    // Each ends with a code of its own and the failed step, never with the
    // figures of the step it was lost in.
    struct Expected {
        int id;
        int errNo;
        const char* errDesc;
    } expected[] = {
        {4, TestUpgrade::kErrNoInternal, ""},          // no answer to "start" at all
        {5, 5, ""},                                    // its own refusal code
        {6, TestUpgrade::kErrNoInstallTimeout, "install"},
        {7, TestUpgrade::kErrNoRebootTimeout, "reboot"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(progress[e.id].step, "failed") << e.id;
        EXPECT_EQ(progress[e.id].errNo, e.errNo) << e.id;
        EXPECT_EQ(progress[e.id].errDesc, e.errDesc) << e.id;
        EXPECT_EQ(progress[e.id].remoteStep, "failed") << e.id;
        EXPECT_EQ(progress[e.id].totalPercent, 0) << e.id;
        EXPECT_EQ(progress[e.id].percent, 0) << e.id;
    }
    EXPECT_EQ(nodes.Count(5, kStart), 3u);
    EXPECT_EQ(nodes.Count(5, kProgress), 0u);
    EXPECT_EQ(nodes.Count(6, kProgress), 121u);
    EXPECT_EQ(nodes.Count(7, kInfo), 0u);
    timespec after{};
    sdk::Time::MakeTimestamp(after);
    const long waited = after.tv_sec - before.tv_sec;
    // 120 polls of the installation, then a reboot wait of just over 600 s.
    EXPECT_GE(waited, 120 * 5 + 600);
    EXPECT_LE(waited, 120 * 5 + 600 + 3 * 8 * 5 + 60);  // and the failed logins of 4
}

TEST_F(RemoteUpgrade, ControllerIsNeverWaitedFor)
{
    struct Case {
        const char* progress;
        const char* step;
    } cases[] = {
        {"finish", "finished"},
        // Still installing when it stops answering: it reboots itself, and
        // this process with it; nothing may pretend it is done.
        {"reboot", "upgrading"},
    };
    for (const auto& c : cases) {
        TestUpgrade upgrade;
        upgrade.Put(Waiting(0, {Version(3000)}));
        InstallRunner(R"({"success": true})", Step(c.progress, 100));
        upgrade.StartUpgrade({Controller()});
        EXPECT_EQ(upgrade.GetUpgradeProgress()[0].step, c.step) << c.progress;
        int starts = 0;
        int polls = 0;
        for (const auto& line : StubPrograms::CallLines(UpdateUtil::kWebapiRunner)) {
            starts += line.find("method=start") != std::string::npos;
            polls += line.find("method=progress") != std::string::npos;
        }
        EXPECT_EQ(starts, 1) << c.progress;
        EXPECT_EQ(polls, 1) << c.progress;
        StubPrograms::ClearCalls(UpdateUtil::kWebapiRunner);
    }
}

TEST_F(RemoteUpgrade, ControllerRefusingToStartFailsWithItsError)
{
    InstallRunner(R"({"success": false, "error": {"code": 5}})", Step("none", 0));
    upgrade_.Put(Waiting(0, {Version(3000)}));
    upgrade_.StartUpgrade({Controller()});
    const auto record = upgrade_.GetUpgradeProgress()[0];
    EXPECT_EQ(record.step, "failed");
    EXPECT_EQ(record.errNo, 5);
    int starts = 0;
    for (const auto& line : StubPrograms::CallLines(UpdateUtil::kWebapiRunner)) {
        starts += line.find("method=start") != std::string::npos;
        EXPECT_EQ(line.find("method=progress"), std::string::npos);
    }
    EXPECT_EQ(starts, 3);
}

TEST_F(RemoteUpgrade, EmptyNodeSetsReturnAtOnce)
{
    upgrade_.StartUpgrade({});
    EXPECT_TRUE(upgrade_.RetryRelayNodesUpgrade({}, "patch").empty());
    EXPECT_TRUE(upgrade_.CheckTillDone({}).empty());
    EXPECT_TRUE(upgrade_.WaitTillREBootDone({}).empty());
    timespec now{};
    sdk::Time::MakeTimestamp(now);
    EXPECT_EQ(now.tv_sec, 1000);  // nothing slept
}

}  // namespace
