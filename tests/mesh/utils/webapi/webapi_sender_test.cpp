// The node-to-node WebAPI sender against a real HTTPS server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "https_peer.hpp"
#include "kestmesh/utils/webapi.hpp"
#include "support/syslog_capture.hpp"

using namespace KEST::MESH::SDK;
using testing::HasSubstr;
using webapi_test::HttpsPeer;

namespace {

// Parses JSON text; a failure is reported with the text and yields a null value.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(JsonText::FromString(text, value)) << text;
    return value;
}

// Builds a loopback call with the fixed token "tok-123", version 1, method get and a connection
// timeout of 5. Params are JSON text, so the default "null" gives null params.
RemoteRequest Call(int port, const std::string& api, const std::string& params = "null",
                   std::vector<UploadDesc> uploads = {})
{
    return RemoteRequest("127.0.0.1", port, "tok-123", api, 1, "get", Parse(params), 5, uploads);
}

// Returns true when some record contains needle and, if level is not negative, has that syslog
// level; the default -1 matches any level.
bool AnyLine(const std::vector<kest::test::SyslogCapture::Record>& records, const std::string& needle,
             int level = -1)
{
    for (const auto& r : records) {
        if (r.message.find(needle) != std::string::npos && (level < 0 || r.level() == level)) return true;
    }
    return false;
}

// Counts records whose message contains needle; the comparison adds 1 or 0 per record.
size_t CountLines(const std::vector<kest::test::SyslogCapture::Record>& records, const std::string& needle)
{
    size_t n = 0;
    for (const auto& r : records) n += r.message.find(needle) != std::string::npos;
    return n;
}

}  // namespace

TEST(MeshWebapiSend, BatchCarriesCallsAndJudgesEachReply)
{
    // The script keys each "api method" pair to the replies it gives, in order. "__raw__" is a
    // body sent as is and "__status__" an HTTP status. Unscripted calls are answered with success,
    // as the "{}" peers in later tests show.
    HttpsPeer peer(R"({"KEST.A get": [{"success": true, "data": {"percent": 50}}],
                       "KEST.B get": [{"success": false, "error": {"code": 105}}],
                       "KEST.C get": [{"__raw__": "<html>oops</html>"}]})");
    kest::test::SyslogCapture log;
    // On return, responses is sized to the batch, whatever it held before.
    std::vector<Response> responses(7);  // replaced, whatever it held
    const int rc = Webapi::SendWebAPIs({Call(peer.port(), "KEST.A", R"({"n": [1, "x"]})"),
                                        Call(peer.port(), "KEST.B"), Call(peer.port(), "KEST.C")},
                                       responses, "lo");
    // The result is -1 because B's reply is a failure and C's is ill-formed. A call that cannot be
    // added at all does not change the result, as the next test shows.
    EXPECT_EQ(rc, -1);
    ASSERT_EQ(responses.size(), 3u);
    int percent = 0;
    EXPECT_TRUE(responses[0].GetIntField("percent", percent));
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(responses[0].api, "KEST.A");
    EXPECT_TRUE(responses[1].valid);
    EXPECT_FALSE(responses[1].success);
    EXPECT_EQ(responses[1].errorCode, 105);
    EXPECT_FALSE(responses[2].valid);

    // Requests gives one JSON record per HTTP request the peer received, with its path, form
    // fields, params and any uploaded files.
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The transfers run side by side: the server may log them in any order.
    const auto a = std::find_if(requests.begin(), requests.end(),
                                [](const Json::Value& r) { return r["api"] == "KEST.A"; });
    ASSERT_NE(a, requests.end());
    EXPECT_EQ((*a)["path"], "/webapi/entry.cgi");
    // The version arrives as the text "1", a form field rather than a JSON number.
    EXPECT_EQ((*a)["version"], "1");
    EXPECT_EQ((*a)["token"], "tok-123");
    EXPECT_EQ((*a)["params"], Parse(R"({"n": [1, "x"]})"));

    ASSERT_TRUE(log.WaitFor("Ill-formed"));
    const auto lines = log.Drain();
    // Without KestCredInit the warning appears once for the whole batch, not once per call.
    EXPECT_EQ(CountLines(lines, "Warning: curl not initialized, refer to KestCredInit() function"), 1u);
    // A failed reply is logged at LOG_ERR with the call's ToString, host included, and the error
    // code in brackets.
    EXPECT_TRUE(AnyLine(lines, "[127.0.0.1][KEST.B][1][get] webapi request failed: [105]", LOG_ERR));
    // An ill-formed reply is logged with its raw body.
    EXPECT_TRUE(AnyLine(lines, "Ill-formed webapi response from [127.0.0.1][KEST.C][1][get] : <html>oops</html>",
                        LOG_ERR));
    // The detailed request is logged at LOG_DEBUG.
    EXPECT_TRUE(AnyLine(lines, "Detailed Request: [127.0.0.1]", LOG_DEBUG));
    for (const auto& r : lines) EXPECT_THAT(r.message, testing::Not(HasSubstr("tok-123")));  // token never logged
}

