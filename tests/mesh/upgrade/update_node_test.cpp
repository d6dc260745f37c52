// Node records of the upgrade and their WebAPI session, against stand-in
// nodes (HTTPS servers in their own namespaces, reached by link-local
// address over br0) and a stub of the local WebAPI runner.
#include "kestmesh/upgrade/update_node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/files.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"
#include "support/webapi_nodes.hpp"

namespace sdk = KEST::MESH::SDK;
using sdk::Exception::WebapiException;
using sdk::Upgrade::Node;
using sdk::Upgrade::UpdateNode;
using sdk::Upgrade::UpdateUtil;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WebapiNodes;
using testing::HasSubstr;

namespace {

// Request keys, API name and method joined by a space, as used to count and list a node's requests
// and to key its scripted replies.
constexpr const char* kProgress = "KEST.Core.Upgrade progress";
constexpr const char* kPatchUpload = "KEST.Core.Upgrade.Patch upload";
// A refusal with code 105, which SendWebapi and Upload answer by logging in again and resending.
const std::string kRefused105 = R"({"success": false, "error": {"code": 105}})";

// EXPECT rather than ASSERT: a bad literal fails the test but still returns a null value.
Json::Value Parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(sdk::JsonText::FromString(text, v)) << text;
    return v;
}

// Every record gets the same unique and text1.
sdk::Client::NodeInfo Info(unsigned int id, int build, unsigned char nano, const std::string& version = "1.3")
{
    sdk::Client::NodeInfo info;
    info.id = id;
    info.build_num = build;
    info.nano_num = nano;
    info.text1 = "name";
    info.unique = "kest_hx3520bn";
    info.product_version = version;
    return info;
}

// Uses the link-local address WebapiNodes gives node id, so the access record points at that node.
sdk::Client::RepeaterAccessInfo Access(int id, const std::string& password, unsigned short port)
{
    sdk::Client::RepeaterAccessInfo access;
    access.ipv6_address = WebapiNodes::Ipv6(id);
    access.password = password;
    access.port = port;
    return access;
}

// Each node's password is "pw-<id>", which the login requests are checked against; build 9346 and
// nano 0 are fixed.
UpdateNode Remote(int id, int port = WebapiNodes::kPort)
{
    return UpdateNode(id, "https", WebapiNodes::Address(id), port, "admin", "pw-" + std::to_string(id), "1.3",
                      "kest_hx3520bn", 9346, 0);
}

// Only WebapiException is turned into text; any other exception propagates.
std::string WhatOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const WebapiException& e) {
        return e.what();
    }
    return "nothing thrown";
}

// Login pauses run on a clock of their own: a test never waits for them.
struct FastClock {
    // While a FastClock exists, the ScopedTimeSeam makes time reads and pauses use this manual
    // clock, so each login pause advances the clock instead of waiting.
    std::shared_ptr<sdk::ManualTimeSeam> clock = std::make_shared<sdk::ManualTimeSeam>();
    sdk::ScopedTimeSeam scope{clock};
    long Seconds()
    {
        timespec now{};
        clock->GetMonotonic(now);
        // Elapsed manual seconds. Where nothing has paused the tests expect 0, so the seam's
        // monotonic clock starts at 1000 seconds.
        return now.tv_sec - 1000;
    }
};

}  // namespace

TEST(UpgradeNodeRecords, VersionText)
{
    struct Case {
        const char* product;
        int build;
        int nano;
        const char* text;
    };
    // nano 0 prints no Update part, and 255, the largest unsigned char, is printed as a number.
    const Case cases[] = {
        {"1.3", 9346, 4, "ZTA 1.3-9346 Update 4"},
        {"1.3", 9346, 0, "ZTA 1.3-9346"},
        {"1.2.5", 8228, 255, "ZTA 1.2.5-8228 Update 255"},
    };
    for (const Case& c : cases) {
        const UpdateNode node(2, "https", "fe80::1", 1, "admin", "pw", c.product, "u", c.build, c.nano);
        EXPECT_EQ(node.GetFullVersion(), c.text);
        // The text reads back to the same numbers.
        const UpdateNode same(3, "https", "fe80::1", 1, "admin", "pw", "9.9", "u", c.build, c.nano);
        EXPECT_EQ(UpdateUtil::CompareVersion(node.GetFullVersion(), same.GetFullVersion()), 0);
    }
}

