/*
 * Tests the lookup half of GroupUpdate against a local UpdateServer. AppendTarget checks a model
 * unique name and a version text. UpdateDownloadInfo asks the feed for each target's links, takes
 * each size by HEAD and fills a map from link to local file for what still has to be fetched. It
 * also writes a JSON information file in the folder and records the folder in the settings file,
 * which GetPatchPath and PatchClean read back later. The fixture gives every test the same feed,
 * full patches and small-update description; the tests outside it build the information file and
 * settings by hand.
 */
#include <gtest/gtest.h>

#include <json/json.h>
#include <unistd.h>

#include <map>
#include <string>

#include "kestcore/error.h"
#include "kestcore/key_value_read.h"
#include "kestmesh/upgrade/group_update.hpp"
#include "kestmesh/upgrade/update_transfer.hpp"
#include "kestmesh/utils/utils.hpp"
#include "kestsdk/mount_vol.h"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"
#include "update_server.hpp"

using KEST::MESH::SDK::Utils;
using KEST::MESH::SDK::Upgrade::GroupUpdate;
namespace UpdateError = KEST::MESH::SDK::Upgrade::UpdateError;
using namespace upgrade_test;

namespace {

constexpr const char* kFolder = "/volume1/@mesh_full";
// The information file sits inside the download folder under GroupUpdate's fixed name, so tests
// can read what UpdateDownloadInfo recorded straight from disk.
const std::string kInfoFile = std::string(kFolder) + "/" + GroupUpdate::kInfoFileName;

// Returns the MD5 text that the feed and the information file use. EXPECT rather than ASSERT lets
// it return a value; on failure the test is marked failed and out is returned as it stands.
std::string Md5(const std::string& text)
{
    std::string out;
    EXPECT_EQ(Utils::GetMd5String(text, out), 0);
    return out;
}

class GroupUpdateInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        kest::test::MakeDirs(kFolder);
        // One feed item for build 2000 offers the same 3000-byte body to kUnique and to
        // other_model, each with that body's MD5, so both links pass the checksum check.
        server.Serve("/autoupdate/feed.php",
                     Feed({FeedItem("ZTA 1.2.3-2000", 2000, 0,
                                    {{kUnique, server.Url("/p/ZTA_2000.pat"), Md5(kFull)},
                                     {"other_model", server.Url("/p/other.bin"), Md5(kFull)}})}));
        server.Serve("/p/ZTA_2000.pat", kFull);
        server.Serve("/p/other.bin", kFull);
        // The small-update description for kUnique on build 1234 lists update 3, whose pack is the
        // 700-byte body served next.
        server.Serve(std::string("/smallupdate/1234/") + kUnique + "/PVX-Security.json",
                     std::string("{\"unique\":\"") + kUnique + "\",\"pvxversion\":1234,\"update_pack\":\"x\","
                                                               "\"smallupdate\":[{\"version\":3,\"update_pack\":\"" +
                         server.Url("/n/small3.bin") + "\"}]}");
        server.Serve("/n/small3.bin", kSmall);
    }

    UpdateServer server;
    // These members are declared after server, so they are built after it, but SetUp runs only
    // once construction is over, so all are ready there.
    const std::string kFull = std::string(3000, 'F');
    const std::string kSmall = std::string(700, 's');
};

