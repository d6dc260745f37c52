#pragma once
// A BSSID heard in a scan with its signal value, and its JSON form
// {"bssid": "aa:bb:cc:dd:ee:ff", "rssi": 40}.

#include <json/json.h>

#include <cstdint>
#include <memory>

#include "kestmesh/mac.hpp"

namespace KEST::MESH::SDK::Scan {

struct ScanResult {
    Mac bssid;
    std::uint32_t rssi = 0;

    ScanResult() = default;
    ScanResult(const Mac& bssid, std::uint32_t rssi) : bssid(bssid), rssi(rssi) {}

    Json::Value ToJson() const;

    // 0 with `out` holding a new record, or -1 with `out` untouched (logged
    // "Malformed json scan result [<json>]"). "bssid" must be a well-formed
    // MAC text; "rssi" may be absent (0) or any integer that fits 32 bits,
    // signed or unsigned, so that what ToJson wrote reads back.
    static int FromJson(const Json::Value& in, std::unique_ptr<ScanResult>& out);
};

}  // namespace KEST::MESH::SDK::Scan
