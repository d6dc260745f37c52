// The upgrade's per-node bookkeeping: records, the step machine, the overall
// percentage, moving to the next version, cancel and clear.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "upgrade_fixture.hpp"

using namespace upgrade_test;
namespace up = KEST::MESH::SDK::Upgrade;
using kest::test::SyslogCapture;

namespace {

// The nine step names. Tests iterate over every one of them, so each setter and cancel is checked
// from every possible starting step.
const std::vector<std::string> kAllSteps = {"none",     "waiting",  "downloading", "upgrading",        "canceling",
                                            "canceled", "failed",   "finished",    "no_patch_download"};

// The four steps these tests expect setters and cancel to change. Any other step is expected to
// keep its record unchanged.
bool IsActive(const std::string& step)
{
    return step == "waiting" || step == "downloading" || step == "upgrading" || step == "canceling";
}

// Returns E's what() text. Any other std::exception gives a "wrong kind: " text, so a wrong
// exception type fails the string comparison visibly. A body that returns normally gives "nothing
// thrown". E is caught first because it may itself derive from std::exception.
template <typename E, typename F>
std::string ThrownMessage(F body)
{
    try {
        body();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong kind: ") + e.what();
    }
    return "nothing thrown";
}

// Three versions in ascending build order, 100, 200 and 300. Several tests use it as a node's full
// path.
std::vector<std::string> Path3()
{
    return {Version(100), Version(200), Version(300)};
}

}  // namespace

// Each creation call refuses an id that already has a record. Each form has its own message, and
// the step and version forms also reject bad input with ParamInvalidException.
TEST(UpgradeProgress, CreatesEachRecordOnce)
{
    TestUpgrade upgrade;
    // Held for the whole test because the creation calls expect their caller to hold the mutex.
    std::lock_guard<std::mutex> lock(upgrade.Mutex());
    upgrade.CreateNodeNoneProgress(0);
    upgrade.CreateNodeWaitingProgress(3);
    upgrade.CreateNodeProgressWithVersion(5, Version(200));

    EXPECT_EQ(ThrownMessage<up::RunTimeException>([&] { upgrade.CreateNodeNoneProgress(3); }),
              "Failed to create node none progress");
    EXPECT_EQ(ThrownMessage<up::RunTimeException>([&] { upgrade.CreateNodeWaitingProgress(0); }),
              "Failed to create node waiting progress");
    EXPECT_EQ(ThrownMessage<up::RunTimeException>([&] { upgrade.CreateNodeProgressWithVersion(0, Version(1)); }),
              "Can't create node progress twice");
    EXPECT_EQ(ThrownMessage<up::RunTimeException>([&] { upgrade.CreateNodeProgressWithStep(5, "none"); }),
              "Can't create node progress twice");
    EXPECT_EQ(ThrownMessage<up::ParamInvalidException>([&] { upgrade.CreateNodeProgressWithStep(7, "upgrading"); }),
              "Invalid step input");
    EXPECT_EQ(ThrownMessage<up::ParamInvalidException>([&] { upgrade.CreateNodeProgressWithVersion(7, ""); }),
              "version can't be empty");
}

TEST(UpgradeProgress, NewRecordsHoldOnlyTheirStep)
{
    TestUpgrade upgrade;
    {
        std::lock_guard<std::mutex> lock(upgrade.Mutex());
        upgrade.CreateNodeNoneProgress(0);
        upgrade.CreateNodeWaitingProgress(3);
        upgrade.CreateNodeProgressWithVersion(5, Version(200));
    }
    const auto map = upgrade.GetUpgradeProgress();
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(0).step, "none");
    EXPECT_EQ(map.at(3).id, 3);
    EXPECT_EQ(map.at(3).step, "waiting");
    // The waiting form leaves version and path empty, while the version form sets the version and
    // a one-element path holding it.
    EXPECT_TRUE(map.at(3).version.empty());
    EXPECT_TRUE(map.at(3).versionPath.empty());
    EXPECT_EQ(map.at(5).step, "waiting");
    EXPECT_EQ(map.at(5).version, Version(200));
    EXPECT_THAT(map.at(5).versionPath, testing::ElementsAre(Version(200)));
    EXPECT_EQ(map.at(5).totalPercent, 0);
}

