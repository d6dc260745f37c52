#include "misc/schedule_helper.hpp"

#include <syslog.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "global/global_data.hpp"
#include "kest/src_path.hpp"
#include "kestscheduler/schedule.h"
#include "kestwifi/file_utils.hpp"
#include "misc/ntp_helper.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::RadioFrequency;
using Util::ScheduleMode;

namespace {

// Every hour of every day, at `minute`.
KEST_SCHEDULE HourlyEntry(const char* command, int minute)
{
    KEST_SCHEDULE entry{};
    entry.weekdays = 127;
    entry.hourStart = 0;
    entry.hourStep = 1;
    entry.hourEnd = 23;
    entry.minute = minute;
    entry.reserved = 0;
    std::strncpy(entry.szCommand, command, sizeof(entry.szCommand) - 1);
    return entry;
}

}  // namespace

ScheduleHelper::~ScheduleHelper()
{
    StopDelayedUpdate();
}

void ScheduleHelper::Iterate(Networks& networks, bool effectiveOnly, const Visitor& visit)
{
    for (auto& network : networks) {
        if (!effectiveOnly || network.enable_smart_connect) {
            visit(network.id, network.feature_setting_sc);
        }
        if (!effectiveOnly || !network.enable_smart_connect) {
            for (auto& setting : network.feature_settings) {
                visit(network.id, setting);
            }
        }
    }
}

void ScheduleHelper::Iterate(const Networks& networks, bool effectiveOnly, const ConstVisitor& visit)
{
    for (const auto& network : networks) {
        if (!effectiveOnly || network.enable_smart_connect) {
            visit(network.id, network.feature_setting_sc);
        }
        if (!effectiveOnly || !network.enable_smart_connect) {
            for (const auto& setting : network.feature_settings) {
                visit(network.id, setting);
            }
        }
    }
}

bool ScheduleHelper::UpdateNetworksBySchedule(Networks& networks)
{
    const bool customized = UpdateNetworksCustomized(networks);
    const bool validFor = UpdateNetworksValidFor(networks);
    return customized || validFor;
}

bool ScheduleHelper::UpdateNetworksBySchedule(Networks& networks, ScheduleMode mode)
{
    switch (mode) {
    case ScheduleMode::Customized:
        return UpdateNetworksCustomized(networks);
    case ScheduleMode::ValidFor:
        return UpdateNetworksValidFor(networks);
    default:
        throw RuntimeError("Failed to update networks by schedule, invalid mode: %d", static_cast<int>(mode));
    }
}

bool ScheduleHelper::UpdateNetworksCustomized(const Networks& networks)
{
    if (!NTPHelper::GetInstance()->IsSynchronized()) {
        return false;  // the local time is not known yet: keep what is switched off
    }
    DisabledMap next;
    Iterate(networks, true, [&](int id, const FeatureSetting& setting) {
        const Schedule& schedule = setting.schedule;
        if (schedule.enable && schedule.mode == ScheduleMode::Customized && IsNeedDisable(schedule)) {
            next[id].insert(setting.radio_frequency);
        }
    });
    const bool changed = next != disabledMap_;
    disabledMap_ = std::move(next);
    return changed;
}

bool ScheduleHelper::IsNeedDisable(const Schedule& schedule) const
{
    std::tm local{};
    if (!Util::TimeSeam::LocalTime(local)) {
        syslog(LOG_ERR, "%s:%d Failed to read the local time, return false as default value.", KEST_SRC, __LINE__);
        return false;
    }
    const std::size_t slot = static_cast<std::size_t>(24 * local.tm_wday + local.tm_hour);
    if (schedule.scheduler.size() != static_cast<std::size_t>(kSlotsPerWeek)) {
        syslog(LOG_ERR, "%s:%d Scheduler value in schedule is invalid: %s, return false as default value.", KEST_SRC,
               __LINE__, schedule.scheduler.c_str());
        return false;
    }
    if (slot >= static_cast<std::size_t>(kSlotsPerWeek)) {
        syslog(LOG_ERR,
               "%s:%d Failed to calculate index of schedule with index value: %zu, return false as default value.",
               KEST_SRC, __LINE__, slot);
        return false;
    }
    return schedule.scheduler[slot] == '0';
}

