/*
 * Keeps wireless networks in step with their schedules. A Customized schedule holds one character
 * per weekday hour; from it, disabledMap_ collects the bands to switch off now. A ValidFor
 * schedule turns a setting off once the uptime saved in its own file is valid_for_hours old.
 * UpdateScheduleTask adds or removes the hourly scheduler entries that drive these updates, and it
 * starts the ValidFor clocks. The file also builds password rotation tasks for network id 1 and
 * the random passwords they set, remaps disabled 5 GHz bands when the mesh layout changes, and
 * runs one delayed task on its own thread.
 */
#include "misc/schedule_helper.hpp"

#include <syslog.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <climits>
#include <cstdint>

#include <sys/random.h>

#include "global/global_data.hpp"
#include "kest/src_path.hpp"
#include "kestscheduler/sched_task.h"
#include "kestscheduler/schedule.h"
#include "kestwifi/file_utils.hpp"
#include "misc/ntp_helper.hpp"
#include "utils/enum_names.hpp"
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
    // strncpy never writes the last byte, and the zero-initialised entry keeps it NUL, so a
    // command longer than the field is cut but still terminated.
    std::strncpy(entry.szCommand, command, sizeof(entry.szCommand) - 1);
    return entry;
}

// A number below `bound` (> 0) from the kernel's random source, uniform:
// draws that would favour the low values are thrown away.
std::uint32_t SecureRandomBelow(std::uint32_t bound)
{
    // limit is the largest multiple of bound not above UINT32_MAX; draws at or above it are
    // repeated so every residue is equally likely. For example, bound 10 gives UINT32_MAX % 10 = 5
    // and limit 4294967290, so the draws 4294967290 to 4294967295 are drawn again.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        std::uint32_t value = 0;
        std::size_t got = 0;
        // getrandom may return fewer bytes than asked or be interrupted by a signal. This loop
        // fills all four bytes, retries on EINTR and throws on any other error.
        while (got < sizeof value) {
            const ssize_t n = getrandom(reinterpret_cast<char*>(&value) + got, sizeof value - got, 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw RuntimeError("Failed to read random bytes, errno: %d", errno);
            }
            got += static_cast<std::size_t>(n);
        }
        if (value < limit) {
            return value % bound;
        }
    }
}

// Character sets for GetNewPassword; each character is picked by SecureRandomBelow(strlen(set)).
constexpr const char* kDigits = "0123456789";
constexpr const char* kLowerDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr const char* kUpperHex = "0123456789ABCDEF";
constexpr const char* kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* kAlnumDash = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";

// Relies on declaration order: every SecurityMode whose value lies between PersonalWPA and
// EnterpriseWPAMixed counts as WPA.
bool IsWPAFamily(Util::SecurityMode mode)
{
    const int value = static_cast<int>(mode);
    return value >= static_cast<int>(Util::SecurityMode::PersonalWPA) &&
           value <= static_cast<int>(Util::SecurityMode::EnterpriseWPAMixed);
}

}  // namespace

ScheduleHelper::~ScheduleHelper()
{
    // Stops and joins any pending delayed thread, which captures this, so it cannot outlive the
    // helper.
    StopDelayedUpdate();
}

// With effectiveOnly, visits only the settings in force: the smart-connect setting when smart
// connect is on, else the per-band settings. Without it, visits every setting. The visitor gets
// the network id with each setting.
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

// Read-only twin of the overload above, with the same selection.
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
    // Both updates always run, because each result is stored before the OR; a change from the
    // first does not skip the second.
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

// Rebuilds the map from the settings in force and replaces disabledMap_; the result says whether
// any network's disabled bands differ. A network no schedule disables drops out of the map, so
// IsDisabledBySchedule answers false for it.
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
    // For example, Tuesday (tm_wday 2) at 14:00 gives slot 24 * 2 + 14 = 62.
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
    // Only '0' switches the band off for that hour; any other character keeps it on.
    return schedule.scheduler[slot] == '0';
}

