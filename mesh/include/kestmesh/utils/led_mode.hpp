#pragma once
// The LED modes of a unit and their text forms (the LED WebAPI's words).

#include <cstdint>
#include <string>

namespace KEST::MESH::SDK {

enum LED_MODE : int32_t {
    LED_MODE_SCHEDULE = 0,
    LED_MODE_SLEEP = 1,
    LED_MODE_NORMAL = 2,
    // A text that names no mode; the default of a mode not yet known.
    LED_MODE_UNKNOWN = 3,
};

// "schedule", "sleep" or "normal"; the empty text for any other value.
std::string ledModeToString(LED_MODE mode);
// The exact, case-sensitive inverse of ledModeToString; LED_MODE_UNKNOWN for
// any other text.
LED_MODE stringToLedMode(std::string text);

}  // namespace KEST::MESH::SDK
