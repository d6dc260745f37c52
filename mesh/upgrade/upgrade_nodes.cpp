// The node upgrade: every satellite is brought to a target version along its
// own path of versions, one iteration per version, lowest version first.
#include <syslog.h>

#include <cstdio>
#include <set>

#include "kest/src_path.hpp"
#include "kestcore/file_lock.h"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/upgrade/system_update.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/upgrade/upgrade.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

using NodeList = std::vector<std::shared_ptr<UpdateNode>>;

// std::remove's result is ignored, so a run file that is already gone is not an error.
void RemoveRunFiles()
{
    std::remove(Upgrade::kSystemPatchFile);
    std::remove(Upgrade::kDownloadProgressFile);
    std::remove(Upgrade::kUpgradeFile);
}

}  // namespace

// Builds the run in two passes. The first, under mutex, gives each node a none record when it is
// at or above target and a waiting record when it is older. The second asks for a version path for
// each waiting node without holding the lock, then stores the path and indexes the node under
// every version on it. Returns false on bad input, on a target whose build number cannot be read,
// when the local node is listed, or when no node ends up with a path.
bool Upgrade::InitNodesUpdate(const std::vector<UpdateNode>& nodes, const std::string& target)
{
    if (target.empty() || nodes.empty()) {
        syslog(LOG_ERR, "%s:%d Init nodes update with bad parameter", KEST_SRC, __LINE__);
        return false;
    }
    int build = 0;
    int nano = 0;
    if (Utils::GetBuildNum(target, build, nano) < 0) {
        syslog(LOG_ERR, "%s:%d Target version %s format error", KEST_SRC, __LINE__, target.c_str());
        return false;
    }
    for (const UpdateNode& node : nodes) {
        // The local node fails the whole call, before any record is made.
        if (node.GetNodeID() == Node::kLocalNodeId) {
            syslog(LOG_ERR, "%s:%d Init nodes update should not contains CAP node", KEST_SRC, __LINE__);
            return false;
        }
    }
    syslog(LOG_DEBUG, "%s:%d Init nodes update with target version [%s]", KEST_SRC, __LINE__, target.c_str());

    for (const UpdateNode& node : nodes) {
        const int id = node.GetNodeID();
        bool failed = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            try {
                bool older = false;
                try {
                    older = UpdateUtil::CompareVersion(target, node.GetFullVersion()) > 0;
                } catch (const std::exception&) {
                    // A node whose version cannot be read gets a record, so
                    // that it shows as failed rather than vanishing.
                    if (progressMap.count(id) == 0) CreateNodeWaitingProgress(id);
                    // Rethrown so that the catches below mark this node failed; SetUpgradeFail
                    // acts only on an active record, which the waiting record just made provides.
                    throw;
                }
                if (older) {
                    // When a node id is listed twice, its second entry throws RunTimeException
                    // here, and the existing record for that id is then marked failed.
                    CreateNodeWaitingProgress(id);
                } else {
                    CreateNodeNoneProgress(id);
                }
            } catch (const RunTimeException& e) {
                syslog(LOG_ERR, "%s:%d Failed to init nodes %d update with runtime exception %s", KEST_SRC, __LINE__,
                       id, e.what());
                failed = true;
            } catch (const SystemException& e) {
                syslog(LOG_ERR, "%s:%d Failed to init nodes %d update with system exception %s", KEST_SRC, __LINE__,
                       id, e.what());
                failed = true;
            } catch (const std::exception& e) {
                syslog(LOG_ERR, "%s:%d Failed to init nodes %d update with unexpected exception %s", KEST_SRC,
                       __LINE__, id, e.what());
                failed = true;
            }
        }
        // Called after the scoped lock is released, because SetUpgradeFail takes mutex itself and
        // a std::mutex must not be locked twice by one thread.
        if (failed) SetUpgradeFail(id, kErrNoInternal, "", "");
    }

    for (const UpdateNode& node : nodes) {
        const int id = node.GetNodeID();
        const std::string full = node.GetFullVersion();
        syslog(LOG_DEBUG, "%s:%d Node %d, verion %s, unique %s", KEST_SRC, __LINE__, id, full.c_str(),
               node.GetUnique().c_str());
        {
            // Only a node found below the target in the first pass (and not
            // failed there) takes part; the others are done.
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = progressMap.find(id);
            // A non-empty path means this id was already handled earlier in this loop.
            if (found == progressMap.end() || found->second.step != "waiting" ||
                !found->second.versionPath.empty()) {
                continue;
            }
        }
        std::vector<std::string> path;
        try {
            // GetUpgradePath queries the update service, so it runs outside the lock. An empty
            // path (bad parameter, no newer target, versions that cannot be compared) makes
            // SetNodeVersionPath throw below, and the node ends failed.
            path = GetUpgradePath(target, full, node.GetUnique());
        } catch (const NoPatchException& e) {
            syslog(LOG_ERR, "%s:%d Failed to get upgrade path for node %d with no patch. [%s]", KEST_SRC, __LINE__,
                   id, e.what());
            // A node for which no patch exists ends as no_patch_download instead of failed.
            SetUpgradeNoPatchFail(id, kErrNoInternal, "", "");
            continue;
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to get upgrade path for node %d. [%s]", KEST_SRC, __LINE__, id, e.what());
            SetUpgradeFail(id, kErrNoInternal, "", "");
            continue;
        }
        bool failed = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            try {
                SetNodeVersionPath(id, path);
                // One shared copy per node is referenced from every version bucket and from
                // updateNodes, so NodesUpgrade and StartNodesUpdate work on the same object.
                const auto shared = std::make_shared<UpdateNode>(node);
                for (const std::string& version : path) versionNodes[version].push_back(shared);
                updateNodes.push_back(shared);
            } catch (const RunTimeException& e) {
                syslog(LOG_ERR, "%s:%d Failed to set node update version path with runtime exception %s", KEST_SRC,
                       __LINE__, e.what());
                failed = true;
            } catch (const SystemException& e) {
                syslog(LOG_ERR, "%s:%d Failed to set node update version path with system exception %s", KEST_SRC,
                       __LINE__, e.what());
                failed = true;
            } catch (const std::exception& e) {
                syslog(LOG_ERR, "%s:%d Failed to set node update version path with unexpected exception %s",
                       KEST_SRC, __LINE__, e.what());
                failed = true;
            }
        }
        if (failed) SetUpgradeFail(id, kErrNoInternal, "", "");
    }

    std::lock_guard<std::mutex> lock(mutex);
    if (versionNodes.empty()) {
        syslog(LOG_ERR, "%s:%d No nodes need upgrade", KEST_SRC, __LINE__);
        return false;
    }
    return true;
}

