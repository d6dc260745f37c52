/*
 * Holds the fixed tables for the daemon's D-Bus error codes: their names, and the mappings to and
 * from the client ERROR_CODE. kNames defines which codes exist, and marshalling in both directions
 * is checked against it. Each conversion throws for a value with no entry, so a new code needs an
 * entry in all three maps.
 */
#include "kestmesh/dbus/mesh_gdbus_error_code.hpp"

#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Dbus {

namespace {

using Client::ERROR_CODE;

// Each key here counts as defined for MarshalToNumerical and UnmarshalFromNumerical;
// GetMeshGDBusErrorCodeMap passes these names on to build the remote error table.
const std::map<MESH_GDBUS_ERROR_CODE, const char*> kNames = {
    {None, "None"},
    {InternalError, "InternalError"},
    {SetupInProgress, "SetupInProgress"},
    {RemovalInProgress, "RemovalInProgress"},
    {ScanningInProgress, "ScanningInProgress"},
    {UpgradeInProgress, "UpgradeInProgress"},
    {CurrentlyUnavailable, "CurrentlyUnavailable"},
    {NodeNotExist, "NodeNotExist"},
    {NodeAlreadyExist, "NodeAlreadyExist"},
    {SetupRejectPlatformIncompatible, "SetupRejectPlatformIncompatible"},
    {SetupRejectCAPNeedUpgrade, "SetupRejectCAPNeedUpgrade"},
};

// Must hold every key of kNames: a code that has a name but no entry here decodes fine and then
// throws in ToClientErrorCode.
const std::map<MESH_GDBUS_ERROR_CODE, ERROR_CODE> kToClient = {
    {None, Client::NONE},
    {InternalError, Client::SERVER_INTERNAL_ERROR},
    {SetupInProgress, Client::SETUP_IN_PROGRESS},
    {RemovalInProgress, Client::REMOVAL_IN_PROGRESS},
    {ScanningInProgress, Client::SCANNING_IN_PROGRESS},
    {UpgradeInProgress, Client::UPGRADE_IN_PROGRESS},
    {CurrentlyUnavailable, Client::CURRENTLY_UNAVAILABLE},
    {NodeNotExist, Client::NODE_NOT_EXIST},
    {NodeAlreadyExist, Client::NODE_ALREADY_EXIST},
    {SetupRejectPlatformIncompatible, Client::SETUP_REJECT_PLATFORM_INCOMPATIBLE},
    {SetupRejectCAPNeedUpgrade, Client::SETUP_REJECT_CAP_NEED_UPGRADE},
};

// The reverse of kToClient; client codes absent here, UNKNOWN_ERROR among them, make
// FromClientErrorCode throw.
const std::map<ERROR_CODE, MESH_GDBUS_ERROR_CODE> kFromClient = {
    {Client::NONE, None},
    {Client::SERVER_INTERNAL_ERROR, InternalError},
    {Client::SETUP_IN_PROGRESS, SetupInProgress},
    {Client::REMOVAL_IN_PROGRESS, RemovalInProgress},
    {Client::SCANNING_IN_PROGRESS, ScanningInProgress},
    {Client::UPGRADE_IN_PROGRESS, UpgradeInProgress},
    {Client::CURRENTLY_UNAVAILABLE, CurrentlyUnavailable},
    {Client::NODE_NOT_EXIST, NodeNotExist},
    {Client::NODE_ALREADY_EXIST, NodeAlreadyExist},
    {Client::SETUP_REJECT_PLATFORM_INCOMPATIBLE, SetupRejectPlatformIncompatible},
    {Client::SETUP_REJECT_CAP_NEED_UPGRADE, SetupRejectCAPNeedUpgrade},
};

std::string Decimal(unsigned value)
{
    return std::to_string(value);
}

}  // namespace

std::string ToNumericalString(MESH_GDBUS_ERROR_CODE code)
{
    return Decimal(code);
}

const char* ToSemanticString(MESH_GDBUS_ERROR_CODE code)
{
    const auto found = kNames.find(code);
    // An unknown code yields the fixed text "UndefinedEnum" instead of throwing.
    return found == kNames.end() ? "UndefinedEnum" : found->second;
}

std::map<MESH_GDBUS_ERROR_CODE, const char*> GetMeshGDBusErrorCodeMap()
{
    // Returns a copy of the table, so callers cannot change it.
    return kNames;
}

std::uint16_t MarshalToNumerical(MESH_GDBUS_ERROR_CODE code)
{
    // Checked before the cast, so an undefined value never goes out as a number.
    if (kNames.count(code) == 0) {
        throw Exception::InvalidEnumException(
            KEST_MESH_LOCATION, "Invalid MESH_GDBUS_ERROR_CODE enum passed, raw value: " + Decimal(code));
    }
    return static_cast<std::uint16_t>(code);
}

MESH_GDBUS_ERROR_CODE UnmarshalFromNumerical(std::uint16_t value)
{
    // The raw number is turned into the enum first and then looked up; a value with no kNames
    // entry throws MalformedEnumException instead of being returned.
    const auto code = static_cast<MESH_GDBUS_ERROR_CODE>(value);
    if (kNames.count(code) == 0) {
        throw Exception::MalformedEnumException(
            KEST_MESH_LOCATION, "Invalid numerical value passed for unmarshalling, raw value: " + Decimal(value));
    }
    return code;
}

Client::ERROR_CODE ToClientErrorCode(MESH_GDBUS_ERROR_CODE code)
{
    const auto found = kToClient.find(code);
    if (found == kToClient.end()) {
        throw Exception::InvalidEnumException(KEST_MESH_LOCATION, "Invalid MESH_GDBUS_ERROR_CODE enum passed, raw value: " +
                                                                      Decimal(code) +
                                                                      ", forgot to add the entry in the cast map?");
    }
    return found->second;
}

MESH_GDBUS_ERROR_CODE FromClientErrorCode(Client::ERROR_CODE code)
{
    const auto found = kFromClient.find(code);
    if (found == kFromClient.end()) {
        throw Exception::InvalidEnumException(KEST_MESH_LOCATION, "Invalid ERROR_CODE enum passed, raw value: " +
                                                                      Decimal(code) +
                                                                      ", forgot to add the entry in the cast map?");
    }
    return found->second;
}

}  // namespace KEST::MESH::SDK::Dbus
