#pragma once
// The LED WebAPIs of this stand-in; not installed.
//
// "KEST.Core.Hardware.Led" version 1:
// - "get": "data" holds the stored "led_mode" and "schedule" members as they
//   are stored (and "blinking"); "normal" and "" when nothing is stored yet.
// - "set": params {"led_mode": "schedule"|"sleep"|"normal", "schedule": a
//   text of 0 or 168 characters "0"/"1"}; stores them.
// "KEST.Core.Hardware.Led.Blink" version 1, "start" / "stop": stores
// "blinking" true / false.
// The setting is kept in kLedSettingPath, a JSON object.
// Error codes: 102 no such method, 104 version not supported, 117 the setting
// could not be read or written, 120 bad parameters.

#include <json/json.h>

#include <string>

namespace KEST::internal {

inline constexpr const char* kLedSettingPath = "/usr/kest/etc/led_setting.json";

bool IsLedApi(const std::string& api);
Json::Value LedApi(const std::string& api, int version, const std::string& method, const Json::Value& params);

}  // namespace KEST::internal