bool ScheduleHelper::IsDisabledBySchedule(int networkId, RadioFrequency band) const
{
    const auto it = disabledMap_.find(networkId);
    if (it == disabledMap_.end()) {
        return false;
    }
    // A SmartConnect entry makes every band of that network report disabled.
    return it->second.count(band) != 0 || it->second.count(RadioFrequency::SmartConnect) != 0;
}

bool ScheduleHelper::UpdateNetworksValidFor(Networks& networks)
{
    const int uptime = Util::GetSystemUptime();
    bool changed = false;
    // Covers every ValidFor setting, in force or not. Elapsed whole hours use integer division:
    // with valid_for_hours 2 and saved 1000, an uptime of 8199 gives 7199 / 3600 = 1, so the
    // setting stays on; at 8200 it is 2, and the setting and its schedule are switched off.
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
    // Keyed by network id and band number, so each setting keeps its own start time.
    return Util::StringFormat(kValidForFileFormat, networkId, static_cast<int>(setting.radio_frequency));
}

int ScheduleHelper::GetSavedUptime(const std::string& path) const
{
    // Returns -1 for a missing file or one that does not start with an integer; a file that exists
    // but cannot be opened throws instead.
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
    // Stores the uptime as decimal text, which GetSavedUptime reads back.
    Util::SaveFileContent(path, std::to_string(Util::GetSystemUptime()));
}

void ScheduleHelper::UpdateScheduleTask(Networks& networks)
{
    bool needCustomized = false;
    bool validForStarted = false;
    // This walk changes networks, so the caller must store them. A set reset_valid_for restarts
    // that setting's clock by saving the uptime, and it is cleared so a later call does not
    // restart the clock again; a disabled ValidFor schedule deletes its file.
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
    // One hourly customized entry is kept while any Customized setting is enabled or has its
    // schedule on, and removed otherwise.
    if (needCustomized) {
        CreateNetworkCustomizedSchedule();
    } else {
        DeleteNetworkCustomizedSchedule();
    }
    // The ValidFor entry is created only when a clock starts and is never removed here.
    if (validForStarted) {
        CreateNetworkValidForSchedule();
    }
}

