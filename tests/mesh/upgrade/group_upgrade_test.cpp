// A whole group upgrade in the sandbox: the update server stand-in offers
// the patches, stand-in nodes of three models take them, install and
// reboot, and the controller runs its own WebAPI through a stub runner. The
// kit's clock runs a hundred times faster, so the 5 s polls and the 60 s
// pause between iterations pass in moments. A watcher thread keeps every
// distinct progress snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "group_upgrade_env.hpp"
#include "kestcore/file_lock.h"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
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
constexpr const char* kUpload = "KEST.Core.Upgrade.Patch upload";
constexpr const char* kInfo = "KEST.Core.System info";
const std::string kTarget = FullVersion(3000);

std::string Step(const std::string& step, int percent)
{
    return R"({"success": true, "data": {"step": ")" + step + R"(", "percent": )" + std::to_string(percent) + "}}";
}

// One installation as a node reports it: two steps, the reboot, then up.
std::string Installation()
{
    return Step("preparing", 0) + "," + Step("updating_programs", 50) + "," + Step("reboot", 0) + "," +
           Step("finish", 100);
}

// A node's answer about the firmware it runs.
std::string Runs(int build)
{
    return R"({"success": true, "data": {"firmware_ver": ")" + FullVersion(build) + R"("}})";
}

// A node whose firmware serves the upgrade interface only (login, upgrade
// start and progress, patch upload) answers the version question as any
// WebAPI server answers an API it does not have; a test that wants it
// answered scripts it.
const std::string kNoSuchApi = R"({"success": false, "error": {"code": 102}})";

std::string Script(std::map<std::string, std::string> replies)
{
    replies.emplace(kInfo, kNoSuchApi);
    std::string s = "{";
    for (const auto& [call, list] : replies) s += (s.size() > 1 ? ",\"" : "\"") + call + "\": [" + list + "]";
    return s + "}";
}

// Every request a node received was one of the upgrade interface's, or the
// one optional question about its version.
void ExpectOnlyUpgradeRequests(const WebapiNodes& nodes, int id)
{
    for (const auto& r : nodes.Requests(id)) {
        const std::string call = r["api"].asString() + " " + r["method"].asString();
        EXPECT_TRUE(call == WebapiNodes::kLogin || call == kStart || call == kProgress || call == kUpload ||
                    call == kInfo)
            << id << ": " << call;
    }
}

UpdateNode Satellite(int id, const std::string& unique, int build)
{
    return UpdateNode(id, "https", WebapiNodes::Address(id), WebapiNodes::kPort, "admin", "pw", "1.2.3", unique, build,
                      0);
}

// Keeps every distinct progress snapshot of each node while an upgrade runs,
// and lets a test act on a snapshot as it is seen.
class Watcher {
public:
    using Hook = std::function<void(const std::map<int, NodeProgress>&)>;

    Watcher(TestUpgrade& upgrade, Hook hook = nullptr) : upgrade_(upgrade), hook_(std::move(hook))
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                Take();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Take();
        });
    }
    ~Watcher() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The node's snapshots, each differing from the one before.
    std::vector<NodeProgress> Of(int id) const { return seen_.count(id) ? seen_.at(id) : std::vector<NodeProgress>{}; }
    // The node's local steps, repeats folded.
    std::vector<std::string> Steps(int id) const
    {
        std::vector<std::string> steps;
        for (const auto& p : Of(id)) {
            if (steps.empty() || steps.back() != p.step) steps.push_back(p.step);
        }
        return steps;
    }

private:
    static bool Same(const NodeProgress& a, const NodeProgress& b)
    {
        return a.step == b.step && a.version == b.version && a.remoteStep == b.remoteStep &&
               a.totalPercent == b.totalPercent && a.percent == b.percent;
    }
    void Take()
    {
        const auto now = upgrade_.GetUpgradeProgress();
        for (const auto& [id, p] : now) {
            auto& list = seen_[id];
            if (list.empty() || !Same(list.back(), p)) list.push_back(p);
        }
        if (hook_) hook_(now);
    }

    TestUpgrade& upgrade_;
    Hook hook_;
    std::atomic<bool> stop_{false};
    std::map<int, std::vector<NodeProgress>> seen_;
    std::thread thread_;
};

