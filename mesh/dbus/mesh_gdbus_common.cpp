/*
 * Bridges MESH_GDBUS_ERROR_CODE and the int carried in a GDBus error. Both directions use checked
 * numeric conversions, and ErrorCodeToErrorEntry lists every defined code with its prefixed remote
 * error name.
 */
#include "kestmesh/dbus/mesh_gdbus_common.hpp"

#include <boost/numeric/conversion/cast.hpp>

namespace KEST::MESH::SDK::Dbus {

int MeshGDBusCommon::MarshalErrorCodeToGInt(MESH_GDBUS_ERROR_CODE code)
{
    return MarshalToNumerical(code);
}

MESH_GDBUS_ERROR_CODE MeshGDBusCommon::UnmarshalErrorCodeFromGInt(int value)
{
    // Values below 0 or above 65535 throw bad_numeric_cast before the enum check.
    return UnmarshalFromNumerical(boost::numeric_cast<std::uint16_t>(value));
}

ErrorEntryContainer MeshGDBusCommon::ErrorCodeToErrorEntry()
{
    ErrorEntryContainer entries;
    for (const auto& [code, name] : GetMeshGDBusErrorCodeMap()) {
        entries.InsertEntry(MarshalErrorCodeToGInt(code), std::string(kMeshErrorNamePrefix) + name);
    }
    return entries;
}

}  // namespace KEST::MESH::SDK::Dbus
