/*
 * Parses web API replies into Response objects and checks their shape. A reply is valid when it
 * has a boolean success and either, on failure, an error object with an integer code, or, on
 * success, a data member that is absent or an object. success and errorCode are set alongside
 * valid. The typed Get*Field getters read members of data and refuse unless the reply is both
 * valid and successful. CompoundResponse also requires data.result to be an array and
 * data.has_fail to be a boolean, and it parses each result element as its own Response.
 */
#include "kestmesh/utils/webapi_response.hpp"

#include <utility>

#include "kestmesh/utils/json_text.hpp"

namespace KEST::MESH::SDK {

namespace {

bool HasMember(const Json::Value& value, const std::string& key)
{
    // The object check comes first, because isMember is only meaningful on objects and null
    // values.
    return value.isObject() && value.isMember(key);
}

}  // namespace

// A default Response is invalid and unsuccessful, which is also what callers see for requests that
// were never sent.
Response::Response() : valid(false), success(false), errorCode(0), version(0) {}

Response::Response(const Json::Value& reply, const std::string& api, const int& version, std::string method)
    : valid(false), success(false), errorCode(0), api(api), method(std::move(method)), version(version), reply(reply)
{
    Init();
}

Response::Response(const Json::Value& reply, const Request& request)
    : Response(reply, request.GetAPI(), request.GetVersion(), request.GetMethod())
{
}

Response::Response(const std::string& replyText, const std::string& api, const int& version, std::string method)
    : valid(false), success(false), errorCode(0), api(api), method(std::move(method)), version(version)
{
    // When the text does not parse, Init is skipped and the Response keeps valid and success false
    // with errorCode 0.
    if (JsonText::FromString(replyText, reply)) Init();
}

Response::Response(const std::string& replyText, const Request& request)
    : Response(replyText, request.GetAPI(), request.GetVersion(), request.GetMethod())
{
}

void Response::Init()
{
    // Inside Response's constructors these calls use Response's own checks, even when a
    // CompoundResponse is being built.
    valid = CheckValid();
    // success is computed apart from valid, so {"success":true,"data":5} gives valid false but
    // success true.
    success = CheckSuccess();
    // For example, {"success":false,"error":{"code":105}} gives valid true, success false and
    // errorCode 105.
    errorCode = success ? 0 : ExtractErrorCode();
}

bool Response::CheckValid() const
{
    if (!CheckBoolMember(reply, "success")) return false;
    if (!reply["success"].asBool()) {
        return CheckObjectMember(reply, "error") && CheckIntMember(reply["error"], "code");
    }
    // On success, a missing data member is allowed; only a non-object data makes the reply
    // invalid.
    if (HasMember(reply, "data") && !reply["data"].isObject()) return false;
    return true;
}

bool Response::CheckSuccess() const
{
    return CheckBoolMember(reply, "success") && reply["success"].asBool();
}

bool Response::CheckHaveData() const
{
    return CheckObjectMember(reply, "data");
}

int Response::ExtractErrorCode() const
{
    // This runs even for invalid replies: success false with no error object yields errorCode 0.
    if (!CheckObjectMember(reply, "error") || !HasMember(reply["error"], "code")) return 0;
    const Json::Value& code = reply["error"]["code"];
    // asInt throws for values it cannot convert (strings, objects, numbers
    // out of range): those count as no code.
    if (!code.isConvertibleTo(Json::intValue) || code.isString()) return 0;
    try {
        return code.asInt();
    } catch (const Json::Exception&) {
        return 0;
    }
}

bool Response::GetData(Json::Value& out) const
{
    // data is copied out. The Get*Field getters below each make a full copy before looking up one
    // key.
    if (!valid || !success || !CheckHaveData()) return false;
    out = reply["data"];
    return true;
}

bool Response::CheckIntMember(const Json::Value& value, const std::string& key) const
{
    return HasMember(value, key) && value[key].isInt();
}

bool Response::CheckBoolMember(const Json::Value& value, const std::string& key) const
{
    return HasMember(value, key) && value[key].isBool();
}

bool Response::CheckDoubleMember(const Json::Value& value, const std::string& key) const
{
    return HasMember(value, key) && value[key].isDouble();
}

bool Response::CheckStringMember(const Json::Value& value, const std::string& key) const
{
    return HasMember(value, key) && value[key].isString();
}

bool Response::CheckObjectMember(const Json::Value& value, const std::string& key) const
{
    return HasMember(value, key) && value[key].isObject();
}

bool Response::CheckArrayMember(const Json::Value& value, const std::string& key) const
{
    return HasMember(value, key) && value[key].isArray();
}

bool Response::GetIntField(const std::string& key, int& out) const
{
    Json::Value data;
    // For example, with {"success":true,"data":{"n":4}}, GetIntField("n") sets 4. A missing or
    // non-int member returns false and leaves out unchanged.
    if (!GetData(data) || !CheckIntMember(data, key)) return false;
    out = data[key].asInt();
    return true;
}

bool Response::GetBoolField(const std::string& key, bool& out) const
{
    Json::Value data;
    if (!GetData(data) || !CheckBoolMember(data, key)) return false;
    out = data[key].asBool();
    return true;
}

bool Response::GetDoubleField(const std::string& key, double& out) const
{
    Json::Value data;
    if (!GetData(data) || !CheckDoubleMember(data, key)) return false;
    out = data[key].asDouble();
    return true;
}

bool Response::GetStringField(const std::string& key, std::string& out) const
{
    Json::Value data;
    if (!GetData(data) || !CheckStringMember(data, key)) return false;
    out = data[key].asString();
    return true;
}

bool Response::GetObjectField(const std::string& key, Json::Value& out) const
{
    Json::Value data;
    if (!GetData(data) || !CheckObjectMember(data, key)) return false;
    out = data[key];
    return true;
}

bool Response::GetArrayField(const std::string& key, Json::Value& out) const
{
    Json::Value data;
    if (!GetData(data) || !CheckArrayMember(data, key)) return false;
    out = data[key];
    return true;
}

// Relies on Response's default constructor, so valid and success start false.
CompoundResponse::CompoundResponse() : hasFail(false) {}

CompoundResponse::CompoundResponse(const Json::Value& reply, const Request& request)
    : Response(reply, request), hasFail(false)
{
    InitCompound();
}

CompoundResponse::CompoundResponse(const std::string& replyText, const Request& request)
    : Response(replyText, request), hasFail(false)
{
    InitCompound();
}

CompoundResponse::CompoundResponse(const Response& response) : Response(response), hasFail(false)
{
    // The reply copied from the base Response is re-checked against the compound shape.
    InitCompound();
}

void CompoundResponse::InitCompound()
{
    // Only a valid, successful reply is checked further. A failed compound keeps the verdict of
    // the base Response.
    if (valid && success) valid = Init();
}

bool CompoundResponse::Init()
{
    if (!CheckValid()) return false;
    Json::Value list;
    if (!GetArrayField("result", list)) return false;
    // GetBoolField writes hasFail directly, so it is set only when the member exists as a boolean.
    if (!GetBoolField("has_fail", hasFail)) return false;
    return ParseResponses(list);
}

bool CompoundResponse::CheckValid() const
{
    // An unsuccessful reply imposes no compound shape and counts as valid here.
    if (!CheckSuccess()) return true;
    return CheckHaveData() && CheckArrayMember(reply["data"], "result") && CheckBoolMember(reply["data"], "has_fail");
}

bool CompoundResponse::ParseResponses(const Json::Value& list)
{
    if (!list.isArray()) return false;
    // Each element must carry string api and method and an int version, and it is itself parsed as
    // a reply with its own success. The first bad element makes the whole compound invalid, but
    // responses already pushed stay in the list.
    for (const Json::Value& element : list) {
        if (!CheckStringMember(element, "api") || !CheckStringMember(element, "method") ||
            !CheckIntMember(element, "version")) {
            return false;
        }
        Response response(element, element["api"].asString(), element["version"].asInt(),
                          element["method"].asString());
        if (!response.valid) return false;
        responses.push_back(std::move(response));
    }
    return true;
}

}  // namespace KEST::MESH::SDK
