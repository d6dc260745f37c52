/*
 * Tests the download half of GroupUpdate against a local UpdateServer. Download runs the lookup
 * and fetches each patch with wget, either in the calling thread or in background threads. While
 * it runs it keeps a progress file of step and percent, a status file keyed by patch path and a
 * pid file marking a running download. The fixture's Offer builds one feed item whose models each
 * get a patch route, and a ScopedTimeSeam holds an AcceleratedTimeSeam for each test's lifetime.
 * Tests cover checksum and retry failures, the limit of three parallel fetches, redirect rules,
 * cancelling, destruction, a second download started alongside, stale pid markers and how
 * percentages are computed.
 */
#include "kestmesh/upgrade/group_update.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestcore/error.h"
#include "kestcore/key_value_read.h"
#include "kestmesh/upgrade/update_transfer.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "update_server.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Utils;
using KEST::MESH::SDK::Upgrade::GroupUpdate;
namespace UpdateError = KEST::MESH::SDK::Upgrade::UpdateError;
using namespace upgrade_test;

namespace {

constexpr const char* kFolder = "/volume1/@mesh_full";
const std::string kVersion = "ZTA 1.2.3-2000";

std::string Md5(const std::string& text)
{
    std::string out;
    EXPECT_EQ(Utils::GetMd5String(text, out), 0);
    return out;
}

// Reads the status recorded for a full patch path. The buffer starts zeroed and the call's result
// is ignored, so a missing file or key yields an empty string.
std::string StatusOf(const std::string& path)
{
    char value[16] = {};
    KLIBCFileGetKeyValue(GroupUpdate::kStatusFile, path.c_str(), value, sizeof value, 0);
    return value;
}

// Reads one key of the progress file, giving an empty string when nothing is recorded.
std::string ProgressValue(const char* key)
{
    char value[16] = {};
    KLIBCFileGetKeyValue(GroupUpdate::kProgressFile, key, value, sizeof value, 0);
    return value;
}

// wget processes alive in this test's pid namespace.
int RunningWgets()
{
    // Counts processes whose comm is wget by scanning the numeric entries of /proc.
    int count = 0;
    DIR* proc = opendir("/proc");
    // If /proc cannot be opened the loop never runs and the count stays 0.
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // In /proc/<pid>/stat the state letter follows the closing parenthesis of the name, so ")
        // Z" marks a zombie; a killed but not yet reaped wget is therefore not counted as running.
        const bool zombie = text.find(") Z") != std::string::npos;
        count += name == "wget" && !zombie;
    }
    if (proc) closedir(proc);
    return count;
}

class GroupDownload : public ::testing::Test {
protected:
    GroupDownload() : seam_(std::make_shared<AcceleratedTimeSeam>(30)) {}

    void SetUp() override { kest::test::MakeDirs(kFolder); }

    // One feed item with a model block per patch: model m<i> gets patch
    // /p/ZTA_m<i>.pat with the given content.
    void Offer(const std::vector<std::string>& contents, const Json::Value& extra = Json::Value())
    {
        std::vector<FeedModel> models;
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const std::string path = "/p/ZTA_m" + std::to_string(i) + ".pat";
            models.push_back({"m" + std::to_string(i), server.Url(path), Md5(contents[i])});
            // Options such as a delay, stall or status from extra are copied into every patch
            // route, and the body is set on top of them.
            Json::Value route = extra.isObject() ? extra : Json::Value(Json::objectValue);
            route["body"] = contents[i];
            server.Route(path, route);
        }
        server.Serve("/autoupdate/feed.php", Feed({FeedItem(kVersion, 2000, 0, models)}));
    }

    static std::string PatchFile(int i) { return std::string(kFolder) + "/ZTA_m" + std::to_string(i) + ".pat"; }

    UpdateServer server;
    // seam_ is declared after server, so it is built after the server and removed before it.
    ScopedTimeSeam seam_;
};