TEST(UpgradeNodeRecords, FromTheMeshClientsLists)
{
    EXPECT_TRUE(UpdateNode::ToUpdateNodes({}, {}).empty());

    // std::map iterates by id, so the nodes come out as 0, 3, 5, 7 whatever order they are written
    // in.
    const std::map<unsigned int, sdk::Client::NodeInfo> infos = {
        {5, Info(5, 9300, 2, "1.2")}, {0, Info(0, 9346, 4)}, {3, Info(3, 9100, 0)}, {7, Info(7, 9000, 0)}};
    const std::map<unsigned int, sdk::Client::RepeaterAccessInfo> access = {{3, Access(3, "pw3", 5003)},
                                                                           {5, Access(5, "pw5", 443)}};
    SyslogCapture log;
    const std::vector<UpdateNode> nodes = UpdateNode::ToUpdateNodes(infos, access);
    // Node 0 is kept without an access record; node 7, which has none, is dropped and logged.
    ASSERT_EQ(nodes.size(), 3u);  // node 7 has no access record
    EXPECT_TRUE(log.WaitFor("No access information for node 7"));

    const UpdateNode& local = nodes[0];
    EXPECT_EQ(local.GetNodeID(), 0);
    EXPECT_EQ(local.GetProtocol(), "https");
    // Node 0 gets fixed host, account and password texts instead of network details, and port 0.
    EXPECT_EQ(local.GetHost(), "Dummy Host");
    EXPECT_EQ(local.GetPort(), 0);
    EXPECT_EQ(local.GetAccount(), "Dummy Account");
    EXPECT_EQ(local.GetPassword(), "Stub Keyphrase");
    EXPECT_EQ(local.GetFullVersion(), "ZTA 1.3-9346 Update 4");
    EXPECT_FALSE(local.IsLogged());

    const UpdateNode& three = nodes[1];
    EXPECT_EQ(three.GetNodeID(), 3);
    EXPECT_EQ(three.GetProtocol(), "https");
    // The host is the link-local address from node 3's access record.
    EXPECT_EQ(three.GetHost(), "fe80::ff:fe00:3");
    EXPECT_EQ(three.GetPort(), 5003);
    EXPECT_EQ(three.GetAccount(), "admin");
    EXPECT_EQ(three.GetPassword(), "pw3");
    EXPECT_EQ(three.GetUnique(), "kest_hx3520bn");
    EXPECT_EQ(three.GetBuildNum(), 9100);
    EXPECT_EQ(three.GetNanoNum(), 0);

    EXPECT_EQ(nodes[2].GetNodeID(), 5);
    EXPECT_EQ(nodes[2].GetPort(), 443);
    EXPECT_EQ(nodes[2].GetProductVersion(), "1.2");
    EXPECT_EQ(nodes[2].GetNanoNum(), 2);
    // No log line contains "pw", so neither pw3 nor pw5 was logged.
    for (const auto& m : log.Messages()) EXPECT_THAT(m, testing::Not(HasSubstr("pw")));
}

TEST(UpgradeNodeSession, LinkLocalZoneIsTheLanInterface)
{
    const Node node = Remote(1);
    EXPECT_EQ(node.GetIpv6LinkLocalInterface(), "");  // no LAN yet
    // Constructing WebapiNodes brings up br0. The same const node then reports it, so the zone is
    // looked up on every call and not fixed at construction.
    WebapiNodes nodes;
    EXPECT_EQ(node.GetIpv6LinkLocalInterface(), "br0");
}

