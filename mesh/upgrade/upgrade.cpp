/*
 * Keeps one upgrade record per node in progressMap, keyed by node id and guarded by mutex, and
 * moves each record through named local steps, while remoteStepTable turns the step names that
 * nodes report into numbers. A record starts as none or waiting, is given a version path, and is
 * then advanced by SetUpgradeProgress, SetUpgradeStep and ChangeToNextVersion until it ends as
 * finished, failed, no_patch_download or canceled. Each setter first checks IsActiveStep, so later
 * reports leave an ended record untouched. Cancel sets a shared flag and marks active records
 * canceling, and Clear resets the flag, records and node lists for the next run. Two helpers stand
 * apart: one writes this process id to a pid file, the other unpacks a JSON reply.
 */
#include "kestmesh/upgrade/upgrade.hpp"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "kest/src_path.hpp"
#include "kestcore/proc.h"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/upgrade/update_util.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

// Local step names stored in NodeProgress::step; other code compares against the same literals, so
// changing one changes which records count as active or ended.
constexpr const char* kStepNone = "none";
constexpr const char* kStepWaiting = "waiting";
constexpr const char* kStepUpgrading = "upgrading";
constexpr const char* kStepCanceling = "canceling";
constexpr const char* kStepFailed = "failed";
constexpr const char* kStepNoPatch = "no_patch_download";
constexpr const char* kStepFinished = "finished";

// The local steps SetUpgradeProgress may set.
bool IsSettableStep(const std::string& step)
{
    // Leaves out none, waiting and no_patch_download, which are set only when a record is created,
    // by ChangeToNextVersion or through SetFailure.
    return step == "downloading" || step == kStepUpgrading || step == kStepFinished || step == kStepFailed ||
           step == kStepCanceling || step == "canceled";
}

}  // namespace

// Maps each remote step name to its number. CheckUpgradeStep accepts only numbers from 0 to
// kRemoteStepCount, and SetUpgradeStep weights a report by that number, so the order of these
// numbers is what makes the percentage climb.
Upgrade::Upgrade()
{
    remoteStepTable.emplace("failed", kRemoteStepFailed);
    remoteStepTable.emplace("none", 0);
    remoteStepTable.emplace("waiting_remote_upgrading", 2);
    remoteStepTable.emplace("preparing", 1);
    remoteStepTable.emplace("analying_system", 3);  // spelled as the nodes report it
    remoteStepTable.emplace("updating_programs", 4);
    remoteStepTable.emplace("updating_configurations", 5);
    remoteStepTable.emplace("start_service", 6);
    remoteStepTable.emplace("reboot", kRemoteStepReboot);
    remoteStepTable.emplace("shutdown", 8);
    remoteStepTable.emplace("finish", kRemoteStepFinish);
}

Upgrade::~Upgrade() = default;

// The steps in which a node is still taking part. Canceling counts as active, so after a cancel
// such records can still be moved on to canceled. Every setter below refuses to touch a record
// that is outside these steps.
bool Upgrade::IsActiveStep(const std::string& step)
{
    return step == kStepCanceling || step == kStepWaiting || step == "downloading" || step == kStepUpgrading;
}

// Returns false for an unknown name and leaves number unchanged.
bool Upgrade::RemoteStepNumber(const std::string& name, std::int32_t& number) const
{
    const auto found = remoteStepTable.find(name);
    if (found == remoteStepTable.end()) return false;
    number = found->second;
    return true;
}

// Returns a copy taken under the lock, so the caller can read it while the upgrade thread keeps
// writing.
std::map<int, NodeProgress> Upgrade::GetUpgradeProgress()
{
    std::lock_guard<std::mutex> lock(mutex);
    return progressMap;
}

// cancelFlag is cleared as well, so a cancel from the previous run does not stop the next one.
void Upgrade::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    cancelFlag.store(false);
    versionNodes.clear();
    progressMap.clear();
    updateNodes.clear();
}

