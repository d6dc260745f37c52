#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace KEST::Wifi::Util {

// JSON files and typed member access.
//
// Files are read strictly (one JSON document, nothing but blanks after it,
// no comments) and written atomically: the text goes to a temporary file in
// the same folder, mode 0600, which then replaces the file by rename. The
// configuration files hold passwords; a failure message names the file but
// never its content.
//
// Getters take an object and a key and throw HelperError when the value is
// not an object, the key is missing, or the member has another JSON type.
// Integer getters accept only integer members that fit the target type (a
// real number such as 1.5 or 1.0 is refused).
class JsonUtil {
public:
    static Json::Value LoadJsonFromFile(const std::string& path);
    static void SaveJsonToFile(const std::string& path, const Json::Value& value);

    static std::string GetString(const Json::Value& object, const std::string& key);
    static bool GetBool(const Json::Value& object, const std::string& key);
    // `defaultValue` when the key is missing; a member of another type still throws.
    static bool GetBool(const Json::Value& object, const std::string& key, bool defaultValue);
    static std::int32_t GetInt(const Json::Value& object, const std::string& key);
    static std::uint32_t GetUInt(const Json::Value& object, const std::string& key);
    static std::uint64_t GetUInt64(const Json::Value& object, const std::string& key);
    static Json::Value GetObject(const Json::Value& object, const std::string& key);
    static Json::Value GetArray(const Json::Value& object, const std::string& key);
};

}  // namespace KEST::Wifi::Util
