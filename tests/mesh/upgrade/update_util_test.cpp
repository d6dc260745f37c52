// The upgrade's shared helpers: JSON files, user agent, version order, the
// automatic-update test and the local WebAPI runner (a stub at its real path).
#include "kestmesh/upgrade/update_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "support/failing_writes.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::JsonText::FromString;
using KEST::MESH::SDK::JsonText::ToString;
using KEST::MESH::SDK::Upgrade::RunTimeException;
using KEST::MESH::SDK::Upgrade::UpdateUtil;
using kest::test::Exists;
using kest::test::ReadFile;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WriteFile;
using testing::ElementsAre;

namespace {

// A failed parse only records a test failure and still returns the default value, so the calling
// test carries on.
Json::Value Parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(FromString(text, v)) << text;
    return v;
}

// Root without the right to read or write past file modes, as a daemon that
// has dropped its privileges would be.
void DropFileAccessOverride()
{
    // With capability version 3, capget fills two data words: capabilities 0 to 31 sit in data[0]
    // and 32 to 63 in data[1]. Only the effective bits are cleared, and the permitted set is
    // written back unchanged. ASSERT here returns only from this helper.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // cap / 32 picks the word and cap % 32 picks the bit; for example, CAP_DAC_READ_SEARCH (2)
        // is bit 2 of data[0].
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

}  // namespace

// A stale .tmp file is overwritten rather than blocking the write. The output has sorted keys and
// no spaces, and the .tmp name is gone after the move into place.
TEST(UpgradeJsonFile, WritesCompactDocumentAndReadsItBack)
{
    WriteFile("/tmp/up/status.json", R"({"old": true})");
    WriteFile("/tmp/up/status.json.tmp", "left over from a crash");
    const Json::Value value = Parse(R"({"b": [1, 2], "a": {"c": "d e"}})");
    ASSERT_TRUE(UpdateUtil::DumpJsonRootToFile("/tmp/up/status.json", value));
    EXPECT_EQ(ReadFile("/tmp/up/status.json"), R"({"a":{"c":"d e"},"b":[1,2]})");
    EXPECT_FALSE(Exists("/tmp/up/status.json.tmp"));

    // Presetting a string shows that a successful parse replaces the whole value.
    Json::Value read = "untouched";
    ASSERT_TRUE(UpdateUtil::ParseJsonRootFromFile("/tmp/up/status.json", read));
    EXPECT_EQ(read, value);
}

// Each case's prepare step builds the failure just before the call, and the logged line identifies
// which step failed: open, write or move.
TEST(UpgradeJsonFile, FailedWriteLeavesTheOldFile)
{
    struct Case {
        const char* name;
        std::string path;
        void (*prepare)();
        const char* line;
    };
    const Case cases[] = {
        {"missing folder", "/tmp/none/status.json", [] {}, "Failed to open /tmp/none/status.json.tmp"},
        {"temporary name taken by a folder", "/tmp/up/a.json",
         [] {
             WriteFile("/tmp/up/a.json", "old");
             kest::test::MakeDirs("/tmp/up/a.json.tmp/x");
         },
         "Failed to open /tmp/up/a.json.tmp"},
        {"target is a folder", "/tmp/up/dir.json",
         [] { WriteFile("/tmp/up/dir.json/old", "old"); },
         "Failed to move /tmp/up/dir.json.tmp to /tmp/up/dir.json"},
        {"disk full", "/tmp/small/b.json",
         [] {
             kest::test::MountSmallTmpfs("/tmp/small", 64 * 1024);
             WriteFile("/tmp/small/b.json", "old");
             kest::test::FillLeavingPages("/tmp/small", 0);
         },
         "Failed to write to /tmp/small/b.json.tmp"},
    };
    // At 20000 characters, the document cannot fit once the 64 KiB tmpfs has been filled.
    const Json::Value big = std::string(20000, 'x');
    for (const Case& c : cases) {
        c.prepare();
        // This is true only when a plain file was there before the call. The "target is a folder"
        // case has a directory at c.path holding "old", so hadOld is false for it and for the
        // missing folder case.
        const bool hadOld = Exists(c.path) && !Exists(c.path + "/old");
        SyslogCapture log;
        EXPECT_FALSE(UpdateUtil::DumpJsonRootToFile(c.path.c_str(), big)) << c.name;
        EXPECT_TRUE(log.WaitFor(c.line)) << c.name;
        if (hadOld) {
            EXPECT_EQ(ReadFile(c.path), "old") << c.name;
        }
    }
    SyslogCapture log;
    // A null path is refused with its own message before any file is touched.
    EXPECT_FALSE(UpdateUtil::DumpJsonRootToFile(nullptr, big));
    EXPECT_TRUE(log.WaitFor("bad parameter!"));
}

