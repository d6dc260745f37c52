/*
 * Calls the local web API and remote login services and checks their JSON replies. ExecWebAPI runs
 * a local request as admin and validates the reply's shape through CheckWebAPIForm.
 * GetLocalSystemUtilization builds on it through ExecSystemUtilizationWebAPI to turn CPU and
 * memory figures into a SystemUtilization. Login, Logout and DefaultLoginWithPinCode first add the
 * interface to the host as an IPv6 zone index, fill a credential or session object and run the
 * request. They free every object they allocated on each path after allocation. Access tokens pass
 * through a stack buffer that is zeroed right after the copy.
 */
#include <string.h>
#include <syslog.h>

#include "kest/src_path.hpp"
#include "kestcredential/cred_request.hpp"
#include "kestmesh/utils/json_text.hpp"
#include "kestmesh/utils/utils.hpp"
#include "webapi/api_runner.hpp"

namespace KEST::MESH::SDK {

namespace {

constexpr const char* kUtilizationAPI = "KEST.Core.System.Utilization";
// The largest access token accepted from a session, counting its terminating '\0'.
constexpr size_t kTokenBufferSize = 1024;

// Both helpers return false for a non-object value, so they can be applied to a missing or null
// member without checking it first.
bool IsBoolMember(const Json::Value& value, const char* key)
{
    return value.isObject() && value.isMember(key) && value[key].isBool();
}

bool IsIntMember(const Json::Value& value, const char* key)
{
    return value.isObject() && value.isMember(key) && value[key].isIntegral();
}

// reply["error"]["code"] as an integer; 0 when absent or not an integer.
int ErrorCode(const Json::Value& reply)
{
    // Integral codes outside the int range also give 0, because isIntegral accepts them but isInt
    // does not.
    if (!reply.isObject() || !reply.isMember("error") || !IsIntMember(reply["error"], "code")) return 0;
    const Json::Value& code = reply["error"]["code"];
    return code.isInt() ? code.asInt() : 0;
}

// An integral JSON number as unsigned 64-bit, wrapping negative values
// (asLargestInt alone throws for values above the signed range).
uint64_t AsWrappedU64(const Json::Value& v)
{
    // Example: -1 becomes 18446744073709551615, while any value that fits in 64 unsigned bits is
    // kept as it is.
    return v.isUInt64() ? v.asUInt64() : static_cast<uint64_t>(v.asInt64());
}

// Codes 401 to 404 have their own names. Every other code, 0 included, is reported as
// ERR_LOGIN_AUTH_INVALID.
const char* LoginErrorName(int code)
{
    switch (code) {
    case 401: return "ERR::ERR_LOGIN_AUTH_DISABLED";
    case 402: return "ERR::ERR_LOGIN_AUTH_PRIVILEGE";
    case 403: return "ERR::ERR_LOGIN_AUTH_REQUIRED_OTP";
    case 404: return "ERR::ERR_LOGIN_AUTH_INVALID_OTP";
    default: return "ERR::ERR_LOGIN_AUTH_INVALID";
    }
}

bool ReadToken(_tag_kest_cred_sess_* sess, std::string& token)
{
    char buffer[kTokenBufferSize] = {};
    // The token is copied out and the buffer is zeroed straight away, so the token remains only in
    // token. On failure token is left unchanged.
    if (KESTCredSessItemGetAccessToken(sess, buffer, sizeof(buffer)) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get access token", KEST_SRC, __LINE__);
        return false;
    }
    token = buffer;
    explicit_bzero(buffer, sizeof(buffer));
    return true;
}

}  // namespace

int Utils::CheckWebAPIForm(Json::Value& reply)
{
    // A reply is well formed when success is a bool and, if it is false, an error member is
    // present. {"success":false} without error is rejected.
    if (IsBoolMember(reply, "success") && (reply["success"].asBool() || reply.isMember("error"))) return 0;
    syslog(LOG_ERR, "%s:%d Ill-formed Webapi response", KEST_SRC, __LINE__);
    return -1;
}

int Utils::CheckWebAPISucc(Json::Value& reply)
{
    if (CheckWebAPIForm(reply) != 0) {
        syslog(LOG_ERR, "%s:%d Ill-formed response", KEST_SRC, __LINE__);
        return -1;
    }
    // Returns 1 for success, 0 for a well-formed failure and -1 for a malformed reply.
    return reply["success"].asBool() ? 1 : 0;
}

int Utils::ExecWebAPI(Json::Value& reply, bool& ok, const std::string& api, int version, const std::string& method,
                      const Json::Value& params)
{
    // The reply is validated only after the call. -1 means a malformed reply, while a well-formed
    // failure returns 0 with ok set to false, so callers must test both.
    KEST::APIRunner::Exec(reply, api, version, method, params, "admin");
    if (CheckWebAPIForm(reply) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get Webapi response api=[%s] method=[%s] version= [%d] param=[%s], result:[%s]",
               KEST_SRC, __LINE__, api.c_str(), method.c_str(), version, JsonText::ToString(params).c_str(),
               JsonText::ToString(reply).c_str());
        return -1;
    }
    if (!reply["success"].asBool()) {
        syslog(LOG_ERR, "%s:%d Fail to execute [%s][%s][%s]: [%d]", KEST_SRC, __LINE__, api.c_str(), method.c_str(),
               JsonText::ToString(params).c_str(), ErrorCode(reply));
        ok = false;
        return 0;
    }
    ok = true;
    return 0;
}

