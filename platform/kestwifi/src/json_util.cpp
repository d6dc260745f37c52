/*
 * Reads, writes and type-checks JSON documents with jsoncpp. Loading parses a whole file strictly.
 * Saving writes indented UTF-8 text through an atomic replace with owner-only permissions. Each
 * getter looks its key up through Member and throws HelperError naming the key when the key is
 * absent or its value has the wrong type, instead of converting the value.
 */
#include "kestwifi/json_util.hpp"

#include <fstream>
#include <memory>
#include <sstream>

#include "internal.hpp"
#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util {

namespace {

const Json::Value& Member(const Json::Value& object, const std::string& key)
{
    if (!object.isObject()) {
        throw HelperError("cannot get key [" + key + "]: the value is not an object");
    }
    // find with an explicit end pointer looks up the exact key bytes and returns null when absent,
    // so a missing key is told apart from a member whose value is JSON null.
    const Json::Value* member = object.find(key.data(), key.data() + key.size());
    if (member == nullptr) {
        throw HelperError("key [" + key + "] is missing");
    }
    return *member;
}

[[noreturn]] void WrongType(const std::string& key, const char* type)
{
    throw HelperError("key [" + key + "] is not " + type);
}

bool IsIntegral(const Json::Value& v)
{
    // Only JSON integers count, so a real such as 3.0 is refused even where isInt alone would
    // accept a whole double.
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

}  // namespace

Json::Value JsonUtil::LoadJsonFromFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw HelperError("cannot open JSON file " + path);
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    // failIfExtra rejects any text after the root value; duplicate keys are not treated as an
    // error.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) {
        // The parser's message holds only positions, never the file's text.
        throw HelperError("invalid JSON in file " + path);
    }
    return root;
}

void JsonUtil::SaveJsonToFile(const std::string& path, const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "    ";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, value);
    text.push_back('\n');
    // The atomic replace means readers see either the old file or the whole new one, and mode 0600
    // makes it readable only by the owner.
    Internal::WriteFileAtomically(path, text, 0600);
}

std::string JsonUtil::GetString(const Json::Value& object, const std::string& key)
{
    const Json::Value& v = Member(object, key);
    if (!v.isString()) {
        WrongType(key, "a string");
    }
    return v.asString();
}

bool JsonUtil::GetBool(const Json::Value& object, const std::string& key)
{
    const Json::Value& v = Member(object, key);
    if (!v.isBool()) {
        WrongType(key, "a boolean");
    }
    return v.asBool();
}

bool JsonUtil::GetBool(const Json::Value& object, const std::string& key, bool defaultValue)
{
    // The default applies only when the object exists and lacks the key. A non-object, or a key
    // that is present with another type, still throws through GetBool.
    if (object.isObject() && !object.isMember(key)) {
        return defaultValue;
    }
    return GetBool(object, key);
}

std::int32_t JsonUtil::GetInt(const Json::Value& object, const std::string& key)
{
    const Json::Value& v = Member(object, key);
    // IsIntegral runs first so a whole real number is refused; isInt then bounds the value. For
    // example, 3000000000 fails here but passes GetUInt.
    if (!IsIntegral(v) || !v.isInt()) {
        WrongType(key, "a 32-bit integer");
    }
    return v.asInt();
}

std::uint32_t JsonUtil::GetUInt(const Json::Value& object, const std::string& key)
{
    const Json::Value& v = Member(object, key);
    if (!IsIntegral(v) || !v.isUInt()) {
        WrongType(key, "an unsigned 32-bit integer");
    }
    return v.asUInt();
}

std::uint64_t JsonUtil::GetUInt64(const Json::Value& object, const std::string& key)
{
    const Json::Value& v = Member(object, key);
    if (!IsIntegral(v) || !v.isUInt64()) {
        WrongType(key, "an unsigned 64-bit integer");
    }
    return v.asUInt64();
}

Json::Value JsonUtil::GetObject(const Json::Value& object, const std::string& key)
{
    const Json::Value& v = Member(object, key);
    if (!v.isObject()) {
        WrongType(key, "an object");
    }
    // Returns a copy of the member, not a reference into object.
    return v;
}

Json::Value JsonUtil::GetArray(const Json::Value& object, const std::string& key)
{
    const Json::Value& v = Member(object, key);
    if (!v.isArray()) {
        WrongType(key, "an array");
    }
    return v;
}

}  // namespace KEST::Wifi::Util