class GroupUpgrade : public ::testing::Test {
protected:
    GroupUpgrade() : seam_(std::make_shared<sdk::AcceleratedTimeSeam>(100))
    {
        kest::test::MakeDirs("/var/lock");
        // mx climbs 1000 -> 2000 -> 3000; my and mz go straight to 3000.
        env_.SetFeed({{3000, 2000, {{"mx", "X3"}}}, {2000, 0, {{"mx", "X2"}}}, {3000, 0, {{"my", "Y3"}, {"mz", "Z3"}}}});
    }

    std::vector<std::string> Uploads(int id)
    {
        std::vector<std::string> files;
        for (const auto& r : env_.nodes.Requests(id, kUpload)) files.push_back(r["files"]["file"].asString());
        return files;
    }

    static bool LockIsFree()
    {
        int fd = -1;
        if (KLIBCFileLockByFile(TestUpgrade::kPatchLockFile, KLIBC_FILE_LOCK_NONBLOCK, &fd) != 1) return false;
        KLIBCFileUnlockByFile(fd);
        return true;
    }

    sdk::ScopedTimeSeam seam_;
    GroupUpgradeEnv env_;
    TestUpgrade upgrade_;
};

TEST_F(GroupUpgrade, EveryNodeAlongItsOwnPath)
{
    // 1 needs two iterations; 2 already runs 3000 as far as its upgrade
    // service is concerned; 3 refuses the patch.
    env_.nodes.AddNode(1, Script({{kProgress, Installation() + "," + Installation()}}));
    env_.nodes.AddNode(2, Script({{kUpload, R"({"success": false, "error": {"code": 5206}})"}}));
    env_.nodes.AddNode(3, Script({{kUpload, R"({"success": false, "error": {"code": 119}})"}}));
    ASSERT_TRUE(upgrade_.InitNodesUpdate({Satellite(1, "mx", 1000), Satellite(2, "my", 1000), Satellite(3, "mz", 2000)},
                                         kTarget));
    Watcher watcher(upgrade_);
    upgrade_.StartNodesUpdate();
    watcher.Stop();

    EXPECT_EQ(watcher.Steps(1), (std::vector<std::string>{"waiting", "downloading", "upgrading", "waiting",
                                                          "downloading", "upgrading", "finished"}));
    EXPECT_EQ(watcher.Steps(2), (std::vector<std::string>{"waiting", "downloading", "finished"}));
    EXPECT_EQ(watcher.Steps(3), (std::vector<std::string>{"waiting", "downloading", "failed"}));

    // 1's percentage climbs over both versions: half of it after the first.
    int last = 0;
    bool sawHalf = false;
    std::vector<std::string> remote;
    for (const auto& p : watcher.Of(1)) {
        EXPECT_GE(p.totalPercent, last) << p.step << " " << p.remoteStep;
        last = p.totalPercent;
        sawHalf = sawHalf || (p.step == "waiting" && p.version == kTarget && p.totalPercent == 50);
        if (!p.remoteStep.empty() && (remote.empty() || remote.back() != p.remoteStep)) remote.push_back(p.remoteStep);
    }
    EXPECT_TRUE(sawHalf);
    EXPECT_EQ(last, 100);
    // ... and it ends on the final figures.
    EXPECT_EQ(remote, (std::vector<std::string>{"preparing", "updating_programs", "reboot", "preparing",
                                                "updating_programs", "reboot", "finish"}));

    EXPECT_EQ(Uploads(1), (std::vector<std::string>{"X2", "X3"}));
    EXPECT_EQ(Uploads(2), (std::vector<std::string>{"Y3"}));
    EXPECT_EQ(Uploads(3), (std::vector<std::string>{"Z3"}));
    EXPECT_EQ(env_.nodes.Count(1, kStart), 2u);
    EXPECT_EQ(env_.nodes.Count(2, kStart), 0u);
    EXPECT_EQ(env_.nodes.Count(3, kStart), 0u);
    // Each patch was fetched once, even 3000 of mx after 2000.
    for (const char* name : {"mx_2000.pat", "mx_3000.pat", "my_3000.pat", "mz_3000.pat"}) {
        EXPECT_EQ(env_.PatchDownloads(name), 1) << name;
    }
    // The run cleans up after itself and lets go of the lock.
    EXPECT_FALSE(kest::test::Exists("/volume1/@mesh_full/mx_3000.pat"));
    EXPECT_FALSE(kest::test::Exists(TestUpgrade::kDownloadProgressFile));
    EXPECT_TRUE(LockIsFree());
    // 3 keeps its own refusal code; and as it failed, the summary says so.
    EXPECT_EQ(upgrade_.GetUpgradeProgress()[3].errNo, 119);
    EXPECT_EQ(std::get<1>(upgrade_.GetSystemUpdateProgressV2()), "failed");
    EXPECT_EQ(std::get<4>(upgrade_.GetSystemUpdateProgressV2()), 119);
}

