#include "kestmesh/scan/scan_result.hpp"

#include <syslog.h>

#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/utils/json_text.hpp"

namespace KEST::MESH::SDK::Scan {

Json::Value ScanResult::ToJson() const
{
    Json::Value out(Json::objectValue);
    out["bssid"] = bssid.ToString();
    out["rssi"] = Json::UInt(rssi);
    return out;
}

int ScanResult::FromJson(const Json::Value& in, std::unique_ptr<ScanResult>& out)
{
    // jsoncpp's accessors throw on a value of the wrong type; a record from
    // outside fails here instead.
    bool typed = in.isObject();
    std::string text;
    std::uint32_t rssi = 0;
    if (typed) {
        const Json::Value& bssid_value = in["bssid"];
        const Json::Value& rssi_value = in["rssi"];
        if (bssid_value.isString()) {
            text = bssid_value.asString();
        } else {
            typed = bssid_value.isNull();
        }
        // A negative signal is kept in its 32-bit two's complement form,
        // which ToJson writes as an unsigned number: both read back.
        if (rssi_value.isInt()) {
            rssi = static_cast<std::uint32_t>(rssi_value.asInt());
        } else if (rssi_value.isUInt()) {
            rssi = rssi_value.asUInt();
        } else if (!rssi_value.isNull()) {
            typed = false;
        }
    }
    Mac bssid(text);
    if (!typed || !bssid.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d Malformed json scan result [%s]", KEST_SRC, __LINE__, JsonText::ToString(in).c_str());
        return -1;
    }
    out = std::make_unique<ScanResult>(bssid, rssi);
    return 0;
}

}  // namespace KEST::MESH::SDK::Scan
