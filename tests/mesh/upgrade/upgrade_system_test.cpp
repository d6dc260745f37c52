// The system update's description file, its records, and the patch lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kestcore/file_lock.h"
#include "support/files.hpp"
#include "upgrade_fixture.hpp"

using namespace upgrade_test;

namespace {

// Builds an UpdateNode whose id also ends its address string, so nodes built here differ only by
// id while every other argument stays fixed.
UpdateNode Node(int id)
{
    return UpdateNode(id, "https", "fe80::ff:fe00:" + std::to_string(id), 5001, "admin", "pw", "1.2.3", "mx", 1000, 0);
}

TEST(SystemUpdateInfo, DescriptionFile)
{
    // One description-file text, the node ids expected from its uploaded_list line, and the target
    // version expected from its patch lines.
    struct Case {
        const char* text;
        std::vector<int> ids;
        const char* target;
    } cases[] = {
        {"patch_full=ZTA 1.2.3-2000\npatch_upload=ZTA 1.2.3-3000\nuploaded_list=2 1\n", {1, 2}, "ZTA 1.2.3-3000"},
        {"patch_nano=ZTA 1.2.3-2000 Update 1\npatch_full=ZTA 1.2.3-2000\nuploaded_list=5\n", {5},
         "ZTA 1.2.3-2000 Update 1"},
        {"patch_promo=P\npatch_nano=N\nuploaded_list=0\n", {0}, "P"},
        // Reading stops at the first word that is no number.
        {"patch_full=V\nuploaded_list=3 1 3 abc 7\n", {1, 3}, "V"},
        {"patch_full=V\nuploaded_list=\n", {}, ""},
        {"patch_full=V\n", {}, ""},
        {"uploaded_list=1 2\n", {}, ""},
        {"patch_full=\nuploaded_list=1\n", {}, ""},
    };
    // Case 1 shows patch_upload winning over patch_full, case 2 patch_nano over patch_full, and
    // case 3 patch_promo over patch_nano. Case 4 turns "3 1 3 abc 7" into {1, 3}: ids come back
    // sorted with the duplicate 3 dropped, and the 7 after "abc" is never read. The last four
    // cases show that an empty or missing list, a missing patch line, or an empty patch value each
    // empty both fields.
    for (const auto& c : cases) {
        kest::test::WriteFile(TestUpgrade::kSystemPatchFile, c.text);
        // The file is rewritten before each TestUpgrade is built, and every case gets a fresh
        // object, so no state carries from one case to the next.
        TestUpgrade upgrade;
        const auto info = upgrade.ParseSystemUpdateInfo();
        EXPECT_EQ(info.uploadedNodes, c.ids) << c.text;
        EXPECT_EQ(info.targetVersion, c.target) << c.text;
    }
    // With the description file removed, parsing yields no target version rather than failing.
    unlink(TestUpgrade::kSystemPatchFile);
    TestUpgrade upgrade;
    EXPECT_TRUE(upgrade.ParseSystemUpdateInfo().targetVersion.empty());
}

TEST(SystemUpdateInit, EveryNodeWaitsForTheTarget)
{
    const std::string target = "ZTA 1.2.3-3000";
    TestUpgrade upgrade;
    // Even a node already at the target is installed again.
    ASSERT_TRUE(upgrade.InitSystemUpdate({Node(2), Node(0), UpdateNode(1, "https", "h", 1, "a", "p", "1.2.3", "mx",
                                                                        3000, 0)},
                                         target));
    // Progress is keyed by node id, and every node starts at "waiting" with a version path of just
    // the target.
    const auto progress = upgrade.GetUpgradeProgress();
    ASSERT_EQ(progress.size(), 3u);
    for (const auto& [id, p] : progress) {
        EXPECT_EQ(p.step, "waiting") << id;
        EXPECT_EQ(p.version, target) << id;
        EXPECT_EQ(p.versionPath, std::vector<std::string>{target}) << id;
    }
    // UpdateNodes keeps the order the nodes were passed in, so index 1 is Node(0), the second one
    // given.
    ASSERT_EQ(upgrade.UpdateNodes().size(), 3u);
    EXPECT_EQ(upgrade.UpdateNodes()[1]->GetNodeID(), 0);

    TestUpgrade refused;
    // An empty node list, an empty target and a target with no version number are each refused
    // before any progress entry is made.
    EXPECT_FALSE(refused.InitSystemUpdate({}, target));
    EXPECT_FALSE(refused.InitSystemUpdate({Node(1)}, ""));
    EXPECT_FALSE(refused.InitSystemUpdate({Node(1)}, "no version"));
    EXPECT_TRUE(refused.GetUpgradeProgress().empty());
    // The same node twice: the loop ends at the second, the first stays.
    EXPECT_FALSE(refused.InitSystemUpdate({Node(1), Node(1), Node(2)}, target));
    // The refused call does not remove the entry it had already added for the first Node(1).
    EXPECT_EQ(refused.GetUpgradeProgress().size(), 1u);
}

TEST(SystemUpdateLock, HeldByAnotherRunFailsEveryNodeAndTouchesNoFile)
{
    kest::test::MakeDirs("/var/lock");
    int otherFd = -1;
    // A result of 1 means this descriptor took the patch lock without blocking, so the update
    // under test finds it held.
    ASSERT_EQ(KLIBCFileLockByFile(TestUpgrade::kPatchLockFile, KLIBC_FILE_LOCK_NONBLOCK, &otherFd), 1);
    const std::string description = "patch_full=ZTA 1.2.3-3000\nuploaded_list=1 2\n";
    // These three files exist beforehand so the test can check afterwards that the refused update
    // left them as they were.
    kest::test::WriteFile(TestUpgrade::kSystemPatchFile, description);
    kest::test::WriteFile(TestUpgrade::kDownloadProgressFile, "step=downloading\n");
    kest::test::WriteFile(TestUpgrade::kUpgradeFile, "x\n");

    TestUpgrade upgrade;
    ASSERT_TRUE(upgrade.InitSystemUpdate({Node(1), Node(0)}, "ZTA 1.2.3-3000"));
    upgrade.StartSystemUpdate();

    // Every node fails with the internal error number and the same message.
    for (const auto& [id, p] : upgrade.GetUpgradeProgress()) {
        EXPECT_EQ(p.step, "failed") << id;
        EXPECT_EQ(p.errNo, TestUpgrade::kErrNoInternal) << id;  // never a failure without a number
        EXPECT_EQ(p.errMsg, "Start upgrade non cap node failed") << id;
    }
    EXPECT_EQ(std::get<1>(upgrade.GetSystemUpdateProgress()), "failed");
    EXPECT_EQ(kest::test::ReadFile(TestUpgrade::kSystemPatchFile), description);
    EXPECT_TRUE(kest::test::Exists(TestUpgrade::kDownloadProgressFile));
    EXPECT_TRUE(kest::test::Exists(TestUpgrade::kUpgradeFile));
    int fd = -1;
    // The lock still cannot be taken while otherFd holds it, and it is released only here at the
    // end.
    EXPECT_EQ(KLIBCFileLockByFile(TestUpgrade::kPatchLockFile, KLIBC_FILE_LOCK_NONBLOCK, &fd), 0);
    KLIBCFileUnlockByFile(otherFd);
}

}  // namespace
