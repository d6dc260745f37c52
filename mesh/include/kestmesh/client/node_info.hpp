#pragma once
// What the client learns of the mesh's nodes: identity and firmware, MAC
// lists, how to reach a repeater's management interface, capabilities.

#include <net/ethernet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestmesh/client/archive_values.hpp"

namespace KEST::MESH::SDK::Client {

struct NodeInfo {
    std::uint32_t id = 0;  // 0 is the controller itself
    std::int32_t build_num = 0;
    std::uint8_t nano_num = 0;  // small-update number of that build
    std::string text1;
    std::string unique;           // the node's model unique
    std::string product_version;  // of the node's firmware
    std::string text2;
    std::uint64_t long1 = 0;
};

struct NodeMACInfo {
    std::vector<ether_addr> macs1;
    std::vector<ether_addr> macs2;
};

// The management login's password is wiped whenever the record lets go of
// it: on destruction, on assignment and when it is moved away.
struct RepeaterAccessInfo {
    RepeaterAccessInfo() = default;
    RepeaterAccessInfo(const RepeaterAccessInfo&) = default;
    RepeaterAccessInfo(RepeaterAccessInfo&& other) noexcept;
    RepeaterAccessInfo& operator=(const RepeaterAccessInfo& other);
    RepeaterAccessInfo& operator=(RepeaterAccessInfo&& other) noexcept;
    ~RepeaterAccessInfo();

    std::int32_t number1 = 0;
    std::string text1;
    in6_addr ipv6_address{};  // the management host
    std::string password;     // of the account "admin"
    std::uint16_t port = 0;   // HTTPS
};

struct NodeCapability {
    std::int32_t number1 = 0;
    std::int32_t number2 = 0;
};

// Zeroes every byte the string's buffer holds, within and beyond its length,
// and empties it.
void WipeString(std::string& text) noexcept;

template <class Ar>
void serialize(Ar& ar, NodeInfo& n, unsigned)
{
    ar & n.id & n.build_num & n.nano_num & n.text1 & n.unique & n.product_version & n.text2 & n.long1;
}

template <class Ar>
void serialize(Ar& ar, NodeMACInfo& n, unsigned)
{
    ar & n.macs1 & n.macs2;
}

template <class Ar>
void serialize(Ar& ar, RepeaterAccessInfo& r, unsigned)
{
    ar & r.number1 & r.text1 & r.ipv6_address & r.password & r.port;
}

template <class Ar>
void serialize(Ar& ar, NodeCapability& c, unsigned)
{
    ar & c.number1 & c.number2;
}

}  // namespace KEST::MESH::SDK::Client
