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

// wlan000 (2.4 GHz, 02:00:00:00:00:01), wlan100 (5 GHz, 02:00:00:00:01:01),
// the 5 GHz backhaul bwlan1 (02:00:00:00:01:02) and the bridge br0
// (02:00:00:00:0b:00). /sys/class/net becomes a tmpfs of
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
// Runs the real hostapd on the text (see RunHostapd); ok only when the file
// parsed without errors and its BSS reached the enabled state.
CheckResult HostapdCheck(const std::string& text);
// Runs the real wpa_supplicant on the text with no driver and collects its
// parse errors.
CheckResult WpaSupplicantCheck(const std::string& text);

struct HostapdRun {
    bool enabled = false;  // STATUS reported state=ENABLED
    std::string errors;    // parse errors, or why the BSS did not come up
    std::string config;    // GET_CONFIG reply while the BSS was up
    std::string log;       // debug output with key material (-dd -K)
};
// Runs the real hostapd on the text with driver=none, which sets the BSS up
// fully without a radio, until the BSS is enabled or hostapd gives up; then
// stops it. `observe` is appended to the text: lines that only make hostapd
// show more (never needed for the text to start). A bridge named by
// "upnp_iface" is created first (with an address), as WPS UPnP needs one.
HostapdRun RunHostapd(const std::string& text, const std::string& observe = "");

struct WpaSupplicantRun {
    bool parsed = false;  // the file was read without errors
    std::string errors;
    std::string log;  // debug output with key material (-dd -K)
};
// Runs the real wpa_supplicant on the text with no driver and a missing
// interface: it reads the whole file, shows what it read, and stops.
WpaSupplicantRun RunWpaSupplicant(const std::string& text);

// The bytes of the first "<label> - hexdump(len=N): .." or
// "<label> - hexdump_ascii(len=N):" dump of a daemon's debug output;
// "<absent>" when there is none.
std::string DumpedBytes(const std::string& log, const std::string& label);
// The value of "key=" in a control interface reply, with hostapd's escapes
// (\\, \", \n, \r, \t, \e, \xNN) undone; "<absent>" when there is none.
std::string ReplyValue(const std::string& reply, const std::string& key);

}  // namespace kest::test::ap
