/*
 * Drives hostapd over its control sockets. The global socket kGlobalSocket lists, adds and removes
 * BSS interfaces. Each interface's own socket under kControlDir takes the MAC filter and WPS
 * commands, most of which must answer "OK". AddInterface first checks that the text names the
 * interface and removes a running copy. It then writes the text with mode 0600 into kConfigDir,
 * with the unit's driver substituted, and sends "ADD bss_config=<ifname>:<path>". RemoveInterface
 * sends "REMOVE"; both it and a failed add delete the written file.
 */
#include "kestwifi/hostapd_command_helper.hpp"

#include <unistd.h>

#include <sstream>

#include "internal.hpp"
#include "kestwifi/helper_error.hpp"
#include "kestwifi/sdk_utils.hpp"

namespace KEST::Wifi::Util {

namespace {

std::string InterfaceSocket(const std::string& ifname)
{
    return std::string(HostapdCommandHelper::kControlDir) + "/" + ifname;
}

// Sends a command to the interface's socket and requires "OK".
void RequireOK(const std::string& ifname, const std::string& command, const char* what)
{
    const std::string reply = Internal::TrimLineEnd(Internal::ControlRequest(InterfaceSocket(ifname), command));
    if (reply != "OK") {
        throw HelperError(std::string("hostapd refused to ") + what + " on " + ifname);
    }
}

void CheckPIN(const std::string& pin)
{
    // Only the length and the digits are checked, not the WPS checksum. "1234" and "12345670"
    // pass, while "12345" and "12a4" fail.
    bool ok = pin.size() == 4 || pin.size() == 8;
    for (char c : pin) {
        ok = ok && c >= '0' && c <= '9';
    }
    if (!ok) {
        throw HelperError("a WPS PIN must be 4 or 8 digits");
    }
}

// The value of the "interface=" line of a hostapd text, empty when none.
std::string InterfaceLine(const std::string& config)
{
    std::istringstream in(config);
    std::string line;
    while (std::getline(in, line)) {
        // The first line beginning "interface=" wins, and substr(10) drops that 10-character
        // prefix.
        if (line.rfind("interface=", 0) == 0) {
            return Internal::TrimLineEnd(line.substr(10));
        }
    }
    return {};
}

// The text with its "driver=" line set to the unit's hostapd driver, when
// the unit's information file names one; otherwise the text unchanged.
std::string WithUnitDriver(const std::string& config)
{
    std::string driver;
    try {
        // A missing or empty key, or a value that is not an acceptable token, throws here, and the
        // text is then returned unchanged.
        driver = SDKUtils::InfoGetKeyValue(HostapdCommandHelper::kDriverKey);
        Internal::CheckToken("hostapd driver", driver);
    } catch (const HelperError&) {
        return config;
    }
    std::istringstream in(config);
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        // Every "driver=" line is replaced, and no line is added when there is none. Each line is
        // rejoined with "\n", so the result always ends in a newline.
        out += (line.rfind("driver=", 0) == 0 ? "driver=" + driver : line) + "\n";
    }
    return out;
}

}  // namespace

std::string HostapdCommandHelper::ConfigPath(const std::string& ifname)
{
    return std::string(kConfigDir) + "/hostapd-" + ifname + ".conf";
}

std::string HostapdCommandHelper::MACListPath(const std::string& ifname)
{
    return "/etc/hostapd/hostapd-" + ifname + "-mac.list";
}

bool HostapdCommandHelper::IsInterfaceAdded(const std::string& ifname)
{
    Internal::CheckInterfaceName(ifname);
    std::string reply;
    try {
        reply = Internal::ControlRequest(kGlobalSocket, "INTERFACES");
    } catch (const ControlSocketUnavailable&) {
        return false;
    }
    std::istringstream in(reply);
    std::string line;
    while (std::getline(in, line)) {
        // Each line of the reply must equal the name exactly after trimming. With interface
        // "ath0", a line reading "ath01" does not match.
        if (Internal::TrimLineEnd(line) == ifname) {
            return true;
        }
    }
    return false;
}

void HostapdCommandHelper::AddInterface(const std::string& ifname, const std::string& config)
{
    Internal::CheckInterfaceName(ifname);
    // This prevents the file, which is named after ifname, from configuring another interface. For
    // example, a text with "interface=ath1" passed for "ath0" throws.
    if (InterfaceLine(config) != ifname) {
        throw HelperError("the hostapd text of " + ifname + " does not name that interface");
    }
    if (IsInterfaceAdded(ifname)) {
        RemoveInterface(ifname);
    }
    // The folder is created 0700 and the file written 0600 because the text holds the passphrase.
    Internal::MakeDirs(kConfigDir, 0700);
    const std::string path = ConfigPath(ifname);
    Internal::WriteFileAtomically(path, WithUnitDriver(config), 0600);
    std::string reply;
    try {
        // The add is given 10 seconds to answer, since bringing up a BSS can take longer than a
        // plain request.
        reply = Internal::TrimLineEnd(Internal::ControlRequest(kGlobalSocket, "ADD bss_config=" + ifname + ":" + path,
                                                               std::chrono::milliseconds(10000)));
    } catch (...) {
        ::unlink(path.c_str());  // the text holds the passphrase: leave no copy of a failed add
        throw;
    }
    if (reply != "OK") {
        ::unlink(path.c_str());
        throw HelperError("hostapd refused to add interface " + ifname);
    }
}

