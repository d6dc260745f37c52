#pragma once
// Talks to the wpa_supplicant of one station interface (the node's uplink)
// through wpa_cli: readiness, any command with its answer, variables, the
// preferred BSSID, the configured SSID and passphrase, the associated BSSID,
// and the upstart job that runs a wpa_cli action script.
//
// No lock: callers sharing one helper serialise its use. An interface name
// that could not be part of a path is never served: wpa_supplicant reads as
// not running.

#include <string>
#include <vector>

#include "kestmesh/mac.hpp"

namespace KEST::MESH::SDK::Driver {

enum WPA_RESULT : int {
    WPA_OK = 0,
    WPA_ERR_GENERAL = -1,     // missing key, failed set, no usable BSSID
    WPA_ERR_DAEMON = -200,    // daemon-mode command or job start failed; preferred BSSID refused
    WPA_ERR_NOT_READY = -201, // wpa_supplicant not running or not answering
    WPA_ERR_COMMAND = -202,   // the command could not be started, or it answered a failure
};

class WPAHelper {
public:
    static constexpr const char* kWpaCli = "/usr/sbin/wpa_cli";
    static constexpr const char* kPidFilePrefix = "/var/run/wpa_supplicant.pid.";
    static constexpr const char* kConfFilePrefix = "/usr/kest/etc/wpa_supplicant.conf.";
    static constexpr const char* kJob = "wpa_cli";
    static constexpr std::size_t kMaxArgv = 256;

    explicit WPAHelper(const std::string& ifname);

    bool IsWPASupplicantReady();
    int SendCommand(const std::string& command, const std::vector<std::string>& args, std::string& output,
                    bool daemon);
    int UpdateVariable(const std::string& name, const std::string& value);
    int SetPreferedBSSID(const Mac& bssid);
    // Written only on success.
    int GetCurrentSSID(std::string& ssid);
    int GetCurrentPassword(std::string& password);
    // Does not check readiness: asks the driver.
    int GetCurrentBSSID(Mac& bssid);
    int StartActionScript(const std::string& action);
    int StopActionScript(const std::string& action);  // always 0

    const std::string& GetIfName() const { return ifname_; }
    const std::string& GetPidFile() const { return pid_file_; }
    const std::string& GetConfFile() const { return conf_file_; }

private:
    int ReadConfKey(const char* key, std::string& value);
    int RunJob(const char* tool, const std::string& action);

    std::string ifname_;
    std::string pid_file_;
    std::string conf_file_;
};

}  // namespace KEST::MESH::SDK::Driver