TEST_F(GroupUpdateInfo, LinksNamesSizesAndTheInformationFile)
{
    GroupUpdate group;
    ASSERT_TRUE(group.AppendTarget(kUnique, "ZTA 1.2.3-2000"));
    ASSERT_TRUE(group.AppendTarget(kUnique, "ZTA 1.2.3-1234 Update 3"));
    // Appending a target a second time adds no second job or entry: the map below has three links
    // and the file has three entries from four appends.
    ASSERT_TRUE(group.AppendTarget(kUnique, "ZTA 1.2.3-2000"));  // the same patch once
    // A two-part version such as 1.2 is accepted and still resolves against the build-2000 feed
    // item.
    ASSERT_TRUE(group.AppendTarget("other_model", "ZTA 1.2-2000"));
    std::map<std::string, std::string> jobs;
    ASSERT_TRUE(group.UpdateDownloadInfo(jobs, kFolder));
    // Each link maps to its destination. The kUnique full patch keeps ZTA_2000.pat, while the
    // small update and the other model's patch are stored as unique_build_update.pat, e.g.
    // kUnique_1234_3.pat and other_model_2000_0.pat.
    const std::map<std::string, std::string> expected{
        {server.Url("/p/ZTA_2000.pat"), std::string(kFolder) + "/ZTA_2000.pat"},
        {server.Url("/n/small3.bin"), std::string(kFolder) + "/" + kUnique + "_1234_3.pat"},
        {server.Url("/p/other.bin"), std::string(kFolder) + "/other_model_2000_0.pat"},
    };
    EXPECT_EQ(jobs, expected);

    Json::Value info;
    ASSERT_TRUE(KEST::MESH::SDK::JsonText::FromString(kest::test::ReadFile(kInfoFile), info));
    ASSERT_TRUE(info.isArray());
    ASSERT_EQ(info.size(), 3u);
    // Ascending (unique, version).
    EXPECT_EQ(info[0]["unique"].asString(), kUnique);
    EXPECT_EQ(info[0]["version"].asString(), "ZTA 1.2.3-1234 Update 3");
    EXPECT_EQ(info[0]["filename"].asString(), std::string(kUnique) + "_1234_3.pat");
    EXPECT_EQ(info[0]["byte"].asUInt64(), 700u);
    // The small-update description carries no checksum, so its entry has no checksum member; the
    // full patch below has the feed's MD5.
    EXPECT_FALSE(info[0].isMember("checksum"));
    EXPECT_EQ(info[1]["version"].asString(), "ZTA 1.2.3-2000");
    EXPECT_EQ(info[1]["filename"].asString(), "ZTA_2000.pat");
    EXPECT_EQ(info[1]["byte"].asUInt64(), 3000u);
    EXPECT_EQ(info[1]["checksum"].asString(), Md5(kFull));
    EXPECT_EQ(info[2]["unique"].asString(), "other_model");

    char folder[256] = {};
    // Storing download_folder in the settings file lets a later GroupUpdate find the information
    // file without being told the folder.
    EXPECT_GT(KLIBCFileGetKeyValue(GroupUpdate::kSettingsFile, "download_folder", folder, sizeof folder, 0), 0);
    EXPECT_STREQ(folder, kFolder);
    // The feed was asked for the target's version; sizes by HEAD.
    EXPECT_EQ(server.Paths("GET")[0], "/autoupdate/feed.php?update_version=1.2.3-2000&tz=Asia%2FTaipei");
    EXPECT_EQ(server.Paths("HEAD").size(), 5u);  // two redirect checks of the feed, three sizes
}

// A first lookup records ZTA_2000.pat with 3000 bytes and its MD5. Each case then puts different
// bytes in that file and looks up again.
TEST_F(GroupUpdateInfo, CompletePatchIsSkippedAndAnIncompleteOneFetchedAgain)
{
    {
        GroupUpdate group;
        ASSERT_TRUE(group.AppendTarget(kUnique, "ZTA 1.2.3-2000"));
        std::map<std::string, std::string> jobs;
        ASSERT_TRUE(group.UpdateDownloadInfo(jobs, kFolder));
    }
    const std::string file = std::string(kFolder) + "/ZTA_2000.pat";
    struct Case {
        const char* what;
        std::string content;
        bool downloaded;
    };
    // Only an exact copy counts as done. One byte short fails the size check, and 3000 wrong bytes
    // fail the checksum; both produce a job for the same path, and GetPatchPath refuses them.
    for (const auto& c : {Case{"complete", kFull, false}, Case{"one byte short", kFull.substr(1), true},
                          Case{"right size, wrong content", std::string(3000, 'X'), true}}) {
        kest::test::WriteFile(file, c.content);
        GroupUpdate group;
        ASSERT_TRUE(group.AppendTarget(kUnique, "ZTA 1.2.3-2000"));
        std::map<std::string, std::string> jobs;
        ASSERT_TRUE(group.UpdateDownloadInfo(jobs, kFolder)) << c.what;
        EXPECT_EQ(jobs.size(), c.downloaded ? 1u : 0u) << c.what;
        if (c.downloaded) {
            EXPECT_EQ(jobs.begin()->second, file) << c.what;
        }
        std::string path;
        EXPECT_EQ(group.GetPatchPath(kUnique, "ZTA 1.2.3-2000", path), !c.downloaded) << c.what;
    }
}

