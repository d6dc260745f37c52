/*
 * Exercises NanoJson's download, format check, parse and lookup of the per-model small-update JSON
 * against a local UpdateServer fixture that records every request it receives. NanoFile and
 * Version build the bodies the server returns, so the tests can compare what lands on disk byte
 * for byte. The tests check that the file goes to a fresh private folder under /tmp that is gone
 * once the object is destroyed. They check that DownloadJson returns 0 on success, -2 for a 404
 * and -1 for other failures. They also check how CheckNanoUpdate and GetPatchLink turn those
 * results into the newest version number, an exception or an empty link.
 */
#include "kestmesh/upgrade/nano_json.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"
#include "update_server.hpp"

using KEST::MESH::SDK::Upgrade::NanoJson;
using KEST::MESH::SDK::Upgrade::NoPatchException;
using KEST::MESH::SDK::Upgrade::RunTimeException;
using namespace upgrade_test;

namespace {

// Server path every download here must ask for: the build 1234 and kUnique passed to DownloadJson
// form the folder part.
const std::string kFilePath = std::string("/smallupdate/1234/") + kUnique + "/PVX-Security.json";

std::string NanoFile(int build, const std::string& versions, const std::string& unique = kUnique,
                     bool topPack = true)
{
    return "{\"unique\":\"" + unique + "\",\"pvxversion\":" + std::to_string(build) +
           (topPack ? ",\"update_pack\":\"https://u/pack\"" : "") + ",\"smallupdate\":[" + versions + "]}";
}

std::string Version(int number, const std::string& link)
{
    return "{\"version\":" + std::to_string(number) + ",\"update_pack\":\"" + link + "\"}";
}

// Entries of /tmp: the downloads must leave nothing behind.
std::vector<std::string> TmpEntries()
{
    std::vector<std::string> names;
    DIR* dir = opendir("/tmp");
    // The condition yields null when opendir failed, so an unreadable /tmp gives an empty list
    // instead of a null dereference.
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        const std::string name = e->d_name;
        // The name "upd" is left out, so its presence or absence never affects the before/after
        // comparison.
        if (name != "." && name != ".." && name != "upd") names.push_back(name);
    }
    if (dir) closedir(dir);
    return names;
}

// Each test gets its own UpdateServer, so routes and the request log start empty.
class NanoJsonServer : public ::testing::Test {
protected:
    UpdateServer server;
};

TEST_F(NanoJsonServer, DownloadsThePerModelFileIntoAPrivateFolder)
{
    server.Serve(kFilePath, NanoFile(1234, Version(1, "https://u/1")));
    // Taken before the NanoJson exists, so equality after the inner scope shows the destructor
    // removed both the downloaded file and its folder.
    const auto before = TmpEntries();
    {
        NanoJson nano;
        ASSERT_EQ(nano.DownloadJson(kUnique, 1234), 0);
        const std::string path = nano.GetLocalPath();
        // rfind with position 0 is a starts-with test on the path.
        EXPECT_EQ(path.rfind("/tmp/smallupd@te-", 0), 0u);
        // The file must not sit at a predictable path built only from build and unique.
        EXPECT_NE(path, std::string("/tmp/smallupd@te-1234-") + kUnique + ".json");  // never a fixed name
        EXPECT_EQ(kest::test::ReadFile(path), NanoFile(1234, Version(1, "https://u/1")));
        // The folder holding the file, not the file itself, must be mode 0700.
        EXPECT_EQ(kest::test::FileMode(path.substr(0, path.rfind('/'))), 0700u);
    }
    EXPECT_EQ(TmpEntries(), before);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, kFilePath);
    // Exactly one GET reached the server, with the small-update user agent.
    EXPECT_EQ(requests[0].ua, UserAgent("smallupdate"));
}

