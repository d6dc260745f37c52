#pragma once
// On/off schedules of the networks' access points and the system scheduler
// entries that make the daemon look at them again every hour.
//
// Two schedule modes:
//   Customized  a week of 168 hourly slots (24 x weekday + hour, Sunday 0,
//               local time); the access point is off in the slots marked "0".
//   ValidFor    the setting stays on for a number of hours from the moment
//               its schedule was started (system uptime, kept in a start
//               file); when the time is up the setting itself is switched off.
//
// Everything but the delayed start-up update runs on the caller's thread
// under the Wi-Fi manager's mutex. The delayed update runs on a thread of
// its own that the helper owns: StopDelayedUpdate (and the destructor) wakes
// and joins it at once.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "records/network_setting.hpp"
#include "records/status.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class GlobalData;

class ScheduleHelper {
public:
    using Networks = std::vector<NetworkSetting>;
    using DisabledMap = std::map<int, std::set<Util::RadioFrequency>>;

    static constexpr int kSlotsPerWeek = 168;
    static constexpr const char* kValidForFileFormat = "/var/run/wifi-schedule-%d-%d";
    static constexpr const char* kCustomizedCommand = "/usr/kest/sbin/kestwifitool updateSchedule --mode Customized";
    static constexpr const char* kValidForCommand = "/usr/kest/sbin/kestwifitool updateSchedule --mode ValidFor";
    // Delay of the scheduler update after start-up.
    static constexpr int kDelayedUpdateSeconds = 90;

    ScheduleHelper() = default;
    ScheduleHelper(const ScheduleHelper&) = delete;
    ScheduleHelper& operator=(const ScheduleHelper&) = delete;
    // Stops and joins the delayed update when it still runs. Not virtual:
    // the helper is embedded by value and never deleted through a base.
    ~ScheduleHelper();

    virtual void UpdateScheduleTask(Networks& networks);
    virtual bool UpdateNetworksBySchedule(Networks& networks);
    virtual bool UpdateNetworksBySchedule(Networks& networks, Util::ScheduleMode mode);
    virtual std::map<int, std::vector<ScheduleStatus>> GetScheduleStatus(const Networks& networks) const;
    // Password-rotation tasks of the guest network: one task of the system
    // task scheduler per setting (smart-connect and per band), saved enabled
    // only where the setting is in use and its rotation is on. Tasks are
    // never deleted; an unused one is saved switched off.
    virtual void UpdatePwdRotationTask(const Networks& networks);
    // Gives the setting of `band` (SmartConnect: the smart-connect setting) a
    // new password when its rotation is on; reports whether it changed and
    // the changed setting. A missing band or rotation off changes nothing.
    virtual std::pair<bool, FeatureSetting> UpdatePassword(NetworkSetting& network, Util::RadioFrequency band);
    virtual void UpdateMeshChanged(const std::shared_ptr<GlobalData>& globalData);
    virtual bool IsDisabledBySchedule(int networkId, Util::RadioFrequency band) const;
    // Starts the delayed scheduler update: after kDelayedUpdateSeconds
    // (through the time seam) `task` runs on the helper's thread. The task
    // must read the networks it works on when it runs, not before, so that
    // changes made during the wait are not undone. Starting again stops the
    // previous wait first.
    virtual void DelayUpdateKestSchedule(std::function<void()> task);
    virtual void CreateNetworkCustomizedSchedule();
    virtual void DeleteNetworkCustomizedSchedule();
    virtual void CreateNetworkValidForSchedule();
    virtual void DeleteNetworkValidForSchedule();
    virtual void SaveCurrentUptime(const std::string& path) const;
    virtual int GetSavedUptime(const std::string& path) const;
    virtual bool UpdateNetworksCustomized(const Networks& networks);
    virtual bool UpdateNetworksValidFor(Networks& networks);
    virtual bool IsNeedDisable(const Schedule& schedule) const;
    // Id of the daemon's task of that name, -1 when there is none.
    virtual int GetPwdRotationTaskID(const std::string& taskName);
    virtual void SetPwdRotationSchedule(int networkId, const FeatureSetting& setting, bool active);
    // A new password for the security mode and strength, from the kernel's
    // random source (uniform characters by rejection sampling). Empty for
    // modes without a password.
    virtual std::string GetNewPassword(Util::SecurityMode mode, Util::PasswordRotationStrength strength);

    // The scheduler's JSON form of a rotation's schedule.
    static Json::Value GetJsonSchedule(const PasswordRotation& rotation);

    static constexpr const char* kPwdRotationApp = "KEST.KPV.TQRWifi.Instance";
    static constexpr const char* kPwdRotationAppName = "Password Rotate Scheduler";
    static constexpr const char* kPwdRotationTaskFormat = "Password Rotate - ID: %d, Radio: %s";
    static constexpr const char* kPwdRotationCommandFormat =
        "/usr/kest/sbin/kestwifitool rotatePassword --id %d --radio %s";

    static std::string GetValidForFileName(int networkId, const FeatureSetting& setting);

    // Wakes and joins the delayed update thread; its task does not run if
    // the wait had not ended yet. Safe to call more than once.
    void StopDelayedUpdate();

    // The Customized switched-off map (tests and status queries).
    const DisabledMap& GetDisabledMap() const { return disabledMap_; }

    // Visits (network id, setting): every setting (the smart-connect one,
    // then the per-radio ones), or only the effective ones (the smart-connect
    // setting when smart connect is on, else the per-radio settings).
    using Visitor = std::function<void(int, FeatureSetting&)>;
    using ConstVisitor = std::function<void(int, const FeatureSetting&)>;
    static void Iterate(Networks& networks, bool effectiveOnly, const Visitor& visit);
    static void Iterate(const Networks& networks, bool effectiveOnly, const ConstVisitor& visit);

private:
    std::mutex customizedMutex_;
    std::mutex validForMutex_;
    std::mutex pwdRotationMutex_;
    DisabledMap disabledMap_;

    // The delayed start-up update.
    std::mutex delayMutex_;
    std::condition_variable delayWake_;
    bool delayStop_ = false;
    std::thread delayThread_;
};

}  // namespace KEST::Wifi::Daemon
