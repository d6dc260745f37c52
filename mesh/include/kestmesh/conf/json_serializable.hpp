#pragma once
// Abstract base of the mesh kit's JSON records.

#include <json/json.h>

namespace KEST::MESH::SDK::Conf {

class JsonSerializable {
public:
    virtual ~JsonSerializable() = default;
    // Stores the record as a JSON value; 0 on success, negative on failure.
    virtual int Serialize(Json::Value& out) const = 0;
    // Reads the record from a JSON value; 0 on success, -1 on failure (the
    // record may then hold partly read values).
    virtual int Deserialize(const Json::Value& in) = 0;
};

}  // namespace KEST::MESH::SDK::Conf
