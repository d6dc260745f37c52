#pragma once
// Reply of the node scan: the nodes found on the wired segments, over Wi-Fi,
// and over Wi-Fi among units of the older kind. Members are listed once, in
// archive order, by each record's serialize.

#include <net/ethernet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestmesh/client/archive_values.hpp"

namespace KEST::MESH::SDK::Client {

struct WireScanReplyEntry {
    std::string os_name;
    std::string unique;
    std::string serial;
    std::string os_version;
    std::uint32_t os_build_num = 0;
    std::uint8_t os_update_num = 0;
    ether_addr mac_address{};
    in6_addr ipv6_address{};
    std::uint16_t access_port = 0;
    std::uint64_t uptime = 0;
    bool country_compatibility = false;
    std::uint8_t flag1 = 0;
    std::uint8_t flag2 = 0;
};

struct WirelessScanReplyEntry {
    std::string text1;
    ether_addr mac{};
    std::uint64_t long1 = 0;
    std::int32_t number1 = 0;
    std::uint16_t short1 = 0;
    std::uint8_t byte1 = 0;
    std::string text2;
    std::uint8_t byte2 = 0;
    std::uint8_t byte3 = 0;
    std::uint8_t byte4 = 0;
    std::uint8_t byte5 = 0;
};

struct LegacyWirelessScanReplyEntry {
    std::string text1;
    std::string text2;
    ether_addr mac{};
    std::uint64_t long1 = 0;
    std::uint8_t byte1 = 0;
    std::uint8_t byte2 = 0;
};

struct ScanResult {
    std::vector<WireScanReplyEntry> wire_entries;
    std::vector<WirelessScanReplyEntry> wireless_entries;
    std::vector<LegacyWirelessScanReplyEntry> legacy_wireless_entries;
};

// The serial goes before the model unique on the wire, unlike in the record.
template <class Ar>
void serialize(Ar& ar, WireScanReplyEntry& e, unsigned)
{
    ar & e.os_name & e.serial & e.unique & e.os_version & e.os_build_num & e.os_update_num & e.mac_address &
        e.ipv6_address & e.access_port & e.uptime & e.country_compatibility & e.flag1 & e.flag2;
}

template <class Ar>
void serialize(Ar& ar, WirelessScanReplyEntry& e, unsigned)
{
    ar & e.text1 & e.mac & e.long1 & e.number1 & e.short1 & e.byte1 & e.text2 & e.byte2 & e.byte3 & e.byte4 & e.byte5;
}

template <class Ar>
void serialize(Ar& ar, LegacyWirelessScanReplyEntry& e, unsigned)
{
    ar & e.text1 & e.text2 & e.mac & e.long1 & e.byte1 & e.byte2;
}

template <class Ar>
void serialize(Ar& ar, ScanResult& r, unsigned)
{
    ar & r.wire_entries & r.wireless_entries & r.legacy_wireless_entries;
}

}  // namespace KEST::MESH::SDK::Client
