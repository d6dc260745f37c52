// Judging of local WebAPI replies, with the WebAPI library's Exec replaced by
// this program's own (it takes precedence over the library's at run time), so
// any reply shape can be served.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "kestmesh/utils/json_text.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/syslog_capture.hpp"
#include "webapi/api_runner.hpp"

using KEST::MESH::SDK::SystemUtilization;
using KEST::MESH::SDK::Utils;
namespace JsonText = KEST::MESH::SDK::JsonText;

namespace {

// The reply that the replacement Exec below copies out on every call; each test sets it first.
Json::Value g_reply;
struct Call {
    std::string api, method, user;
    int version;
    Json::Value params;
};
// Every call the replacement Exec received, in order; tests clear it or count on its size.
std::vector<Call> g_calls;

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(JsonText::FromString(text, value)) << text;
    return value;
}

// Logs a marker and waits for it so every earlier message has been captured. It returns the
// captured lines without the marker, each cut after its first space.
std::vector<std::string> Lines(kest::test::SyslogCapture& log)
{
    syslog(LOG_ERR, "end-marker");
    EXPECT_TRUE(log.WaitFor("end-marker"));
    std::vector<std::string> out;
    for (const auto& m : log.Messages()) {
        if (m != "end-marker") out.push_back(m.substr(m.find(' ') + 1));
    }
    return out;
}

}  // namespace

int KEST::APIRunner::Exec(Json::Value& reply, const std::string& api, int version, const std::string& method,
                          const Json::Value& params, const std::string& user)
{
    // Records the call before serving g_reply, so tests can check the api, version, method, user
    // and params that Utils passed in.
    g_calls.push_back({api, method, user, version, params});
    reply = g_reply;
    return 12345;  // never looked at
}

TEST(MeshWebapiReplyForm, FormAndSuccessOfReplies)
{
    struct Case {
        const char* reply;
        int form, succ;
    };
    // form is 0 only for an object whose success is a boolean, plus an error object when success
    // is false. succ is 1 for success, 0 for a well-formed failure and -1 for any ill-formed
    // reply. A string "true", a missing success field or a non-object is ill-formed.
    const Case cases[] = {
        {R"({"success": true})", 0, 1},
        {R"({"success": false})", -1, -1},
        {R"({"success": false, "error": {}})", 0, 0},
        {R"({"success": false, "error": {"code": 105}})", 0, 0},
        {R"({"success": "true"})", -1, -1},
        {R"({})", -1, -1},
        {R"([true])", -1, -1},
    };
    for (const Case& c : cases) {
        kest::test::SyslogCapture log;
        Json::Value reply = Parse(c.reply);
        EXPECT_EQ(Utils::CheckWebAPIForm(reply), c.form) << c.reply;
        EXPECT_EQ(Utils::CheckWebAPISucc(reply), c.succ) << c.reply;
        const auto lines = Lines(log);
        if (c.form == 0) {
            EXPECT_TRUE(lines.empty()) << c.reply;
        } else {
            // For an ill-formed reply, the two checks together log these three lines in this
            // order.
            EXPECT_THAT(lines, testing::ElementsAre("Ill-formed Webapi response", "Ill-formed Webapi response",
                                                    "Ill-formed response"))
                << c.reply;
        }
    }
}

TEST(MeshWebapiExec, RunsAsAdminAndJudgesReply)
{
    g_reply = Parse(R"({"success": false, "error": {"code": 105}})");
    kest::test::SyslogCapture log;
    Json::Value reply;
    bool ok = true;
    // A well-formed failure reply still returns 0 and reports it through ok, logging the api,
    // method, compact params and error code.
    EXPECT_EQ(Utils::ExecWebAPI(reply, ok, "KEST.Core.Hardware.Led", 1, "set", Parse(R"({"on": true})")), 0);
    EXPECT_FALSE(ok);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].user, "admin");
    EXPECT_EQ(g_calls[0].api, "KEST.Core.Hardware.Led");
    EXPECT_EQ(g_calls[0].version, 1);
    EXPECT_THAT(Lines(log), testing::ElementsAre("Fail to execute [KEST.Core.Hardware.Led][set][{\"on\":true}]: [105]"));

    g_reply = Parse(R"({"data": {}})");
    ok = true;
    // A reply without success returns -1 and leaves ok untouched, and the log shows the full call
    // and reply.
    EXPECT_EQ(Utils::ExecWebAPI(reply, ok, "KEST.X", 2, "get", Json::Value()), -1);
    EXPECT_TRUE(ok);  // left as it was
    EXPECT_THAT(Lines(log), testing::ElementsAre("Ill-formed Webapi response",
                                                 "Fail to get Webapi response api=[KEST.X] method=[get] version= [2] "
                                                 "param=[null], result:[{\"data\":{}}]"));
}