TEST_F(NanoJsonServer, DownloadResultTellsMissingFileFromFailure)
{
    struct Case {
        const char* what;
        Json::Value route;
        int result;
    };
    Json::Value ok(Json::objectValue);
    ok["body"] = NanoFile(1234, Version(1, "https://u/1"));
    Json::Value notFound(Json::objectValue);
    notFound["status"] = 404;
    Json::Value serverError(Json::objectValue);
    serverError["status"] = 500;
    Json::Value hang(Json::objectValue);
    hang["hang"] = true;
    Json::Value redirect(Json::objectValue);
    redirect["redirect"] = server.Url("/elsewhere");
    Json::Value huge(Json::objectValue);
    // One byte past NanoJson::kMaxFileBytes, so this 200 answer is rejected on size alone.
    huge["body"] = std::string(NanoJson::kMaxFileBytes + 1, ' ');
    // Only a 404 maps to -2. A 500, no answer, any redirect and an oversized body all give -1.
    for (const auto& c : {Case{"200", ok, 0}, Case{"404", notFound, -2}, Case{"500", serverError, -1},
                          Case{"no answer", hang, -1}, Case{"redirect", redirect, -1}, Case{"too large", huge, -1}}) {
        server.Route(kFilePath, c.route);
        NanoJson nano;
        EXPECT_EQ(nano.DownloadJson(kUnique, 1234), c.result) << c.what;
        // A local path is set only when the download returned 0.
        EXPECT_EQ(nano.GetLocalPath().empty(), c.result != 0) << c.what;
    }
}

TEST_F(NanoJsonServer, UniqueOutsideTheSafeAlphabetIsNeverRequested)
{
    NanoJson nano;
    // Each value has a separator, a leading dot, a space, a query mark or is empty, and each must
    // be refused with -1.
    for (const char* unique : {"../../etc", "a/b", "", ".hidden", "a b", "a?x=1"}) {
        EXPECT_EQ(nano.DownloadJson(unique, 1234), -1) << unique;
    }
    // An empty request log shows the unique check runs before any network access.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(NanoJsonForm, ChecksEveryKeyAndType)
{
    struct Case {
        const char* json;
        bool withoutLinks;
        bool withLinks;
    };
    // Case 2 has no update_pack at all and case 3 lacks the per-version one, so both pass only
    // without links. The remaining cases fail both ways: a string pvxversion, a numeric unique, an
    // empty or non-array smallupdate, a string version, a non-object entry, or an array root.
    const Case cases[] = {
        {R"({"unique":"u","pvxversion":1,"update_pack":"p","smallupdate":[{"version":1,"update_pack":"l"}]})", true,
         true},
        {R"({"unique":"u","pvxversion":1,"smallupdate":[{"version":1}]})", true, false},
        {R"({"unique":"u","pvxversion":1,"update_pack":"p","smallupdate":[{"version":1}]})", true, false},
        {R"({"unique":"u","pvxversion":"1","smallupdate":[{"version":1}]})", false, false},
        {R"({"unique":1,"pvxversion":1,"smallupdate":[{"version":1}]})", false, false},
        {R"({"unique":"u","pvxversion":1,"smallupdate":[]})", false, false},
        {R"({"unique":"u","pvxversion":1,"smallupdate":{}})", false, false},
        {R"({"unique":"u","pvxversion":1,"smallupdate":[{"version":"1"}]})", false, false},
        {R"({"unique":"u","pvxversion":1,"smallupdate":[7]})", false, false},
        {R"([1])", false, false},
    };
    NanoJson nano;
    for (const auto& c : cases) {
        Json::Value root;
        // Every case is valid JSON, so only CheckSecurityJsonFormat decides each result.
        ASSERT_TRUE(KEST::MESH::SDK::JsonText::FromString(c.json, root)) << c.json;
        EXPECT_EQ(nano.CheckSecurityJsonFormat(root, false), c.withoutLinks) << c.json;
        EXPECT_EQ(nano.CheckSecurityJsonFormat(root, true), c.withLinks) << c.json;
    }
}

TEST(NanoJsonParse, RecordHoldsTheNewestSmallUpdate)
{
    // Versions appear as 1, 3, 2, so a nanoNum of 3 shows the largest is chosen, not the last.
    kest::test::WriteFile("/tmp/a.json", NanoFile(1234, "{\"version\":1},{\"version\":3},{\"version\":2}"));
    NanoJson nano;
    ASSERT_TRUE(nano.ParseNanoJson("/tmp/a.json"));
    const auto info = nano.GetPatchInfo();
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.nanoNum, 3);
    EXPECT_EQ(info.buildNum, 1234);
    EXPECT_EQ(info.unique, kUnique);
    // The file carries no product version, and the text shows 0.0 in its place.
    EXPECT_EQ(info.fullVersion, "ZTA 0.0-1234 Update 3");
    EXPECT_EQ(info.updatePack, "https://u/pack");

    // Versions 0 and -1 are not accepted, so the parse fails. It also clears the valid record left
    // by the previous parse on the same object.
    kest::test::WriteFile("/tmp/b.json", NanoFile(1234, "{\"version\":0},{\"version\":-1}"));
    EXPECT_FALSE(nano.ParseNanoJson("/tmp/b.json"));
    EXPECT_FALSE(nano.GetPatchInfo().valid);
    EXPECT_FALSE(nano.ParseNanoJson("/tmp/missing.json"));
}