TEST_F(GroupUpgrade, CancelDuringThePauseBetweenIterations)
{
    env_.nodes.AddNode(1, Script({{kProgress, Installation() + "," + Installation()}}));
    env_.nodes.AddNode(2, Script({}));
    ASSERT_TRUE(upgrade_.InitNodesUpdate({Satellite(1, "mx", 1000), Satellite(2, "my", 1000)}, kTarget));
    std::atomic<int> cancels{0};
    std::atomic<bool> accepted{false};
    // Once 1 has its first version and waits for the next iteration.
    Watcher watcher(upgrade_, [&](const std::map<int, NodeProgress>& now) {
        const auto& one = now.at(1);
        if (cancels == 0 && one.step == "waiting" && one.version == kTarget) {
            ++cancels;
            accepted = upgrade_.Cancel();
        }
    });
    upgrade_.StartNodesUpdate();
    watcher.Stop();

    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(watcher.Steps(1), (std::vector<std::string>{"waiting", "downloading", "upgrading", "waiting",
                                                          "canceling", "canceled"}));
    EXPECT_EQ(watcher.Steps(2), (std::vector<std::string>{"waiting", "canceling", "canceled"}));
    EXPECT_EQ(Uploads(1), (std::vector<std::string>{"X2"}));
    EXPECT_TRUE(Uploads(2).empty());
    EXPECT_EQ(env_.PatchDownloads("mx_3000.pat"), 0);
    EXPECT_FALSE(kest::test::Exists("/volume1/@mesh_full/mx_2000.pat"));
    EXPECT_TRUE(LockIsFree());
}