// SetNodeVersionPath checks in this order: an empty path, then a missing record, then a step other
// than waiting. On success the version becomes the path's first entry.
TEST(UpgradeProgress, VersionPathOnlyForAWaitingNode)
{
    TestUpgrade upgrade;
    std::lock_guard<std::mutex> lock(upgrade.Mutex());
    upgrade.CreateNodeNoneProgress(1);
    upgrade.CreateNodeWaitingProgress(2);
    EXPECT_EQ(ThrownMessage<up::ParamInvalidException>([&] { upgrade.SetNodeVersionPath(2, {}); }),
              "version path can't be empty");
    EXPECT_EQ(ThrownMessage<up::RunTimeException>([&] { upgrade.SetNodeVersionPath(9, Path3()); }),
              "Can't set node version path without node progress");
    EXPECT_EQ(ThrownMessage<up::RunTimeException>([&] { upgrade.SetNodeVersionPath(1, Path3()); }),
              "Can't set node version path with incorrect step");
    upgrade.SetNodeVersionPath(2, Path3());
    // Unlocked only for the read and locked again, so the lock_guard still finds the mutex held
    // when it unlocks at scope end.
    upgrade.Mutex().unlock();
    const auto map = upgrade.GetUpgradeProgress();
    upgrade.Mutex().lock();
    EXPECT_EQ(map.at(2).version, Version(100));
    EXPECT_EQ(map.at(2).versionPath, Path3());
}

// Every setter, from every step: an active node moves, a terminal one keeps
// its record exactly.
TEST(UpgradeProgress, OnlyActiveNodesMove)
{
    // One case per setter: resultStep is the step an active node must end in.
    struct Setter {
        const char* name;
        void (*apply)(TestUpgrade&);
        const char* resultStep;  // when the node is active
    };
    const Setter setters[] = {
        {"fail", [](TestUpgrade& u) { u.SetUpgradeFail(4, 17, "desc", "msg"); }, "failed"},
        {"no patch", [](TestUpgrade& u) { u.SetUpgradeNoPatchFail(4, 18, "desc", "msg"); }, "no_patch_download"},
        {"downloading", [](TestUpgrade& u) { u.SetUpgradeProgress({Satellite(4)}, "downloading"); }, "downloading"},
        {"canceled", [](TestUpgrade& u) { u.SetUpgradeProgress({Satellite(4)}, "canceled"); }, "canceled"},
        {"remote step", [](TestUpgrade& u) { u.SetUpgradeStep(4, "updating_programs", 50); }, "upgrading"},
        {"next version", [](TestUpgrade& u) { u.ChangeToNextVersion(4); }, "waiting"},
    };
    // Six setters times nine starting steps gives 54 cases. Each case uses a fresh upgrade and
    // log, so no case sees another's record or lines.
    for (const Setter& setter : setters) {
        for (const std::string& step : kAllSteps) {
            TestUpgrade upgrade;
            // The remote step "preparing", percent 30 and total 10 are all nonzero or non-default.
            // This makes it visible when a refused setter touches them.
            NodeProgress before = Record(4, step, "preparing", 30, 10);
            before.versionPath = Path3();
            before.version = Version(100);
            upgrade.Put(before);
            SyslogCapture log;
            setter.apply(upgrade);
            const NodeProgress after = upgrade.GetUpgradeProgress().at(4);
            if (IsActive(step)) {
                EXPECT_EQ(after.step, setter.resultStep) << setter.name << " from " << step;
            } else {
                EXPECT_EQ(after.step, step) << setter.name << " from " << step;
                EXPECT_EQ(after.remoteStep, "preparing") << setter.name << " from " << step;
                EXPECT_EQ(after.totalPercent, 10) << setter.name << " from " << step;
                EXPECT_EQ(after.version, Version(100)) << setter.name << " from " << step;
                EXPECT_EQ(after.errNo, 0) << setter.name << " from " << step;
                // A refusal must leave at least one log line. Drain sees only this case's lines
                // because the capture was created just before the setter.
                EXPECT_FALSE(log.Drain().empty()) << setter.name << " from " << step << " refused silently";
            }
        }
    }
}

