#pragma once
// Codecs that turn one typed value into the body bytes of one wired-scan
// field and back. A codec sees only the bytes of one body: it knows nothing of
// msgpack, field numbers or packets. Codecs are stateless and made on the
// stack for each call.

#include <netinet/ether.h>
#include <netinet/in.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Serialization {

template <typename T>
class Serialization {
public:
    virtual ~Serialization() = default;
    virtual std::shared_ptr<std::vector<uint8_t>> Serialize(const T& value) const = 0;
    // The decoded value and the number of bytes taken from the start of data.
    virtual std::pair<T, unsigned int> Deserialize(const uint8_t* data, unsigned int size) const = 0;
};

// A fixed-width codec refuses a body shorter than its width; bytes beyond the
// width are the caller's business.
inline void RequireWidth(unsigned int size, unsigned int width)
{
    if (size < width) {
        throw Exception::InvalidArgumentException(
            Exception::ExceptionLocation(KEST_SRC, "Deserialize", __LINE__),
            "Buffer size [" + std::to_string(size) + "] lesser than value size [" + std::to_string(width) + "]");
    }
}

// Reverses the bytes of an integer on a little-endian host, so that the
// wire form is big-endian; one-byte values and big-endian hosts pass as-is.
template <typename T>
T NetworkOrder(T value)
{
    static_assert(std::is_integral_v<T>);
    if constexpr (sizeof(T) == 1 || std::endian::native == std::endian::big) {
        return value;
    } else {
        using U = std::make_unsigned_t<T>;
        U bits = static_cast<U>(value);
        if constexpr (sizeof(T) == 2) {
            bits = __builtin_bswap16(bits);
        } else if constexpr (sizeof(T) == 4) {
            bits = __builtin_bswap32(bits);
        } else {
            static_assert(sizeof(T) == 8);
            bits = __builtin_bswap64(bits);
        }
        return static_cast<T>(bits);
    }
}

template <typename T>
class IntSerialization : public Serialization<T> {
public:
    std::shared_ptr<std::vector<uint8_t>> Serialize(const T& value) const override
    {
        const T wire = htonValue(value);
        auto bytes = std::make_shared<std::vector<uint8_t>>(sizeof(T));
        std::memcpy(bytes->data(), &wire, sizeof(T));
        return bytes;
    }

    std::pair<T, unsigned int> Deserialize(const uint8_t* data, unsigned int size) const override
    {
        RequireWidth(size, sizeof(T));
        T wire{};
        std::memcpy(&wire, data, sizeof(T));
        return {ntohValue(wire), static_cast<unsigned int>(sizeof(T))};
    }

    virtual T htonValue(const T& value) const = 0;
    virtual T ntohValue(const T& value) const = 0;
};

// The integer leaves; only the unsigned ones carry packet fields.
template <typename T>
class NetworkOrderIntSerialization : public IntSerialization<T> {
public:
    T htonValue(const T& value) const override { return NetworkOrder(value); }
    T ntohValue(const T& value) const override { return NetworkOrder(value); }
};

class Int8Serialization : public NetworkOrderIntSerialization<signed char> {};
class Int16Serialization : public NetworkOrderIntSerialization<short> {};
class Int32Serialization : public NetworkOrderIntSerialization<int> {};
class Int64Serialization : public NetworkOrderIntSerialization<long long> {};
class UInt8Serialization : public NetworkOrderIntSerialization<unsigned char> {};
class UInt16Serialization : public NetworkOrderIntSerialization<unsigned short> {};
class UInt32Serialization : public NetworkOrderIntSerialization<unsigned int> {};
class UInt64Serialization : public NetworkOrderIntSerialization<unsigned long long> {};

// The string's bytes as they are: no length, no terminator; zero bytes inside
// survive the round trip.
class StringSerialization : public Serialization<std::string> {
public:
    std::shared_ptr<std::vector<uint8_t>> Serialize(const std::string& value) const override;
    std::pair<std::string, unsigned int> Deserialize(const uint8_t* data, unsigned int size) const override;
};

// The bytes as they are; takes the whole body.
class RawBytesSerialization : public Serialization<std::vector<uint8_t>> {
public:
    std::shared_ptr<std::vector<uint8_t>> Serialize(const std::vector<uint8_t>& value) const override;
    std::pair<std::vector<uint8_t>, unsigned int> Deserialize(const uint8_t* data, unsigned int size) const override;
};

// The six address bytes in their stored order.
class MACAddressSerialization : public Serialization<ether_addr> {
public:
    std::shared_ptr<std::vector<uint8_t>> Serialize(const ether_addr& value) const override;
    std::pair<ether_addr, unsigned int> Deserialize(const uint8_t* data, unsigned int size) const override;
};

// The sixteen address bytes in network order, as in6_addr stores them.
class IPv6AddressSerialization : public Serialization<in6_addr> {
public:
    std::shared_ptr<std::vector<uint8_t>> Serialize(const in6_addr& value) const override;
    std::pair<in6_addr, unsigned int> Deserialize(const uint8_t* data, unsigned int size) const override;
};

}  // namespace KEST::MESH::SDK::Serialization
