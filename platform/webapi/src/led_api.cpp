/*
 * Answers the LED WebAPI calls by reading the stored LED setting, changing it for a set or blink
 * call, and writing the whole object back. Every call goes through LedApi, which checks the
 * version, loads the setting, then either returns selected members (get) or updates them and
 * stores the result. Any failure comes back as a reply with success false and a numeric code.
 */
#include "led_api.hpp"

#include <unistd.h>

#include <fstream>

#include "kestplatform/sys_util.hpp"

namespace KEST::internal {

namespace {

constexpr const char* kLedApiName = "KEST.Core.Hardware.Led";
constexpr const char* kLedBlinkApiName = "KEST.Core.Hardware.Led.Blink";

// Builds {"success": false, "error": {"code": code}}; Success builds the matching reply with a
// "data" member.
Json::Value Failure(int code)
{
    Json::Value reply(Json::objectValue);
    reply["success"] = false;
    reply["error"]["code"] = code;
    return reply;
}

Json::Value Success(const Json::Value& data)
{
    Json::Value reply(Json::objectValue);
    reply["success"] = true;
    reply["data"] = data;
    return reply;
}

// False when a stored setting exists but cannot be read as a JSON object.
bool LoadSetting(Json::Value& setting)
{
    std::ifstream in(kLedSettingPath, std::ios::binary);
    // When the file cannot be opened, the defaults are used, but the call succeeds only if
    // access(F_OK) also fails, so a file that is present yet unopenable is reported as unreadable.
    if (!in) {
        setting = Json::Value(Json::objectValue);
        setting["led_mode"] = "normal";
        setting["schedule"] = "";
        setting["blinking"] = false;
        return access(kLedSettingPath, F_OK) != 0;
    }
    Json::CharReaderBuilder builder;
    std::string errors;
    // A parse error or a top-level value that is not an object (for example a bare array) fails
    // the load; the error text is discarded.
    return Json::parseFromStream(builder, in, &setting, &errors) && setting.isObject();
}

bool StoreSetting(const Json::Value& setting)
{
    const std::string path(kLedSettingPath);
    // Creates the parent directory first; a non-empty string from either helper is taken as
    // failure.
    if (!kest::platform::MakeDirs(path.substr(0, path.rfind('/')), 0755).empty()) return false;
    return kest::platform::WriteFileAtomically(path, setting.toStyledString(), 0644).empty();
}

bool IsValidSchedule(const Json::Value& schedule)
{
    if (!schedule.isString()) return false;
    const std::string text = schedule.asString();
    // Only an empty text or one of exactly 168 characters passes; the empty text passes the next
    // check too, since find_first_not_of returns npos on it.
    if (!text.empty() && text.size() != 168) return false;
    return text.find_first_not_of("01") == std::string::npos;
}

}  // namespace

bool IsLedApi(const std::string& api)
{
    return api == kLedApiName || api == kLedBlinkApiName;
}

Json::Value LedApi(const std::string& api, int version, const std::string& method, const Json::Value& params)
{
    if (version != 1) return Failure(104);
    Json::Value setting;
    if (!LoadSetting(setting)) return Failure(117);
    if (api == kLedApiName && method == "get") {
        Json::Value data(Json::objectValue);
        // Only keys present in the stored object are copied, so a file lacking "blinking" yields a
        // reply without it.
        for (const char* key : {"led_mode", "schedule", "blinking"}) {
            if (setting.isMember(key)) data[key] = setting[key];
        }
        return Success(data);
    }
    if (api == kLedApiName && method == "set") {
        // isObject is tested first, so the member lookups run only on an object; a missing member
        // reads as null and fails isString.
        if (!params.isObject() || !params["led_mode"].isString() || !IsValidSchedule(params["schedule"])) {
            return Failure(120);
        }
        const std::string mode = params["led_mode"].asString();
        if (mode != "schedule" && mode != "sleep" && mode != "normal") return Failure(120);
        setting["led_mode"] = mode;
        // Members not named here, such as "blinking", keep their loaded values.
        setting["schedule"] = params["schedule"];
    } else if (api == kLedBlinkApiName && (method == "start" || method == "stop")) {
        // Start stores true and stop stores false; the mode and schedule stay as loaded.
        setting["blinking"] = method == "start";
    } else {
        return Failure(102);
    }
    if (!StoreSetting(setting)) return Failure(117);
    return Success(Json::Value(Json::objectValue));
}

}  // namespace KEST::internal
