// Fetching, for each model of an iteration, the patch of the iteration's
// version, and handing it to every node of that model.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "kest/src_path.hpp"
#include "kestcore/exec.h"
#include "kestmesh/upgrade/group_update.hpp"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/upgrade/upgrade.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestsdk/fs.h"

namespace KEST::MESH::SDK::Upgrade {

namespace {

using NodeList = std::vector<std::shared_ptr<UpdateNode>>;

// Deletes the whole folder with an external rm -rf and then recreates it empty with mode 0755. A
// failing rm throws with removeError before any mkdir is tried, and a failing mkdir throws with
// createError.
void RemoveFolderContents(const char* folder, const char* removeError, const char* createError)
{
    if (KLIBCExec("/bin/rm", "-rf", folder, nullptr, nullptr) != 0) throw RunTimeException(removeError);
    if (KESTFSMkdirP(folder, 0755) < 0) throw RunTimeException(createError);
}

}  // namespace

// Groups the nodes by model and runs one download-and-upload per model, in the map's key order. It
// returns every node that took the patch, and fills skipped with every node that answered that it
// did not need it. The four counters start at zero here and pass through each model in turn, so
// each model's download job carries on the totals of the models before it.
std::vector<std::shared_ptr<UpdateNode>> Upgrade::DownloadPatches(const std::string& target,
                                                                  const std::vector<std::shared_ptr<UpdateNode>>& nodes,
                                                                  bool small,
                                                                  std::vector<std::shared_ptr<UpdateNode>>& skipped)
{
    // Checked before anything is logged or skipped is touched, so on this throw the caller's
    // skipped list keeps its old contents.
    if (nodes.empty() || target.empty()) throw ParamInvalidException("Download patches with invalid input");
    syslog(LOG_DEBUG, "%s:%d Start Download Patches, target version is [%s]", KEST_SRC, __LINE__, target.c_str());
    // Cleared so that it holds only this call's nodes, because each model's skipped nodes are
    // appended below.
    skipped.clear();

    // Null nodes are dropped. For example, nodes with uniques "B", "A", "B" give group "A" with
    // one node first, then group "B" with its two nodes in input order.
    std::map<std::string, NodeList> models;  // ascending byte order of the unique
    for (const auto& node : nodes) {
        if (node) models[node->GetUnique()].push_back(node);
    }
    int total = 0;
    int finished = 0;
    int failed = 0;
    int canceled = 0;
    NodeList result;
    for (const auto& [unique, group] : models) {
        // Checked only between models. A model already under way is left to
        // DownloadPatchAndUpload's own cancel checks.
        if (IsCancelled()) throw CancelException("Cancel during download and upload");
        NodeList groupSkipped;
        const NodeList uploaded =
            DownloadPatchAndUpload(target, unique, group, small, groupSkipped, total, finished, failed, canceled);
        result.insert(result.end(), uploaded.begin(), uploaded.end());
        skipped.insert(skipped.end(), groupSkipped.begin(), groupSkipped.end());
    }
    // Reached only when every model went through without an exception. A thrown cancel or
    // parameter error leaves the progress file in place.
    std::remove(kDownloadProgressFile);
    return result;
}

// Each node of the model is first recorded as a download failure. The function starts the group
// download, polls it every kPollSeconds, and then uploads the finished patch to each node. Every
// early return gives an empty list and leaves those download-failure records standing.
std::vector<std::shared_ptr<UpdateNode>> Upgrade::DownloadPatchAndUpload(
    const std::string& target, const std::string& unique, const std::vector<std::shared_ptr<UpdateNode>>& nodes,
    bool small, std::vector<std::shared_ptr<UpdateNode>>& skipped, int& total, int& finished, int& failed,
    int& canceled)
{
    syslog(LOG_DEBUG, "%s:%d Start download patch and upload for %s %s", KEST_SRC, __LINE__, unique.c_str(),
           target.c_str());
    skipped.clear();
    // small selects the nano patch folder; otherwise the full patch folder is used.
    const char* folder = small ? kNanoPatchFolder : kFullPatchFolder;
    // Until its upload is answered, every node of the model is one whose
    // patch could not be had.
    for (const auto& node : nodes) {
        if (node) uploadFailures[node->GetNodeID()] = {kErrNoDownload, "download", "The patch could not be downloaded"};
    }

    GroupUpdate group;
    group.AppendTarget(unique, target);
    // The counters go in here and are read back after a finished download. An early return leaves
    // the caller's counters as they were.
    group.SetJobStatus(total, finished, failed, canceled);
    if (!group.Download(folder, true)) {
        syslog(LOG_ERR, "%s:%d Start Download Failed", KEST_SRC, __LINE__);
        return {};
    }
    // The loop has no bound of its own. It ends only on finished, failed or canceled, on a failed
    // progress query, or on a cancel. It sleeps before every query, so the first query comes one
    // poll interval after the start.
    while (true) {
        Time::SleepSeconds(kPollSeconds);
        if (IsCancelled()) {
            // The group's download is stopped before the throw, so it does not go on after the
            // caller has given up.
            group.CancelDownload();
            throw CancelException("Cancel during download");
        }
        int percent = 0;
        std::string status;
        if (!group.GetProgress(unique, target, percent, status)) {
            syslog(LOG_ERR, "%s:%d Get progress failed", KEST_SRC, __LINE__);
            return {};
        }
        syslog(LOG_DEBUG, "%s:%d Download Patch status %s percent %d", KEST_SRC, __LINE__, status.c_str(), percent);
        if (status == GroupUpdate::STATUS_FINISHED) break;
        if (status == GroupUpdate::STATUS_FAILED || status == GroupUpdate::STATUS_CANCELED) {
            syslog(LOG_ERR, "%s:%d Download Failed", KEST_SRC, __LINE__);
            return {};
        }
    }
    group.GetJobStatus(total, finished, failed, canceled);
    std::string patchPath;
    if (!group.GetPatchPath(unique, target, patchPath)) {
        // A finished download whose file does not check out: nothing to hand
        // to the nodes.
        syslog(LOG_ERR, "%s:%d Get patch path failed", KEST_SRC, __LINE__);
        return {};
    }

    // One work is made for every entry, null ones included. Null entries are passed over by the
    // upload and by both loops below.
    std::vector<UploadWork> works;
    for (const auto& node : nodes) {
        UploadWork work;
        work.patchPath = patchPath;
        work.node = node;
        works.push_back(std::move(work));
    }
    if (IsCancelled()) throw CancelException("Cancel before upload");
    // Its boolean result is not used: each node's outcome is read from its own work.response.
    UploadPatch(works);

    // The uploads of a model stop at the first satellite whose upload could
    // not be made (the controller's comes last): every node after it was
    // never sent anything, and says so, naming the node it waited behind.
    int stoppedAt = -1;
    // For example, satellites 3, 5 and 7 in that order, with node 5's upload throwing. Node 3 gets
    // its reply and node 7 is never sent anything, so stoppedAt becomes 5. Node 5 then lands in
    // "got no answer", and node 7 lands in "not sent, waited behind node 5".
    for (const UploadWork& work : works) {
        if (work.node && work.node->GetNodeID() != Node::kLocalNodeId && !work.response.valid) {
            stoppedAt = work.node->GetNodeID();
            break;
        }
    }
    NodeList result;
    for (const UploadWork& work : works) {
        if (!work.node) continue;
        const int id = work.node->GetNodeID();
        // The order of these tests matters. kErrPatchNotNeeded is tested before the valid-refusal
        // branch, so that code counts as skipped rather than refused.
        if (work.response.success) {
            uploadFailures.erase(id);
            result.push_back(work.node);
        } else if (work.response.errorCode == kErrPatchNotNeeded) {
            uploadFailures.erase(id);
            skipped.push_back(work.node);
        } else if (work.response.valid && work.response.errorCode != 0) {
            // The node refused the patch: its own code tells why.
            uploadFailures[id] = {work.response.errorCode, "upload", "The node refused the patch"};
        } else if (stoppedAt >= 0 && id != stoppedAt) {
            uploadFailures[id] = {kErrNoUpload, "upload",
                                  "The patch was not sent: the upload to node " + std::to_string(stoppedAt) +
                                      " of the same model failed first"};
        } else {
            uploadFailures[id] = {kErrNoUpload, "upload", "The upload got no answer"};
        }
    }
    return result;
}

bool Upgrade::UploadPatch(std::vector<UploadWork>& works)
{
    syslog(LOG_DEBUG, "%s:%d Start Upload Patch", KEST_SRC, __LINE__);
    // Satellites are uploaded one by one in list order, and the controller's work is only
    // remembered. The first satellite whose upload throws ends the call with false, so later
    // satellites and the controller get nothing.
    if (works.empty()) return true;
    UploadWork* controller = nullptr;
    for (UploadWork& work : works) {
        if (!work.node) continue;
        if (work.node->GetNodeID() == Node::kLocalNodeId) {
            controller = &work;
            continue;
        }
        if (!UploadWorker(work)) return false;
    }
    if (controller == nullptr) return true;
    // The controller installs last and needs its space: the other models'
    // patches are no longer wanted once every satellite has its copy.
    for (const UploadWork& work : works) {
        // The controller's own patch file and works without a path are kept. unlink's result is
        // not checked.
        if (work.patchPath == controller->patchPath || work.patchPath.empty()) continue;
        syslog(LOG_ERR, "%s:%d Is going to remove %s", KEST_SRC, __LINE__, work.patchPath.c_str());
        unlink(work.patchPath.c_str());
    }
    return UploadWorker(*controller);
}

// Sends the file at patchPath together with base_ver_num to the node's patch upload method, and
// stores the reply in work.response. Any std::exception, including the one thrown for a null node,
// is logged and turned into false. In that case work.response keeps whatever it held before.
bool Upgrade::UploadWorker(UploadWork& work)
{
    const int node = work.node ? work.node->GetNodeID() : -1;
    try {
        Json::Value params(Json::objectValue);
        params["base_ver_num"] = work.baseVerNum;
        syslog(LOG_DEBUG, "%s:%d Start Upload Work to [%d]", KEST_SRC, __LINE__, node);
        if (!work.node) throw ParamInvalidException("no node");
        work.response = work.node->UploadForReply("KEST.Core.Upgrade.Patch", "upload", 1, params, work.patchPath);
        return true;
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to upload patch for node [%d] from %s", KEST_SRC, __LINE__, node,
               work.patchPath.c_str());
        return false;
    }
}

// Clears the full patch folder first and the nano one second. A throw from the first leaves the
// nano folder untouched.
void Upgrade::CleanDownloadPatch()
{
    RemoveFolderContents(kFullPatchFolder, "Failed to remove folder for full patches",
                         "Failed to create folder for full patches");
    RemoveFolderContents(kNanoPatchFolder, "Failed to remove folder for nano patches",
                         "Failed to create folder for nano patches");
}

}  // namespace KEST::MESH::SDK::Upgrade
