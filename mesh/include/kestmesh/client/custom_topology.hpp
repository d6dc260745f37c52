#pragma once
// Custom topology: the setting of a node's uplinks (request and listing),
// the scan result per node, and the kit's own view of a setting with its
// mode tests.

#include <cstdint>
#include <map>
#include <vector>

#include "kestmesh/client/archive_values.hpp"

namespace KEST::MESH::SDK::Client {

// Held in 8 bits; 4 bytes on the wire, of which a reader keeps the low 8.
enum CUSTOM_TOPOLOGY_CODE : std::uint8_t {
    CUSTOM_TOPOLOGY_CODE_AUTO = 0,
    CUSTOM_TOPOLOGY_CODE_WIRELESS = 1,
    CUSTOM_TOPOLOGY_CODE_ETHERNET = 2,
};

struct CustomTopologySetInfo {
    CUSTOM_TOPOLOGY_CODE code = CUSTOM_TOPOLOGY_CODE_AUTO;
    std::int32_t number1 = 0;
};

struct CustomTopologyListInfo {
    CUSTOM_TOPOLOGY_CODE code = CUSTOM_TOPOLOGY_CODE_AUTO;
    std::int32_t number1 = 0;
};

struct CustomTopologyScanResultInfo {
    std::map<std::uint32_t, std::uint32_t> values;
};

// One uplink of a node's custom topology.
struct CustomTopologyLink {
    static constexpr std::uint16_t kEthernet = 0;
    static constexpr std::uint16_t kWireless = 1;
    // The highest wireless value a manual wireless setting may name.
    static constexpr std::uint16_t kMaxWirelessValue = 3;

    std::uint32_t parent_id = 0;  // the node the link goes up to
    std::uint16_t kind = kEthernet;
    std::uint16_t value = 0;
};

struct CustomTopologyConfig {
    enum Mode : int {
        MODE_UNKNOWN = -1,
        MODE_AUTO_DETECTION = 0,
        MODE_MANUAL_WIRELESS = 1,
        MODE_ETHER_ONLY = 2,
    };

    bool IsAutoDetection() const;
    bool IsManualWireless() const;
    bool IsEtherOnly() const;
    // The first mode whose test holds, in the order above; MODE_UNKNOWN when
    // none does.
    int GetMode() const;

    std::int32_t number1 = 0;
    std::vector<CustomTopologyLink> links;
};

template <class Ar>
void serialize(Ar& ar, CustomTopologySetInfo& c, unsigned)
{
    ar & c.code & c.number1;
}

template <class Ar>
void serialize(Ar& ar, CustomTopologyListInfo& c, unsigned)
{
    ar & c.code & c.number1;
}

template <class Ar>
void serialize(Ar& ar, CustomTopologyScanResultInfo& c, unsigned)
{
    ar & c.values;
}

}  // namespace KEST::MESH::SDK::Client