// A failure zeroes percent and totalPercent and copies the step into remoteStep. The no-patch
// failure copies its step into remoteStep the same way.
TEST(UpgradeProgress, FailureRecordsTheError)
{
    TestUpgrade upgrade;
    upgrade.Put(Record(2, "upgrading", "updating_programs", 40, 60));
    upgrade.Put(Record(3, "downloading"));
    upgrade.SetUpgradeFail(2, 117, "Remote upgrade failed", "disk full");
    upgrade.SetUpgradeNoPatchFail(3, 5, "No patch", "none for kest_hx3520bn");
    const auto map = upgrade.GetUpgradeProgress();
    EXPECT_EQ(map.at(2).step, "failed");
    EXPECT_EQ(map.at(2).remoteStep, "failed");
    EXPECT_EQ(map.at(2).percent, 0);
    EXPECT_EQ(map.at(2).totalPercent, 0);
    EXPECT_EQ(map.at(2).errNo, 117);
    EXPECT_EQ(map.at(2).errDesc, "Remote upgrade failed");
    EXPECT_EQ(map.at(2).errMsg, "disk full");
    EXPECT_EQ(map.at(3).step, "no_patch_download");
    EXPECT_EQ(map.at(3).remoteStep, "no_patch_download");

    // Neither a missing node nor an already failed one throws. Each only logs the reason.
    SyslogCapture log;
    upgrade.SetUpgradeFail(9, 1, "", "");
    EXPECT_TRUE(log.WaitFor("Node 9 progress is not existed"));
    upgrade.SetUpgradeFail(2, 1, "", "");
    EXPECT_TRUE(log.WaitFor("Node 2 is terminated step failed, can not set upgrade fail"));
}

// "waiting", "none", "no_patch_download" and the empty string are each refused with a log line,
// and node 2 stays waiting.
TEST(UpgradeProgress, ProgressStepMustBeOneThatFollowsStart)
{
    TestUpgrade upgrade;
    upgrade.Put(Record(2, "waiting"));
    upgrade.Put(Record(3, "finished"));
    SyslogCapture log;
    for (const char* step : {"waiting", "none", "no_patch_download", ""}) {
        upgrade.SetUpgradeProgress({Satellite(2)}, step);
        EXPECT_TRUE(log.WaitFor(std::string("Invalid progress input ") + step));
    }
    EXPECT_EQ(upgrade.GetUpgradeProgress().at(2).step, "waiting");

    // One call over a mixed list. The waiting node moves, the finished node is refused, the
    // unknown id 8 is logged, and the null entry still lets the call complete.
    upgrade.SetUpgradeProgress({Satellite(2), Satellite(3), Satellite(8), nullptr}, "upgrading");
    EXPECT_TRUE(log.WaitFor("Change node 3 progress fail, can not change step from finished to upgrading"));
    EXPECT_TRUE(log.WaitFor("Node 8 progress is not existed"));
    EXPECT_EQ(upgrade.GetUpgradeProgress().at(2).step, "upgrading");
}

