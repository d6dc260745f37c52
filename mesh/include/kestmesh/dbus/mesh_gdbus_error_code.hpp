#pragma once
// Failures the mesh daemon reports over D-Bus. Each code travels as the error
// named "KEST.ZTA.MESH." + its name; in the registered GLib error domain its
// number is the code itself. Code n (1 .. 10) is client code n + 1, and 0 is
// NONE both ways.

#include <cstdint>
#include <map>
#include <string>

#include "kestmesh/client/error_code.hpp"

namespace KEST::MESH::SDK::Dbus {

enum MESH_GDBUS_ERROR_CODE : std::uint16_t {
    None = 0,
    InternalError = 1,
    SetupInProgress = 2,
    RemovalInProgress = 3,
    ScanningInProgress = 4,
    UpgradeInProgress = 5,
    CurrentlyUnavailable = 6,
    NodeNotExist = 7,
    NodeAlreadyExist = 8,
    SetupRejectPlatformIncompatible = 9,
    SetupRejectCAPNeedUpgrade = 10,
};

// Prefix of the D-Bus error names of the codes.
inline constexpr const char* kMeshErrorNamePrefix = "KEST.ZTA.MESH.";

// The value in decimal; any raw value is written.
std::string ToNumericalString(MESH_GDBUS_ERROR_CODE code);
// The code's name, or "UndefinedEnum" for a value without one (never throws).
const char* ToSemanticString(MESH_GDBUS_ERROR_CODE code);
// Every defined code with its name, in code order.
std::map<MESH_GDBUS_ERROR_CODE, const char*> GetMeshGDBusErrorCodeMap();

// The code as a number; an undefined value throws Exception::InvalidEnumException.
std::uint16_t MarshalToNumerical(MESH_GDBUS_ERROR_CODE code);
// The code of a number from outside; a number without a code (11 and above)
// throws Exception::MalformedEnumException.
MESH_GDBUS_ERROR_CODE UnmarshalFromNumerical(std::uint16_t value);

// The client code of a D-Bus code, and back. A value without a mapping
// (UNKNOWN_ERROR on the way back) throws Exception::InvalidEnumException.
Client::ERROR_CODE ToClientErrorCode(MESH_GDBUS_ERROR_CODE code);
MESH_GDBUS_ERROR_CODE FromClientErrorCode(Client::ERROR_CODE code);

}  // namespace KEST::MESH::SDK::Dbus
