#pragma once
// The devices of a scan as the mesh daemon records them. The topology tree
// uses a ScanDevice's id as its position in the tree's device list.

#include <cstdint>
#include <string>

#include "kestmesh/data/model.hpp"
#include "kestmesh/mac.hpp"

namespace KEST::MESH::SDK::Scan {

class ScanDevice {
public:
    ScanDevice() = default;
    // The MAC text is kept as given; check mac.IsFormalized() before use.
    ScanDevice(unsigned int id, std::string name, std::string mac, int value, ModelName model, unsigned char aux1,
               unsigned char aux2);
    ScanDevice(const ScanDevice&) = default;
    ScanDevice(ScanDevice&&) = default;
    ScanDevice& operator=(const ScanDevice&) = default;
    ScanDevice& operator=(ScanDevice&&) = default;
    virtual ~ScanDevice() = default;

    std::uint32_t id = 0;
    std::string name;
    Mac mac;
    std::int32_t value = 0;  // the daemon's; carried without meaning here
    ModelName model = HX1410BN;
    std::uint8_t aux1 = 0;
    std::uint8_t aux2 = 0;
    // Cleared by ScanTree::RemoveIsolated for the devices reachable from
    // device 0; only those can be configured.
    bool isolated = true;
};

// A second device record of the daemon's; its numbers are carried without
// meaning here.
class ScanDeviceV2 {
public:
    ScanDeviceV2() = default;
    ScanDeviceV2(std::string name, std::string mac, int value, ModelName model, unsigned char aux1,
                 unsigned char aux2, unsigned int aux3, unsigned char aux4, int aux5);
    ScanDeviceV2(const ScanDeviceV2&) = default;
    ScanDeviceV2(ScanDeviceV2&&) = default;
    ScanDeviceV2& operator=(const ScanDeviceV2&) = default;
    ScanDeviceV2& operator=(ScanDeviceV2&&) = default;
    virtual ~ScanDeviceV2() = default;

    std::string name;
    Mac mac;
    std::int32_t value = 0;
    ModelName model = HX1410BN;
    std::uint8_t aux1 = 0;
    std::uint8_t aux2 = 0;
    std::uint32_t aux3 = 0;
    std::uint8_t aux4 = 0;
    std::int32_t aux5 = 0;
};

}  // namespace KEST::MESH::SDK::Scan
