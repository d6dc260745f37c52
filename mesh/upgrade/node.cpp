/*
 * Talks to one mesh node's web API for the upgrade flow. A remote node is reached over the network
 * with a session from Login, kept in sessionId_ and logged_. The local node (kLocalNodeId) is
 * served in-process by UpdateUtil::ExecWebAPI and never logs in. The four send and upload calls
 * all go through Send, which adds the optional upload file, picks the time-out and, on a
 * no-permission reply, logs in again and retries.
 */
#include "kestmesh/upgrade/node.hpp"

#include <syslog.h>

#include <exception>
#include <memory>
#include <vector>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"
#include "kestmesh/utils/webapi.hpp"
#include "kestmesh/utils/webapi_request.hpp"
#include "kestnet/lan.hpp"

namespace KEST::MESH::SDK::Upgrade {

using Exception::WebapiException;

Node::Node(int nodeId, const std::string& protocol, const std::string& host, int port, const std::string& account,
           const std::string& password)
    : nodeId_(nodeId), protocol_(protocol), host_(host), port_(port), account_(account), password_(password)
{
}

// The interface is looked up anew on each call; any exception from building or asking the Lan
// object gives an empty name instead of failing the request.
std::string Node::GetIpv6LinkLocalInterface() const
{
    try {
        const std::unique_ptr<kest::net::Lan> lan = kest::net::DI<kest::net::Lan>::Make(
            std::shared_ptr<kest::net::Ip>(), std::shared_ptr<kest::net::internal::FileIO>());
        return lan->GetIfName();
    } catch (...) {
        return "";
    }
}

void Node::Login()
{
    if (nodeId_ == kLocalNodeId) {
        // The local node's record holds placeholders only; sending them
        // anywhere would be a login attempt with made-up credentials.
        syslog(LOG_ERR, "%s:%d Node %d is the local node, it has no login", KEST_SRC, __LINE__, nodeId_);
        throw WebapiException(KEST_MESH_LOCATION, "Failed to login");
    }
    // Each attempt asks for the interface again. A sleep of kLoginRetrySeconds follows every
    // failed attempt, the last one included, before the throw.
    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        const std::string ifname = GetIpv6LinkLocalInterface();
        std::string session;
        // Only a zero result counts as success. The session is stored and logged_ is set, so Send
        // skips Login until a no-permission reply clears it.
        if (Utils::Login(protocol_, host_, port_, account_, password_, session, kRequestTimeout, ifname) == 0) {
            logged_ = true;
            sessionId_ = session;
            return;
        }
        Time::SleepSeconds(kLoginRetrySeconds);
    }
    throw WebapiException(KEST_MESH_LOCATION, "Failed to login");
}

Response Node::SendWebapi(const std::string& api, const std::string& method, int version, const Json::Value& params)
{
    return Send(api, method, version, params, nullptr);
}

// Like SendWebapi, but a valid refusal other than no-permission is returned to the caller instead
// of thrown.
Response Node::SendWebapiForReply(const std::string& api, const std::string& method, int version,
                                  const Json::Value& params)
{
    return Send(api, method, version, params, nullptr, true);
}

Response Node::Upload(const std::string& api, const std::string& method, int version, const Json::Value& params,
                      const std::string& filePath)
{
    return Send(api, method, version, params, &filePath);
}

Response Node::UploadForReply(const std::string& api, const std::string& method, int version,
                              const Json::Value& params, const std::string& filePath)
{
    return Send(api, method, version, params, &filePath, true);
}

// One body for both calls: they differ only in the upload file, the time-out
// and the failure text, so the login and permission rules cannot drift apart.
Response Node::Send(const std::string& api, const std::string& method, int version, const Json::Value& params,
                    const std::string* filePath, bool keepRefusal)
{
    const bool upload = filePath != nullptr;
    const char* failure = upload ? "Failed to upload files" : "Failed to send webapi";
    // Failures are placed in the public call the caller made.
    const char* function = upload ? "Upload" : "SendWebapi";
    const auto location = [&](int line) { return Exception::ExceptionLocation(KEST_SRC, function, line); };

    // In-process path: the upload file is passed by path in both the file and file_tmp parameters.
    // Only a negative ExecWebAPI result fails; the reply is wrapped as it is.
    if (nodeId_ == kLocalNodeId) {
        Json::Value localParams = params;
        if (upload) {
            localParams["file"] = *filePath;
            localParams["file_tmp"] = *filePath;
        }
        Json::Value reply;
        bool success = false;
        if (UpdateUtil::ExecWebAPI(reply, success, api, version, method, localParams) < 0) {
            if (!upload) {
                syslog(LOG_ERR, "%s:%d Fail to send webapi for %s-%s/%d to node [%d]", KEST_SRC, __LINE__,
                       api.c_str(), method.c_str(), version, nodeId_);
            }
            throw WebapiException(location(__LINE__), failure);
        }
        return Response(reply, api, version, method);
    }

    std::vector<UploadDesc> uploads;
    if (upload) uploads.push_back(UploadDesc{"file", *filePath});
    const long timeout = upload ? kUploadTimeout : kRequestTimeout;

    Response response;
    // The budget counts sends: each no-permission reply costs one and forces a fresh login, so at
    // most kPermissionBudget requests go out. With a budget of 2, a first no-permission reply
    // leads to a new login and a resend, and a second one throws.
    for (int budget = kPermissionBudget;;) {
        if (!logged_) Login();
        const RemoteRequest request(host_, port_, sessionId_, api, version, method, params, timeout, uploads);
        if (Webapi::SendWebAPI(request, response, GetIpv6LinkLocalInterface()) >= 0) return response;
        // keepRefusal still retries on no-permission; only other valid refusals are handed back.
        if (keepRefusal && response.valid && response.errorCode != kNoPermissionError) return response;
        // Any failure other than no-permission, including an invalid response, throws at once
        // without a new login.
        if (response.errorCode != kNoPermissionError) throw WebapiException(location(__LINE__), failure);
        if (--budget <= 0) {
            throw WebapiException(location(__LINE__), "Webapi failed with no-permission and retry limit reached");
        }
        logged_ = false;
    }
}

}  // namespace KEST::MESH::SDK::Upgrade
