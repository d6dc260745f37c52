#pragma once
// The two packets of the wired scan: the controller's probe, which carries the
// public key its answer must be sealed to, and a node's response, which
// describes the node. Each exposes its members to the field stream as two maps
// from field number to callback; the callbacks refer to this object's members,
// so a map may be used only while its packet is alive and not moved.

#include <netinet/ether.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestmesh/serialization/serializer.hpp"

namespace KEST::MESH::SDK::ScanWired {

// The field number, sent as the msgpack EXT type of the field.
enum class WiredScanFieldType : int8_t {
    UNIQUE = 0,
    SERIAL = 1,
    OS_NAME = 2,
    OS_BUILD_NUM = 3,
    OS_UPDATE_NUM = 4,
    OS_VERSION = 5,
    MAC_ADDRESS = 6,
    IPV6_ADDRESS = 7,
    ACCESS_PORT = 8,
    PUBLIC_KEY = 9,
    UPTIME = 10,
};

// Size of the key that a probe carries and a response is sealed to
// (crypto_box public key).
inline constexpr std::size_t PUBLIC_KEY_SIZE = 32;

using SerializeMap = std::map<WiredScanFieldType, Serialization::SerializeCallback>;
using DeserializeMap = std::map<WiredScanFieldType, Serialization::DeserializeCallback>;

class SerializablePacket {
public:
    virtual SerializeMap GetSerializeMap() const = 0;
    virtual DeserializeMap GetDeserializeMap() = 0;

protected:
    SerializablePacket() = default;
    SerializablePacket(const SerializablePacket&) = default;
    SerializablePacket& operator=(const SerializablePacket&) = default;
    ~SerializablePacket() = default;
};

class ProbePacket : public SerializablePacket {
public:
    explicit ProbePacket(const std::vector<uint8_t>& key);

    SerializeMap GetSerializeMap() const override;
    DeserializeMap GetDeserializeMap() override;

    // The controller's public key for the sealed response. The format takes a
    // key of any length; whoever seals to it checks the size first.
    std::vector<uint8_t> public_key;
};

class ResponsePacket : public SerializablePacket {
public:
    ResponsePacket(const std::string& os_name, const std::string& unique, const std::string& serial,
                   std::string os_version, unsigned int os_build_num, unsigned char os_update_num,
                   const ether_addr& mac_address, const in6_addr& ipv6_address, unsigned short access_port,
                   unsigned long long uptime);

    SerializeMap GetSerializeMap() const override;
    DeserializeMap GetDeserializeMap() override;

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
};

bool operator==(const ProbePacket& left, const ProbePacket& right);
bool operator==(const ResponsePacket& left, const ResponsePacket& right);

}  // namespace KEST::MESH::SDK::ScanWired