// The expectations fit (100 × version index + (100 × step weight + percent) / 9) / path length in
// integer division. Shutdown at 100% gives (700 + 100) / 9 = 88 on a one-version path. "none"
// gives a share of -11, so at index 1 of 3 the total is (100 − 11) / 3 = 29. At index 0 the share
// would be negative and is shown as 0.
TEST(UpgradeProgress, PercentOfTheWholePath)
{
    struct Case {
        int pathLength;
        int versionIndex;  // 0-based place of the current version
        const char* remoteStep;
        int remotePercent;
        int totalPercent;
    };
    const Case cases[] = {
        {1, 0, "finish", 100, 100},
        {3, 1, "preparing", 0, 33},
        {3, 0, "preparing", 0, 0},
        {3, 2, "finish", 100, 100},
        {2, 0, "updating_programs", 50, 19},   // (0 + (300 + 50) / 9) / 2
        {2, 1, "reboot", 0, 83},               // (100 + 600 / 9) / 2
        {1, 0, "waiting_remote_upgrading", 100, 22},
        {1, 0, "analying_system", 10, 23},
        {1, 0, "shutdown", 100, 88},
        // A report of "none" would make the share negative: shown as 0.
        {1, 0, "none", 0, 0},
        {3, 1, "none", 0, 29},                 // (100 - 11) / 3
    };
    for (const Case& c : cases) {
        TestUpgrade upgrade;
        // It starts in "downloading", an active step, so every report moves it to "upgrading".
        NodeProgress p = Record(6, "downloading");
        p.versionPath.clear();
        // The path is Version(100), Version(200) and so on, one per length step, and the current
        // version is picked by index from it.
        for (int i = 0; i < c.pathLength; ++i) p.versionPath.push_back(Version(100 * (i + 1)));
        p.version = p.versionPath[static_cast<size_t>(c.versionIndex)];
        upgrade.Put(p);
        upgrade.SetUpgradeStep(6, c.remoteStep, c.remotePercent);
        const NodeProgress after = upgrade.GetUpgradeProgress().at(6);
        EXPECT_EQ(after.totalPercent, c.totalPercent) << c.remoteStep << " " << c.remotePercent;
        EXPECT_EQ(after.step, "upgrading");
        EXPECT_EQ(after.remoteStep, c.remoteStep);
        EXPECT_EQ(after.percent, c.remotePercent);
    }
}

// Each invalid report is logged and leaves remoteStep, percent and totalPercent exactly as they
// were.
TEST(UpgradeProgress, InvalidReportsChangeNothing)
{
    struct Case {
        const char* remoteStep;
        int remotePercent;
        const char* line;
    };
    const Case cases[] = {
        {"finish", 101, "finish or 101% is invalid"},
        {"finish", -1, "finish or -1% is invalid"},
        {"finish", -2147483647 - 1, "finish or -2147483648% is invalid"},
        {"rebooting", 10, "rebooting or 10% is invalid"},
        {"", 0, " or 0% is invalid"},
        // Outside the nine weighted steps: its number would overflow the sum.
        {"failed", 0, "failed or 0% is invalid"},
    };
    for (const Case& c : cases) {
        TestUpgrade upgrade;
        const NodeProgress before = Record(6, "upgrading", "preparing", 20, 2);
        upgrade.Put(before);
        SyslogCapture log;
        upgrade.SetUpgradeStep(6, c.remoteStep, c.remotePercent);
        EXPECT_TRUE(log.WaitFor(c.line)) << c.line;
        const NodeProgress after = upgrade.GetUpgradeProgress().at(6);
        EXPECT_EQ(after.remoteStep, "preparing") << c.line;
        EXPECT_EQ(after.percent, 20) << c.line;
        EXPECT_EQ(after.totalPercent, 2) << c.line;
    }
    // After the table: a report for a missing node, then one for a waiting node with no path. Both
    // are logged and change nothing.
    TestUpgrade upgrade;
    SyslogCapture log;
    upgrade.SetUpgradeStep(6, "finish", 100);
    EXPECT_TRUE(log.WaitFor("Node 6 progress is not existed"));
    // A waiting node whose path was never set has nothing to divide by.
    NodeProgress pathless = Record(7, "waiting");
    pathless.versionPath.clear();
    pathless.version.clear();
    upgrade.Put(pathless);
    upgrade.SetUpgradeStep(7, "finish", 100);
    EXPECT_TRUE(log.WaitFor("Node 7 has no version path"));
    EXPECT_EQ(upgrade.GetUpgradeProgress().at(7).step, "waiting");
}

