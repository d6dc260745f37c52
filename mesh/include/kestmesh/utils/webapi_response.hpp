#pragma once
// The judged reply of one WebAPI call, and of a compound call.
//
// A reply document is {"success": bool, "data": {...} (optional, on
// success), "error": {"code": int} (required on failure)}. A Response is
// judged once, when built from a reply; afterwards it answers from its stored
// flags. Nothing here throws on a bad reply: it only gives false flags, false
// getter results and error code 0.

#include <json/json.h>

#include <string>
#include <vector>

#include "kestmesh/utils/webapi_request.hpp"

namespace KEST::MESH::SDK {

class Response {
public:
    // The empty response: not valid, not successful, error code 0, null reply.
    Response();
    Response(const Json::Value& reply, const std::string& api, const int& version, std::string method);
    Response(const Json::Value& reply, const Request& request);
    // Parses text first; a text that does not parse leaves the empty
    // judgement (not valid, not successful, error code 0, null reply).
    Response(const std::string& replyText, const std::string& api, const int& version, std::string method);
    Response(const std::string& replyText, const Request& request);

    Response(const Response&) = default;
    Response& operator=(const Response&) = default;
    // Not virtual on purpose: a Response is held by value, never deleted
    // through a base pointer.
    ~Response() = default;

    // Judges the stored reply: valid, success and (on failure) error code.
    void Init();

    virtual bool CheckValid() const;
    virtual bool CheckSuccess() const;
    virtual bool CheckHaveData() const;

    // reply["error"]["code"] as int; 0 when missing or not convertible.
    int ExtractErrorCode() const;
    // reply["data"] when valid, successful and carrying a data object.
    bool GetData(Json::Value& out) const;

    // true when value is an object with member key of the tested type.
    bool CheckIntMember(const Json::Value& value, const std::string& key) const;
    bool CheckBoolMember(const Json::Value& value, const std::string& key) const;
    bool CheckDoubleMember(const Json::Value& value, const std::string& key) const;
    bool CheckStringMember(const Json::Value& value, const std::string& key) const;
    bool CheckObjectMember(const Json::Value& value, const std::string& key) const;
    bool CheckArrayMember(const Json::Value& value, const std::string& key) const;

    // Member key of the data object, when GetData succeeds and the member
    // has the type; out untouched otherwise.
    bool GetIntField(const std::string& key, int& out) const;
    bool GetBoolField(const std::string& key, bool& out) const;
    bool GetDoubleField(const std::string& key, double& out) const;
    bool GetStringField(const std::string& key, std::string& out) const;
    bool GetObjectField(const std::string& key, Json::Value& out) const;
    bool GetArrayField(const std::string& key, Json::Value& out) const;

    bool valid;
    bool success;
    int errorCode;
    std::string api;
    std::string method;
    int version;
    Json::Value reply;
};

class CompoundResponse : public Response {
public:
    CompoundResponse();
    CompoundResponse(const Json::Value& reply, const Request& request);
    CompoundResponse(const std::string& replyText, const Request& request);
    explicit CompoundResponse(const Response& response);

    CompoundResponse(const CompoundResponse&) = default;
    CompoundResponse& operator=(const CompoundResponse&) = default;
    ~CompoundResponse() = default;

    bool Init();
    bool ParseResponses(const Json::Value& list);
    bool CheckValid() const override;

    std::vector<Response> responses;
    bool hasFail;

private:
    void InitCompound();
};

}  // namespace KEST::MESH::SDK
