#pragma once
// One node found by a wired scan as the controller keeps it: the fields of
// the node's response and whether the node's region is compatible with the
// controller's, with its JSON form.

#include <netinet/ether.h>
#include <netinet/in.h>

#include <json/value.h>

#include <string>

namespace KEST::MESH::SDK::ScanWired {

class EthernetScanReplyEntry {
public:
    EthernetScanReplyEntry(const std::string& os_name, const std::string& unique, const std::string& serial,
                           std::string os_version, unsigned int os_build_num, unsigned char os_update_num,
                           const ether_addr& mac_address, const in6_addr& ipv6_address, unsigned short access_port,
                           unsigned long long uptime, bool country_compatibility);

    // Throws RuntimeException when an address cannot be written as text.
    Json::Value ToJson() const;
    // Throws RuntimeException ("Ill-formed json" for a key that is missing or
    // of the wrong kind, or a message naming the address that fails to parse).
    static EthernetScanReplyEntry FromJson(const Json::Value& json);

    std::string os_name;
    std::string unique;
    std::string serial;
    std::string os_version;
    unsigned int os_build_num;
    unsigned char os_update_num;
    ether_addr mac_address;
    in6_addr ipv6_address;
    unsigned short access_port;
    unsigned long long uptime;
    bool country_compatibility;
};

bool operator==(const EthernetScanReplyEntry& left, const EthernetScanReplyEntry& right);

}  // namespace KEST::MESH::SDK::ScanWired