// Each move sets the step back to waiting and the total to the share of versions already done: one
// of three gives 33 and two of three give 66. Moving past the last version finishes the node with
// 100.
TEST(UpgradeProgress, NextVersionAlongThePath)
{
    TestUpgrade upgrade;
    NodeProgress p = Record(2, "upgrading", "reboot", 30, 33);
    p.versionPath = Path3();
    p.version = Version(100);
    upgrade.Put(p);

    upgrade.ChangeToNextVersion(2);
    NodeProgress after = upgrade.GetUpgradeProgress().at(2);
    EXPECT_EQ(after.version, Version(200));
    EXPECT_EQ(after.step, "waiting");
    EXPECT_EQ(after.totalPercent, 33);

    upgrade.ChangeToNextVersion(2);
    after = upgrade.GetUpgradeProgress().at(2);
    EXPECT_EQ(after.version, Version(300));
    EXPECT_EQ(after.totalPercent, 66);

    upgrade.ChangeToNextVersion(2);
    after = upgrade.GetUpgradeProgress().at(2);
    EXPECT_EQ(after.version, Version(300));
    EXPECT_EQ(after.step, "finished");
    EXPECT_EQ(after.totalPercent, 100);
    // Final figures, not those of the reboot wait it came back from.
    EXPECT_EQ(after.remoteStep, "finish");
    EXPECT_EQ(after.percent, 100);

    // Both a failed node and a finished one are refused, each with its own message, and an unknown
    // id is logged.
    SyslogCapture log;
    upgrade.Put(Record(3, "failed"));
    upgrade.ChangeToNextVersion(3);
    EXPECT_TRUE(log.WaitFor("Node 3 has failed, can not set next version"));
    upgrade.ChangeToNextVersion(2);
    EXPECT_TRUE(log.WaitFor("Node 2 is terminated step finished, can not set next version"));
    upgrade.ChangeToNextVersion(9);
    EXPECT_TRUE(log.WaitFor("Node 9 progress is not existed"));
}

// Counts the path entries at or below the given version. 250 counts 100 and 200, giving 2. 50
// counts none, an empty path gives 0, and an empty version throws.
TEST(UpgradeProgress, VersionOrderCountsVersionsNotNewer)
{
    EXPECT_EQ(up::Upgrade::GetVersionOrder(Path3(), Version(100)), 1u);
    EXPECT_EQ(up::Upgrade::GetVersionOrder(Path3(), Version(300)), 3u);
    EXPECT_EQ(up::Upgrade::GetVersionOrder(Path3(), Version(250)), 2u);
    EXPECT_EQ(up::Upgrade::GetVersionOrder(Path3(), Version(50)), 0u);
    EXPECT_EQ(up::Upgrade::GetVersionOrder({}, Version(50)), 0u);
    EXPECT_THROW(up::Upgrade::GetVersionOrder(Path3(), ""), up::RunTimeException);
}

// A second cancel returns false and logs, and the object stays cancelled.
TEST(UpgradeCancel, FreshObjectCancelsOnce)
{
    TestUpgrade upgrade;
    SyslogCapture log;
    EXPECT_FALSE(upgrade.IsCancelled());
    EXPECT_TRUE(upgrade.Cancel());
    EXPECT_TRUE(upgrade.IsCancelled());
    EXPECT_FALSE(upgrade.Cancel());
    EXPECT_TRUE(log.WaitFor("Cancel fail due to Upgrade is cancelled, can not cancel twice"));
    EXPECT_TRUE(upgrade.IsCancelled());
}

