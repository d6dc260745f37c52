#pragma once
// A scanned node's identity as the daemon keeps it, and its JSON form with the
// keys "serial", "bssid", "uptime", "unique", "ethernet" and
// "country_compatibility".

#include <json/json.h>

#include <cstdint>
#include <string>

#include "kestmesh/mac.hpp"

namespace KEST::MESH::SDK::Scan {

struct ScanReplyEntry {
    std::string serial;
    Mac bssid;
    std::int32_t uptime = 0;
    std::string unique;
    bool ethernet = false;
    bool country_compatibility = false;

    ScanReplyEntry() = default;
    ScanReplyEntry(const std::string& serial, const Mac& bssid, int uptime, const std::string& unique, bool ethernet,
                   bool country_compatibility);

    Json::Value ToJson() const;

    // Needs all six keys with their types (uptime a 32-bit integer), else
    // false with `entry` untouched. Otherwise overwrites all six members and
    // returns whether the new bssid is a well-formed MAC address. Logs
    // nothing.
    static bool FromJson(const Json::Value& in, ScanReplyEntry& entry);
};

}  // namespace KEST::MESH::SDK::Scan