TEST_F(GroupUpgrade, SystemUpdateInstallsTheControllerLast)
{
    env_.nodes.AddNode(1, Script({{kProgress, Installation()}}));
    env_.nodes.AddNode(2, Script({{kProgress, Step("preparing", 0) + "," + Step("reboot", 0) + "," +
                                                   R"({"__close__": true},)" + Step("none", 0)}}));
    StubPrograms::Install(UpdateUtil::kWebapiRunner, "", 0,
                          "case \"$*\" in *method=start*) echo '{\"success\": true}';; *method=progress*) echo '" +
                              Step("finish", 100) + "';; esac");
    kest::test::WriteFile(TestUpgrade::kSystemPatchFile, "patch_upload=" + kTarget + "\nuploaded_list=2 0 1\n");
    const auto info = upgrade_.ParseSystemUpdateInfo();
    ASSERT_EQ(info.uploadedNodes, (std::vector<int>{0, 1, 2}));
    const UpdateNode controller(0, "https", UpdateNode::kLocalHost, 0, UpdateNode::kLocalAccount,
                                UpdateNode::kLocalPassword, "1.2.3", "mx", 2000, 0);
    ASSERT_TRUE(upgrade_.InitSystemUpdate({controller, Satellite(1, "mx", 2000), Satellite(2, "my", 2000)},
                                          info.targetVersion));

    std::atomic<bool> controllerEarly{false};
    std::vector<std::string> states;
    Watcher watcher(upgrade_, [&](const std::map<int, NodeProgress>& now) {
        if (now.at(0).step != "waiting" && (now.at(1).step != "finished" || now.at(2).step != "finished")) {
            controllerEarly = true;
        }
        const std::string state = std::get<1>(upgrade_.GetSystemUpdateProgressV2());
        if (states.empty() || states.back() != state) states.push_back(state);
    });
    upgrade_.StartSystemUpdate();
    watcher.Stop();

    EXPECT_FALSE(controllerEarly);
    for (int id : {0, 1, 2}) EXPECT_EQ(watcher.Steps(id).back(), "finished") << id;
    EXPECT_EQ(watcher.Steps(0), (std::vector<std::string>{"waiting", "upgrading", "finished"}));
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "finish");
    // Between the satellites' half and the controller's, the summary tells
    // the controller's own installation apart.
    EXPECT_NE(std::find(states.begin(), states.end(), "cap_upgrading"), states.end());
    EXPECT_EQ(env_.nodes.Count(1, kStart), 1u);
    EXPECT_EQ(env_.nodes.Count(2, kStart), 1u);
    EXPECT_FALSE(kest::test::Exists(TestUpgrade::kSystemPatchFile));
    EXPECT_TRUE(LockIsFree());
}

// ---- What the user is told when one node goes wrong ----

// Time moves only when the code sleeps, by the slept amount, while each sleep
// still gives the machine a thousandth of it: the reboot wait's 600 s are its
// 121 polls, however slow the machine, and a thread that polls never spins.
class SteppedTimeSeam : public sdk::TimeSeam {
public:
    int GetMonotonic(timespec& now) override
    {
        const std::int64_t ns = nowNs_.load();
        now.tv_sec = static_cast<time_t>(ns / 1000000000);
        now.tv_nsec = static_cast<long>(ns % 1000000000);
        return 0;
    }
    int Sleep(const timespec& duration) override
    {
        const std::int64_t ns = static_cast<std::int64_t>(duration.tv_sec) * 1000000000 + duration.tv_nsec;
        nowNs_ += ns;
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns / 1000));
        return 0;
    }

private:
    std::atomic<std::int64_t> nowNs_{std::int64_t{1000} * 1000000000};
};

std::string Repeat(const std::string& reply, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i) s += (i ? "," : "") + reply;
    return s;
}

const std::string kClose = R"({"__close__": true})";

// One way node 2 goes wrong on its way 1000 -> 2000 -> 3000 (nodes 1 and 3 go
// straight to 3000 and always make it), and everything the user is then told.
struct Outcome {
    const char* name;
    std::map<std::string, std::string> script;  // node 2's answers
    std::string step;
    int errNo;
    std::string errDesc;
    std::vector<std::string> uploads;  // patches node 2 received
    size_t starts;
    // both summaries: state, percent, error number (V2 percent and step
    // percent are the same figures here)
    std::string version;
    std::string state;
    int percent;
};

void PrintTo(const Outcome& o, std::ostream* out)
{
    *out << o.name;
}

// A node that has installed reports the reboot, then finish once it is up.
const std::string kBothInstallations = Installation() + "," + Installation();
const std::string kRunsBoth = Runs(2000) + "," + Runs(3000);

