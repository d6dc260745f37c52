/*
 * Turns the daemon's setup progress, optionally merged with a node's upgrade progress, into the
 * status records shown to the user, and converts those records to and from JSON. Lookup tables map
 * a setup stage to a user step, a step to a status, and a stage to a percentage; the percentages
 * differ for wired and wireless setups. The setup fills the first 80 percent of the bar. When
 * upgrade progress is given, it overrides step, status, error and percentage and scales into the
 * remaining 20. FromJson checks each field's presence, type and range before storing it, and
 * throws on the first problem.
 */
#include "kestmesh/status_ui/mesh_setup_status.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/json_text.hpp"

namespace KEST::MESH::SDK {

namespace {

using Exception::InvalidArgumentException;

// Several stages share one step: INIT and QUEUED both show as preparing. COMPLETED shows as
// waiting for the upgrade, not as done; only CLOSED maps to setup done.
const std::map<Setup::STAGE, MESH_SETUP_STEP> kStageToStep = {
    {Setup::STAGE_INIT, MESH_SETUP_STEP_PREPARING},
    {Setup::STAGE_QUEUED, MESH_SETUP_STEP_PREPARING},
    {Setup::STAGE_WPS_STARTING, MESH_SETUP_STEP_WPS_STARTING},
    {Setup::STAGE_WPS_RUNNING, MESH_SETUP_STEP_WPS_RUNNING},
    {Setup::STAGE_WPS_DONE, MESH_SETUP_STEP_WPS_DONE},
    {Setup::STAGE_JOINING, MESH_SETUP_STEP_JOINING},
    {Setup::STAGE_CONFIGURING, MESH_SETUP_STEP_CONFIGURING},
    {Setup::STAGE_WIRED_JOINING, MESH_SETUP_STEP_WIRED_JOINING},
    {Setup::STAGE_FAILED, MESH_SETUP_STEP_FAILED},
    {Setup::STAGE_COMPLETED, MESH_SETUP_STEP_UPGRADE_WAITING},
    {Setup::STAGE_CLOSED, MESH_SETUP_STEP_SETUP_DONE},
};

// These are percentages of the setup alone, before scaling to the setup share. WIRED_JOINING is
// not listed, so a wireless lookup of it throws in Lookup.
const std::map<Setup::STAGE, unsigned int> kWirelessStagePercentage = {
    {Setup::STAGE_INIT, 0},        {Setup::STAGE_QUEUED, 0},        {Setup::STAGE_WPS_STARTING, 20},
    {Setup::STAGE_WPS_RUNNING, 20}, {Setup::STAGE_WPS_DONE, 20},     {Setup::STAGE_JOINING, 40},
    {Setup::STAGE_CONFIGURING, 60}, {Setup::STAGE_FAILED, 0},        {Setup::STAGE_COMPLETED, 100},
    {Setup::STAGE_CLOSED, 0},
};

// Wired setups have no WPS or wireless joining entries, so looking up any of those stages here
// throws. WIRED_JOINING reads 30 and CONFIGURING reads 60.
const std::map<Setup::STAGE, unsigned int> kWiredStagePercentage = {
    {Setup::STAGE_INIT, 0},         {Setup::STAGE_QUEUED, 0},  {Setup::STAGE_CONFIGURING, 60},
    {Setup::STAGE_WIRED_JOINING, 30}, {Setup::STAGE_FAILED, 0}, {Setup::STAGE_COMPLETED, 100},
    {Setup::STAGE_CLOSED, 0},
};

// The setup steps from preparing through wired joining all read as in progress. Waiting, done,
// failed and each upgrade step keep a status of their own.
const std::map<MESH_SETUP_STEP, MESH_SETUP_STATUS> kStepToStatus = {
    {MESH_SETUP_STEP_IDLE, MESH_SETUP_STATUS_IDLE},
    {MESH_SETUP_STEP_PREPARING, MESH_SETUP_STATUS_IN_PROGRESS},
    {MESH_SETUP_STEP_WPS_STARTING, MESH_SETUP_STATUS_IN_PROGRESS},
    {MESH_SETUP_STEP_WPS_RUNNING, MESH_SETUP_STATUS_IN_PROGRESS},
    {MESH_SETUP_STEP_WPS_DONE, MESH_SETUP_STATUS_IN_PROGRESS},
    {MESH_SETUP_STEP_JOINING, MESH_SETUP_STATUS_IN_PROGRESS},
    {MESH_SETUP_STEP_CONFIGURING, MESH_SETUP_STATUS_IN_PROGRESS},
    {MESH_SETUP_STEP_WIRED_JOINING, MESH_SETUP_STATUS_IN_PROGRESS},
    {MESH_SETUP_STEP_UPGRADE_WAITING, MESH_SETUP_STATUS_UPGRADE_WAITING},
    {MESH_SETUP_STEP_SETUP_DONE, MESH_SETUP_STATUS_DONE},
    {MESH_SETUP_STEP_UPGRADE_DOWNLOADING, MESH_SETUP_STATUS_UPGRADE_DOWNLOADING},
    {MESH_SETUP_STEP_UPGRADE_UPGRADING, MESH_SETUP_STATUS_UPGRADE_UPGRADING},
    {MESH_SETUP_STEP_UPGRADE_CANCELED, MESH_SETUP_STATUS_UPGRADE_CANCELED},
    {MESH_SETUP_STEP_UPGRADE_CANCELING, MESH_SETUP_STATUS_UPGRADE_CANCELING},
    {MESH_SETUP_STEP_FAILED, MESH_SETUP_STATUS_FAILED},
};

// The setup's share of the whole bar; the upgrade after it takes the rest.
constexpr unsigned int kSetupShare = 80;
// With 80 for the setup, 20 remains for the upgrade, so the two shares together reach 100.
constexpr unsigned int kUpgradeShare = 100 - kSetupShare;
constexpr unsigned int kMaxPercentage = 100;

// How an upgrade step text shows: the step, the error, and whether the
// percentage follows the upgrade's percent (else the fixed value).
struct UpgradeRow {
    MESH_SETUP_STEP step;
    MESH_SETUP_ERROR_CODE error;
    bool scaled;
    // Used only when scaled is false. For example, "none" and "finished" show a full bar at 100.
    unsigned int fixed_percentage;
};

// Keyed by the upgrade step text exactly as received. Any text not listed here throws in
// upgradeStatusOverwrite. Both "none" and "finished" return the record to the idle step.
const std::map<std::string, UpgradeRow> kUpgradeRows = {
    {"failed", {MESH_SETUP_STEP_FAILED, MESH_SETUP_ERROR_UPGRADE_FAILED, true, 0}},
    {"none", {MESH_SETUP_STEP_IDLE, MESH_SETUP_ERROR_NONE, false, 100}},
    {"finished", {MESH_SETUP_STEP_IDLE, MESH_SETUP_ERROR_NONE, false, 100}},
    {"canceled", {MESH_SETUP_STEP_UPGRADE_CANCELED, MESH_SETUP_ERROR_NONE, false, 0}},
    {"canceling", {MESH_SETUP_STEP_UPGRADE_CANCELING, MESH_SETUP_ERROR_NONE, false, 0}},
    {"upgrading", {MESH_SETUP_STEP_UPGRADE_UPGRADING, MESH_SETUP_ERROR_NONE, true, 0}},
    {"no_patch_download", {MESH_SETUP_STEP_FAILED, MESH_SETUP_ERROR_NO_PATCH_DOWNLOAD, false, 0}},
    {"waiting", {MESH_SETUP_STEP_UPGRADE_WAITING, MESH_SETUP_ERROR_NONE, true, 0}},
    {"downloading", {MESH_SETUP_STEP_UPGRADE_DOWNLOADING, MESH_SETUP_ERROR_NONE, true, 0}},
};

// Shared by the public converters. Returns the mapped value, or throws naming the table and the
// key as a number, with the caller's function name in the location.
template <class Key, class Value>
Value Lookup(const std::map<Key, Value>& table, Key key, const std::string& what, const char* function)
{
    const auto found = table.find(key);
    if (found == table.end()) {
        throw InvalidArgumentException(Exception::ExceptionLocation(KEST_SRC, function, __LINE__),
                                       "Unknown " + what + " [" + std::to_string(static_cast<long long>(key)) +
                                           "] passed as argument");
    }
    return found->second;
}

struct UpgradeOverwrite {
    MESH_SETUP_ERROR_CODE error;
    MESH_SETUP_STEP step;
    MESH_SETUP_STATUS status;
    std::uint32_t percentage;
};

// Picks the row for the upgrade's step text and takes step, error and percentage from it. The
// status comes through StepToMeshSetupStatus, so every row's step must also appear in
// kStepToStatus.
UpgradeOverwrite upgradeStatusOverwrite(const Upgrade::NodeProgress& upgrade)
{
    const auto found = kUpgradeRows.find(upgrade.step);
    if (found == kUpgradeRows.end()) {
        throw InvalidArgumentException(KEST_MESH_LOCATION,
                                       "Unrecognized upgrade step [" + upgrade.step + "] setup progress");
    }
    const UpgradeRow& row = found->second;
    // The whole version path, not the node's current step: a node on the
    // second of two versions must not fall back to 80 percent.
    const unsigned int scaled =
        static_cast<unsigned int>(upgrade.totalPercent) * kUpgradeShare / kMaxPercentage + kSetupShare;
    // Worked example: a totalPercent of 50 gives 50 * 20 / 100 + 80 = 90, and 33 gives 660 / 100 =
    // 6 under integer division, so 86. Rows with scaled false ignore this value and use their
    // fixed percentage.
    return {row.error, row.step, StepToMeshSetupStatus(row.step), row.scaled ? scaled : row.fixed_percentage};
}

// Copies the identity fields from the progress, and derives step, status and error from its stage
// and error code. The percentage is the stage's value scaled into the setup share: CONFIGURING at
// 60 gives 60 * 80 / 100 = 48, and COMPLETED at 100 gives 80. The upgrade version is cleared, so a
// record built without upgrade data never shows one.
template <class Status, class Progress>
void FillFromProgress(Status& status, const Progress& progress, unsigned int stage_percentage)
{
    status.name = progress.name;
    status.serial = progress.serial;
    status.bssid = progress.bssid;
    status.percentage = stage_percentage * kSetupShare / kMaxPercentage;
    status.step = StageToMeshSetupStep(progress.stage);
    status.status = StepToMeshSetupStatus(status.step);
    status.error_code = MeshErrorCodeToSetupErrorCode(progress.error);
    status.uprgrade_version.clear();
}

// Runs after FillFromProgress by way of the delegating constructors. The upgrade's error, step,
// status and percentage replace the setup's values, while name, serial and bssid stay as they
// were.
template <class Status>
void MergeUpgrade(Status& status, const Upgrade::NodeProgress& upgrade)
{
    status.uprgrade_version = upgrade.version;
    const UpgradeOverwrite overwrite = upgradeStatusOverwrite(upgrade);
    status.error_code = overwrite.error;
    status.step = overwrite.step;
    status.status = overwrite.status;
    status.percentage = overwrite.percentage;
}

template <class Status>
Json::Value CommonJson(const Status& status)
{
    // Both status kinds share these keys. Codes are written as plain integers and the bssid as its
    // text form.
    Json::Value json(Json::objectValue);
    json["name"] = status.name;
    json["serial"] = status.serial;
    json["bssid"] = status.bssid.ToString();
    json["percentage"] = Json::UInt(status.percentage);
    json["status"] = static_cast<int>(status.status);
    json["step"] = static_cast<int>(status.step);
    json["error_code"] = static_cast<int>(status.error_code);
    json["uprgrade_version"] = status.uprgrade_version;
    return json;
}

// Reports the caller's line under the function name FromJson, so the location points at the check
// that failed.
[[noreturn]] void ThrowIllFormed(const Json::Value& json, int line)
{
    throw InvalidArgumentException(Exception::ExceptionLocation(KEST_SRC, "FromJson", line),
                                   "Ill-formed Json " + JsonText::ToString(json) + " passed as argument");
}

// These helpers check presence and type only; the values are checked later, when each field is
// read.
bool HasString(const Json::Value& json, const char* key) { return json.isMember(key) && json[key].isString(); }
bool HasInteger(const Json::Value& json, const char* key) { return json.isMember(key) && json[key].isIntegral(); }

// The integer's value when it lies within [low, high]; jsoncpp's own
// conversions would cut or reject it less plainly.
std::optional<long long> IntegerWithin(const Json::Value& value, long long low, long long high)
{
    // isInt64 is false for non-integers and for unsigned values too large for a signed 64-bit
    // number, so the bounds test only ever sees values it can compare. Example: -1 with bounds 0
    // to 100 yields nullopt.
    if (value.isInt64()) {
        const long long n = value.asInt64();
        if (n >= low && n <= high) return n;
    }
    return std::nullopt;
}

// A 16-bit code: stored only when the number fits, so the record never holds
// another value than the text said.
template <class Code>
Code Code16(const Json::Value& json, const char* key)
{
    // The bounds are 0 to 65535. For example, 70000 or -1 throws instead of wrapping into some
    // other code.
    const auto n = IntegerWithin(json[key], 0, std::numeric_limits<std::uint16_t>::max());
    if (!n) {
        throw InvalidArgumentException(Exception::ExceptionLocation(KEST_SRC, "FromJson", __LINE__),
                                       std::string("Value of [") + key + "] out of range in argument");
    }
    return static_cast<Code>(static_cast<std::uint16_t>(*n));
}

template <class Status>
Status CommonFromJson(const Json::Value& json, bool wireless)
{
    // Every field's type is checked before any field is read, so one bad field throws before
    // anything is stored. signal_strength is required only for the wireless form.
    if (!json.isObject() || !HasString(json, "name") || !HasString(json, "serial") || !HasString(json, "bssid") ||
        !HasString(json, "uprgrade_version") || !HasInteger(json, "percentage") || !HasInteger(json, "status") ||
        !HasInteger(json, "step") || !HasInteger(json, "error_code") ||
        (wireless && !HasInteger(json, "signal_strength"))) {
        ThrowIllFormed(json, __LINE__);
    }
    Status status;
    // The bssid text must parse to a formalized MAC address. This check also runs before any field
    // is assigned.
    const Mac bssid(json["bssid"].asString());
    if (!bssid.IsFormalized()) {
        throw InvalidArgumentException(Exception::ExceptionLocation(KEST_SRC, "FromJson", __LINE__),
                                       "Ill-formed mac address [" + bssid.ToString() + "] in argument");
    }
    status.name = json["name"].asString();
    status.serial = json["serial"].asString();
    status.bssid = bssid;
    status.status = Code16<MESH_SETUP_STATUS>(json, "status");
    status.step = Code16<MESH_SETUP_STEP>(json, "step");
    status.error_code = Code16<MESH_SETUP_ERROR_CODE>(json, "error_code");
    status.uprgrade_version = json["uprgrade_version"].asString();
    // Negative numbers and numbers beyond 32 bits count as above the limit.
    const auto percentage = IntegerWithin(json["percentage"], 0, kMaxPercentage);
    if (!percentage) {
        throw InvalidArgumentException(Exception::ExceptionLocation(KEST_SRC, "FromJson", __LINE__),
                                       "Percentage should not exceed [" + std::to_string(kMaxPercentage) + "]");
    }
    // The cast keeps the value exactly, because the check above confined it to 0 to 100.
    status.percentage = static_cast<std::uint32_t>(*percentage);
    return status;
}

}  // namespace

MESH_SETUP_STATUS StepToMeshSetupStatus(MESH_SETUP_STEP step)
{
    return Lookup(kStepToStatus, step, "SETUP_STEP", __func__);
}

MESH_SETUP_STEP StageToMeshSetupStep(Setup::STAGE stage)
{
    return Lookup(kStageToStep, stage, "STAGE", __func__);
}

// Accepts only codes from MESH_ERROR_NONE to MESH_ERROR_CANCELED inclusive and returns the same
// number as the setup error type. Any code outside that range throws.
MESH_SETUP_ERROR_CODE MeshErrorCodeToSetupErrorCode(MESH_ERROR_CODE code)
{
    // The daemon's errors keep their numbers.
    if (code < MESH_ERROR_NONE || code > MESH_ERROR_CANCELED) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Unknown MESH_ERROR_CODE [" +
                                                               std::to_string(static_cast<int>(code)) +
                                                               "] passed as argument");
    }
    return static_cast<MESH_SETUP_ERROR_CODE>(code);
}