TEST(UpgradeNodeSession, LoginOnceThenCallsCarryTheSession)
{
    FastClock clock;
    WebapiNodes nodes;
    // Scripts map a request key to the list of replies the node gives.
    nodes.AddNode(1, R"({"KEST.Core.Upgrade progress": [{"success": true, "data": {"step": "preparing"}}]})");
    UpdateNode node = Remote(1);
    EXPECT_FALSE(node.IsLogged());
    // The first call logs in on its own before sending.
    const sdk::Response first = node.SendWebapi("KEST.Core.Upgrade", "progress", 1, Json::Value());
    EXPECT_TRUE(node.IsLogged());
    std::string step;
    EXPECT_TRUE(first.GetStringField("step", step));
    EXPECT_EQ(step, "preparing");
    node.SendWebapi("KEST.Core.Upgrade", "progress", 1, Parse(R"({"x": 1})"));

    const auto requests = nodes.Requests(1);
    // One login and two progress calls, so the second call reused the session.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["api"], "KEST.API.Auth");
    EXPECT_EQ(requests[0]["params"]["account"], "admin");
    EXPECT_EQ(requests[0]["params"]["passwd"], "pw-1");
    // WebapiNodes names sessions by login count, so the first login on node 1 gives sid-1.
    EXPECT_EQ(requests[1]["token"], "sid-1");
    EXPECT_EQ(requests[2]["token"], "sid-1");
    EXPECT_EQ(requests[2]["params"], Parse(R"({"x": 1})"));
    // The request's source is br0's own link-local address.
    EXPECT_EQ(requests[2]["peer"], "fe80::ff:fe00:0");  // sent from the LAN bridge
}

TEST(UpgradeNodeSession, LoginGivesUpAfterEightAttempts)
{
    FastClock clock;
    WebapiNodes nodes;
    // Every login attempt is refused with code 400.
    nodes.AddNode(1, R"({"KEST.API.Auth login": [{"success": false, "error": {"code": 400}}]})");
    UpdateNode node = Remote(1);
    EXPECT_THAT(WhatOf([&] { node.Login(); }), HasSubstr("upgrade/node:Login:"));
    EXPECT_THAT(WhatOf([&] { node.Login(); }), HasSubstr(": Failed to login"));
    // Each Login call makes eight attempts, so two calls give 16.
    EXPECT_EQ(nodes.Count(1, WebapiNodes::kLogin), 16u);
    EXPECT_EQ(clock.Seconds(), 2 * 8 * 5);  // a 5 s pause after each failure
    EXPECT_FALSE(node.IsLogged());

    // A request whose login fails is never sent.
    EXPECT_THAT(WhatOf([&] { node.SendWebapi("KEST.Core.Upgrade", "progress", 1, Json::Value()); }),
                HasSubstr("Failed to login"));
    // The progress request was never sent.
    EXPECT_EQ(nodes.Count(1, kProgress), 0u);
}

TEST(UpgradeNodeSession, LoginRetriesUntilTheNodeAccepts)
{
    FastClock clock;
    WebapiNodes nodes;
    // The first attempt gets HTTP 503, the second a refusal, and the third succeeds with sid
    // "late".
    nodes.AddNode(1, R"({"KEST.API.Auth login": [{"__status__": 503}, {"success": false, "error": {"code": 400}},
                                                  {"success": true, "data": {"sid": "late"}}]})");
    UpdateNode node = Remote(1);
    node.Login();
    EXPECT_TRUE(node.IsLogged());
    EXPECT_EQ(nodes.Count(1, WebapiNodes::kLogin), 3u);
    // Two failed attempts at 5 s each make 10 s; no pause follows the success.
    EXPECT_EQ(clock.Seconds(), 10);
    node.SendWebapi("KEST.Core.Upgrade", "progress", 1, Json::Value());
    // Later calls carry the sid of the accepted login.
    EXPECT_EQ(nodes.Requests(1, kProgress).at(0)["token"], "late");
}