TEST_F(GroupDownload, SynchronousDownloadFetchesAndVerifiesEachPatch)
{
    const std::string content(5000, 'a');
    Offer({content});
    GroupUpdate group;
    ASSERT_TRUE(group.AppendTarget("m0", kVersion));
    // A synchronous Download returns only when everything is done, so the progress and pid files
    // are already gone.
    ASSERT_TRUE(group.Download(kFolder, false));
    EXPECT_EQ(kest::test::ReadFile(PatchFile(0)), content);
    EXPECT_EQ(StatusOf(PatchFile(0)), "finished");
    EXPECT_FALSE(kest::test::Exists(GroupUpdate::kProgressFile));
    EXPECT_FALSE(kest::test::Exists(GroupUpdate::kPidFile));
    std::string path;
    EXPECT_TRUE(group.GetPatchPath("m0", kVersion, path));
    EXPECT_EQ(path, PatchFile(0));
    int percent = 0;
    std::string status;
    ASSERT_TRUE(group.GetProgress("m0", kVersion, percent, status));
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(status, "finished");
    // The download itself: a redirect check and the GET, both with the
    // group-update user agent, to the exact address of the feed.
    std::vector<Request> patch;
    // Requests with an empty user agent are skipped, which leaves exactly the two requests of the
    // download itself.
    for (const auto& r : server.Requests()) {
        if (r.path == "/p/ZTA_m0.pat" && r.ua != "") patch.push_back(r);
    }
    ASSERT_EQ(patch.size(), 2u);
    EXPECT_EQ(patch[0].method, "HEAD");
    EXPECT_EQ(patch[1].method, "GET");
    EXPECT_EQ(patch[1].ua, UserAgent("groupupdate"));
}

TEST_F(GroupDownload, ThreeDownloadsRunInParallel)
{
    std::vector<std::string> contents;
    // Five 40000-byte bodies sent with a 0.05 s delay per chunk overlap long enough for the server
    // to see how many GETs run together; three, with five jobs, shows the limit of three.
    for (int i = 0; i < 5; ++i) contents.push_back(std::string(40000, static_cast<char>('a' + i)));
    Json::Value slow(Json::objectValue);
    slow["chunk_delay"] = 0.05;
    Offer(contents, slow);
    GroupUpdate group;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(group.AppendTarget("m" + std::to_string(i), kVersion));
    ASSERT_TRUE(group.Download(kFolder, true));
    // IsDownloading is already true when an asynchronous Download returns.
    EXPECT_TRUE(GroupUpdate::IsDownloading());
    ASSERT_TRUE(kest::test::WaitUntil([] { return ProgressValue("step") == "finished"; }, std::chrono::seconds(20)));
    EXPECT_EQ(ProgressValue("percent"), "100");
    EXPECT_EQ(server.HighestConcurrentGets(), 3);
    int total = 0, finished = 0, failed = 0, canceled = 0;
    group.GetJobStatus(total, finished, failed, canceled);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(finished, 5);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(canceled, 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(kest::test::ReadFile(PatchFile(i)), contents[i]);
        EXPECT_EQ(StatusOf(PatchFile(i)), "finished");
    }
    EXPECT_FALSE(kest::test::Exists(GroupUpdate::kPidFile));
    EXPECT_FALSE(GroupUpdate::IsDownloading());
}

TEST_F(GroupDownload, FailingDownloadIsTriedTenTimesThenFailed)
{
    Json::Value failing(Json::objectValue);
    // get_status fails only the GET, so the lookup's HEAD still succeeds and the download is
    // retried until ten GETs have been made.
    failing["get_status"] = 500;
    Offer({std::string(3000, 'x')}, failing);
    GroupUpdate group;
    ASSERT_TRUE(group.AppendTarget("m0", kVersion));
    ASSERT_TRUE(group.Download(kFolder, false));
    int gets = 0;
    for (const auto& p : server.Paths("GET")) gets += p == "/p/ZTA_m0.pat";
    EXPECT_EQ(gets, 10);
    EXPECT_EQ(StatusOf(PatchFile(0)), "failed");
    // After the last failed try no partial file is left behind.
    EXPECT_FALSE(kest::test::Exists(PatchFile(0)));
    std::string path;
    EXPECT_FALSE(group.GetPatchPath("m0", kVersion, path));
}

