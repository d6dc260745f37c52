/*
 * Tests SystemUpdate::CheckNewUpdate and CheckPatchAvailable. Both combine the full-build feed at
 * kFeedPath with the per-model small-update file at kNanoPath, which the same UpdateServer serves.
 * A newer full build from the feed is returned without ever asking for the small-update file.
 * Otherwise the newest small update above the current one is returned, and the absence of an
 * update or a fetch failure comes back as NoPatchException or RunTimeException. Outcome turns
 * either exception into text so expected results fit in a table.
 */
#include "kestmesh/upgrade/system_update.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "update_server.hpp"

using KEST::MESH::SDK::Upgrade::NoPatchException;
using KEST::MESH::SDK::Upgrade::PatchInfo;
using KEST::MESH::SDK::Upgrade::RunTimeException;
using KEST::MESH::SDK::Upgrade::SystemUpdate;
using namespace upgrade_test;

namespace {

constexpr const char* kFeedPath = "/autoupdate/feed.php";
// Small-update path for build 1234, the build in every version text used below.
const std::string kNanoPath = std::string("/smallupdate/1234/") + kUnique + "/PVX-Security.json";

// Lists versions 1 and newest, with no update_pack keys.
std::string NanoFile(int newest)
{
    return "{\"unique\":\"" + std::string(kUnique) +
           "\",\"pvxversion\":1234,\"smallupdate\":[{\"version\":1},{\"version\":" + std::to_string(newest) + "}]}";
}

// The exception's class and text, for comparing outcomes in a table.
template <typename Fn>
std::string Outcome(Fn&& fn)
{
    // Only the two upgrade exceptions are caught; any other one leaves the test with a failure.
    try {
        fn();
        return "no exception";
    } catch (const NoPatchException& e) {
        return std::string("NoPatch: ") + e.what();
    } catch (const RunTimeException& e) {
        return std::string("RunTime: ") + e.what();
    }
}

class SystemUpdateServer : public ::testing::Test {
protected:
    UpdateServer server;
};

TEST_F(SystemUpdateServer, NewerFullBuildWinsOverSmallUpdates)
{
    // Build 2000 needs 1000 and the current build is 1234, so this item is eligible.
    server.Serve(kFeedPath, Feed({FeedItem("ZTA 1.2.3-2000", 2000, 1000, {{kUnique, "https://a/b", ""}})}));
    server.Serve(kNanoPath, NanoFile(5));
    SystemUpdate update;
    const PatchInfo info = update.CheckNewUpdate(kUnique, "ZTA 1.2.3-1234 Update 2");
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.unique, kUnique);
    EXPECT_EQ(info.fullVersion, "ZTA 1.2.3-2000");
    EXPECT_EQ(info.buildNum, 2000);
    EXPECT_EQ(info.nanoNum, 0);
    // A result from the feed carries no update pack.
    EXPECT_EQ(info.updatePack, "");
    EXPECT_TRUE(server.Paths("GET").size() == 1u);  // the small-update file was never asked for
}

TEST_F(SystemUpdateServer, SmallUpdateReplacesTheUpdatePartOfTheVersion)
{
    server.Serve(kFeedPath, Feed({}));
    server.Serve(kNanoPath, NanoFile(3));
    SystemUpdate update;
    // With and without an Update part, the current version text ends up as "Update 3" after the
    // same "ZTA 1.2.3-1234".
    for (const char* version : {"ZTA 1.2.3-1234", "ZTA 1.2.3-1234 Update 2"}) {
        const PatchInfo info = update.CheckNewUpdate(kUnique, version);
        EXPECT_TRUE(info.valid) << version;
        EXPECT_EQ(info.fullVersion, "ZTA 1.2.3-1234 Update 3") << version;
        EXPECT_EQ(info.buildNum, 1234) << version;
        EXPECT_EQ(info.nanoNum, 3) << version;
    }
}

