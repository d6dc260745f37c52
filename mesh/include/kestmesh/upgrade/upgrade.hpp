#pragma once
// The orchestrator of a group firmware upgrade: one object per mesh daemon,
// called from the daemon's threads. This part keeps the per-node progress:
// creating records, moving nodes from step to step, recording failures,
// turning a node's reported step into an overall percentage, moving a node
// to the next version of its path, cancelling, clearing, and the summaries.
//
// Local steps: "none", "waiting", "downloading", "upgrading", "canceling",
// "canceled", "failed", "no_patch_download", "finished". The active ones
// ("canceling", "waiting", "downloading", "upgrading") may move on; every
// setter leaves a node in any other (terminal) step alone.
//
// One mutex guards the progress map and the node lists. The creation
// operations and SetNodeVersionPath expect their caller to hold it; every
// other operation that reads or changes progress takes it itself, so none of
// those may be called with it held.

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "kestmesh/upgrade/node_progress.hpp"
#include "kestmesh/upgrade/update_node.hpp"

namespace KEST::MESH::SDK::Upgrade {

class Upgrade {
public:
    // (version, state, percent, errNo, errDesc, errMsg)
    using SystemUpdateProgress = std::tuple<std::string, std::string, int, int, std::string, std::string>;
    // (version, state, percent, step percent, errNo, errDesc, errMsg)
    using SystemUpdateProgressV2 = std::tuple<std::string, std::string, int, int, int, std::string, std::string>;

    // Remote step numbers: "preparing" (1) to "finish" (9) are the nine
    // weighted steps of one version; "failed" stands outside the scale.
    static constexpr std::int32_t kRemoteStepFailed = 0x7fffffff;
    static constexpr std::int32_t kRemoteStepReboot = 7;
    static constexpr std::int32_t kRemoteStepFinish = 9;
    static constexpr std::int32_t kRemoteStepCount = 9;

    Upgrade();
    virtual ~Upgrade();
    Upgrade(const Upgrade&) = delete;
    Upgrade& operator=(const Upgrade&) = delete;

    // Single-line summaries of a system update: satellites first, the
    // controller (node 0) last. Both take the mutex and change nothing.
    virtual SystemUpdateProgress GetSystemUpdateProgress();
    virtual SystemUpdateProgressV2 GetSystemUpdateProgressV2();
    // A copy of the progress map, taken under the mutex.
    virtual std::map<int, NodeProgress> GetUpgradeProgress();
    // Forgets the current upgrade: clears the cancel flag, the progress and
    // the node lists.
    virtual void Clear();
    // Asks the running upgrade to stop at its next checkpoint. false (and
    // nothing changes) when already cancelled or while any node installs.
    virtual bool Cancel();

    // Progress records; the caller holds the mutex. step must be "none" or
    // "waiting" (ParamInvalidException); a second record of a node throws
    // RunTimeException.
    void CreateNodeProgressWithStep(int node, const std::string& step);
    // The same, with each failure turned into RunTimeException (record
    // exists) or SystemException (anything else).
    void CreateNodeNoneProgress(int node);
    void CreateNodeWaitingProgress(int node);
    // A "waiting" record for one version (a system update).
    void CreateNodeProgressWithVersion(int node, const std::string& version);
    // The versions a "waiting" node passes through, oldest first.
    void SetNodeVersionPath(int node, const std::vector<std::string>& path);

    // Ends an active node as "failed" / "no_patch_download" with the error.
    void SetUpgradeFail(int node, int errNo, const std::string& errDesc, const std::string& errMsg);
    void SetUpgradeNoPatchFail(int node, int errNo, const std::string& errDesc, const std::string& errMsg);
    // Moves each active node to step ("downloading", "upgrading",
    // "finished", "failed", "canceling" or "canceled").
    void SetUpgradeProgress(const std::vector<std::shared_ptr<UpdateNode>>& nodes, const std::string& step);
    // Records a node's own report (a remote step name and its percent) and
    // the overall percentage of the node's path, never below 0.
    void SetUpgradeStep(int node, const std::string& remoteStep, int remotePercent);
    // After a version is installed: the next version of the path, or
    // "finished" after the last. Only an active node moves on: a cancelled,
    // finished, failed or patchless node keeps its end.
    void ChangeToNextVersion(int node);
    // How many versions of path are not newer than version (its 1-based
    // place in an ascending path). Throws as UpdateUtil::CompareVersion.
    static unsigned int GetVersionOrder(std::vector<std::string> path, std::string version);

    // Writes this process's id to path unless a live process holds it.
    static bool WritePidFile(const std::string& path);
    // data and nodeId from a successful reply holding "data" and an integer
    // "node_id"; false with both untouched otherwise.
    static bool GetDataFromResult(const Json::Value& result, Json::Value& data, int& nodeId);

    // Whether Cancel has been accepted since the last Clear; read at every
    // cancel checkpoint without the mutex.
    bool IsCancelled() const { return cancelFlag.load(); }

protected:
    static bool IsActiveStep(const std::string& step);
    // The number of a remote step; false for a name not in the table.
    bool RemoteStepNumber(const std::string& name, std::int32_t& number) const;
    // Throws ParamInvalidException unless remoteStep is one of the weighted
    // steps (or "none") and remotePercent lies in 0..100.
    std::int32_t CheckUpgradeStep(const std::string& remoteStep, int remotePercent) const;
    void SetFailure(int node, const char* step, int errNo, const std::string& errDesc, const std::string& errMsg);

    std::atomic<bool> cancelFlag{false};
    std::map<std::string, std::int32_t> remoteStepTable;
    std::map<int, NodeProgress> progressMap;
    std::map<std::string, std::vector<std::shared_ptr<UpdateNode>>> versionNodes;
    std::vector<std::shared_ptr<UpdateNode>> updateNodes;
    std::mutex mutex;
};

}  // namespace KEST::MESH::SDK::Upgrade