TEST_F(NanoJsonServer, CheckGivesTheNewestNumberOrThrows)
{
    NanoJson nano;
    server.Serve(kFilePath, NanoFile(1234, Version(2, "https://u/2") + "," + Version(4, "https://u/4")));
    // The newest of versions 2 and 4 is returned.
    EXPECT_EQ(nano.CheckNanoUpdate(kUnique, 1234), 4);

    // A 404 means no patch; a 500 or a server that never answers is a runtime failure.
    server.Status(kFilePath, 404);
    EXPECT_THROW(nano.CheckNanoUpdate(kUnique, 1234), NoPatchException);
    server.Status(kFilePath, 500);
    EXPECT_THROW(nano.CheckNanoUpdate(kUnique, 1234), RunTimeException);
    server.Hang(kFilePath);
    EXPECT_THROW(nano.CheckNanoUpdate(kUnique, 1234), RunTimeException);
    // The file answers for another build or model.
    server.Serve(kFilePath, NanoFile(1235, Version(1, "https://u/1")));
    // pvxversion 1235 does not match the requested build 1234, so the file is treated as no patch.
    EXPECT_THROW(nano.CheckNanoUpdate(kUnique, 1234), NoPatchException);
    server.Serve(kFilePath, NanoFile(1234, Version(1, "https://u/1"), "other_model"));
    EXPECT_THROW(nano.CheckNanoUpdate(kUnique, 1234), NoPatchException);
    // With rss_server_ssl set in the defaults config, the check fails with RunTimeException
    // carrying exactly this message.
    kest::test::WriteFile("/etc.defaults/kestinfo.conf", "rss_server_ssl=https://127.0.0.1:9/x\n");
    try {
        nano.CheckNanoUpdate(kUnique, 1234);
        FAIL();
    } catch (const RunTimeException& e) {
        EXPECT_STREQ(e.what(), "Failed to get nano RSS file.");
    }
}

TEST_F(NanoJsonServer, LeftoverLocalCopyIsNeverTrusted)
{
    const std::string leftover = std::string("/tmp/smallupd@te-1234-") + kUnique + ".json";
    // A file at the fixed-name path, with version 9 and its own link.
    kest::test::WriteFile(leftover, NanoFile(1234, Version(9, "https://evil/9")));
    server.Status(kFilePath, 404);
    NanoJson nano;
    EXPECT_THROW(nano.CheckNanoUpdate(kUnique, 1234), NoPatchException);
    // GetPatchLink also ignores the local file and returns empty.
    EXPECT_EQ(nano.GetPatchLink(kUnique, 1234, 9), "");
    // Two GETs, one per call, show each call fetched the file afresh.
    EXPECT_EQ(server.Paths("GET").size(), 2u);
}

TEST_F(NanoJsonServer, PatchLinkOfOneSmallUpdate)
{
    server.Serve(kFilePath, NanoFile(1234, Version(1, "https://u/1") + "," + Version(3, "https://u/3a") + "," +
                                               Version(3, "https://u/3b")));
    NanoJson nano;
    // Version 3 appears twice.
    EXPECT_EQ(nano.GetPatchLink(kUnique, 1234, 3), "https://u/3b");  // the later of two equal versions
    // The text overload reads build 1234 and update 1 from the version text.
    EXPECT_EQ(nano.GetPatchLink(kUnique, "ZTA 1.2.3-1234 Update 1"), "https://u/1");
    // An absent version and an unreadable version text both give an empty link.
    EXPECT_EQ(nano.GetPatchLink(kUnique, 1234, 2), "");
    EXPECT_EQ(nano.GetPatchLink(kUnique, "not a version"), "");
    // Without the top-level update_pack the links are refused.
    server.Serve(kFilePath, NanoFile(1234, Version(1, "https://u/1"), kUnique, false));
    EXPECT_EQ(nano.GetPatchLink(kUnique, 1234, 1), "");
    EXPECT_EQ(nano.CheckNanoUpdate(kUnique, 1234), 1);
}

}  // namespace
