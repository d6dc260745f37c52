#pragma once
// Compatibility checks between mesh nodes: model pairs, radio regions and
// versions.

#include <cstdint>
#include <string>

namespace KEST::MESH::SDK::Compatibility {

// A version record; the version check reads only its first field.
struct VersionInfo {
    std::uint32_t version = 0;
};

class ModelCompatibility {
public:
    // Whether the model with unique `second` may join with `first`. Not
    // symmetric. Throws Exception::InvalidArgumentException on an empty unique.
    static bool IsCompatible(const std::string& first, const std::string& second);
};

class WifiCompatibility {
public:
    // Whether a remote unit (serial, model unique) suits the local unit's
    // region settings. Asks the Wi-Fi clients installed by the loading
    // program; their failures are thrown to the caller. An unknown model
    // unique answers false without asking anything.
    static bool IsRegionCompatibleWithLocal(const std::string& remoteSerial, const std::string& remoteUnique);
};

class VersionCompatibility {
public:
    // a.version >= b.version
    static bool IsCompatible(const VersionInfo& a, const VersionInfo& b);
};

}  // namespace KEST::MESH::SDK::Compatibility