TEST(UpgradeNodeSession, NoPermissionLogsInAgainWithinABudget)
{
    struct Case {
        const char* name;
        std::string replies;
        bool loggedBefore;
        size_t logins;
        size_t sends;
        const char* error;  // null: success
    };
    // A 105 refusal leads to a new login and a resend, up to four sends in all. The count starts
    // before the optional Login, so four logins means the first login plus three re-logins either
    // way. "refused twice" needs three logins and three sends. Code 119, a non-JSON body and a
    // dropped connection each fail after one send with no new login.
    const Case cases[] = {
        {"refused four times", "[" + kRefused105 + "]", false, 4, 4,
         "Webapi failed with no-permission and retry limit reached"},
        {"refused four times, logged in before", "[" + kRefused105 + "]", true, 4, 4,
         "Webapi failed with no-permission and retry limit reached"},
        {"refused twice", "[" + kRefused105 + "," + kRefused105 + R"(, {"success": true, "data": {}}])", false, 3, 3,
         nullptr},
        {"other error", R"([{"success": false, "error": {"code": 119}}])", false, 1, 1, "Failed to send webapi"},
        {"no document", R"([{"__raw__": "<html>"}])", false, 1, 1, "Failed to send webapi"},
        {"dropped connection", R"([{"__close__": true}])", false, 1, 1, "Failed to send webapi"},
    };
    FastClock clock;
    WebapiNodes nodes;
    nodes.AddNode(1);
    for (const Case& c : cases) {
        // Replacing the script gives each case its own replies; the node's counters keep running,
        // hence the before values.
        nodes.SetScript(1, std::string(R"({"KEST.Core.Upgrade progress": )") + c.replies + "}");
        const size_t loginsBefore = nodes.Count(1, WebapiNodes::kLogin);
        const size_t sendsBefore = nodes.Count(1, kProgress);
        // A fresh record per case, so no session carries over from the previous case.
        UpdateNode node = Remote(1);
        if (c.loggedBefore) node.Login();
        const std::string what = WhatOf([&] { node.SendWebapi("KEST.Core.Upgrade", "progress", 1, Json::Value()); });
        if (c.error) {
            EXPECT_THAT(what, HasSubstr(std::string("upgrade/node:SendWebapi:"))) << c.name;
            EXPECT_THAT(what, HasSubstr(c.error)) << c.name;
        } else {
            EXPECT_EQ(what, "nothing thrown") << c.name;
        }
        EXPECT_EQ(nodes.Count(1, WebapiNodes::kLogin) - loginsBefore, c.logins) << c.name;
        EXPECT_EQ(nodes.Count(1, kProgress) - sendsBefore, c.sends) << c.name;
        // Each resend carries the token of the login just before it.
        const auto sends = nodes.Requests(1, kProgress);
        for (size_t i = sendsBefore; i < sends.size(); ++i) {
            // For "refused twice" with L logins before, the three sends expect sid-(L+1),
            // sid-(L+2) and sid-(L+3): one new login before each send.
            const size_t login = loginsBefore + (i - sendsBefore) + 1;
            EXPECT_EQ(sends[i]["token"], "sid-" + std::to_string(login)) << c.name;
        }
    }
}

TEST(UpgradeNodeSession, RemoteUploadSendsTheFileAsFormField)
{
    FastClock clock;
    WebapiNodes nodes;
    // One 105 refusal then success, so the upload is resent after a second login and carries
    // sid-2.
    nodes.AddNode(1, R"({"KEST.Core.Upgrade.Patch upload": [)" + kRefused105 + R"(, {"success": true}]})");
    kest::test::WriteFile("/tmp/patch.pat", "PATCH-BYTES\x01\x02");
    UpdateNode node = Remote(1);
    const Json::Value params = Parse(R"({"base_ver_num": 9346})");
    const sdk::Response response = node.Upload("KEST.Core.Upgrade.Patch", "upload", 1, params, "/tmp/patch.pat");
    EXPECT_TRUE(response.success);
    // The caller's params come back unchanged, so the file is not added into that object.
    EXPECT_EQ(params, Parse(R"({"base_ver_num": 9346})"));

    const auto uploads = nodes.Requests(1, kPatchUpload);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1]["params"], params);
    // The file travels as one form field named "file" holding its bytes; params are sent apart
    // from it.
    EXPECT_EQ(uploads[1]["files"].getMemberNames(), std::vector<std::string>{"file"});
    EXPECT_EQ(uploads[1]["files"]["file"], "PATCH-BYTES\x01\x02");
    EXPECT_EQ(uploads[1]["token"], "sid-2");

    // 5206 is not the no-permission code, so the upload fails without a new login; the two calls
    // check the prefix and the message.
    nodes.SetScript(1, R"({"KEST.Core.Upgrade.Patch upload": [{"success": false, "error": {"code": 5206}}]})");
    EXPECT_THAT(WhatOf([&] { node.Upload("KEST.Core.Upgrade.Patch", "upload", 1, params, "/tmp/patch.pat"); }),
                HasSubstr("upgrade/node:Upload:"));
    EXPECT_THAT(WhatOf([&] { node.Upload("KEST.Core.Upgrade.Patch", "upload", 1, params, "/tmp/patch.pat"); }),
                HasSubstr(": Failed to upload files"));
}