TEST(MeshWebapiSend, AllSuccessfulBatchReturnsZeroAndRefusedCallOnlyLosesItself)
{
    HttpsPeer peer("{}");
    kest::test::SyslogCapture log;
    std::vector<Response> responses;
    // Port 0 makes this call fail when it is added to the transfer manager. The other two calls
    // still go out, and the batch returns 0.
    const RemoteRequest refused("127.0.0.1", 0, "t", "KEST.B", 1, "get", Json::Value(), 5);
    EXPECT_EQ(Webapi::SendWebAPIs({Call(peer.port(), "KEST.A"), refused, Call(peer.port(), "KEST.C")}, responses,
                                  "lo"),
              0);
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_TRUE(responses[0].success);
    EXPECT_FALSE(responses[1].valid);
    EXPECT_TRUE(responses[1].api.empty());  // the empty Response
    EXPECT_TRUE(responses[2].success);
    EXPECT_EQ(peer.Requests().size(), 2u);
    // The line names the refused call and gives the manager's code in brackets.
    ASSERT_TRUE(log.WaitFor("Fail to add [[127.0.0.1][KEST.B][1][get]] to webapiMgr: [43]"));
}

TEST(MeshWebapiSend, AbandonedOrEmptyBatchesSendNothing)
{
    HttpsPeer peer("{}");
    struct Case {
        const char* name;
        std::vector<RemoteRequest> requests;
        std::string ifname;
        const char* line;
    };
    // Each case stops the batch before anything is sent: an empty list; an empty interface name,
    // which fails the link-local step; one missing upload file, which also holds back the good
    // call A; and a batch where every call is refused, unlike the single refusal above.
    const std::vector<Case> cases = {
        {"empty list", {}, "lo", "Empty webapi request"},
        {"empty interface", {Call(peer.port(), "KEST.A"), Call(peer.port(), "KEST.B")}, "",
         "Fail to check/add ipv6 link-local postfix"},
        {"missing upload file",
         {Call(peer.port(), "KEST.A"), Call(peer.port(), "KEST.U", "null", {{"file", "/tmp/no-such.pat"}})},
         "lo", "Fail to set upload file [file][/tmp/no-such.pat] for [[127.0.0.1][KEST.U][1][get]]"},
        {"every call refused", {RemoteRequest("bad host", 443, "", "KEST.A", 1, "get", Json::Value(), 5)}, "lo",
         "Fail to add"},
    };
    for (const Case& c : cases) {
        kest::test::SyslogCapture log;
        // Sized 5 so the check below shows the vector is reset to one empty Response per request.
        std::vector<Response> responses(5);
        EXPECT_EQ(Webapi::SendWebAPIs(c.requests, responses, c.ifname), -1) << c.name;
        ASSERT_EQ(responses.size(), c.requests.size()) << c.name;
        // Every slot holds an empty judgement: not valid, not successful, code 0.
        for (const auto& r : responses) EXPECT_FALSE(r.valid || r.success || r.errorCode != 0) << c.name;
        EXPECT_TRUE(log.WaitFor(c.line)) << c.name;
    }
    // Across all four cases, the peer received nothing.
    EXPECT_TRUE(peer.Requests().empty());
}

