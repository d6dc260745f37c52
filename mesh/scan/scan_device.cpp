/*
 * Builds the two scan-device records; each constructor stores its arguments in the matching fields
 * without checking or converting them.
 */
#include "kestmesh/scan/scan_device.hpp"

#include <utility>

namespace KEST::MESH::SDK::Scan {

ScanDevice::ScanDevice(unsigned int id, std::string name, std::string mac, int value, ModelName model,
                       unsigned char aux1, unsigned char aux2)
    : id(id), name(std::move(name)), mac(mac), value(value), model(model), aux1(aux1), aux2(aux2)
{
}

// Unlike ScanDevice, the V2 record takes no id, and its extra values aux3 to aux5 are stored as
// given.
ScanDeviceV2::ScanDeviceV2(std::string name, std::string mac, int value, ModelName model, unsigned char aux1,
                           unsigned char aux2, unsigned int aux3, unsigned char aux4, int aux5)
    : name(std::move(name)),
      mac(mac),
      value(value),
      model(model),
      aux1(aux1),
      aux2(aux2),
      aux3(aux3),
      aux4(aux4),
      aux5(aux5)
{
}

}  // namespace KEST::MESH::SDK::Scan
