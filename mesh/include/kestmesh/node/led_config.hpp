#pragma once
// JSON records of LED settings. A schedule text is valid when it is empty or
// exactly 168 characters long (one character per hour of a week); its
// characters are handed to the LED service unchecked.

#include <string>

#include "kestmesh/conf/json_serializable.hpp"
#include "kestmesh/utils/led_mode.hpp"

namespace KEST::MESH::SDK {

// One unit's LED setting: {"blinking": bool, "mode": int, "schedule": text}.
// Reading refuses a missing or unknown mode (above 2) and a schedule of a
// bad length.
class LedConfig : public Conf::JsonSerializable {
public:
    LedConfig() = default;
    int Serialize(Json::Value& out) const override;
    int Deserialize(const Json::Value& in) override;

    bool blinking = false;
    int mode = LED_MODE_NORMAL;
    std::string schedule;
};

// Blinking of one node: {"id": int, "blinking": bool}. Reading refuses a
// missing node id.
class LedBlinkingSetting : public Conf::JsonSerializable {
public:
    LedBlinkingSetting() = default;
    int Serialize(Json::Value& out) const override;
    int Deserialize(const Json::Value& in) override;

    int id = -1;
    bool blinking = false;
};

// Mode and schedule of one node: {"id": int, "mode": int, "schedule": text}.
// Reading refuses a missing node id, a missing or unknown mode and a schedule
// of a bad length, checked in that order.
class LedScheduleSetting : public Conf::JsonSerializable {
public:
    LedScheduleSetting() = default;
    int Serialize(Json::Value& out) const override;
    int Deserialize(const Json::Value& in) override;

    int id = -1;
    int mode = LED_MODE_UNKNOWN;
    std::string schedule;
};

}  // namespace KEST::MESH::SDK