// One node in "upgrading" refuses the whole cancel. The flag stays unset and the other nodes keep
// their steps.
TEST(UpgradeCancel, RefusedWhileANodeInstalls)
{
    TestUpgrade upgrade;
    upgrade.Put(Record(1, "waiting"));
    upgrade.Put(Record(2, "upgrading", "preparing", 10));
    SyslogCapture log;
    EXPECT_FALSE(upgrade.Cancel());
    EXPECT_TRUE(log.WaitFor("Cancel fail due to Some node is upgrading, can not cancel during upgrading"));
    EXPECT_FALSE(upgrade.IsCancelled());
    EXPECT_EQ(upgrade.GetUpgradeProgress().at(1).step, "waiting");
}

// Node ids equal each step's index in kAllSteps. "upgrading" is left out because it would refuse
// the cancel.
TEST(UpgradeCancel, AcceptedCancelMarksOnlyActiveNodes)
{
    TestUpgrade upgrade;
    int id = 0;
    for (const std::string& step : kAllSteps) {
        if (step != "upgrading") upgrade.Put(Record(id, step));
        ++id;
    }
    EXPECT_TRUE(upgrade.Cancel());
    const auto map = upgrade.GetUpgradeProgress();
    id = 0;
    for (const std::string& step : kAllSteps) {
        if (step != "upgrading") {
            EXPECT_EQ(map.at(id).step, IsActive(step) ? "canceling" : step) << step;
        }
        ++id;
    }
}

// Clear drops every record and the cancel flag, so a second Cancel succeeds.
TEST(UpgradeCancel, ClearForgetsTheUpgradeAndTheCancel)
{
    TestUpgrade upgrade;
    upgrade.Put(Record(1, "waiting"));
    ASSERT_TRUE(upgrade.Cancel());
    upgrade.Clear();
    EXPECT_FALSE(upgrade.IsCancelled());
    EXPECT_TRUE(upgrade.GetUpgradeProgress().empty());
    EXPECT_TRUE(upgrade.Cancel());

    // The remote step table stays: reports are still understood.
    upgrade.Clear();
    upgrade.Put(Record(1, "waiting"));
    upgrade.SetUpgradeStep(1, "finish", 100);
    EXPECT_EQ(upgrade.GetUpgradeProgress().at(1).totalPercent, 100);
}

// Changing or erasing entries in the returned map leaves the upgrade's own records unchanged.
TEST(UpgradeProgress, ProgressIsACopy)
{
    TestUpgrade upgrade;
    upgrade.Put(Record(1, "waiting"));
    auto copy = upgrade.GetUpgradeProgress();
    copy.at(1).step = "finished";
    copy.erase(1);
    EXPECT_EQ(upgrade.GetUpgradeProgress().at(1).step, "waiting");
}

// The file holds the pid and a newline. Writing again while that process lives is refused and logs
// "Process exist".
TEST(UpgradePidFile, HeldByALiveProcessOnly)
{
    SyslogCapture log;
    const std::string path = "/var/run/meshupgrade_test.pid";
    ASSERT_TRUE(up::Upgrade::WritePidFile(path));
    EXPECT_EQ(kest::test::ReadFile(path), std::to_string(getpid()) + "\n");
    EXPECT_FALSE(up::Upgrade::WritePidFile(path));  // we are alive
    EXPECT_TRUE(log.WaitFor("Process exist"));

    // A pid that no longer runs, or no pid at all, is taken over.
    const auto gone = kest::test::RunProgram({"/bin/sh", "-c", "echo $$"});
    for (const std::string& stale : {gone.output, std::string("garbage\n"), std::string("")}) {
        kest::test::WriteFile(path, stale);
        EXPECT_TRUE(up::Upgrade::WritePidFile(path)) << stale;
        EXPECT_EQ(kest::test::ReadFile(path), std::to_string(getpid()) + "\n");
    }
    // An unopenable path fails, and the log line carries the system error text.
    EXPECT_FALSE(up::Upgrade::WritePidFile("/tmp/no/such/folder.pid"));
    EXPECT_TRUE(log.WaitFor("Fail to open [/tmp/no/such/folder.pid] for writing (No such file or directory)"));
}