TEST_F(GroupDownload, ContentThatDoesNotMatchTheChecksumFailsTheModel)
{
    Offer({std::string(3000, 'x')});
    // Serve replaces the body while the feed still carries the MD5 of the x bytes. The size still
    // matches, so only the checksum can catch the difference.
    server.Serve("/p/ZTA_m0.pat", std::string(3000, 'y'));  // same size, other content
    GroupUpdate group;
    ASSERT_TRUE(group.AppendTarget("m0", kVersion));
    ASSERT_TRUE(group.Download(kFolder, true));
    ASSERT_TRUE(kest::test::WaitUntil([] { return ProgressValue("step") == "failed"; }, std::chrono::seconds(20)));
    EXPECT_EQ(StatusOf(PatchFile(0)), "failed");
    EXPECT_FALSE(kest::test::Exists(PatchFile(0)));
    int total = 0, finished = 0, failed = 0, canceled = 0;
    group.GetJobStatus(total, finished, failed, canceled);
    EXPECT_EQ(failed, 1);
}

TEST_F(GroupDownload, RedirectsFollowOnlyToHttps)
{
    Offer({std::string(2000, 'a'), std::string(2000, 'b')});
    Json::Value toHttps(Json::objectValue);
    // A redirect to another https address on the same server is followed and the patch finishes.
    toHttps["redirect"] = server.Url("/mirror/m0.bin");
    server.Route("/p/ZTA_m0.pat", toHttps);
    server.Serve("/mirror/m0.bin", std::string(2000, 'a'));
    GroupUpdate group;
    ASSERT_TRUE(group.AppendTarget("m0", kVersion));
    ASSERT_TRUE(group.Download(kFolder, false));
    EXPECT_EQ(StatusOf(PatchFile(0)), "finished");

    // A redirect to plain http after the size was taken.
    Json::Value toHttp(Json::objectValue);
    toHttp["redirect"] = "http://127.0.0.1:9/m1.bin";
    server.Route("/p/ZTA_m1.pat", toHttp);
    // Called directly with a single try, ExecWgetWithRetry refuses a redirect to plain http and
    // leaves no file; a plain http link is refused outright.
    EXPECT_FALSE(GroupUpdate::ExecWgetWithRetry(server.Url("/p/ZTA_m1.pat"), PatchFile(1), 1));
    EXPECT_FALSE(kest::test::Exists(PatchFile(1)));
    EXPECT_FALSE(GroupUpdate::ExecWgetWithRetry("http://127.0.0.1/p/ZTA_m1.pat", PatchFile(1), 1));
}