void HostapdCommandHelper::RemoveInterface(const std::string& ifname)
{
    // An interface that is not running is not an error. Only a possibly left-over config file is
    // removed.
    if (!IsInterfaceAdded(ifname)) {
        ::unlink(ConfigPath(ifname).c_str());
        return;
    }
    const std::string reply = Internal::TrimLineEnd(Internal::ControlRequest(kGlobalSocket, "REMOVE " + ifname));
    if (reply != "OK") {
        throw HelperError("hostapd refused to remove interface " + ifname);
    }
    ::unlink(ConfigPath(ifname).c_str());
}

void HostapdCommandHelper::ReloadMACFilter(const std::string& ifname, bool accept)
{
    Internal::CheckInterfaceName(ifname);
    const std::string path = MACListPath(ifname);
    // The list file must be readable before anything is sent, so a missing file leaves the current
    // filter untouched.
    if (::access(path.c_str(), R_OK) != 0) {
        throw HelperError("MAC list file of " + ifname + " is missing");
    }
    // Both lists are cleared first, then the mode is set (1 for accept-list, 0 for deny-list), and
    // finally the file is loaded into the matching list. Each step stops at the first refusal, and
    // the steps already done stay in effect.
    RequireOK(ifname, "ACCEPT_ACL CLEAR", "clear the accept list");
    RequireOK(ifname, "DENY_ACL CLEAR", "clear the deny list");
    RequireOK(ifname, std::string("SET macaddr_acl ") + (accept ? "1" : "0"), "set the MAC filter mode");
    RequireOK(ifname, std::string(accept ? "SET accept_mac_file " : "SET deny_mac_file ") + path,
              "load the MAC list");
}

void HostapdCommandHelper::SetWPS_PBC(const std::string& ifname)
{
    Internal::CheckInterfaceName(ifname);
    RequireOK(ifname, "WPS_PBC", "start WPS push-button");
}

void HostapdCommandHelper::CancelWPS(const std::string& ifname)
{
    Internal::CheckInterfaceName(ifname);
    RequireOK(ifname, "WPS_CANCEL", "cancel WPS");
}

void HostapdCommandHelper::SetWPSClientPIN(const std::string& ifname, const std::string& pin)
{
    Internal::CheckInterfaceName(ifname);
    CheckPIN(pin);
    RequireOK(ifname, "WPS_PIN any " + pin, "accept the WPS client PIN");
}

void HostapdCommandHelper::SetWPS_AP_PIN(const std::string& ifname, const std::string& pin)
{
    Internal::CheckInterfaceName(ifname);
    // An empty PIN disables the AP PIN instead of setting one.
    if (pin.empty()) {
        RequireOK(ifname, "WPS_AP_PIN disable", "disable the WPS AP PIN");
        return;
    }
    CheckPIN(pin);
    // hostapd answers the PIN it now uses.
    const std::string reply =
        Internal::TrimLineEnd(Internal::ControlRequest(InterfaceSocket(ifname), "WPS_AP_PIN set " + pin));
    // Success is checked by comparing the reply to the PIN that was sent, since this command does
    // not answer "OK".
    if (reply != pin) {
        throw HelperError("hostapd refused to set the WPS AP PIN on " + ifname);
    }
}

int HostapdCommandHelper::GetWPSStatus(const std::string& ifname)
{
    Internal::CheckInterfaceName(ifname);
    const std::string reply = Internal::ControlRequest(InterfaceSocket(ifname), "WPS_GET_STATUS");
    std::string pbc;
    std::string last;
    std::istringstream in(reply);
    std::string line;
    while (std::getline(in, line)) {
        line = Internal::TrimLineEnd(line);
        // The prefixes are 12 and 17 characters long; the value after each prefix is kept, and a
        // later line of the same kind overwrites an earlier one.
        if (line.rfind("PBC Status: ", 0) == 0) {
            pbc = line.substr(12);
        } else if (line.rfind("Last WPS result: ", 0) == 0) {
            last = line.substr(17);
        }
    }
    // Both lines are required, and a reply missing either one throws.
    if (pbc.empty() || last.empty()) {
        throw HelperError("unexpected WPS status reply from hostapd on " + ifname);
    }
    // The push-button state takes precedence over the last result. PBC "Disabled" with last
    // "Success" gives kWPSStatusSuccess, while any other last result, such as "None", gives
    // kWPSStatusIdle.
    if (pbc == "Active") {
        return kWPSStatusActive;
    }
    if (pbc == "Overlap") {
        return kWPSStatusOverlap;
    }
    if (last == "Success") {
        return kWPSStatusSuccess;
    }
    if (last == "Failed") {
        return kWPSStatusFailed;
    }
    return kWPSStatusIdle;
}

}  // namespace KEST::Wifi::Util
