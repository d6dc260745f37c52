/*
 * Serves the Utilization and LED WebAPIs. Exec rejects unknown APIs and users other than admin,
 * then hands LED calls on to LedApi. Utilization checks the method, the version and the resource
 * list, then fills "data" from two reads of /proc/stat and from /proc/meminfo and sysfs. Any
 * failing step replaces the whole reply with an error document.
 */
#include "webapi/api_runner.hpp"

#include "led_api.hpp"

#include <time.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>

namespace KEST {

namespace {

Json::Value Fail(int code)
{
    Json::Value reply(Json::objectValue);
    reply["success"] = false;
    reply["error"]["code"] = code;
    return reply;
}

struct CpuTimes {
    uint64_t user = 0, system = 0, idle = 0, other = 0;
    uint64_t Total() const { return user + system + idle + other; }
};

bool ReadCpu(CpuTimes& out)
{
    std::ifstream in("/proc/stat");
    std::string label;
    uint64_t v[8] = {};
    // Only the first line, the summed "cpu" line, is read, and it must hold at least eight
    // counters.
    if (!(in >> label) || label != "cpu") return false;
    for (auto& x : v) {
        if (!(in >> x)) return false;
    }
    out.user = v[0] + v[1];
    out.system = v[2];
    out.idle = v[3];
    // This folds iowait, irq, softirq and steal into other. Guest and later counters are not read,
    // and idle is counted only in Total.
    out.other = v[4] + v[5] + v[6] + v[7];
    return true;
}

bool CpuLoads(Json::Value& cpu)
{
    CpuTimes a, b;
    if (!ReadCpu(a)) return false;
    // Loads are differences between two samples taken 100 ms apart.
    const timespec pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (!ReadCpu(b)) return false;
    const uint64_t total = b.Total() - a.Total();
    auto percent = [&](uint64_t after, uint64_t before) {
        // Integer division truncates: 50 user ticks out of 200 total give 25; no ticks at all give
        // 0 for each load.
        return total == 0 ? 0 : static_cast<int>((after - before) * 100 / total);
    };
    cpu = Json::Value(Json::objectValue);
    cpu["user_load"] = percent(b.user, a.user);
    cpu["system_load"] = percent(b.system, a.system);
    cpu["other_load"] = percent(b.other, a.other);
    return true;
}

// Online memory in KiB from /sys/devices/system/memory; 0 when not shown.
uint64_t OnlineMemoryKiB()
{
    std::ifstream sizeFile("/sys/devices/system/memory/block_size_bytes");
    std::string hex;
    if (!(sizeFile >> hex)) return 0;
    // block_size_bytes is hex text, so "8000000" is 134217728 bytes (128 MiB).
    const uint64_t blockBytes = std::stoull(hex, nullptr, 16);
    DIR* dir = opendir("/sys/devices/system/memory");
    if (dir == nullptr) return 0;
    uint64_t blocks = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Only the per-block entries such as "memory0" are counted; the bare name "memory" and
        // other entries are passed over.
        if (name.rfind("memory", 0) != 0 || name.size() == 6) continue;
        std::ifstream online("/sys/devices/system/memory/" + name + "/online");
        int on = 0;
        if (online >> on && on == 1) ++blocks;
    }
    closedir(dir);
    // With 128 MiB blocks, 4 online blocks give 4 * 134217728 / 1024 = 524288 KiB.
    return blocks * blockBytes / 1024;
}

bool Memory(Json::Value& memory)
{
    std::ifstream in("/proc/meminfo");
    std::map<std::string, uint64_t> kib;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t value = 0;
        // Lines are "Key: value kB"; only keys that end in a colon and are followed by a number
        // are kept, without the colon.
        if (fields >> key >> value && !key.empty() && key.back() == ':') kib[key.substr(0, key.size() - 1)] = value;
    }
    for (const char* key : {"MemTotal", "MemFree", "Buffers", "Cached"}) {
        if (kib.find(key) == kib.end()) return false;
    }
    memory = Json::Value(Json::objectValue);
    memory["total_real"] = Json::UInt64(kib["MemTotal"]);
    memory["buffer"] = Json::UInt64(kib["Buffers"]);
    memory["cached"] = Json::UInt64(kib["Cached"]);
    memory["avail_real"] = Json::UInt64(kib["MemFree"]);
    const uint64_t online = OnlineMemoryKiB();
    // The larger of the two wins: 524288 online against a MemTotal of 500000 gives 524288, and an
    // online value of 0 falls back to MemTotal.
    memory["memory_size"] = Json::UInt64(online >= kib["MemTotal"] ? online : kib["MemTotal"]);
    return true;
}

Json::Value Utilization(int version, const std::string& method, const Json::Value& params)
{
    // The method is checked before the version, so "set" at version 2 gives 102, not 104.
    if (method != "get") return Fail(102);
    if (version != 1) return Fail(104);
    bool wantCpu = true, wantMemory = true;
    if (params.isObject() && params.isMember("resource")) {
        const Json::Value& list = params["resource"];
        if (!list.isArray()) return Fail(120);
        // A resource list that is present picks only what it names: an empty array yields a
        // success with empty "data", and repeating a name is allowed.
        wantCpu = wantMemory = false;
        for (const auto& item : list) {
            if (!item.isString()) return Fail(120);
            if (item.asString() == "cpu") wantCpu = true;
            else if (item.asString() == "memory") wantMemory = true;
            else return Fail(120);
        }
    }
    Json::Value reply(Json::objectValue);
    reply["success"] = true;
    reply["data"] = Json::Value(Json::objectValue);
    // If either read fails, the partly built reply is thrown away and only error 117 is returned.
    if (wantCpu && !CpuLoads(reply["data"]["cpu"])) return Fail(117);
    if (wantMemory && !Memory(reply["data"]["memory"])) return Fail(117);
    return reply;
}

}  // namespace

int APIRunner::Exec(Json::Value& reply, const std::string& api, int version, const std::string& method,
                    const Json::Value& params, const std::string& user)
{
    // Unknown APIs are refused before the user is checked, so a non-admin asking for one gets 102,
    // not 105.
    if (api != "KEST.Core.System.Utilization" && !internal::IsLedApi(api)) {
        reply = Fail(102);
    } else if (user != "admin") {
        reply = Fail(105);
    } else if (internal::IsLedApi(api)) {
        reply = internal::LedApi(api, version, method, params);
    } else {
        reply = Utilization(version, method, params);
    }
    // A reply with no true "success" member counts as failure.
    return reply["success"].asBool() ? 0 : -1;
}

}  // namespace KEST