// Only content that fails to parse leads to deletion; a missing file fails with a different
// message.
TEST(UpgradeJsonFile, OnlyAMalformedFileIsRemoved)
{
    SyslogCapture log;
    Json::Value value = "untouched";

    WriteFile("/tmp/up/broken.json", R"({"a": )");
    EXPECT_FALSE(UpdateUtil::ParseJsonRootFromFile("/tmp/up/broken.json", value));
    EXPECT_TRUE(log.WaitFor("Parse failed"));
    EXPECT_FALSE(Exists("/tmp/up/broken.json"));

    EXPECT_FALSE(UpdateUtil::ParseJsonRootFromFile("/tmp/up/missing.json", value));
    EXPECT_TRUE(log.WaitFor("inFile failed"));

    // A file this process may not open says nothing about its content: it
    // stays for whoever may read it.
    WriteFile("/tmp/up/private.json", R"({"a": 1})", 0000);
    // Without these capabilities, the mode-0000 file cannot be opened even as root. This holds for
    // the calling thread from here on.
    DropFileAccessOverride();
    EXPECT_FALSE(UpdateUtil::ParseJsonRootFromFile("/tmp/up/private.json", value));
    EXPECT_TRUE(log.WaitFor("inFile failed"));
    EXPECT_TRUE(Exists("/tmp/up/private.json"));

    // A folder opens but cannot be read: kept as well.
    kest::test::MakeDirs("/tmp/up/folder.json");
    EXPECT_FALSE(UpdateUtil::ParseJsonRootFromFile("/tmp/up/folder.json", value));
    EXPECT_TRUE(Exists("/tmp/up/folder.json"));

    // value is still "untouched" after every failure above, so a failed read never alters the
    // output.
    EXPECT_FALSE(UpdateUtil::ParseJsonRootFromFile(nullptr, value));
    EXPECT_TRUE(log.WaitFor("bad parameters!"));
    EXPECT_EQ(value, "untouched");
}

// Quotes around the values are stripped. If unique is missing, the call fails, leaves text as it
// was and logs the library error.
TEST(UpgradeUserAgent, ComesFromTheSystemLibrary)
{
    WriteFile("/etc.defaults/VERSION", "productversion=\"1.3\"\nbuildnumber=\"9346\"\n");
    WriteFile("/etc/kestinfo.conf", "unique=\"kest_hx3520bn\"\n");
    std::string text = "old";
    ASSERT_TRUE(UpdateUtil::GetUserAgent(text, "groupupdate"));
    EXPECT_EQ(text, "Kest/1.3-9346 (kest_hx3520bn; groupupdate)");

    WriteFile("/etc/kestinfo.conf", "other=1\n");
    SyslogCapture log;
    text = "old";
    EXPECT_FALSE(UpdateUtil::GetUserAgent(text, "smallupdate"));
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(log.WaitFor("Failed to get UserAgent [0x0300 kestsdk/pvinfo:"));
}