// Builds the versions a node must pass through from base to target by asking the update service,
// one step at a time, what follows current. Offers up to target are kept, and the first offer past
// target ends the path with target itself. Returns empty for bad parameters, when base is not
// older than target, or when the two cannot be compared. Throws when the service fails, when an
// offer does not advance, or when the path grows too long.
std::vector<std::string> Upgrade::GetUpgradePath(const std::string& target, const std::string& base,
                                                 const std::string& unique)
{
    std::vector<std::string> path;
    if (target.empty() || base.empty() || unique.empty()) {
        syslog(LOG_ERR, "%s:%d Get upgrade path with bad parameter", KEST_SRC, __LINE__);
        return path;
    }
    try {
        if (UpdateUtil::CompareVersion(target, base) <= 0) {
            syslog(LOG_ERR, "%s:%d No need to upgrade", KEST_SRC, __LINE__);
            return path;
        }
    } catch (const MeshUpgradeException&) {
        syslog(LOG_ERR, "%s:%d Compare %s and %s failed", KEST_SRC, __LINE__, target.c_str(), base.c_str());
        return path;
    }
    syslog(LOG_DEBUG, "%s:%d Start get upgrade path with target [%s], base [%s], unique [%s]", KEST_SRC, __LINE__,
           target.c_str(), base.c_str(), unique.c_str());

    int targetBuild = 0;
    int targetNano = 0;
    Utils::GetBuildNum(target, targetBuild, targetNano);
    SystemUpdate update;
    std::string current = base;
    while (UpdateUtil::CompareVersion(target, current) > 0) {
        syslog(LOG_DEBUG, "%s:%d Current Version is [%s]", KEST_SRC, __LINE__, current.c_str());
        int build = 0;
        int nano = 0;
        // build belongs to current before the next offer replaces it, that is, to the last version
        // already kept.
        Utils::GetBuildNum(current, build, nano);
        std::string next;
        try {
            next = update.CheckNewUpdate(unique, current).fullVersion;
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to check new update. [%s]", KEST_SRC, __LINE__, e.what());
            throw;
        }
        // The server's offers must climb, and not for ever: an offer that is
        // not newer than the version it was asked for would repeat itself.
        if (UpdateUtil::CompareVersion(next, current) <= 0) {
            syslog(LOG_ERR, "%s:%d Offered version [%s] is not newer than [%s]", KEST_SRC, __LINE__, next.c_str(),
                   current.c_str());
            throw RunTimeException("Upgrade path does not advance");
        }
        current = next;
        if (UpdateUtil::CompareVersion(target, current) >= 0) {
            syslog(LOG_DEBUG, "%s:%d Next Version is [%s]", KEST_SRC, __LINE__, current.c_str());
            path.push_back(current);
        } else {
            // When target carries a nano number and the last kept version has a different build,
            // the full build comes first: the target's text up to its first '-', then '-' and
            // targetBuild. With no '-' in target, the whole target is the prefix.
            if (targetNano > 0 && targetBuild != build) {
                const std::string full = target.substr(0, target.find('-')) + "-" + std::to_string(targetBuild);
                syslog(LOG_DEBUG, "%s:%d Next Full Version is [%s]", KEST_SRC, __LINE__, full.c_str());
                path.push_back(full);
            }
            syslog(LOG_DEBUG, "%s:%d Target Version is [%s]", KEST_SRC, __LINE__, target.c_str());
            path.push_back(target);
            break;
        }
        // The limit applies only while target is still out of reach, so a path that ends exactly
        // at kMaxPathLength entries is accepted.
        if (path.size() >= kMaxPathLength && UpdateUtil::CompareVersion(target, current) > 0) {
            syslog(LOG_ERR, "%s:%d Upgrade path to [%s] is longer than %zu versions", KEST_SRC, __LINE__,
                   target.c_str(), kMaxPathLength);
            throw RunTimeException("Upgrade path is too long");
        }
    }
    return path;
}

