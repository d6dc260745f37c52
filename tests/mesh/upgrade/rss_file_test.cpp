/*
 * Tests RssFile's line parser, its fixed-size info fields, and its fetch of and queries on the
 * update feed that UpdateServer serves at kFeedPath. ParseTagValue splits one line into a tag name
 * and value and maps known names to an RSS_TAG_TYPE; SetPvxInfo copies a value into the PVXINFO
 * field for that type. GetRssFile downloads the feed to a private temporary file. GetNextUpdate
 * and GetPatchLink answer from the feed fetched last, so each test of them calls GetRssFile first.
 * Feed and FeedItem build items from a title, a build number, a required build and per-model
 * blocks of link and checksum.
 */
#include "kestmesh/upgrade/rss_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"
#include "update_server.hpp"

using KEST::MESH::SDK::Upgrade::NoPatchException;
using KEST::MESH::SDK::Upgrade::PVXINFO;
using KEST::MESH::SDK::Upgrade::RSS_TAG_TYPE;
using KEST::MESH::SDK::Upgrade::RssFile;
using namespace upgrade_test;

namespace {

constexpr const char* kFeedPath = "/autoupdate/feed.php";

struct TagCase {
    const char* line;
    bool ok;
    const char* name;
    const char* value;
    RSS_TAG_TYPE type;  // after the call, starting from RSS_TAG_LINK
};

TEST(RssFileLine, ParsesOneElementPerLine)
{
    // Known tags set the type. An unknown tag still succeeds but leaves the type unchanged.
    // Leading whitespace and trailing text after the closing tag are ignored, and the value is
    // kept verbatim, spaces included. An empty value, a lone opening tag, a second opening tag and
    // a missing '<' all fail with name and value left empty.
    const TagCase cases[] = {
        {"<BuildNum>1234</BuildNum>", true, "BuildNum", "1234", KEST::MESH::SDK::Upgrade::RSS_TAG_BUILD_NUM},
        {"\t  <mUnique>a</mUnique> and more", true, "mUnique", "a", KEST::MESH::SDK::Upgrade::RSS_TAG_M_UNIQUE},
        {"<title>ZTA 1.2.3-1234</title>", true, "title", "ZTA 1.2.3-1234", KEST::MESH::SDK::Upgrade::RSS_TAG_TITLE},
        {"<unknown>x</unknown>", true, "unknown", "x", KEST::MESH::SDK::Upgrade::RSS_TAG_LINK},
        {"<mLink> https://a/b?c=d </mLink>", true, "mLink", " https://a/b?c=d ",
         KEST::MESH::SDK::Upgrade::RSS_TAG_M_LINK},
        {"<BuildNum></BuildNum>", false, "", "", KEST::MESH::SDK::Upgrade::RSS_TAG_LINK},
        {"<item>", false, "", "", KEST::MESH::SDK::Upgrade::RSS_TAG_LINK},
        {"<a>x<b>", false, "", "", KEST::MESH::SDK::Upgrade::RSS_TAG_LINK},
        {"BuildNum>1</BuildNum>", false, "", "", KEST::MESH::SDK::Upgrade::RSS_TAG_LINK},
    };
    RssFile rss;
    for (const auto& c : cases) {
        std::string name;
        std::string value;
        // Reset on every case to RSS_TAG_LINK, so an unchanged type is visible as RSS_TAG_LINK.
        RSS_TAG_TYPE type = KEST::MESH::SDK::Upgrade::RSS_TAG_LINK;
        EXPECT_EQ(rss.ParseTagValue(c.line, name, value, type), c.ok) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
        EXPECT_EQ(type, c.type) << c.line;
    }
}

TEST(RssFileLine, MismatchedClosingTagIsLoggedAndIgnored)
{
    kest::test::SyslogCapture syslog;
    RssFile rss;
    std::string name;
    std::string value;
    RSS_TAG_TYPE type = KEST::MESH::SDK::Upgrade::RSS_TAG_NONE;
    // The closing tag name differs from the opening one.
    EXPECT_FALSE(rss.ParseTagValue("<BuildNum>1</BuildNum2>", name, value, type));
    EXPECT_TRUE(syslog.WaitFor("upgrade/rss_file:"));
    EXPECT_TRUE(syslog.WaitFor("Left tag [BuildNum] and right tag [BuildNum2] don't match"));
    // A mismatch leaves the type as it was passed in.
    EXPECT_EQ(type, KEST::MESH::SDK::Upgrade::RSS_TAG_NONE);
}

TEST(RssFileLine, TitleIsCutToItsField)
{
    RssFile rss;
    PVXINFO info{};
    const std::string title(70, 't');
    rss.SetPvxInfo(KEST::MESH::SDK::Upgrade::RSS_TAG_TITLE, title.c_str(), info);
    // Of the 70 characters only the first 63 are stored.
    EXPECT_EQ(std::string(info.szTitle), title.substr(0, 63));
    rss.SetPvxInfo(KEST::MESH::SDK::Upgrade::RSS_TAG_LINK, "ignored", info);  // no field: nothing changes
    EXPECT_EQ(std::string(info.szLink), "");
}

// Each test gets its own UpdateServer with empty routes and request log.
class RssFileServer : public ::testing::Test {
protected:
    UpdateServer server;
};

TEST_F(RssFileServer, RequestCarriesEncodedVersionTimeZoneAndUserAgent)
{
    server.Serve(kFeedPath, Feed({}));
    RssFile rss;
    ASSERT_TRUE(rss.GetRssFile("ZTA 1.2.3-1234"));
    ASSERT_TRUE(rss.GetRssFile(""));
    ASSERT_TRUE(rss.GetRssFile("1.2&admin=1 x"));
    const auto gets = server.Paths("GET");
    ASSERT_EQ(gets.size(), 3u);
    // The leading "ZTA " is dropped from the version, and the slash of the time zone is sent as
    // %2F.
    EXPECT_EQ(gets[0], "/autoupdate/feed.php?update_version=1.2.3-1234&tz=Asia%2FTaipei");
    EXPECT_EQ(gets[1], "/autoupdate/feed.php?update_version=&tz=Asia%2FTaipei");
    // '&', '=' and the space are percent-encoded, so "admin=1" stays inside update_version instead
    // of becoming a query parameter of its own.
    EXPECT_EQ(gets[2], "/autoupdate/feed.php?update_version=1.2%26admin%3D1%20x&tz=Asia%2FTaipei");
    for (const auto& r : server.Requests()) EXPECT_EQ(r.ua, UserAgent("pvxupdate")) << r.method << " " << r.path;
}

TEST_F(RssFileServer, FeedFileIsPrivateAndOnlyTheNewestIsKept)
{
    server.Serve(kFeedPath, Feed({}));
    std::string first;
    std::string second;
    {
        RssFile rss;
        ASSERT_TRUE(rss.GetRssFile(""));
        first = rss.GetPath();
        EXPECT_EQ(first.rfind(RssFile::kTmpPrefix, 0), 0u);
        // Exactly 36 characters follow kTmpPrefix in the file name.
        EXPECT_EQ(first.size(), std::strlen(RssFile::kTmpPrefix) + 36);
        EXPECT_EQ(kest::test::FileMode(first), 0600u);
        ASSERT_TRUE(rss.GetRssFile(""));
        second = rss.GetPath();
        // Each fetch writes a new file and deletes the previous one, so only the newest feed file
        // exists.
        EXPECT_NE(first, second);
        EXPECT_FALSE(kest::test::Exists(first));
        EXPECT_TRUE(kest::test::Exists(second));
    }
    // Destroying the RssFile removes its last feed file.
    EXPECT_FALSE(kest::test::Exists(second));
}

TEST_F(RssFileServer, FailedFetchIsAFailureNotAnEmptyFeed)
{
    struct Case {
        const char* what;
        Json::Value route;
    };
    Json::Value notFound(Json::objectValue);
    notFound["status"] = 404;
    Json::Value serverError(Json::objectValue);
    serverError["status"] = 500;
    Json::Value hang(Json::objectValue);
    hang["hang"] = true;
    Json::Value toHttp(Json::objectValue);
    // A redirect whose target is plain http must not be followed.
    toHttp["redirect"] = "http://127.0.0.1:9/feed";
    for (const auto& c : {Case{"404", notFound}, Case{"500", serverError}, Case{"no answer", hang},
                          Case{"redirect to http", toHttp}}) {
        server.Route(kFeedPath, c.route);
        RssFile rss;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(rss.GetRssFile("")) << c.what;
        // Every failure, including a server that never answers, returns within 5 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        // After a failed fetch no path is kept, so the failure cannot be mistaken for an empty
        // feed.
        EXPECT_EQ(rss.GetPath(), "") << c.what;
    }
}

TEST_F(RssFileServer, RedirectToHttpsIsFollowed)
{
    Json::Value redirect(Json::objectValue);
    redirect["redirect"] = server.Url("/mirror/feed.xml");
    server.Route(kFeedPath, redirect);
    // The redirect target is an https URL on the same server, so it is followed and its feed is
    // parsed.
    server.Serve("/mirror/feed.xml", Feed({FeedItem("ZTA 1.2.3-2000", 2000, 0, {{kUnique, "https://x/y", ""}})}));
    RssFile rss;
    ASSERT_TRUE(rss.GetRssFile(""));
    EXPECT_EQ(rss.GetNextUpdate(kUnique, 1234), "ZTA 1.2.3-2000");
}

TEST(RssFileUntrusted, CertificateOfAnotherCaIsRefused)
{
    // Constructed with false, the server's certificate does not check out against the trusted CAs,
    // so the fetch fails.
    UpdateServer server(false);
    server.Serve(kFeedPath, Feed({}));
    RssFile rss;
    EXPECT_FALSE(rss.GetRssFile(""));
}

TEST_F(RssFileServer, MissingTimeZoneFailsBeforeAnyRequest)
{
    // The config written here has a unique but no timezone key.
    kest::test::WriteFile("/etc/kestinfo.conf", std::string("unique=") + kUnique + "\n");
    kest::test::SyslogCapture syslog;
    RssFile rss;
    EXPECT_FALSE(rss.GetRssFile(""));
    EXPECT_TRUE(syslog.WaitFor("Fail to get [timezone] from [/etc/kestinfo.conf]"));
    // The time zone is read before the request URL is built, so nothing reaches the server.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(RssFileServer, NextUpdateIsTheFirstEligibleItemOfTheModel)
{
    // Items in order are: 1300 needs build 1250; 1400 is only for another model; 1500 needs 1234
    // and its block for this model has no link; 1600 needs 0.
    server.Serve(kFeedPath,
                 Feed({FeedItem("ZTA 1.2.3-1300", 1300, 1250, {{kUnique, "https://a/1300", ""}}),
                       FeedItem("ZTA 1.2.3-1400", 1400, 1000, {{"other_model", "https://a/o", ""}}),
                       FeedItem("ZTA 1.2.3-1500", 1500, 1234, {{"other_model", "https://a/o", ""}, {kUnique, "", ""}}),
                       FeedItem("ZTA 1.2.3-1600", 1600, 0, {{kUnique, "https://a/1600", ""}})}));
    RssFile rss;
    ASSERT_TRUE(rss.GetRssFile(""));
    struct Case {
        int build;
        const char* title;  // null: NoPatchException
    };
    for (const auto& c : {Case{1234, "ZTA 1.2.3-1500"},   // 1300 needs 1250; ReqBuildNum equal is enough
                          Case{1250, "ZTA 1.2.3-1300"},   // feed order decides
                          Case{1300, "ZTA 1.2.3-1500"},   // BuildNum equal to the build is no update
                          Case{1500, "ZTA 1.2.3-1600"},
                          Case{1600, nullptr}, Case{-1, nullptr}}) {
        if (c.title == nullptr) {
            EXPECT_THROW(rss.GetNextUpdate(kUnique, c.build), NoPatchException) << c.build;
        } else {
            EXPECT_EQ(rss.GetNextUpdate(kUnique, c.build), c.title) << c.build;
        }
    }
    try {
        rss.GetNextUpdate("no_such_model", 1);
        FAIL();
    } catch (const NoPatchException& e) {
        // An unknown model throws with exactly this message.
        EXPECT_STREQ(e.what(), "No patch found");
    }
}

TEST_F(RssFileServer, PatchLinkComesFromTheItemOfTheBuild)
{
    server.Serve(kFeedPath,
                 Feed({FeedItem("ZTA 1.2.3-1300", 1300, 0, {{kUnique, "https://a/ZTA_1300.pat", "aa"}}),
                       FeedItem("ZTA 1.2.3-1400", 1400, 0,
                                {{"other_model", "https://a/o.pat", "bb"},
                                 {kUnique, "https://a/ZTA_1400.pat", "cc"},
                                 {kUnique, "https://a/second.pat", "dd"}}),
                       FeedItem("ZTA 1.2.3-1500", 1500, 0, {{kUnique, "", ""}})}));
    RssFile rss;
    ASSERT_TRUE(rss.GetRssFile(""));
    std::string link;
    std::string checksum;
    // A later item is found although an earlier one has another build.
    ASSERT_TRUE(rss.GetPatchLink(kUnique, "1400", link, checksum));
    EXPECT_EQ(link, "https://a/ZTA_1400.pat");  // the first block of the model
    EXPECT_EQ(checksum, "cc");
    // The overload without a checksum gives only the link.
    ASSERT_TRUE(rss.GetPatchLink(kUnique, "1300", link));
    EXPECT_EQ(link, "https://a/ZTA_1300.pat");
    // A block without a link of its own never gets another item's link.
    link = "unchanged";
    ASSERT_TRUE(rss.GetPatchLink(kUnique, "1500", link, checksum));
    EXPECT_EQ(link, "");
    EXPECT_EQ(checksum, "");
    // "14" matches no item, so the build is compared as a whole, not as a prefix of 1400.
    EXPECT_FALSE(rss.GetPatchLink(kUnique, "14", link));
    // An unknown model finds no item and the call returns false.
    EXPECT_FALSE(rss.GetPatchLink("no_such_model", "1400", link));
}

}  // namespace