// A plain-HTTP server on loopback that holds exactly the right bytes: a
// download that ended up there would pass its checksum, so only the refusal
// to go there keeps the patch off an unauthenticated connection.
TEST_F(GroupDownload, NoRedirectLeadsToPlainHttp)
{
    namespace t = kest::test;
    const std::string content(3000, 'p');
    // A second instance of the fixture server, started here without https, reports its port by
    // writing the port file once it listens.
    t::MakeDirs("/tmp/plain");
    t::WriteFile("/tmp/plain/log.jsonl", "");
    Json::Value routes(Json::objectValue);
    routes["/m1.bin"]["body"] = content;
    t::WriteFile("/tmp/plain/routes.json", KEST::MESH::SDK::JsonText::ToString(routes));
    t::Background plain({"/usr/bin/python3", t::SourceDir() + "/tests/mesh/upgrade/fixtures/update_server.py",
                         "/tmp/plain/port", "-", "-", "/tmp/plain/routes.json", "/tmp/plain/log.jsonl"},
                        "/tmp/plain/server.out");
    ASSERT_TRUE(t::WaitUntil([] { return t::Exists("/tmp/plain/port"); })) << t::ReadFile("/tmp/plain/server.out");
    const std::string plainUrl = "http://127.0.0.1:" + t::ReadFile("/tmp/plain/port") + "/m1.bin";
    // The server is live and serves the right bytes to whoever asks it.
    const auto direct = t::RunProgram({"/usr/bin/wget", "-q", "-O", "/tmp/plain/direct", plainUrl});
    ASSERT_EQ(direct.exit_code, 0) << direct.output;
    ASSERT_EQ(Md5(t::ReadFile("/tmp/plain/direct")), Md5(content));
    // The log is cleared so that the check in each case sees only requests made by
    // ExecWgetWithRetry.
    t::WriteFile("/tmp/plain/log.jsonl", "");

    struct Case {
        const char* name;
        const char* field;
    } cases[] = {
        {"every request redirected", "redirect"},
        {"only the download redirected", "get_redirect"},
    };
    for (const auto& c : cases) {
        Json::Value route(Json::objectValue);
        route[c.field] = plainUrl;
        route["body"] = content;
        server.Route("/p/ZTA_m1.pat", route);
        // Even with two tries and the right MD5, the download must fail, leave no file and never
        // reach the plain server, which keeps its log empty.
        EXPECT_FALSE(GroupUpdate::ExecWgetWithRetry(server.Url("/p/ZTA_m1.pat"), PatchFile(1), 2, Md5(content)))
            << c.name;
        EXPECT_FALSE(t::Exists(PatchFile(1))) << c.name;
        EXPECT_EQ(t::ReadFile("/tmp/plain/log.jsonl"), "") << c.name;
    }
}

TEST_F(GroupDownload, CancelStopsWgetAndJoinsTheThreads)
{
    Json::Value stall(Json::objectValue);
    stall["stall_after"] = 2000;  // half of the file, then nothing more
    // The stall after 2000 of 4000 bytes holds the job at 50 percent.
    Offer({std::string(4000, 'x')}, stall);
    KEST::MESH::SDK::Upgrade::UpdateTransfer::SetTimeLimit(30);  // wget waits instead of trying again
    GroupUpdate group;
    // Sets the group totals before Download: four jobs, one already finished.
    group.SetJobStatus(4, 1, 0, 0);  // earlier downloads of the same group upgrade
    ASSERT_TRUE(group.AppendTarget("m0", kVersion));
    ASSERT_TRUE(group.Download(kFolder, true));
    // The overall percent is the job's 50 / 4 = 12 plus 1 * 100 / 4 = 25, giving 37 with integer
    // division.
    ASSERT_TRUE(kest::test::WaitUntil([] { return ProgressValue("percent") == "37"; }, std::chrono::seconds(20)))
        << ProgressValue("percent");  // 50 / 4 + 1 * 100 / 4
    int percent = 0;
    std::string status;
    ASSERT_TRUE(group.GetProgress("m0", kVersion, percent, status));
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(status, "downloading");
    // Exactly one wget runs, the one held by the stall.
    EXPECT_EQ(RunningWgets(), 1);

    kest::test::SyslogCapture syslog;
    // CancelDownload must end the wget and join the threads before it returns, since the checks
    // right after it do not wait.
    group.CancelDownload();
    EXPECT_EQ(RunningWgets(), 0);
    int cancelled = 0;
    for (const auto& m : syslog.Messages()) {
        cancelled += m.find("Cancel download thread") != std::string::npos && m.find("success") != std::string::npos;
    }
    // The progress thread and the thread of the stalled job; the two other
    // download threads had run out of jobs and ended by themselves.
    EXPECT_EQ(cancelled, 2);
    EXPECT_FALSE(kest::test::Exists(GroupUpdate::kPidFile));
    ASSERT_TRUE(group.GetProgress("m0", kVersion, percent, status));
    EXPECT_EQ(status, "canceled");
    EXPECT_EQ(ProgressValue("step"), "downloading");  // the progress file keeps its last values
}

