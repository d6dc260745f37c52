#pragma once
// Sandbox surroundings of an access-point build: radio capability files and
// interface addresses under /sys/class/net, the unit's information files and
// /etc/hostapd.
#include <string>

namespace kest::test::ap {

inline constexpr const char* kHTCaps = "[LDPC][TX-STBC][RX-STBC1]";
inline constexpr const char* kVHTCaps2G = "[MAX-MPDU-3895]";
inline constexpr const char* kVHTCaps5G = "[MAX-MPDU-11454][RXLDPC][SHORT-GI-80][TX-STBC-2BY1][RX-STBC-1]";
inline constexpr const char* kFriendlyName = "Kest Router";
inline constexpr const char* kSerial = "SN0123456789";

// wlan000 (2.4 GHz, 02:00:00:00:00:01), wlan100 (5 GHz, 02:00:00:00:01:01)
// and the bridge br0 (02:00:00:00:0b:00). /sys/class/net becomes a tmpfs of
// ours, so the driver files can be written.
void SetUpInterfaces();
// Adds or replaces one file of an interface folder under /sys/class/net.
void WriteInterfaceFile(const std::string& ifname, const std::string& file, const std::string& content);
// The unit's information file with the friendly name, and the factory
// defaults with the serial number.
void SetUpUnitInfo(const std::string& friendlyName = kFriendlyName);
// The folder the MAC list files go to.
void SetUpHostapdFolder();

// The fixture file's text (tests/wifidaemon/ap/fixtures/<relative>).
std::string Fixture(const std::string& relative);

struct CheckResult {
    bool ok = false;
    std::string errors;  // the "Line N: ..." lines and the summary
};
// Runs the real hostapd on the text (driver line forced to one that fails at
// once, after the whole file is parsed) and collects its parse errors.
CheckResult HostapdCheck(const std::string& text);
// Runs the real wpa_supplicant on the text with no driver and collects its
// parse errors.
CheckResult WpaSupplicantCheck(const std::string& text);

}  // namespace kest::test::ap