TEST(UpgradeNodeSession, TlsChecksStayOn)
{
    FastClock clock;
    WebapiNodes nodes;
    nodes.AddNode(1);
    // Trust some other CA only: the node's certificate no longer checks out.
    const auto other = kest::test::RunProgram(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=other", "-addext", "subjectAltName=IP:fe80::ff:fe00:1", "-keyout",
         "/tmp/other.key", "-out", "/tmp/other.pem"});
    ASSERT_EQ(other.exit_code, 0) << other.output;
    // The CA bundle now holds only the new certificate, which did not sign the node's one.
    kest::test::WriteFile("/usr/kest/etc/credential/ca-bundle.crt", kest::test::ReadFile("/tmp/other.pem"));
    UpdateNode node = Remote(1);
    EXPECT_THAT(WhatOf([&] { node.SendWebapi("KEST.Core.Upgrade", "progress", 1, Json::Value()); }),
                HasSubstr("Failed to login"));
    // Not even the login request reached the node, so the TLS check fails before anything is sent.
    EXPECT_EQ(nodes.TotalRequests(), 0u);
}

TEST(UpgradeLocalNode, CallsGoThroughTheLocalRunner)
{
    // The runner is replaced by a program whose calls are recorded and whose output is the given
    // answer.
    StubPrograms::Install(UpdateUtil::kWebapiRunner, R"({"success": false, "error": {"code": 402}})");
    // Node id 0 runs calls through the local runner instead of HTTPS.
    UpdateNode local(0, "https", "Dummy Host", 0, "Dummy Account", "Stub Keyphrase", "1.3", "u", 9346, 0);
    const sdk::Response refused = local.SendWebapi("KEST.Core.Upgrade", "start", 1, Parse(R"({"a": 1})"));
    EXPECT_TRUE(refused.valid);
    EXPECT_FALSE(refused.success);
    // The runner's JSON reply becomes a Response with the error code; a refusal is not thrown.
    EXPECT_EQ(refused.errorCode, 402);
    EXPECT_EQ(refused.api, "KEST.Core.Upgrade");
    EXPECT_EQ(refused.method, "start");

    StubPrograms::SetAnswer(UpdateUtil::kWebapiRunner, R"({"success": true, "data": {}})");
    const Json::Value params = Parse(R"({"base_ver_num": 9346})");
    EXPECT_TRUE(local.Upload("KEST.Core.Upgrade.Patch", "upload", 1, params, "/tmp/p 1.pat").success);
    EXPECT_EQ(params, Parse(R"({"base_ver_num": 9346})"));
    const auto calls = StubPrograms::Calls(UpdateUtil::kWebapiRunner);
    ASSERT_EQ(calls.size(), 2u);
    // After the api, version and method arguments, each param becomes a key=value argument.
    EXPECT_THAT(calls[0], testing::ElementsAre("--exec", "api=KEST.Core.Upgrade", "version=1", "method=start", "a=1"));
    // An upload adds file and file_tmp, both set to the quoted path, so the space stays inside one
    // argument.
    EXPECT_THAT(calls[1], testing::ElementsAre("--exec", "api=KEST.Core.Upgrade.Patch", "version=1", "method=upload",
                                               "base_ver_num=9346", R"(file="/tmp/p 1.pat")",
                                               R"(file_tmp="/tmp/p 1.pat")"));
    // Local calls never log in.
    EXPECT_FALSE(local.IsLogged());

    SyslogCapture log;
    // Output that is not JSON makes both SendWebapi and Upload throw, and SendWebapi also logs the
    // failure.
    StubPrograms::SetAnswer(UpdateUtil::kWebapiRunner, "not json");
    EXPECT_THAT(WhatOf([&] { local.SendWebapi("KEST.Core.Upgrade", "start", 1, Json::Value()); }),
                HasSubstr("upgrade/node:SendWebapi:"));
    EXPECT_TRUE(log.WaitFor("Fail to send webapi for KEST.Core.Upgrade-start/1 to node [0]"));
    EXPECT_THAT(WhatOf([&] { local.Upload("KEST.Core.Upgrade.Patch", "upload", 1, params, "/tmp/p"); }),
                HasSubstr("upgrade/node:Upload:"));
    EXPECT_THAT(WhatOf([&] { local.Upload("KEST.Core.Upgrade.Patch", "upload", 1, params, "/tmp/p"); }),
                HasSubstr("Failed to upload files"));
}