TEST(MeshWebapiSend, UploadsFileAsFormField)
{
    HttpsPeer peer("{}");
    // WriteFile creates the file the upload descriptor points to; its bytes are what the peer must
    // record.
    kest::test::WriteFile("/tmp/patch.pat", "patch-bytes\n");
    Response response;
    EXPECT_EQ(Webapi::SendWebAPI(Call(peer.port(), "KEST.Core.Upgrade.Patch", R"({"size": 12})",
                                      {{"file", "/tmp/patch.pat"}}),
                                 response, "lo"),
              0);
    EXPECT_TRUE(response.success);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The file's content arrives under the descriptor's field name, beside the usual params and
    // api fields.
    EXPECT_EQ(requests[0]["files"]["file"], "patch-bytes\n");
    EXPECT_EQ(requests[0]["params"], Parse(R"({"size": 12})"));
    EXPECT_EQ(requests[0]["api"], "KEST.Core.Upgrade.Patch");
}

TEST(MeshWebapiSend, TransportFailuresGiveInvalidResponses)
{
    struct Case {
        const char* name;
        const char* script;
        bool trust;
    };
    const Case cases[] = {
        {"http error status", R"({"KEST.A get": [{"__status__": 500}]})", true},
        {"untrusted certificate", "{}", false},
    };
    for (const Case& c : cases) {
        HttpsPeer peer(c.script, c.trust);
        kest::test::SyslogCapture log;
        Response response;
        EXPECT_EQ(Webapi::SendWebAPI(Call(peer.port(), "KEST.A"), response, "lo"), -1) << c.name;
        // Both failures give an invalid response that still names the call, then a manager error
        // line and an ill-formed-reply line.
        EXPECT_FALSE(response.valid) << c.name;
        EXPECT_EQ(response.api, "KEST.A") << c.name;
        EXPECT_TRUE(log.WaitFor("Fail to send webapi, webapiMgr error code: [")) << c.name;
        EXPECT_TRUE(log.WaitFor("Ill-formed webapi response from [127.0.0.1][KEST.A][1][get] : ")) << c.name;
        if (!c.trust) {
            // Refused at the TLS handshake: the certificate is not trusted.
            EXPECT_TRUE(log.WaitFor("webapiMgr error code: [60]"));
            EXPECT_TRUE(peer.Requests().empty());
        } else {
            // For an HTTP error, the status itself is logged as the manager's code.
            EXPECT_TRUE(log.WaitFor("webapiMgr error code: [500]"));
        }
        // Removes the CA file so it does not carry into the next case or test.
        unlink(KEST::CredRequestUtil::kCAFilePath);
    }
    // Nobody listening.
    Response response;
    // Port 1 with a connection timeout of 2: the send fails with an invalid response.
    EXPECT_EQ(Webapi::SendWebAPI(RemoteRequest("127.0.0.1", 1, "", "KEST.A", 1, "get", Json::Value(), 2), response,
                                 "lo"),
              -1);
    EXPECT_FALSE(response.valid);
}

