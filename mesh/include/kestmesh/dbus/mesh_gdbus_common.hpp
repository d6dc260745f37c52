#pragma once
// The mesh error codes in the forms GLib and GIO take: the signed number of a
// GError and the entry list from which the mesh error domain is registered.

#include "kestmesh/dbus/gdbus_common.hpp"
#include "kestmesh/dbus/mesh_gdbus_error_code.hpp"

namespace KEST::MESH::SDK::Dbus {

class MeshGDBusCommon {
public:
    // MarshalToNumerical of the code (and its exception).
    static int MarshalErrorCodeToGInt(MESH_GDBUS_ERROR_CODE code);
    // The code of a GError number: a negative number throws
    // boost::numeric::negative_overflow, one above 65535
    // boost::numeric::positive_overflow, one without a code
    // Exception::MalformedEnumException.
    static MESH_GDBUS_ERROR_CODE UnmarshalErrorCodeFromGInt(int value);
    // One entry per code in code order: (code, "KEST.ZTA.MESH." + name).
    static ErrorEntryContainer ErrorCodeToErrorEntry();
};

}  // namespace KEST::MESH::SDK::Dbus
