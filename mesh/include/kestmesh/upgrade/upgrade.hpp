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
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "kestmesh/upgrade/node_progress.hpp"
#include "kestmesh/upgrade/update_node.hpp"
#include "kestmesh/utils/webapi_response.hpp"

namespace KEST::MESH::SDK::Upgrade {

// What "/tmp/mesh_patch" says of a system update: the nodes that hold the
// patch (ascending, each once) and the version to install. Both empty when
// the file describes no update.
struct SystemUpdateInfo {
    std::vector<int> uploadedNodes;
    std::string targetVersion;
};

// One upload of one patch file to one node.
struct UploadWork {
    std::string patchPath;
    Response response;  // the node's answer; empty before the upload
    std::shared_ptr<UpdateNode> node;
    std::string baseVerNum;  // the upload parameter "base_ver_num"
};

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

    // Files and folders shared by the upgrade runs of this unit.
    static constexpr const char* kPatchLockFile = "/var/lock/mesh_patch.lock";
    static constexpr const char* kSystemPatchFile = "/tmp/mesh_patch";
    static constexpr const char* kDownloadProgressFile = "/tmp/mesh_download";
    static constexpr const char* kUpgradeFile = "/tmp/mesh_upgrade";
    static constexpr const char* kFullPatchFolder = "/volume1/@mesh_full";
    static constexpr const char* kNanoPatchFolder = "/volume1/@mesh_nano";
    // Error number of a node that failed before or outside its own report
    // (initialisation, a start request that got no answer at all).
    static constexpr int kErrNoInternal = 117;
    // Error numbers of failures the controller sees itself, where the node
    // has no code of its own to give. Each names where the node was lost.
    static constexpr int kErrNoDownload = 9101;        // its model's patch could not be downloaded
    static constexpr int kErrNoUpload = 9102;          // the upload got no answer, or was never made as an
                                                       // earlier upload of the same model failed
    static constexpr int kErrNoInstallTimeout = 9103;  // still installing after the last poll
    static constexpr int kErrNoRebootTimeout = 9104;   // not back (or gone silent) within the reboot wait
    static constexpr int kErrNoWrongVersion = 9105;    // back, but says it runs another version
    // A node's answer to an upload: it already runs that version.
    static constexpr int kErrPatchNotNeeded = 5206;
    // Waits of the sequence, all through the kit's time seam.
    static constexpr unsigned int kPollSeconds = 5;
    static constexpr int kStartAttempts = 3;
    static constexpr int kProgressPolls = 121;
    static constexpr unsigned int kRebootWaitSeconds = 600;
    static constexpr unsigned int kIterationPauseSeconds = 60;
    // The most versions one node passes through in one upgrade.
    static constexpr std::size_t kMaxPathLength = 32;

    // A system update of every given node, the controller included, to
    // target, from patches already on the nodes. false for bad input or
    // the first record that cannot be made.
    virtual bool InitSystemUpdate(const std::vector<UpdateNode>& nodes, const std::string& target);
    // A node upgrade of the satellites to target: one record per node, a
    // version path for each node below target. true when some node has a
    // path. The controller (node 0) must not be among the nodes.
    virtual bool InitNodesUpdate(const std::vector<UpdateNode>& nodes, const std::string& target);
    // Installs on the satellites, then on the controller. Blocks.
    virtual void StartSystemUpdate();
    // Runs the iterations of the node upgrade until every node is done,
    // has failed, or the upgrade is cancelled. Blocks.
    virtual void StartNodesUpdate();
    // Reads "/tmp/mesh_patch"; never throws.
    virtual SystemUpdateInfo ParseSystemUpdateInfo();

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

    // ---- Node upgrade ----

    // The versions that lead from base to target for model unique, oldest
    // first, as the update server offers them one after the other; empty
    // when none is needed or the input is bad. Throws when the server
    // offers nothing (NoPatchException) or the offers do not lead to target
    // (RunTimeException): not newer than the last, or too many.
    std::vector<std::string> GetUpgradePath(const std::string& target, const std::string& base,
                                            const std::string& unique);
    // The iterations, lowest version first. Throws CancelException at its
    // checkpoints and whatever its steps throw.
    void NodesUpgrade(std::map<std::string, std::vector<std::shared_ptr<UpdateNode>>> nodes);