void ScheduleHelper::CreateNetworkCustomizedSchedule()
{
    std::lock_guard<std::mutex> lock(customizedMutex_);
    // Runs the customized command at minute 0 of every hour, so each new hour's slot is applied.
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
    // Without a readable local time, minute 1 is used. A clock started at 10:59 gives (59 + 1) %
    // 60 = 0, so the entry runs at minute 0.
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
    // Lists the settings in force that either run a ValidFor period, with its minutes left, or are
    // switched off by a Customized schedule now. For example, valid_for_hours 3 with 50 minutes
    // elapsed gives 180 - 50 = 130 minutes left; a finished period or one with no saved start is
    // left out.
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

void ScheduleHelper::UpdatePwdRotationTask(const Networks& networks)
{
    for (const auto& network : networks) {
        if (network.id != 1) {
            continue;  // only the guest network rotates its password
        }
        // The smart-connect task can be enabled only while smart connect is on, and each per-band
        // task only while it is off, so only the side in force can rotate.
        SetPwdRotationSchedule(network.id, network.feature_setting_sc, network.enable_smart_connect);
        for (const auto& setting : network.feature_settings) {
            SetPwdRotationSchedule(network.id, setting, !network.enable_smart_connect);
        }
    }
}

void ScheduleHelper::SetPwdRotationSchedule(int networkId, const FeatureSetting& setting, bool active)
{
    std::lock_guard<std::mutex> lock(pwdRotationMutex_);
    const std::string band = Util::EnumToString(setting.radio_frequency);
    const std::string name = Util::StringFormat(kPwdRotationTaskFormat, networkId, band.c_str());
    const std::string command = Util::StringFormat(kPwdRotationCommandFormat, networkId, band.c_str());
    PKEST_SCHED_TASK task = KESTSchedTaskAlloc();
    if (task == nullptr) {
        throw RuntimeError("Failed to allocate memory for schedule task.");
    }
    // Frees the task however this ends.
    const std::unique_ptr<KEST_SCHED_TASK, void (*)(PKEST_SCHED_TASK)> owner(task, KESTSchedTaskFree);
    // Reuses the id of an existing task with the same name, or passes -1 when there is none.
    KESTSchedCTaskSetID(task, GetPwdRotationTaskID(name));
    KESTSchedCTaskSetOwner(task, 0);
    KESTSchedCTaskSetApp(task, kPwdRotationApp);
    KESTSchedCTaskSetAppName(task, kPwdRotationAppName);
    KESTSchedCTaskSetName(task, name.c_str());
    KESTSchedCTaskSetAction(task, "Rotate");
    KESTSchedCTaskSetCommand(task, command.c_str());
    KESTSchedCTaskSetCanRunAppSameTime(task, 0);
    KESTSchedCTaskSetCanRunTaskSameTime(task, 0);
    KESTSchedCTaskSetListable(task, 0);
    KESTSchedCTaskSetCanEditName(task, 0);
    KESTSchedCTaskSetCanEditOwner(task, 0);
    KESTSchedCTaskSetCanRunFromUI(task, 0);
    KESTSchedCTaskSetCanDeleteFromUI(task, 0);
    KESTSchedCTaskSetCanEditFromUI(task, 0);
    // Every early return below still frees the task through owner; failures are only logged.
    const bool enabled = active && setting.enable && setting.password_rotation.enable;
    if (KESTSchedCTaskSetState(task, enabled ? 1 : 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set state to schedule task. password rotation may be broken.", KEST_SRC,
               __LINE__);
        return;
    }
    if (!KESTSchedTaskConvertFromJson_Schedule(GetJsonSchedule(setting.password_rotation), task)) {
        syslog(LOG_ERR, "%s:%d Failed to convert schedule task from json. password rotation may be broken.",
               KEST_SRC, __LINE__);
        return;
    }
    if (KESTSchedTaskSave(task) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to save schedule task by framework. password rotation may be broken.",
               KEST_SRC, __LINE__);
    }
}

// Lists only the tasks whose app is kPwdRotationApp, through the filter callback. It returns the
// id of the first one with the exact name, or -1, and frees the list on every path past the call.
int ScheduleHelper::GetPwdRotationTaskID(const std::string& taskName)
{
    PKEST_SCHED_TASK list = nullptr;
    const auto ours = [](PKEST_SCHED_TASK task) -> int {
        if (task == nullptr) {
            return 0;
        }
        const char* app = KESTSchedTaskGetApp(task);
        return app != nullptr && std::strcmp(app, kPwdRotationApp) == 0 ? 1 : 0;
    };
    KESTSchedTaskListGet(&list, ours, 0, 0);
    int id = -1;
    for (PKEST_SCHED_TASK task = list; task != nullptr; task = KESTSchedTaskNext(task)) {
        const char* name = KESTSchedTaskGetName(task);
        if (name != nullptr && taskName == name) {
            id = KESTSchedTaskGetID(task);
            break;
        }
    }
    KESTSchedTaskListFree(list);
    return id;
}

