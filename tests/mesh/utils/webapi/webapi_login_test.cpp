// Logins to another node's WebAPI server, against a real HTTPS server on
// loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "https_peer.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Utils;
using webapi_test::HttpsPeer;

// Each test starts an HTTPS peer on loopback with scripted replies, then reads what it received
// through the peer's request log.
TEST(MeshWebapiLogin, PasswordLoginGivesToken)
{
    HttpsPeer peer(R"({"KEST.API.Auth login": [{"success": true, "data": {"sid": "sid-42"}}]})");
    kest::test::SyslogCapture log;
    std::string token = "old";
    EXPECT_EQ(Utils::Login("https", "127.0.0.1", peer.port(), "admin", "s3cret", token, 5, "lo"), 0);
    EXPECT_EQ(token, "sid-42");
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["account"], "admin");
    EXPECT_EQ(requests[0]["params"]["passwd"], "s3cret");
    // A password login sends an empty otp_code.
    EXPECT_EQ(requests[0]["params"]["otp_code"], "");
    // The marker makes sure all messages from the login have been captured before checking that
    // the password never appears in them.
    syslog(LOG_ERR, "end-marker");
    ASSERT_TRUE(log.WaitFor("end-marker"));
    for (const auto& m : log.Messages()) EXPECT_THAT(m, testing::Not(testing::HasSubstr("s3cret")));
}

TEST(MeshWebapiLogin, RefusedLoginsNameTheirReason)
{
    struct Case {
        const char* reply;
        const char* line;
    };
    // Codes 400 to 404 have their own names; 405 and a missing code both fall back to the
    // ERR_LOGIN_AUTH_INVALID name. A success without a sid fails on the token, and a reply made of
    // only __status__ fails the call itself.
    const Case cases[] = {
        {R"({"success": false, "error": {"code": 400}})", "Fail to login: [400][ERR::ERR_LOGIN_AUTH_INVALID]"},
        {R"({"success": false, "error": {"code": 401}})", "Fail to login: [401][ERR::ERR_LOGIN_AUTH_DISABLED]"},
        {R"({"success": false, "error": {"code": 402}})", "Fail to login: [402][ERR::ERR_LOGIN_AUTH_PRIVILEGE]"},
        {R"({"success": false, "error": {"code": 403}})",
         "Fail to login: [403][ERR::ERR_LOGIN_AUTH_REQUIRED_OTP]"},
        {R"({"success": false, "error": {"code": 404}})", "Fail to login: [404][ERR::ERR_LOGIN_AUTH_INVALID_OTP]"},
        {R"({"success": false, "error": {"code": 405}})", "Fail to login: [405][ERR::ERR_LOGIN_AUTH_INVALID]"},
        {R"({"success": false})", "Fail to login: [0][ERR::ERR_LOGIN_AUTH_INVALID]"},
        {R"({"success": true, "data": {}})", "Fail to get access token"},
        {R"({"__status__": 502})", "Fail to execute login"},
    };
    for (const Case& c : cases) {
        // A fresh peer per case, so each login is served exactly one scripted reply.
        HttpsPeer peer(std::string(R"({"KEST.API.Auth login": [)") + c.reply + "]}");
        kest::test::SyslogCapture log;
        std::string token = "old";
        EXPECT_EQ(Utils::Login("https", "127.0.0.1", peer.port(), "admin", "pw", token, 5, "lo"), -1) << c.reply;
        // A failed login leaves the caller's token unchanged.
        EXPECT_EQ(token, "old");
        EXPECT_TRUE(log.WaitFor(c.line)) << c.reply;
    }
}

