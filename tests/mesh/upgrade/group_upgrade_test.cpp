// A whole group upgrade in the sandbox: the update server stand-in offers
// the patches, stand-in nodes of three models take them, install and
// reboot, and the controller runs its own WebAPI through a stub runner. The
// kit's clock runs a hundred times faster, so the 5 s polls and the 60 s
// pause between iterations pass in moments. A watcher thread keeps every
// distinct progress snapshot.
#include <gtest/gtest.h>

#include <algorithm>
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

std::string Script(const std::map<std::string, std::string>& replies)
{
    std::string s = "{";
    for (const auto& [call, list] : replies) s += (s.size() > 1 ? ",\"" : "\"") + call + "\": [" + list + "]";
    return s + "}";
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
    EXPECT_EQ(remote, (std::vector<std::string>{"preparing", "updating_programs", "reboot", "preparing",
                                                "updating_programs", "reboot"}));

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
    // A node update has no controller: its summary is the satellites'.
    EXPECT_EQ(std::get<1>(upgrade_.GetSystemUpdateProgressV2()), "finish");
}

TEST_F(GroupUpgrade, CancelDuringThePauseBetweenIterations)
{
    env_.nodes.AddNode(1, Script({{kProgress, Installation() + "," + Installation()}}));
    env_.nodes.AddNode(2);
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

}  // namespace