// Each case spoils exactly one thing in an otherwise working feed or patch route. Every one must
// make the lookup return false, leave jobs empty and write no information file.
TEST_F(GroupUpdateInfo, RefusedLinksAndSizesEndTheLookup)
{
    struct Case {
        const char* what;
        std::string feedLink;
        std::string checksum;
        Json::Value patchRoute;
    };
    Json::Value ok(Json::objectValue);
    ok["body"] = kFull;
    Json::Value notFound(Json::objectValue);
    notFound["status"] = 404;
    Json::Value noLength(Json::objectValue);
    noLength["body"] = kFull;
    // no_length makes the server send the body without a Content-Length header, so the HEAD gives
    // no size.
    noLength["no_length"] = true;
    Json::Value toHttp(Json::objectValue);
    toHttp["redirect"] = "http://127.0.0.1:9/x";
    Json::Value hang(Json::objectValue);
    // The server never answers; the lookup must still return false rather than wait forever.
    hang["hang"] = true;
    const Case cases[] = {
        {"http link", "http://127.0.0.1/p/ZTA_2000.pat", Md5(kFull), ok},
        {"link with option look", "-O/etc/passwd", Md5(kFull), ok},
        {"unsafe server name", server.Url("/p/ZTA_2000.pat?x=1"), Md5(kFull), ok},
        {"no checksum", server.Url("/p/ZTA_2000.pat"), "", ok},
        {"HEAD 404", server.Url("/p/ZTA_2000.pat"), Md5(kFull), notFound},
        {"no Content-Length", server.Url("/p/ZTA_2000.pat"), Md5(kFull), noLength},
        {"redirect to http", server.Url("/p/ZTA_2000.pat"), Md5(kFull), toHttp},
        {"no answer", server.Url("/p/ZTA_2000.pat"), Md5(kFull), hang},
    };
    for (const auto& c : cases) {
        server.Serve("/autoupdate/feed.php",
                     Feed({FeedItem("ZTA 1.2.3-2000", 2000, 0, {{kUnique, c.feedLink, c.checksum}})}));
        server.Route("/p/ZTA_2000.pat", c.patchRoute);
        // Removing the information file before each case lets the Exists check show whether this
        // case wrote one.
        unlink(kInfoFile.c_str());
        GroupUpdate group;
        ASSERT_TRUE(group.AppendTarget(kUnique, "ZTA 1.2.3-2000"));
        std::map<std::string, std::string> jobs;
        EXPECT_FALSE(group.UpdateDownloadInfo(jobs, kFolder)) << c.what;
        EXPECT_TRUE(jobs.empty()) << c.what;
        EXPECT_FALSE(kest::test::Exists(kInfoFile)) << c.what;
    }
}

TEST_F(GroupUpdateInfo, FeedThatCannotBeFetchedFailsTheLookup)
{
    // A 500 from the feed fails the whole lookup, even though a target was appended.
    server.Status("/autoupdate/feed.php", 500);
    GroupUpdate group;
    ASSERT_TRUE(group.AppendTarget(kUnique, "ZTA 1.2.3-2000"));
    std::map<std::string, std::string> jobs;
    EXPECT_FALSE(group.UpdateDownloadInfo(jobs, kFolder));
}

// Accepted versions are ZTA, two or three dotted parts, a dash and a build, optionally followed by
// Update and a number. One part, or four parts with trailing text, gives kBadFormat. An empty
// unique or version, or a unique holding ../, gives kBadParameter.
TEST(GroupUpdateTargets, VersionTextDecidesTheTarget)
{
    struct Case {
        const char* unique;
        const char* version;
        bool ok;
        int error;
    };
    const Case cases[] = {
        {"m", "ZTA 1.2.3-1234", true, 0},
        {"m", "ZTA 1.2-1234", true, 0},
        {"m", "ZTA 1.2.3-1234 Update 3", true, 0},
        {"m", "ZTA 1.2-1234 Update 3", true, 0},
        {"m", "ZTA 1-1234", false, UpdateError::kBadFormat},
        {"m", "ZTA 1.2.3.4-1234 Update 3 x", false, UpdateError::kBadFormat},
        {"", "ZTA 1.2-1234", false, UpdateError::kBadParameter},
        {"m", "", false, UpdateError::kBadParameter},
        {"../m", "ZTA 1.2-1234", false, UpdateError::kBadParameter},
    };
    for (const auto& c : cases) {
        GroupUpdate group;
        // The error code is cleared first so that a code left over from an earlier case cannot
        // satisfy the check.
        KLIBCErrSet(0);
        EXPECT_EQ(group.AppendTarget(c.unique, c.version), c.ok) << c.version;
        if (!c.ok) {
            EXPECT_EQ(KLIBCErrGet(), c.error) << c.version;
        }
    }
}

