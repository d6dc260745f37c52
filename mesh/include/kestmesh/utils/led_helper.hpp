#pragma once
// This unit's LEDs: mode, schedule and blinking through the local WebAPI, the
// sequential "network setting in progress" blink through the LED control
// tool, and the list of mesh backhaul interfaces handed to the kernel.
// Every operation returns 0 on success and -1 on failure (logged); nothing
// throws. The helper holds no state, so any instance serves.

#include <string>
#include <vector>

#include "kestmesh/utils/led_mode.hpp"

namespace KEST::MESH::SDK {

class LedHelper {
public:
    static constexpr const char* kLedApi = "KEST.Core.Hardware.Led";
    static constexpr const char* kLedBlinkApi = "KEST.Core.Hardware.Led.Blink";
    static constexpr const char* kLedControlTool = "/usr/kest/bin/kestledcontrol";
    static constexpr const char* kBackhaulIfaceFile = "/proc/kestbios/kest_mesh_backhaul_iface";

    // "get": the reply's data must hold the strings "led_mode" and
    // "schedule"; the outputs are written only then.
    int ExecLedGetWebapi(std::string& ledMode, std::string& schedule);
    // "set" with {"led_mode": ledMode, "schedule": schedule}.
    int ExecLedSetWebapi(const std::string& ledMode, const std::string& schedule);
    // The schedule output is written as soon as the service answered, also
    // when the mode text then names no mode (mode becomes LED_MODE_UNKNOWN).
    int GetLedConfig(LED_MODE& mode, std::string& schedule);
    // A mode without a text form is refused without asking the service.
    int SetLedConfig(const LED_MODE& mode, const std::string& schedule);

    int ExecLedBlinkStartWebapi();
    int ExecLedBlinkStopWebapi();
    int SetLedBlinking(bool blinking);

    int ExecLedSeqBlinkStartTool();
    int ExecLedSeqBlinkStopTool();
    int SetLedSequentialBlinking(bool blinking);

    // Writes the names joined by "," and one NUL byte (nothing else) to the
    // kernel file; fails when the file is not there.
    int SetMeshBackhaulInterfaces(const std::vector<std::string>& interfaces);
};

}  // namespace KEST::MESH::SDK