// Refused, returning false, when a cancel is already set or when any node is upgrading. Both
// checks run under the lock before the flag is set, so a refusal changes nothing. Exceptions are
// logged here, and the caller only sees the bool.
bool Upgrade::Cancel()
{
    try {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelFlag.load()) throw UpgradeStateException("Upgrade is cancelled, can not cancel twice");
        for (const auto& [node, progress] : progressMap) {
            if (progress.step == kStepUpgrading) {
                throw UpgradeStateException("Some node is upgrading, can not cancel during upgrading");
            }
        }
        syslog(LOG_DEBUG, "%s:%d No node is upgrading, set cancel flag", KEST_SRC, __LINE__);
        cancelFlag.store(true);
        // Only active records are marked; records that have ended keep their final step.
        for (auto& [node, progress] : progressMap) {
            if (IsActiveStep(progress.step)) progress.step = kStepCanceling;
        }
        return true;
    } catch (const UpgradeStateException& e) {
        syslog(LOG_ERR, "%s:%d Cancel fail due to %s", KEST_SRC, __LINE__, e.what());
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unexpected exception %s", KEST_SRC, __LINE__, e.what());
    }
    return false;
}

// Takes no lock and relies on the caller to hold mutex, as InitNodesUpdate does. A record may
// start only as none or waiting, and a second record for the same node is refused.
void Upgrade::CreateNodeProgressWithStep(int node, const std::string& step)
{
    if (step != kStepNone && step != kStepWaiting) {
        syslog(LOG_ERR, "%s:%d Invalid step input %s", KEST_SRC, __LINE__, step.c_str());
        throw ParamInvalidException("Invalid step input");
    }
    if (progressMap.count(node) != 0) {
        syslog(LOG_ERR, "%s:%d Node %d progress is existed, can't create progress twice", KEST_SRC, __LINE__, node);
        throw RunTimeException("Can't create node progress twice");
    }
    NodeProgress progress;
    progress.id = node;
    progress.step = step;
    progressMap.emplace(node, std::move(progress));
}

// The step passed here is a constant, so a ParamInvalidException becomes a SystemException. A
// duplicate record stays a RunTimeException, which InitNodesUpdate treats as a failure of that one
// node.
void Upgrade::CreateNodeNoneProgress(int node)
{
    try {
        CreateNodeProgressWithStep(node, kStepNone);
    } catch (const ParamInvalidException& e) {
        syslog(LOG_ERR, "%s:%d Failed to create node none progress for node %d with parameter invalid exception %s",
               KEST_SRC, __LINE__, node, e.what());
        throw SystemException("Fatal error, parameter should not be invalid at create node node progress");
    } catch (const RunTimeException& e) {
        syslog(LOG_ERR, "%s:%d Failed to create node none progress for node %d with runtime exception %s", KEST_SRC,
               __LINE__, node, e.what());
        throw RunTimeException("Failed to create node none progress");
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to create node none progress for node %d with unexpected exception %s",
               KEST_SRC, __LINE__, node, e.what());
        throw SystemException("Fatal error, unexpected exception occurs at create node none progress");
    }
}

// Same mapping of exceptions as CreateNodeNoneProgress, for a node that needs upgrading.
void Upgrade::CreateNodeWaitingProgress(int node)
{
    try {
        CreateNodeProgressWithStep(node, kStepWaiting);
    } catch (const ParamInvalidException& e) {
        syslog(LOG_ERR,
               "%s:%d Failed to create node waiting progress for node %d with parameter invalid exception %s",
               KEST_SRC, __LINE__, node, e.what());
        throw SystemException("Fatal error, parameter should not be invalid at create node waiting progress");
    } catch (const RunTimeException& e) {
        syslog(LOG_ERR, "%s:%d Failed to create node waiting progress for node %d with runtime exception %s",
               KEST_SRC, __LINE__, node, e.what());
        throw RunTimeException("Failed to create node waiting progress");
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to create node waiting progress for node %d with unexpected exception %s",
               KEST_SRC, __LINE__, node, e.what());
        throw SystemException("Fatal error, unexpected exception occurs at create node waiting progress");
    }
}