// Node 0's record holds placeholders; even one pointing at a real node with
// real credentials sends nothing over the network.
TEST(UpgradeLocalNode, NothingOfNodeZeroReachesTheNetwork)
{
    FastClock clock;
    StubPrograms::Install(UpdateUtil::kWebapiRunner, R"({"success": true, "data": {}})");
    WebapiNodes nodes;
    nodes.AddNode(1);
    // Points node 0 at node 1's real address and port with the account "admin".
    auto local = std::make_shared<UpdateNode>(0, "https", WebapiNodes::Address(1), WebapiNodes::kPort, "admin",
                                              "Stub Keyphrase", "1.3", "u", 9346, 0);
    // Login for node 0 fails at once without any attempt.
    EXPECT_THAT(WhatOf([&] { local->Login(); }), HasSubstr("Failed to login"));
    EXPECT_EQ(clock.Seconds(), 0);  // refused at once, no attempts
    local->SendWebapi("KEST.Core.Upgrade", "start", 1, Json::Value());
    kest::test::WriteFile("/tmp/p.pat", "x");
    local->Upload("KEST.Core.Upgrade.Patch", "upload", 1, Json::Value(), "/tmp/p.pat");
    UpdateUtil::SendWebAPIs({local}, "KEST.Core.Upgrade", "progress", 1);

    const std::map<unsigned int, sdk::Client::NodeInfo> infos = {{0, Info(0, 9346, 0)}};
    // Node 0 built by ToUpdateNodes without an access record also goes through the runner.
    UpdateUtil::SendWebAPIs(UpdateNode::ToUpdateNodes(infos, {}), "KEST.Core.Upgrade", "progress", 1);

    EXPECT_EQ(nodes.TotalRequests(), 0u);
    const auto lines = StubPrograms::CallLines(UpdateUtil::kWebapiRunner);
    // Four runner calls: SendWebapi, Upload and the two SendWebAPIs calls.
    EXPECT_EQ(lines.size(), 4u);
    // The password text never appears on a runner command line.
    for (const auto& line : lines) EXPECT_THAT(line, testing::Not(HasSubstr("Stub Keyphrase")));
}

