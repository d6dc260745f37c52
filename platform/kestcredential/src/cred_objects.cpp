// Credential and login-handle objects, and the login calls built on a batch
// of one.
#include <string.h>

#include <new>
#include <string>

#include "kestcredential/cred_request.hpp"

// Connection and account data for one peer; the password is wiped when replaced and on free, while
// the other fields are plain copies.
struct _tag_kest_cred_ {
    std::string protocol;
    std::string host;
    int port = 0;
    std::string account;
    std::string password;
};

// Holds the access token taken from a successful login; empty until then.
struct _tag_kest_cred_sess_ {
    std::string token;
};

namespace {

// explicit_bzero zeroes the bytes in a way the compiler may not drop as a dead store, before the
// string is cleared.
void Wipe(std::string& secret)
{
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// A null value leaves the field unchanged and returns -1.
int SetText(std::string& field, const char* value)
{
    if (value == nullptr) return -1;
    field = value;
    return 0;
}

bool ReadJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    // failIfExtra makes any text after the first JSON value fail the parse, so a reply must be
    // exactly one document.
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    // out is assigned only on success, so a failed parse leaves the caller's value untouched.
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
    out = std::move(parsed);
    return true;
}

// One call of the login API; true when a JSON reply came back.
bool CallAuth(const std::string& protocol, const std::string& host, int port, const std::string& token,
              const std::string& method, const Json::Value& params, long timeout, Json::Value& reply)
{
    KEST::CredRequestMgr mgr;
    // A batch of one call with no connection timeout (0); the login API name and version 6 are
    // fixed here.
    const int id = mgr.AddCredRequest(protocol, host, port, token, "KEST.API.Auth", 6, method, params, timeout, 0);
    if (id < 0) return false;
    // Run's result is not checked: a failed or non-2xx call leaves GetResponse empty, and an empty
    // text fails the JSON parse, which is the failure signal.
    mgr.Run();
    std::string text = mgr.GetResponse(id);
    const bool ok = ReadJson(text, reply);
    // The reply text may carry a session token, so this copy is wiped.
    Wipe(text);
    return ok;
}

bool Succeeded(const Json::Value& reply)
{
    // Only a boolean true counts; a string "true" or the number 1 does not.
    return reply.isObject() && reply.isMember("success") && reply["success"].isBool() && reply["success"].asBool();
}

// Takes the token of a successful login reply into the session.
bool TakeToken(const Json::Value& reply, _tag_kest_cred_sess_* sess)
{
    // The session keeps its previous token unless the reply is a successful login with a non-empty
    // string sid.
    if (!Succeeded(reply) || !reply.isMember("data") || !reply["data"].isObject()) return false;
    const Json::Value& sid = reply["data"]["sid"];
    if (!sid.isString() || sid.asString().empty()) return false;
    sess->token = sid.asString();
    return true;
}

}  // namespace

extern "C" {

// nothrow new: null on allocation failure; all fields start empty and the port is 0.
_tag_kest_cred_* KESTCredAlloc() { return new (std::nothrow) _tag_kest_cred_(); }

void KESTCredFree(_tag_kest_cred_* cred)
{
    if (cred == nullptr) return;
    Wipe(cred->password);
    delete cred;
}

int KESTCredItemSetProtocol(_tag_kest_cred_* cred, const char* protocol)
{
    return cred == nullptr ? -1 : SetText(cred->protocol, protocol);
}

int KESTCredItemSetHost(_tag_kest_cred_* cred, const char* host)
{
    return cred == nullptr ? -1 : SetText(cred->host, host);
}

int KESTCredItemSetPort(_tag_kest_cred_* cred, int port)
{
    // The range is checked here and again by AddCredRequest.
    if (cred == nullptr || port < 1 || port > 65535) return -1;
    cred->port = port;
    return 0;
}

int KESTCredItemSetRemoteAccount(_tag_kest_cred_* cred, const char* account)
{
    return cred == nullptr ? -1 : SetText(cred->account, account);
}

int KESTCredItemSetRemotePasswd(_tag_kest_cred_* cred, const char* password)
{
    if (cred == nullptr) return -1;
    // The old password bytes are wiped before the new value is copied; with a null password the
    // field stays empty and -1 is returned.
    Wipe(cred->password);
    return SetText(cred->password, password);
}

_tag_kest_cred_sess_* KESTCredSessAlloc() { return new (std::nothrow) _tag_kest_cred_sess_(); }

void KESTCredSessFree(_tag_kest_cred_sess_* sess)
{
    if (sess == nullptr) return;
    Wipe(sess->token);
    delete sess;
}

int KESTCredSessItemGetAccessToken(_tag_kest_cred_sess_* sess, char* buffer, std::size_t size)
{
    // A 32-character token needs size 33; with no token the buffer is left unwritten.
    if (sess == nullptr || buffer == nullptr || sess->token.empty() || sess->token.size() + 1 > size) return -1;
    memcpy(buffer, sess->token.c_str(), sess->token.size() + 1);
    return 0;
}

}  // extern "C"

namespace KEST {

bool CredRequestUtil::LoginWithOTP(_tag_kest_cred_* cred, const std::string& otp, _tag_kest_cred_sess_* sess,
                                   Json::Value& reply, long timeout)
{
    if (cred == nullptr || sess == nullptr) return false;
    Json::Value params(Json::objectValue);
    params["account"] = cred->account;
    params["passwd"] = cred->password;
    params["otp_code"] = otp;
    Json::Value answer;
    // The token argument is empty, so no access-token header goes with a login.
    const bool ok = CallAuth(cred->protocol, cred->host, cred->port, "", "login", params, timeout, answer);
    // Blanks the password in the local JSON copy once the call is done.
    params["passwd"] = "";
    if (!ok) return false;
    // TakeToken's result is ignored: true here means only that a JSON reply arrived, and the
    // caller inspects reply for success.
    TakeToken(answer, sess);
    reply = answer;
    return true;
}

bool CredRequestUtil::LoginWithPinCode(const std::string& protocol, const std::string& host, int port,
                                       const std::string& pinCode, _tag_kest_cred_sess_* sess, Json::Value& reply,
                                       long timeout)
{
    if (sess == nullptr) return false;
    Json::Value params(Json::objectValue);
    params["pin_code"] = pinCode;
    Json::Value answer;
    if (!CallAuth(protocol, host, port, "", "pin_login", params, timeout, answer)) return false;
    reply = answer;
    // Unlike LoginWithOTP, the result is whether a token was taken; reply is set whenever any JSON
    // came back.
    return TakeToken(answer, sess);
}

bool CredRequestUtil::Logout(_tag_kest_cred_* cred, const std::string& sid, long timeout)
{
    if (cred == nullptr) return false;
    Json::Value params(Json::objectValue);
    params["sid"] = sid;
    Json::Value answer;
    // The sid goes both in the access-token header and in params; success needs a JSON reply whose
    // success member is boolean true.
    return CallAuth(cred->protocol, cred->host, cred->port, sid, "logout", params, timeout, answer) &&
           Succeeded(answer);
}

}  // namespace KEST