int Utils::ExecSystemUtilizationWebAPI(Json::Value& data)
{
    Json::Value params(Json::objectValue);
    // Builds params as {"resource":["cpu","memory"]}.
    params["resource"].append("cpu");
    params["resource"].append("memory");
    Json::Value reply;
    bool ok = false;
    if (ExecWebAPI(reply, ok, kUtilizationAPI, 1, "get", params) == -1 || !ok) {
        syslog(LOG_ERR, "%s:%d Fail to execute [%s][%s]", KEST_SRC, __LINE__, kUtilizationAPI, "get");
        return -1;
    }
    // A successful reply without data yields a null value, which GetLocalSystemUtilization then
    // rejects as ill-formed.
    data = reply.isMember("data") ? reply["data"] : Json::Value();
    return 0;
}

int Utils::GetLocalSystemUtilization(SystemUtilization& out)
{
    Json::Value data;
    if (ExecSystemUtilizationWebAPI(data) == -1) {
        syslog(LOG_ERR, "%s:%d Fail to get local system utilization", KEST_SRC, __LINE__);
        return -1;
    }
    auto member = [&](const char* key) {
        return data.isObject() && data.isMember(key) ? data[key] : Json::Value();
    };
    const Json::Value cpu = member("cpu");
    // cpu needs user_load, system_load and other_load as integers, and memory needs all five
    // memory keys. The first missing or non-integral key fails the whole call, with out untouched.
    bool cpuOk = data.isObject() && data.isMember("cpu");
    for (const char* key : {"user_load", "system_load", "other_load"}) {
        cpuOk = cpuOk && IsIntMember(cpu, key);
    }
    if (!cpuOk) {
        syslog(LOG_ERR, "%s:%d Ill-formed CPU response from %s webapi: [%s]", KEST_SRC, __LINE__, kUtilizationAPI,
               JsonText::ToString(cpu).c_str());
        return -1;
    }
    const Json::Value memory = member("memory");
    bool memoryOk = data.isObject() && data.isMember("memory");
    for (const char* key : {"total_real", "buffer", "cached", "avail_real", "memory_size"}) {
        memoryOk = memoryOk && IsIntMember(memory, key);
    }
    if (!memoryOk) {
        syslog(LOG_ERR, "%s:%d Ill-formed memory response from %s webapi: [%s]", KEST_SRC, __LINE__,
               kUtilizationAPI, JsonText::ToString(memory).c_str());
        return -1;
    }
    // Loads are 32-bit figures; memory figures unsigned 64-bit, wrapping.
    auto load = [&](const char* key) { return static_cast<int32_t>(AsWrappedU64(cpu[key])); };
    auto kib = [&](const char* key) { return AsWrappedU64(memory[key]); };
    // Adding in uint32_t keeps any overflow defined. For example, loads of 12, 5 and 3 give a
    // cpu_load of 20.
    out.cpu_load = static_cast<int32_t>(static_cast<uint32_t>(load("user_load")) +
                                        static_cast<uint32_t>(load("system_load")) +
                                        static_cast<uint32_t>(load("other_load")));
    // Worked figures: total_real 8000, buffer 100, avail_real 5000, cached 900 and memory_size
    // 8192 give memory_used 2000 * 1024 = 2048000. They also give memory_size 8388608 and
    // memory_reserved 192 * 1024 = 196608.
    out.memory_used = (kib("total_real") - kib("buffer") - kib("avail_real") - kib("cached")) * 1024u;
    out.memory_size = kib("memory_size") * 1024u;
    out.memory_reserved = (kib("memory_size") - kib("total_real")) * 1024u;
    return 0;
}