TEST_F(GroupDownload, EndingTheObjectStopsItsDownload)
{
    Json::Value stall(Json::objectValue);
    stall["stall_after"] = 100;
    Offer({std::string(4000, 'x')}, stall);
    KEST::MESH::SDK::Upgrade::UpdateTransfer::SetTimeLimit(30);
    {
        GroupUpdate group;
        ASSERT_TRUE(group.AppendTarget("m0", kVersion));
        // Leaving the scope destroys the object while the stalled wget runs; the destructor must
        // stop the wget, end the download and remove the pid file.
        ASSERT_TRUE(group.Download(kFolder, true));
        ASSERT_TRUE(kest::test::WaitUntil([] { return RunningWgets() == 1; }));
    }
    EXPECT_EQ(RunningWgets(), 0);
    EXPECT_FALSE(GroupUpdate::IsDownloading());
    EXPECT_FALSE(kest::test::Exists(GroupUpdate::kPidFile));
}

TEST_F(GroupDownload, SecondDownloadWhileOneRunsStartsNothing)
{
    Json::Value stall(Json::objectValue);
    stall["stall_after"] = 100;
    Offer({std::string(4000, 'x'), std::string(4000, 'y')}, stall);
    KEST::MESH::SDK::Upgrade::UpdateTransfer::SetTimeLimit(30);
    GroupUpdate first;
    ASSERT_TRUE(first.AppendTarget("m0", kVersion));
    ASSERT_TRUE(first.Download(kFolder, true));
    ASSERT_TRUE(kest::test::WaitUntil([this] {
        for (const auto& p : server.Paths("GET")) {
            if (p == "/p/ZTA_m0.pat") return true;
        }
        return false;
    }));
    // The count is taken once the first download is under way; the second Download returns true
    // but sends no request at all.
    const std::size_t before = server.Requests().size();
    GroupUpdate second;
    ASSERT_TRUE(second.AppendTarget("m1", kVersion));
    EXPECT_TRUE(second.Download(kFolder, true));
    EXPECT_EQ(server.Requests().size(), before);
    // The first download is cancelled so that it does not outlive the test.
    first.CancelDownload();
}

TEST_F(GroupDownload, StaleMarkerIsNoRunningDownload)
{
    Offer({std::string(1000, 'x')});
    // This process's own pid, but no download of it runs.
    kest::test::WriteFile(GroupUpdate::kPidFile, std::to_string(getpid()) + "\n");
    EXPECT_FALSE(GroupUpdate::IsDownloading());
    // A live process of another program.
    kest::test::Background other({"/bin/sleep", "30"});
    const std::string exe = "/proc/" + std::to_string(other.pid()) + "/exe";
    // Waits until the child's exe link names sleep, so that the pid file names a process already
    // running the other program.
    ASSERT_TRUE(kest::test::WaitUntil([&] {
        char target[256] = {};
        return readlink(exe.c_str(), target, sizeof target - 1) > 0 && std::string(target).find("sleep") != std::string::npos;
    }));
    kest::test::WriteFile(GroupUpdate::kPidFile, std::to_string(other.pid()) + "\n");
    EXPECT_FALSE(GroupUpdate::IsDownloading());

    GroupUpdate group;
    ASSERT_TRUE(group.AppendTarget("m0", kVersion));
    // Despite the stale marker, Download runs normally and finishes the patch.
    ASSERT_TRUE(group.Download(kFolder, false));
    EXPECT_EQ(StatusOf(PatchFile(0)), "finished");
    EXPECT_EQ(kest::test::ReadFile(PatchFile(0)), std::string(1000, 'x'));
}