// Runs the upgrade for the nodes registered by InitNodesUpdate. It first waits for the patch file
// lock, polling every kPollSeconds and checking for a cancel each round, then upgrades version by
// version on a copy of versionNodes. A cancel marks the still active nodes canceled, and any other
// exception fails them with its message.
void Upgrade::StartNodesUpdate()
{
    syslog(LOG_DEBUG, "%s:%d Start Nodes Update", KEST_SRC, __LINE__);
    int lockFd = -1;
    bool locked = false;
    NodeList nodes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Cancel and failure handling walk this snapshot, so nodes added to updateNodes later are
        // not touched by this run.
        nodes = updateNodes;
    }
    try {
        while (true) {
            if (IsCancelled()) throw CancelException("Cancelled at the start of nodes update");
            if (KLIBCFileLockByFile(kPatchLockFile, KLIBC_FILE_LOCK_NONBLOCK, &lockFd) == 1) {
                locked = true;
                break;
            }
            syslog(LOG_ERR, "%s:%d Get patch lock failed", KEST_SRC, __LINE__);
            Time::SleepSeconds(kPollSeconds);
        }
        std::map<std::string, NodeList> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Copied under the lock so that NodesUpgrade can run its long download and upgrade
            // steps without holding mutex.
            copy = versionNodes;
        }
        NodesUpgrade(std::move(copy));
    } catch (const CancelException& e) {
        syslog(LOG_ERR, "%s:%d Get cancel exception %s", KEST_SRC, __LINE__, e.what());
        SetUpgradeProgress(nodes, "canceled");
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Nodes upgrade has exception %s", KEST_SRC, __LINE__, e.what());
        // Only the nodes still on their way end here; a failure never goes
        // without an error number.
        for (const auto& node : nodes) {
            if (node) SetUpgradeFail(node->GetNodeID(), kErrNoInternal, "", e.what());
        }
    }
    // The patches and run files belong to whoever holds the lock: a run that
    // never got it (cancelled while waiting) leaves them to their owner.
    if (!locked) return;
    try {
        CleanDownloadPatch();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to clean download patch with exception %s", KEST_SRC, __LINE__, e.what());
    }
    RemoveRunFiles();
    KLIBCFileUnlockByFile(lockFd);
}