bool ScheduleHelper::IsDisabledBySchedule(int networkId, RadioFrequency band) const
{
    const auto it = disabledMap_.find(networkId);
    if (it == disabledMap_.end()) {
        return false;
    }
    return it->second.count(band) != 0 || it->second.count(RadioFrequency::SmartConnect) != 0;
}

bool ScheduleHelper::UpdateNetworksValidFor(Networks& networks)
{
    const int uptime = Util::GetSystemUptime();
    bool changed = false;
    Iterate(networks, false, [&](int id, FeatureSetting& setting) {
        Schedule& schedule = setting.schedule;
        if (!schedule.enable || schedule.mode != ScheduleMode::ValidFor) {
            return;
        }
        const int saved = GetSavedUptime(GetValidForFileName(id, setting));
        if (saved < 0) {
            // The start is unknown (the file went with a reboot): the period
            // is cancelled. Reported as a change so that the caller stores
            // it and the next hourly run does not meet it again.
            syslog(LOG_ERR, "%s:%d Unexpected error in update valid for schedule.", KEST_SRC, __LINE__);
            schedule.enable = false;
            schedule.valid_for_hours = 0;
            changed = true;
            return;
        }
        if ((uptime - saved) / 3600 >= schedule.valid_for_hours) {
            setting.enable = false;
            schedule.enable = false;
            schedule.valid_for_hours = 0;
            changed = true;
        }
    });
    return changed;
}

std::string ScheduleHelper::GetValidForFileName(int networkId, const FeatureSetting& setting)
{
    return Util::StringFormat(kValidForFileFormat, networkId, static_cast<int>(setting.radio_frequency));
}

int ScheduleHelper::GetSavedUptime(const std::string& path) const
{
    if (!std::filesystem::exists(path)) {
        return -1;
    }
    std::ifstream in(path);
    if (!in) {
        throw RuntimeError("Failed to open file: %s to get valid_for's timestamp", path.c_str());
    }
    int value = -1;
    if (!(in >> value)) {
        return -1;  // no number: the same as no start at all
    }
    return value;
}

void ScheduleHelper::SaveCurrentUptime(const std::string& path) const
{
    Util::SaveFileContent(path, std::to_string(Util::GetSystemUptime()));
}

void ScheduleHelper::UpdateScheduleTask(Networks& networks)
{
    bool needCustomized = false;
    bool validForStarted = false;
    Iterate(networks, false, [&](int id, FeatureSetting& setting) {
        Schedule& schedule = setting.schedule;
        if (schedule.mode == ScheduleMode::Customized) {
            if (setting.enable || schedule.enable) {
                needCustomized = true;
            }
        } else if (schedule.mode == ScheduleMode::ValidFor) {
            const std::string path = GetValidForFileName(id, setting);
            if (schedule.enable) {
                if (schedule.reset_valid_for) {
                    schedule.reset_valid_for = false;
                    validForStarted = true;
                    SaveCurrentUptime(path);
                }
            } else if (std::filesystem::exists(path)) {
                std::filesystem::remove(path);
            }
        }
    });
    if (needCustomized) {
        CreateNetworkCustomizedSchedule();
    } else {
        DeleteNetworkCustomizedSchedule();
    }
    if (validForStarted) {
        CreateNetworkValidForSchedule();
    }
}

void ScheduleHelper::CreateNetworkCustomizedSchedule()
{
    std::lock_guard<std::mutex> lock(customizedMutex_);
    const KEST_SCHEDULE entry = HourlyEntry(kCustomizedCommand, 0);
    if (KESTScheduleSet(&entry, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set customized schedule, customized schedule may be broken.", KEST_SRC,
               __LINE__);
    }
}

void ScheduleHelper::DeleteNetworkCustomizedSchedule()
{
    std::lock_guard<std::mutex> lock(customizedMutex_);
    if (KESTScheduleRemove(kCustomizedCommand) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove customized schedule, skip.", KEST_SRC, __LINE__);
    }
}

