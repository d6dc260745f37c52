#pragma once

#include <string>
#include <vector>

#include "kestwifi/mac_address.hpp"

namespace KEST::Wifi::Util {

// One wpa_supplicant per station interface, driven over its control socket
// /var/run/wpa_supplicant/<ifname> (the "ctrl_interface" of the text that
// the daemon's builder writes).
//
// AddInterface writes the text to /var/run/kestwifi/wpa_supplicant-<ifname>.conf
// (folder 0700, file 0600, atomically: it holds the passphrase) and runs
//   /usr/sbin/wpa_supplicant -B -i <ifname> -c <file> -D <driver>
//                            -P /var/run/kestwifi/wpa_supplicant-<ifname>.pid [-b <bridge>]
// then waits (at most 3 s) for the control socket to answer. The driver is the
// value of "wpa_supplicant_driver" in /etc/kestinfo.conf, "nl80211" when the
// key is absent. Adding an interface that already runs replaces it (the old
// supplicant is terminated first).
//
// The flag of AddInterface / RemoveInterface is `withActionJob`: true for the
// client uplink, whose connection events drive the upstart job "wpa_cli"
// (its action script). AddInterface then runs "/sbin/start wpa_cli IFACE=<ifname>"
// after the supplicant is up (a failure throws); RemoveInterface runs
// "/sbin/stop wpa_cli IFACE=<ifname>" first (its result is ignored: the job
// may already be stopped). With false no job is touched.
//
// RemoveInterface sends "TERMINATE", waits (at most 3 s) for the supplicant
// to leave, and deletes its files; an interface that is not running is left
// alone (no error).
//
// SendCommand takes a wpa_cli command name ("status", "scan",
// "scan_results"), which may be shortened to any unique prefix of a known
// command, as wpa_cli allows ("scan_result"); it is sent upper-cased, followed
// by the arguments joined by blanks. Arguments must hold no control
// characters. The flag is `expectOK`: when true, any reply other than "OK"
// throws HelperError; when false the reply text is returned as it came.
//
// UpdateVariable: "SET <name> <value>", expecting "OK".
// UpdateChannelList: "RECONFIGURE" (the supplicant re-reads its
//   configuration and the driver's channels), expecting "OK".
// EnableScanSpoofingMACAddress: "MAC_RAND_SCAN scan enable=1 addr=<mac>
//   mask=ff:ff:ff:ff:ff:ff": scans go out from exactly that address; expects "OK".
//
// Interface and bridge names are checked before use (HelperError). A socket
// that does not answer throws HelperError.
class WPAHelper {
public:
    static constexpr const char* kProgram = "/usr/sbin/wpa_supplicant";
    static constexpr const char* kControlDir = "/var/run/wpa_supplicant";
    static constexpr const char* kConfigDir = "/var/run/kestwifi";
    static constexpr const char* kDriverKey = "wpa_supplicant_driver";
    static constexpr const char* kDefaultDriver = "nl80211";

    static void AddInterface(const std::string& ifname, const std::string& config, bool withActionJob,
                             const std::string& bridge);
    static void RemoveInterface(const std::string& ifname, bool withActionJob);
    static bool IsInterfaceAdded(const std::string& ifname);
    static std::string SendCommand(const std::string& ifname, const std::string& command,
                                   const std::vector<std::string>& arguments, bool expectOK);
    static void UpdateVariable(const std::string& ifname, const std::string& name, const std::string& value);
    static void UpdateChannelList(const std::string& ifname);
    static void EnableScanSpoofingMACAddress(const std::string& ifname, const MACAddress& address);

    // The control-interface command for a wpa_cli command name: a known name,
    // or the one known name it is a unique prefix of, upper-cased; a prefix of
    // several known names throws HelperError; any other word of letters,
    // digits and "_" is sent upper-cased as it is.
    static std::string CommandName(const std::string& command);

    static std::string ConfigPath(const std::string& ifname);
    static std::string PidPath(const std::string& ifname);
    static std::string SocketPath(const std::string& ifname);
};

}  // namespace KEST::Wifi::Util