// A file that is not JSON is logged and replaced by an empty array. With no targets the lookup
// then succeeds with nothing to fetch.
TEST(GroupUpdateInfoFile, BrokenFileIsDiscardedAndTheLookupGoesOn)
{
    kest::test::MakeDirs(kFolder);
    kest::test::WriteFile(kInfoFile, "{not json");
    kest::test::SyslogCapture syslog;
    GroupUpdate group;
    std::map<std::string, std::string> jobs;
    EXPECT_TRUE(group.UpdateDownloadInfo(jobs, kFolder));  // no targets: nothing to fetch
    EXPECT_TRUE(syslog.WaitFor("Wrong format of '/volume1/@mesh_full/user@example.com', discard it"));
    EXPECT_EQ(kest::test::ReadFile(kInfoFile), "[]");
}

TEST(GroupUpdateInfoFile, EntriesNamingFilesOutsideTheFolderAreIgnored)
{
    kest::test::MakeDirs(kFolder);
    kest::test::WriteFile("/etc/keep", "x");
    kest::test::WriteFile(std::string(kFolder) + "/a.pat", "aaaa");
    kest::test::WriteFile(std::string(kFolder) + "/unrelated", "u");
    // The v1 entry appears twice; v2 names a path outside the folder; v3 has its size as a string;
    // v4 has no size at all.
    kest::test::WriteFile(kInfoFile, R"([
        {"unique":"m","version":"v1","filename":"a.pat","byte":4},
        {"unique":"m","version":"v1","filename":"dup.pat","byte":9},
        {"unique":"m","version":"v2","filename":"../../../etc/keep","byte":1},
        {"unique":"m","version":"v3","filename":"b.pat","byte":"4"},
        {"unique":"m","version":"v4","filename":"b.pat"}])");
    // The settings file is written directly because no lookup ran in this test to store the
    // folder.
    kest::test::WriteFile(GroupUpdate::kSettingsFile, std::string("download_folder=") + kFolder + "\n");
    GroupUpdate group;
    std::string path;
    EXPECT_TRUE(group.GetPatchPath("m", "v1", path));  // a fresh object reads the folder of the settings
    EXPECT_EQ(path, std::string(kFolder) + "/a.pat");
    // The entries that leave the folder, have a string size or have no size give no path.
    for (const char* version : {"v2", "v3", "v4"}) EXPECT_FALSE(group.GetPatchPath("m", version, path)) << version;

    // PatchClean deletes the listed files inside the folder and the information file itself, but
    // leaves files it does not list and the file outside the folder.
    EXPECT_TRUE(group.PatchClean(kFolder));
    EXPECT_FALSE(kest::test::Exists(std::string(kFolder) + "/a.pat"));
    EXPECT_FALSE(kest::test::Exists(kInfoFile));
    EXPECT_TRUE(kest::test::Exists(std::string(kFolder) + "/unrelated"));
    EXPECT_TRUE(kest::test::Exists("/etc/keep"));
}

// CheckFreeSpace accepts a need exactly equal to the free bytes reported for the volume, and
// refuses one MiB more with kNoSpace. An empty folder name is refused with kBadParameter.
TEST(GroupUpdateSpace, RequiredEqualToFreeIsEnough)
{
    kest::test::MakeDirs(kFolder);
    GroupUpdate group;
    KESTMOUNTVOLINFO info{};
    ASSERT_EQ(KESTMountVolInfoGet(kFolder, &info), 0);
    EXPECT_TRUE(group.CheckFreeSpace(kFolder, info.freeBytes));
    EXPECT_FALSE(group.CheckFreeSpace(kFolder, info.freeBytes + 1024 * 1024));
    EXPECT_EQ(KLIBCErrGet(), UpdateError::kNoSpace);
    EXPECT_FALSE(group.CheckFreeSpace("", 1));
    EXPECT_EQ(KLIBCErrGet(), UpdateError::kBadParameter);
}

}  // namespace
