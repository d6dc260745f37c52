/*
 * Builds the request values that the web API layer sends. Request holds an API name, version,
 * method, JSON parameters and upload files, and renders them as a JSON body or as log text;
 * RemoteRequest adds the host, port, session and connection timeout of the destination.
 * CompoundRequest packs several Requests into one KEST.Entry.Request call whose parameters list
 * the JSON of each packed request.
 */
#include "kestmesh/utils/webapi_request.hpp"

#include <syslog.h>

#include <utility>

#include "kest/src_path.hpp"
#include "kestmesh/utils/json_text.hpp"

namespace KEST::MESH::SDK {

Request::Request(const std::string& api, int version, const std::string& method, const Json::Value& params,
                 const std::vector<UploadDesc>& uploadFiles)
    : api_(api), method_(method), version_(version), params_(params), uploadFiles_(uploadFiles)
{
}

Json::Value Request::ToJSON() const
{
    // A null params becomes an empty object so the three keys can be added. Any params members
    // named api, version or method are overwritten.
    Json::Value out = params_.isNull() ? Json::Value(Json::objectValue) : params_;
    out["api"] = api_;
    out["version"] = version_;
    out["method"] = method_;
    return out;
}

std::string Request::ToString() const
{
    // Host, session and parameters are left out, so this text can go into error logs.
    return "[" + api_ + "][" + std::to_string(version_) + "][" + method_ + "]";
}

std::string Request::ToDebugString() const
{
    // Upload files show only as a 0 or 1 flag, never as names or paths.
    return ToString() + "[" + JsonText::ToString(params_) + "][uploadFiles:" + (uploadFiles_.empty() ? "0" : "1") +
           "]";
}

RemoteRequest::RemoteRequest(const std::string& host, const int& port, const std::string& session,
                             const std::string& api, int version, const std::string& method,
                             const Json::Value& params, long connectionTimeout,
                             const std::vector<UploadDesc>& uploadFiles)
    : Request(api, version, method, params, uploadFiles),
      host_(host),
      port_(port),
      session_(session),
      connectionTimeout_(connectionTimeout)
{
}

RemoteRequest::RemoteRequest(const std::string& host, const int& port, const std::string& session, Request request,
                             long connectionTimeout)
    : Request(std::move(request)), host_(host), port_(port), session_(session), connectionTimeout_(connectionTimeout)
{
}

std::string RemoteRequest::ToString() const
{
    return "[" + host_ + "]" + Request::ToString();
}

std::string RemoteRequest::ToDebugString() const
{
    // Unlike ToString, this includes port, session and parameters.
    return "[" + host_ + "][" + std::to_string(port_) + "][" + session_ + "]" + Request::ToDebugString();
}

namespace {

// Returns an object with a compound array of each request's ToJSON and a stop_when_error flag. For
// example, two plain requests give {"compound":[{...},{...}],"stop_when_error":false}.
Json::Value CompoundParams(const std::vector<Request>& requests, bool stopWhenError)
{
    Json::Value compound(Json::arrayValue);
    for (const Request& request : requests) {
        // Requests with uploads are left out of the array, but the requests field below still
        // holds every request given.
        if (!request.GetUploadFiles().empty()) {
            syslog(LOG_ERR, "%s:%d CompoundRequest cannot handle request with upload, ignoring [%s]", KEST_SRC,
                   __LINE__, request.ToString().c_str());
            continue;
        }
        compound.append(request.ToJSON());
    }
    Json::Value params(Json::objectValue);
    params["compound"] = compound;
    params["stop_when_error"] = stopWhenError;
    return params;
}

}  // namespace

// The packed requests travel as the params of one version-1 request call, with no upload files.
CompoundRequest::CompoundRequest(const std::vector<Request>& requests, bool stopWhenError)
    : Request("KEST.Entry.Request", 1, "request", CompoundParams(requests, stopWhenError)),
      requests(requests),
      stopWhenError(stopWhenError)
{
}

}  // namespace KEST::MESH::SDK