std::vector<Outcome> Outcomes()
{
    const std::string failed42 =
        R"({"success": true, "data": {"step": "failed", "errno": 42, "err_desc": "disk", "err_msg": "no space"}})";
    return {
        {"reports its own failure",
         {{kProgress, Step("preparing", 0) + "," + failed42}},
         "failed", 42, "disk", {"X2"}, 1, FullVersion(2000), "failed", 0},
        {"refuses the start three times",
         {{kStart, R"({"success": false, "error": {"code": 5}})"}},
         "failed", 5, "", {"X2"}, 3, FullVersion(2000), "failed", 0},
        {"refuses the upload",
         {{kUpload, R"({"success": false, "error": {"code": 119}})"}},
         "failed", 119, "upload", {"X2"}, 0, FullVersion(2000), "failed", 0},
        {"stops answering in the middle",
         {{kProgress, Step("preparing", 0) + "," + Step("updating_programs", 50) + "," + kClose}},
         "failed", TestUpgrade::kErrNoRebootTimeout, "reboot", {"X2"}, 1, FullVersion(2000), "failed", 0},
        {"answers HTTP 500 to every progress question",
         {{kProgress, R"({"__status__": 500})"}},
         "failed", TestUpgrade::kErrNoRebootTimeout, "reboot", {"X2"}, 1, FullVersion(2000), "failed", 0},
        {"reboots too slowly",
         {{kProgress, Step("preparing", 0) + "," + Step("reboot", 0) + "," + Repeat(kClose, 130) + "," +
                          Step("none", 0)}},
         "failed", TestUpgrade::kErrNoRebootTimeout, "reboot", {"X2"}, 1, FullVersion(2000), "failed", 0},
        // Only a node that answers the version question can be caught here:
        // one that does not is judged by being up again.
        {"goes silent at 40 %, then is idle on its old firmware",
         {{kProgress, Step("preparing", 0) + "," + Step("updating_programs", 40) + "," + kClose + "," +
                          Step("none", 0)},
          {kInfo, Runs(1000)}},
         "failed", TestUpgrade::kErrNoWrongVersion, "version", {"X2"}, 1, FullVersion(2000), "failed", 0},
        {"reboots slowly, within the limit",
         {{kProgress, Step("preparing", 0) + "," + Step("reboot", 0) + "," + Repeat(kClose, 60) + "," +
                          Step("none", 0) + "," + Installation()}},
         "finished", 0, "", {"X2", "X3"}, 2, kTarget, "finish", 100},
        {"installs, then says it runs another version",
         {{kProgress, kBothInstallations}, {kInfo, Runs(1500)}},
         "failed", TestUpgrade::kErrNoWrongVersion, "version", {"X2"}, 1, FullVersion(2000), "failed", 0},
        {"makes it",
         {{kProgress, kBothInstallations}},
         "finished", 0, "", {"X2", "X3"}, 2, kTarget, "finish", 100},
        {"makes it, and names each version",
         {{kProgress, kBothInstallations}, {kInfo, kRunsBoth}},
         "finished", 0, "", {"X2", "X3"}, 2, kTarget, "finish", 100},
    };
}

class NodeTwoGoesWrong : public ::testing::TestWithParam<Outcome> {
protected:
    NodeTwoGoesWrong() : seam_(std::make_shared<SteppedTimeSeam>())
    {
        kest::test::MakeDirs("/var/lock");
        env_.SetFeed({{3000, 2000, {{"mx", "X3"}}}, {2000, 0, {{"mx", "X2"}}}, {3000, 0, {{"my", "Y3"}, {"mz", "Z3"}}}});
    }

    sdk::ScopedTimeSeam seam_;
    GroupUpgradeEnv env_;
    TestUpgrade upgrade_;
};