    // ---- Remote start, polling and reboot wait ----

    // Starts the installation on nodes, follows it, waits for the rebooted
    // satellites and moves each node that came back on to its next version.
    void StartUpgrade(const std::vector<std::shared_ptr<UpdateNode>>& nodes);
    // The nodes that accepted "start" within kStartAttempts sends; every
    // other node is failed.
    std::vector<std::shared_ptr<UpdateNode>> RetryRelayNodesUpgrade(
        const std::vector<std::shared_ptr<UpdateNode>>& nodes, const std::string& type);
    // One "progress" question to each node; answers holds the usable ones.
    void QueryREUpgradeProgress(const std::vector<std::shared_ptr<UpdateNode>>& nodes,
                                std::vector<NodeProgress>& answers);
    // The nodes that reached "reboot", "shutdown" or "finish".
    std::vector<std::shared_ptr<UpdateNode>> CheckTillDone(const std::vector<std::shared_ptr<UpdateNode>>& nodes);
    // The nodes that answered again after their reboot.
    std::vector<std::shared_ptr<UpdateNode>> WaitTillREBootDone(
        const std::vector<std::shared_ptr<UpdateNode>>& nodes);
    // The nodes that count as done after their reboot. Each is asked which
    // firmware it runs ("KEST.Core.System" "info", data "firmware_ver"), a
    // question outside the nodes' upgrade interface and so optional: a node
    // that names a version other than the one of its current round is failed
    // with kErrNoWrongVersion (one that went quiet during its installation
    // and came back idle on its old firmware, before a later round could
    // send it a patch for another base); a node that gives no readable
    // version (no answer, a refusal, no such field, a text that is no
    // version) is done because it is up again, with one log line.
    std::vector<std::shared_ptr<UpdateNode>> ConfirmVersions(const std::vector<std::shared_ptr<UpdateNode>>& nodes);

    // ---- Patch download and upload ----

    // Downloads the patch of target for each model among nodes and uploads
    // it to that model's nodes. Returns the nodes that took it; skipped gets
    // those that answered they need none.
    std::vector<std::shared_ptr<UpdateNode>> DownloadPatches(const std::string& target,
                                                             const std::vector<std::shared_ptr<UpdateNode>>& nodes,
                                                             bool small,
                                                             std::vector<std::shared_ptr<UpdateNode>>& skipped);
    std::vector<std::shared_ptr<UpdateNode>> DownloadPatchAndUpload(
        const std::string& target, const std::string& unique, const std::vector<std::shared_ptr<UpdateNode>>& nodes,
        bool small, std::vector<std::shared_ptr<UpdateNode>>& skipped, int& total, int& finished, int& failed,
        int& canceled);
    // The satellites one after the other, the controller last; false at
    // the first upload that could not be made.
    bool UploadPatch(std::vector<UploadWork>& works);
    bool UploadWorker(UploadWork& work);
    // Empties both patch folders. Throws RunTimeException.
    void CleanDownloadPatch();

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

    // Why a node of the current iteration got no patch: filled by
    // DownloadPatchAndUpload, read by NodesUpgrade, both on the worker
    // thread only.
    struct NodeFailure {
        int errNo = kErrNoInternal;
        std::string errDesc;
        std::string errMsg;
    };
    std::map<int, NodeFailure> uploadFailures;

    std::atomic<bool> cancelFlag{false};
    std::map<std::string, std::int32_t> remoteStepTable;
    std::map<int, NodeProgress> progressMap;
    std::map<std::string, std::vector<std::shared_ptr<UpdateNode>>> versionNodes;
    std::vector<std::shared_ptr<UpdateNode>> updateNodes;
    std::mutex mutex;
};

}  // namespace KEST::MESH::SDK::Upgrade
