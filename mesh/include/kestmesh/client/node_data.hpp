/*
 * Plain records whose members all start at zero, empty or absent, each with a serialize template
 * that hands every member to the archive through operator& in the order the record declares them.
 * Nested records, vectors, the port map, the string set and the optionals are passed whole, so
 * each reaches the archive through its own handling rather than being flattened here.
 */
#pragma once
// Data of the mesh's nodes, keyed by node on the daemon's side: utilisation
// figures, network data (uplink, radios, Ethernet ports) and the devices
// connected to each node.

#include <net/ethernet.h>

#include <boost/optional/optional.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestmesh/client/archive_values.hpp"
#include "kestnet/eth_port.hpp"
#include "kestnet/port_def.hpp"

namespace KEST::MESH::SDK::Client {

struct SystemUtilization {
    std::int32_t cpu_load = 0;
    std::uint64_t memory_used = 0;
    std::uint64_t memory_size = 0;
    std::uint64_t memory_reserved = 0;
};

// Held as a signed 32-bit value; WirelessUplink starts at NONE.
enum WIRELESS_UPLINK_CODE : std::int32_t {
    WIRELESS_UPLINK_CODE_NONE = 0,
    WIRELESS_UPLINK_CODE_2G = 1,
    WIRELESS_UPLINK_CODE_5G = 2,
};

struct WirelessUplink {
    // Brace-initialised, so a default-built uplink has a zeroed address rather than indeterminate
    // bytes.
    ether_addr mac{};
    WIRELESS_UPLINK_CODE code = WIRELESS_UPLINK_CODE_NONE;
    std::uint8_t byte1 = 0;
    std::uint64_t long1 = 0;
    std::uint64_t long2 = 0;
    std::uint16_t short1 = 0;
};

struct UplinkStatus {
    std::uint8_t byte1 = 0;
    std::vector<WirelessUplink> wireless_uplinks;
};

enum WIFI_RADIO_CODE : std::int32_t {
    WIFI_RADIO_CODE_2G = 0,
    WIFI_RADIO_CODE_5G = 1,
};

struct WifiRadio {
    WIFI_RADIO_CODE code = WIFI_RADIO_CODE_2G;
    std::uint64_t long1 = 0;
    std::uint64_t long2 = 0;
    std::uint64_t long3 = 0;
    std::uint64_t long4 = 0;
    std::int32_t number1 = 0;
};

struct NetworkInfo {
    UplinkStatus uplink;
    std::vector<WifiRadio> radios;
    // A map, so there is at most one link record per port and entries are kept in ascending key
    // order.
    std::map<kest::net::PORT_DEF, kest::net::EthPort::LINK_INFO> ports;
};

struct WirelessData {
    std::uint64_t long1 = 0;
    std::uint64_t long2 = 0;
    std::uint64_t long3 = 0;
    std::uint64_t long4 = 0;
    std::uint64_t long5 = 0;
    std::uint64_t long6 = 0;
    std::uint64_t long7 = 0;
    std::string text1;
    std::uint8_t byte1 = 0;
    std::string text2;
    std::int32_t number1 = 0;
};

struct SsdpData {
    std::string text1;
    std::string text2;
    std::string text3;
};

struct UserDefineData {
    std::string text1;
    std::string text2;
};

enum DEVICE_CODE : std::int32_t {
    DEVICE_CODE_UNKNOWN = 0,
    DEVICE_CODE_WIRED = 1,
    DEVICE_CODE_WIRELESS = 2,
};

// The members of the device records' own Device, in the same order.
struct Device {
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
    std::string text5;
    std::string text6;
    std::string text7;
    std::string text8;
    std::string text9;
    std::string text10;
    DEVICE_CODE code = DEVICE_CODE_UNKNOWN;
    // A set, so duplicate strings collapse to one and the rest are kept sorted.
    std::set<std::string> strings;
    // Each of the three blocks may be absent; a default Device has none of them.
    boost::optional<WirelessData> wireless_data;
    boost::optional<SsdpData> ssdp_data;
    boost::optional<UserDefineData> user_define_data;
};

template <class Ar>
void serialize(Ar& ar, SystemUtilization& s, unsigned)
{
    ar & s.cpu_load & s.memory_used & s.memory_size & s.memory_reserved;
}

template <class Ar>
void serialize(Ar& ar, WirelessUplink& w, unsigned)
{
    // The MAC goes first and short1 last, as declared; the order here, not in the struct, is what
    // sets the wire layout.
    ar & w.mac & w.code & w.byte1 & w.long1 & w.long2 & w.short1;
}

template <class Ar>
void serialize(Ar& ar, UplinkStatus& u, unsigned)
{
    ar & u.byte1 & u.wireless_uplinks;
}

template <class Ar>
void serialize(Ar& ar, WifiRadio& r, unsigned)
{
    ar & r.code & r.long1 & r.long2 & r.long3 & r.long4 & r.number1;
}

template <class Ar>
void serialize(Ar& ar, NetworkInfo& n, unsigned)
{
    ar & n.uplink & n.radios & n.ports;
}

template <class Ar>
void serialize(Ar& ar, WirelessData& w, unsigned)
{
    // The two strings sit between numeric members on the wire, exactly where the struct declares
    // them.
    ar & w.long1 & w.long2 & w.long3 & w.long4 & w.long5 & w.long6 & w.long7 & w.text1 & w.byte1 & w.text2 &
        w.number1;
}

template <class Ar>
void serialize(Ar& ar, SsdpData& s, unsigned)
{
    ar & s.text1 & s.text2 & s.text3;
}

template <class Ar>
void serialize(Ar& ar, UserDefineData& u, unsigned)
{
    ar & u.text1 & u.text2;
}

template <class Ar>
void serialize(Ar& ar, Device& d, unsigned)
{
    // The three optional blocks come last, after the string set, so a reader must take the ten
    // texts, the code and the set before it reaches them.
    ar & d.text1 & d.text2 & d.text3 & d.text4 & d.text5 & d.text6 & d.text7 & d.text8 & d.text9 & d.text10 &
        d.code & d.strings & d.wireless_data & d.ssdp_data & d.user_define_data;
}

}  // namespace KEST::MESH::SDK::Client