TEST_P(NodeTwoGoesWrong, EachRecordAndBothSummariesSayWhatHappened)
{
    const Outcome& o = GetParam();
    // Nodes 1 and 3 serve the upgrade interface only.
    for (int id : {1, 3}) env_.nodes.AddNode(id, Script({{kProgress, Installation()}}));
    env_.nodes.AddNode(2, Script(o.script));
    ASSERT_TRUE(upgrade_.InitNodesUpdate({Satellite(1, "my", 1000), Satellite(2, "mx", 1000), Satellite(3, "mz", 1000)},
                                         kTarget));
    upgrade_.StartNodesUpdate();

    auto progress = upgrade_.GetUpgradeProgress();
    for (int id : {1, 3}) {
        EXPECT_EQ(progress[id].step, "finished") << id;
        EXPECT_EQ(progress[id].remoteStep, "finish") << id;
        EXPECT_EQ(progress[id].percent, 100) << id;
        EXPECT_EQ(progress[id].totalPercent, 100) << id;
        EXPECT_EQ(progress[id].errNo, 0) << id;
    }
    const NodeProgress& two = progress[2];
    EXPECT_EQ(two.step, o.step);
    EXPECT_EQ(two.errNo, o.errNo);
    EXPECT_EQ(two.errDesc, o.errDesc);
    if (o.step == "failed") {
        // The failed step, not the figures of the step it was lost in.
        EXPECT_EQ(two.remoteStep, "failed");
        EXPECT_EQ(two.percent, 0);
        EXPECT_EQ(two.totalPercent, 0);
        EXPECT_NE(two.errNo, 0);
    } else {
        EXPECT_EQ(two.remoteStep, "finish");
        EXPECT_EQ(two.totalPercent, 100);
    }
    std::vector<std::string> uploads;
    for (const auto& r : env_.nodes.Requests(2, kUpload)) uploads.push_back(r["files"]["file"].asString());
    EXPECT_EQ(uploads, o.uploads);  // never the second patch onto a base that did not move
    EXPECT_EQ(env_.nodes.Count(2, kStart), o.starts);
    for (int id : {1, 2, 3}) ExpectOnlyUpgradeRequests(env_.nodes, id);

    const auto [version, state, percent, errNo, errDesc, errMsg] = upgrade_.GetSystemUpdateProgress();
    EXPECT_EQ(version, o.version);
    EXPECT_EQ(state, o.state);
    EXPECT_EQ(percent, o.percent);
    EXPECT_EQ(errNo, o.errNo);
    EXPECT_EQ(errDesc, o.errDesc);
    const auto [version2, state2, percent2, stepPercent2, errNo2, errDesc2, errMsg2] =
        upgrade_.GetSystemUpdateProgressV2();
    EXPECT_EQ(version2, o.version);
    EXPECT_EQ(state2, o.state);
    EXPECT_EQ(percent2, o.percent);
    EXPECT_EQ(stepPercent2, o.percent);
    EXPECT_EQ(errNo2, o.errNo);
    EXPECT_EQ(errMsg2, errMsg);
}

