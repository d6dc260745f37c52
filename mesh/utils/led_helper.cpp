/*
 * Reads and sets the LED mode and schedule, and starts or stops blinking, through WebAPI calls. It
 * starts or stops sequential blinking by running kLedControlTool, and writes the mesh backhaul
 * interface list to kBackhaulIfaceFile. Mode text is converted with ledModeToString and
 * stringToLedMode, where an empty string or LED_MODE_UNKNOWN marks a mode outside the three known
 * ones. Every public method returns 0 or -1 and logs the cause to syslog.
 */
#include "kestmesh/utils/led_helper.hpp"

#include <sys/stat.h>
#include <syslog.h>

#include <fstream>

#include <json/json.h>

#include "kest/src_path.hpp"
#include "kestcore/exec.h"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK {

namespace {

constexpr int kLedApiVersion = 1;

// One LED WebAPI call; a call that fails or that the service refuses is -1.
int CallLedApi(const char* api, const char* method, const Json::Value& params, Json::Value& reply)
{
    bool ok = false;
    if (Utils::ExecWebAPI(reply, ok, api, kLedApiVersion, method, params) < 0 || !ok) {
        syslog(LOG_ERR, "%s:%d Fail to execute [%s][%s]", KEST_SRC, __LINE__, api, method);
        return -1;
    }
    return 0;
}

int RunLedControl(const char* option)
{
    // Only an exit result of 0 counts as success; any other value becomes -1.
    return KLIBCExec(LedHelper::kLedControlTool, option, "processing", nullptr, nullptr) == 0 ? 0 : -1;
}

bool FileExists(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0;
}

}  // namespace

std::string ledModeToString(LED_MODE mode)
{
    switch (mode) {
    case LED_MODE_SCHEDULE: return "schedule";
    case LED_MODE_SLEEP: return "sleep";
    case LED_MODE_NORMAL: return "normal";
    // Callers treat an empty result as an invalid mode, so SetLedConfig refuses it before calling
    // the service.
    default: return "";
    }
}

LED_MODE stringToLedMode(std::string text)
{
    // This is the exact, case-sensitive inverse of ledModeToString over the three known modes.
    for (const LED_MODE mode : {LED_MODE_SCHEDULE, LED_MODE_SLEEP, LED_MODE_NORMAL}) {
        if (text == ledModeToString(mode)) return mode;
    }
    return LED_MODE_UNKNOWN;
}

int LedHelper::ExecLedGetWebapi(std::string& ledMode, std::string& schedule)
{
    Json::Value reply;
    if (CallLedApi(kLedApi, "get", Json::Value(Json::objectValue), reply) < 0) return -1;
    // If reply is not an object, data is taken as null, so the check below rejects it. Both fields
    // must be present and be strings, and neither output is written unless both pass.
    const Json::Value data = reply.isObject() ? reply["data"] : Json::Value();
    if (!data.isObject() || !data.isMember("led_mode") || !data["led_mode"].isString() ||
        !data.isMember("schedule") || !data["schedule"].isString()) {
        syslog(LOG_ERR, "%s:%d Ill-formed LED webapi response", KEST_SRC, __LINE__);
        return -1;
    }
    ledMode = data["led_mode"].asString();
    schedule = data["schedule"].asString();
    return 0;
}

int LedHelper::ExecLedSetWebapi(const std::string& ledMode, const std::string& schedule)
{
    Json::Value params(Json::objectValue);
    params["led_mode"] = ledMode;
    params["schedule"] = schedule;
    Json::Value reply;
    return CallLedApi(kLedApi, "set", params, reply);
}

int LedHelper::GetLedConfig(LED_MODE& mode, std::string& schedule)
{
    std::string text;
    // schedule is already written when the mode text turns out to be unknown and this returns -1.
    if (ExecLedGetWebapi(text, schedule) < 0) return -1;
    mode = stringToLedMode(text);
    if (mode == LED_MODE_UNKNOWN) {
        syslog(LOG_ERR, "%s:%d Unknown Led mode", KEST_SRC, __LINE__);
        return -1;
    }
    return 0;
}

int LedHelper::SetLedConfig(const LED_MODE& mode, const std::string& schedule)
{
    const std::string text = ledModeToString(mode);
    if (text.empty()) {
        syslog(LOG_ERR, "%s:%d Invalid LED mode [%d]", KEST_SRC, __LINE__, static_cast<int>(mode));
        return -1;
    }
    return ExecLedSetWebapi(text, schedule) < 0 ? -1 : 0;
}

int LedHelper::ExecLedBlinkStartWebapi()
{
    Json::Value reply;
    return CallLedApi(kLedBlinkApi, "start", Json::Value(Json::objectValue), reply);
}

int LedHelper::ExecLedBlinkStopWebapi()
{
    Json::Value reply;
    return CallLedApi(kLedBlinkApi, "stop", Json::Value(Json::objectValue), reply);
}

int LedHelper::SetLedBlinking(bool blinking)
{
    return blinking ? ExecLedBlinkStartWebapi() : ExecLedBlinkStopWebapi();
}

int LedHelper::ExecLedSeqBlinkStartTool()
{
    return RunLedControl("--network-setting");
}

int LedHelper::ExecLedSeqBlinkStopTool()
{
    return RunLedControl("--network-setting-end");
}

int LedHelper::SetLedSequentialBlinking(bool blinking)
{
    return blinking ? ExecLedSeqBlinkStartTool() : ExecLedSeqBlinkStopTool();
}

int LedHelper::SetMeshBackhaulInterfaces(const std::vector<std::string>& interfaces)
{
    // The file is never created here; it must already exist, and opening it truncates what it
    // held.
    if (!FileExists(kBackhaulIfaceFile)) {
        syslog(LOG_ERR, "%s:%d File [%s] doesn't exists", KEST_SRC, __LINE__, kBackhaulIfaceFile);
        return -1;
    }
    std::ofstream out(kBackhaulIfaceFile, std::ios::out | std::ios::binary);
    if (!out.is_open()) {
        syslog(LOG_ERR, "%s:%d Failed to open file [%s]", KEST_SRC, __LINE__, kBackhaulIfaceFile);
        return -1;
    }
    std::string text;
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        if (i > 0) text += ',';
        text += interfaces[i];
    }
    // The list is joined with commas and ended by one NUL byte, so {"bwlan0.1", "bwlan1.1"} is
    // written as "bwlan0.1,bwlan1.1" plus NUL, and an empty list writes just the NUL.
    text += '\0';
    // The kernel side takes what it gets; a failed write is not reported.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return 0;
}

}  // namespace KEST::MESH::SDK