TEST(MeshWebapiSend, TrustedCertificateForAnotherNodeIsRefused)
{
    // Signed by the trusted CA, but for other hosts: another node's
    // certificate must not let a peer stand in for the one we called.
    const char* const names[] = {"DNS:other-node.local,IP:10.0.0.2", "DNS:127.0.0.2", "IP:::1"};
    for (const char* other : names) {
        HttpsPeer peer("{}", true, other);
        kest::test::SyslogCapture log;
        Response response;
        EXPECT_EQ(Webapi::SendWebAPI(Call(peer.port(), "KEST.A"), response, "lo"), -1) << other;
        EXPECT_FALSE(response.valid) << other;
        // Each is refused at the handshake with code 60, and no request reaches the peer.
        EXPECT_TRUE(log.WaitFor("webapiMgr error code: [60]")) << other;
        EXPECT_TRUE(peer.Requests().empty()) << other;
    }
    // The same peer with its own name is served.
    HttpsPeer peer("{}", true, "IP:127.0.0.1");
    Response response;
    EXPECT_EQ(Webapi::SendWebAPI(Call(peer.port(), "KEST.A"), response, "lo"), 0);
    EXPECT_TRUE(response.valid);
}

TEST(MeshWebapiRetry, SingleRequestAttemptsBackToBack)
{
    HttpsPeer peer(R"({"KEST.F get": [{"success": false, "error": {"code": 7}}],
                       "KEST.L get": [{"__status__": 503}, {"__status__": 503}, {"success": true}]})");
    Response response;
    // A retry count of 2 gives three attempts in all when each one fails. The response keeps the
    // last failure's code 7.
    EXPECT_EQ(Webapi::SendWebAPIRetry(Call(peer.port(), "KEST.F"), response, 2, "lo"), -1);
    EXPECT_EQ(peer.Count("KEST.F", "get"), 3u);
    EXPECT_EQ(response.errorCode, 7);

    // With up to five retries allowed, the two 503 replies are retried and the third attempt
    // succeeds.
    EXPECT_EQ(Webapi::SendWebAPIRetry(Call(peer.port(), "KEST.L"), response, 5, "lo"), 0);
    EXPECT_EQ(peer.Count("KEST.L", "get"), 3u);  // stops at the first success
    EXPECT_TRUE(response.success);
}

TEST(MeshWebapiRetry, PassesResendOnlyUnsuccessfulRequests)
{
    HttpsPeer peer(R"({"KEST.B get": [{"success": false, "error": {"code": 9}}, {"success": true, "data": {"k": 1}}],
                       "KEST.F get": [{"success": false, "error": {"code": 11}}]})");
    std::vector<Response> responses;
    // One retry pass resends only the calls whose reply was not a success and replaces their
    // responses in place, so A goes once and B twice.
    EXPECT_EQ(Webapi::SendWebAPIsRetry({Call(peer.port(), "KEST.A"), Call(peer.port(), "KEST.B")}, responses, 1, "lo"),
              0);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_TRUE(responses[0].success);
    EXPECT_TRUE(responses[1].success);
    EXPECT_EQ(responses[1].api, "KEST.B");
    EXPECT_EQ(peer.Count("KEST.A", "get"), 1u);
    EXPECT_EQ(peer.Count("KEST.B", "get"), 2u);

    // One pass only: the failing request keeps its reply of that pass.
    EXPECT_EQ(Webapi::SendWebAPIsRetry({Call(peer.port(), "KEST.F"), Call(peer.port(), "KEST.A")}, responses, 0, "lo"),
              -1);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].errorCode, 11);
    EXPECT_TRUE(responses[1].success);
    EXPECT_EQ(peer.Count("KEST.F", "get"), 1u);

    // An empty list returns 0 with no responses, unlike SendWebAPIs, which refuses an empty batch
    // with -1.
    EXPECT_EQ(Webapi::SendWebAPIsRetry({}, responses, 3, "lo"), 0);
    EXPECT_TRUE(responses.empty());
}