TEST_F(GroupDownload, CompletePatchNeedsNoDownload)
{
    const std::string content(1000, 'x');
    Offer({content});
    {
        GroupUpdate group;
        ASSERT_TRUE(group.AppendTarget("m0", kVersion));
        ASSERT_TRUE(group.Download(kFolder, false));
    }
    // The status file is removed so that an empty status below shows the second run wrote no entry
    // for the patch.
    unlink(GroupUpdate::kStatusFile);
    GroupUpdate group;
    ASSERT_TRUE(group.AppendTarget("m0", kVersion));
    const std::size_t before = server.Paths("GET").size();
    // The earlier run left a complete patch and information file, so the asynchronous run fetches
    // nothing, not even the feed, yet reports finished at 100.
    ASSERT_TRUE(group.Download(kFolder, true));
    ASSERT_TRUE(kest::test::WaitUntil([] { return ProgressValue("step") == "finished"; }));
    int percent = 0;
    std::string status;
    ASSERT_TRUE(group.GetProgress("m0", kVersion, percent, status));
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(status, "finished");
    EXPECT_EQ(StatusOf(PatchFile(0)), "");
    EXPECT_EQ(server.Paths("GET").size(), before);  // not even the feed is asked
}

TEST(GroupDownloadArguments, FolderMustBeAFolder)
{
    GroupUpdate group;
    // An empty folder gives kBadParameter; a regular file or a missing path gives kNotFolder.
    EXPECT_FALSE(group.Download("", true));
    EXPECT_EQ(KLIBCErrGet(), UpdateError::kBadParameter);
    kest::test::WriteFile("/tmp/file", "x");
    EXPECT_FALSE(group.Download("/tmp/file", true));
    EXPECT_EQ(KLIBCErrGet(), UpdateError::kNotFolder);
    EXPECT_FALSE(group.Download("/tmp/none", true));
    EXPECT_EQ(KLIBCErrGet(), UpdateError::kNotFolder);
}

// With no download running, CancelDownload only writes a log line.
TEST(GroupDownloadCancel, NothingToCancelOnlyLogs)
{
    kest::test::SyslogCapture syslog;
    GroupUpdate group;
    group.CancelDownload();
    EXPECT_TRUE(syslog.WaitFor("Is not downloading now, can not cancel download"));
}

TEST(GroupDownloadProgress, RecordedSizeZeroGivesZeroPercent)
{
    kest::test::MakeDirs(kFolder);
    // The file holds bytes but its recorded size is 0, so GetProgress reports 0 percent, and with
    // no download running the status is canceled.
    kest::test::WriteFile(std::string(kFolder) + "/a.pat", "not empty");
    kest::test::WriteFile(std::string(kFolder) + "/" + GroupUpdate::kInfoFileName,
                          R"([{"unique":"m","version":"v","filename":"a.pat","byte":0}])");
    kest::test::WriteFile(GroupUpdate::kSettingsFile, std::string("download_folder=") + kFolder + "\n");
    GroupUpdate group;
    int percent = -1;
    std::string status;
    ASSERT_TRUE(group.GetProgress("m", "v", percent, status));
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(status, "canceled");
    // A version with no entry in the information file gives false.
    EXPECT_FALSE(group.GetProgress("m", "other", percent, status));
}

TEST(GroupDownloadProgress, ProgressFileHoldsStepAndPercent)
{
    // UpdateProgress is static and writes the step and percent keys; a second call overwrites
    // both.
    GroupUpdate::UpdateProgress("downloading", 37);
    EXPECT_EQ(ProgressValue("step"), "downloading");
    EXPECT_EQ(ProgressValue("percent"), "37");
    GroupUpdate::UpdateProgress("finished", 100);
    EXPECT_EQ(ProgressValue("step"), "finished");
    EXPECT_EQ(ProgressValue("percent"), "100");
}

}  // namespace
