/*
 * Converts three LED records (a node's settings, a per-node blinking setting, and a per-node mode
 * and schedule setting) to and from JSON objects. Each Serialize builds a fresh object, assigns it
 * to out and returns 0. Each Deserialize refuses a null value and reads every member, using a
 * default for a missing one. It then checks the values and returns 0 or -1, and ReadRecord turns
 * any library exception into -1.
 */
#include "kestmesh/node/led_config.hpp"

#include <sys/types.h>
#include <syslog.h>

#include <exception>

#include "kest/src_path.hpp"
#include "kestmesh/utils/json_text.hpp"

namespace KEST::MESH::SDK {

namespace {

constexpr std::size_t kScheduleLength = 7 * 24;

bool IsNull(const Json::Value& in)
{
    if (!in.isNull()) return false;
    syslog(LOG_ERR, "%s:%d Input json value is null", KEST_SRC, __LINE__);
    return true;
}

bool ModeIsValid(int mode)
{
    // Any mode not above LED_MODE_NORMAL passes.
    if (mode <= LED_MODE_NORMAL) return true;
    syslog(LOG_ERR, "%s:%d Invalid led mode: [%d]", KEST_SRC, __LINE__, mode);
    return false;
}

bool ScheduleIsValid(const std::string& schedule)
{
    // An empty schedule is accepted. Any other schedule must hold exactly 168 characters (7 × 24),
    // so one of 167 or 169 characters fails.
    if (schedule.empty() || schedule.size() == kScheduleLength) return true;
    syslog(LOG_ERR, "%s:%d Invalid led schedule length [%zd] for [%s]", KEST_SRC, __LINE__,
           static_cast<ssize_t>(schedule.size()), schedule.c_str());
    return false;
}

bool HasNodeId(int id, const Json::Value& in)
{
    // -1 is the default the readers pass for a missing "id", so an absent id and an explicit -1
    // both fail here.
    if (id != -1) return true;
    syslog(LOG_ERR, "%s:%d No node ID in [%s]", KEST_SRC, __LINE__, JsonText::ToString(in).c_str());
    return false;
}

// Runs a reading step; a member the JSON library cannot convert (or an input
// that is no object) is refused by the library with an exception, which is
// turned into the failure result here.
template <typename Read>
int ReadRecord(const Json::Value& in, Read read)
{
    try {
        return read();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to read [%s]: %s", KEST_SRC, __LINE__, JsonText::ToString(in).c_str(),
               e.what());
        return -1;
    }
}

}  // namespace

// ---- LedConfig ----

int LedConfig::Serialize(Json::Value& out) const
{
    Json::Value value(Json::objectValue);
    value["blinking"] = blinking;
    value["mode"] = mode;
    value["schedule"] = schedule;
    // Assigning the finished object replaces whatever out held, including members of other names.
    out = value;
    return 0;
}

int LedConfig::Deserialize(const Json::Value& in)
{
    if (IsNull(in)) return -1;
    return ReadRecord(in, [&] {
        blinking = in.get("blinking", false).asBool();
        mode = in.get("mode", LED_MODE_UNKNOWN).asInt();
        schedule = in.get("schedule", "").asString();
        // Members are assigned before the checks, so on -1 the object already holds the refused
        // values.
        if (!ModeIsValid(mode) || !ScheduleIsValid(schedule)) return -1;
        return 0;
    });
}

// ---- LedBlinkingSetting ----

int LedBlinkingSetting::Serialize(Json::Value& out) const
{
    Json::Value value(Json::objectValue);
    value["id"] = id;
    value["blinking"] = blinking;
    out = value;
    return 0;
}

int LedBlinkingSetting::Deserialize(const Json::Value& in)
{
    if (IsNull(in)) return -1;
    return ReadRecord(in, [&] {
        id = in.get("id", -1).asInt();
        blinking = in.get("blinking", false).asBool();
        return HasNodeId(id, in) ? 0 : -1;
    });
}

// ---- LedScheduleSetting ----

int LedScheduleSetting::Serialize(Json::Value& out) const
{
    Json::Value value(Json::objectValue);
    value["id"] = id;
    value["mode"] = mode;
    value["schedule"] = schedule;
    out = value;
    return 0;
}

int LedScheduleSetting::Deserialize(const Json::Value& in)
{
    if (IsNull(in)) return -1;
    return ReadRecord(in, [&] {
        id = in.get("id", -1).asInt();
        mode = in.get("mode", LED_MODE_UNKNOWN).asInt();
        schedule = in.get("schedule", "").asString();
        if (!HasNodeId(id, in) || !ModeIsValid(mode) || !ScheduleIsValid(schedule)) return -1;
        return 0;
    });
}

}  // namespace KEST::MESH::SDK