INSTANTIATE_TEST_SUITE_P(Ways, NodeTwoGoesWrong, ::testing::ValuesIn(Outcomes()),
                         [](const ::testing::TestParamInfo<Outcome>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// The first node of a model whose server breaks off the upload (64 KiB into
// a 4 MiB patch): the model's uploads stop there. The nodes behind it were
// never sent anything, and their records and the summaries say so, naming
// the node whose upload failed, not an answer they never had to give.
class UploadCut : public ::testing::Test {
protected:
    static constexpr int kCutBytes = 64 * 1024;

    UploadCut() : seam_(std::make_shared<SteppedTimeSeam>())
    {
        kest::test::MakeDirs("/var/lock");
        env_.SetFeed({{3000, 0, {{"mx", std::string(4 * 1024 * 1024, 'x')}, {"my", "Y3"}}}});
    }

    sdk::ScopedTimeSeam seam_;
    GroupUpgradeEnv env_;
    TestUpgrade upgrade_;
};

TEST_F(UploadCut, NodesBehindTheFailedUploadAreToldTheyWereNeverSentIt)
{
    const std::string script = Script({{kProgress, Installation()}});
    // Node 1's server breaks off every request longer than kCutBytes.
    env_.nodes.AddNode(1, "{\"__cut_bodies_over__\": " + std::to_string(kCutBytes) + "," + script.substr(1));
    for (int id : {2, 3, 4}) env_.nodes.AddNode(id, script);
    ASSERT_TRUE(upgrade_.InitNodesUpdate(
        {Satellite(1, "mx", 1000), Satellite(2, "mx", 1000), Satellite(3, "mx", 1000), Satellite(4, "my", 1000)},
        kTarget));
    upgrade_.StartNodesUpdate();

    // 1's server read a part of the patch and dropped the connection.
    bool cut = false;
    for (const auto& r : env_.nodes.Requests(1)) {
        cut |= r["read"].asInt() == kCutBytes && r["length"].asInt() > kCutBytes;
    }
    EXPECT_TRUE(cut);
    // 2 and 3 were never asked anything; 4, of another model, went on.
    EXPECT_TRUE(env_.nodes.Requests(2).empty());
    EXPECT_TRUE(env_.nodes.Requests(3).empty());
    EXPECT_EQ(env_.nodes.Count(4, kUpload), 1u);

    const std::string notSent = "The patch was not sent: the upload to node 1 of the same model failed first";
    struct Expected {
        int id;
        std::string errMsg;
    } expected[] = {{1, "The upload got no answer"}, {2, notSent}, {3, notSent}};
    auto progress = upgrade_.GetUpgradeProgress();
    for (const auto& e : expected) {
        EXPECT_EQ(progress[e.id].step, "failed") << e.id;
        EXPECT_EQ(progress[e.id].errNo, TestUpgrade::kErrNoUpload) << e.id;
        EXPECT_EQ(progress[e.id].errDesc, "upload") << e.id;
        EXPECT_EQ(progress[e.id].errMsg, e.errMsg) << e.id;
    }
    EXPECT_EQ(progress[4].step, "finished");

    // The summaries give the failed satellite with the highest id: 3, whose
    // record names the node that failed.
    EXPECT_EQ(upgrade_.GetSystemUpdateProgress(),
              (TestUpgrade::SystemUpdateProgress{kTarget, "failed", 0, TestUpgrade::kErrNoUpload, "upload", notSent}));
    EXPECT_EQ(upgrade_.GetSystemUpdateProgressV2(), (TestUpgrade::SystemUpdateProgressV2{
                                                        kTarget, "failed", 0, 0, TestUpgrade::kErrNoUpload, "upload",
                                                        notSent}));
}

// A system update where the controller and node 1 make it and node 2 fails:
// the summaries say failed, with node 2's error, not finish.
TEST_F(GroupUpgrade, SystemUpdateWithAFailedSatelliteIsNoSuccess)
{
    env_.nodes.AddNode(1, Script({{kProgress, Installation()}}));
    env_.nodes.AddNode(2, Script({{kProgress, Step("preparing", 0) + "," +
                                                   R"({"success": true, "data": {"step": "failed", "errno": 42, )"
                                                   R"("err_desc": "disk", "err_msg": "no space"}})"}}));
    StubPrograms::Install(UpdateUtil::kWebapiRunner, "", 0,
                          "case \"$*\" in *method=start*) echo '{\"success\": true}';; *method=progress*) echo '" +
                              Step("finish", 100) + "';; esac");
    const UpdateNode controller(0, "https", UpdateNode::kLocalHost, 0, UpdateNode::kLocalAccount,
                                UpdateNode::kLocalPassword, "1.2.3", "mx", 2000, 0);
    ASSERT_TRUE(
        upgrade_.InitSystemUpdate({controller, Satellite(1, "mx", 2000), Satellite(2, "my", 2000)}, kTarget));
    upgrade_.StartSystemUpdate();

    auto progress = upgrade_.GetUpgradeProgress();
    EXPECT_EQ(progress[0].step, "finished");
    EXPECT_EQ(progress[1].step, "finished");
    EXPECT_EQ(progress[2].step, "failed");
    EXPECT_EQ(progress[2].errNo, 42);
    const auto first = upgrade_.GetSystemUpdateProgress();
    EXPECT_EQ(first, (TestUpgrade::SystemUpdateProgress{kTarget, "failed", 0, 42, "disk", "no space"}));
    const auto second = upgrade_.GetSystemUpdateProgressV2();
    EXPECT_EQ(second, (TestUpgrade::SystemUpdateProgressV2{kTarget, "failed", 0, 0, 42, "disk", "no space"}));
}

}  // namespace