TEST(MeshWebapiLogin, BadArgumentsStopBeforeAnyCall)
{
    HttpsPeer peer("{}");
    struct Case {
        const char* name;
        std::string protocol, ifname;
        int port;
        const char* line;
    };
    // An empty interface name fails at the zone-index step and port 0 fails when the credential is
    // set. Login and Logout fail the same way for both.
    const Case cases[] = {
        {"empty interface", "https", "", peer.port(), "Fail to check/add IPv6 link local zone index"},
        {"bad port", "https", "lo", 0, "Fail to set Cred"},
    };
    for (const Case& c : cases) {
        kest::test::SyslogCapture log;
        std::string token = "old";
        EXPECT_EQ(Utils::Login(c.protocol, "127.0.0.1", c.port, "admin", "pw", token, 5, c.ifname), -1) << c.name;
        EXPECT_TRUE(log.WaitFor(c.line)) << c.name;
        EXPECT_EQ(Utils::Logout(c.protocol, "127.0.0.1", c.port, "admin", "sid", 5, c.ifname), -1) << c.name;
        EXPECT_TRUE(log.WaitFor(c.line)) << c.name;
    }
    // A plain-text protocol is refused by the credential library.
    std::string token;
    EXPECT_EQ(Utils::Login("http", "127.0.0.1", peer.port(), "admin", "pw", token, 5, "lo"), -1);
    bool limit = true;
    // The empty interface fails this call as well, and limit is cleared rather than left set. No
    // request reaches the peer in any of these calls.
    EXPECT_EQ(Utils::DefaultLoginWithPinCode("https", "127.0.0.1", peer.port(), "1234", token, limit, 5, ""), -1);
    EXPECT_FALSE(limit);
    EXPECT_TRUE(peer.Requests().empty());
}

TEST(MeshWebapiLogin, LogoutEndsTheGivenLogin)
{
    // The scripted logout replies are served in order: the first succeeds and the second fails
    // with code 119.
    HttpsPeer peer(R"({"KEST.API.Auth logout": [{"success": true}, {"success": false, "error": {"code": 119}}]})");
    kest::test::SyslogCapture log;
    EXPECT_EQ(Utils::Logout("https", "127.0.0.1", peer.port(), "admin", "sid-42", 5, "lo"), 0);
    EXPECT_EQ(Utils::Logout("https", "127.0.0.1", peer.port(), "admin", "sid-42", 5, "lo"), -1);
    EXPECT_TRUE(log.WaitFor("Fail to execute logout"));
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["params"]["sid"], "sid-42");
    // The session id is sent both as the sid parameter and as the request token.
    EXPECT_EQ(requests[0]["token"], "sid-42");
}

TEST(MeshWebapiLogin, PinCodeLoginAndRetryLimit)
{
    {
        HttpsPeer peer(R"({"KEST.API.Auth pin_login": [{"success": true, "data": {"sid": "pin-sid"}}]})");
        std::string token;
        bool limit = true;
        EXPECT_EQ(Utils::DefaultLoginWithPinCode("https", "127.0.0.1", peer.port(), "1234", token, limit, 5, "lo"), 0);
        EXPECT_EQ(token, "pin-sid");
        EXPECT_FALSE(limit);
        ASSERT_EQ(peer.Requests().size(), 1u);
        EXPECT_EQ(peer.Requests()[0]["params"]["pin_code"], "1234");
    }
    struct Case {
        const char* reply;
        bool limit;
    };
    // limit is set only for an integer retry_count of 0. A positive count, a missing count, a
    // string "0" or a failed call leave it false.
    const Case cases[] = {
        {R"({"success": false, "retry_count": 0})", true},
        {R"({"success": false, "retry_count": 2})", false},
        {R"({"success": false})", false},
        {R"({"success": false, "retry_count": "0"})", false},
        {R"({"__status__": 500})", false},
    };
    for (const Case& c : cases) {
        HttpsPeer peer(std::string(R"({"KEST.API.Auth pin_login": [)") + c.reply + "]}");
        kest::test::SyslogCapture log;
        std::string token = "old";
        // limit starts at the opposite of the expected value so the test can see that the call
        // wrote it.
        bool limit = !c.limit;
        EXPECT_EQ(Utils::DefaultLoginWithPinCode("https", "127.0.0.1", peer.port(), "1234", token, limit, 5, "lo"),
                  -1)
            << c.reply;
        EXPECT_EQ(limit, c.limit) << c.reply;
        EXPECT_EQ(token, "old");
        EXPECT_TRUE(log.WaitFor("Fail to login default account with Pin Code")) << c.reply;
        if (c.limit) {
            EXPECT_TRUE(log.WaitFor("Pin Code Login retry limit reached"));
        }
    }
}
