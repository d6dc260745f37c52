/*
 * Defines the two wired-scan messages, a probe that carries the prober's public key and a response
 * that describes a device, and ties each of their fields to a typed wire codec. Neither message
 * encodes itself: each hands out a map from field type to callback. Serialize callbacks read the
 * current member values, and deserialize callbacks are generated from the members they fill, which
 * is why GetDeserializeMap is not const. The equality operators compare every field, so a decoded
 * message can be checked against the one that was sent.
 */
#include "kestmesh/scan_wired/packet.hpp"

#include <cstring>
#include <utility>

namespace KEST::MESH::SDK::ScanWired {

namespace S = Serialization;

using StringField = S::Serializer<std::string, S::StringSerialization>;
using BytesField = S::Serializer<std::vector<uint8_t>, S::RawBytesSerialization>;
using MacField = S::Serializer<ether_addr, S::MACAddressSerialization>;
using IPv6Field = S::Serializer<in6_addr, S::IPv6AddressSerialization>;
using UInt8Field = S::Serializer<unsigned char, S::UInt8Serialization>;
using UInt16Field = S::Serializer<unsigned short, S::UInt16Serialization>;
using UInt32Field = S::Serializer<unsigned int, S::UInt32Serialization>;
using UInt64Field = S::Serializer<unsigned long long, S::UInt64Serialization>;

ProbePacket::ProbePacket(const std::vector<uint8_t>& key) : public_key(key) {}

SerializeMap ProbePacket::GetSerializeMap() const
{
    // The probe has a single field and its size is not checked here; the responder drops keys that
    // are not PUBLIC_KEY_SIZE bytes.
    return {{WiredScanFieldType::PUBLIC_KEY, BytesField::GenerateSerializeCallback(public_key)}};
}

DeserializeMap ProbePacket::GetDeserializeMap()
{
    return {{WiredScanFieldType::PUBLIC_KEY, BytesField::GenerateDeserializeCallback(public_key)}};
}

ResponsePacket::ResponsePacket(const std::string& os_name, const std::string& unique, const std::string& serial,
                               std::string os_version, unsigned int os_build_num, unsigned char os_update_num,
                               const ether_addr& mac_address, const in6_addr& ipv6_address,
                               unsigned short access_port, unsigned long long uptime)
    : os_name(os_name),
      unique(unique),
      serial(serial),
      os_version(std::move(os_version)),
      os_build_num(os_build_num),
      os_update_num(os_update_num),
      mac_address(mac_address),
      ipv6_address(ipv6_address),
      access_port(access_port),
      uptime(uptime)
{
}

SerializeMap ResponsePacket::GetSerializeMap() const
{
    // This list and the one in GetDeserializeMap must hold the same ten field types with the same
    // codecs. A field present in only one of them would be sent but never read back, or expected
    // but never sent.
    return {
        {WiredScanFieldType::UNIQUE, StringField::GenerateSerializeCallback(unique)},
        {WiredScanFieldType::SERIAL, StringField::GenerateSerializeCallback(serial)},
        {WiredScanFieldType::OS_NAME, StringField::GenerateSerializeCallback(os_name)},
        {WiredScanFieldType::OS_BUILD_NUM, UInt32Field::GenerateSerializeCallback(os_build_num)},
        {WiredScanFieldType::OS_UPDATE_NUM, UInt8Field::GenerateSerializeCallback(os_update_num)},
        {WiredScanFieldType::OS_VERSION, StringField::GenerateSerializeCallback(os_version)},
        {WiredScanFieldType::MAC_ADDRESS, MacField::GenerateSerializeCallback(mac_address)},
        {WiredScanFieldType::IPV6_ADDRESS, IPv6Field::GenerateSerializeCallback(ipv6_address)},
        {WiredScanFieldType::ACCESS_PORT, UInt16Field::GenerateSerializeCallback(access_port)},
        {WiredScanFieldType::UPTIME, UInt64Field::GenerateSerializeCallback(uptime)},
    };
}

DeserializeMap ResponsePacket::GetDeserializeMap()
{
    return {
        {WiredScanFieldType::UNIQUE, StringField::GenerateDeserializeCallback(unique)},
        {WiredScanFieldType::SERIAL, StringField::GenerateDeserializeCallback(serial)},
        {WiredScanFieldType::OS_NAME, StringField::GenerateDeserializeCallback(os_name)},
        {WiredScanFieldType::OS_BUILD_NUM, UInt32Field::GenerateDeserializeCallback(os_build_num)},
        {WiredScanFieldType::OS_UPDATE_NUM, UInt8Field::GenerateDeserializeCallback(os_update_num)},
        {WiredScanFieldType::OS_VERSION, StringField::GenerateDeserializeCallback(os_version)},
        {WiredScanFieldType::MAC_ADDRESS, MacField::GenerateDeserializeCallback(mac_address)},
        {WiredScanFieldType::IPV6_ADDRESS, IPv6Field::GenerateDeserializeCallback(ipv6_address)},
        {WiredScanFieldType::ACCESS_PORT, UInt16Field::GenerateDeserializeCallback(access_port)},
        {WiredScanFieldType::UPTIME, UInt64Field::GenerateDeserializeCallback(uptime)},
    };
}

bool operator==(const ProbePacket& left, const ProbePacket& right)
{
    return left.public_key == right.public_key;
}

bool operator==(const ResponsePacket& left, const ResponsePacket& right)
{
    // ether_addr and in6_addr have no operator==, so they are compared byte for byte. Uptime is
    // part of the comparison, so two responses from the same device taken at different times are
    // unequal.
    return left.os_name == right.os_name && left.unique == right.unique && left.serial == right.serial &&
           left.os_version == right.os_version && left.os_build_num == right.os_build_num &&
           left.os_update_num == right.os_update_num &&
           std::memcmp(&left.mac_address, &right.mac_address, sizeof(ether_addr)) == 0 &&
           std::memcmp(&left.ipv6_address, &right.ipv6_address, sizeof(in6_addr)) == 0 &&
           left.access_port == right.access_port && left.uptime == right.uptime;
}

}  // namespace KEST::MESH::SDK::ScanWired
