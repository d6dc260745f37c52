// The two one-line summaries of a system update. The satellites install
// first and the controller (node 0) last: while satellites are busy the
// summary follows the one furthest behind; once only the controller is left
// it follows the controller, whose reboot ends the update.
//
// A failed node outweighs everything else: from the moment any node has
// failed the summary says "failed", with that node's version, percent (0)
// and error, and keeps saying so while the others go on. A failure is
// final, so a caller never sees the summary climb back from it, and it can
// never read "finish" while a node did not get the firmware.
#include <optional>

#include "kestmesh/upgrade/upgrade.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace {

struct Scan {
    bool controllerPresent = false;
    bool failure = false;
    std::string failedVersion;
    int errNo = 0;
    std::string errDesc;
    std::string errMsg;
    std::optional<NodeProgress> representative;
    std::int64_t lowest = 0;  // the representative's remote step number
};

constexpr const char* kStateFailed = "failed";
constexpr const char* kStateFinish = "finish";
constexpr const char* kStateReboot = "reboot";
constexpr const char* kStateWaitingReboot = "waiting_re_rebooting";
constexpr const char* kStateCapUpgrading = "cap_upgrading";

}  // namespace

// Shared by both summaries; the caller holds the mutex.
static Scan ScanSatellites(const std::map<int, NodeProgress>& progressMap,
                           const std::map<std::string, std::int32_t>& table)
{
    Scan scan;
    for (const auto& [id, progress] : progressMap) {
        if (id == 0) {
            scan.controllerPresent = true;
            continue;
        }
        std::int64_t number = 0;
        if (progress.step == "upgrading") {
            // A node that has not reported yet (or reported a name we do not
            // know) counts as not started.
            const auto found = table.find(progress.remoteStep);
            number = found == table.end() ? 0 : found->second;
        } else if (progress.step == "finished") {
            number = Upgrade::kRemoteStepFinish;
        } else {
            if (progress.step == "failed") {
                scan.failure = true;
                scan.failedVersion = progress.version;
                scan.errNo = progress.errNo;
                scan.errDesc = progress.errDesc;
                scan.errMsg = progress.errMsg;
            }
            continue;
        }
        if (!scan.representative || number < scan.lowest ||
            (number == scan.lowest && progress.percent < scan.representative->percent)) {
            scan.representative = progress;
            scan.lowest = number;
        }
    }
    return scan;
}

Upgrade::SystemUpdateProgress Upgrade::GetSystemUpdateProgress()
{
    std::lock_guard<std::mutex> lock(mutex);
    const Scan scan = ScanSatellites(progressMap, remoteStepTable);
    const auto controller = progressMap.find(0);
    const NodeProgress cp = controller == progressMap.end() ? NodeProgress() : controller->second;

    // The controller's failure first (its errors whatever the satellites
    // do), then the last failed satellite's.
    if (cp.step == kStateFailed) return {cp.version, kStateFailed, 0, cp.errNo, cp.errDesc, cp.errMsg};
    if (scan.failure) return {scan.failedVersion, kStateFailed, 0, scan.errNo, scan.errDesc, scan.errMsg};

    std::string version;
    std::string state = "none";
    int percent = 0;

    // The controller's own installation, once the satellites are through;
    // false when its step says nothing about it.
    const auto byController = [&]() {
        if (cp.step == "upgrading") {
            version = cp.version;
            if (cp.remoteStep == kStateReboot) {
                state = kStateReboot;
                percent = cp.percent;
                return true;
            }
            const auto found = remoteStepTable.find(cp.remoteStep);
            const unsigned int k = found == remoteStepTable.end() ? 0u : static_cast<unsigned int>(found->second);
            const unsigned int x = (k * 100u) / 11u + static_cast<unsigned int>(cp.percent) / 11u;
            state = kStateWaitingReboot;
            percent = static_cast<int>(x / 2u + 50u);
            return true;
        }
        if (cp.step == "finished") {
            version = cp.version;
            state = kStateFinish;
            percent = 100;
            return true;
        }
        return false;
    };

    if (!scan.representative) {
        if (cp.step == "upgrading") {
            version = cp.version;
            state = cp.remoteStep;
            percent = cp.percent;
        } else {
            byController();
        }
    } else {
        const NodeProgress& rep = *scan.representative;
        version = rep.version;
        state = rep.remoteStep;
        percent = rep.percent;
        if (!scan.controllerPresent) {
            if (scan.lowest == kRemoteStepFinish) {
                state = kStateFinish;
                percent = 100;
            } else if (scan.lowest == kRemoteStepReboot) {
                state = kStateWaitingReboot;
            }
        } else if (!byController()) {
            if (scan.lowest == kRemoteStepReboot) {
                state = kStateWaitingReboot;
                percent = rep.percent / 2;
            } else if (scan.lowest == kRemoteStepFinish) {
                state = kStateWaitingReboot;
                percent = 50;
            }
        }
    }
    return {version, state, percent, 0, "", ""};
}

Upgrade::SystemUpdateProgressV2 Upgrade::GetSystemUpdateProgressV2()
{
    std::lock_guard<std::mutex> lock(mutex);
    const Scan scan = ScanSatellites(progressMap, remoteStepTable);
    const auto controller = progressMap.find(0);
    const NodeProgress cp = controller == progressMap.end() ? NodeProgress() : controller->second;

    if (cp.step == kStateFailed) return {cp.version, kStateFailed, 0, 0, cp.errNo, cp.errDesc, cp.errMsg};
    if (scan.failure) return {scan.failedVersion, kStateFailed, 0, 0, scan.errNo, scan.errDesc, scan.errMsg};

    std::string version;
    std::string state = "none";
    int percent = 0;
    int stepPercent = 0;

    // In this form the satellites fill 0 to 50 % and the controller's own
    // installation 50 to 100 %.
    const auto byController = [&]() {
        if (cp.step == "upgrading") {
            version = cp.version;
            if (cp.remoteStep == kStateReboot) {
                state = kStateReboot;
                percent = 100;
                stepPercent = cp.percent;
            } else {
                state = kStateCapUpgrading;
                percent = (cp.totalPercent + 100) / 2;
                stepPercent = cp.totalPercent;
            }
            return true;
        }
        if (cp.step == "finished") {
            version = cp.version;
            state = kStateFinish;
            percent = 100;
            stepPercent = 100;
            return true;
        }
        return false;
    };

    if (!scan.representative) {
        if (cp.step == "upgrading") {
            version = cp.version;
            state = cp.remoteStep;
            percent = cp.totalPercent;
            stepPercent = cp.percent;
        } else {
            byController();
        }
    } else {
        const NodeProgress& rep = *scan.representative;
        version = rep.version;
        state = rep.remoteStep;
        percent = rep.totalPercent;
        stepPercent = rep.percent;
        if (!scan.controllerPresent) {
            if (scan.lowest == kRemoteStepFinish) {
                state = kStateFinish;
                percent = 100;
                stepPercent = 100;
            } else if (scan.lowest == kRemoteStepReboot) {
                state = kStateWaitingReboot;
            }
        } else if (!byController()) {
            if (scan.lowest == kRemoteStepReboot) {
                state = kStateWaitingReboot;
                percent = rep.totalPercent / 2;
            } else if (scan.lowest == kRemoteStepFinish) {
                state = kStateWaitingReboot;
                percent = 50;
                stepPercent = 100;
            } else {
                percent = rep.totalPercent / 2;
            }
        }
    }
    return {version, state, percent, stepPercent, 0, "", ""};
}

}  // namespace KEST::MESH::SDK::Upgrade
