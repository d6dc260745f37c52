#pragma once

#include <string>

namespace KEST::Wifi::Util {

// Commands to the one running hostapd (upstart job "hostap-global", started
// as "hostapd -g /var/run/hostapd/global"), over its global control socket and
// the per-interface sockets in /var/run/hostapd/ (the "ctrl_interface" of
// every BSS text). Interface names are checked before use; a bad name throws
// HelperError. A socket that does not answer, a refused command ("FAIL") or an
// unexpected reply throws HelperError.
//
// AddInterface writes the BSS text to /var/run/kestwifi/hostapd-<ifname>.conf
// (folder 0700, file 0600, replaced atomically: the text holds the
// passphrase) and sends "ADD bss_config=<ifname>:<file>". The text must name
// the interface in its "interface=" line. Adding an interface that hostapd
// already runs replaces it: the old BSS is removed first, so the new text
// always takes effect.
// The driver hostapd uses for the BSS is the value of "hostapd_driver" in
// /etc/kestinfo.conf when the unit names one there (the "driver=" line of
// the text is replaced by it); otherwise the text's own line stands.
// RemoveInterface sends "REMOVE <ifname>" and deletes the file; an interface
// that hostapd does not run is left alone (no error).
// IsInterfaceAdded asks the global socket for "INTERFACES"; when hostapd is
// not running (no global socket) the answer is false.
// ReloadMACFilter re-reads /etc/hostapd/hostapd-<ifname>-mac.list into the
// running BSS: both lists are cleared, "macaddr_acl" becomes 1 (accept list)
// or 0 (deny list), and the file is loaded as that list.
// SetWPS_PBC "WPS_PBC"; CancelWPS "WPS_CANCEL"; SetWPSClientPIN
// "WPS_PIN any <pin>"; SetWPS_AP_PIN "WPS_AP_PIN set <pin>", or
// "WPS_AP_PIN disable" for an empty PIN. A PIN must be 4 or 8 digits.
//
// GetWPSStatus, from "WPS_GET_STATUS":
//   2  a push-button run is active ("PBC Status: Active")
//   0  the last WPS run succeeded ("Last WPS result: Success")
//   1  idle: no run active and none succeeded
//   3  the last WPS run failed ("Last WPS result: Failed")
//   5  the push-button run stopped on a session overlap ("PBC Status: Overlap")
// (An active run or an overlap wins over the last result.)
class HostapdCommandHelper {
public:
    static constexpr const char* kGlobalSocket = "/var/run/hostapd/global";
    static constexpr const char* kControlDir = "/var/run/hostapd";
    static constexpr const char* kConfigDir = "/var/run/kestwifi";
    // Key of the unit's hostapd driver in the information file.
    static constexpr const char* kDriverKey = "hostapd_driver";

    static constexpr int kWPSStatusSuccess = 0;
    static constexpr int kWPSStatusIdle = 1;
    static constexpr int kWPSStatusActive = 2;
    static constexpr int kWPSStatusFailed = 3;
    static constexpr int kWPSStatusOverlap = 5;

    static void AddInterface(const std::string& ifname, const std::string& config);
    static void RemoveInterface(const std::string& ifname);
    static bool IsInterfaceAdded(const std::string& ifname);
    static void ReloadMACFilter(const std::string& ifname, bool accept);
    static void SetWPS_PBC(const std::string& ifname);
    static void CancelWPS(const std::string& ifname);
    static void SetWPSClientPIN(const std::string& ifname, const std::string& pin);
    static void SetWPS_AP_PIN(const std::string& ifname, const std::string& pin);
    static int GetWPSStatus(const std::string& ifname);

    static std::string ConfigPath(const std::string& ifname);
    static std::string MACListPath(const std::string& ifname);
};

}  // namespace KEST::Wifi::Util