TEST_F(SystemUpdateServer, NothingNewerOrAServerFailureIsReportedApart)
{
    struct Case {
        const char* what;
        int feedStatus;  // 200: a feed without items
        int nanoStatus;  // 200: newest small update 2
        const char* outcome;
    };
    // A 500 from the feed gives the same outcomes as a feed without items. Only the small-update
    // answer changes the result: not newer, missing, or failing.
    const Case cases[] = {
        {"small update not newer", 200, 200, "NoPatch: No patch and nano patch found."},
        {"no small-update file", 200, 404, "NoPatch: No nano patch found"},
        {"small-update server error", 200, 500, "RunTime: Failed to get nano RSS file."},
        // An unreachable feed does not make the check fail: without a small
        // update there is simply no patch.
        {"feed failed, no small-update file", 500, 404, "NoPatch: No nano patch found"},
        {"feed failed, small update not newer", 500, 200, "NoPatch: No patch and nano patch found."},
        {"feed failed, small-update server error", 500, 500, "RunTime: Failed to get nano RSS file."},
    };
    for (const auto& c : cases) {
        // The third argument sets the HTTP status the path answers with.
        server.Serve(kFeedPath, Feed({}), c.feedStatus);
        server.Serve(kNanoPath, NanoFile(2), c.nanoStatus);
        SystemUpdate update;
        EXPECT_EQ(Outcome([&] { update.CheckNewUpdate(kUnique, "ZTA 1.2.3-1234 Update 2"); }), c.outcome) << c.what;
    }
    // With the feed down a newer small update is still offered.
    server.Serve(kFeedPath, "", 500);
    server.Serve(kNanoPath, NanoFile(4));
    SystemUpdate update;
    // 4 is newer than the current Update 2, so it is offered although the feed answers 500.
    EXPECT_EQ(update.CheckNewUpdate(kUnique, "ZTA 1.2.3-1234 Update 2").nanoNum, 4);
}

TEST_F(SystemUpdateServer, UnreadableVersionAsksForBuildMinusOne)
{
    server.Serve(kFeedPath, Feed({FeedItem("ZTA 1.2.3-2000", 2000, 0, {{kUnique, "https://a/b", ""}})}));
    SystemUpdate update;
    // "garbage" yields no build number.
    EXPECT_THROW(update.CheckNewUpdate(kUnique, "garbage"), NoPatchException);
    const auto gets = server.Paths("GET");
    ASSERT_EQ(gets.size(), 2u);
    // The first GET is the feed; the second asks for build -1 in the small-update path.
    EXPECT_EQ(gets[1], std::string("/smallupdate/-1/") + kUnique + "/PVX-Security.json");
}

TEST_F(SystemUpdateServer, PatchAvailability)
{
    server.Serve(kFeedPath, Feed({FeedItem("ZTA 1.2.3-2000", 2000, 0, {{"other_model", "https://a/o", ""}}),
                                  FeedItem("ZTA 1.2.3-3000", 3000, 0, {{kUnique, "https://a/u", ""}})}));
    server.Serve(kNanoPath, NanoFile(3));
    SystemUpdate update;
    // The build 2000 item belongs to another model, so it is not available for kUnique.
    EXPECT_FALSE(update.CheckPatchAvailable(kUnique, 2000, 0));
    EXPECT_TRUE(update.CheckPatchAvailable(kUnique, 3000, 0));
    EXPECT_TRUE(update.CheckPatchAvailable(kUnique, 1234, 3));
    // The file lists versions 1 and 3, and version 2 is neither listed nor the newest.
    EXPECT_FALSE(update.CheckPatchAvailable(kUnique, 1234, 2));
    server.Status(kNanoPath, 500);
    server.Status(kFeedPath, 500);
    // With both servers answering 500, availability is false instead of an exception.
    EXPECT_FALSE(update.CheckPatchAvailable(kUnique, 1234, 3));
    EXPECT_FALSE(update.CheckPatchAvailable(kUnique, 3000, 0));
}

}  // namespace
