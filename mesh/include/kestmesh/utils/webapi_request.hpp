#pragma once
// A WebAPI call (api, version, method, parameters, upload files), the same
// call addressed to another node, and the compound call that carries several
// calls in one "KEST.Entry.Request" call.

#include <json/json.h>

#include <string>
#include <vector>

namespace KEST::MESH::SDK {

// A local file sent with a call as a multipart form field.
struct UploadDesc {
    std::string fieldName;
    std::string filePath;
};

class Request {
public:
    Request(const std::string& api, int version, const std::string& method, const Json::Value& params,
            const std::vector<UploadDesc>& uploadFiles = {});

    std::string GetAPI() const { return api_; }
    std::string GetMethod() const { return method_; }
    int GetVersion() const { return version_; }
    Json::Value GetParam() const { return params_; }
    std::vector<UploadDesc> GetUploadFiles() const { return uploadFiles_; }

    // The call as one element of a compound call: params with "api",
    // "version" and "method" set on them (replacing members of those names).
    Json::Value ToJSON() const;
    // [api][version][method]
    std::string ToString() const;
    // ToString, then [params as compact JSON][uploadFiles:0|1]
    std::string ToDebugString() const;

private:
    std::string api_;
    std::string method_;
    int version_;
    Json::Value params_;
    std::vector<UploadDesc> uploadFiles_;
};

// A call to the WebAPI server of another node. host is the node's address; an
// IPv6 link-local host carries no zone (the sender adds the outgoing
// interface's).
class RemoteRequest : public Request {
public:
    RemoteRequest(const std::string& host, const int& port, const std::string& session, const std::string& api,
                  int version, const std::string& method, const Json::Value& params, long connectionTimeout,
                  const std::vector<UploadDesc>& uploadFiles = {});
    RemoteRequest(const std::string& host, const int& port, const std::string& session, Request request,
                  long connectionTimeout);

    std::string GetHost() const { return host_; }
    int GetPort() const { return port_; }
    // The access token of a login on that node.
    std::string GetSession() const { return session_; }
    long GetConnectionTimeout() const { return connectionTimeout_; }

    // [host] then the call's text; neither port nor access token.
    std::string ToString() const;
    // [host][port][access token] then the call's debug text. Holds the token:
    // only for debug-level lines.
    std::string ToDebugString() const;

private:
    std::string host_;
    int port_;
    std::string session_;
    long connectionTimeout_;
};

// Several calls as one call of "KEST.Entry.Request" version 1, method
// "request". Calls with upload files cannot travel inside it: they are left
// out (and logged).
class CompoundRequest : public Request {
public:
    CompoundRequest(const std::vector<Request>& requests, bool stopWhenError);

    std::vector<Request> requests;
    bool stopWhenError;
};

}  // namespace KEST::MESH::SDK
