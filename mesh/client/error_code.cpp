/*
 * Turns error codes into text: the raw number works for any value, while the name comes from a
 * fixed table and throws for codes the table lacks.
 */
#include "kestmesh/client/error_code.hpp"

#include <map>

#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Client {

namespace {

// Only these twelve codes have names. An enumerator added without an entry here makes
// ErrorCodeToSemanticString throw for it.
const std::map<ERROR_CODE, const char*> kNames = {
    {NONE, "NONE"},
    {UNKNOWN_ERROR, "UNKNOWN_ERROR"},
    {SERVER_INTERNAL_ERROR, "SERVER_INTERNAL_ERROR"},
    {SETUP_IN_PROGRESS, "SETUP_IN_PROGRESS"},
    {REMOVAL_IN_PROGRESS, "REMOVAL_IN_PROGRESS"},
    {SCANNING_IN_PROGRESS, "SCANNING_IN_PROGRESS"},
    {UPGRADE_IN_PROGRESS, "UPGRADE_IN_PROGRESS"},
    {CURRENTLY_UNAVAILABLE, "CURRENTLY_UNAVAILABLE"},
    {NODE_NOT_EXIST, "NODE_NOT_EXIST"},
    {NODE_ALREADY_EXIST, "NODE_ALREADY_EXIST"},
    {SETUP_REJECT_PLATFORM_INCOMPATIBLE, "SETUP_REJECT_PLATFORM_INCOMPATIBLE"},
    {SETUP_REJECT_CAP_NEED_UPGRADE, "SETUP_REJECT_CAP_NEED_UPGRADE"},
};

}  // namespace

std::string ErrorCodeToNumericalString(ERROR_CODE code)
{
    // Works for any value, including ones with no entry in kNames.
    return std::to_string(static_cast<unsigned>(code));
}

const char* ErrorCodeToSemanticString(ERROR_CODE code)
{
    const auto found = kNames.find(code);
    if (found == kNames.end()) {
        // The message includes the raw number, so a code without a name can still be identified.
        throw Exception::InvalidEnumException(
            KEST_MESH_LOCATION, "Invalid error code passed, raw value: " + ErrorCodeToNumericalString(code));
    }
    // The pointer refers to a string literal and stays valid for the whole program.
    return found->second;
}

}  // namespace KEST::MESH::SDK::Client
