#pragma once
// Credential library: WebAPI calls to the web server of another node over
// HTTPS, in batches, plus logins and logouts.
//
// Wire form (this library's own choice; the peer's WebAPI server speaks it):
// - POST https://HOST:PORT/webapi/entry.cgi; an IPv6 host goes in brackets,
//   its zone ("fe80::1%eth0") written "%25eth0".
// - Form fields "api", "version" (decimal), "method" and "params" (the
//   parameters as compact JSON text). application/x-www-form-urlencoded, or
//   multipart/form-data when files are attached (one file part per file,
//   named by its field name).
// - The access token of a login travels in the header "X-Kest-Access-Token",
//   never in the URL.
// - The reply body is the WebAPI reply document (JSON).
// - Logins: api "KEST.API.Auth" version 6, method "login" with params
//   {"account", "passwd", "otp_code"}, method "pin_login" with {"pin_code"},
//   method "logout" with {"sid"}; a successful login answers
//   {"success": true, "data": {"sid": TOKEN}}.
//
// TLS: the peer's certificate and host name are always checked. The trusted
// CAs are those of the file kCAFilePath when it exists, else libcurl's
// default store. Only the protocol word "https" is accepted.
//
// Timeouts are in seconds, 0 for none.

#include <json/json.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct _tag_kest_cred_;
struct _tag_kest_cred_sess_;

namespace KEST {

// One call of a batch.
class CredRequest {
public:
    // Attaches a local file as the multipart form field fieldName. false when
    // an argument is null or empty, or the file is not a readable regular file.
    bool SetUploadFile(const char* fieldName, const char* filePath);

private:
    friend class CredRequestMgr;
    struct Upload {
        std::string field;
        std::string path;
    };
    std::string url_;
    std::string token_;
    std::string api_;
    int version_ = 0;
    std::string method_;
    std::string params_;
    long timeout_ = 0;
    long connectTimeout_ = 0;
    std::vector<Upload> uploads_;
    std::string body_;
    long httpCode_ = 0;
    int result_ = -1;  // CURLcode once run; -1 before
    bool done_ = false;
};

// A batch of calls run in one go. Each object is used by one thread; several
// batches may run at once on different threads.
class CredRequestMgr {
public:
    CredRequestMgr();
    ~CredRequestMgr();
    CredRequestMgr(const CredRequestMgr&) = delete;
    CredRequestMgr& operator=(const CredRequestMgr&) = delete;

    // Adds a call; its id, or -1 when an argument is refused (protocol other
    // than "https", empty host or one with characters no host has, port
    // outside 1..65535, empty api or method, a token with control
    // characters). timeout: whole call; connectTimeout: connection set-up.
    int AddCredRequest(const std::string& protocol, const std::string& host, int port, const std::string& token,
                       const std::string& api, int version, const std::string& method, const Json::Value& params,
                       long timeout, long connectTimeout);
    // The call of that id; null for an unknown id.
    CredRequest* GetRequest(int id);
    // Performs every call. false when any call got no reply with an HTTP
    // success status (or the batch could not run); GetError then tells the
    // last such failure.
    bool Run();
    // The reply body of a call after Run; empty when it got no reply or the
    // HTTP status was not a success (an empty text is no JSON document).
    std::string GetResponse(int id);
    // Last error: a libcurl code, an HTTP status >= 300, or
    // kErrorBadArgument for a refused call.
    int GetError() const { return error_; }

    static constexpr int kErrorBadArgument = 43;
    static constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;

private:
    std::vector<std::unique_ptr<CredRequest>> requests_;
    int error_ = 0;
};

class CredRequestUtil {
public:
    static constexpr const char* kCAFilePath = "/usr/kest/etc/credential/ca-bundle.crt";

    // Process-wide set-up of the transport; flags as curl_global_init's
    // (3: everything, 2: without TLS set-up). true when ready.
    static bool Init(long flags);
    static void CleanUp();

    // Logs in with the credential's account and password and the one-time
    // password otp. true when a reply document came back (then reply holds
    // it, successful or not); on success the session receives the token.
    static bool LoginWithOTP(_tag_kest_cred_* cred, const std::string& otp, _tag_kest_cred_sess_* sess,
                             Json::Value& reply, long timeout);
    // Logs the default account in with a PIN code. true only for a
    // successful login (the session then holds the token); reply holds what
    // came back, if anything.
    static bool LoginWithPinCode(const std::string& protocol, const std::string& host, int port,
                                 const std::string& pinCode, _tag_kest_cred_sess_* sess, Json::Value& reply,
                                 long timeout);
    // Ends the login sid. true when the peer confirmed it.
    static bool Logout(_tag_kest_cred_* cred, const std::string& sid, long timeout);
};

}  // namespace KEST

// C routines of the credential and login-handle objects. The setters and the
// token reader return 0 on success and -1 on failure.
extern "C" {
_tag_kest_cred_* KESTCredAlloc();
void KESTCredFree(_tag_kest_cred_* cred);
int KESTCredItemSetProtocol(_tag_kest_cred_* cred, const char* protocol);
int KESTCredItemSetHost(_tag_kest_cred_* cred, const char* host);
int KESTCredItemSetPort(_tag_kest_cred_* cred, int port);
int KESTCredItemSetRemoteAccount(_tag_kest_cred_* cred, const char* account);
int KESTCredItemSetRemotePasswd(_tag_kest_cred_* cred, const char* password);

_tag_kest_cred_sess_* KESTCredSessAlloc();
void KESTCredSessFree(_tag_kest_cred_sess_* sess);
// Copies the access token with its terminating zero; -1 when there is none or
// it does not fit in size bytes.
int KESTCredSessItemGetAccessToken(_tag_kest_cred_sess_* sess, char* buffer, std::size_t size);
}