Json::Value ScheduleHelper::GetJsonSchedule(const PasswordRotation& rotation)
{
    struct tm when {};
    // Fields strptime does not fill keep their zero start from the initialiser.
    strptime(rotation.specified_date.c_str(), "%Y-%m-%d %H:%M", &when);
    Json::Value schedule(Json::objectValue);
    schedule["date_type"] = rotation.mode == Util::PasswordRotationMode::SpecifiedDate ? 1 : 0;
    schedule["week_name"] = rotation.regular_rotate_day;
    // Month goes from 0-based to 1-based and the year from an offset to a full year, with no zero
    // padding.
    schedule["date"] = Util::StringFormat("%d/%d/%d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
    schedule["repeat"] = 0;
    schedule["hour"] = when.tm_hour;
    schedule["min"] = when.tm_min;
    Json::Value root(Json::objectValue);
    root["schedule"] = schedule;
    return root;
}

std::pair<bool, FeatureSetting> ScheduleHelper::UpdatePassword(NetworkSetting& network, RadioFrequency band)
{
    // SmartConnect picks the smart-connect setting; any other band picks the first per-band
    // setting of that band.
    FeatureSetting* setting = nullptr;
    if (band == RadioFrequency::SmartConnect) {
        setting = &network.feature_setting_sc;
    } else {
        for (auto& candidate : network.feature_settings) {
            if (candidate.radio_frequency == band) {
                setting = &candidate;
                break;
            }
        }
        if (setting == nullptr) {
            return {false, FeatureSetting{}};
        }
    }
    if (!setting->password_rotation.enable) {
        syslog(LOG_ERR, "%s:%d Password Rotation is not enabled, skip.", KEST_SRC, __LINE__);
        return {false, FeatureSetting{}};
    }
    // Changed in place in network, and a copy is returned to the caller.
    setting->security.password = GetNewPassword(setting->security.mode, setting->password_rotation.strength);
    return {true, *setting};
}

std::string ScheduleHelper::GetNewPassword(Util::SecurityMode mode, Util::PasswordRotationStrength strength)
{
    using Strength = Util::PasswordRotationStrength;
    const char* characters = nullptr;
    std::size_t length = 0;
    // Modes outside WEP and the WPA range get an empty password, and a strength with no case
    // throws.
    if (mode == Util::SecurityMode::WEP) {
        switch (strength) {
        case Strength::Low: characters = kLowerDigits; length = 5; break;
        case Strength::Medium: characters = kUpperHex; length = 10; break;
        case Strength::High: characters = kAlnum; length = 13; break;
        default: break;
        }
    } else if (IsWPAFamily(mode)) {
        switch (strength) {
        case Strength::Low: characters = kDigits; length = 8; break;
        // 9 to 12 characters, since SecureRandomBelow(4) adds 0 to 3; High likewise gives 13 to
        // 16.
        case Strength::Medium: characters = kAlnum; length = 9 + SecureRandomBelow(4); break;
        case Strength::High: characters = kAlnumDash; length = 13 + SecureRandomBelow(4); break;
        default: break;
        }
    } else {
        return "";
    }
    if (characters == nullptr) {
        throw RuntimeError("Failed to get new password with strength: %d", static_cast<int>(strength));
    }
    // The size comes from strlen, so every index drawn stays inside the set.
    const auto size = static_cast<std::uint32_t>(std::strlen(characters));
    std::string password;
    password.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        password.push_back(characters[SecureRandomBelow(size)]);
    }
    return password;
}

void ScheduleHelper::UpdateMeshChanged(const std::shared_ptr<GlobalData>& globalData)
{
    // Tri-band devices keep their sets. In mesh, Band5GHz becomes Band5GHz_2 when swapped and
    // Band5GHz_1 otherwise.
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
    // Replaces any pending task: the old thread is stopped and joined before the flag is cleared
    // and the new thread starts.
    StopDelayedUpdate();
    {
        std::lock_guard<std::mutex> lock(delayMutex_);
        delayStop_ = false;
    }
    delayThread_ = std::thread([this, task = std::move(task)] {
        const bool waited = Util::TimeSeam::SleepUnlessStopped(std::chrono::seconds(kDelayedUpdateSeconds), delayMutex_,
                                                               delayWake_, [this] { return delayStop_; });
        // False means the wait did not run its full kDelayedUpdateSeconds, so task is skipped.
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
        // The flag is set under the mutex before notifying, so a thread between checking the flag
        // and waiting cannot miss the wake-up.
        delayStop_ = true;
    }
    delayWake_.notify_all();
    if (!delayThread_.joinable()) {
        return;
    }
    // Joining the calling thread itself would throw, so a call from inside task detaches instead.
    if (delayThread_.get_id() == std::this_thread::get_id()) {
        delayThread_.detach();  // called from the task itself: it ends on its own
    } else {
        delayThread_.join();
    }
}

}  // namespace KEST::Wifi::Daemon