// Only a boolean true "success", a present "data" (null allowed) and an integer "node_id" succeed.
// A string, a missing field, a fractional id or a non-object reply all fail.
TEST(UpgradeResult, DataAndNodeOnlyFromASuccessfulReply)
{
    struct Case {
        const char* reply;
        bool ok;
    };
    const Case cases[] = {
        {R"({"success": true, "data": {"a": 1}, "node_id": 4})", true},
        {R"({"success": true, "data": null, "node_id": 0})", true},
        {R"({"success": false, "data": {}, "node_id": 4})", false},
        {R"({"success": "true", "data": {}, "node_id": 4})", false},
        {R"({"success": true, "node_id": 4})", false},
        {R"({"success": true, "data": {}})", false},
        {R"({"success": true, "data": {}, "node_id": "4"})", false},
        {R"({"success": true, "data": {}, "node_id": 4.5})", false},
        {R"([1])", false},
    };
    for (const Case& c : cases) {
        Json::Value result;
        ASSERT_TRUE(KEST::MESH::SDK::JsonText::FromString(c.reply, result));
        // These starting values reveal whether a failed call wrote to its outputs.
        Json::Value data = "untouched";
        int node = -1;
        EXPECT_EQ(up::Upgrade::GetDataFromResult(result, data, node), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(data, result["data"]);
            EXPECT_EQ(node, result["node_id"].asInt());
        } else {
            EXPECT_EQ(data, "untouched") << c.reply;
            EXPECT_EQ(node, -1) << c.reply;
        }
    }
}

// The worker reports while other threads read and cancel: readers only ever
// see whole records, and a cancel lands between reports, never inside one.
TEST(UpgradeProgress, ReadersAndCancelAlongsideTheWorker)
{
    // All three nodes start in "upgrading", so every cancel is refused while the worker reports.
    // Only after the worker moves them to "downloading" can a cancel succeed.
    TestUpgrade upgrade;
    for (int id = 1; id <= 3; ++id) {
        // Installing from the start: a cancel is refused until the worker
        // moves them back to downloading at its end.
        NodeProgress p = Record(id, "upgrading", "preparing");
        p.versionPath = Path3();
        p.version = Version(100);
        upgrade.Put(p);
    }
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        const char* steps[] = {"preparing", "updating_programs", "reboot", "finish"};
        // 200 rounds cycle four valid steps, with percent kept in 0 to 100 by round % 101.
        for (int round = 0; round < 200; ++round) {
            for (int id = 1; id <= 3; ++id) upgrade.SetUpgradeStep(id, steps[round % 4], round % 101);
        }
        upgrade.SetUpgradeProgress({Satellite(1), Satellite(2), Satellite(3)}, "downloading");
        stop = true;
    });
    std::thread reader([&] {
        while (!stop) {
            for (const auto& [id, p] : upgrade.GetUpgradeProgress()) {
                EXPECT_GE(p.totalPercent, 0);
                EXPECT_LE(p.totalPercent, 100);
            }
            // The third element of the summary must also stay within 0 to 100 throughout.
            const auto summary = upgrade.GetSystemUpdateProgressV2();
            EXPECT_GE(std::get<2>(summary), 0);
            EXPECT_LE(std::get<2>(summary), 100);
        }
    });
    bool cancelled = false;
    while (!stop && !cancelled) cancelled = upgrade.Cancel();
    worker.join();
    reader.join();
    // If the worker ended before any cancel was accepted, a single cancel after the join must
    // succeed.
    if (!cancelled) cancelled = upgrade.Cancel();
    EXPECT_TRUE(cancelled);
    // Whichever cancel succeeded found all three nodes in "downloading", an active step, and
    // marked each one "canceling".
    for (const auto& [id, p] : upgrade.GetUpgradeProgress()) EXPECT_EQ(p.step, "canceling") << id;
}
