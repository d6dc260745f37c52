/*
 * Holds one node's wired scan reply and converts it to and from a JSON object with one key per
 * field, with both addresses written as text. ToJson formats the IPv6 and MAC addresses and throws
 * if either cannot be formatted. FromJson first checks that every key is present with the right
 * type, then parses the two address strings back into binary form and throws on any failure.
 * Equality compares every field, and compares the addresses byte by byte.
 */
#include "kestmesh/scan_wired/ethernet_scan_reply_entry.hpp"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/mac.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::RuntimeException;

EthernetScanReplyEntry::EthernetScanReplyEntry(const std::string& os_name, const std::string& unique,
                                               const std::string& serial, std::string os_version,
                                               unsigned int os_build_num, unsigned char os_update_num,
                                               const ether_addr& mac_address, const in6_addr& ipv6_address,
                                               unsigned short access_port, unsigned long long uptime,
                                               bool country_compatibility)
    : os_name(os_name),
      unique(unique),
      serial(serial),
      os_version(std::move(os_version)),
      os_build_num(os_build_num),
      os_update_num(os_update_num),
      mac_address(mac_address),
      ipv6_address(ipv6_address),
      access_port(access_port),
      uptime(uptime),
      country_compatibility(country_compatibility)
{
}

Json::Value EthernetScanReplyEntry::ToJson() const
{
    // INET6_ADDRSTRLEN holds the longest IPv6 text form, so the buffer size is enough for any
    // address.
    char ipv6Text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &ipv6_address, ipv6Text, sizeof(ipv6Text)) == nullptr) {
        throw RuntimeException(KEST_MESH_LOCATION, "inet_ntop failed, errno: [" + std::to_string(errno) + "]");
    }
    std::string macText;
    // A negative result from MacToStr means the MAC could not be formatted.
    if (Mac::MacToStr(mac_address, macText) < 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "ether_ntoa failed");
    }
    Json::Value json(Json::objectValue);
    json["unique"] = unique;
    json["serial"] = serial;
    json["os_name"] = os_name;
    json["os_build_num"] = Json::UInt(os_build_num);
    // Written as signed ints; values that come from an unsigned char or an unsigned short always
    // fit.
    json["os_update_num"] = Json::Int(os_update_num);
    json["os_version"] = os_version;
    json["mac_address"] = macText;
    json["ipv6_address"] = std::string(ipv6Text);
    json["access_port"] = Json::Int(access_port);
    json["uptime"] = Json::UInt64(uptime);
    json["country_compatibility"] = country_compatibility;
    return json;
}

EthernetScanReplyEntry EthernetScanReplyEntry::FromJson(const Json::Value& json)
{
    enum class Kind { String, Int, Bool };
    // In the order the keys are checked; the first failure decides.
    static const std::pair<const char*, Kind> keys[] = {
        {"unique", Kind::String},       {"serial", Kind::String},       {"os_name", Kind::String},
        {"os_build_num", Kind::Int},    {"os_update_num", Kind::Int},   {"os_version", Kind::String},
        {"mac_address", Kind::String},  {"ipv6_address", Kind::String}, {"access_port", Kind::Int},
        {"uptime", Kind::Int},          {"country_compatibility", Kind::Bool},
    };
    if (!json.isObject()) {
        throw RuntimeException(KEST_MESH_LOCATION, "Ill-formed json");
    }
    for (const auto& [key, kind] : keys) {
        // find tells a missing key apart from a present one without adding the key to the object.
        const Json::Value* value = json.find(key, key + std::strlen(key));
        // isInt accepts only numbers that fit a signed 32-bit int, so a larger os_build_num or
        // uptime fails here.
        const bool good = value != nullptr && (kind == Kind::String ? value->isString()
                                               : kind == Kind::Int  ? value->isInt()
                                                                    : value->isBool());
        if (!good) {
            throw RuntimeException(KEST_MESH_LOCATION, "Ill-formed json");
        }
    }

    const std::string ipv6Text = json["ipv6_address"].asString();
    in6_addr ipv6{};
    const int parsed = inet_pton(AF_INET6, ipv6Text.c_str(), &ipv6);
    // inet_pton returns 0 when the text is not an IPv6 address, and -1 when the address family is
    // not supported.
    if (parsed == 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Ill-formed IPv6 address [" + ipv6Text + "]");
    }
    if (parsed < 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "inet_pton failed on [" + ipv6Text + "], errno: [" +
                                                       std::to_string(errno) + "]");
    }
    const std::string macText = json["mac_address"].asString();
    ether_addr mac{};
    // ether_aton_r returns null when the text is not a valid MAC address; the result goes into the
    // local mac, so no shared buffer is used.
    if (ether_aton_r(macText.c_str(), &mac) == nullptr) {
        throw RuntimeException(KEST_MESH_LOCATION, "ether_aton failed on [" + macText + "]");
    }

    // The numbers travel as signed 32-bit values: the narrow ones keep their
    // low bits, the uptime is widened with its sign.
    return EthernetScanReplyEntry(
        json["os_name"].asString(), json["unique"].asString(), json["serial"].asString(),
        json["os_version"].asString(), static_cast<unsigned int>(json["os_build_num"].asInt()),
        static_cast<unsigned char>(json["os_update_num"].asInt()), mac, ipv6,
        static_cast<unsigned short>(json["access_port"].asInt()),
        static_cast<unsigned long long>(static_cast<long long>(json["uptime"].asInt())),
        json["country_compatibility"].asBool());
}

// The address structs are compared byte by byte with memcmp because they have no operator==.
bool operator==(const EthernetScanReplyEntry& left, const EthernetScanReplyEntry& right)
{
    return left.os_name == right.os_name && left.unique == right.unique && left.serial == right.serial &&
           left.os_version == right.os_version && left.os_build_num == right.os_build_num &&
           left.os_update_num == right.os_update_num &&
           std::memcmp(&left.mac_address, &right.mac_address, sizeof(ether_addr)) == 0 &&
           std::memcmp(&left.ipv6_address, &right.ipv6_address, sizeof(in6_addr)) == 0 &&
           left.access_port == right.access_port && left.uptime == right.uptime &&
           left.country_compatibility == right.country_compatibility;
}

}  // namespace KEST::MESH::SDK::ScanWired
