// Version paths from the update server stand-in, the node update's
// initialisation, and the patch lock of a node update.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "group_upgrade_env.hpp"
#include "kestcore/file_lock.h"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/syslog_capture.hpp"
#include "upgrade_fixture.hpp"

namespace sdk = KEST::MESH::SDK;
using sdk::Upgrade::UpdateNode;
using namespace upgrade_test;

namespace {

const std::string kTarget = FullVersion(3000);

UpdateNode Satellite(int id, const std::string& unique, int build, const std::string& product = "1.2.3")
{
    return UpdateNode(id, "https", "fe80::ff:fe00:" + std::to_string(id), 5001, "admin", "pw", product, unique, build,
                      0);
}

class UpgradePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mx climbs 1000 -> 2000 -> 3000 -> 4000; my goes straight to 3000.
        SetFeed(server_, {{4000, 3000, {{"mx", "x4"}}},
                          {3000, 2000, {{"mx", "x3"}}},
                          {2000, 0, {{"mx", "x2"}}},
                          {3000, 0, {{"my", "y3"}}},
                          {4000, 0, {{"mj", "j4"}}}});
    }

    UpdateServer server_;
    TestUpgrade upgrade_;
};

TEST_F(UpgradePath, EachOfferInTurnUpToTheTarget)
{
    const std::string nano = FullVersion(3000) + " Update 2";
    struct Case {
        std::string target, base, unique;
        std::vector<std::string> path;
    } cases[] = {
        {kTarget, FullVersion(1000), "mx", {FullVersion(2000), kTarget}},
        {kTarget, FullVersion(2000), "mx", {kTarget}},
        {kTarget, FullVersion(1000), "my", {kTarget}},
        {kTarget, kTarget, "mx", {}},
        {kTarget, FullVersion(4000), "mx", {}},
        {"not a version", FullVersion(1000), "mx", {}},
        {kTarget, "", "mx", {}},
        {kTarget, FullVersion(1000), "", {}},
        {nano, FullVersion(2000), "mx", {FullVersion(3000), nano}},  // 3000, then its small update
        // A small update of a build the server passes by: its full build first.
        {nano, FullVersion(2000), "mj", {FullVersion(3000), nano}},
        {FullVersion(2000) + " Update 2", FullVersion(1000), "mx",
         {FullVersion(2000), FullVersion(2000) + " Update 2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upgrade_.GetUpgradePath(c.target, c.base, c.unique), c.path) << c.target << " from " << c.base;
    }
}

TEST_F(UpgradePath, SmallUpdateOfTheCurrentBuildNeedsNoFullStep)
{
    // The server offers 4000 after 3000; the node already runs build 3000.
    const std::string nano = FullVersion(3000) + " Update 2";
    EXPECT_EQ(upgrade_.GetUpgradePath(nano, FullVersion(3000), "mx"), (std::vector<std::string>{nano}));
}

TEST_F(UpgradePath, NoOfferThrowsNoPatch)
{
    EXPECT_THROW(upgrade_.GetUpgradePath(kTarget, FullVersion(1000), "mz"), sdk::Upgrade::NoPatchException);
}

TEST_F(UpgradePath, OffersThatDoNotClimbEndThePath)
{
    // An item of build 2000 whose title names an older version than the
    // one it was offered for would be offered again and again.
    server_.Serve("/autoupdate/feed.php",
                  Feed({FeedItem(FullVersion(1500), 2000, 0, {{"mx", server_.Url("/p/a"), ""}})}));
    EXPECT_THROW(upgrade_.GetUpgradePath(kTarget, FullVersion(1600), "mx"), sdk::Upgrade::RunTimeException);

    // A ladder of 40 single-build steps is longer than any upgrade may be.
    std::vector<std::string> items;
    for (int build = 1040; build > 1000; --build) {
        items.push_back(FeedItem(FullVersion(build), build, build - 1, {{"mx", server_.Url("/p/a"), ""}}));
    }
    server_.Serve("/autoupdate/feed.php", Feed(items));
    EXPECT_THROW(upgrade_.GetUpgradePath(FullVersion(1040), FullVersion(1000), "mx"),
                 sdk::Upgrade::RunTimeException);
    // A short ladder is fine.
    EXPECT_EQ(upgrade_.GetUpgradePath(FullVersion(1003), FullVersion(1000), "mx").size(), 3u);
}

TEST_F(UpgradePath, AnOfferOfTheCurrentVersionEndsThePathAtOnce)
{
    // An item newer by its build number whose title is the very version the
    // node runs: asking again would get the same answer for ever.
    server_.Serve("/autoupdate/feed.php",
                  Feed({FeedItem(FullVersion(1600), 2000, 0, {{"mx", server_.Url("/p/a"), ""}})}));
    std::string error;
    try {
        upgrade_.GetUpgradePath(kTarget, FullVersion(1600), "mx");
    } catch (const sdk::Upgrade::RunTimeException& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Upgrade path does not advance");
    int feedGets = 0;
    int others = 0;
    for (const auto& r : server_.Requests()) {
        if (r.method != "GET") continue;
        (r.path.rfind("/autoupdate/feed.php", 0) == 0 ? feedGets : others)++;
    }
    EXPECT_EQ(feedGets, 1);
    EXPECT_EQ(others, 0);  // the full offer answered; no small-update file asked for
}

TEST_F(UpgradePath, UnreachableFeedWithoutSmallUpdateMeansNoPatch)
{
    server_.Status("/autoupdate/feed.php", 500);
    // 1's build has no small-update file (404); 2's file offers nothing newer
    // than the small update it runs.
    server_.Serve("/smallupdate/1000/my/PVX-Security.json", "", 404);
    server_.Serve("/smallupdate/1000/mx/PVX-Security.json",
                  R"({"unique": "mx", "pvxversion": 1000, "smallupdate": [{"version": 2}]})");
    const UpdateNode second(2, "https", "fe80::ff:fe00:2", 5001, "admin", "pw", "1.2.3", "mx", 1000, 2);
    EXPECT_FALSE(upgrade_.InitNodesUpdate({Satellite(1, "my", 1000), second}, kTarget));
    auto progress = upgrade_.GetUpgradeProgress();
    for (int id : {1, 2}) {
        EXPECT_EQ(progress[id].step, "no_patch_download") << id;
        EXPECT_EQ(progress[id].remoteStep, "no_patch_download") << id;
        EXPECT_EQ(progress[id].errNo, TestUpgrade::kErrNoInternal) << id;
    }
}

TEST_F(UpgradePath, InitialisationGivesEachNodeItsPath)
{
    const std::vector<UpdateNode> nodes = {
        Satellite(1, "mx", 1000),
        Satellite(2, "mx", 3000),     // already there
        Satellite(3, "mx", 1000, ""),  // its version text cannot be read
        Satellite(4, "mz", 1000),     // nothing offered for its model
        Satellite(5, "my", 1000),
    };
    ASSERT_TRUE(upgrade_.InitNodesUpdate(nodes, kTarget));
    auto progress = upgrade_.GetUpgradeProgress();
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress[1].step, "waiting");
    EXPECT_EQ(progress[1].version, FullVersion(2000));
    EXPECT_EQ(progress[1].versionPath, (std::vector<std::string>{FullVersion(2000), kTarget}));
    EXPECT_EQ(progress[2].step, "none");
    EXPECT_EQ(progress[3].step, "failed");
    EXPECT_EQ(progress[3].errNo, TestUpgrade::kErrNoInternal);
    EXPECT_EQ(progress[4].step, "no_patch_download");
    EXPECT_EQ(progress[4].errNo, TestUpgrade::kErrNoInternal);
    EXPECT_EQ(progress[5].step, "waiting");
    EXPECT_EQ(progress[5].versionPath, (std::vector<std::string>{kTarget}));

    const auto versions = upgrade_.VersionNodes();
    ASSERT_EQ(versions.size(), 2u);
    ASSERT_EQ(versions.at(FullVersion(2000)).size(), 1u);
    EXPECT_EQ(versions.at(FullVersion(2000))[0]->GetNodeID(), 1);
    ASSERT_EQ(versions.at(kTarget).size(), 2u);
    EXPECT_EQ(versions.at(kTarget)[0]->GetNodeID(), 1);
    EXPECT_EQ(versions.at(kTarget)[1]->GetNodeID(), 5);
    // One shared node object under every version of its path.
    EXPECT_EQ(versions.at(FullVersion(2000))[0], versions.at(kTarget)[0]);
    EXPECT_EQ(upgrade_.UpdateNodes().size(), 2u);
}

TEST_F(UpgradePath, InitialisationRefusals)
{
    // Nobody below the target.
    EXPECT_FALSE(upgrade_.InitNodesUpdate({Satellite(1, "mx", 3000)}, kTarget));
    EXPECT_EQ(upgrade_.GetUpgradeProgress()[1].step, "none");
    upgrade_.Clear();
    // The controller is never part of a node update: nothing is created.
    EXPECT_FALSE(upgrade_.InitNodesUpdate({Satellite(1, "mx", 1000), Satellite(0, "mx", 1000)}, kTarget));
    EXPECT_TRUE(upgrade_.GetUpgradeProgress().empty());
    EXPECT_FALSE(upgrade_.InitNodesUpdate({}, kTarget));
    EXPECT_FALSE(upgrade_.InitNodesUpdate({Satellite(1, "mx", 1000)}, ""));
    EXPECT_FALSE(upgrade_.InitNodesUpdate({Satellite(1, "mx", 1000)}, "garbage"));
    EXPECT_TRUE(upgrade_.GetUpgradeProgress().empty());
}

// Another upgrade holds the patch lock: this one waits for it, and a cancel
// while it waits ends it without touching the other run's files.
TEST(NodesUpdateLock, CancelWhileWaitingLeavesTheOwnersFilesAlone)
{
    sdk::ScopedTimeSeam seam(std::make_shared<sdk::AcceleratedTimeSeam>(50));
    kest::test::MakeDirs("/var/lock");
    kest::test::MakeDirs("/volume1/@mesh_full");
    int otherFd = -1;
    ASSERT_EQ(KLIBCFileLockByFile(TestUpgrade::kPatchLockFile, KLIBC_FILE_LOCK_NONBLOCK, &otherFd), 1);
    kest::test::WriteFile("/volume1/@mesh_full/other.pat", "theirs");
    kest::test::WriteFile(TestUpgrade::kDownloadProgressFile, "step=downloading\npercent=40\n");
    kest::test::WriteFile(TestUpgrade::kSystemPatchFile, "patch_full=ZTA 1.2.3-3000\nuploaded_list=1 2\n");

    TestUpgrade upgrade;
    NodeProgress record;
    record.id = 1;
    record.step = "waiting";
    record.version = kTarget;
    record.versionPath = {kTarget};
    upgrade.Put(record);
    upgrade.Take(std::make_shared<UpdateNode>(Satellite(1, "mx", 1000)), {kTarget});

    kest::test::SyslogCapture log;
    std::thread worker([&] { upgrade.StartNodesUpdate(); });
    EXPECT_TRUE(log.WaitFor("Get patch lock failed"));
    EXPECT_TRUE(log.WaitFor("Get patch lock failed"));
    EXPECT_TRUE(upgrade.Cancel());
    worker.join();

    EXPECT_EQ(upgrade.GetUpgradeProgress()[1].step, "canceled");
    EXPECT_EQ(kest::test::ReadFile("/volume1/@mesh_full/other.pat"), "theirs");
    EXPECT_TRUE(kest::test::Exists(TestUpgrade::kDownloadProgressFile));
    EXPECT_TRUE(kest::test::Exists(TestUpgrade::kSystemPatchFile));
    // The lock is still the other run's.
    int fd = -1;
    EXPECT_EQ(KLIBCFileLockByFile(TestUpgrade::kPatchLockFile, KLIBC_FILE_LOCK_NONBLOCK, &fd), 0);
    KLIBCFileUnlockByFile(otherFd);
}

}  // namespace