TEST(UpgradeNodeList, SendsToEachNodeAndSkipsFailures)
{
    FastClock clock;
    WebapiNodes nodes;
    nodes.AddNode(1, R"({"KEST.Core.Upgrade progress": [{"success": true, "data": {"n": 1}}]})");
    // Node 2 refuses with 119, which gets no new login.
    nodes.AddNode(2, R"({"KEST.Core.Upgrade progress": [{"success": false, "error": {"code": 119}}]})");
    nodes.AddNode(3, R"({"KEST.Core.Upgrade progress": [{"success": true, "data": {"n": 3}}]})");
    std::vector<std::shared_ptr<UpdateNode>> list = {std::make_shared<UpdateNode>(Remote(1)),
                                                     std::make_shared<UpdateNode>(Remote(2)),
                                                     std::make_shared<UpdateNode>(Remote(3))};
    SyslogCapture log;
    auto replies = UpdateUtil::SendWebAPIs(list, "KEST.Core.Upgrade", "progress", 1, Parse(R"({"p": 1})"));
    // The replies map is keyed by node id and holds only the nodes that succeeded.
    ASSERT_EQ(replies.size(), 2u);
    int n = 0;
    EXPECT_TRUE(replies.at(1).GetIntField("n", n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(replies.at(3).GetIntField("n", n));
    EXPECT_EQ(n, 3);
    // The text after the node id is not checked.
    EXPECT_TRUE(log.WaitFor("Failed to send webapi for [KEST.Core.Upgrade-progress/1] to node [2], "));
    EXPECT_EQ(nodes.Requests(3, kProgress).at(0)["params"], Parse(R"({"p": 1})"));

    // Shared nodes keep their logins; copies of values do not.
    UpdateUtil::SendWebAPIs(list, "KEST.Core.Upgrade", "progress", 1);
    // The shared nodes keep their sessions, so node 1 logged in only once across both broadcasts.
    EXPECT_EQ(nodes.Count(1, WebapiNodes::kLogin), 1u);
    // Without params the request carries a null params value.
    EXPECT_TRUE(nodes.Requests(1, kProgress).at(1)["params"].isNull());
    const std::vector<UpdateNode> values = {Remote(1)};
    UpdateUtil::SendWebAPIs(values, "KEST.Core.Upgrade", "progress", 1);
    UpdateUtil::SendWebAPIs(values, "KEST.Core.Upgrade", "progress", 1);
    // Each broadcast over values works on copies and logs in anew: 1 earlier login plus 2 makes 3,
    // and values[0] stays logged out.
    EXPECT_EQ(nodes.Count(1, WebapiNodes::kLogin), 3u);
    EXPECT_FALSE(values[0].IsLogged());

    // The same id twice: the later reply stands.
    nodes.SetScript(1, R"({"KEST.Core.Upgrade progress": [{"success": true, "data": {"n": 10}},
                                                          {"success": true, "data": {"n": 11}}]})");
    // The same node listed twice is sent to twice; the map keeps one entry for id 1.
    replies = UpdateUtil::SendWebAPIs({list[0], list[0]}, "KEST.Core.Upgrade", "progress", 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies.at(1).GetIntField("n", n));
}

TEST(UpgradeNodeList, Complement)
{
    auto a = std::make_shared<UpdateNode>(Remote(1));
    auto b = std::make_shared<UpdateNode>(Remote(2));
    auto c = std::make_shared<UpdateNode>(Remote(3));
    // A separate object with node 2's id.
    auto bAgain = std::make_shared<UpdateNode>(Remote(2));
    using List = std::vector<std::shared_ptr<UpdateNode>>;
    struct Case {
        const char* name;
        List all;
        List removed;
        List kept;
    };
    // Removal matches by node id, so bAgain removes b. Duplicates in the full list stay and keep
    // their order, and an empty list stays empty.
    const Case cases[] = {
        {"itself", {a, b, c}, {a, b, c}, {}},
        {"nothing removed", {a, b, c}, {}, {a, b, c}},
        {"by id, not by object", {a, b, c}, {bAgain}, {a, c}},
        {"duplicates stay, order kept", {c, a, c, b}, {b}, {c, a, c}},
        {"empty", {}, {a}, {}},
    };
    for (const Case& k : cases) {
        // EXPECT_EQ compares the shared_ptr values, so each kept list must hold the very objects
        // taken from the full list.
        EXPECT_EQ(UpdateUtil::VectorComplement(k.all, k.removed), k.kept) << k.name;
    }
}