TEST(MeshWebapiBackground, CallbacksRunOnThreadAndMissingOnesAreLogged)
{
    HttpsPeer peer(R"({"KEST.B get": [{"success": false, "error": {"code": 33}}]})");
    kest::test::SyslogCapture log;
    std::mutex m;
    std::condition_variable cv;
    std::vector<Response> seen;
    // Kept to check that the callback runs on a thread other than the caller's.
    const pthread_t caller = pthread_self();
    bool otherThread = false;
    // The call returns 0 at once. The single callback pairs with the first request, so B has none
    // and its failure is logged instead.
    EXPECT_EQ(Webapi::SendWebAPIsNonBlocking({Call(peer.port(), "KEST.A"), Call(peer.port(), "KEST.B")},
                                             {[&](const Response& r) {
                                                 std::lock_guard<std::mutex> lock(m);
                                                 otherThread = !pthread_equal(caller, pthread_self());
                                                 seen.push_back(r);
                                                 cv.notify_all();
                                             }},
                                             "lo"),
              0);
    {
        std::unique_lock<std::mutex> lock(m);
        // Waits at most 4 seconds, under the mutex, for the callback to deliver A's response.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(4), [&] { return !seen.empty(); }));
        EXPECT_TRUE(seen[0].success);
        EXPECT_EQ(seen[0].api, "KEST.A");
        EXPECT_TRUE(otherThread);
    }
    EXPECT_TRUE(log.WaitFor("[127.0.0.1][KEST.B][1][get] failed: [33]"));

    // A retrying single send with no peer: the callback still comes, with an
    // invalid response; an empty callback only logs.
    bool called = false;
    Response last;
    EXPECT_EQ(Webapi::SendWebAPIRetryNonBlocking(RemoteRequest("127.0.0.1", 1, "", "KEST.X", 1, "get", Json::Value(), 2),
                                                 1,
                                                 [&](const Response& r) {
                                                     std::lock_guard<std::mutex> lock(m);
                                                     called = true;
                                                     last = r;
                                                     cv.notify_all();
                                                 },
                                                 "lo"),
              0);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(4), [&] { return called; }));
        EXPECT_FALSE(last.valid);
    }
    EXPECT_EQ(Webapi::SendWebAPINonBlocking(RemoteRequest("127.0.0.1", 1, "", "KEST.Y", 1, "get", Json::Value(), 2),
                                            Webapi::Callback(), "lo"),
              0);
    EXPECT_TRUE(log.WaitFor("[127.0.0.1][KEST.Y][1][get] failed, invalid response / timeout / network error"));
}

TEST(MeshWebapiSetup, InitOnceAndCleanUpOnlyWhenInitialised)
{
    // The flag must be unset at the start, so nothing earlier in the process may leave Webapi
    // initialised; the earlier warning checks depend on that too.
    EXPECT_FALSE(Webapi::initialized.load());
    EXPECT_EQ(Webapi::KestCredCleanUp(), 0);  // nothing set up: nothing done
    EXPECT_FALSE(Webapi::initialized.load());
    EXPECT_EQ(Webapi::KestCredInit(true), 0);
    EXPECT_TRUE(Webapi::initialized.load());
    // A second init, even with false, keeps the flag set.
    EXPECT_EQ(Webapi::KestCredInit(false), 0);
    EXPECT_TRUE(Webapi::initialized.load());

    HttpsPeer peer("{}");
    {
        kest::test::SyslogCapture log;
        Response response;
        EXPECT_EQ(Webapi::SendWebAPI(Call(peer.port(), "KEST.A"), response, "lo"), 0);
        // Logged after the send, so that once it is seen, any warning from the send would already
        // have been captured.
        syslog(LOG_ERR, "marker");
        ASSERT_TRUE(log.WaitFor("marker"));
        EXPECT_FALSE(AnyLine(log.Drain(), "curl not initialized"));
    }
    EXPECT_EQ(Webapi::KestCredCleanUp(), 0);
    EXPECT_FALSE(Webapi::initialized.load());
    kest::test::SyslogCapture log;
    Response response;
    // After cleanup, sends still work but warn again, as they did before init.
    EXPECT_EQ(Webapi::SendWebAPI(Call(peer.port(), "KEST.A"), response, "lo"), 0);  // still sends
    EXPECT_TRUE(log.WaitFor("Warning: curl not initialized"));
}