// A stage missing from the table throws through Lookup rather than reading as zero.
unsigned int MeshWirelessStageToPercentage(Setup::STAGE stage)
{
    return Lookup(kWirelessStagePercentage, stage, "STAGE", __func__);
}

unsigned int MeshWiredStageToPercentage(Setup::STAGE stage)
{
    return Lookup(kWiredStagePercentage, stage, "STAGE", __func__);
}

// Builds a record from setup progress alone, using the wired stage table.
WiredMeshSetupStatus::WiredMeshSetupStatus(const Setup::WiredSetupProgress& progress)
{
    FillFromProgress(*this, progress, MeshWiredStageToPercentage(progress.stage));
}

// The delegated constructor fills the setup fields first, and the upgrade data then overrides
// them.
WiredMeshSetupStatus::WiredMeshSetupStatus(const Setup::WiredSetupProgress& progress,
                                           const Upgrade::NodeProgress& upgrade)
    : WiredMeshSetupStatus(progress)
{
    MergeUpgrade(*this, upgrade);
}

Json::Value WiredMeshSetupStatus::ToJson() const { return CommonJson(*this); }

// Wired records have no signal strength field, so none is required or read.
WiredMeshSetupStatus WiredMeshSetupStatus::FromJson(const Json::Value& json)
{
    return CommonFromJson<WiredMeshSetupStatus>(json, false);
}