TEST(MeshWebapiExec, UtilizationFiguresAndRefusedShapes)
{
    // Values no success path would produce, so a failed parse that leaves the record untouched can
    // be recognised.
    const SystemUtilization preset = [] {
        SystemUtilization s;
        s.cpu_load = -7;
        s.memory_used = 1;
        s.memory_size = 2;
        s.memory_reserved = 3;
        return s;
    }();
    struct Case {
        const char* data;
        int rc;
        const char* line;  // expected last log line, or null
    };
    // Only the first case has both cpu and memory with every field an integer. Missing sections, a
    // missing field or a string figure are refused, and the offending section is logged in compact
    // form.
    const Case cases[] = {
        {R"({"cpu": {"user_load": 3, "system_load": 2, "other_load": 1},
             "memory": {"total_real": 700, "buffer": 10, "cached": 200, "avail_real": 400, "memory_size": 800}})",
         0, nullptr},
        {R"({"memory": {"total_real": 700, "buffer": 10, "cached": 200, "avail_real": 400, "memory_size": 800}})",
         -1, "Ill-formed CPU response from KEST.Core.System.Utilization webapi: [null]"},
        {R"({"cpu": {"user_load": 3, "system_load": "2", "other_load": 1}})", -1,
         "Ill-formed CPU response from KEST.Core.System.Utilization webapi: "
         "[{\"other_load\":1,\"system_load\":\"2\",\"user_load\":3}]"},
        {R"({"cpu": {"user_load": 3, "system_load": 2, "other_load": 1},
             "memory": {"total_real": 700, "buffer": "10", "cached": 200, "avail_real": 400, "memory_size": 800}})",
         -1, "Ill-formed memory response from KEST.Core.System.Utilization webapi: "
             "[{\"avail_real\":400,\"buffer\":\"10\",\"cached\":200,\"memory_size\":800,\"total_real\":700}]"},
        {R"({"cpu": {"user_load": 3, "system_load": 2, "other_load": 1}, "memory": {"total_real": 700}})", -1,
         "Ill-formed memory response from KEST.Core.System.Utilization webapi: [{\"total_real\":700}]"},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        g_reply = Json::Value(Json::objectValue);
        g_reply["success"] = true;
        g_reply["data"] = Parse(c.data);
        kest::test::SyslogCapture log;
        SystemUtilization out = preset;
        EXPECT_EQ(Utils::GetLocalSystemUtilization(out), c.rc) << c.data;
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].api, "KEST.Core.System.Utilization");
        EXPECT_EQ(g_calls[0].method, "get");
        EXPECT_EQ(g_calls[0].params, Parse(R"({"resource": ["cpu", "memory"]})"));
        const auto lines = Lines(log);
        if (c.rc == 0) {
            EXPECT_TRUE(lines.empty());
            // Expected figures: cpu 3+2+1 = 6; used 700-10-200-400 = 90 KiB; reserved memory_size
            // minus total_real, 800-700 = 100 KiB. All memory figures are returned in bytes, times
            // 1024.
            EXPECT_EQ(out.cpu_load, 6);
            EXPECT_EQ(out.memory_used, 90u * 1024);
            EXPECT_EQ(out.memory_size, 800u * 1024);
            EXPECT_EQ(out.memory_reserved, 100u * 1024);
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.line);
            EXPECT_EQ(out.cpu_load, -7);  // untouched
            EXPECT_EQ(out.memory_size, 2u);
        }
    }
}

TEST(MeshWebapiExec, MemoryFiguresWrapInsteadOfFailing)
{
    g_reply = Parse(R"({"success": true, "data": {"cpu": {"user_load": 0, "system_load": 0, "other_load": 0},
        "memory": {"total_real": 100, "buffer": 50, "cached": 50, "avail_real": 10, "memory_size": 90}}})");
    SystemUtilization out;
    ASSERT_EQ(Utils::GetLocalSystemUtilization(out), 0);
    // Used is 100-50-50-10 = -10 and reserved is 90-100 = -10, both wrapping as unsigned 64-bit
    // values instead of failing.
    EXPECT_EQ(out.memory_used, static_cast<uint64_t>(-10) * 1024);
    EXPECT_EQ(out.memory_reserved, static_cast<uint64_t>(-10) * 1024);

    // Figures beyond the signed 64-bit range are read, not refused or thrown.
    g_reply = Parse(R"({"success": true, "data": {"cpu": {"user_load": 1, "system_load": 1, "other_load": 1},
        "memory": {"total_real": 18446744073709551615, "buffer": 0, "cached": 0, "avail_real": 0,
                   "memory_size": 18446744073709551615}}})");
    ASSERT_EQ(Utils::GetLocalSystemUtilization(out), 0);
    EXPECT_EQ(out.cpu_load, 3);
    // UINT64_MAX times 1024 wraps as well, while reserved is UINT64_MAX minus UINT64_MAX, which is
    // 0.
    EXPECT_EQ(out.memory_size, UINT64_MAX * 1024);
    EXPECT_EQ(out.memory_reserved, 0u);
}

TEST(MeshWebapiExec, FailedUtilizationCallLeavesDataAndRecord)
{
    g_reply = Parse(R"({"success": false, "error": {"code": 117}})");
    kest::test::SyslogCapture log;
    Json::Value data = "keep";
    // A failed call leaves the caller's data as it was and returns -1.
    EXPECT_EQ(Utils::ExecSystemUtilizationWebAPI(data), -1);
    EXPECT_EQ(data, Json::Value("keep"));
    SystemUtilization out;
    out.cpu_load = 9;
    EXPECT_EQ(Utils::GetLocalSystemUtilization(out), -1);
    EXPECT_EQ(out.cpu_load, 9);
    const auto lines = Lines(log);
    EXPECT_THAT(lines, testing::Contains("Fail to execute [KEST.Core.System.Utilization][get]"));
    // GetLocalSystemUtilization adds its own message after the failed call's line, and the record
    // keeps its cpu_load.
    EXPECT_EQ(lines.back(), "Fail to get local system utilization");
}
