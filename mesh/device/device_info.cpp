/*
 * Constructs a DeviceInfo from an id and a device description, both stored as given.
 */
#include "kestmesh/device/device_info.hpp"

namespace KEST::MESH::SDK::Device {

DeviceInfo::DeviceInfo(std::uint32_t id, const kest::device::Device& device) : id(id), device(device) {}

}  // namespace KEST::MESH::SDK::Device
