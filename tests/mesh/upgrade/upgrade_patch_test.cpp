// Downloading each model's patch from the update server stand-in and
// uploading it to stand-in nodes (and the controller's local runner).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "group_upgrade_env.hpp"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"
#include "upgrade_fixture.hpp"

namespace sdk = KEST::MESH::SDK;
using kest::test::StubPrograms;
using kest::test::WebapiNodes;
using sdk::Upgrade::CancelException;
using sdk::Upgrade::ParamInvalidException;
using sdk::Upgrade::UpdateNode;
using sdk::Upgrade::UpdateUtil;
using sdk::Upgrade::UploadWork;
using namespace upgrade_test;

namespace {

// Name of the upload call. It is the key that scripts a node's reply in AddNode, and the key under
// which each node's received uploads are looked up and counted.
constexpr const char* kUpload = "KEST.Core.Upgrade.Patch upload";
const std::string kTarget = FullVersion(3000);

// Every remote node reports product "1.2.3" and build 1000 and differs only by id and model
// unique. Its address and port come from WebapiNodes, so requests reach the node added with the
// same id.
std::shared_ptr<UpdateNode> Remote(int id, const std::string& unique)
{
    return std::make_shared<UpdateNode>(id, "https", WebapiNodes::Address(id), WebapiNodes::kPort, "admin", "pw",
                                        "1.2.3", unique, 1000, 0);
}

// Only an existing directory gives true: a failed stat, such as for a missing path, or a plain
// file both give false.
bool IsDir(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps the vector's order, so comparing the result with a literal list checks order as well as
// membership.
std::vector<int> Ids(const std::vector<std::shared_ptr<UpdateNode>>& nodes)
{
    std::vector<int> ids;
    for (const auto& n : nodes) ids.push_back(n->GetNodeID());
    return ids;
}

// Members are built in declaration order, so the accelerated time seam is in place before env_ and
// upgrade_ exist and is removed only after both are destroyed.
class PatchUpload : public ::testing::Test {
protected:
    PatchUpload() : seam_(std::make_shared<sdk::AcceleratedTimeSeam>(50)) {}

    sdk::ScopedTimeSeam seam_;
    GroupUpgradeEnv env_;
    TestUpgrade upgrade_;
};

// Node 2's reply carries error 5206 and node 3's carries 119. Both still receive their upload, but
// only node 2 lands in skipped and node 3 appears in neither list.
TEST_F(PatchUpload, OneDownloadPerModelAndTheAnswersSorted)
{
    // Each model's patch has its own fill and length, 3000 'x' against 2000 'y', so every node's
    // received file shows which model's patch it got.
    env_.SetFeed({{3000, 0, {{"mx", std::string(3000, 'x')}, {"my", std::string(2000, 'y')}}}});
    env_.nodes.AddNode(1);
    env_.nodes.AddNode(2, R"({")" + std::string(kUpload) + R"(": [{"success": false, "error": {"code": 5206}}]})");
    env_.nodes.AddNode(3, R"({")" + std::string(kUpload) + R"(": [{"success": false, "error": {"code": 119}}]})");
    env_.nodes.AddNode(4);
    // Written beforehand so that its absence after the call shows DownloadPatches removed it.
    kest::test::WriteFile(sdk::Upgrade::Upgrade::kDownloadProgressFile, "step=finished\n");

    std::vector<std::shared_ptr<UpdateNode>> skipped;
    // Model order decides, not node order: "mx" before "my".
    const auto uploaded = upgrade_.DownloadPatches(
        kTarget, {Remote(3, "my"), Remote(1, "mx"), Remote(2, "mx"), Remote(4, "my")}, false, skipped);

    // The result follows model order and then node order within a model, giving nodes 1 and 4. It
    // is not the argument order 3, 1, 2, 4.
    EXPECT_EQ(Ids(uploaded), (std::vector<int>{1, 4}));
    EXPECT_EQ(Ids(skipped), (std::vector<int>{2}));
    EXPECT_EQ(env_.PatchDownloads(PatchName("mx", 3000)), 1);
    EXPECT_EQ(env_.PatchDownloads(PatchName("my", 3000)), 1);
    // Every node, failing ones included, got exactly one upload holding its model's bytes and an
    // empty base_ver_num.
    const std::pair<int, char> received[] = {{1, 'x'}, {2, 'x'}, {3, 'y'}, {4, 'y'}};
    for (const auto& [id, fill] : received) {
        const auto uploads = env_.nodes.Requests(id, kUpload);
        ASSERT_EQ(uploads.size(), 1u) << id;
        EXPECT_EQ(uploads[0]["files"]["file"].asString(), std::string(fill == 'x' ? 3000 : 2000, fill)) << id;
        EXPECT_EQ(uploads[0]["params"]["base_ver_num"].asString(), "") << id;
    }
    EXPECT_FALSE(kest::test::Exists(sdk::Upgrade::Upgrade::kDownloadProgressFile));
}

// A 404 for the patch makes the model drop out silently: nothing is returned, nothing is skipped
// and no node is contacted.
TEST_F(PatchUpload, ModelWhosePatchCannotBeHadIsNeitherUploadedNorSkipped)
{
    env_.SetFeed({{3000, 0, {{"mx", "x"}}}});
    env_.server.Status("/p/" + PatchName("mx", 3000), 404);
    std::vector<std::shared_ptr<UpdateNode>> skipped;
    // No node needs to exist: nothing may be uploaded.
    EXPECT_TRUE(upgrade_.DownloadPatches(kTarget, {Remote(1, "mx")}, false, skipped).empty());
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(env_.nodes.TotalRequests(), 0u);
}

// An empty target or an empty node list is rejected before the update server sees any request.
TEST_F(PatchUpload, BadInputThrowsBeforeAnything)
{
    std::vector<std::shared_ptr<UpdateNode>> skipped;
    EXPECT_THROW(upgrade_.DownloadPatches("", {Remote(1, "mx")}, false, skipped), ParamInvalidException);
    EXPECT_THROW(upgrade_.DownloadPatches(kTarget, {}, false, skipped), ParamInvalidException);
    EXPECT_TRUE(env_.server.Requests().empty());
}

// The patch route is set to stall partway through its body, so the download is still running when
// the cancel arrives.
TEST_F(PatchUpload, CancelStopsTheDownloadAndUploadsNothing)
{
    // The patch never finishes arriving.
    Json::Value stall(Json::objectValue);
    stall["body"] = std::string(100000, 'x');
    stall["stall_after"] = 100;
    env_.SetFeed({{3000, 0, {{"mx", std::string(100000, 'x')}}}});
    env_.server.Route("/p/" + PatchName("mx", 3000), stall);
    env_.nodes.AddNode(1);

    kest::test::SyslogCapture log;
    std::atomic<bool> threw{false};
    std::string message;
    std::thread worker([&] {
        std::vector<std::shared_ptr<UpdateNode>> skipped;
        try {
            upgrade_.DownloadPatches(kTarget, {Remote(1, "mx")}, false, skipped);
        } catch (const CancelException& e) {
            message = e.what();
            threw = true;
        }
    });
    // The status log line is the sign that the download has begun. It is waited for, up to ten
    // seconds, so the cancel lands during the download and not before it.
    EXPECT_TRUE(log.WaitFor("Download Patch status", std::chrono::seconds(10)));
    EXPECT_TRUE(upgrade_.Cancel());
    worker.join();
    EXPECT_TRUE(threw);
    // This text differs from the one thrown for a cancel made before the call, which tells the two
    // cancel points apart.
    EXPECT_EQ(message, "Cancel during download");
    EXPECT_EQ(env_.nodes.Count(1, kUpload), 0u);
}

// Cancelled before the call: DownloadPatches must throw at once, and the server must see no
// request at all.
TEST_F(PatchUpload, CancelBeforeTheFirstModelDownloadsNothing)
{
    ASSERT_TRUE(upgrade_.Cancel());
    std::vector<std::shared_ptr<UpdateNode>> skipped;
    try {
        upgrade_.DownloadPatches(kTarget, {Remote(1, "mx")}, false, skipped);
        ADD_FAILURE() << "no cancel";
    } catch (const CancelException& e) {
        EXPECT_STREQ(e.what(), "Cancel during download and upload");
    }
    EXPECT_TRUE(env_.server.Requests().empty());
}

// The controller's work is listed first, yet its upload runs last. The runner stub records whether
// the other patch still exists at that moment, and the expected "gone" shows it was removed first.
TEST_F(PatchUpload, ControllerLastAfterTheOtherPatchesAreRemoved)
{
    const std::string mine = "/volume1/@mesh_full/a.pat";
    const std::string other = "/volume1/@mesh_full/b.pat";
    kest::test::WriteFile(mine, "AAAA");
    kest::test::WriteFile(other, "BBBB");
    env_.nodes.AddNode(1);
    // The runner notes whether the other patch is still there when the
    // controller receives its own.
    StubPrograms::Install(UpdateUtil::kWebapiRunner, R"({"success": true})", 0,
                          "test -e " + other + " && echo present > /tmp/seen || echo gone > /tmp/seen");
    // The controller is id 0 with the local host, account and password constants and port 0. Its
    // upload goes through the local runner, not a web request.
    auto controller = std::make_shared<UpdateNode>(0, "https", UpdateNode::kLocalHost, 0, UpdateNode::kLocalAccount,
                                                   UpdateNode::kLocalPassword, "1.2.3", "mx", 1000, 0);
    std::vector<UploadWork> works(2);
    works[0].patchPath = mine;
    works[0].node = controller;
    works[1].patchPath = other;
    works[1].node = Remote(1, "my");

    // The controller's own patch file survives the call, and the runner is called once with the
    // patch API and that file.
    EXPECT_TRUE(upgrade_.UploadPatch(works));
    const auto uploads = env_.nodes.Requests(1, kUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["files"]["file"].asString(), "BBBB");
    EXPECT_EQ(kest::test::ReadFile("/tmp/seen"), "gone\n");
    EXPECT_TRUE(kest::test::Exists(mine));
    const auto calls = StubPrograms::Calls(UpdateUtil::kWebapiRunner);
    ASSERT_EQ(calls.size(), 1u);
    const std::string line = StubPrograms::CallLines(UpdateUtil::kWebapiRunner)[0];
    EXPECT_NE(line.find("api=KEST.Core.Upgrade.Patch"), std::string::npos) << line;
    EXPECT_NE(line.find("file=\"" + mine + "\""), std::string::npos) << line;
    EXPECT_TRUE(works[0].response.success);
    EXPECT_TRUE(works[1].response.success);
}

// A manual clock replaces the accelerated seam for this test. Node 1 is stopped, so its upload
// fails.
TEST_F(PatchUpload, FirstFailingSatelliteStopsTheUploads)
{
    auto clock = std::make_shared<sdk::ManualTimeSeam>();
    sdk::ScopedTimeSeam manual(clock);
    env_.nodes.AddNode(1);
    env_.nodes.AddNode(2);
    env_.nodes.StopNode(1);
    kest::test::WriteFile("/volume1/@mesh_full/a.pat", "AAAA");
    std::vector<UploadWork> works(2);
    works[0].patchPath = works[1].patchPath = "/volume1/@mesh_full/a.pat";
    works[0].node = Remote(1, "mx");
    works[1].node = Remote(2, "mx");
    EXPECT_FALSE(upgrade_.UploadPatch(works));
    EXPECT_FALSE(works[0].response.valid);
    // A total of zero requests shows that node 2 was never tried once node 1 failed.
    EXPECT_EQ(env_.nodes.TotalRequests(), 0u);
}

// CleanDownloadPatch removes the files in both patch folders but leaves the folders themselves in
// place.
TEST_F(PatchUpload, CleaningEmptiesBothFolders)
{
    kest::test::WriteFile("/volume1/@mesh_full/a.pat", "A");
    kest::test::WriteFile("/volume1/@mesh_nano/b.pat", "B");
    upgrade_.CleanDownloadPatch();
    EXPECT_FALSE(kest::test::Exists("/volume1/@mesh_full/a.pat"));
    EXPECT_FALSE(kest::test::Exists("/volume1/@mesh_nano/b.pat"));
    EXPECT_TRUE(IsDir("/volume1/@mesh_full"));
    EXPECT_TRUE(IsDir("/volume1/@mesh_nano"));
}

}  // namespace
