#pragma once
// Runs a call of the unit's own WebAPI in this process, as a given user, and
// writes its reply document ({"success": true, "data": {...}} or
// {"success": false, "error": {"code": N}}).
//
// WebAPIs this library serves:
// - "KEST.Core.System.Utilization" version 1, method "get": "data" holds
//   "cpu" {"user_load", "system_load", "other_load"} in percent over a short
//   sample of /proc/stat (user+nice, system, iowait+irq+softirq+steal), and
//   "memory" {"total_real" (MemTotal), "buffer" (Buffers), "cached" (Cached),
//   "avail_real" (MemFree), "memory_size"} in KiB from /proc/meminfo;
//   memory_size is the online memory of /sys/devices/system/memory, or
//   MemTotal where that is not shown. The params' "resource" list picks
//   "cpu" and/or "memory" (both when absent).
// - "KEST.Core.Hardware.Led" version 1, methods "get" and "set", and
//   "KEST.Core.Hardware.Led.Blink" version 1, methods "start" and "stop":
//   the LED setting kept in /usr/kest/etc/led_setting.json (see
//   src/led_api.hpp).
//
// Error codes: 102 no such API or method, 104 version not supported, 105 the
// user may not run it (only "admin" may), 117 the call failed (a system file
// could not be read), 120 bad parameters.

#include <json/json.h>

#include <string>

namespace KEST {

class APIRunner {
public:
    // 0 when the call succeeded, -1 otherwise; the reply tells the same.
    static int Exec(Json::Value& reply, const std::string& api, int version, const std::string& method,
                    const Json::Value& params, const std::string& user);
};

}  // namespace KEST
