/*
 * Converts strings, raw byte vectors, MAC addresses and IPv6 addresses to and from byte vectors.
 * Serialize copies the value's bytes into a new shared vector. Deserialize reads from a pointer
 * and a size and returns the value together with the number of bytes it consumed, so a caller can
 * step through a buffer. Strings and raw bytes take the whole span they are given; the two address
 * forms take a fixed width after RequireWidth.
 */
#include "kestmesh/serialization/serialization.hpp"

namespace KEST::MESH::SDK::Serialization {

std::shared_ptr<std::vector<uint8_t>> StringSerialization::Serialize(const std::string& value) const
{
    // No length prefix or terminator is written; the string's length is the vector's length.
    return std::make_shared<std::vector<uint8_t>>(value.begin(), value.end());
}

std::pair<std::string, unsigned int> StringSerialization::Deserialize(const uint8_t* data, unsigned int size) const
{
    // The empty case returns early, so data is not read when size is 0. Otherwise all size bytes
    // become the string, including any embedded zero bytes.
    if (size == 0) {
        return {std::string(), 0};
    }
    return {std::string(reinterpret_cast<const char*>(data), size), size};
}

std::shared_ptr<std::vector<uint8_t>> RawBytesSerialization::Serialize(const std::vector<uint8_t>& value) const
{
    return std::make_shared<std::vector<uint8_t>>(value);
}

std::pair<std::vector<uint8_t>, unsigned int> RawBytesSerialization::Deserialize(const uint8_t* data,
                                                                                 unsigned int size) const
{
    if (size == 0) {
        return {std::vector<uint8_t>(), 0};
    }
    return {std::vector<uint8_t>(data, data + size), size};
}

std::shared_ptr<std::vector<uint8_t>> MACAddressSerialization::Serialize(const ether_addr& value) const
{
    return std::make_shared<std::vector<uint8_t>>(value.ether_addr_octet, value.ether_addr_octet + sizeof(value));
}

std::pair<ether_addr, unsigned int> MACAddressSerialization::Deserialize(const uint8_t* data, unsigned int size) const
{
    // Reads exactly the 6 octets of an ether_addr and reports 6 bytes consumed. Any bytes after
    // them are left for the caller.
    RequireWidth(size, sizeof(ether_addr));
    ether_addr address{};
    std::memcpy(address.ether_addr_octet, data, sizeof(address));
    return {address, static_cast<unsigned int>(sizeof(address))};
}

std::shared_ptr<std::vector<uint8_t>> IPv6AddressSerialization::Serialize(const in6_addr& value) const
{
    // The 16 address bytes are copied in their stored order, which for in6_addr is network order.
    return std::make_shared<std::vector<uint8_t>>(value.s6_addr, value.s6_addr + sizeof(value));
}

std::pair<in6_addr, unsigned int> IPv6AddressSerialization::Deserialize(const uint8_t* data, unsigned int size) const
{
    RequireWidth(size, sizeof(in6_addr));
    in6_addr address{};
    std::memcpy(address.s6_addr, data, sizeof(address));
    return {address, static_cast<unsigned int>(sizeof(address))};
}

}  // namespace KEST::MESH::SDK::Serialization
