#pragma once
// Progress of one node that the mesh daemon is adding to the mesh, over Wi-Fi
// or over Ethernet: where the setup stands (its stage) and how it failed.
#include <cstdint>
#include <string>

#include "kestmesh/mac.hpp"

namespace KEST::MESH::SDK {

// Why a setup failed; 0 while nothing went wrong.
enum MESH_ERROR_CODE : std::int32_t {
    MESH_ERROR_NONE = 0,
    MESH_ERROR_UNKNOWN = 1,
    MESH_ERROR_INTERNAL = 2,
    MESH_ERROR_TIMEOUT = 3,
    MESH_ERROR_AUTH_FAILED = 4,
    MESH_ERROR_WPS_FAILED = 5,
    MESH_ERROR_WPS_TIMEOUT = 6,
    MESH_ERROR_NODE_UNREACHABLE = 7,
    MESH_ERROR_NODE_REJECTED = 8,
    MESH_ERROR_PLATFORM_INCOMPATIBLE = 9,
    MESH_ERROR_REGION_INCOMPATIBLE = 10,
    MESH_ERROR_NODE_NEEDS_UPGRADE = 11,
    MESH_ERROR_CONTROLLER_NEEDS_UPGRADE = 12,
    MESH_ERROR_CANCELED = 13,
};

namespace Setup {

// The daemon's setup stages; the numbers between them are stages of its own
// that the user interface never sees.
enum STAGE : std::int32_t {
    STAGE_INIT = 0,
    STAGE_QUEUED = 1,
    STAGE_WPS_STARTING = 3,
    STAGE_WPS_RUNNING = 4,
    STAGE_WPS_DONE = 5,
    STAGE_JOINING = 6,
    STAGE_CONFIGURING = 9,
    STAGE_WIRED_JOINING = 11,
    STAGE_FAILED = 12,
    STAGE_COMPLETED = 13,  // set up; an upgrade may follow
    STAGE_CLOSED = 14,     // set up and nothing left to do
};

struct WiredSetupProgress {
    Mac bssid;
    std::string name;
    std::string serial;
    MESH_ERROR_CODE error = MESH_ERROR_NONE;
    STAGE stage = STAGE_INIT;
};

struct WirelessSetupProgress : WiredSetupProgress {
    std::int32_t signal_strength = 0;  // dBm as the node was last heard
};

}  // namespace Setup
}  // namespace KEST::MESH::SDK
