#pragma once
// A connected device as the device records know it, with the node it is
// connected to.

#include <cstdint>

#include "kestdevicecore/device.hpp"

namespace KEST::MESH::SDK::Device {

class DeviceInfo {
public:
    DeviceInfo(std::uint32_t id, const kest::device::Device& device);

    std::uint32_t id;
    kest::device::Device device;
};

}  // namespace KEST::MESH::SDK::Device