void ScheduleHelper::CreateNetworkValidForSchedule()
{
    std::lock_guard<std::mutex> lock(validForMutex_);
    std::tm local{};
    // One minute past the current minute: the run after N full hours finds
    // N hours elapsed.
    const int minute = Util::TimeSeam::LocalTime(local) ? (local.tm_min + 1) % 60 : 1;
    const KEST_SCHEDULE entry = HourlyEntry(kValidForCommand, minute);
    if (KESTScheduleSet(&entry, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set valid_for schedule, valid_for schedule may be broken.", KEST_SRC,
               __LINE__);
    }
}

void ScheduleHelper::DeleteNetworkValidForSchedule()
{
    std::lock_guard<std::mutex> lock(validForMutex_);
    if (KESTScheduleRemove(kValidForCommand) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove valid_for schedule, skip.", KEST_SRC, __LINE__);
    }
}

std::map<int, std::vector<ScheduleStatus>> ScheduleHelper::GetScheduleStatus(const Networks& networks) const
{
    const int uptime = Util::GetSystemUptime();
    std::map<int, std::vector<ScheduleStatus>> result;
    Iterate(networks, true, [&](int id, const FeatureSetting& setting) {
        const Schedule& schedule = setting.schedule;
        if (!setting.enable && !schedule.enable) {
            return;
        }
        if (schedule.mode == ScheduleMode::ValidFor) {
            const int saved = GetSavedUptime(GetValidForFileName(id, setting));
            if (saved < 0) {
                return;
            }
            const int elapsed = (uptime - saved) / 60;
            const int allowed = schedule.valid_for_hours * 60;
            if (elapsed < allowed) {
                result[id].push_back({setting.radio_frequency, false, allowed - elapsed});
            }
        } else if (schedule.mode == ScheduleMode::Customized) {
            if (IsDisabledBySchedule(id, setting.radio_frequency)) {
                result[id].push_back({setting.radio_frequency, true, 0});
            }
        }
    });
    return result;
}

void ScheduleHelper::UpdatePwdRotationTask(const Networks&) {}

void ScheduleHelper::UpdateMeshChanged(const std::shared_ptr<GlobalData>& globalData)
{
    if (globalData->IsTriBand()) {
        return;
    }
    const bool swapped = globalData->IsBackhaulSwapped();
    const bool mesh = globalData->IsMeshNetwork();
    for (auto& [id, bands] : disabledMap_) {
        std::set<RadioFrequency> next;
        for (RadioFrequency band : bands) {
            if (mesh) {
                if (band == RadioFrequency::Band5GHz) {
                    next.insert(swapped ? RadioFrequency::Band5GHz_2 : RadioFrequency::Band5GHz_1);
                } else {
                    next.insert(band);
                }
            } else if (band == RadioFrequency::Band5GHz_1) {
                if (!swapped) next.insert(RadioFrequency::Band5GHz);
            } else if (band == RadioFrequency::Band5GHz_2) {
                if (swapped) next.insert(RadioFrequency::Band5GHz);
            } else {
                next.insert(band);
            }
        }
        bands = std::move(next);
    }
}

void ScheduleHelper::DelayUpdateKestSchedule(std::function<void()> task)
{
    StopDelayedUpdate();
    {
        std::lock_guard<std::mutex> lock(delayMutex_);
        delayStop_ = false;
    }
    delayThread_ = std::thread([this, task = std::move(task)] {
        const bool waited = Util::TimeSeam::SleepUnlessStopped(std::chrono::seconds(kDelayedUpdateSeconds), delayMutex_,
                                                               delayWake_, [this] { return delayStop_; });
        if (!waited) {
            return;
        }
        syslog(LOG_INFO, "%s:%d Start to update kest schedule.", KEST_SRC, __LINE__);
        try {
            task();
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to update kest schedule: %s", KEST_SRC, __LINE__, e.what());
        }
    });
}

void ScheduleHelper::StopDelayedUpdate()
{
    {
        std::lock_guard<std::mutex> lock(delayMutex_);
        delayStop_ = true;
    }
    delayWake_.notify_all();
    if (!delayThread_.joinable()) {
        return;
    }
    if (delayThread_.get_id() == std::this_thread::get_id()) {
        delayThread_.detach();  // called from the task itself: it ends on its own
    } else {
        delayThread_.join();
    }
}

}  // namespace KEST::Wifi::Daemon