// Also takes no lock. Starts a waiting record whose path holds only the given version, so
// SetUpgradeStep later sees order 1 and n 1.
void Upgrade::CreateNodeProgressWithVersion(int node, const std::string& version)
{
    if (version.empty()) throw ParamInvalidException("version can't be empty");
    if (progressMap.count(node) != 0) {
        syslog(LOG_ERR, "%s:%d Node %d progress exists, can't create progress twice", KEST_SRC, __LINE__, node);
        throw RunTimeException("Can't create node progress twice");
    }
    NodeProgress progress;
    progress.id = node;
    progress.version = version;
    progress.versionPath = {version};
    progress.step = kStepWaiting;
    progressMap.emplace(node, std::move(progress));
}

// Takes no lock; the caller holds mutex. Only a waiting record can take a path, and version
// becomes its first entry, which is the first version this node will be brought to.
void Upgrade::SetNodeVersionPath(int node, const std::vector<std::string>& path)
{
    if (path.empty()) throw ParamInvalidException("version path can't be empty");
    const auto found = progressMap.find(node);
    if (found == progressMap.end()) {
        syslog(LOG_ERR, "%s:%d Node %d progress does not exist, can't set node version path", KEST_SRC, __LINE__,
               node);
        throw RunTimeException("Can't set node version path without node progress");
    }
    NodeProgress& progress = found->second;
    if (progress.step != kStepWaiting) {
        syslog(LOG_ERR, "%s:%d Can't set version path with step %s for node %d", KEST_SRC, __LINE__,
               progress.step.c_str(), node);
        throw RunTimeException("Can't set node version path with incorrect step");
    }
    progress.version = path.front();
    progress.versionPath = path;
}

// Ends an active record with the given step and error details. Both percentages drop to 0, and
// remoteStep is overwritten with the local step name. A missing or already ended record is only
// logged, so a node that has failed keeps its first error.
void Upgrade::SetFailure(int node, const char* step, int errNo, const std::string& errDesc, const std::string& errMsg)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = progressMap.find(node);
    if (found == progressMap.end()) {
        syslog(LOG_ERR, "%s:%d Node %d progress is not existed", KEST_SRC, __LINE__, node);
        return;
    }
    NodeProgress& progress = found->second;
    if (!IsActiveStep(progress.step)) {
        syslog(LOG_ERR, "%s:%d Node %d is terminated step %s, can not set upgrade fail", KEST_SRC, __LINE__, node,
               progress.step.c_str());
        return;
    }
    progress.step = step;
    progress.remoteStep = step;
    progress.totalPercent = 0;
    progress.percent = 0;
    progress.errNo = errNo;
    progress.errDesc = errDesc;
    progress.errMsg = errMsg;
}

void Upgrade::SetUpgradeFail(int node, int errNo, const std::string& errDesc, const std::string& errMsg)
{
    SetFailure(node, kStepFailed, errNo, errDesc, errMsg);
}

void Upgrade::SetUpgradeNoPatchFail(int node, int errNo, const std::string& errDesc, const std::string& errMsg)
{
    SetFailure(node, kStepNoPatch, errNo, errDesc, errMsg);
}

