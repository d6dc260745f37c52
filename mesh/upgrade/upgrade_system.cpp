// The system update: one version installed on every node from patches that
// are already on the nodes, the satellites first and the controller last.
#include <syslog.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "kest/src_path.hpp"
#include "kestcore/file_lock.h"
#include "kestcore/key_value_read.h"
#include "kestcore/key_value_write.h"
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"
#include "kestmesh/upgrade/upgrade.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

// Capacity of the single buffer reused for every key read in ParseSystemUpdateInfo.
constexpr int kValueSize = 8192;

}  // namespace

SystemUpdateInfo Upgrade::ParseSystemUpdateInfo()
{
    SystemUpdateInfo info;
    std::string target;
    std::vector<char> value(kValueSize);
    // Each successful read overwrites target, so when several keys are present the last one found
    // in this order wins; for example, patch_upload beats patch_full.
    for (const char* key : {"patch_full", "patch_nano", "patch_promo", "patch_upload"}) {
        if (KLIBCFileGetKeyValue(kSystemPatchFile, key, value.data(), kValueSize, 0) > 0) target = value.data();
    }
    if (target.empty()) {
        syslog(LOG_ERR, "%s:%d Fail to get target version", KEST_SRC, __LINE__);
        return info;
    }
    // Only a negative result counts as a failed read of the uploaded list.
    if (KLIBCFileGetKeyValue(kSystemPatchFile, "uploaded_list", value.data(), kValueSize, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get uploaded list from file", KEST_SRC, __LINE__);
        return info;
    }
    std::istringstream in(value.data());
    std::set<int> ids;
    int id = 0;
    while (in >> id) ids.insert(id);
    if (ids.empty()) {
        syslog(LOG_ERR, "%s:%d Uploaded list is empty", KEST_SRC, __LINE__);
        return info;
    }
    // Both fields are filled only on this path. Every earlier return hands back info as it was
    // default-constructed.
    info.uploadedNodes.assign(ids.begin(), ids.end());
    info.targetVersion = target;
    return info;
}

bool Upgrade::InitSystemUpdate(const std::vector<UpdateNode>& nodes, const std::string& target)
{
    if (target.empty() || nodes.empty()) {
        syslog(LOG_ERR, "%s:%d Init system update with bad parameter", KEST_SRC, __LINE__);
        return false;
    }
    int build = 0;
    int nano = 0;
    // GetBuildNum serves only as a format check of target here; the build and nano values it fills
    // are not used further.
    if (Utils::GetBuildNum(target, build, nano) < 0) {
        syslog(LOG_ERR, "%s:%d Target version %s format error", KEST_SRC, __LINE__, target.c_str());
        return false;
    }
    syslog(LOG_DEBUG, "%s:%d Init system update with target version [%s]", KEST_SRC, __LINE__, target.c_str());

    // updateNodes is shared with StartSystemUpdate, which copies it under the same mutex. Entries
    // are appended, so a second call adds to the nodes already queued.
    std::lock_guard<std::mutex> lock(mutex);
    try {
        for (const UpdateNode& node : nodes) {
            syslog(LOG_DEBUG, "%s:%d Node %d, verion %s", KEST_SRC, __LINE__, node.GetNodeID(),
                   node.GetFullVersion().c_str());
            // Progress is created before the node is queued, so a node whose progress creation
            // throws is never queued, and the exception ends the whole call with false.
            CreateNodeProgressWithVersion(node.GetNodeID(), target);
            updateNodes.push_back(std::make_shared<UpdateNode>(node));
        }
    } catch (const RunTimeException& e) {
        syslog(LOG_ERR, "%s:%d Failed to init system update with runtime exception %s", KEST_SRC, __LINE__, e.what());
        return false;
    } catch (const SystemException& e) {
        syslog(LOG_ERR, "%s:%d Failed to init system update with system exception %s", KEST_SRC, __LINE__, e.what());
        return false;
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to init system update with unexpected exception %s", KEST_SRC, __LINE__,
               e.what());
        return false;
    }
    if (updateNodes.empty()) {
        syslog(LOG_ERR, "%s:%d No nodes need upgrade", KEST_SRC, __LINE__);
        return false;
    }
    return true;
}

void Upgrade::StartSystemUpdate()
{
    syslog(LOG_DEBUG, "%s:%d Start System Update", KEST_SRC, __LINE__);
    // The list is copied under the lock, so the upgrade itself runs without holding the mutex.
    std::vector<std::shared_ptr<UpdateNode>> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        all = updateNodes;
    }
    std::vector<std::shared_ptr<UpdateNode>> satellites;
    std::vector<std::shared_ptr<UpdateNode>> controller;
    for (const auto& node : all) {
        // The node whose ID equals Node::kLocalNodeId forms the controller group; every other
        // non-null node is a satellite.
        if (!node) continue;
        (node->GetNodeID() == Node::kLocalNodeId ? controller : satellites).push_back(node);
    }

    int lockFd = -1;
    bool locked = false;
    try {
        // The lock attempt does not block. Any result other than 1 ends the run through the catch
        // below.
        if (KLIBCFileLockByFile(kPatchLockFile, KLIBC_FILE_LOCK_NONBLOCK, &lockFd) != 1) {
            syslog(LOG_ERR, "%s:%d Get patch lock failed", KEST_SRC, __LINE__);
            throw RunTimeException("Start upgrade non cap node failed");
        }
        locked = true;
        // Satellites are upgraded before the controller. An exception from either step skips what
        // remains and reaches the catch.
        StartUpgrade(satellites);
        StartUpgrade(controller);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Nodes upgrade has exception %s", KEST_SRC, __LINE__, e.what());
        // Every node of the run is marked failed with kErrNoInternal and the exception text,
        // whichever step failed.
        for (const auto& node : all) SetUpgradeFail(node->GetNodeID(), kErrNoInternal, "", e.what());
        // Another run holding the lock owns the run files: only a run that
        // had the lock forgets its description and removes them.
        if (locked) {
            KLIBCFileRemoveKey(kSystemPatchFile, "uploaded_list");
            std::remove(kDownloadProgressFile);
            std::remove(kUpgradeFile);
            KLIBCFileUnlockByFile(lockFd);
        }
        return;
    }
    try {
        // Cleaning downloaded patches is best effort: a failure is only logged, and the run files
        // are still removed and the lock released.
        CleanDownloadPatch();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to clean download patch with exception %s", KEST_SRC, __LINE__, e.what());
    }
    // On success the whole patch file is removed, whereas the failure path removes only its
    // uploaded_list key.
    std::remove(kSystemPatchFile);
    std::remove(kDownloadProgressFile);
    std::remove(kUpgradeFile);
    // The lock is released only after the run files are gone.
    KLIBCFileUnlockByFile(lockFd);
}

}  // namespace KEST::MESH::SDK::Upgrade
