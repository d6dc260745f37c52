/*
 * Holds one scan reply and converts it to and from a flat JSON object with one key per field; the
 * BSSID travels as its text form.
 */
#include "kestmesh/scan/scan_reply_entry.hpp"

namespace KEST::MESH::SDK::Scan {

ScanReplyEntry::ScanReplyEntry(const std::string& serial, const Mac& bssid, int uptime, const std::string& unique,
                               bool ethernet, bool country_compatibility)
    : serial(serial),
      bssid(bssid),
      uptime(uptime),
      unique(unique),
      ethernet(ethernet),
      country_compatibility(country_compatibility)
{
}

Json::Value ScanReplyEntry::ToJson() const
{
    Json::Value out(Json::objectValue);
    out["serial"] = serial;
    out["bssid"] = bssid.ToString();
    out["uptime"] = Json::Int(uptime);
    out["unique"] = unique;
    out["ethernet"] = ethernet;
    out["country_compatibility"] = country_compatibility;
    return out;
}

bool ScanReplyEntry::FromJson(const Json::Value& in, ScanReplyEntry& entry)
{
    // Every key must be present with its exact JSON type before anything is written, so a rejected
    // object leaves entry unchanged.
    if (!in.isObject() || !in["serial"].isString() || !in["bssid"].isString() || !in["uptime"].isInt() ||
        !in["unique"].isString() || !in["ethernet"].isBool() || !in["country_compatibility"].isBool()) {
        return false;
    }
    entry.serial = in["serial"].asString();
    entry.bssid = Mac(in["bssid"].asString());
    entry.uptime = in["uptime"].asInt();
    entry.unique = in["unique"].asString();
    entry.ethernet = in["ethernet"].asBool();
    entry.country_compatibility = in["country_compatibility"].asBool();
    // The fields are already overwritten at this point, so a badly formed BSSID string still fills
    // entry but makes the call return false.
    return entry.bssid.IsFormalized();
}

}  // namespace KEST::MESH::SDK::Scan