// An invalid step is logged and changes nothing. Null entries and nodes without a record are
// skipped. Each active record takes the new step and ended ones keep theirs, so setting canceled
// affects only records that are waiting, downloading, upgrading or canceling.
void Upgrade::SetUpgradeProgress(const std::vector<std::shared_ptr<UpdateNode>>& nodes, const std::string& step)
{
    if (!IsSettableStep(step)) {
        syslog(LOG_ERR, "%s:%d Invalid progress input %s", KEST_SRC, __LINE__, step.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::shared_ptr<UpdateNode>& updateNode : nodes) {
        if (!updateNode) continue;
        const int node = updateNode->GetNodeID();
        const auto found = progressMap.find(node);
        if (found == progressMap.end()) {
            syslog(LOG_ERR, "%s:%d Node %d progress is not existed", KEST_SRC, __LINE__, node);
            continue;
        }
        NodeProgress& progress = found->second;
        if (!IsActiveStep(progress.step)) {
            syslog(LOG_ERR, "%s:%d Change node %d progress fail, can not change step from %s to %s", KEST_SRC,
                   __LINE__, node, progress.step.c_str(), step.c_str());
            continue;
        }
        syslog(LOG_DEBUG, "%s:%d Node %d change step to %s", KEST_SRC, __LINE__, node, step.c_str());
        progress.step = step;
    }
}

// Throws ParamInvalidException when the name is unknown, when its number lies outside 0 to
// kRemoteStepCount, or when the percent lies outside 0 to 100.
std::int32_t Upgrade::CheckUpgradeStep(const std::string& remoteStep, int remotePercent) const
{
    std::int32_t number = 0;
    // Only the weighted steps (and "none", 0) enter the percentage; "failed"
    // and any other number would overflow it, so they are refused here,
    // before any arithmetic.
    if (!RemoteStepNumber(remoteStep, number) || number < 0 || number > kRemoteStepCount) {
        throw ParamInvalidException("Upgrade step value is out of range");
    }
    // The unsigned cast covers both bounds in one test: -1 becomes a huge value and is refused
    // just like 101.
    if (static_cast<unsigned int>(remotePercent) > 100u) throw ParamInvalidException("Percent is out of range");
    return number;
}

// Turns a node's own report, a step name plus a percent within that step, into an overall
// percentage across the node's whole version path. Bad input and missing or ended records are
// logged and ignored. A valid report sets the step to upgrading.
void Upgrade::SetUpgradeStep(int node, const std::string& remoteStep, int remotePercent)
{
    std::int32_t stepNo = 0;
    try {
        stepNo = CheckUpgradeStep(remoteStep, remotePercent);
    } catch (const std::exception&) {
        syslog(LOG_ERR, "%s:%d %s or %d%% is invalid", KEST_SRC, __LINE__, remoteStep.c_str(), remotePercent);
        return;
    }

    std::lock_guard<std::mutex> lock(mutex);
    const auto found = progressMap.find(node);
    if (found == progressMap.end()) {
        syslog(LOG_ERR, "%s:%d Node %d progress is not existed", KEST_SRC, __LINE__, node);
        return;
    }
    NodeProgress& progress = found->second;
    if (!IsActiveStep(progress.step)) {
        syslog(LOG_ERR, "%s:%d Node %d is terminated step %s, can not set upgrade step %s and %d", KEST_SRC, __LINE__,
               node, progress.step.c_str(), remoteStep.c_str(), remotePercent);
        return;
    }
    const long long n = static_cast<long long>(progress.versionPath.size());
    if (n == 0) {
        // Without a path there is nothing to take a share of (and nothing to
        // divide by).
        syslog(LOG_ERR, "%s:%d Node %d has no version path, can not set upgrade step %s", KEST_SRC, __LINE__, node,
               remoteStep.c_str());
        return;
    }
    // order is the 1-based position on the path of the version being installed. With a path of 2
    // versions, a within of 50 on the first version gives (0 + 50) / 2 = 25, and a within of 100
    // on the second gives (100 + 100) / 2 = 100.
    const long long order = GetVersionOrder(progress.versionPath, progress.version);
    // Steps before stepNo count in full, the current step adds its percent, and the sum is spread
    // over kRemoteStepCount steps, so step kRemoteStepCount reporting 100 gives exactly 100.
    const long long within = (100LL * (stepNo - 1) + remotePercent) / kRemoteStepCount;
    const long long percent = (100LL * (order - 1) + within) / n;
    progress.step = kStepUpgrading;
    progress.remoteStep = remoteStep;
    progress.percent = remotePercent;
    // A report of "none", or a version before the path, would make the share
    // negative: progress is shown from 0.
    progress.totalPercent = static_cast<int>(std::clamp(percent, 0LL, 100LL));
}

// Counts the path entries that are not newer than version. For an ascending path whose k-th entry
// equals version this gives k. A version below every entry gives 0, and one at or past the last
// entry gives the path size. Exceptions from CompareVersion pass through.
unsigned int Upgrade::GetVersionOrder(std::vector<std::string> path, std::string version)
{
    unsigned int order = 0;
    for (const std::string& entry : path) {
        if (UpdateUtil::CompareVersion(version, entry) >= 0) ++order;
    }
    return order;
}

// Moves an active record from the version just installed to the next one on its path, or ends it
// as finished after the last. Example: path [a, b, c] with version a gives order 1, so version
// becomes b, the step becomes waiting and totalPercent is 100 * 1 / 3 = 33.
void Upgrade::ChangeToNextVersion(int node)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = progressMap.find(node);
    if (found == progressMap.end()) {
        syslog(LOG_ERR, "%s:%d Node %d progress is not existed", KEST_SRC, __LINE__, node);
        return;
    }
    NodeProgress& progress = found->second;
    if (progress.step == kStepFailed) {
        syslog(LOG_ERR, "%s:%d Node %d has failed, can not set next version", KEST_SRC, __LINE__, node);
        return;
    }
    if (!IsActiveStep(progress.step)) {
        // A cancelled, finished or patchless node has ended; moving it on
        // would start it again behind the caller's back.
        syslog(LOG_ERR, "%s:%d Node %d is terminated step %s, can not set next version", KEST_SRC, __LINE__, node,
               progress.step.c_str());
        return;
    }
    const std::size_t order = GetVersionOrder(progress.versionPath, progress.version);
    const std::size_t n = progress.versionPath.size();
    // order reaches n only when version is at or past the last entry.
    if (order >= n) {
        // The last version is in: the record ends on final figures, not on
        // whatever the node reported last during its reboot.
        progress.step = kStepFinished;
        progress.remoteStep = "finish";
        progress.percent = 100;
        progress.totalPercent = 100;
        return;
    }
    progress.version = progress.versionPath[order];
    progress.step = kStepWaiting;
    progress.totalPercent = static_cast<int>(100 * order / n);
}