// Each iteration handles the lowest remaining version: it filters that version's nodes to the
// active ones, downloads and uploads the patch, ends the nodes that got no patch, moves skipped
// nodes on, and upgrades the uploaded ones. Each version is erased from the set once handled, so
// the loop ends after one pass per version.
void Upgrade::NodesUpgrade(std::map<std::string, std::vector<std::shared_ptr<UpdateNode>>> nodes)
{
    std::set<std::string> versions;
    for (const auto& [version, list] : nodes) versions.insert(version);
    while (!versions.empty()) {
        // std::set orders strings character by character, which need not match version order, so
        // the lowest version is found with CompareVersion.
        std::string v = *versions.begin();
        for (const std::string& key : versions) {
            if (UpdateUtil::CompareVersion(v, key) > 0) v = key;
        }
        syslog(LOG_DEBUG, "%s:%d Start process of upgrading to [%s]", KEST_SRC, __LINE__, v.c_str());
        // Removes patches left from the previous iteration before a new download.
        CleanDownloadPatch();
        int build = 0;
        int nano = 0;
        Utils::GetBuildNum(v, build, nano);
        // small is true when the version carries a nano number and is passed on to
        // DownloadPatches.
        const bool small = nano != 0;

        NodeList candidates;
        // nodes[v] always exists, since v was taken from the map's keys.
        for (const auto& node : nodes[v]) {
            if (!node) continue;
            const int id = node->GetNodeID();
            std::string step;
            bool exists = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const auto found = progressMap.find(id);
                if (found != progressMap.end()) {
                    exists = true;
                    step = found->second.step;
                }
            }
            if (!exists) {
                syslog(LOG_ERR, "%s:%d Can not find progress of node %d, error has occurred before", KEST_SRC,
                       __LINE__, id);
            } else if (step == "failed") {
                syslog(LOG_ERR, "%s:%d node %d has upgrade failed, can not start update process", KEST_SRC, __LINE__,
                       id);
            } else if (!IsActiveStep(step)) {
                // A node that has ended (finished, cancelled) must not be
                // given a patch again.
                syslog(LOG_ERR, "%s:%d node %d is in step %s, not part of this iteration", KEST_SRC, __LINE__, id,
                       step.c_str());
            } else {
                candidates.push_back(node);
            }
        }
        if (candidates.empty()) {
            syslog(LOG_ERR, "%s:%d update node set is empty, start next iteration", KEST_SRC, __LINE__);
            versions.erase(v);
            continue;
        }
        // The cancel is checked before anything is downloaded for this version.
        if (IsCancelled()) throw CancelException("Cancelled before download");
        SetUpgradeProgress(candidates, "downloading");

        NodeList skipped;
        // Cleared so that only failures recorded in this iteration are read below; a node with no
        // entry gets a default NodeFailure.
        uploadFailures.clear();
        const NodeList uploaded = DownloadPatches(v, candidates, small, skipped);
        NodeList notUploaded;
        for (const auto& node : candidates) {
            const int id = node->GetNodeID();
            // Matches by node id; each list is short, so a linear search is used.
            const auto has = [id](const NodeList& list) {
                for (const auto& n : list) {
                    if (n && n->GetNodeID() == id) return true;
                }
                return false;
            };
            if (has(uploaded)) {
                syslog(LOG_DEBUG, "%s:%d node %d is uploaded", KEST_SRC, __LINE__, id);
            } else if (has(skipped)) {
                syslog(LOG_DEBUG, "%s:%d node %d is skipped", KEST_SRC, __LINE__, id);
            } else {
                syslog(LOG_DEBUG, "%s:%d node %d upload is failed", KEST_SRC, __LINE__, id);
                notUploaded.push_back(node);
            }
        }
        // Each node that got no patch ends with the reason it got none: its
        // own refusal code, or where the controller lost it.
        for (const auto& node : notUploaded) {
            const auto found = uploadFailures.find(node->GetNodeID());
            const NodeFailure failure = found == uploadFailures.end() ? NodeFailure{} : found->second;
            SetUpgradeFail(node->GetNodeID(), failure.errNo, failure.errDesc, failure.errMsg);
        }
        // Skipped nodes take no patch in this iteration; ChangeToNextVersion moves each to its
        // next path entry, or finishes it when this was its last.
        for (const auto& node : skipped) ChangeToNextVersion(node->GetNodeID());

        if (uploaded.empty()) {
            syslog(LOG_ERR, "%s:%d uploaded list is empty, start next iteration", KEST_SRC, __LINE__);
            versions.erase(v);
            continue;
        }
        // The last point at which a cancel takes effect; once StartUpgrade begins, Cancel itself
        // refuses while any node is upgrading.
        if (IsCancelled()) throw CancelException("Cancelled before upgrade");
        StartUpgrade(uploaded);

        versions.erase(v);
        if (!versions.empty()) {
            // The pause runs only between iterations, not after the last one.
            syslog(LOG_ERR, "%s:%d For network stable consider, is going to sleep 60 sec", KEST_SRC, __LINE__);
            Time::SleepSeconds(kIterationPauseSeconds);
        }
    }
}

}  // namespace KEST::MESH::SDK::Upgrade
