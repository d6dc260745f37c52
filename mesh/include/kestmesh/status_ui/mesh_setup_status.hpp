#pragma once
// What the user interface shows of one node being added to the mesh over
// Wi-Fi or over Ethernet: the setup accounts for 0 to 80 percent, the
// firmware upgrade that may follow it for 80 to 100. Built from the daemon's
// setup progress, optionally merged with the node's upgrade progress, and
// carried as JSON.

#include <json/json.h>

#include <cstdint>
#include <string>

#include "kestmesh/mac.hpp"
#include "kestmesh/upgrade/node_progress.hpp"
#include "kestmeshd/setup_progress.hpp"

namespace KEST::MESH::SDK {

enum MESH_SETUP_STEP : std::uint16_t {
    MESH_SETUP_STEP_IDLE = 0,  // nothing to do, or the upgrade is over
    MESH_SETUP_STEP_PREPARING = 1,
    MESH_SETUP_STEP_WPS_STARTING = 2,
    MESH_SETUP_STEP_WPS_RUNNING = 3,
    MESH_SETUP_STEP_WPS_DONE = 4,
    MESH_SETUP_STEP_JOINING = 5,
    MESH_SETUP_STEP_CONFIGURING = 6,
    MESH_SETUP_STEP_WIRED_JOINING = 7,
    MESH_SETUP_STEP_UPGRADE_WAITING = 8,
    MESH_SETUP_STEP_SETUP_DONE = 9,
    MESH_SETUP_STEP_UPGRADE_DOWNLOADING = 10,
    MESH_SETUP_STEP_UPGRADE_UPGRADING = 11,
    MESH_SETUP_STEP_UPGRADE_CANCELED = 12,
    MESH_SETUP_STEP_UPGRADE_CANCELING = 13,
    MESH_SETUP_STEP_FAILED = 14,
};

enum MESH_SETUP_STATUS : std::uint16_t {
    MESH_SETUP_STATUS_IDLE = 0,
    MESH_SETUP_STATUS_IN_PROGRESS = 1,
    MESH_SETUP_STATUS_DONE = 2,
    MESH_SETUP_STATUS_UPGRADE_WAITING = 3,
    MESH_SETUP_STATUS_UPGRADE_DOWNLOADING = 4,
    MESH_SETUP_STATUS_UPGRADE_UPGRADING = 5,
    MESH_SETUP_STATUS_UPGRADE_CANCELED = 6,
    MESH_SETUP_STATUS_UPGRADE_CANCELING = 7,
    MESH_SETUP_STATUS_FAILED = 8,
};

// 0 to 13 are the daemon's MESH_ERROR_CODE values unchanged.
enum MESH_SETUP_ERROR_CODE : std::uint16_t {
    MESH_SETUP_ERROR_NONE = 0,
    MESH_SETUP_ERROR_UPGRADE_FAILED = 14,
    MESH_SETUP_ERROR_NO_PATCH_DOWNLOAD = 15,
};

// Table lookups; a value outside its table throws
// Exception::InvalidArgumentException naming the value.
MESH_SETUP_STATUS StepToMeshSetupStatus(MESH_SETUP_STEP step);
MESH_SETUP_STEP StageToMeshSetupStep(Setup::STAGE stage);
MESH_SETUP_ERROR_CODE MeshErrorCodeToSetupErrorCode(MESH_ERROR_CODE code);
// The setup's own percentage (0 to 100) at a stage, before scaling to 80.
unsigned int MeshWirelessStageToPercentage(Setup::STAGE stage);
unsigned int MeshWiredStageToPercentage(Setup::STAGE stage);

class WiredMeshSetupStatus {
public:
    WiredMeshSetupStatus() = default;
    // Throws Exception::InvalidArgumentException for a stage or error
    // outside the tables.
    explicit WiredMeshSetupStatus(const Setup::WiredSetupProgress& progress);
    // Also for an upgrade step text that is not known.
    WiredMeshSetupStatus(const Setup::WiredSetupProgress& progress, const Upgrade::NodeProgress& upgrade);

    Json::Value ToJson() const;
    // Every key present with its type, a well-formed "bssid", "percentage"
    // 0 to 100 and the 16-bit codes within 16 bits; otherwise throws
    // Exception::InvalidArgumentException. Extra keys are ignored.
    static WiredMeshSetupStatus FromJson(const Json::Value& json);

    std::string name;
    std::string serial;
    Mac bssid;
    std::uint32_t percentage = 0;
    MESH_SETUP_STEP step = MESH_SETUP_STEP_IDLE;
    MESH_SETUP_STATUS status = MESH_SETUP_STATUS_IDLE;
    MESH_SETUP_ERROR_CODE error_code = MESH_SETUP_ERROR_NONE;
    std::string uprgrade_version;  // empty unless an upgrade was merged in
};

class WirelessMeshSetupStatus {
public:
    WirelessMeshSetupStatus() = default;
    explicit WirelessMeshSetupStatus(const Setup::WirelessSetupProgress& progress);
    WirelessMeshSetupStatus(const Setup::WirelessSetupProgress& progress, const Upgrade::NodeProgress& upgrade);

    Json::Value ToJson() const;
    static WirelessMeshSetupStatus FromJson(const Json::Value& json);

    std::string name;
    std::string serial;
    Mac bssid;
    std::uint32_t percentage = 0;
    MESH_SETUP_STEP step = MESH_SETUP_STEP_IDLE;
    MESH_SETUP_STATUS status = MESH_SETUP_STATUS_IDLE;
    MESH_SETUP_ERROR_CODE error_code = MESH_SETUP_ERROR_NONE;
    std::string uprgrade_version;
    std::int32_t signal_strength = 0;
};

}  // namespace KEST::MESH::SDK