// Refuses when the pid already in the file is positive and KLIBCProcAlive returns 1 for it, so a
// live owner's pid is not overwritten. Otherwise the file is truncated and this process id is
// written, followed by a newline.
bool Upgrade::WritePidFile(const std::string& path)
{
    const int pid = KLIBCReadPidFile(path.c_str());
    if (pid > 0 && KLIBCProcAlive(pid) == 1) {
        syslog(LOG_ERR, "%s:%d Process exist", KEST_SRC, __LINE__);
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to open [%s] for writing (%m)", KEST_SRC, __LINE__, path.c_str());
        return false;
    }
    std::fprintf(file, "%d\n", static_cast<int>(getpid()));
    std::fclose(file);
    return true;
}

// Accepts only a JSON object whose success member is the boolean true and which has a data member
// and an integer node_id. On any miss it returns false and leaves data and nodeId unchanged.
bool Upgrade::GetDataFromResult(const Json::Value& result, Json::Value& data, int& nodeId)
{
    if (!result.isObject()) return false;
    if (!result.isMember("success") || !result["success"].isBool() || !result["success"].asBool()) return false;
    if (!result.isMember("data") || !result.isMember("node_id") || !result["node_id"].isInt()) return false;
    data = result["data"];
    nodeId = result["node_id"].asInt();
    return true;
}

}  // namespace KEST::MESH::SDK::Upgrade