int Utils::Login(const std::string& protocol, const std::string& host, int port, const std::string& account,
                 const std::string& password, std::string& token, long timeout, const std::string& ifname)
{
    std::string zonedHost;
    // With an empty ifname the zone index step fails before anything is allocated.
    if (AddIPv6LinkLocalZoneIndex(host, zonedHost, ifname) == -1) {
        syslog(LOG_ERR, "%s:%d Fail to check/add IPv6 link local zone index", KEST_SRC, __LINE__);
        return -1;
    }
    _tag_kest_cred_* cred = KESTCredAlloc();
    if (cred == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate memory for credential", KEST_SRC, __LINE__);
        return -1;
    }
    _tag_kest_cred_sess_* sess = KESTCredSessAlloc();
    if (sess == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate memory for session", KEST_SRC, __LINE__);
        KESTCredFree(cred);
        return -1;
    }
    int result = -1;
    Json::Value reply;
    // The setters run in order and stop at the first failure. The OTP passed to the login is
    // empty.
    if (KESTCredItemSetProtocol(cred, protocol.c_str()) != 0 || KESTCredItemSetHost(cred, zonedHost.c_str()) != 0 ||
        KESTCredItemSetPort(cred, port) != 0 || KESTCredItemSetRemotePasswd(cred, password.c_str()) != 0 ||
        KESTCredItemSetRemoteAccount(cred, account.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to set Cred", KEST_SRC, __LINE__);
    } else if (!KEST::CredRequestUtil::LoginWithOTP(cred, "", sess, reply, timeout)) {
        syslog(LOG_ERR, "%s:%d Fail to execute login", KEST_SRC, __LINE__);
    } else if (IsBoolMember(reply, "success") && reply["success"].asBool()) {
        if (ReadToken(sess, token)) result = 0;
    } else {
        const int code = ErrorCode(reply);
        syslog(LOG_ERR, "%s:%d Fail to login: [%d][%s]", KEST_SRC, __LINE__, code, LoginErrorName(code));
    }
    KESTCredFree(cred);
    KESTCredSessFree(sess);
    return result;
}

int Utils::Logout(const std::string& protocol, const std::string& host, int port, const std::string& account,
                  const std::string& sid, long timeout, const std::string& ifname)
{
    std::string zonedHost;
    if (AddIPv6LinkLocalZoneIndex(host, zonedHost, ifname) == -1) {
        syslog(LOG_ERR, "%s:%d Fail to check/add IPv6 link local zone index", KEST_SRC, __LINE__);
        return -1;
    }
    _tag_kest_cred_* cred = KESTCredAlloc();
    if (cred == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate memory for credential", KEST_SRC, __LINE__);
        return -1;
    }
    int result = -1;
    // No password is set for logout; the session is identified by sid instead.
    if (KESTCredItemSetProtocol(cred, protocol.c_str()) != 0 || KESTCredItemSetHost(cred, zonedHost.c_str()) != 0 ||
        KESTCredItemSetPort(cred, port) != 0 || KESTCredItemSetRemoteAccount(cred, account.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to set Cred", KEST_SRC, __LINE__);
    } else if (!KEST::CredRequestUtil::Logout(cred, sid, timeout)) {
        syslog(LOG_ERR, "%s:%d Fail to execute logout", KEST_SRC, __LINE__);
    } else {
        result = 0;
    }
    KESTCredFree(cred);
    return result;
}

int Utils::DefaultLoginWithPinCode(const std::string& protocol, const std::string& host, int port,
                                   const std::string& pinCode, std::string& token, bool& retryLimitReached,
                                   long timeout, const std::string& ifname)
{
    // Set to false first, so every early failure reports false.
    retryLimitReached = false;
    std::string zonedHost;
    if (AddIPv6LinkLocalZoneIndex(host, zonedHost, ifname) == -1) {
        syslog(LOG_ERR, "%s:%d Fail to check/add IPv6 link local zone index", KEST_SRC, __LINE__);
        return -1;
    }
    _tag_kest_cred_sess_* sess = KESTCredSessAlloc();
    if (sess == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate memory for session", KEST_SRC, __LINE__);
        return -1;
    }
    int result = -1;
    Json::Value reply;
    if (KEST::CredRequestUtil::LoginWithPinCode(protocol, zonedHost, port, pinCode, sess, reply, timeout)) {
        if (ReadToken(sess, token)) result = 0;
    } else {
        syslog(LOG_ERR, "%s:%d Fail to login default account with Pin Code", KEST_SRC, __LINE__);
        // The limit counts as reached only when the reply is a failure whose integer retry_count
        // is exactly 0.
        if (IsBoolMember(reply, "success") && reply.isObject() && reply.isMember("retry_count") &&
            reply["retry_count"].isInt() && reply["retry_count"].asInt() == 0 && !reply["success"].asBool()) {
            retryLimitReached = true;
            syslog(LOG_ERR, "%s:%d Pin Code Login retry limit reached", KEST_SRC, __LINE__);
        }
    }
    KESTCredSessFree(sess);
    return result;
}

}  // namespace KEST::MESH::SDK
