#pragma once
// Outcome of every mesh client operation. NONE is success; every other code is
// a failure that the mesh daemon reported (UNKNOWN_ERROR has no daemon-side
// counterpart).

#include <cstdint>
#include <string>

namespace KEST::MESH::SDK::Client {

enum ERROR_CODE : std::uint16_t {
    NONE = 0,
    UNKNOWN_ERROR = 1,
    SERVER_INTERNAL_ERROR = 2,
    SETUP_IN_PROGRESS = 3,
    REMOVAL_IN_PROGRESS = 4,
    SCANNING_IN_PROGRESS = 5,
    UPGRADE_IN_PROGRESS = 6,
    CURRENTLY_UNAVAILABLE = 7,
    NODE_NOT_EXIST = 8,
    NODE_ALREADY_EXIST = 9,
    SETUP_REJECT_PLATFORM_INCOMPATIBLE = 10,
    SETUP_REJECT_CAP_NEED_UPGRADE = 11,
};

// The value in decimal ("0" .. "11"); any raw value is written.
std::string ErrorCodeToNumericalString(ERROR_CODE code);

// The enumerator's name ("NODE_NOT_EXIST"). A value without a name throws
// Exception::InvalidEnumException.
const char* ErrorCodeToSemanticString(ERROR_CODE code);

}  // namespace KEST::MESH::SDK::Client
