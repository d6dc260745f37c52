#pragma once
// Text form of the mesh kit's JSON records. 0 on success, -1 on failure
// (logged); nothing throws.

#include <string>

#include "kestmesh/conf/json_serializable.hpp"

namespace KEST::MESH::SDK::Conf {

class JsonSerializer {
public:
    JsonSerializer() = delete;
    // The record's styled JSON text (one member per line, three-space
    // indentation, a final newline); text is unchanged on failure.
    static int Serialize(const JsonSerializable& object, std::string& text);
    // Parses text (comments allowed) and reads the record from it.
    static int Deserialize(JsonSerializable& object, const std::string& text);
};

}  // namespace KEST::MESH::SDK::Conf