// The sign says which version is newer. A magnitude of 1 means the builds differ, and 2 means only
// the small-update numbers differ. The name and major.minor are ignored, so 1.2-9500 against
// 1.3-9346 gives 1 because 9500 > 9346, and "XYZ 9.9-100" equals "ZTA 1.0-100".
TEST(UpgradeVersionOrder, BuildThenSmallUpdate)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"ZTA 1.3-9346 Update 2", "ZTA 1.3-9346", 2},
        {"ZTA 1.3-9346", "ZTA 1.3-9346 Update 2", -2},
        {"ZTA 1.3-9346 Update 5", "ZTA 1.3-9346 Update 3", 2},
        {"ZTA 1.3-9346 Update 4", "ZTA 1.3-9346 Update 4", 0},
        {"ZTA 1.2-9500", "ZTA 1.3-9346", 1},  // only builds count
        {"ZTA 1.3-9346 Update 9", "ZTA 1.3-9347", -1},
        {"XYZ 9.9-100", "ZTA 1.0-100", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateUtil::CompareVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
    }
    struct Bad {
        const char* a;
        const char* b;
        const char* message;
    };
    // Malformed input throws, and the first argument is checked first, so two bad versions report
    // version 1.
    const Bad bad[] = {
        {"ZTA 1.3", "ZTA 1.3-9346", "Input version 1 incorrect"},
        {"", "ZTA 1.3-9346", "Input version 1 incorrect"},
        {"ZTA 1.3-9346", "9346", "Input version 2 incorrect"},
        {"nonsense", "nonsense", "Input version 1 incorrect"},
    };
    for (const Bad& c : bad) {
        try {
            UpdateUtil::CompareVersion(c.a, c.b);
            ADD_FAILURE() << c.a << " vs " << c.b << " did not throw";
        } catch (const RunTimeException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Each pid file alone is enough, and even an empty one counts, so what is tested is that the file
// exists, not what it holds.
TEST(UpgradeAutoUpdate, AnyOfThePidFilesMeansRunning)
{
    EXPECT_FALSE(UpdateUtil::IsAutoUpdating());
    for (const char* path : UpdateUtil::kAutoUpdatePidFiles) {
        WriteFile(path, "123\n");
        EXPECT_TRUE(UpdateUtil::IsAutoUpdating()) << path;
        ASSERT_EQ(unlink(path), 0);
    }
    WriteFile("/var/run/pvxautoupdate.pid", "");
    EXPECT_TRUE(UpdateUtil::IsAutoUpdating());
    EXPECT_EQ(UpdateUtil::GetKeyValuePairString("api", "KEST.Core"), "api=KEST.Core");
}

// Each parameter becomes its own argument, ordered by key, with strings JSON-quoted and objects
// compact. A value with spaces and a semicolon therefore stays one argument. A null parameter
// value adds no arguments at all.
TEST(UpgradeLocalWebapi, RunnerGetsOneArgumentPerWord)
{
    StubPrograms::Install(UpdateUtil::kWebapiRunner, R"({"success": true, "data": {"x": 1}})");
    Json::Value reply;
    bool success = false;
    const Json::Value params = Parse(R"({"b": 1, "a": "x", "c": {"d": [true, null]}, "e": "two words; rm -rf /"})");
    ASSERT_EQ(UpdateUtil::ExecWebAPI(reply, success, "KEST.Core.Upgrade", 2, "start", params), 0);
    EXPECT_TRUE(success);
    EXPECT_EQ(reply["data"]["x"], 1);

    ASSERT_EQ(UpdateUtil::ExecWebAPI(reply, success, "KEST.Core.Upgrade", 1, "status", Json::Value()), 0);
    const auto calls = StubPrograms::Calls(UpdateUtil::kWebapiRunner);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[0], ElementsAre("--exec", "api=KEST.Core.Upgrade", "version=2", "method=start", R"(a="x")",
                                      "b=1", R"(c={"d":[true,null]})", R"(e="two words; rm -rf /")"));
    EXPECT_THAT(calls[1], ElementsAre("--exec", "api=KEST.Core.Upgrade", "version=1", "method=status"));
}

// The result is 0 whenever the output parses and has a success member, including a refused call,
// which sets success to false and logs the error code. It is -1 for unparsable output, a missing
// success member, or a failure without an error. Output lines are joined with no separator in the
// log, so "oops\nnot json" becomes "oopsnot json".
TEST(UpgradeLocalWebapi, RepliesAndFailures)
{
    struct Case {
        const char* name;
        std::string output;
        int result;
        bool success;
        const char* line;
    };
    const Case cases[] = {
        {"reply over several lines", "{\n  \"success\": true,\n  \"data\": {}\n}\n", 0, true, nullptr},
        {"refused call", R"({"success": false, "error": {"code": 402}})", 0, false,
         "Fail to execute [KEST.Core.Upgrade][start][{\"k\":1}]: [402]"},
        {"no document", "oops\nnot json\n", -1, false,
         "Fail to parse [KEST.Core.Upgrade][3][start] return value [oopsnot json] as Json"},
        {"empty output", "", -1, false, "Fail to parse [KEST.Core.Upgrade][3][start] return value [] as Json"},
        {"no success member", R"({"data": {}})", -1, false,
         "Fail to get Webapi response api=[KEST.Core.Upgrade] method=[start] version= [3] param=[{\"k\":1}], "
         "result:[{\"data\":{}}]"},
        {"failure without error", R"({"success": false})", -1, false, "Ill-formed Webapi response"},
    };
    for (const Case& c : cases) {
        StubPrograms::Install(UpdateUtil::kWebapiRunner, c.output, 1);  // exit status is not looked at
        SyslogCapture log;
        Json::Value reply;
        // Presetting the opposite value proves the call wrote success.
        bool success = !c.success;
        EXPECT_EQ(UpdateUtil::ExecWebAPI(reply, success, "KEST.Core.Upgrade", 3, "start", Parse(R"({"k": 1})")),
                  c.result)
            << c.name;
        if (c.result == 0) {
            EXPECT_EQ(success, c.success) << c.name;
            EXPECT_EQ(reply, Parse(c.output)) << c.name;
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(log.WaitFor(c.line)) << c.name;
        }
    }
}

// Arrays and strings are rejected before the runner is started, so no call is recorded. When the
// runner itself is missing, the call returns -1 and the log names the api, version and method.
TEST(UpgradeLocalWebapi, NothingRunsForNonObjectParametersOrAMissingRunner)
{
    StubPrograms::Install(UpdateUtil::kWebapiRunner, R"({"success": true})");
    SyslogCapture log;
    Json::Value reply;
    bool success = false;
    EXPECT_EQ(UpdateUtil::ExecWebAPI(reply, success, "KEST.A", 1, "get", Parse("[1, 2]")), -1);
    EXPECT_TRUE(log.WaitFor("Parameter Json [[1,2]] is not object type"));
    EXPECT_EQ(UpdateUtil::ExecWebAPI(reply, success, "KEST.A", 1, "get", Json::Value("text")), -1);
    EXPECT_TRUE(StubPrograms::Calls(UpdateUtil::kWebapiRunner).empty());

    ASSERT_EQ(unlink(UpdateUtil::kWebapiRunner), 0);
    EXPECT_EQ(UpdateUtil::ExecWebAPI(reply, success, "KEST.A", 1, "get", Json::Value()), -1);
    EXPECT_TRUE(log.WaitFor("KEST.A][1][get]"));
}
