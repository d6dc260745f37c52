#pragma once
// Binds a codec to one member of a packet as a pair of function objects: the
// field-stream writer asks a serialize callback for the member's current
// bytes, the reader hands a deserialize callback one field body. Callbacks
// hold a reference to the member and must not outlive its object.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/serialization/serialization.hpp"

namespace KEST::MESH::SDK::Serialization {

using SerializeCallback = std::function<std::shared_ptr<const std::vector<uint8_t>>()>;
using DeserializeCallback = std::function<void(const char* data, unsigned int size)>;

template <typename T, typename Codec>
class Serializer {
public:
    Serializer() = delete;

    // Encodes the member as it stands when the callback runs, not as it
    // stood when the callback was made.
    static SerializeCallback GenerateSerializeCallback(const T& value)
    {
        return [&value]() -> std::shared_ptr<const std::vector<uint8_t>> { return Codec().Serialize(value); };
    }

    static DeserializeCallback GenerateDeserializeCallback(T& value)
    {
        return [&value](const char* data, unsigned int size) { Deserialize(data, size, value); };
    }

    static std::pair<T, unsigned int> DeserializeWithOffset(const uint8_t* data, unsigned int size)
    {
        if (data == nullptr) {
            throw Exception::LogicException(KEST_MESH_LOCATION, "Null pointer passed");
        }
        return Codec().Deserialize(data, size);
    }

    // Bytes beyond a fixed-width codec's width are ignored; on an exception
    // the member keeps its value.
    static void Deserialize(const char* data, unsigned int size, T& value)
    {
        value = DeserializeWithOffset(reinterpret_cast<const uint8_t*>(data), size).first;
    }
};

}  // namespace KEST::MESH::SDK::Serialization