WirelessMeshSetupStatus::WirelessMeshSetupStatus(const Setup::WirelessSetupProgress& progress)
{
    FillFromProgress(*this, progress, MeshWirelessStageToPercentage(progress.stage));
    // Wireless records also carry the signal strength from the progress, unchanged.
    signal_strength = progress.signal_strength;
}

WirelessMeshSetupStatus::WirelessMeshSetupStatus(const Setup::WirelessSetupProgress& progress,
                                                 const Upgrade::NodeProgress& upgrade)
    : WirelessMeshSetupStatus(progress)
{
    MergeUpgrade(*this, upgrade);
}

Json::Value WirelessMeshSetupStatus::ToJson() const
{
    Json::Value json = CommonJson(*this);
    json["signal_strength"] = signal_strength;
    return json;
}

WirelessMeshSetupStatus WirelessMeshSetupStatus::FromJson(const Json::Value& json)
{
    WirelessMeshSetupStatus status = CommonFromJson<WirelessMeshSetupStatus>(json, true);
    // Checked against the full signed 32-bit range, so the stored value equals the number in the
    // text.
    const auto strength = IntegerWithin(json["signal_strength"], std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max());
    if (!strength) {
        throw InvalidArgumentException(Exception::ExceptionLocation(KEST_SRC, "FromJson", __LINE__),
                                       "Value of [signal_strength] out of range in argument");
    }
    status.signal_strength = static_cast<std::int32_t>(*strength);
    return status;
}

}  // namespace KEST::MESH::SDK
